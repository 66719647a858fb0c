#pragma once
// A small HTTP/1.1 receiver for tests: records each request and answers as the test says
// (one request per connection).
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

namespace tarnel::testing {

struct Recorded {
    QByteArray method;
    QString path; // with query
    QByteArray body;
};

// A small HTTP/1.1 receiver: one request per connection, answered by `answer`.
class HttpReceiver : public QObject {
public:
    std::function<QPair<int, QByteArray>(const Recorded &)> answer = [](const Recorded &) {
        return qMakePair(200, QByteArray("{}"));
    };
    QList<Recorded> requests;

    HttpReceiver()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    QList<Recorded> to(const QString &prefix) const
    {
        QList<Recorded> out;
        for (const Recorded &r : requests)
            if (r.path.startsWith(prefix))
                out << r;
        return out;
    }

private:
    void read(QTcpSocket *s)
    {
        QByteArray &buf = m_buffers[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buf.left(end).split('\n');
        qsizetype length = 0;
        for (const QByteArray &l : lines)
            if (l.toLower().startsWith("content-length:"))
                length = l.mid(15).trimmed().toLongLong();
        if (buf.size() < end + 4 + length)
            return;
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        Recorded r{first.value(0), QString::fromUtf8(QByteArray::fromPercentEncoding(first.value(1))),
                   buf.mid(end + 4, length)};
        m_buffers.remove(s);
        requests << r;
        const auto [status, body] = answer(r);
        s->write("HTTP/1.1 " + QByteArray::number(status)
                 + " X\r\nContent-Type: application/json\r\n"
                   "Content-Length: "
                 + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// The JSON body a request carried.
inline QJsonObject bodyOf(const Recorded &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// A built JSON body as compact text, or "-" when nothing was built (tables of expected bodies).
inline QString compactOrNothing(const std::optional<QJsonObject> &body)
{
    return body ? QString::fromUtf8(QJsonDocument(*body).toJson(QJsonDocument::Compact)) : QStringLiteral("-");
}

// Runs a coroutine to its end (the receiver answers on the same event loop).
template <typename T> T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

} // namespace tarnel::testing
