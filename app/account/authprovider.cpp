/*
 * Keeps the signed-in user's state for the screens (session, profile, organisation and
 * second-factor flags) and runs each account operation against the backend's auth client, tables
 * and database functions. start() initialises the auth client once. Auth events, returning to the
 * foreground and most operations then reload the state through loadUserDataInner. That load reads
 * the factors, profile and organisation, finishes an incomplete sign-up from the user's metadata,
 * and falls back to stored offline copies when a read fails. After each await, the load checks
 * that the same user is still signed in before it changes state. Operations are coroutines
 * returning Status or Result, and the QML-facing methods wrap them into QmlTasks that yield the
 * variant form.
 */
#include "account/authprovider.h"

#include "account/accountrules.h"
#include "core/appdialog.h"
#include "core/backendclient.h"
#include "core/errorreporting.h"
#include "core/kvstore.h"
#include "core/offline/offlinecache.h"
#include "core/services.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QUrl>

#include <QCoro/QCoroQml>

namespace tarnel::account {

namespace {
const QString kProfileCache = QStringLiteral("auth_profile");
const QString kOrganizationCache = QStringLiteral("auth_organization");
// Also the failure text of every operation that finds no signed-in user.
const QString kNotSignedIn = QStringLiteral("Nicht eingeloggt");

// Turns an auth error into a failed Status that carries the German message.
Status authFailure(const BackendError &error)
{
    return Status(translatedAuthError(error));
}

void warn(const QString &area, const QString &sentence, const QString &message)
{
    logLine(area, sentence, message);
}

QString trimmedText(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString().trimmed();
}

bool isTotp(const QJsonObject &f)
{
    return f.value("factor_type").toString() == QLatin1String("totp");
}
bool isVerified(const QJsonObject &f)
{
    return f.value("status").toString() == QLatin1String("verified");
}

// Registers the QML task type once per process; the static flag makes later constructions skip it.
void ensureQmlTaskType()
{
    static bool done = false;
    if (!done) {
        done = true;
        QCoro::Qml::registerTypes();
    }
}
} // namespace

QVariantMap MfaEnrollment::toVariant() const
{
    return {{"secret", secret}, {"factorId", factorId}, {"qrCode", qrCode}};
}

QVariantMap MfaFactor::toVariant() const
{
    return {{"id", id}, {"status", status}, {"name", name}, {"createdAt", createdAt}};
}

// The user_metadata keys written at sign-up; finishSignup sets each of them to null at its end.
// "name" is not among them, so it stays in the metadata.
QStringList signupMetadataFields()
{
    return {QStringLiteral("pendingRole"),     QStringLiteral("orgName"),    QStringLiteral("trade"),
            QStringLiteral("invitationToken"), QStringLiteral("inviteCode"), QStringLiteral("birthday"),
            QStringLiteral("address"),         QStringLiteral("zip"),        QStringLiteral("city"),
            QStringLiteral("phone"),           QStringLiteral("orgEmail"),   QStringLiteral("ceo"),
            QStringLiteral("termsAcceptedAt")};
}

// ------------------------------------------------------------------ lifecycle

AuthProvider::AuthProvider(BackendClient *client, KvStore *store, QObject *parent)
    : QObject(parent), m_client(client), m_store(store)
{
    ensureQmlTaskType();
    // Auth state events drive loading and clearing; sessionChanged is passed on unchanged.
    connect(m_client->auth(), &AuthClient::authStateChanged, this, &AuthProvider::onAuthEvent);
    connect(m_client->auth(), &AuthClient::sessionChanged, this, &AuthProvider::sessionChanged);
    // Only a QGuiApplication reports activation. Under a plain QCoreApplication, foreground
    // reloads do not happen.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive)
                onForeground();
        });
}

AuthProvider::~AuthProvider() = default;

// Runs once only: a second call returns at once, even while the first is still awaiting. The
// foreground clock starts here, so an activation within the throttle window right after start does
// not reload.
QCoro::Task<void> AuthProvider::start()
{
    if (m_started)
        co_return;
    m_started = true;
    m_lastForegroundMs = QDateTime::currentMSecsSinceEpoch();
    // No address handler is registered: sessions come only from sign-in and codes.
    co_await m_client->auth()->initialize();
    // Without a session there is nothing to load, but loaded is still set, so it ends up true on
    // both paths.
    if (m_client->auth()->isSignedIn())
        co_await loadUserData();
    else
        setLoaded();
}

// Reloads on activation at most once per kForegroundThrottleMs, and only when an access token is
// available. m_backgroundLoads counts reloads that are still running.
void AuthProvider::onForeground()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_lastForegroundMs < kForegroundThrottleMs)
        return;
    m_lastForegroundMs = now;
    ++m_backgroundLoads;
    // The coroutine is started and detached through an empty continuation; the caller does not
    // wait for it.
    [](AuthProvider *self) -> QCoro::Task<void> {
        if (co_await self->m_client->auth()->accessToken() != QString())
            co_await self->loadUserData();
        --self->m_backgroundLoads;
    }(this)
                                  .then([] {});
}

// The same detached reload as onForeground, but without the throttle or the token check.
void AuthProvider::loadInBackground()
{
    ++m_backgroundLoads;
    [](AuthProvider *self) -> QCoro::Task<void> {
        co_await self->loadUserData();
        --self->m_backgroundLoads;
    }(this)
                                  .then([] {});
}

