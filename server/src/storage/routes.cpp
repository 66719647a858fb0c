/*
 * Serves the file store over HTTP and through the server function "storage-sign". sign lets the
 * database authorize an action, then either acts at once (delete, list, deletePrefix) or returns a
 * signed address that holds a Grant. signed_object later checks that address's token and passes
 * GET or HEAD to serve_file and PUT to upload. The public routes read only the public bucket and
 * need no token. All handlers share one StoragePart built in register_storage, which also starts a
 * background coroutine that removes leftover temporary files.
 */
#include "storage/routes.hpp"

#include <openssl/rand.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/pct_string_view.hpp>
#include <charconv>
#include <csignal>

#include "app.hpp"
#include "core/jwt.hpp"
#include "core/log.hpp"
#include "http/offload.hpp"
#include "functions/registry.hpp"
#include "storage/file_store.hpp"
#include "storage/paths.hpp"
#include "storage/signer.hpp"

namespace tarnel {

namespace {

namespace asio = boost::asio;
using functions::Error;

// Lifetime of an upload address: 2 × 3600 = 7200 seconds after signing.
constexpr std::int64_t kUploadSeconds = 2 * 3600;
constexpr std::int64_t kDefaultDownloadSeconds = 3600;
// Upper bound for expiresIn: 7 × 24 × 3600 = 604800 seconds, one week.
constexpr std::int64_t kMaxDownloadSeconds = 7 * 24 * 3600;
// Row limit of the list query. Only the first 10000 matching names, ordered by name, are returned.
constexpr std::size_t kMaxListed = 10000;

// State shared by every handler. It is held through a shared_ptr so the jobs handed to offload can
// keep it alive while they run.
struct StoragePart {
    App &app;
    storage::Signer signer;
    storage::FileStore files;
    std::uint64_t max_bytes;
    std::string public_url;
};

using functions::offload;

// Returns 16 random bytes as 32 lowercase hex characters, used as the upload nonce that upload
// claims once. Throws instead of falling back when OpenSSL has no randomness.
std::string random_nonce()
{
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1)
        throw std::runtime_error("Zufallszahlen nicht verfügbar");
    static const char *hex = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b)
        s += hex[c >> 4], s += hex[c & 15];
    return s;
}

http::Response storage_error(unsigned status, const std::string &error, const std::string &message)
{
    // statusCode is sent as a string, next to a short error code and a German message.
    boost::json::object o{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}};
    auto r = http::make_response(status, boost::json::serialize(o));
    r.set("Cache-Control", "no-store");
    return r;
}

// Fallback content type when the database has none. The extension is whatever follows the last "."
// in the whole path, lowercased. "scan.PDF" gives application/pdf. A path with no "." or an
// unknown ending gives application/octet-stream.
std::string guess_type(std::string_view path)
{
    auto dot = path.rfind('.');
    std::string ext = dot == std::string_view::npos ? "" : std::string(path.substr(dot + 1));
    for (auto &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "json")
        return "application/json";
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    if (ext == "png")
        return "image/png";
    if (ext == "pdf")
        return "application/pdf";
    return "application/octet-stream";
}

// ------------------------------------------------------------------ storage-sign

std::int64_t expires_in(const boost::json::object &o)
{
    // An absent or null value falls back to one hour.
    auto *v = o.if_contains("expiresIn");
    if (!v || v->is_null())
        return kDefaultDownloadSeconds;
    std::int64_t n = 0;
    // Accepts any JSON number that holds a whole value: 3600 and 3600.0 both give 3600. A value of
    // 1.5, a string, or an unsigned value above a week becomes -1 and is refused below. The uint64
    // branch checks the bound before converting, so a huge value cannot wrap.
    if (v->is_int64())
        n = v->get_int64();
    else if (v->is_uint64())
        n = v->get_uint64() > static_cast<std::uint64_t>(kMaxDownloadSeconds)
                ? -1
                : static_cast<std::int64_t>(v->get_uint64());
    else if (v->is_double() && v->get_double() == static_cast<double>(static_cast<std::int64_t>(v->get_double())))
        n = static_cast<std::int64_t>(v->get_double());
    else
        n = -1;
    if (n < 1 || n > kMaxDownloadSeconds)
        throw Error(400, "expiresIn muss eine ganze Zahl von 1 bis " + std::to_string(kMaxDownloadSeconds)
                             + " Sekunden sein");
    return n;
}

