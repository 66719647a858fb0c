#pragma once
// The change feed's hub: the open sockets with their joined channels, the notifications of
// the LISTEN connection, and the decision who receives which event.
//
// Visibility follows the rule a table was published with (realtime.publish): 'org' and
// 'user' compare the row's organization_id / user_id with what the hub knows about the
// subscriber (its Organisation is looked up once per socket and user, and again when the
// profile changes), without a query per subscriber; 'rls' checks every interested subscriber
// in one database call per event. The row is read once per event. Events are delivered in
// the order they were committed; several are processed at once.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/caller.hpp"
#include "http/server.hpp"
#include "http/websocket.hpp"
#include "realtime/protocol.hpp"

namespace tarnel {
class App;
}

namespace tarnel::realtime {

namespace asio = boost::asio;

struct Limits {
    std::size_t send_queue_messages = 1000; // TARNEL_REALTIME_SEND_QUEUE
    std::size_t send_queue_bytes = 16u << 20;
    std::size_t max_message_bytes = 256u << 10;
    std::size_t max_channels = 100;
    std::size_t max_bindings = 100;
    std::size_t events_in_flight = 4;
    std::size_t event_backlog = 20000;
};

struct TableInfo {
    std::string rule; // org | user | rls
    std::set<std::string> filter_columns;
    std::set<std::string> readable; // columns a signed-in user may read
    boost::json::array columns;     // [{name, type}] of those
};

// A change as the trigger announced it.
struct Change {
    std::string schema, table, type, rule, commit_timestamp;
    boost::json::object key, new_values, old_values; // text or null values
    bool values_dropped = false;                     // payload was too large for the filter values
};
std::optional<Change> parse_change(const boost::json::object &o);

class Feed;

class Socket : public std::enable_shared_from_this<Socket> {
public:
    // `ws` is an accepted WebSocket.
    Socket(Feed &feed, std::unique_ptr<http::WebSocket> ws, Vsn vsn, Caller base);
    asio::awaitable<void> run();

    struct Channel {
        std::string topic;
        boost::json::value join_ref;
        Caller caller;
        std::optional<std::string> org; // the subscriber's Organisation
        std::optional<std::int64_t> exp;
        std::vector<Binding> bindings;
        std::uint64_t generation = 0;
    };

    // Queues a text message; closes the socket when its queue is full.
    void send(std::string text);
    // Polite close (close frame with code and reason) after what is queued.
    void close(http::CloseCode code, std::string reason);
    // Drops the connection at once.
    void abort();
    bool alive() const { return !dead_; }
    Vsn vsn() const { return vsn_; }

    std::map<std::string, Channel> channels;
    // user id -> Organisation (nullopt: none), shared by the socket's channels.
    std::map<std::string, std::optional<std::string>> orgs;

private:
    friend class Feed;
    asio::awaitable<void> write_loop();
    asio::awaitable<void> handle(Message m);
    asio::awaitable<void> join(Message m);
    asio::awaitable<void> renew(Message m, Channel &ch);
    void push(const Channel &ch, const char *event, boost::json::object payload);

    Feed &feed_;
    std::unique_ptr<http::WebSocket> ws_;
    Vsn vsn_;
    Caller base_;
    asio::steady_timer wake_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    bool dead_ = false, closing_ = false;
    http::CloseCode close_code_ = http::CloseCode::normal;
    std::string close_text_;
    std::int64_t next_binding_id_ = 0;
    std::uint64_t next_generation_ = 0;
};

class Feed {
public:
    Feed(App &app, Limits limits);
    void attach(Socket *s) { sockets_.insert(s); }
    void detach(Socket *s) { sockets_.erase(s); }

    App &app() { return app_; }
    const Limits &limits() const { return limits_; }

    // The published table or nullopt; throws db errors.
    asio::awaitable<std::optional<TableInfo>> table(const std::string &name);
    // The caller's Organisation (cached per socket).
    asio::awaitable<std::optional<std::string>> organization(Socket &s, const Caller &c);

    void on_notify(const std::string &payload);
    void on_disconnected() { lost_ = true; }
    void on_connected();
    void shutdown();

    // Counters for the log and tests.
    std::uint64_t delivered = 0, dropped_sockets = 0;

private:
    struct Target {
        std::weak_ptr<Socket> socket;
        std::string topic;
        std::uint64_t generation;
        std::vector<std::int64_t> ids;
        Caller caller;
        std::optional<std::string> org;
    };
    struct Pending {
        Change change;
        bool done = false;
        std::vector<Target> targets; // after processing: those that may see it
        std::string data;            // serialised `data` object
    };
    void start(Change c);
    void flush();
    void deliver(Pending &p);
    asio::awaitable<void> process(std::shared_ptr<Pending> p);
    asio::awaitable<void> refresh_profile(std::string user_id);
    void fail_all_channels(const std::string &reason);

    App &app_;
    Limits limits_;
    std::set<Socket *> sockets_;
    std::map<std::string, TableInfo> tables_;
    std::deque<std::shared_ptr<Pending>> window_;
    std::deque<Change> backlog_;
    bool lost_ = false;
};

} // namespace tarnel::realtime
