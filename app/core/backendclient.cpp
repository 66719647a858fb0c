/*
 * Converts backend replies into Response, HttpResult and FunctionResult values and performs the
 * HTTP traffic behind them. execute() takes the RestRequests a Query produces and runs each
 * through executeOne(), which uses the injected RestTransport or else bearer() and http() with at
 * most one session refresh on a 401, then shapes the reply by Query::Shape. invoke() posts to a
 * server function and hands the reply to functionResultFrom(). JSON error bodies of several shapes
 * become a BackendError through fromBody().
 */
#include "core/backendclient.h"
#include "core/authclient.h"
#include "core/realtimeclient.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>

#include <QCoro/QCoroNetworkReply>

#ifndef TARNEL_DEFAULT_BACKEND
// Last fallback of configuredBaseUrl, after the application property and the settings value; a
// build may predefine it.
#define TARNEL_DEFAULT_BACKEND "http://127.0.0.1:54321"
#endif
#ifndef TARNEL_DEFAULT_ANON_KEY
#define TARNEL_DEFAULT_ANON_KEY ""
#endif

namespace tarnel {

namespace {

// Strings pass as they are and numbers go through QString::number, so a numeric code 23505 becomes
// "23505"; objects, booleans, null and absent keys all give an empty string, which callers read as
// "not given".
QString jsonText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble());
    return {};
}
} // namespace

// The message comes from the first non-empty of message, msg, error_description and error, and the
// code prefers error_code over code. Any field holding an object counts as absent.
BackendError BackendError::fromBody(const QByteArray &body, int status, const QString &fallback)
{
    BackendError e;
    e.status = status;
    // A body that is not JSON yields a null document, so isObject() is false and the raw-text
    // branch runs.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject()) {
        const QJsonObject o = doc.object();
        // PostgREST {code,message,details,hint}; auth {code,error_code,msg}; storage
        // {statusCode,error,message}; OAuth-style {error,error_description}.
        e.message = jsonText(o.value("message"));
        if (e.message.isEmpty())
            e.message = jsonText(o.value("msg"));
        if (e.message.isEmpty())
            e.message = jsonText(o.value("error_description"));
        if (e.message.isEmpty())
            e.message = jsonText(o.value("error"));
        e.code = jsonText(o.value("error_code"));
        if (e.code.isEmpty())
            e.code = jsonText(o.value("code"));
        e.details = jsonText(o.value("details"));
        e.hint = jsonText(o.value("hint"));
    } else if (!body.trimmed().isEmpty()) {
        e.message = QString::fromUtf8(body.trimmed().left(2000));
    }
    // The result always has a message, so isError() is true: an empty 502 body with no fallback
    // gives "HTTP 502".
    if (e.message.isEmpty())
        e.message = fallback.isEmpty() ? QString::fromUtf8("HTTP %1").arg(status) : fallback;
    return e;
}

// Returns an empty object when there is no error. message, code and status are always written,
// code possibly empty; details and hint only when present.
QJsonObject BackendError::toJson() const
{
    if (!isError())
        return {};
    QJsonObject o{{"message", message}, {"code", code}, {"status", status}};
    if (!details.isEmpty())
        o.insert("details", details);
    if (!hint.isEmpty())
        o.insert("hint", hint);
    return o;
}

