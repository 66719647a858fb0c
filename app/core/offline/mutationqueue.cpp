/*
 * Keeps two per-user lists in the key-value store as compact JSON arrays: backend writes waiting
 * to be sent, and writes the backend refused. enqueueMutation appends to the first list and tells
 * the registered listeners the new length. processMutationQueue walks a snapshot of that list in
 * order and hands each entry to send. An entry is removed when it succeeds; it is moved to the
 * conflicts when refused for good or out of tries; otherwise its retryCount goes up and the walk
 * pauses. During a replay every write to the stored queue goes through editQueue, which rereads
 * the list first. retryConflicts and discardConflict move conflicts back into the change or photo
 * queue, or drop them.
 */
#include "core/offline/mutationqueue.h"
#include "core/services.h"
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/errorreporting.h"
#include "core/kvstore.h"
#include "core/offline/photoqueue.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTimer>

#include <chrono>

namespace tarnel {

namespace {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// An insert row without an id gets one now; every replay then names the same row.
QJsonValue withIds(const QJsonValue &data)
{
    // Takes the row by value, so the caller's object is untouched. An id counts as missing when it
    // is absent, null or an empty string; any other value, a number included, is kept.
    auto fill = [](QJsonObject row) {
        const QJsonValue id = row.value("id");
        if (id.isUndefined() || id.isNull() || (id.isString() && id.toString().isEmpty()))
            row.insert("id", newUuid());
        return row;
    };
    if (data.isObject())
        return fill(data.toObject());
    // Only object elements of an array get ids; other elements pass through unchanged, as does a
    // scalar or null payload below.
    if (data.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : data.toArray())
            out.append(v.isObject() ? QJsonValue(fill(v.toObject())) : v);
        return out;
    }
    return data;
}

// A REST answer's error as the outcome of a write (no error = done).
Status statusOf(const BackendError &e)
{
    return e.isError() ? Status(e) : Status::success();
}

// 23505 on the primary key: the row of this very change is already there (an earlier attempt
// went through but its answer was lost). A duplicate on any other unique key is a refusal.
bool duplicateOfOwnRow(const BackendError &e)
{
    // Either marker is enough: "(id)=" in the details or "_pkey" in the message. A 23505 carrying
    // neither returns false, so send reports it as an error.
    return e.code == QLatin1String("23505")
           && (e.details.contains(QLatin1String("(id)=")) || e.message.contains(QLatin1String("_pkey")));
}

// Each entry adds one filter: a null value becomes an is-null test and any other value an equality
// test on its variant form.
void applyMatch(Query &q, const QJsonObject &match)
{
    for (auto it = match.begin(); it != match.end(); ++it) {
        if (it.value().isNull() || it.value().isUndefined())
            q.isNull(it.key());
        else
            q.eq(it.key(), it.value().toVariant());
    }
}

// Gives an empty string when the entry is not an object or has no string id, so all such entries
// share the same empty id.
QString idOf(const QJsonValue &entry)
{
    return entry.toObject().value("id").toString();
}
} // namespace

// Each key is a fixed prefix plus the user id; callers check for an empty id before building one.
QString mutationQueueKey(const QString &userId)
{
    return QStringLiteral("tarnel_mutation_queue:") + userId;
}

QString mutationConflictsKey(const QString &userId)
{
    return QStringLiteral("tarnel_mutation_conflicts:") + userId;
}

QString photoQueueKey(const QString &userId)
{
    return QStringLiteral("tarnel_photo_sync_queue:") + userId;
}

bool isNetworkError(const BackendError &error)
{
    return error.network;
}

bool isOutage(const BackendError &error)
{
    // For example a network failure or a 503 gives true, while a 500 or 400 gives false and goes
    // on to the retry or conflict path.
    return isNetworkError(error) || error.status == 502 || error.status == 503 || error.status == 504;
}

bool isPermanentRefusal(const QString &message)
{
    // Matching ignores case and looks for substrings, so "permission denied for table x" counts as
    // permanent through "permission".
    const QString m = message.toLower();
    for (const char *word :
         {"violates", "permission", "row-level security", "not found", "does not exist", "invalid input syntax"})
        if (m.contains(QLatin1String(word)))
            return true;
    return false;
}

