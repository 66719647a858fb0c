/*
 * Turns accepted TCP connections into coroutine sessions that parse HTTP/1.1 requests with Beast,
 * convert them to the plain Request and Response values, route them through Router and write the
 * answer back, looping while keep-alive holds. Impl owns the acceptor and a set of live Session
 * records. Each serve registers its session, and a scope guard removes it on every exit; shutdown
 * closes idle sessions and fires the done callback through maybe_done once the set is empty.
 * Upgrade requests leave the HTTP loop through WireUpgrade, which can hand the stream to a
 * WireWebSocket. The alive_ flag shared with every session keeps late teardown from touching a
 * destroyed Impl.
 */
#include "http/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <set>

#include "core/log.hpp"

namespace tarnel::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using asio::use_awaitable;
using asio::ip::tcp;
using WireRequest = bhttp::request<bhttp::string_body>;
using WireResponse = bhttp::response<bhttp::string_body>;

// Header names compare case-insensitively, so "content-type" and "Content-Type" match in every
// lookup below.
bool same_header_name(std::string_view a, std::string_view b)
{
    return beast::iequals(a, b);
}

// Returns the first matching header in arrival order; later values of a repeated header are
// reachable only through header_values. The view points into headers and stays valid only while
// the Request is unchanged.
std::optional<std::string_view> Request::header(std::string_view name) const
{
    for (const auto &h : headers)
        if (same_header_name(h.name, name))
            return std::string_view(h.value);
    return std::nullopt;
}

std::vector<std::string_view> Request::header_values(std::string_view name) const
{
    std::vector<std::string_view> out;
    for (const auto &h : headers)
        if (same_header_name(h.name, name))
            out.emplace_back(h.value);
    return out;
}

// Erasing every same-named entry first keeps at most one entry for the name; the new value always
// goes to the end of the list.
void Response::set(std::string_view name, std::string value)
{
    erase(name);
    headers.push_back({std::string(name), std::move(value)});
}

void Response::erase(std::string_view name)
{
    std::erase_if(headers, [&](const Header &h) { return same_header_name(h.name, name); });
}

std::optional<std::string_view> Response::header(std::string_view name) const
{
    for (const auto &h : headers)
        if (same_header_name(h.name, name))
            return std::string_view(h.value);
    return std::nullopt;
}

// Routes are stored in registration order and are only chosen among in find, so the order matters
// only when two routes tie.
void Router::add_prefix(std::string prefix, Handler h, std::string method)
{
    routes_.push_back({std::move(method), std::move(prefix), false, std::move(h)});
}
void Router::add_exact(std::string method, std::string path, Handler h)
{
    routes_.push_back({std::move(method), std::move(path), true, std::move(h)});
}
void Router::add_upgrade(std::string prefix, UpgradeHandler h)
{
    upgrades_.emplace_back(std::move(prefix), std::move(h));
}

// One pass over all routes. A matching exact route returns at once, even if a matching prefix was
// seen earlier. A prefix is kept only when it is strictly longer than the best so far, so among
// equal-length prefixes the first registered wins. Example: prefixes "/rest/" and "/rest/v1/" with
// path "/rest/v1/x" end with best "/rest/v1/", written to matched. matched is written only on
// success.
const Handler *Router::find(std::string_view method, std::string_view path, std::string &matched) const
{
    const Route *best = nullptr;
    for (const auto &r : routes_) {
        // An empty route method accepts any method, and a GET route also serves HEAD.
        if (!r.method.empty() && r.method != method && !(r.method == "GET" && method == "HEAD"))
            continue;
        if (r.exact) {
            if (path == r.path) {
                matched = r.path;
                return &r.h;
            }
        } else if (path.substr(0, r.path.size()) == r.path && (!best || r.path.size() > best->path.size())) {
            best = &r;
        }
    }
    if (!best)
        return nullptr;
    matched = best->path;
    return &best->h;
}

// Unlike find, the first registered upgrade prefix that matches wins, not the longest.
const UpgradeHandler *Router::find_upgrade(std::string_view path, std::string &matched) const
{
    for (const auto &[p, h] : upgrades_)
        if (path.substr(0, p.size()) == p) {
            matched = p;
            return &h;
        }
    return nullptr;
}

