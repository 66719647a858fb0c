/*
 * Keeps an organisation's newest status report rows and offers them to QML as display-ready maps,
 * together with the actions that turn a report into a diary entry, a note or a trashed row. Rows
 * come from project_status_reports, followed by a second query that fills in the author names.
 * setOrganizationId clears the rows, subscribes to that organisation's table changes and reloads,
 * and every realtime event triggers another reload. reloadAsync runs loadOnce in a loop, so calls
 * that arrive during a load collapse into one more pass. A generation counter, bumped on each
 * organisation change, makes loads that finish after a switch throw their result away. Takeover
 * writes the diary entry through ProjectActions first and only then lets discard soft-delete the
 * report on the server and drop it locally.
 */
#include "projects/statusfeed.h"

#include "core/backendclient.h"
#include "core/errorreporting.h"
#include "core/realtimeclient.h"
#include "core/recordlistmodel.h"
#include "projects/projectstore.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSet>

namespace tarnel::projects {

namespace {

// Texts built at run time: QStringLiteral's static array trips GCC 12 inside coroutines.
QString txt(const char *utf8)
{
    // Each call builds a fresh QString from the UTF-8 bytes, so the umlauts in the texts below
    // decode correctly.
    return QString::fromUtf8(utf8);
}

// Failure texts shown to the user; the three takeover texts are returned in place of the
// underlying errors, which are only logged.
const char *const kTakeoverFailed = "Konnte nicht ins Tagebuch übernommen werden. Bitte erneut versuchen.";
const char *const kCreateFailed = "Projekt konnte nicht angelegt werden. Bitte erneut versuchen.";
const char *const kCreateTakeoverFailed = "Projekt anlegen / Übernahme fehlgeschlagen. Bitte erneut versuchen.";
// Returned when the report id is no longer among the loaded rows, and also when there is no
// backend client.
const char *const kGone = "Die Meldung ist nicht mehr im Feed.";

QJsonValue textOrNull(const QString &text)
{
    // Whitespace-only text becomes JSON null, so the column is cleared rather than set to an empty
    // string: "  " gives null, " ok " gives "ok".
    const QString t = text.trimmed();
    return t.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(t);
}

// The app's project store, looked up at each call.
class ProvidedStoreActions final : public ProjectActions {
public:
    // Returns an empty list when no store is registered; otherwise it gives one id/name pair per
    // loaded project row.
    QList<ProjectRef> projectRefs() const override
    {
        QList<ProjectRef> out;
        // The service is looked up on every call, so a store that registers after the feed was
        // built is still found.
        if (ProjectStore *store = service<ProjectStore>())
            for (const QJsonObject &p : store->projects()->rows())
                out.append({p.value(txt("id")).toString(), p.value(txt("name")).toString()});
        return out;
    }
    QCoro::Task<Status> addProtocolEntry(QString projectId, QVariantMap entry) override
    {
        if (ProjectStore *store = service<ProjectStore>())
            return store->addProtocolEntryAsync(std::move(projectId), std::move(entry));
        return missing<Status>();
    }
    QCoro::Task<Result<QString>> addProject(QVariantMap input) override
    {
        if (ProjectStore *store = service<ProjectStore>())
            return store->addProjectAsync(std::move(input));
        return missing<Result<QString>>();
    }
    QCoro::Task<Status> updateProject(QString projectId, QVariantMap changes) override
    {
        if (ProjectStore *store = service<ProjectStore>())
            return store->updateProjectAsync(std::move(projectId), std::move(changes));
        return missing<Status>();
    }

private:
    // A coroutine that completes at once with a failure; R must offer a static failure(QString),
    // as Status and Result<QString> do here.
    template <class R> static QCoro::Task<R> missing()
    {
        co_return R::failure(txt("Die Projekte sind nicht verfügbar."));
    }
};

} // namespace

std::unique_ptr<ProjectActions> providedStoreActions()
{
    return std::make_unique<ProvidedStoreActions>();
}

// m_client may be null; every method that needs the backend checks it and then does nothing or
// fails.
StatusFeed::StatusFeed(BackendClient *client, std::unique_ptr<ProjectActions> actions, QObject *parent)
    : QObject(parent), m_client(client), m_actions(std::move(actions))
{ }

StatusFeed::~StatusFeed()
{
    // Removes the realtime channel so its handlers, which capture this, cannot fire after
    // destruction.
    unfollow();
}

void StatusFeed::setOrganizationId(const QString &id)
{
    if (id == m_orgId)
        return;
    // Unsubscribes before m_orgId changes, because the channel name and filter belong to the old
    // organisation.
    unfollow();
    m_orgId = id;
    // Any load still awaiting the backend sees the new generation and discards its rows. If a load
    // is running, reload() below only sets m_rerun, and the running loop then loads the new
    // organisation.
    ++m_generation;
    // Cleared and announced right away so screens never show the previous organisation's reports
    // while the new load is pending.
    m_rows.clear();
    setLoadError(QString());
    emit organizationIdChanged();
    emit reportsChanged();
    if (!m_orgId.isEmpty()) {
        follow();
        reload();
    }
}

void StatusFeed::setLimit(int limit)
{
    // Values of zero or less become 1.
    limit = qMax(1, limit);
    if (limit == m_limit)
        return;
    m_limit = limit;
    emit limitChanged();
    if (!m_orgId.isEmpty())
        reload();
}

QVariantList StatusFeed::reports() const
{
    QVariantList out;
    // Built on every read, not cached; each row keeps its raw fields and gains the derived display
    // fields.
    for (const QJsonObject &r : m_rows) {
        QVariantMap m = r.toVariantMap();
        const QString status = r.value(txt("status")).toString();
        // The raw site is saved under rawSite before site is overwritten with reportSite's display
        // form.
        m.insert(txt("rawSite"), r.value(txt("site")).toString());
        m.insert(txt("site"), reportSite(r.value(txt("site")).toString()));
        m.insert(txt("phrase"), statusPhrase(status, r.value(txt("remaining_hours")).toVariant(),
                                             r.value(txt("blocked_until")).toVariant()));
        m.insert(txt("tone"), statusTone(status));
        m.insert(txt("timeText"), reportTime(r.value(txt("created_at")).toVariant()));
        out.append(m);
    }
    return out;
}

void StatusFeed::reload()
{
    // Starts the task without awaiting it; the empty continuation lets it run to completion on its
    // own.
    reloadAsync().then([] {});
}

QCoro::Task<void> StatusFeed::reloadAsync()
{
    // Coalescing: three realtime events during one load set m_rerun three times, yet cause exactly
    // one extra pass.
    if (m_loading) {
        m_rerun = true;
        co_return;
    }
    QPointer<StatusFeed> self(this);
    setLoading(true);
    do {
        m_rerun = false;
        co_await loadOnce();
        // The object may have been destroyed during the await; m_rerun must not be read then.
        if (!self)
            co_return;
    } while (m_rerun);
    setLoading(false);
    // Emitted once after the loop, so coalesced passes produce a single signal.
    emit loadFinished();
}

QCoro::Task<void> StatusFeed::loadOnce()
{
    // Without a client or an organisation, nothing is queried and the current rows stay as they
    // are.
    if (!m_client || m_orgId.isEmpty())
        co_return;
    QPointer<StatusFeed> self(this);
    const quint64 generation = m_generation;
    // Selects rows of the organisation that are not trashed, newest first, with id breaking ties
    // between equal timestamps, capped at m_limit.
    Query q = m_client->from(txt("project_status_reports"));
    q.select(txt("id, project_id, site, status, remaining_hours, blocked_until, note, admin_note, created_at, "
                 "created_by"))
        .eq(txt("organization_id"), m_orgId)
        .isNull(txt("deleted_at"))
        .order(txt("created_at"), false)
        .order(txt("id"), false)
        .limit(m_limit);
    const Response r = co_await m_client->execute(q);
    // Drops the result if the feed is gone or the organisation changed while the query ran.
    if (!self || generation != m_generation)
        co_return;
    // On failure the previous rows stay visible and loadError is set.
    if (!r.ok()) {
        logError(r.error, txt("Das Laden der Statusmeldungen"));
        setLoadError(r.error.message);
        co_return;
    }
    QList<QJsonObject> rows = r.rows();

    // The authors' names; a failed read leaves them empty.
    QStringList authorIds;
    // Collects distinct, non-empty author ids in first-seen order: rows by u1, u2, u1 give [u1,
    // u2].
    for (const QJsonObject &row : rows) {
        const QString id = row.value(txt("created_by")).toString();
        if (!id.isEmpty() && !authorIds.contains(id))
            authorIds.append(id);
    }
    QHash<QString, QString> names;
    if (!authorIds.isEmpty()) {
        Query p = m_client->from(txt("profiles_sichtbar"));
        p.select(txt("id, name")).in(txt("id"), authorIds);
        const Response pr = co_await m_client->execute(p);
        // The same staleness check again, since this await can also outlast an organisation
        // switch.
        if (!self || generation != m_generation)
            co_return;
        // A failed name query is logged only; the load still succeeds.
        if (pr.ok())
            for (const QJsonObject &row : pr.rows())
                names.insert(row.value(txt("id")).toString(), row.value(txt("name")).toString());
        else
            logError(pr.error, txt("Das Laden der Namen zu den Statusmeldungen"));
    }
    // An author without a profile row gets an empty authorName, so every row carries the key.
    for (QJsonObject &row : rows)
        row.insert(txt("authorName"), names.value(row.value(txt("created_by")).toString()));
    // Replaces the rows as a whole and clears any earlier load error.
    m_rows = std::move(rows);
    setLoadError(QString());
    emit reportsChanged();
}

QString StatusFeed::projectFor(const QVariantMap &report) const
{
    // Without project actions, matching runs against an empty project list.
    return matchReportProject(QJsonObject::fromVariantMap(report),
                              m_actions ? m_actions->projectRefs() : QList<ProjectRef>());
}

std::optional<QJsonObject> StatusFeed::row(const QString &id) const
{
    // Returns a copy, so later changes to m_rows do not affect the caller's row.
    for (const QJsonObject &r : m_rows)
        if (r.value(txt("id")).toString() == id)
            return r;
    return std::nullopt;
}

void StatusFeed::dropRow(const QString &id)
{
    // Removes only the first matching row and emits only when one was found.
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).value(txt("id")).toString() == id) {
            m_rows.removeAt(i);
            emit reportsChanged();
            return;
        }
}

