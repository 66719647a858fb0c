#pragma once
#include <functional>
// The session and account service (useAuth): holds the signed-in user's session, profile and
// Organisation for every screen and performs every account action. Each action returns an
// empty text on success or a German message; nothing throws. QML calls the actions by their
// names and receives the result through `.then(...)`; C++ awaits the *Async forms.
#include "core/authclient.h"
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
}

namespace tarnel::account {

struct MfaPruefung
{
    QString factorId;   // set on success
    QString fehler;     // set on failure
};

struct MfaEinrichtung
{
    QString secret;
    QString factorId;
    QString qrCode;     // as the server gave it (an SVG data address)
    QString fehler;
    QVariantMap toVariant() const;
};

struct MfaFaktor
{
    QString id;
    QString status;
    QString name;
    QString createdAt;
};

struct MfaFaktorListe
{
    QList<MfaFaktor> faktoren;
    QString fehler;
    QVariantMap toVariant() const;
};

struct SitzungenErgebnis
{
    int anzahl = 0;
    QString fehler;
    QVariantMap toVariant() const { return {{"anzahl", anzahl}, {"fehler", fehler}}; }
};

struct CodeErgebnis
{
    QString code;
    QString fehler;
    QVariantMap toVariant() const { return {{"code", code}, {"fehler", fehler}}; }
};

// The sign-up metadata fields that are cleared once a sign-up is finished.
QStringList signupMetadataFields();

class AuthProvider : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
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

    // The process-wide service (created on first use over the process-wide client and store;
    // it starts loading at once).
    static AuthProvider *instance();
    static void setInstance(AuthProvider *provider);
    static AuthProvider *create(QQmlEngine *, QJSEngine *);

    // Where new invitation codes come from (tests make a collision happen on purpose).
    void setInviteCodeGenerator(std::function<QString()> generator) { m_codeGenerator = std::move(generator); }

    // Start: the stored session, then the user's data. Runs once.
    QCoro::Task<void> start();
    // Coming back to the foreground: at most one reload per 30 seconds.
    Q_INVOKABLE void onForeground();
    static constexpr qint64 kForegroundThrottleMs = 30000;

    // State
    Session session() const;
    QJsonObject profile() const { return m_profile; }
    QJsonObject organization() const { return m_organization; }
    QString userId() const;
    QVariantMap sessionMap() const;
    QVariantMap profileMap() const { return m_profile.toVariantMap(); }
    QVariantMap organizationMap() const { return m_organization.toVariantMap(); }
    bool loaded() const { return m_loaded; }
    bool isOwner() const;
    bool isSuperAdmin() const { return m_profile.value("is_superadmin").toBool(); }
    bool mfaPending() const { return m_mfaPending; }
    bool hasMfaEnabled() const { return m_hasMfaEnabled; }
    bool passwordRecovery() const { return m_passwordRecovery; }
    QVariantMap roleLabelsMap() const;
    Q_INVOKABLE QVariantMap getRoleLabels() const { return roleLabelsMap(); }

    // Loading
    QCoro::Task<void> loadUserData();
    QCoro::Task<void> refreshProfileAsync();

    // Account actions (C++)
    QCoro::Task<QString> signInAsync(QString email, QString password);
    QCoro::Task<QString> signOutAsync();
    QCoro::Task<QString> registerAsAdminAsync(QString name, QString orgName, QString email, QString password,
                                              QString invitationToken, QString trade, QVariantMap details,
                                              QString birthday, QString termsAcceptedAt);
    QCoro::Task<QString> registerAsMemberAsync(QString name, QString inviteCode, QString email, QString password,
                                               QString birthday, QString termsAcceptedAt);
    QCoro::Task<QString> resendConfirmationAsync(QString email);
    // {valid, name, error}
    QCoro::Task<QVariantMap> validateInviteCodeAsync(QString code);
    QCoro::Task<QVariantMap> validateInvitationTokenAsync(QString token);
    QCoro::Task<QString> resetPasswordAsync(QString email);
    QCoro::Task<QString> verifyRecoveryCodeAsync(QString email, QString code);
    QCoro::Task<QString> finishPasswordRecoveryAsync();
    QCoro::Task<QString> updatePasswordAsync(QString newPassword);
    QCoro::Task<QString> erneuerePasswortAsync(QString newPassword);
    QCoro::Task<QString> changePasswordAsync(QString current, QString newPassword);
    QCoro::Task<QString> verifyMfaAsync(QString code);
    QCoro::Task<MfaEinrichtung> enrollMfaAsync(QString name);
    QCoro::Task<QString> confirmMfaEnrollmentAsync(QString factorId, QString code);
    QCoro::Task<QString> unenrollMfaAsync(QString factorId, QString code);
    QCoro::Task<MfaFaktorListe> getMfaFactorsAsync();
    QCoro::Task<QString> verwerfeMfaEntwuerfeAsync();
    QCoro::Task<QString> setMemberRoleAsync(QString userId, QString role);
    QCoro::Task<QString> removeMemberAsync(QString userId);
    QCoro::Task<SitzungenErgebnis> sitzungenBeendenAsync(QString userId);
    QCoro::Task<QString> transferOwnershipAsync(QString userId);
    QCoro::Task<CodeErgebnis> rotateInviteCodeAsync();
    QCoro::Task<QString> updateTimeDefaultsAsync(QString start, QString end, int breakMinutes);
    QCoro::Task<QString> updateBirthdayAsync(QString date);
    QCoro::Task<QString> updateWerkstattSettingsAsync(bool enabled, QString name);
    QCoro::Task<QString> updateDailyHoursAsync(double hours);
    // Writes Organisation columns after the checks every setter makes (session, Organisation,
    // admin, or owner when `ownerOnly`); patches the held Organisation on success.
    QCoro::Task<QString> updateOrganizationAsync(QJsonObject values, QString notAllowed, bool ownerOnly = false);

