/*
 * Keeps the Organisation's projects in a record list model and keeps that model in step with the
 * backend. A load (loadAsync, then runLoad) sends its reads in parallel: projects with embedded
 * child lists, the diary, hints, people and photos. It builds records on worker threads, publishes
 * them, writes a per-user offline cache copy, then downloads missing photo files one at a time. If
 * the project read fails, the load falls back to that cache. Edits change the model at once, then
 * write to the server, or queue mutations when offline or on network errors. Counters of local
 * edits, finished writes and pending writes decide whether a load must read again instead of
 * publishing; start() must run before anything loads.
 */
#include "projects/projectstore.h"

#include "projects/activitylog.h"
#include "projects/projectrules.h"

#include "account/authprovider.h"
#include "core/appdialog.h"
#include "core/backendclient.h"
#include "core/errorreporting.h"
#include "core/kvstore.h"
#include "core/loadall.h"
#include "core/offline/mutationqueue.h"
#include "core/offline/networkprovider.h"
#include "core/offline/offlinecache.h"
#include "core/offline/photoqueue.h"
#include "core/realtimeclient.h"
#include "core/trash.h"
#include "projects/listdiff.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <memory>

#include <QCoro/QCoroFuture>

namespace tarnel::projects {

namespace {

// Name under which the project list is cached per user: runLoad reads it with cacheGet and
// writeCache stores it under cacheKey(uid, kCacheName).
const QString kCacheName = QStringLiteral("projects");

// The fields of a project record; the model's roles.
const QStringList &recordFields()
{
    static const QStringList f{"id",
                               "name",
                               "address",
                               "client",
                               "client_phone",
                               "client_email",
                               "status",
                               "note",
                               "progress",
                               "budget",
                               "billing_rate",
                               "planned_hours",
                               "area_m2",
                               "gps_coordinates",
                               "is_system_default",
                               "createdBy",
                               "createdAt",
                               "updatedAt",
                               "default_machines",
                               "archived_at",
                               "archived_photo_count",
                               "archived_doc_count",
                               "archived_storage_bytes",
                               "folder_id",
                               "todos",
                               "material",
                               "notes",
                               "hints",
                               "wood",
                               "photos",
                               "protocol"};
    return f;
}

// The scalar fields an update writes to the projects row.
const QStringList &scalarFields()
{
    // syncProject copies only these keys from a change into the projects update; the child lists
    // go to their own tables, so an update through syncProject does not write any other key to the
    // projects row.
    static const QStringList f{QStringLiteral("name"),
                               "address",
                               "client",
                               "client_phone",
                               "client_email",
                               "status",
                               "note",
                               "progress",
                               "budget",
                               "billing_rate",
                               "planned_hours",
                               "area_m2",
                               "gps_coordinates",
                               "default_machines"};
    return f;
}

QString nowIso()
{
    // UTC text with milliseconds, the form of updated_at and deleted_at values sent to the server.
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

qint64 nowMs()
{
    // Milliseconds since the epoch; records hold createdAt and updatedAt as such numbers, and
    // queued mutation ids append it as a stamp.
    return QDateTime::currentMSecsSinceEpoch();
}

QJsonValue msOf(const QJsonValue &ts)
{
    // A number is taken as already being milliseconds. Text is parsed as ISO with milliseconds
    // first and, if that fails, as plain ISO. Empty or unparsable text, like any non-string, gives
    // null.
    if (ts.isDouble())
        return ts;
    const QString text = ts.toString();
    if (text.isEmpty())
        return QJsonValue();
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(text, Qt::ISODate);
    return dt.isValid() ? QJsonValue(double(dt.toMSecsSinceEpoch())) : QJsonValue();
}

// Decimal columns may arrive as text; the record holds numbers (or null).
QJsonValue numberOrNull(const QJsonValue &v)
{
    // Example: the text "12.50" becomes 12.5, "abc" becomes null, and a bool or null becomes null;
    // a number passes unchanged.
    if (v.isDouble())
        return v;
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().toDouble(&ok);
        return ok ? QJsonValue(d) : QJsonValue();
    }
    return QJsonValue();
}

double numberOr(const QJsonValue &v, double fallback)
{
    // Falls back only when the value is neither a number nor numeric text, so a stored 0 stays 0
    // while a missing qty reads as the fallback.
    const QJsonValue n = numberOrNull(v);
    return n.isDouble() ? n.toDouble() : fallback;
}

QJsonValue textOr(const QJsonValue &v, const QString &fallback)
{
    // Only a JSON string is kept; null, undefined or a number give the fallback, so a null address
    // becomes an empty text.
    return v.isString() ? v : QJsonValue(fallback);
}

QJsonValue orNull(const QJsonValue &v)
{
    // An absent key becomes an explicit null, so every built record holds the key; a present null
    // or value stays as it is.
    return v.isUndefined() ? QJsonValue() : v;
}

// A record built field by field keeps the spare room its storage grew by while it was filled.
// Replacing one number of a shared copy makes Qt copy it sized to its contents; the list keeps
// hundreds of thousands of records, so that room adds up.
QJsonObject tight(QJsonObject record)
{
    QJsonObject copy = record;
    const QJsonValue createdAt = copy.value(QLatin1String("createdAt"));
    // Only re-inserted when createdAt is a number or null. With any other value, such as text or
    // an absent key, the record is returned as the shared copy without being compacted.
    if (createdAt.isDouble() || createdAt.isNull())
        copy.insert(QLatin1String("createdAt"), createdAt);
    return copy;
}

QJsonArray sortedByCreation(QList<QJsonObject> list)
{
    // Ascending by createdAt; a missing or null createdAt reads as 0 and sorts first, and
    // stable_sort keeps rows with equal stamps in the order the server sent them.
    std::stable_sort(list.begin(), list.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QLatin1String("createdAt")).toDouble() < b.value(QLatin1String("createdAt")).toDouble();
    });
    QJsonArray out;
    for (const QJsonObject &o : std::as_const(list))
        out.append(o);
    return out;
}

// Maps a project_todos row to the record shape: created_at becomes createdAt in milliseconds, a
// missing text becomes empty and done becomes a bool (false when absent).
QJsonObject todoRecord(const QJsonObject &r)
{
    return {{QStringLiteral("id"), r.value("id")},
            {QStringLiteral("text"), textOr(r.value("text"), {})},
            {QStringLiteral("done"), r.value("done").toBool()},
            {QStringLiteral("createdAt"), msOf(r.value("created_at"))}};
}

QJsonObject materialRecord(const QJsonObject &r)
{
    // A missing unit defaults to Stk and a missing location to benötigt, the same defaults that
    // rowsFor and completedItem apply, so reading back a written row keeps them.
    return {{QStringLiteral("id"), r.value("id")},
            {QStringLiteral("title"), textOr(r.value("title"), {})},
            {QStringLiteral("qty"), numberOr(r.value("qty"), 0)},
            {QStringLiteral("unit"), textOr(r.value("unit"), QStringLiteral("Stk"))},
            {QStringLiteral("done"), r.value("done").toBool()},
            {QStringLiteral("location"), textOr(r.value("location"), QStringLiteral("benötigt"))},
            {QStringLiteral("articleId"), orNull(r.value("article_id"))},
            {QStringLiteral("milestoneId"), orNull(r.value("milestone_id"))},
            {QStringLiteral("createdAt"), msOf(r.value("created_at"))},
            {QStringLiteral("createdBy"), orNull(r.value("created_by"))}};
}

QJsonObject noteRecord(const QJsonObject &r)
{
    // Notes keep only id, text and creation time.
    return {{QStringLiteral("id"), r.value("id")},
            {QStringLiteral("text"), textOr(r.value("text"), {})},
            {QStringLiteral("createdAt"), msOf(r.value("created_at"))}};
}

QJsonObject woodRecord(const QJsonObject &r)
{
    // The measurements staerke_cm and laenge_m stay null when absent, while the counts stueckzahl
    // and festmeter default to 0.
    return {{QStringLiteral("id"), r.value("id")},
            {QStringLiteral("baumart"), textOr(r.value("baumart"), {})},
            {QStringLiteral("sorte"), textOr(r.value("sorte"), {})},
            {QStringLiteral("gueteklasse"), textOr(r.value("gueteklasse"), {})},
            {QStringLiteral("staerke_cm"), numberOrNull(r.value("staerke_cm"))},
            {QStringLiteral("laenge_m"), numberOrNull(r.value("laenge_m"))},
            {QStringLiteral("stueckzahl"), numberOr(r.value("stueckzahl"), 0)},
            {QStringLiteral("festmeter"), numberOr(r.value("festmeter"), 0)},
            {QStringLiteral("note"), textOr(r.value("note"), {})},
            {QStringLiteral("createdAt"), msOf(r.value("created_at"))}};
}

QJsonObject hintRecord(const QJsonObject &r, const QHash<QString, QString> &names)
{
    // The author's display name is looked up in the names map built from profiles_sichtbar; an
    // author missing from the map, or no author, gets an empty name.
    const QString by = r.value("created_by").toString();
    return {{QStringLiteral("id"), r.value("id")},
            {QStringLiteral("text"), textOr(r.value("text"), {})},
            {QStringLiteral("createdBy"), orNull(r.value("created_by"))},
            {QStringLiteral("createdByName"), names.value(by)},
            {QStringLiteral("createdAt"), msOf(r.value("created_at"))}};
}

QJsonObject protocolRecord(const QJsonObject &r, const QHash<QString, QString> &names)
{
    const QString by = r.value("created_by").toString();
    // photos is kept only when it is an array and otherwise becomes an empty array; problemStatus
    // and createdBy become null when absent, and resolved becomes false.
    return {{QStringLiteral("id"), r.value("id")},
            {QStringLiteral("type"), r.value("type")},
            {QStringLiteral("text"), textOr(r.value("text"), {})},
            {QStringLiteral("resolved"), r.value("resolved").toBool()},
            {QStringLiteral("problemStatus"), orNull(r.value("problem_status"))},
            {QStringLiteral("photos"), r.value("photos").isArray() ? r.value("photos") : QJsonArray()},
            {QStringLiteral("createdBy"), orNull(r.value("created_by"))},
            {QStringLiteral("createdByName"), names.value(by)},
            {QStringLiteral("createdAt"), msOf(r.value("created_at"))}};
}

QJsonObject photoRecord(const QJsonObject &r)
{
    // Photos read from the server start with no local or signed address and as synced; runLoad and
    // fetchPhotoAddresses fill in localUri and remoteUrl later.
    return {{QStringLiteral("id"), r.value("id")},
            {QStringLiteral("projectId"), r.value("project_id")},
            {QStringLiteral("localUri"), QJsonValue()},
            {QStringLiteral("storagePath"), r.value("storage_path")},
            {QStringLiteral("remoteUrl"), QJsonValue()},
            {QStringLiteral("syncStatus"), QStringLiteral("synced")},
            {QStringLiteral("createdBy"), orNull(r.value("created_by"))},
            {QStringLiteral("createdAt"), msOf(r.value("created_at"))},
            {QStringLiteral("fileSize"), numberOr(r.value("file_size"), 0)},
            {QStringLiteral("note"), orNull(r.value("note"))},
            {QStringLiteral("folderId"), orNull(r.value("folder_id"))}};
}

QJsonArray mapRows(const QJsonValue &rows, QJsonObject (*make)(const QJsonObject &))
{
    // Builds records from one embedded child array with make, compacts each record and sorts them
    // by creation; a missing or non-array value gives an empty list.
    const QJsonArray in = rows.toArray();
    QList<QJsonObject> list;
    list.reserve(in.size());
    for (const QJsonValue &v : in)
        list.append(tight(make(v.toObject())));
    return sortedByCreation(std::move(list));
}

