// POST /functions/v1/<name>: the caller is verified, the body parsed, the handler run; every
// failure is answered with a non-2xx status and {"error": message}.
#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <boost/url/pct_string_view.hpp>

#include "app.hpp"
#include "core/log.hpp"
#include "functions/dispatch.hpp"
#include "functions/registry.hpp"

namespace tarnel::functions {

namespace {
// The body is {"error": message}, with "code" added only when non-empty; no-store keeps error
// replies out of caches.
http::Response error_reply(unsigned status, const std::string &message, const std::string &code = {})
{
    boost::json::object o{{"error", message}};
    if (!code.empty())
        o["code"] = code;
    auto r = http::make_response(status, boost::json::serialize(o));
    r.set("Cache-Control", "no-store");
    return r;
}

boost::asio::awaitable<http::Response> handle(App &app, http::Context &ctx)
{
    // The method is checked first, so any non-POST gets 405, even for an unknown name.
    if (ctx.req.method != "POST")
        co_return error_reply(405, "Serverfunktionen werden mit POST aufgerufen");
    std::string name;
    {
        // The path after the prefix must be valid percent-encoding: "a%2" answers 404, while
        // "send%2Dx" decodes to "send-x" before lookup.
        auto pct = boost::urls::make_pct_string_view(ctx.rest());
        if (!pct)
            co_return error_reply(404, "Funktion nicht gefunden");
        name = pct->decode();
    }
    const Handler *h = find(name);
    if (!h)
        co_return error_reply(404, "Funktion nicht gefunden: " + name);

    std::optional<Call> call;
    // Verifying the caller may throw ApiError carrying its own status and code; that is answered
    // before the body is even parsed.
    try {
        Caller caller = app.caller(ctx);
        ctx.role = caller.role;
        call.emplace(Call{app, ctx, std::move(caller), nullptr});
    } catch (const ApiError &e) {
        co_return error_reply(e.status, e.what(), e.code);
    }
    if (!ctx.req.body.empty()) {
        boost::system::error_code ec;
        boost::json::parse_options opt;
        // Nesting deeper than 32 levels counts as invalid JSON. An empty body is not parsed at all
        // and leaves call->body at its default.
        opt.max_depth = 32;
        call->body = boost::json::parse(ctx.req.body, ec, {}, opt);
        if (ec)
            co_return error_reply(400, "Ungültiger JSON-Inhalt");
    }
    std::optional<http::Response> failed;
    try {
        Reply r = co_await (*h)(*call);
        auto res = http::make_response(r.status, boost::json::serialize(r.body));
        res.set("Cache-Control", "no-store");
        co_return res;
    } catch (const Error &e) {
        failed = error_reply(e.status, e.what(), e.code);
    } catch (const ApiError &e) {
        failed = error_reply(e.status, e.what(), e.code);
    } catch (const std::exception &e) {
        log::error("Serverfunktion " + name + " mit Fehler beendet: " + e.what());
        failed = error_reply(500, "Interner Fehler der Serverfunktion");
    }
    co_return std::move(*failed);
}
} // namespace

// The lambda captures app by reference, so app must outlive the router.
void register_dispatch(App &app)
{
    app.router.add_prefix("/functions/v1/", [&app](http::Context &ctx) { return handle(app, ctx); });
}

} // namespace tarnel::functions
