#include "http/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

#include "core/log.hpp"

namespace tarnel::http {

using asio::use_awaitable;
using asio::ip::tcp;

std::optional<std::string_view> Context::header(std::string_view name) const
{
    auto it = req.find(name);
    if (it == req.end())
        return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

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

const Handler *Router::find(std::string_view method, std::string_view path, std::string &matched) const
{
    const Route *best = nullptr;
    for (const auto &r : routes_) {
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

const UpgradeHandler *Router::find_upgrade(std::string_view path) const
{
    for (const auto &[p, h] : upgrades_)
        if (path.substr(0, p.size()) == p)
            return &h;
    return nullptr;
}

Response make_response(unsigned status, std::string body, std::string content_type)
{
    Response r{static_cast<bhttp::status>(status), 11};
    if (!content_type.empty())
        r.set(bhttp::field::content_type, content_type);
    r.body() = std::move(body);
    return r;
}

Response error_response(const ApiError &e)
{
    return make_response(e.status, e.to_json());
}

struct Server::Session {
    beast::tcp_stream *stream = nullptr;
    bool busy = false;
};

Server::Server(asio::io_context &ioc, const Router &router, const Config &cfg)
    : ioc_(ioc), router_(router), cfg_(cfg), acceptor_(ioc)
{ }

unsigned short Server::listen(const std::string &host, unsigned short port)
{
    tcp::resolver res(ioc_);
    auto eps = res.resolve(host, std::to_string(port), tcp::resolver::passive);
    tcp::endpoint ep = eps.begin()->endpoint();
    acceptor_.open(ep.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen(asio::socket_base::max_listen_connections);
    asio::co_spawn(ioc_, accept_loop(), asio::detached);
    return acceptor_.local_endpoint().port();
}

asio::awaitable<void> Server::accept_loop()
{
    while (!stopping_) {
        auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(use_awaitable));
        if (ec) {
            if (stopping_ || ec == asio::error::operation_aborted)
                break;
            log::warn("Annehmen einer Verbindung fehlgeschlagen: " + ec.message());
            continue;
        }
        sock.set_option(tcp::no_delay(true));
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

void Server::shutdown(std::function<void()> done)
{
    stopping_ = true;
    done_ = std::move(done);
    boost::system::error_code ec;
    acceptor_.close(ec);
    for (auto *s : sessions_)
        if (!s->busy && s->stream)
            s->stream->socket().shutdown(tcp::socket::shutdown_both, ec), s->stream->cancel();
    maybe_done();
}

void Server::maybe_done()
{
    if (stopping_ && sessions_.empty() && done_) {
        auto d = std::move(done_);
        done_ = nullptr;
        asio::post(ioc_, d);
    }
}

asio::awaitable<Response> Server::dispatch(Context &ctx)
{
    std::string method(ctx.req.method_string());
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

asio::awaitable<void> Server::serve(tcp::socket sock)
{
    beast::tcp_stream stream(std::move(sock));
    beast::flat_buffer buf;
    Session self;
    self.stream = &stream;
    sessions_.insert(&self);
    struct Leave {
        Server *s;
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
    tcp::endpoint remote;
    {
        boost::system::error_code ec;
        remote = stream.socket().remote_endpoint(ec);
    }

    while (!stopping_) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(cfg_.max_body_bytes);
        parser.header_limit(64 * 1024);
        self.busy = false;
        stream.expires_after(std::chrono::seconds(75));
        auto [ec, n] = co_await bhttp::async_read(stream, buf, parser, asio::as_tuple(use_awaitable));
        if (ec) {
            if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit) {
                bool body = ec == bhttp::error::body_limit;
                auto res =
                    error_response(ApiError(413, "PGRST413",
                                            body ? "Der Inhalt ist zu groß (höchstens "
                                                       + std::to_string(cfg_.max_body_bytes / (1024 * 1024)) + " MB)"
                                                 : "Die Kopfzeilen der Anfrage sind zu groß"));
                res.keep_alive(false);
                res.prepare_payload();
                stream.expires_after(std::chrono::seconds(10));
                co_await bhttp::async_write(stream, res, asio::as_tuple(use_awaitable));
                log::info("- - 413 role=-");
            } else if (ec != bhttp::error::end_of_stream && ec != asio::error::operation_aborted
                       && ec != beast::error::timeout && ec != asio::error::connection_reset && ec != asio::error::eof
                       && n > 0) {
                auto res = error_response(ApiError(400, "PGRST100", "Ungültige HTTP-Anfrage"));
                res.keep_alive(false);
                res.prepare_payload();
                stream.expires_after(std::chrono::seconds(10));
                co_await bhttp::async_write(stream, res, asio::as_tuple(use_awaitable));
            }
            break;
        }
        self.busy = true;
        auto started = std::chrono::steady_clock::now();
        Request req = parser.release();
        std::string target(req.target());
        auto q = target.find('?');
        Context ctx{
            req, target.substr(0, q), q == std::string::npos ? std::string() : target.substr(q + 1), {}, remote};

        if (auto up = req.find(bhttp::field::upgrade); up != req.end()) {
            if (const UpgradeHandler *uh = router_.find_upgrade(ctx.path)) {
                log::info(std::string(req.method_string()) + " " + ctx.path + " upgrade");
                stream.expires_never();
                co_await (*uh)(std::move(stream), std::move(req));
                co_return;
            }
        }

        Response res = co_await dispatch(ctx);
        bool keep = req.keep_alive() && !stopping_;
        res.keep_alive(keep);
        if (req.method() == bhttp::verb::head) {
            // Keep Content-Length of the GET answer but send no body.
            res.content_length(res.body().size());
            res.body().clear();
            bhttp::response_serializer<bhttp::string_body> sr(res);
            sr.split(true);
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
        auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        char dur[32];
        std::snprintf(dur, sizeof dur, "%.1fms", ms);
        log::info(std::string(req.method_string()) + " " + ctx.path + " " + std::to_string(res.result_int()) + " " + dur
                  + " role=" + ctx.role);
        if (!keep)
            break;
    }
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

} // namespace tarnel::http