QJsonObject projectRecord(const QJsonObject &r)
{
    // Hints, photos and protocol start empty because runLoad reads them separately and inserts
    // them per project; the four embedded lists come from the same row.
    QJsonObject p{{QStringLiteral("id"), r.value("id")},
                  {QStringLiteral("name"), textOr(r.value("name"), {})},
                  {QStringLiteral("address"), textOr(r.value("address"), {})},
                  {QStringLiteral("client"), textOr(r.value("client"), {})},
                  {QStringLiteral("client_phone"), textOr(r.value("client_phone"), {})},
                  {QStringLiteral("client_email"), textOr(r.value("client_email"), {})},
                  {QStringLiteral("status"), r.value("status")},
                  {QStringLiteral("note"), textOr(r.value("note"), {})},
                  {QStringLiteral("progress"), numberOr(r.value("progress"), 0)},
                  {QStringLiteral("budget"), numberOrNull(r.value("budget"))},
                  {QStringLiteral("billing_rate"), numberOrNull(r.value("billing_rate"))},
                  {QStringLiteral("planned_hours"), numberOrNull(r.value("planned_hours"))},
                  {QStringLiteral("area_m2"), numberOrNull(r.value("area_m2"))},
                  {QStringLiteral("gps_coordinates"), orNull(r.value("gps_coordinates"))},
                  {QStringLiteral("is_system_default"), r.value("is_system_default").toBool()},
                  {QStringLiteral("createdBy"), orNull(r.value("created_by"))},
                  {QStringLiteral("createdAt"), msOf(r.value("created_at"))},
                  {QStringLiteral("archived_at"), orNull(r.value("archived_at"))},
                  {QStringLiteral("archived_photo_count"), numberOr(r.value("archived_photo_count"), 0)},
                  {QStringLiteral("archived_doc_count"), numberOr(r.value("archived_doc_count"), 0)},
                  {QStringLiteral("archived_storage_bytes"), numberOr(r.value("archived_storage_bytes"), 0)},
                  {QStringLiteral("folder_id"), orNull(r.value("folder_id"))},
                  {QStringLiteral("todos"), mapRows(r.value("project_todos"), todoRecord)},
                  {QStringLiteral("material"), mapRows(r.value("project_materials"), materialRecord)},
                  {QStringLiteral("notes"), mapRows(r.value("project_notes"), noteRecord)},
                  {QStringLiteral("wood"), mapRows(r.value("project_wood_items"), woodRecord)},
                  {QStringLiteral("hints"), QJsonArray()},
                  {QStringLiteral("photos"), QJsonArray()},
                  {QStringLiteral("protocol"), QJsonArray()}};
    // updatedAt is set only when the row has a parsable updated_at, so a record may lack the key
    // rather than hold null.
    const QJsonValue updated = msOf(r.value("updated_at"));
    if (updated.isDouble())
        p.insert("updatedAt", updated);
    // default_machines is kept only when it is an array; otherwise the record has no such key.
    if (r.value("default_machines").isArray())
        p.insert("default_machines", r.value("default_machines"));
    return p;
}

// Photos as the cache keeps them and the fallback shows them: no local or signed address.
QJsonObject withoutPhotoAddresses(QJsonObject project, bool markSynced)
{
    // Clears both addresses on each photo; with markSynced, photos cached while still pending also
    // read as synced.
    QJsonArray photos = project.value("photos").toArray();
    for (qsizetype i = 0; i < photos.size(); ++i) {
        QJsonObject ph = photos.at(i).toObject();
        ph.insert("localUri", QJsonValue());
        ph.insert("remoteUrl", QJsonValue());
        if (markSynced)
            ph.insert("syncStatus", QStringLiteral("synced"));
        photos.replace(i, ph);
    }
    project.insert("photos", photos);
    return project;
}

// Kept out of coroutine bodies: GCC 12 destroys the temporaries of a conditional expression
// there twice.
QString firstNonEmpty(const QString &a, const QString &b)
{
    return a.isEmpty() ? b : a;
}

