// Working-time arithmetic, dates and target minutes.
#include "time/worktime.h"

#include <QtTest>

using namespace tarnel::time;

// Checks the pure time functions; no backend is involved.
class TstWorktime : public QObject {
    Q_OBJECT

private slots:
    void netMinutes_data();
    void netMinutes();
    void netMinutesVariantPause();
    void hoursAndDuration_data();
    void hoursAndDuration();
    void parseMinsAndLeadingInt();
    void isoWeeks_data();
    void isoWeeks();
    void dateFormatting();
    void dateRanges();
    void weekendAndWorkingDays();
    void soll_data();
    void soll();
    void targetMatchesWorkingDays();
    void accountDates();
    void closures();
    void crewSummary();
    void werkstatt();
};

// Each row gives a start, an end and a pause as text, and the expected net minutes from
// calcNetMinutes.
void TstWorktime::netMinutes_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("pause");
    QTest::addColumn<int>("expected");
    // 07:00 to 16:00 is 540 minutes; minus a 30-minute pause gives 510.
    QTest::newRow("pause text") << "07:00"
                                << "16:00"
                                << "30" << 510;
    // An unreadable pause counts as 0.
    QTest::newRow("pause garbage") << "07:00"
                                   << "16:00"
                                   << "abc" << 540;
    // Only the leading integer of "30,5" is used, so the pause is 30.
    QTest::newRow("pause leading int") << "07:00"
                                       << "16:00"
                                       << "30,5" << 510;
    QTest::newRow("pause empty") << "07:00"
                                 << "16:00"
                                 << "" << 540;
    // A negative span is clamped to 0.
    QTest::newRow("end before start") << "07:00"
                                      << "06:00"
                                      << "0" << 0;
    // 30 minutes of work minus a 45-minute pause clamps to 0 instead of -15.
    QTest::newRow("pause longer than stretch") << "07:00"
                                               << "07:30"
                                               << "45" << 0;
    // calcNetMinutes gives 0 here, although parseMins on its own reads "7" as 420.
    QTest::newRow("start without colon") << "7"
                                         << "16:00"
                                         << "0" << 0;
    // Seconds are dropped, so this row equals 07:00 to 16:00.
    QTest::newRow("with seconds") << "07:00:00"
                                  << "16:00:00"
                                  << "" << 540;
    // Gives 0, although parseMins reads "x:15" as 15 on its own.
    QTest::newRow("letters in time") << "07:xx"
                                     << "16:00"
                                     << "0" << 0;
    // A negative pause is dropped, not added to the time.
    QTest::newRow("negative pause ignored") << "07:00"
                                            << "16:00"
                                            << "-30" << 540;
    // An end before the start is not read as crossing midnight.
    QTest::newRow("no midnight wrap") << "22:00"
                                      << "02:00"
                                      << "0" << 0;
    // "7:05" is 425 and "9:5" is 545, so the net time is 120.
    QTest::newRow("single digits") << "7:05"
                                   << "9:5"
                                   << "0" << 120;
}

void TstWorktime::netMinutes()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, pause);
    QFETCH(int, expected);
    QCOMPARE(calcNetMinutes(start, end, pause), expected);
}

// A pause given as a QVariant: int 30 gives 510 and the string "45" gives 495. An invalid variant
// or NaN counts as no pause (540), and a plain 60 gives 480.
void TstWorktime::netMinutesVariantPause()
{
    QCOMPARE(calcNetMinutes(QStringLiteral("07:00"), QStringLiteral("16:00"), QVariant(30)), 510);
    QCOMPARE(calcNetMinutes(QStringLiteral("07:00"), QStringLiteral("16:00"), QVariant(QStringLiteral("45"))), 495);
    QCOMPARE(calcNetMinutes(QStringLiteral("07:00"), QStringLiteral("16:00"), QVariant()), 540);
    QCOMPARE(calcNetMinutes(QStringLiteral("07:00"), QStringLiteral("16:00"), QVariant(qQNaN())), 540);
    QCOMPARE(calcNetMinutes(QStringLiteral("07:00"), QStringLiteral("16:00"), 60), 480);
}

