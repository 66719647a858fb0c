/*
 * Implements the "push-send" server function. It checks the requested kind and the recipient ids,
 * then asks the database under the caller's role for the sender name and the allowed recipients.
 * It builds a German title and body for the kind and looks up device tokens with server rights. It
 * then posts one message per distinct token to the configured push service through libcurl, inside
 * a job passed to offload. The reply reports how many distinct tokens were sent to and how many
 * recipients had no token.
 */
#include "functions/push.hpp"
#include "core/text.hpp"

#include <curl/curl.h>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <charconv>
#include <set>

#include "app.hpp"
#include "core/log.hpp"
#include "functions/registry.hpp"

namespace tarnel::functions {

namespace {

namespace asio = boost::asio;

constexpr std::size_t kMaxField = 500;
constexpr std::size_t kMaxRecipients = 1000;

// Missing keys and explicit JSON null both give nullptr, so callers treat null as absent.
const boost::json::value *field(const boost::json::object &o, std::string_view key)
{
    auto *v = o.if_contains(key);
    return v && !v->is_null() ? v : nullptr;
}

std::string text(const boost::json::object &o, std::string_view key)
{
    std::string s = text_field(o, key);
    // Checked on top of text_field's own rules; size() counts bytes, so the limit is 500 bytes.
    if (s.size() > kMaxField)
        throw Error(400, "Das Feld \"" + std::string(key) + "\" ist zu lang (höchstens " + std::to_string(kMaxField)
                             + " Zeichen)");
    return s;
}

// A number as the app writes it (7.5 → "7.5", 8 → "8"), or a text as given.
std::string number_text(const boost::json::object &o, std::string_view key)
{
    auto *v = field(o, key);
    if (!v)
        throw Error(400, "Das Feld \"" + std::string(key) + "\" fehlt");
    // Strings still go through text and its length limit; booleans, arrays and objects fall
    // through to the error.
    if (v->is_string())
        return text(o, key);
    if (v->is_int64())
        return std::to_string(v->get_int64());
    if (v->is_uint64())
        return std::to_string(v->get_uint64());
    if (v->is_double()) {
        char buf[64];
        // to_chars without a format writes the shortest round-trip form, so 8.0 gives "8"; 64
        // bytes is enough for any double.
        auto r = std::to_chars(buf, buf + sizeof buf, v->get_double());
        return std::string(buf, r.ptr);
    }
    throw Error(400, "Das Feld \"" + std::string(key) + "\" muss eine Zahl sein");
}

std::int64_t integer(const boost::json::object &o, std::string_view key)
{
    auto *v = field(o, key);
    if (v && v->is_int64())
        return v->get_int64();
    // Unsigned values are accepted only below 2^62. Larger ones, and doubles such as 3.0, are
    // rejected.
    if (v && v->is_uint64() && v->get_uint64() < (1ull << 62))
        return static_cast<std::int64_t>(v->get_uint64());
    throw Error(400, "Das Feld \"" + std::string(key) + "\" muss eine ganze Zahl sein");
}

using text::trim;

// push_send rejects kinds outside this set before any database work, so it has to match the
// branches of push_text.
const std::set<std::string, std::less<>> kKinds = {"kolonne",      "stunden",         "reminder",        "wareneingang",
                                                   "beanstandung", "absence_request", "absence_decision"};

} // namespace

PushText push_text(const std::string &kind, const std::string &sender_name, const boost::json::object &f)
{
    // Fallback sender when the database gives no name: "Dein Chef" for decisions, "Jemand"
    // otherwise. Reminders use their own title rule.
    const std::string who = sender_name.empty() ? (kind == "absence_decision" ? "Dein Chef" : "Jemand") : sender_name;
    if (kind == "kolonne")
        return {"Stunden gestempelt",
                who + " hat " + number_text(f, "hours") + "h für dich auf " + text(f, "site") + " gestempelt"};
    if (kind == "stunden") {
        std::string action = text(f, "action");
        if (action != "eingetragen" && action != "bearbeitet")
            throw Error(400, "Das Feld \"action\" muss \"eingetragen\" oder \"bearbeitet\" sein");
        return {"Stunden " + action,
                who + " hat deine Stunden (" + text(f, "day") + ", " + text(f, "site") + ") " + action};
    }
    if (kind == "reminder")
        return {sender_name.empty() ? "Erinnerung" : "Erinnerung von " + sender_name, trim(text(f, "text"))};
    if (kind == "wareneingang") {
        std::int64_t n = integer(f, "count");
        // One gives "Position"; 0, 2 or more give "Positionen".
        return {"Wareneingang", who + " hat " + std::to_string(n) + " Position" + (n == 1 ? "" : "en") + " von "
                                    + text(f, "supplier") + " für \"" + text(f, "project") + "\" eingebucht"};
    }
    if (kind == "beanstandung") {
        auto *items = field(f, "items");
        if (!items || !items->is_array())
            throw Error(400, "Das Feld \"items\" muss eine Liste von Texten sein");
        const auto &a = items->get_array();
        std::string list;
        // Only the first three items are shown and checked: with five items the body ends "a, b, c
        // (+2)".
        for (std::size_t i = 0; i < a.size() && i < 3; ++i) {
            if (!a[i].is_string() || a[i].get_string().size() > kMaxField)
                throw Error(400, "Das Feld \"items\" muss eine Liste von Texten sein");
            list += (i ? ", " : "") + std::string(a[i].get_string());
        }
        if (a.size() > 3)
            list += " (+" + std::to_string(a.size() - 3) + ")";
        return {"Beanstandung bei Wareneingang", text(f, "supplier") + ": " + list};
    }
    if (kind == "absence_request")
        return {"Neuer Abwesenheitsantrag", who + ": " + text(f, "text")};
    if (kind == "absence_decision") {
        auto *approved = field(f, "approved");
        if (!approved || !approved->is_bool())
            throw Error(400, "Das Feld \"approved\" muss true oder false sein");
        const char *verdict = approved->get_bool() ? "genehmigt" : "abgelehnt";
        return {std::string("Antrag ") + verdict,
                who + " hat deinen Antrag (" + text(f, "what") + ") " + verdict + "."};
    }
    // Reached when push_text is called directly with a kind it has no branch for.
    throw Error(400, "Unbekannte Art der Push-Nachricht: " + kind);
}

std::string push_payload(const std::vector<std::string> &tokens, const PushText &t)
{
    boost::json::array a;
    // Each token is sent once; seen holds views into tokens, which lives for the whole loop.
    std::set<std::string_view> seen;
    for (const auto &tok : tokens) {
        if (!seen.insert(tok).second)
            continue;
        a.push_back(boost::json::object{{"to", tok}, {"sound", "default"}, {"title", t.title}, {"body", t.body}});
    }
    return boost::json::serialize(a);
}

PostResult post_json(const std::string &url, const std::string &body, long timeout_ms)
{
    PostResult r;
    // On every failure path status stays 0 and error is filled; status is set whenever the
    // transfer completed, whatever the HTTP code.
    CURL *c = curl_easy_init();
    if (!c) {
        r.error = "curl nicht verfügbar";
        return r;
    }
    curl_slist *headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Accept: application/json");
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    // NOSIGNAL stops libcurl from using signals for its timeouts. Redirects are not followed, and
    // only http and https are allowed.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    // The reply is not needed; read and drop it.
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char *, size_t size, size_t n, void *) -> size_t { return size * n; });
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK)
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    else
        r.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    // The header list and handle are freed after perform on both outcomes.
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return r;
}