QJsonValue nullIfEmpty(const QString &text)
{
    // Used for optional ids such as folderId and the move target, where an empty text must reach
    // the server as null rather than as empty text.
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// Whether a cached project holds a photo with an address or not marked synced.
bool needsPhotoReset(const QJsonObject &project)
{
    // Lets runLoad rewrite a cached project only when one of its photos would show an address or a
    // state from an earlier session; other cached records are used unchanged.
    for (const QJsonValue &v : project.value(QLatin1String("photos")).toArray()) {
        const QJsonObject ph = v.toObject();
        if (!ph.value(QLatin1String("localUri")).isNull() || !ph.value(QLatin1String("remoteUrl")).isNull()
            || ph.value(QLatin1String("syncStatus")).toString() != QLatin1String("synced"))
            return true;
    }
    return false;
}

QString idText(const QJsonValue &v)
{
    // Ids may arrive as numbers from a screen; 17 significant digits keep a double exact, e.g.
    // 1700000000000 prints as 1700000000000 rather than in exponent form.
    return v.isDouble() ? QString::number(v.toDouble(), 'g', 17) : v.toString();
}

// Replaces every non-UUID id of the list by a fresh UUID; remembers the pairs.
QJsonArray withStoredIds(const QJsonArray &items, QHash<QString, QString> *replaced)
{
    QJsonArray out;
    for (const QJsonValue &v : items) {
        QJsonObject item = v.toObject();
        const QString id = idText(item.value("id"));
        if (!isUuid(id)) {
            const QString fresh = projects::uid();
            replaced->insert(id, fresh);
            item.insert("id", fresh);
        }
        out.append(item);
    }
    return out;
}

QJsonValue valueOrNull(const QJsonObject &o, const char *key)
{
    // Turns an absent key into an explicit null, so the server column is cleared rather than left
    // out of the row.
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isUndefined() ? QJsonValue() : v;
}

// The rows to write for one list, in the order of the list.
QJsonArray rowsFor(const QString &table, const QJsonArray &items, const QString &projectId, const QString &orgId)
{
    // Each row carries id, project_id and organization_id plus the table's own columns; a table
    // not listed gets only these three, and notes and hints share one column set.
    QJsonArray rows;
    for (const QJsonValue &v : items) {
        const QJsonObject i = v.toObject();
        QJsonObject row{{QStringLiteral("id"), i.value("id")},
                        {QStringLiteral("project_id"), projectId},
                        {QStringLiteral("organization_id"), orgId}};
        // created_by is left to the server: it stamps the caller on insert and keeps it after.
        if (table == QLatin1String("project_todos")) {
            row.insert("text", i.value("text").toString());
            row.insert("done", i.value("done").toBool());
        } else if (table == QLatin1String("project_materials")) {
            row.insert("title", i.value("title").toString());
            row.insert("qty", numberOr(i.value("qty"), 0));
            row.insert("unit", textOr(i.value("unit"), QStringLiteral("Stk")));
            row.insert("done", i.value("done").toBool());
            const QString location = i.value("location").toString();
            // An empty location, not only a missing one, becomes benötigt here, while textOr in
            // materialRecord keeps an empty text as it is.
            row.insert("location", location.isEmpty() ? QStringLiteral("benötigt") : location);
            row.insert("article_id", valueOrNull(i, "articleId"));
            row.insert("milestone_id", valueOrNull(i, "milestoneId"));
        } else if (table == QLatin1String("project_notes") || table == QLatin1String("project_hints")) {
            row.insert("text", i.value("text").toString());
        } else if (table == QLatin1String("project_wood_items")) {
            row.insert("baumart", i.value("baumart").toString());
            row.insert("sorte", i.value("sorte").toString());
            row.insert("gueteklasse", i.value("gueteklasse").toString());
            // Measurements stay null when absent, while the counts default to 0, as in woodRecord.
            row.insert("staerke_cm", numberOrNull(i.value("staerke_cm")));
            row.insert("laenge_m", numberOrNull(i.value("laenge_m")));
            row.insert("stueckzahl", numberOr(i.value("stueckzahl"), 0));
            row.insert("festmeter", numberOr(i.value("festmeter"), 0));
            row.insert("note", i.value("note").toString());
        }
        rows.append(row);
    }
    return rows;
}

// Default fields of new items a screen hands in without them.
QJsonObject completedItem(const QString &field, QJsonObject item, const QJsonObject &previous, const QString &userId,
                          const QString &userName)
{
    // Keys the screen already sent are kept. Missing ones come first from the previous version of
    // the same item (matched by id) and only then from defaults, so saving an existing item again
    // keeps its creation time and author.
    if (!item.contains("createdAt"))
        item.insert("createdAt", previous.contains("createdAt") ? previous.value("createdAt") : double(nowMs()));
    if (field == QLatin1String("material")) {
        if (!item.contains("location") || item.value("location").toString().isEmpty())
            item.insert("location", QStringLiteral("benötigt"));
        if (!item.contains("unit"))
            item.insert("unit", QStringLiteral("Stk"));
        // For materials and hints, the current user becomes the author only when the item had no
        // previous version with a createdBy.
        if (!item.contains("createdBy"))
            item.insert("createdBy", previous.contains("createdBy") ? previous.value("createdBy") : QJsonValue(userId));
    } else if (field == QLatin1String("hints")) {
        if (!item.contains("createdBy"))
            item.insert("createdBy", previous.contains("createdBy") ? previous.value("createdBy") : QJsonValue(userId));
        // createdByName is filled only for hints, the one list whose records show an author name.
        if (!item.contains("createdByName"))
            item.insert("createdByName",
                        previous.contains("createdByName") ? previous.value("createdByName").toString() : userName);
    } else if (field == QLatin1String("wood")) {
        // Wood items get empty note and gueteklasse texts instead of absent keys.
        if (!item.contains("note"))
            item.insert("note", QString());
        if (!item.contains("gueteklasse"))
            item.insert("gueteklasse", QString());
    } else if (field == QLatin1String("todos")) {
        if (!item.contains("done"))
            item.insert("done", false);
    }
    return item;
}

// Describes one child list: its record field, its table, how old and new items are diffed, and
// whether a removal is a soft delete.
struct ListKind {
    const char *field; // record field
    const char *table;
    const char *label; // list name in messages and queue descriptions
    // Takes the previous list (absent when the record had no such field), the new items and their
    // rows from rowsFor; syncProject writes the result's toWrite and deletes its toDelete.
    ListDiff (*diff)(const std::optional<QJsonArray> &, const QJsonArray &, const QJsonArray &);
    bool trash; // removed items go to the trash instead of being deleted
};

// The order in which lists are written.
const ListKind kLists[] = {
    {"todos", "project_todos", "Aufgaben", todoDiff, false},
    {"material", "project_materials", "Material", materialDiff, false},
    {"notes", "project_notes", "Notizen", noteDiff, false},
    {"hints", "project_hints", "Hinweise", hintDiff, true},
    {"wood", "project_wood_items", "Holzliste", woodDiff, false},
};

QString photoPathOf(const QString &uri)
{
    // A file: URL becomes a local path; anything else, including a plain path, is returned
    // unchanged.
    return uri.startsWith(QLatin1String("file:")) ? QUrl(uri).toLocalFile() : uri;
}

QJsonArray idsArray(const QStringList &ids)
{
    // The ids as a JSON array for the p_ids argument of move_items_to_project.
    QJsonArray a;
    for (const QString &id : ids)
        a.append(id);
    return a;
}

// Runs `work` on the thread pool; the future carries its result. Only for work on plain data
// (records, JSON), never on QObjects.
template <typename Work> auto onWorker(Work work) -> QFuture<decltype(work())>
{
    using Result = decltype(work());
    // The promise is shared between the returned future and the queued task, so it outlives this
    // call; start() marks it running before the work is queued.
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        // The work's result becomes the future's single result; the caller co_awaits the future
        // and resumes on its own thread.
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// The diary and the hints of each project, as records.
struct DiaryGroups {
    // Keyed by project id; a project without entries has no key, and value() then yields an empty
    // array.
    QHash<QString, QJsonArray> protocolOf, hintsOf;
};

// The photos of each project, as records; which of them are on this device.
struct PhotoGroups {
    // Photo records keyed by project id.
    QHash<QString, QJsonArray> photosOf;
    // Ids of photos whose .jpg file is in the photo cache folder.
    QSet<QString> onDisk;
    // Projects with at least one cached file; runLoad rewrites addresses only for these.
    QSet<QString> projectsWithCachedPhotos;
};

DiaryGroups groupDiary(Rows protocol, Rows hints, const QHash<QString, QString> &names)
{
    // Runs on a worker; entries are appended in read order, which is newest first from the
    // liveRows ordering.
    DiaryGroups g;
    for (const QJsonObject &r : std::as_const(protocol))
        g.protocolOf[r.value(QLatin1String("project_id")).toString()].append(tight(protocolRecord(r, names)));
    protocol = Rows(); // the raw rows go here, not on the interface thread
    for (const QJsonObject &r : std::as_const(hints))
        g.hintsOf[r.value(QLatin1String("project_id")).toString()].append(tight(hintRecord(r, names)));
    return g;
}

PhotoGroups groupPhotos(Rows photos, const QString &cacheDir)
{
    PhotoGroups g;
    // Photos downloaded before are shown from the disk cache; they are never signed again.
    for (const QString &f : QDir(cacheDir).entryList({QStringLiteral("*.jpg")}, QDir::Files))
        g.onDisk.insert(f.chopped(4));
    for (const QJsonObject &r : std::as_const(photos)) {
        const QString projectId = r.value(QLatin1String("project_id")).toString();
        g.photosOf[projectId].append(tight(photoRecord(r)));
        // A project qualifies as soon as one of its photos has a cached file.
        if (g.onDisk.contains(r.value(QLatin1String("id")).toString()))
            g.projectsWithCachedPhotos.insert(projectId);
    }
    return g;
}

Rows projectRecords(QJsonArray projectRows)
{
    // Runs on a worker and takes the array by value, so the raw rows are freed there when it
    // returns.
    Rows out;
    out.reserve(projectRows.size());
    for (const QJsonValue &v : std::as_const(projectRows))
        out.append(projectRecord(v.toObject()));
    return out;
}

} // namespace

// --------------------------------------------------------------------------- set-up

ProjectStore::ProjectStore(account::AuthProvider *auth, BackendClient *client, KvStore *store, MutationQueue *queue,
                           PhotoQueue *photos, NetworkProvider *network, QObject *parent)
    : QObject(parent), m_auth(auth), m_client(client), m_store(store), m_queue(queue), m_photos(photos),
      m_network(network), m_projects(new RecordListModel(recordFields(), this))
{
    // Single-shot, so a burst of project_materials events keeps restarting the wait and ends in
    // one quiet reload after kMaterialReloadMs.
    m_materialTimer.setSingleShot(true);
    m_materialTimer.setInterval(kMaterialReloadMs);
    connect(&m_materialTimer, &QTimer::timeout, this, [this] { loadAsync(true).then([] {}); });
    // Coroutines waiting through NextChange are resumed when a load ends or background work
    // changes; loadAsync and settledAsync then check their condition again.
    connect(this, &ProjectStore::loadFinished, this, &ProjectStore::wakeWaiters);
    connect(this, &ProjectStore::backgroundChanged, this, &ProjectStore::wakeWaiters);
}

void ProjectStore::wakeWaiters()
{
    // Resumed from the event loop, never inside the emitting code; a store that is gone by
    // then drops the call (the waiting coroutine is then never resumed).
    const QList<std::coroutine_handle<>> waiting = std::exchange(m_waiters, {});
    for (std::coroutine_handle<> h : waiting)
        QMetaObject::invokeMethod(
            this, [h] { h.resume(); }, Qt::QueuedConnection);
}

ProjectStore::~ProjectStore()
{
    // Removes the realtime channel so its callbacks stop; they also check a QPointer to the store.
    unsubscribeFeed();
}

void ProjectStore::start()
{
    // Without an auth provider nothing is connected and nothing is loaded.
    if (!m_auth)
        return;
    connect(m_auth, &account::AuthProvider::loadedChanged, this, &ProjectStore::onOrganizationChanged);
    connect(m_auth, &account::AuthProvider::profileChanged, this, &ProjectStore::onOrganizationChanged);
    connect(m_auth, &account::AuthProvider::sessionChanged, this, &ProjectStore::onOrganizationChanged);
    // Handles the current state at once, since auth may have loaded before start() ran.
    onOrganizationChanged();
}

QString ProjectStore::userId() const
{
    return m_auth ? m_auth->userId() : QString();
}

QString ProjectStore::organizationId() const
{
    // No organisation without a signed-in user, even if a profile still holds one.
    if (!m_auth || userId().isEmpty())
        return {};
    return m_auth->profile().value("organization_id").toString();
}

QString ProjectStore::userName() const
{
    return m_auth ? m_auth->profile().value("name").toString() : QString();
}

QCoro::Task<bool> ProjectStore::isOnline()
{
    // m_onlineCheck takes precedence over the network provider when set; with neither, the store
    // assumes it is online.
    if (m_onlineCheck)
        co_return co_await m_onlineCheck();
    if (m_network)
        co_return co_await m_network->isOnline();
    co_return true;
}

void ProjectStore::onOrganizationChanged()
{
    // Ignored until auth has loaded; each of the three auth signals arrives here.
    if (!m_auth || !m_auth->loaded())
        return;
    const QString org = organizationId();
    // Same organisation and a load done or running: nothing to do, so repeated profile or session
    // signals do not start another load.
    if (org == m_orgId && (m_loaded || m_loading))
        return;
    const bool changed = org != m_orgId;
    m_orgId = org;
    // On a switch of organisation, the old feed, list and pins are dropped before anything of the
    // new one is read, so no project of the old one stays visible.
    if (changed) {
        unsubscribeFeed();
        m_materialTimer.stop();
        m_projects->setRows({});
        setPins({});
        m_pinsLoaded = false;
        emit projectsChanged();
    }
    // Empty organisation (signed out or not assigned): the store counts as loaded with an empty
    // list.
    if (org.isEmpty()) {
        setLoaded(true);
        return;
    }
    // The feed is subscribed before the load, so changes arriving during the load mark a rerun
    // through loadAsync instead of being missed.
    subscribeFeed();
    loadAsync(false).then([] {});
}

void ProjectStore::subscribeFeed()
{
    // One channel at a time; unsubscribeFeed must run before a new organisation can subscribe.
    if (m_channel || m_orgId.isEmpty() || !m_client)
        return;
    // The realtime filter limits events to rows of the current Organisation.
    const QString filter = QStringLiteral("organization_id=eq.") + m_orgId;
    RealtimeChannel *ch = m_client->realtime()->channel(kProjectsChannel);
    QPointer<ProjectStore> self(this);
    ch->on(ChangeBinding{QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("projects"), filter},
           [self](const ChangeEvent &e) {
               if (!self)
                   return;
               // A deletion or a move to the trash only removes the project (R12).
               if (e.type == QLatin1String("DELETE")) {
                   self->m_projects->removeById(e.oldRecord.value("id").toString());
                   emit self->projectsChanged();
                   return;
               }
               // A soft delete arrives as an UPDATE with deleted_at set; such a project is removed
               // locally without a reload.
               if (e.type == QLatin1String("UPDATE") && !e.record.value("deleted_at").isNull()
                   && !e.record.value("deleted_at").isUndefined()) {
                   self->m_projects->removeById(e.record.value("id").toString());
                   emit self->projectsChanged();
                   return;
               }
               // Any other insert or update starts a full (not quiet) load; loadAsync folds it
               // into a load that is already running.
               self->loadAsync(false).then([] {});
           });
    ch->on(ChangeBinding{QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("project_materials"), filter},
           [self](const ChangeEvent &) {
               if (self)
                   self->m_materialTimer.start(); // restarts the wait
           });
    // Events may have been missed while disconnected, so a quiet reload runs after each
    // resubscription.
    connect(ch, &RealtimeChannel::resubscribed, this, [this] { loadAsync(true).then([] {}); });
    ch->subscribe();
    m_channel = ch;
}

void ProjectStore::unsubscribeFeed()
{
    m_materialTimer.stop();
    if (m_channel)
        m_channel->remove();
    m_channel = nullptr;
}

void ProjectStore::setLoaded(bool v)
{
    // Emits only on a real change, so bindings do not re-evaluate for equal values; setLoadError
    // and setPins follow the same rule.
    if (m_loaded == v)
        return;
    m_loaded = v;
    emit loadedChanged();
}

void ProjectStore::setLoadError(const QString &v)
{
    if (m_loadError == v)
        return;
    m_loadError = v;
    emit loadErrorChanged();
}

void ProjectStore::setPins(const QStringList &v)
{
    if (m_pins == v)
        return;
    m_pins = v;
    emit pinnedProjectIdsChanged();
}

// --------------------------------------------------------------------------- reads

std::optional<QJsonObject> ProjectStore::record(const QString &id) const
{
    // Returns a copy of the row; changing it leaves the model alone until replaceProject or
    // publish stores it.
    const int i = m_projects->indexOfId(id);
    if (i < 0)
        return std::nullopt;
    return m_projects->rows().at(i);
}

std::optional<QVariantMap> ProjectStore::project(QString id) const
{
    const auto r = record(id);
    if (!r)
        return std::nullopt;
    return r->toVariantMap();
}

QVariantList ProjectStore::pinnedProjects() const
{
    QVariantList out;
    // Pins keep their own order, newest first; a pinned id whose project is not in the list is
    // skipped.
    for (const QString &id : m_pins) {
        if (const auto r = record(id))
            out.append(r->toVariantMap());
    }
    return out;
}

QString ProjectStore::nameOf(const QString &projectId) const
{
    const auto r = record(projectId);
    return r ? r->value("name").toString() : QString();
}

void ProjectStore::publish(Rows rows)
{
    // The old list is held past setRows, so the model does not free it on this thread.
    Rows previous = m_projects->rows();
    m_projects->setRows(std::move(rows));
    emit projectsChanged();
    // Freeing a big list takes long: a worker lets go of it (the records are plain data with
    // thread-safe sharing; whoever still holds one keeps it).
    if (previous.size() > 1)
        QThreadPool::globalInstance()->start([previous = std::move(previous)]() mutable { previous = Rows(); });
}

void ProjectStore::publishLocal(Rows rows)
{
    // Counted so that a load which read the server before this edit reads again instead of
    // overwriting it.
    ++m_localEdits;
    publish(std::move(rows));
}

void ProjectStore::replaceProject(const QJsonObject &rec, bool localEdit)
{
    // Only local edits are counted; photo addresses from fetchPhotoAddresses pass false, so they
    // do not force a running load to read again.
    if (localEdit)
        ++m_localEdits;
    m_projects->upsertById(rec);
    emit projectsChanged();
}

// --------------------------------------------------------------------------- loading

QCoro::Task<void> ProjectStore::loadAsync(bool quiet)
{
    QPointer<ProjectStore> self(this);
    // A second caller starts no load of its own: it asks for a rerun and waits until the running
    // load, with all of its reruns, has finished.
    if (m_loading) {
        // One more load after the running one; a full load asked for stays full.
        m_rerunQuiet = m_rerun ? (m_rerunQuiet && quiet) : quiet;
        m_rerun = true;
        // Woken through wakeWaiters by loadFinished or backgroundChanged; the loop is needed
        // because backgroundChanged can fire while the load is still running.
        while (self && m_loading)
            co_await NextChange{this};
        co_return;
    }
    m_loading = true;
    bool q = quiet;
    // Reruns happen inside this same call, so m_loading stays true throughout and loadFinished is
    // emitted once for the whole series.
    for (;;) {
        co_await runLoad(q);
        if (!self)
            co_return;
        if (!m_rerun)
            break;
        q = m_rerunQuiet;
        m_rerun = false;
        // Reset to quiet, so the next request's quietness alone decides, per the ternary at the
        // start.
        m_rerunQuiet = true;
    }
    m_loading = false;
    emit loadFinished();
    emit backgroundChanged();
}

void ProjectStore::reloadAfterRunningLoad()
{
    // A load that read the server before this write would publish the state without it.
    if (!m_loading)
        return;
    // An added rerun is quiet unless a full one was already asked for.
    if (!m_rerun)
        m_rerunQuiet = true;
    m_rerun = true;
}

QCoro::Task<void> ProjectStore::settledAsync()
{
    QPointer<ProjectStore> self(this);
    // Rechecks settled() after each wake-up; returns as soon as the store is gone.
    while (self && !settled())
        co_await NextChange{this};
}

void ProjectStore::refreshProjects()
{
    loadAsync(true).then([] {});
}

QCoro::Task<void> ProjectStore::runLoad(bool quiet)
{
    QPointer<ProjectStore> self(this);
    // m_orgId is preferred; organizationId() covers a call made before onOrganizationChanged has
    // set it.
    const QString org = firstNonEmpty(m_orgId, organizationId());
    const QString uid = userId();
    if (org.isEmpty()) {
        setLoaded(true);
        co_return;
    }
    // A quiet load leaves loaded true, so the screen keeps the current list instead of showing a
    // loading state.
    if (!quiet)
        setLoaded(false);
    // Snapshot of local edits plus finished writes; compared before publishing to detect changes
    // made while the server was read.
    const int edits = m_localEdits + m_writesFinished;
    // Pins are read once per organisation; onOrganizationChanged clears m_pinsLoaded on a switch.
    if (!m_pinsLoaded) {
        m_pinsLoaded = true;
        co_await loadPins();
    }
    if (!self)
        co_return;

    // The reads of steps 1-5 are independent: they are all sent at once and awaited in order,
    // so the load takes about as long as its longest read. Page builders are named locals: GCC 12
    // destroys a closure temporary inside co_await twice.
    // The Organisation's live rows of a table, newest first, in a stable order for paging.
    const auto liveRows = [client = m_client, org](const QString &table) -> std::function<Query()> {
        // The builder copies the client, organisation and table, so each call yields a new Query
        // for the same page ordering.
        return [client, org, table] {
            return client->from(table)
                .select()
                .eq("organization_id", org)
                .isNull("deleted_at")
                .order("created_at", false)
                .order("id");
        };
    };
    const std::function<Query()> protocolQuery = liveRows(QStringLiteral("project_protocol"));
    const std::function<Query()> hintsQuery = liveRows(QStringLiteral("project_hints"));
    const std::function<Query()> photosQuery = liveRows(QStringLiteral("project_photos"));
    // 1. Projects with the child lists read in the same request.
    QCoro::Task<Response> projectsTask =
        m_client->from(QStringLiteral("projects"))
            .select(QStringLiteral("*,project_todos(*),project_materials(*),project_notes(*),project_wood_items(*)"))
            .eq("organization_id", org)
            .isNull("deleted_at")
            .isNull("project_todos.deleted_at")
            .isNull("project_materials.deleted_at")
            .isNull("project_notes.deleted_at")
            .isNull("project_wood_items.deleted_at")
            .order("created_at", false)
            .exec();
    // 2. The diary, paged; a failure leaves the diaries empty but the load goes on.
    QCoro::Task<LoadAllResult> protocolTask = loadAll(protocolQuery);
    // 3. Names of the Organisation's people for diary entries and hints.
    QCoro::Task<Response> peopleTask = m_client->from(QStringLiteral("profiles_sichtbar"))
                                           .select(QStringLiteral("id,name"))
                                           .eq("organization_id", org)
                                           .exec();
    // 4. Hints.
    QCoro::Task<LoadAllResult> hintsTask = loadAll(hintsQuery);
    // 5. Photos, paged.
    QCoro::Task<LoadAllResult> photosTask = loadAll(photosQuery);

    // A read left behind (store gone, failed list) finishes on its own: the page builders hold
    // the client, not the store.
    Response pr = co_await projectsTask;
    // If the store is gone or the organisation changed while waiting, this result is dropped; a
    // load for the new organisation publishes its own.
    if (!self || org != organizationId())
        co_return;
    // Only a failed project read falls back to the cache; failures of the other reads are logged
    // below and only leave their lists empty.
    if (!pr.ok()) {
        logLine(QStringLiteral("Projekte"), QStringLiteral("Laden fehlgeschlagen, weiche auf den Offline-Cache aus"),
                pr.error.message);
        setLoadError(firstNonEmpty(pr.error.message, kLoadErrorText));
        // Read and parsed here: a worker would compete with the reads this load left running.
        const std::optional<CacheEntry> cached = cacheGet(uid, kCacheName, m_store);
        // A missing or empty cache leaves the current list as it is, such as the list of an
        // earlier successful load.
        if (cached && cached->data.isArray() && !cached->data.toArray().isEmpty()) {
            Rows rows;
            // Cached photos may carry addresses or pending states from an earlier session; such
            // projects are rewritten with no address and as synced.
            for (const QJsonValue &v : cached->data.toArray())
                rows.append(needsPhotoReset(v.toObject()) ? withoutPhotoAddresses(v.toObject(), true) : v.toObject());
            // The new generation stops any running photo pass and makes older cache writes drop
            // their result.
            ++m_generation;
            publish(std::move(rows));
        }
        // Loaded is set with the cache or even with nothing, so the screen shows the error instead
        // of waiting.
        setLoaded(true);
        co_return;
    }
    setLoadError({});
    // The project records (with their embedded lists) are built on a worker while the other
    // reads are still running; the raw rows are freed there as well.
    QFuture<Rows> projectsBuilt = onWorker([list = std::exchange(pr.data, QJsonValue()).toArray()]() mutable {
        return projectRecords(std::exchange(list, QJsonArray()));
    });
    LoadAllResult protocol = co_await protocolTask;
    const Response people = co_await peopleTask;
    LoadAllResult hints = co_await hintsTask;
    QHash<QString, QString> names;
    for (const QJsonObject &r : people.rows())
        names.insert(r.value("id").toString(), r.value("name").toString());
    // 7. Records. Child rows are grouped by project in memory, on workers: the diary while the
    // photos are still read.
    QFuture<DiaryGroups> diaryBuilt = onWorker([protocolRows = std::exchange(protocol.data, Rows()),
                                                hintRows = std::exchange(hints.data, Rows()), names]() mutable {
        return groupDiary(std::exchange(protocolRows, Rows()), std::exchange(hintRows, Rows()), names);
    });
    // Photos are awaited only after the diary worker is queued, so the grouping overlaps the photo
    // read.
    LoadAllResult photos = co_await photosTask;
    if (!self || org != organizationId())
        co_return;

    // These errors are only logged; the projects still publish, with empty diaries, hints or
    // photos for this load.
    if (protocol.error)
        logLine(QStringLiteral("fetchProjects"), QStringLiteral("protocol load error"), protocol.error.message);
    if (hints.error)
        logLine(QStringLiteral("fetchProjects"), QStringLiteral("hints load error"), hints.error.message);
    if (photos.error)
        logLine(QStringLiteral("fetchProjects"), QStringLiteral("photo load error"), photos.error.message);
    // photoCacheDirectory() is read here and passed as text, so the worker only touches plain
    // data.
    QFuture<PhotoGroups> photosBuilt =
        onWorker([photoRows = std::exchange(photos.data, Rows()), cacheDir = photoCacheDirectory()]() mutable {
            return groupPhotos(std::exchange(photoRows, Rows()), cacheDir);
        });
    Rows rows = co_await projectsBuilt;
    // Each future is reset after use, so it no longer holds its result while the records are
    // combined.
    projectsBuilt = QFuture<Rows>();
    const DiaryGroups diary = co_await diaryBuilt;
    diaryBuilt = QFuture<DiaryGroups>();
    const PhotoGroups photoGroups = co_await photosBuilt;
    photosBuilt = QFuture<PhotoGroups>();
    // Checked again after the workers, since the store or organisation may have changed while
    // waiting.
    if (!self || org != organizationId())
        co_return;
    const QString cacheDir = photoCacheDirectory();
    // The cache copy shares the records: loaded photos carry no address until the disk cache
    // gives them one below.
    QJsonArray cacheCopy;
    // Each record gets its protocol, hints and photos. The cache copy is taken before local
    // addresses are set, so the cached records hold no disk path.
    for (QJsonObject &p : rows) {
        const QString id = p.value(QLatin1String("id")).toString();
        p.insert(QLatin1String("protocol"), diary.protocolOf.value(id));
        p.insert(QLatin1String("hints"), diary.hintsOf.value(id));
        p.insert(QLatin1String("photos"), photoGroups.photosOf.value(id));
        p = tight(p);
        cacheCopy.append(p);
        // Only projects with at least one cached file are rewritten; the others keep their shared
        // records.
        if (photoGroups.projectsWithCachedPhotos.contains(id)) {
            QJsonArray list = p.value(QLatin1String("photos")).toArray();
            for (qsizetype i = 0; i < list.size(); ++i) {
                QJsonObject ph = list.at(i).toObject();
                const QString photoId = ph.value(QLatin1String("id")).toString();
                // Ids that are not UUIDs get no file address, matching fetchPhotoAddresses, which
                // only downloads UUID ids.
                if (!photoGroups.onDisk.contains(photoId) || !isUuid(photoId))
                    continue;
                ph.insert("localUri",
                          QUrl::fromLocalFile(cacheDir + u'/' + photoId + QStringLiteral(".jpg")).toString());
                list.replace(i, ph);
            }
            p.insert(QLatin1String("photos"), list);
        }
    }

    // A change made here while the server was read is newer than what was read: read again
    // instead of replacing it.
    if (edits != m_localEdits + m_writesFinished) {
        m_rerun = true;
        co_return;
    }
    // A write still running may not be in what was read: load once it has ended.
    if (m_pendingWrites > 0) {
        m_loadAfterWrites = true;
        setLoaded(true);
        co_return;
    }

    // 9. Publish and keep a copy for offline starts.
    ++m_generation;
    publish(std::move(rows));
    setLoaded(true);
    // Written after publishing; the worker turns the shared cache copy into text.
    writeCache(uid, cacheCopy);

    // 8. Addresses of photos not on this device yet, one after the other, in the background.
    ++m_photoPasses;
    fetchPhotoAddresses(m_generation).then([self] {
        if (!self)
            return;
        --self->m_photoPasses;
        emit self->backgroundChanged();
    });
}

void ProjectStore::writeCache(const QString &uid, const QJsonArray &list)
{
    // Turning the list into text takes long for a big Organisation: a worker thread does it
    // (the arrays are shared read-only), the key-value store is written here.
    const QString key = cacheKey(uid, kCacheName);
    // The generation when the write was queued; the write is dropped if a newer load has published
    // since.
    const quint64 generation = m_generation;
    QPointer<ProjectStore> self(this);
    // Counted until the queued callback runs, even when the write itself is dropped.
    ++m_cacheWrites;
    QThreadPool::globalInstance()->start([self, key, list, generation] {
        // The entry holds a ts stamp in milliseconds next to the data array.
        const QJsonObject entry{{QStringLiteral("ts"), double(QDateTime::currentMSecsSinceEpoch())},
                                {QStringLiteral("data"), list}};
        const QString text = QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
        // The key-value store is written on the application object's thread, not on the worker.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, key, text, generation] {
                if (!self)
                    return;
                // A newer load writes its own copy.
                if (self->m_store && generation == self->m_generation)
                    self->m_store->set(key, text);
                --self->m_cacheWrites;
                emit self->backgroundChanged();
            },
            Qt::QueuedConnection);
    });
}

