#pragma once
// Test harness for server integration tests: a fresh database on the test cluster, the real
// tarnel-server binary started against it with generated secrets, a small HTTP client and
// JWT minting. See server/TESTING.md.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::test {

// TARNEL_TEST_PG (superuser conninfo on the test cluster) or empty when not set.
std::string test_pg();
// A random hex string of `bytes` bytes.
std::string random_hex(int bytes);

// A database with a unique name, dropped in the destructor.
class TestDatabase {
public:
    explicit TestDatabase(const std::string &admin_conninfo = test_pg());
    ~TestDatabase();
    const std::string &name() const { return name_; }
    std::string conninfo() const; // superuser on this database
    // Runs SQL (several statements allowed) as superuser; throws std::runtime_error on error.
    void exec(const std::string &sql) const;
    // First cell of the first row ("" for none/NULL).
    std::string scalar(const std::string &sql) const;

private:
    std::string admin_, name_;
};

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

class TestServer {
public:
    // Starts TARNEL_SERVER_BIN (or the built binary) with --migrate on 127.0.0.1:<free port>
    // against `db_conninfo` and waits until it is ready. Throws std::runtime_error with the
    // server log when it does not come up within 30 s.
    explicit TestServer(const std::string &db_conninfo, std::map<std::string, std::string> extra_env = {});
    ~TestServer();

    // Sends SIGTERM and waits; returns the exit status (or -1 when killed after 30 s).
    int stop();
    bool running() const { return pid_ > 0; }

    std::string jwt_secret, anon_key, service_key;
    unsigned short port = 0;
    std::string log() const;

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
    int pid_ = -1;
    std::string dir_;
};

} // namespace tarnel::test
