/*
 * Fans out database change notifications to WebSocket subscribers. Socket runs one client
 * connection: run reads and decodes messages, handle, join and renew manage its channels, and send
 * queues outgoing text that write_loop drains, woken by cancelling wake_. Feed takes notify
 * payloads in on_notify, runs a process coroutine per change inside a window of limited size, and
 * flush delivers finished changes strictly in arrival order. Feed keeps raw Socket pointers
 * registered by attach and removed by detach, plus a cache of table info that is cleared on reload
 * or reconnect; no locks are taken anywhere.
 */
#include "realtime/feed.hpp"

#include <boost/asio.hpp>
#include <boost/json.hpp>
#include <charconv>

#include "app.hpp"
#include "core/jwt.hpp"
#include "core/log.hpp"

namespace tarnel::realtime {

namespace json = boost::json;
using asio::as_tuple;
using asio::use_awaitable;

namespace {

// The identity Feed uses for its own table and row lookups: the service role with fixed claims, no
// token and no user id.
Caller service_caller()
{
    Caller c;
    c.role = "service_role";
    c.claims = json::object{{"role", "service_role"}};
    c.claims_json = R"({"role":"service_role"})";
    return c;
}

// Only a caller that has a token can expire. A missing or non-numeric exp gives nullopt, which
// deliver treats as never expiring. Doubles are truncated toward zero, so 100.9 gives 100.
std::optional<std::int64_t> expiry(const Caller &c)
{
    if (!c.has_token)
        return std::nullopt;
    auto *e = c.claims.if_contains("exp");
    if (!e)
        return std::nullopt;
    if (e->is_int64())
        return e->as_int64();
    if (e->is_uint64())
        return static_cast<std::int64_t>(e->as_uint64());
    if (e->is_double())
        return static_cast<std::int64_t>(e->as_double());
    return std::nullopt;
}

std::string text_of(const db::Result &r, int row, int col)
{
    return std::string(db::cell(r, row, col));
}

// "{1,3}" -> {1, 3}
std::vector<int> int_array(std::string_view s)
{
    std::vector<int> out;
    int v = 0;
    bool in = false;
    // Any non-digit ends the current number, so signs are not read: "{-2,5}" yields {2, 5}.
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            in = true;
        } else {
            if (in)
                out.push_back(v);
            v = 0;
            in = false;
        }
    }
    if (in)
        out.push_back(v);
    return out;
}

// A trigger value (text) typed by its column: integers and booleans as JSON numbers/booleans.
json::value typed(const json::value &v, const std::string &type)
{
    if (!v.is_string())
        return v;
    std::string_view s = v.as_string();
    // Integer text is converted only when every character parses, so "12x" or an out-of-range
    // value stays a string. For booleans, any text other than "true" becomes false.
    if (type == "integer" || type == "bigint" || type == "smallint") {
        std::int64_t n = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (ec == std::errc() && p == s.data() + s.size())
            return n;
    } else if (type == "boolean") {
        return s == "true";
    }
    return v;
}

} // namespace

// Keys s, t, e and r must be strings, and e must be INSERT, UPDATE or DELETE; anything else gives
// nullopt, and on_notify drops the payload. A missing c becomes an empty timestamp, and k, n and o
// become empty objects when absent or not objects.
std::optional<Change> parse_change(const json::object &o)
{
    auto str = [&](const char *k) -> std::optional<std::string> {
        auto *v = o.if_contains(k);
        if (!v || !v->is_string())
            return std::nullopt;
        return std::string(v->as_string());
    };
    auto obj = [&](const char *k) -> json::object {
        auto *v = o.if_contains(k);
        return v && v->is_object() ? v->as_object() : json::object();
    };
    Change c;
    auto s = str("s"), t = str("t"), e = str("e"), r = str("r"), ts = str("c");
    if (!s || !t || !e || !r)
        return std::nullopt;
    if (*e != "INSERT" && *e != "UPDATE" && *e != "DELETE")
        return std::nullopt;
    c.schema = *s, c.table = *t, c.type = *e, c.rule = *r, c.commit_timestamp = ts.value_or("");
    c.key = obj("k");
    c.new_values = obj("n");
    c.old_values = obj("o");
    if (auto *x = o.if_contains("x"); x && x->is_bool())
        c.values_dropped = x->as_bool();
    return c;
}