QCoro::Task<void> ProjectStore::loadPins()
{
    QPointer<ProjectStore> self(this);
    const QString uid = userId();
    if (uid.isEmpty())
        co_return;
    // Snapshot of pin toggles; a toggle during the read makes this result outdated.
    const int edits = m_pinEdits;
    const Response r = co_await m_client->from(QStringLiteral("user_pinned_projects"))
                           .select(QStringLiteral("project_id"))
                           .eq("user_id", uid)
                           .order("pinned_at", false)
                           .exec();
    if (!self || uid != userId() || edits != m_pinEdits)
        co_return; // a pin toggled meanwhile is newer than what was read
    if (!r.ok()) {
        // A failed read keeps the current pins; m_pinsLoaded stays true, so pins are not read
        // again until the organisation changes.
        logError(r.error, QStringLiteral("Das Laden der angehefteten Projekte"));
        co_return;
    }
    QStringList ids;
    for (const QJsonObject &row : r.rows())
        ids.append(row.value("project_id").toString());
    setPins(ids);
}

QString ProjectStore::photoCacheDirectory() const
{
    // m_photoCacheDir replaces the standard location when set.
    if (!m_photoCacheDir.isEmpty())
        return m_photoCacheDir;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/photo-cache");
}

QCoro::Task<void> ProjectStore::fetchPhotoAddresses(quint64 generation)
{
    QPointer<ProjectStore> self(this);
    // A photo without an address yet, downloadable.
    const auto wanted = [](const QJsonObject &ph) {
        // A photo qualifies when uploaded (synced), without a local file, with a UUID id and with
        // a storage path; pending uploads are left to the photo queue.
        return ph.value(QLatin1String("syncStatus")).toString() == QLatin1String("synced")
               && ph.value(QLatin1String("localUri")).toString().isEmpty()
               && isUuid(ph.value(QLatin1String("id")).toString())
               && !ph.value(QLatin1String("storagePath")).toString().isEmpty();
    };
    struct Want {
        QString projectId, photoId, path;
    };
    // Only the projects are listed up front; a project's photos are looked up when its turn
    // comes (a list of every photo of a big Organisation would be held for the whole pass).
    QStringList projectIds;
    for (const QJsonObject &p : m_projects->rows()) {
        const QJsonArray list = p.value(QLatin1String("photos")).toArray();
        // A project is listed if any of its photos qualifies.
        if (std::any_of(list.begin(), list.end(), [&](const QJsonValue &v) { return wanted(v.toObject()); }))
            projectIds.append(p.value(QLatin1String("id")).toString());
    }
    if (projectIds.isEmpty())
        co_return;
    const QString dir = photoCacheDirectory();
    // Created before the first download; if this fails, the saves below fail and those photos get
    // only a remote address.
    QDir().mkpath(dir);
    for (const QString &projectId : std::as_const(projectIds)) {
        if (!self || generation != m_generation)
            co_return;
        QList<Want> wantedHere;
        // The record is read when its turn comes, so photos changed since the scan are seen as
        // they are now; a project removed meanwhile yields nothing.
        if (const auto rec = record(projectId)) {
            for (const QJsonValue &v : rec->value(QLatin1String("photos")).toArray()) {
                const QJsonObject ph = v.toObject();
                if (wanted(ph))
                    wantedHere.append({projectId, ph.value(QLatin1String("id")).toString(),
                                       ph.value(QLatin1String("storagePath")).toString()});
            }
        }
        for (const Want &w : std::as_const(wantedHere)) {
            // A newer load starts its own pass; this one stops before its next photo. A photo
            // that an earlier pass is still fetching is left to it, so no photo is signed twice.
            if (!self || generation != m_generation)
                co_return;
            if (m_photosInFlight.contains(w.photoId))
                continue;
            m_photosInFlight.insert(w.photoId);
            // Counts each signing request made, whether it succeeds or not.
            ++m_signedPhotos;
            const Result<QString> url = co_await signedUrl(w.path, kPhotoBucket, m_client);
            if (!self)
                co_return;
            // A failed signing releases the photo, so a later pass may try it again.
            if (!url.ok()) {
                m_photosInFlight.remove(w.photoId);
                continue;
            }
            // Downloads the signed URL with no headers and no body.
            const HttpResult got = co_await m_client->http("GET", QUrl(url.value()), {}, {}, QString());
            if (!self)
                co_return;
            m_photosInFlight.remove(w.photoId);
            QString localUri;
            // Saved only for a non-empty successful body; QSaveFile writes to a temporary file and
            // renames it on commit, so a failed or short write leaves no partial .jpg for
            // groupPhotos to count as cached.
            if (got.success() && !got.body.isEmpty()) {
                QSaveFile f(dir + u'/' + w.photoId + QStringLiteral(".jpg"));
                if (f.open(QIODevice::WriteOnly) && f.write(got.body) == got.body.size() && f.commit())
                    localUri = QUrl::fromLocalFile(f.fileName()).toString();
            }
            // The result goes into the list as it is now (a newer load may have replaced it).
            auto rec = record(w.projectId);
            if (!rec)
                continue;
            QJsonArray list = rec->value("photos").toArray();
            for (qsizetype i = 0; i < list.size(); ++i) {
                QJsonObject ph = list.at(i).toObject();
                if (ph.value("id").toString() != w.photoId)
                    continue;
                // remoteUrl is set even when saving failed; localUri then stays empty, so the
                // photo still matches wanted and a later pass tries to download it again.
                ph.insert("remoteUrl", url.value());
                if (!localUri.isEmpty())
                    ph.insert("localUri", localUri);
                list.replace(i, ph);
            }
            rec->insert("photos", list);
            replaceProject(*rec, false); // an address, no edit
        }
    }
}

