// The pure account rules: password policy and deadline, error translation, role labels,
// invitation codes, factor names, the refusal codes of member administration, typed birthdays and filters.
#include "account/accountrules.h"

#include <QSet>
#include <QtTest>

using namespace tarnel;
using namespace tarnel::account;

// Qt Test runs each private slot as one test, in declaration order; a slot with a matching _data
// slot runs once per row that the _data slot adds, and QFETCH reads that row's columns by name and
// type.
class TstAccountRules : public QObject {
    Q_OBJECT

private slots:
    void constants();
    void passwordPolicy_data();
    void passwordPolicy();
    void deadline_data();
    void deadline();
    void deadlineAcrossDst();
    void translate_data();
    void translate();
    void roleLabels();
    void inviteCodes();
    void mfaNames_data();
    void mfaNames();
    void sessionEndCodes_data();
    void sessionEndCodes();
    void memberRuleCodes_data();
    void memberRuleCodes();
    void birthday_data();
    void birthday();
    void inputFilters();
};

void TstAccountRules::constants()
{
    // The password length, hint and placeholder are checked as literals, so changing a rule breaks
    // this test until the wording in the hint and the rows below is updated to match.
    QCOMPARE(kPasswordMinLength, 10);
    QCOMPARE(kPasswordGraceDays, 30);
    QCOMPARE(kPasswordHint, QStringLiteral("Mind. 10 Zeichen, Groß- und Kleinbuchstaben, eine Ziffer"));
    QCOMPARE(kPasswordPlaceholder, QStringLiteral("Mind. 10 Zeichen"));
    // QCOMPARE needs both sides to have the same type, so the product starts from qint64; 32 to
    // the sixth is 1,073,741,824, the number of six-character codes over a 32-character alphabet.
    QCOMPARE(kInviteCodeCombinations, qint64(32) * 32 * 32 * 32 * 32 * 32);
    // qstrlen returns an unsigned count, hence the unsigned literal; the alphabet must hold
    // exactly 32 characters or the combination count above no longer describes it.
    QCOMPARE(qstrlen(kInviteCodeAlphabet), 32u);
}

void TstAccountRules::passwordPolicy_data()
{
    QTest::addColumn<QString>("password");
    // Ids are joined with commas in the order the check reports them, so an empty string means no
    // requirement was met.
    QTest::addColumn<QString>("met"); // ids met, in order
    QTest::addColumn<QString>("errorText");
    // The error text lists the missing requirements in the fixed order length, lower case, upper
    // case, digit, joined by commas with "und" before the last.
    QTest::newRow("empty")
        << QString() << ""
        << "Es fehlt noch: 10 Zeichen oder mehr, ein Kleinbuchstabe, ein Großbuchstabe und eine Ziffer.";
    QTest::newRow("only digit missing") << "Abcdefghij"
                                        << "laenge,klein,gross"
                                        << "Es fehlt noch: eine Ziffer.";
    QTest::newRow("two missing") << "abcdefghij"
                                 << "laenge,klein"
                                 << "Es fehlt noch: ein Großbuchstabe und eine Ziffer.";
    QTest::newRow("all met") << "Abcdefghi1"
                             << "laenge,klein,gross,ziffer"
                             << "";
    // Nine characters is one short of the minimum, so only the length requirement fails and the
    // sentence names just that one.
    QTest::newRow("nine chars") << "Abcdefgh1"
                                << "klein,gross,ziffer"
                                << "Es fehlt noch: 10 Zeichen oder mehr.";
    // Ä, Ö and Ü count as upper case and ß as lower case, so this ten-character string meets every
    // requirement.
    QTest::newRow("umlauts count") << QStringLiteral("ÄÖÜßßßßßß1") << "laenge,klein,gross,ziffer"
                                   << "";
    // Accented letters outside the German umlauts count as neither case; only the length and the
    // two digits are met here.
    QTest::newRow("other letters do not") << QStringLiteral("ÉÈÊéèêçñ01") << "laenge,ziffer"
                                          << "Es fehlt noch: ein Kleinbuchstabe und ein Großbuchstabe.";
}

