#include "account/authprovider.h"

#include "account/accountcache.h"
#include "account/accountrules.h"
#include "core/appdialog.h"
#include "core/backendclient.h"
#include "core/errorreporting.h"
#include "core/kvstore.h"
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
AuthProvider *g_instance = nullptr;

const QString kProfileCache = QStringLiteral("auth_profile");
const QString kOrganizationCache = QStringLiteral("auth_organization");
const QString kNichtEingeloggt = QStringLiteral("Nicht eingeloggt");
const QString kOwnerOnly = QStringLiteral("Nur der Besitzer kann diese Einstellung ändern");
const QString kAdminsOnly = QStringLiteral("Nur Admins können diese Einstellung ändern");

void warn(const QString &area, const QString &sentence, const QString &message)
{
    logLine(area, sentence, message);
}

QString trimmedText(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString().trimmed();
}

// A birthday as "YYYY-MM-DD" only when it is a real calendar date.
QString validIsoDate(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
    const QString t = text.trimmed();
    if (!re.match(t).hasMatch())
        return {};
    return QDate::fromString(t, Qt::ISODate).isValid() ? t : QString();
}

QJsonArray toJsonArray(const QStringList &list)
{
    QJsonArray a;
    for (const QString &s : list)
        a.append(s);
    return a;
}

bool isTotp(const QJsonObject &f)
{
    return f.value("factor_type").toString() == QLatin1String("totp");
}
bool isVerified(const QJsonObject &f)
{
    return f.value("status").toString() == QLatin1String("verified");
}

void ensureQmlTaskType()
{
    static bool done = false;
    if (!done) {
        done = true;
        QCoro::Qml::registerTypes();
    }
}
} // namespace

QVariantMap MfaEinrichtung::toVariant() const
{
    return {{"secret", secret}, {"factorId", factorId}, {"qrCode", qrCode}, {"fehler", fehler}};
}

QVariantMap MfaFaktorListe::toVariant() const
{
    QVariantList list;
    for (const auto &f : faktoren)
        list.append(QVariantMap{{"id", f.id}, {"status", f.status}, {"name", f.name}, {"createdAt", f.createdAt}});
    return {{"faktoren", list}, {"fehler", fehler}};
}

QStringList signupMetadataFields()
{
    return {QStringLiteral("pendingRole"), QStringLiteral("orgName"), QStringLiteral("trade"),
            QStringLiteral("invitationToken"), QStringLiteral("inviteCode"), QStringLiteral("birthday"),
            QStringLiteral("address"), QStringLiteral("zip"), QStringLiteral("city"), QStringLiteral("phone"),
            QStringLiteral("orgEmail"), QStringLiteral("ceo"), QStringLiteral("termsAcceptedAt")};
}

double klemmeTagesstunden(double hours)
{
    if (std::isnan(hours))
        return 1;
    return std::clamp(hours, 1.0, 24.0);
}

QStringList bereinigeVorlagen(const QStringList &texts)
{
    QStringList out;
    for (const QString &t : texts)
        if (!t.trimmed().isEmpty())
            out << t.trimmed();
    return out;
}

// ------------------------------------------------------------------ lifecycle

AuthProvider::AuthProvider(BackendClient *client, KvStore *store, QObject *parent)
    : QObject(parent), m_client(client), m_store(store)
{
    ensureQmlTaskType();
    connect(m_client->auth(), &AuthClient::authStateChanged, this, &AuthProvider::onAuthEvent);
    connect(m_client->auth(), &AuthClient::sessionChanged, this, &AuthProvider::sessionChanged);
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive)
                onForeground();
        });
}

AuthProvider::~AuthProvider()
{
    if (g_instance == this)
        g_instance = nullptr;
}

AuthProvider *AuthProvider::instance()
{
    // The service the start-up wiring provided, when there is one.
    if (AuthProvider *provided = tarnel::service<AuthProvider>())
        return provided;
    if (!g_instance) {
        g_instance = new AuthProvider(tarnel::service<BackendClient>(), tarnel::service<KvStore>(), QCoreApplication::instance());
        g_instance->start().then([] {});
    }
    return g_instance;
}

void AuthProvider::setInstance(AuthProvider *provider) { g_instance = provider; }

AuthProvider *AuthProvider::create(QQmlEngine *, QJSEngine *)
{
    AuthProvider *p = instance();
    QQmlEngine::setObjectOwnership(p, QQmlEngine::CppOwnership);
    return p;
}

QCoro::Task<void> AuthProvider::start()
{
    if (m_started)
        co_return;
    m_started = true;
    m_lastForegroundMs = QDateTime::currentMSecsSinceEpoch();
    // No address handler is registered: sessions come only from sign-in and codes.
    co_await m_client->auth()->initialize();
    if (m_client->auth()->isSignedIn())
        co_await loadUserData();
    else
        setLoaded();
}

void AuthProvider::onForeground()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_lastForegroundMs < kForegroundThrottleMs)
        return;
    m_lastForegroundMs = now;
    ++m_backgroundLoads;
    [](AuthProvider *self) -> QCoro::Task<void> {
        if (co_await self->m_client->auth()->accessToken() != QString())
            co_await self->loadUserData();
        --self->m_backgroundLoads;
    }(this).then([] {});
}

void AuthProvider::loadInBackground()
{
    ++m_backgroundLoads;
    [](AuthProvider *self) -> QCoro::Task<void> {
        co_await self->loadUserData();
        --self->m_backgroundLoads;
    }(this).then([] {});
}

