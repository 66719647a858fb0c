// The backend client against the real tarnel-server on a real PostgreSQL: every builder
// method, loadAll's edge cases, session-less REST, and the session (sign-in, restart of the
// client, refresh). Skips without TARNEL_SERVER_BIN / TARNEL_TEST_PG.
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/loadall.h"
#include "core/secretstore.h"
#include "core/storage.h"
#include "testserver.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <QCoro/QCoroTask>

using namespace tarnel;
using tarnel::testing::TestServer;

namespace {
// Warning texts collected while capture is installed; loadAllStopsAtTheSafetyLimit clears it and
// then searches it for the limit line.
QStringList g_log;
// Handler that was active before capture was installed; it is restored afterwards and capture also
// calls it.
QtMessageHandler g_prev = nullptr;
// Records each warning, then forwards every message, warnings included, to the previous handler so
// the output still reaches the console.
void capture(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (type == QtWarningMsg)
        g_log << msg;
    if (g_prev)
        g_prev(type, ctx, msg);
}

// Joins the id column of all returned rows with commas. Rows 2, 4 and 9 give "2,4,9", and no rows
// give an empty string, which is what the RLS row expects.
QString ids(const Response &r)
{
    QStringList out;
    for (const QJsonObject &o : r.rows())
        out << QString::number(o.value("id").toInteger());
    return out.join(',');
}

// Two fixed organization ids that replace the AORG and BORG placeholders in the schema, so items 1
// to 6 belong to kOrgA and items 7 to 10 to kOrgB.
const QString kOrgA = QStringLiteral("00000000-0000-0000-0000-00000000000a");
const QString kOrgB = QStringLiteral("00000000-0000-0000-0000-00000000000b");
} // namespace

using Check = std::function<void(const Response &)>;
// Lets the QTest data columns and QFETCH carry the query builder lambdas used by reads_data.
Q_DECLARE_METATYPE(std::function<Query()>)

class BackendDbTest : public QObject {
    Q_OBJECT
    TestServer *m_server = nullptr;
    // Created only after the server has started and the schema is loaded; every q() call goes
    // through it.
    BackendClient *m_client = nullptr;
    // Holds the session secret files; QTemporaryDir removes the directory when the test object is
    // destroyed.
    QTemporaryDir m_tmp;

