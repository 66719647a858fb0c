// Public holidays of every federal state.
#include "time/holidays.h"

#include <QtTest>

using namespace tarnel::time;

class TstHolidays : public QObject {
    Q_OBJECT

private slots:
    // Easter Sunday for several years, including an early March date in 2008 and the century year
    // 2000.
    void easter_data();
    void easter();
    void bussUndBettag_data();
    void bussUndBettag();
    void stateTable_data();
    void stateTable();
    void nationwideOnly();
    void orderAndRange();
    void states();
};

void TstHolidays::easter_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<QDate>("expected");
    QTest::newRow("2024") << 2024 << QDate(2024, 3, 31);
    QTest::newRow("2025") << 2025 << QDate(2025, 4, 20);
    QTest::newRow("2026") << 2026 << QDate(2026, 4, 5);
    QTest::newRow("2038") << 2038 << QDate(2038, 4, 25);
    QTest::newRow("2008 early") << 2008 << QDate(2008, 3, 23);
    QTest::newRow("2000") << 2000 << QDate(2000, 4, 23);
}

// The movable feasts are checked as offsets from Easter Sunday: Good Friday -2, Easter Monday +1,
// Ascension +39, Whit Monday +50, and Corpus Christi +60 where a state such as NW has it.
void TstHolidays::easter()
{
    QFETCH(int, year);
    QFETCH(QDate, expected);
    QCOMPARE(easterSunday(year), expected);
    const auto list = holidaysForYear(year);
    QCOMPARE(isHoliday(expected.addDays(-2), list)->name, QStringLiteral("Karfreitag"));
    QCOMPARE(isHoliday(expected.addDays(1), list)->name, QStringLiteral("Ostermontag"));
    // In 2008 Ascension fell on 1 May: both records are listed, the first match is returned.
    QVERIFY(std::any_of(list.cbegin(), list.cend(), [&](const Holiday &h) {
        return h.name == u"Christi Himmelfahrt" && h.date == expected.addDays(39);
    }));
    QCOMPARE(isHoliday(expected.addDays(50), list)->name, QStringLiteral("Pfingstmontag"));
    QVERIFY(!isHoliday(expected, list)); // Easter Sunday itself is not listed
    QCOMPARE(isHoliday(expected.addDays(60), holidaysForYear(year, QStringLiteral("NW")))->name,
             QStringLiteral("Fronleichnam"));
}

// Each row is the Wednesday between 16 and 22 November, the bounds given by the first two rows.
void TstHolidays::bussUndBettag_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<QDate>("expected");
    QTest::newRow("2022 earliest") << 2022 << QDate(2022, 11, 16);
    QTest::newRow("2023 latest") << 2023 << QDate(2023, 11, 22);
    QTest::newRow("2025") << 2025 << QDate(2025, 11, 19);
    QTest::newRow("2024") << 2024 << QDate(2024, 11, 20);
}

void TstHolidays::bussUndBettag()
{
    QFETCH(int, year);
    QFETCH(QDate, expected);
    const auto sn = holidaysForYear(year, QStringLiteral("SN"));
    const auto it = std::find_if(sn.cbegin(), sn.cend(), [](const Holiday &h) { return h.name == u"Buß- und Bettag"; });
    QVERIFY(it != sn.cend());
    QCOMPARE(it->date, expected);
    // dayOfWeek 3 is Wednesday in Qt's Monday-based numbering.
    QCOMPARE(it->date.dayOfWeek(), 3);
    // The day is in SN's list only; BY has no holiday on it.
    QVERIFY(!isHoliday(expected, holidaysForYear(year, QStringLiteral("BY"))));
}

// Each state row of the table: for every state, whether the day is its holiday, in several years.
void TstHolidays::stateTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<QString>("states");
    // firstYear 0 means the holiday holds in every tested year; otherwise the states have it from
    // that year on.
    QTest::addColumn<int>("firstYear");
    QTest::newRow("Hl. Drei Könige") << "Hl. Drei Könige" << 1 << 6 << "BW BY ST" << 0;
    QTest::newRow("Frauentag BE") << "Frauentag" << 3 << 8 << "BE" << 2019;
    QTest::newRow("Frauentag MV") << "Frauentag" << 3 << 8 << "MV" << 2023;
    QTest::newRow("Mariä Himmelfahrt") << "Mariä Himmelfahrt" << 8 << 15 << "BY SL" << 0;
    QTest::newRow("Weltkindertag") << "Weltkindertag" << 9 << 20 << "TH" << 2019;
    QTest::newRow("Reformationstag east") << "Reformationstag" << 10 << 31 << "BB MV SN ST TH" << 0;
    QTest::newRow("Reformationstag north") << "Reformationstag" << 10 << 31 << "HB HH NI SH" << 2018;
    QTest::newRow("Allerheiligen") << "Allerheiligen" << 11 << 1 << "BW BY NW RP SL" << 0;
}