void TstAccountRules::passwordPolicy()
{
    QFETCH(QString, password);
    QFETCH(QString, met);
    QFETCH(QString, errorText);
    const PasswordCheck p = checkPassword(password);
    // Every password, including the empty one, yields all four requirements, each marked met or
    // not; only their met flags differ.
    QCOMPARE(p.requirements.size(), 4);
    QStringList ids, metIds;
    for (const auto &a : p.requirements) {
        ids << a.id;
        if (a.met)
            metIds << a.id;
    }
    QCOMPARE(ids, QStringList({"laenge", "klein", "gross", "ziffer"}));
    QCOMPARE(metIds.join(','), met);
    QCOMPARE(p.errorText, errorText);
    // The overall flag and the error text must agree: met exactly when nothing is missing.
    QCOMPARE(p.met, errorText.isEmpty());
}

void TstAccountRules::deadline_data()
{
    QTest::addColumn<QString>("weakSince");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("weak");
    QTest::addColumn<int>("daysLeft");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<QString>("text");
    // The helper builds a local-time moment in 2026 for the given month, day and hour; since holds
    // 1 March 10:00 local, sent as a UTC ISO string as the backend would store it.
    const auto local = [](int m, int d, int h) { return QDateTime(QDate(2026, m, d), QTime(h, 0)); };
    const QString since = local(3, 1, 10).toUTC().toString(Qt::ISODate);
    // An empty or unparsable timestamp means the password is not flagged: not weak, zero days, not
    // expired, no text.
    QTest::newRow("none") << QString() << local(3, 30, 12) << false << 0 << false << QString();
    QTest::newRow("garbage") << "gestern" << local(3, 30, 12) << false << 0 << false << QString();
    // The deadline is 30 days after 1 March 10:00, so 31 March 10:00; at 30 March 12:00 only 22
    // hours remain, which rounds up to 1 day and selects the shorter last-day wording.
    QTest::newRow("last day") << since << local(3, 30, 12) << true << 1 << false
                              << "Dein Passwort ist zu schwach. Letzter Tag zum Ändern: 31.03.2026.";
    // On 2 March at 10:00 exactly 29 whole days remain, so no rounding happens and the longer
    // wording with the day count is used.
    QTest::newRow("early") << since << local(3, 2, 10) << true << 29 << false
                           << "Dein Passwort erfüllt die aktuellen Sicherheitsregeln nicht. Bitte ändere es bis zum "
                              "31.03.2026 (noch 29 Tage).";
    // One minute after the start, 29 days, 23 hours and 59 minutes remain; partial days round up,
    // giving 30 rather than 29.
    QTest::newRow("a minute after start rounds up") << since << local(3, 1, 10).addSecs(60) << true << 30 << false
                                                    << "Dein Passwort erfüllt die aktuellen Sicherheitsregeln nicht. "
                                                       "Bitte ändere es bis zum 31.03.2026 (noch 30 Tage).";
    // When now reaches the deadline, zero days remain and the state switches to expired with its
    // own text.
    QTest::newRow("at the deadline")
        << since << local(3, 31, 10) << true << 0 << true
        << "Dein Passwort erfüllt die Sicherheitsregeln nicht mehr. Bitte lege jetzt ein neues fest.";
    // The format adds three zeros after the milliseconds and a +00 offset, giving a microsecond
    // timestamp with an hour-only offset; it must parse to the same moment as the ISO row.
    QTest::newRow("postgres text form") << local(3, 1, 10).toUTC().toString("yyyy-MM-dd HH:mm:ss.zzz000+00")
                                        << local(3, 30, 12) << true << 1 << false
                                        << "Dein Passwort ist zu schwach. Letzter Tag zum Ändern: 31.03.2026.";
}

void TstAccountRules::deadline()
{
    QFETCH(QString, weakSince);
    QFETCH(QDateTime, now);
    QFETCH(bool, weak);
    QFETCH(int, daysLeft);
    QFETCH(bool, expired);
    QFETCH(QString, text);
    const PasswordDeadline f = passwordDeadline(weakSince, now);
    QCOMPARE(f.weak, weak);
    QCOMPARE(f.daysLeft, daysLeft);
    QCOMPARE(f.expired, expired);
    // A due date string exists exactly when the password is weak, so callers can test the string
    // instead of the flag.
    QCOMPARE(f.dueDate.isEmpty(), !weak);
    // The text is built from the result struct alone, so the same struct always yields the same
    // sentence regardless of the clock.
    QCOMPARE(passwordDeadlineText(f), text);
}

