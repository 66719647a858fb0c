#pragma once
// Server functions: POST /functions/v1/<name> runs the C++ handler registered under <name>.
//
// A part registers its handlers from its own register_<part>(App&):
//
//   functions::add("storage-sign", [](functions::Call& call) -> asio::awaitable<functions::Reply> {
//     auto& b = call.object();                         // the JSON body (400 unless an object)
//     auto rows = co_await call.as_caller({{"SELECT storage.authorize($1, ...)", {...}}});
//     co_return functions::Reply{200, {{"url", "..."}}};
//   });
//
// A handler refuses with `throw functions::Error(status, "German message")`; the endpoint then
// answers that status with {"error": message}. Database errors raised under the caller's role
// are answered the same way (status as for /rest/v1: 42501 → 403, 22023 → 400, ...).
#include <boost/asio/awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/caller.hpp"
#include "db/pg.hpp"
#include "http/offload.hpp"
#include "http/server.hpp"

namespace tarnel {
class App;
}

namespace tarnel::functions {

struct Error : std::runtime_error {
    unsigned status;
    std::string code; // optional machine-readable code, sent as "code" when set
    Error(unsigned status_, const std::string &message, std::string code_ = {})
        : std::runtime_error(message), status(status_), code(std::move(code_))
    { }
};

struct Reply {
    unsigned status = 200;
    boost::json::value body = boost::json::object();
};

struct Call {
    App &app;
    http::Context &ctx;
    Caller caller;           // verified: anon, a signed-in user, or the service
    boost::json::value body; // the parsed JSON body; null when the request had none

    // The body as an object; Error 400 otherwise.
    const boost::json::object &object() const;
    // Runs the statements in one transaction under the caller's role and claims (row-level
    // security applies). Database errors surface as Error with the REST status mapping.
    db::Task<std::vector<db::Result>> as_caller(std::vector<db::Statement> stmts, bool read_only = false);
    // The same as the server itself (for the server's own bookkeeping, never for access
    // decisions; those run through as_caller).
    db::Task<std::vector<db::Result>> as_server(std::vector<db::Statement> stmts);
};

using Handler = std::function<boost::asio::awaitable<Reply>(Call &)>;

// Registers a handler; throws std::logic_error for a malformed or already used name.
void add(const std::string &name, Handler handler);
// Null when no function of that name exists.
const Handler *find(std::string_view name);

// One statement as a list for as_caller/as_server. A plain function on purpose: GCC 12
// mis-compiles braced lists holding string literals inside coroutines.
std::vector<db::Statement> sql(std::string text, std::vector<std::optional<std::string>> params = {});
// A 200 reply with the given members (key, value, key, value, ...).
Reply ok(const char *k1, boost::json::value v1);
Reply ok(const char *k1, boost::json::value v1, const char *k2, boost::json::value v2);

// Blocking work (disk, outgoing HTTP) goes off the I/O threads the one way the server has.
using http::offload;

// Helpers for handlers reading the body.
std::string text_field(const boost::json::object &o, std::string_view key, bool required = true);

} // namespace tarnel::functions