// An empty content_type adds no Content-Type header at all.
Response make_response(unsigned status, std::string body, std::string content_type)
{
    Response r;
    r.status = status;
    if (!content_type.empty())
        r.headers.push_back({"Content-Type", std::move(content_type)});
    r.body = std::move(body);
    return r;
}

Response error_response(const ApiError &e)
{
    return make_response(e.status, e.to_json());
}

namespace {

// Moves the body out of the wire request, leaving w's body empty; headers are copied in wire
// order, duplicates included.
Request from_wire(WireRequest &w)
{
    Request r;
    r.method = std::string(w.method_string());
    r.target = std::string(w.target());
    for (const auto &f : w)
        r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    r.body = std::move(w.body());
    r.keep_alive = w.keep_alive();
    return r;
}

// Always answers as HTTP/1.1. insert keeps duplicate header names as separate fields. The body is
// moved out of r.
WireResponse to_wire(Response &r)
{
    WireResponse w;
    w.version(11);
    w.result(r.status);
    for (auto &h : r.headers)
        w.insert(h.name, h.value);
    w.body() = std::move(r.body);
    return w;
}

class WireWebSocket final : public WebSocket {
public:
    // Takes ownership of the TCP stream; the HTTP side has no usable stream afterwards.
    explicit WireWebSocket(beast::tcp_stream stream) : ws_(std::move(stream)) { }

    asio::any_io_executor executor() override { return ws_.get_executor(); }

    // Any read error, a normal close or a timeout included, becomes nullopt. The buffer is emptied
    // after each message so the next read starts empty.
    asio::awaitable<std::optional<WebSocketMessage>> read() override
    {
        auto [ec, n] = co_await ws_.async_read(buf_, asio::as_tuple(use_awaitable));
        if (ec)
            co_return std::nullopt;
        // got_text reports the opcode of the message just read, so binary messages arrive with
        // text set to false.
        WebSocketMessage m{beast::buffers_to_string(buf_.data()), ws_.got_text()};
        buf_.consume(buf_.size());
        co_return m;
    }

    asio::awaitable<bool> write_text(std::string text) override
    {
        // Text mode is set before every write, so each outgoing message is a text frame.
        ws_.text(true);
        auto [ec, n] = co_await ws_.async_write(asio::buffer(text), asio::as_tuple(use_awaitable));
        co_return !ec;
    }

    asio::awaitable<bool> close(CloseCode code, std::string reason) override
    {
        const websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
        auto [ec] = co_await ws_.async_close(why, asio::as_tuple(use_awaitable));
        co_return !ec;
    }

    // Closes the TCP socket under the WebSocket layer with no closing handshake; pending reads and
    // writes then complete with errors.
    void abort() override { beast::get_lowest_layer(ws_).close(); }

    // Public so that WireUpgrade::accept can configure it and run the handshake before handing it
    // out as the base interface.
    websocket::stream<beast::tcp_stream> ws_;

private:
    beast::flat_buffer buf_;
};

class WireUpgrade final : public Upgrade {
public:
    // Holds references into serve's coroutine frame, which stay valid only while serve awaits the
    // upgrade handler.
    WireUpgrade(beast::tcp_stream &stream, WireRequest &wire, Context &ctx)
        : stream_(stream), wire_(wire), ctx_(ctx) { }

    Context &context() override { return ctx_; }
    bool is_websocket() const override { return websocket::is_upgrade(wire_); }

    // Writes the error as a non-keep-alive answer under a 10 second deadline, then shuts the
    // socket in both directions. The write's result is ignored, so the shutdown and the log line
    // happen even when the peer is already gone.
    asio::awaitable<void> refuse(const ApiError &e) override
    {
        Response answer = error_response(e);
        WireResponse res = to_wire(answer);
        res.keep_alive(false);
        res.prepare_payload();
        stream_.expires_after(std::chrono::seconds(10));
        co_await bhttp::async_write(stream_, res, asio::as_tuple(use_awaitable));
        boost::system::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        log::info(ctx_.req.method + " " + ctx_.path + " " + std::to_string(e.status));
    }