void TstAccountRules::deadlineAcrossDst()
{
    // 30 calendar days keep the local time of day, whatever the offset does in between.
    qputenv("TZ", "Europe/Berlin");
    const QDateTime since(QDate(2026, 3, 15), QTime(10, 0));
    // Passing the same moment as start and now makes the result depend only on the deadline
    // arithmetic; between 15 March and 14 April the Berlin offset moves from +1 to +2 hours, so
    // adding a fixed 720 hours would land at 11:00 instead of 10:00.
    const PasswordDeadline f = passwordDeadline(since, since);
    QCOMPARE(f.deadline.toLocalTime().time(), QTime(10, 0));
    QCOMPARE(f.dueDate, QStringLiteral("14.04.2026"));
}

void TstAccountRules::translate_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    // When a known code is present it decides the text, so the unrelated message "x" is ignored.
    QTest::newRow("credentials code") << "invalid_credentials"
                                      << "x" << 400 << "E-Mail-Adresse oder Passwort stimmt nicht.";
    // Without a code the English message is matched instead, so both routes must give the same
    // German sentence.
    QTest::newRow("credentials text") << ""
                                      << "Invalid login credentials" << 400
                                      << "E-Mail-Adresse oder Passwort stimmt nicht.";
    QTest::newRow("not confirmed")
        << ""
        << "Email not confirmed" << 400
        << "Deine E-Mail-Adresse ist noch nicht bestätigt. Schau in dein Postfach — auch im Spam-Ordner.";
    QTest::newRow("exists")
        << ""
        << "A user with this email address has already been registered" << 422
        << "Für diese E-Mail-Adresse gibt es bereits ein Konto. Melde dich an oder setze dein Passwort zurück.";
    QTest::newRow("bad address") << ""
                                 << "Unable to validate email address: invalid format" << 400
                                 << "Diese E-Mail-Adresse sieht nicht richtig aus. Bitte prüfe die Schreibweise.";
    QTest::newRow("signups off")
        << "signup_disabled"
        << "" << 422 << "Neue Registrierungen sind derzeit nicht möglich. Bitte wende dich an den Tarnel-Support.";
    QTest::newRow("aal2")
        << ""
        << "AAL2 required to enroll a new factor" << 403
        << "Zum Hinzufügen eines weiteren Wegs musst du zuerst mit einem Code aus einem bestehenden Weg bestätigen.";
    // The weak_password code with a leaked-password message gets the data-breach explanation,
    // while the length message below gets the policy text built from the password hint.
    QTest::newRow("pwned")
        << "weak_password"
        << "Password is known to be weak and easy to guess" << 422
        << "Dieses Passwort taucht in bekannten Datenlecks auf und ist dadurch unsicher — auch wenn es "
           "kompliziert aussieht. Bitte wähle ein anderes.";
    QTest::newRow("weak")
        << ""
        << "Password should be at least 10 characters" << 422
        << "Das Passwort erfüllt die Regeln nicht: Mind. 10 Zeichen, Groß- und Kleinbuchstaben, eine Ziffer.";
    QTest::newRow("same") << "same_password"
                          << "" << 422 << "Das neue Passwort ist dasselbe wie das alte. Bitte wähle ein anderes.";
    QTest::newRow("totp")
        << ""
        << "Invalid TOTP code entered" << 422
        << "Der Code aus der Authenticator-App stimmt nicht. Er wechselt alle 30 Sekunden — nimm den, der "
           "gerade angezeigt wird.";
    QTest::newRow("no factor") << "mfa_factor_not_found"
                               << "Factor not found" << 404
                               << "Für dieses Konto ist keine Zwei-Faktor-Anmeldung eingerichtet.";
    QTest::newRow("too many factors")
        << ""
        << "Too many enrolled MFA factors" << 422
        << "Es sind bereits zu viele Geräte für die Zwei-Faktor-Anmeldung hinterlegt. Entferne zuerst eines.";
    QTest::newRow("otp") << ""
                         << "Token has expired or is invalid" << 403
                         << "Der Code ist ungültig oder abgelaufen. Bitte fordere einen neuen an.";
    // The number of seconds is taken from the message and put into the German sentence, so 42 here
    // must appear as 42 in the result.
    QTest::newRow("after 42 seconds") << ""
                                      << "For security purposes, you can only request this after 42 seconds." << 429
                                      << "Zu viele Versuche. Bitte warte 42 Sekunden und probiere es dann noch einmal.";
    QTest::newRow("mail rate")
        << "over_email_send_rate_limit"
        << "Email rate limit exceeded" << 429
        << "Es wurden gerade zu viele E-Mails verschickt. Bitte versuche es in einer Stunde noch einmal.";
    QTest::newRow("request rate") << ""
                                  << "Request rate limit reached" << 400
                                  << "Zu viele Versuche in kurzer Zeit. Bitte warte ein paar Minuten.";
    // An unrecognised message with status 429 still gets the generic rate-limit text, so the
    // status acts as a fallback when neither code nor message matches.
    QTest::newRow("status 429") << ""
                                << "Slow down" << 429
                                << "Zu viele Versuche in kurzer Zeit. Bitte warte ein paar Minuten.";
    // Status 0 with the "Failed to fetch" message is treated as having no connection.
    QTest::newRow("network") << ""
                             << "Failed to fetch" << 0
                             << "Keine Verbindung zum Server. Prüfe dein Netz und versuche es noch einmal.";
    QTest::newRow("session") << "session_not_found"
                             << "Session not found" << 401
                             << "Deine Anmeldung ist abgelaufen. Bitte melde dich neu an.";
    // An unknown message with no code passes through unchanged rather than being replaced by a
    // generic text.
    QTest::newRow("other") << ""
                           << "Irgendwas" << 500 << "Irgendwas";
    // An unknown code with an empty message falls back to the generic sign-in error, so the result
    // is never empty for a real error.
    QTest::newRow("no message") << "teapot"
                                << "" << 418 << "Unbekannter Fehler bei der Anmeldung.";
}

