// Load generator for bench/feed.sh: N WebSocket subscribers of one Organisation on one table
// of the change feed; measures delivered events and the latency from the row's commit
// (commit_timestamp) to receipt.
//
//   feed_load <port> <anon key> <jwt secret> <user id prefix file> <table> <org id> <seconds>
// Prints "ready" once every socket has joined, then after <seconds> (plus a quiet period)
// one line: "delivered=<n> p50_ms=<x> p99_ms=<y> max_ms=<z>".
#include <openssl/hmac.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/src.hpp>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;

// Base64url without padding: bytes are shifted into val, and each time six or more bits are
// pending one character is emitted; leftover bits are zero-filled into a final character. "M"
// (0x4D): after the byte bits is 2, 0x4D>>2 = 19 gives 'T', bits drops to -4, then (0x4D00>>4) &
// 0x3F = 16 gives 'Q', so "TQ".
static std::string b64url(const std::string &in)
{
    static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    int val = 0, bits = -6;
    for (unsigned char c : in) {
        val = (val << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(t[(val >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    if (bits > -6)
        out.push_back(t[((val << 8) >> (bits + 8)) & 0x3F]);
    return out;
}

// Builds an HS256 token: base64url header and claims joined by a dot, then the base64url
// HMAC-SHA256 of that string under secret. The claims carry sub, role and aud "authenticated", iat
// now and exp 7200 s (two hours) later.
static std::string mint(const std::string &secret, const std::string &sub)
{
    long now = std::time(nullptr);
    std::string head = b64url(R"({"alg":"HS256","typ":"JWT"})");
    std::string body = b64url(json::serialize(json::object{
        {"sub", sub}, {"role", "authenticated"}, {"aud", "authenticated"}, {"iat", now}, {"exp", now + 7200}}));
    std::string data = head + "." + body;
    // 32 bytes is the SHA-256 output size; HMAC writes the actual length into len.
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char *>(data.data()), data.size(), mac, &len);
    return data + "." + b64url(std::string(reinterpret_cast<char *>(mac), len));
}

// "2026-12-14T09:00:00.123456Z" -> microseconds since the epoch.
static long long parse_ts(const std::string &s)
{
    // Fields are read at fixed offsets of the form shown above; anything shorter than 20
    // characters yields 0.
    std::tm tm{};
    if (s.size() < 20)
        return 0;
    tm.tm_year = std::stoi(s.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(s.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(s.substr(8, 2));
    tm.tm_hour = std::stoi(s.substr(11, 2));
    tm.tm_min = std::stoi(s.substr(14, 2));
    tm.tm_sec = std::stoi(s.substr(17, 2));
    long long us = 0;
    // Fraction digits run from after the dot to the 'Z', right-padded and cut to six: ".123" gives
    // 123000 µs, ".1234567" gives 123456.
    if (s.size() > 20 && s[19] == '.') {
        std::string frac = s.substr(20, s.find('Z') - 20);
        while (frac.size() < 6)
            frac += '0';
        us = std::stoll(frac.substr(0, 6));
    }
    // timegm reads tm as UTC, matching the trailing Z.
    return static_cast<long long>(timegm(&tm)) * 1000000 + us;
}

// Wall-clock microseconds, the same scale parse_ts returns, so the two can be subtracted.
static long long now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One instance is shared by all subscribers; they all run on the single thread inside run_for,
// which is why they update it without locks.
struct Stats {
    std::vector<double> lat_ms;
    int joined = 0;
};

// One socket: connect to localhost, WebSocket handshake with the anon key, a single join asking
// for INSERT changes on table filtered to org, then read frames until a read fails.
static asio::awaitable<void> subscriber(std::string port, std::string anon, std::string token, std::string table,
                                        std::string org, Stats &st, int n)
{
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver res(ex);
    beast::websocket::stream<beast::tcp_stream> ws(ex);
    auto eps = co_await res.async_resolve("127.0.0.1", port, asio::use_awaitable);
    co_await beast::get_lowest_layer(ws).async_connect(eps, asio::use_awaitable);
    // Clears any expiry on the underlying stream so long waits for events are not ended by a
    // timeout.
    beast::get_lowest_layer(ws).expires_never();
    co_await ws.async_handshake("127.0.0.1:" + port, "/realtime/v1/websocket?apikey=" + anon + "&vsn=1.0.0",
                                asio::use_awaitable);
    json::object join{
        {"topic", "realtime:bench"},
        {"event", "phx_join"},
        {"ref", "1"},
        {"join_ref", "1"},
        {"payload",
         json::object{{"access_token", token},
                      {"config", json::object{{"postgres_changes",
                                               json::array{json::object{{"event", "INSERT"},
                                                                        {"schema", "public"},
                                                                        {"table", table},
                                                                        {"filter", "organization_id=eq." + org}}}}}}}}};
    co_await ws.async_write(asio::buffer(json::serialize(join)), asio::use_awaitable);
    beast::flat_buffer buf;
    for (;;) {
        auto [ec, sz] = co_await ws.async_read(buf, asio::as_tuple(asio::use_awaitable));
        if (ec)
            co_return;
        std::string msg = beast::buffers_to_string(buf.data());
        // Empties the buffer so the next frame is read into a clean buffer.
        buf.consume(buf.size());
        // A join reply is recognised by substrings; "ready" is printed once, when the n-th socket
        // has joined.
        if (msg.find("\"phx_reply\"") != std::string::npos && msg.find("\"ok\"") != std::string::npos
            && msg.find("postgres_changes") != std::string::npos) {
            ++st.joined;
            if (st.joined == n)
                std::cout << "ready" << std::endl;
            continue;
        }
        // Latency is receipt time minus the commit_timestamp value (the text after the
        // 20-character key prefix up to the next quote): committed at .100000, received at .150000
        // gives 50.0 ms.
        auto p = msg.find("\"commit_timestamp\":\"");
        if (p == std::string::npos)
            continue;
        p += 20;
        std::string ts = msg.substr(p, msg.find('"', p) - p);
        st.lat_ms.push_back((now_us() - parse_ts(ts)) / 1000.0);
    }
}

int main(int argc, char **argv)
{
    // Eight arguments are required: the usage line from the header comment plus the socket count.
    if (argc != 9) {
        std::cerr << "feed_load <port> <anon key> <jwt secret> <users file> <table> <org> <sockets> <seconds>\n";
        return 2;
    }
    std::string port = argv[1], anon = argv[2], secret = argv[3], users = argv[4], table = argv[5], org = argv[6];
    int n = std::stoi(argv[7]), seconds = std::stoi(argv[8]);
    std::vector<std::string> ids;
    std::ifstream in(users);
    // One user id per line, empty lines skipped; socket i uses ids[i % ids.size()], so ids are
    // reused round-robin.
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            ids.push_back(l);
    asio::io_context ioc(1);
    Stats st;
    for (int i = 0; i < n; ++i)
        asio::co_spawn(ioc, subscriber(port, anon, mint(secret, ids[i % ids.size()]), table, org, st, n),
                       [](std::exception_ptr e) {
                           if (!e)
                               return;
                           try {
                               std::rethrow_exception(e);
                           } catch (const std::exception &x) {
                               std::cerr << "socket: " << x.what() << "\n";
                           }
                       });
    // Join phase, then the measured run and a quiet period for late events.
    ioc.run_for(std::chrono::seconds(20));
    // restart is called before each further run_for on the same io_context.
    ioc.restart();
    std::size_t before = 0;
    ioc.run_for(std::chrono::seconds(seconds + 2));
    // Quiet period: keeps running in 2 s slices until a slice adds no new latency sample.
    for (;;) {
        before = st.lat_ms.size();
        ioc.restart();
        ioc.run_for(std::chrono::seconds(2));
        if (st.lat_ms.size() == before)
            break;
    }
    auto v = st.lat_ms;
    std::sort(v.begin(), v.end());
    // Index q·size, clamped to the last element: with 200 samples, 0.5 picks index 100 and 0.99
    // picks index 198.
    auto pct = [&](double q) {
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
    };
    std::printf("joined=%d delivered=%zu p50_ms=%.1f p99_ms=%.1f max_ms=%.1f\n", st.joined, v.size(), pct(0.5),
                pct(0.99), v.empty() ? 0.0 : v.back());
    return 0;
}
