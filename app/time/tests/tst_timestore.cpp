// Month closures, conflict check and billing requests against an in-memory backend.
#include "time/timestore.h"

#include <QCoro/QCoroTask>
#include <QtTest>

using namespace tarnel;
using namespace tarnel::time;

namespace {

// Tables as lists of rows; filters and order applied like the REST layer does.
class FakeBackend final : public TimeBackend {
public:
    QHash<QString, QList<QJsonObject>> tables;
    QString failTable;         // every request on this table fails
    int failUpdateNumber = -1; // the n-th update (0-based) fails
    QStringList log;           // "op table" per request
    QList<QList<RowFilter>> updateFilters;
    QString sessionUser = QStringLiteral("admin-1");
    QJsonObject lastInsert; // the row as the client sent it

    static bool matches(const QJsonObject &row, const QList<RowFilter> &filters)
    {
        for (const RowFilter &f : filters) {
            const QJsonValue v = row.value(f.column);
            switch (f.op) {
            case RowFilter::Op::Eq:
                if ((v.isDouble() ? QString::number(v.toDouble()) : v.toString()) != f.value || v.isNull())
                    return false;
                break;
            case RowFilter::Op::In:
                if (!f.values.contains(v.toString()))
                    return false;
                break;
            case RowFilter::Op::IsNull:
                if (!v.isNull() && !v.isUndefined())
                    return false;
                break;
            }
        }
        return true;
    }

    QCoro::Task<BackendReply> select(QString table, QString, QList<RowFilter> filters, QList<RowOrder> order) override
    {
        log << "select " + table;
        if (table == failTable)
            co_return BackendError::make(QStringLiteral("permission denied"));
        QList<QJsonObject> rows;
        for (const auto &row : tables.value(table))
            if (matches(row, filters))
                rows << row;
        std::stable_sort(rows.begin(), rows.end(), [&](const QJsonObject &a, const QJsonObject &b) {
            for (const RowOrder &o : order) {
                const QVariant va = a.value(o.column).toVariant(), vb = b.value(o.column).toVariant();
                const auto c = QVariant::compare(va, vb);
                if (c != QPartialOrdering::Equivalent)
                    return o.ascending ? c == QPartialOrdering::Less : c == QPartialOrdering::Greater;
            }
            return false;
        });
        co_return rows;
    }

    QCoro::Task<BackendReply> insert(QString table, QJsonObject row) override
    {
        log << "insert " + table;
        lastInsert = row;
        if (table == failTable)
            co_return BackendError::make(QStringLiteral("duplicate key"));
        row.insert(QStringLiteral("id"), QStringLiteral("row-%1").arg(tables[table].size() + 1));
        // What the database trigger does: the closer is the session's user.
        if (table == u"month_closures")
            row.insert(QStringLiteral("locked_by"), sessionUser);
        tables[table] << row;
        co_return QList<QJsonObject>{row};
    }

    QCoro::Task<BackendReply> update(QString table, QJsonObject values, QList<RowFilter> filters) override
    {
        log << "update " + table;
        updateFilters << filters;
        if (table == failTable || failUpdateNumber == updateFilters.size() - 1)
            co_return BackendError::make(QStringLiteral("timeout"));
        QList<QJsonObject> changed;
        for (auto &row : tables[table])
            if (matches(row, filters)) {
                for (auto it = values.begin(); it != values.end(); ++it)
                    row.insert(it.key(), it.value());
                changed << row;
            }
        co_return changed;
    }

    QCoro::Task<BackendReply> remove(QString table, QList<RowFilter> filters) override
    {
        log << "delete " + table;
        if (table == failTable)
            co_return noConnection();
        QList<QJsonObject> kept, removed;
        for (const auto &row : tables.value(table))
            (matches(row, filters) ? removed : kept) << row;
        tables[table] = kept;
        co_return removed;
    }
};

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

class TstTimeStore : public QObject {
    Q_OBJECT

private slots:
    void closuresRoundTrip();
    void failedClosureReadIsPossiblyLocked();
    void reopenRefusedIsNoSuccess();
    void conflicts();
    void uninvoicedEntriesAndRates();
    void markInChunks();
    void unmark();
};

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
    QCOMPARE(db.log.count("insert month_closures"), 4); // the invalid month never reached the backend
    QCOMPARE(db.lastInsert.keys(), (QStringList{"month", "organization_id", "user_id", "year"}));