// formatHours drops ":00" on whole hours, pads the minutes to two digits and keeps the sign.
// formatDuration always shows the minutes and turns any negative into "0h 00min".
void TstWorktime::hoursAndDuration_data()
{
    QTest::addColumn<qint64>("minutes");
    QTest::addColumn<QString>("hours");
    QTest::addColumn<QString>("duration");
    QTest::newRow("zero") << qint64(0) << "0h"
                          << "0h 00min";
    QTest::newRow("one hour") << qint64(60) << "1h"
                              << "1h 00min";
    QTest::newRow("7:30") << qint64(450) << "7:30h"
                          << "7h 30min";
    QTest::newRow("five minutes") << qint64(5) << "0:05h"
                                  << "0h 05min";
    QTest::newRow("7h05") << qint64(425) << "7:05h"
                          << "7h 05min";
    QTest::newRow("minus half hour") << qint64(-30) << "-0:30h"
                                     << "0h 00min";
    QTest::newRow("minus 1:15") << qint64(-75) << "-1:15h"
                                << "0h 00min";
    QTest::newRow("minus two hours") << qint64(-120) << "-2h"
                                     << "0h 00min";
    // 6001 minutes is 100 hours and 1 minute, written without any thousands separator.
    QTest::newRow("large, no separator") << qint64(100 * 60 + 1) << "100:01h"
                                         << "100h 01min";
}

void TstWorktime::hoursAndDuration()
{
    QFETCH(qint64, minutes);
    QFETCH(QString, hours);
    QFETCH(QString, duration);
    QCOMPARE(formatHours(minutes), hours);
    QCOMPARE(formatDuration(minutes), duration);
}

void TstWorktime::parseMinsAndLeadingInt()
{
    // Hours times 60 plus minutes: 7*60+30 = 450.
    QCOMPARE(parseMins(QStringLiteral("07:30")), 450);
    // The seconds are cut off, not rounded, so the result stays 450.
    QCOMPARE(parseMins(QStringLiteral("07:30:59")), 450);
    // With no colon, the number is read as hours.
    QCOMPARE(parseMins(QStringLiteral("7")), 420);
    QCOMPARE(parseMins(QString()), 0);
    // Unreadable hours count as 0, leaving the 15 minutes.
    QCOMPARE(parseMins(QStringLiteral("x:15")), 15);
    QCOMPARE(parseLeadingInt(QStringLiteral("30,5")), std::optional<qint64>(30));
    // Leading spaces and a sign are accepted; reading stops at the first non-digit.
    QCOMPARE(parseLeadingInt(QStringLiteral("  -12abc")), std::optional<qint64>(-12));
    QCOMPARE(parseLeadingInt(QStringLiteral("abc")), std::nullopt);
    // A sign without digits gives nullopt.
    QCOMPARE(parseLeadingInt(QStringLiteral("-")), std::nullopt);
}

// ISO weeks start on Monday. The label names the week's ISO year, not the calendar year:
// 2021-01-01 falls in "KW 53, 2020" and 2025-12-29 in "KW 1, 2026".
void TstWorktime::isoWeeks_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("week");
    QTest::addColumn<QString>("label");
    QTest::newRow("2020-12-31") << "2020-12-31" << 53 << "KW 53, 2020";
    QTest::newRow("2021-01-01") << "2021-01-01" << 53 << "KW 53, 2020";
    QTest::newRow("2021-01-03 sunday") << "2021-01-03" << 53 << "KW 53, 2020";
    QTest::newRow("2021-01-04 monday") << "2021-01-04" << 1 << "KW 1, 2021";
    QTest::newRow("2025-12-29") << "2025-12-29" << 1 << "KW 1, 2026";
    QTest::newRow("2026-01-01") << "2026-01-01" << 1 << "KW 1, 2026";
    QTest::newRow("2024-12-30") << "2024-12-30" << 1 << "KW 1, 2025";
    QTest::newRow("2027-01-03") << "2027-01-03" << 53 << "KW 53, 2026";
    QTest::newRow("2025-03-03") << "2025-03-03" << 10 << "KW 10, 2025";
}

