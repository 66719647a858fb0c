#pragma once
// Test support for /auth/v1 on the shared harness (tests/support/server_harness.hpp): one
// database and one server process for a suite, requests with the anon key, the outbox and
// token claims.
#include "auth/codec.hpp"
#include "support/test_server.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace auth_test {

namespace json = boost::json;

struct HttpReply {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers; // lower-case names
    json::value json() const { return body.empty() ? json::value() : json::parse(body); }
    std::string code() const
    {
        auto v = json();
        if (!v.is_object() || !v.as_object().contains("error_code"))
            return "";
        return std::string(v.at("error_code").as_string());
    }
};

inline std::string random_hex(std::size_t n = 6)
{
    return tarnel::harness::random_hex(static_cast<int>(n));
}

// One database and one server process for a test suite.
class ServerInstance {
public:
    // Returns false (and the suite skips) when TARNEL_TEST_PG or TARNEL_SERVER_BIN is not set.
    bool start(const std::vector<std::pair<std::string, std::string>> &extra_env = {})
    {
        if (tarnel::harness::test_pg().empty() || tarnel::harness::server_binary().empty())
            return false;
        db_ = std::make_unique<tarnel::harness::Database>();
        tarnel::harness::ServerOptions options;
        options.env["TARNEL_PUBLIC_URL"] = "http://127.0.0.1";
        for (const auto &[k, v] : extra_env)
            options.env[k] = v;
        server_ = std::make_unique<tarnel::harness::Server>(db_->conninfo(), options);
        server_->start();
        return true;
    }

    void stop()
    {
        server_.reset();
        db_.reset();
    }

    ~ServerInstance() { stop(); }

    // Content-Type JSON, the anon key unless `with_apikey` is false, the bearer when given.
    // Throws when no answer came.
    HttpReply request(const std::string &method, const std::string &path, const std::string &body = "",
                      const std::string &bearer = "", bool with_apikey = true) const
    {
        tarnel::test::Headers h{{"Content-Type", "application/json"}};
        if (with_apikey)
            h.emplace_back("apikey", server_->anon_key());
        if (!bearer.empty())
            h.emplace_back("Authorization", "Bearer " + bearer);
        auto r = tarnel::test::http_request("127.0.0.1", server_->port(), method, path, body, h);
        if (r.status == 0)
            throw std::runtime_error("HTTP request " + method + " " + path + " got no answer");
        return HttpReply{r.status, std::move(r.body), std::move(r.headers)};
    }

    HttpReply post(const std::string &path, const json::value &body, const std::string &bearer = "") const
    {
        return request("POST", path, json::serialize(body), bearer);
    }

    // SQL on the test database as superuser (fixtures and checks).
    std::vector<std::vector<std::string>> sql(const std::string &q, const std::vector<std::string> &params = {}) const
    {
        return db_->rows(q, params);
    }

    std::string last_mail_to(const std::string &to) const { return server_->last_mail_to(to); }
    std::size_t mail_count() const { return server_->mail_count(); }
    std::size_t count_mails_to(const std::string &to) const { return server_->count_mails_to(to); }
    // The code in the newest mail to `to` (waits briefly: recovery mails go out in the background).
    std::string code_for(const std::string &to, std::size_t min_mails_to = 1) const
    {
        return server_->outbox_code(to, min_mails_to);
    }
    std::string server_log() const { return server_->log(); }

    const std::string &jwt_secret() const { return server_->jwt_secret(); }
    const std::string &anon_key() const { return server_->anon_key(); }

private:
    std::unique_ptr<tarnel::harness::Database> db_;
    std::unique_ptr<tarnel::harness::Server> server_;
};

// The claims of a JWT (not verified: the server did that).
inline json::object claims_of(const std::string &token)
{
    auto a = token.find('.');
    auto b = token.find('.', a + 1);
    auto payload = tarnel::auth::base64url_decode(std::string_view(token).substr(a + 1, b - a - 1));
    return json::parse(*payload).as_object();
}

} // namespace auth_test
