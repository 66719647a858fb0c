#pragma once
// The session and account service: holds the signed-in user's session, profile and
// Organisation for every screen; signs in and out, registers, recovers and changes passwords,
// manages the second factor, and writes the Organisation's settings through one checked call.
// Every action returns a tarnel::Result / tarnel::Status (German message on failure); nothing
// throws. QML calls the actions by their names and receives tarnel::toVariant(result) through
// `.then(...)`; C++ awaits the *Async forms.
#include "core/authclient.h"
#include "core/result.h"
#include "core/services.h"
#include "account/accountrules.h"
#include "core/backenderror.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

namespace tarnel {
class BackendClient;
class KvStore;
} // namespace tarnel

namespace tarnel::account {

struct MfaEnrollment {
    QString secret;
    QString factorId;
    QString qrCode; // as the server gave it (an SVG data address)
    QVariantMap toVariant() const;
};

struct MfaFactor {
    QString id;
    QString status;
    QString name;
    QString createdAt;
    QVariantMap toVariant() const;
};

// What an invitation code or operator invitation token stands for.
struct InviteCheck {
    bool valid = false;
    QString name; // the business's name
    QVariantMap toVariant() const { return {{"valid", valid}, {"name", name}}; }
};

// The sign-up metadata fields that are cleared once a sign-up is finished.
QStringList signupMetadataFields();

// The shape QML receives for a result whose value is a struct: toVariant() of the value
// under "value".
template <class T> QVariantMap toQml(const Result<T> &r)
{
    if (!r.ok())
        return tarnel::toVariant(Result<QVariantMap>(r.error()));
    return tarnel::toVariant(Result<QVariantMap>(r.value().toVariant()));
}

class AuthProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    TARNEL_QML_SERVICE(AuthProvider)
    Q_PROPERTY(QVariantMap session READ sessionMap NOTIFY sessionChanged)
    Q_PROPERTY(QVariantMap profile READ profileMap NOTIFY profileChanged)
    Q_PROPERTY(QVariantMap organization READ organizationMap NOTIFY organizationChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(bool isOwner READ isOwner NOTIFY organizationChanged)
    Q_PROPERTY(bool isSuperAdmin READ isSuperAdmin NOTIFY profileChanged)
    Q_PROPERTY(bool mfaPending READ mfaPending NOTIFY mfaChanged)
    Q_PROPERTY(bool hasMfaEnabled READ hasMfaEnabled NOTIFY mfaChanged)
    Q_PROPERTY(bool passwordRecovery READ passwordRecovery NOTIFY passwordRecoveryChanged)
    Q_PROPERTY(QVariantMap roleLabels READ roleLabelsMap NOTIFY organizationChanged)

public:
    AuthProvider(BackendClient *client, KvStore *store, QObject *parent = nullptr);
    ~AuthProvider() override;

    // Start: the stored session, then the user's data. Runs once.
    QCoro::Task<void> start();
    // Coming back to the foreground: at most one reload per 30 seconds.
    Q_INVOKABLE void onForeground();
    static constexpr qint64 kForegroundThrottleMs = 30000;

    // State
    BackendClient *client() const { return m_client; }
    Session session() const;
    QJsonObject profile() const { return m_profile; }
    QJsonObject organization() const { return m_organization; }
    QString userId() const;
    QVariantMap sessionMap() const;
    QVariantMap profileMap() const { return m_profile.toVariantMap(); }
    QVariantMap organizationMap() const { return m_organization.toVariantMap(); }
    bool loaded() const { return m_loaded; }
    bool isOwner() const;
    bool isAdmin() const { return m_profile.value("role").toString() == QLatin1String("admin"); }
    bool isSuperAdmin() const { return m_profile.value("is_superadmin").toBool(); }
    bool mfaPending() const { return m_mfaPending; }
    bool hasMfaEnabled() const { return m_hasMfaEnabled; }
    bool passwordRecovery() const { return m_passwordRecovery; }
    QVariantMap roleLabelsMap() const;
    QString adminRoleLabel() const;

    // Loading
    QCoro::Task<void> loadUserData();
    QCoro::Task<void> refreshProfileAsync();

    // Account actions (C++)
    QCoro::Task<Status> signInAsync(QString email, QString password);
    QCoro::Task<Status> signOutAsync();
    QCoro::Task<Status> registerAsAdminAsync(QString name, QString orgName, QString email, QString password,
                                             QString invitationToken, QString trade, QVariantMap details,
                                             QString birthday, QString termsAcceptedAt);
    QCoro::Task<Status> registerAsMemberAsync(QString name, QString inviteCode, QString email, QString password,
                                              QString birthday, QString termsAcceptedAt);
    QCoro::Task<Status> resendConfirmationAsync(QString email);
    QCoro::Task<Result<InviteCheck>> validateInviteCodeAsync(QString code);
    QCoro::Task<Result<InviteCheck>> validateInvitationTokenAsync(QString token);
    QCoro::Task<Status> resetPasswordAsync(QString email);
    QCoro::Task<Status> verifyRecoveryCodeAsync(QString email, QString code);
    QCoro::Task<Status> finishPasswordRecoveryAsync();
    QCoro::Task<Status> updatePasswordAsync(QString newPassword);
    // A new password for a weak one: set, weak mark reported clear, other sessions ended.
    QCoro::Task<Status> renewPasswordAsync(QString newPassword);
    QCoro::Task<Status> changePasswordAsync(QString current, QString newPassword);
    QCoro::Task<Status> verifyMfaAsync(QString code);
    QCoro::Task<Result<MfaEnrollment>> enrollMfaAsync(QString name);
    QCoro::Task<Status> confirmMfaEnrollmentAsync(QString factorId, QString code);
    QCoro::Task<Status> unenrollMfaAsync(QString factorId, QString code);
    QCoro::Task<Result<QList<MfaFactor>>> mfaFactorsAsync();
    // Removes enrolments that were never confirmed.
    QCoro::Task<Status> discardMfaDraftsAsync();
    // Writes columns of the user's own profile row; patches the held profile on success.
    QCoro::Task<Status> updateOwnProfileAsync(QJsonObject values);
    QCoro::Task<Status> updateBirthdayAsync(QString date);
    // Writes Organisation columns after the checks every setting makes (session, Organisation,
    // admin, or owner when `ownerOnly`; the database enforces the same); patches the held
    // Organisation on success. `notAllowed` is the text shown when the caller may not.
    QCoro::Task<Status> updateOrganizationAsync(QJsonObject values, QString notAllowed, bool ownerOnly = false);
    // Patches the held Organisation (and its offline copy) after a write made elsewhere.
    void applyOrganizationChange(const QJsonObject &values);

    // Checks a code against every verified TOTP factor in turn; the factor that took it.
    QCoro::Task<Result<QString>> checkMfaCode(QString code);

    // Account actions (QML): the same, resolved through `.then(result => ...)` with
    // tarnel::toVariant(result).
    Q_INVOKABLE QCoro::QmlTask signIn(const QString &email, const QString &password);
    Q_INVOKABLE QCoro::QmlTask signOut();
    Q_INVOKABLE QCoro::QmlTask registerAsAdmin(const QString &name, const QString &orgName, const QString &email,
                                               const QString &password, const QString &invitationToken,
                                               const QString &trade, const QVariantMap &details,
                                               const QString &birthday, const QString &termsAcceptedAt);
    Q_INVOKABLE QCoro::QmlTask registerAsMember(const QString &name, const QString &inviteCode, const QString &email,
                                                const QString &password, const QString &birthday,
                                                const QString &termsAcceptedAt);
    Q_INVOKABLE QCoro::QmlTask resendConfirmation(const QString &email);
    Q_INVOKABLE QCoro::QmlTask refreshProfile();
    Q_INVOKABLE QCoro::QmlTask resetPassword(const QString &email);
    Q_INVOKABLE QCoro::QmlTask verifyRecoveryCode(const QString &email, const QString &code);
    Q_INVOKABLE QCoro::QmlTask finishPasswordRecovery();
    Q_INVOKABLE QCoro::QmlTask updatePassword(const QString &newPassword);
    Q_INVOKABLE QCoro::QmlTask renewPassword(const QString &newPassword);
    Q_INVOKABLE QCoro::QmlTask changePassword(const QString &current, const QString &newPassword);
    // value {valid, name}: "validate_invite_code" / "validate_invitation_token".
    Q_INVOKABLE QCoro::QmlTask validateInviteCode(const QString &code);
    Q_INVOKABLE QCoro::QmlTask validateInvitationToken(const QString &token);
    Q_INVOKABLE QCoro::QmlTask verifyMfa(const QString &code);
    // value {secret, factorId, qrCode}
    Q_INVOKABLE QCoro::QmlTask enrollMfa(const QString &name);
    Q_INVOKABLE QCoro::QmlTask confirmMfaEnrollment(const QString &factorId, const QString &code);
    Q_INVOKABLE QCoro::QmlTask unenrollMfa(const QString &factorId, const QString &code);
    // value [{id, status, name, createdAt}]
    Q_INVOKABLE QCoro::QmlTask mfaFactors();
    Q_INVOKABLE QCoro::QmlTask discardMfaDrafts();
    Q_INVOKABLE QCoro::QmlTask updateBirthday(const QString &date);

    // For tests: forget that the sign-up finish was tried (as a new start of the app does).
    void resetFinishAttempts() { m_finishTried.clear(); }
    // Loads started by change notices that have not ended yet.
    int backgroundLoads() const { return m_backgroundLoads; }

signals:
    void sessionChanged();
    void profileChanged();
    void organizationChanged();
    void loadedChanged();
    void mfaChanged();
    void passwordRecoveryChanged();

private:
    void onAuthEvent(AuthClient::Event event);
    void loadInBackground();
    void setLoaded();
    void setProfile(const QJsonObject &p);
    void setOrganization(const QJsonObject &o);
    void setMfa(bool pending, bool enabled);
    void clearUserState();
    void storeCopy(const QString &uid, const QString &name, const QJsonObject &value);
    std::optional<QJsonObject> storedCopy(const QString &uid, const QString &name) const;
    QCoro::Task<void> loadUserDataInner(int depth);
    QCoro::Task<bool> finishSignup(QJsonObject metadata);
    QCoro::Task<Result<InviteCheck>> validateCode(QString function, QString argName, QString value, QString nameField);

    BackendClient *m_client;
    KvStore *m_store;
    QJsonObject m_profile;
    QJsonObject m_organization;
    bool m_loaded = false;
    bool m_mfaPending = false;
    bool m_hasMfaEnabled = false;
    bool m_passwordRecovery = false;
    QString m_mfaFactorId;
    bool m_started = false;
    bool m_finishing = false;
    bool m_signingIn = false;
    QSet<QString> m_finishTried; // users whose finish ran since this start
    qint64 m_lastForegroundMs = 0;
    int m_backgroundLoads = 0;
};

} // namespace tarnel::account
