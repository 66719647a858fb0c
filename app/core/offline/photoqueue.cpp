/*
 * Turns pictures into compressed JPEG files in the photo folder, queues their uploads per
 * signed-in user in the mutation queue's store, and replays them. enqueueUpload appends an entry.
 * processQueue walks a snapshot of the list, uploads each file to storage, upserts its table row
 * and drops the entry; an entry that fails kMaxTries times for a reason other than the network
 * moves to the conflict list. List edits read, change and write back the whole stored list, then
 * emit queueChanged. Helpers also build storage paths, delete a remote photo and change a photo's
 * note or folder.
 */
#include "core/offline/photoqueue.h"
#include "core/services.h"
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/errorreporting.h"
#include "core/kvstore.h"
#include "core/offline/mutationqueue.h"
#include "core/storage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTimer>

#include <chrono>

namespace tarnel {

namespace {

QString localPathOf(const QString &uri)
{
    // A "file:" URL becomes a local path; any other text is used as a path unchanged.
    if (uri.startsWith(QLatin1String("file:")))
        return QUrl(uri).toLocalFile();
    return uri;
}

QString idOf(const QJsonValue &v)
{
    // A non-object entry, or one without a string "id", yields an empty string.
    return v.toObject().value("id").toString();
}

// The bytes of a queued photo: a file, or (from older queues) a data address.
std::optional<QByteArray> photoBytes(const QString &localUri)
{
    if (localUri.startsWith(QLatin1String("data:"))) {
        // Only the text after the first comma is decoded; a data address with no comma gives no
        // bytes.
        const qsizetype comma = localUri.indexOf(u',');
        if (comma < 0)
            return std::nullopt;
        return decodeBase64(localUri.mid(comma + 1));
    }
    QFile f(localPathOf(localUri));
    // A missing or unreadable file gives no bytes, which processQueue treats as a vanished photo
    // and drops from the queue.
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}
} // namespace

QString photoQueueDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/photo-queue");
}

void removeQueuedPhotoFile(const QString &localUri)
{
    if (localUri.isEmpty() || localUri.startsWith(QLatin1String("data:")))
        return;
    const QString path = QFileInfo(localPathOf(localUri)).absoluteFilePath();
    const QString dir = QDir(photoQueueDirectory()).absolutePath() + u'/';
    // A file is removed only if it sits directly in the photo folder: ".../photo-queue/a.jpg" is
    // deleted, while ".../photo-queue/sub/a.jpg" or a file elsewhere is left alone.
    if (path.startsWith(dir) && !path.mid(dir.size()).contains(u'/'))
        QFile::remove(path);
}

CompressedPhoto copyAndCompressToLocal(const QString &uri)
{
    CompressedPhoto out;
    QImage image;
    if (uri.startsWith(QLatin1String("data:"))) {
        const std::optional<QByteArray> bytes = photoBytes(uri);
        // Undecodable data leaves an empty buffer, so the reader returns a null image and the read
        // error below is reported.
        QByteArray data = bytes.value_or(QByteArray());
        QBuffer buf(&data);
        QImageReader reader(&buf);
        reader.setAutoTransform(true);
        image = reader.read();
    } else {
        QImageReader reader(localPathOf(uri));
        reader.setAutoTransform(true); // camera pictures carry their orientation
        image = reader.read();
    }
    if (image.isNull()) {
        out.error = QString::fromUtf8("Das Foto konnte nicht gelesen werden.");
        return out;
    }
    // Example: a 4000x3000 picture becomes 1600x1200, while a 1200-pixel-wide picture keeps its
    // size.
    if (image.width() > kPhotoWidth)
        image = image.scaledToWidth(kPhotoWidth, Qt::SmoothTransformation);
    if (!QDir().mkpath(photoQueueDirectory())) {
        out.error = QString::fromUtf8("Das Foto konnte nicht gespeichert werden.");
        return out;
    }
    // A fresh UUID name gives every capture its own file in the photo folder.
    const QString path = photoQueueDirectory() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces) + ".jpg";
    QSaveFile file(path);
    // QSaveFile replaces the target only on commit, so a failed write leaves no partial JPEG at
    // this path; converting to RGB32 drops any alpha channel, which JPEG cannot store.
    if (!file.open(QIODevice::WriteOnly)
        || !image.convertToFormat(QImage::Format_RGB32).save(&file, "JPG", kPhotoQuality) || !file.commit()) {
        out.error = QString::fromUtf8("Das Foto konnte nicht gespeichert werden.");
        return out;
    }
    // The entry keeps a file URL; localPathOf turns it back into a path when the photo is read or
    // deleted.
    out.uri = QUrl::fromLocalFile(path).toString();
    out.size = QFileInfo(path).size();
    return out;
}