void AuthProvider::onAuthEvent(AuthClient::Event event)
{
    switch (event) {
    case AuthClient::Event::InitialSession:
        return;   // start() loads
    case AuthClient::Event::PasswordRecovery:
        if (!m_passwordRecovery) {
            m_passwordRecovery = true;
            emit passwordRecoveryChanged();
        }
        loadInBackground();
        return;
    case AuthClient::Event::SignedIn: {
        const QJsonObject user = m_client->auth()->session().user;
        if (user.value("email_confirmed_at").toString().isEmpty() && user.value("confirmed_at").toString().isEmpty())
            return;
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

void AuthProvider::setLoaded()
{
    if (!m_loaded) {
        m_loaded = true;
        emit loadedChanged();
    }
}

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

void AuthProvider::patchOrganization(const QJsonObject &values)
{
    QJsonObject o = m_organization;
    for (auto it = values.begin(); it != values.end(); ++it)
        o.insert(it.key(), it.value());
    setOrganization(o);
    accountCacheSet(m_store, userId(), kOrganizationCache, o);
}

Session AuthProvider::session() const { return m_client->auth()->session(); }

QString AuthProvider::userId() const { return m_client->auth()->session().userId(); }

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

bool AuthProvider::isOwner() const
{
    const QString owner = m_organization.value("owner_id").toString();
    const QString me = userId();
    return !owner.isEmpty() && !me.isEmpty() && owner == me;
}

QVariantMap AuthProvider::roleLabelsMap() const { return account::getRoleLabels(m_organization); }

QString AuthProvider::adminRoleLabel() const { return roleLabelsMap().value("admin").toString(); }

// ------------------------------------------------------------------ loading

QCoro::Task<void> AuthProvider::loadUserData()
{
    co_await loadUserDataInner(0);
}

QCoro::Task<void> AuthProvider::refreshProfileAsync()
{
    if (m_client->auth()->isSignedIn())
        co_await loadUserData();
}

QCoro::Task<void> AuthProvider::loadUserDataInner(int depth)
{
    AuthClient *auth = m_client->auth();
    const QString uid = userId();
    if (uid.isEmpty()) {
        setLoaded();
        co_return;
    }
    const auto useCache = [&] {
        if (auto cached = accountCacheGet(m_store, uid, kProfileCache)) {
            setProfile(*cached);
            setOrganization(accountCacheGet(m_store, uid, kOrganizationCache).value_or(QJsonObject()));
        }
        setLoaded();
    };

    // 1. Second factor.
    {
        const AuthResult factors = co_await auth->mfaListFactors();
        if (factors.ok()) {
            const QJsonArray verified = factors.data.toObject().value("totp").toArray();
            const AssuranceLevel aal = auth->assuranceLevel();
            const bool enabled = !verified.isEmpty();
            const bool pending = enabled && aal.currentLevel == QLatin1String("aal1");
            if (pending && m_mfaFactorId.isEmpty())
                m_mfaFactorId = verified.first().toObject().value("id").toString();
            setMfa(pending, enabled);
        }
        if (userId() != uid)
            co_return;   // signed out or another user meanwhile
    }

    // 2./3. Profile.
    const Response pr = co_await m_client->execute(m_client->from(QStringLiteral("profiles_sichtbar")).select().eq("id", uid).maybeSingle());
    if (userId() != uid)
        co_return;
    if (!pr.ok() || !pr.data.isObject()) {
        if (!pr.ok())
            warn(QStringLiteral("Auth"), QStringLiteral("Profil nicht geladen"), pr.error.message);
        useCache();
        co_return;
    }
    const QJsonObject profile = pr.data.toObject();
    setProfile(profile);
    accountCacheSet(m_store, uid, kProfileCache, profile);

    // 4. Finish a sign-up from the stored metadata.
    const QString orgId = profile.value("organization_id").toString();
    const QJsonObject metadata = session().user.value("user_metadata").toObject();
    if (orgId.isEmpty() && !m_finishing && !m_finishTried.contains(uid) && depth == 0
        && !metadata.value("pendingRole").toString().isEmpty()) {
        m_finishing = true;
        m_finishTried.insert(uid);
        const bool finished = co_await finishSignup(metadata);
        m_finishing = false;
        if (finished && userId() == uid) {
            co_await loadUserDataInner(depth + 1);
            co_return;
        }
    }

    // 5. Organisation.
    if (orgId.isEmpty()) {
        setOrganization({});
        accountCacheSet(m_store, uid, kOrganizationCache, {});
    } else {
        const Response orgr = co_await m_client->execute(m_client->from(QStringLiteral("organizations")).select().eq("id", orgId).maybeSingle());
        if (userId() != uid)
            co_return;
        if (!orgr.ok()) {
            // 6. A failing read falls back to the cached copies.
            warn(QStringLiteral("Auth"), QStringLiteral("Betrieb nicht geladen"), orgr.error.message);
            useCache();
            co_return;
        }
        const QJsonObject org = orgr.data.toObject();
        setOrganization(org);
        accountCacheSet(m_store, uid, kOrganizationCache, org);
    }
    // 7.
    setLoaded();
}

QCoro::Task<bool> AuthProvider::finishSignup(QJsonObject metadata)
{
    const QString role = metadata.value("pendingRole").toString();
    BackendError error;
    if (role == QLatin1String("admin")) {
        QJsonObject args{{"p_org_name", trimmedText(metadata, "orgName")}, {"p_user_name", trimmedText(metadata, "name")}};
        const QStringList fields{QStringLiteral("invitationToken"), QStringLiteral("trade"), QStringLiteral("address"),
                                 QStringLiteral("zip"), QStringLiteral("city"), QStringLiteral("phone"),
                                 QStringLiteral("orgEmail"), QStringLiteral("ceo")};
        const QStringList params{QStringLiteral("p_invitation_token"), QStringLiteral("p_trade"), QStringLiteral("p_address"),
                                 QStringLiteral("p_zip"), QStringLiteral("p_city"), QStringLiteral("p_phone"),
                                 QStringLiteral("p_email"), QStringLiteral("p_ceo")};
        for (qsizetype i = 0; i < fields.size(); ++i)
            if (metadata.contains(fields[i]) && !metadata.value(fields[i]).isNull())
                args.insert(params[i], metadata.value(fields[i]).toString().trimmed());
        const Response r = co_await m_client->execute(m_client->rpc(QStringLiteral("create_org_for_admin"), args));
        if (!r.ok()) {
            warn(QStringLiteral("Auth"), QStringLiteral("Betrieb konnte nicht angelegt werden"), r.error.message);
            tarnel::service<AppDialog>()->show(
                QStringLiteral("Betrieb konnte nicht angelegt werden"),
                r.error.message + QStringLiteral("\n\nDein Konto besteht bereits. Starte die App neu — klappt es dann nicht, "
                                                 "melde dich bei uns."));
            co_return false;
        }
    } else if (role == QLatin1String("member")) {
        const QJsonObject args{{"p_invite_code", trimmedText(metadata, "inviteCode").toUpper()},
                               {"p_user_name", trimmedText(metadata, "name")}};
        const Response r = co_await m_client->execute(m_client->rpc(QStringLiteral("join_org_as_member"), args));
        if (!r.ok()) {
            warn(QStringLiteral("Auth"), QStringLiteral("Beitritt zum Betrieb fehlgeschlagen"), r.error.message);
            tarnel::service<AppDialog>()->show(
                QStringLiteral("Beitritt fehlgeschlagen"),
                r.error.message + QStringLiteral("\n\nPrüfe den Einladungscode bei deinem Chef und starte die App neu."));
            co_return false;
        }
    } else {
        warn(QStringLiteral("Auth"), QStringLiteral("Registrierungs-Nachbereitung fehlgeschlagen"),
             QStringLiteral("unbekannte Rolle ") + role);
        co_return false;
    }

    const QString uid = userId();
    const QString birthday = validIsoDate(metadata.value("birthday").toString());
    if (!birthday.isEmpty()) {
        const QJsonObject values{{"birthday", birthday}};
        const Response r = co_await m_client->execute(m_client->from(QStringLiteral("profiles")).update(values).eq("id", uid));
        if (!r.ok())
            warn(QStringLiteral("profiles"), QStringLiteral("Geburtstag nicht uebernommen"), r.error.message);
    }
    const QString terms = metadata.value("termsAcceptedAt").toString().trimmed();
    if (!terms.isEmpty()) {
        const QJsonObject values{{"agb_accepted_at", terms}, {"privacy_accepted_at", terms}};
        const Response r = co_await m_client->execute(m_client->from(QStringLiteral("profiles")).update(values).eq("id", uid));
        if (!r.ok())
            warn(QStringLiteral("profiles"), QStringLiteral("Zustimmungs-Zeitstempel nicht gespeichert"), r.error.message);
    }
    // The metadata goes only now that the business or membership exists.
    QJsonObject cleared;
    for (const QString &f : signupMetadataFields())
        cleared.insert(f, QJsonValue::Null);
    const QJsonObject attributes{{"data", cleared}};
    const AuthResult u = co_await m_client->auth()->updateUser(attributes);
    if (!u.ok())
        warn(QStringLiteral("Auth"), QStringLiteral("Registrierungs-Nachbereitung fehlgeschlagen"), u.error.message);
    co_return true;
}

// ------------------------------------------------------------------ sign-in, sign-up

QCoro::Task<QString> AuthProvider::signInAsync(QString email, QString password)
{
    m_signingIn = true;
    const AuthResult r = co_await m_client->auth()->signInWithPassword(email, password);
    if (!r.ok()) {
        m_signingIn = false;
        co_return uebersetzeAuthFehler(r.error);
    }
    // The server checks the policy itself at sign-in; this report only adds a weak mark.
    const QJsonObject report{{"p_schwach", !pruefePasswort(password).erfuellt}};
    const Response rep = co_await m_client->execute(m_client->rpc(QStringLiteral("passwort_staerke_melden"), report));
    if (!rep.ok())
        warn(QStringLiteral("passwort"), QStringLiteral("Staerke nicht gemeldet"), rep.error.message);
    m_mfaFactorId.clear();
    co_await loadUserData();
    m_signingIn = false;
    co_return QString();
}

QCoro::Task<QString> AuthProvider::signOutAsync()
{
    const BackendError e = co_await m_client->auth()->signOut(QStringLiteral("local"));
    clearUserState();
    co_return e.isError() ? uebersetzeAuthFehler(e) : QString();
}

QCoro::Task<QString> AuthProvider::registerAsAdminAsync(QString name, QString orgName, QString email, QString password,
                                                        QString invitationToken, QString trade, QVariantMap details,
                                                        QString birthday, QString termsAcceptedAt)
{
    QJsonObject data{{"name", name},
                     {"pendingRole", "admin"},
                     {"orgName", orgName.trimmed()},
                     {"trade", trade},
                     {"invitationToken", invitationToken.trimmed().toUpper()}};
    if (const QString b = validIsoDate(birthday); !b.isEmpty())
        data.insert("birthday", b);
    if (!termsAcceptedAt.isEmpty())
        data.insert("termsAcceptedAt", termsAcceptedAt);
    const QStringList detailKeys{QStringLiteral("address"), QStringLiteral("zip"), QStringLiteral("city"),
                                 QStringLiteral("phone"), QStringLiteral("orgEmail"), QStringLiteral("ceo")};
    for (const QString &key : detailKeys)
        if (details.contains(key))
            data.insert(key, details.value(key).toString().trimmed());
    const AuthResult r = co_await m_client->auth()->signUp(email, password, data);
    co_return r.ok() ? QString() : uebersetzeAuthFehler(r.error);
}

QCoro::Task<QString> AuthProvider::registerAsMemberAsync(QString name, QString inviteCode, QString email,
                                                         QString password, QString birthday, QString termsAcceptedAt)
{
    QJsonObject data{{"name", name}, {"pendingRole", "member"}, {"inviteCode", inviteCode.trimmed().toUpper()}};
    if (const QString b = validIsoDate(birthday); !b.isEmpty())
        data.insert("birthday", b);
    if (!termsAcceptedAt.isEmpty())
        data.insert("termsAcceptedAt", termsAcceptedAt);
    const AuthResult r = co_await m_client->auth()->signUp(email, password, data);
    co_return r.ok() ? QString() : uebersetzeAuthFehler(r.error);
}

QCoro::Task<QString> AuthProvider::resendConfirmationAsync(QString email)
{
    const BackendError e = co_await m_client->auth()->resend(QStringLiteral("signup"), email.trimmed());
    co_return uebersetzeAuthFehler(e);
}

QCoro::Task<QVariantMap> AuthProvider::validateCode(QString function, QString argName, QString value, QString nameField)
{
    const QJsonObject args{{argName, value.trimmed().toUpper()}};
    const Response r = co_await m_client->execute(m_client->rpc(function, args));
    if (!r.ok())
        co_return QVariantMap{{"valid", false}, {"name", QString()}, {"error", r.error.message}};
    const QJsonObject o = r.data.isArray() ? r.data.toArray().first().toObject() : r.data.toObject();
    co_return QVariantMap{{"valid", o.value("valid").toBool()}, {"name", o.value(nameField).toString()}, {"error", QString()}};
}

// ------------------------------------------------------------------ passwords

QCoro::Task<QString> AuthProvider::resetPasswordAsync(QString email)
{
    const BackendError e = co_await m_client->auth()->resetPasswordForEmail(email.trimmed());
    co_return uebersetzeAuthFehler(e);
}

QCoro::Task<QString> AuthProvider::verifyRecoveryCodeAsync(QString email, QString code)
{
    code.remove(QRegularExpression(QStringLiteral("\\s")));
    const AuthResult r = co_await m_client->auth()->verifyOtp(email.trimmed(), code, QStringLiteral("recovery"));
    if (!r.ok())
        co_return uebersetzeAuthFehler(r.error);
    if (!m_passwordRecovery) {
        m_passwordRecovery = true;
        emit passwordRecoveryChanged();
    }
    co_return QString();
}

QCoro::Task<QString> AuthProvider::finishPasswordRecoveryAsync()
{
    if (m_passwordRecovery) {
        m_passwordRecovery = false;
        emit passwordRecoveryChanged();
    }
    co_return co_await signOutAsync();
}

QCoro::Task<QString> AuthProvider::updatePasswordAsync(QString newPassword)
{
    const QJsonObject attributes{{"password", newPassword}};
    const AuthResult r = co_await m_client->auth()->updateUser(attributes);
    co_return r.ok() ? QString() : uebersetzeAuthFehler(r.error);
}

QCoro::Task<QString> AuthProvider::erneuerePasswortAsync(QString newPassword)
{
    if (const QString err = co_await updatePasswordAsync(newPassword); !err.isEmpty())
        co_return err;
    // The server clears the weak mark itself on a compliant change; this call cannot clear it.
    const QJsonObject report{{"p_schwach", false}};
    const Response rep = co_await m_client->execute(m_client->rpc(QStringLiteral("passwort_staerke_melden"), report));
    if (!rep.ok())
        warn(QStringLiteral("passwort"), QStringLiteral("Kennzeichen nicht geloescht"), rep.error.message);
    const BackendError so = co_await m_client->auth()->signOut(QStringLiteral("others"));
    if (so.isError())
        warn(QStringLiteral("Auth"), QStringLiteral("Andere Sitzungen nicht abgemeldet"), so.message);
    co_await loadUserData();
    co_return QString();
}

QCoro::Task<QString> AuthProvider::changePasswordAsync(QString current, QString newPassword)
{
    const QString email = session().user.value("email").toString();
    if (email.isEmpty())
        co_return kNichtEingeloggt;
    const PasswortPruefung p = pruefePasswort(newPassword);
    if (!p.erfuellt)
        co_return p.fehlertext;

    // The current password is checked with a separate password grant whose session is never
    // installed: the running session (possibly raised by a second factor) stays as it is. The
    // extra session is ended right away.
    const QUrl url = m_client->endpoint(QStringLiteral("/auth/v1/token"), QStringLiteral("grant_type=password"));
    const QByteArray body = QJsonDocument(QJsonObject{{"email", email}, {"password", current}}).toJson(QJsonDocument::Compact);
    const HeaderList headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    const HttpResult check = co_await m_client->http("POST", url, headers, body, m_client->anonKey());
    if (!check.success()) {
        BackendError e = check.network() ? BackendError::make(check.errorString) : BackendError::fromBody(check.body, check.status, {});
        e.network = check.network();
        if (e.network || e.status == 429)
            co_return uebersetzeAuthFehler(e);
        co_return QStringLiteral("Das aktuelle Passwort ist falsch.");
    }
    const QString probeToken = QJsonDocument::fromJson(check.body).object().value("access_token").toString();
    if (!probeToken.isEmpty()) {
        const HttpResult out = co_await m_client->http("POST", m_client->endpoint(QStringLiteral("/auth/v1/logout"), QStringLiteral("scope=local")),
                                                       headers, QByteArray("{}"), probeToken);
        if (!out.success())
            warn(QStringLiteral("Auth"), QStringLiteral("Prüfsitzung nicht beendet"),
                 out.network() ? out.errorString : QString::number(out.status));
    }

    const QJsonObject attributes{{"password", newPassword}};
    const AuthResult r = co_await m_client->auth()->updateUser(attributes);
    if (!r.ok())
        co_return uebersetzeAuthFehler(r.error);
    const BackendError so = co_await m_client->auth()->signOut(QStringLiteral("others"));
    if (so.isError())
        warn(QStringLiteral("Auth"), QStringLiteral("Andere Sitzungen nicht abgemeldet"), so.message);
    co_await loadUserData();
    co_return QString();
}

// ------------------------------------------------------------------ second factor

QCoro::Task<MfaPruefung> AuthProvider::pruefeMfaCode(QString code)
{
    MfaPruefung result;
    const AuthResult list = co_await m_client->auth()->mfaListFactors();
    if (!list.ok()) {
        result.fehler = list.error.isError() ? uebersetzeAuthFehler(list.error) : QStringLiteral("Faktoren nicht abrufbar");
        co_return result;
    }
    const QJsonArray verified = list.data.toObject().value("totp").toArray();
    if (verified.isEmpty()) {
        result.fehler = QStringLiteral("Kein MFA-Faktor gefunden");
        co_return result;
    }
    QString last;
    for (const QJsonValue &v : verified) {
        const QString id = v.toObject().value("id").toString();
        const AuthResult ch = co_await m_client->auth()->mfaChallenge(id);
        if (!ch.ok()) {
            last = uebersetzeAuthFehler(ch.error);
            continue;
        }
        const AuthResult ver = co_await m_client->auth()->mfaVerify(id, ch.data.toObject().value("id").toString(), code);
        if (ver.ok()) {
            result.factorId = id;
            co_return result;
        }
        last = uebersetzeAuthFehler(ver.error);
    }
    result.fehler = last.isEmpty() ? QStringLiteral("Der Code stimmt nicht.") : last;
    co_return result;
}

QCoro::Task<QString> AuthProvider::verifyMfaAsync(QString code)
{
    const MfaPruefung p = co_await pruefeMfaCode(code.trimmed());
    if (!p.fehler.isEmpty())
        co_return p.fehler;
    m_mfaFactorId = p.factorId;
    setMfa(false, true);
    co_return QString();
}

QCoro::Task<MfaEinrichtung> AuthProvider::enrollMfaAsync(QString name)
{
    MfaEinrichtung e;
    const AuthResult list = co_await m_client->auth()->mfaListFactors();
    QStringList names;
    for (const QJsonValue &v : list.data.toObject().value("all").toArray())
        names << v.toObject().value("friendly_name").toString();
    const AuthResult r = co_await m_client->auth()->mfaEnroll(mfaAnzeigename(name, names), QStringLiteral("Tarnel"));
    if (!r.ok()) {
        e.fehler = uebersetzeAuthFehler(r.error);
        co_return e;
    }
    const QJsonObject o = r.data.toObject();
    const QJsonObject totp = o.value("totp").toObject();
    e.factorId = o.value("id").toString();
    e.secret = totp.value("secret").toString();
    e.qrCode = totp.value("qr_code").toString();
    co_return e;
}

QCoro::Task<QString> AuthProvider::confirmMfaEnrollmentAsync(QString factorId, QString code)
{
    const AuthResult r = co_await m_client->auth()->mfaChallengeAndVerify(factorId, code.trimmed());
    if (!r.ok())
        co_return uebersetzeAuthFehler(r.error);
    m_mfaFactorId = factorId;
    setMfa(false, true);
    co_return QString();
}

QCoro::Task<QString> AuthProvider::unenrollMfaAsync(QString factorId, QString code)
{
    const MfaPruefung p = co_await pruefeMfaCode(code.trimmed());
    if (!p.fehler.isEmpty())
        co_return p.fehler;
    const AuthResult r = co_await m_client->auth()->mfaUnenroll(factorId);
    if (!r.ok())
        co_return uebersetzeAuthFehler(r.error);
    const AuthResult list = co_await m_client->auth()->mfaListFactors();
    const QJsonArray left = list.data.toObject().value("totp").toArray();
    m_mfaFactorId = left.isEmpty() ? QString() : left.first().toObject().value("id").toString();
    setMfa(false, !left.isEmpty());
    co_return QString();
}

QCoro::Task<MfaFaktorListe> AuthProvider::getMfaFactorsAsync()
{
    MfaFaktorListe out;
    const AuthResult list = co_await m_client->auth()->mfaListFactors();
    if (!list.ok()) {
        out.fehler = uebersetzeAuthFehler(list.error);
        co_return out;
    }
    for (const QJsonValue &v : list.data.toObject().value("all").toArray()) {
        const QJsonObject f = v.toObject();
        if (!isTotp(f))
            continue;
        const QString name = f.value("friendly_name").toString();
        out.faktoren.append({f.value("id").toString(), f.value("status").toString(),
                             name.isEmpty() ? QStringLiteral("Ohne Namen") : name, f.value("created_at").toString()});
    }
    co_return out;
}

QCoro::Task<QString> AuthProvider::verwerfeMfaEntwuerfeAsync()
{
    const AuthResult list = co_await m_client->auth()->mfaListFactors();
    if (!list.ok())
        co_return uebersetzeAuthFehler(list.error);
    for (const QJsonValue &v : list.data.toObject().value("all").toArray()) {
        const QJsonObject f = v.toObject();
        if (!isTotp(f) || isVerified(f))
            continue;
        const AuthResult r = co_await m_client->auth()->mfaUnenroll(f.value("id").toString());
        if (!r.ok())
            co_return uebersetzeAuthFehler(r.error);
    }
    co_return QString();
}

// ------------------------------------------------------------------ members

QCoro::Task<QString> AuthProvider::targetRole(QString targetId, QString *error)
{
    const Response r = co_await m_client->execute(
        m_client->from(QStringLiteral("profiles")).select(QStringLiteral("role")).eq("id", targetId).maybeSingle());
    if (!r.ok()) {
        *error = r.error.message;
        co_return QString();
    }
    co_return r.data.toObject().value("role").toString();
}

QCoro::Task<int> AuthProvider::adminCount(QString *error)
{
    const Response r = co_await m_client->execute(m_client->from(QStringLiteral("profiles"))
                                                      .select(QStringLiteral("id"))
                                                      .eq("organization_id", m_organization.value("id").toString())
                                                      .eq("role", QStringLiteral("admin"))
                                                      .countOnly());
    if (!r.ok()) {
        *error = r.error.message;
        co_return 0;
    }
    co_return int(r.count.value_or(0));
}

QCoro::Task<QString> AuthProvider::setMemberRoleAsync(QString targetId, QString role)
{
    QString err;
    const QString current = co_await targetRole(targetId, &err);
    if (!err.isEmpty())
        co_return err;
    if (m_organization.value("owner_id").toString() == targetId && role != QLatin1String("admin"))
        co_return QStringLiteral("Die Rolle des Besitzers kann nicht geändert werden.");
    if (role != QLatin1String("admin") && current == QLatin1String("admin")) {
        const int admins = co_await adminCount(&err);
        if (!err.isEmpty())
            co_return err;
        if (admins <= 1)
            co_return QStringLiteral("Der letzte Admin kann nicht zurückgestuft werden. Befördere zuerst einen anderen "
                                     "Mitarbeiter zum Admin.");
    }
    const QJsonObject args{{"p_user_id", targetId}, {"p_role", role}};
    const Response r = co_await m_client->execute(m_client->rpc(QStringLiteral("set_member_role"), args));
    co_return r.ok() ? QString() : r.error.message;
}

QCoro::Task<QString> AuthProvider::removeMemberAsync(QString targetId)
{
    QString err;
    const QString current = co_await targetRole(targetId, &err);
    if (!err.isEmpty())
        co_return err;
    if (m_organization.value("owner_id").toString() == targetId)
        co_return QStringLiteral("Der Besitzer kann nicht aus dem Betrieb entfernt werden.");
    if (current == QLatin1String("admin")) {
        const int admins = co_await adminCount(&err);
        if (!err.isEmpty())
            co_return err;
        if (admins <= 1)
            co_return QStringLiteral("Der letzte Admin kann nicht entfernt werden. Befördere zuerst einen anderen "
                                     "Mitarbeiter zum Admin.");
    }
    const QJsonObject args{{"p_user_id", targetId}};
    const Response r = co_await m_client->execute(m_client->rpc(QStringLiteral("remove_member_from_org"), args));
    co_return r.ok() ? QString() : r.error.message;
}

QCoro::Task<SitzungenErgebnis> AuthProvider::sitzungenBeendenAsync(QString targetId)
{
    SitzungenErgebnis out;
    if (!m_client->auth()->isSignedIn()) {
        out.fehler = kNichtEingeloggt;
        co_return out;
    }
    const QJsonObject args{{"p_user_id", targetId}};
    const Response r = co_await m_client->execute(m_client->rpc(QStringLiteral("sitzungen_beenden"), args));
    if (!r.ok()) {
        out.fehler = sitzungenBeendenFehler(r.error, adminRoleLabel());
        co_return out;
    }
    out.anzahl = r.data.isDouble() ? int(r.data.toDouble()) : 0;
    co_return out;
}

QCoro::Task<QString> AuthProvider::transferOwnershipAsync(QString targetId)
{
    if (!m_client->auth()->isSignedIn() || m_organization.isEmpty())
        co_return kNichtEingeloggt;
    if (!isOwner())
        co_return QStringLiteral("Nur der Besitzer kann die Inhaberschaft übertragen");
    QString err;
    const QString role = co_await targetRole(targetId, &err);
    if (role != QLatin1String("admin"))
        co_return QStringLiteral("Der neue Besitzer muss ein Admin (Chef) sein");
    const QJsonObject values{{"owner_id", targetId}};
    const Response r = co_await m_client->execute(
        m_client->from(QStringLiteral("organizations")).update(values).eq("id", m_organization.value("id").toString()));
    if (!r.ok())
        co_return r.error.message;
    patchOrganization(values);
    co_return QString();
}

QCoro::Task<CodeErgebnis> AuthProvider::rotateInviteCodeAsync()
{
    CodeErgebnis out;
    if (!m_client->auth()->isSignedIn()) {
        out.fehler = kNichtEingeloggt;
        co_return out;
    }
    if (m_organization.isEmpty()) {
        out.fehler = QStringLiteral("Kein Betrieb");
        co_return out;
    }
    if (m_profile.value("role").toString() != QLatin1String("admin")) {
        out.fehler = QStringLiteral("Nur der Chef kann den Einladungscode wechseln");
        co_return out;
    }
    static const QRegularExpression taken(QStringLiteral("duplicate key|23505"), QRegularExpression::CaseInsensitiveOption);
    QString last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString code = m_codeGenerator();
        const QJsonObject values{{"invite_code", code}};
        const Response r = co_await m_client->execute(
            m_client->from(QStringLiteral("organizations")).update(values, true).eq("id", m_organization.value("id").toString()));
        if (r.ok() && r.rows().isEmpty()) {
            out.fehler = QStringLiteral("Nur der Chef kann den Einladungscode wechseln");
            co_return out;
        }
        if (r.ok()) {
            patchOrganization(values);
            out.code = code;
            co_return out;
        }
        last = r.error.message;
        if (!taken.match(r.error.message).hasMatch() && !taken.match(r.error.code).hasMatch())
            break;
    }
    out.fehler = last.isEmpty() ? QStringLiteral("Der Code konnte nicht gewechselt werden") : last;
    co_return out;
}

// ------------------------------------------------------------------ own profile

QCoro::Task<QString> AuthProvider::updateTimeDefaultsAsync(QString start, QString end, int breakMinutes)
{
    const QString uid = userId();
    if (uid.isEmpty())
        co_return kNichtEingeloggt;
    const QJsonObject values{{"default_start_time", start}, {"default_end_time", end}, {"default_break_minutes", breakMinutes}};
    const Response r = co_await m_client->execute(m_client->from(QStringLiteral("profiles")).update(values).eq("id", uid));
    if (!r.ok())
        co_return r.error.message;
    QJsonObject p = m_profile;
    for (auto it = values.begin(); it != values.end(); ++it)
        p.insert(it.key(), it.value());
    setProfile(p);
    accountCacheSet(m_store, uid, kProfileCache, p);
    co_return QString();
}

QCoro::Task<QString> AuthProvider::updateBirthdayAsync(QString date)
{
    const QString uid = userId();
    if (uid.isEmpty())
        co_return kNichtEingeloggt;
    const QString iso = validIsoDate(date);
    if (!date.trimmed().isEmpty() && iso.isEmpty())
        co_return QStringLiteral("Bitte gib ein gültiges Datum ein.");
    const QJsonObject values{{"birthday", iso.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(iso)}};
    const Response r = co_await m_client->execute(m_client->from(QStringLiteral("profiles")).update(values).eq("id", uid));
    if (!r.ok())
        co_return r.error.message;
    QJsonObject p = m_profile;
    p.insert("birthday", values.value("birthday"));
    setProfile(p);
    accountCacheSet(m_store, uid, kProfileCache, p);
    co_return QString();
}

// ------------------------------------------------------------------ Organisation settings

QCoro::Task<QString> AuthProvider::updateOrganizationAsync(QJsonObject values, QString notAllowed, bool ownerOnly)
{
    if (!m_client->auth()->isSignedIn())
        co_return kNichtEingeloggt;
    if (m_organization.isEmpty())
        co_return QStringLiteral("Keine Organisation");
    const bool allowed = ownerOnly ? isOwner() : m_profile.value("role").toString() == QLatin1String("admin");
    if (!allowed)
        co_return notAllowed;
    const Response r = co_await m_client->execute(
        m_client->from(QStringLiteral("organizations")).update(values, true).eq("id", m_organization.value("id").toString()));
    if (!r.ok())
        co_return r.error.message;
    // Row security hides a row the caller may not change: nothing written is no success.
    if (r.rows().isEmpty())
        co_return notAllowed;
    patchOrganization(values);
    co_return QString();
}

QCoro::Task<QString> AuthProvider::updateWerkstattSettingsAsync(bool enabled, QString name)
{
    const QString newName = name.trimmed().isEmpty() ? QStringLiteral("Werkstatt") : name.trimmed();
    QString oldName = m_organization.value("werkstatt_name").toString();
    if (oldName.isEmpty())
        oldName = QStringLiteral("Werkstatt");
    const QString orgId = m_organization.value("id").toString();
    const QJsonObject values{{"werkstatt_enabled", enabled}, {"werkstatt_name", newName}};
    const QString err = co_await updateOrganizationAsync(values, kAdminsOnly);
    if (!err.isEmpty())
        co_return err;
    if (newName != oldName) {
        const QJsonObject rename{{"site", newName}};
        const Response r = co_await m_client->execute(m_client->from(QStringLiteral("time_entries"))
                                                          .update(rename)
                                                          .eq("organization_id", orgId)
                                                          .eq("site", oldName)
                                                          .isNull("project_id"));
        if (!r.ok())
            warn(QStringLiteral("Werkstatt"), QStringLiteral("Alte Stundeneinträge nicht umbenannt"), r.error.message);
    }
    co_return QString();
}

QCoro::Task<QString> AuthProvider::updateDailyHoursAsync(double hours)
{
    const QJsonObject values{{"daily_hours", klemmeTagesstunden(hours)}};
    co_return co_await updateOrganizationAsync(values, kAdminsOnly);
}

// ------------------------------------------------------------------ QML forms

QCoro::QmlTask AuthProvider::signIn(const QString &email, const QString &password) { return signInAsync(email, password); }
QCoro::QmlTask AuthProvider::signOut() { return signOutAsync(); }
QCoro::QmlTask AuthProvider::registerAsAdmin(const QString &name, const QString &orgName, const QString &email,
                                             const QString &password, const QString &invitationToken, const QString &trade,
                                             const QVariantMap &details, const QString &birthday,
                                             const QString &termsAcceptedAt)
{
    return registerAsAdminAsync(name, orgName, email, password, invitationToken, trade, details, birthday, termsAcceptedAt);
}
QCoro::QmlTask AuthProvider::registerAsMember(const QString &name, const QString &inviteCode, const QString &email,
                                              const QString &password, const QString &birthday,
                                              const QString &termsAcceptedAt)
{
    return registerAsMemberAsync(name, inviteCode, email, password, birthday, termsAcceptedAt);
}
QCoro::QmlTask AuthProvider::resendConfirmation(const QString &email) { return resendConfirmationAsync(email); }
QCoro::QmlTask AuthProvider::refreshProfile() { return refreshProfileAsync(); }
QCoro::QmlTask AuthProvider::resetPassword(const QString &email) { return resetPasswordAsync(email); }
QCoro::QmlTask AuthProvider::verifyRecoveryCode(const QString &email, const QString &code)
{
    return verifyRecoveryCodeAsync(email, code);
}
QCoro::QmlTask AuthProvider::finishPasswordRecovery() { return finishPasswordRecoveryAsync(); }
QCoro::QmlTask AuthProvider::updatePassword(const QString &newPassword) { return updatePasswordAsync(newPassword); }
QCoro::QmlTask AuthProvider::erneuerePasswort(const QString &newPassword) { return erneuerePasswortAsync(newPassword); }
QCoro::QmlTask AuthProvider::changePassword(const QString &current, const QString &newPassword)
{
    return changePasswordAsync(current, newPassword);
}
QCoro::Task<QVariantMap> AuthProvider::validateInviteCodeAsync(QString code)
{
    return validateCode(QStringLiteral("validate_invite_code"), QStringLiteral("p_code"), code, QStringLiteral("org_name"));
}
QCoro::Task<QVariantMap> AuthProvider::validateInvitationTokenAsync(QString token)
{
    return validateCode(QStringLiteral("validate_invitation_token"), QStringLiteral("p_token"), token,
                        QStringLiteral("company_name"));
}
QCoro::QmlTask AuthProvider::validateInviteCode(const QString &code) { return validateInviteCodeAsync(code); }
QCoro::QmlTask AuthProvider::validateInvitationToken(const QString &token) { return validateInvitationTokenAsync(token); }
QCoro::QmlTask AuthProvider::verifyMfa(const QString &code) { return verifyMfaAsync(code); }
QCoro::QmlTask AuthProvider::enrollMfa(const QString &name)
{
    return enrollMfaAsync(name).then([](MfaEinrichtung e) { return e.toVariant(); });
}
QCoro::QmlTask AuthProvider::confirmMfaEnrollment(const QString &factorId, const QString &code)
{
    return confirmMfaEnrollmentAsync(factorId, code);
}
QCoro::QmlTask AuthProvider::unenrollMfa(const QString &factorId, const QString &code) { return unenrollMfaAsync(factorId, code); }
QCoro::QmlTask AuthProvider::getMfaFactors()
{
    return getMfaFactorsAsync().then([](MfaFaktorListe l) { return l.toVariant(); });
}
QCoro::QmlTask AuthProvider::verwerfeMfaEntwuerfe() { return verwerfeMfaEntwuerfeAsync(); }
QCoro::QmlTask AuthProvider::setMemberRole(const QString &userId, const QString &role) { return setMemberRoleAsync(userId, role); }
QCoro::QmlTask AuthProvider::removeMember(const QString &userId) { return removeMemberAsync(userId); }
QCoro::QmlTask AuthProvider::sitzungenBeenden(const QString &userId)
{
    return sitzungenBeendenAsync(userId).then([](SitzungenErgebnis r) { return r.toVariant(); });
}
QCoro::QmlTask AuthProvider::transferOwnership(const QString &userId) { return transferOwnershipAsync(userId); }
QCoro::QmlTask AuthProvider::rotateInviteCode()
{
    return rotateInviteCodeAsync().then([](CodeErgebnis r) { return r.toVariant(); });
}
QCoro::QmlTask AuthProvider::updateTimeDefaults(const QString &start, const QString &end, int breakMinutes)
{
    return updateTimeDefaultsAsync(start, end, breakMinutes);
}
QCoro::QmlTask AuthProvider::updateBirthday(const QString &date) { return updateBirthdayAsync(date); }

QCoro::QmlTask AuthProvider::updateBundesland(const QString &bundesland)
{
    return updateOrganizationAsync({{"bundesland", bundesland}}, QStringLiteral("Nur Admins können das Bundesland ändern"));
}
QCoro::QmlTask AuthProvider::updateTrades(const QStringList &trades)
{
    return updateOrganizationAsync({{"trades", toJsonArray(trades)}}, QStringLiteral("Nur Admins können die Gewerke ändern"));
}
QCoro::QmlTask AuthProvider::updateEnabledModules(const QVariantMap &modules)
{
    return updateOrganizationAsync({{"enabled_modules", QJsonObject::fromVariantMap(modules)}},
                                   QStringLiteral("Nur Admins können Module ändern"));
}
QCoro::QmlTask AuthProvider::updatePolierPermissions(const QVariantMap &permissions)
{
    return updateOrganizationAsync({{"polier_permissions", QJsonObject::fromVariantMap(permissions)}},
                                   QStringLiteral("Nur Admins können Berechtigungen ändern"));
}
QCoro::QmlTask AuthProvider::updateMemberPermissions(const QVariantMap &permissions)
{
    return updateOrganizationAsync({{"member_permissions", QJsonObject::fromVariantMap(permissions)}},
                                   QStringLiteral("Nur Admins können Berechtigungen ändern"));
}
QCoro::QmlTask AuthProvider::updateRoleLabels(const QVariantMap &labels)
{
    return updateOrganizationAsync({{"role_labels", QJsonObject::fromVariantMap(labels)}},
                                   QStringLiteral("Nur Admins können Rollen-Labels ändern"));
}
QCoro::QmlTask AuthProvider::updateVacationSettings(double daysPerYear, bool accrualEnabled)
{
    return updateOrganizationAsync({{"vacation_days_per_year", daysPerYear}, {"vacation_accrual_enabled", accrualEnabled}},
                                   QStringLiteral("Nur Admins können Urlaubseinstellungen ändern"));
}
QCoro::QmlTask AuthProvider::updateTeamHoursVisible(bool visible)
{
    return updateOrganizationAsync({{"team_hours_visible", visible}}, kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateMfaOnlySellan(bool onlySellan)
{
    return updateOrganizationAsync({{"mfa_only_sellan", onlySellan}}, kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateWerkstattSettings(bool enabled, const QString &name)
{
    return updateWerkstattSettingsAsync(enabled, name);
}
QCoro::QmlTask AuthProvider::updateRoundingMinutes(int roundingMinutes, int pauseRoundingMinutes)
{
    return updateOrganizationAsync({{"rounding_minutes", roundingMinutes}, {"pause_rounding_minutes", pauseRoundingMinutes}},
                                   kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateTaetigkeitEnabled(bool enabled)
{
    return updateOrganizationAsync({{"taetigkeit_enabled", enabled}}, kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateMonthLockEnabled(bool enabled)
{
    return updateOrganizationAsync({{"month_lock_enabled", enabled}}, kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateBalanceStartDate(const QString &date)
{
    const QString iso = validIsoDate(date);
    return updateOrganizationAsync({{"balance_start_date", iso.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(iso)}},
                                   kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateKolonneEnabled(bool enabled)
{
    return updateOrganizationAsync({{"kolonne_enabled", enabled}}, kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateReminderTemplates(const QStringList &templates)
{
    return updateOrganizationAsync({{"reminder_templates", toJsonArray(bereinigeVorlagen(templates))}}, kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateDailyHours(double hours) { return updateDailyHoursAsync(hours); }
QCoro::QmlTask AuthProvider::updateLoehneAbsenceValuation(const QVariant &valuation)
{
    return updateOrganizationAsync({{"loehne_absence_valuation", QJsonValue::fromVariant(valuation)}}, kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateStundenCategoriesEnabled(bool enabled)
{
    return updateOrganizationAsync({{"stunden_categories_enabled", enabled}}, kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateWorkDays(const QVariantList &workDays)
{
    return updateOrganizationAsync({{"work_days", QJsonArray::fromVariantList(workDays)}}, kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateSokaBauPct(double pct)
{
    return updateOrganizationAsync({{"soka_bau_pct", pct}}, kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateWarningThresholds(double warningBudgetPct, double alertBudgetPct,
                                                     double warningOvertimeHours, double alertOvertimeHours)
{
    return updateOrganizationAsync({{"warning_budget_pct", warningBudgetPct},
                                    {"alert_budget_pct", alertBudgetPct},
                                    {"warning_overtime_hours", warningOvertimeHours},
                                    {"alert_overtime_hours", alertOvertimeHours}},
                                   kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateWoodQualityClasses(const QVariantList &classes)
{
    return updateOrganizationAsync({{"wood_quality_classes", QJsonArray::fromVariantList(classes)}}, kAdminsOnly);
}
QCoro::QmlTask AuthProvider::updateTimeTrackingRoles(const QStringList &roles)
{
    return updateOrganizationAsync({{"time_tracking_roles", toJsonArray(roles)}}, kOwnerOnly, true);
}

} // namespace tarnel::account
