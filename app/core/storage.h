#pragma once
// File storage through the server function "storage-sign": the app never holds storage
// credentials; it asks for a signed address or a listing with the signed-in session.
#include "core/backenderror.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace tarnel {

class BackendClient;

struct StorageResult {
    QString value; // the path (upload) or the signed address (download)
    BackendError error;
    bool ok() const { return !error.isError(); }
};

struct StorageCount {
    int count = 0;
    BackendError error;
};

constexpr int kSignedUrlSeconds = 3600;

// `client` null = the process-wide client.
QCoro::Task<StorageResult> storageUpload(QString bucket, QString path, QByteArray bytes, QString contentType = {},
                                         BackendClient *client = nullptr);
QCoro::Task<StorageResult> storageGetSignedUrl(QString bucket, QString path, int expiresIn = kSignedUrlSeconds,
                                               QString shareToken = {}, BackendClient *client = nullptr);
// One delete per path in order; stops at and returns the first error.
QCoro::Task<BackendError> storageRemove(QString bucket, QStringList paths, BackendClient *client = nullptr);
// The keys under the prefix, or an empty list on any failure.
QCoro::Task<QStringList> storageListByPrefix(QString bucket, QString prefix, BackendClient *client = nullptr);
// The number deleted, or 0 and the error.
QCoro::Task<StorageCount> storageDeleteByPrefix(QString bucket, QString prefix, BackendClient *client = nullptr);

// Standard Base64 alphabet; decoding stops at the first "="; other characters are skipped.
QByteArray decodeBase64(const QString &text);

} // namespace tarnel