// ------------------------------------------------------------------ socket

Socket::Socket(Feed &feed, std::unique_ptr<http::WebSocket> ws, Vsn vsn, Caller base)
    : feed_(feed), ws_(std::move(ws)), vsn_(vsn), base_(std::move(base)), wake_(ws_->executor())
{ }

// self keeps the Socket alive for as long as run and write_loop execute. Once closing_ is set,
// incoming messages are read and discarded so the close handshake can complete. A decoding error
// closes with policy_error, a std::exception from handle is only logged, and leaving the loop
// aborts the socket, which also detaches it from the feed.
asio::awaitable<void> Socket::run()
{
    auto self = shared_from_this();
    feed_.attach(this);
    asio::co_spawn(ws_->executor(), write_loop(), asio::detached);

    while (!dead_) {
        std::optional<http::WebSocketMessage> in = co_await ws_->read();
        if (!in)
            break;
        if (closing_)
            continue;
        if (!in->text) {
            close(http::CloseCode::unknown_data, "Nur Textnachrichten werden angenommen");
            continue;
        }
        Message m;
        try {
            m = decode(in->data, vsn_);
        } catch (const ProtocolError &e) {
            close(http::CloseCode::policy_error, e.what());
            continue;
        }
        try {
            co_await handle(std::move(m));
        } catch (const std::exception &e) {
            log::warn(std::string("[Realtime] Nachricht nicht verarbeitet: ") + e.what());
        }
    }
    abort();
}

// Does nothing once the socket is dead or closing. Limits are checked before queueing: with
// send_queue_bytes at 1000 and 900 bytes queued, a 200-byte message aborts the whole socket
// instead of being queued. Cancelling wake_ ends write_loop's idle wait.
void Socket::send(std::string text)
{
    if (dead_ || closing_)
        return;
    const auto &lim = feed_.limits();
    if (queue_.size() >= lim.send_queue_messages || queued_bytes_ + text.size() > lim.send_queue_bytes) {
        // A reader that cannot keep up must not hold back anybody else: drop it.
        log::warn("[Realtime] Empfänger zu langsam, Verbindung getrennt: " + std::to_string(queue_.size())
                  + " Nachrichten warteten");
        ++feed_.dropped_sockets;
        abort();
        return;
    }
    queued_bytes_ += text.size();
    queue_.push_back(std::move(text));
    wake_.cancel();
}

// Only the first close takes effect, and nothing is sent here; write_loop sends the close frame
// after draining what was queued before it.
void Socket::close(http::CloseCode code, std::string reason)
{
    if (dead_ || closing_)
        return;
    closing_ = true;
    // The close reason travels in a control frame of at most 125 bytes.
    if (reason.size() > 120) {
        reason.resize(120);
        while (!reason.empty() && (static_cast<unsigned char>(reason.back()) & 0xC0) == 0x80)
            reason.pop_back();
        if (!reason.empty() && static_cast<unsigned char>(reason.back()) >= 0xC0)
            reason.pop_back();
    }
    close_code_ = code;
    close_text_ = std::move(reason);
    wake_.cancel();
}

// Detaching runs on every call, repeated ones included; the rest runs once. Cancelling wake_ lets
// write_loop see dead_ and end.
void Socket::abort()
{
    feed_.detach(this);
    if (dead_)
        return;
    dead_ = true;
    ws_->abort();
    wake_.cancel();
}

// Sends one message at a time, queued messages before any close, so a close frame follows
// everything sent earlier. A failed write ends the loop. The loop re-checks queue_ and closing_
// before each wait, so a cancel that came while a write was running loses nothing.
asio::awaitable<void> Socket::write_loop()
{
    auto self = shared_from_this();
    while (!dead_) {
        if (!queue_.empty()) {
            std::string msg = std::move(queue_.front());
            queue_.pop_front();
            queued_bytes_ -= msg.size();
            const bool sent = co_await ws_->write_text(std::move(msg));
            if (!sent)
                break;
            continue;
        }
        if (closing_) {
            const bool closed = co_await ws_->close(close_code_, close_text_);
            if (closed) {
                // Give the peer a moment to answer the close frame, then drop the connection.
                asio::steady_timer t(ws_->executor());
                t.expires_after(std::chrono::seconds(2));
                co_await t.async_wait(as_tuple(use_awaitable));
            }
            break;
        }
        wake_.expires_at(asio::steady_timer::time_point::max());
        co_await wake_.async_wait(as_tuple(use_awaitable));
    }
    abort();
}

