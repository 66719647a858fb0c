#pragma once
// The channel protocol of the change feed: messages with topic, event, payload, ref and
// join_ref, serialised as JSON objects (vsn 1.0.0) or arrays [join_ref, ref, topic, event,
// payload] (vsn 2.0.0); the postgres_changes bindings of a join and their equality filters.
// No I/O here.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnel::realtime {

enum class Vsn { v1, v2 };

// The socket's serialisation from the `vsn` query parameter; nullopt for an unknown version.
std::optional<Vsn> parse_vsn(std::string_view raw_query);

struct Message {
    boost::json::value join_ref; // string or null
    boost::json::value ref;      // string or null
    std::string topic;
    std::string event;
    boost::json::object payload;
};

struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws ProtocolError for text that is not one well-formed message.
Message decode(std::string_view text, Vsn vsn);
std::string encode(const Message &m, Vsn vsn);

// A reply to the message `to`: phx_reply with {status, response}.
std::string reply(const Message &to, bool ok, boost::json::object response, Vsn vsn);

// One entry of config.postgres_changes.
struct Binding {
    std::int64_t id = 0;
    std::string event;  // "*", "INSERT", "UPDATE", "DELETE"
    std::string schema; // always "public"
    std::string table;
    std::string filter; // as given ("" = none)
    std::string filter_column, filter_value;
    bool matches_event(std::string_view type) const { return event == "*" || event == type; }
};

// Reads one binding; returns a German reason when it is malformed (the table is checked
// against the published tables by the caller).
std::optional<std::string> parse_binding(const boost::json::value &v, Binding &out);

// "column=eq.value" (the only operator of the feed). False when malformed.
bool parse_filter(std::string_view filter, std::string &column, std::string &value);

} // namespace tarnel::realtime
