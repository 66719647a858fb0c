#pragma once
// The app tests' and the loadAll benchmark's way to the real server: a fresh PostgreSQL
// database and tarnel-server on it, through the shared harness (server_harness.hpp). Needs
// TARNEL_SERVER_BIN and TARNEL_TEST_PG (set by ./tarnel.sh test); without them `skipReason()`
// says why and the caller skips.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace tarnel::harness {
class Database;
class Server;
} // namespace tarnel::harness

namespace tarnel::testing {

// RFC 4648 base32 (the TOTP secret's form); characters outside the alphabet are skipped.
QByteArray base32Decode(const QString &s);

// The authenticator code of `secret` now (SHA-1, 6 digits, 30 s), or `stepOffset` steps away.
QString totp(const QString &secret, int stepOffset = 0);

class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    QString skipReason() const { return m_skip; }
    QString error() const { return m_error; }
    QString anonKey() const;
    QString serviceKey() const;
    QString jwtSecret() const;
    QUrl url() const;
    QString dataDir() const;
    QString log();
    QString conninfo() const; // superuser on the test database

    // The code of the newest mail to `email` in the server's outbox, once at least `minMails`
    // mails to that address have arrived (waits up to 10 s, handling events; empty when none came).
    QString outboxCode(const QString &email, int minMails = 1) const;

    // Creates the database, migrates and serves. False with error() on failure.
    bool start();
    // Stops and starts again on the same port and data.
    bool restart();
    void stop();

    // Runs SQL on the test database as the superuser; the rows in `out` as psql -tA prints them.
    bool sql(const QString &statement, QString *out = nullptr);

    // A user signed up and confirmed through the server, member of Organisation `orgId` (created
    // when missing) with `role`; its id, or empty with error() on failure.
    QString createConfirmedUser(const QString &email, const QString &password, const QString &orgId,
                                const QString &role = QStringLiteral("member"));

    // An access token for `sub` signed like the server's own (HS256).
    QString mintJwt(const QString &sub, const QString &role = QStringLiteral("authenticated"), qint64 ttl = 3600,
                    const QJsonObject &extra = {}) const;

    static QString randomText(int n);

private:
    QString m_skip, m_error;
    std::unique_ptr<harness::Database> m_db;
    std::unique_ptr<harness::Server> m_server;
};

} // namespace tarnel::testing