void TstAccountRules::translate()
{
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(int, status);
    QFETCH(QString, expected);
    BackendError e = BackendError::make(message, code, status);
    QCOMPARE(translateAuthError(e), expected);
    // A default-constructed error means there is no error, and it translates to an empty string.
    QCOMPARE(translateAuthError(BackendError()), QString());
    // No HTTP reply at all (the desktop's failed fetch).
    BackendError offline = BackendError::make(QStringLiteral("Connection refused"));
    // With the network flag set, the message text is not used; the flag alone selects the
    // no-connection sentence.
    offline.network = true;
    QCOMPARE(translateAuthError(offline),
             QStringLiteral("Keine Verbindung zum Server. Prüfe dein Netz und versuche es noch einmal."));
}

void TstAccountRules::roleLabels()
{
    const QVariantMap defaults{{"admin", "Chef"}, {"polier", "Teamleiter"}, {"member", "Mitarbeiter"}};
    // An empty object, an empty role_labels object and a null value all fall back to the three
    // defaults.
    QCOMPARE(account::roleLabels({}), defaults);
    QCOMPARE(account::roleLabels(QJsonObject{{"role_labels", QJsonObject{}}}), defaults);
    QCOMPARE(account::roleLabels(QJsonObject{{"role_labels", QJsonValue::Null}}), defaults);
    const QVariantMap own =
        account::roleLabels(QJsonObject{{"role_labels", QJsonObject{{"polier", "Vorarbeiter"}, {"admin", ""}}}});
    QCOMPARE(own.value("admin").toString(), QStringLiteral("Chef"));
    QCOMPARE(own.value("polier").toString(), QStringLiteral("Vorarbeiter"));
    QCOMPARE(own.value("member").toString(), QStringLiteral("Mitarbeiter"));
}

void TstAccountRules::inviteCodes()
{
    QSet<QChar> seen;
    QSet<QString> codes;
    // 2000 codes give 12,000 characters, enough that each of the 32 characters appears with near
    // certainty, while each code must still pass the validator.
    for (int i = 0; i < 2000; ++i) {
        const QString c = generateInviteCode();
        QVERIFY2(isInviteCode(c), qPrintable(c));
        for (QChar ch : c)
            seen.insert(ch);
        codes.insert(c);
    }
    // Every letter of the alphabet turns up, none outside it (I, O, 0, 1 never).
    QCOMPARE(seen.size(), 32);
    // With about 1.07 billion possible codes, 2000 draws are expected to collide about 0.002
    // times, so allowing up to ten duplicates keeps the test stable without hiding a broken
    // generator.
    QVERIFY(codes.size() > 1990);
    // Rejected in turn: a digit outside the alphabet, a letter outside it, lower case, and seven
    // characters instead of six.
    QVERIFY(!isInviteCode("ABCDE0"));
    QVERIFY(!isInviteCode("ABCDEI"));
    QVERIFY(!isInviteCode("abcdef"));
    QVERIFY(!isInviteCode("ABCDEFG"));
}

