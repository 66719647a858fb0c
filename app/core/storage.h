#pragma once
// File storage through the server function "storage-sign": the app never holds storage
// credentials; it asks for a signed address or a listing with the signed-in session.
#include "core/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace tarnel {

class BackendClient;

constexpr int kSignedUrlSeconds = 3600;

// `client` null = the process-wide client.
// The stored path.
QCoro::Task<Result<QString>> storageUpload(QString bucket, QString path, QByteArray bytes, QString contentType = {},
                                           BackendClient *client = nullptr);
// The signed address.
QCoro::Task<Result<QString>> storageGetSignedUrl(QString bucket, QString path, int expiresIn = kSignedUrlSeconds,
                                                 QString shareToken = {}, BackendClient *client = nullptr);
// One delete per path in order; stops at and returns the first error.
QCoro::Task<Status> storageRemove(QString bucket, QStringList paths, BackendClient *client = nullptr);
// The keys under the prefix; a failure is also logged.
QCoro::Task<Result<QStringList>> storageListByPrefix(QString bucket, QString prefix, BackendClient *client = nullptr);
// The number deleted.
QCoro::Task<Result<int>> storageDeleteByPrefix(QString bucket, QString prefix, BackendClient *client = nullptr);

// Standard Base64 alphabet; decoding stops at the first "="; other characters are skipped.
QByteArray decodeBase64(const QString &text);

} // namespace tarnel
