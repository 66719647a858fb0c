/*
 * Implements the account rules as pure functions over Qt value types. They cover the password
 * requirements and the grace deadline for a weak password, German texts for authentication and
 * member-administration errors, role labels, invitation codes, second-factor names, and the
 * filters for typed dates and codes. Screens receive results as QVariantMaps through toVariant,
 * and PasswordDeadline::fromVariant reads such a map back. The string overload of passwordDeadline
 * only parses its timestamp and then hands over to the QDateTime overload. Letter classes are
 * fixed ASCII ranges plus German umlauts, not Unicode categories.
 */
#include "account/accountrules.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVariantList>
#include <cmath>
#include <optional>

namespace tarnel::account {

namespace {
// Stops at the first character the predicate accepts; an empty string gives false.
bool anyOf(const QString &s, bool (*pred)(QChar))
{
    for (QChar c : s)
        if (pred(c))
            return true;
    return false;
}
// A letter outside a–z and these four German letters, such as 'é', counts as neither lower nor
// upper case, so it meets no letter requirement. 'ß' has no upper-case partner in isUpper.
bool isLower(QChar c)
{
    return (c >= u'a' && c <= u'z') || c == u'ä' || c == u'ö' || c == u'ü' || c == u'ß';
}
bool isUpper(QChar c)
{
    return (c >= u'A' && c <= u'Z') || c == u'Ä' || c == u'Ö' || c == u'Ü';
}
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Puts commas between the parts and "und" before the last one: ["a","b","c"] gives "a, b und c". A
// single part comes back unchanged, and an empty list gives an empty string.
QString joinGerman(const QStringList &parts)
{
    if (parts.size() <= 1)
        return parts.join(QString());
    return parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" und ") + parts.last();
}

bool has(const QString &text, const QString &pattern)
{
    return text.contains(pattern, Qt::CaseInsensitive);
}
// Compiles the pattern on each call and matches without regard to case.
bool matches(const QString &text, const char *regex)
{
    return QRegularExpression(QString::fromUtf8(regex), QRegularExpression::CaseInsensitiveOption)
        .match(text)
        .hasMatch();
}
} // namespace

// Each requirement becomes a map {id, text, met}, in the order checkPassword sets: length, lower
// case, upper case, digit.
QVariantMap PasswordCheck::toVariant() const
{
    QVariantList list;
    for (const auto &a : requirements)
        list.append(QVariantMap{{"id", a.id}, {"text", a.text}, {"met", a.met}});
    return QVariantMap{{"requirements", list}, {"met", met}, {"errorText", errorText}};
}

// Each of the four requirements is checked on its own, so a screen can tick them one by one. The
// error text names only the unmet ones, in the same order. Example: "abcdefghij" meets length and
// lower case and gives "Es fehlt noch: ein Großbuchstabe und eine Ziffer." Length counts UTF-16
// code units, so a character outside the Basic Multilingual Plane counts as two.
PasswordCheck checkPassword(const QString &password)
{
    PasswordCheck p;
    p.requirements = {
        {QStringLiteral("laenge"), QStringLiteral("%1 Zeichen oder mehr").arg(kPasswordMinLength),
         password.size() >= kPasswordMinLength},
        {QStringLiteral("klein"), QStringLiteral("ein Kleinbuchstabe"), anyOf(password, isLower)},
        {QStringLiteral("gross"), QStringLiteral("ein Großbuchstabe"), anyOf(password, isUpper)},
        {QStringLiteral("ziffer"), QStringLiteral("eine Ziffer"), anyOf(password, isDigit)},
    };
    QStringList missing;
    for (const auto &a : p.requirements)
        if (!a.met)
            missing << a.text;
    // met is true only when nothing is missing; errorText then stays empty.
    p.met = missing.isEmpty();
    if (!p.met)
        p.errorText = QStringLiteral("Es fehlt noch: ") + joinGerman(missing) + QStringLiteral(".");
    return p;
}

QVariantMap PasswordDeadline::toVariant() const
{
    return QVariantMap{{"weak", weak},
                       {"daysLeft", daysLeft},
                       {"expired", expired},
                       {"dueDate", dueDate.isEmpty() ? QVariant() : QVariant(dueDate)}};
}

// Missing keys fall back to false, 0 and an empty string. The deadline field is not restored, so a
// trip through the map keeps only the four fields the screens read.
PasswordDeadline PasswordDeadline::fromVariant(const QVariantMap &m)
{
    PasswordDeadline f;
    f.weak = m.value("weak").toBool();
    f.daysLeft = m.value("daysLeft").toInt();
    f.expired = m.value("expired").toBool();
    f.dueDate = m.value("dueDate").toString();
    return f;
}