// --------------------------------------------------------------------------- pins

namespace {
// The row that marks a project as pinned for one user in one organisation.
QJsonObject pinRow(const QString &uid, const QString &projectId, const QString &org)
{
    return {{QStringLiteral("user_id"), uid},
            {QStringLiteral("project_id"), projectId},
            {QStringLiteral("organization_id"), org}};
}
} // namespace

QCoro::Task<Status> ProjectStore::togglePinAsync(QString projectId)
{
    QPointer<ProjectStore> self(this);
    const QString uid = userId();
    const QString org = organizationId();
    if (uid.isEmpty() || org.isEmpty())
        co_return Status::failure(QStringLiteral("Nicht angemeldet"));
    // The pins change locally first and go back to this copy if the server refuses.
    const QStringList before = m_pins;
    // Counted so that a loadPins read still in flight drops its result.
    ++m_pinEdits;
    if (m_pins.contains(projectId)) {
        QStringList after = m_pins;
        after.removeAll(projectId);
        setPins(after);
        const Response r = co_await m_client->from(QStringLiteral("user_pinned_projects"))
                               .remove()
                               .eq("user_id", uid)
                               .eq("project_id", projectId)
                               .exec();
        // If the store is gone, no pins are restored and the caller gets a failure.
        if (!self)
            co_return Status::failure(QStringLiteral("Abgebrochen"));
        if (!r.ok()) {
            logLine(QStringLiteral("Projekte"), QStringLiteral("Anheften nicht entfernt"), r.error.message);
            setPins(before);
            co_return r.error;
        }
        co_return Status::success();
    }
    QStringList after = m_pins;
    // A new pin goes to the front, matching the newest-first order by pinned_at that loadPins
    // reads.
    after.prepend(projectId);
    setPins(after);
    const Response r =
        co_await m_client->from(QStringLiteral("user_pinned_projects")).insert(pinRow(uid, projectId, org)).exec();
    if (!self)
        co_return Status::failure(QStringLiteral("Abgebrochen"));
    if (!r.ok()) {
        logLine(QStringLiteral("user_pinned_projects"), QStringLiteral("Anheftung nicht gespeichert"), r.error.message);
        setPins(before);
        co_return r.error;
    }
    co_return Status::success();
}

QCoro::QmlTask ProjectStore::togglePin(const QString &id)
{
    return togglePinAsync(id).then([](Status r) { return toVariant(r); });
}

// --------------------------------------------------------------------------- activity

void ProjectStore::logActivity(const QString &projectId, const QString &projectName, const QString &eventType,
                               const QJsonObject &metadata)
{
    const QString org = organizationId();
    // Nothing is recorded without an organisation or a client.
    if (org.isEmpty() || !m_client)
        return;
    // Never awaited: the action it records does not wait for it, and a failure is only logged.
    // Who did it (user_id, user_name) is stamped by the server from the session.
    ++m_pendingActivity;
    QPointer<ProjectStore> self(this);
    insertActivityAsync(m_client, ActivityEntry{org, projectId, projectName, eventType, metadata}).then([self](Status) {
        if (!self)
            return;
        --self->m_pendingActivity;
        emit self->backgroundChanged();
    });
}

// --------------------------------------------------------------------------- projects

QCoro::Task<Result<QString>> ProjectStore::addProjectAsync(QVariantMap input)
{
    QPointer<ProjectStore> self(this);
    const QString org = organizationId();
    const QString uid = userId();
    if (org.isEmpty() || uid.isEmpty())
        co_return Result<QString>::failure(QStringLiteral("Kein Betrieb zugeordnet"));
    // The name is trimmed, so a name of blanks only is refused.
    const QString name = input.value("name").toString().trimmed();
    if (name.isEmpty())
        co_return Result<QString>::failure(QStringLiteral("Bitte einen Projektnamen eingeben."));
    // The id is made here, so the queued insert and the server insert use the same id.
    const QString id = projects::uid();
    // status falls back to entwurf when it is missing or empty; progress starts at 0.
    QJsonObject row{
        {QStringLiteral("id"), id},
        {QStringLiteral("organization_id"), org},
        {QStringLiteral("name"), name},
        {QStringLiteral("address"), input.value("address").toString()},
        {QStringLiteral("client"), input.value("client").toString()},
        {QStringLiteral("client_phone"), input.value("client_phone").toString()},
        {QStringLiteral("client_email"), input.value("client_email").toString()},
        {QStringLiteral("status"), firstNonEmpty(input.value("status").toString(), QStringLiteral("entwurf"))},
        {QStringLiteral("note"), input.value("note").toString()},
        {QStringLiteral("progress"), 0}};

    // Queues the insert under an id derived from the project id, then shows the project at the top
    // with the current user and now as author and creation time; if queuing fails, nothing is
    // shown.
    const auto queueOffline = [&]() -> Result<QString> {
        if (!m_queue
            || !m_queue->enqueueMutation(
                QJsonObject{{QStringLiteral("id"), QStringLiteral("proj_add_") + id},
                            {QStringLiteral("action"), QStringLiteral("insert")},
                            {QStringLiteral("table"), QStringLiteral("projects")},
                            {QStringLiteral("data"), row},
                            {QStringLiteral("description"),
                             QStringLiteral("Projekt \"") + name + QStringLiteral("\" erstellt (offline)")}}))
            return Result<QString>::failure(QStringLiteral("Die Änderung konnte nicht gespeichert werden."));
        QJsonObject rec = projectRecord(row);
        rec.insert("createdBy", uid);
        rec.insert("createdAt", double(nowMs()));
        Rows rows = m_projects->rows();
        rows.prepend(rec);
        publishLocal(std::move(rows));
        return id;
    };

    // Offline from the start: the insert is queued without trying the server.
    if (!co_await isOnline()) {
        if (!self)
            co_return Result<QString>::failure(QStringLiteral("Abgebrochen"));
        co_return queueOffline();
    }
    if (!self)
        co_return Result<QString>::failure(QStringLiteral("Abgebrochen"));
    // The row the server returns is turned into the record shown at the front of the list.
    const Response r = co_await m_client->from(QStringLiteral("projects")).insert(row, true).single().exec();
    if (!self)
        co_return Result<QString>::failure(QStringLiteral("Abgebrochen"));
    if (!r.ok()) {
        // A network failure during the insert falls back to the queue; any other error is returned
        // and nothing is shown.
        if (isNetworkError(r.error))
            co_return queueOffline();
        co_return Result<QString>(r.error);
    }
    Rows rows = m_projects->rows();
    rows.prepend(projectRecord(r.data.toObject()));
    publishLocal(std::move(rows));
    reloadAfterRunningLoad();
    // Activity is logged only for an insert the server confirmed, not for a queued one.
    logActivity(id, name, QStringLiteral("project_created"));
    co_return id;
}

