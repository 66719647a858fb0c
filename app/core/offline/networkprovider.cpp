/*
 * Connects connectivity to the change and photo queues, and holds online, pending, syncing,
 * conflict and busy state as properties with change signals, plus the German texts for the banner
 * and dialogs. Reachability changes, returning to the foreground, a single-shot batch timer
 * started on each enqueue, and a repeating check timer that runs while anything waits all end in
 * checkAndSync. checkAndSync drops the cached probe, asks isOnline and then runs synchronize,
 * which replays the change queue and then the photo queue. Both queues read m_online through their
 * online checks. The conflict sheet's retry actions set m_busy, and a discard is refused while it
 * is set.
 */
#include "core/offline/networkprovider.h"
#include "core/appdialog.h"
#include "core/services.h"
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/errorreporting.h"
#include "core/offline/photoqueue.h"
#include "core/recordlistmodel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QNetworkInformation>
#include <QPointer>
#include <QQmlEngine>

namespace tarnel {

namespace {

// The word parts must start with a space: plural(1, " Änderung", " Änderungen") gives "1
// Änderung", and 3 gives "3 Änderungen".
QString plural(int n, const char *one, const char *many)
{
    return QString::number(n) + QString::fromUtf8(n == 1 ? one : many);
}

bool loopbackBackend(const QUrl &url)
{
    const QString host = url.host();
    // Any host name other than "localhost" parses as a null address and is not loopback.
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}
} // namespace

QString bannerText(bool online, bool syncing, int pending, int conflictCount)
{
    // Conflicts win over everything, then an active sync with pending entries, then pending
    // entries. Every other combination, online with nothing pending included, gives the offline
    // text.
    if (conflictCount > 0)
        return QString::fromUtf8("✖ ") + plural(conflictCount, " Änderung wurde", " Änderungen wurden")
               + QString::fromUtf8(" nicht übertragen — tippen");
    if (online && syncing && pending > 0)
        return QString::fromUtf8("↻ ") + plural(pending, " Änderung wird", " Änderungen werden")
               + QString::fromUtf8(" synchronisiert...");
    if (online && pending > 0)
        return QString::fromUtf8("⚠ ") + plural(pending, " Änderung", " Änderungen")
               + QString::fromUtf8(" ausstehend — wird bei Verbindung übertragen");
    return QString::fromUtf8("⚠ Offline — Daten werden lokal gespeichert");
}

QString notSentText(int count)
{
    return plural(count, " Änderung konnte", " Änderungen konnten")
           + QString::fromUtf8(" nicht gespeichert werden. Sie sind nicht verloren — tippe oben auf den roten Balken, "
                               "um sie anzusehen und erneut zu versuchen.");
}

QString conflictTime(qint64 msSinceEpoch)
{
    // Shown in local time as day.month.year hours:minutes.
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));
}