void TstAccountRules::mfaNames_data()
{
    QTest::addColumn<QString>("wish");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    // A name that is blank after trimming falls back to Authenticator.
    QTest::newRow("empty") << "  " << QStringList() << "Authenticator";
    QTest::newRow("trimmed") << " 1Password " << QStringList() << "1Password";
    // Overlong names are cut to their first 40 characters.
    QTest::newRow("cut to 40") << QString(50, 'x') << QStringList() << QString(40, 'x');
    QTest::newRow("taken") << "Handy" << QStringList{"Handy"} << "Handy (2)";
    // Numbering starts at 2 and takes the lowest free number, so with (2) and (4) already used,
    // (3) is chosen rather than (5).
    QTest::newRow("first free number") << "" << QStringList{"Authenticator", "Authenticator (2)", "Authenticator (4)"}
                                       << "Authenticator (3)";
}

void TstAccountRules::mfaNames()
{
    QFETCH(QString, wish);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    QCOMPARE(mfaDisplayName(wish, existing), expected);
}

void TstAccountRules::sessionEndCodes_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("expected");
    // Each refusal code may arrive in the message or in details; both fields are searched.
    QTest::newRow("not authenticated") << "not_authenticated"
                                       << ""
                                       << "Nicht eingeloggt";
    QTest::newRow("not in org") << "not_in_org"
                                << "not_in_org"
                                << "Du gehörst zu keinem Betrieb.";
    // The not_admin text includes the admin label passed by the caller, here Meister.
    QTest::newRow("not admin") << "x"
                               << "not_admin"
                               << "Nur ein Meister darf andere Mitarbeiter abmelden.";
    // user_not_in_org contains not_in_org, so the longer code must be checked first or this row
    // would get the wrong sentence.
    QTest::newRow("user not in org wins") << "user_not_in_org"
                                          << ""
                                          << "Dieser Mitarbeiter gehört nicht zu deinem Betrieb.";
    QTest::newRow("superadmin") << "cannot_target_superadmin"
                                << ""
                                << "Dieses Konto kann nicht abgemeldet werden.";
    // The code is found inside a longer message, so a prefix such as "Fehler: " does not stop the
    // match.
    QTest::newRow("owner") << "Fehler: cannot_target_owner"
                           << ""
                           << "Der Inhaber des Betriebs kann nicht von jemand anderem abgemeldet werden.";
    // With no known code in either field, the message is returned as it is.
    QTest::newRow("unknown") << "permission denied"
                             << ""
                             << "permission denied";
}

void TstAccountRules::sessionEndCodes()
{
    QFETCH(QString, message);
    QFETCH(QString, details);
    QFETCH(QString, expected);
    // The status and the P0001 code are the same for every row, so only message and details decide
    // the text.
    BackendError e = BackendError::make(message, QStringLiteral("P0001"), 400);
    e.details = details;
    QCOMPARE(memberRuleMessage(MemberAction::EndSessions, e, QStringLiteral("Meister")), expected);
}

void TstAccountRules::memberRuleCodes_data()
{
    // The database's refusals as the server hands them on: German message, code in details.
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("expected");
    // Actions travel through the test table as int, since the column type is int, and are cast
    // back in the test slot.
    const int setRole = int(MemberAction::SetRole), remove = int(MemberAction::Remove),
              transfer = int(MemberAction::TransferOwnership);
    // The same refusal code gets a different sentence depending on the action, as these paired
    // rows for changing a role and removing show.
    QTest::newRow("owner keeps the role") << setRole << "x"
                                          << "cannot_target_owner"
                                          << "Die Rolle des Besitzers kann nicht geändert werden.";
    QTest::newRow("owner stays") << remove << "x"
                                 << "cannot_target_owner"
                                 << "Der Besitzer kann nicht aus dem Betrieb entfernt werden.";
    QTest::newRow("last admin demoted") << setRole << "x"
                                        << "last_admin"
                                        << "Der letzte Admin kann nicht zurückgestuft werden. Befördere zuerst einen "
                                           "anderen Mitarbeiter zum Admin.";
    QTest::newRow("last admin removed")
        << remove << "x"
        << "last_admin"
        << "Der letzte Admin kann nicht entfernt werden. Befördere zuerst einen anderen "
           "Mitarbeiter zum Admin.";
    // The transfer texts contain the admin label passed by the test, here Chef, and have no final
    // period.
    QTest::newRow("new owner no admin") << transfer << "x"
                                        << "new_owner_not_admin"
                                        << "Der neue Besitzer muss ein Admin (Chef) sein";
    QTest::newRow("only the owner transfers") << transfer << "x"
                                              << "not_owner"
                                              << "Nur der Besitzer kann die Inhaberschaft übertragen";
    QTest::newRow("second admin changes a role")
        << setRole << "x"
        << "members_owner_only"
        << "Rollen ändern und Mitarbeiter entfernen kann nur der Inhaber des Betriebs.";
    QTest::newRow("second admin removes") << remove << "x"
                                          << "members_owner_only"
                                          << "Rollen ändern und Mitarbeiter entfernen kann nur der Inhaber des "
                                             "Betriebs.";
    // For removal, not_admin gives a fixed sentence that does not use the admin label.
    QTest::newRow("not admin elsewhere") << remove << "x"
                                         << "not_admin"
                                         << "Nur Admins dürfen das.";
    QTest::newRow("unknown") << setRole << "permission denied"
                             << ""
                             << "permission denied";
}

