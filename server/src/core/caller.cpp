/*
 * Turns the apikey and Authorization headers into a Caller. resolve_caller hashes the
 * configuration and both headers into a key for a mutex-guarded cache, and on a miss it uses
 * resolve_caller_uncached. That function checks the API key and then hands the bearer to
 * caller_from_bearer, which maps the anon or service key to a fixed role or verifies an HS256 JWT.
 * A session-ended callback, installed through set_session_ended_check, is consulted both on fresh
 * checks and on cache hits.
 */
#include "core/caller.hpp"

#include <openssl/evp.h>

#include <boost/json.hpp>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/jwt.hpp"

namespace tarnel {

// Absent details and hint are written as JSON null, so all four keys are always present.
std::string ApiError::to_json() const
{
    boost::json::object o;
    o["code"] = code;
    o["message"] = what();
    o["details"] = details ? boost::json::value(*details) : boost::json::value(nullptr);
    o["hint"] = hint ? boost::json::value(*hint) : boost::json::value(nullptr);
    return boost::json::serialize(o);
}

namespace {
// The callback is empty until set_session_ended_check runs, which is why every caller tests it
// before invoking it.
std::function<bool(std::string_view)> &session_ended_check()
{
    static std::function<bool(std::string_view)> fn;
    return fn;
}

// The claims hold only the role, and expires_at keeps its INT64_MAX default. Cached entries for
// these roles therefore never expire by time.
Caller fixed_role(const char *role)
{
    Caller c;
    c.role = role;
    c.claims = boost::json::object{{"role", role}};
    c.claims_json = boost::json::serialize(c.claims);
    return c;
}
} // namespace

void set_session_ended_check(std::function<bool(std::string_view)> fn)
{
    session_ended_check() = std::move(fn);
}

Caller caller_from_bearer(const Config &cfg, std::optional<std::string_view> authorization)
{
    // With no header, or an empty one, the caller is anon with has_token false.
    if (!authorization || authorization->empty())
        return fixed_role("anon");
    std::string_view a = *authorization;
    // Only "Bearer " or "bearer " is accepted, so "BEARER x" is rejected. Extra spaces after the
    // scheme are skipped below.
    if (a.size() < 7 || !(a.substr(0, 7) == "Bearer " || a.substr(0, 7) == "bearer "))
        throw ApiError(401, "PGRST301", "Ungültiger Authorization-Header: \"Bearer <Token>\" erwartet");
    std::string_view token = a.substr(7);
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    // The empty-key checks keep an empty token from matching an unset key. The anon key yields
    // anon with no token, while the service key yields service_role with has_token true.
    if (!cfg.anon_key.empty() && jwt::equal_secret(token, cfg.anon_key))
        return fixed_role("anon");
    if (!cfg.service_key.empty() && jwt::equal_secret(token, cfg.service_key)) {
        Caller c = fixed_role("service_role");
        c.has_token = true;
        return c;
    }
    // Any other token must be an HS256 JWT for the configured secret and audience at the current
    // time. Expiry gets its own code, PGRST303, and every other failure gets PGRST301.
    auto r = jwt::verify_hs256(token, cfg.jwt_secret, cfg.jwt_aud, jwt::now_seconds());
    if (!r.ok) {
        switch (r.failure) {
        case jwt::Failure::expired:
            throw ApiError(401, "PGRST303", "JWT expired: Das Zugriffstoken ist abgelaufen");
        case jwt::Failure::unsupported_alg:
            throw ApiError(401, "PGRST301", "Ungültiges Zugriffstoken: nur HS256 wird angenommen");
        case jwt::Failure::bad_signature:
            throw ApiError(401, "PGRST301", "Ungültiges Zugriffstoken: Signatur stimmt nicht");
        case jwt::Failure::missing_exp:
            throw ApiError(401, "PGRST301", "Ungültiges Zugriffstoken: Ablaufzeit (exp) fehlt");
        case jwt::Failure::not_yet_valid:
            throw ApiError(401, "PGRST301", "Ungültiges Zugriffstoken: noch nicht gültig");
        case jwt::Failure::wrong_audience:
            throw ApiError(401, "PGRST301", "Ungültiges Zugriffstoken: falsche Zielgruppe (aud)");
        default:
            throw ApiError(401, "PGRST301", "Ungültiges Zugriffstoken: Format nicht lesbar");
        }
    }
    Caller c;
    c.has_token = true;
    c.claims = std::move(r.ok->claims);
    c.claims_json = std::move(r.ok->payload_json);
    c.expires_at = r.ok->exp;
    // A valid token without a role claim still makes the caller anon, but with has_token true.
    std::string role = "anon";
    if (auto v = c.claims.if_contains("role")) {
        if (!v->is_string())
            throw ApiError(401, "PGRST301", "Ungültiges Zugriffstoken: Rolle ist kein Text");
        role = std::string(v->as_string());
    }
    if (role != "anon" && role != "authenticated" && role != "service_role")
        throw ApiError(401, "PGRST301", "Die Rolle des Zugriffstokens ist nicht erlaubt");
    c.role = role;
    // The session check runs only when session_id is a string and a callback is installed.
    if (auto sid = c.claims.if_contains("session_id");
        sid && sid->is_string() && session_ended_check() && session_ended_check()(std::string_view(sid->as_string())))
        throw ApiError(401, "PGRST301", "Die Sitzung wurde beendet (session not found): bitte neu anmelden");
    // If sub is missing or not a string, user_id stays empty.
    if (auto v = c.claims.if_contains("sub"); v && v->is_string())
        c.user_id = std::string(v->as_string());
    return c;
}

namespace {
// Clients send the same key and token with every request until the token is refreshed, and
// checking them costs several MACs and a JSON parse. Verified callers are kept by a digest of
// everything the check depends on; time limits and ended sessions are checked again on every use.
struct CachedCaller {
    Caller caller;
    // Kept apart from the claims, so a cache hit can rerun the session check without searching the
    // claims again.
    std::optional<std::string> session_id;
};
std::mutex g_cache_mutex;
std::unordered_map<std::string, CachedCaller> g_cache;
// When this size is reached, the whole cache is cleared instead of evicting single entries.
constexpr std::size_t kCacheLimit = 4096;

// Each part is hashed behind its 8-byte length, so "ab"+"c" and "a"+"bc" give different keys.
// Including the secret and keys means changed settings never reuse old entries. The function
// returns an empty string on a digest failure, and the caller then skips the cache.
std::string cache_key(const Config &cfg, std::optional<std::string_view> apikey,
                      std::optional<std::string_view> authorization)
{
    // Fetched once: looking the digest up by name on every call is what makes OpenSSL 3 slow.
    static EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!sha256 || !ctx || EVP_DigestInit_ex(ctx.get(), sha256, nullptr) != 1)
        return {};
    auto add = [&](std::string_view part) {
        const std::uint64_t n = part.size();
        EVP_DigestUpdate(ctx.get(), &n, sizeof n);
        EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    };
    add(cfg.jwt_secret);
    add(cfg.anon_key);
    add(cfg.service_key);
    add(cfg.jwt_aud);
    add(apikey.value_or(std::string_view()));
    // A fixed marker stands for an absent header, so it hashes differently from a header sent
    // empty.
    add(authorization ? *authorization : std::string_view("\x01(none)"));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
        return {};
    // The raw binary digest, 32 bytes for SHA-256, is used directly as the map key.
    return std::string(reinterpret_cast<char *>(md), len);
}

} // namespace

