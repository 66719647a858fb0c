#pragma once
// A connection taken over from HTTP (Upgrade), seen through plain interfaces: the route
// decides from the request whether to refuse it with an HTTP answer or to accept it as a
// WebSocket, then talks in whole messages. The wire side lives in server.cpp.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/api_error.hpp"

namespace tarnel::http {

struct Context;

// Close codes of RFC 6455 the server sends.
enum class CloseCode : std::uint16_t {
    normal = 1000,
    going_away = 1001,
    unknown_data = 1003,
    policy_error = 1008,
    too_big = 1009,
    internal_error = 1011,
};

struct WebSocketMessage {
    std::string data;
    bool text = true;
};

class WebSocket {
public:
    virtual ~WebSocket() = default;
    // Where the connection's work runs (timers of its owner belong there too).
    virtual boost::asio::any_io_executor executor() = 0;
    // One whole message; nullopt once the connection is closed, broken or timed out.
    virtual boost::asio::awaitable<std::optional<WebSocketMessage>> read() = 0;
    // Sends one text message in a single frame; false when the connection broke.
    virtual boost::asio::awaitable<bool> write_text(std::string text) = 0;
    // The closing handshake; false when it could not be sent.
    virtual boost::asio::awaitable<bool> close(CloseCode code, std::string reason) = 0;
    // Drops the connection at once; a pending read or write ends.
    virtual void abort() = 0;
};

struct WebSocketOptions {
    std::size_t max_message_bytes = 64u << 10;
};

// The request of an upgrade route, before anything was answered.
class Upgrade {
public:
    virtual ~Upgrade() = default;
    // Method, headers, path, query and the peer's address.
    virtual Context &context() = 0;
    virtual bool is_websocket() const = 0;
    // Answers with the error and closes the connection.
    virtual boost::asio::awaitable<void> refuse(const ApiError &error) = 0;
    // The WebSocket handshake; null when it failed (the connection is then gone).
    virtual boost::asio::awaitable<std::unique_ptr<WebSocket>> accept(WebSocketOptions options) = 0;
};

} // namespace tarnel::http