// A message the server starts itself: ref is null and join_ref is the channel's, so the client can
// tie it to that join.
void Socket::push(const Channel &ch, const char *event, json::object payload)
{
    Message m;
    m.join_ref = ch.join_ref;
    m.ref = nullptr;
    m.topic = ch.topic;
    m.event = event;
    m.payload = std::move(payload);
    send(encode(m, vsn_));
}

asio::awaitable<void> Socket::handle(Message m)
{
    // Every message on the "phoenix" topic gets an empty ok reply at once, without checking its
    // event.
    if (m.topic == "phoenix") {
        // heartbeat (and anything else on the socket's own topic) is answered at once.
        send(reply(m, true, {}, vsn_));
        co_return;
    }
    if (m.event == "phx_join") {
        co_await join(std::move(m));
        co_return;
    }
    // Every event other than a join needs a topic this socket has already joined.
    auto it = channels.find(m.topic);
    if (it == channels.end()) {
        send(reply(m, false, {{"reason", "Kanal nicht beigetreten (unmatched topic)"}}, vsn_));
        co_return;
    }
    // The channel is removed before the reply, so no later change reaches it; the moved-out copy
    // still supplies the topic and join_ref for phx_close.
    if (m.event == "phx_leave") {
        Channel ch = std::move(it->second);
        channels.erase(it);
        send(reply(m, true, {}, vsn_));
        push(ch, "phx_close", {});
    } else if (m.event == "access_token") {
        co_await renew(std::move(m), it->second);
    } else if (m.event == "broadcast" || m.event == "presence") {
        send(reply(m, false, {{"reason", "Nicht unterstützt: " + m.event}}, vsn_));
    } else {
        send(reply(m, false, {{"reason", "Unbekanntes Ereignis: " + m.event}}, vsn_));
    }
}

