#pragma once
// The photo queue: photos taken offline, uploaded later to file storage and registered in
// their table. Queued photos are compressed JPEG files in the application data folder
// (<AppDataLocation>/photo-queue), so they survive restarts; the queue itself is kept per
// signed-in user under "tarnel_photo_sync_queue:<userId>".
//
// Photo upload (JSON): id, localUri, bucket, storagePath, table, projectId, orgId, userId,
// fileSize, folderId (optional), retryCount.
#include "core/backenderror.h"
#include "core/result.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>

#include <QCoro/QCoroTask>

namespace tarnel {

class BackendClient;
class MutationQueue;

constexpr int kPhotoWidth = 1600;
constexpr int kPhotoQuality = 70; // JPEG quality 0.7

QString photoQueueDirectory();
// Deletes a queued photo's file; only files inside the photo folder are touched.
void removeQueuedPhotoFile(const QString &localUri);

struct CompressedPhoto {
    QString uri; // file URL of the JPEG in the photo folder
    qint64 size = 0;
    QString error; // German message when the picture could not be read or written
    bool ok() const { return error.isEmpty(); }
};
// Scales the picture (file URL, local path or data address) down to a width of 1600 pixels,
// height in proportion (smaller pictures keep their size), and writes it as JPEG quality 0.7.
CompressedPhoto copyAndCompressToLocal(const QString &uri);

QString orgStoragePath(const QString &orgId, const QString &projectId, const QString &photoId);
QString privateStoragePath(const QString &userId, const QString &privateProjectId, const QString &photoId);
QString personalStoragePath(const QString &userId, const QString &photoId);

// What one run of the photo queue did. A run never fails as a whole, so this is a plain count.
struct PhotoRunCounts {
    int uploaded = 0;
    int failed = 0; // moved to the conflict list
};

class PhotoQueue : public QObject {
    Q_OBJECT
public:
    using Waiter = std::function<QCoro::Task<void>(int ms)>;
    static constexpr int kMaxTries = 3;

    // Works on the lists of `queue`'s signed-in user, with its store and client.
    explicit PhotoQueue(MutationQueue *queue, QObject *parent = nullptr);
    ~PhotoQueue() override;

    void setWaiter(Waiter waiter) { m_wait = std::move(waiter); }
    void setOnlineCheck(std::function<bool()> check) { m_online = std::move(check); }
    // The client whose "storage-sign" function signs uploads (default: the queue's client).
    void setStorageClient(BackendClient *client) { m_storageClient = client; }

    bool enqueueUpload(QJsonObject upload);
    int length() const;
    QJsonArray peek() const;
    bool isRunning() const { return m_running; }

    // Uploads the queued photos in order; `onSynced` gets the id of each stored and
    // registered photo. A photo failing a third time waits in the conflict list
    // ("Foto hochladen") with its file kept; a lost connection ends the run untouched.
    QCoro::Task<PhotoRunCounts> processQueue(std::function<void(const QString &)> onSynced = {});

    // Deletes the photo's row, then its stored object, then drops it from the queue.
    QCoro::Task<Status> deleteRemotePhoto(QString storagePath, QString bucket, QString id, QString table);

signals:
    void queueChanged();
    void photoSynced(const QString &id);

private:
    void editQueue(const QString &userId, const std::function<void(QJsonArray &)> &edit);

    MutationQueue *m_queue;
    BackendClient *m_storageClient = nullptr;
    Waiter m_wait;
    std::function<bool()> m_online;
    bool m_running = false;
};

// A signed download address valid for 3600 seconds; a failure also logs the warning
// "[storage] Keine signierte URL für <bucket>/<path>: <message>".
QCoro::Task<Result<QString>> signedUrl(QString path, QString bucket, BackendClient *client = nullptr);
// The same address for showing a stored photo (no call throws here either).
inline QCoro::Task<Result<QString>> downloadAndCache(QString path, QString bucket, BackendClient *client = nullptr)
{
    return signedUrl(std::move(path), std::move(bucket), client);
}
// A refused change (no row changed) is a failure too.
QCoro::Task<Status> updatePhotoNote(QString id, QString table, QString note, BackendClient *client = nullptr);
QCoro::Task<Status> updatePhotoFolder(QString id, QString table, QString folderId, BackendClient *client = nullptr);

} // namespace tarnel
