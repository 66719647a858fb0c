// Month closures, conflict check and billing requests against an in-memory backend.
#include "time/timestore.h"

#include "fake_rest.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using namespace tarnel;
using namespace tarnel::time;
using tarnel::testing::FakeRest;

namespace {

// The shared in-memory REST backend under a backend client, plus what the database does on
// its own for these tables.
struct FakeBackend {
    // In-memory backend that every test seeds through tables and then checks through its call log
    // and its failure rules.
    FakeRest rest;
    // A reference into rest.tables, so a row appended through db.tables is the row the fake
    // backend serves and changes. It binds correctly because rest is declared above it and is
    // built first.
    QHash<QString, Rows> &tables = rest.tables;
    // The URL only has to be well formed. The constructor passes this client to rest.install
    // before any test makes a request.
    BackendClient client{QUrl(QStringLiteral("http://fake.invalid")), QString()};
    // Written into each new month_closures row as locked_by; closuresRoundTrip expects lockedBy to
    // come back as "admin-1".
    QString sessionUser = QStringLiteral("admin-1");

    // Install comes first, then the insert hook. Each test builds its own FakeBackend, so no
    // tables, hooks or log are shared between tests.
    FakeBackend()
    {
        rest.install(client);
        // What the database trigger does: the closer is the session's user.
        rest.onInsert(QStringLiteral("month_closures"),
                      [this](QJsonObject &row) { row.insert(QStringLiteral("locked_by"), sessionUser); });
    }
    // Lets a FakeBackend be passed straight to the store functions that take a BackendClient&, as
    // in closeMonth(db, ...).
    operator BackendClient &() { return client; }

    // Every request on `table` fails, each kind the way the backend refuses it.
    void failTable(const QString &table)
    {
        // Called first, so each call sets up the failures for the table it names instead of adding
        // to rules set before it.
        rest.clearFailures();
        // The tests only check the texts. The insert's "duplicate key" appears after the
        // closeMonth prefix in failedClosureReadIsPossiblyLocked.
        rest.fail(table, QStringLiteral("select"), 403, QStringLiteral("permission denied"), QStringLiteral("42501"));
        rest.fail(table, QStringLiteral("insert"), 409, QStringLiteral("duplicate key"), QStringLiteral("23505"));
        // unmark expects "timeout" after its prefix.
        rest.fail(table, QStringLiteral("update"), 500, QStringLiteral("timeout"), QStringLiteral("57014"));
        // A delete gets no reply at all; reopenMonth must then report a message containing "Keine
        // Verbindung".
        rest.noReply(table, QStringLiteral("delete"));
    }
    // The n-th update (0-based) fails.
    void failUpdateNumber(int n)
    {
        // The empty table name applies the rule to updates on any table; n and 1 pick the single
        // failing call. markInChunks uses n = 1 to fail the second chunk.
        rest.fail({}, QStringLiteral("update"), 500, QStringLiteral("timeout"), QStringLiteral("57014"), n, 1);
    }
    // Each logged update carries its filters; markInChunks reads filters[0].values to measure each
    // chunk's size.
    QList<FakeRest::Call> updates() const { return rest.calls(QStringLiteral("update")); }
    // Needs at least one logged insert, since it takes the last one.
    QJsonObject lastInsert() const { return rest.calls(QStringLiteral("insert")).last().body.toObject(); }
};

// Builds a full time_entries row in org "org" and project "p1". Note, taetigkeit, invoice_id and
// deleted_at are null, so the row starts live and uninvoiced. Tests then overwrite single keys
// with insert(). The pause defaults to 0 and can be given as null.
QJsonObject entryRow(const QString &id, const QString &user, const QString &date, const char *from, const char *to,
                     QJsonValue pause = 0)
{
    return {{"id", id},
            {"organization_id", "org"},
            {"user_id", user},
            {"project_id", "p1"},
            {"date", date},
            {"from_time", QLatin1String(from)},
            {"to_time", QLatin1String(to)},
            {"pause_min", pause},
            {"note", QJsonValue::Null},
            {"taetigkeit", QJsonValue::Null},
            {"invoice_id", QJsonValue::Null},
            {"deleted_at", QJsonValue::Null}};
}

} // namespace

// Each slot builds its own backend, so the slots can run in any order.
class TstTimeStore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Set before any slot runs, so no test touches the user's real standard paths.
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TARNEL_NO_KEYCHAIN", "1");
    }
    void closuresRoundTrip();
    void failedClosureReadIsPossiblyLocked();
    void reopenRefusedIsNoSuccess();
    void conflicts();
    void uninvoicedEntriesAndRates();
    void markInChunks();
    void unmark();
};

