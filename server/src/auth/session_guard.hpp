#pragma once
// Refuses access tokens of ended sessions on every endpoint. Each server instance keeps the ids
// of recently ended sessions in memory and reloads them from auth.ended_sessions every
// `poll_interval`, so a session ended anywhere is refused here within that interval (plus one
// query), long before its tokens expire.
#include "db/pg.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tarnel::auth {

class SessionGuard {
public:
    explicit SessionGuard(std::chrono::milliseconds poll_interval = std::chrono::seconds(2))
        : poll_interval_(poll_interval)
    { }

    // True when the session is known to have ended. Thread-safe, never blocks on I/O.
    bool ended(std::string_view session_id) const;
    // Takes effect on this instance at once (the sign-out that ended it ran here).
    void mark_ended(std::string_view session_id);

    // Polls until `stop()`; `keep_seconds` is how far back ended sessions matter (the access
    // token lifetime plus a margin). Also purges expired auth rows now and then.
    db::Task<void> run(db::Database &db, int keep_seconds);
    void stop() { stopping_ = true; }

    // One reload; returns false when the database could not be read.
    db::Task<bool> reload(db::Database &db, int keep_seconds);

private:
    std::chrono::milliseconds poll_interval_;
    mutable std::mutex mutex_;
    std::shared_ptr<const std::unordered_set<std::string>> ended_ =
        std::make_shared<const std::unordered_set<std::string>>();
    std::unordered_set<std::string> local_; // ended here since the last reload
    std::atomic<bool> stopping_{false};
};

} // namespace tarnel::auth
