/*
 * Connects the auth service to the HTTP router under /auth/v1 and starts the session guard's loop
 * on the app's I/O context. One shared AuthPart holds the guard and the service; it is kept alive
 * by the closures given to the router and to the ended-session check. Each request is copied into
 * an auth::Call, handled by the service, and the resulting Reply is mapped back to an HTTP
 * response.
 */
#include "auth/routes.hpp"

#include "app.hpp"
#include "auth/service.hpp"
#include "auth/session_guard.hpp"
#include "core/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/url/parse_query.hpp>

namespace tarnel {

namespace {

struct AuthPart {
    auth::SessionGuard guard;
    std::unique_ptr<auth::AuthService> service;
};

http::Response to_response(const auth::Reply &r)
{
    // 204 and 303 replies get an empty body and no Content-Type; a 303 carries its target only in
    // Location.
    http::Response res =
        r.status == 204 || r.status == 303 ? http::make_response(r.status, "") : http::make_response(r.status, r.body);
    if (r.status == 204 || r.status == 303)
        res.erase("Content-Type");
    if (!r.location.empty())
        res.set("Location", r.location);
    if (r.retry_after)
        res.set("Retry-After", std::to_string(*r.retry_after));
    // Tokens travel in these bodies.
    res.set("Cache-Control", "no-store");
    return res;
}

} // namespace

void register_auth(App &app)
{
    auto part = std::make_shared<AuthPart>();
    part->service = auth::AuthService::create(app.db, app.config, part->guard);
    // Value handed to the guard's loop: the access-token lifetime plus 120 seconds.
    const int keep = part->service->settings().access_ttl_seconds + 120;

    set_session_ended_check([part](std::string_view session_id) { return part->guard.ended(session_id); });
    boost::asio::co_spawn(app.ioc, part->guard.run(app.db, keep), boost::asio::detached);

    app.router.add_prefix("/auth/v1", [part](http::Context &ctx) -> boost::asio::awaitable<http::Response> {
        auth::Call call;
        call.method = ctx.req.method;
        call.path = std::string(ctx.rest());
        // ctx.rest() is the path after the prefix; a leading '/' is added, so "token" becomes
        // "/token" and an empty rest becomes "/".
        if (call.path.empty() || call.path.front() != '/')
            call.path.insert(0, "/");
        if (!ctx.raw_query.empty()) {
            // Query keys and values are percent-decoded before the service sees them; an
            // unparsable query leaves the query empty.
            if (auto q = boost::urls::parse_query(ctx.raw_query)) {
                for (auto p : *q)
                    call.query.emplace(p.key.decode(), p.value.decode());
            }
        }
        if (auto a = ctx.header("Authorization"))
            call.authorization = std::string(*a);
        if (auto ua = ctx.header("User-Agent"))
            call.user_agent = std::string(*ua);
        call.ip = ctx.remote;
        call.body = std::move(ctx.req.body);
        // The role depends only on whether an Authorization header is present, not on whether it
        // verifies.
        ctx.role = call.authorization ? "authenticated" : "anon";
        auto reply = co_await part->service->handle(std::move(call));
        co_return to_response(reply);
    });
}

} // namespace tarnel