// Handles "storage-sign". It validates the action, bucket and path, lets storage.authorize accept
// or refuse, then acts per action. Only put and get return addresses; the other three act directly
// under the server role once authorized.
asio::awaitable<functions::Reply> sign(std::shared_ptr<StoragePart> part, functions::Call &call)
{
    const auto &o = call.object();
    const std::string action = functions::text_field(o, "action");
    if (action != "put" && action != "get" && action != "delete" && action != "list" && action != "deletePrefix")
        throw Error(400, "Unbekannte Aktion: " + action);
    const std::string bucket = functions::text_field(o, "bucket");
    if (!storage::known_bucket(bucket))
        throw Error(400, "Unbekannter Speicherbereich: " + bucket);
    // list and deletePrefix read the field "prefix" and may end in "/"; the other actions read
    // "path".
    const bool is_prefix = action == "list" || action == "deletePrefix";
    std::string path =
        functions::text_field(o, is_prefix ? std::string_view("prefix") : std::string_view("path"), false);
    if (auto p = storage::path_problem(path, is_prefix); !p.empty())
        throw Error(400, p);
    std::optional<std::string> share;
    std::int64_t validity = kDefaultDownloadSeconds;
    // shareToken and expiresIn are read only for get. A given share token is passed to
    // storage.authorize as its fourth argument.
    if (action == "get") {
        if (auto s = functions::text_field(o, "shareToken", false); !s.empty())
            share = s;
        validity = expires_in(o);
    }

    // The database decides, under the caller's own role and claims.
    auto query = functions::sql("SELECT storage.authorize($1, $2, $3, $4)", {bucket, path, action, share});
    co_await call.as_caller(std::move(query), true);

    const auto now = jwt::now_seconds();
    auto url_for = [&](const std::string &token) {
        return part->public_url + "/storage/v1/object/sign/" + bucket + "/" + storage::encode_path(path)
               + "?token=" + token;
    };
    if (action == "put") {
        // Upload grant: valid for kUploadSeconds. It carries the caller's user id (empty when
        // there is none, and Signer::sign then leaves it out) and a fresh nonce.
        storage::Grant g{
            std::string("PUT"), bucket, path, now + kUploadSeconds, call.caller.user_id.value_or(std::string()),
            random_nonce()};
        co_return functions::ok("url", boost::json::value(url_for(part->signer.sign(g))), "path",
                                boost::json::value(path));
    }
    if (action == "get") {
        // A download address is issued only for a path that has a record in storage.objects; a
        // file on disk without a record gets 404.
        auto query = functions::sql("SELECT 1 FROM storage.objects WHERE bucket = $1 AND name = $2", {bucket, path});
        auto r = co_await call.as_server(std::move(query));
        if (PQntuples(r.front().get()) == 0)
            throw Error(404, "Datei nicht gefunden: " + path);
        storage::Grant g{std::string("GET"), bucket, path, now + validity, {}, {}};
        co_return functions::ok("url", boost::json::value(url_for(part->signer.sign(g))), "expiresIn",
                                boost::json::value(validity));
    }
    if (action == "delete") {
        // The record goes first, then the file, both under the server role because authorization
        // has already passed.
        auto query = functions::sql("DELETE FROM storage.objects WHERE bucket = $1 AND name = $2", {bucket, path});
        co_await call.as_server(std::move(query));
        // Also when no record was left: a file whose record went missing is removed all the same.
        try {
            auto job = [part, bucket, path] { return part->files.remove(bucket, path); };
            co_await offload(std::move(job));
        } catch (const storage::StoreError &e) {
            log::error("[Storage] Datei nicht gelöscht: " + std::string(e.what()));
            throw Error(500, "Die Datei konnte nicht gelöscht werden");
        }
        co_return functions::Reply{200, boost::json::object()};
    }
    // A bare owner folder ("<org id>") means that folder, not every name starting with it.
    if (path.find('/') == std::string::npos)
        path += '/';
    if (action == "list") {
        // Selects names that start with the prefix, the first kMaxListed by name, as JSON array
        // text; coalesce gives "[]" when nothing matches. Example: prefix "42" became "42/" above,
        // so "42/a.png" is listed and "420/b.png" is not.
        auto query = functions::sql("SELECT coalesce(json_agg(name ORDER BY name), '[]')::text FROM (SELECT name FROM "
                                    "storage.objects WHERE bucket = $1 AND starts_with(name, $2) ORDER BY name LIMIT "
                                        + std::to_string(kMaxListed) + ") k",
                                    {bucket, path});
        auto r = co_await call.as_server(std::move(query));
        co_return functions::ok("keys", boost::json::parse(db::cell(r.front(), 0, 0)));
    }
    // deletePrefix: records first, then their files.
    auto removal = functions::sql(
        "DELETE FROM storage.objects WHERE bucket = $1 AND starts_with(name, $2) RETURNING name", {bucket, path});
    // RETURNING yields the names actually removed from the table, and only these files are removed
    // next.
    auto r = co_await call.as_server(std::move(removal));
    std::vector<std::string> names;
    for (int i = 0; i < PQntuples(r.front().get()); ++i)
        names.emplace_back(db::cell(r.front(), i, 0));
    // Runs off the event loop. Each failed removal is logged and counted, and the loop goes on
    // with the remaining names.
    auto job = [part, bucket, names] {
        std::size_t bad = 0;
        for (const auto &n : names) {
            try {
                part->files.remove(bucket, n);
            } catch (const storage::StoreError &e) {
                log::error("[Storage] Datei nicht gelöscht: " + std::string(e.what()));
                ++bad;
            }
        }
        return bad;
    };
    std::size_t failed = co_await offload(std::move(job));
    // Any failed removal turns the reply into a 500 that gives the count. Otherwise the reply
    // holds the number of deleted records.
    if (failed)
        throw Error(500, std::to_string(failed) + " Dateien konnten nicht gelöscht werden");
    co_return functions::ok("deleted", boost::json::value(names.size()));
}

