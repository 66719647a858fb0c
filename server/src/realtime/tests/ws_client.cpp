#include "ws_client.hpp"

#include <fcntl.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tarnel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;

// If the connection fails, ok_ stays false and http_status_ stays 0. If the upgrade fails, ok_ is
// false but the status line the server answered with is still recorded, so a test can check why
// the handshake was refused.
WsClient::WsClient(unsigned short port, const std::string &query, bool v2) : v2_(v2)
{
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec)
        return;
    // Child processes the test starts later (a database cluster) must not inherit the socket,
    // or closing it here would not end the connection.
    ::fcntl(beast::get_lowest_layer(ws_).socket().native_handle(), F_SETFD, FD_CLOEXEC);
    beast::websocket::response_type res;
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), "/realtime/v1/websocket?" + query, ec);
    http_status_ = res.result_int();
    ok_ = !ec;
}

std::string WsClient::send(const std::string &topic, const std::string &event, const json::object &payload,
                           const std::string &join_ref)
{
    // Refs count from 1 for each client, so the third message sent carries ref "3".
    std::string ref = std::to_string(++ref_);
    json::value jr = join_ref.empty() ? json::value(nullptr) : json::value(join_ref);
    // A join's join_ref is its own ref, whatever join_ref was passed in.
    if (event == "phx_join")
        jr = ref;
    std::string text;
    // The v2 array is positional: join_ref, ref, topic, event, payload.
    if (v2_)
        text = json::serialize(json::array{jr, json::string(ref), json::string(topic), json::string(event), payload});
    else
        text = json::serialize(
            json::object{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}, {"join_ref", jr}});
    send_raw(text);
    return ref;
}

// Write errors are dropped. A dead connection shows up later as an empty next() or as closed().
void WsClient::send_raw(const std::string &text, bool binary)
{
    boost::system::error_code ec;
    ws_.binary(binary);
    ws_.write(asio::buffer(text), ec);
}

std::optional<WsMessage> WsClient::next(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A read that is still pending after an earlier timed-out call is reused rather than started
    // again; reading_ stays true until its handler runs.
    while (inbox_.empty() && !closed_) {
        if (!reading_) {
            reading_ = true;
            ws_.async_read(buf_, [this](boost::system::error_code ec, std::size_t) {
                reading_ = false;
                // Any read error, including an orderly close by the server, ends the wait for
                // good. Messages already in inbox_ are still handed out.
                if (ec) {
                    closed_ = true;
                    ioc_.stop();
                    return;
                }
                // A frame that is not JSON or has the wrong shape makes the handler throw. The
                // exception leaves run_for and reaches the caller of next.
                json::value v = json::parse(beast::buffers_to_string(buf_.data()));
                buf_.consume(buf_.size());
                WsMessage m;
                if (v.is_array()) {
                    auto &a = v.as_array();
                    m.join_ref = a[0], m.ref = a[1], m.topic = a[2].as_string(), m.event = a[3].as_string();
                    m.payload = a[4].as_object();
                } else {
                    auto &o = v.as_object();
                    m.topic = o.at("topic").as_string(), m.event = o.at("event").as_string();
                    // A missing ref or join_ref becomes null, the same as an explicit null.
                    m.ref = o.contains("ref") ? o.at("ref") : nullptr;
                    m.join_ref = o.contains("join_ref") ? o.at("join_ref") : nullptr;
                    m.payload = o.at("payload").as_object();
                }
                inbox_.push_back(std::move(m));
                // Stopping the context makes run_for return now, instead of waiting out the rest
                // of the timeout.
                ioc_.stop();
            });
        }
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        // An earlier stop() or an exhausted run leaves the context stopped, and run_for would then
        // return immediately without doing any work.
        ioc_.restart();
        ioc_.run_for(left);
    }
    if (inbox_.empty())
        return std::nullopt;
    WsMessage m = std::move(inbox_.front());
    inbox_.pop_front();
    return m;
}

std::optional<WsMessage> WsClient::wait_for(const std::string &topic, const std::string &event,
                                            std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The remaining time is recomputed on each pass, so messages that don't match use up the
        // same overall budget. For example, with a 10 s timeout and 3 s spent on other topics,
        // next gets about 7 s.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto m = next(left);
        if (!m)
            return std::nullopt;
        if (m->topic == topic && m->event == event)
            return m;
    }
}

json::object WsClient::join(const std::string &topic, const json::array &changes, const std::string &token)
{
    // The join asks for no broadcast echo and an empty presence key, and passes the caller's
    // postgres_changes list unchanged.
    json::object payload{{"config", json::object{{"broadcast", json::object{{"self", false}}},
                                                 {"presence", json::object{{"key", ""}}},
                                                 {"postgres_changes", changes}}}};
    if (!token.empty())
        payload["access_token"] = token;
    std::string ref = send(topic, "phx_join", payload);
    join_refs_[topic] = ref;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Other messages that arrive while waiting are discarded. The reply is matched by topic, the
    // phx_reply event and a ref equal to this join's ref. After 15 s the result is a made-up
    // object with status "timeout".
    while (std::chrono::steady_clock::now() < deadline) {
        auto m = next(std::chrono::seconds(15));
        if (!m)
            break;
        if (m->topic == topic && m->event == "phx_reply" && m->ref == json::value(ref))
            return m->payload;
    }
    return {{"status", "timeout"}};
}

std::string WsClient::join_ref(const std::string &topic) const
{
    auto it = join_refs_.find(topic);
    return it == join_refs_.end() ? std::string() : it->second;
}

// Only the TCP socket is closed; no close frame is sent, so the server sees the connection drop.
// closed_ makes later next calls stop waiting.
void WsClient::close()
{
    boost::system::error_code ec;
    beast::get_lowest_layer(ws_).close();
    closed_ = true;
    (void)ec;
}

} // namespace tarnel::test
