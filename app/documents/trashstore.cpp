/*
 * Holds the trash list of the current viewer and exposes it to QML as a filtered row model, with
 * the store's operations as QML tasks. loadAsync runs one pass at a time: it purges expired
 * records, then fetchListAsync loads the organisation's profile names and the trash_items pages,
 * and publish installs the result. Calls that arrive during a pass collapse into a single rerun,
 * and reset bumps a generation counter so that a pass begun before it drops its answer. Restore,
 * permanent delete and emptying mark ids busy while they await the trash service, and drop an
 * entry from the list once the server confirms.
 */
#include "documents/trashstore.h"

#include "core/backendclient.h"
#include "core/errorreporting.h"
#include "core/loadall.h"

#include <QPointer>
#include <QQmlEngine>
#include <deque>

#include <QCoro/QCoroQml>

namespace tarnel::documents {

namespace {

// Texts built at run time: QStringLiteral's static array trips GCC 12 inside coroutines.
QString txt(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QCoro::QmlTask qml(QCoro::Task<Status> task)
{
    // Hands QML a task that resolves to the Status converted by toVariant.
    return std::move(task).then([](Status r) { return tarnel::toVariant(r); });
}

void ensureQmlTaskType()
{
    // The first store constructed registers QCoro's QML types; later constructions skip it.
    static bool done = false;
    if (!done) {
        done = true;
        QCoro::Qml::registerTypes();
    }
}

QStringList rowColumns()
{
    // The fourteen keys trashRow fills, used as the shown model's columns.
    return {txt("id"),       txt("type"),   txt("name"),           txt("fullName"),     txt("label"),
            txt("icon"),     txt("filter"), txt("subtitle"),       txt("projectId"),    txt("deletedText"),
            txt("daysText"), txt("byText"), txt("restoreMessage"), txt("deleteMessage")};
}

// Rows per page of the list: each page sorts the whole view on the server, so few big pages
// beat many small ones.
constexpr int kTrashPage = 5000;
// Pages of the list in flight at once after a full first page.
constexpr int kPagesInFlight = 4;

// One page of the viewer's trash, newest deletion first (a free function: GCC 12 mishandles
// closures inside co_await).
QCoro::Task<Response> trashPage(BackendClient *client, QString org, qint64 from)
{
    Query q = client->from(txt("trash_items"));
    // id follows deleted_at as a second sort key, so rows with equal deletion times keep one order
    // across the separate page requests.
    q.select(txt("*"))
        .eq(txt("organization_id"), org)
        .order(txt("deleted_at"), false)
        .order(txt("id"))
        .range(from, from + kTrashPage - 1);
    co_return co_await q.exec();
}

} // namespace

TrashStore::TrashStore(BackendClient *client, ViewerSource viewer, QObject *parent)
    : QObject(parent), m_client(client), m_viewerSource(std::move(viewer)), m_trash(client), m_shown(rowColumns())
{
    ensureQmlTaskType();
}

void TrashStore::setFilter(const QString &filter)
{
    // An empty filter means "alle". An unchanged filter rebuilds nothing and emits nothing.
    const QString f = filter.isEmpty() ? txt("alle") : filter;
    if (f == m_filter)
        return;
    m_filter = f;
    rebuildShown();
    emit filterChanged();
}

void TrashStore::rebuildShown()
{
    // One timestamp for every row, so all "noch N Tage" texts of a rebuild agree.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Rows rows;
    for (const TrashEntry &e : m_all)
        if (matchesTrashFilter(e.type, m_filter))
            rows << trashRow(e, now);
    m_shown.setRows(std::move(rows));
}

void TrashStore::setEntries(QList<TrashEntry> entries)
{
    m_all = std::move(entries);
    rebuildShown();
    emit listChanged();
}

void TrashStore::publish(TrashList list)
{
    // Under "alle", the rows built during the fetch already match every entry and are reused. Any
    // other filter rebuilds from the entries.
    m_all = std::move(list.entries);
    // The rows were built page by page while later pages were on their way.
    if (m_filter == QLatin1String("alle"))
        m_shown.setRows(std::move(list.rows));
    else
        rebuildShown();
    emit listChanged();
}

void TrashStore::removeEntry(const QString &id)
{
    // Removes only the first entry with this id. An id not in the list changes nothing and emits
    // nothing.
    for (qsizetype i = 0; i < m_all.size(); ++i) {
        if (m_all.at(i).id == id) {
            m_all.removeAt(i);
            m_shown.removeById(id);
            emit listChanged();
            return;
        }
    }
}

const TrashEntry *TrashStore::entry(const QString &id) const
{
    // The pointer goes into m_all and is stale once the list is replaced. Callers read it before
    // their first await.
    for (const TrashEntry &e : m_all)
        if (e.id == id)
            return &e;
    return nullptr;
}

void TrashStore::setBusy(const QString &id, bool busy)
{
    // Returns when the id is already in the wanted state, so busyChanged only fires on a real
    // change.
    if (busy == m_busy.contains(id))
        return;
    if (busy)
        m_busy << id;
    else
        m_busy.removeAll(id);
    emit busyChanged();
}

void TrashStore::reset()
{
    // The generation bump makes a load that is still running discard its answer. m_loading is left
    // alone, so that load still ends and clears it.
    ++m_generation;
    m_viewer = {};
    m_loaded = false;
    m_loadError.clear();
    m_busy.clear();
    setEntries({});
    emit stateChanged();
    emit busyChanged();
}

QCoro::Task<Result<QList<TrashEntry>>> TrashStore::fetchAllTrashAsync()
{
    // Runs the same fetch as a load, without touching the store's list or state.
    Result<TrashList> r = co_await fetchListAsync();
    if (!r.ok())
        co_return Result<QList<TrashEntry>>(r.error());
    co_return std::move(r.value().entries);
}

QCoro::Task<Result<TrashStore::TrashList>> TrashStore::fetchListAsync()
{
    const TrashViewer viewer = m_viewerSource ? m_viewerSource() : TrashViewer{};
    // With no organisation, it fails before any request is sent.
    if (viewer.organizationId.isEmpty())
        co_return Result<TrashList>::failure(txt("Kein Betrieb zugeordnet."));
    BackendClient *client = m_client;
    const QString org = viewer.organizationId;

    // The people of the Organisation, for "von …" and the names of time entries and absences.
    const std::function<Query()> people = [client, org]() {
        Query q = client->from(txt("profiles"));
        q.select(txt("id,name")).eq(txt("organization_id"), org).order(txt("id"));
        return q;
    };
    LoadAllResult names = co_await loadAll(people);
    // A failure to read the people fails the whole list.
    if (names.error.isError())
        co_return Result<TrashList>(names.error);
    QHash<QString, QString> nameById;
    for (const QJsonObject &p : names.data)
        nameById.insert(p.value(txt("id")).toString(), p.value(txt("name")).toString().trimmed());

    // The view's access rules decide what the viewer sees. The first page alone (most lists fit
    // in it); after a full one several pages at once, each turned into entries and rows while
    // the next ones are on their way. Pages are taken in order, so the order is the server's.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    TrashList out;
    // Tasks are awaited from the front, so entries keep the server's order even when a later page
    // answers first.
    std::deque<QCoro::Task<Response>> inFlight;
    inFlight.push_back(trashPage(client, org, 0));
    // The offset of the next page to request.
    qint64 next = kTrashPage;
    bool more = true;
    BackendError failed;
    while (!inFlight.empty()) {
        const Response page = co_await inFlight.front();
        inFlight.pop_front();
        if (!more)
            continue; // after a short page or an error: the rest is drained, not used
        if (!page.ok()) {
            failed = page.error;
            more = false;
            continue;
        }
        const Rows rows = page.rows();
        for (const QJsonObject &row : rows) {
            out.entries << trashEntry(row, nameById);
            out.rows << trashRow(out.entries.constLast(), now);
        }
        // For example, a full first page leads the loop below to queue pages 5000, 10000, 15000
        // and 20000, leaving next at 25000. Each further full page adds one more page. A page of
        // 1200 rows stops requests, and the queued pages are drained but ignored.
        more = rows.size() == kTrashPage && next < kLoadAllLimit;
        while (more && inFlight.size() < kPagesInFlight && next < kLoadAllLimit) {
            inFlight.push_back(trashPage(client, org, next));
            next += kTrashPage;
        }
    }
    // A failed page fails the whole list; the rows read so far are not returned.
    if (failed.isError())
        co_return Result<TrashList>(failed);
    co_return out;
}

QCoro::Task<Status> TrashStore::loadAsync()
{
    // The caller gets success at once, before the rerun has happened.
    if (m_loading) {
        m_rerun = true;
        co_return Status::success();
    }
    // The store may be destroyed during an await. Every await below is followed by a check of
    // self, and the method returns without touching members when it is gone.
    QPointer<TrashStore> self(this);
    m_loading = true;
    emit stateChanged();
    Status last;
    do {
        m_rerun = false;
        const quint64 generation = m_generation;
        const TrashViewer viewer = m_viewerSource ? m_viewerSource() : TrashViewer{};
        // A change of organisation or user clears the list at once, before anything is requested.
        if (viewer.organizationId != m_viewer.organizationId || viewer.userId != m_viewer.userId) {
            // Another person or Organisation: nothing of the last one stays on screen.
            m_viewer = viewer;
            setEntries({});
        }
        m_viewer = viewer;
        // With no organisation, the purge is skipped and fetchListAsync fails with "Kein Betrieb
        // zugeordnet.".
        if (!viewer.organizationId.isEmpty()) {
            // Records trashed 30 or more days ago go first; a failure leaves them for the server's
            // own hourly run.
            const Status purged = co_await m_trash.purgeAllExpired(viewer.organizationId);
            if (!self)
                co_return Status::success();
            // A failed purge is only logged, and the list still loads.
            logError(purged.error(), txt("Das automatische Leeren des Papierkorbs"));
        }
        Result<TrashList> fetched = co_await fetchListAsync();
        if (!self)
            co_return Status::success();
        // A pass started before a reset publishes nothing. continue goes to the rerun check, so
        // the loop ends unless another call came in, and `last` keeps its earlier value.
        if (generation != m_generation)
            continue;
        if (fetched.ok()) {
            publish(std::move(fetched.value()));
            m_loadError.clear();
            m_loaded = true;
            last = Status::success();
        } else {
            // The last list stays; the screen says that it could not be read.
            logError(fetched.error(), txt("Das Laden des Papierkorbs"));
            m_loadError = txt("Der Papierkorb konnte nicht geladen werden: ") + fetched.error().message;
            // Set on failure too, so the screen knows a load has ended even though the earlier
            // entries are still shown.
            m_loaded = true;
            last = Status(fetched.error());
        }
        emit stateChanged();
    } while (m_rerun);
    m_loading = false;
    emit stateChanged();
    co_return last;
}

QCoro::Task<Status> TrashStore::restoreTrashItemAsync(QString id)
{
    // Checks run in this order: the entry is still listed, its type has a table, and it is not
    // busy. Only the unknown-type refusal is reported.
    const TrashEntry *found = entry(id);
    if (!found)
        co_return Status::failure(txt("Der Eintrag ist nicht mehr im Papierkorb."));
    const QString table = trashTable(found->type);
    if (table.isEmpty()) {
        const Status unknown = Status::failure(txt("Unbekannte Art von Eintrag: ") + found->type);
        reportError(unknown.error(), txt("Das Wiederherstellen"));
        co_return unknown;
    }
    if (m_busy.contains(id))
        co_return Status::failure(txt("Der Eintrag wird gerade bearbeitet."));
    QPointer<TrashStore> self(this);
    setBusy(id, true);
    // The entry stays listed until the server confirms, and leaves the list only on success.
    const Status s = co_await m_trash.restoreItem(table, id);
    if (!self)
        co_return s;
    setBusy(id, false);
    if (s.ok())
        removeEntry(id);
    else
        reportError(s.error(), txt("Das Wiederherstellen"));
    co_return s;
}

QCoro::Task<Status> TrashStore::permanentDeleteTrashItemAsync(QString id)
{
    const TrashEntry *found = entry(id);
    if (!found)
        co_return Status::failure(txt("Der Eintrag ist nicht mehr im Papierkorb."));
    const QString table = trashTable(found->type);
    Status refused;
    // Non-admins are refused with the code "42501" before the type or busy state is looked at.
    if (!isAdmin())
        refused = Status::failure(txt("Nur Admins können Einträge endgültig löschen."), txt("42501"));
    else if (table.isEmpty())
        refused = Status::failure(txt("Unbekannte Art von Eintrag: ") + found->type);
    if (!refused.ok()) {
        reportError(refused.error(), txt("Das endgültige Löschen"));
        co_return refused;
    }
    if (m_busy.contains(id))
        co_return Status::failure(txt("Der Eintrag wird gerade bearbeitet."));
    QPointer<TrashStore> self(this);
    setBusy(id, true);
    const Status s = co_await m_trash.permanentDelete(table, id);
    if (!self)
        co_return s;
    setBusy(id, false);
    if (s.ok())
        removeEntry(id);
    else
        reportError(s.error(), txt("Das endgültige Löschen"));
    co_return s;
}

QCoro::Task<Status> TrashStore::emptyTrashAsync()
{
    if (m_emptying)
        co_return Status::failure(txt("Der Papierkorb wird bereits geleert."));
    if (!isAdmin()) {
        const Status refused = Status::failure(txt("Nur Admins können den Papierkorb leeren."), txt("42501"));
        reportError(refused.error(), txt("Das endgültige Löschen"));
        co_return refused;
    }
    // Every loaded entry, whatever the filter shows.
    QList<QPair<QString, QString>> work;
    for (const TrashEntry &e : m_all)
        work << qMakePair(e.id, e.type);
    QPointer<TrashStore> self(this);
    m_emptying = true;
    m_emptyDone = 0;
    m_emptyTotal = int(work.size());
    emit progressChanged();
    int failed = 0;
    BackendError firstError;
    // Deletes one entry at a time. An unknown type counts as a failure without a request, but
    // still advances the progress.
    for (const auto &[id, type] : work) {
        const QString table = trashTable(type);
        Status s;
        if (table.isEmpty()) {
            s = Status::failure(txt("Unbekannte Art von Eintrag: ") + type);
        } else {
            setBusy(id, true);
            s = co_await m_trash.permanentDelete(table, id);
            if (!self)
                co_return s;
            setBusy(id, false);
        }
        if (s.ok()) {
            removeEntry(id);
        } else {
            if (failed == 0)
                firstError = s.error();
            ++failed;
        }
        ++m_emptyDone;
        emit progressChanged();
    }
    m_emptying = false;
    emit progressChanged();
    if (failed == 0)
        co_return Status::success();
    BackendError summary = firstError;
    // For example, with 2 of 5 failing this reads "2 von 5 Einträgen konnten nicht gelöscht
    // werden: " followed by the first error's message. With a single item, it reads "1 von 1
    // Eintrag konnte".
    summary.message = QString::number(failed) + txt(" von ") + QString::number(work.size())
                      + (work.size() == 1 ? txt(" Eintrag konnte") : txt(" Einträgen konnten"))
                      + txt(" nicht gelöscht werden: ") + firstError.message;
    reportError(summary, txt("Das endgültige Löschen"));
    co_return Status(summary);
}

QCoro::QmlTask TrashStore::refresh()
{
    // The QML entry points wrap the Async methods, so QML sees each Status as a variant.
    return qml(loadAsync());
}

QCoro::QmlTask TrashStore::restoreTrashItem(const QString &id)
{
    return qml(restoreTrashItemAsync(id));
}

QCoro::QmlTask TrashStore::permanentDeleteTrashItem(const QString &id)
{
    return qml(permanentDeleteTrashItemAsync(id));
}

QCoro::QmlTask TrashStore::emptyTrash()
{
    return qml(emptyTrashAsync());
}

} // namespace tarnel::documents
