/*
 * Decodes and encodes channel protocol messages in two wire forms: v2 as a five-element array
 * [join_ref, ref, topic, event, payload], v1 as an object with those keys. parse_vsn picks the
 * form from a query string. decode checks an incoming frame's shape and throws ProtocolError when
 * it is wrong. encode and reply build outgoing frames. parse_binding and parse_filter check one
 * postgres_changes entry, filling a Binding or returning a German error text.
 */
#include "realtime/protocol.hpp"

#include <boost/json.hpp>
#include <cctype>

namespace tarnel::realtime {

namespace json = boost::json;

// The first "vsn=" pair decides: "1.0.0" gives v1, "2.0.0" gives v2, and any other value gives
// nullopt; later pairs are not read. For example, "a=1&vsn=2.0.0" gives v2.
std::optional<Vsn> parse_vsn(std::string_view q)
{
    // Default (no vsn) is the object form.
    while (!q.empty()) {
        auto amp = q.find('&');
        std::string_view kv = q.substr(0, amp);
        // When no '&' remains, q becomes empty, so the loop ends after this pair.
        q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
        if (kv.substr(0, 4) != "vsn=")
            continue;
        std::string_view v = kv.substr(4);
        if (v == "1.0.0")
            return Vsn::v1;
        if (v == "2.0.0")
            return Vsn::v2;
        return std::nullopt;
    }
    return Vsn::v1;
}

namespace {
// Refs may be null, text or integers; doubles, booleans, arrays and objects are rejected.
bool ref_like(const json::value &v)
{
    return v.is_null() || v.is_string() || v.is_int64() || v.is_uint64();
}
} // namespace

Message decode(std::string_view text, Vsn vsn)
{
    json::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec)
        throw ProtocolError("Nachricht ist kein gültiges JSON");
    Message m;
    const json::value *jr = nullptr, *ref = nullptr, *topic = nullptr, *event = nullptr, *payload = nullptr;
    if (vsn == Vsn::v2) {
        if (!v.is_array() || v.as_array().size() != 5)
            throw ProtocolError("Nachricht ist kein Feld mit fünf Einträgen");
        auto &a = v.as_array();
        jr = &a[0], ref = &a[1], topic = &a[2], event = &a[3], payload = &a[4];
    } else {
        if (!v.is_object())
            throw ProtocolError("Nachricht ist kein JSON-Objekt");
        auto &o = v.as_object();
        // A missing key points at this static null, so an absent join_ref or ref passes ref_like,
        // while an absent topic or event fails the text check.
        static const json::value null;
        auto get = [&](const char *k) {
            auto *p = o.if_contains(k);
            return p ? p : &null;
        };
        jr = get("join_ref"), ref = get("ref"), topic = get("topic"), event = get("event"), payload = get("payload");
    }
    if (!topic->is_string() || !event->is_string())
        throw ProtocolError("topic und event müssen Texte sein");
    if (!ref_like(*jr) || !ref_like(*ref))
        throw ProtocolError("ref und join_ref müssen Texte sein");
    // A null or missing payload is accepted and leaves m.payload empty.
    if (!payload->is_object() && !payload->is_null())
        throw ProtocolError("payload muss ein Objekt sein");
    m.join_ref = *jr;
    m.ref = *ref;
    m.topic = std::string(topic->as_string());
    m.event = std::string(event->as_string());
    if (payload->is_object())
        m.payload = payload->as_object();
    return m;
}

std::string encode(const Message &m, Vsn vsn)
{
    // The v2 output uses the same element order that decode reads.
    if (vsn == Vsn::v2)
        return json::serialize(json::array{m.join_ref, m.ref, json::string(m.topic), json::string(m.event), m.payload});
    json::object o;
    o["topic"] = m.topic;
    o["event"] = m.event;
    o["payload"] = m.payload;
    o["ref"] = m.ref;
    o["join_ref"] = m.join_ref;
    return json::serialize(o);
}

// The reply copies join_ref, ref and topic from the request so the client can match it; the
// payload is {status: "ok"|"error", response}.
std::string reply(const Message &to, bool ok, json::object response, Vsn vsn)
{
    Message r;
    r.join_ref = to.join_ref;
    r.ref = to.ref;
    r.topic = to.topic;
    r.event = "phx_reply";
    r.payload["status"] = ok ? "ok" : "error";
    r.payload["response"] = std::move(response);
    return encode(r, vsn);
}

// Accepts "column=eq.value". The column must not be empty and may hold only letters, digits or
// '_'. The value is everything after the first "=eq." and may be empty, so "org_id=eq.=eq.x" gives
// column org_id and value "=eq.x".
bool parse_filter(std::string_view f, std::string &column, std::string &value)
{
    auto pos = f.find("=eq.");
    if (pos == std::string_view::npos || pos == 0)
        return false;
    std::string_view col = f.substr(0, pos);
    for (char c : col)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    column = std::string(col);
    value = std::string(f.substr(pos + 4));
    return true;
}

std::optional<std::string> parse_binding(const json::value &v, Binding &out)
{
    if (!v.is_object())
        return "Eintrag in postgres_changes ist kein Objekt";
    const auto &o = v.as_object();
    // A missing or null key takes dflt, and a null dflt makes the key required; a value that is
    // not a string fails.
    auto text = [&](const char *k, std::string &dst, const char *dflt) -> bool {
        auto *p = o.if_contains(k);
        if (!p || p->is_null()) {
            if (!dflt)
                return false;
            dst = dflt;
            return true;
        }
        if (!p->is_string())
            return false;
        dst = std::string(p->as_string());
        return true;
    };
    if (!text("event", out.event, "*"))
        return "event muss ein Text sein";
    // Event is uppercased before the check, so "insert" is accepted and stored as INSERT.
    for (auto &c : out.event)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (out.event != "*" && out.event != "INSERT" && out.event != "UPDATE" && out.event != "DELETE")
        return "Unbekanntes Ereignis \"" + out.event + "\" (erlaubt: *, INSERT, UPDATE, DELETE)";
    if (!text("schema", out.schema, "public"))
        return "schema muss ein Text sein";
    if (out.schema != "public")
        return "Nur das Schema public ist verfügbar, nicht \"" + out.schema + "\"";
    // Table has no default, so a missing, null or empty table is rejected.
    if (!text("table", out.table, nullptr) || out.table.empty())
        return "Tabelle fehlt (table)";
    if (!text("filter", out.filter, ""))
        return "filter muss ein Text sein";
    // An empty filter means no filter, and filter_column and filter_value are then left unchanged.
    if (!out.filter.empty() && !parse_filter(out.filter, out.filter_column, out.filter_value))
        return "Ungültiger Filter \"" + out.filter + "\": erwartet wird Spalte=eq.Wert";
    return std::nullopt;
}

} // namespace tarnel::realtime