// The topic must start with "realtime:" and carry a name, so "realtime:" alone (9 characters) is
// refused. Joining a topic again does not count against max_channels and replaces the earlier
// channel. A token in the payload replaces the connection's base identity for this channel only.
// Each binding must name a table that reports info, and a filter must use one of its allowed
// columns. The first failure answers and stops the join.
asio::awaitable<void> Socket::join(Message m)
{
    auto fail = [&](const std::string &reason) { send(reply(m, false, {{"reason", reason}}, vsn_)); };
    if (m.topic.rfind("realtime:", 0) != 0 || m.topic.size() == 9) {
        fail("Ungültiges Thema \"" + m.topic + "\": erwartet wird realtime:<Name>");
        co_return;
    }
    if (!channels.count(m.topic) && channels.size() >= feed_.limits().max_channels) {
        fail("Zu viele Kanäle auf einer Verbindung (höchstens " + std::to_string(feed_.limits().max_channels) + ")");
        co_return;
    }
    Caller caller = base_;
    if (auto *t = m.payload.if_contains("access_token"); t && !t->is_null()) {
        if (!t->is_string()) {
            fail("access_token muss ein Text sein");
            co_return;
        }
        try {
            caller = caller_from_bearer(feed_.app().config, "Bearer " + std::string(t->as_string()));
        } catch (const ApiError &e) {
            fail(e.what());
            co_return;
        }
    }
    std::vector<Binding> bindings;
    const json::value *changes = nullptr;
    if (auto *c = m.payload.if_contains("config"); c && c->is_object())
        changes = c->as_object().if_contains("postgres_changes");
    if (changes && !changes->is_null()) {
        if (!changes->is_array()) {
            fail("postgres_changes muss eine Liste sein");
            co_return;
        }
        if (changes->as_array().size() > feed_.limits().max_bindings) {
            fail("Zu viele Einträge in postgres_changes (höchstens " + std::to_string(feed_.limits().max_bindings)
                 + ")");
            co_return;
        }
        for (const auto &v : changes->as_array()) {
            Binding b;
            if (auto why = parse_binding(v, b)) {
                fail(*why);
                co_return;
            }
            std::optional<TableInfo> info;
            try {
                info = co_await feed_.table(b.table);
            } catch (const std::exception &e) {
                log::warn(std::string("[Realtime] Tabelle nicht gelesen: ") + e.what());
                fail("Die Datenbank ist gerade nicht erreichbar, bitte später erneut versuchen");
                co_return;
            }
            if (!info) {
                fail("Die Tabelle \"" + b.table + "\" meldet keine Änderungen (nicht freigegeben oder unbekannt)");
                co_return;
            }
            if (!b.filter_column.empty() && !info->filter_columns.count(b.filter_column)) {
                std::string allowed;
                for (auto &c : info->filter_columns)
                    allowed += (allowed.empty() ? "" : ", ") + c;
                fail("Nach der Spalte \"" + b.filter_column + "\" von \"" + b.table
                     + "\" kann nicht gefiltert werden (möglich: " + allowed + ")");
                co_return;
            }
            bindings.push_back(std::move(b));
        }
    }
    // Loads the user's Organisation into this socket's cache, which process later reads to check
    // org-rule rows without a query.
    if (caller.role == "authenticated" && caller.user_id) {
        try {
            co_await feed_.organization(*this, caller);
        } catch (const std::exception &e) {
            log::warn(std::string("[Realtime] Organisation nicht gelesen: ") + e.what());
            fail("Die Datenbank ist gerade nicht erreichbar, bitte später erneut versuchen");
            co_return;
        }
    }
    // The socket may have died during the awaits above; a dead socket gets no channel.
    if (dead_)
        co_return;
    // Binding ids are given only once every check has passed, so a failed join uses up no ids.
    for (auto &b : bindings)
        b.id = ++next_binding_id_;
    Channel ch;
    ch.topic = m.topic;
    // Falls back to the message's ref when the client sent no join_ref.
    ch.join_ref = m.join_ref.is_null() ? m.ref : m.join_ref;
    ch.exp = expiry(caller);
    ch.caller = std::move(caller);
    ch.bindings = std::move(bindings);
    // A new generation per join makes deliver skip changes that were matched against the channel
    // this join replaced.
    ch.generation = ++next_generation_;
    json::array echo;
    for (const auto &b : ch.bindings) {
        json::object o{{"id", b.id}, {"event", b.event}, {"schema", b.schema}, {"table", b.table}};
        if (!b.filter.empty())
            o["filter"] = b.filter;
        echo.push_back(std::move(o));
    }
    // Assigning by topic replaces any earlier channel of the same name.
    auto &stored = channels[m.topic] = std::move(ch);
    send(reply(m, true, {{"postgres_changes", std::move(echo)}}, vsn_));
    // substr(9) removes the "realtime:" prefix for the channel name.
    push(stored, "system",
         {{"channel", m.topic.substr(9)},
          {"extension", "postgres_changes"},
          {"message", "Änderungen abonniert"},
          {"status", "ok"}});
}

// The topic is copied and the channel looked up again after the awaits, because ch may be gone by
// then, left or failed by fail_all_channels. A renewal that succeeds keeps the generation, so
// changes already in flight still reach the channel.
asio::awaitable<void> Socket::renew(Message m, Channel &ch)
{
    auto *t = m.payload.if_contains("access_token");
    std::string topic = ch.topic;
    std::optional<std::string> reason;
    Caller caller;
    if (!t || !t->is_string()) {
        reason = "access_token fehlt";
    } else {
        try {
            caller = caller_from_bearer(feed_.app().config, "Bearer " + std::string(t->as_string()));
        } catch (const ApiError &e) {
            reason = e.what();
        }
    }
    if (!reason && caller.role == "authenticated" && caller.user_id) {
        try {
            co_await feed_.organization(*this, caller);
        } catch (const std::exception &) {
            reason = "Die Datenbank ist gerade nicht erreichbar";
        }
    }
    auto it = channels.find(topic);
    if (dead_ || it == channels.end())
        co_return;
    if (reason) {
        // A refused token ends the channel: the client must join again with a valid one.
        Channel old = std::move(it->second);
        channels.erase(it);
        send(reply(m, false, {{"reason", *reason}}, vsn_));
        push(old, "system",
             {{"channel", topic.substr(9)}, {"extension", "system"}, {"message", *reason}, {"status", "error"}});
        push(old, "phx_close", {});
        co_return;
    }
    // The expiry always comes from the new token; a token without exp removes the expiry check.
    it->second.exp = expiry(caller);
    it->second.caller = std::move(caller);
    send(reply(m, true, {}, vsn_));
}

