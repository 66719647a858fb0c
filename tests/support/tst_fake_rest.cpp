// The in-memory REST backend answers the app's own queries the way the real one does: these
// cases hold it to that, so a store test against it means something.
#include "fake_rest.h"

#include "core/backendclient.h"
#include "core/loadall.h"
#include "core/query.h"

#include <QCoro/QCoroTask>
#include <QtTest>

#include <functional>

using namespace tarnel;
using tarnel::testing::FakeRest;

using QueryFilter = std::function<void(Query &)>;
// QTest::addColumn and QFETCH can only carry types known to the meta-type system, so the
// std::function that builds each filter case has to be declared here.
Q_DECLARE_METATYPE(QueryFilter)

namespace {

// Every fixture row gets org "o1", so an equality filter on org keeps all rows and only the other
// filters of a combined case decide the result.
QJsonObject row(const QString &id, const QJsonValue &n, const QJsonValue &name)
{
    return {{"id", id}, {"n", n}, {"name", name}, {"org", "o1"}};
}

// Ids are collected in row order, so comparing the lists checks ordering as well as membership.
QStringList ids(const Rows &rows)
{
    QStringList out;
    for (const QJsonObject &r : rows)
        out << r.value("id").toString();
    return out;
}

} // namespace

// init() and cleanup() give each test function a fresh FakeRest and client, so rows, hooks and
// injected failures from one case never reach the next.
class TstFakeRest : public QObject {
    Q_OBJECT

    FakeRest *m_rest = nullptr;
    BackendClient *m_client = nullptr;

private slots:
    void initTestCase()
    {
        // Test mode sends QStandardPaths lookups to test locations; both settings are made once,
        // before any client is built.
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TARNEL_NO_KEYCHAIN", "1");
    }
    void init()
    {
        m_rest = new FakeRest;
        // The .invalid host cannot resolve, so a request that got past the installed fake would
        // fail instead of reaching a real server.
        m_client = new BackendClient(QUrl(QStringLiteral("http://fake.invalid")), QString());
        m_rest->install(*m_client);
        // The fixture is chosen for edge cases: b has a null name, d a null n, and "carl" is
        // lowercase, so null handling, ordering and case-insensitive matching each have a row that
        // tells them apart.
        m_rest->tables["t"] = {row("a", 3, "Anna"), row("b", 1, QJsonValue::Null), row("c", 2, "carl"),
                               row("d", QJsonValue::Null, "Dora")};
    }
    void cleanup()
    {
        delete m_client;
        delete m_rest;
    }

    void filters_data()
    {
        QTest::addColumn<QueryFilter>("filter");
        QTest::addColumn<QStringList>("expected");
        using F = QueryFilter;
        QTest::newRow("eq number") << F([](Query &q) { q.eq("n", 2); }) << QStringList{"c"};
        QTest::newRow("eq text") << F([](Query &q) { q.eq("id", "a"); }) << QStringList{"a"};
        // n <> 2 keeps a (3) and b (1) but not d, whose null n makes the comparison not true, as
        // in SQL.
        QTest::newRow("neq skips null") << F([](Query &q) { q.neq("n", 2); }) << QStringList{"a", "b"};
        QTest::newRow("gt") << F([](Query &q) { q.gt("n", 1); }) << QStringList{"a", "c"};
        QTest::newRow("gte") << F([](Query &q) { q.gte("n", 2); }) << QStringList{"a", "c"};
        QTest::newRow("lt") << F([](Query &q) { q.lt("n", 3); }) << QStringList{"b", "c"};
        QTest::newRow("lte") << F([](Query &q) { q.lte("n", 1); }) << QStringList{"b"};
        // "x,y" holds the list separator, so the value must be quoted in the in-list; otherwise it
        // would split into x and y. No row has it, leaving a and d.
        QTest::newRow("in with quoted value") << F([](Query &q) {
            q.in("id", {"a", "x,y", "d"});
        }) << QStringList{"a", "d"};
        QTest::newRow("is null") << F([](Query &q) { q.isNull("name"); }) << QStringList{"b"};
        QTest::newRow("not null") << F([](Query &q) { q.notNull("n"); }) << QStringList{"a", "b", "c"};
        // "AR" against Anna, carl and Dora matches only "carl" once case is ignored; b's null name
        // never matches.
        QTest::newRow("ilike") << F([](Query &q) { q.ilike("name", containsPattern("AR")); }) << QStringList{"c"};
        // The % passed to containsPattern must be escaped into a literal percent; unescaped it
        // would match every non-null name, but no name holds one, so nothing comes back.
        QTest::newRow("like escapes") << F([](Query &q) { q.like("name", containsPattern("%")); }) << QStringList{};
        // org o1 keeps all four, n > 1 leaves a (3) and c (2), and n < 3 leaves c.
        QTest::newRow("filters combine") << F([](Query &q) { q.eq("org", "o1").gt("n", 1).lt("n", 3); })
                                         << QStringList{"c"};
    }
    void filters()
    {
        QFETCH(QueryFilter, filter);
        QFETCH(QStringList, expected);
        Query q = m_client->from("t");
        q.select("id");
        filter(q);
        const Response r = QCoro::waitFor(q.exec());
        QVERIFY2(r.ok(), qPrintable(r.error.message));
        QCOMPARE(ids(r.rows()), expected);
        for (const QJsonObject &row : r.rows())
            QCOMPARE(row.keys(), QStringList{"id"}); // only the selected column
    }

