// /rest/v1/<table or view> and /rest/v1/rpc/<function>.
#include <algorithm>
#include <cctype>
#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <charconv>

#include "app.hpp"
#include "core/log.hpp"
#include "db/rate_limit.hpp"
#include "rest/errors.hpp"
#include "rest/query_parser.hpp"
#include "rest/sql_builder.hpp"

namespace tarnel {
namespace {

namespace asio = boost::asio;
using http::Context;
using http::Response;

// Holds the Prefer tokens this handler understands. applied keeps each accepted token verbatim and
// in order, for the Preference-Applied header. Unknown tokens are neither used nor echoed.
struct Prefer {
    std::string ret; // minimal | representation | headers-only | ""
    // Set by any of the three count modes, so planned and estimated are counted exactly as well.
    bool count_exact = false;
    std::string resolution;
    bool missing_default = false;
    std::vector<std::string> applied;
};

// Every Prefer header is split at commas and each token is trimmed of spaces. A later return= or
// resolution= overrides an earlier one, but both are listed in applied. For example,
// "return=minimal, count=exact" gives ret "minimal", count_exact true and two applied entries.
Prefer parse_prefer(const Context &ctx)
{
    Prefer p;
    for (std::string_view v : ctx.req.header_values("Prefer")) {
        std::size_t b = 0;
        // The <= lets an empty token after a trailing comma be read and ignored. b = e + 1 then
        // moves past the end, which ends the loop.
        while (b <= v.size()) {
            auto e = v.find(',', b);
            if (e == std::string_view::npos)
                e = v.size();
            std::string tok(v.substr(b, e - b));
            while (!tok.empty() && tok.front() == ' ')
                tok.erase(tok.begin());
            while (!tok.empty() && tok.back() == ' ')
                tok.pop_back();
            if (tok == "return=minimal" || tok == "return=representation" || tok == "return=headers-only") {
                // substr(7) strips "return=". Below, substr(11) strips "resolution=".
                p.ret = tok.substr(7);
                p.applied.push_back(tok);
            } else if (tok == "count=exact" || tok == "count=planned" || tok == "count=estimated") {
                p.count_exact = true;
                p.applied.push_back(tok);
            } else if (tok == "resolution=merge-duplicates" || tok == "resolution=ignore-duplicates") {
                p.resolution = tok.substr(11);
                p.applied.push_back(tok);
            } else if (tok == "missing=default") {
                p.missing_default = true;
                p.applied.push_back(tok);
            }
            b = e + 1;
        }
    }
    return p;
}

bool wants_object(const Context &ctx)
{
    auto a = ctx.header("accept");
    // A substring match, so the vendor type anywhere in Accept, including "+json" forms or lists
    // of several types, asks for a single object.
    return a && a->find("application/vnd.pgrst.object") != std::string_view::npos;
}

std::string decode_segment(std::string_view s)
{
    // Separators of a query have no place in a table or function name.
    if (s.find_first_of("&=") != std::string_view::npos)
        return std::string(s);
    // The segment is run through the query splitter as the value of a dummy key x, so it is
    // decoded the way query values are. Any ParseError is turned into a 400 by the caller.
    auto pairs = rest::split_query(std::string("x=") + std::string(s));
    return pairs.empty() ? std::string() : pairs.front().second;
}

// Range: 0-24 (Range-Unit: items).
void apply_range_header(const Context &ctx, rest::ReadOptions &o)
{
    auto r = ctx.header("range");
    if (!r)
        return;
    std::string_view v = *r;
    if (v.substr(0, 6) == "items=")
        v.remove_prefix(6);
    // The "items=" prefix is optional, and a header without a dash is ignored. "0-24" gives offset
    // 0 and limit 25, while "5-" sets only the offset. A negative start, trailing characters or an
    // end below the start gives 416.
    auto dash = v.find('-');
    if (dash == std::string_view::npos)
        return;
    long long from = 0, to = -1;
    auto a = std::from_chars(v.data(), v.data() + dash, from);
    if (a.ec != std::errc() || a.ptr != v.data() + dash || from < 0)
        throw ApiError(416, "PGRST103", "Ungültiger Range-Header", std::string(*r));
    o.offset = from;
    if (dash + 1 < v.size()) {
        auto b = std::from_chars(v.data() + dash + 1, v.data() + v.size(), to);
        if (b.ec != std::errc() || b.ptr != v.data() + v.size() || to < from)
            throw ApiError(416, "PGRST103", "Ungültiger Range-Header", std::string(*r));
        o.limit = to - from + 1;
    }
}

// Bodies are read as JSON only; a body declared as anything else is refused, as PostgREST
// does. A body without Content-Type counts as JSON.
void require_json(const Context &ctx)
{
    auto type = ctx.header("content-type");
    if (!type)
        return;
    // Parameters after ';' are dropped, and the media type is trimmed and lower-cased. So
    // "Application/JSON; charset=utf-8" is accepted, and so is a header that is empty.
    std::string media(type->substr(0, type->find(';')));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t'))
        media.pop_back();
    while (!media.empty() && (media.front() == ' ' || media.front() == '\t'))
        media.erase(media.begin());
    std::transform(media.begin(), media.end(), media.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (media.empty() || media == "application/json" || media == "application/vnd.pgrst.object+json")
        return;
    throw ApiError(415, "PGRST107", "Inhaltstyp \"" + media + "\" wird nicht unterstützt", std::nullopt,
                   "Den Inhalt als JSON mit Content-Type: application/json senden.");
}

boost::json::value parse_body(const Context &ctx)
{
    require_json(ctx);
    const std::string &body = ctx.req.body;
    if (body.empty())
        throw ApiError(400, "PGRST102", "Leerer Inhalt: JSON wird erwartet");
    boost::system::error_code ec;
    boost::json::parse_options opt;
    // Nesting deeper than 64 levels is a parse error, which becomes a 400 like any other malformed
    // body.
    opt.max_depth = 64;
    auto v = boost::json::parse(body, ec, {}, opt);
    if (ec)
        throw ApiError(400, "PGRST102", "Ungültiger JSON-Inhalt", ec.message());
    return v;
}

// body_null means there is no body text at all. page is the number of rows in this answer. total
// is set only when the statement counted the rows.
struct Outcome {
    std::string body;
    bool body_null = true;
    long long page = 0;
    std::optional<long long> total;
};

// Reads two result shapes. A single column means one JSON text per row: the rows are joined into
// an array here, or, when singular, the sole row is used alone. Otherwise row 0 holds the body in
// column 0, the page size in column 1 and an optional total in column 2.
Outcome read_outcome(const db::Result &r, bool singular = false)
{
    Outcome o;
    if (PQnfields(r.get()) == 1) {
        // One JSON object per row.
        const int n = PQntuples(r.get());
        o.page = n;
        o.body_null = false;
        if (singular) {
            // If n is not 1, body_null is set but page keeps n, so the caller can report the real
            // count in its 406.
            if (n == 1)
                o.body = std::string(db::cell(r, 0, 0));
            else
                o.body_null = true;
            return o;
        }
        // The reservation counts two brackets plus each row's length and one comma slot per row.
        // For rows of 5 and 7 bytes that is 2 + 6 + 8 = 16.
        std::size_t size = 2;
        for (int i = 0; i < n; ++i)
            size += static_cast<std::size_t>(PQgetlength(r.get(), i, 0)) + 1;
        o.body.reserve(size);
        o.body += '[';
        for (int i = 0; i < n; ++i) {
            if (i)
                o.body += ',';
            o.body += db::cell(r, i, 0);
        }
        o.body += ']';
        return o;
    }
    o.body_null = db::is_null(r, 0, 0);
    if (!o.body_null)
        o.body = std::string(db::cell(r, 0, 0));
    auto pc = db::cell(r, 0, 1);
    // A page cell that does not parse leaves page at 0.
    std::from_chars(pc.data(), pc.data() + pc.size(), o.page);
    if (!db::is_null(r, 0, 2)) {
        long long t = 0;
        auto tc = db::cell(r, 0, 2);
        std::from_chars(tc.data(), tc.data() + tc.size(), t);
        o.total = t;
    }
    return o;
}

std::string content_range(long long offset, long long page, std::optional<long long> total)
{
    std::string t = total ? std::to_string(*total) : "*";
    if (page <= 0)
        return "*/" + t;
    return std::to_string(offset) + "-" + std::to_string(offset + page - 1) + "/" + t;
}

ApiError not_one_row(long long n)
{
    return ApiError(406, "PGRST116",
                    "JSON-Objekt angefordert, aber nicht genau eine Zeile erhalten (JSON object requested, multiple "
                    "(or no) rows returned)",
                    "Das Ergebnis enthält " + std::to_string(n) + " Zeilen");
}

// The limit for Config::rate_limited_functions: TARNEL_RPC_RATE_LIMIT "count/seconds".
db::RateLimit rpc_limit(const Config &cfg)
{
    auto v = cfg.get("TARNEL_RPC_RATE_LIMIT");
    // When the variable is unset or empty, the limit is 20 per 300 seconds.
    return v && !v->empty() ? db::parse_rate_limit("TARNEL_RPC_RATE_LIMIT", *v) : db::RateLimit{20, 300};
}

// Failed calls of those functions per signed-in account: TARNEL_RPC_RATE_LIMIT_ACCOUNT.
db::RateLimit rpc_account_limit(const Config &cfg)
{
    auto v = cfg.get("TARNEL_RPC_RATE_LIMIT_ACCOUNT");
    // When the variable is unset or empty, the limit is 10 per 3600 seconds.
    return v && !v->empty() ? db::parse_rate_limit("TARNEL_RPC_RATE_LIMIT_ACCOUNT", *v) : db::RateLimit{10, 3600};
}

// One instance serves every request (see register_rest). The two rate limits are read from the
// config once, at construction.
class RestHandler {
public:
    explicit RestHandler(App &app)
        : app_(app), rpc_limit_(rpc_limit(app.config)), rpc_account_limit_(rpc_account_limit(app.config))
    { }

    // Steps, in order: resolve the caller and store its role on ctx, require a loaded schema (else
    // 503), decode the path segment, parse the query (ParseError gives 400 PGRST100), then
    // dispatch. An "rpc/" prefix goes to rpc, for POST only. Any other segment must name a known
    // table and contain no slash.
    asio::awaitable<Response> operator()(Context &ctx)
    {
        Caller caller = app_.caller(ctx);
        ctx.role = caller.role;
        auto schema = app_.schema();
        if (!schema)
            throw ApiError(503, "PGRST002", "Der Server startet noch (Schema-Cache nicht geladen)");
        std::string rest;
        try {
            rest = decode_segment(ctx.rest());
        } catch (const rest::ParseError &e) {
            throw ApiError(400, "PGRST100", e.what());
        }
        rest::ParsedQuery q;
        try {
            q = rest::parse_query(ctx.raw_query);
        } catch (const rest::ParseError &e) {
            throw ApiError(400, "PGRST100", e.what(), e.details.empty() ? std::nullopt : std::optional(e.details));
        }
        const std::string &method = ctx.req.method;
        Prefer prefer = parse_prefer(ctx);
        bool singular = wants_object(ctx);

        if (rest.rfind("rpc/", 0) == 0) {
            if (method != "POST")
                throw ApiError(405, "PGRST117", "Funktionen werden mit POST aufgerufen");
            co_return co_await rpc(ctx, caller, *schema, rest.substr(4), q, prefer, singular);
        }
        const db::Table *t = schema->table(rest);
        if (rest.empty() || rest.find('/') != std::string::npos || !t)
            throw ApiError(404, "PGRST205",
                           "Die Tabelle \"public." + rest + "\" gibt es nicht (relation does not exist)", std::nullopt,
                           "Name prüfen; neue Tabellen erscheinen nach NOTIFY pgrst, 'reload schema'.");

        // HEAD goes through read, which leaves the body out of the statement.
        if (method == "GET" || method == "HEAD")
            co_return co_await read(ctx, caller, *schema, *t, q, prefer, singular);
        if (method == "POST" || method == "PATCH" || method == "DELETE")
            co_return co_await write(ctx, caller, *schema, *t, q, prefer, singular);
        throw ApiError(405, "PGRST117", "Methode nicht erlaubt");
    }

private:
    // Runs one statement in a transaction under the caller's role, read-only if asked, with the
    // configured statement timeout. commit_if is handed to run_as together with the statements.
    // DbError is mapped by its SQLSTATE. DbUnavailable is logged and becomes 503. Other exceptions
    // pass through unchanged.
    asio::awaitable<std::vector<db::Result>>
    run(const Caller &caller, db::Statement stmt, bool read_only,
        std::function<bool(const std::vector<db::Result> &)> commit_if = nullptr)
    {
        std::optional<ApiError> err;
        try {
            db::TxOptions opt;
            opt.read_only = read_only;
            opt.statement_timeout_ms = app_.config.statement_timeout_ms;
            std::vector<db::Statement> stmts;
            stmts.push_back(std::move(stmt));
            co_return co_await app_.db.run_as(caller, stmts, opt, std::move(commit_if));
        } catch (const db::DbError &e) {
            err = rest::from_db(e, caller.has_token);
        } catch (const db::DbUnavailable &e) {
            log::warn(std::string("Datenbank nicht erreichbar: ") + e.what());
            err = rest::unavailable(e);
        }
        throw *err;
    }

    void finish(Response &res, const Prefer &p)
    {
        if (!p.applied.empty()) {
            std::string v;
            for (auto &a : p.applied)
                v += (v.empty() ? "" : ", ") + a;
            // The header is set only when at least one token was accepted, for example
            // "return=representation, count=exact".
            res.set("Preference-Applied", v);
        }
    }

    asio::awaitable<Response> read(Context &ctx, const Caller &caller, const db::Schema &s, const db::Table &t,
                                   const rest::ParsedQuery &q, const Prefer &p, bool singular)
    {
        rest::ReadOptions o;
        o.count_exact = p.count_exact;
        o.singular = singular;
        o.body = ctx.req.method != "HEAD";
        // The Range header is applied first. The root node's offset then overrides it, and the
        // smaller of the two limits wins: Range 0-99 with limit=10 gives a limit of 10.
        apply_range_header(ctx, o);
        if (auto it = q.nodes.find({}); it != q.nodes.end()) {
            if (it->second.offset)
                o.offset = *it->second.offset;
            if (it->second.limit)
                o.limit = o.limit ? std::min(*o.limit, *it->second.limit) : *it->second.limit;
        }
        auto stmt = rest::build_read(s, t, q, o);
        auto res = co_await run(caller, std::move(stmt), true);
        Outcome out = read_outcome(res.front(), singular);
        long long offset = o.offset.value_or(0);
        if (singular && out.page != 1)
            throw not_one_row(out.page);
        // An offset equal to the total is allowed and yields an empty page; only an offset beyond
        // the total gives 416.
        if (out.total && offset > *out.total)
            throw ApiError(416, "PGRST103", "Der angeforderte Bereich liegt hinter dem Ende (range not satisfiable)",
                           "Es gibt " + std::to_string(*out.total) + " Zeilen");
        unsigned status = 200;
        // 206 means a counted, partial answer. Offset 0 with page 25 of total 100 gives 206;
        // offset 0 with page 100 of 100 gives 200.
        if (out.total && (offset > 0 || offset + out.page < *out.total) && !singular)
            status = 206;
        Response r = http::make_response(status, out.body_null ? std::string() : std::move(out.body),
                                         singular ? "application/vnd.pgrst.object+json; charset=utf-8"
                                                  : "application/json; charset=utf-8");
        r.set("Content-Range", content_range(offset, out.page, out.total));
        finish(r, p);
        co_return r;
    }

    asio::awaitable<Response> write(Context &ctx, const Caller &caller, const db::Schema &s, const db::Table &t,
                                    const rest::ParsedQuery &q, const Prefer &p, bool singular)
    {
        rest::WriteOptions o;
        o.representation = p.ret == "representation";
        o.singular = singular;
        o.resolution = p.resolution;
        o.missing_default = p.missing_default;
        const std::string &method = ctx.req.method;
        // Without a condition PATCH and DELETE would change every row the caller may reach; only
        // the service does that on purpose.
        if ((method == "PATCH" || method == "DELETE") && caller.role != "service_role") {
            auto root = q.nodes.find({});
            if (root == q.nodes.end() || root->second.conditions.empty())
                throw ApiError(400, "21000",
                               std::string(method == "PATCH" ? "Ändern" : "Löschen")
                                   + " ohne Filter ist nicht erlaubt (UPDATE/DELETE requires a WHERE clause)",
                               std::nullopt, "Die betroffenen Zeilen mit einem Filter wie ?id=eq.<id> angeben.");
        }
        db::Statement stmt;
        if (method == "POST") {
            auto body = parse_body(ctx);
            // The builder receives both the parsed value and the raw body text.
            stmt = rest::build_insert(s, t, q, body, ctx.req.body, o);
        } else if (method == "PATCH") {
            auto body = parse_body(ctx);
            if (!body.is_object())
                throw ApiError(400, "PGRST102", "Für PATCH wird ein JSON-Objekt erwartet");
            stmt = rest::build_update(s, t, q, body.as_object(), ctx.req.body, o);
        } else {
            stmt = rest::build_delete(s, t, q, o);
        }
        std::function<bool(const std::vector<db::Result> &)> commit_if;
        // For a singular write, commit_if accepts the results only when exactly one row came back.
        // The same count then decides the 406 below.
        if (singular)
            commit_if = [](const std::vector<db::Result> &r) { return read_outcome(r.front()).page == 1; };
        auto res = co_await run(caller, std::move(stmt), false, commit_if);
        Outcome out = read_outcome(res.front());
        if (singular && out.page != 1)
            throw not_one_row(out.page);
        unsigned status = method == "POST" ? 201 : (o.representation ? 200 : 204);
        Response r =
            http::make_response(status, o.representation && !out.body_null ? std::move(out.body) : std::string(),
                                o.representation ? (singular ? "application/vnd.pgrst.object+json; charset=utf-8"
                                                             : "application/json; charset=utf-8")
                                                 : std::string());
        r.set("Content-Range", content_range(0, out.page, std::nullopt));
        finish(r, p);
        co_return r;
    }

    asio::awaitable<Response> rpc(Context &ctx, const Caller &caller, const db::Schema &s, const std::string &name,
                                  const rest::ParsedQuery &q, const Prefer &p, bool singular)
    {
        const auto &limited = app_.config.rate_limited_functions;
        // Guesses are counted per address and, for a signed-in caller, per account; the
        // account's slot is given back when the call succeeds, so only wrong codes use it up.
        std::optional<std::string> account_key;
        // Only functions listed in rate_limited_functions are counted. An anonymous caller has no
        // account key and is limited by address only.
        if (std::find(limited.begin(), limited.end(), name) != limited.end()) {
            if (caller.user_id)
                account_key = "rpc:" + name + ":account:" + *caller.user_id;
            co_await limit_rpc(ctx, name, account_key);
        }
        boost::json::object args;
        // An empty body is allowed and means the function is called without arguments.
        if (!ctx.req.body.empty()) {
            auto body = parse_body(ctx);
            if (!body.is_object())
                throw ApiError(400, "PGRST102", "Für Funktionsaufrufe wird ein JSON-Objekt erwartet");
            args = std::move(body.as_object());
        }
        rest::ReadOptions o;
        o.count_exact = p.count_exact;
        o.singular = singular;
        // Functions take offset and limit from the query alone; the Range header is not applied
        // here.
        if (auto it = q.nodes.find({}); it != q.nodes.end()) {
            o.offset = it->second.offset;
            o.limit = it->second.limit;
        }
        bool is_void = false;
        auto stmt = rest::build_rpc(s, name, args, q, o, is_void);
        auto res = co_await run(caller, std::move(stmt), false);
        if (account_key) {
            // The call has committed: a lost refund must not turn its answer into an error.
            std::vector<db::Statement> refund{{"select auth.rate_limit_refund($1, $2::int, $3::float8)",
                                               {*account_key, std::to_string(rpc_account_limit_.count),
                                                std::to_string(rpc_account_limit_.window_seconds)}}};
            try {
                co_await app_.db.run_privileged(refund);
            } catch (const std::exception &e) {
                log::warn(std::string("Versuchszähler nicht zurückgesetzt: ") + e.what());
            }
        }
        Outcome out = read_outcome(res.front(), o.singular);
        // A void function answers 204 with no body and no Preference-Applied, whatever was asked
        // for.
        if (is_void)
            co_return http::make_response(204, std::string(), std::string());
        if (singular && out.page != 1)
            throw not_one_row(out.page);
        // A null result is sent as the literal JSON null, not as an empty body.
        Response r = http::make_response(200, out.body_null ? std::string("null") : std::move(out.body));
        r.set("Content-Range", content_range(o.offset.value_or(0), out.page, out.total));
        finish(r, p);
        co_return r;
    }

    // The address counter is always hit, and the account counter is hit too when a key is given;
    // both go in one privileged call. The first cell of each result is a wait in seconds, and the
    // largest one is reported. Waits of 0 and 120 give a 429 asking for 120 seconds.
    asio::awaitable<void> limit_rpc(const Context &ctx, const std::string &name,
                                    const std::optional<std::string> &account_key)
    {
        std::vector<db::Statement> st{db::rate_limit_hit("rpc:" + name + ":ip:" + ctx.remote, rpc_limit_)};
        if (account_key)
            st.push_back(db::rate_limit_hit(*account_key, rpc_account_limit_));
        auto res = co_await app_.db.run_privileged(st);
        int wait = 0;
        for (const auto &r : res)
            wait = std::max(wait, std::atoi(std::string(db::cell(r, 0, 0)).c_str()));
        if (wait > 0)
            throw ApiError(429, "over_request_rate_limit",
                           "Zu viele Versuche. Bitte in " + std::to_string(wait) + " Sekunden erneut versuchen.");
    }

    App &app_;
    db::RateLimit rpc_limit_;
    db::RateLimit rpc_account_limit_;
};

} // namespace

void register_rest(App &app)
{
    // The handler is held by a shared_ptr captured in the route, so it lives as long as the router
    // keeps that route. Every path under /rest/v1/ reaches it.
    auto h = std::make_shared<RestHandler>(app);
    app.router.add_prefix("/rest/v1/", [h](Context &ctx) { return (*h)(ctx); });
}

} // namespace tarnel