QString orgStoragePath(const QString &orgId, const QString &projectId, const QString &photoId)
{
    // Example: org "o", project "p" and photo "x" give "o/p/x.jpg".
    return orgId + u'/' + projectId + u'/' + photoId + QStringLiteral(".jpg");
}

QString privateStoragePath(const QString &userId, const QString &privateProjectId, const QString &photoId)
{
    return userId + u'/' + privateProjectId + u'/' + photoId + QStringLiteral(".jpg");
}

QString personalStoragePath(const QString &userId, const QString &photoId)
{
    return userId + QStringLiteral("/personal/") + photoId + QStringLiteral(".jpg");
}

PhotoQueue::PhotoQueue(MutationQueue *queue, QObject *parent) : QObject(parent), m_queue(queue)
{
    // By default the pause between failed uploads really sleeps; setWaiter replaces it.
    m_wait = [](int ms) -> QCoro::Task<void> { co_await QCoro::sleepFor(std::chrono::milliseconds(ms)); };
}

PhotoQueue::~PhotoQueue()
{ }

void PhotoQueue::editQueue(const QString &userId, const std::function<void(QJsonArray &)> &edit)
{
    // The write result is ignored and queueChanged is emitted even if the stored list did not
    // change.
    QJsonArray list = m_queue->readList(photoQueueKey(userId));
    edit(list);
    m_queue->writeList(photoQueueKey(userId), list);
    emit queueChanged();
}

bool PhotoQueue::enqueueUpload(QJsonObject upload)
{
    const QString uid = m_queue->currentUserId();
    if (uid.isEmpty() || upload.value("id").toString().isEmpty()) {
        logLine(QStringLiteral("Queue"), QString::fromUtf8("Foto konnte nicht eingereiht werden"),
                uid.isEmpty() ? QString::fromUtf8("niemand angemeldet") : QString::fromUtf8("ohne id"));
        return false;
    }
    // Any retryCount passed by the caller is reset to 0.
    upload.insert("retryCount", 0);
    QJsonArray list = m_queue->readList(photoQueueKey(uid));
    // A duplicate id reports success without writing or signalling, so queuing the same photo
    // twice keeps one entry.
    for (const QJsonValue &v : list)
        if (idOf(v) == upload.value("id").toString())
            return true; // already queued
    list.append(upload);
    if (!m_queue->writeList(photoQueueKey(uid), list)) {
        logLine(QStringLiteral("Queue"), QString::fromUtf8("Foto konnte nicht eingereiht werden"),
                QString::fromUtf8("Speicherfehler"));
        return false;
    }
    emit queueChanged();
    return true;
}

int PhotoQueue::length() const
{
    return int(peek().size());
}

QJsonArray PhotoQueue::peek() const
{
    const QString uid = m_queue->currentUserId();
    return uid.isEmpty() ? QJsonArray() : m_queue->readList(photoQueueKey(uid));
}