void AuthProvider::onAuthEvent(AuthClient::Event event)
{
    switch (event) {
    case AuthClient::Event::InitialSession:
        return; // start() loads
    case AuthClient::Event::PasswordRecovery:
        // The recovery flag is raised before the reload starts.
        if (!m_passwordRecovery) {
            m_passwordRecovery = true;
            emit passwordRecoveryChanged();
        }
        loadInBackground();
        return;
    case AuthClient::Event::SignedIn: {
        const QJsonObject user = m_client->auth()->session().user;
        // A sign-in whose user has neither email_confirmed_at nor confirmed_at set loads nothing.
        if (user.value("email_confirmed_at").toString().isEmpty() && user.value("confirmed_at").toString().isEmpty())
            return;
        // While signInAsync runs, it does its own load, so the event does not start a second one.
        if (!m_signingIn)
            loadInBackground();
        return;
    }
    case AuthClient::Event::SignedOut:
        clearUserState();
        return;
    case AuthClient::Event::TokenRefreshed:
    case AuthClient::Event::UserUpdated:
    case AuthClient::Event::MfaChallengeVerified:
        emit sessionChanged();
        return;
    }
}

// Resets all user state and emits each change, then marks the provider loaded, so a sign-out also
// ends the first-load wait. The offline copies in the store are kept.
void AuthProvider::clearUserState()
{
    m_profile = {};
    m_organization = {};
    m_mfaFactorId.clear();
    emit profileChanged();
    emit organizationChanged();
    setMfa(false, false);
    if (m_passwordRecovery) {
        m_passwordRecovery = false;
        emit passwordRecoveryChanged();
    }
    emit sessionChanged();
    setLoaded();
}

// Emits only when loaded first turns true.
void AuthProvider::setLoaded()
{
    if (!m_loaded) {
        m_loaded = true;
        emit loadedChanged();
    }
}

// These setters compare before assigning, so change signals fire only on real changes.
void AuthProvider::setProfile(const QJsonObject &p)
{
    if (p == m_profile)
        return;
    m_profile = p;
    emit profileChanged();
}

void AuthProvider::setOrganization(const QJsonObject &o)
{
    if (o == m_organization)
        return;
    m_organization = o;
    emit organizationChanged();
}

void AuthProvider::setMfa(bool pending, bool enabled)
{
    if (pending == m_mfaPending && enabled == m_hasMfaEnabled)
        return;
    m_mfaPending = pending;
    m_hasMfaEnabled = enabled;
    emit mfaChanged();
}

// Merges the written values into the current organisation, with new keys replacing old ones, and
// updates the offline copy, so no reload is needed after a write.
void AuthProvider::applyOrganizationChange(const QJsonObject &values)
{
    QJsonObject o = m_organization;
    for (auto it = values.begin(); it != values.end(); ++it)
        o.insert(it.key(), it.value());
    setOrganization(o);
    storeCopy(userId(), kOrganizationCache, o);
}

// The offline copies of profile and Organisation, in the shared offline cache's format. An
// empty object removes the copy.
void AuthProvider::storeCopy(const QString &uid, const QString &name, const QJsonObject &value)
{
    // Without a store or a signed-in user, nothing is kept.
    if (!m_store || uid.isEmpty())
        return;
    if (value.isEmpty())
        m_store->remove(cacheKey(uid, name));
    else
        cacheSet(uid, name, value, m_store);
}

std::optional<QJsonObject> AuthProvider::storedCopy(const QString &uid, const QString &name) const
{
    if (!m_store || uid.isEmpty())
        return std::nullopt;
    // Copies written by older builds hold the bare object without {ts, data}; they carry no
    // time stamp and count as absent (the next successful load writes a new one).
    const std::optional<CacheEntry> entry = cacheGet(uid, name, m_store);
    // An entry whose time stamp is zero or less, or whose data is not an object, counts as absent.
    if (!entry || entry->ts <= 0 || !entry->data.isObject())
        return std::nullopt;
    return entry->data.toObject();
}

Session AuthProvider::session() const
{
    return m_client->auth()->session();
}

QString AuthProvider::userId() const
{
    return m_client->auth()->session().userId();
}

// Empty when signed out. An unconfirmed address gives an invalid emailConfirmedAt in the map.
QVariantMap AuthProvider::sessionMap() const
{
    const Session s = session();
    if (s.isEmpty())
        return {};
    return {{"userId", s.userId()},
            {"email", s.user.value("email").toString()},
            {"emailConfirmedAt", s.user.value("email_confirmed_at").toVariant()},
            {"userMetadata", s.user.value("user_metadata").toObject().toVariantMap()},
            {"user", s.user.toVariantMap()}};
}

// Both ids must be present, so two empty ids never count as the owner.
bool AuthProvider::isOwner() const
{
    const QString owner = m_organization.value("owner_id").toString();
    const QString me = userId();
    return !owner.isEmpty() && !me.isEmpty() && owner == me;
}

QVariantMap AuthProvider::roleLabelsMap() const
{
    return account::roleLabels(m_organization);
}

// The admin label after the organisation's own role_labels are applied: "Chef" unless they
// override it.
QString AuthProvider::adminRoleLabel() const
{
    return roleLabelsMap().value("admin").toString();
}

// ------------------------------------------------------------------ loading

QCoro::Task<void> AuthProvider::loadUserData()
{
    // Depth 0 allows one sign-up completion; the reload that follows it runs at depth 1.
    co_await loadUserDataInner(0);
}

