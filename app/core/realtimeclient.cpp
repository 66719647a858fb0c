/*
 * Keeps a Phoenix-protocol websocket to the backend's realtime endpoint and routes database change
 * events to per-channel handlers. RealtimeClient owns the socket, the heartbeat and reconnect
 * timers and the channel list; each RealtimeChannel holds its bindings, its join state and its own
 * rejoin and join-timeout timers. subscribe() marks a channel wanted and asks the client to join
 * it. Without a connection, the client opens the socket and its connected handler joins every
 * wanted channel; otherwise it fetches an access token and sends phx_join. onText matches replies
 * by ref, records the server's binding ids and dispatches postgres_changes payloads, while losses
 * and rejections lead to backoff-timed rejoins or reconnects.
 */
#include "core/realtimeclient.h"
#include "core/authclient.h"
#include "core/backendclient.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace tarnel {

namespace phoenix {

// Serialises one frame as compact JSON. An empty joinRef is sent as JSON null rather than an empty
// string, as for heartbeats.
QByteArray encode(const QString &topic, const QString &event, const QJsonObject &payload, const QString &ref,
                  const QString &joinRef)
{
    QJsonObject m{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}};
    m.insert("join_ref", joinRef.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(joinRef));
    return QJsonDocument(m).toJson(QJsonDocument::Compact);
}

// Builds one postgres_changes entry per binding, in binding order, which onText relies on when it
// pairs the reply's ids with m_bindings by index. The filter key is added only when set, and the
// token only when non-empty.
QJsonObject joinPayload(const QList<ChangeBinding> &bindings, const QString &accessToken)
{
    QJsonArray changes;
    for (const ChangeBinding &b : bindings) {
        QJsonObject o{{"event", b.event}, {"schema", b.schema}, {"table", b.table}};
        if (!b.filter.isEmpty())
            o.insert("filter", b.filter);
        changes.append(o);
    }
    QJsonObject config{{"broadcast", QJsonObject{{"ack", false}, {"self", false}}},
                       {"presence", QJsonObject{{"key", ""}}},
                       {"postgres_changes", changes},
                       {"private", false}};
    QJsonObject p{{"config", config}};
    if (!accessToken.isEmpty())
        p.insert("access_token", accessToken);
    return p;
}

// Reads the type from data.type, falling back to data.eventType, and upper-cases it so later
// comparisons with INSERT, UPDATE and DELETE are exact. If neither is present it returns false
// before touching out. The top-level ids name the server bindings this change matched.
bool decodeChange(const QJsonObject &payload, ChangeEvent *out)
{
    const QJsonObject data = payload.value("data").toObject();
    const QString type = data.value("type").toString(data.value("eventType").toString());
    if (type.isEmpty())
        return false;
    out->type = type.toUpper();
    out->schema = data.value("schema").toString();
    out->table = data.value("table").toString();
    out->commitTimestamp = data.value("commit_timestamp").toString();
    out->record = data.value("record").toObject();
    out->oldRecord = data.value("old_record").toObject();
    out->ids.clear();
    for (const QJsonValue &v : payload.value("ids").toArray())
        out->ids.append(qint64(v.toDouble()));
    return true;
}

// Local match used when the event has no server ids or the binding has none. The event type
// compares case-insensitively unless it is "*", and an empty or "*" schema or table matches any.
bool matches(const ChangeBinding &b, const ChangeEvent &e)
{
    if (b.event != QStringLiteral("*") && b.event.compare(e.type, Qt::CaseInsensitive) != 0)
        return false;
    if (!b.schema.isEmpty() && b.schema != QStringLiteral("*") && b.schema != e.schema)
        return false;
    if (!b.table.isEmpty() && b.table != QStringLiteral("*") && b.table != e.table)
        return false;
    if (b.filter.isEmpty())
        return true;
    // "column=eq.value": compare with the new row, or with the old one for deletes.
    const int eq = b.filter.indexOf(QStringLiteral("=eq."));
    if (eq < 0)
        return true; // other operators are left to the server
    // Example: "room_id=eq.42" splits into column room_id and value 42. A JSON number 42 in the
    // row is rendered by QString::number as "42", so it matches.
    const QString column = b.filter.left(eq);
    const QString value = b.filter.mid(eq + 4);
    const QJsonObject &row = e.type == QStringLiteral("DELETE") ? e.oldRecord : e.record;
    const QJsonValue v = row.value(column);
    if (v.isUndefined())
        return true; // the server sent only some columns; it filtered already
    const QString text = v.isDouble() ? QString::number(v.toDouble()) : v.toVariant().toString();
    return text == value;
}