void TstHolidays::stateTable()
{
    QFETCH(QString, name);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(QString, states);
    QFETCH(int, firstYear);
    const QStringList holders = states.split(u' ');
    // The years straddle the firstYear values 2018, 2019 and 2023, so both sides of each start are
    // tested.
    for (int year : {2015, 2017, 2018, 2019, 2022, 2023, 2026}) {
        const QDate date(year, month, day);
        for (const auto &state : BUNDESLAENDER()) {
            const auto found = isHoliday(date, holidaysForYear(year, state.code));
            const bool expected = holders.contains(state.code) && year >= firstYear;
            // A state outside this row is skipped when it has a holiday that day, because another
            // row may hold it, as with Reformationstag east and north or Frauentag BE and MV.
            // States of the row must match expected exactly.
            if (holders.contains(state.code) || !found) {
                QVERIFY2(found.has_value() == expected,
                         qPrintable(QStringLiteral("%1 %2 %3").arg(name, state.code).arg(year)));
                if (expected)
                    QCOMPARE(found->name, name);
            }
        }
    }
    // Fronleichnam depends on Easter: Corpus Christi 2025 is 19 June.
    const QStringList fron = {"BW", "BY", "HE", "NW", "RP", "SL", "SN", "TH"};
    // Each of the 16 states is checked, so states not in fron must have no holiday on that date.
    for (const auto &state : BUNDESLAENDER())
        QCOMPARE(isHoliday(QDate(2025, 6, 19), holidaysForYear(2025, state.code)).has_value(),
                 fron.contains(state.code));
}

// Without a state code only the nine nationwide holidays are listed. Codes match regardless of
// case, and an unknown code or a string of two codes adds nothing.
void TstHolidays::nationwideOnly()
{
    const auto none = holidaysForYear(2025);
    QCOMPARE(none.size(), 9);
    QCOMPARE(isHoliday(QDate(2025, 10, 3), none)->name, QStringLiteral("Tag der Dt. Einheit"));
    QVERIFY(isHoliday(QDate(2025, 10, 31), holidaysForYear(2025, QStringLiteral("sn"))));
    QVERIFY(!isHoliday(QDate(2025, 10, 31), holidaysForYear(2025, QStringLiteral("BY"))));
    QCOMPARE(holidaysForYear(2025, QStringLiteral("XX")).size(), 9);
    QCOMPARE(holidaysForYear(2025, QStringLiteral("BW BY")).size(), 9);
}

// The nationwide holidays come first in calendar order, followed by the state's own, also in
// calendar order.
void TstHolidays::orderAndRange()
{
    const auto by = holidaysForYear(2025, QStringLiteral("BY"));
    const QStringList names = [&] {
        QStringList n;
        for (const auto &h : by)
            n << h.name;
        return n;
    }();
    QCOMPARE(names, (QStringList{"Neujahr", "Karfreitag", "Ostermontag", "Tag der Arbeit", "Christi Himmelfahrt",
                                 "Pfingstmontag", "Tag der Dt. Einheit", "1. Weihnachtstag", "2. Weihnachtstag",
                                 "Hl. Drei Könige", "Fronleichnam", "Mariä Himmelfahrt", "Allerheiligen"}));
    // holidaysForRange returns whole years for every year the range touches. Berlin has ten a year
    // in 2024, 2025 and 2026, and the first is 1 January 2024 although the range starts in
    // December.
    const auto range = holidaysForRange(QDate(2024, 12, 1), QDate(2026, 1, 31), QStringLiteral("BE"));
    QCOMPARE(range.size(), 3 * 10);
    QCOMPARE(range.first().date, QDate(2024, 1, 1));
    QCOMPARE(range.last().date.year(), 2026);
    // Same day of another year is no match.
    QVERIFY(!isHoliday(QDate(2023, 12, 25), holidaysForYear(2024)));
}

void TstHolidays::states()
{
    QCOMPARE(BUNDESLAENDER().size(), 16);
    QCOMPARE(BUNDESLAENDER().first().code, QStringLiteral("BW"));
    QCOMPARE(BUNDESLAENDER().last().name, QStringLiteral("Thüringen"));
}

QTEST_GUILESS_MAIN(TstHolidays)
#include "tst_holidays.moc"
