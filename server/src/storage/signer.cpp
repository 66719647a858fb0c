/*
 * Creates and checks the tokens of signed file addresses, using HMAC-SHA256 over a base64url JSON
 * grant. sign writes a Grant with short keys. verify rebuilds a Grant from a token and reports the
 * first failing check as a Check value. signing_key picks the key both use from the settings, and
 * a Signer holds only that key.
 */
#include "storage/signer.hpp"

#include <boost/json.hpp>
#include <stdexcept>

#include "core/jwt.hpp"

namespace tarnel::storage {

Signer::Signer(std::string key) : key_(std::move(key))
{
    // Refused at construction, so a Signer never holds a key shorter than 32 bytes.
    if (key_.size() < 32)
        throw std::runtime_error("Der Schlüssel für Speicheradressen ist zu kurz");
}

std::string Signer::sign(const Grant &g) const
{
    // The short keys m, b, p and e keep addresses short. o and n appear only when set, so a GET
    // grant carries neither.
    boost::json::object o{{"m", g.method}, {"b", g.bucket}, {"p", g.path}, {"e", g.expires}};
    if (!g.owner.empty())
        o["o"] = g.owner;
    if (!g.nonce.empty())
        o["n"] = g.nonce;
    std::string payload = jwt::base64url_encode(boost::json::serialize(o));
    // The MAC covers the base64url text rather than the raw JSON, so verify can check it before
    // decoding anything.
    return payload + "." + jwt::base64url_encode(jwt::hmac_sha256(key_, payload));
}

Check Signer::verify(std::string_view token, std::string_view method, std::string_view bucket, std::string_view path,
                     std::int64_t now, Grant *out) const
{
    auto dot = token.find('.');
    // A token over 8192 bytes or without "." is refused unread. The first "." splits it; base64url
    // has no ".", so the payload cannot contain one.
    if (dot == std::string_view::npos || token.size() > 8192)
        return Check::malformed;
    std::string_view payload = token.substr(0, dot);
    auto mac = jwt::base64url_decode(token.substr(dot + 1));
    if (!mac)
        return Check::malformed;
    // Compared with equal_secret. A mismatch stops here, before the payload is decoded or parsed.
    if (!jwt::equal_secret(*mac, jwt::hmac_sha256(key_, payload)))
        return Check::bad_signature;
    auto json = jwt::base64url_decode(payload);
    if (!json)
        return Check::malformed;
    boost::system::error_code ec;
    auto v = boost::json::parse(*json, ec);
    if (ec || !v.is_object())
        return Check::malformed;
    const auto &o = v.get_object();
    Grant g;
    // Missing or non-string fields stay empty, and an empty method, bucket or path then fails the
    // target check below.
    auto text = [&](const char *k, std::string &dst) {
        if (auto *x = o.if_contains(k); x && x->is_string())
            dst = std::string(x->get_string());
    };
    text("m", g.method);
    text("b", g.bucket);
    text("p", g.path);
    text("o", g.owner);
    text("n", g.nonce);
    auto *e = o.if_contains("e");
    // e must be a JSON integer; 3600.0 or a string counts as malformed.
    if (!e || !e->is_int64())
        return Check::malformed;
    g.expires = e->get_int64();
    // Expiry is exclusive: at now == expires the address has already expired.
    if (now >= g.expires)
        return Check::expired;
    if (g.method != method || g.bucket != bucket || g.path != path)
        return Check::wrong_target;
    if (out)
        *out = std::move(g);
    return Check::ok;
}

std::string signing_key(const std::optional<std::string> &storage_secret, const std::string &jwt_secret)
{
    // A set TARNEL_STORAGE_SECRET is used as it is; an empty value counts as unset.
    if (storage_secret && !storage_secret->empty()) {
        if (storage_secret->size() < 32)
            throw std::runtime_error("TARNEL_STORAGE_SECRET ist zu kurz (mindestens 32 Zeichen)");
        return *storage_secret;
    }
    if (jwt_secret.size() < 32)
        throw std::runtime_error("Kein Schlüssel für Speicheradressen (TARNEL_STORAGE_SECRET)");
    // A separate key, so a signed file address can never pass as an access token or back.
    return jwt::hmac_sha256(jwt_secret, "tarnel storage address signing v1");
}

} // namespace tarnel::storage
