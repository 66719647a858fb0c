#pragma once
// libpq driven asynchronously on the Asio loop: non-blocking connections watched through
// PQsocket, pipeline mode so that a request's statements travel in one round trip, a pool,
// and the per-request helper that runs SQL under the caller's role and claims.
#include <libpq-fe.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <unordered_map>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/caller.hpp"

namespace tarnel::db {

namespace asio = boost::asio;
template <class T> using Task = asio::awaitable<T>;

struct ResultDeleter {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A statement failed inside PostgreSQL (the connection stays usable).
struct DbError : std::runtime_error {
    std::string sqlstate, detail, hint;
    DbError(const std::string &msg, std::string state, std::string det, std::string hin)
        : std::runtime_error(msg), sqlstate(std::move(state)), detail(std::move(det)), hint(std::move(hin))
    { }
};

// The database cannot be reached or the connection broke.
struct DbUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Statement {
    std::string sql;
    std::vector<std::optional<std::string>> params;
};

// Text of one cell ("" for NULL).
inline std::string_view cell(const Result &r, int row, int col)
{
    return {PQgetvalue(r.get(), row, col), static_cast<std::size_t>(PQgetlength(r.get(), row, col))};
}
inline bool is_null(const Result &r, int row, int col)
{
    return PQgetisnull(r.get(), row, col) != 0;
}

class Connection {
public:
    explicit Connection(asio::any_io_executor ex);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    Task<void> connect(const std::string &conninfo, std::chrono::milliseconds timeout);

    // Sends every statement in pipeline mode followed by one Sync and returns one result per
    // statement. If a statement fails, the rest are skipped by PostgreSQL and DbError is thrown
    // after the pipeline has drained. Throws DbUnavailable when the connection breaks.
    Task<std::vector<Result>> pipeline(const std::vector<Statement> &stmts);
    Task<Result> exec(Statement s);
    Task<Result> exec(std::string sql) { return exec(Statement{std::move(sql), {}}); }

    // Waits until data (e.g. a notification) arrives and consumes it. Throws DbUnavailable.
    Task<void> wait_input();

    bool healthy() const;
    // Aborts pending waits (they end with DbUnavailable).
    void cancel();
    bool idle_in_transaction() const;
    PGconn *native() const { return conn_; }
    std::chrono::steady_clock::time_point created() const { return created_; }

private:
    void close();
    void sync_socket();
    Task<PGresult *> next_result();
    [[noreturn]] void fail(const char *what);

    asio::any_io_executor ex_;
    asio::posix::stream_descriptor sock_;
    PGconn *conn_ = nullptr;
    int fd_ = -1;
    bool broken_ = false;
    std::chrono::steady_clock::time_point created_;
    // Statements with parameters are prepared once per connection and reused by their text.
    std::unordered_map<std::string, std::string> prepared_;
    unsigned next_statement_ = 0;
};

class Pool;

// A connection borrowed from the pool; goes back on destruction unless broken.
class Lease {
public:
    Lease(Pool *pool, std::unique_ptr<Connection> c, bool reused)
        : pool_(pool), conn_(std::move(c)), reused_(reused) { }
    Lease(Lease &&o) noexcept = default;
    Lease &operator=(Lease &&) = delete;
    ~Lease();
    Connection *operator->() const { return conn_.get(); }
    Connection &operator*() const { return *conn_; }
    bool reused() const { return reused_; }

private:
    Pool *pool_;
    std::unique_ptr<Connection> conn_;
    bool reused_;
};

class Pool {
public:
    Pool(asio::any_io_executor ex, std::string conninfo, int size);
    ~Pool();
    // Waits for a free connection (at most `wait`), opening a new one when below the size.
    Task<Lease> acquire(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Forgets idle connections (after a broken one: they likely died with the server).
    void drop_idle();
    const std::string &conninfo() const { return conninfo_; }
    int size() const { return size_; }
    void close();

private:
    friend class Lease;
    void give_back(std::unique_ptr<Connection> c);

    asio::any_io_executor ex_;
    std::string conninfo_;
    int size_;
    int open_ = 0;
    bool closed_ = false;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::deque<std::shared_ptr<asio::steady_timer>> waiters_;
};

struct TxOptions {
    bool read_only = false;
    int statement_timeout_ms = 15000;
};

// Runs SQL in one transaction: BEGIN, the caller's role, claims and statement timeout,
// the statements, COMMIT - all in one round trip. Handlers of every part use this for
// anything done on behalf of a caller.
class Database {
public:
    Database(Pool &pool, int default_timeout_ms) : pool_(pool), default_timeout_ms_(default_timeout_ms) { }

    // Results of `stmts` only. When `commit_if` is given the transaction commits only if it
    // returns true for the results, else it is rolled back (e.g. "exactly one row").
    Task<std::vector<Result>> run_as(const Caller &caller, const std::vector<Statement> &stmts, TxOptions opt = {},
                                     std::function<bool(const std::vector<Result> &)> commit_if = nullptr);

    // The same as the server's own login role, without switching role (server internals such
    // as sessions or storage metadata). Never use for work a caller's rights must limit.
    Task<std::vector<Result>> run_privileged(const std::vector<Statement> &stmts, TxOptions opt = {});

    Pool &pool() { return pool_; }
    int default_timeout_ms() const { return default_timeout_ms_; }

private:
    Task<std::vector<Result>> run(const Caller *caller, const std::vector<Statement> &stmts, TxOptions opt,
                                  const std::function<bool(const std::vector<Result> &)> &commit_if);
    Pool &pool_;
    int default_timeout_ms_;
};

} // namespace tarnel::db