// ------------------------------------------------------------------ serving files

struct Target {
    std::string bucket, path;
};

// "<bucket>/<path>" from the percent-encoded rest of the address; nothing when malformed.
std::optional<Target> parse_target(std::string_view rest, std::optional<std::string_view> fixed_bucket = {})
{
    // Fails on malformed percent escapes. All later checks run on the decoded text, so "%2F"
    // counts as a separator and "%2E%2E" reaches path_problem as ".." and is refused.
    auto pct = boost::urls::make_pct_string_view(rest);
    if (!pct)
        return std::nullopt;
    std::string decoded = pct->decode();
    Target t;
    if (fixed_bucket) {
        t.bucket = std::string(*fixed_bucket);
        t.path = std::move(decoded);
    } else {
        // Without a fixed bucket, the first "/" splits the text: "org-logos/a%20b.png" gives
        // bucket "org-logos" and path "a b.png". A rest with no "/" is malformed.
        auto slash = decoded.find('/');
        if (slash == std::string::npos)
            return std::nullopt;
        t.bucket = decoded.substr(0, slash);
        t.path = decoded.substr(slash + 1);
    }
    return t;
}

// An unknown bucket gives 404 and a refused path gives 400 with the German reason. Returns nothing
// when the target may be served.
std::optional<http::Response> target_problem(const Target &t)
{
    if (!storage::known_bucket(t.bucket))
        return storage_error(404, "Bucket not found", "Unbekannter Speicherbereich");
    if (auto p = storage::path_problem(t.path); !p.empty())
        return storage_error(400, "Invalid key", p);
    return std::nullopt;
}

// from and length are the bytes to read. partial selects 206 with Content-Range; unsatisfiable
// selects 416.
struct Range {
    std::uint64_t from = 0, length = 0;
    bool partial = false;
    bool unsatisfiable = false;
};

