#pragma once
// Pure account rules: password policy and its deadline, translation of authentication errors,
// role labels, invitation codes, the second factor's display names, the codes of
// "sitzungen_beenden", and the typed-date and input filters of the sign-up screens.
// No I/O, no QObject: tested with plain tables of cases.
#include "core/backenderror.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tarnel::account {

inline constexpr int PASSWORT_MINDESTLAENGE = 10;
inline constexpr int PASSWORT_FRIST_TAGE = 30;
// 32 letters to the power of 6.
inline constexpr qint64 CODE_MOEGLICHKEITEN = 1073741824;
inline constexpr int kEinladungscodeLaenge = 6;
inline constexpr char kEinladungscodeAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

inline const QString PASSWORT_HINWEIS = QStringLiteral("Mind. %1 Zeichen, Groß- und Kleinbuchstaben, eine Ziffer")
                                            .arg(PASSWORT_MINDESTLAENGE);
inline const QString PASSWORT_PLATZHALTER = QStringLiteral("Mind. %1 Zeichen").arg(PASSWORT_MINDESTLAENGE);

struct PasswortAnforderung
{
    QString id;     // "laenge", "klein", "gross", "ziffer"
    QString text;
    bool erfuellt = false;
};

struct PasswortPruefung
{
    QList<PasswortAnforderung> anforderungen;
    bool erfuellt = false;
    QString fehlertext;   // empty when all are met
    QVariantMap toVariant() const;
};

PasswortPruefung pruefePasswort(const QString &passwort);

struct PasswortFrist
{
    bool schwach = false;
    int tageUebrig = 0;
    bool abgelaufen = false;
    QString termin;        // "dd.MM.yyyy" or empty
    QDateTime deadline;    // invalid when not weak
    QVariantMap toVariant() const;
    static PasswortFrist fromVariant(const QVariantMap &m);
};

// `weakSince` is the stored ISO timestamp (or empty / invalid = not weak).
PasswortFrist passwortFrist(const QString &weakSince, const QDateTime &now);
PasswortFrist passwortFrist(const QDateTime &weakSince, const QDateTime &now);
QString passwortFristText(const PasswortFrist &frist);

// The German message for an authentication error; empty for no error.
QString uebersetzeAuthFehler(const BackendError &error);

// The default labels overlaid with the Organisation's `role_labels`.
QVariantMap getRoleLabels(const QJsonObject &organization);
QString roleLabel(const QJsonObject &organization, const QString &role);

// Six characters drawn from the OS random source.
QString erzeugeEinladungscode();
bool istEinladungscode(const QString &code);

// The display name of a new TOTP factor: trimmed, cut to 40, "Authenticator" when empty,
// " (n)" appended from 2 on while the name is taken.
QString mfaAnzeigename(const QString &wunsch, const QStringList &vorhandeneNamen);

// Message for a failed "sitzungen_beenden" call: the most specific known code found in the
// error's message or details, else the backend's message.
QString sitzungenBeendenFehler(const BackendError &error, const QString &adminLabel);

// "1.2.1990" -> "1990-02-01"; empty unless it is a real date with a four-digit year.
QString geburtstagZuIso(const QString &eingabe);

// Input filters of the screens. `vorher` is the field's previous text.
QString filterGeburtstag(const QString &eingabe, const QString &vorher);
QString filterEinladungscode(const QString &eingabe, int maxLaenge);   // maxLaenge <= 0: no limit
QString filterZiffern(const QString &eingabe, int maxLaenge);

} // namespace tarnel::account
