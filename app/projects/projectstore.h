#pragma once
// The project store: every project of the signed-in user's Organisation with its child lists
// (to-dos, material, notes, hints, wood, photos, diary), loaded once, kept current through the
// change feed, backed by the offline cache, and the one place that writes a project's core
// data and child lists. Writes return ok / queued / failed (core/result.h); QML receives
// tarnel::toVariant(result).
#include "core/recordlistmodel.h"
#include "core/result.h"
#include "core/services.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <coroutine>
#include <functional>
#include <optional>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

namespace tarnel {
class BackendClient;
class KvStore;
class MutationQueue;
class PhotoQueue;
class NetworkProvider;
class RealtimeChannel;
namespace account {
class AuthProvider;
}
} // namespace tarnel

namespace tarnel::projects {

// The message of a failed load when the backend gave none.
inline const QString kLoadErrorText = QStringLiteral("Die Baustellen konnten nicht geladen werden.");
// The channel the store follows projects and material lines on.
inline const QString kProjectsChannel = QStringLiteral("projects-rt");
// Material edits arriving in a burst are collapsed into one quiet reload after this wait.
constexpr int kMaterialReloadMs = 400;
// The storage bucket of project photos.
inline const QString kPhotoBucket = QStringLiteral("project-photos");

class ProjectStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    TARNEL_QML_SERVICE(ProjectStore)
    Q_PROPERTY(tarnel::RecordListModel *projects READ projects CONSTANT)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(QStringList pinnedProjectIds READ pinnedProjectIds NOTIFY pinnedProjectIdsChanged)

public:
    // The signed-in user and the Organisation come from `auth`; `queue` takes writes made
    // offline, `photos` the uploads; `network` answers the online test (null: always online,
    // unless an online check is set). Not default-constructible, so QML asks create().
    ProjectStore(account::AuthProvider *auth, BackendClient *client, KvStore *store, MutationQueue *queue,
                 PhotoQueue *photos, NetworkProvider *network, QObject *parent = nullptr);
    ~ProjectStore() override;

    RecordListModel *projects() const { return m_projects; }
    bool loaded() const { return m_loaded; }
    QString loadError() const { return m_loadError; }
    QStringList pinnedProjectIds() const { return m_pins; }

    // Loads when the session is loaded and the Organisation is known; again whenever the
    // Organisation changes. Follows the change feed while an Organisation is known.
    void start();

    // --- reads ----------------------------------------------------------------------
    std::optional<QVariantMap> project(QString id) const;
    Q_INVOKABLE QVariantMap getProject(const QString &id) const { return project(id).value_or(QVariantMap()); }
    Q_INVOKABLE bool isPinned(const QString &projectId) const { return m_pins.contains(projectId); }
    // The pinned projects' records, newest pin first; pins without a loaded project are skipped.
    Q_INVOKABLE QVariantList pinnedProjects() const;

    // --- loading --------------------------------------------------------------------
    // A full load (loaded goes false while it runs) or a quiet one. Loads never overlap: a
    // call during a load asks for one more load after it, so the newest state wins.
    QCoro::Task<void> loadAsync(bool quiet = false);
    // Reloads quietly.
    Q_INVOKABLE void refreshProjects();

    // --- pins -----------------------------------------------------------------------
    QCoro::Task<Status> togglePinAsync(QString projectId);
    Q_INVOKABLE QCoro::QmlTask togglePin(const QString &projectId);

    // --- projects -------------------------------------------------------------------
    // The new id; offline the id the queued insert carries.
    QCoro::Task<Result<QString>> addProjectAsync(QVariantMap input);
    // Applies the change locally at once, then writes it; ok, queued (offline) or failed.
    QCoro::Task<Status> updateProjectAsync(QString id, QVariantMap changes);
    // Moves the project to the trash; on failure it returns to the list.
    QCoro::Task<Status> deleteProjectAsync(QString id);

    Q_INVOKABLE QCoro::QmlTask addProject(const QVariantMap &input);
    Q_INVOKABLE QCoro::QmlTask updateProject(const QString &id, const QVariantMap &changes);
    Q_INVOKABLE QCoro::QmlTask deleteProject(const QString &id);

    // --- diary ----------------------------------------------------------------------
    QCoro::Task<Status> addProtocolEntryAsync(QString projectId, QVariantMap entry);
    QCoro::Task<Status> updateProtocolEntryAsync(QString projectId, QString entryId, QVariantMap changes);
    QCoro::Task<Status> deleteProtocolEntryAsync(QString projectId, QString entryId);
    Q_INVOKABLE QCoro::QmlTask addProtocolEntry(const QString &projectId, const QVariantMap &entry);
    Q_INVOKABLE QCoro::QmlTask updateProtocolEntry(const QString &projectId, const QString &entryId,
                                                   const QVariantMap &changes);
    Q_INVOKABLE QCoro::QmlTask deleteProtocolEntry(const QString &projectId, const QString &entryId);

    // --- photos ---------------------------------------------------------------------
    // `pictures`: file URLs or paths of picked pictures; `folderId` empty = no folder.
    QCoro::Task<Status> addPhotosAsync(QString projectId, QStringList pictures, QString folderId = {});
    QCoro::Task<Status> deletePhotoAsync(QString projectId, QString photoId);
    Q_INVOKABLE QCoro::QmlTask addPhotos(const QString &projectId, const QStringList &pictures,
                                         const QString &folderId = {});
    Q_INVOKABLE QCoro::QmlTask deletePhoto(const QString &projectId, const QString &photoId);
    Q_INVOKABLE void markPhotoSynced(const QString &photoId);