// One byte range (bytes=a-b, a-, -n); anything else is ignored and the whole file served.
Range parse_range(std::optional<std::string_view> header, std::uint64_t size)
{
    // Default is the whole file, not partial; every ignored header form returns this.
    Range r{0, size, false, false};
    if (!header)
        return r;
    std::string_view v = *header;
    if (v.substr(0, 6) != "bytes=" || v.find(',') != std::string_view::npos)
        return r;
    v.remove_prefix(6);
    auto dash = v.find('-');
    if (dash == std::string_view::npos)
        return r;
    auto num = [](std::string_view s, std::uint64_t &out) {
        if (s.empty())
            return false;
        auto res = std::from_chars(s.data(), s.data() + s.size(), out);
        return res.ec == std::errc() && res.ptr == s.data() + s.size();
    };
    std::uint64_t a = 0, b = 0;
    std::string_view first = v.substr(0, dash), second = v.substr(dash + 1);
    // Suffix form "-n" means the last n bytes, clamped to the size. For a 1000-byte file,
    // "bytes=-200" gives from 800, length 200. "bytes=-5000" gives from 0, length 1000, still
    // marked partial.
    if (first.empty()) {
        if (!num(second, b) || b == 0)
            return r;
        if (size == 0)
            return Range{0, 0, false, true};
        b = std::min(b, size);
        return Range{size - b, b, true, false};
    }
    if (!num(first, a))
        return r;
    // The open form "a-" runs to the last byte. An end below the start, as in "bytes=5-2", is
    // ignored and the whole file is served.
    if (second.empty())
        b = size ? size - 1 : 0;
    else if (!num(second, b) || b < a)
        return r;
    // A start at or past the end cannot be served: "bytes=1000-" on a 1000-byte file gives 416,
    // and so does any range on an empty file.
    if (a >= size)
        return Range{0, 0, false, true};
    // An end past the file is clamped: "bytes=900-5000" on a 1000-byte file gives from 900, length
    // 100.
    b = std::min(b, size - 1);
    return Range{a, b - a + 1, true, false};
}

// Shared by signed and public reads. The content type comes from storage.objects when that lookup
// works; otherwise it comes from guess_type, and a failed lookup is only logged. The file size
// decides the range, and then only that slice is read.
asio::awaitable<http::Response> serve_file(std::shared_ptr<StoragePart> part, http::Context &ctx, const Target &t,
                                           const char *cache_control)
{
    std::string content_type;
    try {
        auto query = functions::sql("SELECT content_type FROM storage.objects WHERE bucket = $1 AND name = $2",
                                    {t.bucket, t.path});
        auto r = co_await part->app.db.run_privileged(std::move(query),
                                                      db::TxOptions{true, part->app.config.statement_timeout_ms});
        if (PQntuples(r.front().get()) > 0)
            content_type = std::string(db::cell(r.front(), 0, 0));
    } catch (const std::exception &e) {
        log::warn(std::string("[Storage] Metadaten nicht lesbar: ") + e.what());
    }
    if (content_type.empty())
        content_type = guess_type(t.path);
    auto size_job = [part, t] { return part->files.size(t.bucket, t.path); };
    // No size means no file on disk, whatever the database holds.
    auto size = co_await offload(std::move(size_job));
    if (!size)
        co_return storage_error(404, "not_found", "Datei nicht gefunden");
    Range range = parse_range(ctx.header("range"), *size);
    if (range.unsatisfiable) {
        auto res = storage_error(416, "InvalidRange", "Der angeforderte Bereich liegt außerhalb der Datei");
        res.set("Content-Range", "bytes */" + std::to_string(*size));
        co_return res;
    }
    auto read_job = [part, t, range] { return part->files.read(t.bucket, t.path, range.from, range.length); };
    auto bytes = co_await offload(std::move(read_job));
    // The read can still find nothing if the file is removed after its size was taken.
    if (!bytes)
        co_return storage_error(404, "not_found", "Datei nicht gefunden");
    auto res = http::make_response(range.partial ? 206 : 200, std::move(*bytes), content_type);
    res.set("Accept-Ranges", "bytes");
    res.set("Cache-Control", cache_control);
    res.set("X-Content-Type-Options", "nosniff");
    if (range.partial)
        res.set("Content-Range", "bytes " + std::to_string(range.from) + "-"
                                     + std::to_string(range.from + range.length - 1) + "/" + std::to_string(*size));
    co_return res;
}

