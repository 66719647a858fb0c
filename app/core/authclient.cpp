/*
 * Talks to the backend's /auth/v1 endpoints and owns the one installed session. initialize loads
 * the session once from the SecretStore, setSession installs, persists and schedules it, and
 * clearSession drops it and wipes the store. tokenCall posts grant requests with the anon key,
 * while sessionCall sends the access token or the anon key and sorts each reply into session, user
 * or data. accessToken and the single-shot timer renew through refreshSession, which shares one
 * in-flight request through a promise's future, as initialize does for its load.
 */
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/secretstore.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrl>

#include <QCoro/QCoroFuture>
#include <QPromise>
#include <memory>

namespace tarnel {

namespace {
qint64 nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}

// Percent-encodes a value for a query or a path segment; a factor id containing a slash, for
// example, gets %2F.
QString enc(const QString &s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

// Both token calls and session calls send and expect JSON.
const HeaderList kJson{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
} // namespace

// Uses the same key names fromJson reads, so a session saved to the secret store loads back the
// same way.
QJsonObject Session::toJson() const
{
    return QJsonObject{{"access_token", accessToken},     {"refresh_token", refreshToken},   {"token_type", tokenType},
                       {"expires_at", double(expiresAt)}, {"expires_in", double(expiresIn)}, {"user", user}};
}

Session Session::fromJson(const QJsonObject &o)
{
    Session s;
    s.accessToken = o.value("access_token").toString();
    s.refreshToken = o.value("refresh_token").toString();
    // A missing token_type defaults to bearer.
    s.tokenType = o.value("token_type").toString(QString::fromUtf8("bearer"));
    s.expiresIn = qint64(o.value("expires_in").toDouble());
    s.expiresAt = qint64(o.value("expires_at").toDouble());
    // expiresAt is taken from the stored absolute value, else from now plus expires_in, else from
    // the token's exp claim; expires_in 3600 at now 1000 gives 4600. With none of these it stays
    // 0, which accessToken and scheduleRefresh treat as already due.
    if (s.expiresAt <= 0 && s.expiresIn > 0)
        s.expiresAt = nowSecs() + s.expiresIn;
    if (s.expiresAt <= 0)
        s.expiresAt = qint64(decodeJwtClaims(s.accessToken).value("exp").toDouble());
    s.user = o.value("user").toObject();
    return s;
}

QJsonObject decodeJwtClaims(const QString &jwt)
{
    // Anything without exactly three dot-separated parts gives an empty object. The middle part is
    // base64url without padding, and a payload that is not a JSON object also yields an empty
    // object.
    const QStringList parts = jwt.split(u'.');
    if (parts.size() != 3)
        return {};
    const QByteArray payload =
        QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QJsonDocument::fromJson(payload).object();
}

AuthClient::AuthClient(BackendClient *client) : QObject(client), m_client(client)
{
    // The backend client is this object's parent, and the default store is parented to this
    // object, so setSecretStore may delete it.
    m_store = new SecretStore(QString::fromUtf8("tarnel-session"), {}, this);
    // Single-shot: each setSession reschedules it, and a failed renewal while still signed in
    // retries after ten seconds.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] {
        refreshSession().then([this](bool ok) {
            // A network failure keeps the session; try again shortly.
            if (!ok && isSignedIn())
                m_refreshTimer.start(10000);
        });
    });
}

AuthClient::~AuthClient() = default;

void AuthClient::setSecretStore(SecretStore *store)
{
    // Only a store this object created is deleted, and not when that same store is set again.
    // Resetting the load state makes the next initialize read the new store, while the session
    // already in memory stays.
    if (m_store && m_store->parent() == this && m_store != store)
        m_store->deleteLater();
    m_store = store;
    m_load = Load::None;
}