QCoro::Task<Status> StatusFeed::takeOverAsync(QString reportId, QString projectId, QString officeNote)
{
    // Looked up before any await; a report that a reload removed fails with kGone.
    const auto report = row(reportId);
    if (!report)
        co_return Status::failure(txt(kGone));
    if (projectId.isEmpty() || !m_actions)
        co_return Status::failure(txt(kTakeoverFailed));
    QPointer<StatusFeed> self(this);
    const QString phrase =
        statusPhrase(report->value(txt("status")).toString(), report->value(txt("remaining_hours")).toVariant(),
                     report->value(txt("blocked_until")).toVariant());
    const QString text = takeoverText(report->value(txt("authorName")).toString(), phrase,
                                      report->value(txt("note")).toString(), officeNote);
    // The diary text is built from the row as currently loaded, including the author name filled
    // in by loadOnce.
    const Status stored = co_await m_actions->addProtocolEntry(projectId, takeoverEntry(text));
    // If the feed was destroyed, the store's result is returned unchanged and the report is not
    // discarded.
    if (!self)
        co_return stored;
    if (!stored.ok()) {
        // The report stays in the feed: nothing was written to the diary.
        logError(stored.error(), txt("Die Übernahme ins Tagebuch"));
        co_return Status::failure(txt(kTakeoverFailed));
    }
    // Passes the same project id and office note, so the trashed report records the project and
    // the note.
    const Status removed = co_await discard(reportId, projectId, officeNote);
    // Partial success: the diary entry exists but the report stays in the feed; the server's
    // message is appended.
    if (!removed.ok())
        co_return Status::failure(txt("Der Eintrag steht im Tagebuch, die Meldung konnte aber nicht aus dem Feed "
                                      "entfernt werden: ")
                                  + removed.error().message);
    co_return Status::success();
}

