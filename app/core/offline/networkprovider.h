#pragma once
// The network service: one per process. It watches the connection (the system's network
// state plus a probe of the server's /health), replays the change queue and the photo queue,
// and feeds the offline banner and the list of refused changes (QML singleton NetworkProvider).
#include "core/offline/mutationqueue.h"
#include "core/recordlistmodel.h"

#include "core/services.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

namespace tarnel {

class PhotoQueue;

// "✖ 3 Änderungen wurden nicht übertragen — tippen" and the other banner lines.
QString bannerText(bool online, bool syncing, int pending, int conflictCount);
// The text of the dialog "Nicht übertragen".
QString notSentText(int count);
// "dd.MM.yyyy HH:mm" in local time.
QString conflictTime(qint64 msSinceEpoch);

class NetworkProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
    Q_PROPERTY(int pendingMutations READ pendingMutations NOTIFY pendingMutationsChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(int conflictCount READ conflictCount NOTIFY conflictCountChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool conflictsLoading READ conflictsLoading NOTIFY conflictsLoadingChanged)
    Q_PROPERTY(tarnel::RecordListModel *conflicts READ conflicts CONSTANT)
    TARNEL_QML_SERVICE(NetworkProvider)

public:
    static constexpr int kBatchMs = 400;
    static constexpr int kCheckMs = 15000;
    static constexpr int kProbeValidMs = 2000;

    // null = the process-wide queues. Not default-constructible, so QML asks create().
    NetworkProvider(MutationQueue *queue, PhotoQueue *photos, QObject *parent);
    ~NetworkProvider() override;

    bool online() const { return m_online; }
    int pendingMutations() const { return m_pending; }
    bool syncing() const { return m_syncing; }
    int conflictCount() const { return m_conflictCount; }
    bool busy() const { return m_busy; }
    bool conflictsLoading() const { return m_loadingConflicts; }
    RecordListModel *conflicts() const { return m_conflictList; }

    // The server answers (any HTTP reply); false when the system reports no network or the
    // probe gets no reply. A probe is reused for 2 s unless reset.
    QCoro::Task<bool> isOnline();
    void resetOnlineProbe() { m_probe.reset(); }

    // Replays both queues once (never twice at once).
    QCoro::Task<void> synchronize();
    QCoro::Task<void> triggerSyncAsync();
    QCoro::Task<int> retryConflictsAsync(QStringList ids = {});
    // The list sheet's main button: true when every change went through.
    QCoro::Task<bool> retryAllAsync();

    Q_INVOKABLE void triggerSync();
    Q_INVOKABLE void refreshConflicts();
    Q_INVOKABLE void retryConflicts();
    Q_INVOKABLE void loadConflicts();
    Q_INVOKABLE void retryAll();
    Q_INVOKABLE void retryConflict(const QString &id);
    Q_INVOKABLE void discardConflict(const QString &id);
    // The banner's line for the current state.
    QString text() const { return bannerText(m_online, m_syncing, m_pending, m_conflictCount); }

    // Called after a replay that sent changes (the root reloads its lists).
    void setRefreshCallback(std::function<void()> cb) { m_refresh = std::move(cb); }
    // Tests shorten the batching delay and the check interval.
    void setTimings(int batchMs, int checkMs);

    // The system reports the network up or down (also used by tests).
    void onNetworkEvent(bool up);
    // The application came back to the foreground.
    void onForeground();

signals:
    void onlineChanged();
    void pendingMutationsChanged();
    void syncingChanged();
    void conflictCountChanged();
    void textChanged();
    void busyChanged();
    void conflictsLoadingChanged();
    void changesSent();
    void photoSynced(const QString &id);
    void syncFinished();
    // The list sheet closes when everything went through.
    void retryAllFinished(bool allSent);

private:
    void start();
    void setOnline(bool v);
    void setPending(int v);
    void setSyncing(bool v);
    void setConflictCount(int v);
    void setBusy(bool v);
    void updatePending();
    void updateCheckTimer();
    QCoro::Task<void> checkAndSync();

    QPointer<MutationQueue> m_queue;
    QPointer<PhotoQueue> m_photos;
    RecordListModel *m_conflictList;
    QTimer m_batch;
    QTimer m_check;
    std::optional<bool> m_probe;
    QElapsedTimer m_probeAge;
    std::function<void()> m_refresh;
    std::function<void()> m_removeListener;
    bool m_online = false;
    int m_pending = 0;
    bool m_syncing = false;
    int m_conflictCount = 0;
    int m_lastKnown = 0;
    bool m_busy = false;
    bool m_loadingConflicts = false;
    bool m_quiet = false;
};

} // namespace tarnel
