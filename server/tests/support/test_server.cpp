/*
 * Provides a blocking HTTP client and a wrapper that starts the shared harness server for the
 * server tests. http_request opens a new io_context and connection for each call, sends one
 * request and reads one response into an HttpResponse; any connect, write or read error returns
 * status 0. The TestServer constructor starts the server and copies its keys and port into public
 * fields, which request, raw and mint then read.
 */
#include "support/test_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>

#include "core/jwt.hpp"

namespace tarnel::test {

std::string HttpResponse::header(const std::string &n) const
{
    auto it = headers.find(n);
    // A missing header and an empty header value both come back as an empty string.
    return it == headers.end() ? std::string() : it->second;
}

boost::json::value HttpResponse::json() const
{
    return boost::json::parse(body);
}

HttpResponse http_request(const std::string &host, unsigned short port, const std::string &method,
                          const std::string &target, const std::string &body, const Headers &headers)
{
    namespace beast = boost::beast;
    namespace http = beast::http;
    boost::asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    HttpResponse out;
    boost::system::error_code ec;
    // This single 60-second deadline covers the connect, write and read on the stream.
    stream.expires_after(std::chrono::seconds(60));
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(host), port), ec);
    if (ec)
        return out;
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    // Setting the method string keeps verbs that string_to_verb does not recognise on the wire
    // exactly as given.
    req.method_string(method);
    req.set(http::field::host, host + ":" + std::to_string(port));
    for (auto &[k, v] : headers)
        req.set(k, v);
    req.body() = body;
    // For POST or PATCH with an empty body this still sets Content-Length: 0.
    if (!body.empty() || method == "POST" || method == "PATCH")
        req.prepare_payload();
    http::write(stream, req, ec);
    // If the server closed early, the write can fail even though a response was already sent, so
    // these errors still go on to the read.
    if (ec && ec != http::error::end_of_stream && ec != boost::asio::error::connection_reset
        && ec != boost::asio::error::broken_pipe)
        return out;
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.body_limit(512u * 1024 * 1024);
    // HEAD responses may announce a Content-Length with no body, so the parser must not wait for
    // one.
    parser.skip(method == "HEAD");
    http::read(stream, buf, parser, ec);
    if (ec)
        return out;
    auto res = parser.release();
    out.status = res.result_int();
    for (auto &f : res) {
        std::string name(f.name_string());
        for (auto &ch : name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // When a header name repeats, only its last value is kept.
        out.headers[name] = std::string(f.value());
    }
    out.body = res.body();
    return out;
}

namespace {
harness::ServerOptions options(std::map<std::string, std::string> extra_env)
{
    harness::ServerOptions o;
    o.env = std::move(extra_env);
#ifdef TARNEL_SERVER_BIN_DEFAULT
    // Set only when the build defines the macro; otherwise the harness keeps its own default.
    o.fallback_binary = TARNEL_SERVER_BIN_DEFAULT;
#endif
    return o;
}
} // namespace

TestServer::TestServer(const std::string &db_conninfo, std::map<std::string, std::string> extra_env)
    : server_(db_conninfo, options(std::move(extra_env)))
{
    server_.start();
    jwt_secret = server_.jwt_secret();
    anon_key = server_.anon_key();
    service_key = server_.service_key();
    port = server_.port();
}

std::string TestServer::mint(const std::string &user_id, const std::string &role, long ttl,
                             const boost::json::object &extra) const
{
    boost::json::object c = extra;
    auto now = tarnel::jwt::now_seconds();
    // With an empty user_id the token has no sub claim.
    if (!user_id.empty())
        c["sub"] = user_id;
    c["role"] = role;
    c["aud"] = "authenticated";
    c["iat"] = now;
    // These claims overwrite any of the same name in extra. For example, now 1000 and ttl 3600
    // give exp 4600, and a negative ttl makes an already-expired token.
    c["exp"] = now + ttl;
    return server_.sign(boost::json::serialize(c));
}

HttpResponse TestServer::request(const std::string &method, const std::string &target, const std::string &body,
                                 const std::string &token, Headers headers) const
{
    headers.emplace_back("apikey", anon_key);
    if (!token.empty())
        headers.emplace_back("Authorization", "Bearer " + token);
    if (!body.empty())
        headers.emplace_back("Content-Type", "application/json");
    return http_request("127.0.0.1", port, method, target, body, headers);
}

HttpResponse TestServer::raw(const std::string &method, const std::string &target, const std::string &body,
                             const Headers &headers) const
{
    return http_request("127.0.0.1", port, method, target, body, headers);
}

} // namespace tarnel::test
