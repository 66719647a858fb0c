// The projects area's pure rules: tables, formatters, activity texts, relative time, grouping by
// day (over midnight and daylight-saving changes) and the site status feed's rules.
#include "projects/projectrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QtTest>

using namespace tarnel::projects;

namespace {
// Every formatter and grouping test passes this zone explicitly, so results do not depend on the
// machine's local zone. Berlin runs on UTC+1 in winter and UTC+2 in summer, switching in March and
// in October, and the day-grouping rows rely on both switches.
const QTimeZone kBerlin("Europe/Berlin");

// Builds a Berlin wall-clock time from "YYYY-MM-DDTHH:MM:SS". left(10) takes the date, and mid(11)
// skips the 'T' to take the time. A malformed date or time part gives an invalid QDateTime rather
// than an error.
QDateTime berlin(const QString &local)
{
    return QDateTime(QDate::fromString(local.left(10), Qt::ISODate), QTime::fromString(local.mid(11), Qt::ISODate),
                     kBerlin);
}

// Parses literal JSON text into an object. Malformed text, or a top level that is not an object,
// yields an empty QJsonObject, so tests then see every field as missing.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
} // namespace

// Each private slot is one Qt Test case. QtTest first runs the slot with the same name plus _data
// to build rows. The test then reads each row with QFETCH and compares a result against a column
// by name with QTEST.
class TstProjectRules : public QObject {
    Q_OBJECT

private slots:
    void labelTables_data();
    void labelTables();
    void milestones_data();
    void milestones();
    void formatEuro_data();
    void formatEuro();
    void dateFormatters_data();
    void dateFormatters();
    void timeAgo_data();
    void timeAgo();
    void fileIcons_data();
    void fileIcons();
    // Has no _data slot, so it runs once; the same holds for eventIcons and createTexts.
    void uids();
    void formatActivity_data();
    void formatActivity();
    void eventIcons();
    void relativeTime_data();
    void relativeTime();
    void groupByDay_data();
    void groupByDay();
    void statusPhrase_data();
    void statusPhrase();
    void reportMatch_data();
    void reportMatch();
    void takeoverTexts_data();
    void takeoverTexts();
    void createTexts();
};

// Each row names a table, a key, the expected label and two tone pairs: fixed hex colours and
// theme role names. A key a table does not know shows itself as the label, with the neutral
// "#f0f0f0"/"#666" and "chip"/"sub" tone.
void TstProjectRules::labelTables_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("themeBackground");
    QTest::addColumn<QString>("themeText");
    QTest::newRow("project draft") << "project"
                                   << "entwurf"
                                   << "Entwurf"
                                   << "#fef3c7"
                                   << "#92400e"
                                   << "warningBg"
                                   << "warning";
    QTest::newRow("project active") << "project"
                                    << "aktiv"
                                    << "Aktiv"
                                    << "#e6f5ec"
                                    << "#1a7a3a"
                                    << "successBg"
                                    << "success";
    // Archived shares the neutral theme roles with unknown keys but has its own fixed text colour,
    // "#999" instead of "#666". The fixed and theme tables are therefore checked separately.
    QTest::newRow("project archived") << "project"
                                      << "archiviert"
                                      << "Archiviert"
                                      << "#f0f0f0"
                                      << "#999"
                                      << "chip"
                                      << "sub";
    QTest::newRow("project unknown") << "project"
                                     << "weg"
                                     << "weg"
                                     << "#f0f0f0"
                                     << "#666"
                                     << "chip"
                                     << "sub";
    QTest::newRow("diary problem") << "protocol"
                                   << "problem"
                                   << "Problem"
                                   << "#fff0f0"
                                   << "#d00"
                                   << "errorBg"
                                   << "error";
    // A known key can still carry the neutral tone; only the label tells it apart from an unknown
    // key.
    QTest::newRow("diary photo") << "protocol"
                                 << "foto"
                                 << "Foto"
                                 << "#f0f0f0"
                                 << "#666"
                                 << "chip"
                                 << "sub";
    QTest::newRow("offer accepted") << "offer"
                                    << "angenommen"
                                    << "Angenommen"
                                    << "#e6f5ec"
                                    << "#1a7a3a"
                                    << "successBg"
                                    << "success";
    // The invoice table matches the umlaut key exactly. The next row shows that its ASCII spelling
    // is unknown there, while the finance table accepts the ASCII key and still shows the umlaut
    // label. Keys are looked up per table, not normalised.
    QTest::newRow("invoice overdue, umlaut key") << "invoice"
                                                 << "überfällig"
                                                 << "Überfällig"
                                                 << "#fff0f0"
                                                 << "#d00"
                                                 << "errorBg"
                                                 << "error";
    QTest::newRow("invoice overdue, ASCII key is unknown") << "invoice"
                                                           << "ueberfaellig"
                                                           << "ueberfaellig"
                                                           << "#f0f0f0"
                                                           << "#666"
                                                           << "chip"
                                                           << "sub";
    QTest::newRow("finance overdue, ASCII key") << "finance"
                                                << "ueberfaellig"
                                                << "Überfällig"
                                                << "#fff0f0"
                                                << "#d00"
                                                << "errorBg"
                                                << "error";
    QTest::newRow("order cancelled") << "order"
                                     << "storniert"
                                     << "Storniert"
                                     << "#fff0f0"
                                     << "#d00"
                                     << "errorBg"
                                     << "error";
    QTest::newRow("sub asked") << "sub"
                               << "angefragt"
                               << "Angefragt"
                               << "#fef3c7"
                               << "#92400e"
                               << "warningBg"
                               << "warning";
    // A short key maps to a longer label; the label is not derived from the key.
    QTest::newRow("document ab") << "document"
                                 << "ab"
                                 << "Auftragsbestätigung"
                                 << "#f0f0f0"
                                 << "#666"
                                 << "chip"
                                 << "sub";
    QTest::newRow("az mode") << "az"
                             << "positionen"
                             << "Mit Positionen"
                             << "#f0f0f0"
                             << "#666"
                             << "chip"
                             << "sub";
    QTest::newRow("location") << "location"
                              << "vor_ort"
                              << "Vor Ort"
                              << "#f0f0f0"
                              << "#666"
                              << "chip"
                              << "sub";
    QTest::newRow("phase") << "phase"
                           << "durchfuehrung"
                           << "Durchführung"
                           << "#f0f0f0"
                           << "#666"
                           << "chip"
                           << "sub";
}

