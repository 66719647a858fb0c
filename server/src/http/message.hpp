#pragma once
// One HTTP exchange as the handlers see it: plain values, no wire library. The listener in
// server.cpp turns what it read into a Request and writes the Response back; handlers never
// touch the connection.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::http {

struct Header {
    std::string name;
    std::string value;
};

// Header names compare without regard to case (RFC 9110).
bool same_header_name(std::string_view a, std::string_view b);

struct Request {
    std::string method; // "GET", "HEAD", "POST", ... as sent
    std::string target; // percent-encoded path and query, as sent
    std::vector<Header> headers;
    std::string body;
    bool keep_alive = true;

    // The first field of that name.
    std::optional<std::string_view> header(std::string_view name) const;
    // Every field of that name, in the order sent.
    std::vector<std::string_view> header_values(std::string_view name) const;
};

struct Response {
    unsigned status = 200;
    std::vector<Header> headers;
    std::string body;

    // Replaces every field of that name by one.
    void set(std::string_view name, std::string value);
    void erase(std::string_view name);
    std::optional<std::string_view> header(std::string_view name) const;
};

} // namespace tarnel::http