QCoro::Task<Status> StatusFeed::createAndTakeOverAsync(QString reportId, QString officeNote)
{
    const auto report = row(reportId);
    if (!report)
        co_return Status::failure(txt(kGone));
    if (!m_actions)
        co_return Status::failure(txt(kCreateFailed));
    QPointer<StatusFeed> self(this);
    // The new project is named after the displayed site, trimmed.
    const QString site = reportSite(report->value(txt("site")).toString()).trimmed();
    // Only the exact status "fertig" counts as finished.
    const bool finished = report->value(txt("status")).toString() == QLatin1String("fertig");
    QVariantMap input;
    input.insert(txt("name"), site);
    input.insert(txt("address"), QString());
    input.insert(txt("client"), QString());
    input.insert(txt("client_phone"), QString());
    input.insert(txt("client_email"), QString());
    input.insert(txt("status"), txt("aktiv"));
    input.insert(txt("note"), QString());
    const Result<QString> created = co_await m_actions->addProject(input);
    if (!self)
        co_return Status::failure(txt(kCreateFailed));
    // A success with an empty id is treated as a failure too; only a failed call is logged.
    if (!created.ok() || created.value().isEmpty()) {
        if (!created.ok())
            logError(created.error(), txt("Das Anlegen des Projekts"));
        co_return Status::failure(txt(kCreateFailed));
    }
    const QString projectId = created.value();
    // Closing is a separate update after creation. If it fails, the project stays created and
    // active.
    if (finished) {
        QVariantMap changes;
        changes.insert(txt("status"), txt("abgeschlossen"));
        const Status closed = co_await m_actions->updateProject(projectId, changes);
        if (!self)
            co_return Status::failure(txt(kCreateTakeoverFailed));
        if (!closed.ok()) {
            logError(closed.error(), txt("Das Abschließen des Projekts"));
            co_return Status::failure(txt(kCreateTakeoverFailed));
        }
    }
    // takeOverAsync looks the report up again; any failure there is replaced by the generic text,
    // and the project created above is not removed.
    const Status taken = co_await takeOverAsync(reportId, projectId, officeNote);
    if (!taken.ok())
        co_return Status::failure(txt(kCreateTakeoverFailed));
    co_return Status::success();
}

