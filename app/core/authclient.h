#pragma once
// Client of the backend's /auth/v1 interface: sign-up, codes, password sign-in, refresh,
// sign-out, user update, recovery, second factor. The session is kept in the credential
// store (SecretStore), survives restarts and is shared by all windows of the process.
// Sessions come only from sign-in and codes; nothing is taken from addresses.
#include "core/backenderror.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

namespace tarnel {

class BackendClient;
class SecretStore;

struct Session {
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresAt = 0; // seconds since the epoch
    qint64 expiresIn = 0;
    QJsonObject user;

    bool isEmpty() const { return accessToken.isEmpty(); }
    QString userId() const { return user.value("id").toString(); }
    QJsonObject toJson() const;
    static Session fromJson(const QJsonObject &o); // token reply or stored form
};

struct AuthResult {
    Session session;  // set when the call produced a session
    QJsonObject user; // the user the call returned, if any
    QJsonValue data;  // other replies (factor, challenge, factor lists)
    BackendError error;
    bool ok() const { return !error.isError(); }
};

struct AssuranceLevel {
    QString currentLevel;                    // "aal1" / "aal2" / empty without session
    QString nextLevel;                       // "aal2" when the user has a verified factor
    QJsonArray currentAuthenticationMethods; // the token's `amr`
};

// The claims part of a JWT, decoded without checking the signature (that is the server's job).
QJsonObject decodeJwtClaims(const QString &jwt);

class AuthClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ isSignedIn NOTIFY sessionChanged)
public:
    enum class Event {
        InitialSession,
        SignedIn,
        SignedOut,
        TokenRefreshed,
        PasswordRecovery,
        UserUpdated,
        MfaChallengeVerified
    };
    Q_ENUM(Event)

    explicit AuthClient(BackendClient *client);
    ~AuthClient() override;

    // Storage of the session; tests point it at their own file.
    SecretStore *secretStore() const { return m_store; }
    void setSecretStore(SecretStore *store);

    // Loads the stored session once (later calls return at once) and refreshes it when it
    // has expired. Emits InitialSession.
    QCoro::Task<void> initialize();
    Session session() const { return m_session; }
    bool isSignedIn() const { return !m_session.isEmpty(); }

    // A valid access token (renewed first when it ends within a minute), or empty.
    QCoro::Task<QString> accessToken();
    // Renews the session with its refresh token; concurrent callers share one request.
    // False when there is no session, on network failure, or when the server ended it
    // (then the session is cleared and SignedOut emitted).
    QCoro::Task<bool> refreshSession();

    QCoro::Task<AuthResult> signUp(QString email, QString password, QJsonObject data = {});
    QCoro::Task<AuthResult> verifyOtp(QString email, QString token, QString type);
    QCoro::Task<AuthResult> signInWithPassword(QString email, QString password);
    QCoro::Task<BackendError> signOut(QString scope = QStringLiteral("local")); // local|others|global
    QCoro::Task<AuthResult> updateUser(QJsonObject attributes);                 // {password}, {data}, {email}
    // A password grant whose session is handed back, not installed: confirms a password while
    // the running session (possibly raised by a second factor) stays as it is.
    QCoro::Task<AuthResult> checkPassword(QString email, QString password);
    // Ends a session other than the installed one, by its access token.
    QCoro::Task<BackendError> endSession(QString accessToken);
    QCoro::Task<AuthResult> fetchUser();
    QCoro::Task<BackendError> resetPasswordForEmail(QString email);
    QCoro::Task<BackendError> resend(QString type, QString email);

    // Second factor (TOTP).
    QCoro::Task<AuthResult> mfaEnroll(QString friendlyName = {}, QString issuer = {});
    QCoro::Task<AuthResult> mfaChallenge(QString factorId);
    QCoro::Task<AuthResult> mfaVerify(QString factorId, QString challengeId, QString code);
    QCoro::Task<AuthResult> mfaChallengeAndVerify(QString factorId, QString code);
    QCoro::Task<AuthResult> mfaListFactors(); // data = {all: [...], totp: [verified...]}
    QCoro::Task<AuthResult> mfaUnenroll(QString factorId);
    AssuranceLevel assuranceLevel() const;

    // Seconds before expiry at which the session is renewed.
    static constexpr int kRefreshMarginSecs = 60;

signals:
    void authStateChanged(tarnel::AuthClient::Event event);
    void sessionChanged();
    void refreshFinished(bool ok);
    void loaded();

private:
    QCoro::Task<AuthResult> tokenCall(QString grantType, QJsonObject body);
    QCoro::Task<AuthResult> sessionCall(QByteArray method, QString path, QJsonObject body, bool withSession);
    void setSession(const Session &s, Event event);
    void clearSession();
    void scheduleRefresh();
    void persist();

    BackendClient *m_client;
    SecretStore *m_store = nullptr;
    Session m_session;
    QTimer m_refreshTimer;
    enum class Load { None, Loading, Done } m_load = Load::None;
    QFuture<bool> m_loadFuture;
    bool m_refreshing = false;
    QFuture<bool> m_refreshFuture; // shared by concurrent callers of refreshSession()
};

} // namespace tarnel
