/*
 * Runs a real server for Qt tests by wrapping the harness Database and Server: the constructor
 * only decides whether a run is possible, and start() creates the database, then the server on it,
 * and serves. Both objects are kept across stop() and start(), so a restart serves the same port
 * and data. Harness exceptions are caught into m_error, and callers get false or an empty value.
 * The accessors and signing give empty results until start() has made the objects. Free helpers
 * decode base32 secrets and compute TOTP codes from them.
 */
#include "app_test_server.h"

#include "server_harness.hpp"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringList>

#include <stdexcept>

namespace tarnel::testing {

// Each accepted character adds 5 bits to acc, and a byte is emitted whenever 8 or more are
// pending. For example, "MY" is 12 and 24: acc becomes 408 with 10 bits, giving the byte 408 >> 2
// = 102 ('f'). The 2 leftover bits are dropped. Old bits shifting out of 32 do not matter, since
// only the lowest bits + 8 are read.
QByteArray base32Decode(const QString &s)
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

QString totp(const QString &secret, int stepOffset)
{
    // The 30-second step counter since the epoch. stepOffset ±1 gives the neighbouring windows.
    const quint64 step = quint64(QDateTime::currentSecsSinceEpoch() / 30 + stepOffset);
    // The counter as 8 bytes, most significant first.
    QByteArray msg(8, 0);
    for (int i = 0; i < 8; ++i)
        msg[7 - i] = char((step >> (8 * i)) & 0xff);
    const QByteArray h = QMessageAuthenticationCode::hash(msg, base32Decode(secret), QCryptographicHash::Sha1);
    // SHA-1 gives 20 bytes, so the low nibble of byte 19 picks an offset from 0 to 15. The 4 bytes
    // read from there stay in range.
    const int o = h[19] & 0x0f;
    // The 0x7f masks the top bit away, and the quint8 casts stop a negative char from
    // sign-extending into the upper bits.
    const quint32 bin = (quint32(h[o] & 0x7f) << 24) | (quint32(quint8(h[o + 1])) << 16)
                        | (quint32(quint8(h[o + 2])) << 8) | quint32(quint8(h[o + 3]));
    // Keeps the last six decimal digits, padded with zeros. For example, 1234004321 gives
    // "004321".
    return QStringLiteral("%1").arg(bin % 1000000, 6, 10, QChar('0'));
}

namespace {
QString q(const std::string &s)
{
    return QString::fromStdString(s);
}
} // namespace

// Only records why tests would have to skip. Nothing is created until start().
TestServer::TestServer()
{
    const QString bin = qEnvironmentVariable("TARNEL_SERVER_BIN");
    if (bin.isEmpty() || harness::test_pg().empty())
        m_skip = QStringLiteral("TARNEL_SERVER_BIN and TARNEL_TEST_PG are not set; "
                                "run through ./tarnel.sh test for the database tests");
    else if (!QFileInfo(bin).isExecutable())
        m_skip = QStringLiteral("tarnel-server not built at ") + bin;
}

// The server goes first, so it is stopped before its database is dropped.
TestServer::~TestServer()
{
    m_server.reset();
    m_db.reset();
}

QString TestServer::anonKey() const
{
    // The accessors give empty values before start(); url() then names port 0.
    return m_server ? q(m_server->anon_key()) : QString();
}
QString TestServer::serviceKey() const
{
    return m_server ? q(m_server->service_key()) : QString();
}
QString TestServer::jwtSecret() const
{
    return m_server ? q(m_server->jwt_secret()) : QString();
}
QUrl TestServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server ? m_server->port() : 0));
}
QString TestServer::dataDir() const
{
    return m_server ? q(m_server->data_dir()) : QString();
}
QString TestServer::log()
{
    return m_server ? QString::fromUtf8(QByteArray::fromStdString(m_server->log())) : QString();
}
QString TestServer::conninfo() const
{
    return m_db ? q(m_db->conninfo()) : QString();
}

// Existing objects are reused, so only the first call creates a database and server. Only the last
// 3000 characters of an error are kept.
bool TestServer::start()
{
    try {
        if (!m_db)
            m_db = std::make_unique<harness::Database>();
        if (!m_server) {
            harness::ServerOptions options;
            // A test may point the server at its own stand-ins (e.g. TARNEL_PUSH_URL).
            options.inherit_tarnel_env = true;
            options.public_url_is_own = true;
            m_server = std::make_unique<harness::Server>(m_db->conninfo(), options);
        }
        m_server->start();
        return true;
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what()).right(3000);
        return false;
    }
}

bool TestServer::restart()
{
    // stop() keeps both objects, so start() brings back the same server on its database.
    stop();
    return start();
}

// Only stops the process. The database and the server object stay for a later start().
void TestServer::stop()
{
    if (m_server)
        m_server->stop();
}

QString TestServer::outboxCode(const QString &email, int minMails) const
{
    if (!m_server)
        return {};
    // The harness gets the count (negative counts become 0), 200 tries and a wait callback. The
    // callback keeps Qt events flowing for about 50 ms per try, so a test's own network objects
    // keep working while it waits.
    return q(m_server->outbox_code(email.toStdString(), std::size_t(std::max(minMails, 0)), 200, [] {
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }));
}

bool TestServer::sql(const QString &statement, QString *out)
{
    if (!m_db) {
        m_error = QStringLiteral("no test database");
        return false;
    }
    try {
        // Every failure, of the connection or the statement, arrives as an exception and ends up
        // in m_error.
        const harness::Rows rows = harness::query(m_db->conninfo(), statement.toStdString());
        if (out) {
            QStringList lines;
            for (const auto &row : rows) {
                QStringList cells;
                for (const auto &cell : row)
                    cells << q(cell);
                // Cells are joined with '|' and rows with newlines, then the whole is trimmed. For
                // example, rows (1,a) and (2,b) give "1|a\n2|b".
                lines << cells.join(u'|');
            }
            *out = lines.join(u'\n').trimmed();
        }
        return true;
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        return false;
    }
}

QString TestServer::createConfirmedUser(const QString &email, const QString &password, const QString &orgId,
                                        const QString &role)
{
    // The user goes through the running server, so start() must have succeeded first.
    if (!m_server) {
        m_error = QStringLiteral("server not started");
        return {};
    }
    try {
        harness::NewUser u;
        u.email = email.toStdString();
        u.password = password.toStdString();
        u.org_id = orgId.toStdString();
        u.role = role.toStdString();
        return q(m_server->create_confirmed_user(u));
    } catch (const std::exception &e) {
        m_error = QString::fromUtf8(e.what());
        return {};
    }
}

QString TestServer::mintJwt(const QString &sub, const QString &role, qint64 ttl, const QJsonObject &extra) const
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonObject claims{
        {"sub", sub},   {"role", role}, {"aud", "authenticated"}, {"iat", double(now)}, {"exp", double(now + ttl)},
        {"aal", "aal1"}};
    // insert replaces an existing key, so `extra` can override any default claim, e.g. exp or aal.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        claims.insert(it.key(), it.value());
    const std::string body = QJsonDocument(claims).toJson(QJsonDocument::Compact).toStdString();
    // The claims are built even before start(), but signing needs the server's key, so the result
    // is empty until then.
    return m_server ? q(m_server->sign(body)) : QString();
}

QString TestServer::randomText(int n)
{
    // 62 letters and digits. bounded(62) picks an index from 0 to 61, never the terminating NUL.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString s;
    for (int i = 0; i < n; ++i)
        s += QChar(alphabet[QRandomGenerator::system()->bounded(62)]);
    return s;
}

} // namespace tarnel::testing