// An empty or blank string means not weak and returns the default. Parsing tries ISO with
// milliseconds, then plain ISO, then the space-separated database form. If all three fail, the
// invalid QDateTime makes the other overload return not weak as well.
PasswordDeadline passwordDeadline(const QString &weakSince, const QDateTime &now)
{
    const QString s = weakSince.trimmed();
    if (s.isEmpty())
        return {};
    QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(s, Qt::ISODate);
    if (!t.isValid()) {
        // PostgreSQL writes "2026-03-01 10:00:00.123456+00"; bring it into ISO form.
        static const QRegularExpression pg(
            QStringLiteral(R"(^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2}:\d{2})(?:\.(\d+))?(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
        const auto m = pg.match(s);
        if (m.hasMatch()) {
            // A three-character offset such as "+02" becomes "+02:00" before parsing.
            QString tz = m.captured(4);
            if (tz.size() == 3)
                tz += QStringLiteral(":00");
            // Fractional seconds are cut or padded to exactly three digits: ".123456" gives "123",
            // ".5" gives "500", and no fraction gives "000".
            const QString ms = (m.captured(3) + QStringLiteral("000")).left(3);
            // A timestamp without an offset is read as UTC, because "Z" is appended.
            t = QDateTime::fromString(m.captured(1) + u'T' + m.captured(2) + u'.' + ms
                                          + (tz.isEmpty() ? QStringLiteral("Z") : tz),
                                      Qt::ISODateWithMs);
        }
    }
    return passwordDeadline(t, now);
}

// An invalid weakSince means not weak: weak, expired and daysLeft keep their false/0 defaults and
// dueDate stays empty.
PasswordDeadline passwordDeadline(const QDateTime &weakSince, const QDateTime &now)
{
    PasswordDeadline f;
    if (!weakSince.isValid())
        return f;
    f.weak = true;
    // Calendar days in local time, so the deadline keeps the local time of day across DST.
    f.deadline = weakSince.toLocalTime().addDays(kPasswordGraceDays);
    const qint64 leftMs = now.msecsTo(f.deadline);
    // Days left are rounded up, so any part of a day counts as a whole day. Example: the deadline
    // is 46 hours away, which is 1.92 days, so daysLeft is 2. At or after the deadline, daysLeft
    // is 0 and expired is set.
    f.daysLeft = leftMs <= 0 ? 0 : int(std::ceil(double(leftMs) / 86400000.0));
    f.expired = leftMs <= 0;
    // dueDate is the deadline's local calendar date in German day.month.year order.
    f.dueDate = f.deadline.date().toString(QStringLiteral("dd.MM.yyyy"));
    return f;
}

// Picks one of three texts by urgency: expired, last day (daysLeft of 1 or less), or the general
// reminder with the date and the number of days. A password that is not weak gives an empty
// string.
QString passwordDeadlineText(const PasswordDeadline &deadline)
{
    if (!deadline.weak)
        return {};
    if (deadline.expired)
        return QStringLiteral(
            "Dein Passwort erfüllt die Sicherheitsregeln nicht mehr. Bitte lege jetzt ein neues fest.");
    if (deadline.daysLeft <= 1)
        return QStringLiteral("Dein Passwort ist zu schwach. Letzter Tag zum Ändern: ") + deadline.dueDate
               + QStringLiteral(".");
    return QStringLiteral("Dein Passwort erfüllt die aktuellen Sicherheitsregeln nicht. Bitte ändere es bis zum ")
           + deadline.dueDate + QStringLiteral(" (noch ") + QString::number(deadline.daysLeft)
           + QStringLiteral(" Tage).");
}

// Copies the whole error and replaces only its message, so code, status and the other fields stay
// as they were.
BackendError translatedAuthError(const BackendError &error)
{
    BackendError e = error;
    e.message = translateAuthError(error);
    return e;
}

// Rules are checked in order and the first match wins, so reordering them changes the results.
// Codes are compared trimmed and lower-cased; message tests are case-insensitive substring or
// regex matches. One line can match on either the code or the message text.
QString translateAuthError(const BackendError &error)
{
    if (!error.isError())
        return {};
    const QString code = error.code.trimmed().toLower();
    const QString msg = error.message;
    const auto codeIs = [&](const char *c) { return code == QLatin1String(c); };

    if (codeIs("invalid_credentials") || has(msg, QStringLiteral("invalid login credentials")))
        return QStringLiteral("E-Mail-Adresse oder Passwort stimmt nicht.");
    if (codeIs("email_not_confirmed") || has(msg, QStringLiteral("email not confirmed")))
        return QStringLiteral(
            "Deine E-Mail-Adresse ist noch nicht bestätigt. Schau in dein Postfach — auch im Spam-Ordner.");
    if (codeIs("user_already_exists") || has(msg, QStringLiteral("user already registered"))
        || has(msg, QStringLiteral("already been registered")))
        return QStringLiteral(
            "Für diese E-Mail-Adresse gibt es bereits ein Konto. Melde dich an oder setze dein Passwort zurück.");
    if (has(msg, QStringLiteral("unable to validate email address")) || has(msg, QStringLiteral("invalid format")))
        return QStringLiteral("Diese E-Mail-Adresse sieht nicht richtig aus. Bitte prüfe die Schreibweise.");
    if (codeIs("signup_disabled") || has(msg, QStringLiteral("signups not allowed")))
        return QStringLiteral(
            "Neue Registrierungen sind derzeit nicht möglich. Bitte wende dich an den Tarnel-Support.");
    if (has(msg, QStringLiteral("aal2 required")) || has(msg, QStringLiteral("insufficient aal")))
        return QStringLiteral(
            "Zum Hinzufügen eines weiteren Wegs musst du zuerst mit einem Code aus einem bestehenden Weg bestätigen.");
    // This rule comes before the weak_password code test, so a weak_password error whose message
    // mentions a leak gets the leak text.
    if (has(msg, QStringLiteral("known to be weak")) || has(msg, QStringLiteral("easy to guess"))
        || has(msg, QStringLiteral("pwned")) || has(msg, QStringLiteral("leaked")))
        return QStringLiteral(
            "Dieses Passwort taucht in bekannten Datenlecks auf und ist dadurch unsicher — auch wenn es "
            "kompliziert aussieht. Bitte wähle ein anderes.");
    if (codeIs("weak_password") || has(msg, QStringLiteral("password should be at least"))
        || has(msg, QStringLiteral("character of each")))
        return QStringLiteral("Das Passwort erfüllt die Regeln nicht: ") + kPasswordHint + QStringLiteral(".");
    if (codeIs("same_password") || has(msg, QStringLiteral("should be different from the old password")))
        return QStringLiteral("Das neue Passwort ist dasselbe wie das alte. Bitte wähle ein anderes.");
    if (codeIs("mfa_verification_failed") || has(msg, QStringLiteral("invalid totp"))
        || has(msg, QStringLiteral("totp code")) || has(msg, QStringLiteral("invalid code"))
        || has(msg, QStringLiteral("verification failed")))
        return QStringLiteral(
            "Der Code aus der Authenticator-App stimmt nicht. Er wechselt alle 30 Sekunden — nimm den, der "
            "gerade angezeigt wird.");
    if (codeIs("mfa_factor_not_found") || has(msg, QStringLiteral("factor not found")))
        return QStringLiteral("Für dieses Konto ist keine Zwei-Faktor-Anmeldung eingerichtet.");
    if (codeIs("too_many_enrolled_mfa_factors") || matches(msg, "too many.*factors"))
        return QStringLiteral(
            "Es sind bereits zu viele Geräte für die Zwei-Faktor-Anmeldung hinterlegt. Entferne zuerst eines.");
    // The bare "expired" test catches any message containing that word, because it runs before the
    // wait, rate-limit, network and session rules.
    if (codeIs("otp_expired") || has(msg, QStringLiteral("expired")) || matches(msg, "invalid.*otp")
        || matches(msg, "otp.*invalid") || has(msg, QStringLiteral("token has expired")))
        return QStringLiteral("Der Code ist ungültig oder abgelaufen. Bitte fordere einen neuen an.");
    {
        // Picks up a wait such as "... after 37 seconds" and repeats the number: "Bitte warte 37
        // Sekunden …". It runs before the rate-limit rules, so a message that states its wait gets
        // this more exact text.
        static const QRegularExpression wait(QStringLiteral(R"(after\D*?(\d+)\s*seconds?)"),
                                             QRegularExpression::CaseInsensitiveOption);
        const auto m = wait.match(msg);
        if (m.hasMatch())
            return QStringLiteral("Zu viele Versuche. Bitte warte ") + m.captured(1)
                   + QStringLiteral(" Sekunden und probiere es dann noch einmal.");
    }
    if (codeIs("over_email_send_rate_limit") || has(msg, QStringLiteral("email rate limit exceeded")))
        return QStringLiteral(
            "Es wurden gerade zu viele E-Mails verschickt. Bitte versuche es in einer Stunde noch einmal.");
    // Status 429 alone is enough here, even without a matching code or message.
    if (codeIs("over_request_rate_limit") || has(msg, QStringLiteral("request rate limit"))
        || has(msg, QStringLiteral("too many requests")) || error.status == 429)
        return QStringLiteral("Zu viele Versuche in kurzer Zeit. Bitte warte ein paar Minuten.");
    // No HTTP reply at all is the desktop's form of a failed fetch.
    if (error.network || has(msg, QStringLiteral("network request failed"))
        || has(msg, QStringLiteral("failed to fetch")) || has(msg, QStringLiteral("network error"))
        || has(msg, QStringLiteral("timeout")))
        return QStringLiteral("Keine Verbindung zum Server. Prüfe dein Netz und versuche es noch einmal.");
    if (codeIs("session_not_found") || has(msg, QStringLiteral("auth session missing"))
        || has(msg, QStringLiteral("session not found")))
        return QStringLiteral("Deine Anmeldung ist abgelaufen. Bitte melde dich neu an.");
    // An unmatched error passes the backend's own message through; only an empty message gets the
    // generic German text.
    return msg.isEmpty() ? QStringLiteral("Unbekannter Fehler bei der Anmeldung.") : msg;
}

// Starts from the three built-in labels. Each non-blank entry of the organisation's role_labels
// then replaces a label or adds a new key. A blank or non-string value is ignored, so "admin": " "
// keeps "Chef".
QVariantMap roleLabels(const QJsonObject &organization)
{
    QVariantMap labels{{"admin", QStringLiteral("Chef")},
                       {"polier", QStringLiteral("Teamleiter")},
                       {"member", QStringLiteral("Mitarbeiter")}};
    const QJsonObject own = organization.value("role_labels").toObject();
    for (auto it = own.begin(); it != own.end(); ++it) {
        const QString label = it.value().toString().trimmed();
        if (!label.isEmpty())
            labels.insert(it.key(), label);
    }
    return labels;
}

// An unknown role returns the role key itself: "gast" stays "gast".
QString roleLabel(const QJsonObject &organization, const QString &role)
{
    return roleLabels(organization).value(role, role).toString();
}

// Draws each character evenly from the 32-character alphabet through bounded(32). That bound has
// to equal the alphabet's length, just as kInviteCodeCombinations has to equal 32 to the power of
// kInviteCodeLength.
QString generateInviteCode()
{
    QString code;
    code.reserve(kInviteCodeLength);
    auto *rng = QRandomGenerator::system();
    for (int i = 0; i < kInviteCodeLength; ++i)
        code.append(QLatin1Char(kInviteCodeAlphabet[rng->bounded(32)]));
    return code;
}

// Accepts only codes of exactly the set length made from the alphabet, compared with case.
// Lower-case input therefore fails, and so does any character the alphabet leaves out, even though
// filterInviteCode keeps all of A–Z and 0–9.
bool isInviteCode(const QString &code)
{
    if (code.size() != kInviteCodeLength)
        return false;
    const QLatin1String alphabet(kInviteCodeAlphabet);
    for (QChar c : code)
        if (!alphabet.contains(c))
            return false;
    return true;
}

// The name is cut to 40 characters before a suffix is added, so a taken 40-character name grows to
// 44 with " (2)". Counting starts at 2 and takes the first free number: with "Handy" and "Handy
// (2)" taken, the result is "Handy (3)". Names are compared with case.
QString mfaDisplayName(const QString &wish, const QStringList &existingNames)
{
    QString base = wish.trimmed().left(40);
    if (base.isEmpty())
        base = QStringLiteral("Authenticator");
    if (!existingNames.contains(base))
        return base;
    for (int n = 2;; ++n) {
        const QString candidate = base + QStringLiteral(" (%1)").arg(n);
        if (!existingNames.contains(candidate))
            return candidate;
    }
}

// Message, details and hint are joined with spaces and searched for each code in table order. A
// row applies when it names no action or names the caller's action, and the first hit wins. That
// is why action-specific rows stand before the generic row with the same code. TransferOwnership
// has no rows of its own, so it only reaches the generic ones.
QString memberRuleMessage(MemberAction action, const BackendError &error, const QString &adminLabel)
{
    const QString text = error.message + u' ' + error.details + u' ' + error.hint;
    struct Row {
        std::optional<MemberAction> action; // none: every action
        const char *code;
        QString message;
    };
    using A = MemberAction;
    // Longer codes first: "user_not_in_org" also contains "not_in_org", "new_owner_not_admin"
    // contains "not_admin".
    const QList<Row> table{
        {std::nullopt, "cannot_target_superadmin", QStringLiteral("Dieses Konto kann nicht abgemeldet werden.")},
        {A::EndSessions, "cannot_target_owner",
         QStringLiteral("Der Inhaber des Betriebs kann nicht von jemand anderem abgemeldet werden.")},
        {A::SetRole, "cannot_target_owner", QStringLiteral("Die Rolle des Besitzers kann nicht geändert werden.")},
        {A::Remove, "cannot_target_owner", QStringLiteral("Der Besitzer kann nicht aus dem Betrieb entfernt werden.")},
        {A::SetRole, "last_admin",
         QStringLiteral("Der letzte Admin kann nicht zurückgestuft werden. Befördere zuerst einen anderen Mitarbeiter "
                        "zum Admin.")},
        {A::Remove, "last_admin",
         QStringLiteral("Der letzte Admin kann nicht entfernt werden. Befördere zuerst einen anderen Mitarbeiter zum "
                        "Admin.")},
        {std::nullopt, "members_owner_only",
         QStringLiteral("Rollen ändern und Mitarbeiter entfernen kann nur der Inhaber des Betriebs.")},
        {std::nullopt, "new_owner_not_admin", QStringLiteral("Der neue Besitzer muss ein Admin (Chef) sein")},
        {std::nullopt, "not_owner", QStringLiteral("Nur der Besitzer kann die Inhaberschaft übertragen")},
        {std::nullopt, "user_not_in_org", QStringLiteral("Dieser Mitarbeiter gehört nicht zu deinem Betrieb.")},
        {std::nullopt, "not_authenticated", QStringLiteral("Nicht eingeloggt")},
        {std::nullopt, "not_in_org", QStringLiteral("Du gehörst zu keinem Betrieb.")},
        {A::EndSessions, "not_admin",
         QStringLiteral("Nur ein ") + adminLabel + QStringLiteral(" darf andere Mitarbeiter abmelden.")},
        {std::nullopt, "not_admin", QStringLiteral("Nur Admins dürfen das.")},
        {A::SetRole, "invalid_role", QStringLiteral("Unbekannte Rolle.")},
    };
    // Codes are plain substring matches, with case, anywhere in the joined text.
    for (const Row &row : table)
        if ((!row.action || *row.action == action) && text.contains(QLatin1String(row.code)))
            return row.message;
    return error.message;
}

// The pattern requires exactly four, two and two digits, so "2024-2-1" fails. The calendar check
// then rejects impossible days such as a February 30. On success the trimmed text itself is
// returned.
QString validIsoDate(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
    const QString t = text.trimmed();
    if (!re.match(t).hasMatch())
        return {};
    return QDate::fromString(t, Qt::ISODate).isValid() ? t : QString();
}

// Day and month may have one or two digits; the year needs four. An impossible date such as 31.4.
// gives an empty string. The output is always zero-padded yyyy-MM-dd.
QString birthdayToIso(const QString &typed)
{
    static const QRegularExpression re(QStringLiteral(R"(^(\d{1,2})\.(\d{1,2})\.(\d{4})$)"));
    const auto m = re.match(typed.trimmed());
    if (!m.hasMatch())
        return {};
    const QDate d(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    if (!d.isValid())
        return {};
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

// Keeps only digits and dots. It then inserts a dot after the day and after the month, but only
// when the text grew compared with previous, so deleting a dot does not bring it straight back.
// Typing "12" gives "12." and "12.03" gives "12.03.". The result is cut to ten characters, the
// length of dd.MM.yyyy.
QString filterBirthday(const QString &typed, const QString &previous)
{
    QString v;
    for (QChar c : typed)
        if (isDigit(c) || c == u'.')
            v.append(c);
    if (v.size() > previous.size()) {
        if (v.size() == 2 && !v.contains(u'.'))
            v.append(u'.');
        else if (v.size() == 5 && v.count(u'.') < 2)
            v.append(u'.');
    }
    return v.left(10);
}

// Upper-cases each character and keeps only A–Z and 0–9, so spaces and dashes drop out. The result
// is cut to maxLength when that is positive.
QString filterInviteCode(const QString &typed, int maxLength)
{
    QString v;
    for (QChar c : typed) {
        const QChar u = c.toUpper();
        if ((u >= u'A' && u <= u'Z') || isDigit(u))
            v.append(u);
    }
    return maxLength > 0 ? v.left(maxLength) : v;
}

// Keeps ASCII digits only; a maxLength of 0 or less means no cut.
QString filterDigits(const QString &typed, int maxLength)
{
    QString v;
    for (QChar c : typed)
        if (isDigit(c))
            v.append(c);
    return maxLength > 0 ? v.left(maxLength) : v;
}

} // namespace tarnel::account
