#pragma once
// push-send: push messages to colleagues' phones through the mobile push service. The server
// checks sender and recipients (tarnel.push_recipients, under the caller's role), reads the
// tokens itself (tarnel.push_tokens, as the server) and forwards one request; clients never
// see a token.
#include <boost/json/object.hpp>
#include <string>
#include <vector>

namespace tarnel {
class App;
}

namespace tarnel::functions {

struct PushText {
    std::string title, body;
};

// Title and body of a message of `kind` from the request's fields and the sender's name
// (empty when the profile has none). Throws functions::Error (400) for unknown kinds and
// missing or malformed fields. An empty body means nothing is to be sent (empty reminder).
PushText push_text(const std::string &kind, const std::string &sender_name, const boost::json::object &fields);

// The request body for the push service: one message per distinct token, in order.
std::string push_payload(const std::vector<std::string> &tokens, const PushText &text);

struct PostResult {
    long status = 0;   // HTTP status, 0 when no answer came
    std::string error; // transport failure (never contains the body)
};
// Blocking HTTP POST of a JSON body with Content-Type and Accept application/json.
PostResult post_json(const std::string &url, const std::string &body, long timeout_ms);

void register_push(App &app);

} // namespace tarnel::functions
