// The pure helpers of the time settings: daily hours kept between 1 and 24, reminder
// templates trimmed with empty ones dropped, the Organisation's templates or the defaults.
#include "time/timesettings.h"

#include <QJsonDocument>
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
        // NaN ends at the lower bound 1 rather than staying NaN.
        QCOMPARE(clampDailyHours(std::numeric_limits<double>::quiet_NaN()), 1.0);
        // Items are trimmed, empty or whitespace-only ones are dropped, and the order is kept.
        QCOMPARE(cleanedTemplates({" Material holen ", "", "  ", "Anrufen"}),
                 QStringList({"Material holen", "Anrufen"}));
    }

    void reminderTemplates()
    {
        const auto json = [](const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); };
        const QStringList defaults = {"Erfasse noch deine Stunden.", "Bitte trage deine Stunden nach.",
                                      "Deine Stunden für diese Woche fehlen noch."};
        QCOMPARE(defaultReminderTemplates(), defaults);
        // A null or empty template list falls back to the three defaults. A non-empty list is used
        // as given.
        QCOMPARE(tarnel::time::reminderTemplates(json(R"({"reminder_templates":null})")), defaults);
        QCOMPARE(tarnel::time::reminderTemplates(json(R"({"reminder_templates":[]})")), defaults);
        QCOMPARE(tarnel::time::reminderTemplates(json(R"({"reminder_templates":["Bitte Bericht"]})")),
                 QStringList{"Bitte Bericht"});
    }
};

QTEST_GUILESS_MAIN(TstTimeSettings)
#include "tst_timesettings.moc"
