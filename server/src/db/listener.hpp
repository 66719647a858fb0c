#pragma once
// One LISTEN connection per server process. Parts subscribe to channels; the connection
// reconnects by itself after the database went away and tells subscribers so they can
// catch up on what they missed (reload caches, tell clients to resubscribe).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/pg.hpp"

namespace tarnel::db {

class Listener {
public:
    using NotifyFn = std::function<void(const std::string &payload)>;
    using StateFn = std::function<void()>;

    Listener(asio::any_io_executor ex, std::string conninfo);
    // Register before start().
    void subscribe(const std::string &channel, NotifyFn fn);
    void on_connected(StateFn fn);    // after every (re)connect, once LISTEN is in place
    void on_disconnected(StateFn fn); // when the connection was lost
    void start();
    void stop();
    bool connected() const { return connected_; }

private:
    Task<void> run();
    asio::any_io_executor ex_;
    std::string conninfo_;
    std::map<std::string, std::vector<NotifyFn>> subs_;
    std::vector<StateFn> on_up_, on_down_;
    std::shared_ptr<bool> stopped_ = std::make_shared<bool>(false);
    std::unique_ptr<Connection> conn_;
    std::unique_ptr<asio::steady_timer> backoff_;
    bool connected_ = false;
};

} // namespace tarnel::db
