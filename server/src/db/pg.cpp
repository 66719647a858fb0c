/*
 * Wraps libpq in asio coroutines. Connection runs a non-blocking connection in pipeline mode, Pool
 * hands connections out as Leases that give them back on destruction, and Database wraps each
 * request's statements with role, read-only and timeout settings in one transaction.
 * Connection::pipeline sends every statement plus a Sync and flushes while reading. It then
 * collects the results in order and throws the first server error only after the whole response is
 * consumed. Transport failures mark the connection broken and throw DbUnavailable, while server
 * errors throw DbError; Database::run retries a read-only request once when a reused connection
 * broke.
 */
#include "db/pg.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/log.hpp"
#include "core/text.hpp"

#include <cctype>

namespace tarnel::db {

using asio::use_awaitable;
using namespace asio::experimental::awaitable_operators;

Connection::Connection(asio::any_io_executor ex) : ex_(ex), sock_(ex), created_(std::chrono::steady_clock::now())
{ }

Connection::~Connection()
{
    close();
}

void Connection::close()
{
    // Cancelling ends any pending waits, and releasing stops asio from closing the descriptor that
    // PQfinish closes.
    if (sock_.is_open()) {
        boost::system::error_code ec;
        sock_.cancel(ec);
        sock_.release(); // libpq owns the descriptor
    }
    fd_ = -1;
    if (conn_) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
}

void Connection::fail(const char *what)
{
    // broken_ is set before throwing so that healthy() turns false and the pool discards this
    // connection.
    broken_ = true;
    std::string msg = what;
    if (conn_) {
        std::string pq = PQerrorMessage(conn_);
        while (!pq.empty() && (pq.back() == '\n' || pq.back() == ' '))
            pq.pop_back();
        if (!pq.empty())
            msg += ": " + pq;
    }
    throw DbUnavailable(msg);
}

void Connection::sync_socket()
{
    int fd = PQsocket(conn_);
    if (fd < 0)
        fail("Keine Verbindung zur Datenbank");
    // libpq may change the socket while connecting, so the asio descriptor is rebound whenever the
    // number differs.
    if (fd != fd_) {
        if (sock_.is_open())
            sock_.release();
        sock_.assign(fd);
        fd_ = fd;
    }
}

void Connection::cancel()
{
    // Marks the connection broken so it is not reused after the cancelled wait fails.
    broken_ = true;
    boost::system::error_code ec;
    if (sock_.is_open())
        sock_.cancel(ec);
}

bool Connection::healthy() const
{
    return conn_ && !broken_ && PQstatus(conn_) == CONNECTION_OK;
}

bool Connection::idle_in_transaction() const
{
    // Any state other than idle, including an active or failed transaction, counts here, so
    // give_back drops such a connection.
    return conn_ && PQtransactionStatus(conn_) != PQTRANS_IDLE;
}

Task<void> Connection::connect(const std::string &conninfo, std::chrono::milliseconds timeout)
{
    conn_ = PQconnectStart(conninfo.c_str());
    if (!conn_)
        throw DbUnavailable("Keine Verbindung zur Datenbank: kein Speicher");
    if (PQstatus(conn_) == CONNECTION_BAD)
        fail("Keine Verbindung zur Datenbank");
    asio::steady_timer deadline(ex_);
    deadline.expires_after(timeout);
    // Polling starts by waiting for writability, as libpq expects after PQconnectStart.
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    for (;;) {
        sync_socket();
        auto wait = st == PGRES_POLLING_READING ? asio::posix::stream_descriptor::wait_read
                                                : asio::posix::stream_descriptor::wait_write;
        // Whichever wait completes first wins and the other is cancelled; index 1 means the
        // deadline passed.
        auto r = co_await (sock_.async_wait(wait, use_awaitable) || deadline.async_wait(use_awaitable));
        if (r.index() == 1)
            fail("Zeitüberschreitung beim Verbinden mit der Datenbank");
        st = PQconnectPoll(conn_);
        if (st == PGRES_POLLING_OK)
            break;
        if (st == PGRES_POLLING_FAILED)
            fail("Keine Verbindung zur Datenbank");
    }
    sync_socket();
    if (PQsetnonblocking(conn_, 1) != 0)
        fail("Datenbankverbindung nicht umstellbar");
    // Pipeline mode lets pipeline queue many statements and one Sync, then read their results in
    // order.
    if (PQenterPipelineMode(conn_) != 1)
        fail("Pipeline-Modus nicht verfügbar");
}

Task<PGresult *> Connection::next_result()
{
    // Input is read only while libpq still lacks a complete result; a null result marks the end of
    // one statement's results.
    while (PQisBusy(conn_)) {
        boost::system::error_code ec;
        co_await sock_.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(use_awaitable, ec));
        if (ec)
            fail("Datenbankverbindung unterbrochen");
        if (!PQconsumeInput(conn_))
            fail("Datenbankverbindung unterbrochen");
    }
    co_return PQgetResult(conn_);
}