void TstProjectRules::labelTables()
{
    QFETCH(QString, table);
    QFETCH(QString, key);
    // The accessors are stored by address, so building the lookup copies no lists. The "table"
    // column of every row must be one of these keys.
    const QHash<QString, const QList<LabelEntry> *> tables = {{"project", &projectStatuses()},
                                                              {"protocol", &protocolTypes()},
                                                              {"offer", &offerStatuses()},
                                                              {"invoice", &invoiceStatuses()},
                                                              {"finance", &financeStatuses()},
                                                              {"order", &orderStatuses()},
                                                              {"sub", &subStatuses()},
                                                              {"document", &documentTypes()},
                                                              {"az", &azModes()},
                                                              {"location", &materialLocations()},
                                                              {"phase", &projectPhases()}};
    const auto &t = *tables.value(table);
    // Both tone functions are checked on each row, so a key cannot pass with the right label but
    // wrong colours.
    QTEST(labelOf(t, key), "label");
    QTEST(fixedToneOf(t, key).background, "background");
    QTEST(fixedToneOf(t, key).text, "text");
    QTEST(themeToneOf(t, key).background, "themeBackground");
    QTEST(themeToneOf(t, key).text, "themeText");
}

// Milestone lookup accepts either the key or its display label and gives the same tone for both.
// Only the fixed background and the theme text colour are checked here.
void TstProjectRules::milestones_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("themeText");
    QTest::newRow("key") << "geruest"
                         << "Gerüst"
                         << "#fce7f3"
                         << "error";
    QTest::newRow("label as key") << "Gerüst"
                                  << "Gerüst"
                                  << "#fce7f3"
                                  << "error";
    // Finds this entry by its label alone, with no ASCII key row alongside.
    QTest::newRow("Aufmaß as label") << "Aufmaß"
                                     << "Aufmaß"
                                     << "#fef3c7"
                                     << "warning";
    QTest::newRow("sub") << "sub"
                         << "Subunternehmer"
                         << "#f3e8ff"
                         << "info";
    QTest::newRow("Subunternehmer") << "Subunternehmer"
                                    << "Subunternehmer"
                                    << "#f3e8ff"
                                    << "info";
    // An unknown milestone keeps its own text as the label and gets the neutral background with
    // "sub" text.
    QTest::newRow("unknown shows itself") << "Richtfest"
                                          << "Richtfest"
                                          << "#f0f0f0"
                                          << "sub";
    // An empty key gives an empty label, not a placeholder.
    QTest::newRow("empty") << ""
                           << ""
                           << "#f0f0f0"
                           << "sub";
}

void TstProjectRules::milestones()
{
    QFETCH(QString, key);
    QTEST(milestoneLabel(key), "label");
    QTEST(milestoneColor(key).background, "background");
    QTEST(milestoneThemeColor(key).text, "themeText");
}