void TstWorktime::isoWeeks()
{
    QFETCH(QString, date);
    QFETCH(int, week);
    QFETCH(QString, label);
    // parseDateKey feeds both isoWeek and the label of the "week" range, so each row checks both.
    QCOMPARE(isoWeek(parseDateKey(date)), week);
    QCOMPARE(dateRange(QStringLiteral("week"), parseDateKey(date)).label, label);
}

void TstWorktime::dateFormatting()
{
    QCOMPARE(toDateStr(QDate(2025, 3, 7)), QStringLiteral("2025-03-07"));
    // An invalid QDate gives an empty string.
    QCOMPARE(toDateStr(QDate()), QString());
    QCOMPARE(formatDateDE(QDate(2025, 3, 7)), QStringLiteral("07.03.2025"));
    QCOMPARE(formatDateDE(QStringLiteral("2025-03-07")), QStringLiteral("07.03.2025"));
    // A date that does not exist gives an empty string instead of rolling over into March.
    QCOMPARE(formatDateDE(QStringLiteral("2025-02-30")), QString());
    QCOMPARE(formatDateDE(QStringLiteral("kaputt")), QString());
    QCOMPARE(formatDateShort(QDate(2025, 3, 7)), QStringLiteral("07.03."));
    // Real calendar dates only, four-digit years.
    QVERIFY(!parseDateKey(QStringLiteral("2025-2-03")).isValid());
    QVERIFY(!parseDateKey(QStringLiteral("25-02-03")).isValid());
    QVERIFY(!parseDateKey(QStringLiteral("2023-02-29")).isValid());
    QCOMPARE(parseDateKey(QStringLiteral("2024-02-29")), QDate(2024, 2, 29));
    // weekdayShort, starting from Monday 2025-03-03.
    const QStringList expected = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
    for (int i = 0; i < 7; ++i)
        QCOMPARE(weekdayShort(QDate(2025, 3, 3).addDays(i)), expected[i]);
    QCOMPARE(startOfWeek(QDate(2025, 3, 9)), QDate(2025, 3, 3)); // Sunday -> previous Monday
    QCOMPARE(startOfWeek(QDate(2025, 3, 3)), QDate(2025, 3, 3));
    // Month bounds are QDateTimes from 00:00 to 23:59:59.999; in leap-year February 2024 the end
    // falls on the 29th.
    QCOMPARE(startOfMonth(QDate(2024, 2, 17)), QDateTime(QDate(2024, 2, 1), QTime(0, 0)));
    QCOMPARE(endOfMonth(QDate(2024, 2, 17)), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)));
}

void TstWorktime::dateRanges()
{
    // The day label is in German, with weekday, day, month name and year.
    const auto day = dateRange(QStringLiteral("day"), QDate(2025, 3, 3));
    QCOMPARE(day.label, QStringLiteral("Montag, 3. März 2025"));
    QCOMPARE(day.start, QDateTime(QDate(2025, 3, 3), QTime(0, 0)));
    QCOMPARE(day.end, QDateTime(QDate(2025, 3, 3), QTime(23, 59, 59, 999)));
    // A Sunday falls in the week that starts the Monday before, and the range runs through that
    // Sunday.
    const auto week = dateRange(QStringLiteral("week"), QDate(2025, 3, 9));
    QCOMPARE(week.start.date(), QDate(2025, 3, 3));
    QCOMPARE(week.end, QDateTime(QDate(2025, 3, 9), QTime(23, 59, 59, 999)));
    const auto month = dateRange(QStringLiteral("month"), QDate(2025, 3, 15));
    QCOMPARE(month.label, QStringLiteral("März 2025"));
    QCOMPARE(month.start.date(), QDate(2025, 3, 1));
    QCOMPARE(month.end.date(), QDate(2025, 3, 31));
}

