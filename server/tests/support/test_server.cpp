#include "support/test_server.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/jwt.hpp"

extern char **environ;

namespace tarnel::test {

std::string test_pg()
{
    const char *v = std::getenv("TARNEL_TEST_PG");
    return v ? v : "";
}

std::string random_hex(int bytes)
{
    std::random_device rd;
    std::string out;
    static const char *hex = "0123456789abcdef";
    for (int i = 0; i < bytes; ++i) {
        unsigned b = rd() & 0xff;
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

namespace {
void run_sql(const std::string &conninfo, const std::string &sql, std::string *first_cell = nullptr)
{
    PGconn *c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::string m = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("connect failed: " + m);
    }
    PQclear(PQexec(c, "SET client_min_messages = warning"));
    PGresult *r = PQexec(c, sql.c_str());
    auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        std::string m = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        throw std::runtime_error("SQL failed: " + m + "\n" + sql.substr(0, 300));
    }
    if (first_cell)
        *first_cell = (st == PGRES_TUPLES_OK && PQntuples(r) > 0) ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    PQfinish(c);
}
} // namespace

TestDatabase::TestDatabase(const std::string &admin) : admin_(admin), name_("tarnel_t_" + random_hex(6))
{
    if (admin_.empty())
        throw std::runtime_error("TARNEL_TEST_PG is not set");
    run_sql(admin_, "CREATE DATABASE " + name_);
}

TestDatabase::~TestDatabase()
{
    try {
        run_sql(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) { }
}

std::string TestDatabase::conninfo() const
{
    return admin_ + " dbname=" + name_;
}
void TestDatabase::exec(const std::string &sql) const
{
    run_sql(conninfo(), sql);
}
std::string TestDatabase::scalar(const std::string &sql) const
{
    std::string v;
    run_sql(conninfo(), sql, &v);
    return v;
}

std::string HttpResponse::header(const std::string &n) const
{
    auto it = headers.find(n);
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
    stream.expires_after(std::chrono::seconds(60));
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(host), port), ec);
    if (ec)
        return out;
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.method_string(method);
    req.set(http::field::host, host + ":" + std::to_string(port));
    for (auto &[k, v] : headers)
        req.set(k, v);
    req.body() = body;
    if (!body.empty() || method == "POST" || method == "PATCH")
        req.prepare_payload();
    http::write(stream, req, ec);
    if (ec && ec != http::error::end_of_stream && ec != boost::asio::error::connection_reset
        && ec != boost::asio::error::broken_pipe)
        return out;
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.body_limit(512u * 1024 * 1024);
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
        out.headers[name] = std::string(f.value());
    }
    out.body = res.body();
    return out;
}

TestServer::TestServer(const std::string &db_conninfo, std::map<std::string, std::string> extra_env)
{
    jwt_secret = random_hex(24);
    anon_key = "anon-" + random_hex(12);
    service_key = "service-" + random_hex(12);
    char tmpl[] = "/tmp/tarnel-test-server-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::string bin;
    if (const char *b = std::getenv("TARNEL_SERVER_BIN"); b && *b && access(b, X_OK) == 0)
        bin = b;
#ifdef TARNEL_SERVER_BIN_DEFAULT
    if (bin.empty())
        bin = TARNEL_SERVER_BIN_DEFAULT;
#endif
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos && kv.rfind("TARNEL_", 0) != 0)
            env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["TARNEL_JWT_SECRET"] = jwt_secret;
    env["TARNEL_ANON_KEY"] = anon_key;
    env["TARNEL_SERVICE_KEY"] = service_key;
    env["TARNEL_LISTEN"] = "127.0.0.1:0";
    env["TARNEL_DATA_DIR"] = dir_ + "/data";
    for (auto &[k, v] : extra_env)
        env[k] = v;
    std::string ready = dir_ + "/ready", logf = dir_ + "/server.log";
    auto spawn = [&](const std::string &conninfo, std::vector<std::string> args) {
        auto e = env;
        e["TARNEL_DB_URL"] = conninfo;
        std::vector<std::string> envs;
        for (auto &[k, v] : e)
            envs.push_back(k + "=" + v);
        std::vector<char *> envp;
        for (auto &s : envs)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), bin);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(logf.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        return pid;
    };
    // Migrations as superuser (roles, extensions); serving as the production login role
    // "authenticator", so a grant the server itself lacks shows up here and not in production.
    pid_t migrate = spawn(db_conninfo, {"--migrate-only"});
    int mstatus = 0;
    if (migrate < 0 || waitpid(migrate, &mstatus, 0) != migrate || !WIFEXITED(mstatus) || WEXITSTATUS(mstatus) != 0)
        throw std::runtime_error("tarnel-server --migrate-only (" + bin + ") failed:\n" + log());
    pid_ = spawn(db_conninfo + " user=authenticator", {"--ready-file", ready});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(ready);
        std::string addr;
        if (in && std::getline(in, addr) && !addr.empty()) {
            port = static_cast<unsigned short>(std::stoi(addr.substr(addr.rfind(':') + 1)));
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("tarnel-server (" + bin + ") exited during start:\n" + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    throw std::runtime_error("tarnel-server did not become ready:\n" + log());
}

TestServer::~TestServer()
{
    stop();
    std::error_code ec;
    std::string cmd = dir_;
    if (!dir_.empty() && dir_.rfind("/tmp/tarnel-test-server-", 0) == 0) {
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
}

int TestServer::stop()
{
    if (pid_ <= 0)
        return 0;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

std::string TestServer::log() const
{
    std::ifstream in(dir_ + "/server.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string TestServer::mint(const std::string &user_id, const std::string &role, long ttl,
                             const boost::json::object &extra) const
{
    boost::json::object c = extra;
    auto now = tarnel::jwt::now_seconds();
    if (!user_id.empty())
        c["sub"] = user_id;
    c["role"] = role;
    c["aud"] = "authenticated";
    c["iat"] = now;
    c["exp"] = now + ttl;
    return tarnel::jwt::sign_hs256(c, jwt_secret);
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