Caller resolve_caller(const Config &cfg, std::optional<std::string_view> apikey,
                      std::optional<std::string_view> authorization)
{
    const std::string key = cache_key(cfg, apikey, authorization);
    if (key.empty())
        return resolve_caller_uncached(cfg, apikey, authorization);
    {
        std::lock_guard lock(g_cache_mutex);
        if (auto it = g_cache.find(key); it != g_cache.end()) {
            const auto now = jwt::now_seconds();
            const CachedCaller &hit = it->second;
            // Entries for API-key roles carry INT64_MAX and pass this test forever. Token callers
            // pass only until their exp.
            if (now < hit.caller.expires_at) {
                if (!hit.session_id || !session_ended_check() || !session_ended_check()(*hit.session_id))
                    return hit.caller;
            }
            g_cache.erase(it); // expired or ended: the full check below gives the right error
        }
    }
    // Only successful results are stored, because a thrown ApiError skips the insert. The lock is
    // not held during the check, so two threads may verify the same key at once; emplace then
    // keeps the entry that was inserted first.
    Caller c = resolve_caller_uncached(cfg, apikey, authorization);
    CachedCaller entry;
    entry.caller = c;
    if (auto sid = c.claims.if_contains("session_id"); sid && sid->is_string())
        entry.session_id = std::string(sid->as_string());
    std::lock_guard lock(g_cache_mutex);
    if (g_cache.size() >= kCacheLimit)
        g_cache.clear();
    g_cache.emplace(key, std::move(entry));
    return c;
}

Caller resolve_caller_uncached(const Config &cfg, std::optional<std::string_view> apikey,
                               std::optional<std::string_view> authorization)
{
    // The API key must equal the anon key or the service key; anything else is refused before the
    // bearer is looked at.
    if (!apikey || apikey->empty())
        throw ApiError(401, "PGRST301", "Kein API-Schlüssel in der Anfrage (apikey fehlt)", std::nullopt,
                       "Den öffentlichen Schlüssel im Header \"apikey\" mitsenden.");
    bool known = jwt::equal_secret(*apikey, cfg.anon_key) || jwt::equal_secret(*apikey, cfg.service_key);
    if (!known)
        throw ApiError(401, "PGRST301", "Ungültiger API-Schlüssel");
    // Without an Authorization header the API key itself is the bearer.
    if (!authorization || authorization->empty()) {
        // Sending the service key as apikey therefore makes the caller service_role, and sending
        // the anon key makes it anon.
        std::string bearer = "Bearer " + std::string(*apikey);
        return caller_from_bearer(cfg, std::string_view(bearer));
    }
    return caller_from_bearer(cfg, authorization);
}

} // namespace tarnel