Task<std::vector<Result>> Connection::pipeline(const std::vector<Statement> &stmts)
{
    if (!healthy())
        fail("Datenbankverbindung unterbrochen");
    std::vector<const char *> values;
    // Per statement: the name it was prepared under in this pipeline (its result comes first).
    std::vector<std::string> fresh(stmts.size());
    for (std::size_t i = 0; i < stmts.size(); ++i) {
        const auto &s = stmts[i];
        values.clear();
        for (const auto &p : s.params)
            values.push_back(p ? p->c_str() : nullptr);
        int n = static_cast<int>(values.size());
        // Only parameterized statements under 16384 bytes are prepared, at most 256 per
        // connection; all other statements are sent as one-off parameterized queries.
        bool cacheable = n > 0 && s.sql.size() < 16384;
        auto it = cacheable ? prepared_.find(s.sql) : prepared_.end();
        if (cacheable && it == prepared_.end() && prepared_.size() < 256) {
            std::string name = "tarnel_" + std::to_string(next_statement_++);
            if (!PQsendPrepare(conn_, name.c_str(), s.sql.c_str(), n, nullptr))
                fail("Senden an die Datenbank fehlgeschlagen");
            it = prepared_.emplace(s.sql, name).first;
            // fresh records that this pipeline sent the Prepare, so that its result is read before
            // the statement's own.
            fresh[i] = name;
        }
        bool sent = it != prepared_.end()
                        ? PQsendQueryPrepared(conn_, it->second.c_str(), n, values.data(), nullptr, nullptr, 0)
                        : PQsendQueryParams(conn_, s.sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0);
        if (!sent)
            fail("Senden an die Datenbank fehlgeschlagen");
    }
    // A single Sync ends the batch, so the response ends with exactly one sync result.
    if (!PQpipelineSync(conn_))
        fail("Senden an die Datenbank fehlgeschlagen");
    for (;;) {
        int f = PQflush(conn_);
        if (f == 0)
            break;
        if (f < 0)
            fail("Senden an die Datenbank fehlgeschlagen");
        // Keep reading while the send buffer is full so neither side can block the other.
        auto r = co_await (sock_.async_wait(asio::posix::stream_descriptor::wait_write, use_awaitable)
                           || sock_.async_wait(asio::posix::stream_descriptor::wait_read, use_awaitable));
        // Index 1 means the socket is readable; the consumed input stays buffered in libpq for the
        // result loop below.
        if (r.index() == 1 && !PQconsumeInput(conn_))
            fail("Datenbankverbindung unterbrochen");
    }

    std::vector<Result> out;
    out.reserve(stmts.size());
    std::optional<DbError> first_error;
    for (std::size_t i = 0; i < stmts.size(); ++i) {
        if (!fresh[i].empty()) {
            Result prep(co_await next_result());
            if (!prep)
                fail("Unerwartetes Ende der Antwort der Datenbank");
            // A failed Prepare is forgotten so that a later pipeline prepares the statement again.
            if (PQresultStatus(prep.get()) != PGRES_COMMAND_OK)
                prepared_.erase(stmts[i].sql); // not created
            while (PGresult *extra = co_await next_result())
                PQclear(extra);
            auto st = PQresultStatus(prep.get());
            if (st == PGRES_FATAL_ERROR && !first_error) {
                const char *state = PQresultErrorField(prep.get(), PG_DIAG_SQLSTATE);
                // An error without SQLSTATE, or one on a dead connection, is a transport failure
                // and becomes DbUnavailable, not DbError.
                if (!state || PQstatus(conn_) == CONNECTION_BAD)
                    fail("Datenbankverbindung unterbrochen");
                const char *m = PQresultErrorField(prep.get(), PG_DIAG_MESSAGE_PRIMARY);
                const char *d = PQresultErrorField(prep.get(), PG_DIAG_MESSAGE_DETAIL);
                const char *h = PQresultErrorField(prep.get(), PG_DIAG_MESSAGE_HINT);
                first_error.emplace(m ? m : "", state, d ? d : "", h ? h : "");
            }
        }
        Result r(co_await next_result());
        if (!r)
            fail("Unerwartetes Ende der Antwort der Datenbank");
        auto st = PQresultStatus(r.get());
        // Only the first server error is kept; every result is still read, so the connection stays
        // in step with the server.
        if (st == PGRES_FATAL_ERROR && !first_error) {
            auto field = [&](int code) {
                const char *v = PQresultErrorField(r.get(), code);
                return std::string(v ? v : "");
            };
            std::string state = field(PG_DIAG_SQLSTATE);
            if (state.empty() || PQstatus(conn_) == CONNECTION_BAD)
                fail("Datenbankverbindung unterbrochen");
            first_error.emplace(field(PG_DIAG_MESSAGE_PRIMARY), state, field(PG_DIAG_MESSAGE_DETAIL),
                                field(PG_DIAG_MESSAGE_HINT));
        }
        // Each statement's results end with a null result.
        while (PGresult *extra = co_await next_result())
            PQclear(extra);
        out.push_back(std::move(r));
    }
    // The sync result confirms the response was read to its end before any error is thrown.
    Result sync(co_await next_result());
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC)
        fail("Unerwartete Antwort der Datenbank");
    // Throwing only here leaves the connection at a clean boundary, so it stays reusable after a
    // DbError.
    if (first_error)
        throw *first_error;
    co_return out;
}