QCoro::Task<void> AuthProvider::refreshProfileAsync()
{
    if (m_client->auth()->isSignedIn())
        co_await loadUserData();
}

// Any await may see a sign-out or another user's sign-in. So after each one the captured uid is
// compared with the current user, and on a mismatch the load ends silently and leaves the state
// alone.
QCoro::Task<void> AuthProvider::loadUserDataInner(int depth)
{
    AuthClient *auth = m_client->auth();
    const QString uid = userId();
    if (uid.isEmpty()) {
        setLoaded();
        co_return;
    }
    // The profile copy decides. Without it, nothing is restored and profile and organisation stay
    // as they are. With it, a missing organisation copy clears the organisation.
    const auto useCache = [&] {
        if (auto cached = storedCopy(uid, kProfileCache)) {
            setProfile(*cached);
            setOrganization(storedCopy(uid, kOrganizationCache).value_or(QJsonObject()));
        }
        setLoaded();
    };

    // Second factor.
    {
        // A failed factor list leaves the second-factor flags unchanged, and the load goes on.
        const AuthResult factors = co_await auth->mfaListFactors();
        if (factors.ok()) {
            const QJsonArray verified = factors.data.toObject().value("totp").toArray();
            const AssuranceLevel aal = auth->assuranceLevel();
            const bool enabled = !verified.isEmpty();
            // pending means at least one verified factor exists while the session is still at
            // aal1. Unless a factor is already chosen, the first verified one is remembered for
            // the code check.
            const bool pending = enabled && aal.currentLevel == QLatin1String("aal1");
            if (pending && m_mfaFactorId.isEmpty())
                m_mfaFactorId = verified.first().toObject().value("id").toString();
            setMfa(pending, enabled);
        }
        if (userId() != uid)
            co_return; // signed out or another user meanwhile
    }

    // Profile.
    const Response pr = co_await m_client->execute(
        m_client->from(QStringLiteral("profiles_sichtbar")).select().eq("id", uid).maybeSingle());
    if (userId() != uid)
        co_return;
    // A failed read and a reply that is not an object both fall back to the cached copies; only a
    // failed read is logged.
    if (!pr.ok() || !pr.data.isObject()) {
        if (!pr.ok())
            warn(QStringLiteral("Auth"), QStringLiteral("Profil nicht geladen"), pr.error.message);
        useCache();
        co_return;
    }
    const QJsonObject profile = pr.data.toObject();
    setProfile(profile);
    storeCopy(uid, kProfileCache, profile);

    // Finish a sign-up from the stored metadata.
    const QString orgId = profile.value("organization_id").toString();
    const QJsonObject metadata = session().user.value("user_metadata").toObject();
    // Completion runs only under all of these conditions: the profile has no organisation,
    // pendingRole is set, no completion is already running, this user has not been tried before by
    // this provider, and this is the outer load. m_finishTried keeps a failed attempt from
    // repeating on every reload.
    if (orgId.isEmpty() && !m_finishing && !m_finishTried.contains(uid) && depth == 0
        && !metadata.value("pendingRole").toString().isEmpty()) {
        m_finishing = true;
        m_finishTried.insert(uid);
        const bool finished = co_await finishSignup(metadata);
        m_finishing = false;
        // After success the whole load runs once more at depth 1, so the new organisation id is
        // read fresh instead of coming from the profile read before the sign-up was finished.
        if (finished && userId() == uid) {
            co_await loadUserDataInner(depth + 1);
            co_return;
        }
    }

    // Organisation.
    if (orgId.isEmpty()) {
        // Without an organisation id, both the organisation and its offline copy are cleared.
        setOrganization({});
        storeCopy(uid, kOrganizationCache, {});
    } else {
        const Response orgr = co_await m_client->execute(
            m_client->from(QStringLiteral("organizations")).select().eq("id", orgId).maybeSingle());
        if (userId() != uid)
            co_return;
        if (!orgr.ok()) {
            // A failing read falls back to the cached copies.
            warn(QStringLiteral("Auth"), QStringLiteral("Betrieb nicht geladen"), orgr.error.message);
            useCache();
            co_return;
        }
        // A missing row becomes an empty object, which also removes the offline copy.
        const QJsonObject org = orgr.data.toObject();
        setOrganization(org);
        storeCopy(uid, kOrganizationCache, org);
    }
    setLoaded();
}