    const auto all = QCoro::waitFor(fetchClosures(db, QStringLiteral("org")));
    QVERIFY(all.ok());
    QCOMPARE(all.value().size(), 3);
    QCOMPARE(all.value()[0].month, 4); // newest first
    QCOMPARE(all.value()[2].year, 2024);
    QVERIFY(isMonthPossiblyLocked(all, QStringLiteral("u1"), QDate(2025, 3, 10), true));
    QVERIFY(!isMonthPossiblyLocked(all, QStringLiteral("u1"), QDate(2025, 4, 10), true));

    QCOMPARE(QCoro::waitFor(reopenMonth(db, march->id)).message(), QString());
    const auto after = QCoro::waitFor(fetchClosures(db, QStringLiteral("org")));
    QCOMPARE(after.value().size(), 2);
    QVERIFY(!isMonthLocked(after.value(), QStringLiteral("u1"), QDate(2025, 3, 10), true));
}

void TstTimeStore::failedClosureReadIsPossiblyLocked()
{
    FakeBackend db;
    db.failTable = QStringLiteral("month_closures");
    const auto r = QCoro::waitFor(fetchClosures(db, QStringLiteral("org")));
    QVERIFY(!r.ok());
    QVERIFY(r.message().startsWith(QStringLiteral("Monatsabschlüsse konnten nicht geladen werden: ")));
    QVERIFY(isMonthPossiblyLocked(r, QStringLiteral("u1"), QDate(2025, 3, 1), true));
    QVERIFY(!isMonthPossiblyLocked(r, QStringLiteral("u1"), QDate(2025, 3, 1), false));
    const auto closed = QCoro::waitFor(closeMonth(db, {"org", "u1", 2025, 3}));
    QVERIFY(!closed.ok());
    QCOMPARE(closed.message(), QStringLiteral("Der Monat konnte nicht abgeschlossen werden: duplicate key"));
    QVERIFY(
        QCoro::waitFor(reopenMonth(db, QStringLiteral("x"))).message().contains(QStringLiteral("Keine Verbindung")));
}

void TstTimeStore::reopenRefusedIsNoSuccess()
{
    FakeBackend db; // no such row: what a delete refused by row-level security looks like
    const QString msg = QCoro::waitFor(reopenMonth(db, QStringLiteral("missing"))).message();
    QVERIFY(msg.startsWith(QStringLiteral("Der Monat konnte nicht wieder geöffnet werden: ")));
    QVERIFY(!QCoro::waitFor(reopenMonth(db, QString())).message().isEmpty());
}

void TstTimeStore::conflicts()
{
    FakeBackend db;
    auto &te = db.tables["time_entries"];
    te << entryRow("e1", "u1", "2025-03-03", "07:00", "12:00") << entryRow("e2", "u1", "2025-03-03", "13:00", "16:00")
       << entryRow("e3", "u2", "2025-03-03", "07:00", "16:00") << entryRow("e4", "u3", "2025-03-04", "07:00", "16:00")
       << entryRow("e5", "u4", "2025-03-03", "07:00", "16:00");
    te[4].insert("deleted_at", "2025-03-05T10:00:00Z");
    const QList<Member> members = {{"u1", "Anna"}, {"u3", "Carl"}};
    const auto r = QCoro::waitFor(checkConflicts(db, "org", {"u2", "u1", "u3", "u4"}, "2025-03-03", members));
    QVERIFY(r.ok());
    QCOMPARE(r.value().size(), 2);
    QCOMPARE(r.value()[0].userId, QStringLiteral("u2"));
    QCOMPARE(r.value()[0].userName, QStringLiteral("Unbekannt"));
    QCOMPARE(r.value()[1].userName, QStringLiteral("Anna"));
    QCOMPARE(r.value()[1].entryCount, 2);
    QVERIFY(QCoro::waitFor(checkConflicts(db, "org", {}, "2025-03-03", members)).value().isEmpty());
    QCOMPARE(db.log.size(), 1); // no request without people

    // A failed check is not "nobody has entries": the caller must not overwrite blindly.
    db.failTable = QStringLiteral("time_entries");
    const auto failed = QCoro::waitFor(checkConflicts(db, "org", {"u1"}, "2025-03-03", members));
    QVERIFY(!failed.ok());
}