QCoro::Task<void> AuthClient::initialize()
{
    if (m_load == Load::Done)
        co_return;
    // A second caller during the load waits on the shared future instead of reading the store
    // again.
    if (m_load == Load::Loading) {
        QFuture<bool> done = m_loadFuture;
        co_await done;
        co_return;
    }
    m_load = Load::Loading;
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    m_loadFuture = promise->future();
    const auto blob = co_await m_store->load();
    if (blob) {
        const Session s = Session::fromJson(QJsonDocument::fromJson(*blob).object());
        // A stored session without a refresh token is not installed, since it could never be
        // renewed.
        if (!s.isEmpty() && !s.refreshToken.isEmpty())
            m_session = s;
    }
    // The load future finishes before any renewal below, so waiting callers resume without waiting
    // for the network.
    m_load = Load::Done;
    promise->addResult(true);
    promise->finish();
    emit loaded();
    if (!m_session.isEmpty()) {
        emit sessionChanged();
        // Due within the margin: expiresAt 1000 at now 950 gives 940 <= 950, so the session is
        // renewed at once instead of scheduled.
        if (m_session.expiresAt - kRefreshMarginSecs <= nowSecs())
            co_await refreshSession();
        else
            scheduleRefresh();
    }
    // InitialSession is emitted even when nothing was stored.
    emit authStateChanged(Event::InitialSession);
}

QCoro::Task<QString> AuthClient::accessToken()
{
    co_await initialize();
    if (m_session.isEmpty())
        co_return QString();
    if (m_session.expiresAt - kRefreshMarginSecs <= nowSecs())
        co_await refreshSession();
    // A copy: co_return of a member lvalue would be moved from by the task's promise.
    const QString token = m_session.accessToken;
    co_return token;
}

QCoro::Task<bool> AuthClient::refreshSession()
{
    // Callers arriving while a renewal runs await the same future and get its result, without a
    // second request.
    if (m_refreshing) {
        QFuture<bool> pending = m_refreshFuture;
        co_return co_await pending;
    }
    co_await initialize();
    // With no session there is no refresh token, so nothing is sent and the result is false.
    if (m_session.refreshToken.isEmpty())
        co_return false;
    m_refreshing = true;
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    m_refreshFuture = promise->future();
    const QJsonObject body{{"refresh_token", m_session.refreshToken}};
    const AuthResult r = co_await tokenCall(QString::fromUtf8("refresh_token"), body);
    bool ok = false;
    // Only a 4xx reply that is not a network failure ends the session locally; a 5xx or a network
    // error keeps it so the timer can retry.
    if (r.ok() && !r.session.isEmpty()) {
        setSession(r.session, Event::TokenRefreshed);
        ok = true;
    } else if (!r.error.network && r.error.status >= 400 && r.error.status < 500) {
        // The server no longer knows this session (signed out elsewhere, token reused).
        qWarning().noquote() << "[Auth] Sitzung konnte nicht erneuert werden:" << r.error.message;
        clearSession();
        emit authStateChanged(Event::SignedOut);
    } else {
        qWarning().noquote() << "[Auth] Erneuern der Sitzung fehlgeschlagen:" << r.error.message;
    }
    // The flag is reset before waiters are released, so a later call starts a new request instead
    // of awaiting this finished future.
    m_refreshing = false;
    promise->addResult(ok);
    promise->finish();
    emit refreshFinished(ok);
    co_return ok;
}

// Posts to /auth/v1/token with the grant type in the query and the anon key as bearer. A failure
// carries either the network error or the server's parsed error and status. A 2xx reply without an
// access token still becomes an error, so callers that check ok never install an empty session.
QCoro::Task<AuthResult> AuthClient::tokenCall(QString grantType, QJsonObject body)
{
    const QUrl url =
        m_client->endpoint(QString::fromUtf8("/auth/v1/token"), QString::fromUtf8("grant_type=") + enc(grantType));
    const HttpResult reply = co_await m_client->http(
        "POST", url, kJson, QJsonDocument(body).toJson(QJsonDocument::Compact), m_client->anonKey());
    AuthResult r;
    if (!reply.success()) {
        r.error = reply.network() ? BackendError::make(reply.errorString)
                                  : BackendError::fromBody(reply.body, reply.status, {});
        r.error.network = reply.network();
        co_return r;
    }
    const QJsonObject o = QJsonDocument::fromJson(reply.body).object();
    r.session = Session::fromJson(o);
    r.user = r.session.user;
    if (r.session.isEmpty())
        r.error = BackendError::make(QString::fromUtf8("Keine Sitzung erhalten"), {}, reply.status);
    co_return r;
}

