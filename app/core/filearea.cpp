#include "core/filearea.h"
#include "core/services.h"
#include "core/backendclient.h"
#include "core/storage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QQmlEngine>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace tarnel {

namespace {

// Virtual prefixes that hide where the roots really live; localPath swaps each for m_docs or
// m_cache.
const QString kVirtualDocs = QString::fromUtf8("file:///tarnel/documents/");
const QString kVirtualCache = QString::fromUtf8("file:///tarnel/cache/");

bool isRemote(const QString &uri)
{
    // A prefix test only; info() reports these URIs as existing without any network access.
    return uri.startsWith(QString::fromUtf8("http")) || uri.startsWith(QString::fromUtf8("data:"))
           || uri.startsWith(QString::fromUtf8("blob:"));
}

BackendError notFound(const QString &uri)
{
    return BackendError::make(QString::fromUtf8("File not found: ") + uri);
}

// "data:[type][;base64],payload" → bytes.
bool decodeDataUrl(const QString &uri, QByteArray *bytes)
{
    // The caller must already have checked the "data:" prefix, since meta starts at index 5. For
    // "data:text/plain;base64,..." the payload is base64-decoded; without ";base64" it is
    // percent-decoded, so "a%20b" gives "a b". Only a missing comma fails.
    const int comma = uri.indexOf(u',');
    if (comma < 0)
        return false;
    const QString meta = uri.mid(5, comma - 5);
    const QString payload = uri.mid(comma + 1);
    if (meta.endsWith(QString::fromUtf8(";base64")))
        *bytes = decodeBase64(payload);
    else
        *bytes = QByteArray::fromPercentEncoding(payload.toUtf8());
    return true;
}
} // namespace

FileArea::FileArea(const QString &documentsRoot, const QString &cacheRoot, QObject *parent)
    : QObject(parent), m_docs(documentsRoot), m_cache(cacheRoot)
{
    // Empty roots fall back to the standard app-data and cache locations.
    if (m_docs.isEmpty())
        m_docs = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QString::fromUtf8("/documents");
    if (m_cache.isEmpty())
        m_cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Both roots are made absolute and cleaned, so localPath's prefix comparison works on the same
    // form it produces, and both are created up front.
    m_docs = QDir::cleanPath(QDir(m_docs).absolutePath());
    m_cache = QDir::cleanPath(QDir(m_cache).absolutePath());
    QDir().mkpath(m_docs);
    QDir().mkpath(m_cache);
}

QString FileArea::documentDirectory() const
{
    return QUrl::fromLocalFile(m_docs).toString() + u'/';
}

QString FileArea::cacheDirectory() const
{
    return QUrl::fromLocalFile(m_cache).toString() + u'/';
}

QString FileArea::localPath(const QString &uri) const
{
    QString path;
    if (uri.startsWith(kVirtualDocs))
        path = m_docs + u'/' + uri.mid(kVirtualDocs.size());
    else if (uri.startsWith(kVirtualCache))
        path = m_cache + u'/' + uri.mid(kVirtualCache.size());
    else if (uri.startsWith(QString::fromUtf8("file:")))
        path = QUrl(uri).toLocalFile();
    else if (QDir::isAbsolutePath(uri))
        path = uri;
    else
        return {};
    // A path with an embedded NUL is rejected before it reaches the file system.
    if (path.contains(QChar(0)))
        return {};
    path = QDir::cleanPath(path);
    for (const QString &root : {m_docs, m_cache})
        if (path == root || path.startsWith(root + u'/'))
            return path;
    return {};
}

BackendError FileArea::pathError(const QString &uri) const
{
    return BackendError::make(QString::fromUtf8("Ungültiger Pfad: ") + uri);
}

Status FileArea::writeAsString(const QString &uri, const QString &contents, Encoding encoding)
{
    const QString path = localPath(uri);
    if (path.isEmpty())
        return pathError(uri);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile replaces the target only on commit, so a short write or failed commit leaves the
    // old file in place.
    QSaveFile f(path);
    // Base64 input is decoded first, so binary content can arrive as text.
    const QByteArray bytes = encoding == Encoding::Base64 ? decodeBase64(contents) : contents.toUtf8();
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        return BackendError::make(QString::fromUtf8("Datei konnte nicht geschrieben werden: ") + uri);
    return Status::success();
}