QString conflictReason(const QString &message)
{
    // The checks run in order, so a message naming both permission and "violates" gets the
    // permission text; an unmatched message is shown unchanged.
    const QString m = message.toLower();
    if (m.contains(QLatin1String("row-level security")) || m.contains(QLatin1String("permission")))
        return QString::fromUtf8("Fehlende Berechtigung — dir fehlt das Recht für diese Änderung. Frag deinen Chef.");
    if (m.contains(QLatin1String("violates")) || m.contains(QLatin1String("constraint")))
        return QString::fromUtf8("Die Daten passen nicht zu den Regeln der Datenbank (z. B. Pflichtfeld leer oder "
                                 "doppelter Eintrag).");
    if (m.contains(QLatin1String("not found")) || m.contains(QLatin1String("does not exist")))
        return QString::fromUtf8("Der Eintrag, auf den sich die Änderung bezieht, gibt es nicht mehr — vielleicht hat "
                                 "ihn jemand gelöscht.");
    return message;
}

int retryWaitMs(int retryCount)
{
    // The loop multiplies by 4 once per try: count 0 gives 500, 1 gives 2000, 2 gives 8000; a
    // negative count skips the loop and also gives 500.
    int ms = 500;
    for (int i = 0; i < retryCount; ++i)
        ms *= 4;
    return ms;
}

MutationQueue::MutationQueue(KvStore *store, BackendClient *client, QObject *parent)
    : QObject(parent), m_store(store), m_client(client)
{
    // The default waiter sleeps on a QCoro timer; setWaiter swaps it out.
    m_wait = [](int ms) -> QCoro::Task<void> { co_await QCoro::sleepFor(std::chrono::milliseconds(ms)); };
}

MutationQueue::~MutationQueue()
{ }

KvStore *MutationQueue::store() const
{
    // A null member is resolved through the service registry on every call, not cached.
    return m_store ? m_store : tarnel::service<KvStore>();
}

BackendClient *MutationQueue::client() const
{
    return m_client ? m_client : tarnel::service<BackendClient>();
}

QString MutationQueue::currentUserId() const
{
    // Empty without a session; every public list operation checks for that and then does nothing.
    return client()->auth()->session().userId();
}

QJsonArray MutationQueue::readList(const QString &key) const
{
    // A missing key reads as an empty list, and so does unparsable or non-array JSON below.
    const std::optional<QString> text = store()->value(key);
    if (!text)
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    return doc.isArray() ? doc.array() : QJsonArray();
}

