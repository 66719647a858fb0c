// Clock stamps: rounding, pauses between and inside stretches, automatic pause.
#include "time/stamps.h"
#include "time/worktime.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

using namespace tarnel::time;

namespace {

// Local date and time on 2025-03-03 unless another day is given.
QDateTime at(int h, int m, int s = 0, QDate day = QDate(2025, 3, 3))
{
    return QDateTime(day, QTime(h, m, s));
}

// Builds a stamp from rounded HH:mm texts. endTime only marks the stamp as finished by copying
// startTime, and an empty 'to' leaves the stamp running.
ClockStamp stamp(const char *from, const char *to, int pause = 0, QDate day = QDate(2025, 3, 3))
{
    ClockStamp s;
    s.id = QStringLiteral("stempel_%1").arg(QLatin1String(from));
    s.site = QStringLiteral("Baustelle");
    const QTime t = QTime::fromString(QLatin1String(from), QStringLiteral("HH:mm"));
    s.startTime = QDateTime(day, t).toUTC().toString(Qt::ISODateWithMs);
    s.roundedFrom = QLatin1String(from);
    s.roundedTo = QLatin1String(to);
    s.endTime = s.roundedTo.isEmpty() ? QString() : s.startTime;
    s.pauseMin = pause;
    return s;
}

QList<int> pauses(const QList<ClockStamp> &list)
{
    QList<int> out;
    for (const auto &s : list)
        out << s.pauseMin;
    return out;
}

} // namespace

class TstStamps : public QObject {
    Q_OBJECT

private slots:
    void rounding_data();
    void rounding();
    void roundedEndStaysOnStartDay();
    void gapsAreNotPauses();
    void autoPause_data();
    void autoPause();
    void clockOutMeasuresPause();
    void jsonRoundTrip();
    void rules();
    void ids();
};

// Seconds are dropped, then times round to the nearest interval with halves going up. 7:07 is 427
// minutes, 28.47 quarters, so 28 and 07:00; 7:08 gives 28.53, so 29 and 07:15.
void TstStamps::rounding_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("wrapped");
    QTest::newRow("7:07/15") << at(7, 7) << 15 << "07:00" << false;
    QTest::newRow("7:08/15") << at(7, 8) << 15 << "07:15" << false;
    QTest::newRow("7:52/15") << at(7, 52) << 15 << "07:45" << false;
    QTest::newRow("7:53/15") << at(7, 53) << 15 << "08:00" << false;
    QTest::newRow("7:07:59 seconds ignored") << at(7, 7, 59) << 15 << "07:00" << false;
    QTest::newRow("7:07/10 half up") << at(7, 7) << 10 << "07:10" << false;
    QTest::newRow("7:05/10 exact half") << at(7, 5) << 10 << "07:10" << false;
    QTest::newRow("7:07/1") << at(7, 7) << 1 << "07:07" << false;
    QTest::newRow("7:15/30 half") << at(7, 15) << 30 << "07:30" << false;
    // Rounding past midnight gives 00:00 and sets the wrapped flag.
    QTest::newRow("23:53/15 wraps") << at(23, 53) << 15 << "00:00" << true;
    QTest::newRow("interval 0 treated as 1") << at(9, 41) << 0 << "09:41" << false;
}

void TstStamps::rounding()
{
    QFETCH(QDateTime, time);
    QFETCH(int, interval);
    QFETCH(QString, expected);
    QFETCH(bool, wrapped);
    QCOMPARE(formatRounded(time, interval), expected);
    QCOMPARE(roundToInterval(time, interval).wrapped, wrapped);
}

// Rounded ends stay on the start day. When rounding or the clock-out itself crosses midnight, the
// end becomes 23:59, and a start of 23:55 that would round to midnight also becomes 23:59.
void TstStamps::roundedEndStaysOnStartDay()
{
    const QDateTime start = at(22, 10);
    QCOMPARE(formatRoundedEnd(start, at(16, 5), 15), QStringLiteral("16:00"));
    QCOMPARE(formatRoundedEnd(start, at(23, 52), 15), QStringLiteral("23:45"));
    QCOMPARE(formatRoundedEnd(start, at(23, 53), 15), QStringLiteral("23:59"));
    QCOMPARE(formatRoundedEnd(start, at(0, 20, 0, QDate(2025, 3, 4)), 15), QStringLiteral("23:59"));
    QCOMPARE(formatRoundedEnd(start, at(7, 0, 0, QDate(2025, 3, 6)), 15), QStringLiteral("23:59"));
    QCOMPARE(formatRoundedStart(at(23, 55), 15), QStringLiteral("23:59"));
    QCOMPARE(formatRoundedStart(at(6, 58), 15), QStringLiteral("07:00"));

    // A stretch clocked out after midnight is booked to its start day up to 23:59.
    ClockStamp running = clockInStamp(QStringLiteral("Baustelle"), QString(), start, 15);
    QCOMPARE(running.roundedFrom, QStringLiteral("22:15"));
    const ClockStamp done = finishStamp(running, at(0, 40, 0, QDate(2025, 3, 4)), 15, 5);
    QCOMPARE(done.roundedTo, QStringLiteral("23:59"));
    QCOMPARE(stampDayKey(done), QStringLiteral("2025-03-03"));
    // 22:15 to 23:59 is 104 minutes with no pause.
    QCOMPARE(stampNetMinutes(done), 104);
}

