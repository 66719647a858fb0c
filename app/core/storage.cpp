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
        acc = (acc << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

QCoro::Task<StorageResult> storageUpload(QString bucket, QString path, QByteArray bytes, QString contentType,
                                         BackendClient *client)
{
    client = pick(client);
    StorageResult r;
    const FunctionResult signedPut = co_await sign(client, signBody("put", bucket, "path", path));
    if (!signedPut.ok()) {
        r.error = signedPut.error;
        co_return r;
    }
    const QString url = signedPut.data.toObject().value("url").toString();
    if (url.isEmpty()) {
        r.error = BackendError::make(QString::fromUtf8("Keine Upload-Adresse erhalten"));
        co_return r;
    }
    const QByteArray type =
        (contentType.isEmpty() ? QString::fromUtf8("application/octet-stream") : contentType).toUtf8();
    HeaderList headers;
    headers.append(qMakePair(QByteArray("Content-Type"), type));
    const HttpResult put = co_await client->http("PUT", QUrl(url), headers, bytes, {}, 300000);
    if (put.network()) {
        r.error = BackendError::make(put.errorString);
        r.error.network = true;
        co_return r;
    }
    if (!put.success()) {
        r.error = BackendError::make(QString::fromUtf8("Upload fehlgeschlagen (%1)").arg(put.status), {}, put.status);
        co_return r;
    }
    r.value = path;
    co_return r;
}

QCoro::Task<StorageResult> storageGetSignedUrl(QString bucket, QString path, int expiresIn, QString shareToken,
                                               BackendClient *client)
{
    client = pick(client);
    QJsonObject body{{"action", "get"}, {"bucket", bucket}, {"path", path}, {"expiresIn", expiresIn}};
    if (!shareToken.isEmpty())
        body.insert("shareToken", shareToken);
    StorageResult r;
    const FunctionResult res = co_await sign(client, body);
    if (!res.ok()) {
        r.error = res.error;
        co_return r;
    }
    r.value = res.data.toObject().value("url").toString();
    if (r.value.isEmpty())
        r.error = BackendError::make(QString::fromUtf8("Keine Adresse erhalten"));
    co_return r;
}

QCoro::Task<BackendError> storageRemove(QString bucket, QStringList paths, BackendClient *client)
{
    client = pick(client);
    for (const QString &p : paths) {
        const FunctionResult res = co_await sign(client, signBody("delete", bucket, "path", p));
        if (!res.ok())
            co_return res.error;
    }
    co_return BackendError();
}

QCoro::Task<QStringList> storageListByPrefix(QString bucket, QString prefix, BackendClient *client)
{
    client = pick(client);
    const FunctionResult res = co_await sign(client, signBody("list", bucket, "prefix", prefix));
    QStringList keys;
    if (!res.ok()) {
        logLine(QString::fromUtf8("Storage"), QString::fromUtf8("Auflisten fehlgeschlagen"), res.error.message);
        co_return keys;
    }
    for (const QJsonValue &v : res.data.toObject().value("keys").toArray())
        keys.append(v.toString());
    co_return keys;
}

QCoro::Task<StorageCount> storageDeleteByPrefix(QString bucket, QString prefix, BackendClient *client)
{
    client = pick(client);
    StorageCount c;
    const FunctionResult res = co_await sign(client, signBody("deletePrefix", bucket, "prefix", prefix));
    if (!res.ok()) {
        c.error = res.error;
        co_return c;
    }
    c.count = res.data.toObject().value("deleted").toInt();
    co_return c;
}

} // namespace tarnel
