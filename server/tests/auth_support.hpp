#pragma once
// Test support for /auth/v1: a fresh database on the test cluster, the real tarnel-server
// process on it, a small HTTP client and readers for the outbox and tokens.
#include "auth/codec.hpp"

#include <boost/json.hpp>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace auth_test {

namespace fs = std::filesystem;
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
    return tarnel::auth::hex_encode(tarnel::auth::random_bytes(n));
}

// One database and one server process for a test suite.
class ServerInstance {
public:
    // Returns false (and the suite skips) when TARNEL_TEST_PG is not set.
    bool start(const std::vector<std::pair<std::string, std::string>> &extra_env = {})
    {
        const char *pg = std::getenv("TARNEL_TEST_PG");
        const char *bin = std::getenv("TARNEL_SERVER_BIN");
        if (!pg || !*pg || !bin)
            return false;
        admin_conninfo_ = pg;
        dbname_ = "auth_it_" + random_hex();
        exec_admin("create database " + dbname_);
        db_conninfo_ = admin_conninfo_ + " dbname=" + dbname_;
        dir_ = fs::temp_directory_path() / ("tarnel_auth_" + random_hex());
        fs::create_directories(dir_);
        jwt_secret_ = "test-jwt-secret-" + random_hex(16);
        anon_key_ = "anon-" + random_hex(8);
        service_key_ = "service-" + random_hex(8);
        bin_ = bin;
        const fs::path ready = dir_ / "ready";
        // Migrations as superuser (roles, extensions); serving as the production login role
        // "authenticator", so missing grants show up here and not in production.
        if (spawn({"--migrate-only"}, db_conninfo_, extra_env) != 0 || wait_exit() != 0)
            throw std::runtime_error("migrations failed: " + server_log());
        if (spawn({"--ready-file", ready.string()}, db_conninfo_ + " user=authenticator", extra_env) != 0)
            throw std::runtime_error("tarnel-server could not be started");
        for (int i = 0; i < 600 && !fs::exists(ready); ++i) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = 0;
                throw std::runtime_error("tarnel-server exited during start-up: " + server_log());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::ifstream f(ready);
        std::string addr;
        f >> addr;
        if (addr.empty())
            throw std::runtime_error("tarnel-server did not become ready: " + server_log());
        base_ = "http://" + addr;
        return true;
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st = 0;
            waitpid(pid_, &st, 0);
            pid_ = 0;
        }
        if (!dbname_.empty()) {
            try {
                exec_admin("drop database if exists " + dbname_ + " with (force)");
            } catch (...) { }
            dbname_.clear();
        }
        if (!dir_.empty()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }

    ~ServerInstance() { stop(); }

