/*
 * Runs the real server against PostgreSQL for tests. query() opens a fresh libpq connection for
 * each statement, Database creates a randomly named database through the admin connection string
 * and drops it on destruction, and Server launches the server binary inside a temporary directory.
 * Server::start runs a migrate-only pass under the given connection, then the serving process as
 * the authenticator role, and waits for its ready file and a 200 from /health; stop, restart and
 * the destructor act on pid_. The mail helpers read the .eml files in the server's outbox, which
 * create_confirmed_user uses to sign up and confirm an account before linking it to an
 * organization.
 */
#include "server_harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

// The current process environment, which spawn() copies into each child's environment.
extern char **environ;

namespace tarnel::harness {

namespace fs = std::filesystem;

// Empty when the variable is unset, which the Database constructor turns into an exception.
std::string test_pg()
{
    const char *v = std::getenv("TARNEL_TEST_PG");
    return v ? v : "";
}

// Writes two lowercase hex digits per random byte, so random_hex(6) gives 12 characters; zero
// bytes give an empty string.
std::string random_hex(int bytes)
{
    std::vector<unsigned char> buf(static_cast<std::size_t>(bytes));
    if (bytes > 0 && RAND_bytes(buf.data(), bytes) != 1)
        throw std::runtime_error("no random bytes");
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : buf) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The variable wins only when it names an executable file; otherwise the fallback is used, and it
// may be empty.
std::string server_binary(const std::string &fallback)
{
    if (const char *b = std::getenv("TARNEL_SERVER_BIN"); b && *b && access(b, X_OK) == 0)
        return b;
    return fallback;
}

// Connects, runs one statement and disconnects. Every value comes back as text in row and column
// order, with NULL as an empty string. Any connect or SQL error throws with the server's message
// and the first 300 characters of the SQL.
Rows query(const std::string &conninfo, const std::string &sql, const std::vector<std::string> &params)
{
    PGconn *c = PQconnectdb(conninfo.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        std::string m = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("connect failed: " + m);
    }
    // Hides NOTICE messages such as those from IF EXISTS; the result is freed at once.
    PQclear(PQexec(c, "SET client_min_messages = warning"));
    PGresult *r;
    if (params.empty()) {
        r = PQexec(c, sql.c_str());
    } else {
        std::vector<const char *> p;
        for (const auto &s : params)
            p.push_back(s.c_str());
        // Parameters are sent as text with types inferred by the server, and the SQL refers to
        // them as $1, $2 and so on.
        r = PQexecParams(c, sql.c_str(), static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, 0);
    }
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        std::string m = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        throw std::runtime_error("SQL failed: " + m + "\n" + sql.substr(0, 300));
    }
    Rows rows;
    for (int i = 0; i < PQntuples(r); ++i) {
        rows.emplace_back();
        for (int j = 0; j < PQnfields(r); ++j)
            rows.back().push_back(PQgetvalue(r, i, j));
    }
    PQclear(r);
    PQfinish(c);
    return rows;
}

// The random suffix gives each instance its own database: tarnel_t_ followed by 12 lowercase hex
// digits, which is a valid identifier without quoting.
Database::Database(const std::string &admin) : admin_(admin), name_("tarnel_t_" + random_hex(6))
{
    if (admin_.empty())
        throw std::runtime_error("TARNEL_TEST_PG is not set");
    query(admin_, "CREATE DATABASE " + name_);
}

