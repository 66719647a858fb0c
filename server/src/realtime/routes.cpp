#include "realtime/routes.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <csignal>

#include "app.hpp"
#include "core/log.hpp"
#include "realtime/feed.hpp"

namespace tarnel {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

asio::awaitable<void> refuse(beast::tcp_stream &stream, const http::Request &req, const ApiError &e)
{
    auto res = http::error_response(e);
    res.keep_alive(false);
    res.prepare_payload();
    stream.expires_after(std::chrono::seconds(10));
    co_await beast::http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ec;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    log::info(std::string(req.method_string()) + " /realtime/v1/websocket " + std::to_string(e.status));
}

std::size_t positive(const Config &cfg, const char *key, std::size_t dflt)
{
    auto v = cfg.get(key);
    if (!v || v->empty())
        return dflt;
    std::size_t pos = 0;
    unsigned long n = 0;
    try {
        n = std::stoul(*v, &pos);
    } catch (const std::exception &) {
        pos = 0;
    }
    if (pos != v->size() || n == 0)
        throw std::runtime_error(std::string("Ungültige Einstellung ") + key + ": " + *v);
    return n;
}

} // namespace

void register_realtime(App &app)
{
    realtime::Limits limits;
    limits.send_queue_messages = positive(app.config, "TARNEL_REALTIME_SEND_QUEUE", limits.send_queue_messages);
    auto feed = std::make_shared<realtime::Feed>(app, limits);

    app.listener.subscribe("realtime", [feed](const std::string &payload) { feed->on_notify(payload); });
    app.listener.on_connected([feed] { feed->on_connected(); });
    app.listener.on_disconnected([feed] { feed->on_disconnected(); });

    // Open sockets would hold the graceful shutdown up: close them when the server is told to end.
    auto signals = std::make_shared<asio::signal_set>(app.ioc, SIGTERM, SIGINT);
    signals->async_wait([feed, signals](const boost::system::error_code &ec, int) {
        if (!ec)
            feed->shutdown();
    });

    app.router.add_upgrade(
        "/realtime/v1/websocket", [feed, &app](beast::tcp_stream stream, http::Request req) -> asio::awaitable<void> {
            std::string target(req.target());
            auto q = target.find('?');
            std::string path = target.substr(0, q),
                        query = q == std::string::npos ? std::string() : target.substr(q + 1);
            if (path != "/realtime/v1/websocket" && path != "/realtime/v1/websocket/") {
                co_await refuse(stream, req, ApiError(404, "PGRST125", "Pfad nicht gefunden (not found): " + path));
                co_return;
            }
            if (!beast::websocket::is_upgrade(req)) {
                co_await refuse(stream, req, ApiError(400, "PGRST100", "Erwartet wird eine WebSocket-Verbindung"));
                co_return;
            }
            auto vsn = realtime::parse_vsn(query);
            if (!vsn) {
                co_await refuse(stream, req,
                                ApiError(400, "PGRST100", "Unbekannte Protokollversion (vsn 1.0.0 oder 2.0.0)"));
                co_return;
            }
            boost::system::error_code ec;
            http::Context ctx{req, path, query, "/realtime/v1/websocket", stream.socket().remote_endpoint(ec)};
            Caller base;
            std::optional<ApiError> refused;
            try {
                base = app.caller(ctx);
            } catch (const ApiError &e) {
                refused = e;
            }
            if (refused) {
                co_await refuse(stream, req, *refused);
                co_return;
            }
            auto socket = std::make_shared<realtime::Socket>(*feed, std::move(stream), *vsn, std::move(base));
            co_await socket->run(std::move(req));
        });
}

} // namespace tarnel