// Either creates the business (admin) or joins one by invite code (member) through a database
// function. It then copies birthday and consent time into the profile and clears the sign-up
// metadata. It returns false only when the create or join call fails or the role is unknown; the
// user then sees a dialog and the metadata stays. Failed birthday, consent or metadata writes are
// only logged.
QCoro::Task<bool> AuthProvider::finishSignup(QJsonObject metadata)
{
    const QString role = metadata.value("pendingRole").toString();
    BackendError error;
    if (role == QLatin1String("admin")) {
        QJsonObject args{{"p_org_name", trimmedText(metadata, "orgName")},
                         {"p_user_name", trimmedText(metadata, "name")}};
        const QStringList fields{QStringLiteral("invitationToken"),
                                 QStringLiteral("trade"),
                                 QStringLiteral("address"),
                                 QStringLiteral("zip"),
                                 QStringLiteral("city"),
                                 QStringLiteral("phone"),
                                 QStringLiteral("orgEmail"),
                                 QStringLiteral("ceo")};
        const QStringList params{QStringLiteral("p_invitation_token"),
                                 QStringLiteral("p_trade"),
                                 QStringLiteral("p_address"),
                                 QStringLiteral("p_zip"),
                                 QStringLiteral("p_city"),
                                 QStringLiteral("p_phone"),
                                 QStringLiteral("p_email"),
                                 QStringLiteral("p_ceo")};
        // Optional fields are sent trimmed, and only when present and not null. Metadata without
        // zip sends no p_zip at all.
        for (qsizetype i = 0; i < fields.size(); ++i)
            if (metadata.contains(fields[i]) && !metadata.value(fields[i]).isNull())
                args.insert(params[i], metadata.value(fields[i]).toString().trimmed());
        const Response r = co_await m_client->execute(m_client->rpc(QStringLiteral("create_org_for_admin"), args));
        if (!r.ok()) {
            warn(QStringLiteral("Auth"), QStringLiteral("Betrieb konnte nicht angelegt werden"), r.error.message);
            tarnel::service<AppDialog>()->show(
                QStringLiteral("Betrieb konnte nicht angelegt werden"),
                r.error.message
                    + QStringLiteral("\n\nDein Konto besteht bereits. Starte die App neu — klappt es dann nicht, "
                                     "melde dich bei uns."));
            co_return false;
        }
    } else if (role == QLatin1String("member")) {
        // The invite code is upper-cased, the same as at registration.
        const QJsonObject args{{"p_invite_code", trimmedText(metadata, "inviteCode").toUpper()},
                               {"p_user_name", trimmedText(metadata, "name")}};
        const Response r = co_await m_client->execute(m_client->rpc(QStringLiteral("join_org_as_member"), args));
        if (!r.ok()) {
            warn(QStringLiteral("Auth"), QStringLiteral("Beitritt zum Betrieb fehlgeschlagen"), r.error.message);
            tarnel::service<AppDialog>()->show(
                QStringLiteral("Beitritt fehlgeschlagen"),
                r.error.message
                    + QStringLiteral("\n\nPrüfe den Einladungscode bei deinem Chef und starte die App neu."));
            co_return false;
        }
    } else {
        warn(QStringLiteral("Auth"), QStringLiteral("Registrierungs-Nachbereitung fehlgeschlagen"),
             QStringLiteral("unbekannte Rolle ") + role);
        co_return false;
    }

    const QString uid = userId();
    // The stored birthday is checked again; an invalid value is skipped without any message.
    const QString birthday = validIsoDate(metadata.value("birthday").toString());
    if (!birthday.isEmpty()) {
        const QJsonObject values{{"birthday", birthday}};
        const Response r =
            co_await m_client->execute(m_client->from(QStringLiteral("profiles")).update(values).eq("id", uid));
        if (!r.ok())
            warn(QStringLiteral("profiles"), QStringLiteral("Geburtstag nicht uebernommen"), r.error.message);
    }
    const QString terms = metadata.value("termsAcceptedAt").toString().trimmed();
    if (!terms.isEmpty()) {
        // One time stamp serves both terms and privacy consent.
        const QJsonObject values{{"agb_accepted_at", terms}, {"privacy_accepted_at", terms}};
        const Response r =
            co_await m_client->execute(m_client->from(QStringLiteral("profiles")).update(values).eq("id", uid));
        if (!r.ok())
            warn(QStringLiteral("profiles"), QStringLiteral("Zustimmungs-Zeitstempel nicht gespeichert"),
                 r.error.message);
    }
    // The metadata goes only now that the business or membership exists.
    QJsonObject cleared;
    // Every sign-up key is set to null rather than left out. pendingRole then reads as empty, so
    // later loads do not try to finish the sign-up again.
    for (const QString &f : signupMetadataFields())
        cleared.insert(f, QJsonValue::Null);
    const QJsonObject attributes{{"data", cleared}};
    const AuthResult u = co_await m_client->auth()->updateUser(attributes);
    if (!u.ok())
        warn(QStringLiteral("Auth"), QStringLiteral("Registrierungs-Nachbereitung fehlgeschlagen"), u.error.message);
    co_return true;
}

// ------------------------------------------------------------------ sign-in, sign-up

QCoro::Task<Status> AuthProvider::signInAsync(QString email, QString password)
{
    // m_signingIn keeps the SignedIn event from starting its own load while this one runs. It is
    // reset both on the failure path and after loading.
    m_signingIn = true;
    const AuthResult r = co_await m_client->auth()->signInWithPassword(email, password);
    if (!r.ok()) {
        m_signingIn = false;
        co_return authFailure(r.error);
    }
    // The server checks the policy itself at sign-in; this report only adds a weak mark.
    const QJsonObject report{{"p_schwach", !checkPassword(password).met}};
    const Response rep = co_await m_client->execute(m_client->rpc(QStringLiteral("passwort_staerke_melden"), report));
    // A failed report does not fail the sign-in.
    if (!rep.ok())
        warn(QStringLiteral("passwort"), QStringLiteral("Staerke nicht gemeldet"), rep.error.message);
    // The factor id is cleared so that loadUserData picks the first verified factor for the new
    // session.
    m_mfaFactorId.clear();
    co_await loadUserData();
    m_signingIn = false;
    co_return Status::success();
}