NetworkProvider::NetworkProvider(MutationQueue *queue, PhotoQueue *photos, QObject *parent)
    : QObject(parent), m_queue(queue ? queue : tarnel::service<MutationQueue>()),
      m_photos(photos ? photos : tarnel::service<PhotoQueue>()),
      m_conflictList(new RecordListModel({"conflictId", "description", "time", "reason", "error"}, this))
{
    // These lambdas capture this; the destructor clears them so the queues never call into a
    // destroyed provider.
    m_queue->setOnlineCheck([this] { return m_online; });
    m_photos->setOnlineCheck([this] { return m_online; });
    m_batch.setSingleShot(true);
    m_batch.setInterval(kBatchMs);
    m_check.setInterval(kCheckMs);
    // Each .then([] {}) starts the coroutine without awaiting it.
    connect(&m_batch, &QTimer::timeout, this, [this] { checkAndSync().then([] {}); });
    connect(&m_check, &QTimer::timeout, this, [this] { checkAndSync().then([] {}); });
    m_removeListener = m_queue->onEnqueued([this](int length) {
        // Takes the length reported by the queue instead of reading the store again.
        setPending(length);
        m_batch.start(); // 400 ms after the last new entry
        updateCheckTimer();
    });
    connect(m_queue, &MutationQueue::queueChanged, this, [this] {
        // During a sync each per-entry queue edit is ignored so the count does not flicker;
        // synchronize refreshes it at its end.
        if (!m_syncing)
            updatePending();
    });
    connect(m_queue, &MutationQueue::conflictsChanged, this, [this] { setConflictCount(m_queue->conflictCount()); });
    connect(m_photos, &PhotoQueue::photoSynced, this, &NetworkProvider::photoSynced);
    connect(m_photos, &PhotoQueue::queueChanged, this, &NetworkProvider::updateCheckTimer);
    // Another user signed in: their lists, their counts; nobody else's conflicts are shown.
    connect(m_queue->client()->auth(), &AuthClient::sessionChanged, this, [this] {
        updatePending();
        // Reset so the next sync compares with the new user's conflicts and does not report the
        // old user's as new.
        m_lastKnown = m_queue->conflictCount();
        setConflictCount(m_lastKnown);
        loadConflicts();
        if (m_pending > 0 || m_photos->length() > 0)
            m_batch.start();
    });

    // Without a network backend no reachability events arrive; the foreground signal and the
    // timers still trigger checks.
    if (QNetworkInformation::loadDefaultBackend()) {
        if (QNetworkInformation *info = QNetworkInformation::instance())
            connect(info, &QNetworkInformation::reachabilityChanged, this, [this](QNetworkInformation::Reachability r) {
                // Unknown reachability is ignored and changes nothing.
                if (r == QNetworkInformation::Reachability::Disconnected)
                    onNetworkEvent(false);
                else if (r != QNetworkInformation::Reachability::Unknown)
                    onNetworkEvent(true);
            });
    }
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive)
                onForeground();
        });
    // Deferred until the event loop runs, after the constructor has returned.
    QTimer::singleShot(0, this, &NetworkProvider::start);
}

NetworkProvider::~NetworkProvider()
{
    // Clears the callbacks that point back into this object, then removes the enqueue listener.
    if (m_queue)
        m_queue->setOnlineCheck({});
    if (m_photos)
        m_photos->setOnlineCheck({});
    if (m_removeListener)
        m_removeListener();
}

void NetworkProvider::setTimings(int batchMs, int checkMs)
{
    // A new interval takes effect the next time each timer starts.
    m_batch.setInterval(batchMs);
    m_check.setInterval(checkMs);
}

void NetworkProvider::start()
{
    updatePending();
    m_lastKnown = m_queue->conflictCount();
    setConflictCount(m_lastKnown);
    // The lambda takes the provider as a parameter, and the guard stops the work if the provider
    // is destroyed during the probe.
    [](NetworkProvider *self) -> QCoro::Task<void> {
        QPointer<NetworkProvider> guard(self);
        const bool up = co_await self->isOnline();
        if (!guard)
            co_return;
        self->setOnline(up);
        if (up)
            co_await self->synchronize();
    }(this)
                                     .then([] {});
}

QCoro::Task<bool> NetworkProvider::isOnline()
{
    // A probe result younger than kProbeValidMs is reused without a request.
    if (m_probe && m_probeAge.isValid() && m_probeAge.elapsed() < kProbeValidMs)
        co_return *m_probe;
    BackendClient *db = m_queue->client();
    const QNetworkInformation *info = QNetworkInformation::instance();
    // A reported disconnect answers offline at once unless the backend is on loopback, which can
    // be reached without a network.
    if (info && info->reachability() == QNetworkInformation::Reachability::Disconnected
        && !loopbackBackend(db->baseUrl())) {
        m_probe = false;
        m_probeAge.start();
        co_return false;
    }
    QPointer<NetworkProvider> guard(this);
    const HttpResult reply =
        co_await db->http("GET", db->endpoint(QStringLiteral("/health")), HeaderList(), QByteArray(), QString(), 5000);
    // Any HTTP reply, even an error status, counts as online; only a failed transport counts as
    // offline.
    const bool up = !reply.network();
    if (guard) {
        m_probe = up;
        m_probeAge.start();
    }
    co_return up;
}