QCoro::Task<Status> ProjectStore::updateProjectAsync(QString id, QVariantMap changesIn)
{
    // The record as shown before this update; it supplies item defaults, the activity comparison
    // and the old side of each list's diff.
    const std::optional<QJsonObject> previous = record(id);
    const QString uid = userId();
    QJsonObject changes = QJsonObject::fromVariantMap(changesIn);
    // id is dropped, so a change cannot alter the key of the record.
    changes.remove("id");

    // New child items get stored ids at once, so a second save before this one ends writes
    // the same rows instead of duplicates.
    QHash<QString, QString> replaced;
    const QString name = userName();
    // Each list present in the change gets its defaults through completedItem, each item matched
    // to its previous version by id text.
    for (const ListKind &l : kLists) {
        const QLatin1String field(l.field);
        if (!changes.contains(field))
            continue;
        QHash<QString, QJsonObject> before;
        if (previous)
            for (const QJsonValue &v : previous->value(field).toArray())
                before.insert(idText(v.toObject().value("id")), v.toObject());
        QJsonArray items;
        for (const QJsonValue &v : changes.value(field).toArray()) {
            const QJsonObject item = v.toObject();
            items.append(completedItem(field, item, before.value(idText(item.value("id"))), uid, name));
        }
        changes.insert(field, withStoredIds(items, &replaced));
    }
    // An empty default_machines list is sent as null and removed from the local record below.
    if (changes.contains("default_machines") && changes.value("default_machines").toArray().isEmpty())
        changes.insert("default_machines", QJsonValue());

    // The local record changes before any write, so the screen shows the change at once; without a
    // previous record nothing changes locally but the server is still written.
    if (previous) {
        QJsonObject next = *previous;
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.key() == QLatin1String("default_machines") && it.value().isNull())
                next.remove(it.key());
            else
                next.insert(it.key(), it.value());
        }
        // updatedAt is stamped locally with the current time.
        next.insert("updatedAt", double(nowMs()));
        replaceProject(next);
    }

    // Activity against the previous record.
    if (previous && !organizationId().isEmpty()) {
        const QString projectName = firstNonEmpty(changes.value("name").toString(), previous->value("name").toString());
        const QString status = changes.value("status").toString();
        // Only a real change of status is logged, and only for a change to aktiv or to
        // abgeschlossen.
        if (changes.contains("status") && status != previous->value("status").toString()) {
            if (status == QLatin1String("aktiv"))
                logActivity(id, projectName, QStringLiteral("project_activated"));
            else if (status == QLatin1String("abgeschlossen"))
                logActivity(id, projectName, QStringLiteral("project_completed"));
        }
        if (changes.contains("todos")) {
            QHash<QString, bool> wasDone;
            for (const QJsonValue &v : previous->value("todos").toArray())
                wasDone.insert(idText(v.toObject().value("id")), v.toObject().value("done").toBool());
            QHash<QString, QString> oldIdOf;
            for (auto it = replaced.cbegin(); it != replaced.cend(); ++it)
                oldIdOf.insert(it.value(), it.key());
            for (const QJsonValue &v : changes.value("todos").toArray()) {
                const QJsonObject t = v.toObject();
                const QString tid = oldIdOf.value(t.value("id").toString(), t.value("id").toString());
                const QJsonObject meta{{QStringLiteral("todo_text"), t.value("text").toString()}};
                if (!wasDone.contains(tid))
                    logActivity(id, projectName, QStringLiteral("todo_added"), meta);
                else if (!wasDone.value(tid) && t.value("done").toBool())
                    logActivity(id, projectName, QStringLiteral("todo_completed"), meta);
            }
        }
        if (changes.contains("material")) {
            QSet<QString> had;
            for (const QJsonValue &v : previous->value("material").toArray())
                had.insert(idText(v.toObject().value("id")));
            QHash<QString, QString> oldIdOf;
            for (auto it = replaced.cbegin(); it != replaced.cend(); ++it)
                oldIdOf.insert(it.value(), it.key());
            for (const QJsonValue &v : changes.value("material").toArray()) {
                const QJsonObject m = v.toObject();
                const QString mid = oldIdOf.value(m.value("id").toString(), m.value("id").toString());
                // A material is logged only when its id (mapped back through replaced) was not in
                // the previous list.
                if (!had.contains(mid))
                    logActivity(id, projectName, QStringLiteral("material_added"),
                                {{QStringLiteral("material_title"), m.value("title").toString()}});
            }
        }
    }

    // m_pendingWrites keeps runLoad from publishing while this write runs; m_writesFinished marks
    // its end for the edit check.
    ++m_pendingWrites;
    QPointer<ProjectStore> self(this);
    const Status result = co_await syncProject(id, changes.toVariantMap(), previous.value_or(QJsonObject()));
    if (self) {
        --m_pendingWrites;
        ++m_writesFinished;
        // The last write to end starts the load that a deferred runLoad asked for.
        if (m_pendingWrites == 0 && m_loadAfterWrites) {
            m_loadAfterWrites = false;
            loadAsync(true).then([] {});
        }
        // Emitted with whether the whole save succeeded, queued changes included.
        emit writeFinished(id, result.ok());
        emit backgroundChanged();
    }
    co_return result;
}

QCoro::Task<Status> ProjectStore::syncProject(QString id, QVariantMap changesMap, QJsonObject previous)
{
    QPointer<ProjectStore> self(this);
    const QJsonObject changes = QJsonObject::fromVariantMap(changesMap);
    const QString org = organizationId();
    if (org.isEmpty())
        co_return Status::failure(QStringLiteral("Kein Betrieb zugeordnet"));
    // One stamp for all changes queued by this call; mutation ids combine table, row id and stamp,
    // so two saves of one row queue as separate entries.
    const QString stamp = QString::number(nowMs());
    // queued: something went to the queue; firstError: the first failure, which outranks queued;
    // reload: the server may now differ from the local state.
    bool queued = false;
    std::optional<BackendError> firstError;
    bool reload = false;

    const auto enqueue = [&](QJsonObject change) {
        // A failure to queue counts as an error, so the change is reported as not saved.
        if (m_queue && m_queue->enqueueMutation(std::move(change))) {
            queued = true;
            return true;
        }
        if (!firstError)
            firstError = BackendError::make(QStringLiteral("Die Änderung konnte nicht gespeichert werden."));
        return false;
    };

    // online can turn false during the call: after a network error each later step queues instead
    // of trying the server.
    bool online = co_await isOnline();
    if (!self)
        co_return Status::failure(QStringLiteral("Abgebrochen"));

    // 1. Scalar fields.
    QJsonObject scalar;
    for (const QString &f : scalarFields())
        if (changes.contains(f))
            scalar.insert(f, changes.value(f));
    if (!scalar.isEmpty()) {
        // updated_at is sent with the scalar fields as text in UTC.
        scalar.insert("updated_at", nowIso());
        const QJsonObject change{{QStringLiteral("id"), QStringLiteral("proj_sync_") + id + u'_' + stamp},
                                 {QStringLiteral("action"), QStringLiteral("update")},
                                 {QStringLiteral("table"), QStringLiteral("projects")},
                                 {QStringLiteral("data"), scalar},
                                 {QStringLiteral("match"), QJsonObject{{QStringLiteral("id"), id}}},
                                 {QStringLiteral("description"), QStringLiteral("Projekt aktualisiert (offline)")}};
        if (!online) {
            enqueue(change);
        } else {
            const Response r =
                co_await m_client->from(QStringLiteral("projects")).update(scalar, true).eq("id", id).exec();
            if (!self)
                co_return Status::failure(QStringLiteral("Abgebrochen"));
            // A network error switches the rest of the call to queuing.
            if (!r.ok() && isNetworkError(r.error)) {
                online = false;
                enqueue(change);
            } else if (!r.ok() || r.rows().isEmpty()) {
                BackendError e = r.error;
                if (r.ok())
                    e = BackendError::make(QStringLiteral("Keine Berechtigung"));
                reportError(e, QStringLiteral("Das Speichern des Projekts"));
                if (!firstError)
                    firstError = e;
                reload = true;
            }
        }
    }

    // 3. Child lists in their order.
    for (const ListKind &l : kLists) {
        const QLatin1String field(l.field);
        if (!changes.contains(field))
            continue;
        const QString table = QLatin1String(l.table);
        const QString label = QString::fromUtf8(l.label);
        const QJsonArray next = changes.value(field).toArray();
        const QJsonArray rows = rowsFor(table, next, id, org);
        std::optional<QJsonArray> before;
        if (previous.contains(field))
            before = previous.value(field).toArray();
        // Diffs the previous list against the new one; the rows from rowsFor supply what is
        // written.
        const ListDiff diff = l.diff(before, next, rows);
        // The soft-delete values for lists marked trash, such as the hints.
        const QJsonObject trashValues{{QStringLiteral("deleted_at"), nowIso()}};

        // Queues each upsert and each deletion of this list; trash lists queue an update of
        // deleted_at instead of a delete.
        const auto queueList = [&] {
            for (const QJsonValue &v : diff.toWrite) {
                const QString rowId = v.toObject().value("id").toString();
                enqueue(QJsonObject{{QStringLiteral("id"), table + u'_' + rowId + u'_' + stamp},
                                    {QStringLiteral("action"), QStringLiteral("upsert")},
                                    {QStringLiteral("table"), table},
                                    {QStringLiteral("data"), v},
                                    {QStringLiteral("description"), label + QStringLiteral(" (offline)")}});
            }
            for (const QString &delId : diff.toDelete) {
                QJsonObject change{
                    {QStringLiteral("id"), table + QStringLiteral("_del_") + delId + u'_' + stamp},
                    {QStringLiteral("table"), table},
                    {QStringLiteral("match"), QJsonObject{{QStringLiteral("id"), delId}}},
                    {QStringLiteral("description"), label + QStringLiteral(": Eintrag gelöscht (offline)")}};
                if (l.trash) {
                    change.insert("action", QStringLiteral("update"));
                    change.insert("data", trashValues);
                } else {
                    change.insert("action", QStringLiteral("delete"));
                }
                enqueue(change);
            }
        };

        // Offline, the whole list goes to the queue and the next list follows.
        if (!online) {
            queueList();
            continue;
        }
        // Upserts run first; deletions of the list run only after they succeeded.
        if (!diff.toWrite.isEmpty()) {
            const Response up = co_await m_client->from(table).upsert(diff.toWrite).exec();
            if (!self)
                co_return Status::failure(QStringLiteral("Abgebrochen"));
            if (!up.ok()) {
                if (isNetworkError(up.error)) {
                    online = false;
                    queueList();
                    continue;
                }
                // Deletions of this list are skipped, so nothing is lost.
                reportError(up.error, QStringLiteral("Das Speichern der Liste „") + label + QStringLiteral("“"));
                if (!firstError)
                    firstError = up.error;
                // A refused write to a trash list may leave the local list differing from the
                // server, so a reload follows.
                if (l.trash)
                    reload = true;
                continue;
            }
        }
        if (!diff.toDelete.isEmpty()) {
            // Deletions are limited to this project's rows; trash lists stamp only rows not yet in
            // the trash, so a repeated delete keeps the first stamp.
            Query q = m_client->from(table);
            if (l.trash)
                q.update(trashValues).in("id", diff.toDelete).isNull("deleted_at");
            else
                q.remove().in("id", diff.toDelete);
            q.eq("project_id", id);
            const Response del = co_await q.exec();
            if (!self)
                co_return Status::failure(QStringLiteral("Abgebrochen"));
            if (!del.ok()) {
                // A network failure here queues only the deletions, since the upserts above
                // already reached the server.
                if (isNetworkError(del.error)) {
                    online = false;
                    for (const QString &delId : diff.toDelete) {
                        QJsonObject change{
                            {QStringLiteral("id"), table + QStringLiteral("_del_") + delId + u'_' + stamp},
                            {QStringLiteral("table"), table},
                            {QStringLiteral("match"), QJsonObject{{QStringLiteral("id"), delId}}},
                            {QStringLiteral("description"), label + QStringLiteral(": Eintrag gelöscht (offline)")}};
                        change.insert("action", QLatin1String(l.trash ? "update" : "delete"));
                        if (l.trash)
                            change.insert("data", trashValues);
                        enqueue(change);
                    }
                    continue;
                }
                reportError(del.error, QStringLiteral("Das Löschen aus der Liste „") + label + QStringLiteral("“"));
                if (!firstError)
                    firstError = del.error;
                if (l.trash)
                    reload = true;
            }
        }
    }

    // A refused write reloads to bring back the server's state; otherwise only a running load is
    // made to read again.
    if (reload)
        refreshProjects();
    else
        reloadAfterRunningLoad();
    // Result order: an error first, then queued, then success; an error hides that other parts
    // were queued.
    if (firstError)
        co_return Status(*firstError);
    if (queued)
        co_return Status::queued();
    co_return Status::success();
}

