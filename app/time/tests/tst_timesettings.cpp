// The pure helpers of the time settings: daily hours kept between 1 and 24, reminder
// templates trimmed with empty ones dropped.
#include "time/timesettings.h"

#include <QtTest>
#include <limits>

using namespace tarnel::time;

class TstTimeSettings : public QObject {
    Q_OBJECT

private slots:
    void settingHelpers()
    {
        QCOMPARE(clampDailyHours(30), 24.0);
        QCOMPARE(clampDailyHours(0), 1.0);
        QCOMPARE(clampDailyHours(7.5), 7.5);
        QCOMPARE(clampDailyHours(std::numeric_limits<double>::quiet_NaN()), 1.0);
        QCOMPARE(cleanedTemplates({" Material holen ", "", "  ", "Anrufen"}),
                 QStringList({"Material holen", "Anrufen"}));
    }
};

QTEST_GUILESS_MAIN(TstTimeSettings)
#include "tst_timesettings.moc"