QCoro::Task<Status> AuthProvider::signOutAsync()
{
    // Ends this device's session only (scope "local"). Local state is cleared even when the server
    // call fails, and that failure is still returned.
    const BackendError e = co_await m_client->auth()->signOut(QStringLiteral("local"));
    clearUserState();
    co_return e.isError() ? authFailure(e) : Status::success();
}

// Only the account is created here. The business data waits in user_metadata with pendingRole
// "admin" until a load after a confirmed sign-in runs finishSignup.
QCoro::Task<Status> AuthProvider::registerAsAdminAsync(QString name, QString orgName, QString email, QString password,
                                                       QString invitationToken, QString trade, QVariantMap details,
                                                       QString birthday, QString termsAcceptedAt)
{
    QJsonObject data{{"name", name},
                     {"pendingRole", "admin"},
                     {"orgName", orgName.trimmed()},
                     {"trade", trade},
                     {"invitationToken", invitationToken.trimmed().toUpper()}};
    // An invalid birthday is quietly left out instead of failing the sign-up.
    if (const QString b = validIsoDate(birthday); !b.isEmpty())
        data.insert("birthday", b);
    if (!termsAcceptedAt.isEmpty())
        data.insert("termsAcceptedAt", termsAcceptedAt);
    const QStringList detailKeys{QStringLiteral("address"), QStringLiteral("zip"),      QStringLiteral("city"),
                                 QStringLiteral("phone"),   QStringLiteral("orgEmail"), QStringLiteral("ceo")};
    // Only detail keys present in the map are stored, each trimmed.
    for (const QString &key : detailKeys)
        if (details.contains(key))
            data.insert(key, details.value(key).toString().trimmed());
    const AuthResult r = co_await m_client->auth()->signUp(email, password, data);
    co_return r.ok() ? Status::success() : authFailure(r.error);
}

// Like the admin path, but the pending membership only needs the upper-cased invite code.
QCoro::Task<Status> AuthProvider::registerAsMemberAsync(QString name, QString inviteCode, QString email,
                                                        QString password, QString birthday, QString termsAcceptedAt)
{
    QJsonObject data{{"name", name}, {"pendingRole", "member"}, {"inviteCode", inviteCode.trimmed().toUpper()}};
    if (const QString b = validIsoDate(birthday); !b.isEmpty())
        data.insert("birthday", b);
    if (!termsAcceptedAt.isEmpty())
        data.insert("termsAcceptedAt", termsAcceptedAt);
    const AuthResult r = co_await m_client->auth()->signUp(email, password, data);
    co_return r.ok() ? Status::success() : authFailure(r.error);
}

QCoro::Task<Status> AuthProvider::resendConfirmationAsync(QString email)
{
    const BackendError e = co_await m_client->auth()->resend(QStringLiteral("signup"), email.trimmed());
    co_return e.isError() ? authFailure(e) : Status::success();
}

// Calls the named database function with the trimmed, upper-cased value under argName. An array
// reply uses its first element; an object reply is used as it is. valid and the name field default
// to false and empty when absent.
QCoro::Task<Result<InviteCheck>> AuthProvider::validateCode(QString function, QString argName, QString value,
                                                            QString nameField)
{
    const QJsonObject args{{argName, value.trimmed().toUpper()}};
    const Response r = co_await m_client->execute(m_client->rpc(function, args));
    if (!r.ok())
        co_return Result<InviteCheck>(r.error);
    const QJsonObject o = r.data.isArray() ? r.data.toArray().first().toObject() : r.data.toObject();
    co_return InviteCheck{o.value("valid").toBool(), o.value(nameField).toString()};
}

// ------------------------------------------------------------------ passwords

QCoro::Task<Status> AuthProvider::resetPasswordAsync(QString email)
{
    const BackendError e = co_await m_client->auth()->resetPasswordForEmail(email.trimmed());
    co_return e.isError() ? authFailure(e) : Status::success();
}

QCoro::Task<Status> AuthProvider::verifyRecoveryCodeAsync(QString email, QString code)
{
    // Removes all whitespace, so a pasted "123 456" becomes "123456".
    code.remove(QRegularExpression(QStringLiteral("\\s")));
    const AuthResult r = co_await m_client->auth()->verifyOtp(email.trimmed(), code, QStringLiteral("recovery"));
    if (!r.ok())
        co_return authFailure(r.error);
    // The recovery flag is set here as well, not only by the PasswordRecovery event.
    if (!m_passwordRecovery) {
        m_passwordRecovery = true;
        emit passwordRecoveryChanged();
    }
    co_return Status::success();
}

// Leaves recovery mode and then signs out, so the new password applies at the next sign-in.
QCoro::Task<Status> AuthProvider::finishPasswordRecoveryAsync()
{
    if (m_passwordRecovery) {
        m_passwordRecovery = false;
        emit passwordRecoveryChanged();
    }
    co_return co_await signOutAsync();
}

QCoro::Task<Status> AuthProvider::updatePasswordAsync(QString newPassword)
{
    const QJsonObject attributes{{"password", newPassword}};
    const AuthResult r = co_await m_client->auth()->updateUser(attributes);
    co_return r.ok() ? Status::success() : authFailure(r.error);
}

