#include "projects/projectstore.h"

#include "account/authprovider.h"
#include "core/backendclient.h"
#include "core/kvstore.h"
#include "core/offline/mutationqueue.h"
#include "core/offline/networkprovider.h"
#include "core/offline/photoqueue.h"
#include "core/realtimeclient.h"

namespace tarnel::projects {

ProjectStore::ProjectStore(account::AuthProvider *auth, BackendClient *client, KvStore *store, MutationQueue *queue,
                           PhotoQueue *photos, NetworkProvider *network, QObject *parent)
    : QObject(parent), m_auth(auth), m_client(client), m_store(store), m_queue(queue), m_photos(photos),
      m_network(network), m_projects(new RecordListModel({}, this))
{
}

ProjectStore::~ProjectStore() = default;

void ProjectStore::start() { }
std::optional<QVariantMap> ProjectStore::project(QString) const { return std::nullopt; }
QVariantList ProjectStore::pinnedProjects() const { return {}; }
QCoro::Task<void> ProjectStore::loadAsync(bool) { co_return; }
void ProjectStore::refreshProjects() { }
QCoro::Task<Status> ProjectStore::togglePinAsync(QString) { co_return Status::failure(QStringLiteral("Nicht verfügbar")); }
QCoro::QmlTask ProjectStore::togglePin(const QString &id)
{
    return togglePinAsync(id).then([](Status r) { return toVariant(r); });
}
QCoro::Task<Result<QString>> ProjectStore::addProjectAsync(QVariantMap)
{
    co_return Result<QString>::failure(QStringLiteral("Nicht verfügbar"));
}
QCoro::Task<Status> ProjectStore::updateProjectAsync(QString, QVariantMap) { co_return Status::failure(QStringLiteral("Nicht verfügbar")); }
QCoro::Task<Status> ProjectStore::deleteProjectAsync(QString) { co_return Status::failure(QStringLiteral("Nicht verfügbar")); }
QCoro::QmlTask ProjectStore::addProject(const QVariantMap &m) { return addProjectAsync(m).then([](Result<QString> r) { return toVariant(r); }); }
QCoro::QmlTask ProjectStore::updateProject(const QString &, const QVariantMap &) { return togglePin(QString()); }
QCoro::QmlTask ProjectStore::deleteProject(const QString &) { return togglePin(QString()); }
QCoro::Task<Status> ProjectStore::addProtocolEntryAsync(QString, QVariantMap) { co_return Status::failure(QStringLiteral("Nicht verfügbar")); }
QCoro::Task<Status> ProjectStore::updateProtocolEntryAsync(QString, QString, QVariantMap) { co_return Status::failure(QStringLiteral("Nicht verfügbar")); }
QCoro::Task<Status> ProjectStore::deleteProtocolEntryAsync(QString, QString) { co_return Status::failure(QStringLiteral("Nicht verfügbar")); }
QCoro::QmlTask ProjectStore::addProtocolEntry(const QString &, const QVariantMap &) { return togglePin(QString()); }
QCoro::QmlTask ProjectStore::updateProtocolEntry(const QString &, const QString &, const QVariantMap &) { return togglePin(QString()); }
QCoro::QmlTask ProjectStore::deleteProtocolEntry(const QString &, const QString &) { return togglePin(QString()); }
QCoro::Task<Status> ProjectStore::addPhotosAsync(QString, QStringList, QString) { co_return Status::failure(QStringLiteral("Nicht verfügbar")); }
QCoro::Task<Status> ProjectStore::deletePhotoAsync(QString, QString) { co_return Status::failure(QStringLiteral("Nicht verfügbar")); }
QCoro::QmlTask ProjectStore::addPhotos(const QString &, const QStringList &, const QString &) { return togglePin(QString()); }
QCoro::QmlTask ProjectStore::deletePhoto(const QString &, const QString &) { return togglePin(QString()); }
void ProjectStore::markPhotoSynced(const QString &) { }
QCoro::Task<Result<int>> ProjectStore::moveItemsToProjectAsync(QString, QStringList, QString) { co_return Result<int>::failure(QStringLiteral("Nicht verfügbar")); }
QCoro::Task<Status> ProjectStore::moveItemToProjectAsync(QString, QString, QString) { co_return Status::failure(QStringLiteral("Nicht verfügbar")); }
QCoro::QmlTask ProjectStore::moveItemToProject(const QString &, const QString &, const QString &) { return togglePin(QString()); }
QCoro::QmlTask ProjectStore::moveItemsToProject(const QString &, const QStringList &, const QString &) { return togglePin(QString()); }
QString ProjectStore::photoCacheDirectory() const { return m_photoCacheDir; }

} // namespace tarnel::projects