// Returns the decoded value of the first query parameter with this key. It is empty when the key
// is missing or the query does not parse, and signed_object then treats the token as absent.
std::string query_param(const http::Context &ctx, std::string_view key)
{
    if (auto q = boost::urls::parse_query(ctx.raw_query))
        for (auto p : *q)
            if (p.key.decode() == key)
                return p.value.decode();
    return {};
}

// Handles a PUT to a verified signed address. Steps run in order: size and header checks, claiming
// the nonce, writing the file, then recording it. A failing step ends the request before the next
// one.
asio::awaitable<http::Response> upload(std::shared_ptr<StoragePart> part, http::Context &ctx, const Target &t,
                                       const storage::Grant &g)
{
    const std::string &bytes = ctx.req.body;
    // The limit in the message is whole MiB rounded down: the default 52428800 bytes shows as 50.
    if (bytes.size() > part->max_bytes)
        co_return storage_error(413, "Payload too large",
                                "Die Datei ist zu groß (höchstens " + std::to_string(part->max_bytes / (1024 * 1024))
                                    + " MB)");
    std::string content_type = "application/octet-stream";
    if (auto ct = ctx.header("content-type"); ct && !ct->empty()) {
        // At most 255 bytes and no line breaks, since the value is stored and later sent back as a
        // response header.
        if (ct->size() > 255 || ct->find_first_of("\r\n") != std::string_view::npos)
            co_return storage_error(400, "InvalidContentType", "Ungültiger Content-Type");
        content_type = std::string(*ct);
    }
    try {
        // One upload per address: the nonce is claimed before anything is written.
        auto stmts = functions::sql("DELETE FROM storage.used_upload_tokens WHERE expires_at < now()");
        stmts.push_back(
            functions::sql("INSERT INTO storage.used_upload_tokens (nonce, expires_at) "
                           "VALUES ($1, to_timestamp($2::bigint)) ON CONFLICT (nonce) DO NOTHING RETURNING 1",
                           {g.nonce, std::to_string(g.expires)})
                .front());
        auto r = co_await part->app.db.run_privileged(stmts);
        // r.back() is the INSERT result: no returned row means the nonce was already claimed. An
        // empty nonce is refused as well.
        if (g.nonce.empty() || PQntuples(r.back().get()) == 0)
            co_return storage_error(403, "InvalidSignature", "Diese Upload-Adresse wurde bereits verwendet");
    } catch (const std::exception &e) {
        log::warn(std::string("[Storage] Upload nicht vermerkt: ") + e.what());
        co_return storage_error(503, "DatabaseError", "Die Datenbank ist gerade nicht erreichbar");
    }
    try {
        // t and bytes are captured by reference. They outlive the job because this coroutine waits
        // on offload until the write ends.
        auto job = [part, &t, &bytes] {
            part->files.write(t.bucket, t.path, bytes);
            return true;
        };
        co_await offload(std::move(job));
    } catch (const storage::StoreError &e) {
        // A conflict reported by the store becomes 409 with the store's own message. Any other
        // store failure is logged and becomes 500.
        if (e.kind == storage::StoreError::conflict)
            co_return storage_error(409, "Conflict", e.what());
        log::error(std::string("[Storage] Datei nicht gespeichert: ") + e.what());
        co_return storage_error(500, "InternalError", "Die Datei konnte nicht gespeichert werden");
    }
    try {
        std::optional<std::string> owner;
        if (!g.owner.empty())
            owner = g.owner;
        // Upsert: an upload to an existing name replaces size, content type and owner and
        // refreshes updated_at. owner stays unset when the grant carried none.
        auto query =
            functions::sql("INSERT INTO storage.objects (bucket, name, size, content_type, owner) "
                           "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (bucket, name) DO UPDATE SET size = EXCLUDED.size, "
                           "content_type = EXCLUDED.content_type, owner = EXCLUDED.owner, updated_at = now()",
                           {t.bucket, t.path, std::to_string(bytes.size()), content_type, owner});
        co_await part->app.db.run_privileged(std::move(query));
    } catch (const std::exception &e) {
        log::error(std::string("[Storage] Metadaten nicht gespeichert: ") + e.what());
        // The file is already on disk here; only its record is missing.
        co_return storage_error(500, "InternalError", "Die Datei wurde gespeichert, aber nicht verzeichnet");
    }
    co_return http::make_response(
        200, boost::json::serialize(functions::ok("Key", boost::json::value(t.bucket + "/" + t.path)).body));
}