// Sets the new password, reports it as no longer weak, signs out the other sessions and reloads.
// Only the password change can fail the call; the later steps are only logged.
QCoro::Task<Status> AuthProvider::renewPasswordAsync(QString newPassword)
{
    if (const Status set = co_await updatePasswordAsync(newPassword); !set.ok())
        co_return set;
    // The server clears the weak mark itself on a compliant change; this call cannot clear it.
    const QJsonObject report{{"p_schwach", false}};
    const Response rep = co_await m_client->execute(m_client->rpc(QStringLiteral("passwort_staerke_melden"), report));
    if (!rep.ok())
        warn(QStringLiteral("passwort"), QStringLiteral("Kennzeichen nicht geloescht"), rep.error.message);
    const BackendError so = co_await m_client->auth()->signOut(QStringLiteral("others"));
    if (so.isError())
        warn(QStringLiteral("Auth"), QStringLiteral("Andere Sitzungen nicht abgemeldet"), so.message);
    co_await loadUserData();
    co_return Status::success();
}

// The new password is checked locally before any network call. A failed check sign-in is reported
// with one fixed "wrong password" text, except that network errors and status 429 keep their
// translated texts. That way, a server that could not be reached or refused for rate is not
// reported as a wrong password.
QCoro::Task<Status> AuthProvider::changePasswordAsync(QString current, QString newPassword)
{
    const QString email = session().user.value("email").toString();
    if (email.isEmpty())
        co_return Status::failure(kNotSignedIn);
    const PasswordCheck p = checkPassword(newPassword);
    if (!p.met)
        co_return Status::failure(p.errorText);

    // The current password is checked with a separate sign-in whose session is never
    // installed: the running session (possibly raised by a second factor) stays as it is. The
    // extra session is ended right away.
    const AuthResult check = co_await m_client->auth()->checkPassword(email, current);
    // A check without an error but also without a session also counts as a wrong password.
    if (!check.ok() || check.session.isEmpty()) {
        if (check.error.network || check.error.status == 429)
            co_return authFailure(check.error);
        co_return Status::failure(QStringLiteral("Das aktuelle Passwort ist falsch."));
    }
    const BackendError ended = co_await m_client->auth()->endSession(check.session.accessToken);
    if (ended.isError())
        warn(QStringLiteral("Auth"), QStringLiteral("Prüfsitzung nicht beendet"), ended.message);

    const QJsonObject attributes{{"password", newPassword}};
    const AuthResult r = co_await m_client->auth()->updateUser(attributes);
    if (!r.ok())
        co_return authFailure(r.error);
    // After the change, other devices are signed out; this device keeps its session.
    const BackendError so = co_await m_client->auth()->signOut(QStringLiteral("others"));
    if (so.isError())
        warn(QStringLiteral("Auth"), QStringLiteral("Andere Sitzungen nicht abgemeldet"), so.message);
    co_await loadUserData();
    co_return Status::success();
}

// ------------------------------------------------------------------ second factor

QCoro::Task<Result<QString>> AuthProvider::checkMfaCode(QString code)
{
    // Tries the code against each verified factor in turn, each with a fresh challenge, and
    // returns the first factor that accepts it. Only the last failure's translated error is kept.
    const AuthResult list = co_await m_client->auth()->mfaListFactors();
    if (!list.ok()) {
        // A failed list without error details still fails, with a fixed text.
        if (list.error.isError())
            co_return Result<QString>(translatedAuthError(list.error));
        co_return Result<QString>::failure(QStringLiteral("Faktoren nicht abrufbar"));
    }
    const QJsonArray verified = list.data.toObject().value("totp").toArray();
    if (verified.isEmpty())
        co_return Result<QString>::failure(QStringLiteral("Kein MFA-Faktor gefunden"));
    BackendError last;
    for (const QJsonValue &v : verified) {
        const QString id = v.toObject().value("id").toString();
        const AuthResult ch = co_await m_client->auth()->mfaChallenge(id);
        if (!ch.ok()) {
            last = translatedAuthError(ch.error);
            continue;
        }
        const AuthResult ver =
            co_await m_client->auth()->mfaVerify(id, ch.data.toObject().value("id").toString(), code);
        if (ver.ok())
            co_return id;
        last = translatedAuthError(ver.error);
    }
    // When no attempt left a message, a fixed "Der Code stimmt nicht." is used.
    if (last.message.isEmpty())
        co_return Result<QString>::failure(QStringLiteral("Der Code stimmt nicht."));
    co_return Result<QString>(last);
}

// A code accepted by any verified factor ends the pending state, and that factor becomes the
// remembered one.
QCoro::Task<Status> AuthProvider::verifyMfaAsync(QString code)
{
    const Result<QString> factor = co_await checkMfaCode(code.trimmed());
    if (!factor.ok())
        co_return Status(factor.error());
    m_mfaFactorId = factor.value();
    setMfa(false, true);
    co_return Status::success();
}

// Existing names are taken from all factors, verified or not, so a new factor does not reuse a
// draft's name. A failed list simply gives no names.
QCoro::Task<Result<MfaEnrollment>> AuthProvider::enrollMfaAsync(QString name)
{
    const AuthResult list = co_await m_client->auth()->mfaListFactors();
    QStringList names;
    for (const QJsonValue &v : list.data.toObject().value("all").toArray())
        names << v.toObject().value("friendly_name").toString();
    const AuthResult r = co_await m_client->auth()->mfaEnroll(mfaDisplayName(name, names), QStringLiteral("Tarnel"));
    if (!r.ok())
        co_return Result<MfaEnrollment>(translatedAuthError(r.error));
    const QJsonObject o = r.data.toObject();
    const QJsonObject totp = o.value("totp").toObject();
    co_return MfaEnrollment{totp.value("secret").toString(), o.value("id").toString(),
                            totp.value("qr_code").toString()};
}