// By default Saturday and Sunday are weekend days.
void TstWorktime::weekendAndWorkingDays()
{
    QVERIFY(isWeekendDay(QDate(2025, 3, 8)));
    QVERIFY(isWeekendDay(QDate(2025, 3, 9)));
    QVERIFY(!isWeekendDay(QDate(2025, 3, 10)));
    // An explicit empty list makes every day a weekend day.
    QVERIFY(isWeekendDay(QDate(2025, 3, 10), QList<int>{})); // no working day at all
    // Numbers 1 to 6 stand for Monday to Saturday, so a list with 6 makes Saturday a working day.
    QVERIFY(!isWeekendDay(QDate(2025, 3, 8), QList<int>{1, 2, 3, 4, 5, 6}));
    // 0 stands for Sunday; listing it makes Sunday a working day.
    QVERIFY(!isWeekendDay(QDate(2025, 3, 9), QList<int>{0}));
    // May 2025: 22 weekdays, minus 1 May and Ascension (29 May); BY also loses nothing else.
    QCOMPARE(workingDays(QDate(2025, 5, 1), QDate(2025, 5, 31), QString()), 20);
    // Whit Monday 9 June, Corpus Christi 19 June (BY only): June 2025 has 21 weekdays.
    QCOMPARE(workingDays(QDate(2025, 6, 1), QDate(2025, 6, 30), QStringLiteral("BY")), 19);
    // 21 weekdays minus Whit Monday gives 20; Corpus Christi does not apply here.
    QCOMPARE(workingDays(QDate(2025, 6, 1), QDate(2025, 6, 30), QStringLiteral("BE")), 20);
    // A one-day range counts that day.
    QCOMPARE(workingDays(QDate(2025, 6, 2), QDate(2025, 6, 2), QString()), 1);
    // A reversed range counts 0, not a negative number.
    QCOMPARE(workingDays(QDate(2025, 6, 3), QDate(2025, 6, 2), QString()), 0);
    // Across a year end: 29.12.2025 - 2.1.2026 minus New Year = 4.
    QCOMPARE(workingDays(QDate(2025, 12, 29), QDate(2026, 1, 2), QString()), 4);
}