// Entry point for /storage/v1/object/sign/. HEAD is checked as GET, so a download address serves
// both; PUT needs an upload address. The target is parsed and validated before the token is read.
asio::awaitable<http::Response> signed_object(std::shared_ptr<StoragePart> part, http::Context &ctx)
{
    const std::string &method = ctx.req.method;
    std::string m;
    if (method == "GET" || method == "HEAD")
        m = "GET";
    else if (method == "PUT")
        m = "PUT";
    else
        co_return storage_error(405, "MethodNotAllowed", "Nur GET und PUT sind erlaubt");
    auto t = parse_target(ctx.rest());
    if (!t)
        co_return storage_error(400, "Invalid key", "Ungültige Adresse");
    if (auto p = target_problem(*t))
        co_return std::move(*p);
    std::string token = query_param(ctx, "token");
    if (token.empty())
        co_return storage_error(400, "InvalidSignature", "Die Adresse enthält kein Token");
    storage::Grant g;
    // Each Check outcome maps to its own reply: an unreadable token gives 400, the other failures
    // give 403. g holds the grant's owner and nonce only after ok.
    switch (part->signer.verify(token, m, t->bucket, t->path, jwt::now_seconds(), &g)) {
    case storage::Check::ok:
        break;
    case storage::Check::malformed:
        co_return storage_error(400, "InvalidSignature", "Das Token ist nicht lesbar");
    case storage::Check::bad_signature:
        co_return storage_error(403, "InvalidSignature", "Die Signatur der Adresse ist ungültig");
    case storage::Check::expired:
        co_return storage_error(403, "InvalidSignature", "Die Adresse ist abgelaufen");
    case storage::Check::wrong_target:
        co_return storage_error(403, "InvalidSignature", "Die Adresse gilt nicht für diese Datei oder Methode");
    }
    if (m == "PUT")
        co_return co_await upload(part, ctx, *t, g);
    // Signed downloads may be cached privately for 300 seconds.
    co_return co_await serve_file(part, ctx, *t, "private, max-age=300");
}

// Unfinished writes of a process killed mid-upload: swept at start and then hourly. A file not
// written to for ten minutes belongs to no running upload.
constexpr std::chrono::minutes kTempMaxIdle{10};
constexpr std::chrono::hours kTempSweepInterval{1};

// Background loop that sweeps at once, then every kTempSweepInterval, until SIGTERM or SIGINT
// arrives. files is a FileStore object of its own, so the loop holds no StoragePart.
asio::awaitable<void> sweep_temps(std::shared_ptr<const storage::FileStore> files)
{
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex);
    // Shutdown waits for nothing of ours: a sweep in progress is harmless to cut short.
    asio::signal_set signals(ex, SIGTERM, SIGINT);
    bool stop = false;
    // On a signal, stop is set and the timer is cancelled, so a pending hour-long wait ends at
    // once. ec is set when the signal_set itself is cancelled, and then nothing changes.
    signals.async_wait([&](const boost::system::error_code &ec, int) {
        if (ec)
            return;
        stop = true;
        timer.cancel();
    });
    while (!stop) {
        try {
            // A named callable: a temporary lambda inside co_await is destroyed twice by GCC 12.
            auto work = [files] { return files->remove_stale_temps(kTempMaxIdle); };
            auto n = co_await http::offload(std::move(work));
            if (n > 0)
                log::info("[Dateien] " + std::to_string(n) + " Reste abgebrochener Uploads entfernt");
        } catch (const std::exception &e) {
            log::warn(std::string("[Dateien] Reste abgebrochener Uploads nicht entfernt: ") + e.what());
        }
        // A signal that arrives during a sweep ends the loop without another wait.
        if (stop)
            break;
        boost::system::error_code ec;
        timer.expires_after(kTempSweepInterval);
        // redirect_error keeps the cancellation from throwing, and the loop condition then sees
        // stop.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

} // namespace