QCoro::Task<Result<QString>> FileArea::readAsString(QString uri, Encoding encoding, BackendClient *client)
{
    QByteArray bytes;
    if (uri.startsWith(QString::fromUtf8("data:"))) {
        if (!decodeDataUrl(uri, &bytes)) {
            BackendError error = notFound(uri);
            co_return error;
        }
    } else if (uri.startsWith(QString::fromUtf8("http"))) {
        // Uses the given client, or else the registered service. No bearer is sent, so only the
        // apikey reaches the own backend's address.
        client = client ? client : tarnel::service<BackendClient>();
        const HttpResult r = co_await client->http("GET", QUrl(uri), {}, {}, {});
        if (!r.success()) {
            BackendError error =
                r.network()
                    ? BackendError::make(r.errorString)
                    : BackendError::make(QString::fromUtf8("Laden fehlgeschlagen (%1)").arg(r.status), {}, r.status);
            // Set so callers can tell a missing reply from an HTTP failure status.
            error.network = r.network();
            co_return error;
        }
        bytes = r.body;
    } else if (uri.startsWith(QString::fromUtf8("blob:"))) {
        BackendError error = notFound(uri); // in-page objects have no native counterpart
        co_return error;
    } else {
        const QString path = localPath(uri);
        QFile f(path);
        if (path.isEmpty() || QFileInfo(path).isDir() || !f.open(QIODevice::ReadOnly)) {
            BackendError error = notFound(uri);
            co_return error;
        }
        bytes = f.readAll();
    }
    // Base64 output re-encodes the raw bytes, keeping binary content intact; otherwise the bytes
    // are decoded as UTF-8.
    QString text = encoding == Encoding::Base64 ? QString::fromLatin1(bytes.toBase64()) : QString::fromUtf8(bytes);
    co_return text;
}

FileInfo FileArea::info(const QString &uri) const
{
    FileInfo info;
    info.uri = uri;
    // Remote URIs report no size or time; a path that fails localPath reports not existing.
    if (isRemote(uri)) {
        info.exists = true; // remote content is fetched on read
        return info;
    }
    const QString path = localPath(uri);
    if (path.isEmpty())
        return info;
    const QFileInfo fi(path);
    info.exists = fi.exists();
    if (info.exists) {
        info.isDirectory = fi.isDir();
        // Directories report size 0; modificationTime is in seconds since the epoch.
        info.size = fi.isDir() ? 0 : fi.size();
        info.modificationTime = fi.lastModified().toSecsSinceEpoch();
    }
    return info;
}

Status FileArea::deleteFile(const QString &uri, bool idempotent)
{
    const QString path = localPath(uri);
    // The two roots themselves are refused, so a whole area cannot be wiped, while subfolders are
    // removed recursively.
    if (path.isEmpty() || path == m_docs || path == m_cache)
        return pathError(uri);
    const QFileInfo fi(path);
    if (!fi.exists())
        return idempotent ? Status::success() : Status(notFound(uri));
    const bool ok = fi.isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!ok)
        return BackendError::make(QString::fromUtf8("Datei konnte nicht gelöscht werden: ") + uri);
    return Status::success();
}

Status FileArea::copy(const QString &from, const QString &to)
{
    const QString src = localPath(from), dst = localPath(to);
    if (dst.isEmpty())
        return pathError(to);
    // Only regular files are copied; a directory source counts as not found.
    if (src.isEmpty() || !QFileInfo(src).isFile())
        return notFound(from);
    QDir().mkpath(QFileInfo(dst).absolutePath());
    // QFile::copy does not overwrite, so an existing target is removed first.
    if (QFileInfo::exists(dst))
        QFile::remove(dst);
    if (!QFile::copy(src, dst))
        return BackendError::make(QString::fromUtf8("Datei konnte nicht kopiert werden: ") + to);
    return Status::success();
}

QCoro::Task<Status> FileArea::download(QString url, QString toUri, BackendClient *client)
{
    // The target is checked before fetching, so a bad destination fails without network traffic.
    const QString dst = localPath(toUri);
    if (dst.isEmpty()) {
        BackendError error = pathError(toUri);
        co_return error;
    }
    // The content travels as base64 text between the read and the write, so binary data survives.
    const Result<QString> r = co_await readAsString(url, Encoding::Base64, client);
    if (!r.ok()) {
        BackendError error = r.error();
        co_return error;
    }
    co_return writeAsString(toUri, r.value(), Encoding::Base64);
}

QStringList FileArea::readDirectory(const QString &uri) const
{
    const QString path = localPath(uri);
    if (path.isEmpty())
        return {};
    // Returns names only, sorted by name, hidden entries included and "." and ".." excluded; an
    // invalid or missing path gives an empty list.
    return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

Status FileArea::makeDirectory(const QString &uri)
{
    const QString path = localPath(uri);
    if (path.isEmpty())
        return pathError(uri);
    // mkpath also succeeds when the folder already exists, and it creates missing parent folders.
    if (!QDir().mkpath(path))
        return BackendError::make(QString::fromUtf8("Ordner konnte nicht angelegt werden: ") + uri);
    return Status::success();
}

} // namespace tarnel