QCoro::Task<PhotoRunCounts> PhotoQueue::processQueue(std::function<void(const QString &)> onSynced)
{
    PhotoRunCounts result;
    // An empty count comes back when a run is already going or when the online check is set and
    // reports offline; m_running is set before the first await, so a second call made while the
    // first is suspended returns here.
    if (m_running || (m_online && !m_online()))
        co_return result;
    const QString uid = m_queue->currentUserId();
    if (uid.isEmpty())
        co_return result;
    // Photos queued during the run wait for the next run, because removals go through drop, which
    // re-reads the stored list, so entries added meanwhile are kept.
    const QJsonArray snapshot = m_queue->readList(photoQueueKey(uid));
    if (snapshot.isEmpty())
        co_return result;
    m_running = true;
    BackendClient *db = m_queue->client();
    BackendClient *storage = m_storageClient ? m_storageClient : db;
    const auto drop = [this, &uid](const QString &id) {
        editQueue(uid, [&](QJsonArray &list) {
            for (qsizetype i = list.size() - 1; i >= 0; --i)
                if (idOf(list.at(i)) == id)
                    list.removeAt(i);
        });
    };
    for (const QJsonValue &entry : snapshot) {
        // The run stops once a different user is signed in, so photos are never sent under another
        // session.
        if (m_queue->currentUserId() != uid)
            break;
        const QJsonObject p = entry.toObject();
        const QString id = p.value("id").toString();
        const QString localUri = p.value("localUri").toString();
        const std::optional<QByteArray> bytes = photoBytes(localUri);
        if (!bytes) {
            logLine(QStringLiteral("Queue"),
                    QString::fromUtf8("Foto nicht mehr vorhanden, aus der Warteschlange entfernt"), localUri);
            drop(id);
            continue;
        }
        BackendError err;
        // The file is uploaded first and the row is written only after the upload succeeded; the
        // upsert on "id" updates an existing row instead of adding a second one.
        const Result<QString> up =
            co_await storageUpload(p.value("bucket").toString(), p.value("storagePath").toString(), *bytes,
                                   QStringLiteral("image/jpeg"), storage);
        if (!up.ok()) {
            err = up.error();
        } else {
            const QString table = p.value("table").toString();
            QJsonObject row{{"id", id}, {"project_id", p.value("projectId")}, {"storage_path", p.value("storagePath")}};
            // Rows in "private_photos" get user_id; rows in any other table get organization_id,
            // created_by and, when positive, file_size.
            if (table == QLatin1String("private_photos")) {
                row.insert("user_id", p.value("userId"));
            } else {
                row.insert("organization_id", p.value("orgId"));
                row.insert("created_by", p.value("userId"));
                if (p.value("fileSize").toDouble() > 0)
                    row.insert("file_size", p.value("fileSize"));
            }
            if (!p.value("folderId").toString().isEmpty())
                row.insert("folder_id", p.value("folderId"));
            const Response r = co_await db->from(table).upsert(row, QStringLiteral("id")).exec();
            err = r.error;
        }
        // On success the entry and its local file are removed before the callback and the
        // photoSynced signal fire.
        if (!err) {
            ++result.uploaded;
            drop(id);
            removeQueuedPhotoFile(localUri);
            if (onSynced)
                onSynced(id);
            emit photoSynced(id);
            continue;
        }
        // A network error ends the whole run: this entry keeps its retryCount and later entries
        // are not tried.
        if (isNetworkError(err)) {
            logLine(QStringLiteral("Queue"), QString::fromUtf8("Foto-Upload unterbrochen, keine Verbindung"),
                    err.message);
            break;
        }
        // Example: a stored retryCount of 2 gives tries 3, which reaches kMaxTries and moves the
        // photo to the conflict list; a stored 0 gives 1, which is written back and followed by a
        // pause.
        const int tries = p.value("retryCount").toInt() + 1;
        if (tries >= kMaxTries) {
            // The queued file is the only copy: it waits in the conflict list, not deleted.
            QJsonObject kept = p;
            kept.insert("retryCount", tries);
            // The conflict entry's id is "foto_" plus the photo id, and it carries the whole
            // upload entry, with its localUri, under "photo".
            const QJsonObject mutation{{"id", QStringLiteral("foto_") + id},
                                       {"action", "photo"},
                                       {"table", p.value("table")},
                                       {"description", QStringLiteral("Foto hochladen")},
                                       {"photo", kept},
                                       {"retryCount", tries},
                                       {"createdAt", p.value("createdAt")}};
            // The entry leaves the queue only if addConflict succeeds; otherwise it stays with its
            // old retryCount.
            if (m_queue->addConflict(mutation, err.message, uid)) {
                ++result.failed;
                drop(id);
            }
            continue;
        }
        editQueue(uid, [&](QJsonArray &list) {
            for (qsizetype i = 0; i < list.size(); ++i)
                if (idOf(list.at(i)) == id) {
                    QJsonObject o = list.at(i).toObject();
                    o.insert("retryCount", tries);
                    list.replace(i, o);
                }
        });
        logLine(QStringLiteral("Queue"), QString::fromUtf8("Foto vorerst nicht hochgeladen"), err.message);
        co_await m_wait(retryWaitMs(tries));
    }
    // Both break paths and the end of the loop reach this line, so every run that set m_running
    // clears it.
    m_running = false;
    co_return result;
}

