/*
 * Wraps each storage action as a call to the "storage-sign" server function and turns its failure
 * into a Result error; upload then sends the bytes itself with an HTTP PUT to the signed address
 * it got back. Every entry point falls back to the process-wide client when none is passed, and
 * Base64 decoding is a standalone helper.
 */
#include "core/storage.h"
#include "core/services.h"
#include "core/backendclient.h"
#include "core/errorreporting.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tarnel {

namespace {
BackendClient *pick(BackendClient *c)
{
    return c ? c : tarnel::service<BackendClient>();
}

// Builds {action, bucket, <field>: value}; storageGetSignedUrl builds its own body because it adds
// expiresIn and an optional shareToken.
QJsonObject signBody(const char *action, const QString &bucket, const char *field, const QString &value)
{
    return QJsonObject{
        {"action", QString::fromLatin1(action)}, {"bucket", bucket}, {QString::fromLatin1(field), value}};
}

QCoro::Task<FunctionResult> sign(BackendClient *client, QJsonObject body)
{
    co_return co_await client->invoke(QString::fromUtf8("storage-sign"), body);
}
} // namespace

QByteArray decodeBase64(const QString &text)
{
    QByteArray out;
    // Every four Base64 characters carry three bytes, so this is enough for input whose characters
    // are all Base64 digits.
    out.reserve(text.size() * 3 / 4);
    quint32 acc = 0;
    int bits = 0;
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        int v;
        if (c >= u'A' && c <= u'Z')
            v = c - u'A';
        else if (c >= u'a' && c <= u'z')
            v = c - u'a' + 26;
        else if (c >= u'0' && c <= u'9')
            v = c - u'0' + 52;
        else if (c == u'+')
            v = 62;
        else if (c == u'/')
            v = 63;
        else if (c == u'=')
            break;
        else
            continue;
        // Each character adds six bits, and a byte is emitted once eight are waiting. Four
        // characters give 24 bits and three bytes; two characters give 12 bits, one byte, and four
        // leftover bits that are dropped. Only the low bits are read, so bits shifted out of the
        // 32-bit accumulator never matter.
        acc = (acc << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

QCoro::Task<Result<QString>> storageUpload(QString bucket, QString path, QByteArray bytes, QString contentType,
                                           BackendClient *client)
{
    client = pick(client);
    const FunctionResult signedPut = co_await sign(client, signBody("put", bucket, "path", path));
    if (!signedPut.ok()) {
        BackendError error = signedPut.error;
        co_return error;
    }
    const QString url = signedPut.data.toObject().value("url").toString();
    if (url.isEmpty())
        co_return Result<QString>::failure(QString::fromUtf8("Keine Upload-Adresse erhalten"));
    // An empty content type falls back to application/octet-stream.
    const QByteArray type =
        (contentType.isEmpty() ? QString::fromUtf8("application/octet-stream") : contentType).toUtf8();
    HeaderList headers;
    headers.append(qMakePair(QByteArray("Content-Type"), type));
    const HttpResult put = co_await client->http("PUT", QUrl(url), headers, bytes, {}, 300000);
    // A transport failure is marked as network, so callers can tell it apart from a server
    // refusal.
    if (put.network()) {
        BackendError error = BackendError::make(put.errorString);
        error.network = true;
        co_return error;
    }
    if (!put.success())
        co_return Result<QString>::failure(QString::fromUtf8("Upload fehlgeschlagen (%1)").arg(put.status), {},
                                           put.status);
    // Returns the path passed in, not the signed address.
    co_return path;
}

QCoro::Task<Result<QString>> storageGetSignedUrl(QString bucket, QString path, int expiresIn, QString shareToken,
                                                 BackendClient *client)
{
    client = pick(client);
    QJsonObject body{{"action", "get"}, {"bucket", bucket}, {"path", path}, {"expiresIn", expiresIn}};
    if (!shareToken.isEmpty())
        body.insert("shareToken", shareToken);
    const FunctionResult res = co_await sign(client, body);
    if (!res.ok()) {
        BackendError error = res.error;
        co_return error;
    }
    const QString url = res.data.toObject().value("url").toString();
    if (url.isEmpty())
        co_return Result<QString>::failure(QString::fromUtf8("Keine Adresse erhalten"));
    co_return url;
}

QCoro::Task<Status> storageRemove(QString bucket, QStringList paths, BackendClient *client)
{
    client = pick(client);
    // Each path is signed and deleted in its own call, so paths before a failing one stay deleted;
    // an empty list succeeds without any call.
    for (const QString &p : paths) {
        const FunctionResult res = co_await sign(client, signBody("delete", bucket, "path", p));
        if (!res.ok()) {
            BackendError error = res.error;
            co_return error;
        }
    }
    co_return Status::success();
}

QCoro::Task<Result<QStringList>> storageListByPrefix(QString bucket, QString prefix, BackendClient *client)
{
    client = pick(client);
    const FunctionResult res = co_await sign(client, signBody("list", bucket, "prefix", prefix));
    QStringList keys;
    if (!res.ok()) {
        logLine(QString::fromUtf8("Storage"), QString::fromUtf8("Auflisten fehlgeschlagen"), res.error.message);
        BackendError error = res.error;
        co_return error;
    }
    // A missing "keys" array yields an empty list, and entries that are not strings become empty
    // strings.
    for (const QJsonValue &v : res.data.toObject().value("keys").toArray())
        keys.append(v.toString());
    co_return keys;
}

QCoro::Task<Result<int>> storageDeleteByPrefix(QString bucket, QString prefix, BackendClient *client)
{
    client = pick(client);
    const FunctionResult res = co_await sign(client, signBody("deletePrefix", bucket, "prefix", prefix));
    if (!res.ok()) {
        BackendError error = res.error;
        co_return error;
    }
    // A missing "deleted" field counts as 0.
    const int deleted = res.data.toObject().value("deleted").toInt();
    co_return deleted;
}

} // namespace tarnel
