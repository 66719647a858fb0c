#pragma once
// The one backend connection of the process: REST (PostgREST syntax), auth, change feed and
// server functions, all over one QNetworkAccessManager, all awaited with QCoro on the GUI
// thread. Every window and service shares the instance; no call throws for a backend error.
#include "core/backenderror.h"
#include "core/query.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>

namespace tarnel {

class AuthClient;
class RealtimeClient;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The transport's own answers stay apart from tarnel::Result (core/result.h): Response (one REST
// call), HttpResult (one HTTP exchange), FunctionResult (one server-function call), the paged
// reader's LoadAllResult and the auth interface's AuthResult carry what the wire gave (status,
// count, rows read before a failing page, a session beside the error), which stores and
// services need to decide what happened. Stores and services read them and answer their own
// callers with Result<T> / Status; nothing above them sees a transport answer.
struct HttpResult {
    int status = 0; // 0 = no HTTP reply
    QByteArray body;
    QByteArray contentRange;
    QByteArray contentType;
    QString errorString; // Qt's text when no reply arrived
    bool network() const { return status == 0; }
    bool success() const { return status >= 200 && status < 300; }
};

struct FunctionResult {
    QJsonValue data;
    BackendError error;
    int status = 0;
    bool ok() const { return !error.isError(); }
};

// Failure of a server-function call, taken in this order: the `error` field of the error
// reply's JSON body, the error reply's text, the transport's own message; for a successful
// call an `error` field in the reply.
FunctionResult functionResultFrom(const HttpResult &reply);

// One REST exchange as Query builds it, answered with what the wire gave. Unset, the client
// sends it over the network with the session's token (renewed once on 401); tests set an
// in-memory backend here (tests/support/fake_rest.h) and the same reply handling runs on it.
using RestTransport = std::function<QCoro::Task<HttpResult>(RestRequest request)>;

// Parses "0-999/60000", "*/12" or "0-9/*": the total when known.
std::optional<qint64> totalFromContentRange(const QByteArray &contentRange);

class BackendClient : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kDefaultBackend = "http://127.0.0.1:54321";

    BackendClient(const QUrl &baseUrl, const QString &anonKey, QObject *parent = nullptr);
    ~BackendClient() override;

    // The process-wide client, created on first use from the configuration: the application
    // properties "tarnel.backend"/"tarnel.anonKey" (command line), then the settings values
    // "backend/url"/"backend/anonKey", then the build-time defaults.
    static QUrl configuredBaseUrl();
    static QString configuredAnonKey();

    QUrl baseUrl() const { return m_base; }
    QString anonKey() const { return m_anonKey; }
    QNetworkAccessManager *network() { return &m_nam; }
    AuthClient *auth() const { return m_auth; }
    RealtimeClient *realtime();

    Query from(const QString &table) { return Query(table, this); }
    Query rpc(const QString &function, const QJsonObject &args = {}) { return Query::rpc(function, args, this); }

    QCoro::Task<Response> execute(Query query);
    QCoro::Task<FunctionResult> invoke(const QString &name, const QJsonValue &body = QJsonObject());

    // One raw HTTP exchange against the backend (path relative to the base address) or any
    // absolute address. `bearer` empty = no Authorization header.
    QCoro::Task<HttpResult> http(QByteArray method, QUrl url, HeaderList headers, QByteArray body, QString bearer,
                                 int timeoutMs = 60000);
    QUrl endpoint(const QString &path, const QString &encodedQuery = {}) const;

    // Replaces the network for REST calls (execute); auth, functions and raw http() keep theirs.
    void setRestTransport(RestTransport transport) { m_restTransport = std::move(transport); }

private:
    QCoro::Task<Response> executeOne(RestRequest request, Query::Shape shape);
    QCoro::Task<QString> bearer();

    QUrl m_base;
    QString m_anonKey;
    QNetworkAccessManager m_nam;
    AuthClient *m_auth = nullptr;
    RealtimeClient *m_realtime = nullptr;
    RestTransport m_restTransport;
};

} // namespace tarnel