void TstStamps::gapsAreNotPauses()
{
    // Shuffled input is sorted by start; each stamp keeps only its own measured pause.
    const auto three = calculatePauses({stamp("12:45", "15:00"), stamp("07:00", "09:00"), stamp("09:30", "12:00", 10)});
    QCOMPARE(three[0].roundedFrom, QStringLiteral("07:00"));
    QCOMPARE(pauses(three), (QList<int>{0, 10, 0}));
    // The gaps are 09:00 to 09:30 and 12:00 to 12:45; the last stamp has none after it.
    QCOMPARE(three[0].gapAfterMin, 30);
    QCOMPARE(three[1].gapAfterMin, 45);
    QCOMPARE(three[2].gapAfterMin, 0);

    // 07:00-12:00 and 12:30-15:30 are 8 hours of work, not 7:30.
    const auto two = calculatePauses({stamp("07:00", "12:00"), stamp("12:30", "15:30")});
    QCOMPARE(stampNetMinutes(two[0]) + stampNetMinutes(two[1]), 480);

    // A single stamp keeps its measured pause.
    const auto one = calculatePauses({stamp("07:00", "16:00", 25)});
    QCOMPARE(one[0].pauseMin, 25);
    QCOMPARE(stampNetMinutes(one[0]), 515);

    // Overlapping or open stamps give no gap.
    const auto open = calculatePauses({stamp("07:00", "10:00"), stamp("09:00", "12:00"), stamp("13:00", "")});
    // The 07:00–10:00 stamp overlaps the next one, so its gap is clamped to 0, while the running
    // stamp at 13:00 still ends a 60-minute gap after 12:00.
    QCOMPARE(open[0].gapAfterMin, 0);
    QCOMPARE(open[1].gapAfterMin, 60);
    QVERIFY(calculatePauses({}).isEmpty());
}

// With the default rule, a six-hour span triggers a 30-minute pause even when 20 minutes of it
// were paused, and 5:59 does not. Measured pauses and gaps between stamps count toward the 30
// minutes, the missing rest lands on the last stamp, and a running stamp adds no time.
void TstStamps::autoPause_data()
{
    QTest::addColumn<QList<ClockStamp>>("stamps");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QList<int>>("pausesAfter");
    QTest::newRow("6h no pause") << QList<ClockStamp>{stamp("06:00", "12:00")} << true << true << 30 << QList<int>{30};
    QTest::newRow("5:59h") << QList<ClockStamp>{stamp("06:00", "11:59")} << true << false << 0 << QList<int>{0};
    QTest::newRow("20 min taken") << QList<ClockStamp>{stamp("06:00", "12:00", 20)} << true << true << 10
                                  << QList<int>{30};
    QTest::newRow("gap covers pause") << QList<ClockStamp>{stamp("06:00", "09:00"), stamp("09:30", "12:30")} << true
                                      << false << 0 << QList<int>{0, 0};
    // 5 minutes measured plus the 10-minute gap from 09:00 to 09:10 leave 15 missing, which are
    // added to the second stamp.
    QTest::newRow("gap and pause add up") << QList<ClockStamp>{stamp("06:00", "09:00", 5), stamp("09:10", "13:00")}
                                          << true << true << 15 << QList<int>{5, 15};
    QTest::newRow("disabled") << QList<ClockStamp>{stamp("06:00", "14:00")} << false << false << 0 << QList<int>{0};
    QTest::newRow("empty") << QList<ClockStamp>{} << true << false << 0 << QList<int>{};
    QTest::newRow("running stamp not counted")
        << QList<ClockStamp>{stamp("06:00", "11:00"), stamp("11:00", "")} << true << false << 0 << QList<int>{0, 0};
}

void TstStamps::autoPause()
{
    QFETCH(QList<ClockStamp>, stamps);
    QFETCH(bool, enabled);
    QFETCH(bool, applied);
    QFETCH(int, minutes);
    QFETCH(QList<int>, pausesAfter);
    AutoPauseRule rule;
    rule.enabled = enabled;
    // Only enabled is set, so the other rule values are defaults; the stamps go through
    // calculatePauses first so that their gaps are known.
    const auto r = applyAutoPause(calculatePauses(stamps), rule);
    QCOMPARE(r.autoApplied, applied);
    QCOMPARE(r.autoMinutes, minutes);
    QCOMPARE(pauses(r.stamps), pausesAfter);
}

