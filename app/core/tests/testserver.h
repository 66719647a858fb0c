#pragma once
// Starts a real tarnel-server on a fresh PostgreSQL database for app-side tests and the
// ladeAlle benchmark. Needs TARNEL_SERVER_BIN and TARNEL_TEST_PG (set by ./tarnel.sh test);
// without them `skipReason()` says why and the caller skips.
#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QEventLoop>
#include <QTimer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace tarnel::testing {

// RFC 4648 base32 (the TOTP secret's form); characters outside the alphabet are skipped.
inline QByteArray base32Decode(const QString &s)
{
    QByteArray out;
    quint32 acc = 0;
    int bits = 0;
    for (QChar c : s.toUpper()) {
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c.unicode() - 'A';
        else if (c >= '2' && c <= '7')
            v = c.unicode() - '2' + 26;
        if (v < 0)
            continue;
        acc = (acc << 5) | quint32(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((acc >> bits) & 0xff));
        }
    }
    return out;
}

// The authenticator code of `secret` now (SHA-1, 6 digits, 30 s), or `stepOffset` steps away.
inline QString totp(const QString &secret, int stepOffset = 0)
{
    const quint64 step = quint64(QDateTime::currentSecsSinceEpoch() / 30 + stepOffset);
    QByteArray msg(8, 0);
    for (int i = 0; i < 8; ++i)
        msg[7 - i] = char((step >> (8 * i)) & 0xff);
    const QByteArray h = QMessageAuthenticationCode::hash(msg, base32Decode(secret), QCryptographicHash::Sha1);
    const int o = h[19] & 0x0f;
    const quint32 bin = (quint32(h[o] & 0x7f) << 24) | (quint32(quint8(h[o + 1])) << 16)
                        | (quint32(quint8(h[o + 2])) << 8) | quint32(quint8(h[o + 3]));
    return QStringLiteral("%1").arg(bin % 1000000, 6, 10, QChar('0'));
}