// ------------------------------------------------------------------ feed

Feed::Feed(App &app, Limits limits) : app_(app), limits_(limits)
{ }

// Caches by name, and a hit returns without any query. A table that reports no row gives nullopt
// and is not cached, so every later lookup of it queries again. Each column entry carries a name
// and a type, and every listed name counts as readable.
asio::awaitable<std::optional<TableInfo>> Feed::table(const std::string &name)
{
    if (auto it = tables_.find(name); it != tables_.end())
        co_return it->second;
    std::vector<db::Statement> q{
        {"SELECT rule, to_jsonb(filter_columns)::text, columns::text FROM realtime.table_info($1)", {name}}};
    db::TxOptions opt;
    opt.read_only = true;
    auto res = co_await app_.db.run_as(service_caller(), q, opt);
    if (PQntuples(res[0].get()) == 0)
        co_return std::nullopt;
    TableInfo info;
    info.rule = text_of(res[0], 0, 0);
    json::value filters = json::parse(text_of(res[0], 0, 1));
    for (auto &v : filters.as_array())
        if (v.is_string())
            info.filter_columns.insert(std::string(v.as_string()));
    json::value columns = json::parse(text_of(res[0], 0, 2));
    info.columns = columns.as_array();
    for (auto &c : info.columns)
        info.readable.insert(std::string(c.as_object().at("name").as_string()));
    tables_[name] = info;
    co_return info;
}

// Cached per socket and per user, including the nullopt result for a user with no Organisation.
// The query runs as the caller itself, not as the service role.
asio::awaitable<std::optional<std::string>> Feed::organization(Socket &s, const Caller &c)
{
    const std::string &uid = *c.user_id;
    if (auto it = s.orgs.find(uid); it != s.orgs.end())
        co_return it->second;
    std::vector<db::Statement> q{{"SELECT tarnel.caller_organization_id()::text", {}}};
    db::TxOptions opt;
    opt.read_only = true;
    auto res = co_await app_.db.run_as(c, q, opt);
    std::optional<std::string> org;
    if (PQntuples(res[0].get()) > 0 && !db::is_null(res[0], 0, 0))
        org = text_of(res[0], 0, 0);
    s.orgs[uid] = org;
    co_return org;
}

// Three kinds of payload: reload clears the table cache, profile refreshes one user's cached
// Organisation, and anything else is parsed as a change. Invalid JSON is ignored. A change starts
// at once while the window has room, otherwise waits in the backlog. When both are full, the
// backlog and this change are dropped and every channel is failed. Example: window 2 and backlog
// 1: the third change waits, the fourth fails every channel.
void Feed::on_notify(const std::string &payload)
{
    json::error_code ec;
    json::value v = json::parse(payload, ec);
    if (ec || !v.is_object())
        return;
    auto &o = v.as_object();
    if (auto *r = o.if_contains("reload")) {
        // A table was (re)published: forget what we knew (the name may be schema-qualified).
        (void)r;
        tables_.clear();
        return;
    }
    if (auto *p = o.if_contains("profile"); p && p->is_string()) {
        asio::co_spawn(app_.ioc, refresh_profile(std::string(p->as_string())), asio::detached);
        return;
    }
    auto c = parse_change(o);
    if (!c)
        return;
    if (window_.size() < limits_.events_in_flight) {
        start(std::move(*c));
    } else if (backlog_.size() < limits_.event_backlog) {
        backlog_.push_back(std::move(*c));
    } else {
        log::warn("[Realtime] Zu viele Änderungen auf einmal, Kanäle werden neu aufgebaut");
        backlog_.clear();
        fail_all_channels("Zu viele Änderungen auf einmal: bitte neu laden");
    }
}