// Four valid closures across users, years and organisations, plus one invalid month, then a read
// back and a reopen.
void TstTimeStore::closuresRoundTrip()
{
    FakeBackend db;
    const auto march = QCoro::waitFor(closeMonth(db, {"org", "u1", 2025, 3}));
    QVERIFY2(march.ok(), qPrintable(march.message()));
    QCOMPARE(march->lockedBy, QStringLiteral("admin-1"));
    QVERIFY(QCoro::waitFor(closeMonth(db, {"org", "u1", 2024, 12})).ok());
    QVERIFY(QCoro::waitFor(closeMonth(db, {"org", "u2", 2025, 4})).ok());
    QVERIFY(QCoro::waitFor(closeMonth(db, {"other", "u9", 2025, 4})).ok());
    // The closer comes from the session, never from the request.
    QVERIFY(!QCoro::waitFor(closeMonth(db, {"org", "u1", 2025, 13})).message().isEmpty());
    // Five closeMonth calls but four inserts: month 13 is refused before any request is made.
    QCOMPARE(db.rest.log().count("insert month_closures"), 4); // the invalid month never reached the backend
    // The request body has no locked_by key. The insert hook fills it in from sessionUser, which
    // is what march->lockedBy reads back.
    QCOMPARE(db.lastInsert().keys(), (QStringList{"month", "organization_id", "user_id", "year"}));

    // Only the three "org" rows come back, never the "other" one.
    const auto all = QCoro::waitFor(fetchClosures(db, QStringLiteral("org")));
    QVERIFY(all.ok());
    QCOMPARE(all.value().size(), 3);
    // Newest first: 2025-04 (u2), then 2025-03 (u1), then 2024-12 (u1) at index 2.
    QCOMPARE(all.value()[0].month, 4); // newest first
    QCOMPARE(all.value()[2].year, 2024);
    // With the last argument true, u1's closed March counts as locked. April is closed only for
    // u2, so it stays open for u1.
    QVERIFY(isMonthPossiblyLocked(all, QStringLiteral("u1"), QDate(2025, 3, 10), true));
    QVERIFY(!isMonthPossiblyLocked(all, QStringLiteral("u1"), QDate(2025, 4, 10), true));

    // An empty message is how reopenMonth reports success.
    QCOMPARE(QCoro::waitFor(reopenMonth(db, march->id)).message(), QString());
    const auto after = QCoro::waitFor(fetchClosures(db, QStringLiteral("org")));
    QCOMPARE(after.value().size(), 2);
    // After the reopen, u1's March no longer locks.
    QVERIFY(!isMonthLocked(after.value(), QStringLiteral("u1"), QDate(2025, 3, 10), true));
}

// A failed closure read must not pass as "no closures".
void TstTimeStore::failedClosureReadIsPossiblyLocked()
{
    FakeBackend db;
    db.failTable(QStringLiteral("month_closures"));
    const auto r = QCoro::waitFor(fetchClosures(db, QStringLiteral("org")));
    QVERIFY(!r.ok());
    QVERIFY(r.message().startsWith(QStringLiteral("Monatsabschlüsse konnten nicht geladen werden: ")));
    // With the last argument true, the failed read counts as possibly locked for any date; with
    // false it does not.
    QVERIFY(isMonthPossiblyLocked(r, QStringLiteral("u1"), QDate(2025, 3, 1), true));
    QVERIFY(!isMonthPossiblyLocked(r, QStringLiteral("u1"), QDate(2025, 3, 1), false));
    const auto closed = QCoro::waitFor(closeMonth(db, {"org", "u1", 2025, 3}));
    QVERIFY(!closed.ok());
    // The prefix is followed by the backend's own error text, here the insert failure set up by
    // failTable.
    QCOMPARE(closed.message(), QStringLiteral("Der Monat konnte nicht abgeschlossen werden: duplicate key"));
    QVERIFY(
        QCoro::waitFor(reopenMonth(db, QStringLiteral("x"))).message().contains(QStringLiteral("Keine Verbindung")));
}

void TstTimeStore::reopenRefusedIsNoSuccess()
{
    // The table is empty, so the delete matches no row. That must yield a failure message, not an
    // empty one.
    FakeBackend db; // no such row: what a delete refused by row-level security looks like
    const QString msg = QCoro::waitFor(reopenMonth(db, QStringLiteral("missing"))).message();
    QVERIFY(msg.startsWith(QStringLiteral("Der Monat konnte nicht wieder geöffnet werden: ")));
    // An empty id is refused too.
    QVERIFY(!QCoro::waitFor(reopenMonth(db, QString())).message().isEmpty());
}

