// The QML singleton gives screens the same numbers as the C++ rules.
#include "time/timerules.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Pulls in the statically linked plugin so that "import Tarnel.Time" resolves.
Q_IMPORT_QML_PLUGIN(Tarnel_TimePlugin)

class TstTimeRulesQml : public QObject {
    Q_OBJECT

private slots:
    void fromQml();
    void datesFromVariants();
};

void TstTimeRulesQml::fromQml()
{
    QQmlEngine engine;
    // The resource directory where the module's files are looked up.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent c(&engine);
    // Worked numbers: 07:00 to 16:00 is 540 minutes. Minus a pause of 30 given as text that leaves
    // 510; minus 45 given as a number it leaves 495. 425 minutes is 7h 05min. In the crew, a works
    // 540 − 60 = 480 and b, from 08:00, works 480 − 60 = 420, so 900 minutes or 15h. JS Date
    // months count from zero, so 2 is March and 9 is October.
    c.setData(R"(
        import QtQml
        import Tarnel.Time
        QtObject {
            property int net: TimeRules.calcNetMinutes("07:00", "16:00", "30")
            property int netNumber: TimeRules.calcNetMinutes("07:00", "16:00", 45)
            property string hours: TimeRules.formatHours(-75)
            property string duration: TimeRules.formatDuration(425)
            property real soll: TimeRules.targetMinutes({
                from: "2025-03-03", to: new Date(2025, 2, 9), today: "2025-04-01",
                absences: [{ type: "Urlaub", from: "2025-03-05", to: "2025-03-05" }] })
            property real targetSixDays: TimeRules.targetMinutes({
                from: "2025-03-03", to: "2025-03-09", today: "2025-04-01", workDays: [1, 2, 3, 4, 5, 6],
                dailyTargetMinutes: 0 })
            property string holiday: TimeRules.holidayName(new Date(2025, 9, 31), "sn")
            property int holidaysBy: TimeRules.holidaysForYear(2025, "BY").length
            property string firstHolidayDate: TimeRules.holidaysForYear(2025, "").length > 0
                ? TimeRules.holidaysForYear(2025, "")[0].date : ""
            property var number: TimeRules.parseCsvNumber("0.125")
            property var noNumber: TimeRules.parseCsvNumber("abc")
            property string week: TimeRules.dateRange("week", "2025-12-29").label
            property int states: TimeRules.bundeslaender.length
            property string key: TimeRules.toDateStr(new Date(2025, 0, 5, 23, 30))
            property string crew: TimeRules.calculateSummary("07:00", "16:00", "60", ["a", "b"],
                                                             { b: { from: "08:00" } }).totalText
            property var csv: TimeRules.parseCSV("Name;Von\nAnna;07:00\n")
            property var match: TimeRules.autoMatchColumns(csv.headers, [
                { key: "from", aliases: ["beginn", "von"] }, { key: "pause", aliases: ["pause"] }])
            property string csvCell: csv.dataRows[0][1]
            property int fromColumn: match.from
            property bool pauseMissing: match.pause === null
        })",
              QUrl());
    QScopedPointer<QObject> o(c.create());
    QVERIFY2(o, qPrintable(c.errorString()));
    QCOMPARE(o->property("net").toInt(), 510);
    QCOMPARE(o->property("netNumber").toInt(), 495);
    QCOMPARE(o->property("hours").toString(), QStringLiteral("-1:15h"));
    QCOMPARE(o->property("duration").toString(), QStringLiteral("7h 05min"));
    // Five weekdays, one of them an absence, leave four: 4 × 480 = 1920.
    QCOMPARE(o->property("soll").toDouble(), 1920.0);
    // A daily target of 0 gives 0, whatever the work days.
    QCOMPARE(o->property("targetSixDays").toDouble(), 0.0);
    QCOMPARE(o->property("holiday").toString(), QStringLiteral("Reformationstag"));
    QCOMPARE(o->property("holidaysBy").toInt(), 13);
    // Even with an empty region code the list is not empty, and it starts with the first day of
    // the year.
    QCOMPARE(o->property("firstHolidayDate").toString(), QStringLiteral("2025-01-01"));
    QCOMPARE(o->property("number").toDouble(), 0.125);
    // An unparsable number may arrive as null or as undefined, and both are accepted.
    QVERIFY(o->property("noNumber").isNull() || !o->property("noNumber").isValid());
    // The Monday of the last December week already belongs to ISO week 1 of the next year, hence
    // the label.
    QCOMPARE(o->property("week").toString(), QStringLiteral("KW 1, 2026"));
    QCOMPARE(o->property("states").toInt(), 16);
    // 23:30 local time still gives the same day, because the key comes from the local date.
    QCOMPARE(o->property("key").toString(), QStringLiteral("2025-01-05"));
    QCOMPARE(o->property("crew").toString(), QStringLiteral("15h"));
    QCOMPARE(o->property("csvCell").toString(), QStringLiteral("07:00"));
    // The header "Von" matches the alias "von" despite the case, so from maps to column 1. Pause
    // matches no header and is null.
    QCOMPARE(o->property("fromColumn").toInt(), 1);
    QVERIFY(o->property("pauseMissing").toBool());
}

// Strings, dates and date-times all yield the date. An ISO string carrying a UTC time is converted
// to its local date. An impossible date or a plain number gives an invalid date.
void TstTimeRulesQml::datesFromVariants()
{
    using tarnel::time::dateFromVariant;
    QCOMPARE(dateFromVariant(QStringLiteral("2025-03-07")), QDate(2025, 3, 7));
    QCOMPARE(dateFromVariant(QDate(2025, 3, 7)), QDate(2025, 3, 7));
    QCOMPARE(dateFromVariant(QDateTime(QDate(2025, 3, 7), QTime(23, 59))), QDate(2025, 3, 7));
    const QDateTime utc(QDate(2025, 3, 7), QTime(12, 0), Qt::UTC);
    QCOMPARE(dateFromVariant(utc.toString(Qt::ISODate)), utc.toLocalTime().date());
    QVERIFY(!dateFromVariant(QStringLiteral("2025-02-30")).isValid());
    QVERIFY(!dateFromVariant(42).isValid());
}

QTEST_MAIN(TstTimeRulesQml)
#include "tst_timerules_qml.moc"