// FORCE drops the database even while connections remain open. Errors are swallowed so that the
// destructor never throws.
Database::~Database()
{
    try {
        query(admin_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (...) { }
}

// Appends dbname to the admin connection string; in libpq a later keyword overrides an earlier
// one.
std::string Database::conninfo() const
{
    return admin_ + " dbname=" + name_;
}

void Database::exec(const std::string &sql) const
{
    query(conninfo(), sql);
}

// Returns the first column of the first row, or an empty string when there is none.
std::string Database::scalar(const std::string &sql) const
{
    const Rows r = query(conninfo(), sql);
    return r.empty() || r.front().empty() ? std::string() : r.front().front();
}

Rows Database::rows(const std::string &sql, const std::vector<std::string> &params) const
{
    return query(conninfo(), sql, params);
}

namespace {

// Encodes as standard base64 with OpenSSL, then strips the padding and swaps + and / for - and _,
// the URL-safe form that JWT segments use.
std::string base64url(const unsigned char *data, std::size_t n)
{
    std::string out(4 * ((n + 2) / 3), '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (auto &ch : out)
        ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
    return out;
}

std::string base64url(const std::string &s)
{
    return base64url(reinterpret_cast<const unsigned char *>(s.data()), s.size());
}

// One HTTP/1.1 exchange on 127.0.0.1 (Connection: close); {status, body}, status 0 when no
// answer came. Enough for /health and the sign-up a fixture does.
std::pair<int, std::string> local_http(unsigned short port, const std::string &method, const std::string &target,
                                       const std::string &body, const std::vector<std::string> &headers)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {0, {}};
    // Sixty-second send and receive timeouts keep a silent server from hanging the test.
    timeval tv{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return {0, {}};
    }
    // Connection: close lets the read loop end when the server closes the socket. Content-Length
    // is always sent, even as 0.
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                      + "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto &h : headers)
        req += h + "\r\n";
    req += "\r\n" + body;
    for (std::size_t sent = 0; sent < req.size();) {
        const ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(fd);
            return {0, {}};
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string in;
    char buf[8192];
    // Reads until the peer closes the connection, a timeout occurs or an error happens.
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;)
        in.append(buf, static_cast<std::size_t>(n));
    close(fd);
    const auto head_end = in.find("\r\n\r\n");
    if (in.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos || in.size() < 12)
        return {0, {}};
    // The status code is read at offset 9, right after "HTTP/1.x ". The body is returned exactly
    // as received.
    return {std::atoi(in.c_str() + 9), in.substr(head_end + 4)};
}

// A port nobody listens on right now.
unsigned short free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    unsigned short port = 0;
    // Binding to port 0 makes the kernel pick a free port, which getsockname then reports.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        close(fd);
    if (port == 0)
        throw std::runtime_error("no free port");
    return port;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool addressed_to(const std::string &mail, const std::string &to)
{
    // Matches a whole To header line, so to must be the complete header value.
    return mail.find("\r\nTo: " + to + "\r\n") != std::string::npos;
}

std::string json_text(const std::string &s)
{
    // Quotes a string for JSON, escaping only double quotes and backslashes.
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}

} // namespace

// Builds an HS256 JWT: the base64url header and claims are joined by a dot, signed with
// HMAC-SHA256 over that text, and the signature is appended as a third segment. The claims text is
// used exactly as given.
std::string sign_token(const std::string &claims_json, const std::string &secret)
{
    const std::string signing_input = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims_json);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char *>(signing_input.data()), signing_input.size(), mac, &mac_len);
    return signing_input + "." + base64url(mac, mac_len);
}

// Each instance gets fresh random secrets and keys, plus its own temporary directory that holds
// the data directory and server.log.
Server::Server(std::string db_conninfo, ServerOptions options)
    : db_conninfo_(std::move(db_conninfo)), options_(std::move(options))
{
    bin_ = server_binary(options_.fallback_binary);
    jwt_secret_ = random_hex(24);
    anon_key_ = "anon-" + random_hex(12);
    service_key_ = "service-" + random_hex(12);
    char tmpl[] = "/tmp/tarnel-test-server-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    fs::create_directories(data_dir());
}

