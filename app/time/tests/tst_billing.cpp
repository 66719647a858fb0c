// Folding uninvoiced hours into invoice lines and positions.
#include "time/billing.h"

#include <QtTest>

using namespace tarnel::time;

namespace {
// Builds an uninvoiced entry on project p1 with only identity, worker, date, times and pause set;
// activity, note and the rates are filled in by each test where its case needs them.
UninvoicedEntry entry(const char *id, const char *user, const char *name, const char *date, const char *from,
                      const char *to, int pause)
{
    UninvoicedEntry e;
    e.id = QLatin1String(id);
    e.user_id = QLatin1String(user);
    e.profile_name = QString::fromUtf8(name);
    e.project_id = QStringLiteral("p1");
    e.date = QLatin1String(date);
    e.from_time = QLatin1String(from);
    e.to_time = QLatin1String(to);
    e.pause_min = pause;
    return e;
}
} // namespace

class TstBilling : public QObject {
    Q_OBJECT

private slots:
    void byWorkerDay();
    void byWorker();
    void customerRateNotWage();
    void positions();
};

// Entries are grouped per worker and date, so Anna's e1 and e3 on 03.03. share one line, while her
// 04.03. entry and Bert's entries each get their own.
void TstBilling::byWorkerDay()
{
    auto a1 = entry("e1", "ua", "Anna", "2025-03-03", "07:00", "12:00", 0);
    a1.activity = QStringLiteral("Dachlatten");
    a1.note = QStringLiteral("Regen");
    auto b1 = entry("e2", "ub", "Bert", "2025-03-03", "07:00", "16:20", 30);
    auto a2 = entry("e3", "ua", "Anna", "2025-03-03", "12:30", "16:00", 15);
    // An empty note adds no separator segment: the second long_text line ends right after its
    // hours.
    a2.note = QStringLiteral("");
    auto a3 = entry("e4", "ua", "Anna", "2025-03-04", "07:00", "07:09", 0);
    auto neg = entry("e5", "ub", "Bert", "2025-03-05", "10:00", "09:00", 0);
    const auto lines = aggregateByWorkerDay({a1, b1, a2, a3, neg});
    // Anna's 12:30–16:00 with 15 minutes pause is 195 minutes, shown in long_text with one decimal
    // as 3.3; Bert's 07:00–16:20 minus 30 is 530 minutes, 8.8333 hours, kept as 8.83 in quantity.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0].description, QStringLiteral("Anna — 03.03.2025"));
    QCOMPARE(lines[0].source_entry_ids, (QStringList{"e1", "e3"}));
    QCOMPARE(lines[0].quantity, 8.25); // 300 + 195 minutes
    QCOMPARE(lines[0].unit, QStringLiteral("Std."));
    QCOMPARE(lines[0].long_text, QStringLiteral("07:00–12:00, Pause 0 Min. (5.0 Std.) | Dachlatten | Regen\n"
                                                "12:30–16:00, Pause 15 Min. (3.3 Std.)"));
    QCOMPARE(lines[1].description, QStringLiteral("Bert — 03.03.2025"));
    QCOMPARE(lines[1].quantity, 8.83); // 530 minutes
    QCOMPARE(lines[2].quantity, 0.15); // 9 minutes
    QCOMPARE(lines[2].long_text, QStringLiteral("07:00–07:09, Pause 0 Min. (0.2 Std.)"));
    // The reversed 10:00–09:00 entry still yields a line, with its quantity clamped to zero rather
    // than negative.
    QCOMPARE(lines[3].quantity, 0.0); // end before start counts nothing
    QVERIFY(aggregateByWorkerDay({}).isEmpty());
}

// Per worker the entries are ordered by date whatever the input order, so e2 from 03.03. comes
// before e1. The description spans the first to the last date, and each long_text line shows the
// date, times and net hours with the activity but without pause or note.
void TstBilling::byWorker()
{
    auto late = entry("e1", "ua", "Anna", "2025-03-05", "07:00", "15:00", 30);
    late.activity = QStringLiteral("Schalung");
    late.note = QStringLiteral("nicht im Text");
    const auto early = entry("e2", "ua", "Anna", "2025-03-03", "07:00", "11:00", 0);
    const auto bert = entry("e3", "ub", "Bert", "2025-03-04", "08:00", "12:00", 0);
    const auto lines = aggregateByWorker({late, bert, early});
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0].description, QStringLiteral("Anna — 03.03.2025 – 05.03.2025"));
    QCOMPARE(lines[0].long_text, QStringLiteral("03.03.2025: 07:00–11:00 (4.0 Std.)\n"
                                                "05.03.2025: 07:00–15:00 (7.5 Std.) | Schalung"));
    QCOMPARE(lines[0].source_entry_ids, (QStringList{"e2", "e1"}));
    // 4 hours plus 8 hours less 30 minutes pause gives 11.5.
    QCOMPARE(lines[0].quantity, 11.5);
    QCOMPARE(lines[1].description, QStringLiteral("Bert — 04.03.2025"));
}

// The unit price comes from the customer rate: without billing_rate it is 0 even with a wage set,
// and project_billing_rate wins over billing_rate.
void TstBilling::customerRateNotWage()
{
    auto e = entry("e1", "ua", "Anna", "2025-03-03", "07:00", "15:00", 0);
    e.hourly_rate = 22.0; // wage: must never reach the invoice
    QCOMPARE(aggregateByWorkerDay({e})[0].unit_price, 0.0);
    e.billing_rate = 58.5;
    QCOMPARE(aggregateByWorkerDay({e})[0].unit_price, 58.5);
    e.project_billing_rate = 80.0;
    QCOMPARE(aggregateByWorker({e})[0].unit_price, 80.0);
}

// Positions are numbered on from the given start, here 5 and 6, share the group id and get
// distinct UUIDs; amounts become text with a decimal comma and without trailing zeros.
void TstBilling::positions()
{
    BillingLine a;
    a.description = QStringLiteral("Anna — 03.03.2025");
    a.quantity = 8.83;
    a.unit_price = 62.5;
    a.source_entry_ids = {QStringLiteral("e1")};
    BillingLine b = a;
    b.quantity = 8;
    b.unit_price = 0;
    const auto pos = toLocalPositions({a, b}, QStringLiteral("g1"), 5);
    QCOMPARE(pos.size(), 2);
    QCOMPARE(pos[0].quantity, QStringLiteral("8,83"));
    QCOMPARE(pos[0].unit_price, QStringLiteral("62,5"));
    QCOMPARE(pos[1].quantity, QStringLiteral("8"));
    QCOMPARE(pos[1].unit_price, QStringLiteral("0"));
    QCOMPARE(pos[0].position, 5);
    QCOMPARE(pos[1].position, 6);
    QCOMPARE(pos[0].group_id, QStringLiteral("g1"));
    QVERIFY(!QUuid::fromString(pos[0].id).isNull());
    QVERIFY(pos[0].id != pos[1].id);
    const QJsonObject o = pos[0].toJson();
    // The default true in toBool makes this fail if is_optional were absent, so the key must be
    // written as false.
    QCOMPARE(o.value("is_optional").toBool(true), false);
    QCOMPARE(o.value("source_time_entry_ids").toArray().first().toString(), QStringLiteral("e1"));
    QCOMPARE(germanNumberText(1234567.25), QStringLiteral("1234567,25"));
}

QTEST_GUILESS_MAIN(TstBilling)
#include "tst_billing.moc"