// Expected output uses dots between thousands, a comma before exactly two decimals, and a no-break
// space before the euro sign. Inputs that are not numbers render as an en dash, with no currency
// sign.
void TstProjectRules::formatEuro_data()
{
    // Built from U+00A0 so the expected text holds the exact no-break space, which a plain space
    // would not match even though both look the same.
    const QString nb = QString(QChar(0x00A0)) + QStringLiteral("€");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("thousands") << QVariant(1234.5) << "1.234,50" + nb;
    // Numeric text is read like a number: "1234.5" gives "1.234,50".
    QTest::newRow("decimal text") << QVariant("1234.5") << "1.234,50" + nb;
    // The third decimal is 1, so 1234567.891 rounds down to ",89".
    QTest::newRow("millions") << QVariant(1234567.891) << "1.234.567,89" + nb;
    QTest::newRow("zero") << QVariant(0) << "0,00" + nb;
    QTest::newRow("negative") << QVariant(-12) << "-12,00" + nb;
    // Decimal text rounds half away from zero: -1000.005 becomes -1.000,01.
    QTest::newRow("negative thousands text") << QVariant("-1000.005") << "-1.000,01" + nb;
    QTest::newRow("half up in text") << QVariant("0.125") << "0,13" + nb;
    // The double literal 1.005 is stored just below 1.005, so it rounds down to "1,00". Text input
    // avoids this, as the "0.125" row shows.
    QTest::newRow("binary 1.005 is below half") << QVariant(1.005) << "1,00" + nb;
    // A value that rounds to zero loses its minus sign, giving "0,00" rather than "-0,00".
    QTest::newRow("negative zero") << QVariant("-0.001") << "0,00" + nb;
    // A twelve-digit integer part gets four digit groups, and the half in the third decimal still
    // rounds up to ",35".
    QTest::newRow("large exact text") << QVariant("123456789012.345") << "123.456.789.012,35" + nb;
    // Exponent notation is accepted as numeric text: "1e3" is 1000.
    QTest::newRow("exponent") << QVariant("1e3") << "1.000,00" + nb;
    // An empty QVariant, one holding nullptr, non-numeric text and empty text all give "–".
    QTest::newRow("null") << QVariant() << "–";
    QTest::newRow("json null") << QVariant::fromValue(nullptr) << "–";
    QTest::newRow("text") << QVariant("abc") << "–";
    QTest::newRow("empty text") << QVariant("") << "–";
}

void TstProjectRules::formatEuro()
{
    QFETCH(QVariant, value);
    QTEST(tarnel::projects::formatEuro(value), "expected");
}

// The "day" column is expected from both formatDay and formatDateShort. "dateTime" is the short
// date with hours and minutes, and "reportTime" uses a four-digit year plus " Uhr". All show
// Berlin local time; unreadable input gives empty strings, not the dash used by formatEuro.
void TstProjectRules::dateFormatters_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("dateTime");
    QTest::addColumn<QString>("reportTime");
    // A bare date key stays on its calendar day; it is not shifted by the zone offset.
    QTest::newRow("date key") << QVariant("2026-03-05") << "05.03.26"
                              << "05.03.26, 00:00"
                              << "05.03.2026, 00:00 Uhr";
    // 22:30 UTC in summer is 00:30 in Berlin (UTC+2), so the shown day and month both roll
    // forward. The microsecond fraction and the "+00:00" offset are accepted.
    QTest::newRow("UTC evening is the next local day") << QVariant("2026-07-31T22:30:00.123456+00:00") << "01.08.26"
                                                       << "01.08.26, 00:30"
                                                       << "01.08.2026, 00:30 Uhr";
    // In winter Berlin is UTC+1, so 13:05Z shows as 14:05.
    QTest::newRow("winter offset") << QVariant("2026-01-05T13:05:00Z") << "05.01.26"
                                   << "05.01.26, 14:05"
                                   << "05.01.2026, 14:05 Uhr";
    // A space instead of 'T' and the short "+00" offset parse the same as the ISO form.
    QTest::newRow("database text form") << QVariant("2026-01-05 13:05:00+00") << "05.01.26"
                                        << "05.01.26, 14:05"
                                        << "05.01.2026, 14:05 Uhr";
    // A double holding milliseconds since the epoch is read as an instant. This is the same
    // instant as the winter row, so all three outputs match it.
    QTest::newRow("milliseconds") << QVariant(
        double(QDateTime(QDate(2026, 1, 5), QTime(13, 5), QTimeZone::utc()).toMSecsSinceEpoch()))
                                  << "05.01.26"
                                  << "05.01.26, 14:05"
                                  << "05.01.2026, 14:05 Uhr";
    // An empty QVariant and unreadable text both give an empty string from every formatter.
    QTest::newRow("nothing") << QVariant() << ""
                             << ""
                             << "";
    QTest::newRow("garbage") << QVariant("morgen") << ""
                             << ""
                             << "";
}

void TstProjectRules::dateFormatters()
{
    QFETCH(QVariant, value);
    QTEST(formatDay(value, kBerlin), "day");
    // Both day formatters must agree on every row, including the empty results.
    QTEST(formatDateShort(value, kBerlin), "day");
    QFETCH(QString, dateTime);
    // A bare date key is local midnight for the timestamp formatters.
    if (value.toString().size() != 10)
        QCOMPARE(formatDate(value, kBerlin), dateTime);
    QFETCH(QString, reportTime);
    // The same bare-date skip applies here. The "date key" row's dateTime and reportTime columns
    // are never compared, while empty and unreadable input are compared because their text is not
    // 10 characters long.
    if (value.toString().size() != 10)
        QCOMPARE(tarnel::projects::reportTime(value, kBerlin), reportTime);
}