// Sockets are gathered as weak pointers first, since any of them may close during the awaits. The
// cache entry is erased, then read again with the identity from one of the user's channels. When
// no channel belongs to that user, the entry stays erased until the next join or renew reads it.
asio::awaitable<void> Feed::refresh_profile(std::string user_id)
{
    std::vector<std::weak_ptr<Socket>> affected;
    for (Socket *s : sockets_)
        if (s->orgs.count(user_id))
            affected.push_back(s->weak_from_this());
    for (auto &weak : affected) {
        auto s = weak.lock();
        if (!s || !s->alive())
            continue;
        s->orgs.erase(user_id);
        // Any channel of that user carries the caller to look the Organisation up with.
        std::optional<Caller> caller;
        for (auto &[t, ch] : s->channels)
            if (ch.caller.user_id == user_id)
                caller = ch.caller;
        if (!caller)
            continue;
        try {
            co_await organization(*s, *caller);
        } catch (const std::exception &e) {
            log::warn(std::string("[Realtime] Organisation nicht neu gelesen: ") + e.what());
        }
    }
}

// The table cache is cleared on every connect; channels are failed only when lost_ was set before.
void Feed::on_connected()
{
    tables_.clear();
    if (!lost_)
        return;
    lost_ = false;
    // Changes made while the LISTEN connection was down are lost: tell every joined channel so
    // its client joins again and reloads.
    fail_all_channels("Die Verbindung zur Datenbank war unterbrochen: bitte neu laden");
}

// Iterates a copy of sockets_, because push may abort a socket, which detaches it during the loop.
// Channels are moved out first, so deliver finds none and drops changes already in flight, while
// the moved copies still supply the topic and join_ref for phx_error.
void Feed::fail_all_channels(const std::string &reason)
{
    for (Socket *s : std::vector<Socket *>(sockets_.begin(), sockets_.end())) {
        s->orgs.clear();
        auto channels = std::move(s->channels);
        s->channels.clear();
        for (auto &[topic, ch] : channels)
            s->push(ch, "phx_error", {{"reason", reason}});
    }
}

void Feed::shutdown()
{
    // Iterates a copy, since close can end sockets; each socket only queues its going_away close
    // here.
    for (Socket *s : std::vector<Socket *>(sockets_.begin(), sockets_.end()))
        s->close(http::CloseCode::going_away, "Server wird beendet");
}

// The window and the coroutine share the Pending. The completion handler marks it done even after
// an exception, with its targets cleared so nothing is sent, then flushes.
void Feed::start(Change c)
{
    auto p = std::make_shared<Pending>();
    p->change = std::move(c);
    window_.push_back(p);
    asio::co_spawn(app_.ioc, process(p), [this, p](std::exception_ptr e) {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &x) {
                log::warn("[Realtime] Änderung an " + p->change.table + " nicht zugestellt: " + x.what());
            }
            p->targets.clear();
        }
        p->done = true;
        flush();
    });
}

// Delivers only from the front: while change A still runs, a finished B behind it waits, so
// clients receive changes in notify order. Afterwards the backlog refills the window.
void Feed::flush()
{
    while (!window_.empty() && window_.front()->done) {
        auto p = window_.front();
        window_.pop_front();
        deliver(*p);
    }
    while (window_.size() < limits_.events_in_flight && !backlog_.empty()) {
        Change c = std::move(backlog_.front());
        backlog_.pop_front();
        start(std::move(c));
    }
}