QCoro::Task<Status> StatusFeed::saveNoteAsync(QString reportId, QString note)
{
    if (!m_client)
        co_return Status::failure(txt(kGone));
    QPointer<StatusFeed> self(this);
    QJsonObject values;
    values.insert(txt("admin_note"), textOrNull(note));
    Query q = m_client->from(txt("project_status_reports"));
    // Matches only the untrashed row with this id; the returned rows show whether anything
    // changed.
    q.update(values, true).eq(txt("id"), reportId).isNull(txt("deleted_at"));
    const Response r = co_await m_client->execute(q);
    BackendError error = r.error;
    // An ok response with no rows means the report is trashed, gone, or not writable for this
    // user.
    if (r.ok() && r.rows().isEmpty())
        error = BackendError::make(txt("Die Meldung wurde nicht gefunden oder du darfst sie nicht ändern."));
    if (error.isError()) {
        reportError(error, txt("Das Speichern der Notiz"));
        co_return Status(error);
    }
    // Patches the local row with the same value that was sent (null or trimmed), so no reload is
    // needed; skipped if the feed was destroyed.
    if (self)
        for (QJsonObject &row : m_rows)
            if (row.value(txt("id")).toString() == reportId) {
                row.insert(txt("admin_note"), values.value(txt("admin_note")));
                emit reportsChanged();
                break;
            }
    co_return Status::success();
}