// Under 60 seconds, including negative (future) spans, gives "Gerade eben". Larger spans are
// floored to whole minutes, hours or days: 3599 s gives 59 Min, 86399 s gives 23 Std, and 47 h
// gives 1 Tag. "Tagen" starts at 2.
void TstProjectRules::timeAgo_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("expected");
    QTest::newRow("now") << qint64(0) << "Gerade eben";
    QTest::newRow("59 s") << qint64(59) << "Gerade eben";
    QTest::newRow("future") << qint64(-600) << "Gerade eben";
    QTest::newRow("1 min") << qint64(60) << "vor 1 Min";
    QTest::newRow("59 min 59 s") << qint64(3599) << "vor 59 Min";
    QTest::newRow("1 h") << qint64(3600) << "vor 1 Std";
    QTest::newRow("23 h 59") << qint64(86399) << "vor 23 Std";
    QTest::newRow("1 day") << qint64(86400) << "vor 1 Tag";
    QTest::newRow("47 h") << qint64(47 * 3600) << "vor 1 Tag";
    QTest::newRow("2 days") << qint64(2 * 86400) << "vor 2 Tagen";
    QTest::newRow("40 days") << qint64(40 * 86400) << "vor 40 Tagen";
}

void TstProjectRules::timeAgo()
{
    QFETCH(qint64, secondsAgo);
    // This is 10:00 on the day Berlin moves its clocks forward. 86399 s back lands at 09:00:01
    // local the previous day, almost 25 wall-clock hours earlier, yet the expected text is "vor 23
    // Std". The result therefore follows elapsed seconds, not wall-clock difference.
    const QDateTime now = berlin("2026-03-29T10:00:00");
    QTEST(tarnel::projects::timeAgo(now.addSecs(-secondsAgo), now), "expected");
}

// Each MIME type maps to a label, a theme tone and a fixed colour. The spreadsheet type contains
// the same "officedocument" part as Word's yet must give XLS, and "text/csv" must beat the generic
// "text/" case. The order of the checks matters.
void TstProjectRules::fileIcons_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("tone");
    QTest::addColumn<QString>("color");
    QTest::newRow("pdf") << "application/pdf"
                         << "PDF"
                         << "error"
                         << "#ef4444";
    QTest::newRow("word") << "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
                          << "DOC"
                          << "info"
                          << "#3b82f6";
    QTest::newRow("msword") << "application/msword"
                            << "DOC"
                            << "info"
                            << "#3b82f6";
    QTest::newRow("workbook names officedocument too")
        << "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"
        << "XLS"
        << "success"
        << "#16a34a";
    QTest::newRow("excel") << "application/vnd.ms-excel"
                           << "XLS"
                           << "success"
                           << "#16a34a";
    QTest::newRow("image") << "image/jpeg"
                           << "IMG"
                           << "info"
                           << "#3b82f6";
    QTest::newRow("csv before text") << "text/csv"
                                     << "CSV"
                                     << "success"
                                     << "#16a34a";
    QTest::newRow("text") << "text/plain"
                          << "TXT"
                          << "sub"
                          << "#888";
    QTest::newRow("other") << "application/zip"
                           << "DAT"
                           << "sub"
                           << "#888";
    // An empty type gives "?", while any unmatched non-empty type gives "DAT".
    QTest::newRow("none") << ""
                          << "?"
                          << "sub"
                          << "#888";
}

void TstProjectRules::fileIcons()
{
    QFETCH(QString, mime);
    const FileIcon icon = fileIcon(mime);
    QTEST(icon.label, "label");
    QTEST(icon.tone, "tone");
    QTEST(icon.color, "color");
}

// Checks the textual shape of a random (version 4) UUID and that two calls differ. Randomness
// beyond that is not tested.
void TstProjectRules::uids()
{
    // The form is lowercase hex in groups of 8-4-4-4-12, with version digit 4 and a variant digit
    // of 8, 9, a or b. It is static, so it is compiled once.
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const QString a = uid();
    // QVERIFY2 prints the produced text when it does not match, so the failure shows the bad
    // value.
    QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
    QVERIFY(uid() != a);
}

