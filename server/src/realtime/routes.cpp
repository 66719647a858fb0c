/*
 * Wires the change feed into the app. One shared Feed, sized from configuration, receives the
 * listener's 'realtime' notifications and its connect and disconnect events, and is shut down on
 * SIGTERM or SIGINT. Each upgrade request passes the path, WebSocket, vsn and caller checks in
 * that order, and any failure is refused with an HTTP error before the handshake. Only a request
 * that passes all four is accepted and handed to a Socket bound to the feed.
 */
#include "realtime/routes.hpp"

#include <boost/asio.hpp>
#include <csignal>

#include "app.hpp"
#include "core/log.hpp"
#include "realtime/feed.hpp"

namespace tarnel {

namespace asio = boost::asio;

namespace {

// Reads a positive integer setting. An absent or empty value gives dflt; anything else must parse
// completely and be non-zero. For example, "256" gives 256, while "256x", "0" or "abc" throw an
// error that names the key.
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
        // A value that does not parse leaves pos at zero, so the check below rejects it.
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
    // A wait that ends with ec set, such as a cancelled one, shuts nothing down.
    signals->async_wait([feed, signals](const boost::system::error_code &ec, int) {
        if (!ec)
            feed->shutdown();
    });

    // The handler takes the path with or without a trailing slash and refuses any other path
    // routed here with 404.
    app.router.add_upgrade("/realtime/v1/websocket", [feed, &app](http::Upgrade &up) -> asio::awaitable<void> {
        http::Context &ctx = up.context();
        const std::string path = ctx.path;
        if (path != "/realtime/v1/websocket" && path != "/realtime/v1/websocket/") {
            co_await up.refuse(ApiError(404, "PGRST125", "Pfad nicht gefunden (not found): " + path));
            co_return;
        }
        if (!up.is_websocket()) {
            co_await up.refuse(ApiError(400, "PGRST100", "Erwartet wird eine WebSocket-Verbindung"));
            co_return;
        }
        auto vsn = realtime::parse_vsn(ctx.raw_query);
        if (!vsn) {
            co_await up.refuse(ApiError(400, "PGRST100", "Unbekannte Protokollversion (vsn 1.0.0 oder 2.0.0)"));
            co_return;
        }
        Caller base;
        std::optional<ApiError> refused;
        // The refusal waits until after the catch block because co_await is not allowed inside a
        // handler.
        try {
            base = app.caller(ctx);
        } catch (const ApiError &e) {
            refused = e;
        }
        if (refused) {
            co_await up.refuse(*refused);
            co_return;
        }
        http::WebSocketOptions options;
        options.max_message_bytes = feed->limits().max_message_bytes;
        std::unique_ptr<http::WebSocket> ws = co_await up.accept(options);
        // When accept yields no socket, the upgrade ends without creating a Socket.
        if (!ws)
            co_return;
        // The Socket is held by a shared_ptr, so it lives at least until run() returns.
        auto socket = std::make_shared<realtime::Socket>(*feed, std::move(ws), *vsn, std::move(base));
        co_await socket->run();
    });
}

} // namespace tarnel