QUrl socketUrl(const QUrl &backend, const QString &apiKey)
{
    QUrl u = backend;
    u.setScheme(backend.scheme() == QStringLiteral("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    QString path = backend.path();
    if (path.endsWith(u'/'))
        path.chop(1);
    u.setPath(path + QStringLiteral("/realtime/v1/websocket"));
    QUrlQuery q;
    if (!apiKey.isEmpty())
        q.addQueryItem(QStringLiteral("apikey"), QString::fromLatin1(QUrl::toPercentEncoding(apiKey)));
    q.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
    u.setQuery(q);
    return u;
}

// Attempt 0 waits 1000 ms, 1 waits 2000 and 2 waits 5000, while 3 and above stay at 10000. A
// negative attempt clamps to the first step.
int backoffMs(int attempt)
{
    static const int steps[] = {1000, 2000, 5000, 10000};
    return steps[std::clamp(attempt, 0, 3)];
}

} // namespace phoenix

// ---------------------------------------------------------------- channel

RealtimeChannel::RealtimeChannel(RealtimeClient *client, const QString &name)
    : QObject(client), m_client(client), m_name(name)
{
    // Both timers are single-shot and started explicitly. The rejoin timer retries only while the
    // channel is still wanted, and the join timeout turns a join still pending into Errored with a
    // delayed retry.
    m_rejoinTimer.setSingleShot(true);
    m_joinTimeout.setSingleShot(true);
    connect(&m_rejoinTimer, &QTimer::timeout, this, [this] {
        if (m_wanted)
            m_client->join(this);
    });
    connect(&m_joinTimeout, &QTimer::timeout, this, [this] {
        if (m_status != Status::Joining)
            return;
        qWarning().noquote() << "[Realtime] Kanal" << m_name << "antwortet nicht:"
                             << "Zeitüberschreitung";
        setStatus(Status::Errored);
        // m_attempt grows with each failed join so retries wait longer; a successful join reply
        // resets it in onText.
        m_rejoinTimer.start(phoenix::backoffMs(m_attempt++));
    });
}

// A serverId of -1 marks a binding without a server id. join resets every binding to -1, and the
// join reply fills them in by position.
RealtimeChannel &RealtimeChannel::on(const ChangeBinding &binding, std::function<void(const ChangeEvent &)> handler)
{
    m_bindings.append({binding, std::move(handler), -1});
    return *this;
}

// A second call does nothing while the channel is wanted; remove() clears that flag.
void RealtimeChannel::subscribe()
{
    if (m_wanted)
        return;
    m_wanted = true;
    m_client->join(this);
}

void RealtimeChannel::remove()
{
    m_client->removeChannel(this);
}

// statusChanged fires only on a real transition, so setting the same status again emits nothing.
void RealtimeChannel::setStatus(Status s)
{
    if (m_status == s)
        return;
    m_status = s;
    emit statusChanged(s);
}

void RealtimeChannel::dispatch(const ChangeEvent &event)
{
    for (const Binding &b : std::as_const(m_bindings)) {
        // When the event carries server ids and the binding has one, membership in those ids
        // decides. Otherwise phoenix::matches compares locally, and every matching binding with a
        // handler runs, so one event can reach several handlers.
        const bool hit =
            event.ids.isEmpty() || b.serverId < 0 ? phoenix::matches(b.change, event) : event.ids.contains(b.serverId);
        if (hit && b.handler)
            b.handler(event);
    }
}

// ---------------------------------------------------------------- client

RealtimeClient::RealtimeClient(BackendClient *client) : QObject(client), m_client(client)
{
    // The heartbeat repeats every kHeartbeatMs while connected. The reconnect timer is single-shot
    // and calls ensureConnected after a backoff.
    m_heartbeat.setInterval(kHeartbeatMs);
    connect(&m_heartbeat, &QTimer::timeout, this, &RealtimeClient::sendHeartbeat);
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &RealtimeClient::ensureConnected);
    // On connect, the retry counter resets, any stale heartbeat ref is dropped and every wanted
    // channel is joined; joins requested while offline complete here.
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        m_connecting = false;
        m_connected = true;
        m_reconnectAttempt = 0;
        m_pendingHeartbeat.clear();
        m_heartbeat.start();
        emit connectedChanged(true);
        for (const auto &ch : std::as_const(m_channels))
            if (ch && ch->m_wanted)
                join(ch);
    });
    connect(&m_socket, &QWebSocket::disconnected, this, &RealtimeClient::onDisconnected);
    // A connection attempt that fails never reports "disconnected"; its state change does.
    connect(&m_socket, &QWebSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            onDisconnected();
    });
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &RealtimeClient::onText);
    // Sign-out removes all channels, which also closes the socket once none is wanted. Sign-in,
    // token refresh and MFA verification push the new token to subscribed channels.
    connect(m_client->auth(), &AuthClient::authStateChanged, this, [this](AuthClient::Event e) {
        if (e == AuthClient::Event::SignedOut)
            removeAllChannels();
        else if (e == AuthClient::Event::TokenRefreshed || e == AuthClient::Event::SignedIn
                 || e == AuthClient::Event::MfaChallengeVerified)
            pushToken();
    });
}