// Builds the shared StoragePart from the settings, starts the temp sweep, and registers the server
// function and three route prefixes.
void register_storage(App &app)
{
    const auto &cfg = app.config;
    std::string dir;
    if (auto v = cfg.get("TARNEL_STORAGE_DIR"); v && !v->empty())
        dir = *v;
    else
        dir = (cfg.data_dir.empty() ? std::string("data") : cfg.data_dir) + "/storage";
    // Default upload limit: 50 × 1024 × 1024 = 52428800 bytes.
    std::uint64_t max_bytes = 50ull * 1024 * 1024;
    if (auto v = cfg.get("TARNEL_STORAGE_MAX_BYTES"); v && !v->empty()) {
        // The whole value must be decimal digits and above zero. A value such as "10MB" or "0"
        // throws and stops the start.
        auto res = std::from_chars(v->data(), v->data() + v->size(), max_bytes);
        if (res.ec != std::errc() || res.ptr != v->data() + v->size() || max_bytes == 0)
            throw std::runtime_error("Ungültiger Wert für TARNEL_STORAGE_MAX_BYTES: eine Zahl von Bytes wird erwartet");
    }
    // Only warns, because the smaller of the two limits applies anyway.
    if (max_bytes > cfg.max_body_bytes)
        log::warn("TARNEL_STORAGE_MAX_BYTES liegt über TARNEL_MAX_BODY_BYTES; es gilt die kleinere Grenze");
    std::string public_url = cfg.public_url;
    // Trailing slashes are dropped so url_for does not build addresses with "//storage".
    while (!public_url.empty() && public_url.back() == '/')
        public_url.pop_back();

    auto part = std::shared_ptr<StoragePart>(
        new StoragePart{app, storage::Signer(storage::signing_key(cfg.get("TARNEL_STORAGE_SECRET"), cfg.jwt_secret)),
                        storage::FileStore(dir), max_bytes, public_url});

    // Detached: the sweep runs for the life of the io context, and nothing collects its result.
    asio::co_spawn(app.ioc, sweep_temps(std::make_shared<const storage::FileStore>(part->files)), asio::detached);

    functions::add("storage-sign", [part](functions::Call &call) { return sign(part, call); });

    app.router.add_prefix("/storage/v1/object/sign/", [part](http::Context &ctx) { return signed_object(part, ctx); });

    auto public_read = [part](http::Context &ctx,
                              std::optional<std::string_view> bucket) -> asio::awaitable<http::Response> {
        auto t = parse_target(ctx.rest(), bucket);
        if (!t)
            co_return storage_error(400, "Invalid key", "Ungültige Adresse");
        if (auto p = target_problem(*t))
            co_return std::move(*p);
        // After the general checks, only the public bucket is readable here; a known private
        // bucket also gets 404.
        if (t->bucket != storage::kPublicBucket)
            co_return storage_error(404, "Bucket not found", "Kein öffentlicher Speicherbereich");
        // no-cache makes clients revalidate each time, so a replaced file is seen at once.
        co_return co_await serve_file(part, ctx, *t, "no-cache");
    };
    app.router.add_prefix(
        "/storage/v1/object/public/", [public_read](http::Context &ctx) { return public_read(ctx, std::nullopt); },
        "GET");
    // Short form with the bucket fixed: the whole rest is the path, so /tarnel-storage/a/b reads
    // "a/b" from tarnel-storage.
    app.router.add_prefix(
        "/tarnel-storage/", [public_read](http::Context &ctx) { return public_read(ctx, storage::kPublicBucket); },
        "GET");
}

} // namespace tarnel