    // Checks a code against every verified TOTP factor in turn.
    QCoro::Task<MfaPruefung> pruefeMfaCode(QString code);

    // Account actions (QML): the same, resolved through `.then(result => ...)`.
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
    Q_INVOKABLE QCoro::QmlTask erneuerePasswort(const QString &newPassword);
    Q_INVOKABLE QCoro::QmlTask changePassword(const QString &current, const QString &newPassword);
    // {valid, name, error}: "validate_invite_code" / "validate_invitation_token".
    Q_INVOKABLE QCoro::QmlTask validateInviteCode(const QString &code);
    Q_INVOKABLE QCoro::QmlTask validateInvitationToken(const QString &token);
    Q_INVOKABLE QCoro::QmlTask verifyMfa(const QString &code);
    Q_INVOKABLE QCoro::QmlTask enrollMfa(const QString &name);
    Q_INVOKABLE QCoro::QmlTask confirmMfaEnrollment(const QString &factorId, const QString &code);
    Q_INVOKABLE QCoro::QmlTask unenrollMfa(const QString &factorId, const QString &code);
    Q_INVOKABLE QCoro::QmlTask getMfaFactors();
    Q_INVOKABLE QCoro::QmlTask verwerfeMfaEntwuerfe();
    Q_INVOKABLE QCoro::QmlTask setMemberRole(const QString &userId, const QString &role);
    Q_INVOKABLE QCoro::QmlTask removeMember(const QString &userId);
    Q_INVOKABLE QCoro::QmlTask sitzungenBeenden(const QString &userId);
    Q_INVOKABLE QCoro::QmlTask transferOwnership(const QString &userId);
    Q_INVOKABLE QCoro::QmlTask rotateInviteCode();
    Q_INVOKABLE QCoro::QmlTask updateTimeDefaults(const QString &start, const QString &end, int breakMinutes);
    Q_INVOKABLE QCoro::QmlTask updateBirthday(const QString &date);

    // Organisation settings (admin only; time_tracking_roles owner only).
    Q_INVOKABLE QCoro::QmlTask updateBundesland(const QString &bundesland);
    Q_INVOKABLE QCoro::QmlTask updateTrades(const QStringList &trades);
    Q_INVOKABLE QCoro::QmlTask updateEnabledModules(const QVariantMap &modules);
    Q_INVOKABLE QCoro::QmlTask updatePolierPermissions(const QVariantMap &permissions);
    Q_INVOKABLE QCoro::QmlTask updateMemberPermissions(const QVariantMap &permissions);
    Q_INVOKABLE QCoro::QmlTask updateRoleLabels(const QVariantMap &labels);
    Q_INVOKABLE QCoro::QmlTask updateVacationSettings(double daysPerYear, bool accrualEnabled);
    Q_INVOKABLE QCoro::QmlTask updateTeamHoursVisible(bool visible);
    Q_INVOKABLE QCoro::QmlTask updateMfaOnlySellan(bool onlySellan);
    Q_INVOKABLE QCoro::QmlTask updateWerkstattSettings(bool enabled, const QString &name);
    Q_INVOKABLE QCoro::QmlTask updateRoundingMinutes(int roundingMinutes, int pauseRoundingMinutes);
    Q_INVOKABLE QCoro::QmlTask updateTaetigkeitEnabled(bool enabled);
    Q_INVOKABLE QCoro::QmlTask updateMonthLockEnabled(bool enabled);
    Q_INVOKABLE QCoro::QmlTask updateBalanceStartDate(const QString &date);
    Q_INVOKABLE QCoro::QmlTask updateKolonneEnabled(bool enabled);
    Q_INVOKABLE QCoro::QmlTask updateReminderTemplates(const QStringList &templates);
    Q_INVOKABLE QCoro::QmlTask updateDailyHours(double hours);
    Q_INVOKABLE QCoro::QmlTask updateLoehneAbsenceValuation(const QVariant &valuation);
    Q_INVOKABLE QCoro::QmlTask updateStundenCategoriesEnabled(bool enabled);
    Q_INVOKABLE QCoro::QmlTask updateWorkDays(const QVariantList &workDays);
    Q_INVOKABLE QCoro::QmlTask updateSokaBauPct(double pct);
    Q_INVOKABLE QCoro::QmlTask updateWarningThresholds(double warningBudgetPct, double alertBudgetPct,
                                                       double warningOvertimeHours, double alertOvertimeHours);
    Q_INVOKABLE QCoro::QmlTask updateWoodQualityClasses(const QVariantList &classes);
    Q_INVOKABLE QCoro::QmlTask updateTimeTrackingRoles(const QStringList &roles);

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
    void patchOrganization(const QJsonObject &values);
    QCoro::Task<void> loadUserDataInner(int depth);
    QCoro::Task<bool> finishSignup(QJsonObject metadata);
    QCoro::Task<QString> targetRole(QString userId, QString *error);
    QCoro::Task<int> adminCount(QString *error);
    QCoro::Task<QVariantMap> validateCode(QString function, QString argName, QString value, QString nameField);
    QString adminRoleLabel() const;

    BackendClient *m_client;
    KvStore *m_store;
    std::function<QString()> m_codeGenerator = erzeugeEinladungscode;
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
    QSet<QString> m_finishTried;        // users whose finish ran since this start
    qint64 m_lastForegroundMs = 0;
    int m_backgroundLoads = 0;
};

// Organisation setting helpers (pure).
double klemmeTagesstunden(double hours);               // 1 ... 24
QStringList bereinigeVorlagen(const QStringList &texts); // trimmed, empty ones dropped

} // namespace tarnel::account