    // Moves stream_ into the new socket, so the stream serve holds is left moved-from. Timeouts
    // use Beast's suggested server settings, and incoming messages are capped at
    // options.max_message_bytes. On a failed handshake the WireWebSocket is destroyed and null is
    // returned.
    asio::awaitable<std::unique_ptr<WebSocket>> accept(WebSocketOptions options) override
    {
        auto ws = std::make_unique<WireWebSocket>(std::move(stream_));
        ws->ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws->ws_.read_message_max(options.max_message_bytes);
        // Whole messages in one frame: fewer writes per message.
        ws->ws_.auto_fragment(false);
        // The handshake answers the upgrade request that was already parsed, so no further bytes
        // are read for it.
        auto [ec] = co_await ws->ws_.async_accept(wire_, asio::as_tuple(use_awaitable));
        if (ec)
            co_return nullptr;
        co_return std::unique_ptr<WebSocket>(std::move(ws));
    }

private:
    beast::tcp_stream &stream_;
    WireRequest &wire_;
    Context &ctx_;
};

} // namespace

// One Session per live connection. shutdown uses stream to close the socket, and uses busy to tell
// a request that is being answered (left running) from a connection that waits idle for the next
// request.
struct Server::Impl {
    struct Session {
        beast::tcp_stream *stream = nullptr;
        bool busy = false;
    };

    // The router and config are held by reference and must outlive the server.
    Impl(asio::io_context &ioc, const Router &router, const Config &cfg)
        : ioc_(ioc), router_(router), cfg_(cfg), acceptor_(ioc)
    { }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(tcp::socket sock);
    asio::awaitable<Response> dispatch(Context &ctx);
    void maybe_done();

    asio::io_context &ioc_;
    const Router &router_;
    const Config &cfg_;
    tcp::acceptor acceptor_;
    bool stopping_ = false;
    // Points at Session objects that live on serve's coroutine frames; each is removed by serve's
    // Leave guard before its frame ends.
    std::set<Session *> sessions_;
    std::function<void()> done_;
    // Connections still open after a forced stop are destroyed with the io_context, after this
    // object: they must not touch it then.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

Server::Server(asio::io_context &ioc, const Router &router, const Config &cfg)
    : impl_(std::make_unique<Impl>(ioc, router, cfg))
{ }

// Clears the shared flag before Impl is freed, so the Leave guards of sessions that outlive the
// server skip sessions_ and maybe_done.
Server::~Server()
{
    *impl_->alive_ = false;
}

// Resolves synchronously and binds only the first resolved endpoint; resolve or bind failures
// throw. With port 0 the system picks a free port, which the return value reports. Accepting is
// only spawned here and starts once the io_context runs.
unsigned short Server::listen(const std::string &host, unsigned short port)
{
    Impl &d = *impl_;
    tcp::resolver res(d.ioc_);
    auto eps = res.resolve(host, std::to_string(port), tcp::resolver::passive);
    tcp::endpoint ep = eps.begin()->endpoint();
    d.acceptor_.open(ep.protocol());
    d.acceptor_.set_option(asio::socket_base::reuse_address(true));
    d.acceptor_.bind(ep);
    d.acceptor_.listen(asio::socket_base::max_listen_connections);
    asio::co_spawn(d.ioc_, d.accept_loop(), asio::detached);
    return d.acceptor_.local_endpoint().port();
}

// Closing the acceptor in shutdown makes the pending accept fail with operation_aborted, which
// ends the loop. Any other accept error is logged and accepting goes on.
asio::awaitable<void> Server::Impl::accept_loop()
{
    while (!stopping_) {
        auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(use_awaitable));
        if (ec) {
            if (stopping_ || ec == asio::error::operation_aborted)
                break;
            log::warn("Annehmen einer Verbindung fehlgeschlagen: " + ec.message());
            continue;
        }
        // Disables Nagle's algorithm so small answers leave at once instead of waiting to be
        // coalesced.
        sock.set_option(tcp::no_delay(true));
        // Each connection runs as its own coroutine. A std::exception escaping serve is only
        // logged, so one failing connection does not end the accept loop or the other connections.
        asio::co_spawn(ioc_, serve(std::move(sock)), [](std::exception_ptr e) {
            if (!e)
                return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &x) {
                log::error(std::string("Verbindung mit Fehler beendet: ") + x.what());
            }
        });
    }
}

