// The trash store's loading against a local HTTP receiver in place of the server: purge before
// the list, one load at a time with one rerun, a failed purge does not stop the list, a failed
// list keeps the last one, and answers for an ended session are dropped.
#include "core/appdialog.h"
#include "core/backendclient.h"
#include "core/services.h"
#include "core/tests/httpreceiver.h"
#include "documents/trashstore.h"

#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;
using namespace tarnel::documents;
using tarnel::testing::HttpReceiver;
using tarnel::testing::Recorded;

namespace {
// The single trash row both receivers return. Its deleted_by is u1, the profile id the loads test
// answers with, so its deletedByName becomes that profile's name.
const QByteArray kOneRow = R"([{"type":"project","id":"p1","organization_id":"o1","name":"Halle","subtitle":null,
  "deleted_at":"2026-03-04T10:00:00Z","deleted_by":"u1","person_id":"u1","project_id":null,"details":{}}])";

QString endpoint(const Recorded &r)
{
    // Keeps the path before the first '?'. For example, "/rest/v1/profiles?select=id,name" becomes
    // "/rest/v1/profiles", so requests compare by endpoint and not by query.
    return r.path.section(QLatin1Char('?'), 0, 0);
}
} // namespace

class TrashStoreTest : public QObject {
    Q_OBJECT
    AppDialog *m_dialogs = nullptr;

    // Serves as the store's ViewerSource. The organisation is non-empty, so every load sends the
    // purge before the list.
    static TrashViewer viewer() { return {QStringLiteral("u1"), QStringLiteral("o1"), QStringLiteral("admin")}; }

private slots:
    void initTestCase()
    {
        m_dialogs = new AppDialog(this);
        // The dialog is provided for the whole run and withdrawn in cleanupTestCase by providing
        // null.
        provide(m_dialogs);
    }
    void cleanupTestCase() { provide<AppDialog>(nullptr); }

    void loads_data()
    {
        QTest::addColumn<int>("purgeStatus");
        QTest::addColumn<int>("listStatus");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("ok");
        // The first load always succeeds with one entry, so this checks what a second load leaves.
        QTest::addColumn<int>("entries"); // after a first good load of one entry
        QTest::addColumn<bool>("error");
        // Purge comes first, because loadAsync awaits it before fetchListAsync. Profiles come
        // before trash_items, because the names are loaded before the pages.
        const QStringList all = {"/rest/v1/rpc/purge_all_expired_trash", "/rest/v1/profiles", "/rest/v1/trash_items"};
        QTest::newRow("purge, then people, then the list") << 200 << 200 << all << true << 1 << false;
        QTest::newRow("a failed purge does not stop the list") << 500 << 200 << all << true << 1 << false;
        QTest::newRow("a failed list keeps the last one") << 200 << 500 << all << false << 1 << true;
    }
    void loads()
    {
        QFETCH(int, purgeStatus);
        QFETCH(int, listStatus);
        QFETCH(QStringList, calls);
        QFETCH(bool, ok);
        QFETCH(int, entries);
        QFETCH(bool, error);
        HttpReceiver server;
        bool failing = false;
        // While failing is false, every endpoint answers 200. Once it is set, purge and list use
        // their row's status, with an error body of "{}". Profiles always succeed.
        server.answer = [&](const Recorded &r) {
            const QString e = endpoint(r);
            if (e.endsWith("purge_all_expired_trash"))
                return qMakePair(failing ? purgeStatus : 200, QByteArray(failing && purgeStatus != 200 ? "{}" : "0"));
            if (e.endsWith("profiles"))
                return qMakePair(200, QByteArray(R"([{"id":"u1","name":"Anna Chef"}])"));
            return qMakePair(failing ? listStatus : 200, failing && listStatus != 200 ? QByteArray("{}") : kOneRow);
        };
        BackendClient client(server.url(), "anon");
        TrashStore store(&client, &TrashStoreTest::viewer);
        QVERIFY(QCoro::waitFor(store.loadAsync()).ok());
        QCOMPARE(store.count(), 1);
        // Clearing here leaves only the second load's calls to compare with the expected list.
        server.requests.clear();
        failing = true;
        QCOMPARE(QCoro::waitFor(store.loadAsync()).ok(), ok);
        QStringList seen;
        for (const Recorded &r : server.requests)
            seen << endpoint(r);
        QCOMPARE(seen, calls);
        // A failed list does not publish, so the one entry from the first load is still counted.
        QCOMPARE(store.count(), entries);
        QCOMPARE(!store.loadError().isEmpty(), error);
        // loaded() is set after a failed load too.
        QVERIFY(store.loaded());
        QCOMPARE(store.allEntries().first().deletedByName, QStringLiteral("Anna Chef"));
    }

    // A refresh during a load runs once more after it, not in parallel and not twice.
    void oneLoadAtATimeAndOneRerun()
    {
        HttpReceiver server;
        server.answer = [](const Recorded &r) {
            const QString e = endpoint(r);
            return qMakePair(200, e.endsWith("purge_all_expired_trash") ? QByteArray("0")
                                  : e.endsWith("profiles")              ? QByteArray("[]")
                                                                        : kOneRow);
        };
        BackendClient client(server.url(), "anon");
        TrashStore store(&client, &TrashStoreTest::viewer);
        // The second and third calls come while the first is still loading. Each only sets the
        // rerun flag and returns success at once, which is why they are awaited before the first.
        auto first = store.loadAsync();
        auto second = store.loadAsync();
        auto third = store.loadAsync();
        QVERIFY(QCoro::waitFor(std::move(second)).ok());
        QVERIFY(QCoro::waitFor(std::move(third)).ok());
        QVERIFY(QCoro::waitFor(std::move(first)).ok());
        int purges = 0;
        for (const Recorded &r : server.requests)
            purges += endpoint(r).endsWith("purge_all_expired_trash") ? 1 : 0;
        // One purge for the first pass and one for the single rerun. The two extra calls collapse
        // into that one rerun.
        QCOMPARE(purges, 2);
        QVERIFY(!store.loading());
        QCOMPARE(store.count(), 1);
    }

    // Signed out while the list was on its way: nothing of it is shown.
    void answersOfAnEndedSessionAreDropped()
    {
        HttpReceiver server;
        server.answer = [](const Recorded &r) {
            const QString e = endpoint(r);
            return qMakePair(200, e.endsWith("purge_all_expired_trash") ? QByteArray("0")
                                  : e.endsWith("profiles")              ? QByteArray("[]")
                                                                        : kOneRow);
        };
        BackendClient client(server.url(), "anon");
        TrashStore store(&client, &TrashStoreTest::viewer);
        auto load = store.loadAsync();
        // reset() bumps the generation the running load took before its purge. The load's pass
        // therefore skips publishing, and the loop ends with nothing shown.
        store.reset();
        QCoro::waitFor(std::move(load));
        QCOMPARE(store.count(), 0);
        QVERIFY(!store.loaded());
        QVERIFY(!store.loading());
    }
};

QTEST_GUILESS_MAIN(TrashStoreTest)
#include "tst_trashstore.moc"