QCoro::Task<Status> PhotoQueue::deleteRemotePhoto(QString storagePath, QString bucket, QString id, QString table)
{
    BackendClient *db = m_queue->client();
    // The row is deleted first; if that fails, neither storage nor the queue is touched and the
    // error message gets a German prefix.
    const Response r = co_await db->from(table).remove().eq("id", id).exec();
    if (r.error) {
        BackendError e = r.error;
        e.message = QStringLiteral("Das Foto konnte nicht geloescht werden: ") + r.error.message;
        co_return e;
    }
    if (!storagePath.isEmpty()) {
        const QStringList paths{storagePath};
        BackendClient *storage = m_storageClient ? m_storageClient : db;
        // A failed storage removal is only logged, and the call still succeeds because the row is
        // gone.
        const Status removed = co_await storageRemove(bucket, paths, storage);
        if (!removed.ok())
            logLine(QStringLiteral("Storage"), QString::fromUtf8("Foto-Datei konnte nicht gelöscht werden"),
                    removed.message());
    }
    // A queued upload with the same id is also removed with its local file, so a later run cannot
    // upsert the deleted photo's row again.
    const QString uid = m_queue->currentUserId();
    if (!uid.isEmpty())
        editQueue(uid, [&](QJsonArray &list) {
            for (qsizetype i = list.size() - 1; i >= 0; --i)
                if (idOf(list.at(i)) == id) {
                    removeQueuedPhotoFile(list.at(i).toObject().value("localUri").toString());
                    list.removeAt(i);
                }
        });
    co_return Status::success();
}

QCoro::Task<Result<QString>> signedUrl(QString path, QString bucket, BackendClient *client)
{
    const Result<QString> r = co_await storageGetSignedUrl(bucket, path, kSignedUrlSeconds, QString(), client);
    // The failure is logged, then returned unchanged to the caller.
    if (!r.ok()) {
        qWarning().noquote() << QString::fromUtf8("[storage] Keine signierte URL für ") + bucket + u'/' + path
                                    + QStringLiteral(": ")
                                    + (r.error().message.isEmpty() ? QStringLiteral("unbekannt") : r.error().message);
    }
    co_return r;
}

namespace {
QCoro::Task<Status> updatePhotoField(QString id, QString table, QJsonObject values, BackendClient *client)
{
    // A null client falls back to the process-wide BackendClient.
    BackendClient *db = client ? client : tarnel::service<BackendClient>();
    const Response r = co_await db->from(table).update(values, true).eq("id", id).exec();
    if (r.error) {
        logLine(table, QString::fromUtf8("Foto konnte nicht geändert werden"), r.error.message);
        BackendError error = r.error;
        co_return error;
    }
    // An update that returns no rows is reported as a failure even without a backend error.
    if (r.rows().isEmpty())
        co_return Status::failure(QString::fromUtf8("Foto konnte nicht geändert werden"));
    co_return Status::success();
}
} // namespace

QCoro::Task<Status> updatePhotoNote(QString id, QString table, QString note, BackendClient *client)
{
    QJsonObject values;
    values.insert("note", note);
    co_return co_await updatePhotoField(id, table, values, client);
}

QCoro::Task<Status> updatePhotoFolder(QString id, QString table, QString folderId, BackendClient *client)
{
    QJsonObject values;
    // An empty folderId is written as JSON null, which clears the photo's folder.
    values.insert("folder_id", folderId.isEmpty() ? QJsonValue() : QJsonValue(folderId));
    co_return co_await updatePhotoField(id, table, values, client);
}

} // namespace tarnel
