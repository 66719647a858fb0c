/*
 * Gives the offline tests two local TCP servers and a way to crash the server process. Relay
 * accepts clients on a port the system picks and opens one upstream socket per client, copying
 * bytes both ways. cut() and dropNextResponse() make it fail in the two ways the tests need, and
 * resume() listens again on the same port. StorageStandIn answers each complete HTTP request and
 * then closes the connection: it signs uploads with addresses that point back at itself and keeps
 * PUT bodies by path. killServerChild() finds the server binary among this process's children
 * through /proc.
 */
#pragma once
// Network stand-ins for the offline tests: a TCP relay in front of the real server that can
// cut the line (no HTTP reply at all) or swallow one answer after the server processed the
// request, and a small file-storage stand-in answering "storage-sign" and signed uploads.
#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <csignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>

namespace tarnel::testing {

class Relay : public QObject {
public:
    // upstreamPort is the real server's port. The listening port is chosen by the system and
    // remembered, so url() and resume() keep using the same one.
    Relay(quint16 upstreamPort) : m_upstream(upstreamPort)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &Relay::accept);
        m_server.listen(QHostAddress::LocalHost, 0);
        m_port = m_server.serverPort();
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

    // The line goes dead: open connections close without an answer, new ones are refused.
    void cut()
    {
        // Closing the server first refuses new connections. Aborting both sockets of every pair
        // then drops open exchanges at once, so the client sees a broken connection rather than an
        // HTTP reply.
        m_server.close();
        const auto pairs = m_pairs;
        for (const auto &p : pairs) {
            if (p.first)
                p.first->abort();
            if (p.second)
                p.second->abort();
        }
        m_pairs.clear();
    }
    void resume()
    {
        // Listens again on the remembered port, so an address taken from url() before cut() stays
        // valid; while still listening this does nothing.
        if (!m_server.isListening())
            m_server.listen(QHostAddress::LocalHost, m_port);
    }
    // The next answer of the server is swallowed: the request took effect, the client never
    // hears of it.
    void dropNextResponse() { m_dropNext = true; }
    // Counts the answers swallowed so far; each call to dropNextResponse() is used up by one
    // swallowed answer.
    int dropped() const { return m_droppedCount; }

private:
    void accept()
    {
        // Each accepted client gets its own upstream socket. Both are parented to the relay and
        // held through QPointer, so the handlers below check that neither is gone before touching
        // it.
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            auto *up = new QTcpSocket(this);
            client->setParent(this);
            QPointer<QTcpSocket> c(client), u(up);
            m_pairs.append({c, u});
            up->connectToHost(QHostAddress::LocalHost, m_upstream);
            // Client bytes that arrive before the asynchronous connectToHost() finishes stay in
            // the client's buffer; the connected handler below sends them then, so nothing is
            // lost.
            connect(client, &QTcpSocket::readyRead, this, [c, u] {
                if (c && u && u->state() == QAbstractSocket::ConnectedState)
                    u->write(c->readAll());
            });
            connect(up, &QTcpSocket::connected, this, [c, u] {
                if (c && u && c->bytesAvailable())
                    u->write(c->readAll());
            });
            connect(up, &QTcpSocket::readyRead, this, [this, c, u] {
                if (!c || !u)
                    return;
                // The flag applies to the first chunk of the next upstream answer on any pair. By
                // then the server has already handled the request; the bytes are read and thrown
                // away and both ends are aborted, so the client gets no reply at all.
                if (m_dropNext) {
                    m_dropNext = false;
                    ++m_droppedCount;
                    u->readAll();
                    c->abort();
                    u->abort();
                    return;
                }
                c->write(u->readAll());
            });
            // A close on either side is passed on to the other side.
            connect(client, &QTcpSocket::disconnected, this, [u] {
                if (u)
                    u->disconnectFromHost();
            });
            connect(up, &QTcpSocket::disconnected, this, [c] {
                if (c)
                    c->disconnectFromHost();
            });
            // An upstream error, such as a refused connection to a stopped server, aborts the
            // client instead of leaving it waiting.
            connect(up, &QTcpSocket::errorOccurred, this, [c](QAbstractSocket::SocketError) {
                if (c)
                    c->abort();
            });
        }
    }

    QTcpServer m_server;
    quint16 m_upstream;
    quint16 m_port = 0;
    bool m_dropNext = false;
    int m_droppedCount = 0;
    // Every client/upstream pair ever accepted, used by cut() to abort them all; only cut()
    // empties the list.
    QList<QPair<QPointer<QTcpSocket>, QPointer<QTcpSocket>>> m_pairs;
};