QCoro::Task<AuthResult> AuthClient::sessionCall(QByteArray method, QString path, QJsonObject body, bool withSession)
{
    // With withSession set, the call waits for a fresh access token and returns a 401
    // session_not_found error before any request when there is none; otherwise the anon key is the
    // bearer.
    QString bearer = m_client->anonKey();
    if (withSession) {
        const QString token = co_await accessToken();
        bearer = token;
        if (bearer.isEmpty()) {
            AuthResult r;
            r.error = BackendError::make(QString::fromUtf8("Auth session missing!"),
                                         QString::fromUtf8("session_not_found"), 401);
            co_return r;
        }
    }
    QString query;
    // A query in the path is split off so that endpoint gets path and query apart:
    // /logout?scope=local becomes /auth/v1/logout with scope=local.
    const int q = path.indexOf(u'?');
    if (q >= 0) {
        query = path.mid(q + 1);
        path = path.left(q);
    }
    const QUrl url = m_client->endpoint(QString::fromUtf8("/auth/v1") + path, query);
    // GET and DELETE carry no body.
    const QByteArray payload =
        method == "GET" || method == "DELETE" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    const HttpResult reply = co_await m_client->http(method, url, kJson, payload, bearer);
    AuthResult r;
    if (!reply.success()) {
        r.error = reply.network() ? BackendError::make(reply.errorString)
                                  : BackendError::fromBody(reply.body, reply.status, {});
        r.error.network = reply.network();
        co_return r;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
    // data keeps the raw reply, array or object, which the factor and challenge calls read.
    r.data = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    const QJsonObject o = doc.object();
    // The reply is sorted by its shape. A token reply gives a session and its user, a {user}
    // wrapper gives that user, and a bare object with id plus email or aud is taken as the user
    // itself.
    if (o.contains("access_token")) {
        r.session = Session::fromJson(o);
        r.user = r.session.user;
    } else if (o.contains("user") && o.value("user").isObject()) {
        r.user = o.value("user").toObject();
    } else if (o.contains("id") && (o.contains("email") || o.contains("aud"))) {
        r.user = o;
    }
    co_return r;
}

// Every installed session is stored and gets a new timer before listeners hear of it.
void AuthClient::setSession(const Session &s, Event event)
{
    m_session = s;
    persist();
    scheduleRefresh();
    emit sessionChanged();
    emit authStateChanged(event);
}

// Stops the timer and wipes the store without waiting for it. sessionChanged fires only if a
// session was present, and callers emit SignedOut themselves.
void AuthClient::clearSession()
{
    const bool had = !m_session.isEmpty();
    m_session = Session();
    m_refreshTimer.stop();
    m_store->clear().then([] {});
    if (had)
        emit sessionChanged();
}

void AuthClient::persist()
{
    const QByteArray blob = QJsonDocument(m_session.toJson()).toJson(QJsonDocument::Compact);
    // The write is not awaited; a failure is only logged and the session in memory stays.
    m_store->save(blob).then([](bool ok) {
        if (!ok)
            qWarning().noquote() << "[Auth] Sitzung konnte nicht gespeichert werden:"
                                 << "Schreiben fehlgeschlagen";
    });
}

void AuthClient::scheduleRefresh()
{
    if (m_session.isEmpty()) {
        m_refreshTimer.stop();
        return;
    }
    // Fires kRefreshMarginSecs before expiry, at least one second ahead and at most one day out,
    // which keeps the milliseconds within an int; expiresAt 5000 at now 1000 gives 3940 seconds.
    const qint64 in = std::max<qint64>(1, m_session.expiresAt - kRefreshMarginSecs - nowSecs());
    m_refreshTimer.start(int(std::min<qint64>(in, 24 * 3600) * 1000));
}

QCoro::Task<AuthResult> AuthClient::signUp(QString email, QString password, QJsonObject data)
{
    co_await initialize();
    const QJsonObject body{{"email", email}, {"password", password}, {"data", data}};
    AuthResult r = co_await sessionCall("POST", QString::fromUtf8("/signup"), body, false);
    // Sign-up may return no session; only a returned one is installed.
    if (r.ok() && !r.session.isEmpty())
        setSession(r.session, Event::SignedIn);
    co_return r;
}

QCoro::Task<AuthResult> AuthClient::verifyOtp(QString email, QString token, QString type)
{
    co_await initialize();
    const QJsonObject body{{"email", email}, {"token", token}, {"type", type}};
    AuthResult r = co_await sessionCall("POST", QString::fromUtf8("/verify"), body, false);
    if (r.ok() && !r.session.isEmpty())
        setSession(r.session, type == QString::fromUtf8("recovery") ? Event::PasswordRecovery : Event::SignedIn);
    co_return r;
}

QCoro::Task<AuthResult> AuthClient::signInWithPassword(QString email, QString password)
{
    co_await initialize();
    const QJsonObject body{{"email", email}, {"password", password}};
    AuthResult r = co_await tokenCall(QString::fromUtf8("password"), body);
    // tokenCall turns an empty session into an error, so ok here always means there is a session
    // to install.
    if (r.ok())
        setSession(r.session, Event::SignedIn);
    co_return r;
}

QCoro::Task<BackendError> AuthClient::signOut(QString scope)
{
    co_await initialize();
    BackendError err;
    if (!m_session.isEmpty()) {
        const AuthResult r = co_await sessionCall("POST", QString::fromUtf8("/logout?scope=") + enc(scope), {}, true);
        // A session the server no longer knows is signed out all the same.
        if (!r.ok() && r.error.status != 401 && r.error.status != 403 && r.error.status != 404)
            err = r.error;
    }
    // With scope others only the other sessions are asked to end, so this one stays installed and
    // stored.
    if (scope != QString::fromUtf8("others")) {
        const bool had = isSignedIn();
        clearSession();
        if (had)
            emit authStateChanged(Event::SignedOut);
    }
    co_return err;
}

QCoro::Task<AuthResult> AuthClient::checkPassword(QString email, QString password)
{
    // Skips initialize and setSession, so the installed session and the store stay untouched.
    const QJsonObject body{{"email", email}, {"password", password}};
    co_return co_await tokenCall(QString::fromUtf8("password"), body);
}

QCoro::Task<BackendError> AuthClient::endSession(QString accessToken)
{
    // Goes around sessionCall so that the given token, not the installed one, is the bearer; it
    // sends scope=local and changes nothing in this client.
    const QUrl url = m_client->endpoint(QString::fromUtf8("/auth/v1/logout"), QString::fromUtf8("scope=local"));
    const HttpResult reply = co_await m_client->http("POST", url, kJson, QByteArray("{}"), accessToken);
    if (reply.success())
        co_return BackendError();
    BackendError e =
        reply.network() ? BackendError::make(reply.errorString) : BackendError::fromBody(reply.body, reply.status, {});
    e.network = reply.network();
    co_return e;
}

QCoro::Task<AuthResult> AuthClient::updateUser(QJsonObject attributes)
{
    AuthResult r = co_await sessionCall("PUT", QString::fromUtf8("/user"), attributes, true);
    // The returned user replaces the one in a copy of the session, so the tokens stay and the
    // result is stored with UserUpdated.
    if (r.ok() && !r.user.isEmpty() && !m_session.isEmpty()) {
        Session s = m_session;
        s.user = r.user;
        setSession(s, Event::UserUpdated);
    }
    co_return r;
}

QCoro::Task<AuthResult> AuthClient::fetchUser()
{
    AuthResult r = co_await sessionCall("GET", QString::fromUtf8("/user"), {}, true);
    if (r.ok() && !r.user.isEmpty() && !m_session.isEmpty()) {
        // Unlike updateUser, this stores the user without emitting sessionChanged or any auth
        // event.
        m_session.user = r.user;
        persist();
    }
    co_return r;
}

QCoro::Task<BackendError> AuthClient::resetPasswordForEmail(QString email)
{
    const QJsonObject body{{"email", email}};
    const AuthResult r = co_await sessionCall("POST", QString::fromUtf8("/recover"), body, false);
    co_return r.error;
}

QCoro::Task<BackendError> AuthClient::resend(QString type, QString email)
{
    const QJsonObject body{{"type", type}, {"email", email}};
    const AuthResult r = co_await sessionCall("POST", QString::fromUtf8("/resend"), body, false);
    co_return r.error;
}

QCoro::Task<AuthResult> AuthClient::mfaEnroll(QString friendlyName, QString issuer)
{
    // Only TOTP factors are enrolled; an empty name or issuer is left out of the body rather than
    // sent empty.
    QJsonObject body{{"factor_type", "totp"}};
    if (!friendlyName.isEmpty())
        body.insert("friendly_name", friendlyName);
    if (!issuer.isEmpty())
        body.insert("issuer", issuer);
    co_return co_await sessionCall("POST", QString::fromUtf8("/factors"), body, true);
}

QCoro::Task<AuthResult> AuthClient::mfaChallenge(QString factorId)
{
    co_return co_await sessionCall(
        "POST", QString::fromUtf8("/factors/") + enc(factorId) + QString::fromUtf8("/challenge"), {}, true);
}

QCoro::Task<AuthResult> AuthClient::mfaVerify(QString factorId, QString challengeId, QString code)
{
    const QJsonObject body{{"challenge_id", challengeId}, {"code", code}};
    AuthResult r = co_await sessionCall(
        "POST", QString::fromUtf8("/factors/") + enc(factorId) + QString::fromUtf8("/verify"), body, true);
    // A verified code returns a new session, which is installed as MfaChallengeVerified.
    if (r.ok() && !r.session.isEmpty())
        setSession(r.session, Event::MfaChallengeVerified);
    co_return r;
}

QCoro::Task<AuthResult> AuthClient::mfaChallengeAndVerify(QString factorId, QString code)
{
    const AuthResult c = co_await mfaChallenge(factorId);
    // A failed challenge is returned as it is, with no verify attempt; otherwise the challenge id
    // comes from the id in the challenge reply's data.
    if (!c.ok())
        co_return c;
    co_return co_await mfaVerify(factorId, c.data.toObject().value("id").toString(), code);
}

QCoro::Task<AuthResult> AuthClient::mfaListFactors()
{
    // The factors come from a fresh user fetch, which also stores that user in the session.
    AuthResult r = co_await fetchUser();
    if (!r.ok())
        co_return r;
    const QJsonArray all = r.user.value("factors").toArray();
    QJsonArray totp;
    for (const QJsonValue &f : all) {
        const QJsonObject o = f.toObject();
        // totp keeps only verified TOTP factors, while all keeps every factor as returned; an
        // unverified TOTP factor shows only in all.
        if (o.value("factor_type").toString() == QString::fromUtf8("totp")
            && o.value("status").toString() == QString::fromUtf8("verified"))
            totp.append(o);
    }
    r.data = QJsonObject{{"all", all}, {"totp", totp}};
    co_return r;
}

QCoro::Task<AuthResult> AuthClient::mfaUnenroll(QString factorId)
{
    co_return co_await sessionCall("DELETE", QString::fromUtf8("/factors/") + enc(factorId), {}, true);
}

// Read from the access token's claims without a request. aal defaults to aal1, and nextLevel
// becomes aal2 when any of the stored user's factors is verified, whatever its type.
AssuranceLevel AuthClient::assuranceLevel() const
{
    AssuranceLevel a;
    if (m_session.isEmpty())
        return a;
    const QJsonObject claims = decodeJwtClaims(m_session.accessToken);
    a.currentLevel = claims.value("aal").toString(QString::fromUtf8("aal1"));
    a.currentAuthenticationMethods = claims.value("amr").toArray();
    a.nextLevel = a.currentLevel;
    for (const QJsonValue &f : m_session.user.value("factors").toArray())
        if (f.toObject().value("status").toString() == QString::fromUtf8("verified"))
            a.nextLevel = QString::fromUtf8("aal2");
    return a;
}

} // namespace tarnel