// Each row is an activity record as JSON. "text" is the action phrase. "detail" joins the optional
// parts with " — " and appends "in <project>" when project_name is present. Missing metadata
// leaves empty gaps instead of failing.
void TstProjectRules::formatActivity_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    QTest::newRow("created") << R"({"event_type":"project_created","project_name":"Carport"})"
                             << "hat Projekt erstellt"
                             << "\"Carport\"";
    QTest::newRow("created without name") << R"({"event_type":"project_created"})"
                                          << "hat Projekt erstellt"
                                          << "";
    QTest::newRow("activated") << R"({"event_type":"project_activated","project_name":"A"})"
                               << "hat Projekt freigegeben"
                               << "\"A\"";
    QTest::newRow("completed") << R"({"event_type":"project_completed","project_name":"A"})"
                               << "hat Projekt abgeschlossen"
                               << "\"A\"";
    // The preview comes first, then " — in " and the project name.
    QTest::newRow("diary note with preview")
        << R"({"event_type":"protocol_added","project_name":"Dach","metadata":{"protocol_type":"notiz","text_preview":"Ziegel da"}})"
        << "hat Notiz dokumentiert"
        << "Ziegel da — in Dach";
    QTest::newRow("diary problem without project")
        << R"({"event_type":"protocol_added","metadata":{"protocol_type":"problem","text_preview":"Leck"}})"
        << "hat Problem dokumentiert"
        << "Leck";
    QTest::newRow("diary progress without preview")
        << R"({"event_type":"protocol_added","project_name":"Dach","metadata":{"protocol_type":"fortschritt"}})"
        << "hat Fortschritt dokumentiert"
        << "in Dach";
    // A diary type with no known label is inserted as raw text.
    QTest::newRow("diary other type stays raw")
        << R"({"event_type":"protocol_added","metadata":{"protocol_type":"wetter"}})"
        << "hat wetter dokumentiert"
        << "";
    // With no type, the gap stays empty and the text holds two spaces.
    QTest::newRow("diary without type") << R"({"event_type":"protocol_added"})"
                                        << "hat  dokumentiert"
                                        << "";
    QTest::newRow("photos") << R"({"event_type":"photos_added","project_name":"X","metadata":{"count":3}})"
                            << "hat 3 Foto(s) hochgeladen"
                            << "in X";
    // A missing count is shown as 1.
    QTest::newRow("photos without count") << R"({"event_type":"photos_added"})"
                                          << "hat 1 Foto(s) hochgeladen"
                                          << "";
    QTest::newRow("todo added") << R"({"event_type":"todo_added","project_name":"X","metadata":{"todo_text":"Gerüst"}})"
                                << "hat Aufgabe erstellt"
                                << "\"Gerüst\" — in X";
    QTest::newRow("todo done, no text") << R"({"event_type":"todo_completed","project_name":"X"})"
                                        << "hat Aufgabe erledigt"
                                        << "in X";
    QTest::newRow("material") << R"({"event_type":"material_added","metadata":{"material_title":"Latten"}})"
                              << "hat Material hinzugefügt"
                              << "\"Latten\"";
    // Hours are printed as given, with "h". The date becomes "am dd.MM." and replaces the "in X"
    // project part.
    QTest::newRow("time")
        << R"({"event_type":"time_logged","project_name":"X","metadata":{"date":"2026-03-05","total_hours":7.5}})"
        << "hat 7.5h Arbeitszeit erfasst"
        << "am 05.03.";
    // Zero hours leave the hours blank rather than showing "0h". With no date, the detail falls
    // back to the project.
    QTest::newRow("time zero hours, no date")
        << R"({"event_type":"time_logged","project_name":"X","metadata":{"total_hours":0}})"
        << "hat  Arbeitszeit erfasst"
        << "in X";
    QTest::newRow("team time")
        << R"({"event_type":"team_time_logged","metadata":{"date":"2026-12-24","member_count":4,"total_hours":32}})"
        << "hat Arbeitszeit für 4 Mitarbeiter erfasst"
        << "am 24.12.";
    // With no member count, the count position stays empty.
    QTest::newRow("team time without count") << R"({"event_type":"team_time_logged"})"
                                             << "hat Arbeitszeit für  Mitarbeiter erfasst"
                                             << "";
    QTest::newRow("export") << R"({"event_type":"data_exported","metadata":{"format":"CSV","description":"Löhne"}})"
                            << "hat CSV-Export erstellt"
                            << "Löhne";
    // With no format, the word "Daten" takes its place before "-Export".
    QTest::newRow("export without format") << R"({"event_type":"data_exported","project_name":"P"})"
                                           << "hat Daten-Export erstellt"
                                           << "in P";
    QTest::newRow("download") << R"({"event_type":"file_downloaded","metadata":{"file_name":"plan.pdf"}})"
                              << "hat Datei heruntergeladen"
                              << "plan.pdf";
    // An unknown event type is shown as its raw type string, without "hat", while the project
    // detail still appears.
    QTest::newRow("unknown kind") << R"({"event_type":"something_else","project_name":"P"})"
                                  << "something_else"
                                  << "in P";
}

void TstProjectRules::formatActivity()
{
    QFETCH(QString, row);
    // Rows keep the records as JSON text so they stay readable, and each is parsed only here.
    const ActivityText a = tarnel::projects::formatActivity(json(row.toUtf8().constData()));
    QTEST(a.text, "text");
    QTEST(a.detail, "detail");
}

void TstProjectRules::eventIcons()
{
    // The expected values sit in parentheses because the comma inside the braces would otherwise
    // split the QCOMPARE macro arguments.
    QCOMPARE(eventIcon(QStringLiteral("project_completed")), (EventIcon{"trophy-award", "#8b5cf6"}));
    QCOMPARE(eventIcon(QStringLiteral("time_logged")), (EventIcon{"clock", "#6366f1"}));
    // An unknown event type falls back to "pulse" in "#888".
    QCOMPARE(eventIcon(QStringLiteral("nope")), (EventIcon{"pulse", "#888"}));
}