    void orderColumnsAndSingle()
    {
        Query q = m_client->from("t");
        // The alias "label:name" returns name under the key label only. Descending by n gives d
        // (null), a (3), c (2), b (1), so index 1 is Anna.
        q.select("id, label:name").order("n", false);
        Response r = QCoro::waitFor(q.exec());
        // Descending puts nulls first, as PostgreSQL does.
        QCOMPARE(ids(r.rows()), (QStringList{"d", "a", "c", "b"}));
        QCOMPARE(r.rows()[1].value("label").toString(), QStringLiteral("Anna"));
        QVERIFY(!r.rows()[1].contains("name"));

        Query one = m_client->from("t");
        // single() with exactly one match returns an object; with none it errors with PGRST116,
        // while maybeSingle() returns ok with null data.
        one.eq("id", "c").single();
        r = QCoro::waitFor(one.exec());
        QVERIFY(r.data.isObject());
        QCOMPARE(r.data.toObject().value("name").toString(), QStringLiteral("carl"));
        Query none = m_client->from("t");
        none.eq("id", "zz").single();
        r = QCoro::waitFor(none.exec());
        QCOMPARE(r.error.code, QStringLiteral("PGRST116"));
        Query maybe = m_client->from("t");
        maybe.eq("id", "zz").maybeSingle();
        r = QCoro::waitFor(maybe.exec());
        QVERIFY(r.ok() && r.data.isNull());

        Query count = m_client->from("t");
        // Names are non-null for a, c and d, so the count is 3.
        count.notNull("name").countOnly();
        r = QCoro::waitFor(count.exec());
        QCOMPARE(r.count, std::optional<qint64>(3));
    }

    void pagingReadsEveryRow()
    {
        Rows many;
        // 2345 rows need three reads of up to 1000 each (1000, 1000, 345), which the log check
        // below confirms.
        for (int i = 0; i < 2345; ++i)
            many << QJsonObject{{"id", QString::number(i)}, {"n", i}};
        m_rest->tables["many"] = many;
        BackendClient *c = m_client;
        const std::function<Query()> build = [c] {
            Query q = c->from("many");
            q.order("n", false);
            return q;
        };
        const LoadAllResult all = QCoro::waitFor(loadAll(build));
        QVERIFY(!all.error.isError());
        QCOMPARE(all.data.size(), 2345);
        // Descending by n, so the first row loaded is 2344 and the last is 0.
        QCOMPARE(all.data.first().value("n").toInt(), 2344);
        QCOMPARE(all.data.last().value("n").toInt(), 0);
        QCOMPARE(m_rest->log(), (QStringList{"select many", "select many", "select many"}));

        // A page in the middle fails: the rows so far and the error come back.
        m_rest->fail("many", "select", 503, "overloaded", "PGRST000", 1, 1);
        const LoadAllResult broken = QCoro::waitFor(loadAll(build));
        // Only the first page's 1000 rows come back with the error; loading stops at the failed
        // page.
        QCOMPARE(broken.data.size(), 1000);
        QCOMPARE(broken.error.message, QStringLiteral("overloaded"));
        QCOMPARE(broken.error.status, 503);

        // The Range header of a raw request is honoured and answered with Content-Range.
        RestRequest raw;
        raw.method = "GET";
        raw.path = "/rest/v1/many";
        // The Range bounds are inclusive, so 10-19 gives ten rows, and count=exact puts the total
        // 2345 after the slash.
        raw.headers = {{"Range", "10-19"}, {"Prefer", "count=exact"}};
        const HttpResult reply = m_rest->handle(raw);
        QCOMPARE(reply.contentRange, QByteArray("10-19/2345"));
        QCOMPARE(QJsonDocument::fromJson(reply.body).array().size(), 10);
    }

