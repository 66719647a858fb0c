/*
 * Holds the ids of ended sessions for this instance in two sets under one mutex: an immutable
 * snapshot of recent auth.ended_sessions rows, swapped whole on each reload, and a local set of
 * sessions ended here since then. ended() reads both, mark_ended() fills the local set, and run()
 * repeats reload plus an occasional purge until stop().
 */
#include "auth/session_guard.hpp"

#include "core/log.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnel::auth {

bool SessionGuard::ended(std::string_view session_id) const
{
    std::lock_guard lock(mutex_);
    // The sets take std::string keys with the default hash, so the lookup needs an owned copy of
    // the view.
    const std::string id(session_id);
    return ended_->count(id) > 0 || local_.count(id) > 0;
}

void SessionGuard::mark_ended(std::string_view session_id)
{
    std::lock_guard lock(mutex_);
    local_.insert(std::string(session_id));
}

db::Task<bool> SessionGuard::reload(db::Database &db, int keep_seconds)
{
    try {
        std::vector<db::Statement> q1{
            {"select session_id::text from auth.ended_sessions where ended_at > now() - make_interval(secs => $1::int)",
             {std::to_string(keep_seconds)}}};
        auto res = co_await db.run_privileged(q1, {.read_only = true});
        auto fresh = std::make_shared<std::unordered_set<std::string>>();
        const auto &r = res.at(0);
        for (int i = 0; i < PQntuples(r.get()); ++i)
            fresh->insert(std::string(db::cell(r, i, 0)));
        // The fresh set is built before locking, so ended() never waits on the query; local ids
        // the query already returned are dropped, and the rest stay local until a later reload
        // sees them.
        std::lock_guard lock(mutex_);
        // What was ended here is now in the table too (same transaction committed before).
        for (auto it = local_.begin(); it != local_.end();)
            it = fresh->count(*it) ? local_.erase(it) : std::next(it);
        ended_ = std::move(fresh);
        co_return true;
    } catch (const std::exception &) {
        // Any failure leaves both sets as they were, so the instance keeps refusing what it
        // already knew.
        co_return false;
    }
}

db::Task<void> SessionGuard::run(db::Database &db, int keep_seconds)
{
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(ex);
    bool warned = false;
    // Starting an hour back makes the first successful reload purge at once.
    auto last_purge = std::chrono::steady_clock::now() - std::chrono::hours(1);
    while (!stopping_) {
        const bool ok = co_await reload(db, keep_seconds);
        if (!ok && !warned)
            log::warn("[Auth] Beendete Sitzungen nicht lesbar, neuer Versuch:");
        // Only the first failure in a row is logged; a success resets the flag.
        warned = !ok;
        if (ok && std::chrono::steady_clock::now() - last_purge > std::chrono::minutes(5)) {
            last_purge = std::chrono::steady_clock::now();
            try {
                std::vector<db::Statement> q2{{"select auth.purge_expired($1::int)", {std::to_string(keep_seconds)}}};
                co_await db.run_privileged(q2);
            } catch (const std::exception &) {
                log::warn("[Auth] Aufräumen abgelaufener Einträge fehlgeschlagen:");
            }
        }
        timer.expires_after(poll_interval_);
        boost::system::error_code ec;
        // Wait errors are ignored; stop() is seen only at the next loop check, so it can take up
        // to one poll interval plus the running reload.
        co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
}

} // namespace tarnel::auth