namespace {

// Shared by the registered lambda for every call.
struct PushPart {
    App &app;
    std::string send_url; // empty when no push service is configured
};

asio::awaitable<Reply> push_send(std::shared_ptr<PushPart> part, Call &call)
{
    const auto &o = call.object();
    const std::string kind = text_field(o, "kind");
    if (!kKinds.count(kind))
        throw Error(400, "Unbekannte Art der Push-Nachricht: " + kind);
    // Builds a PostgreSQL array literal such as {id1,id2}, accepting only UUID-shaped strings. A
    // missing recipients field gives "{}" and leaves the choice to the database.
    std::string ids = "{";
    if (auto *r = field(o, "recipients")) {
        if (!r->is_array())
            throw Error(400, "Das Feld \"recipients\" muss eine Liste von Benutzer-IDs sein");
        if (r->get_array().size() > kMaxRecipients)
            throw Error(400, "Zu viele Empfänger");
        for (const auto &v : r->get_array()) {
            if (!v.is_string() || !text::is_uuid(v.get_string()))
                throw Error(400, "Das Feld \"recipients\" muss eine Liste von Benutzer-IDs sein");
            ids += (ids.size() > 1 ? "," : "") + std::string(v.get_string());
        }
    }
    ids += "}";

    // Who may send this kind to whom is decided in the database, under the caller's role.
    auto query =
        sql("SELECT sender_name, array_to_json(recipient_ids)::text FROM tarnel.push_recipients($1, $2::uuid[])",
            {kind, ids});
    auto plan = co_await call.as_caller(std::move(query), true);
    // Only the first row is read: column 0 is the sender name and column 1 the allowed ids as JSON
    // array text.
    const std::string sender(db::cell(plan.front(), 0, 0));
    const PushText t = push_text(kind, sender, o);
    std::vector<std::string> recipients;
    // Named, not a temporary in the loop head: GCC 12 ends such temporaries early in coroutines.
    const boost::json::value planned = boost::json::parse(db::cell(plan.front(), 0, 1));
    for (const auto &v : planned.as_array())
        recipients.emplace_back(v.as_string());
    // Nothing is sent when the text is empty or no recipient is allowed, and no token lookup
    // happens.
    if (t.body.empty() || recipients.empty())
        co_return ok("sent", boost::json::value(0), "withoutToken",
                     boost::json::value(t.body.empty() ? 0 : recipients.size()));

    std::string list = "{";
    for (const auto &id : recipients)
        list += (list.size() > 1 ? "," : "") + id;
    list += "}";
    auto lookup = sql("SELECT token FROM tarnel.push_tokens($1::uuid[])", {list});
    // Tokens are looked up with server rights, but only for ids the caller-role query returned.
    auto rows = co_await call.as_server(std::move(lookup));
    std::vector<std::string> tokens;
    std::set<std::string> distinct;
    for (int i = 0; i < PQntuples(rows.front().get()); ++i) {
        tokens.emplace_back(db::cell(rows.front(), i, 0));
        distinct.insert(tokens.back());
    }
    // Recipients minus token rows: 3 recipients with 2 tokens gives 1.
    const std::size_t without = recipients.size() - tokens.size();
    if (tokens.empty())
        co_return ok("sent", boost::json::value(0), "withoutToken", boost::json::value(without));
    // A missing push URL matters only once there are tokens; without tokens the call succeeds even
    // when unconfigured.
    if (part->send_url.empty())
        throw Error(503, "Der Push-Dienst ist nicht eingerichtet");

    std::string payload = push_payload(tokens, t);
    auto url = part->send_url;
    auto job = [url, payload] { return post_json(url, payload, 10000); };
    // The job captures the URL and payload by value and calls the blocking post_json with a 10 s
    // timeout.
    PostResult res = co_await offload(std::move(job));
    // Status 0 means no HTTP reply came back; it and any non-2xx status are both logged and
    // answered with 502.
    if (res.status == 0) {
        log::warn("[Push] Push-Dienst nicht erreichbar: " + res.error);
        throw Error(502, "Der Push-Dienst ist nicht erreichbar");
    }
    if (res.status < 200 || res.status >= 300) {
        log::warn("[Push] Push-Dienst antwortet mit HTTP " + std::to_string(res.status));
        throw Error(502, "Der Push-Dienst hat die Nachricht abgelehnt (HTTP " + std::to_string(res.status) + ")");
    }
    // sent counts distinct tokens, matching the de-duplicated payload.
    co_return ok("sent", boost::json::value(distinct.size()), "withoutToken", boost::json::value(without));
}

} // namespace

void register_push(App &app)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string base = app.config.push_url;
    // Trailing slashes are trimmed before "/--/api/v2/push/send" is appended, so a base ending in
    // "/" or "//" still gives one slash; an empty setting leaves send_url empty.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    auto part =
        std::shared_ptr<PushPart>(new PushPart{app, base.empty() ? std::string() : base + "/--/api/v2/push/send"});
    add("push-send", [part](Call &call) { return push_send(part, call); });
}

} // namespace tarnel::functions