Server::~Server()
{
    // Stops the process before the log is read and the directory is removed.
    stop();
    // For a failing run: TARNEL_TEST_SERVER_LOG=<file> keeps the server's output.
    if (const char *keep = std::getenv("TARNEL_TEST_SERVER_LOG"); keep && *keep) {
        std::ofstream out(keep, std::ios::app | std::ios::binary);
        out << log();
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string Server::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string Server::log() const
{
    return read_file(dir_ + "/server.log");
}

// Starts the binary with a merged environment in which each later step overrides earlier ones: the
// parent's variables (TARNEL_ ones only when inherit_tarnel_env is set), then the generated keys,
// listen address and data directory, then options_.env, and last the database URL. Returns the
// child's pid, or -1.
int Server::spawn(const std::string &db_url, const std::vector<std::string> &args)
{
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string::npos && (options_.inherit_tarnel_env || kv.rfind("TARNEL_", 0) != 0))
            env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["TARNEL_JWT_SECRET"] = jwt_secret_;
    env["TARNEL_ANON_KEY"] = anon_key_;
    env["TARNEL_SERVICE_KEY"] = service_key_;
    env["TARNEL_LISTEN"] = "127.0.0.1:" + std::to_string(port_);
    env["TARNEL_DATA_DIR"] = data_dir();
    if (options_.public_url_is_own)
        env["TARNEL_PUBLIC_URL"] = url();
    for (const auto &[k, v] : options_.env)
        env[k] = v;
    env["TARNEL_DB_URL"] = db_url;
    std::vector<std::string> envs;
    for (const auto &[k, v] : env)
        envs.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (auto &s : envs)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s{bin_};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The server's output goes to a file: shown when start-up fails, never blocking a pipe.
    const std::string logf = dir_ + "/server.log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, logf.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // stdout opens the log for appending and stderr is duplicated onto it, so both passes write to
    // one log.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, bin_.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

void Server::start()
{
    if (running())
        return;
    if (bin_.empty())
        throw std::runtime_error("no tarnel-server: TARNEL_SERVER_BIN is not set");
    // A port is picked in advance only when the public URL must contain it; otherwise port_ stays
    // 0 until the ready file reports the bound address.
    if (port_ == 0 && options_.public_url_is_own)
        port_ = free_port();
    // Migrations as superuser (roles, extensions); serving as the production login role
    // "authenticator", so a grant the server itself lacks shows up here and not in production.
    const int migrate = spawn(db_conninfo_, {"--migrate-only"});
    int mstatus = 0;
    // The migrate pass must exit normally with status 0; otherwise start throws with the log
    // attached.
    if (migrate < 0 || waitpid(migrate, &mstatus, 0) != migrate || !WIFEXITED(mstatus) || WEXITSTATUS(mstatus) != 0)
        throw std::runtime_error("tarnel-server --migrate-only (" + bin_ + ") failed:\n" + log());
    const std::string ready = dir_ + "/ready";
    // Removes a ready file left by an earlier start so it cannot count for this one.
    fs::remove(ready);
    pid_ = spawn(db_conninfo_ + " user=authenticator", {"--ready-file", ready});
    if (pid_ < 0)
        throw std::runtime_error("tarnel-server (" + bin_ + ") could not be started");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Polls every 20 ms for up to 120 s. An early exit of the child throws with the log, and
    // readiness needs both an address in the ready file and a 200 from /health on that port.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("tarnel-server (" + bin_ + ") exited during start:\n" + log());
        }
        std::ifstream in(ready);
        std::string addr;
        if (in && std::getline(in, addr) && !addr.empty()) {
            port_ = static_cast<unsigned short>(std::stoi(addr.substr(addr.rfind(':') + 1)));
            if (local_http(port_, "GET", "/health", {}, {}).first == 200)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    throw std::runtime_error("tarnel-server did not become ready:\n" + log());
}

// Sends SIGTERM, then polls up to 3000 times 10 ms apart (about 30 s) before sending SIGKILL.
// Returns the exit status, 128 plus the signal number after a signal death, -1 after a kill, and 0
// when no process is running.
int Server::stop()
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

void Server::restart()
{
    stop();
    start();
}

// Sorted by path, so the order follows the file names; a missing outbox gives an empty list.
std::vector<std::string> Server::mail_files() const
{
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(data_dir() + "/outbox", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".eml")
            files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::size_t Server::mail_count() const
{
    return mail_files().size();
}

std::size_t Server::count_mails_to(const std::string &to) const
{
    std::size_t n = 0;
    for (const auto &f : mail_files())
        n += addressed_to(read_file(f), to);
    return n;
}

std::string Server::last_mail_to(const std::string &to) const
{
    const auto files = mail_files();
    // Walks the files from the last name backwards, so the newest matching mail by name wins.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        std::string mail = read_file(*it);
        if (addressed_to(mail, to))
            return mail;
    }
    return {};
}

std::string Server::outbox_code_now(const std::string &to, std::size_t min_mails) const
{
    // A code is a line of 6 to 8 digits indented by four spaces; the last match in the last
    // matching mail wins.
    static const std::regex code_line("\\r\\n    ([0-9]{6,8})\\r\\n");
    std::size_t count = 0;
    std::string code;
    // Count and read in one pass: a mail landing in between cannot make an older code count
    // as the new one.
    for (const auto &f : mail_files()) {
        const std::string mail = read_file(f);
        if (!addressed_to(mail, to))
            continue;
        ++count;
        std::smatch m;
        if (std::regex_search(mail, m, code_line))
            code = m[1];
    }
    // Returns empty until at least min_mails mails have gone to this address, so min_mails 2 waits
    // for a second mail.
    return count >= min_mails ? code : std::string();
}

std::string Server::outbox_code(const std::string &to, std::size_t min_mails, int tries,
                                const std::function<void()> &wait) const
{
    // Tries up to tries times. A caller-supplied wait, for example one that runs an event loop,
    // replaces the 50 ms sleep between checks.
    for (int i = 0; i < tries; ++i) {
        if (auto code = outbox_code_now(to, min_mails); !code.empty())
            return code;
        if (wait)
            wait();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// Signs up with the anon key, confirms with the code from the outbox, and reads the id from
// auth.users by case-insensitive email. When org_id is set, it also creates the organization if it
// is missing and sets the profile's organization and role. Returns the user id; each failing step
// throws.
std::string Server::create_confirmed_user(const NewUser &u) const
{
    const std::vector<std::string> headers{"apikey: " + anon_key_, "Content-Type: application/json"};
    // The name goes into the user metadata only when one is given.
    const std::string meta = u.name.empty() ? "{}" : "{\"name\":" + json_text(u.name) + "}";
    const auto up = local_http(port_, "POST", "/auth/v1/signup",
                               "{\"email\":" + json_text(u.email) + ",\"password\":" + json_text(u.password)
                                   + ",\"data\":" + meta + "}",
                               headers);
    if (up.first != 200)
        throw std::runtime_error("sign-up of " + u.email + " failed: " + std::to_string(up.first) + " " + up.second);
    const std::string code = outbox_code(u.email);
    if (code.empty())
        throw std::runtime_error("no confirmation mail to " + u.email);
    const auto verified = local_http(
        port_, "POST", "/auth/v1/verify",
        "{\"type\":\"signup\",\"email\":" + json_text(u.email) + ",\"token\":" + json_text(code) + "}", headers);
    if (verified.first != 200)
        throw std::runtime_error("confirmation of " + u.email + " failed: " + verified.second);
    // This SQL runs over the connection string given to the constructor, not as authenticator.
    const Rows id = query(db_conninfo_, "SELECT id FROM auth.users WHERE lower(email) = lower($1)", {u.email});
    if (id.empty())
        throw std::runtime_error("no account for " + u.email);
    if (!u.org_id.empty()) {
        query(db_conninfo_, "INSERT INTO public.organizations (id, name) VALUES ($1, $2) ON CONFLICT (id) DO NOTHING",
              {u.org_id, u.org_name});
        query(db_conninfo_, "UPDATE public.profiles SET organization_id = $1, role = $2 WHERE id = $3",
              {u.org_id, u.role, id[0][0]});
    }
    return id[0][0];
}

} // namespace tarnel::harness