// Uses lowercase "gerade eben" and abbreviations ending in a period. From 24 h up to just under 48
// h it gives "gestern", and 2 to 6 days give "vor N Tagen". From seven days it switches to a
// "dd.MM." date without a year.
void TstProjectRules::relativeTime_data()
{
    QTest::addColumn<qint64>("secondsAgo");
    QTest::addColumn<QString>("expected");
    QTest::newRow("30 s") << qint64(30) << "gerade eben";
    QTest::newRow("future") << qint64(-120) << "gerade eben";
    QTest::newRow("1 min") << qint64(60) << "vor 1 Min.";
    QTest::newRow("59 min") << qint64(59 * 60) << "vor 59 Min.";
    QTest::newRow("59 min 59 s") << qint64(59 * 60 + 59) << "vor 59 Min.";
    QTest::newRow("60 min") << qint64(3600) << "vor 1 Std.";
    QTest::newRow("23 h 59") << qint64(24 * 3600 - 60) << "vor 23 Std.";
    QTest::newRow("24 h") << qint64(24 * 3600) << "gestern";
    QTest::newRow("25 h") << qint64(25 * 3600) << "gestern";
    // 47 h before 10:00 is 11:00 two calendar days back, yet the text is still "gestern".
    // Yesterday is counted in elapsed hours here, not by calendar day.
    QTest::newRow("47 h") << qint64(47 * 3600) << "gestern";
    QTest::newRow("48 h") << qint64(48 * 3600) << "vor 2 Tagen";
    QTest::newRow("6 d 23 h") << qint64(7 * 86400 - 3600) << "vor 6 Tagen";
    QTest::newRow("7 d") << qint64(7 * 86400) << "01.04.";
    QTest::newRow("8 d") << qint64(8 * 86400) << "31.03.";
}

void TstProjectRules::relativeTime()
{
    QFETCH(qint64, secondsAgo);
    // The zone is passed too, because the seven-day rows print a local date.
    const QDateTime now = berlin("2026-04-08T10:00:00");
    QTEST(tarnel::projects::relativeTime(now.addSecs(-secondsAgo), now, kBerlin), "expected");
}

// "times" are UTC instants and "now" is Berlin wall-clock time. Rows are grouped by Berlin
// calendar day and labelled "Heute", "Gestern", or weekday plus day and month name. "sizes" gives
// the number of rows per group in output order.
void TstProjectRules::groupByDay_data()
{
    QTest::addColumn<QString>("now");
    QTest::addColumn<QStringList>("times"); // UTC
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<int>>("sizes");
    // It is 00:10 in summer (UTC+2). 22:05Z is 00:05 today. 21:55Z is 23:55 yesterday, and 22:00Z
    // a UTC day earlier is 00:00 yesterday. 21:59:59Z on that earlier UTC day is one second before
    // yesterday began.
    QTest::newRow("over midnight") << "2026-06-10T00:10:00"
                                   << QStringList{"2026-06-09T22:05:00Z", "2026-06-09T21:55:00Z",
                                                  "2026-06-08T22:00:00Z", "2026-06-08T21:59:59Z"}
                                   << QStringList{"Heute", "Gestern", "Montag, 8. Juni"} << QList<int>{1, 2, 1};
    // Today is only 23 hours long and starts at 23:00Z the day before. 01:30Z (03:30 summer time)
    // and 23:30Z (00:30 winter time) are today, 22:59Z and 23:00Z two UTC days back are yesterday,
    // and 22:59:59Z falls one second before yesterday.
    QTest::newRow("day the clocks go forward")
        << "2026-03-29T10:00:00"
        << QStringList{"2026-03-29T01:30:00Z", "2026-03-28T23:30:00Z", "2026-03-28T22:59:00Z", "2026-03-27T23:00:00Z",
                       "2026-03-27T22:59:59Z"}
        << QStringList{"Heute", "Gestern", "Freitag, 27. März"} << QList<int>{2, 2, 1};
    // Now is 00:30 winter time, and today began at 23:15Z's hour boundary, 23:00Z. Yesterday ran
    // 25 hours, from 22:00Z two UTC days back. 00:30Z and 01:30Z are both 02:30 local, in the
    // repeated hour, and both land in "Gestern" with the 22:10Z row.
    QTest::newRow("after the clocks go back: 25 hours are still yesterday")
        << "2026-10-26T00:30:00"
        << QStringList{"2026-10-25T23:15:00Z", "2026-10-25T00:30:00Z", "2026-10-25T01:30:00Z", "2026-10-24T22:10:00Z",
                       "2026-10-24T21:59:00Z"}
        << QStringList{"Heute", "Gestern", "Samstag, 24. Oktober"} << QList<int>{1, 3, 1};
    // Groups appear in order of each day's first row, not sorted by date. Rows 0 and 2 form
    // "Heute" and rows 1 and 3 the other day.
    QTest::newRow("groups in order of first rows, rows keep order")
        << "2026-06-10T12:00:00"
        << QStringList{"2026-06-10T08:00:00Z", "2026-06-05T08:00:00Z", "2026-06-10T07:00:00Z", "2026-06-05T07:00:00Z"}
        << QStringList{"Heute", "Freitag, 5. Juni"} << QList<int>{2, 2};
    // No rows give no groups, not an empty "Heute" group.
    QTest::newRow("no rows") << "2026-06-10T12:00:00" << QStringList{} << QStringList{} << QList<int>{};
}

