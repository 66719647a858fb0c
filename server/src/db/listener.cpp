/*
 * Keeps one database connection subscribed to channels with LISTEN and hands each notification's
 * payload to the callbacks registered for its channel. start spawns run as a coroutine. run
 * connects, issues LISTEN for every subscribed channel, runs the on_connected callbacks, then
 * reads notifications until the connection fails or stop is called. After a loss it runs the
 * on_disconnected callbacks and retries with a delay that doubles from 200 ms up to 3 s.
 */
#include "db/listener.hpp"

#include <boost/asio.hpp>

#include "core/log.hpp"

namespace tarnel::db {

Listener::Listener(asio::any_io_executor ex, std::string conninfo) : ex_(ex), conninfo_(std::move(conninfo))
{ }

void Listener::subscribe(const std::string &channel, NotifyFn fn)
{
    subs_[channel].push_back(std::move(fn));
}
void Listener::on_connected(StateFn fn)
{
    on_up_.push_back(std::move(fn));
}
void Listener::on_disconnected(StateFn fn)
{
    on_down_.push_back(std::move(fn));
}

void Listener::start()
{
    // Only an exception that ends run is logged; a normal end, including one after stop, logs
    // nothing.
    asio::co_spawn(ex_, run(), [](std::exception_ptr e) {
        if (!e)
            return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &x) {
            log::error(std::string("LISTEN-Verbindung beendet: ") + x.what());
        }
    });
}

void Listener::stop()
{
    *stopped_ = true;
    if (backoff_)
        backoff_->cancel();
    if (conn_)
        conn_->cancel();
}

Task<void> Listener::run()
{
    // The coroutine holds its own reference to the stop flag for as long as it runs.
    auto stopped = stopped_;
    auto delay = std::chrono::milliseconds(200);
    backoff_ = std::make_unique<asio::steady_timer>(ex_);
    while (!*stopped) {
        bool was_up = false;
        try {
            conn_ = std::make_unique<Connection>(ex_);
            co_await conn_->connect(conninfo_, std::chrono::seconds(5));
            for (const auto &[channel, fns] : subs_) {
                // Channel names are quoted as SQL identifiers with inner quotes doubled, so a"b
                // becomes "a""b".
                std::string q = "\"";
                for (char c : channel)
                    q += c == '"' ? std::string("\"\"") : std::string(1, c);
                q += "\"";
                co_await conn_->exec("LISTEN " + q);
            }
            connected_ = was_up = true;
            // The delay resets only after a successful connect, so repeated failures keep growing
            // it.
            delay = std::chrono::milliseconds(200);
            for (auto &f : on_up_)
                f();
            while (!*stopped) {
                co_await conn_->wait_input();
                // One read can bring several notifications, so all queued ones are drained before
                // waiting again.
                while (PGnotify *n = PQnotifies(conn_->native())) {
                    std::string channel = n->relname, payload = n->extra ? n->extra : "";
                    PQfreemem(n);
                    if (auto it = subs_.find(channel); it != subs_.end())
                        for (auto &f : it->second)
                            f(payload);
                }
            }
        } catch (const std::exception &e) {
            if (*stopped)
                co_return;
            // Failures before LISTEN was in place are retried without a log entry and without
            // on_disconnected.
            if (was_up)
                log::warn(std::string("LISTEN-Verbindung verloren, verbinde neu: ") + e.what());
        }
        if (*stopped)
            co_return;
        if (was_up) {
            connected_ = false;
            for (auto &f : on_down_)
                f();
        }
        conn_.reset();
        backoff_->expires_after(delay);
        boost::system::error_code ec;
        co_await backoff_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        delay = std::min(delay * 2, std::chrono::milliseconds(3000));
    }
}

} // namespace tarnel::db
