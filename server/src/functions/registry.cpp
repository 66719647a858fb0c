/*
 * Keeps a process-wide table from function name to handler, filled by add and read by find, and
 * gives handlers their database access and reply helpers. as_caller runs statements under the
 * caller's role and maps database errors through the same rest::from_db mapping as /rest/v1, while
 * as_server runs them privileged and turns any database error into a generic 500. Both answer an
 * unreachable database with 503. add only inserts into an unlocked std::map, so registration
 * belongs to startup, before requests call find.
 */
#include "functions/registry.hpp"

#include <map>

#include "app.hpp"
#include "core/log.hpp"
#include "rest/errors.hpp"

namespace tarnel::functions {

namespace {
// A function-local static, so the map exists before the first add whatever the order of static
// initialisation; std::less<> lets find look up a string_view without building a std::string.
std::map<std::string, Handler, std::less<>> &handlers()
{
    static std::map<std::string, Handler, std::less<>> h;
    return h;
}

// Accepts 1 to 64 characters of lowercase ASCII letters, digits, '-' and '_'. For example
// "push-send" passes, while "Push-Send", "" or a 65-character name fail.
bool valid_name(std::string_view n)
{
    if (n.empty() || n.size() > 64)
        return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// Function errors get the same status and code as a /rest/v1 request would for the same database
// error; has_token is passed on to that mapping.
Error to_error(const db::DbError &e, bool has_token)
{
    ApiError a = rest::from_db(e, has_token);
    return Error(a.status, a.what(), a.code);
}
} // namespace

// A bad or duplicate name is a programming mistake, hence std::logic_error rather than Error. On a
// duplicate, emplace keeps the first handler and discards the new one.
void add(const std::string &name, Handler handler)
{
    if (!valid_name(name))
        throw std::logic_error("Ungültiger Funktionsname: " + name);
    if (!handlers().emplace(name, std::move(handler)).second)
        throw std::logic_error("Funktion doppelt registriert: " + name);
}

const Handler *find(std::string_view name)
{
    auto it = handlers().find(name);
    // The returned pointer stays valid across later adds, because std::map never moves its nodes.
    return it == handlers().end() ? nullptr : &it->second;
}

const boost::json::object &Call::object() const
{
    // A request without a body has a null body and is refused here too.
    if (!body.is_object())
        throw Error(400, "Ein JSON-Objekt wird als Inhalt erwartet");
    return body.get_object();
}

db::Task<std::vector<db::Result>> Call::as_caller(std::vector<db::Statement> stmts, bool read_only)
{
    // Exactly one of the two catch blocks fills err, so the dereference at the end always finds a
    // value; other exception types pass through untouched.
    std::optional<Error> err;
    try {
        db::TxOptions opt;
        opt.read_only = read_only;
        opt.statement_timeout_ms = app.config.statement_timeout_ms;
        co_return co_await app.db.run_as(caller, stmts, opt);
    } catch (const db::DbError &e) {
        err = to_error(e, caller.has_token);
    } catch (const db::DbUnavailable &e) {
        log::warn(std::string("Datenbank nicht erreichbar: ") + e.what());
        err = Error(503, "Die Datenbank ist gerade nicht erreichbar");
    }
    throw *err;
}

db::Task<std::vector<db::Result>> Call::as_server(std::vector<db::Statement> stmts)
{
    std::optional<Error> err;
    try {
        db::TxOptions opt;
        opt.statement_timeout_ms = app.config.statement_timeout_ms;
        co_return co_await app.db.run_privileged(stmts, opt);
    } catch (const db::DbError &e) {
        // The database message goes only to the server log; the client sees a generic 500, so
        // details of the privileged query never reach it.
        log::error(std::string("Serverfunktion: Datenbankfehler: ") + e.what());
        err = Error(500, "Interner Fehler beim Zugriff auf die Datenbank");
    } catch (const db::DbUnavailable &e) {
        log::warn(std::string("Datenbank nicht erreichbar: ") + e.what());
        err = Error(503, "Die Datenbank ist gerade nicht erreichbar");
    }
    throw *err;
}

std::vector<db::Statement> sql(std::string text, std::vector<std::optional<std::string>> params)
{
    std::vector<db::Statement> v;
    v.push_back(db::Statement{std::move(text), std::move(params)});
    return v;
}

Reply ok(const char *k1, boost::json::value v1)
{
    Reply r;
    r.body.get_object()[k1] = std::move(v1);
    return r;
}

Reply ok(const char *k1, boost::json::value v1, const char *k2, boost::json::value v2)
{
    Reply r = ok(k1, std::move(v1));
    r.body.get_object()[k2] = std::move(v2);
    return r;
}

// Absent and JSON null are treated alike: required fields give 400, optional ones give "", so an
// empty string cannot be told apart from a missing field. Any other non-string type, such as a
// number, gives 400.
std::string text_field(const boost::json::object &o, std::string_view key, bool required)
{
    auto *v = o.if_contains(key);
    if (!v || v->is_null()) {
        if (required)
            throw Error(400, "Das Feld \"" + std::string(key) + "\" fehlt");
        return {};
    }
    if (!v->is_string())
        throw Error(400, "Das Feld \"" + std::string(key) + "\" muss ein Text sein");
    return std::string(v->get_string());
}

} // namespace tarnel::functions