class TestServer
{
public:
    TestServer()
    {
        m_bin = qEnvironmentVariable("TARNEL_SERVER_BIN");
        m_pg = qEnvironmentVariable("TARNEL_TEST_PG");
        if (m_bin.isEmpty() || m_pg.isEmpty())
            m_skip = QStringLiteral("TARNEL_SERVER_BIN and TARNEL_TEST_PG are not set; "
                                    "run through ./tarnel.sh test for the database tests");
        else if (!QFileInfo(m_bin).isExecutable())
            m_skip = QStringLiteral("tarnel-server not built at ") + m_bin;
        m_secret = randomText(48);
        m_anonKey = QStringLiteral("anon-") + randomText(40);
        m_serviceKey = QStringLiteral("service-") + randomText(40);
    }
    ~TestServer()
    {
        stop();
        // For a failing run: TARNEL_TEST_SERVER_LOG=<file> keeps the server's output.
        if (const QString keep = qEnvironmentVariable("TARNEL_TEST_SERVER_LOG"); !keep.isEmpty()) {
            QFile f(keep);
            if (f.open(QIODevice::Append))
                f.write(m_log);
        }
        if (!m_db.isEmpty())
            psqlAdmin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_db));
    }

    QString skipReason() const { return m_skip; }
    QString error() const { return m_error; }
    QString anonKey() const { return m_anonKey; }
    QString serviceKey() const { return m_serviceKey; }
    QString jwtSecret() const { return m_secret; }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    QString dataDir() const { return m_data.path(); }
    QString log()
    {
        if (m_proc)
            m_log += m_proc->readAll();
        return QString::fromUtf8(m_log);
    }
    QString conninfo() const { return m_dbConn; }

    // The code of the newest mail to `email` in the server's outbox, once at least `minMails`
    // mails to that address have arrived (waits up to 10 s; empty when none came).
    QString outboxCode(const QString &email, int minMails = 1) const
    {
        for (int i = 0; i < 200; ++i) {
            QStringList files;
            QDirIterator it(m_data.path() + QStringLiteral("/outbox"), {QStringLiteral("*.eml")}, QDir::Files);
            while (it.hasNext())
                files << it.next();
            files.sort();
            int count = 0;
            QString code;
            for (const QString &f : files) {
                QFile file(f);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QString msg = QString::fromUtf8(file.readAll());
                if (!msg.contains(QStringLiteral("\r\nTo: ") + email + QStringLiteral("\r\n")))
                    continue;
                ++count;
                static const QRegularExpression codeLine(QStringLiteral("\\r\\n    ([0-9]{6,8})\\r\\n"));
                const auto m = codeLine.match(msg);
                if (m.hasMatch())
                    code = m.captured(1);
            }
            if (!code.isEmpty() && count >= minMails)
                return code;
            QElapsedTimer wait;
            wait.start();
            while (wait.elapsed() < 50)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return {};
    }

    // Creates the database, migrates and serves. False with error() on failure.
    bool start()
    {
        if (m_db.isEmpty()) {
            m_db = QStringLiteral("core_%1_%2").arg(QCoreApplication::applicationPid()).arg(randomText(8).toLower());
            if (!psqlAdmin(QStringLiteral("CREATE DATABASE %1").arg(m_db)))
                return false;
            m_dbConn = m_pg;
            if (m_dbConn.contains(QStringLiteral("dbname=")))
                m_dbConn.replace(QRegularExpression(QStringLiteral("dbname=\\S+")), QStringLiteral("dbname=") + m_db);
            else
                m_dbConn += QStringLiteral(" dbname=") + m_db;
        }
        if (m_port == 0) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            m_port = probe.serverPort();
        }
        return launch();
    }

    bool restart()
    {
        stop();
        return launch();
    }

    void stop()
    {
        if (!m_proc)
            return;
        m_proc->terminate();
        if (!m_proc->waitForFinished(15000)) {
            m_proc->kill();
            m_proc->waitForFinished(5000);
        }
        m_log += m_proc->readAll();
        delete m_proc;
        m_proc = nullptr;
    }

    // Runs SQL on the test database as the superuser; output in `out`.
    bool sql(const QString &statement, QString *out = nullptr) { return psql(m_dbConn, statement, out); }

    // An access token for `sub` signed like the server's own (HS256).
    QString mintJwt(const QString &sub, const QString &role = QStringLiteral("authenticated"), qint64 ttl = 3600,
                    const QJsonObject &extra = {}) const
    {
        const auto b64 = [](const QByteArray &b) {
            return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QJsonObject claims{{"sub", sub}, {"role", role}, {"aud", "authenticated"}, {"iat", double(now)},
                           {"exp", double(now + ttl)}, {"aal", "aal1"}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            claims.insert(it.key(), it.value());
        const QByteArray head = b64(R"({"alg":"HS256","typ":"JWT"})");
        const QByteArray body = b64(QJsonDocument(claims).toJson(QJsonDocument::Compact));
        const QByteArray sig = b64(QMessageAuthenticationCode::hash(head + '.' + body, m_secret.toUtf8(),
                                                                    QCryptographicHash::Sha256));
        return QString::fromLatin1(head + '.' + body + '.' + sig);
    }

    static QString randomText(int n)
    {
        static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        QString s;
        for (int i = 0; i < n; ++i)
            s += QChar(alphabet[QRandomGenerator::system()->bounded(62)]);
        return s;
    }

private:
    bool psqlAdmin(const QString &statement) { return psql(m_pg, statement, nullptr); }

    bool psql(const QString &conn, const QString &statement, QString *out)
    {
        QProcess p;
        p.start(QStringLiteral("psql"), {conn, QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-t"),
                                         QStringLiteral("-A"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                         QStringLiteral("-c"), statement});
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            m_error = QStringLiteral("psql failed: ") + QString::fromUtf8(p.readAllStandardError());
            return false;
        }
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        return true;
    }

    bool launch()
    {
        m_proc = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARNEL_DB_URL", m_dbConn);
        env.insert("TARNEL_JWT_SECRET", m_secret);
        env.insert("TARNEL_ANON_KEY", m_anonKey);
        env.insert("TARNEL_SERVICE_KEY", m_serviceKey);
        env.insert("TARNEL_LISTEN", QStringLiteral("127.0.0.1:%1").arg(m_port));
        env.insert("TARNEL_PUBLIC_URL", url().toString());
        env.insert("TARNEL_DATA_DIR", m_data.path());
        // Migrations as superuser; serving as the production login role "authenticator", so a
        // privilege the server itself lacks fails here and not in production.
        QProcess migrate;
        migrate.setProcessEnvironment(env);
        migrate.setProcessChannelMode(QProcess::MergedChannels);
        migrate.start(m_bin, {QStringLiteral("--migrate-only")});
        const bool migrated = migrate.waitForFinished(120000) && migrate.exitStatus() == QProcess::NormalExit &&
                              migrate.exitCode() == 0;
        m_log += migrate.readAll();
        if (!migrated) {
            m_error = QStringLiteral("tarnel-server --migrate-only failed: ") + QString::fromUtf8(m_log.right(3000));
            return false;
        }
        env.insert("TARNEL_DB_URL", m_dbConn + QStringLiteral(" user=authenticator"));
        m_proc->setProcessEnvironment(env);
        m_proc->setProcessChannelMode(QProcess::MergedChannels);
        const QString ready = m_data.filePath(QStringLiteral("ready"));
        QFile::remove(ready);
        m_proc->start(m_bin, {QStringLiteral("--ready-file"), ready});
        if (!m_proc->waitForStarted(10000)) {
            m_error = QStringLiteral("tarnel-server did not start");
            return false;
        }
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 120000) {
            if (m_proc->state() != QProcess::Running) {
                m_log += m_proc->readAll();
                m_error = QStringLiteral("tarnel-server ended: ") + QString::fromUtf8(m_log.right(3000));
                return false;
            }
            if (QFile::exists(ready) && healthy())
                return true;
            m_log += m_proc->readAll();
            QThread::msleep(50);
        }
        m_error = QStringLiteral("tarnel-server not ready in time");
        return false;
    }

    bool healthy()
    {
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(url().toString() + QStringLiteral("/health")));
        req.setTransferTimeout(2000);
        QNetworkReply *r = nam.get(req);
        QEventLoop loop;
        QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const bool ok = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        delete r;
        return ok;
    }

    QString m_bin, m_pg, m_skip, m_error, m_db, m_dbConn;
    QString m_secret, m_anonKey, m_serviceKey;
    quint16 m_port = 0;
    QTemporaryDir m_data;
    QProcess *m_proc = nullptr;
    QByteArray m_log;
};

} // namespace tarnel::testing