void TstProjectRules::groupByDay()
{
    QFETCH(QString, now);
    QFETCH(QStringList, times);
    QList<QJsonObject> rows;
    // Each row's id is its input index, so increasing ids within a group prove the input order was
    // kept.
    for (int i = 0; i < times.size(); ++i)
        rows << QJsonObject{{"id", i}, {"created_at", times.at(i)}};
    // Now is read as Berlin local time and the zone is passed explicitly, so grouping does not
    // depend on the host zone.
    const QList<DayGroup> groups = tarnel::projects::groupByDay(rows, berlin(now), kBerlin);
    QStringList labels;
    QList<int> sizes;
    QList<int> order;
    for (const DayGroup &g : groups) {
        labels << g.label;
        sizes << int(g.rows.size());
        for (const QJsonObject &r : g.rows)
            order << r.value("id").toInt();
    }
    QTEST(labels, "labels");
    QTEST(sizes, "sizes");
    // Every row lands in exactly one group; within a group the given order holds.
    QCOMPARE(order.size(), rows.size());
    // Ids must strictly increase within every group. A reordered or duplicated row would break
    // this.
    for (const DayGroup &g : groups)
        for (qsizetype i = 1; i < g.rows.size(); ++i)
            QVERIFY(g.rows.at(i - 1).value("id").toInt() < g.rows.at(i).value("id").toInt());
}

// "fertig" ignores hours. "blockiert" shows the until date as "dd.MM." or "?". "mehr_zeit" rounds
// hours up into buckets: 0 to 2 gives ~2 Std., 2.5 to 4 gives ~4 Std., 4.1 to 8 gives ~1 Tag, 16
// still gives ~2 Tage, 17 gives ~1 Woche, and missing hours give "?". The tone depends on status
// alone.
void TstProjectRules::statusPhrase_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QVariant>("hours");
    QTest::addColumn<QVariant>("until");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("tone");
    QTest::newRow("done") << "fertig" << QVariant(3) << QVariant() << "Fertig"
                          << "success";
    QTest::newRow("blocked with date") << "blockiert" << QVariant() << QVariant("2026-03-05") << "Blockiert bis 05.03."
                                       << "error";
    QTest::newRow("blocked without date") << "blockiert" << QVariant() << QVariant() << "Blockiert bis ?"
                                          << "error";
    QTest::newRow("no hours") << "mehr_zeit" << QVariant() << QVariant() << "Noch ?"
                              << "warning";
    QTest::newRow("0 h") << "mehr_zeit" << QVariant(0) << QVariant() << "Noch ~2 Std."
                         << "warning";
    QTest::newRow("2 h inclusive") << "mehr_zeit" << QVariant(2) << QVariant() << "Noch ~2 Std."
                                   << "warning";
    QTest::newRow("2.5 h") << "mehr_zeit" << QVariant(2.5) << QVariant() << "Noch ~4 Std."
                           << "warning";
    QTest::newRow("4 h inclusive") << "mehr_zeit" << QVariant(4) << QVariant() << "Noch ~4 Std."
                                   << "warning";
    QTest::newRow("4.1 h") << "mehr_zeit" << QVariant(4.1) << QVariant() << "Noch ~1 Tag"
                           << "warning";
    QTest::newRow("8 h inclusive") << "mehr_zeit" << QVariant(8) << QVariant() << "Noch ~1 Tag"
                                   << "warning";
    QTest::newRow("16 h inclusive") << "mehr_zeit" << QVariant(16) << QVariant() << "Noch ~2 Tage"
                                    << "warning";
    QTest::newRow("17 h") << "mehr_zeit" << QVariant(17) << QVariant() << "Noch ~1 Woche"
                          << "warning";
    // Numeric text is parsed, so "3.0" lands in the ~4 Std. bucket.
    QTest::newRow("decimal text") << "mehr_zeit" << QVariant("3.0") << QVariant() << "Noch ~4 Std."
                                  << "warning";
}

void TstProjectRules::statusPhrase()
{
    QFETCH(QString, status);
    QFETCH(QVariant, hours);
    QFETCH(QVariant, until);
    QTEST(tarnel::projects::statusPhrase(status, hours, until), "expected");
    // Checked on every row with the same status, so the tone cannot vary with hours or the until
    // date.
    QTEST(statusTone(status), "tone");
}