// The start at 07:02 rounds to 07:00. The measured pause totals 17.5 minutes, and the second
// pause, opened at the clock-out time, closes with zero length but still adds a log entry.
void TstStamps::clockOutMeasuresPause()
{
    ClockStamp s = clockInStamp(QStringLiteral("Halle"), QStringLiteral("p1"), at(7, 2), 15);
    QVERIFY(s.isRunning());
    startPause(s, at(9, 0));
    endPause(s, at(9, 17, 30)); // 17.5 min -> 3.5 intervals of 5 -> rounds up to 20
    startPause(s, at(12, 0));   // still running at clock-out: closed into the log
    const ClockStamp done = finishStamp(s, at(12, 0, 0), 15, 5);
    QCOMPARE(done.pauseLog.size(), 2);
    QVERIFY(done.pauseStartTime.isEmpty());
    QCOMPARE(done.totalPauseMs, qint64(17.5 * 60000));
    QCOMPARE(done.pauseMin, 20);
    QCOMPARE(done.roundedFrom, QStringLiteral("07:00"));
    QCOMPARE(done.roundedTo, QStringLiteral("12:00"));
    // 07:00 to 12:00 is 300 minutes, less the 20-minute pause.
    QCOMPARE(stampNetMinutes(done), 280);
    // Pause rounding is half up, not a ceiling: 7:29.999 is under 1.5 steps of 5 and gives 5, 7:30
    // gives 10, and 17.5 minutes is 3.5 steps, so 20.
    QCOMPARE(roundedPauseMinutes(7 * 60000 + 29999, 5), 5);
    QCOMPARE(roundedPauseMinutes(7 * 60000 + 30000, 5), 10);
    QCOMPARE(roundedPauseMinutes(0, 5), 0);
}

// Keys not modelled by ClockStamp survive in extra, an object with only a site is rejected, and
// the computed gapAfterMin is not written.
void TstStamps::jsonRoundTrip()
{
    ClockStamp s = stamp("07:00", "12:00", 15);
    s.projectId = QStringLiteral("p1");
    s.note = QStringLiteral("Dach");
    s.pauseLog = {{QStringLiteral("2025-03-03T08:00:00.000Z"), QStringLiteral("2025-03-03T08:15:00.000Z")}};
    s.extra.insert(QStringLiteral("reportCategories"), QJsonArray{QStringLiteral("k1")});
    const auto back = ClockStamp::fromJson(s.toJson());
    QVERIFY(back);
    QCOMPARE(back->toJson(), s.toJson());
    QCOMPARE(back->extra.value(QStringLiteral("reportCategories")).toArray().size(), 1);
    QVERIFY(!ClockStamp::fromJson(QJsonObject{{QStringLiteral("site"), QStringLiteral("x")}}));
    QVERIFY(!s.toJson().contains(QStringLiteral("gapAfterMin")));
}

// fromJson fills missing or mistyped values with defaults: the hours reminder defaults to 18:30,
// the auto pause to 30 minutes and enabled, and the stamp reminder to hour 20 and 10 hours.
void TstStamps::rules()
{
    const auto hours = HoursReminderRule::fromJson(QJsonObject{{QStringLiteral("enabled"), true}});
    QCOMPARE(hours.enabled, true);
    QCOMPARE(hours.hour, 18);
    QCOMPARE(hours.minute, 30);
    const auto ap = AutoPauseRule::fromJson(
        QJsonObject{{QStringLiteral("afterMinutes"), 480}, {QStringLiteral("pauseMinutes"), QStringLiteral("x")}});
    QCOMPARE(ap.afterMinutes, 480);
    QCOMPARE(ap.pauseMinutes, 30);
    QCOMPARE(ap.enabled, true);
    const auto rem = StampReminderRule::fromJson({});
    QCOMPARE(rem.eveningHour, 20);
    QCOMPARE(rem.maxHours, 10);
    QCOMPARE(StampReminderRule::fromJson(rem.toJson()).toJson(), rem.toJson());
}

// An id is 'stempel_', the given milliseconds, '_' and six lowercase base-36 characters; the
// suffix differs between calls with the same time.
void TstStamps::ids()
{
    static const QRegularExpression re(QStringLiteral("^stempel_1741000000000_[0-9a-z]{6}$"));
    const QString a = stampId(1741000000000), b = stampId(1741000000000);
    QVERIFY2(re.match(a).hasMatch(), qPrintable(a));
    QVERIFY(a != b);
}

QTEST_GUILESS_MAIN(TstStamps)
#include "tst_stamps.moc"