// stopping_ is set first, so every serve loop ends after its current request and answers go out
// without keep-alive. Idle sessions have their socket shut and their stream cancelled, which ends
// their pending read at once. Busy sessions finish writing their answer first. maybe_done at the
// end fires at once when no session is open.
void Server::shutdown(std::function<void()> done)
{
    Impl &d = *impl_;
    d.stopping_ = true;
    d.done_ = std::move(done);
    boost::system::error_code ec;
    d.acceptor_.close(ec);
    for (auto *s : d.sessions_)
        if (!s->busy && s->stream)
            s->stream->socket().shutdown(tcp::socket::shutdown_both, ec), s->stream->cancel();
    d.maybe_done();
}

// done runs at most once: it is moved out and cleared before posting, so a later call finds done_
// empty. Posting makes it run later from the io_context instead of inside the caller, which may be
// a session's teardown.
void Server::Impl::maybe_done()
{
    if (stopping_ && sessions_.empty() && done_) {
        auto d = std::move(done_);
        done_ = nullptr;
        asio::post(ioc_, d);
    }
}

// An unmatched path gets 404 without calling any handler; find fills ctx.prefix. An ApiError
// thrown by the handler becomes its own response, and any other std::exception is logged and
// answered with a generic 500 whose text carries none of the exception's message.
asio::awaitable<Response> Server::Impl::dispatch(Context &ctx)
{
    const std::string &method = ctx.req.method;
    const Handler *h = router_.find(method, ctx.path, ctx.prefix);
    if (!h)
        co_return error_response(ApiError(404, "PGRST125", "Pfad nicht gefunden (not found): " + ctx.path));
    std::optional<ApiError> err;
    try {
        co_return co_await (*h)(ctx);
    } catch (const ApiError &e) {
        err = e;
    } catch (const std::exception &e) {
        log::error(std::string("Unerwarteter Fehler bei ") + method + " " + ctx.path + ": " + e.what());
        err = ApiError(500, "PGRST000", "Interner Serverfehler");
    }
    co_return error_response(*err);
}

