// The projects area's registration with the frame: the texts of the activity watcher, and the
// watcher itself through the real backend client against a local HTTP receiver.
#include "core/backendclient.h"
#include "core/realtimeclient.h"
#include "core/tests/httpreceiver.h"
#include "frame/registry.h"
#include "frame/watchers.h"
#include "projects/projectsmodule.h"

#include <QJsonDocument>
#include <QtTest>

using namespace tarnel;
using namespace tarnel::frame;
using tarnel::testing::HttpReceiver;
using tarnel::testing::Recorded;

namespace {
// Parses a JSON object literal; malformed text or a non-object gives an empty object.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
} // namespace

class TstProjectsModule : public QObject {
    Q_OBJECT

private slots:
    void watcherTexts_data();
    void watcherTexts();
    void activityWatcherForEveryone();
    void statusFeedOnBothStartPages();
};

// Each row is an activity_log row; expected is "title / body", or "-" when activityNotice returns
// nothing. Empty user and project names fall back to the generic wording, a "notiz" entry and
// unknown events give nothing, and so does a row whose user_id equals the current user.
void TstProjectsModule::watcherTexts_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QString>("expected"); // title / body, or "-"
    QTest::newRow("problem with project") << json(R"({"user_id":"u2","user_name":"Ben","project_name":"Halle 3",
                    "event_type":"protocol_added","metadata":{"protocol_type":"problem"}})")
                                          << "Problem gemeldet / Ben hat ein Problem bei Halle 3 gemeldet";
    QTest::newRow("problem without name or project") << json(
        R"({"user_id":"u2","user_name":"","project_name":"","event_type":"protocol_added","metadata":{"protocol_type":"problem"}})")
                                                     << "Problem gemeldet / Jemand hat ein Problem gemeldet";
    QTest::newRow("protocol note is no problem")
        << json(R"({"user_id":"u2","event_type":"protocol_added","metadata":{"protocol_type":"notiz"}})") << "-";
    QTest::newRow("own entry") << json(R"({"user_id":"me","event_type":"project_activated","project_name":"X"})")
                               << "-";
    QTest::newRow("activated") << json(
        R"({"user_id":"u2","user_name":"Ben","event_type":"project_activated","project_name":"Halle 3"})")
                               << "Projekt freigegeben / Ben hat \"Halle 3\" freigegeben";
    QTest::newRow("completed") << json(
        R"({"user_id":"u2","user_name":"Ben","event_type":"project_completed","project_name":"Halle 3"})")
                               << "Projekt abgeschlossen / Ben hat \"Halle 3\" abgeschlossen";
    QTest::newRow("other event") << json(R"({"user_id":"u2","event_type":"photo_added"})") << "-";
}

void TstProjectsModule::watcherTexts()
{
    QFETCH(QJsonObject, row);
    QFETCH(QString, expected);
    // The second argument is the current user id; the "own entry" row carries the same id and so
    // gets no notice.
    const auto n = projects::activityNotice(row, "me");
    QCOMPARE(n ? n->title + " / " + n->body : QStringLiteral("-"), expected);
}

// The receiver answers 200 with an empty array for every /rest/v1/ path and 404 otherwise. For
// each of the three roles the only wanted and running watcher is "activity", on one realtime
// channel named after organisation o1. At least one request reaches activity_log.
void TstProjectsModule::activityWatcherForEveryone()
{
    HttpReceiver rx;
    rx.answer = [](const Recorded &r) {
        return r.path.startsWith("/rest/v1/") ? qMakePair(200, QByteArray("[]")) : qMakePair(404, QByteArray("{}"));
    };
    BackendClient client(rx.url(), "anon");
    AreaRegistry registry;
    projects::registerModule(registry);
    Watchers w(&client, registry.watches());

    for (const char *role : {"member", "polier", "admin"}) {
        w.setContext("w", "o1", QString::fromLatin1(role));
        QCOMPARE(w.wanted(), QStringList{"activity"});
        // QTRY_COMPARE because the watcher starts asynchronously after the context changes.
        QTRY_COMPARE(w.running(), QStringList{"activity"});
        // Still exactly one channel after each role change, so resetting the context with the same
        // organisation opens no second channel.
        QCOMPARE(client.realtime()->channels().size(), 1);
        QCOMPARE(client.realtime()->channels().first()->name(), QStringLiteral("activity-push-o1"));
    }
    QVERIFY(rx.to("/rest/v1/activity_log").size() >= 1);

    // An empty context stops every watcher and closes every realtime channel.
    w.setContext({}, {}, {});
    QVERIFY(w.running().isEmpty());
    QVERIFY(client.realtime()->channels().isEmpty());
}

// Covers all six mode and role pairs: the status feed panel must be among the start panels each
// time.
void TstProjectsModule::statusFeedOnBothStartPages()
{
    AreaRegistry registry;
    projects::registerModule(registry);
    for (const char *mode : {"sellan", "zuvo"})
        for (const char *role : {"member", "polier", "admin"}) {
            QStringList panels;
            for (const StartPanelSpec &p :
                 registry.startPanelsFor(QString::fromLatin1(mode), QString::fromLatin1(role)))
                panels << p.panel.toString();
            // The mode is the failure message, so a failing pair shows which start page lacks the
            // panel.
            QVERIFY2(panels.contains(projects::kStatusFeedStartPanel), mode);
        }
}

QTEST_GUILESS_MAIN(TstProjectsModule)
#include "tst_projectsmodule.moc"
