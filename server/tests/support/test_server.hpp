#pragma once
// The server tests' side of the shared harness (tests/support/server_harness.hpp): a small HTTP
// client and typed token minting on top of its database and server. See server/TESTING.md.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "server_harness.hpp"
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::test {

using harness::random_hex;
using harness::test_pg;
// A database with a unique name, dropped in the destructor.
using TestDatabase = harness::Database;

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    std::string header(const std::string &lower_name) const;
    boost::json::value json() const; // throws on invalid JSON
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends one request (Connection: close); status 0 when no answer came.
HttpResponse http_request(const std::string &host, unsigned short port, const std::string &method,
                          const std::string &target, const std::string &body = {}, const Headers &headers = {});

// The shared harness's server with the typed helpers the server tests use.
class TestServer {
public:
    // Starts TARNEL_SERVER_BIN (or the built binary) against `db_conninfo` (superuser) and waits
    // until it is ready. Throws std::runtime_error with the server log when it does not come up.
    explicit TestServer(const std::string &db_conninfo, std::map<std::string, std::string> extra_env = {});

    // Sends SIGTERM and waits; returns the exit status (or -1 when killed after 30 s).
    int stop() { return server_.stop(); }
    bool running() const { return server_.running(); }
    harness::Server &harness() { return server_; }

    std::string jwt_secret, anon_key, service_key;
    unsigned short port = 0;
    std::string log() const { return server_.log(); }

    // HS256 token as the accounts part issues them: sub, role, aud "authenticated", exp, iat.
    std::string mint(const std::string &user_id, const std::string &role = "authenticated", long ttl_seconds = 3600,
                     const boost::json::object &extra = {}) const;

    // Request with apikey = anon key and, when `token` is non-empty, Authorization: Bearer token.
    HttpResponse request(const std::string &method, const std::string &target, const std::string &body = {},
                         const std::string &token = {}, Headers headers = {}) const;
    // Raw request, no headers added.
    HttpResponse raw(const std::string &method, const std::string &target, const std::string &body = {},
                     const Headers &headers = {}) const;

private:
    harness::Server server_;
};

} // namespace tarnel::test