bool MutationQueue::writeList(const QString &key, const QJsonArray &list)
{
    // An empty list deletes the key instead of storing "[]"; readList treats the missing key as
    // empty again.
    if (list.isEmpty())
        return store()->remove(key);
    return store()->set(key, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
}

bool MutationQueue::editQueue(const QString &userId, const std::function<void(QJsonArray &)> &edit)
{
    // Always edit what is stored now: entries queued while a replay waits must survive it.
    QJsonArray list = readList(mutationQueueKey(userId));
    edit(list);
    const bool ok = writeList(mutationQueueKey(userId), list);
    // Emitted even when the write failed.
    emit queueChanged();
    return ok;
}

bool MutationQueue::enqueueMutation(QJsonObject change)
{
    const QString uid = currentUserId();
    if (uid.isEmpty()) {
        logLine(QStringLiteral("Queue"), QString::fromUtf8("Änderung konnte nicht eingereiht werden"),
                QString::fromUtf8("niemand angemeldet"));
        return false;
    }
    QJsonArray queue = readList(mutationQueueKey(uid));
    QSet<QString> ids;
    for (const QJsonValue &v : queue)
        ids.insert(idOf(v));
    // A caller-given id is kept unless it is already queued; on a clash it becomes, for example,
    // "abc" plus "_" plus the first 8 characters of a fresh UUID.
    QString id = change.value("id").toString();
    if (id.isEmpty())
        id = QStringLiteral("mut_") + newUuid();
    else if (ids.contains(id)) // two changes queued in the same millisecond keep apart
        id += u'_' + newUuid().left(8);
    change.insert("id", id);
    const QString action = change.value("action").toString();
    // Only insert and upsert rows get ids; update and delete select their rows through match.
    if (action == QLatin1String("insert") || action == QLatin1String("upsert"))
        change.insert("data", withIds(change.value("data")));
    change.insert("retryCount", 0);
    // Stored as a double because JSON numbers are doubles.
    change.insert("createdAt", double(QDateTime::currentMSecsSinceEpoch()));
    queue.append(change);
    // On a failed write no signal is emitted and no listener is called.
    if (!writeList(mutationQueueKey(uid), queue)) {
        logLine(QStringLiteral("Queue"), QString::fromUtf8("Änderung konnte nicht gespeichert werden"),
                change.value("description").toString());
        return false;
    }
    emit queueChanged();
    const int length = int(queue.size());
    // Iterates over a copy, so a listener that calls its own remover during the loop does not
    // disturb the walk.
    const auto listeners = m_listeners;
    for (const auto &l : listeners) {
        // A throwing listener is logged and the remaining listeners still run.
        try {
            l.second(length);
        } catch (const std::exception &e) {
            logLine(QStringLiteral("mutationQueue"), QStringLiteral("Horcher fehlgeschlagen"),
                    QString::fromUtf8(e.what()));
        } catch (...) {
            logLine(QStringLiteral("mutationQueue"), QStringLiteral("Horcher fehlgeschlagen"),
                    QStringLiteral("Unknown error"));
        }
    }
    return true;
}

std::function<void()> MutationQueue::onEnqueued(Listener listener)
{
    // Keys only increase, starting at 1, so a remover never hits a listener added later.
    const int key = m_nextListener++;
    m_listeners.append({key, std::move(listener)});
    // The remover holds a QPointer: after the queue is destroyed, or on a second call, it finds
    // nothing and returns.
    QPointer<MutationQueue> self(this);
    return [self, key] {
        if (!self)
            return;
        for (int i = 0; i < self->m_listeners.size(); ++i)
            if (self->m_listeners[i].first == key) {
                self->m_listeners.removeAt(i);
                return;
            }
    };
}

int MutationQueue::queueLength() const
{
    const QString uid = currentUserId();
    // Parses the stored list on each call.
    return uid.isEmpty() ? 0 : int(readList(mutationQueueKey(uid)).size());
}

QJsonArray MutationQueue::peekQueue() const
{
    const QString uid = currentUserId();
    return uid.isEmpty() ? QJsonArray() : readList(mutationQueueKey(uid));
}

bool MutationQueue::clearQueue()
{
    const QString uid = currentUserId();
    if (uid.isEmpty())
        return false;
    // Only the pending changes go; the conflict list is untouched.
    const bool ok = store()->remove(mutationQueueKey(uid));
    emit queueChanged();
    return ok;
}

QCoro::Task<Status> MutationQueue::send(QJsonObject change)
{
    BackendClient *db = client();
    const QString action = change.value("action").toString();
    const QString table = change.value("table").toString();
    const QJsonObject match = change.value("match").toObject();
    // Fails before any request. The message contains none of the permanent words, so such an entry
    // is retried until it runs out of tries.
    if (table.isEmpty())
        co_return Status::failure(QStringLiteral("Change without table"));
    if (action == QLatin1String("insert")) {
        const Response r = co_await db->from(table).insert(change.value("data")).exec();
        // A lost answer followed by a replay hits the row's own primary key; because withIds fixed
        // the id at enqueue time, that duplicate counts as sent.
        if (duplicateOfOwnRow(r.error))
            co_return Status::success();
        co_return statusOf(r.error);
    }
    if (action == QLatin1String("update")) {
        // Without a condition an update would touch every row the user may write.
        if (match.isEmpty())
            co_return Status::failure(QStringLiteral("Update without match refused (violates queue rules)"));
        Query q = db->from(table).update(change.value("data").toObject(), true);
        applyMatch(q, match);
        const Response r = co_await q.exec();
        if (r.error)
            co_return statusOf(r.error);
        // A row deleted meanwhile (or no longer writable) must not count as saved.
        if (r.rows().isEmpty())
            co_return Status::failure(QStringLiteral("Row not found: the update matched no row"),
                                      QStringLiteral("PGRST116"), r.status);
        co_return Status::success();
    }
    if (action == QLatin1String("upsert")) {
        // The upsert is keyed on the "id" column, which withIds filled at enqueue time.
        const Response r = co_await db->from(table).upsert(change.value("data"), QStringLiteral("id")).exec();
        co_return statusOf(r.error);
    }
    if (action == QLatin1String("delete")) {
        if (match.isEmpty())
            co_return Status::failure(QStringLiteral("Delete without match refused (violates queue rules)"));
        Query q = db->from(table).remove();
        applyMatch(q, match);
        // There is no row check here: a delete that matches nothing counts as sent.
        const Response r = co_await q.exec();
        co_return statusOf(r.error);
    }
    if (action == QLatin1String("rpc")) {
        // For rpc the table field names the function to call.
        const Response r = co_await db->rpc(table, change.value("rpcParams").toObject()).exec();
        co_return statusOf(r.error);
    }
    // "Unknown action" matches no permanent word, so it too is retried until it runs out of tries.
    co_return Status::failure(QStringLiteral("Unknown action: ") + action);
}

QCoro::Task<ReplayCounts> MutationQueue::processMutationQueue()
{
    ReplayCounts result;
    // A call made during a replay returns zero counts at once; the header's isRunning reports the
    // flag.
    if (m_running)
        co_return result;
    // Without an online check the device counts as online.
    if (m_online && !m_online())
        co_return result;
    const QString uid = currentUserId();
    if (uid.isEmpty())
        co_return result;
    // Entries queued after this snapshot are not sent in this run; they stay stored for the next
    // one.
    const QJsonArray snapshot = readList(mutationQueueKey(uid));
    if (snapshot.isEmpty())
        co_return result;
    m_running = true;
    for (const QJsonValue &entry : snapshot) {
        // Replays run only with the owner's session; another sign-in stops them.
        if (currentUserId() != uid)
            break;
        const QJsonObject change = entry.toObject();
        const QString id = change.value("id").toString();
        const Status sent = co_await send(change);
        const BackendError err = sent.error();
        // On success every stored entry with this id is removed, reading the current list, not the
        // snapshot.
        if (sent.ok()) {
            ++result.sent;
            editQueue(uid, [&](QJsonArray &list) {
                for (qsizetype i = list.size() - 1; i >= 0; --i)
                    if (idOf(list.at(i)) == id)
                        list.removeAt(i);
            });
            continue;
        }
        // The retryCount is left alone and the walk stops, so this entry and all later ones wait
        // for the next replay.
        if (isOutage(err)) {
            // Later changes are never applied before this one.
            logLine(QStringLiteral("Queue"),
                    isNetworkError(err) ? QString::fromUtf8("Übertragung unterbrochen, keine Verbindung")
                                        : QString::fromUtf8("Übertragung unterbrochen, Server nicht verfügbar"),
                    err.message);
            break;
        }
        const QString message = err.message.isEmpty() ? QStringLiteral("Unbekannter Fehler") : err.message;
        const int tries = change.value("retryCount").toInt();
        // Each replay tries an entry once. With kMaxTries 3, a first failure sets retryCount to 1
        // and waits 2000 ms, a second in a later replay sets 2 and waits 8000 ms, and a third
        // (tries 2 ≥ 2) files a conflict.
        if (isPermanentRefusal(message) || tries >= kMaxTries - 1) {
            // When the conflict cannot be written the entry stays queued with its old count and is
            // not counted as failed.
            if (addConflict(change, message, uid)) {
                ++result.failed;
                editQueue(uid, [&](QJsonArray &list) {
                    for (qsizetype i = list.size() - 1; i >= 0; --i)
                        if (idOf(list.at(i)) == id)
                            list.removeAt(i);
                });
            }
            continue;
        }
        const int count = tries + 1;
        // Only the stored retryCount rises; the walk then waits and goes on to the next entry, so
        // an ordinary refusal does not hold back later changes.
        editQueue(uid, [&](QJsonArray &list) {
            for (qsizetype i = 0; i < list.size(); ++i)
                if (idOf(list.at(i)) == id) {
                    QJsonObject o = list.at(i).toObject();
                    o.insert("retryCount", count);
                    list.replace(i, o);
                }
        });
        logLine(QStringLiteral("Queue"), QString::fromUtf8("Änderung vorerst nicht übertragen"), message);
        co_await m_wait(retryWaitMs(count));
    }
    // Reached after a full walk and after both breaks, so the next call can replay again.
    m_running = false;
    co_return result;
}

QJsonArray MutationQueue::conflicts() const
{
    const QString uid = currentUserId();
    return uid.isEmpty() ? QJsonArray() : readList(mutationConflictsKey(uid));
}

int MutationQueue::conflictCount() const
{
    // Parses the stored conflict list on each call.
    return int(conflicts().size());
}

bool MutationQueue::clearConflicts()
{
    const QString uid = currentUserId();
    if (uid.isEmpty())
        return false;
    const bool ok = store()->remove(mutationConflictsKey(uid));
    emit conflictsChanged();
    return ok;
}

bool MutationQueue::addConflict(const QJsonObject &mutation, const QString &error, const QString &userId)
{
    // Passing the replay's uid keeps a conflict in the owner's list even if another user signed in
    // while the request was in flight.
    const QString uid = userId.isEmpty() ? currentUserId() : userId;
    if (uid.isEmpty())
        return false;
    QJsonArray list = readList(mutationConflictsKey(uid));
    list.append(QJsonObject{{"mutation", mutation},
                            {"error", error.isEmpty() ? QStringLiteral("Unbekannter Fehler") : error},
                            {"occurredAt", double(QDateTime::currentMSecsSinceEpoch())}});
    // Drops the oldest entries first: with 200 stored, appending one gives 201, excess 1, and the
    // first entry goes.
    const qsizetype excess = list.size() - kMaxConflicts;
    if (excess > 0) {
        for (qsizetype i = 0; i < excess; ++i)
            list.removeFirst();
        qWarning().noquote()
            << QString::fromUtf8("[Queue] Konflikt-Protokoll voll — %1 aelteste Eintraege verworfen").arg(excess);
    }
    // On a failed write the signal is not emitted and false tells processMutationQueue to keep the
    // change queued.
    if (!writeList(mutationConflictsKey(uid), list)) {
        logLine(QStringLiteral("Queue"), QStringLiteral("Konflikt konnte nicht protokolliert werden"),
                error + QStringLiteral(" ") + mutation.value("description").toString());
        return false;
    }
    emit conflictsChanged();
    return true;
}

int MutationQueue::retryConflicts(const QStringList &ids)
{
    const QString uid = currentUserId();
    if (uid.isEmpty())
        return 0;
    const QJsonArray conflicts = readList(mutationConflictsKey(uid));
    if (conflicts.isEmpty())
        return 0;
    QJsonArray queue = readList(mutationQueueKey(uid));
    // The photo queue is read and written here directly under its own key, next to the change
    // queue.
    QJsonArray photos = readList(photoQueueKey(uid));
    QSet<QString> queued, photosQueued;
    for (const QJsonValue &v : queue)
        queued.insert(idOf(v));
    for (const QJsonValue &v : photos)
        photosQueued.insert(idOf(v));
    QJsonArray rest;
    int moved = 0;
    bool photosTouched = false;
    for (const QJsonValue &v : conflicts) {
        QJsonObject m = v.toObject().value("mutation").toObject();
        const QString id = m.value("id").toString();
        // An empty ids list selects every conflict; unselected ones stay in the list in order.
        if (!ids.isEmpty() && !ids.contains(id)) {
            rest.append(v);
            continue;
        }
        if (m.value("action").toString() == QLatin1String("photo")) {
            QJsonObject photo = m.value("photo").toObject();
            const QString photoId = photo.value("id").toString();
            // A photo already queued is dropped from the conflicts without being counted, because
            // it is not added to rest.
            if (photosQueued.contains(photoId))
                continue;
            photo.insert("retryCount", 0);
            photos.append(photo);
            photosQueued.insert(photoId);
            photosTouched = true;
            ++moved;
            continue;
        }
        // As with photos, such a conflict leaves the list without being counted as moved.
        if (queued.contains(id)) // still queued: it is not queued twice
            continue;
        m.insert("retryCount", 0);
        queue.append(m);
        queued.insert(id);
        ++moved;
    }
    // The queues first: should the conflict list fail to shrink, a change is at worst listed
    // twice, never lost.
    if (!writeList(mutationQueueKey(uid), queue) || (photosTouched && !writeList(photoQueueKey(uid), photos))) {
        logLine(QStringLiteral("Queue"), QString::fromUtf8("Konflikte konnten nicht erneut eingereiht werden"),
                QString::fromUtf8("Speicherfehler"));
        // On a storage failure the conflict list stays as it was and 0 is returned.
        return 0;
    }
    // The result is not checked; a failure here leaves duplicates in the conflicts, as the comment
    // above explains.
    writeList(mutationConflictsKey(uid), rest);
    emit queueChanged();
    emit conflictsChanged();
    return moved;
}

bool MutationQueue::discardConflict(const QString &id)
{
    const QString uid = currentUserId();
    if (uid.isEmpty())
        return false;
    QJsonArray list = readList(mutationConflictsKey(uid));
    bool found = false;
    QStringList files;
    // Walks backwards so that removeAt does not shift unvisited entries, and removes every entry
    // with this id, including any duplicates.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        const QJsonObject m = list.at(i).toObject().value("mutation").toObject();
        if (m.value("id").toString() != id)
            continue;
        found = true;
        list.removeAt(i);
        if (m.value("action").toString() == QLatin1String("photo"))
            files << m.value("photo").toObject().value("localUri").toString();
    }
    if (!found)
        return false;
    const bool ok = writeList(mutationConflictsKey(uid), list);
    if (ok) // a discarded photo goes for good, but only once it left the list
        for (const QString &f : files)
            removeQueuedPhotoFile(f);
    // Emitted whether or not the write succeeded.
    emit conflictsChanged();
    return ok;
}

} // namespace tarnel