// An explicit project_id wins even when the site names another project. Otherwise the site must
// equal a whole project name once both are trimmed and compared without case. The expected value
// is the matched project id, or empty.
void TstProjectRules::reportMatch_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("expected");
    QTest::newRow("project id wins") << R"({"project_id":"p9","site":"Carport Huber"})"
                                     << "p9";
    // A JSON null project_id counts as absent, so matching falls back to the site.
    QTest::newRow("case only") << R"({"project_id":null,"site":"carport HUBER"})"
                               << "p1";
    // Both sides carry extra spaces: the site here and the name of project p2 in the list below.
    QTest::newRow("trimmed both sides") << R"({"site":"  Dachsanierung Kirchweg 4 "})"
                                        << "p2";
    // Case folding covers umlauts: "Ö" matches "ö".
    QTest::newRow("umlaut case") << R"({"site":"SCHEUNE ÖD"})"
                                 << "p4";
    QTest::newRow("no such project") << R"({"site":"Scheune Obermeier"})"
                                     << "";
    QTest::newRow("part of a name is no match") << R"({"site":"Carport"})"
                                                << "";
    // An empty site is first read as "Baustelle", which matches project p3's lowercase name.
    QTest::newRow("empty site matches a project named Baustelle") << R"({"site":""})"
                                                                  << "p3";
}

void TstProjectRules::reportMatch()
{
    QFETCH(QString, report);
    // The list holds p2's name with trailing spaces and p3's in lowercase, for the trimming and
    // case rows.
    const QList<ProjectRef> projects = {
        {"p1", "Carport Huber"}, {"p2", "Dachsanierung Kirchweg 4  "}, {"p3", "baustelle"}, {"p4", "Scheune Öd"}};
    QTEST(matchReportProject(json(report.toUtf8().constData()), projects), "expected");
    // Without a project called "Baustelle" an empty site belongs to none.
    QCOMPARE(matchReportProject(json(R"({"site":"  "})"), projects.mid(0, 2)), QString());
    // A whitespace-only site becomes "Baustelle", while a non-blank one passes unchanged. These
    // checks do not depend on the row and run on each one.
    QCOMPARE(reportSite(QStringLiteral(" ")), QStringLiteral("Baustelle"));
    QCOMPARE(reportSite(QStringLiteral("Hof")), QStringLiteral("Hof"));
}

// The first line is "Statusmeldung", with " von <author>" only when an author is given, then ":
// <status>". "Team: " and "Notiz Chef: " lines follow, each trimmed and left out when blank, all
// joined with "\n".
void TstProjectRules::takeoverTexts_data()
{
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("office");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all lines") << "Jonas"
                               << "Regen"
                               << "  Montag weiter "
                               << "Statusmeldung von Jonas: Fertig\nTeam: Regen\nNotiz Chef: Montag weiter";
    QTest::newRow("no author") << ""
                               << ""
                               << ""
                               << "Statusmeldung: Fertig";
    // Spaces alone and a lone newline both count as blank, so both note lines are dropped.
    QTest::newRow("blank notes left out") << "Anna"
                                          << "  "
                                          << "\n"
                                          << "Statusmeldung von Anna: Fertig";
    QTest::newRow("office only") << ""
                                 << ""
                                 << "ok"
                                 << "Statusmeldung: Fertig\nNotiz Chef: ok";
}

void TstProjectRules::takeoverTexts()
{
    QFETCH(QString, author);
    QFETCH(QString, note);
    QFETCH(QString, office);
    // The status text is fixed, so the rows vary only the author and the two notes.
    QTEST(takeoverText(author, QStringLiteral("Fertig"), note, office), "expected");
}

void TstProjectRules::createTexts()
{
    // The name sits between „ and a plain double quote. The true flag only adds "(direkt
    // abgeschlossen)" to the sentence.
    QCOMPARE(createExplanation(QStringLiteral("Scheune"), true),
             QStringLiteral(
                 "Legt „Scheune\" als Projekt an (direkt abgeschlossen) und übernimmt die Meldung ins Tagebuch."));
    QCOMPARE(createExplanation(QStringLiteral("Scheune"), false),
             QStringLiteral("Legt „Scheune\" als Projekt an und übernimmt die Meldung ins Tagebuch."));
    // With the flag set there are four steps, and the second says the project is closed at once.
    QCOMPARE(createSteps(QStringLiteral("Scheune"), true),
             (QStringList{"Neues Projekt „Scheune\" wird angelegt", "Projekt wird direkt abgeschlossen",
                          "Die Meldung wird als Fortschritt ins Tagebuch geschrieben",
                          "Die Meldung wird aus dem Feed entfernt"}));
    // Without the flag only the second step changes, and only that step is checked.
    QCOMPARE(createSteps(QStringLiteral("X"), false).at(1), QStringLiteral("Projekt bleibt aktiv"));
    const QVariantMap entry = takeoverEntry(QStringLiteral("t"));
    QCOMPARE(entry.value("type").toString(), QStringLiteral("fortschritt"));
    QCOMPARE(entry.value("resolved").toBool(), false);
    // QVariantMap::value returns an empty QVariant for a missing key, so this passes whether
    // "problemStatus" is absent or null.
    QVERIFY(entry.value("problemStatus").isNull());
    QVERIFY(entry.value("photos").toList().isEmpty());
}

// Runs the tests under a QCoreApplication with no GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstProjectRules)
#include "tst_projectrules.moc"