QCoro::Task<void> NetworkProvider::checkAndSync()
{
    QPointer<NetworkProvider> guard(this);
    // Forces a fresh probe instead of the cached one.
    resetOnlineProbe();
    const bool up = co_await isOnline();
    if (!guard)
        co_return;
    setOnline(up);
    if (up)
        co_await synchronize();
    else
        updatePending();
}

QCoro::Task<void> NetworkProvider::synchronize()
{
    // A sync that is already running makes this one return at once.
    if (m_syncing)
        co_return;
    QPointer<NetworkProvider> guard(this);
    setSyncing(true);
    const ReplayCounts r = co_await m_queue->processMutationQueue();
    // Photos run after the changes. Both replays see m_online through their online checks, which
    // setOnline updated before this call.
    const PhotoRunCounts p = co_await m_photos->processQueue();
    if (!guard)
        co_return;
    if (r.sent > 0) {
        // The optional refresh hook and changesSent run only when at least one change was sent.
        if (m_refresh)
            m_refresh();
        emit changesSent();
    }
    const int count = m_queue->conflictCount();
    const int failed = r.failed + p.failed;
    // A dialog appears only when this run failed something, the stored conflicts grew since the
    // last known count (for example from 2 to 3), and no retry sheet asked for quiet.
    if (failed > 0 && count > m_lastKnown && !m_quiet)
        tarnel::service<AppDialog>()->show(QString::fromUtf8("Nicht übertragen"), notSentText(failed));
    m_lastKnown = count;
    setConflictCount(count);
    setSyncing(false);
    updatePending();
    emit syncFinished();
}

QCoro::Task<void> NetworkProvider::triggerSyncAsync()
{
    co_await checkAndSync();
}

void NetworkProvider::triggerSync()
{
    triggerSyncAsync().then([] {});
}

void NetworkProvider::refreshConflicts()
{
    m_lastKnown = m_queue->conflictCount();
    setConflictCount(m_lastKnown);
}

QCoro::Task<int> NetworkProvider::retryConflictsAsync(QStringList ids)
{
    QPointer<NetworkProvider> guard(this);
    const int moved = m_queue->retryConflicts(ids);
    refreshConflicts();
    updatePending();
    // A sync is triggered only when something actually moved back into a queue.
    if (moved > 0)
        co_await checkAndSync();
    co_return moved;
}

void NetworkProvider::retryConflicts()
{
    retryConflictsAsync().then([](int) {});
}

void NetworkProvider::loadConflicts()
{
    m_loadingConflicts = true;
    emit conflictsLoadingChanged();
    const QJsonArray list = m_queue->conflicts();
    Rows rows;
    rows.reserve(list.size());
    // Conflicts are appended when filed, so walking backwards shows the newest first.
    for (qsizetype i = list.size() - 1; i >= 0; --i) { // newest first
        const QJsonObject c = list.at(i).toObject();
        const QJsonObject m = c.value("mutation").toObject();
        rows.append(QJsonObject{{"conflictId", m.value("id")},
                                {"description", m.value("description")},
                                {"time", conflictTime(qint64(c.value("occurredAt").toDouble()))},
                                {"reason", conflictReason(c.value("error").toString())},
                                {"error", c.value("error")}});
    }
    m_conflictList->setRows(std::move(rows));
    m_loadingConflicts = false;
    emit conflictsLoadingChanged();
}