    // --- moves between projects -----------------------------------------------------
    // Through the server function move_items_to_project: the server checks the table, the
    // target and the caller and logs the move. `targetProjectId` empty = no project.
    QCoro::Task<Result<int>> moveItemsToProjectAsync(QString table, QStringList ids, QString targetProjectId);
    QCoro::Task<Status> moveItemToProjectAsync(QString table, QString id, QString targetProjectId);
    Q_INVOKABLE QCoro::QmlTask moveItemToProject(const QString &table, const QString &id,
                                                 const QString &targetProjectId);
    Q_INVOKABLE QCoro::QmlTask moveItemsToProject(const QString &table, const QStringList &ids,
                                                  const QString &targetProjectId);

    // The German name of the kind of record a table holds (the move dialog's title).
    Q_INVOKABLE QString tableLabel(const QString &table) const;

    // --- for tests and the measuring program ---------------------------------------
    // Replaces the online test (default: the network service's).
    void setOnlineCheck(std::function<QCoro::Task<bool>()> check) { m_onlineCheck = std::move(check); }
    // The folder of downloaded photos (default: <AppLocalDataLocation>/photo-cache).
    void setPhotoCacheDirectory(const QString &dir) { m_photoCacheDir = dir; }
    QString photoCacheDirectory() const;
    // Signed photo addresses asked for since the store was made.
    int signedPhotoCount() const { return m_signedPhotos; }
    // Background work still running: writes of updateProject, activity lines, the cache copy
    // and the photo pass of the last load, a load.
    int pendingWrites() const { return m_pendingWrites; }
    int pendingCacheWrites() const { return m_cacheWrites; }
    bool settled() const
    {
        return m_pendingWrites == 0 && m_pendingActivity == 0 && m_cacheWrites == 0 && m_photoPasses == 0 && !m_loading;
    }
    // Resumes once no background work runs (tests and the measuring program wait on it).
    QCoro::Task<void> settledAsync();

signals:
    void loadedChanged();
    void loadErrorChanged();
    void pinnedProjectIdsChanged();
    // After every published list (load, cache fallback, local change).
    void projectsChanged();
    // A load finished (published or fell back).
    void loadFinished();
    // A background write of updateProject ended.
    void writeFinished(const QString &projectId, bool ok);
    // Some background work ended (see settled()).
    void backgroundChanged();

private:
    // Suspends a coroutine until the next loadFinished or backgroundChanged.
    struct NextChange {
        ProjectStore *store;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { store->m_waiters.append(h); }
        void await_resume() const noexcept { }
    };
    void wakeWaiters();
    void reloadAfterRunningLoad();

    QString userId() const;
    QString organizationId() const;
    QString userName() const;
    QCoro::Task<bool> isOnline();
    void setLoaded(bool v);
    void setLoadError(const QString &v);
    void setPins(const QStringList &v);
    void publish(Rows rows);
    void publishLocal(Rows rows);
    // `localEdit`: a change made here (a running load then reads again instead of replacing it).
    void replaceProject(const QJsonObject &record, bool localEdit = true);
    std::optional<QJsonObject> record(const QString &id) const;
    QString nameOf(const QString &projectId) const;
    void onOrganizationChanged();
    void subscribeFeed();
    void unsubscribeFeed();
    QCoro::Task<void> runLoad(bool quiet);
    QCoro::Task<void> loadPins();
    void writeCache(const QString &uid, const QJsonArray &list);
    QCoro::Task<void> fetchPhotoAddresses(quint64 generation);
    QCoro::Task<Status> syncProject(QString id, QVariantMap changes, QJsonObject previous);
    void logActivity(const QString &projectId, const QString &projectName, const QString &eventType,
                     const QJsonObject &metadata = {});

    QPointer<account::AuthProvider> m_auth;
    BackendClient *m_client;
    KvStore *m_store;
    QPointer<MutationQueue> m_queue;
    QPointer<PhotoQueue> m_photos;
    QPointer<NetworkProvider> m_network;
    RecordListModel *m_projects;
    bool m_loaded = false;
    QString m_loadError;
    QStringList m_pins;
    QString m_orgId;
    QPointer<RealtimeChannel> m_channel;
    QTimer m_materialTimer;
    std::function<QCoro::Task<bool>()> m_onlineCheck;
    QString m_photoCacheDir;
    bool m_loading = false;
    bool m_rerun = false;
    bool m_rerunQuiet = true;
    quint64 m_generation = 0; // bumped by every published load; a photo pass of an older one stops
    int m_signedPhotos = 0;
    QSet<QString> m_photosInFlight; // photo ids a pass is signing or downloading
    int m_pendingWrites = 0;
    int m_pendingActivity = 0;
    QList<std::coroutine_handle<>> m_waiters;
    bool m_pinsLoaded = false;
    int m_pinEdits = 0;
    int m_localEdits = 0;
    int m_writesFinished = 0;
    int m_cacheWrites = 0;
    bool m_loadAfterWrites = false;
    int m_photoPasses = 0;
};

} // namespace tarnel::projects
