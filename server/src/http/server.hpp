#pragma once
// HTTP/1.1 with keep-alive on Beast, a prefix router, graceful shutdown and one log line
// per request (method, path without query, status, time, role: never tokens or keys).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/api_error.hpp"
#include "core/config.hpp"

namespace tarnel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Request = bhttp::request<bhttp::string_body>;
using Response = bhttp::response<bhttp::string_body>;

struct Context {
    Request &req;
    std::string path;      // percent-encoded path without query
    std::string raw_query; // percent-encoded query without '?'
    std::string prefix;    // the route prefix that matched
    asio::ip::tcp::endpoint remote;
    std::string role = "-"; // set by handlers for the log line
    std::optional<std::string_view> header(std::string_view name) const;
    // Path after the route prefix.
    std::string_view rest() const { return std::string_view(path).substr(prefix.size()); }
};

using Handler = std::function<asio::awaitable<Response>(Context &)>;
// Takes over the connection, e.g. for a WebSocket upgrade.
using UpgradeHandler = std::function<asio::awaitable<void>(beast::tcp_stream, Request)>;

class Router {
public:
    // `method` empty = any method. Exact paths win over prefixes, longer prefixes over shorter.
    void add_prefix(std::string prefix, Handler h, std::string method = {});
    void add_exact(std::string method, std::string path, Handler h);
    void add_upgrade(std::string prefix, UpgradeHandler h);

    const Handler *find(std::string_view method, std::string_view path, std::string &matched_prefix) const;
    const UpgradeHandler *find_upgrade(std::string_view path) const;

private:
    struct Route {
        std::string method, path;
        bool exact;
        Handler h;
    };
    std::vector<Route> routes_;
    std::vector<std::pair<std::string, UpgradeHandler>> upgrades_;
};

Response make_response(unsigned status, std::string body, std::string content_type = "application/json; charset=utf-8");
Response error_response(const ApiError &e);

class Server {
public:
    Server(asio::io_context &ioc, const Router &router, const Config &cfg);
    ~Server() { *alive_ = false; }
    // Binds and starts accepting; returns the bound port.
    unsigned short listen(const std::string &host, unsigned short port);
    // Stops accepting, lets running requests finish, closes idle connections, then calls done.
    void shutdown(std::function<void()> done);

private:
    struct Session;
    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(asio::ip::tcp::socket sock);
    asio::awaitable<Response> dispatch(Context &ctx);
    void maybe_done();

    asio::io_context &ioc_;
    const Router &router_;
    const Config &cfg_;
    asio::ip::tcp::acceptor acceptor_;
    bool stopping_ = false;
    std::set<Session *> sessions_;
    std::function<void()> done_;
    // Connections still open after a forced stop are destroyed with the io_context, after this
    // object: they must not touch it then.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarnel::http