// Challenge and verify run in one call to confirm the new factor. On success it becomes the
// remembered factor, and second-factor sign-in counts as enabled, not pending.
QCoro::Task<Status> AuthProvider::confirmMfaEnrollmentAsync(QString factorId, QString code)
{
    const AuthResult r = co_await m_client->auth()->mfaChallengeAndVerify(factorId, code.trimmed());
    if (!r.ok())
        co_return authFailure(r.error);
    m_mfaFactorId = factorId;
    setMfa(false, true);
    co_return Status::success();
}

// Removing a factor first needs a valid code from any verified factor, not necessarily the one
// being removed. The list is then read again to set enabled and the remembered factor from what is
// left; a failed reread counts as no factors left.
QCoro::Task<Status> AuthProvider::unenrollMfaAsync(QString factorId, QString code)
{
    const Result<QString> factor = co_await checkMfaCode(code.trimmed());
    if (!factor.ok())
        co_return Status(factor.error());
    const AuthResult r = co_await m_client->auth()->mfaUnenroll(factorId);
    if (!r.ok())
        co_return authFailure(r.error);
    const AuthResult list = co_await m_client->auth()->mfaListFactors();
    const QJsonArray left = list.data.toObject().value("totp").toArray();
    m_mfaFactorId = left.isEmpty() ? QString() : left.first().toObject().value("id").toString();
    setMfa(false, !left.isEmpty());
    co_return Status::success();
}

// Lists TOTP factors of every status, both verified ones and drafts, naming empty ones "Ohne
// Namen".
QCoro::Task<Result<QList<MfaFactor>>> AuthProvider::mfaFactorsAsync()
{
    const AuthResult list = co_await m_client->auth()->mfaListFactors();
    if (!list.ok())
        co_return Result<QList<MfaFactor>>(translatedAuthError(list.error));
    QList<MfaFactor> factors;
    for (const QJsonValue &v : list.data.toObject().value("all").toArray()) {
        const QJsonObject f = v.toObject();
        if (!isTotp(f))
            continue;
        const QString name = f.value("friendly_name").toString();
        factors.append({f.value("id").toString(), f.value("status").toString(),
                        name.isEmpty() ? QStringLiteral("Ohne Namen") : name, f.value("created_at").toString()});
    }
    co_return factors;
}

// Removes unverified TOTP factors one by one and stops at the first failure, leaving the rest.
QCoro::Task<Status> AuthProvider::discardMfaDraftsAsync()
{
    const AuthResult list = co_await m_client->auth()->mfaListFactors();
    if (!list.ok())
        co_return authFailure(list.error);
    for (const QJsonValue &v : list.data.toObject().value("all").toArray()) {
        const QJsonObject f = v.toObject();
        if (!isTotp(f) || isVerified(f))
            continue;
        const AuthResult r = co_await m_client->auth()->mfaUnenroll(f.value("id").toString());
        if (!r.ok())
            co_return authFailure(r.error);
    }
    co_return Status::success();
}

// ------------------------------------------------------------------ own profile

QCoro::Task<Status> AuthProvider::updateOwnProfileAsync(QJsonObject values)
{
    // After a successful write, the sent values are merged into the local profile and its offline
    // copy instead of being read back.
    const QString uid = userId();
    if (uid.isEmpty())
        co_return Status::failure(kNotSignedIn);
    const Response r =
        co_await m_client->execute(m_client->from(QStringLiteral("profiles")).update(values).eq("id", uid));
    if (!r.ok())
        co_return Status(r.error);
    QJsonObject p = m_profile;
    for (auto it = values.begin(); it != values.end(); ++it)
        p.insert(it.key(), it.value());
    setProfile(p);
    storeCopy(uid, kProfileCache, p);
    co_return Status::success();
}

QCoro::Task<Status> AuthProvider::updateBirthdayAsync(QString date)
{
    if (userId().isEmpty())
        co_return Status::failure(kNotSignedIn);
    const QString iso = validIsoDate(date);
    // Empty input clears the birthday by writing null. Non-empty input that is not a valid
    // yyyy-MM-dd date is refused before any call.
    if (!date.trimmed().isEmpty() && iso.isEmpty())
        co_return Status::failure(QStringLiteral("Bitte gib ein gültiges Datum ein."));
    const QJsonObject values{{"birthday", iso.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(iso)}};
    co_return co_await updateOwnProfileAsync(values);
}

// ------------------------------------------------------------------ Organisation settings

QCoro::Task<Status> AuthProvider::updateOrganizationAsync(QJsonObject values, QString notAllowed, bool ownerOnly)
{
    // Sign-in, organisation and role are checked locally before the write. ownerOnly selects the
    // owner check over the admin check.
    if (!m_client->auth()->isSignedIn())
        co_return Status::failure(kNotSignedIn);
    if (m_organization.isEmpty())
        co_return Status::failure(QStringLiteral("Keine Organisation"));
    const bool allowed = ownerOnly ? isOwner() : isAdmin();
    if (!allowed)
        co_return Status::failure(notAllowed);
    const Response r = co_await m_client->execute(m_client->from(QStringLiteral("organizations"))
                                                      .update(values, true)
                                                      .eq("id", m_organization.value("id").toString()));
    if (!r.ok())
        co_return Status(r.error);
    // Row security hides a row the caller may not change: nothing written is no success.
    if (r.rows().isEmpty())
        co_return Status::failure(notAllowed);
    // Only after rows came back are the values merged into the local organisation and its copy.
    applyOrganizationChange(values);
    co_return Status::success();
}