// Step one matches bindings against the channels as they are now, and records each channel's
// generation, caller and cached Organisation for the later checks.
asio::awaitable<void> Feed::process(std::shared_ptr<Pending> p)
{
    const Change &c = p->change;
    // 1. Who is interested: bindings on the table, event and filter.
    std::vector<Target> cands;
    for (Socket *s : sockets_) {
        if (!s->alive())
            continue;
        for (auto &[topic, ch] : s->channels) {
            std::vector<std::int64_t> ids;
            for (const auto &b : ch.bindings) {
                if (b.table != c.table || b.schema != c.schema || !b.matches_event(c.type))
                    continue;
                if (!b.filter.empty()) {
                    // With the values dropped, the filter column cannot be compared, so filtered
                    // bindings skip the change.
                    if (c.values_dropped)
                        continue;
                    auto hit = [&](const json::object &vals) {
                        auto *v = vals.if_contains(b.filter_column);
                        return v && v->is_string() && v->as_string() == b.filter_value;
                    };
                    // An update that moves a row out of the filter still reaches the list that held it.
                    if (!hit(c.new_values) && !hit(c.old_values))
                        continue;
                }
                ids.push_back(b.id);
            }
            if (ids.empty())
                continue;
            // One target per channel even when several bindings match; ids lists every matching
            // binding.
            Target t{s->weak_from_this(), topic, ch.generation, std::move(ids), ch.caller, std::nullopt};
            if (ch.caller.user_id)
                if (auto it = s->orgs.find(*ch.caller.user_id); it != s->orgs.end())
                    t.org = it->second;
            cands.push_back(std::move(t));
        }
    }
    if (cands.empty())
        co_return;
    auto info = co_await table(c.table);
    if (!info)
        co_return;

    // 2. Who may see it.
    const bool deleted = c.type == "DELETE";
    const json::object &vals = deleted ? c.old_values : c.new_values;
    // service_role sees every row and any role other than authenticated sees none. An
    // authenticated caller needs the row's string value in the column to equal its cached
    // Organisation, or its user id for any other column.
    auto by_column = [&](const Target &t, const std::string &col) {
        if (t.caller.role == "service_role")
            return true;
        if (t.caller.role != "authenticated")
            return false;
        auto *v = vals.if_contains(col);
        if (!v || !v->is_string())
            return false;
        if (col == "organization_id")
            return t.org && *t.org == v->as_string();
        return t.caller.user_id && *t.caller.user_id == v->as_string();
    };
    std::string rule = c.rule;
    if (rule == "rls" && deleted) {
        // The row is gone, so row security cannot be asked; the key and filter values go only to
        // the row's own Organisation (or person) as far as the table has one.
        rule = info->filter_columns.count("organization_id") ? "org"
               : info->filter_columns.count("user_id")       ? "user"
                                                             : "service";
    }
    std::vector<Target> visible;
    std::string record = "{}";
    const std::string key_json = json::serialize(c.key);
    const std::string table_ref = "\"" + c.schema + "\".\"" + c.table + "\"";
    // The org, user and service rules are decided in memory; only when something is visible is the
    // row loaded once, and a DELETE needs no load.
    if (rule == "org" || rule == "user" || rule == "service") {
        for (auto &t : cands) {
            bool ok = rule == "service" ? t.caller.role == "service_role"
                                        : by_column(t, rule == "org" ? "organization_id" : "user_id");
            if (ok)
                visible.push_back(std::move(t));
        }
        if (visible.empty())
            co_return;
        if (!deleted) {
            std::vector<db::Statement> q{{"SELECT realtime.event_row($1::regclass, $2::jsonb)", {table_ref, key_json}}};
            db::TxOptions opt;
            opt.read_only = true;
            auto res = co_await app_.db.run_as(service_caller(), q, opt);
            if (db::is_null(res[0], 0, 0))
                co_return; // gone meanwhile; its DELETE follows
            record = text_of(res[0], 0, 0);
        }
    } else {
        // 'rls': the row once, and every distinct subscriber identity tested in the same call.
        std::map<std::pair<std::string, std::string>, int> index;
        json::array subs;
        std::vector<int> slot(cands.size());
        for (std::size_t i = 0; i < cands.size(); ++i) {
            auto k = std::make_pair(cands[i].caller.role, cands[i].caller.claims_json);
            auto [it, fresh] = index.emplace(k, static_cast<int>(subs.size()));
            if (fresh)
                subs.push_back(json::object{{"role", k.first}, {"claims", k.second}});
            slot[i] = it->second;
        }
        std::vector<db::Statement> q{{"SELECT realtime.event_row($1::regclass, $2::jsonb)", {table_ref, key_json}},
                                     {"SELECT realtime.rls_visible($1::regclass, $2::jsonb, $3::jsonb)::text",
                                      {table_ref, key_json, json::serialize(subs)}}};
        auto res = co_await app_.db.run_as(service_caller(), q);
        // The row is gone when event_row returns null, and the change is dropped.
        if (db::is_null(res[0], 0, 0))
            co_return;
        record = text_of(res[0], 0, 0);
        auto ok = int_array(db::cell(res[1], 0, 0));
        std::set<int> seen(ok.begin(), ok.end());
        for (std::size_t i = 0; i < cands.size(); ++i)
            if (seen.count(slot[i]))
                visible.push_back(std::move(cands[i]));
        if (visible.empty())
            co_return;
    }

    // 3. The event as every subscriber receives it.
    std::map<std::string, std::string> types;
    for (auto &col : info->columns) {
        auto &o = col.as_object();
        types[std::string(o.at("name").as_string())] = std::string(o.at("type").as_string());
    }
    json::object old_record;
    // For UPDATE and DELETE the key columns are always included, and old values only for columns
    // listed as readable. A column missing from types gets the empty type, and its value stays a
    // string.
    if (c.type != "INSERT") {
        for (auto &[k, v] : c.key)
            old_record[k] = typed(v, types[k]);
        for (auto &[k, v] : c.old_values)
            if (info->readable.count(k))
                old_record[k] = typed(v, types[k]);
    }
    // The row's JSON text goes into the message as PostgreSQL wrote it, without parsing it.
    auto q = [](std::string_view v) { return json::serialize(json::string(v)); };
    std::string data;
    data.reserve(record.size() + 512);
    // Text fields are escaped through q, while record is spliced in as the raw JSON text the
    // database returned.
    data += "{\"schema\":" + q(c.schema) + ",\"table\":" + q(c.table) + ",\"commit_timestamp\":" + q(c.commit_timestamp)
            + ",\"type\":" + q(c.type) + ",\"record\":";
    // A DELETE always carries an empty record; its data is found only in old_record.
    data += deleted ? std::string("{}") : record;
    data += ",\"old_record\":" + json::serialize(old_record) + ",\"columns\":" + json::serialize(info->columns)
            + ",\"errors\":null}";
    p->data = std::move(data);
    p->targets = std::move(visible);
}