QCoro::Task<Status> ProjectStore::deleteProjectAsync(QString id)
{
    QPointer<ProjectStore> self(this);
    // A project a running load has not published yet is still deleted on the server.
    const int index = m_projects->indexOfId(id);
    QJsonObject removed;
    if (index >= 0) {
        removed = m_projects->rows().at(index);
        m_projects->removeById(id);
        // The removal counts as a local edit, so a running load reads again instead of bringing
        // the project back.
        ++m_localEdits;
        emit projectsChanged();
    }
    // The pin is dropped locally at once; restore below puts back only the project, not the pin.
    setPins([&] {
        QStringList p = m_pins;
        p.removeAll(id);
        return p;
    }());

    // Puts the record back at its old index, clamped to the current size, unless it is not known
    // locally or a load has already brought it back.
    const auto restore = [&] {
        if (index < 0 || m_projects->indexOfId(id) >= 0)
            return;
        Rows rows = m_projects->rows();
        rows.insert(std::min<qsizetype>(index, rows.size()), removed);
        publishLocal(std::move(rows));
    };

    Status result;
    if (!co_await isOnline()) {
        if (!self)
            co_return Status::failure(QStringLiteral("Abgebrochen"));
        // Offline deletion queues a soft delete that sets deleted_at on the project row.
        if (m_queue
            && m_queue->enqueueMutation(QJsonObject{
                {QStringLiteral("id"), QStringLiteral("proj_del_") + id},
                {QStringLiteral("action"), QStringLiteral("update")},
                {QStringLiteral("table"), QStringLiteral("projects")},
                {QStringLiteral("data"), QJsonObject{{QStringLiteral("deleted_at"), nowIso()}}},
                {QStringLiteral("match"), QJsonObject{{QStringLiteral("id"), id}}},
                {QStringLiteral("description"), QStringLiteral("Projekt \"") + removed.value("name").toString()
                                                    + QStringLiteral("\" gelöscht (offline)")}}))
            result = Status::queued();
        else
            result = Status::failure(QStringLiteral("Die Änderung konnte nicht gespeichert werden."));
    } else {
        // Online, Trash::softDelete does the deletion on the server.
        result = co_await Trash(m_client).softDelete(QStringLiteral("projects"), id);
        if (!self)
            co_return result;
    }
    if (!result.ok()) {
        restore();
        reportError(result.error(), QStringLiteral("Das Löschen des Projekts"));
        co_return result;
    }
    // A running load may have read the project before the deletion, so it reads again.
    reloadAfterRunningLoad();
    // Local picture files of the project's photos: downloaded copies and pictures still
    // waiting for their upload; nothing outside those two folders is touched.
    const QString cacheDir = photoCacheDirectory() + u'/';
    for (const QJsonValue &v : removed.value("photos").toArray()) {
        const QString uri = v.toObject().value("localUri").toString();
        if (uri.isEmpty())
            continue;
        const QString path = QFileInfo(photoPathOf(uri)).absoluteFilePath();
        // Example: a localUri under the photo cache folder is deleted directly; any other one,
        // such as a picture still waiting for upload, goes to removeQueuedPhotoFile.
        if (path.startsWith(cacheDir))
            QFile::remove(path);
        else
            removeQueuedPhotoFile(uri);
    }
    co_return result;
}

QCoro::QmlTask ProjectStore::addProject(const QVariantMap &input)
{
    // The QML methods wrap the coroutines and turn their result into a variant for JavaScript.
    return addProjectAsync(input).then([](Result<QString> r) { return toVariant(r); });
}

QCoro::QmlTask ProjectStore::updateProject(const QString &id, const QVariantMap &changes)
{
    return updateProjectAsync(id, changes).then([](Status r) { return toVariant(r); });
}

QCoro::QmlTask ProjectStore::deleteProject(const QString &id)
{
    return deleteProjectAsync(id).then([](Status r) { return toVariant(r); });
}

// --------------------------------------------------------------------------- diary

namespace {
// The diary fields a change may touch and their columns.
const QList<QPair<const char *, const char *>> kProtocolColumns{{"text", "text"},
                                                                {"resolved", "resolved"},
                                                                {"photos", "photos"},
                                                                {"type", "type"},
                                                                {"problemStatus", "problem_status"}};

QJsonObject withDiary(QJsonObject project, const std::function<void(QJsonArray &)> &edit)
{
    // Applies edit to the project's protocol list and returns the project with the changed list;
    // callers then store it with replaceProject.
    QJsonArray list = project.value("protocol").toArray();
    edit(list);
    project.insert("protocol", list);
    return project;
}
} // namespace

QCoro::Task<Status> ProjectStore::addProtocolEntryAsync(QString projectId, QVariantMap entryIn)
{
    QPointer<ProjectStore> self(this);
    const QString org = organizationId();
    const QString uid = userId();
    if (org.isEmpty() || uid.isEmpty())
        co_return Status::failure(QStringLiteral("Kein Betrieb zugeordnet"));
    const QJsonObject entry = QJsonObject::fromVariantMap(entryIn);
    const QString type = entry.value("type").toString();
    QJsonValue problemStatus;
    // Only problem entries carry a status, offen when none is given; other types send null.
    if (type == QLatin1String("problem")) {
        const QString given = entry.value("problemStatus").toString();
        problemStatus = firstNonEmpty(given, QStringLiteral("offen"));
    }
    // The id is made here, so a queued insert and a server insert use the same id.
    const QString id = projects::uid();
    const QJsonArray photos = entry.value("photos").toArray(); // an absent list reads as empty
    const QString text = entry.value("text").toString();
    const QJsonObject row{{QStringLiteral("id"), id},
                          {QStringLiteral("project_id"), projectId},
                          {QStringLiteral("organization_id"), org},
                          {QStringLiteral("type"), type},
                          {QStringLiteral("text"), text},
                          {QStringLiteral("resolved"), entry.value("resolved").toBool()},
                          {QStringLiteral("problem_status"), problemStatus},
                          {QStringLiteral("photos"), photos}};
    // Shows the entry first in the diary, built from the stored or queued row; the current user
    // supplies the author name, and author and time when the row has none.
    const auto putAtHead = [&](const QJsonObject &stored) {
        if (auto rec = record(projectId)) {
            // With an empty names map the name is empty; it is replaced by the current user's name
            // right after.
            QJsonObject local = protocolRecord(stored, {});
            local.insert("createdByName", userName());
            if (local.value("createdBy").isNull())
                local.insert("createdBy", uid);
            if (local.value("createdAt").isNull())
                local.insert("createdAt", double(nowMs()));
            replaceProject(withDiary(*rec, [&](QJsonArray &l) { l.prepend(local); }));
        }
    };
    const auto queueOffline = [&]() -> Status {
        if (!m_queue
            || !m_queue->enqueueMutation(
                QJsonObject{{QStringLiteral("id"), QStringLiteral("protocol_add_") + id},
                            {QStringLiteral("action"), QStringLiteral("insert")},
                            {QStringLiteral("table"), QStringLiteral("project_protocol")},
                            {QStringLiteral("data"), row},
                            {QStringLiteral("description"), QStringLiteral("Protokolleintrag erstellt (offline)")}}))
            return Status::failure(QStringLiteral("Die Änderung konnte nicht gespeichert werden."));
        putAtHead(row);
        return Status::queued();
    };

    if (!co_await isOnline()) {
        if (!self)
            co_return Status::failure(QStringLiteral("Abgebrochen"));
        // Offline from the start: the entry is queued and shown without trying the server.
        co_return queueOffline();
    }
    if (!self)
        co_return Status::failure(QStringLiteral("Abgebrochen"));
    const Response r = co_await m_client->from(QStringLiteral("project_protocol")).insert(row, true).single().exec();
    if (!self)
        co_return Status::failure(QStringLiteral("Abgebrochen"));
    if (!r.ok()) {
        // A network failure falls back to the queue; any other error is logged, shown in a dialog
        // and returned.
        if (isNetworkError(r.error))
            co_return queueOffline();
        logLine(QStringLiteral("addProtocolEntry"), QStringLiteral("Eintrag nicht gespeichert"), r.error.message);
        if (auto *dialogs = service<AppDialog>())
            dialogs->show(QStringLiteral("Eintrag konnte nicht gespeichert werden"), r.error.message);
        co_return r.error;
    }
    putAtHead(r.data.toObject());
    reloadAfterRunningLoad();
    const QString projectName = nameOf(projectId);
    // text_preview holds the first 80 characters of the text.
    logActivity(projectId, projectName, QStringLiteral("protocol_added"),
                {{QStringLiteral("protocol_type"), type}, {QStringLiteral("text_preview"), text.left(80)}});
    co_return Status::success();
}

QCoro::Task<Status> ProjectStore::updateProtocolEntryAsync(QString projectId, QString entryId, QVariantMap changesIn)
{
    QPointer<ProjectStore> self(this);
    const QJsonObject changes = QJsonObject::fromVariantMap(changesIn);
    QJsonObject values;
    // Only known fields are mapped to columns; a change without any of them succeeds without
    // writing.
    for (const auto &[field, column] : kProtocolColumns)
        if (changes.contains(QLatin1String(field)))
            values.insert(QLatin1String(column), changes.value(QLatin1String(field)));
    if (values.isEmpty())
        co_return Status::success();
    if (auto rec = record(projectId)) {
        // The local entry takes every changed key under its record name, whether mapped to a
        // column or not.
        replaceProject(withDiary(*rec, [&](QJsonArray &l) {
            for (qsizetype i = 0; i < l.size(); ++i) {
                QJsonObject e = l.at(i).toObject();
                if (e.value("id").toString() != entryId)
                    continue;
                for (auto it = changes.begin(); it != changes.end(); ++it)
                    e.insert(it.key(), it.value());
                l.replace(i, e);
            }
        }));
    }
    // Built before the online check and stamped now, so a queued update carries this call's
    // values.
    const QJsonObject change{
        {QStringLiteral("id"), QStringLiteral("protocol_upd_") + entryId + u'_' + QString::number(nowMs())},
        {QStringLiteral("action"), QStringLiteral("update")},
        {QStringLiteral("table"), QStringLiteral("project_protocol")},
        {QStringLiteral("data"), values},
        {QStringLiteral("match"), QJsonObject{{QStringLiteral("id"), entryId}}},
        {QStringLiteral("description"), QStringLiteral("Protokolleintrag geändert (offline)")}};
    const bool online = co_await isOnline();
    if (!self)
        co_return Status::failure(QStringLiteral("Abgebrochen"));
    Response r;
    if (online) {
        r = co_await m_client->from(QStringLiteral("project_protocol")).update(values, true).eq("id", entryId).exec();
        if (!self)
            co_return Status::failure(QStringLiteral("Abgebrochen"));
    }
    // Offline or a network error: the change is queued; if queuing fails, an error is returned.
    if (!online || isNetworkError(r.error)) {
        if (m_queue && m_queue->enqueueMutation(change))
            co_return Status::queued();
        co_return Status::failure(QStringLiteral("Die Änderung konnte nicht gespeichert werden."));
    }
    // Zero rows updated means the entry was not found or may not be changed; it is treated as an
    // error with its own message.
    if (r.ok() && r.rows().isEmpty())
        r.error =
            BackendError::make(QStringLiteral("Der Eintrag wurde nicht gefunden oder darf nicht geändert werden."));
    if (r.error) {
        logLine(QStringLiteral("project_protocol"), QStringLiteral("Änderung fehlgeschlagen"), r.error.message);
        if (auto *dialogs = service<AppDialog>())
            dialogs->show(QStringLiteral("Nicht gespeichert"),
                          QStringLiteral("Der Tagebuch-Eintrag konnte nicht geändert werden: ") + r.error.message);
        // A quiet reload replaces the local change that the server refused.
        refreshProjects();
        co_return r.error;
    }
    co_return Status::success();
}