// e1 and e2 belong to u1 on the checked day, e3 to u2, e4 to u3 on another day, and e5 to u4 but
// soft-deleted.
void TstTimeStore::conflicts()
{
    FakeBackend db;
    auto &te = db.tables["time_entries"];
    te << entryRow("e1", "u1", "2025-03-03", "07:00", "12:00") << entryRow("e2", "u1", "2025-03-03", "13:00", "16:00")
       << entryRow("e3", "u2", "2025-03-03", "07:00", "16:00") << entryRow("e4", "u3", "2025-03-04", "07:00", "16:00")
       << entryRow("e5", "u4", "2025-03-03", "07:00", "16:00");
    // Setting deleted_at takes e5 out, so u4 produces no conflict.
    te[4].insert("deleted_at", "2025-03-05T10:00:00Z");
    const QList<Member> members = {{"u1", "Anna"}, {"u3", "Carl"}};
    // u3's only entry is on 2025-03-04, so only u2 and u1 remain. They come back in the order they
    // were asked for.
    const auto r = QCoro::waitFor(checkConflicts(db, "org", {"u2", "u1", "u3", "u4"}, "2025-03-03", members));
    QVERIFY(r.ok());
    QCOMPARE(r.value().size(), 2);
    QCOMPARE(r.value()[0].userId, QStringLiteral("u2"));
    // u2 is not in members, so the name falls back to "Unbekannt".
    QCOMPARE(r.value()[0].userName, QStringLiteral("Unbekannt"));
    QCOMPARE(r.value()[1].userName, QStringLiteral("Anna"));
    // Both of u1's entries on that day are counted.
    QCOMPARE(r.value()[1].entryCount, 2);
    QVERIFY(QCoro::waitFor(checkConflicts(db, "org", {}, "2025-03-03", members)).value().isEmpty());
    // The log holds only the first check, so an empty person list returns before any request.
    QCOMPARE(db.rest.log().size(), 1); // no request without people

    // A failed check is not "nobody has entries": the caller must not overwrite blindly.
    db.failTable(QStringLiteral("time_entries"));
    // With reads failing the result is !ok, not an empty list.
    const auto failed = QCoro::waitFor(checkConflicts(db, "org", {"u1"}, "2025-03-03", members));
    QVERIFY(!failed.ok());
}

// Uninvoiced entries for one project, the name fallback and the choice of billing rate.
void TstTimeStore::uninvoicedEntriesAndRates()
{
    FakeBackend db;
    auto &te = db.tables["time_entries"];
    // e4 gets an invoice and e5 moves to p2, so e1, e3 and e2 remain for p1.
    te << entryRow("e2", "u1", "2025-03-04", "07:00", "15:00", 30)
       << entryRow("e1", "u1", "2025-03-03", "07:00", "12:00", QJsonValue::Null)
       << entryRow("e3", "u2", "2025-03-03", "08:00", "12:00") << entryRow("e4", "u1", "2025-03-05", "07:00", "12:00")
       << entryRow("e5", "u1", "2025-03-05", "07:00", "12:00");
    te[3].insert("invoice_id", "inv-0");
    te[4].insert("project_id", "p2");
    te[0].insert("taetigkeit", "Schalung");
    db.tables["profiles_sichtbar"] << QJsonObject{
        {"id", "u1"}, {"name", "Anna"}, {"billing_rate", 55}, {"hourly_rate", 21}};
    db.tables["projects"] << QJsonObject{{"id", "p1"}, {"billing_rate", QJsonValue::Null}};

    // The result comes back sorted by date: e1 (03-03), then e3 (03-03), then e2 (03-04).
    auto r = QCoro::waitFor(loadUninvoicedTimeEntries(db, "p1"));
    QVERIFY(r.ok());
    QCOMPARE(r.value().size(), 3);
    QCOMPARE(r.value()[0].id, QStringLiteral("e1")); // by date
    // e1's null pause comes back as 0, and its null note as nullopt.
    QCOMPARE(r.value()[0].pause_min, 0);
    QCOMPARE(r.value()[0].note, std::nullopt);
    // Index 1 is e3 of u2, who has no row in profiles_sichtbar.
    QCOMPARE(r.value()[1].profile_name, QStringLiteral("Unbekannt")); // no readable profile
    QCOMPARE(r.value()[2].id, QStringLiteral("e2"));
    // The taetigkeit column appears as activity.
    QCOMPARE(r.value()[2].activity, std::optional<QString>("Schalung"));
    // Worker's customer rate without a project rate; the wage is never read.
    QCOMPARE(aggregateByWorker(r.value())[0].unit_price, 55.0);
    // u2 has no profile and the project has no rate, so the price is 0.
    QCOMPARE(aggregateByWorker(r.value())[1].unit_price, 0.0);

    // A project rate of 80 now takes priority over u1's billing_rate of 55.
    db.tables["projects"][0].insert("billing_rate", 80);
    r = QCoro::waitFor(loadUninvoicedTimeEntries(db, "p1"));
    QCOMPARE(aggregateByWorkerDay(r.value())[0].unit_price, 80.0);

    // Profiles unreadable: names fall back, the entries still load.
    db.failTable(QStringLiteral("profiles_sichtbar"));
    // A profile read that fails only costs the names; the result stays ok.
    r = QCoro::waitFor(loadUninvoicedTimeEntries(db, "p1"));
    QVERIFY(r.ok());
    QCOMPARE(r.value()[0].profile_name, QStringLiteral("Unbekannt"));
    // This call drops the profile failure and makes the entry read fail instead.
    db.failTable(QStringLiteral("time_entries"));
    r = QCoro::waitFor(loadUninvoicedTimeEntries(db, "p1"));
    QVERIFY(!r.ok());
    // valueOr({}) gives an empty list whether the read fails, as it does here, or finds nothing.
    QVERIFY(QCoro::waitFor(loadUninvoicedTimeEntries(db, "nothing-here")).valueOr({}).isEmpty());
}