std::optional<qint64> totalFromContentRange(const QByteArray &contentRange)
{
    const int slash = contentRange.lastIndexOf('/');
    if (slash < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 total = contentRange.mid(slash + 1).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(total) : std::nullopt;
}

FunctionResult functionResultFrom(const HttpResult &reply)
{
    FunctionResult r;
    r.status = reply.status;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
    if (!reply.success()) {
        QString message;
        QString code;
        if (doc.isObject()) {
            const QJsonValue err = doc.object().value("error");
            // The error field may be a plain string or an object carrying a message.
            message = err.isObject() ? jsonText(err.toObject().value("message")) : jsonText(err);
            code = jsonText(doc.object().value("code"));
        }
        if (message.isEmpty() && !reply.body.trimmed().isEmpty())
            message = QString::fromUtf8(reply.body.trimmed().left(2000));
        if (message.isEmpty())
            message = reply.errorString.isEmpty() ? QString::fromUtf8("HTTP %1").arg(reply.status) : reply.errorString;
        r.error = BackendError::make(message, code, reply.status);
        // True only when status is 0, that is, when no HTTP reply arrived.
        r.error.network = reply.network();
        return r;
    }
    // A 2xx reply whose object holds a non-empty error is still a failure, with no code and null
    // data. An empty 2xx body leaves data null.
    if (doc.isObject()) {
        const QJsonValue err = doc.object().value("error");
        const QString message = err.isObject() ? jsonText(err.toObject().value("message")) : jsonText(err);
        if (!message.isEmpty()) {
            r.error = BackendError::make(message, {}, reply.status);
            return r;
        }
        r.data = doc.object();
    } else if (doc.isArray()) {
        r.data = doc.array();
    } else if (!reply.body.isEmpty()) {
        // A plain text or scalar reply is handed over as it came.
        const QJsonDocument scalar = QJsonDocument::fromJson("[" + reply.body + "]");
        // The brackets let a bare scalar parse: a body of 42 becomes [42] and gives the number 42.
        // Unquoted text such as hello still fails and is passed on as the raw UTF-8 string.
        r.data = scalar.isArray() && scalar.array().size() == 1 ? scalar.array().at(0)
                                                                : QJsonValue(QString::fromUtf8(reply.body));
    }
    return r;
}

BackendClient::BackendClient(const QUrl &baseUrl, const QString &anonKey, QObject *parent)
    : QObject(parent), m_base(baseUrl), m_anonKey(anonKey)
{
    if (m_base.path().endsWith(u'/'))
        m_base.setPath(m_base.path().chopped(1));
    m_auth = new AuthClient(this);
}

BackendClient::~BackendClient() = default;

QUrl BackendClient::configuredBaseUrl()
{
    QString url;
    // The property is read only while a QCoreApplication exists; before that, lookup falls through
    // to QSettings.
    if (QCoreApplication::instance())
        url = QCoreApplication::instance()->property("tarnel.backend").toString();
    if (url.isEmpty())
        url = QSettings().value(QString::fromUtf8("backend/url")).toString();
    if (url.isEmpty())
        url = QString::fromUtf8(TARNEL_DEFAULT_BACKEND);
    return QUrl(url);
}

QString BackendClient::configuredAnonKey()
{
    QString key;
    if (QCoreApplication::instance())
        key = QCoreApplication::instance()->property("tarnel.anonKey").toString();
    if (key.isEmpty())
        key = QSettings().value(QString::fromUtf8("backend/anonKey")).toString();
    if (key.isEmpty())
        key = QString::fromUtf8(TARNEL_DEFAULT_ANON_KEY);
    return key;
}

RealtimeClient *BackendClient::realtime()
{
    // Created on first call and parented to this client; later calls return the same instance.
    if (!m_realtime)
        m_realtime = new RealtimeClient(this);
    return m_realtime;
}

QUrl BackendClient::endpoint(const QString &path, const QString &encodedQuery) const
{
    QUrl u = m_base;
    u.setPath(m_base.path() + path, QUrl::TolerantMode);
    if (!encodedQuery.isEmpty())
        u.setQuery(encodedQuery, QUrl::StrictMode);
    return u;
}

// Always completes with an HttpResult and never fails the task for a bad status: status and body
// for every reply that has a status, status 0 with Qt's errorString otherwise.
QCoro::Task<HttpResult> BackendClient::http(QByteArray method, QUrl url, HeaderList headers, QByteArray body,
                                            QString bearer, int timeoutMs)
{
    QNetworkRequest req(url);
    req.setTransferTimeout(timeoutMs);
    // Credentials never follow a redirect to another origin.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, bearer.isEmpty()
                                                                   ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                                   : QNetworkRequest::SameOriginRedirectPolicy);
    // The apikey header goes only to the base address's scheme, host and port, so absolute URLs to
    // other hosts do not receive the anon key. Caller headers are set last and replace apikey or
    // Authorization of the same name.
    const bool ownBackend =
        url.scheme() == m_base.scheme() && url.host() == m_base.host() && url.port() == m_base.port();
    if (ownBackend && !m_anonKey.isEmpty())
        req.setRawHeader("apikey", m_anonKey.toUtf8());
    if (!bearer.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    for (const auto &h : headers)
        req.setRawHeader(h.first, h.second);
    QNetworkReply *reply = nullptr;
    if (method == "GET")
        reply = m_nam.get(req);
    else if (method == "HEAD")
        reply = m_nam.head(req);
    else
        reply = m_nam.sendCustomRequest(req, method, body);
    co_await reply;
    HttpResult r;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    r.status = status.isValid() ? status.toInt() : 0;
    r.body = reply->readAll();
    r.contentRange = reply->rawHeader("Content-Range");
    r.contentType = reply->rawHeader("Content-Type");
    if (r.status == 0)
        r.errorString = reply->errorString();
    // The reply is read only after co_await finishes, and freed later on the event loop.
    reply->deleteLater();
    co_return r;
}

QCoro::Task<QString> BackendClient::bearer()
{
    const QString token = co_await m_auth->accessToken();
    // Falls back to the anon key when there is no access token. executeOne and invoke compare the
    // returned value with m_anonKey to decide whether a session refresh can help.
    const QString chosen = token.isEmpty() ? m_anonKey : token;
    co_return chosen;
}

QCoro::Task<Response> BackendClient::execute(Query query)
{
    const QList<RestRequest> requests = query.requests();
    // A single request keeps the caller's shape.
    if (requests.size() == 1)
        co_return co_await executeOne(requests.first(), query.shape());
    // Long `in` lists: chunks one after the other, rows merged as if asked at once.
    const Query::Shape partShape =
        query.shape() == Query::Shape::CountOnly ? Query::Shape::CountOnly : Query::Shape::Rows;
    QList<Response> parts;
    // Taken by value, so rewriting Accept changes only this chunk's copy. Chunks run in sequence
    // and stop at the first error.
    for (RestRequest r : requests) {
        if (partShape == Query::Shape::Rows) // chunks read arrays; one object is checked below
            for (auto &h : r.headers)
                if (h.first == "Accept")
                    h.second = "application/json";
        Response part = co_await executeOne(r, partShape);
        parts.append(part);
        if (parts.last().error.isError())
            break;
    }
    Response merged = mergeChunkResponses(parts, query.orderKeys());
    // Single and MaybeSingle are applied only after merging, since no chunk alone knows the total
    // row count. One row becomes the object and none gives null for MaybeSingle; anything else
    // becomes the same PGRST116/406 error executeOne gives.
    if (merged.ok() && (query.shape() == Query::Shape::Single || query.shape() == Query::Shape::MaybeSingle)) {
        const QJsonArray rows = merged.data.toArray();
        if (rows.size() == 1)
            merged.data = rows.first();
        else if (rows.isEmpty() && query.shape() == Query::Shape::MaybeSingle)
            merged.data = QJsonValue::Null;
        else
            merged.error =
                BackendError::make(QString::fromUtf8("JSON object requested, multiple (or no) rows returned"),
                                   QString::fromUtf8("PGRST116"), 406);
    }
    co_return merged;
}

QCoro::Task<Response> BackendClient::executeOne(RestRequest request, Query::Shape shape)
{
    HttpResult reply;
    // The injected transport bypasses bearer() and the 401 retry.
    if (m_restTransport) {
        reply = co_await m_restTransport(request);
    } else {
        const QUrl url = endpoint(request.path, request.query);
        QString token = co_await bearer();
        reply = co_await http(request.method, url, request.headers, request.body, token);
        // A 401 for the anon key, or with no session, would fail again, so no refresh is tried. If
        // the refresh fails, the first 401 reply is kept.
        if (reply.status == 401 && token != m_anonKey && !m_auth->session().isEmpty()) {
            // The token expired early or was revoked: renew once and try again.
            const bool renewed = co_await m_auth->refreshSession();
            if (renewed) {
                token = co_await bearer();
                reply = co_await http(request.method, url, request.headers, request.body, token);
            }
        }
    }
    Response r;
    r.status = reply.status;
    if (reply.network()) {
        r.error =
            BackendError::make(reply.errorString.isEmpty() ? QString::fromUtf8("Network error") : reply.errorString);
        r.error.network = true;
        co_return r;
    }
    if (!reply.success()) {
        r.error = BackendError::fromBody(reply.body, reply.status, {});
        co_return r;
    }
    // The count is read for every successful shape whenever Content-Range states a total.
    r.count = totalFromContentRange(reply.contentRange);
    if (shape == Query::Shape::CountOnly) {
        if (!r.count)
            r.error = BackendError::make(QString::fromUtf8("Keine Anzahl erhalten"), {}, reply.status);
        co_return r;
    }
    if (reply.body.isEmpty()) {
        // An empty success body gives null data instead of a parse error.
        r.data = QJsonValue::Null;
        co_return r;
    }
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &perr);
    if (perr.error != QJsonParseError::NoError) {
        // An rpc may answer with a bare scalar; anything else is a broken reply.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + reply.body + "]");
        // Only the Value shape accepts a wrapped scalar: a body of 7 gives 7. For any other shape,
        // or text that still fails, the parse error becomes the message.
        if (shape == Query::Shape::Value && wrapped.isArray() && wrapped.array().size() == 1)
            r.data = wrapped.array().at(0);
        else
            r.error =
                BackendError::make(QString::fromUtf8("Ungültige Antwort: ") + perr.errorString(), {}, reply.status);
        co_return r;
    }
    if (doc.isArray()) {
        r.data = doc.array();
        if (shape == Query::Shape::MaybeSingle || shape == Query::Shape::Single) {
            const QJsonArray rows = doc.array();
            if (rows.size() == 1)
                r.data = rows.first();
            else if (rows.isEmpty() && shape == Query::Shape::MaybeSingle)
                r.data = QJsonValue::Null;
            else
                r.error = BackendError::make(QString::fromUtf8("JSON object requested, multiple (or no) rows returned"),
                                             QString::fromUtf8("PGRST116"), 406);
        }
    } else if (doc.isObject()) {
        // An object reply is passed through for every shape, Rows included.
        r.data = doc.object();
    }
    co_return r;
}

QCoro::Task<FunctionResult> BackendClient::invoke(const QString &name, const QJsonValue &body)
{
    const QString token = co_await bearer();
    // Anything that is not an array is sent through toObject(), so a scalar or null body is posted
    // as {}.
    const QByteArray payload = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                              : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    // The function name is percent-encoded, so it stays one path segment.
    const QUrl url = endpoint(QString::fromUtf8("/functions/v1/") + QString::fromLatin1(QUrl::toPercentEncoding(name)));
    const HeaderList headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    HttpResult reply = co_await http("POST", url, headers, payload, token);
    // Same single-retry rule as executeOne: only for a user token with a live session.
    if (reply.status == 401 && token != m_anonKey && !m_auth->session().isEmpty()) {
        const bool renewed = co_await m_auth->refreshSession();
        if (renewed) {
            const QString fresh = co_await bearer();
            reply = co_await http("POST", url, headers, payload, fresh);
        }
    }
    co_return functionResultFrom(reply);
}

} // namespace tarnel