// Each row feeds one TargetInput for targetMinutes. By default the daily target is 480 minutes, so
// a plain five-day week gives 2400.
void TstWorktime::soll_data()
{
    QTest::addColumn<QString>("von");
    QTest::addColumn<QString>("bis");
    QTest::addColumn<QString>("ab");
    QTest::addColumn<QString>("absences"); // "type:from:to|..."
    QTest::addColumn<QString>("workDays"); // "" = default, "-" = empty list, else digits
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("daily"); // -1 = default
    QTest::addColumn<QString>("heute");
    QTest::addColumn<qint64>("expected");

    // Week of 3-9 March 2025, no holidays anywhere.
    QTest::newRow("plain week") << "2025-03-03"
                                << "2025-03-09"
                                << ""
                                << ""
                                << ""
                                << "" << -1 << "2025-04-01" << qint64(2400);
    // One weekday of Urlaub: 4 * 480 = 1920.
    QTest::newRow("Urlaub wednesday") << "2025-03-03"
                                      << "2025-03-09"
                                      << ""
                                      << "Urlaub:2025-03-05:2025-03-05"
                                      << ""
                                      << "" << -1 << "2025-04-01" << qint64(1920);
    // Berufsschule does not reduce the target.
    QTest::newRow("Berufsschule no effect") << "2025-03-03"
                                            << "2025-03-09"
                                            << ""
                                            << "Berufsschule:2025-03-05:2025-03-05"
                                            << ""
                                            << "" << -1 << "2025-04-01" << qint64(2400);
    // Absences are cut to the range. Krank covers Monday and Tuesday, SKUG covers Friday, so 2
    // days remain: 960.
    QTest::newRow("Krank and SKUG") << "2025-03-03"
                                    << "2025-03-09"
                                    << ""
                                    << "Krank:2025-03-01:2025-03-04|SKUG:2025-03-07:2025-03-20"
                                    << ""
                                    << "" << -1 << "2025-04-01" << qint64(960);
    // Tuesday is covered twice but taken off once; Wednesday to Friday remain, 3 * 480.
    QTest::newRow("overlapping absences once") << "2025-03-03"
                                               << "2025-03-09"
                                               << ""
                                               << "Urlaub:2025-03-03:2025-03-04|Krank:2025-03-04:2025-03-04"
                                               << ""
                                               << "" << -1 << "2025-04-01" << qint64(1440);
    // The days up to and including today count: Monday to Wednesday gives 1440.
    QTest::newRow("future cut at today") << "2025-03-03"
                                         << "2025-03-09"
                                         << ""
                                         << ""
                                         << ""
                                         << "" << -1 << "2025-03-05" << qint64(1440);
    // If today is before the range, nothing is due yet.
    QTest::newRow("today before range") << "2025-03-03"
                                        << "2025-03-09"
                                        << ""
                                        << ""
                                        << ""
                                        << "" << -1 << "2025-03-01" << qint64(0);
    // A reversed range gives 0.
    QTest::newRow("von after bis") << "2025-03-09"
                                   << "2025-03-03"
                                   << ""
                                   << ""
                                   << ""
                                   << "" << -1 << "2025-04-01" << qint64(0);
    // Counting starts on the start date, Thursday 6 March: Thursday and Friday give 960.
    QTest::newRow("start mid range") << "2025-03-03"
                                     << "2025-03-09"
                                     << "2025-03-06"
                                     << ""
                                     << ""
                                     << "" << -1 << "2025-04-01" << qint64(960);
    // A start after the range gives 0.
    QTest::newRow("start after range") << "2025-03-03"
                                       << "2025-03-09"
                                       << "2025-04-01"
                                       << ""
                                       << ""
                                       << "" << -1 << "2025-05-01" << qint64(0);
    // A daily target of 0 gives 0.
    QTest::newRow("daily zero") << "2025-03-03"
                                << "2025-03-09"
                                << ""
                                << ""
                                << ""
                                << "" << 0 << "2025-04-01" << qint64(0);
    // 5 * 450 = 2250.
    QTest::newRow("daily 7.5h") << "2025-03-03"
                                << "2025-03-09"
                                << ""
                                << ""
                                << ""
                                << "" << 450 << "2025-04-01" << qint64(2250);
    // "123456" adds Saturday: 6 * 480.
    QTest::newRow("six-day week") << "2025-03-03"
                                  << "2025-03-09"
                                  << ""
                                  << ""
                                  << "123456"
                                  << "" << -1 << "2025-04-01" << qint64(2880);
    // "-" sets an empty list, so no day is a working day.
    QTest::newRow("empty work days") << "2025-03-03"
                                     << "2025-03-09"
                                     << ""
                                     << ""
                                     << "-"
                                     << "" << -1 << "2025-04-01" << qint64(0);
    // Easter week 2025: Good Friday 18 April and Easter Monday 21 April.
    QTest::newRow("Easter holidays") << "2025-04-14"
                                     << "2025-04-25"
                                     << ""
                                     << ""
                                     << ""
                                     << "" << -1 << "2025-05-01" << qint64(8 * 480);
    // Frauentag 8 March 2024 is a Friday: Berlin yes, Bavaria no.
    QTest::newRow("Frauentag BE") << "2024-03-04"
                                  << "2024-03-10"
                                  << ""
                                  << ""
                                  << ""
                                  << "BE" << -1 << "2024-04-01" << qint64(1920);
    // The same week in BY keeps Friday as a working day: 5 * 480.
    QTest::newRow("Frauentag BY") << "2024-03-04"
                                  << "2024-03-10"
                                  << ""
                                  << ""
                                  << ""
                                  << "BY" << -1 << "2024-04-01" << qint64(2400);
    // 8 March 2018 (Thursday): Berlin had no Frauentag yet.
    QTest::newRow("Frauentag BE before 2019") << "2018-03-05"
                                              << "2018-03-11"
                                              << ""
                                              << ""
                                              << ""
                                              << "BE" << -1 << "2019-01-01" << qint64(2400);
    // Holiday on a day off of a six-day week still counts once: 31 Oct 2025 is a Friday in SN.
    QTest::newRow("Reformationstag SN") << "2025-10-27"
                                        << "2025-11-02"
                                        << ""
                                        << ""
                                        << "123456"
                                        << "SN" << -1 << "2026-01-01" << qint64(5 * 480);
    // 22 Dec to 4 Jan has 10 weekdays; 25 and 26 Dec and 1 Jan are holidays in NW, leaving 7.
    QTest::newRow("across year end") << "2025-12-22"
                                     << "2026-01-04"
                                     << ""
                                     << ""
                                     << ""
                                     << "NW" << -1 << "2026-02-01" << qint64(7 * 480);
}