Task<Result> Connection::exec(Statement s)
{
    std::vector<Statement> one;
    one.push_back(std::move(s));
    auto v = co_await pipeline(one);
    co_return std::move(v.front());
}

Task<void> Connection::wait_input()
{
    if (!healthy())
        fail("Datenbankverbindung unterbrochen");
    boost::system::error_code ec;
    co_await sock_.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(use_awaitable, ec));
    if (ec)
        fail("Datenbankverbindung unterbrochen");
    if (!PQconsumeInput(conn_))
        fail("Datenbankverbindung unterbrochen");
}

// ---------------------------------------------------------------- pool

Lease::~Lease()
{
    // Only a lease that still holds both a pool and a connection gives it back.
    if (pool_ && conn_)
        pool_->give_back(std::move(conn_));
}

Pool::Pool(asio::any_io_executor ex, std::string conninfo, int size)
    : ex_(ex), conninfo_(std::move(conninfo)), size_(size)
{ }

Pool::~Pool()
{
    close();
}

void Pool::close()
{
    closed_ = true;
    idle_.clear();
    for (auto &w : waiters_)
        w->cancel();
    waiters_.clear();
}

void Pool::drop_idle()
{
    // Idle connections count toward open_, so dropping them frees that many slots.
    open_ -= static_cast<int>(idle_.size());
    idle_.clear();
}

void Pool::give_back(std::unique_ptr<Connection> c)
{
    // A connection that is broken or still inside a transaction is destroyed instead of kept, and
    // its slot is freed.
    if (closed_ || !c->healthy() || c->idle_in_transaction()) {
        --open_;
        c.reset();
    } else {
        idle_.push_back(std::move(c));
    }
    // One waiter is woken by cancelling its timer; it then loops in acquire and finds the
    // connection or the free slot.
    if (!waiters_.empty()) {
        waiters_.front()->cancel();
        waiters_.pop_front();
    }
}

Task<Lease> Pool::acquire(std::chrono::milliseconds wait)
{
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (closed_)
            throw DbUnavailable("Der Server fährt herunter");
        // Idle connections are taken newest first; unhealthy ones are discarded and their slots
        // freed.
        while (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            if (c->healthy())
                co_return Lease(this, std::move(c), true);
            --open_;
        }
        if (open_ < size_) {
            // The slot is counted before connecting, so concurrent acquires cannot push the count
            // past size_ while a connect is in progress.
            ++open_;
            auto c = std::make_unique<Connection>(ex_);
            try {
                co_await c->connect(conninfo_, std::chrono::seconds(5));
            } catch (...) {
                --open_;
                // The slot freed by the failed connect is passed on to one waiter, which can try
                // connecting itself.
                if (!waiters_.empty()) {
                    waiters_.front()->cancel();
                    waiters_.pop_front();
                }
                throw;
            }
            co_return Lease(this, std::move(c), false);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw DbUnavailable("Alle Datenbankverbindungen sind belegt");
        auto t = std::make_shared<asio::steady_timer>(ex_);
        t->expires_at(deadline);
        waiters_.push_back(t);
        boost::system::error_code ec;
        co_await t->async_wait(asio::redirect_error(use_awaitable, ec));
        // ec is set when give_back, a failed connect or close cancelled the timer, and each of
        // those already removed the waiter from the queue.
        if (!ec)
            std::erase(waiters_, t); // timed out: loop once more, then give up
    }
}

// ---------------------------------------------------------------- per-request transactions