void TstTimeStore::uninvoicedEntriesAndRates()
{
    FakeBackend db;
    auto &te = db.tables["time_entries"];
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

    auto r = QCoro::waitFor(loadUninvoicedTimeEntries(db, "p1"));
    QVERIFY(r.ok());
    QCOMPARE(r.value().size(), 3);
    QCOMPARE(r.value()[0].id, QStringLiteral("e1")); // by date
    QCOMPARE(r.value()[0].pause_min, 0);
    QCOMPARE(r.value()[0].note, std::nullopt);
    QCOMPARE(r.value()[1].profile_name, QStringLiteral("Unbekannt")); // no readable profile
    QCOMPARE(r.value()[2].id, QStringLiteral("e2"));
    QCOMPARE(r.value()[2].activity, std::optional<QString>("Schalung"));
    // Worker's customer rate without a project rate; the wage is never read.
    QCOMPARE(aggregateByWorker(r.value())[0].unit_price, 55.0);
    QCOMPARE(aggregateByWorker(r.value())[1].unit_price, 0.0);

    db.tables["projects"][0].insert("billing_rate", 80);
    r = QCoro::waitFor(loadUninvoicedTimeEntries(db, "p1"));
    QCOMPARE(aggregateByWorkerDay(r.value())[0].unit_price, 80.0);

    // Profiles unreadable: names fall back, the entries still load.
    db.failTable = QStringLiteral("profiles_sichtbar");
    r = QCoro::waitFor(loadUninvoicedTimeEntries(db, "p1"));
    QVERIFY(r.ok());
    QCOMPARE(r.value()[0].profile_name, QStringLiteral("Unbekannt"));
    db.failTable = QStringLiteral("time_entries");
    r = QCoro::waitFor(loadUninvoicedTimeEntries(db, "p1"));
    QVERIFY(!r.ok());
    QVERIFY(QCoro::waitFor(loadUninvoicedTimeEntries(db, "nothing-here")).valueOr({}).isEmpty());
}

void TstTimeStore::markInChunks()
{
    FakeBackend db;
    QStringList ids;
    for (int i = 0; i < 250; ++i) {
        ids << QStringLiteral("e%1").arg(i);
        db.tables["time_entries"] << entryRow(ids.last(), "u1", "2025-03-03", "07:00", "08:00");
    }
    QCOMPARE(QCoro::waitFor(markEntriesAsInvoiced(db, ids, "inv-1")).message(), QString());
    QCOMPARE(db.updateFilters.size(), 3);
    QCOMPARE(db.updateFilters[0][0].values.size(), 100);
    QCOMPARE(db.updateFilters[1][0].values.size(), 100);
    QCOMPARE(db.updateFilters[2][0].values.size(), 50);
    QVERIFY(std::all_of(db.tables["time_entries"].cbegin(), db.tables["time_entries"].cend(),
                        [](const QJsonObject &r) { return r.value("invoice_id") == "inv-1"; }));
    QVERIFY(QCoro::waitFor(loadUninvoicedTimeEntries(db, "p1")).value().isEmpty());

    // The second chunk fails: the first stays marked, the third is not sent.
    FakeBackend partial;
    for (const QString &id : ids)
        partial.tables["time_entries"] << entryRow(id, "u1", "2025-03-03", "07:00", "08:00");
    partial.failUpdateNumber = 1;
    const QString msg = QCoro::waitFor(markEntriesAsInvoiced(partial, ids, "inv-2")).message();
    QCOMPARE(msg, QStringLiteral("Die Stunden konnten nicht als abgerechnet markiert werden: timeout"));
    QCOMPARE(partial.updateFilters.size(), 2);
    QCOMPARE(partial.tables["time_entries"][99].value("invoice_id").toString(), QStringLiteral("inv-2"));
    QVERIFY(partial.tables["time_entries"][100].value("invoice_id").isNull());

    QCOMPARE(QCoro::waitFor(markEntriesAsInvoiced(db, {}, "inv-1")).message(), QString());
    QVERIFY(!QCoro::waitFor(markEntriesAsInvoiced(db, {"e1"}, QString())).message().isEmpty());
}

void TstTimeStore::unmark()
{
    FakeBackend db;
    db.tables["time_entries"] << entryRow("e1", "u1", "2025-03-03", "07:00", "08:00")
                              << entryRow("e2", "u1", "2025-03-03", "08:00", "09:00");
    db.tables["time_entries"][0].insert("invoice_id", "inv-1");
    db.tables["time_entries"][1].insert("invoice_id", "inv-2");
    QCOMPARE(QCoro::waitFor(unmarkEntriesFromInvoice(db, "inv-1")).message(), QString());
    QVERIFY(db.tables["time_entries"][0].value("invoice_id").isNull());
    QCOMPARE(db.tables["time_entries"][1].value("invoice_id").toString(), QStringLiteral("inv-2"));
    db.failTable = QStringLiteral("time_entries");
    QCOMPARE(QCoro::waitFor(unmarkEntriesFromInvoice(db, "inv-2")).message(),
             QStringLiteral("Die Stunden-Markierung konnte nicht aufgehoben werden: timeout"));
}

QTEST_GUILESS_MAIN(TstTimeStore)
#include "tst_timestore.moc"