void TstWorktime::soll()
{
    QFETCH(QString, von);
    QFETCH(QString, bis);
    QFETCH(QString, ab);
    QFETCH(QString, absences);
    QFETCH(QString, workDays);
    QFETCH(QString, state);
    QFETCH(int, daily);
    QFETCH(QString, heute);
    QFETCH(qint64, expected);

    // Fields the row leaves open stay at TargetInput's defaults.
    TargetInput in;
    in.from = parseDateKey(von);
    in.to = parseDateKey(bis);
    if (!ab.isEmpty())
        in.start = parseDateKey(ab);
    // Each absence is "type:from:to"; the dates go in as the strings given.
    for (const QString &a : absences.split(u'|', Qt::SkipEmptyParts)) {
        const QStringList p = a.split(u':');
        in.absences.append({p[0], p[1], p[2]});
    }
    // An empty list is set explicitly here, which differs from leaving workDays unset.
    if (workDays == u"-") {
        in.workDays = QList<int>{};
    } else if (!workDays.isEmpty()) {
        QList<int> days;
        // Each character is one weekday number, 0 to 6, as in weekendAndWorkingDays.
        for (QChar c : workDays)
            days.append(c.digitValue());
        in.workDays = days;
    }
    in.stateCode = state;
    // -1 in the row means the default daily target stays in place.
    if (daily >= 0)
        in.dailyTargetMinutes = daily;
    in.today = parseDateKey(heute);
    QCOMPARE(targetMinutes(in), expected);
}

// With today in 2030 nothing is cut off. The default 480-minute target times workingDays must then
// equal targetMinutes for each entry of BUNDESLAENDER, so both functions must agree on holidays.
void TstWorktime::targetMatchesWorkingDays()
{
    // The target of a whole past year equals working days x daily target in every state.
    for (const auto &state : BUNDESLAENDER()) {
        TargetInput in;
        in.from = QDate(2024, 1, 1);
        in.to = QDate(2024, 12, 31);
        in.stateCode = state.code;
        in.today = QDate(2030, 1, 1);
        QCOMPARE(targetMinutes(in), qint64(workingDays(in.from, in.to, state.code)) * 480);
    }
}

void TstWorktime::accountDates()
{
    // parseAccountDate accepts only complete, real yyyy-MM-dd dates; a zero month, a missing day,
    // letters or 30 February give nullopt.
    QCOMPARE(parseAccountDate(QStringLiteral("2025-03-07")), std::optional<QDate>(QDate(2025, 3, 7)));
    QCOMPARE(parseAccountDate(QStringLiteral("2025-00-07")), std::nullopt);
    QCOMPARE(parseAccountDate(QStringLiteral("2025-03")), std::nullopt);
    QCOMPARE(parseAccountDate(QStringLiteral("2025-ab-07")), std::nullopt);
    QCOMPARE(parseAccountDate(QStringLiteral("2025-02-30")), std::nullopt);
    // With all three dates set, the result is the second one, 2024-06-01.
    QCOMPARE(accountStartFor(QStringLiteral("2024-01-01"), QStringLiteral("2024-06-01"), QStringLiteral("2024-03-01")),
             std::optional<QDate>(QDate(2024, 6, 1)));
    // Only the third value is set, and it is returned as a QDate.
    QCOMPARE(accountStartFor(QVariant(), QVariant(), QDate(2024, 3, 1)), std::optional<QDate>(QDate(2024, 3, 1)));
    // An unreadable second value and two empty ones give nullopt.
    QCOMPARE(accountStartFor(QVariant(), QStringLiteral("kaputt"), QVariant()), std::nullopt);
    // With only the first value set, that date is used as the cutoff.
    QCOMPARE(cutoffDateFor(QStringLiteral("2024-01-01"), QVariant()), std::optional<QDate>(QDate(2024, 1, 1)));
    QCOMPARE(formatAccountDate(QStringLiteral("2024-06-01")), QStringLiteral("01.06.2024"));
    // The short form has a two-digit year; an empty variant gives an empty string.
    QCOMPARE(formatAccountDateShort(QStringLiteral("2024-06-01")), QStringLiteral("01.06.24"));
    QCOMPARE(formatAccountDateShort(QVariant()), QString());
}