    // Starts a query on the given table with the shared client.
    Query q(const QString &table) { return m_client->from(table); }

private slots:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test locations so the run does not touch the user's
        // real files.
        QStandardPaths::setTestModeEnabled(true);
        // Set to 1 before any client or secret store exists, so every one of them sees it.
        qputenv("TARNEL_NO_KEYCHAIN", "1");
        m_server = new TestServer;
        // Without the server binary or the PostgreSQL setup, the whole test case is skipped
        // instead of failing.
        if (!m_server->skipReason().isEmpty())
            QSKIP(qPrintable(m_server->skipReason()));
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        // Seed data: core_items has ids 1 to 10 with n = id * 10. flag is true for even ids, note
        // is 'x' only for even ids, and deleted_at is set only on id 6. Names 3 and 4 differ only
        // by the percent sign. core_boom divides by zero for ids above 2000, and core_private has
        // row level security with no policy. The final notify asks the REST layer to reload its
        // schema.
        const QString schema = QStringLiteral(R"SQL(
            create table public.core_items (id bigint primary key, organization_id uuid not null, name text,
              n int, flag boolean, note text, deleted_at timestamptz);
            create table public.core_children (id bigserial primary key, item_id bigint references public.core_items(id),
              label text);
            create table public.core_thousand (id bigint primary key);
            create table public.core_big (id bigint primary key, v text);
            create view public.core_boom as select id, case when id > 2000 then (1 / (id - id))::text else 'ok' end as x
              from public.core_big;
            create table public.core_private (id int primary key);
            alter table public.core_private enable row level security;
            create function public.core_add(p_a int, p_b int) returns int language sql as 'select p_a + p_b';
            insert into public.core_items
              select i, case when i <= 6 then 'AORG'::uuid else 'BORG'::uuid end,
                     case i when 3 then '50% Rabatt' when 4 then '50 Rabatt' else 'Item ' || i end,
                     i * 10, i % 2 = 0, case when i % 2 = 0 then 'x' end,
                     case when i = 6 then now() end
              from generate_series(1, 10) i;
            insert into public.core_children (item_id, label) values (1, 'a'), (1, 'b'), (2, 'c');
            insert into public.core_thousand select generate_series(1, 1000);
            insert into public.core_big select i, 'v' || i from generate_series(1, 60000) i;
            insert into public.core_private values (1);
            grant select, insert, update, delete on public.core_items, public.core_children, public.core_thousand,
              public.core_big, public.core_boom, public.core_private to anon, authenticated;
            grant usage on all sequences in schema public to anon, authenticated;
            grant execute on function public.core_add(int, int) to anon, authenticated;
            notify pgrst, 'reload schema';
        )SQL")
                                   .replace("AORG", kOrgA)
                                   .replace("BORG", kOrgB);
        // Runs the whole script at once; on failure the server's error text explains it.
        QVERIFY2(m_server->sql(schema), qPrintable(m_server->error()));
        // Uses the started server with its anon key, so the reads run as the anon role that the
        // grants cover.
        m_client = new BackendClient(m_server->url(), m_server->anonKey());
        m_client->auth()->setSecretStore(new SecretStore("core-test", m_tmp.filePath("session.secret"), m_client));
        // The schema cache reloads asynchronously: wait until the new table answers.
        for (int i = 0; i < 100; ++i) {
            // Polls up to 100 times, 100 ms apart, until a one-row read of core_items succeeds. If
            // it never does, the loop just ends and the tests that follow fail on their own.
            if (QCoro::waitFor(q("core_items").select("id").limit(1).exec()).ok())
                break;
            QTest::qWait(100);
        }
    }
    void cleanupTestCase()
    {
        // The client is deleted before the server it talks to.
        delete m_client;
        delete m_server;
    }

    void reads_data()
    {
        QTest::addColumn<std::function<Query()>>("build");
        // An empty CODE after "error:" accepts any error code.
        QTest::addColumn<QString>("expect"); // ids, "count:N", "error:CODE", "null", "value:V"
        // Adds one data row with its name, builder and expectation; the builder runs later, inside
        // reads.
        auto row = [this](const char *name, std::function<Query()> b, QString expect) {
            QTest::newRow(name) << b << expect;
        };
        row(
            "select eq isNull order",
            [this] {
                // Item 6 is in kOrgA but has deleted_at set, so isNull drops it.
                return q("core_items").select("id,name").eq("organization_id", kOrgA).isNull("deleted_at").order("id");
            },
            "1,2,3,4,5");
        // There is no deleted_at filter here, so item 6 stays in and neq removes only id 1.
        row(
            "neq",
            [this] { return q("core_items").select("id").eq("organization_id", kOrgA).neq("id", 1).order("id"); },
            "2,3,4,5,6");
        // n runs from 10 to 100, so 20 < n <= 50 keeps ids 3, 4 and 5.
        row(
            "gt lte", [this] { return q("core_items").select("id").gt("n", 20).lte("n", 50).order("id"); }, "3,4,5");
        // 20 <= n < 40 keeps ids 2 and 3.
        row(
            "gte lt", [this] { return q("core_items").select("id").gte("n", 20).lt("n", 40).order("id"); }, "2,3");
        row(
            "in",
            [this] {
                // The values are given unordered; the order clause, not the list, sets the result
                // order.
                return q("core_items").select("id").in("id", {"9", "2", "4"}).order("id");
            },
            "2,4,9");
        row(
            "in over 100 values: chunks merged in order",
            [this] {
                // 300 ids from 300 down to 1, of which only 1 to 10 exist. The descending result
                // checks that the pieces of the split filter come back as one ordered list.
                QStringList many;
                for (int i = 300; i > 0; --i)
                    many << QString::number(i);
                return q("core_items").select("id").in("id", many).order("id", false);
            },
            "10,9,8,7,6,5,4,3,2,1");
        row(
            "is true", [this] { return q("core_items").select("id").is("flag", "true").order("id"); }, "2,4,6,8,10");
        // Odd ids have no note.
        row(
            "is null", [this] { return q("core_items").select("id").isNull("note").order("id"); }, "1,3,5,7,9");
        // containsPattern escapes the percent sign, so only the name with a literal "50%" matches,
        // which is item 3.
        row(
            "ilike with escaped percent",
            [this] { return q("core_items").select("id").ilike("name", containsPattern("50%")).order("id"); }, "3");
        // Here % is a wildcard, so both names starting with "50" match: items 3 and 4.
        row(
            "ilike unescaped pattern", [this] { return q("core_items").select("id").ilike("name", "50%").order("id"); },
            "3,4");
        row(
            "or", [this] { return q("core_items").select("id").or_("id.eq.1,id.eq.10").order("id"); }, "1,10");
        // Among ids 1 to 5, flag descending puts the even ids 2 and 4 first, then id breaks the
        // ties in ascending order.
        row(
            "order by several",
            [this] { return q("core_items").select("id").lte("id", 5).order("flag", false).order("id", true); },
            "2,4,1,3,5");
        row(
            "limit", [this] { return q("core_items").select("id").order("id").limit(3); }, "1,2,3");
        // range is zero-based and inclusive, so offsets 2 to 4 of the ordered list are ids 3, 4
        // and 5.
        row(
            "range", [this] { return q("core_items").select("id").order("id").range(2, 4); }, "3,4,5");
        row(
            "single", [this] { return q("core_items").select("id").eq("id", 5).single(); }, "5");
        // single with no matching row fails with PGRST116, while maybeSingle below gives null data
        // instead.
        row(
            "single without row", [this] { return q("core_items").select("id").eq("id", 99).single(); },
            "error:PGRST116");
        row(
            "maybeSingle without row", [this] { return q("core_items").select("id").eq("id", 99).maybeSingle(); },
            "null");
        // Two matching rows are an error even for maybeSingle.
        row(
            "maybeSingle with two rows", [this] { return q("core_items").select("id").lte("id", 2).maybeSingle(); },
            "error:PGRST116");
        // Counts item 6 too, because no deleted_at filter is applied.
        row(
            "count only", [this] { return q("core_items").select("id").eq("organization_id", kOrgA).countOnly(); },
            "count:6");
        row(
            "rpc with p_ arguments",
            [this] {
                // The arguments are named after the function's p_a and p_b parameters; 2 + 3 gives
                // 5.
                return m_client->rpc("core_add", QJsonObject{{"p_a", 2}, {"p_b", 3}});
            },
            "value:5");
        // The bare "error:" accepts any code; the point is that exec hands back an error response.
        row(
            "unknown table is an error, not a throw", [this] { return q("core_nope").select("*"); }, "error:");
        // Row level security is on and no policy exists, so anon gets an empty list rather than an
        // error.
        row(
            "RLS without policy: nothing for anon", [this] { return q("core_private").select("id"); }, "");
    }
    void reads()
    {
        QFETCH(std::function<Query()>, build);
        QFETCH(QString, expect);
        // The query is built only now, inside the test function, and the call blocks until the
        // coroutine finishes.
        const Response r = QCoro::waitFor(build().exec());
        if (expect.startsWith("error:")) {
            QVERIFY2(r.error.isError(), qPrintable(ids(r)));
            QVERIFY(!r.error.message.isEmpty());
            QVERIFY(r.error.status >= 400);
            // Compares only as many leading characters as the expected code has. "error:PGRST116"
            // has 14 characters, so left(8) is compared with "PGRST116". A plain "error:" compares
            // left(0) with "" and passes for any code.
            QCOMPARE(r.error.code.left(expect.size() - 6), expect.mid(6));
            return;
        }
        // Every other kind of expectation requires a successful response.
        QVERIFY2(r.ok(), qPrintable(r.error.message + " " + r.error.code));
        // The count comes from the response, not from the rows; -1 stands for a missing count.
        if (expect.startsWith("count:"))
            QCOMPARE(r.count.value_or(-1), expect.mid(6).toLongLong());
        else if (expect == "null")
            QVERIFY(r.data.isNull());
        else if (expect.startsWith("value:"))
            QCOMPARE(r.data.toInt(), expect.mid(6).toInt());
        else
            QCOMPARE(ids(r), expect);
    }

    void embeddedChildren()
    {
        // Embeds each item's child rows as an array under the core_children key.
        const Response r =
            QCoro::waitFor(q("core_items").select("id,core_children(label)").lte("id", 2).order("id").exec());
        QVERIFY2(r.ok(), qPrintable(r.error.message));
        const Rows rows = r.rows();
        QCOMPARE(rows.size(), 2);
        QStringList labels;
        for (const QJsonValue &c : rows[0].value("core_children").toArray())
            labels << c.toObject().value("label").toString();
        // Sorted because the query does not fix the order of the embedded rows.
        labels.sort();
        QCOMPARE(labels, (QStringList{"a", "b"}));
        // Item 2 has exactly one child.
        QCOMPARE(rows[1].value("core_children").toArray().size(), 1);
    }

    // Ids 100 and up are free in the seed data. The last step deletes them again, so the table
    // ends as it began.
    void writes()
    {
        // insert one, returning
        Response r = QCoro::waitFor(
            q("core_items").insert(QJsonObject{{"id", 100}, {"organization_id", kOrgA}, {"name", "Neu"}}, true).exec());
        QVERIFY2(r.ok(), qPrintable(r.error.message));
        QCOMPARE(r.rows().value(0).value("name").toString(), QString("Neu"));
        // insert several with different keys (missing ones take defaults)
        r = QCoro::waitFor(
            q("core_items")
                .insert(QJsonArray{QJsonObject{{"id", 101}, {"organization_id", kOrgA}, {"name", "Zwei"}},
                                   QJsonObject{{"id", 102}, {"organization_id", kOrgA}, {"n", 7}}})
                .exec());
        QVERIFY2(r.ok(), qPrintable(r.error.message));
        // Counts 100, 101 and 102, showing that rows with differing keys were all accepted in one
        // insert.
        QCOMPARE(QCoro::waitFor(q("core_items").select("id").gte("id", 100).countOnly().exec()).count.value_or(-1), 3);
        // update with filters, returning
        r = QCoro::waitFor(q("core_items")
                               .update(QJsonObject{{"note", "geändert"}}, true)
                               .eq("id", 101)
                               .eq("organization_id", kOrgA)
                               .exec());
        QVERIFY2(r.ok(), qPrintable(r.error.message));
        QCOMPARE(r.rows().value(0).value("note").toString(), QString("geändert"));
        // upsert merging on id
        r = QCoro::waitFor(
            q("core_items").upsert(QJsonObject{{"id", 100}, {"organization_id", kOrgA}, {"name", "Ersetzt"}}).exec());
        QVERIFY2(r.ok(), qPrintable(r.error.message));
        // Reads the row back to see that the upsert replaced the name of row 100.
        QCOMPARE(QCoro::waitFor(q("core_items").select("name").eq("id", 100).single().exec())
                     .data.toObject()
                     .value("name")
                     .toString(),
                 QString("Ersetzt"));
        // upsert ignoring duplicates leaves the row
        r = QCoro::waitFor(
            q("core_items")
                .upsert(QJsonObject{{"id", 100}, {"organization_id", kOrgA}, {"name", "Nein"}}, "id", false, true)
                .exec());
        QVERIFY2(r.ok(), qPrintable(r.error.message));
        // The name is still the one written by the first upsert.
        QCOMPARE(QCoro::waitFor(q("core_items").select("name").eq("id", 100).single().exec())
                     .data.toObject()
                     .value("name")
                     .toString(),
                 QString("Ersetzt"));
        // a duplicate key is an error object with the database code
        r = QCoro::waitFor(q("core_items").insert(QJsonObject{{"id", 100}, {"organization_id", kOrgA}}).exec());
        // Inserting id 100 again breaks the primary key.
        QVERIFY(r.error.isError());
        QCOMPARE(r.error.code, QString("23505"));
        QCOMPARE(r.error.status, 409);
        // A rejection from the server is not marked as a network failure.
        QVERIFY(!r.error.network);
        // delete with filters
        r = QCoro::waitFor(q("core_items").remove().gte("id", 100).exec());
        QVERIFY2(r.ok(), qPrintable(r.error.message));
        // Nothing at id 100 or above is left behind.
        QCOMPARE(QCoro::waitFor(q("core_items").select("id").gte("id", 100).countOnly().exec()).count.value_or(-1), 0);
    }

    void loadAllExactlyOnePage()
    {
        // Counts how often loadAll calls the builder, which is once per page request.
        int built = 0;
        const LoadAllResult r = QCoro::waitFor(loadAll([&] {
            ++built;
            return q("core_thousand").select("id").order("id");
        }));
        QVERIFY(!r.error.isError());
        QCOMPARE(r.data.size(), 1000);
        // A page of exactly 1000 rows cannot show the end of the table, so loadAll has to ask
        // again.
        QCOMPARE(built, 2); // the second request comes back empty
        QVERIFY(!r.capped);
    }

    void loadAllStopsAtTheSafetyLimit()
    {
        g_log.clear();
        // Installed only around the loadAll call, so only its warnings are searched below.
        g_prev = qInstallMessageHandler(capture);
        int built = 0;
        const LoadAllResult r = QCoro::waitFor(loadAll([&] {
            ++built;
            return q("core_big").select("id,v").order("id");
        }));
        qInstallMessageHandler(g_prev);
        QVERIFY(!r.error.isError());
        // 60000 rows exist, but loadAll stops after 50 full pages of 1000 and marks the result as
        // capped.
        QCOMPARE(r.data.size(), 50000);
        QVERIFY(r.capped);
        QCOMPARE(built, 50);
        // The first and last ids show that the pages were appended in order.
        QCOMPARE(r.data.first().value("id").toInteger(), 1);
        QCOMPARE(r.data.last().value("id").toInteger(), 50000);
        // filter matches substrings, so only the start of the warning has to agree, and it must
        // appear exactly once.
        QCOMPARE(g_log.filter("[loadAll] Reißleine bei 50000 Zeilen gezogen").size(), 1);
    }

    void loadAllErrorOnThirdPage()
    {
        // The view fails only for ids above 2000, so pages one and two load and page three errors.
        const LoadAllResult r = QCoro::waitFor(loadAll([&] { return q("core_boom").select("id,x").order("id"); }));
        QVERIFY(r.error.isError());
        QCOMPARE(r.error.code, QString("22012")); // division by zero from page 3 on
        // The rows of the two pages before the error are kept.
        QCOMPARE(r.data.size(), 2000);
        QVERIFY(!r.capped);
    }

    void networkFailureIsMarked()
    {
        // The test expects this address to refuse the connection; this client gets its own secret
        // file.
        BackendClient dead(QUrl("http://127.0.0.1:1"), "k");
        dead.auth()->setSecretStore(new SecretStore("core-dead", m_tmp.filePath("dead.secret"), &dead));
        const Response r = QCoro::waitFor(dead.from("x").select("*").exec());
        QVERIFY(r.error.isError());
        // A transport failure sets network and leaves status at 0, unlike the 409 in writes.
        QVERIFY(r.error.network);
        QCOMPARE(r.status, 0);
    }
};

// QTEST_GUILESS_MAIN starts a QCoreApplication; the moc include is needed because the Q_OBJECT
// class is defined in this file.
QTEST_GUILESS_MAIN(BackendDbTest)
#include "tst_backend_db.moc"
