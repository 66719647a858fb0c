/*
 * Exposes the account rules to QML as a stateless singleton. Constant properties return the shared
 * constants. Each invokable converts QML values (variants, maps, strings) into the pure functions'
 * argument types, and converts their results back into maps or strings. Link addresses are looked
 * up on each read: first an application property, then QSettings, then a built-in default.
 * errorText and resultValue unpack the {ok, value, error} maps that service calls hand to screens,
 * whether they arrive as plain maps or as wrapped JavaScript values.
 */
#include "account/accountrulesqml.h"
#include "account/accountrules.h"

#include <QCoreApplication>
#include <QJSValue>
#include <QJsonObject>
#include <QSettings>

namespace tarnel::account {

namespace {
// An empty application property falls through to the settings, and an empty setting falls through
// to the fallback. Without an application object the property step is skipped.
QString configured(const char *property, const char *settingsKey, const char *fallback)
{
    if (auto *app = QCoreApplication::instance()) {
        const QString v = app->property(property).toString();
        if (!v.isEmpty())
            return v;
    }
    const QString s = QSettings().value(QString::fromUtf8(settingsKey)).toString();
    return s.isEmpty() ? QString::fromUtf8(fallback) : s;
}
} // namespace

AccountRules::AccountRules(QObject *parent) : QObject(parent)
{ }

int AccountRules::passwordMinLength() const
{
    return kPasswordMinLength;
}
QString AccountRules::passwordHint() const
{
    return kPasswordHint;
}
QString AccountRules::passwordPlaceholder() const
{
    return kPasswordPlaceholder;
}
int AccountRules::passwordGraceDays() const
{
    return kPasswordGraceDays;
}
// Converted to double; 32 to the power of 6 is exactly representable as a double.
double AccountRules::inviteCodeCombinations() const
{
    return double(kInviteCodeCombinations);
}

// A fixed list; its order is the order the list is returned in.
QStringList AccountRules::trades() const
{
    return {QStringLiteral("Zimmerei"),
            QStringLiteral("Schreinerei"),
            QStringLiteral("Dachdeckerei"),
            QStringLiteral("Malerbetrieb"),
            QStringLiteral("Elektro"),
            QStringLiteral("Sanitär / Heizung"),
            QStringLiteral("Trockenbau"),
            QStringLiteral("Fliesenleger"),
            QStringLiteral("Maurer"),
            QStringLiteral("Gerüstbau"),
            QStringLiteral("Garten- / Landschaftsbau"),
            QStringLiteral("Metallbau"),
            QStringLiteral("Sonstiges")};
}

QString AccountRules::contactUrl() const
{
    return configured("tarnel.contactUrl", "links/contact", "https://tarnel.de/kontakt");
}
QString AccountRules::termsUrl() const
{
    return configured("tarnel.termsUrl", "links/terms", "https://tarnel.de/agb");
}
QString AccountRules::privacyUrl() const
{
    return configured("tarnel.privacyUrl", "links/privacy", "https://tarnel.de/datenschutz");
}

QVariantMap AccountRules::checkPassword(const QString &password) const
{
    return account::checkPassword(password).toVariant();
}

// An invalid or null `now` means the current time. A weakSince that holds a QDateTime goes
// straight to the date overload. Any other value is converted to a string and parsed, so an empty
// or non-string value means not weak.
QVariantMap AccountRules::passwordDeadline(const QVariant &weakSince, const QVariant &now) const
{
    const QDateTime at = now.isValid() && !now.isNull() ? now.toDateTime() : QDateTime::currentDateTime();
    if (weakSince.metaType().id() == QMetaType::QDateTime)
        return account::passwordDeadline(weakSince.toDateTime(), at).toVariant();
    return account::passwordDeadline(weakSince.toString(), at).toVariant();
}

QString AccountRules::passwordDeadlineText(const QVariantMap &deadline) const
{
    return account::passwordDeadlineText(PasswordDeadline::fromVariant(deadline));
}

// When a status is set but isError() reports false, the message becomes a single space before
// translation. This lets a status-only error such as {status: 429} reach the rule that checks the
// status. If no rule matches, the translation passes that single-space message back.
QString AccountRules::translateAuthError(const QVariantMap &error) const
{
    BackendError e;
    e.code = error.value("code").toString();
    e.message = error.value("message").toString();
    e.status = error.value("status").toInt();
    if (!e.isError() && e.status != 0)
        e.message = QStringLiteral(" ");
    return account::translateAuthError(e);
}

QVariantMap AccountRules::roleLabels(const QVariantMap &organization) const
{
    return account::roleLabels(QJsonObject::fromVariantMap(organization));
}

QString AccountRules::birthdayToIso(const QString &typed) const
{
    return account::birthdayToIso(typed);
}
QString AccountRules::filterBirthday(const QString &typed, const QString &previous) const
{
    return account::filterBirthday(typed, previous);
}
QString AccountRules::filterInviteCode(const QString &typed, int maxLength) const
{
    return account::filterInviteCode(typed, maxLength);
}
QString AccountRules::filterDigits(const QString &typed, int maxLength) const
{
    return account::filterDigits(typed, maxLength);
}

namespace {
// A JavaScript object may arrive wrapped; its plain form.
QVariant plain(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<QJSValue>())
        return v.value<QJSValue>().toVariant();
    return v;
}
} // namespace

// A result marked ok gives an empty string. Otherwise the result is error.message, which is also
// empty when the key is missing or the value is not a map.
QString AccountRules::errorText(const QVariant &value) const
{
    const QVariantMap m = plain(value).toMap();
    if (m.value(QStringLiteral("ok")).toBool())
        return {};
    return m.value(QStringLiteral("error")).toMap().value(QStringLiteral("message")).toString();
}

// A missing value gives an invalid QVariant.
QVariant AccountRules::resultValue(const QVariant &value) const
{
    return plain(value).toMap().value(QStringLiteral("value"));
}

} // namespace tarnel::account
