#pragma once
// Pure account rules: password policy and its deadline, translation of authentication errors,
// role labels, invitation codes, the second factor's display names, the refusal codes of the
// member administration functions, and the typed-date and input filters of the sign-up screens.
// No I/O, no QObject: tested with plain tables of cases.
#include "core/backenderror.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tarnel::account {

inline constexpr int kPasswordMinLength = 10;
inline constexpr int kPasswordGraceDays = 30;
// 32 letters to the power of 6.
inline constexpr qint64 kInviteCodeCombinations = 1073741824;
inline constexpr int kInviteCodeLength = 6;
inline constexpr char kInviteCodeAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

inline const QString kPasswordHint =
    QStringLiteral("Mind. %1 Zeichen, Groß- und Kleinbuchstaben, eine Ziffer").arg(kPasswordMinLength);
inline const QString kPasswordPlaceholder = QStringLiteral("Mind. %1 Zeichen").arg(kPasswordMinLength);

struct PasswordRequirement {
    QString id; // "laenge", "klein", "gross", "ziffer"
    QString text;
    bool met = false;
};

// The screens read the map keys "requirements" ({id, text, met}), "met" and "errorText".
struct PasswordCheck {
    QList<PasswordRequirement> requirements;
    bool met = false;
    QString errorText; // empty when all are met
    QVariantMap toVariant() const;
};

PasswordCheck checkPassword(const QString &password);

// The screens read the map keys "weak", "daysLeft", "expired" and "dueDate".
struct PasswordDeadline {
    bool weak = false;
    int daysLeft = 0;
    bool expired = false;
    QString dueDate;    // "dd.MM.yyyy" or empty
    QDateTime deadline; // invalid when not weak
    QVariantMap toVariant() const;
    static PasswordDeadline fromVariant(const QVariantMap &m);
};

// `weakSince` is the stored ISO timestamp (or empty / invalid = not weak).
PasswordDeadline passwordDeadline(const QString &weakSince, const QDateTime &now);
PasswordDeadline passwordDeadline(const QDateTime &weakSince, const QDateTime &now);
QString passwordDeadlineText(const PasswordDeadline &deadline);

// The German message for an authentication error; empty for no error.
QString translateAuthError(const BackendError &error);
// The same error carrying the German message (for results handed to screens).
BackendError translatedAuthError(const BackendError &error);

// The default labels overlaid with the Organisation's `role_labels`.
QVariantMap roleLabels(const QJsonObject &organization);
QString roleLabel(const QJsonObject &organization, const QString &role);

// Six characters drawn from the OS random source.
QString generateInviteCode();
bool isInviteCode(const QString &code);

// The display name of a new TOTP factor: trimmed, cut to 40, "Authenticator" when empty,
// " (n)" appended from 2 on while the name is taken.
QString mfaDisplayName(const QString &wish, const QStringList &existingNames);

// The member administration calls whose refusals the database reports by code.
enum class MemberAction { SetRole, Remove, EndSessions, TransferOwnership };

// The German text for a refused member action: the most specific known code found in the
// error's message, details or hint (the database functions put it there), else the backend's
// message. The one table of these codes and texts lives here.
QString memberRuleMessage(MemberAction action, const BackendError &error, const QString &adminLabel);

// A date typed as "YYYY-MM-DD", trimmed; empty unless it is a real calendar date.
QString validIsoDate(const QString &text);

// "1.2.1990" -> "1990-02-01"; empty unless it is a real date with a four-digit year.
QString birthdayToIso(const QString &typed);

// Input filters of the screens. `previous` is the field's previous text.
QString filterBirthday(const QString &typed, const QString &previous);
QString filterInviteCode(const QString &typed, int maxLength); // maxLength <= 0: no limit
QString filterDigits(const QString &typed, int maxLength);

} // namespace tarnel::account
