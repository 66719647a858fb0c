#include "core/secretstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <memory>
#include <qt6keychain/keychain.h>

#include <chrono>

namespace tarnel {

namespace {
constexpr auto kKeychainTimeout = std::chrono::milliseconds(3000);
const QString kService = QString::fromUtf8("Tarnel");

bool keychainReachable()
{
    if (qEnvironmentVariableIsSet("TARNEL_NO_KEYCHAIN"))
        return false;
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    // Without a session bus the Secret Service cannot answer; asking would only wait.
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
#else
    return true;
#endif
}

// Runs a keychain job to its end or the timeout. The result travels through a future, which
// is safe however often or however early the job reports. A job that never answers is
// abandoned and deletes itself when it finally does; `answered` tells the caller which.
QCoro::Task<bool> runJob(QKeychain::Job *job, std::shared_ptr<bool> answered)
{
    job->setAutoDelete(false);
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    auto settle = [promise](bool ok) {
        if (promise->future().isFinished())
            return;
        promise->addResult(ok);
        promise->finish();
    };
    QObject::connect(job, &QKeychain::Job::finished, job, [settle, answered](QKeychain::Job *j) {
        *answered = true;
        settle(j->error() == QKeychain::NoError);
    });
    QTimer::singleShot(kKeychainTimeout, job, [settle] { settle(false); });
    job->start();
    const bool ok = co_await future;
    if (!*answered)
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
    co_return ok;
}
} // namespace

SecretStore::SecretStore(const QString &key, const QString &fallbackFile, QObject *parent)
    : QObject(parent), m_key(key), m_file(fallbackFile), m_useKeychain(keychainReachable())
{
    if (m_file.isEmpty())
        m_file = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u'/' + key
                 + QString::fromUtf8(".secret");
}

bool SecretStore::writePrivateFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // The temporary file gets the owner-only mode before the secret is written into it.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        return false;
    }
    if (!f.commit())
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QCoro::Task<std::optional<QByteArray>> SecretStore::keychainRead()
{
    auto *job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(m_key);
    auto answered = std::make_shared<bool>(false);
    const bool ok = co_await runJob(job, answered);
    std::optional<QByteArray> out;
    if (ok)
        out = job->binaryData();
    if (*answered)
        job->deleteLater();
    co_return out;
}

QCoro::Task<bool> SecretStore::keychainWrite(QByteArray secret)
{
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setKey(m_key);
    job->setBinaryData(secret);
    auto answered = std::make_shared<bool>(false);
    const bool ok = co_await runJob(job, answered);
    if (*answered)
        job->deleteLater();
    co_return ok;
}

QCoro::Task<void> SecretStore::keychainDelete()
{
    auto *job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(m_key);
    auto answered = std::make_shared<bool>(false);
    co_await runJob(job, answered);
    if (*answered)
        job->deleteLater();
}

QCoro::Task<std::optional<QByteArray>> SecretStore::load()
{
    if (m_useKeychain) {
        auto v = co_await keychainRead();
        if (v && !v->isEmpty())
            co_return v;
    }
    QFile f(m_file);
    if (!f.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    co_return f.readAll();
}

QCoro::Task<bool> SecretStore::save(QByteArray secret)
{
    bool stored = false;
    if (m_useKeychain)
        stored = co_await keychainWrite(secret);
    if (stored) {
        QFile::remove(m_file); // no stale copy outside the credential store
        co_return true;
    }
    co_return writePrivateFile(m_file, secret);
}

QCoro::Task<void> SecretStore::clear()
{
    QFile::remove(m_file);
    if (m_useKeychain)
        co_await keychainDelete();
}

} // namespace tarnel
