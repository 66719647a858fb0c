#pragma once
// A small synchronous WebSocket client for the feed tests: sends protocol messages (vsn 1.0.0
// objects or 2.0.0 arrays) and waits for incoming ones with a timeout.
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace tarnel::test {

// One received message in object form, whatever the socket's serialisation.
struct WsMessage {
    std::string topic, event;
    boost::json::value ref, join_ref;
    boost::json::object payload;
};

class WsClient {
public:
    // Connects to /realtime/v1/websocket?<query>; ok() tells whether the upgrade succeeded.
    WsClient(unsigned short port, const std::string &query, bool v2 = false);
    bool ok() const { return ok_; }
    int http_status() const { return http_status_; }

    // Sends a message; returns the ref used.
    std::string send(const std::string &topic, const std::string &event, const boost::json::object &payload,
                     const std::string &join_ref = {});
    void send_raw(const std::string &text, bool binary = false);

    // The next message, or nullopt after `timeout` or when the connection ended.
    std::optional<WsMessage> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The next message on `topic` with `event` (others on the way are dropped).
    std::optional<WsMessage> wait_for(const std::string &topic, const std::string &event,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Joins and returns the reply's payload ({status, response}); the join_ref is remembered.
    boost::json::object join(const std::string &topic, const boost::json::array &changes, const std::string &token);
    std::string join_ref(const std::string &topic) const;

    // True once the server closed the connection (after reading what was still in flight).
    bool closed() const { return closed_; }
    boost::beast::websocket::close_reason close_reason() const { return ws_.reason(); }
    void close();

private:
    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{ioc_};
    boost::beast::flat_buffer buf_;
    std::deque<WsMessage> inbox_;
    std::map<std::string, std::string> join_refs_;
    bool ok_ = false, v2_ = false, reading_ = false, closed_ = false;
    int http_status_ = 0;
    int ref_ = 0;
};

} // namespace tarnel::test