// Answers POST /functions/v1/storage-sign {action:"put"} with an upload address on itself and
// takes PUT /upload/<path>, keeping the bytes and content type.
class StorageStandIn : public QObject {
public:
    StorageStandIn()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                s->setParent(this);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

    // Keyed by the path after /upload/, which the signing answer builds as bucket/path.
    QHash<QString, QByteArray> files;
    QHash<QString, QByteArray> types;
    // Every PUT counts in uploads, whether it is failed with 500 or stored; failUploads is counted
    // down first.
    int failUploads = 0; // answer this many uploads with 500
    int uploads = 0;

private:
    void serve(QTcpSocket *s)
    {
        // Data gathers per socket until both the blank line that ends the headers and
        // Content-Length bytes of body have arrived.
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buf.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        qsizetype length = 0;
        QByteArray type;
        for (const QByteArray &l : lines) {
            // The length comes from the lower-cased line and the type from the original, so the
            // type keeps its case. 15 and 13 are the lengths of "content-length:" and
            // "content-type:"; for example "Content-Type: image/jpeg" yields image/jpeg.
            const QByteArray lower = l.trimmed().toLower();
            if (lower.startsWith("content-length:"))
                length = lower.mid(15).trimmed().toLongLong();
            if (lower.startsWith("content-type:"))
                type = l.trimmed().mid(13).trimmed();
        }
        if (buf.size() < end + 4 + length)
            return;
        const QByteArray body = buf.mid(end + 4, length);
        // Only the buffer is cleared; the socket's entry in the hash remains, and the answer below
        // closes the connection anyway.
        buf.clear();
        const QByteArray method = first.value(0), path = first.value(1);
        int status = 200;
        QByteArray answer = "{}";
        // The signing answer points back at this server. With bucket "b" and path "p/x.jpg" the
        // url ends in /upload/b/p/x.jpg, so the following PUT is stored under the key "b/p/x.jpg".
        if (method == "POST" && path == "/functions/v1/storage-sign") {
            const QJsonObject req = QJsonDocument::fromJson(body).object();
            answer = QJsonDocument(QJsonObject{{"url", url().toString() + "/upload/" + req.value("bucket").toString()
                                                           + "/" + req.value("path").toString()}})
                         .toJson(QJsonDocument::Compact);
        } else if (method == "PUT" && path.startsWith("/upload/")) {
            ++uploads;
            if (failUploads > 0) {
                --failUploads;
                status = 500;
                answer = "{\"error\":\"Speicher ausgelastet\"}";
            } else {
                // mid(8) drops the eight characters of "/upload/".
                const QString key = QString::fromUtf8(path.mid(8));
                files.insert(key, body);
                types.insert(key, type);
            }
        } else {
            // Any other request is answered 404 with an empty JSON object as its body.
            status = 404;
        }
        s->write("HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Error")
                 + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                 + QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
        s->disconnectFromHost();
    }
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Kills the tarnel-server child of this process with SIGKILL (a crash, not a shutdown).
inline bool killServerChild()
{
    // Walks the numeric directories of /proc and kills each process whose parent is this test and
    // whose executable resolves to the same file as TARNEL_SERVER_BIN. Returns whether at least
    // one was killed.
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QString bin = QFileInfo(qEnvironmentVariable("TARNEL_SERVER_BIN")).canonicalFilePath();
    bool killed = false;
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        bool isNum = false;
        pid.toInt(&isNum);
        if (!isNum)
            continue;
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name in stat sits in parentheses and may hold spaces, so the split starts
        // two characters after the last ")". For "123 (tarnel-server) S 456 ..." the fields are
        // "S", "456", ..., and field 1 is the parent pid.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1) != self.toLatin1())
            continue;
        // Both sides are canonical paths, so a binary reached through a symlink still matches.
        if (QFileInfo("/proc/" + pid + "/exe").canonicalFilePath() != bin)
            continue;
        ::kill(pid.toInt(), SIGKILL);
        killed = true;
    }
    return killed;
}

} // namespace tarnel::testing
