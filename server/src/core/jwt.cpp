/*
 * Encodes and decodes unpadded base64url, computes HMAC-SHA256 with OpenSSL, and builds and checks
 * HS256 tokens of the form header.payload.signature. sign_hs256 encodes a fixed header and the
 * serialized claims, then signs the joined text. verify_hs256 splits the token on exactly two dots
 * and decodes all three parts. It then checks the algorithm, then the signature, and only after
 * that parses the claims and checks their times and audience. The returned Result keeps failure at
 * malformed unless a later check names a more specific reason, and sets ok only when every check
 * passes.
 */
#include "core/jwt.hpp"

#include <boost/json.hpp>
#include <chrono>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace tarnel::jwt {

std::string base64url_encode(std::string_view in)
{
    static const char *tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Reserves the padded length, which the unpadded output never exceeds; for example, 4 input
    // bytes reserve 8 characters and produce 6.
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Each full group of three bytes becomes four 6-bit indices into the table.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += tbl[v >> 18 & 63];
        out += tbl[v >> 12 & 63];
        out += tbl[v >> 6 & 63];
        out += tbl[v & 63];
    }
    // One leftover byte gives two characters and two leftover bytes give three; no '=' padding is
    // added.
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += tbl[v >> 18 & 63];
        out += tbl[v >> 12 & 63];
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += tbl[v >> 18 & 63];
        out += tbl[v >> 12 & 63];
        out += tbl[v >> 6 & 63];
    }
    return out;
}

std::optional<std::string> base64url_decode(std::string_view in)
{
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '-')
            return 62;
        if (c == '_')
            return 63;
        return -1;
    };
    // Trailing '=' padding is accepted and dropped, so padded and unpadded input decode alike.
    while (!in.empty() && in.back() == '=')
        in.remove_suffix(1);
    // A remainder of one character carries only 6 bits, too few for a byte; remainders of 2 or 3
    // characters leave 12 or 18 bits, which give one or two bytes.
    if (in.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(in.size() * 3 / 4);
    unsigned acc = 0;
    int bits = 0;
    for (char c : in) {
        int v = val(c);
        if (v < 0)
            return std::nullopt;
        // Bits collect in acc, and a byte is emitted whenever 8 are available; fewer than 8 bits
        // left at the end are dropped.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The digest length is taken from len, which is 32 bytes for SHA-256.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
         data.size(), md, &len);
    return std::string(reinterpret_cast<char *>(md), len);
}

bool equal_secret(std::string_view a, std::string_view b)
{
    // Compare MACs of both so the time does not depend on where they differ or on length.
    static const std::string k = "tarnel-compare";
    auto ha = hmac_sha256(k, a), hb = hmac_sha256(k, b);
    // Both MACs have the same length, so the comparison always covers the full digest; the length
    // test runs after it and so does not cut the comparison short.
    return CRYPTO_memcmp(ha.data(), hb.data(), ha.size()) == 0 && a.size() == b.size();
}

std::string sign_hs256(const boost::json::object &claims, std::string_view secret)
{
    // The header is fixed text, so every token signed here carries exactly this header.
    std::string head = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
    std::string body = base64url_encode(boost::json::serialize(claims));
    std::string input = head + "." + body;
    // The signature covers the encoded header and payload joined by a dot, not the decoded JSON.
    return input + "." + base64url_encode(hmac_sha256(secret, input));
}

std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {
// Absent or null gives nullopt without error, an unsigned value above INT64_MAX is clamped, a
// double is truncated toward zero, and any other type sets bad.
std::optional<std::int64_t> number_claim(const boost::json::object &o, const char *key, bool &bad)
{
    auto it = o.find(key);
    if (it == o.end() || it->value().is_null())
        return std::nullopt;
    if (it->value().is_int64())
        return it->value().as_int64();
    if (it->value().is_uint64())
        return static_cast<std::int64_t>(std::min<std::uint64_t>(it->value().as_uint64(), INT64_MAX));
    if (it->value().is_double())
        return static_cast<std::int64_t>(it->value().as_double());
    bad = true;
    return std::nullopt;
}
} // namespace

Result verify_hs256(std::string_view token, std::string_view secret, std::string_view audience, std::int64_t now)
{
    Result r;
    auto d1 = token.find('.');
    if (d1 == std::string_view::npos)
        return r;
    auto d2 = token.find('.', d1 + 1);
    // A third dot would mean more than three parts, so the token is rejected as malformed.
    if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos)
        return r;
    auto head_text = base64url_decode(token.substr(0, d1));
    auto body_text = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
    auto sig = base64url_decode(token.substr(d2 + 1));
    if (!head_text || !body_text || !sig)
        return r;

    boost::system::error_code ec;
    auto head = boost::json::parse(*head_text, ec);
    if (ec || !head.is_object())
        return r;
    // alg is checked before the signature, so a token naming another algorithm reports
    // unsupported_alg whatever its signature.
    auto alg = head.as_object().if_contains("alg");
    if (!alg || !alg->is_string() || alg->as_string() != "HS256") {
        r.failure = Failure::unsupported_alg;
        return r;
    }
    // The MAC is taken over the raw text before the second dot, exactly as sign_hs256 produced it.
    std::string expected = hmac_sha256(secret, token.substr(0, d2));
    // The size test comes first so that CRYPTO_memcmp stays within both buffers; the comparison
    // time does not depend on where the bytes differ.
    if (sig->size() != expected.size() || CRYPTO_memcmp(sig->data(), expected.data(), expected.size()) != 0) {
        r.failure = Failure::bad_signature;
        return r;
    }
    // The claims are parsed only after the signature has matched.
    auto body = boost::json::parse(*body_text, ec);
    if (ec || !body.is_object())
        return r;
    auto &claims = body.as_object();
    bool bad = false;
    auto exp = number_claim(claims, "exp", bad);
    auto nbf = number_claim(claims, "nbf", bad);
    // An exp or nbf of a non-numeric type is reported as malformed rather than as missing.
    if (bad)
        return r;
    if (!exp) {
        r.failure = Failure::missing_exp;
        return r;
    }
    // A token is already expired at its exp second; with exp 1000, a now of 1000 fails.
    if (now >= *exp) {
        r.failure = Failure::expired;
        return r;
    }
    // nbf gets 30 seconds of leeway; with nbf 1030, a now of 1000 passes and a now of 999 fails.
    if (nbf && now + 30 < *nbf) {
        r.failure = Failure::not_yet_valid;
        return r;
    }
    if (!audience.empty()) {
        // A token without aud passes even when an audience is expected.
        if (auto aud = claims.if_contains("aud")) {
            bool match = false;
            // aud may be a string or an array; in an array one matching string is enough, and any
            // other type never matches.
            if (aud->is_string())
                match = aud->as_string() == audience;
            else if (aud->is_array())
                for (auto &a : aud->as_array())
                    match = match || (a.is_string() && a.as_string() == audience);
            if (!match) {
                r.failure = Failure::wrong_audience;
                return r;
            }
        }
    }
    // claims and body_text are moved from here, so they must not be used after this line.
    r.ok = Verified{std::move(claims), std::move(*body_text), *exp};
    return r;
}

} // namespace tarnel::jwt