RealtimeClient::~RealtimeClient()
{
    // Signals are disconnected first so that the state change caused by abort does not reach
    // onDisconnected during destruction.
    m_socket.disconnect(this);
    m_socket.abort();
}

QString RealtimeClient::nextRef()
{
    // Pre-increments the counter, so each call returns a new decimal ref; join and heartbeat
    // replies are matched by it.
    return QString::number(++m_ref);
}

RealtimeChannel *RealtimeClient::channel(const QString &name)
{
    // The channel is parented to the client and is not joined until subscribe() is called.
    auto *ch = new RealtimeChannel(this, name);
    m_channels.append(ch);
    return ch;
}

RealtimeChannel *RealtimeClient::subscribeTable(const QString &channelName, const QString &table, const QString &filter,
                                                TableHandlers handlers, const QString &event)
{
    RealtimeChannel *ch = channel(channelName);
    ChangeBinding b;
    b.event = event;
    b.table = table;
    b.filter = filter;
    // The lambda copies the handlers struct and routes by type: inserts get the new record,
    // updates get both records and deletes get the old record.
    ch->on(b, [h = handlers](const ChangeEvent &e) {
        if (e.type == QStringLiteral("INSERT") && h.onInsert)
            h.onInsert(e.record);
        else if (e.type == QStringLiteral("UPDATE") && h.onUpdate)
            h.onUpdate(e.record, e.oldRecord);
        else if (e.type == QStringLiteral("DELETE") && h.onDelete)
            h.onDelete(e.oldRecord);
    });
    // Using the channel as context ties this connection's lifetime to the channel.
    if (handlers.onResubscribed)
        connect(ch, &RealtimeChannel::resubscribed, ch, handlers.onResubscribed);
    ch->subscribe();
    return ch;
}

// phx_leave is sent only while connected and while the channel is Subscribed or Joining.
// deleteLater defers the deletion, so code further up the stack that still holds the pointer can
// return first.
void RealtimeClient::removeChannel(RealtimeChannel *ch)
{
    if (!ch)
        return;
    if (m_connected
        && (ch->m_status == RealtimeChannel::Status::Subscribed || ch->m_status == RealtimeChannel::Status::Joining))
        send(ch->topic(), QStringLiteral("phx_leave"), {}, ch->m_joinRef);
    ch->m_wanted = false;
    ch->m_rejoinTimer.stop();
    ch->m_joinTimeout.stop();
    ch->setStatus(RealtimeChannel::Status::Closed);
    m_channels.removeAll(ch);
    ch->deleteLater();
    bool any = false;
    for (const auto &c : std::as_const(m_channels))
        any = any || (c && c->m_wanted);
    if (!any) {
        // Nothing left to listen to: close the socket until the next subscription.
        m_reconnect.stop();
        m_heartbeat.stop();
        if (m_socket.state() != QAbstractSocket::UnconnectedState)
            m_socket.close();
    }
}