// 250 entries split into update requests of at most 100 ids: 100, 100 and 50.
void TstTimeStore::markInChunks()
{
    FakeBackend db;
    QStringList ids;
    for (int i = 0; i < 250; ++i) {
        ids << QStringLiteral("e%1").arg(i);
        db.tables["time_entries"] << entryRow(ids.last(), "u1", "2025-03-03", "07:00", "08:00");
    }
    QCOMPARE(QCoro::waitFor(markEntriesAsInvoiced(db, ids, "inv-1")).message(), QString());
    QCOMPARE(db.updates().size(), 3);
    QCOMPARE(db.updates()[0].filters[0].values.size(), 100);
    QCOMPARE(db.updates()[1].filters[0].values.size(), 100);
    QCOMPARE(db.updates()[2].filters[0].values.size(), 50);
    QVERIFY(std::all_of(db.tables["time_entries"].cbegin(), db.tables["time_entries"].cend(),
                        [](const QJsonObject &r) { return r.value("invoice_id") == "inv-1"; }));
    // Every row now has an invoice, so nothing is left uninvoiced for p1.
    QVERIFY(QCoro::waitFor(loadUninvoicedTimeEntries(db, "p1")).value().isEmpty());

    // The second chunk fails: the first stays marked, the third is not sent.
    FakeBackend partial;
    for (const QString &id : ids)
        partial.tables["time_entries"] << entryRow(id, "u1", "2025-03-03", "07:00", "08:00");
    // The second chunk, rows 100 to 199, fails. Row 99, the last of the first chunk, keeps inv-2,
    // and row 100 stays null.
    partial.failUpdateNumber(1);
    const QString msg = QCoro::waitFor(markEntriesAsInvoiced(partial, ids, "inv-2")).message();
    QCOMPARE(msg, QStringLiteral("Die Stunden konnten nicht als abgerechnet markiert werden: timeout"));
    // Marking stops at the first failure, so the third chunk is never sent.
    QCOMPARE(partial.updates().size(), 2);
    QCOMPARE(partial.tables["time_entries"][99].value("invoice_id").toString(), QStringLiteral("inv-2"));
    QVERIFY(partial.tables["time_entries"][100].value("invoice_id").isNull());

    // An empty id list succeeds without error.
    QCOMPARE(QCoro::waitFor(markEntriesAsInvoiced(db, {}, "inv-1")).message(), QString());
    // A missing invoice id is refused.
    QVERIFY(!QCoro::waitFor(markEntriesAsInvoiced(db, {"e1"}, QString())).message().isEmpty());
}

void TstTimeStore::unmark()
{
    FakeBackend db;
    db.tables["time_entries"] << entryRow("e1", "u1", "2025-03-03", "07:00", "08:00")
                              << entryRow("e2", "u1", "2025-03-03", "08:00", "09:00");
    db.tables["time_entries"][0].insert("invoice_id", "inv-1");
    db.tables["time_entries"][1].insert("invoice_id", "inv-2");
    // Only rows carrying inv-1 are cleared; e2 keeps inv-2.
    QCOMPARE(QCoro::waitFor(unmarkEntriesFromInvoice(db, "inv-1")).message(), QString());
    QVERIFY(db.tables["time_entries"][0].value("invoice_id").isNull());
    QCOMPARE(db.tables["time_entries"][1].value("invoice_id").toString(), QStringLiteral("inv-2"));
    // Updates now fail with "timeout", which appears after the unmark prefix.
    db.failTable(QStringLiteral("time_entries"));
    QCOMPARE(QCoro::waitFor(unmarkEntriesFromInvoice(db, "inv-2")).message(),
             QStringLiteral("Die Stunden-Markierung konnte nicht aufgehoben werden: timeout"));
}

// The .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TstTimeStore)
#include "tst_timestore.moc"