    HttpReply request(const std::string &method, const std::string &path, const std::string &body = "",
                      const std::string &bearer = "", bool with_apikey = true) const
    {
        HttpReply out;
        CURL *c = curl_easy_init();
        const std::string url = base_ + path;
        curl_slist *h = nullptr;
        h = curl_slist_append(h, "Content-Type: application/json");
        if (with_apikey)
            h = curl_slist_append(h, ("apikey: " + anon_key_).c_str());
        if (!bearer.empty())
            h = curl_slist_append(h, ("Authorization: Bearer " + bearer).c_str());
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
        if (method != "GET")
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
        auto write = +[](char *p, size_t s, size_t n, void *u) -> size_t {
            static_cast<std::string *>(u)->append(p, s * n);
            return s * n;
        };
        auto header = +[](char *p, size_t s, size_t n, void *u) -> size_t {
            std::string line(p, s * n);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string k = line.substr(0, colon);
                for (auto &ch : k)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                std::string v = line.substr(colon + 1);
                while (!v.empty() && (v.front() == ' '))
                    v.erase(0, 1);
                while (!v.empty() && (v.back() == '\r' || v.back() == '\n'))
                    v.pop_back();
                (*static_cast<std::map<std::string, std::string> *>(u))[k] = v;
            }
            return s * n;
        };
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.body);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &out.headers);
        const CURLcode rc = curl_easy_perform(c);
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
        curl_slist_free_all(h);
        curl_easy_cleanup(c);
        if (rc != CURLE_OK)
            throw std::runtime_error(std::string("HTTP request failed: ") + curl_easy_strerror(rc));
        return out;
    }

    HttpReply post(const std::string &path, const json::value &body, const std::string &bearer = "") const
    {
        return request("POST", path, json::serialize(body), bearer);
    }

    // SQL on the test database as superuser (fixtures and checks).
    std::vector<std::vector<std::string>> sql(const std::string &q, const std::vector<std::string> &params = {}) const
    {
        PGconn *c = PQconnectdb(db_conninfo_.c_str());
        std::vector<const char *> p;
        for (auto &s : params)
            p.push_back(s.c_str());
        PGresult *r = PQexecParams(c, q.c_str(), static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, 0);
        const auto st = PQresultStatus(r);
        std::vector<std::vector<std::string>> rows;
        std::string error;
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
            error = PQerrorMessage(c);
        for (int i = 0; i < PQntuples(r); ++i) {
            rows.emplace_back();
            for (int j = 0; j < PQnfields(r); ++j)
                rows.back().push_back(PQgetvalue(r, i, j));
        }
        PQclear(r);
        PQfinish(c);
        if (!error.empty())
            throw std::runtime_error("SQL failed: " + error);
        return rows;
    }

    // The newest outbox message to `to`, or empty.
    std::string last_mail_to(const std::string &to) const
    {
        const fs::path box = dir_ / "outbox";
        std::vector<fs::path> files;
        if (fs::exists(box))
            for (const auto &e : fs::directory_iterator(box))
                if (e.path().extension() == ".eml")
                    files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            std::ifstream f(*it, std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            const std::string msg = ss.str();
            if (msg.find("\r\nTo: " + to + "\r\n") != std::string::npos)
                return msg;
        }
        return "";
    }

    std::size_t mail_count() const
    {
        const fs::path box = dir_ / "outbox";
        if (!fs::exists(box))
            return 0;
        std::size_t n = 0;
        for (const auto &e : fs::directory_iterator(box))
            n += e.path().extension() == ".eml";
        return n;
    }

    // The 6-digit code in the newest mail to `to` (waits briefly: recovery mails go out in the
    // background).
    std::string code_for(const std::string &to, std::size_t min_mails_to = 1) const
    {
        for (int i = 0; i < 300; ++i) {
            // Count first, then read: a mail landing between the two would otherwise make an
            // older message's code count as the new one.
            if (count_mails_to(to) >= min_mails_to) {
                const auto msg = last_mail_to(to);
                std::smatch m;
                static const std::regex re("\\r\\n    ([0-9]{6})\\r\\n");
                if (!msg.empty() && std::regex_search(msg, m, re))
                    return m[1];
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

    std::size_t count_mails_to(const std::string &to) const
    {
        const fs::path box = dir_ / "outbox";
        std::size_t n = 0;
        if (fs::exists(box))
            for (const auto &e : fs::directory_iterator(box)) {
                std::ifstream f(e.path(), std::ios::binary);
                std::stringstream ss;
                ss << f.rdbuf();
                n += ss.str().find("\r\nTo: " + to + "\r\n") != std::string::npos;
            }
        return n;
    }

    std::string server_log() const
    {
        std::ifstream f(dir_ / "server.log");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    const std::string &jwt_secret() const { return jwt_secret_; }
    const std::string &anon_key() const { return anon_key_; }

private:
    int spawn(const std::vector<std::string> &args, const std::string &db_url,
              const std::vector<std::pair<std::string, std::string>> &extra_env)
    {
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            if (std::string_view(*e).rfind("TARNEL_", 0) != 0)
                env.emplace_back(*e);
        env.push_back("TARNEL_DB_URL=" + db_url);
        env.push_back("TARNEL_JWT_SECRET=" + jwt_secret_);
        env.push_back("TARNEL_ANON_KEY=" + anon_key_);
        env.push_back("TARNEL_SERVICE_KEY=" + service_key_);
        env.push_back("TARNEL_LISTEN=127.0.0.1:0");
        env.push_back("TARNEL_DATA_DIR=" + dir_.string());
        env.push_back("TARNEL_PUBLIC_URL=http://127.0.0.1");
        for (const auto &[k, v] : extra_env)
            env.push_back(k + "=" + v);
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_s{bin_};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The server's log goes to a file, shown when start-up fails.
        const std::string log = (dir_ / "server.log").string();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int rc = posix_spawn(&pid_, bin_.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        return rc;
    }

    int wait_exit()
    {
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = 0;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    void exec_admin(const std::string &q) const
    {
        PGconn *c = PQconnectdb(admin_conninfo_.c_str());
        PGresult *r = PQexec(c, q.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        std::string error = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        if (!ok)
            throw std::runtime_error("admin SQL failed: " + error);
    }

    std::string admin_conninfo_, db_conninfo_, dbname_, jwt_secret_, anon_key_, service_key_, base_, bin_;
    fs::path dir_;
    pid_t pid_ = 0;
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