// ------------------------------------------------------------------ QML forms

namespace {
// The QML form of a call: its result as tarnel::toVariant.
QCoro::QmlTask qml(QCoro::Task<Status> task)
{
    // Converts the finished task's Status to its variant form; the Result overload below uses
    // toQml instead.
    return std::move(task).then([](Status r) { return tarnel::toVariant(r); });
}
template <class T> QCoro::QmlTask qml(QCoro::Task<Result<T>> task)
{
    return std::move(task).then([](Result<T> r) { return toQml(r); });
}
} // namespace

QCoro::QmlTask AuthProvider::signIn(const QString &email, const QString &password)
{
    return qml(signInAsync(email, password));
}
QCoro::QmlTask AuthProvider::signOut()
{
    return qml(signOutAsync());
}
QCoro::QmlTask AuthProvider::registerAsAdmin(const QString &name, const QString &orgName, const QString &email,
                                             const QString &password, const QString &invitationToken,
                                             const QString &trade, const QVariantMap &details, const QString &birthday,
                                             const QString &termsAcceptedAt)
{
    return qml(registerAsAdminAsync(name, orgName, email, password, invitationToken, trade, details, birthday,
                                    termsAcceptedAt));
}
QCoro::QmlTask AuthProvider::registerAsMember(const QString &name, const QString &inviteCode, const QString &email,
                                              const QString &password, const QString &birthday,
                                              const QString &termsAcceptedAt)
{
    return qml(registerAsMemberAsync(name, inviteCode, email, password, birthday, termsAcceptedAt));
}
QCoro::QmlTask AuthProvider::resendConfirmation(const QString &email)
{
    return qml(resendConfirmationAsync(email));
}
QCoro::QmlTask AuthProvider::refreshProfile()
{
    // A void task: QML can await it, but it yields no result map.
    return refreshProfileAsync();
}
QCoro::QmlTask AuthProvider::resetPassword(const QString &email)
{
    return qml(resetPasswordAsync(email));
}
QCoro::QmlTask AuthProvider::verifyRecoveryCode(const QString &email, const QString &code)
{
    return qml(verifyRecoveryCodeAsync(email, code));
}
QCoro::QmlTask AuthProvider::finishPasswordRecovery()
{
    return qml(finishPasswordRecoveryAsync());
}
QCoro::QmlTask AuthProvider::updatePassword(const QString &newPassword)
{
    return qml(updatePasswordAsync(newPassword));
}
QCoro::QmlTask AuthProvider::renewPassword(const QString &newPassword)
{
    return qml(renewPasswordAsync(newPassword));
}
QCoro::QmlTask AuthProvider::changePassword(const QString &current, const QString &newPassword)
{
    return qml(changePasswordAsync(current, newPassword));
}
QCoro::Task<Result<InviteCheck>> AuthProvider::validateInviteCodeAsync(QString code)
{
    // The two checks differ only in the database function, the argument name and the field that
    // holds the company name.
    return validateCode(QStringLiteral("validate_invite_code"), QStringLiteral("p_code"), code,
                        QStringLiteral("org_name"));
}
QCoro::Task<Result<InviteCheck>> AuthProvider::validateInvitationTokenAsync(QString token)
{
    return validateCode(QStringLiteral("validate_invitation_token"), QStringLiteral("p_token"), token,
                        QStringLiteral("company_name"));
}
QCoro::QmlTask AuthProvider::validateInviteCode(const QString &code)
{
    return qml(validateInviteCodeAsync(code));
}
QCoro::QmlTask AuthProvider::validateInvitationToken(const QString &token)
{
    return qml(validateInvitationTokenAsync(token));
}
QCoro::QmlTask AuthProvider::verifyMfa(const QString &code)
{
    return qml(verifyMfaAsync(code));
}
QCoro::QmlTask AuthProvider::enrollMfa(const QString &name)
{
    return qml(enrollMfaAsync(name));
}
QCoro::QmlTask AuthProvider::confirmMfaEnrollment(const QString &factorId, const QString &code)
{
    return qml(confirmMfaEnrollmentAsync(factorId, code));
}
QCoro::QmlTask AuthProvider::unenrollMfa(const QString &factorId, const QString &code)
{
    return qml(unenrollMfaAsync(factorId, code));
}
QCoro::QmlTask AuthProvider::mfaFactors()
{
    // Each factor is converted to its map first, and the list is wrapped as a Result of variants.
    return mfaFactorsAsync().then([](Result<QList<MfaFactor>> r) {
        if (!r.ok())
            return tarnel::toVariant(Result<QVariantList>(r.error()));
        QVariantList list;
        for (const MfaFactor &f : r.value())
            list.append(f.toVariant());
        return tarnel::toVariant(Result<QVariantList>(list));
    });
}
QCoro::QmlTask AuthProvider::discardMfaDrafts()
{
    return qml(discardMfaDraftsAsync());
}
QCoro::QmlTask AuthProvider::updateBirthday(const QString &date)
{
    return qml(updateBirthdayAsync(date));
}

} // namespace tarnel::account