void RealtimeClient::removeAllChannels()
{
    // Iterates over a copy because removeChannel edits m_channels.
    const auto list = m_channels;
    for (const auto &ch : list)
        removeChannel(ch);
}

QList<RealtimeChannel *> RealtimeClient::channels() const
{
    QList<RealtimeChannel *> out;
    for (const auto &c : m_channels)
        if (c)
            out.append(c);
    return out;
}

void RealtimeClient::ensureConnected()
{
    // The two flags make calls during a pending open or a live connection no-ops; the connected
    // and state-change handlers clear m_connecting.
    if (m_connected || m_connecting)
        return;
    m_connecting = true;
    m_socket.open(phoenix::socketUrl(m_client->baseUrl(), m_client->anonKey()));
}

void RealtimeClient::join(RealtimeChannel *ch)
{
    // The status turns Joining even before a connection exists, so the pending state is visible
    // while the socket opens.
    ch->setStatus(RealtimeChannel::Status::Joining);
    if (!m_connected) {
        ensureConnected(); // joined from the connected handler
        return;
    }
    QPointer<RealtimeChannel> guard(ch);
    // The token arrives asynchronously, so the channel may be removed or the socket lost in the
    // meantime; the guard and flag checks drop the join then. Server ids are cleared because the
    // reply assigns fresh ones.
    m_client->auth()->accessToken().then([this, guard](const QString &token) {
        if (!guard || !guard->m_wanted || !m_connected)
            return;
        m_token = token;
        QList<ChangeBinding> wanted;
        for (auto &b : guard->m_bindings) {
            wanted.append(b.change);
            b.serverId = -1;
        }
        QString ref;
        // An empty token joins with the anon key instead.
        send(guard->topic(), QStringLiteral("phx_join"),
             phoenix::joinPayload(wanted, token.isEmpty() ? m_client->anonKey() : token), {}, &ref);
        guard->m_joinRef = ref;
        // The timeout starts only once the join is sent, and onText stops it when the reply with
        // this ref arrives.
        guard->m_joinTimeout.start(kJoinTimeoutMs);
    });
}

void RealtimeClient::send(const QString &topic, const QString &event, const QJsonObject &payload,
                          const QString &joinRef, QString *refOut)
{
    const QString ref = nextRef();
    if (refOut)
        *refOut = ref;
    // A join carries its own ref as join_ref.
    const QString jr = event == QStringLiteral("phx_join") ? ref : joinRef;
    m_socket.sendTextMessage(QString::fromUtf8(phoenix::encode(topic, event, payload, ref, jr)));
}

void RealtimeClient::sendHeartbeat()
{
    if (!m_connected)
        return;
    if (!m_pendingHeartbeat.isEmpty()) {
        // The last heartbeat got no answer: the connection is dead even if TCP has not noticed.
        qWarning().noquote() << "[Realtime] Verbindung antwortet nicht mehr:"
                             << "Heartbeat ohne Antwort";
        // abort leads through the state change to onDisconnected, which schedules the reconnect.
        m_socket.abort();
        return;
    }
    // The ref is stored so that onText clears it when the phx_reply with the same ref comes back.
    send(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}, {}, &m_pendingHeartbeat);
}

void RealtimeClient::pushToken()
{
    // Reads the current session token directly. Only Subscribed channels receive it, since joining
    // channels fetch a token in join().
    const QString token = m_client->auth()->session().accessToken;
    if (token.isEmpty() || !m_connected)
        return;
    m_token = token;
    for (const auto &ch : std::as_const(m_channels))
        if (ch && ch->m_status == RealtimeChannel::Status::Subscribed)
            send(ch->topic(), QStringLiteral("access_token"), QJsonObject{{"access_token", token}}, ch->m_joinRef);
}

