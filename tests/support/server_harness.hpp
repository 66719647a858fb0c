#pragma once
// The one harness behind every test that needs the real server: a fresh database on the test
// cluster (TARNEL_TEST_PG), migrated by tarnel-server as superuser and served by it as the
// production login role "authenticator" on a free port with generated secrets; tokens signed
// like the server's own, the mail outbox, confirmed users in an Organisation, stop and drop.
// Plain C++ (libpq, OpenSSL): the GoogleTest server tests use it directly, the Qt app tests
// through tarnel_app_test_support.
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tarnel::harness {

// TARNEL_TEST_PG (superuser conninfo on the test cluster) or empty when not set.
std::string test_pg();
// A random hex string of `bytes` bytes from the OS CSPRNG.
std::string random_hex(int bytes);
// The tarnel-server to start: TARNEL_SERVER_BIN when it names an executable, else `fallback`.
std::string server_binary(const std::string &fallback = {});

using Row = std::vector<std::string>; // NULL reads as ""
using Rows = std::vector<Row>;

// Runs `sql` (several statements allowed without params) and returns the rows of the last
// result; throws std::runtime_error with the server's message on failure.
Rows query(const std::string &conninfo, const std::string &sql, const std::vector<std::string> &params = {});

// A database with a unique name, dropped (WITH FORCE) in the destructor.
class Database {
public:
    explicit Database(const std::string &admin_conninfo = test_pg());
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    const std::string &name() const { return name_; }
    std::string conninfo() const; // superuser on this database
    void exec(const std::string &sql) const;
    std::string scalar(const std::string &sql) const; // first cell of the first row, "" for none
    Rows rows(const std::string &sql, const std::vector<std::string> &params = {}) const;

private:
    std::string admin_, name_;
};

// HS256 token over `claims_json`, signed with `secret`, as the server issues them.
std::string sign_token(const std::string &claims_json, const std::string &secret);

// A user signed up and confirmed through /auth/v1 (so the password works), then made a member
// of Organisation `org_id` (created when missing, named `org_name`) with `role`; no
// Organisation when `org_id` is empty.
struct NewUser {
    std::string email;
    std::string password;
    std::string org_id;
    std::string org_name = "Testbetrieb";
    std::string role = "member";
    std::string name;
};

struct ServerOptions {
    // Set on top of the generated ones (secrets, TARNEL_DB_URL, TARNEL_LISTEN, TARNEL_DATA_DIR).
    std::map<std::string, std::string> env;
    // Pass the test process's own TARNEL_* variables on (e.g. TARNEL_PUSH_URL set by a test);
    // off, the server sees only what the harness and `env` set.
    bool inherit_tarnel_env = false;
    // Give TARNEL_PUBLIC_URL the server's own address (the port is then chosen before start).
    bool public_url_is_own = false;
    // The binary when TARNEL_SERVER_BIN is not set.
    std::string fallback_binary;
};

// One tarnel-server process on a database. start() migrates as superuser, then serves as
// "authenticator" and waits for the ready file and /health; restart() keeps port and data.
class Server {
public:
    Server(std::string db_conninfo, ServerOptions options = {});
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Throws std::runtime_error with the server's log when it does not come up.
    void start();
    // SIGTERM and wait; the exit status (-1 when it had to be killed after 30 s).
    int stop();
    void restart();
    bool running() const { return pid_ > 0; }

    unsigned short port() const { return port_; }
    std::string url() const; // http://127.0.0.1:<port>
    const std::string &binary() const { return bin_; }
    const std::string &jwt_secret() const { return jwt_secret_; }
    const std::string &anon_key() const { return anon_key_; }
    const std::string &service_key() const { return service_key_; }
    std::string data_dir() const { return dir_ + "/data"; }
    std::string log() const;

    // HS256 token with this server's secret.
    std::string sign(const std::string &claims_json) const { return sign_token(claims_json, jwt_secret_); }

    // Mails in the outbox (files sorted oldest first).
    std::size_t mail_count() const;
    std::size_t count_mails_to(const std::string &to) const;
    std::string last_mail_to(const std::string &to) const; // "" for none
    // The code line of the newest mail to `to` that has one, once at least `min_mails` mails to
    // that address are there; "" otherwise. Does not wait.
    std::string outbox_code_now(const std::string &to, std::size_t min_mails = 1) const;
    // The same, asked up to `tries` times with `wait` in between (mails may go out in the
    // background); the default wait sleeps 50 ms.
    std::string outbox_code(const std::string &to, std::size_t min_mails = 1, int tries = 300,
                            const std::function<void()> &wait = {}) const;

    // See NewUser; returns the user id. Throws std::runtime_error when a step fails.
    std::string create_confirmed_user(const NewUser &user) const;

private:
    int spawn(const std::string &db_url, const std::vector<std::string> &args);
    std::vector<std::string> mail_files() const;

    std::string db_conninfo_, bin_, dir_;
    ServerOptions options_;
    std::string jwt_secret_, anon_key_, service_key_;
    unsigned short port_ = 0;
    int pid_ = -1;
};

} // namespace tarnel::harness
