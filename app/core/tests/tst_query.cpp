// The REST query builder: every shape a service can build, checked as the HTTP request it
// becomes (method, path, query string, Prefer/Accept headers, body).
#include "core/query.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>
#include <functional>

using namespace tarnel;

class QueryTest : public QObject {
    Q_OBJECT
private slots:
    void builds_data()
    {
        // Each row carries a builder function, so every run builds a fresh Query inside builds();
        // the remaining columns hold the request expected from it.
        QTest::addColumn<std::function<Query()>>("build");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("prefer");
        QTest::addColumn<QByteArray>("accept");
        QTest::addColumn<QByteArray>("body");
        // The plain JSON Accept value that every builder expects unless single() is used.
        const QByteArray json = "application/json";
        // The object Accept value that single() must ask for, as the "single" row shows.
        const QByteArray obj = "application/vnd.pgrst.object+json";

        // The space in "id, name" is dropped in the query, order() defaults to ascending, and
        // range(0, 999) becomes offset=0&limit=1000 because the end is inclusive: 999 - 0 + 1 =
        // 1000.
        QTest::newRow("select columns, eq, is null, order, range")
            << std::function<Query()>([] {
                   return Query("projects")
                       .select("id, name")
                       .eq("organization_id", "o-1")
                       .isNull("deleted_at")
                       .order("name")
                       .range(0, 999);
               })
            << QByteArray("GET") << "/rest/v1/projects"
            << "select=id,name&organization_id=eq.o-1&deleted_at=is.null&order=name.asc&offset=0&limit=1000"
            << QByteArray() << json << QByteArray();
        // Several order() calls are joined with commas into one order parameter; false gives
        // "desc", and Nulls::Last and Nulls::First add "nullslast" and "nullsfirst".
        QTest::newRow("embedded children, several orders, nulls placement")
            << std::function<Query()>([] {
                   return Query("projects")
                       .select("*,project_todos(*),category:wiki_categories(name,color)")
                       .order("start_date", false, Query::Nulls::Last)
                       .order("name", true, Query::Nulls::First);
               })
            << QByteArray("GET") << "/rest/v1/projects"
            << "select=*,project_todos(*),category:wiki_categories(name,color)"
               "&order=start_date.desc.nullslast,name.asc.nullsfirst"
            << QByteArray() << json << QByteArray();
        // Numbers and booleans are written as text (0, 600.5, false). Two filters on the same
        // column become two separate parameters rather than one replacing the other.
        QTest::newRow("comparisons with typed values")
            << std::function<Query()>([] {
                   return Query("time_entries")
                       .gte("date", "2026-01-01")
                       .lte("date", "2026-01-31")
                       .gt("minutes", 0)
                       .lt("minutes", 600.5)
                       .neq("approved", false)
                       .is("billable", "true")
                       .limit(5);
               })
            << QByteArray("GET") << "/rest/v1/time_entries"
            << "date=gte.2026-01-01&date=lte.2026-01-31&minutes=gt.0&minutes=lt.600.5&approved=neq.false"
               "&billable=is.true&limit=5"
            << QByteArray() << json << QByteArray();
        // & = + space # % become %26 %3D %2B %20 %23 %25, so none of them can end the value or
        // start a new parameter.
        QTest::newRow("special characters are encoded, never split parameters")
            << std::function<Query()>([] { return Query("notes").eq("title", "a&b=c+d #1 100%"); }) << QByteArray("GET")
            << "/rest/v1/notes"
            << "title=eq.a%26b%3Dc%2Bd%20%231%20100%25" << QByteArray() << json << QByteArray();
        // containsPattern escapes the term and wraps it in %, giving %50\%\_a\\b%;
        // percent-encoding that gives %25 50 %5C%25 %5C_ a %5C%5C b %25.
        QTest::newRow("ilike with escaped search term")
            << std::function<Query()>([] { return Query("org_contacts").ilike("name", containsPattern("50%_a\\b")); })
            << QByteArray("GET") << "/rest/v1/org_contacts"
            << "name=ilike.%2550%5C%25%5C_a%5C%5Cb%25" << QByteArray() << json << QByteArray();
        // In an in-list, "a,b" is wrapped in quotes (%22) so its comma does not split it, and the
        // inner quote of x"y is backslash-escaped (%5C%22). or_ text is passed through inside
        // parentheses, and notNull becomes not.is.null.
        QTest::newRow("in with quoted values, or, not null")
            << std::function<Query()>([] {
                   return Query("absences")
                       .in("status", {"genehmigt", "a,b", "x\"y"})
                       .or_("approval.is.null,approval.eq.genehmigt")
                       .notNull("start_date");
               })
            << QByteArray("GET") << "/rest/v1/absences"
            << "status=in.(genehmigt,%22a,b%22,%22x%5C%22y%22)&or=(approval.is.null,approval.eq.genehmigt)"
               "&start_date=not.is.null"
            << QByteArray() << json << QByteArray();
        // single() changes only the Accept header, to the object type; method and query stay as
        // for a plain read.
        QTest::newRow("single") << std::function<Query()>([] {
            return Query("organizations").select("*").eq("id", 7).single();
        }) << QByteArray("GET") << "/rest/v1/organizations"
                                << "select=*&id=eq.7" << QByteArray() << obj << QByteArray();
        // maybeSingle keeps the JSON array Accept, so the check that at most one row came back has
        // to happen on the answer.
        QTest::newRow("maybeSingle asks for an array and checks it")
            << std::function<Query()>([] { return Query("profiles").eq("id", "u").maybeSingle(); }) << QByteArray("GET")
            << "/rest/v1/profiles"
            << "id=eq.u" << QByteArray() << json << QByteArray();
        // countOnly turns the read into a HEAD request with Prefer count=exact, so only the count
        // is asked for and no rows.
        QTest::newRow("count only") << std::function<Query()>([] {
            return Query("projects").select("id").eq("organization_id", "o").countOnly();
        }) << QByteArray("HEAD") << "/rest/v1/projects"
                                    << "select=id&organization_id=eq.o" << QByteArray("count=exact") << json
                                    << QByteArray();
        // An insert that asks for its rows back sends Prefer return=representation, and select()
        // then adds select=* to the query.
        QTest::newRow("insert one, returning") << std::function<Query()>([] {
            return Query("notes").insert(QJsonObject{{"title", "x"}}, true).select("*");
        }) << QByteArray("POST") << "/rest/v1/notes"
                                               << "select=*" << QByteArray("return=representation") << json
                                               << QByteArray(R"({"title":"x"})");
        // Objects with different keys are announced as the union columns=a,b; missing=default lets
        // the server fill each row's absent columns with their defaults.
        QTest::newRow("insert several with different keys names the union")
            << std::function<Query()>([] {
                   return Query("notes").insert(QJsonArray{QJsonObject{{"a", 1}}, QJsonObject{{"b", 2}}});
               })
            << QByteArray("POST") << "/rest/v1/notes"
            << "columns=a,b" << QByteArray("missing=default,return=minimal") << json
            << QByteArray(R"([{"a":1},{"b":2}])");
        // update() sends PATCH with the object as body; its filters go in the query, and without a
        // representation Prefer is return=minimal.
        QTest::newRow("update with filters") << std::function<Query()>([] {
            return Query("notes").update(QJsonObject{{"title", "y"}}).eq("id", "n1").eq("organization_id", "o");
        }) << QByteArray("PATCH") << "/rest/v1/notes"
                                             << "id=eq.n1&organization_id=eq.o" << QByteArray("return=minimal") << json
                                             << QByteArray(R"({"title":"y"})");
        // Without a conflict column, upsert() uses on_conflict=id and resolution=merge-duplicates.
        QTest::newRow("upsert on id") << std::function<Query()>([] {
            return Query("notes").upsert(QJsonObject{{"id", "n1"}});
        }) << QByteArray("POST") << "/rest/v1/notes"
                                      << "on_conflict=id" << QByteArray("resolution=merge-duplicates,return=minimal")
                                      << json << QByteArray(R"({"id":"n1"})");
        // With conflict column "key" and both flags true, the expected request has
        // ignore-duplicates and return=representation, and select=* comes before on_conflict in
        // the query.
        QTest::newRow("upsert ignoring duplicates, returning")
            << std::function<Query()>([] {
                   return Query("notes").upsert(QJsonObject{{"key", "k"}}, "key", true, true);
               })
            << QByteArray("POST") << "/rest/v1/notes"
            << "select=*&on_conflict=key" << QByteArray("resolution=ignore-duplicates,return=representation") << json
            << QByteArray(R"({"key":"k"})");
        // remove() sends DELETE with only the filters and Prefer return=minimal.
        QTest::newRow("delete with filters")
            << std::function<Query()>([] { return Query("notes").remove().eq("id", "n1"); }) << QByteArray("DELETE")
            << "/rest/v1/notes"
            << "id=eq.n1" << QByteArray("return=minimal") << json << QByteArray();
        // rpc() posts its arguments as the JSON body to /rest/v1/rpc/<name>, with an empty query
        // and no Prefer header.
        QTest::newRow("rpc with p_ arguments") << std::function<Query()>([] {
            return Query::rpc("get_role_labels", QJsonObject{{"p_org_id", "o"}});
        }) << QByteArray("POST") << "/rest/v1/rpc/get_role_labels"
                                               << "" << QByteArray() << json << QByteArray(R"({"p_org_id":"o"})");
    }
    void builds()
    {
        QFETCH(std::function<Query()>, build);
        // requests() returns a list because a long in-list is split over several requests; none of
        // these rows is long enough, so each must give exactly one.
        const QList<RestRequest> reqs = build().requests();
        QCOMPARE(reqs.size(), 1);
        const RestRequest &r = reqs.first();
        // QTEST compares each field with the column of the same name in the current data row.
        QTEST(r.method, "method");
        QTEST(r.path, "path");
        QTEST(r.query, "query");
        QTEST(r.header("Prefer"), "prefer");
        QTEST(r.header("Accept"), "accept");
        QTEST(r.body, "body");
    }