QCoro::Task<Status> StatusFeed::removeAsync(QString reportId, QString projectId, QString officeNote)
{
    const Status removed = co_await discard(reportId, projectId, officeNote);
    if (!removed.ok())
        reportError(removed.error(), txt("Das Entfernen der Meldung"));
    co_return removed;
}

QCoro::Task<Status> StatusFeed::discard(QString reportId, QString projectId, QString officeNote)
{
    if (!m_client)
        co_return Status::failure(txt(kGone));
    QPointer<StatusFeed> self(this);
    QJsonObject values;
    // The server sets the time from its own clock and deleted_by from the session.
    values.insert(txt("deleted_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    values.insert(txt("admin_note"), textOrNull(officeNote));
    // An empty project id leaves the report's project_id as it is.
    if (!projectId.isEmpty())
        values.insert(txt("project_id"), projectId);
    Query q = m_client->from(txt("project_status_reports"));
    // The deleted_at filter makes a second discard of the same report change no rows, so it fails
    // instead of restamping.
    q.update(values, true).eq(txt("id"), reportId).isNull(txt("deleted_at"));
    const Response r = co_await m_client->execute(q);
    if (!r.ok())
        co_return Status(r.error);
    if (r.rows().isEmpty())
        co_return Status::failure(txt("Die Meldung wurde nicht gefunden oder du darfst sie nicht entfernen."));
    // Drops the row locally at once; the realtime update that follows also triggers a reload.
    if (self)
        dropRow(reportId);
    co_return Status::success();
}

QCoro::QmlTask StatusFeed::takeOver(const QString &reportId, const QString &projectId, const QString &officeNote)
{
    // QML receives the Status converted to a variant rather than the C++ type.
    return takeOverAsync(reportId, projectId, officeNote).then([](Status r) { return tarnel::toVariant(r); });
}

QCoro::QmlTask StatusFeed::createAndTakeOver(const QString &reportId, const QString &officeNote)
{
    return createAndTakeOverAsync(reportId, officeNote).then([](Status r) { return tarnel::toVariant(r); });
}

QCoro::QmlTask StatusFeed::saveNote(const QString &reportId, const QString &note)
{
    return saveNoteAsync(reportId, note).then([](Status r) { return tarnel::toVariant(r); });
}

QCoro::QmlTask StatusFeed::remove(const QString &reportId, const QString &projectId, const QString &officeNote)
{
    return removeAsync(reportId, projectId, officeNote).then([](Status r) { return tarnel::toVariant(r); });
}

void StatusFeed::follow()
{
    if (!m_client || m_orgId.isEmpty())
        return;
    TableHandlers h;
    // Every handler ignores its payload and reloads the whole feed.
    h.onInsert = [this](const QJsonObject &) { reload(); };
    h.onUpdate = [this](const QJsonObject &, const QJsonObject &) { reload(); };
    h.onDelete = [this](const QJsonObject &) { reload(); };
    h.onResubscribed = [this] { reload(); };
    // One channel per organisation; the filter limits events to rows of m_orgId.
    m_channel = m_client->realtime()->subscribeTable(txt("psr-feed-") + m_orgId, txt("project_status_reports"),
                                                     txt("organization_id=eq.") + m_orgId, std::move(h));
}

void StatusFeed::unfollow()
{
    // m_channel is a QPointer, so a channel deleted elsewhere reads as null and is skipped here.
    if (m_channel && m_client)
        m_client->realtime()->removeChannel(m_channel);
    m_channel = nullptr;
}

void StatusFeed::setLoading(bool v)
{
    // Emits only on a real change, like setLoadError below.
    if (v == m_loading)
        return;
    m_loading = v;
    emit loadingChanged();
}

void StatusFeed::setLoadError(const QString &v)
{
    if (v == m_loadError)
        return;
    m_loadError = v;
    emit loadErrorChanged();
}

} // namespace tarnel::projects
