#pragma once
// The site status feed ("Status vom Team"): the newest status reports the crews send from the
// field, for the start pages of both modes. The feed loads the Organisation's reports that are
// not removed, names their authors, follows every change on the channel "psr-feed-<org>" and
// reloads on each. A report is taken over into a project's diary through the project store,
// and only removed from the feed once the diary entry is stored.
#include "core/result.h"
#include "core/services.h"
#include "projects/projectrules.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

namespace tarnel {
class BackendClient;
class RealtimeChannel;
} // namespace tarnel

namespace tarnel::projects {

class ProjectStore;

// What the feed needs of the project store: ProjectStore in the app, a stand-in in tests.
class ProjectActions {
public:
    virtual ~ProjectActions() = default;
    // The loaded projects (for matching a report's site to a project by name).
    virtual QList<ProjectRef> projectRefs() const = 0;
    virtual QCoro::Task<Status> addProtocolEntry(QString projectId, QVariantMap entry) = 0;
    virtual QCoro::Task<Result<QString>> addProject(QVariantMap input) = 0;
    virtual QCoro::Task<Status> updateProject(QString projectId, QVariantMap changes) = 0;
};

// The project store that is provided when it is called (the store may start after the feed).
std::unique_ptr<ProjectActions> providedStoreActions();

class StatusFeed : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    TARNEL_QML_SERVICE(StatusFeed)
    // The Organisation whose reports are shown; empty shows none and follows nothing.
    Q_PROPERTY(QString organizationId READ organizationId WRITE setOrganizationId NOTIFY organizationIdChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
    // [{id, project_id, site (as shown), rawSite, status, remaining_hours, blocked_until, note,
    //   admin_note, created_at, created_by, authorName, phrase, tone, timeText}] newest first.
    Q_PROPERTY(QVariantList reports READ reports NOTIFY reportsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)

public:
    StatusFeed(BackendClient *client, std::unique_ptr<ProjectActions> actions, QObject *parent = nullptr);
    ~StatusFeed() override;

    QString organizationId() const { return m_orgId; }
    void setOrganizationId(const QString &id);
    int limit() const { return m_limit; }
    void setLimit(int limit);
    QVariantList reports() const;
    bool loading() const { return m_loading; }
    QString loadError() const { return m_loadError; }
    const QList<QJsonObject> &reportRows() const { return m_rows; }

    // Loads once more; a call during a load asks for one more load after it.
    QCoro::Task<void> reloadAsync();
    Q_INVOKABLE void reload();

    // The project the report belongs to (its project_id, else a project named like its site);
    // empty when none.
    Q_INVOKABLE QString projectFor(const QVariantMap &report) const;

    // "Als Fortschritt übernehmen": the diary entry first; the report is removed only after the
    // store reported it stored (or queued).
    QCoro::Task<Status> takeOverAsync(QString reportId, QString projectId, QString officeNote);
    // "Projekt anlegen & übernehmen": a project named like the site (aktiv; abgeschlossen for
    // a finished report), then the takeover.
    QCoro::Task<Status> createAndTakeOverAsync(QString reportId, QString officeNote);
    // "Notiz speichern": admin_note (trimmed, or null).
    QCoro::Task<Status> saveNoteAsync(QString reportId, QString note);
    // "Entfernen": into the trash with the office note; `projectId` empty leaves the project.
    QCoro::Task<Status> removeAsync(QString reportId, QString projectId, QString officeNote);

    Q_INVOKABLE QCoro::QmlTask takeOver(const QString &reportId, const QString &projectId, const QString &officeNote);
    Q_INVOKABLE QCoro::QmlTask createAndTakeOver(const QString &reportId, const QString &officeNote);
    Q_INVOKABLE QCoro::QmlTask saveNote(const QString &reportId, const QString &note);
    Q_INVOKABLE QCoro::QmlTask remove(const QString &reportId, const QString &projectId, const QString &officeNote);

signals:
    void organizationIdChanged();
    void limitChanged();
    void reportsChanged();
    void loadingChanged();
    void loadErrorChanged();
    // Every finished load (for tests and screens that wait for it).
    void loadFinished();

private:
    QCoro::Task<void> loadOnce();
    // Moves the report into the trash: deleted_at (restamped by the server), admin_note and,
    // when given, project_id. Fails when the database changed no row.
    QCoro::Task<Status> discard(QString reportId, QString projectId, QString officeNote);
    std::optional<QJsonObject> row(const QString &id) const;
    void dropRow(const QString &id);
    void follow();
    void unfollow();
    void setLoading(bool v);
    void setLoadError(const QString &v);

    BackendClient *m_client;
    std::unique_ptr<ProjectActions> m_actions;
    QString m_orgId;
    int m_limit = kStatusFeedLimit;
    QList<QJsonObject> m_rows;
    QPointer<RealtimeChannel> m_channel;
    bool m_loading = false;
    bool m_rerun = false;
    QString m_loadError;
    quint64 m_generation = 0; // bumped when the Organisation changes; older loads are dropped
};

} // namespace tarnel::projects