    void longInListsGoInChunksOf100()
    {
        QStringList ids;
        for (int i = 0; i < 250; ++i)
            ids << QStringLiteral("id%1").arg(i);
        // 250 ids make three chunks of 100, 100 and 50, each with the organization filter
        // repeated.
        const QList<RestRequest> reqs =
            Query("projects").select("id").in("id", ids).eq("organization_id", "o").requests();
        QCOMPARE(reqs.size(), 3);
        QStringList seen;
        for (const RestRequest &r : reqs) {
            QVERIFY(r.query.endsWith("&organization_id=eq.o")); // every chunk keeps the other filters
            // Cuts out the text between "id=in.(" and the next ')', which is the chunk's list of
            // ids.
            const QString list = r.query.section("id=in.(", 1).section(')', 0, 0);
            seen << list.split(',');
        }
        // Joined in order, the chunks give back all 250 ids once each, in their original order.
        QCOMPARE(seen, ids);
        // The last chunk holds ids 200 to 249: 50 values separated by 49 commas, and no other part
        // of its query contains a comma.
        QCOMPARE(reqs[2].query.count(','), 49 + 0);
        // 100 exactly stays one request.
        QCOMPARE(Query("p").in("id", ids.mid(0, 100)).requests().size(), 1);
    }

    void chunkAnswersMergeInQueryOrder()
    {
        // Builds a successful answer with status 200, the given rows and an optional total count.
        auto part = [](QJsonArray rows, std::optional<qint64> count = {}) {
            Response r;
            r.data = rows;
            r.status = 200;
            r.count = count;
            return r;
        };
        // Name ascending first, then n descending for rows with equal names.
        const QList<Query::OrderKey> order{{"name", true, Query::Nulls::Default}, {"n", false, Query::Nulls::Default}};
        const Response m = mergeChunkResponses(
            {part({QJsonObject{{"name", "b"}, {"n", 1}}, QJsonObject{{"name", QJsonValue()}, {"n", 1}}}),
             part({QJsonObject{{"name", "a"}, {"n", 1}}, QJsonObject{{"name", "b"}, {"n", 5}}})},
            order);
        QVERIFY(m.ok());
        QStringList got;
        for (const QJsonObject &o : m.rows())
            got << o.value("name").toString("null") + QString::number(o.value("n").toInt());
        // After the merge the name order is a, b, b, null, with the null name placed last in the
        // ascending sort; the two b rows are ordered by n descending, 5 before 1.
        QCOMPARE(got, (QStringList{"a1", "b5", "b1", "null1"})); // nulls last ascending

        // Counts from the chunks are added up: 3 + 4 = 7.
        QCOMPARE(*mergeChunkResponses({part({}, 3), part({}, 4)}, {}).count, 7);

        Response bad;
        bad.error = BackendError::make("boom", "XX000", 500);
        // If any chunk failed, the merged answer carries that chunk's error even though another
        // chunk succeeded.
        QCOMPARE(mergeChunkResponses({part({QJsonObject{}}), bad}, {}).error.message, QString("boom"));
    }