Task<std::vector<Result>> Database::run_as(const Caller &caller, const std::vector<Statement> &stmts, TxOptions opt,
                                           std::function<bool(const std::vector<Result> &)> commit_if)
{
    co_return co_await run(&caller, stmts, opt, commit_if);
}

Task<std::vector<Result>> Database::run_privileged(const std::vector<Statement> &stmts, TxOptions opt)
{
    co_return co_await run(nullptr, stmts, opt, nullptr);
}

Task<std::vector<Result>> Database::run(const Caller *caller, const std::vector<Statement> &stmts, TxOptions opt,
                                        const std::function<bool(const std::vector<Result> &)> &commit_if)
{
    // Only these three roles may be set through set_config('role'); any other is refused with the
    // insufficient-privilege code.
    if (caller && caller->role != "anon" && caller->role != "authenticated" && caller->role != "service_role")
        throw DbError("Rolle nicht erlaubt", "42501", "", "");
    // Without a commit decision the pipeline itself is the transaction: everything up to its
    // Sync runs as one implicit transaction (rolled back as a whole on error), which saves the
    // BEGIN and COMMIT statements. A commit decision needs an explicit transaction.
    const bool explicit_tx = static_cast<bool>(commit_if);
    std::vector<Statement> all;
    all.reserve(stmts.size() + 2);
    if (explicit_tx)
        all.push_back({"BEGIN", {}});
    // A timeout of 0 or less in the options falls back to the database-wide default.
    std::string timeout = std::to_string(opt.statement_timeout_ms > 0 ? opt.statement_timeout_ms : default_timeout_ms_);
    std::string ro = opt.read_only ? "on" : "off";
    if (caller) {
        // The caller's profile is read here, once, by the login role, and kept for the policies
        // (tarnel.caller_profile()); the key is the claims' `sub`, so it never answers for anyone else.
        std::optional<std::string> sub;
        // Only a well-formed UUID is passed as $5, so the ::uuid cast cannot fail. Otherwise $5 is
        // null and tarnel.caller becomes '||'. With an id but no profile row, it becomes the id
        // followed by '||'.
        if (caller->user_id && text::is_uuid(*caller->user_id))
            sub = caller->user_id;
        // Every setting uses is_local true, so it lasts only until this transaction ends.
        all.push_back({"SELECT set_config('transaction_read_only', $4, true), "
                       "set_config('tarnel.caller', coalesce("
                       "(SELECT $5::text || '|' || coalesce(p.organization_id::text, '') || '|' || p.role "
                       "FROM public.profiles p WHERE p.id = $5::uuid), coalesce($5, '') || '||'), true), "
                       "set_config('role', $1, true), "
                       "set_config('request.jwt.claims', $2, true), set_config('statement_timeout', $3, true)",
                       {caller->role, caller->claims_json, timeout, ro, sub}});
    } else
        all.push_back(
            {"SELECT set_config('transaction_read_only', $2, true), set_config('statement_timeout', $1, true)",
             {timeout, ro}});
    // first is the index of the caller's first statement: 2 when BEGIN was added, 1 otherwise.
    const std::size_t first = all.size();
    for (const auto &s : stmts)
        all.push_back(s);

    for (int attempt = 0;; ++attempt) {
        auto lease = co_await pool_.acquire();
        try {
            std::vector<Result> res;
            std::exception_ptr failed;
            try {
                res = co_await lease->pipeline(all);
            } catch (const DbError &) {
                failed = std::current_exception();
            }
            if (failed) {
                // After BEGIN, the failed transaction stays open and is rolled back before the
                // lease returns the connection; without BEGIN, the Sync has already ended it.
                if (lease->idle_in_transaction())
                    co_await lease->exec(std::string("ROLLBACK"));
                std::rethrow_exception(failed);
            }
            // Drop BEGIN and the settings so callers see their own statements only.
            std::vector<Result> mine;
            for (std::size_t i = first; i < first + stmts.size(); ++i)
                mine.push_back(std::move(res[i]));
            // commit_if sees the results before anything is committed, and a false return rolls
            // every statement back.
            if (commit_if) {
                bool ok = commit_if(mine);
                co_await lease->exec(std::string(ok ? "COMMIT" : "ROLLBACK"));
            }
            co_return mine;
        } catch (const DbUnavailable &e) {
            // A broken connection usually means the server restarted: the idle ones are gone too.
            pool_.drop_idle();
            // Only a read can be repeated safely; a write may have committed before the break.
            if (attempt == 0 && lease.reused() && opt.read_only) {
                log::warn(std::string("Datenbankverbindung verloren, neuer Versuch: ") + e.what());
                continue;
            }
            throw;
        }
    }
}

} // namespace tarnel::db