QCoro::Task<bool> NetworkProvider::retryAllAsync()
{
    if (m_busy)
        co_return false;
    QPointer<NetworkProvider> guard(this);
    setBusy(true);
    QStringList retried;
    // Ids are taken before the retry so it can be told afterwards which of them are still waiting
    // in the queue.
    for (const QJsonValue &c : m_queue->conflicts())
        retried << c.toObject().value("mutation").toObject().value("id").toString();
    m_quiet = true; // the sheet reports the result itself
    co_await retryConflictsAsync();
    if (!guard)
        co_return false;
    m_quiet = false;
    loadConflicts();
    bool stillQueued = false;
    for (const QJsonValue &q : m_queue->peekQueue())
        stillQueued = stillQueued || retried.contains(q.toObject().value("id").toString());
    // Set by refreshConflicts and synchronize during the retry.
    const int left = m_conflictCount;
    AppDialog *dialogs = tarnel::service<AppDialog>();
    bool alles = false;
    // Remaining conflicts are reported first; otherwise retried changes still queued mean no
    // connection; only when neither holds is everything reported as saved.
    if (left > 0) {
        dialogs->show(QStringLiteral("Teilweise übertragen"),
                      plural(left, " Änderung ist", " Änderungen sind")
                          + QString::fromUtf8(" erneut gescheitert. Der Grund steht jeweils darunter."));
    } else if (stillQueued) {
        // Back in the queue but not sent (no connection): not reported as saved.
        dialogs->show(QString::fromUtf8("Noch nicht übertragen"),
                      QString::fromUtf8("Keine Verbindung — die Änderungen werden übertragen, sobald das Gerät wieder "
                                        "online ist."));
    } else {
        dialogs->show(QString::fromUtf8("Übertragen"), QString::fromUtf8("Alle Änderungen wurden gespeichert."));
        alles = true;
    }
    setBusy(false);
    emit retryAllFinished(alles);
    co_return alles;
}

void NetworkProvider::retryAll()
{
    retryAllAsync().then([](bool) {});
}

void NetworkProvider::retryConflict(const QString &id)
{
    // Ignored while another retry is running.
    if (m_busy)
        return;
    setBusy(true);
    [](NetworkProvider *self, QString id) -> QCoro::Task<void> {
        QPointer<NetworkProvider> guard(self);
        QStringList ids;
        ids << id;
        co_await self->retryConflictsAsync(ids);
        if (!guard)
            co_return;
        self->refreshConflicts();
        self->loadConflicts();
        self->setBusy(false);
    }(this, id)
                                                 .then([] {});
}

void NetworkProvider::discardConflict(const QString &id)
{
    // A discard is refused while a retry is running.
    if (m_busy)
        return;
    m_queue->discardConflict(id);
    refreshConflicts();
    loadConflicts();
}

void NetworkProvider::onNetworkEvent(bool up)
{
    // On a disconnect the cached probe is dropped and the state goes offline without a request; on
    // any other change a full check runs.
    if (!up) {
        resetOnlineProbe();
        setOnline(false);
        return;
    }
    checkAndSync().then([] {});
}

void NetworkProvider::onForeground()
{
    checkAndSync().then([] {});
}

void NetworkProvider::setOnline(bool v)
{
    // Every setter emits only on a real change; the ones feeding the banner also emit textChanged.
    if (m_online == v)
        return;
    m_online = v;
    emit onlineChanged();
    emit textChanged();
}

void NetworkProvider::setPending(int v)
{
    if (m_pending == v)
        return;
    m_pending = v;
    emit pendingMutationsChanged();
    emit textChanged();
    // A pending count that reaches zero stops the periodic check and one above zero starts it,
    // unless photos still wait.
    updateCheckTimer();
}

void NetworkProvider::setSyncing(bool v)
{
    if (m_syncing == v)
        return;
    m_syncing = v;
    emit syncingChanged();
    emit textChanged();
}

void NetworkProvider::setConflictCount(int v)
{
    if (m_conflictCount == v)
        return;
    m_conflictCount = v;
    emit conflictCountChanged();
    emit textChanged();
}

void NetworkProvider::setBusy(bool v)
{
    if (m_busy == v)
        return;
    m_busy = v;
    emit busyChanged();
}

void NetworkProvider::updatePending()
{
    setPending(m_queue->queueLength());
    updateCheckTimer();
}

void NetworkProvider::updateCheckTimer()
{
    // While anything waits to be sent, look every 15 s whether the server answers again.
    const bool waiting = m_pending > 0 || m_photos->length() > 0;
    // Started only when not already active, so repeated calls do not reset its interval.
    if (waiting && !m_check.isActive())
        m_check.start();
    else if (!waiting)
        m_check.stop();
}

} // namespace tarnel
