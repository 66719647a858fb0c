#pragma once
// The change queue: writes that could not be sent (no HTTP reply), replayed in order when the
// connection returns, and the conflict list of writes the backend refused (at most 200).
//
// Both lists belong to the signed-in user: they live under
// "tarnel_mutation_queue:<userId>" and "tarnel_mutation_conflicts:<userId>", are replayed only
// with that user's session and shown only to that user. One queue per process; a replay
// running in it makes a second call return at once.
//
// Queued change (JSON): id, action ("insert" "update" "upsert" "delete" "rpc"), table, data,
// match (column -> value, null = is null), rpcParams, description, retryCount, createdAt.
// Conflict (JSON): mutation, error, occurredAt. A refused photo upload is kept as a conflict
// whose mutation has action "photo" and the queued upload in `photo`.
#include "core/backenderror.h"
#include "core/result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include <QCoro/QCoroTask>

namespace tarnel {

class BackendClient;
class KvStore;

// What one replay did. A replay never fails as a whole, so this is a plain count.
struct ReplayCounts {
    int sent = 0;
    int failed = 0; // moved to the conflict list
};

QString mutationQueueKey(const QString &userId);
QString mutationConflictsKey(const QString &userId);
QString photoQueueKey(const QString &userId);

// A failure counts as a network failure only when no HTTP reply arrived; an HTTP error reply
// never does (a database error must not block the queue for ever).
bool isNetworkError(const BackendError &error);
// No progress is possible now: no reply, or a gateway or the server reporting that it (or its
// database) is unavailable (502/503/504). The walk stops and the change keeps its try count, so
// an outage never turns queued changes into conflicts.
bool isOutage(const BackendError &error);
// The refusal reasons that will not go away by trying again.
bool isPermanentRefusal(const QString &message);
// The reason shown on a conflict card.
QString conflictReason(const QString &message);

// Milliseconds to wait after the n-th failure: 500 * 4^n (2000, 8000).
int retryWaitMs(int retryCount);

class MutationQueue : public QObject {
    Q_OBJECT
public:
    using Waiter = std::function<QCoro::Task<void>(int ms)>;
    using Listener = std::function<void(int length)>;

    static constexpr int kMaxConflicts = 200;
    static constexpr int kMaxTries = 3;

    // null = the process-wide store / client.
    MutationQueue(KvStore *store, BackendClient *client, QObject *parent = nullptr);
    ~MutationQueue() override;

    KvStore *store() const;
    BackendClient *client() const;
    // The user whose lists the calls below work on: the signed-in user (empty without session).
    QString currentUserId() const;

    // The waits between retries (tests replace them; the default is a timer).
    void setWaiter(Waiter waiter) { m_wait = std::move(waiter); }
    // Whether the device is online; a replay while offline does nothing (default: online).
    void setOnlineCheck(std::function<bool()> check) { m_online = std::move(check); }

    // Appends the change with retryCount 0 and createdAt now; an insert or upsert row without
    // an `id` gets a fresh UUID, so a replay after a lost answer cannot insert it twice. False
    // when it could not be stored (nobody signed in, storage failure); the caller then reports
    // the write as failed.
    bool enqueueMutation(QJsonObject change);
    // Registers a listener for new entries; returns the call that removes it.
    std::function<void()> onEnqueued(Listener listener);

    int queueLength() const;
    QJsonArray peekQueue() const;
    bool clearQueue();

    // Replays the queue in order; returns the number sent and moved to the conflicts.
    QCoro::Task<ReplayCounts> processMutationQueue();
    bool isRunning() const { return m_running; }

    QJsonArray conflicts() const;
    int conflictCount() const;
    bool clearConflicts();
    // Moves the conflicts with these change ids (all with an empty list) back into their queue
    // with retryCount 0, except those whose id is still queued; returns the number moved.
    int retryConflicts(const QStringList &ids = {});
    // Removes one conflict for good (a refused photo's local file goes with it).
    bool discardConflict(const QString &id);
    // Appends a conflict for the signed-in user (or `userId`); false when it could not be
    // written, in which case the caller keeps the change where it was.
    bool addConflict(const QJsonObject &mutation, const QString &error, const QString &userId = {});

    // Reads a stored list; a broken list reads as empty.
    QJsonArray readList(const QString &key) const;
    bool writeList(const QString &key, const QJsonArray &list);

signals:
    void queueChanged();
    void conflictsChanged();

private:
    QCoro::Task<Status> send(QJsonObject change);
    bool editQueue(const QString &userId, const std::function<void(QJsonArray &)> &edit);

    KvStore *m_store;
    BackendClient *m_client;
    Waiter m_wait;
    std::function<bool()> m_online;
    QList<QPair<int, Listener>> m_listeners;
    int m_nextListener = 1;
    bool m_running = false;
};

} // namespace tarnel