    void longInListsGoInChunks()
    {
        QStringList wanted;
        for (int i = 0; i < 250; ++i) {
            wanted << QString::number(i);
            // Table "many" is created here, because init() fills only "t".
            m_rest->tables["many"] << QJsonObject{{"id", QString::number(i)}};
        }
        Query q = m_client->from("many");
        q.in("id", wanted);
        const Response r = QCoro::waitFor(q.exec());
        QCOMPARE(r.rows().size(), 250);
        // 250 ids go out as three selects of 100, 100 and 50, so no single request carries the
        // whole list.
        QCOMPARE(m_rest->calls("select").size(), 3);
        QCOMPARE(m_rest->calls("select")[2].filters[0].values.size(), 50);
    }

    void writes()
    {
        // The hook edits each row before it is stored, like a database trigger, so the returned
        // row shows the trigger's org.
        m_rest->onInsert("t", [](QJsonObject &r) { r.insert("org", "from-trigger"); });
        Query ins = m_client->from("t");
        ins.insert(QJsonObject{{"name", "Emil"}, {"n", 5}}, true);
        Response r = QCoro::waitFor(ins.exec());
        QVERIFY2(r.ok(), qPrintable(r.error.message));
        QCOMPARE(r.rows().size(), 1);
        QCOMPARE(r.rows()[0].value("org").toString(), QStringLiteral("from-trigger"));
        QVERIFY(!r.rows()[0].value("id").toString().isEmpty()); // like a column default
        QCOMPARE(m_rest->tables["t"].size(), 5);

        // A repeated key is refused with the database's code; nothing of the batch is stored.
        Query dup = m_client->from("t");
        // "new" is fine but "a" collides with an existing id; the whole batch is refused, so the
        // table stays at 5 rows.
        dup.insert(QJsonArray{QJsonObject{{"id", "new"}}, QJsonObject{{"id", "a"}}});
        r = QCoro::waitFor(dup.exec());
        QCOMPARE(r.error.code, QStringLiteral("23505"));
        QCOMPARE(r.status, 409);
        QCOMPARE(m_rest->tables["t"].size(), 5);

        // Upsert merges on the conflict column or keeps the existing row.
        Query up = m_client->from("t");
        // Row a keeps its name and only n changes to 30, while f is new; a stays at index 0
        // because rows keep their order.
        up.upsert(QJsonArray{QJsonObject{{"id", "a"}, {"n", 30}}, QJsonObject{{"id", "f"}, {"n", 6}}},
                  QStringLiteral("id"), true);
        r = QCoro::waitFor(up.exec());
        QCOMPARE(r.rows().size(), 2);
        QCOMPARE(m_rest->tables["t"][0].value("n").toInt(), 30);
        QCOMPARE(m_rest->tables["t"][0].value("name").toString(), QStringLiteral("Anna"));
        Query keep = m_client->from("t");
        // The extra true keeps the existing row on conflict: nothing is returned and a's n stays
        // 30.
        keep.upsert(QJsonObject{{"id", "a"}, {"n", 99}}, QStringLiteral("id"), true, true);
        r = QCoro::waitFor(keep.exec());
        QVERIFY(r.ok() && r.rows().isEmpty());
        QCOMPARE(m_rest->tables["t"][0].value("n").toInt(), 30);
        // Skipping the first entry drops the successful insert; the "insert t" after it is the
        // refused duplicate batch, which is still logged.
        QCOMPARE(m_rest->log().mid(1), (QStringList{"insert t", "upsert t", "upsert t"}));

        Query upd = m_client->from("t");
        // Of a (30), b (1), c (2), d (null), Emil (5) and f (6) only b and c have n < 3; c sits at
        // index 2.
        upd.update(QJsonObject{{"name", "X"}}, true).lt("n", 3);
        r = QCoro::waitFor(upd.exec());
        QCOMPARE(ids(r.rows()), (QStringList{"b", "c"}));
        QCOMPARE(m_rest->tables["t"][2].value("name").toString(), QStringLiteral("X"));

        Query del = m_client->from("t");
        del.remove(true).eq("name", "X");
        r = QCoro::waitFor(del.exec());
        QCOMPARE(ids(r.rows()), (QStringList{"b", "c"}));
        // Six rows less the two named X leaves four.
        QCOMPARE(ids(m_rest->tables["t"]).size(), 4);
        Query quiet = m_client->from("t");
        // Without returning, remove() still succeeds but sends back no rows.
        quiet.remove().eq("id", "a");
        r = QCoro::waitFor(quiet.exec());
        QVERIFY(r.ok());
        QVERIFY(!ids(m_rest->tables["t"]).contains("a"));
    }

