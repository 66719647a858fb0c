/*
 * Keeps key-value text in one SQLite table behind a private, uniquely named Qt SQL connection. The
 * constructor opens and verifies the file; when that fails it moves the file aside, deletes its
 * journal files, opens a fresh one and sets m_recovered. Every read and write looks the connection
 * up by name, and successful writes emit changed(key). The destructor closes and unregisters the
 * connection.
 */
#include "kvstore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

namespace tarnel {

namespace {

QString defaultPath()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return dir + QStringLiteral("/tarnel-kv.sqlite");
}
} // namespace

// A random UUID suffix makes each instance's connection name unique, so two stores never share or
// replace each other's connection.
KvStore::KvStore(const QString &filePath, QObject *parent)
    : QObject(parent), m_path(filePath.isEmpty() ? defaultPath() : filePath),
      m_connection(QStringLiteral("tarnel-kv-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    // SQLite creates the file but not its folder.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (!open()) {
        // A damaged file must not stop the app: keep it aside for inspection and start afresh.
        qWarning("[Speicher] Lokaler Speicher ist beschädigt und wird neu angelegt: %s", qPrintable(m_path));
        // The failed connection is dropped first so the second open() can register the same name
        // again.
        QSqlDatabase::removeDatabase(m_connection);
        const QString aside =
            m_path + QStringLiteral(".corrupt-") + QString::number(QDateTime::currentMSecsSinceEpoch());
        // If the file cannot be renamed it is deleted, so the retry starts without it.
        if (!QFile::rename(m_path, aside))
            QFile::remove(m_path);
        // The -wal and -shm files belong to the damaged database; left behind, SQLite would pair
        // them with the fresh file at the same path.
        QFile::remove(m_path + QStringLiteral("-wal"));
        QFile::remove(m_path + QStringLiteral("-shm"));
        m_recovered = true;
        if (!open())
            qWarning("[Speicher] Lokaler Speicher kann nicht angelegt werden: %s", qPrintable(m_path));
    }
}

KvStore::~KvStore()
{
    {
        // The handle lives in its own block so it is destroyed before removeDatabase, which
        // expects no handle to the connection to remain.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool KvStore::open()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    if (!db.open())
        return false;
    QSqlQuery q(db);
    // quick_check reads every page, so a file that is not a database (or is torn) fails here.
    if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next() || q.value(0).toString() != QLatin1String("ok")) {
        db.close();
        return false;
    }
    // Both results are ignored: WAL and the 5000 ms lock wait are conveniences, not conditions for
    // a usable store.
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.exec(QStringLiteral("PRAGMA busy_timeout=5000"));
    // A database of another shape at our path would fail every later write: treat it as damaged.
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)"))
        || !q.exec(QStringLiteral("SELECT key, value FROM kv LIMIT 0"))) {
        db.close();
        return false;
    }
    return true;
}

std::optional<QString> KvStore::value(const QString &key) const
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT value FROM kv WHERE key = ?"));
    q.addBindValue(key);
    // A failed query and a missing key both give nullopt.
    if (q.exec() && q.next())
        return q.value(0).toString();
    return std::nullopt;
}

QVariant KvStore::get(const QString &key) const
{
    auto v = value(key);
    return v ? QVariant(*v) : QVariant();
}

bool KvStore::set(const QString &key, const QString &value)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("INSERT INTO kv(key, value) VALUES(?, ?) "
                             "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    q.addBindValue(key);
    q.addBindValue(value);
    if (!q.exec()) {
        qWarning("[Speicher] Schreiben fehlgeschlagen: %s", qPrintable(q.lastError().text()));
        return false;
    }
    // Emitted only after the statement succeeded; removing a key that does not exist still
    // succeeds and emits.
    emit changed(key);
    return true;
}

bool KvStore::remove(const QString &key)
{
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("DELETE FROM kv WHERE key = ?"));
    q.addBindValue(key);
    if (!q.exec()) {
        qWarning("[Speicher] Löschen fehlgeschlagen: %s", qPrintable(q.lastError().text()));
        return false;
    }
    emit changed(key);
    return true;
}

QStringList KvStore::keys(const QString &prefix) const
{
    QStringList out;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    // substr comparison instead of LIKE: keys may contain % and _.
    q.prepare(QStringLiteral("SELECT key FROM kv WHERE substr(key, 1, ?) = ? ORDER BY key"));
    // With an empty prefix the length is 0, substr yields an empty text for every key, and all
    // keys are returned in key order.
    q.addBindValue(prefix.size());
    q.addBindValue(prefix);
    if (q.exec())
        while (q.next())
            out << q.value(0).toString();
    return out;
}

} // namespace tarnel
