#pragma once
// The local file area: `documentDirectory` and `cacheDirectory` are real folders (the
// application's data and cache folders). Addresses are file URLs; the older virtual form
// "file:///tarnel/documents/..." maps onto the same folders. Nothing outside the two folders
// is reachable through these calls.
#include "core/result.h"

#include "core/services.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

namespace tarnel {

class BackendClient;

struct FileInfo {
    bool exists = false;
    bool isDirectory = false;
    qint64 size = 0;
    qint64 modificationTime = 0; // seconds since the epoch
    QString uri;
};

class FileArea : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString documentDirectory READ documentDirectory CONSTANT)
    Q_PROPERTY(QString cacheDirectory READ cacheDirectory CONSTANT)
    TARNEL_QML_SERVICE(FileArea)

public:
    enum class Encoding { Utf8, Base64 };

    // Empty roots = <AppDataLocation>/documents and <CacheLocation>. Not default-constructible,
    // so QML asks create() for the process-wide instance.
    FileArea(const QString &documentsRoot, const QString &cacheRoot, QObject *parent = nullptr);

    QString documentDirectory() const; // file URL with a trailing "/"
    QString cacheDirectory() const;
    // The local path of an address inside the area; empty when it lies outside.
    QString localPath(const QString &uri) const;

    Status writeAsString(const QString &uri, const QString &contents, Encoding encoding = Encoding::Utf8);
    // Reads a file of the area, or fetches "http(s):" / decodes "data:" addresses: the text.
    QCoro::Task<Result<QString>> readAsString(QString uri, Encoding encoding = Encoding::Utf8,
                                              BackendClient *client = nullptr);
    FileInfo info(const QString &uri) const;
    Status deleteFile(const QString &uri, bool idempotent = false);
    Status copy(const QString &from, const QString &to);
    QCoro::Task<Status> download(QString url, QString toUri, BackendClient *client = nullptr);
    // Names directly under the folder (files and folders), sorted.
    QStringList readDirectory(const QString &uri) const;
    Status makeDirectory(const QString &uri);

private:
    BackendError pathError(const QString &uri) const;
    QString m_docs;
    QString m_cache;
};

} // namespace tarnel