QCoro::Task<Status> ProjectStore::deleteProtocolEntryAsync(QString projectId, QString entryId)
{
    QPointer<ProjectStore> self(this);
    std::optional<QJsonObject> removed;
    int index = -1;
    if (auto rec = record(projectId)) {
        // Removed locally first; index remembers its place for a restore.
        replaceProject(withDiary(*rec, [&](QJsonArray &l) {
            for (qsizetype i = 0; i < l.size(); ++i) {
                if (l.at(i).toObject().value("id").toString() == entryId) {
                    removed = l.at(i).toObject();
                    index = int(i);
                    l.removeAt(i);
                    break;
                }
            }
        }));
    }
    Status result;
    const bool online = co_await isOnline();
    if (!self)
        co_return Status::failure(QStringLiteral("Abgebrochen"));
    // The server is tried only when online; offline goes to the queue below.
    if (online)
        result = co_await Trash(m_client).softDelete(QStringLiteral("project_protocol"), entryId);
    if (!self)
        co_return result;
    // Offline or a network error: a soft delete is queued.
    if (!online || (!result.ok() && isNetworkError(result.error()))) {
        if (m_queue
            && m_queue->enqueueMutation(QJsonObject{
                {QStringLiteral("id"), QStringLiteral("protocol_del_") + entryId + u'_' + QString::number(nowMs())},
                {QStringLiteral("action"), QStringLiteral("update")},
                {QStringLiteral("table"), QStringLiteral("project_protocol")},
                {QStringLiteral("data"), QJsonObject{{QStringLiteral("deleted_at"), nowIso()}}},
                {QStringLiteral("match"), QJsonObject{{QStringLiteral("id"), entryId}}},
                {QStringLiteral("description"), QStringLiteral("Protokolleintrag gelöscht (offline)")}}))
            co_return Status::queued();
        result = Status::failure(QStringLiteral("Die Änderung konnte nicht gespeichert werden."));
    }
    if (!result.ok()) {
        // On failure the entry goes back at its old place, clamped to the list's current size.
        if (removed) {
            if (auto rec = record(projectId))
                replaceProject(
                    withDiary(*rec, [&](QJsonArray &l) { l.insert(std::min<qsizetype>(index, l.size()), *removed); }));
        }
        reportError(result.error(), QStringLiteral("Das Löschen des Tagebuch-Eintrags"));
    }
    co_return result;
}

QCoro::QmlTask ProjectStore::addProtocolEntry(const QString &projectId, const QVariantMap &entry)
{
    return addProtocolEntryAsync(projectId, entry).then([](Status r) { return toVariant(r); });
}

QCoro::QmlTask ProjectStore::updateProtocolEntry(const QString &projectId, const QString &entryId,
                                                 const QVariantMap &changes)
{
    return updateProtocolEntryAsync(projectId, entryId, changes).then([](Status r) { return toVariant(r); });
}

QCoro::QmlTask ProjectStore::deleteProtocolEntry(const QString &projectId, const QString &entryId)
{
    return deleteProtocolEntryAsync(projectId, entryId).then([](Status r) { return toVariant(r); });
}

// --------------------------------------------------------------------------- photos

QCoro::Task<Status> ProjectStore::addPhotosAsync(QString projectId, QStringList pictures, QString folderId)
{
    const QString org = organizationId();
    const QString uid = userId();
    if (org.isEmpty() || uid.isEmpty())
        co_return Status::failure(QStringLiteral("Kein Betrieb zugeordnet"));
    // Without a photo queue no picture is copied.
    if (!m_photos)
        co_return Status::failure(QStringLiteral("Fotos können gerade nicht gespeichert werden."));
    QJsonArray added;
    QString firstError;
    for (const QString &picture : pictures) {
        // Each picture is copied and compressed locally first; a failure skips only that picture
        // and keeps its message if it is the first.
        const CompressedPhoto copy = copyAndCompressToLocal(picture);
        if (!copy.ok()) {
            if (firstError.isEmpty())
                firstError = copy.error;
            continue;
        }
        const QString id = projects::uid();
        // The storage path is derived from the organisation, the project and the new id.
        const QString path = orgStoragePath(org, projectId, id);
        QJsonObject upload{{QStringLiteral("id"), id},
                           {QStringLiteral("localUri"), copy.uri},
                           {QStringLiteral("bucket"), kPhotoBucket},
                           {QStringLiteral("storagePath"), path},
                           {QStringLiteral("table"), QStringLiteral("project_photos")},
                           {QStringLiteral("projectId"), projectId},
                           {QStringLiteral("orgId"), org},
                           {QStringLiteral("userId"), uid},
                           {QStringLiteral("fileSize"), double(copy.size)},
                           {QStringLiteral("retryCount"), 0}};
        if (!folderId.isEmpty())
            upload.insert("folderId", folderId);
        // If the upload cannot be queued, the local copy is deleted and the picture is skipped.
        if (!m_photos->enqueueUpload(upload)) {
            removeQueuedPhotoFile(copy.uri);
            if (firstError.isEmpty())
                firstError = QStringLiteral("Das Foto konnte nicht gespeichert werden.");
            continue;
        }
        // Shown at once as pending with its local file; markPhotoSynced switches it to synced when
        // the queue reports the upload done.
        added.append(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("projectId"), projectId},
                                 {QStringLiteral("localUri"), copy.uri},
                                 {QStringLiteral("storagePath"), path},
                                 {QStringLiteral("remoteUrl"), QJsonValue()},
                                 {QStringLiteral("syncStatus"), QStringLiteral("pending")},
                                 {QStringLiteral("createdBy"), uid},
                                 {QStringLiteral("createdAt"), double(nowMs())},
                                 {QStringLiteral("fileSize"), double(copy.size)},
                                 {QStringLiteral("note"), QJsonValue()},
                                 {QStringLiteral("folderId"), nullIfEmpty(folderId)}});
    }
    // All added pictures go into the record with one replace.
    if (auto rec = record(projectId)) {
        QJsonArray list = rec->value("photos").toArray();
        for (const QJsonValue &v : added)
            list.append(v);
        rec->insert("photos", list);
        replaceProject(*rec);
    }
    if (!added.isEmpty()) {
        QPointer<ProjectStore> self(this);
        // The callback runs for each finished upload; the QPointer drops it if the store is gone.
        m_photos
            ->processQueue([self](const QString &photoId) {
                if (self)
                    self->markPhotoSynced(photoId);
            })
            .then([](PhotoRunCounts) {});
        const QString projectName = nameOf(projectId);
        logActivity(projectId, projectName, QStringLiteral("photos_added"),
                    {{QStringLiteral("count"), int(pictures.size())}});
    }
    // Any failed picture makes the whole call a failure, even when others were queued; otherwise
    // the result is queued, since uploads finish later.
    if (!firstError.isEmpty())
        co_return Status::failure(firstError);
    co_return Status::queued();
}

QCoro::Task<Status> ProjectStore::deletePhotoAsync(QString projectId, QString photoId)
{
    QPointer<ProjectStore> self(this);
    std::optional<QJsonObject> removed;
    int index = -1;
    // Removed from the record first; index remembers its place for a restore.
    if (auto rec = record(projectId)) {
        QJsonArray list = rec->value("photos").toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).toObject().value("id").toString() == photoId) {
                removed = list.at(i).toObject();
                index = int(i);
                list.removeAt(i);
                break;
            }
        }
        rec->insert("photos", list);
        replaceProject(*rec);
    }
    // An id not in the record fails without any server call.
    if (!removed)
        co_return Status::failure(QStringLiteral("Foto nicht gefunden"));
    // Without a photo queue, the photo stays removed locally and the call fails.
    if (!m_photos)
        co_return Status::failure(QStringLiteral("Fotos können gerade nicht gelöscht werden."));
    const Status r = co_await m_photos->deleteRemotePhoto(removed->value("storagePath").toString(), kPhotoBucket,
                                                          photoId, QStringLiteral("project_photos"));
    if (!self)
        co_return r;
    // On failure the photo goes back at its old place, clamped to the list's current size.
    if (!r.ok()) {
        if (auto rec = record(projectId)) {
            QJsonArray list = rec->value("photos").toArray();
            list.insert(std::min<qsizetype>(index, list.size()), *removed);
            rec->insert("photos", list);
            replaceProject(*rec);
        }
        reportError(r.error(), QStringLiteral("Das Löschen des Fotos"));
        co_return r;
    }
    const QString uri = removed->value("localUri").toString();
    if (!uri.isEmpty()) {
        // The queued upload file is removed, and a downloaded copy is deleted when its path lies
        // under the cache folder.
        removeQueuedPhotoFile(uri);
        const QString path = photoPathOf(uri);
        if (path.startsWith(photoCacheDirectory() + u'/'))
            QFile::remove(path);
    }
    co_return r;
}

QCoro::QmlTask ProjectStore::addPhotos(const QString &projectId, const QStringList &pictures, const QString &folderId)
{
    return addPhotosAsync(projectId, pictures, folderId).then([](Status r) { return toVariant(r); });
}

QCoro::QmlTask ProjectStore::deletePhoto(const QString &projectId, const QString &photoId)
{
    return deletePhotoAsync(projectId, photoId).then([](Status r) { return toVariant(r); });
}

void ProjectStore::markPhotoSynced(const QString &photoId)
{
    // Searches each project for the id and updates the first match only; an unknown id changes
    // nothing.
    for (const QJsonObject &p : m_projects->rows()) {
        QJsonArray list = p.value("photos").toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            QJsonObject ph = list.at(i).toObject();
            if (ph.value("id").toString() != photoId)
                continue;
            ph.insert("syncStatus", QStringLiteral("synced"));
            list.replace(i, ph);
            QJsonObject rec = p;
            rec.insert("photos", list);
            // Stored as a local edit, so a running load reads again and does not publish the photo
            // as pending.
            replaceProject(rec);
            return;
        }
    }
}

// --------------------------------------------------------------------------- moves

QCoro::Task<Result<int>> ProjectStore::moveItemsToProjectAsync(QString table, QStringList ids, QString targetProjectId)
{
    QPointer<ProjectStore> self(this);
    // Empty ids: zero moved, without a call.
    if (ids.isEmpty())
        co_return 0;
    QJsonObject args;
    args.insert(QStringLiteral("p_table"), table);
    args.insert(QStringLiteral("p_ids"), idsArray(ids));
    // An empty target is sent as null.
    args.insert(QStringLiteral("p_target"), nullIfEmpty(targetProjectId));
    const Response r = co_await m_client->rpc(QStringLiteral("move_items_to_project"), args).exec();
    if (!r.ok())
        co_return Result<int>(r.error);
    // A quiet reload shows the moved items in their new projects.
    if (self)
        refreshProjects();
    // The number the procedure returns is passed on as the count of moved items.
    co_return r.data.toInt();
}

QCoro::Task<Status> ProjectStore::moveItemToProjectAsync(QString table, QString id, QString targetProjectId)
{
    // Moves one item through the list form and keeps only its success or error.
    const QStringList ids(id);
    const Result<int> r = co_await moveItemsToProjectAsync(table, ids, targetProjectId);
    if (!r.ok())
        co_return r.error();
    co_return Status::success();
}

QString ProjectStore::tableLabel(const QString &table) const
{
    return projects::tableLabel(table);
}

QCoro::QmlTask ProjectStore::moveItemToProject(const QString &table, const QString &id, const QString &targetProjectId)
{
    return moveItemToProjectAsync(table, id, targetProjectId).then([](Status r) { return toVariant(r); });
}

QCoro::QmlTask ProjectStore::moveItemsToProject(const QString &table, const QStringList &ids,
                                                const QString &targetProjectId)
{
    return moveItemsToProjectAsync(table, ids, targetProjectId).then([](Result<int> r) { return toVariant(r); });
}

} // namespace tarnel::projects
