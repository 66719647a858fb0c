#pragma once
// The trash screen's store: what the viewer may see of the Organisation's trash (the database's
// view and access rules decide), purged of expired records before each read, with restore,
// delete for good and emptying. A failed restore or delete keeps its entry and is reported.
#include "core/recordlistmodel.h"
#include "core/result.h"
#include "core/services.h"
#include "core/trash.h"
#include "documents/trashrules.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

namespace tarnel {
class BackendClient;
}

namespace tarnel::documents {

// Who looks: the signed-in user, their Organisation and role.
struct TrashViewer {
    QString userId;
    QString organizationId;
    QString role;
};

class TrashStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The entries under the current filter, newest deletion first (roles: the fields of trashRow).
    Q_PROPERTY(tarnel::RecordListModel *entries READ entries CONSTANT)
    // All loaded entries, whatever the filter.
    Q_PROPERTY(int count READ count NOTIFY listChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY listChanged)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY listChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY stateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY stateChanged)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY stateChanged)
    Q_PROPERTY(bool emptying READ emptying NOTIFY progressChanged)
    Q_PROPERTY(int emptyDone READ emptyDone NOTIFY progressChanged)
    Q_PROPERTY(int emptyTotal READ emptyTotal NOTIFY progressChanged)
    // Entries with a restore or delete under way.
    Q_PROPERTY(QStringList busyIds READ busyIds NOTIFY busyChanged)

public:
    TARNEL_QML_SERVICE(TrashStore)

public:
    using ViewerSource = std::function<TrashViewer()>;
    TrashStore(BackendClient *client, ViewerSource viewer, QObject *parent = nullptr);

    // Purges the expired records of the Organisation, then reads the list. One load at a time;
    // a request during a load runs once more after it.
    QCoro::Task<Status> loadAsync();
    // The viewer's trash, newest deletion first (no purge).
    QCoro::Task<Result<QList<TrashEntry>>> fetchAllTrashAsync();
    QCoro::Task<Status> restoreTrashItemAsync(QString id);
    QCoro::Task<Status> permanentDeleteTrashItemAsync(QString id);
    // Deletes every loaded entry for good, one after the other, whatever the filter; the
    // failures stay in the list.
    QCoro::Task<Status> emptyTrashAsync();

    Q_INVOKABLE QCoro::QmlTask refresh();
    Q_INVOKABLE QCoro::QmlTask restoreTrashItem(const QString &id);
    Q_INVOKABLE QCoro::QmlTask permanentDeleteTrashItem(const QString &id);
    Q_INVOKABLE QCoro::QmlTask emptyTrash();
    // Forgets the list (the session ended or changed).
    Q_INVOKABLE void reset();

    RecordListModel *entries() { return &m_shown; }
    const QList<TrashEntry> &allEntries() const { return m_all; }
    int count() const { return int(m_all.size()); }
    QString countText() const { return entryCountText(count()); }
    QVariantList chips() const { return trashFilterChips(m_all); }
    QString filter() const { return m_filter; }
    void setFilter(const QString &filter);
    bool loaded() const { return m_loaded; }
    bool loading() const { return m_loading; }
    QString loadError() const { return m_loadError; }
    bool isAdmin() const { return m_viewer.role == QLatin1String("admin"); }
    bool emptying() const { return m_emptying; }
    int emptyDone() const { return m_emptyDone; }
    int emptyTotal() const { return m_emptyTotal; }
    QStringList busyIds() const { return m_busy; }

signals:
    void listChanged();
    void filterChanged();
    void stateChanged();
    void progressChanged();
    void busyChanged();

private:
    // Entries and their rows for the screen (unfiltered), index by index.
    struct TrashList {
        QList<TrashEntry> entries;
        Rows rows;
    };
    QCoro::Task<Result<TrashList>> fetchListAsync();
    void setEntries(QList<TrashEntry> entries);
    void publish(TrashList list);
    void removeEntry(const QString &id);
    void rebuildShown();
    const TrashEntry *entry(const QString &id) const;
    void setBusy(const QString &id, bool busy);

    BackendClient *m_client;
    ViewerSource m_viewerSource;
    Trash m_trash;
    TrashViewer m_viewer;
    QList<TrashEntry> m_all;
    RecordListModel m_shown;
    QString m_filter = QStringLiteral("alle");
    bool m_loaded = false;
    bool m_loading = false;
    bool m_rerun = false;
    QString m_loadError;
    bool m_emptying = false;
    int m_emptyDone = 0;
    int m_emptyTotal = 0;
    QStringList m_busy;
    quint64 m_generation = 0; // bumped by reset(): answers of an earlier session are dropped
};

} // namespace tarnel::documents
