#include "account/accountrulesqml.h"
#include "account/accountrules.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QSettings>

namespace tarnel::account {

namespace {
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

AccountRules::AccountRules(QObject *parent) : QObject(parent) {}

int AccountRules::mindestlaenge() const { return PASSWORT_MINDESTLAENGE; }
QString AccountRules::hinweis() const { return PASSWORT_HINWEIS; }
QString AccountRules::platzhalter() const { return PASSWORT_PLATZHALTER; }
int AccountRules::fristTage() const { return PASSWORT_FRIST_TAGE; }
double AccountRules::codeMoeglichkeiten() const { return double(CODE_MOEGLICHKEITEN); }

QStringList AccountRules::gewerke() const
{
    return {QStringLiteral("Zimmerei"), QStringLiteral("Schreinerei"), QStringLiteral("Dachdeckerei"),
            QStringLiteral("Malerbetrieb"), QStringLiteral("Elektro"), QStringLiteral("Sanitär / Heizung"),
            QStringLiteral("Trockenbau"), QStringLiteral("Fliesenleger"), QStringLiteral("Maurer"),
            QStringLiteral("Gerüstbau"), QStringLiteral("Garten- / Landschaftsbau"), QStringLiteral("Metallbau"),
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

QVariantMap AccountRules::pruefePasswort(const QString &passwort) const
{
    return account::pruefePasswort(passwort).toVariant();
}

QVariantMap AccountRules::passwortFrist(const QVariant &weakSince, const QVariant &now) const
{
    const QDateTime at = now.isValid() && !now.isNull() ? now.toDateTime() : QDateTime::currentDateTime();
    if (weakSince.metaType().id() == QMetaType::QDateTime)
        return account::passwortFrist(weakSince.toDateTime(), at).toVariant();
    return account::passwortFrist(weakSince.toString(), at).toVariant();
}

QString AccountRules::passwortFristText(const QVariantMap &frist) const
{
    return account::passwortFristText(PasswortFrist::fromVariant(frist));
}

QString AccountRules::uebersetzeAuthFehler(const QVariantMap &error) const
{
    BackendError e;
    e.code = error.value("code").toString();
    e.message = error.value("message").toString();
    e.status = error.value("status").toInt();
    if (!e.isError() && e.status != 0)
        e.message = QStringLiteral(" ");
    return account::uebersetzeAuthFehler(e);
}

QVariantMap AccountRules::getRoleLabels(const QVariantMap &organization) const
{
    return account::getRoleLabels(QJsonObject::fromVariantMap(organization));
}

QString AccountRules::geburtstagZuIso(const QString &eingabe) const { return account::geburtstagZuIso(eingabe); }
QString AccountRules::filterGeburtstag(const QString &eingabe, const QString &vorher) const
{
    return account::filterGeburtstag(eingabe, vorher);
}
QString AccountRules::filterEinladungscode(const QString &eingabe, int maxLaenge) const
{
    return account::filterEinladungscode(eingabe, maxLaenge);
}
QString AccountRules::filterZiffern(const QString &eingabe, int maxLaenge) const
{
    return account::filterZiffern(eingabe, maxLaenge);
}

} // namespace tarnel::account