void RealtimeClient::onDisconnected()
{
    if (!m_connected && !m_connecting)
        return; // already handled (both signals arrive for one loss)
    const bool was = m_connected;
    m_connected = false;
    m_connecting = false;
    m_heartbeat.stop();
    m_pendingHeartbeat.clear();
    // Wanted channels go back to Joining so the connected handler rejoins them. All join timeouts
    // stop, as no reply can arrive on a lost socket.
    bool any = false;
    for (const auto &ch : std::as_const(m_channels)) {
        if (!ch)
            continue;
        ch->m_joinTimeout.stop();
        if (ch->m_wanted) {
            ch->setStatus(RealtimeChannel::Status::Joining);
            any = true;
        }
    }
    if (was)
        emit connectedChanged(false);
    if (any) {
        if (was)
            qWarning().noquote() << "[Realtime] Verbindung verloren, neuer Versuch:" << m_socket.errorString();
        // A reconnect is scheduled only while some channel is wanted. The attempt counter grows
        // per loss and resets on the next successful connect.
        m_reconnect.start(phoenix::backoffMs(m_reconnectAttempt++));
    }
}

void RealtimeClient::onText(const QString &text)
{
    // Malformed JSON yields an empty object and thus empty fields. A non-string ref, such as null,
    // becomes empty.
    const QJsonObject msg = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString topic = msg.value("topic").toString();
    const QString event = msg.value("event").toString();
    const QJsonObject payload = msg.value("payload").toObject();
    const QString ref = msg.value("ref").isString() ? msg.value("ref").toString() : QString();

    if (topic == QStringLiteral("phoenix")) {
        if (event == QStringLiteral("phx_reply") && ref == m_pendingHeartbeat)
            m_pendingHeartbeat.clear();
        return;
    }
    RealtimeChannel *ch = nullptr;
    // If several channels share a topic, the last one in the list receives the message.
    for (const auto &c : std::as_const(m_channels))
        if (c && c->topic() == topic)
            ch = c;
    if (!ch)
        return;
    // Only the reply carrying this channel's current join ref counts as the join answer; other
    // replies fall through to the checks below.
    if (event == QStringLiteral("phx_reply") && !ref.isEmpty() && ref == ch->m_joinRef) {
        ch->m_joinTimeout.stop();
        if (payload.value("status").toString() == QStringLiteral("ok")) {
            const QJsonArray ids = payload.value("response").toObject().value("postgres_changes").toArray();
            for (int i = 0; i < ch->m_bindings.size() && i < ids.size(); ++i)
                ch->m_bindings[i].serverId = qint64(ids.at(i).toObject().value("id").toDouble(-1));
            // m_everJoined separates a first join, which emits subscribed, from a rejoin after a
            // loss or error, which emits resubscribed so listeners can reload what they missed.
            const bool again = ch->m_everJoined;
            ch->m_everJoined = true;
            ch->m_attempt = 0;
            ch->setStatus(RealtimeChannel::Status::Subscribed);
            if (again)
                emit ch->resubscribed();
            else
                emit ch->subscribed();
        } else {
            const QString reason =
                payload.value("response").toObject().value("reason").toString(QStringLiteral("Beitritt abgelehnt"));
            qWarning().noquote() << "[Realtime] Kanal" << ch->name() << "konnte nicht beitreten:" << reason;
            ch->setStatus(RealtimeChannel::Status::Errored);
            emit ch->errorOccurred(reason);
            // A rejected join is retried after the channel's growing backoff.
            ch->m_rejoinTimer.start(phoenix::backoffMs(ch->m_attempt++));
        }
        return;
    }
    if (event == QStringLiteral("phx_error") || (event == QStringLiteral("phx_close") && ch->m_wanted)) {
        // The server lost the channel (e.g. its database restarted): join again and let the
        // service reload what it may have missed.
        ch->m_joinTimeout.stop();
        ch->setStatus(RealtimeChannel::Status::Errored);
        emit ch->errorOccurred(payload.value("reason").toString(event));
        // An unwanted channel that reports phx_error is only marked Errored and gets no rejoin.
        if (ch->m_wanted)
            ch->m_rejoinTimer.start(phoenix::backoffMs(ch->m_attempt++));
        return;
    }
    if (event == QStringLiteral("postgres_changes")) {
        ChangeEvent e;
        if (phoenix::decodeChange(payload, &e))
            ch->dispatch(e);
        return;
    }
    // "system", "presence_state" and others are not needed here.
}

} // namespace tarnel