// Every target is checked again at delivery: the socket must be alive and the channel still
// present with the same generation, so channels left or joined again in the meantime are skipped.
// An expired token ends the channel: exp 100 closes it at now 101, but at now 100 the change is
// still sent.
void Feed::deliver(Pending &p)
{
    if (p.targets.empty())
        return;
    const std::int64_t now = jwt::now_seconds();
    for (auto &t : p.targets) {
        auto s = t.socket.lock();
        if (!s || !s->alive())
            continue;
        auto it = s->channels.find(t.topic);
        if (it == s->channels.end() || it->second.generation != t.generation)
            continue;
        auto &ch = it->second;
        if (ch.exp && *ch.exp < now) {
            // The token ran out without renewal: the channel ends, as with a refused token.
            Socket::Channel old = std::move(ch);
            s->channels.erase(it);
            s->push(old, "system",
                    {{"channel", t.topic.substr(9)},
                     {"extension", "system"},
                     {"message", "Das Zugriffstoken ist abgelaufen"},
                     {"status", "error"}});
            s->push(old, "phx_close", {});
            continue;
        }
        std::string ids = "[";
        for (std::size_t i = 0; i < t.ids.size(); ++i)
            ids += (i ? "," : "") + std::to_string(t.ids[i]);
        ids += "]";
        std::string topic = json::serialize(json::string(t.topic));
        std::string jr = json::serialize(ch.join_ref);
        std::string msg;
        msg.reserve(p.data.size() + topic.size() + 96);
        // v2 uses the array frame [join_ref, ref, topic, event, payload], v1 the object form; both
        // splice the shared data text without parsing it.
        if (s->vsn() == Vsn::v2) {
            msg = "[" + jr + ",null," + topic + ",\"postgres_changes\",{\"ids\":" + ids + ",\"data\":" + p.data + "}]";
        } else {
            msg = "{\"topic\":" + topic + ",\"event\":\"postgres_changes\",\"payload\":{\"ids\":" + ids
                  + ",\"data\":" + p.data + "},\"ref\":null,\"join_ref\":" + jr + "}";
        }
        s->send(std::move(msg));
        // Counts messages handed to send, including ones whose send aborted the socket instead of
        // queueing them.
        ++delivered;
    }
}

} // namespace tarnel::realtime