    void injectedFailures_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("hits");
        // An empty table or verb acts as a wildcard. The query is always a select on t, so the
        // update and table-u rows must leave it untouched.
        QTest::newRow("this table and verb") << "t"
                                             << "select" << false << true;
        QTest::newRow("every verb of the table") << "t" << QString() << false << true;
        QTest::newRow("every table") << QString() << "select" << false << true;
        QTest::newRow("other verb") << "t"
                                    << "update" << false << false;
        QTest::newRow("other table") << "u"
                                     << "select" << false << false;
        QTest::newRow("no reply") << "t"
                                  << "select" << true << true;
    }
    void injectedFailures()
    {
        QFETCH(QString, table);
        QFETCH(QString, verb);
        QFETCH(bool, network);
        QFETCH(bool, hits);
        if (network)
            m_rest->noReply(table, verb);
        else
            m_rest->fail(table, verb, 403, "permission denied for table t", "42501");
        Query q = m_client->from("t");
        const Response r = QCoro::waitFor(q.exec());
        QCOMPARE(r.ok(), !hits);
        if (!hits)
            return;
        QCOMPARE(r.error.network, network);
        // A missing reply shows as status 0 with the network flag set, not as an HTTP error.
        QCOMPARE(r.status, network ? 0 : 403);
        if (!network) {
            QCOMPARE(r.error.code, QStringLiteral("42501"));
            QCOMPARE(r.error.message, QStringLiteral("permission denied for table t"));
        }
    }

    void rpcAndUnsupported()
    {
        // The handler gets the call's arguments as a JSON object, and its return value becomes the
        // response data, here 21 * 2 = 42.
        m_rest->onRpc("double_it", [](const QJsonObject &args) { return QJsonValue(args.value("x").toInt() * 2); });
        Response r = QCoro::waitFor(m_client->rpc("double_it", {{"x", 21}}).exec());
        QCOMPARE(r.data.toInt(), 42);
        // Calling a function with no handler errors with PGRST202.
        r = QCoro::waitFor(m_client->rpc("missing").exec());
        QCOMPARE(r.error.code, QStringLiteral("PGRST202"));
        // What the fake cannot evaluate fails loudly instead of answering wrongly.
        Query embedded = m_client->from("t");
        embedded.select("id, owner(name)");
        QCOMPARE(QCoro::waitFor(embedded.exec()).status, 400);
        Query either = m_client->from("t");
        either.or_("n.eq.1,n.eq.2");
        QCOMPARE(QCoro::waitFor(either.exec()).status, 400);
    }
};

// The tests need an event loop for QCoro::waitFor but no widgets, so the main function runs
// without a GUI application.
QTEST_GUILESS_MAIN(TstFakeRest)
#include "tst_fake_rest.moc"
