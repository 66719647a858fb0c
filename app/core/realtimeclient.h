#pragma once
// Change feed over one WebSocket speaking the Phoenix channel protocol (JSON, vsn 1.0.0):
// channels with postgres_changes bindings and equality filters, heartbeat, rejoin with
// backoff after a lost connection or a server error, token renewal, removal of channels.
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <functional>

namespace tarnel {

class BackendClient;
class RealtimeClient;

struct ChangeBinding {
    QString event = QStringLiteral("*"); // "*" | "INSERT" | "UPDATE" | "DELETE"
    QString schema = QStringLiteral("public");
    QString table;
    QString filter; // "organization_id=eq.<id>" or empty
};

struct ChangeEvent {
    QString type; // INSERT | UPDATE | DELETE
    QString schema;
    QString table;
    QString commitTimestamp;
    QJsonObject record;    // new row (INSERT/UPDATE)
    QJsonObject oldRecord; // old key and filter columns (UPDATE/DELETE)
    QList<qint64> ids;     // server ids of the bindings this event matched
};

// What a service hands over to keep a list current.
struct TableHandlers {
    std::function<void(const QJsonObject &row)> onInsert;
    std::function<void(const QJsonObject &row, const QJsonObject &old)> onUpdate;
    std::function<void(const QJsonObject &old)> onDelete;
    // After a lost connection or a server error the channel is joined again; events of the
    // gap are lost, so the service should reload.
    std::function<void()> onResubscribed;
};

namespace phoenix {
// One protocol message as sent on the socket.
QByteArray encode(const QString &topic, const QString &event, const QJsonObject &payload, const QString &ref,
                  const QString &joinRef = {});
QJsonObject joinPayload(const QList<ChangeBinding> &bindings, const QString &accessToken);
// Reads a postgres_changes payload; false when it is not one.
bool decodeChange(const QJsonObject &payload, ChangeEvent *out);
// Whether an event belongs to a binding (used when the server sends no ids).
bool matches(const ChangeBinding &binding, const ChangeEvent &event);
QUrl socketUrl(const QUrl &backend, const QString &apiKey);
// Delay before the n-th consecutive reconnect / rejoin attempt (0-based), in ms.
int backoffMs(int attempt);
} // namespace phoenix

class RealtimeChannel : public QObject {
    Q_OBJECT
public:
    enum class Status { Closed, Joining, Subscribed, Errored };
    Q_ENUM(Status)

    QString name() const { return m_name; }
    QString topic() const { return QStringLiteral("realtime:") + m_name; }
    Status status() const { return m_status; }

    // Adds a binding before subscribe().
    RealtimeChannel &on(const ChangeBinding &binding, std::function<void(const ChangeEvent &)> handler);
    void subscribe();
    // Leaves the channel and deletes it (same as RealtimeClient::removeChannel).
    void remove();

signals:
    void statusChanged(tarnel::RealtimeChannel::Status status);
    void subscribed();
    void resubscribed(); // joined again after a gap
    void errorOccurred(const QString &message);

private:
    friend class RealtimeClient;
    RealtimeChannel(RealtimeClient *client, const QString &name);
    void setStatus(Status s);
    void dispatch(const ChangeEvent &event);

    struct Binding {
        ChangeBinding change;
        std::function<void(const ChangeEvent &)> handler;
        qint64 serverId = -1;
    };
    RealtimeClient *m_client;
    QString m_name;
    QList<Binding> m_bindings;
    Status m_status = Status::Closed;
    bool m_wanted = false; // subscribe() called and not removed
    bool m_everJoined = false;
    QString m_joinRef;
    int m_attempt = 0;
    QTimer m_rejoinTimer;
    QTimer m_joinTimeout;
};

class RealtimeClient : public QObject {
    Q_OBJECT
public:
    explicit RealtimeClient(BackendClient *client);
    ~RealtimeClient() override;

    RealtimeChannel *channel(const QString &name);
    // One call for a service: a channel for one table with an equality filter and typed
    // callbacks. Returns the channel so the service can remove it when it ends.
    RealtimeChannel *subscribeTable(const QString &channelName, const QString &table, const QString &filter,
                                    TableHandlers handlers, const QString &event = QStringLiteral("*"));
    void removeChannel(RealtimeChannel *channel);
    void removeAllChannels();
    QList<RealtimeChannel *> channels() const;
    bool isConnected() const { return m_connected; }

    static constexpr int kHeartbeatMs = 25000;
    static constexpr int kJoinTimeoutMs = 10000;

signals:
    void connectedChanged(bool connected);

private:
    friend class RealtimeChannel;
    void ensureConnected();
    void join(RealtimeChannel *ch);
    void send(const QString &topic, const QString &event, const QJsonObject &payload, const QString &joinRef = {},
              QString *refOut = nullptr);
    void onText(const QString &text);
    void onDisconnected();
    void sendHeartbeat();
    void pushToken();
    QString nextRef();

    BackendClient *m_client;
    QWebSocket m_socket;
    QList<QPointer<RealtimeChannel>> m_channels;
    QTimer m_heartbeat;
    QTimer m_reconnect;
    QString m_pendingHeartbeat;
    QString m_token;
    qint64 m_ref = 0;
    int m_reconnectAttempt = 0;
    bool m_connected = false;
    bool m_connecting = false;
};

} // namespace tarnel