// Registers the session, then reads one request per loop pass under a 75 second deadline and
// answers it. The loop is left by break, or by co_return after an upgrade; each exit runs the
// Leave destructor.
asio::awaitable<void> Server::Impl::serve(tcp::socket sock)
{
    beast::tcp_stream stream(std::move(sock));
    beast::flat_buffer buf;
    Session self;
    self.stream = &stream;
    sessions_.insert(&self);
    // Scope guard that runs on every exit path, the upgrade return and exceptions included. When
    // the Server is already destroyed, alive is false and it touches nothing.
    struct Leave {
        Impl *s;
        Session *self;
        std::shared_ptr<bool> alive;
        ~Leave()
        {
            if (!*alive)
                return;
            s->sessions_.erase(self);
            s->maybe_done();
        }
    } leave{this, &self, alive_};
    std::string remote;
    {
        boost::system::error_code ec;
        // A peer already gone reads as 0.0.0.0, as an unset endpoint does.
        remote = stream.socket().remote_endpoint(ec).address().to_string();
    }

    while (!stopping_) {
        // A parser reads a single message, so a fresh one is made for each request. The body limit
        // comes from the config, and headers are capped at 64 KiB.
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(cfg_.max_body_bytes);
        parser.header_limit(64 * 1024);
        // Marked idle while waiting for the next request, so that shutdown may close this
        // connection.
        self.busy = false;
        // The deadline covers the whole read; when it expires the read ends with a timeout error,
        // which closes the connection without an answer.
        stream.expires_after(std::chrono::seconds(75));
        auto [ec, n] = co_await bhttp::async_read(stream, buf, parser, asio::as_tuple(use_awaitable));
        if (ec) {
            // An oversized request is answered with 413 and the connection closes, since the rest
            // of it was not read. The limit is shown in whole MB by integer division: 10485760
            // bytes shows as 10, while 1572864 bytes shows as 1.
            if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit) {
                bool body = ec == bhttp::error::body_limit;
                Response answer =
                    error_response(ApiError(413, "PGRST413",
                                            body ? "Der Inhalt ist zu groß (höchstens "
                                                       + std::to_string(cfg_.max_body_bytes / (1024 * 1024)) + " MB)"
                                                 : "Die Kopfzeilen der Anfrage sind zu groß"));
                WireResponse res = to_wire(answer);
                res.keep_alive(false);
                res.prepare_payload();
                stream.expires_after(std::chrono::seconds(10));
                co_await bhttp::async_write(stream, res, asio::as_tuple(use_awaitable));
                log::info("- - 413 role=-");
            } else if (ec != bhttp::error::end_of_stream && ec != asio::error::operation_aborted
                       && ec != beast::error::timeout && ec != asio::error::connection_reset && ec != asio::error::eof
                       && n > 0) {
                Response answer = error_response(ApiError(400, "PGRST100", "Ungültige HTTP-Anfrage"));
                WireResponse res = to_wire(answer);
                res.keep_alive(false);
                res.prepare_payload();
                stream.expires_after(std::chrono::seconds(10));
                co_await bhttp::async_write(stream, res, asio::as_tuple(use_awaitable));
            }
            // Every read error ends the connection, whether or not an answer was sent.
            break;
        }
        // From here on the request counts as running, and shutdown leaves this connection open
        // until the answer is written.
        self.busy = true;
        auto started = std::chrono::steady_clock::now();
        WireRequest wire = parser.release();
        Request req = from_wire(wire);
        // Splits the target at the first '?': "/rest/v1/t?a=1" gives the path "/rest/v1/t" and the
        // query "a=1". Without a '?', substr(0, npos) keeps the whole target and the query stays
        // empty.
        auto q = req.target.find('?');
        Context ctx{req,
                    req.target.substr(0, q),
                    q == std::string::npos ? std::string() : req.target.substr(q + 1),
                    {},
                    remote};

        // Only a request that has an Upgrade header and matches an upgrade route leaves HTTP; any
        // other request falls through to normal dispatch.
        if (req.header("Upgrade")) {
            if (const UpgradeHandler *uh = router_.find_upgrade(ctx.path, ctx.prefix)) {
                log::info(req.method + " " + ctx.path + " upgrade");
                // The HTTP deadline is removed, so the upgrade handler and the WebSocket timeouts
                // govern the connection from here. After the handler returns, serve ends without
                // the final shutdown, since the stream may have been moved into the WebSocket.
                stream.expires_never();
                WireUpgrade upgrade(stream, wire, ctx);
                co_await (*uh)(upgrade);
                co_return;
            }
        }

        Response answer = co_await dispatch(ctx);
        const unsigned status = answer.status;
        WireResponse res = to_wire(answer);
        // Keep-alive holds only when the client asked for it and no shutdown has begun, so every
        // answer sent during shutdown closes its connection.
        bool keep = req.keep_alive && !stopping_;
        res.keep_alive(keep);
        if (req.method == "HEAD") {
            // Keep Content-Length of the GET answer but send no body.
            res.content_length(res.body().size());
            res.body().clear();
            bhttp::response_serializer<bhttp::string_body> sr(res);
            sr.split(true);
            // Writing each answer gets its own 60 second deadline.
            stream.expires_after(std::chrono::seconds(60));
            auto [wec, wn] = co_await bhttp::async_write_header(stream, sr, asio::as_tuple(use_awaitable));
            if (wec)
                break;
        } else {
            res.prepare_payload();
            stream.expires_after(std::chrono::seconds(60));
            auto [wec, wn] = co_await bhttp::async_write(stream, res, asio::as_tuple(use_awaitable));
            if (wec)
                break;
        }
        // A request is logged only after its answer was written, because a failed write breaks out
        // of the loop above first.
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        char dur[32];
        std::snprintf(dur, sizeof dur, "%.1fms", ms);
        log::info(req.method + " " + ctx.path + " " + std::to_string(status) + " " + dur + " role=" + ctx.role);
        if (!keep)
            break;
    }
    // Half-closes the sending side so the peer sees the end of the stream. The error is ignored
    // because the peer may already be gone.
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

} // namespace tarnel::http