    void escaping_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "Müller"
                               << "Müller";
        QTest::newRow("percent") << "100%"
                                 << "100\\%";
        QTest::newRow("underscore") << "a_b"
                                    << "a\\_b";
        // The backslash already in the input appears doubled in the result, while the % gets a
        // single backslash before it.
        QTest::newRow("backslash first") << "c:\\x%"
                                         << "c:\\\\x\\%";
    }
    void escaping()
    {
        QFETCH(QString, term);
        QTEST(escapeLike(term), "escaped");
    }

    void listValueQuoting()
    {
        QCOMPARE(quoteListValue("abc-1"), QString("abc-1"));
        QCOMPARE(quoteListValue("a,b"), QString("\"a,b\""));
        // A value containing a dot is quoted, as are one with a comma, one with parentheses and
        // the empty string.
        QCOMPARE(quoteListValue("1.5"), QString("\"1.5\""));
        QCOMPARE(quoteListValue("(x)"), QString("\"(x)\""));
        // Inside quotes, a double quote and a backslash are each escaped with a backslash.
        QCOMPARE(quoteListValue("q\"\\"), QString("\"q\\\"\\\\\""));
        QCOMPARE(quoteListValue(""), QString("\"\""));
    }
};

QTEST_GUILESS_MAIN(QueryTest)
#include "tst_query.moc"