void TstWorktime::closures()
{
    // The key is the user id, a colon, and the zero-padded year and month.
    QCOMPARE(closureKey(QStringLiteral("u1"), 2025, 3), QStringLiteral("u1:2025-03"));
    const QList<MonthClosure> closures = {{"c1", "o", "u1", 2025, 3, "a", {}}, {"c2", "o", "u2", 2025, 4, "a", {}}};
    // Any day of a closed month counts, here the 31st; with the last argument false, nothing is
    // ever locked.
    QVERIFY(isMonthLocked(closures, QStringLiteral("u1"), QDate(2025, 3, 31), true));
    QVERIFY(!isMonthLocked(closures, QStringLiteral("u1"), QDate(2025, 3, 31), false));
    QVERIFY(!isMonthLocked(closures, QStringLiteral("u1"), QDate(2025, 4, 1), true));
    // A closure belongs to one user, so u2's April closure does not lock u2's March.
    QVERIFY(!isMonthLocked(closures, QStringLiteral("u2"), QDate(2025, 3, 1), true));
    QCOMPARE(findClosure(closures, QStringLiteral("u2"), 2025, 4)->id, QStringLiteral("c2"));
    // findClosure returns something that tests false when no closure matches; here only the year
    // differs.
    QVERIFY(!findClosure(closures, QStringLiteral("u2"), 2024, 4));
}

void TstWorktime::crewSummary()
{
    const QStringList users = {"a", "b", "c"};
    QHash<QString, CrewOverride> overrides;
    overrides.insert(QStringLiteral("b"), {QStringLiteral("08:00"), std::nullopt, QStringLiteral("0")});
    // 07:00 to 16:00 minus 60 minutes is 480 per person. b starts at 08:00 with pause "0" and the
    // end left unset, so b works until 16:00: also 480.
    const CrewSummary s =
        calculateSummary(QStringLiteral("07:00"), QStringLiteral("16:00"), QStringLiteral("60"), users, overrides);
    QCOMPARE(s.perPersonMinutes, 480);
    QCOMPARE(s.totalMinutes, 480 + 480 + 480); // b: 08:00-16:00 without pause
    // 1440 minutes are shown as "24h", with no ":00".
    QCOMPARE(s.totalText, QStringLiteral("24h"));
    const CrewSummary none =
        calculateSummary(QStringLiteral("07:00"), QStringLiteral("16:00"), QStringLiteral("60"), {});
    // With no users, both the per-person and the total minutes are 0.
    QCOMPARE(none.perPersonMinutes, 0);
    QCOMPARE(none.totalText, QStringLiteral("0h"));
}

void TstWorktime::werkstatt()
{
    // Only an entry without a project id counts. The name must be "Werkstatt" or match the
    // optional third argument, as with "Halle".
    QVERIFY(isWerkstatt(QStringLiteral("Werkstatt"), QString()));
    QVERIFY(!isWerkstatt(QStringLiteral("Werkstatt"), QStringLiteral("p1")));
    QVERIFY(isWerkstatt(QStringLiteral("Halle"), QString(), QStringLiteral("Halle")));
    QVERIFY(!isWerkstatt(QStringLiteral("Halle"), QString()));
}

QTEST_GUILESS_MAIN(TstWorktime)
#include "tst_worktime.moc"
