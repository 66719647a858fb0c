#pragma once
// HTTP/1.1 with keep-alive, a prefix router, graceful shutdown and one log line per request
// (method, path without query, status, time, role: never tokens or keys). Handlers see plain
// values (message.hpp) and upgraded connections through websocket.hpp; the wire library is
// used in server.cpp only, so no other file compiles it.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.hpp"
#include "core/config.hpp"
#include "http/message.hpp"
#include "http/websocket.hpp"

namespace tarnel::http {

namespace asio = boost::asio;

struct Context {
    Request &req;
    std::string path;       // percent-encoded path without query
    std::string raw_query;  // percent-encoded query without '?'
    std::string prefix;     // the route prefix that matched
    std::string remote;     // the peer's IP address
    std::string role = "-"; // set by handlers for the log line
    std::optional<std::string_view> header(std::string_view name) const { return req.header(name); }
    // Path after the route prefix.
    std::string_view rest() const { return std::string_view(path).substr(prefix.size()); }
};

using Handler = std::function<asio::awaitable<Response>(Context &)>;
// Takes over the connection, e.g. for a WebSocket.
using UpgradeHandler = std::function<asio::awaitable<void>(Upgrade &)>;

class Router {
public:
    // `method` empty = any method. Exact paths win over prefixes, longer prefixes over shorter.
    void add_prefix(std::string prefix, Handler h, std::string method = {});
    void add_exact(std::string method, std::string path, Handler h);
    void add_upgrade(std::string prefix, UpgradeHandler h);

    const Handler *find(std::string_view method, std::string_view path, std::string &matched_prefix) const;
    const UpgradeHandler *find_upgrade(std::string_view path, std::string &matched_prefix) const;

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
    ~Server();
    // Binds and starts accepting; returns the bound port.
    unsigned short listen(const std::string &host, unsigned short port);
    // Stops accepting, lets running requests finish, closes idle connections, then calls done.
    void shutdown(std::function<void()> done);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarnel::http