void TstAccountRules::memberRuleCodes()
{
    QFETCH(int, action);
    QFETCH(QString, message);
    QFETCH(QString, details);
    QFETCH(QString, expected);
    BackendError e = BackendError::make(message, QStringLiteral("P0001"), 400);
    e.details = details;
    QCOMPARE(memberRuleMessage(MemberAction(action), e, QStringLiteral("Chef")), expected);
}

void TstAccountRules::birthday_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    // Day and month may have one or two digits; the result is always ISO year-month-day with zero
    // padding.
    QTest::newRow("single digits") << "1.2.1990"
                                   << "1990-02-01";
    QTest::newRow("padded") << "24.12.1985"
                            << "1985-12-24";
    QTest::newRow("leap day") << "29.02.2000"
                              << "2000-02-29";
    // Dates are checked against the calendar, so 29 February exists only in leap years and 31
    // February never does; invalid dates give an empty string.
    QTest::newRow("no leap day") << "29.02.1999"
                                 << "";
    QTest::newRow("31 February") << "31.02.1990"
                                 << "";
    // The year must have four digits; a two-digit year is rejected rather than guessed.
    QTest::newRow("two-digit year") << "1.2.90"
                                    << "";
    // Exactly two points must separate day, month and year.
    QTest::newRow("one point") << "01.021990"
                               << "";
    QTest::newRow("month 13") << "01.13.1990"
                              << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TstAccountRules::birthday()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QCOMPARE(birthdayToIso(typed), sent);
}

void TstAccountRules::inputFilters()
{
    // Birthday: digits and points, a point after the second digit and the fifth character.
    QCOMPARE(filterBirthday("01", "0"), QStringLiteral("01."));
    QCOMPARE(filterBirthday("01.02", "01.0"), QStringLiteral("01.02."));
    QCOMPARE(filterBirthday("01.", "01.0"), QStringLiteral("01.")); // deleting adds nothing
    // Points the user typed after single-digit parts are kept, and no extra point is inserted.
    QCOMPARE(filterBirthday("1.2.1", "1.2."), QStringLiteral("1.2.1"));
    // Input is capped at ten characters, the length of dd.mm.yyyy.
    QCOMPARE(filterBirthday("01.02.19901", "01.02.1990"), QStringLiteral("01.02.1990"));
    // Characters other than digits and points are dropped.
    QCOMPARE(filterBirthday("a1b", ""), QStringLiteral("1"));
    // Invitation codes: letters and digits, upper case; a worker's at most six.
    QCOMPARE(filterInviteCode("ab-3k9", 6), QStringLiteral("AB3K9"));
    QCOMPARE(filterInviteCode("a3k9mxq", 6), QStringLiteral("A3K9MX"));
    // A limit of zero means no length limit, so all twelve letters and digits are kept.
    QCOMPARE(filterInviteCode("abcd-efgh-1234", 0), QStringLiteral("ABCDEFGH1234"));
    // Codes: digits only.
    QCOMPARE(filterDigits("1 2 3 4 5 6", 6), QStringLiteral("123456"));
    // Digits beyond the limit are dropped; spaces are removed before the count.
    QCOMPARE(filterDigits("1234567", 6), QStringLiteral("123456"));
    QCOMPARE(filterDigits("1234 5678 9", 8), QStringLiteral("12345678"));
}

// This macro creates a main function that runs the test class without a GUI application object.
QTEST_GUILESS_MAIN(TstAccountRules)
#include "tst_accountrules.moc"
