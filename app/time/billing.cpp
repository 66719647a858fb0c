/*
 * Turns uninvoiced time entries into invoice lines, then into positions for a local invoice.
 * Entries are grouped per worker and day, or per worker alone, in the order each group's first
 * entry appears; each group becomes one line whose quantity is its summed net minutes as hours to
 * two decimals, whose price comes from the group's first entry, and whose long text lists every
 * entry. toLocalPositions then numbers the lines from a start position, writes amounts with a
 * decimal comma and gives each a new id.
 */
#include "billing.h"
#include "worktime.h"

#include <QJsonArray>
#include <QUuid>
#include <QHash>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace tarnel::time {

namespace {

// Hours of a minute count with one decimal, rounded half up on the exact value.
QString hoursOneDecimal(int minutes)
{
    // Adding 30 before dividing by 60 rounds half up: 45 minutes give 480 / 60 = 8 tenths, "0.8";
    // 3 minutes give 60 / 60 = 1, "0.1". Callers pass entryMinutes, which is never negative.
    const int tenths = (minutes * 10 + 30) / 60;
    return QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10);
}

// Quantity: round(100 x hours) / 100, computed from whole minutes to stay exact.
double quantityOf(qint64 minutes)
{
    // 50 minutes give (5000 + 30) / 60 = 83, so 0.83 hours; whole minutes times 100/60 never end
    // in exactly one half, so this rounds to the nearest hundredth.
    const qint64 hundredths = (minutes * 100 + 30) / 60;
    return double(hundredths) / 100.0;
}

// Group entries point into the caller's list, so a group stays valid only while that list lives
// and is not modified.
struct Group {
    QString key;
    QList<const UninvoicedEntry *> entries;
};

QList<Group> groupBy(const QList<UninvoicedEntry> &entries, bool byDay)
{
    QList<Group> groups;
    QHash<QString, qsizetype> index;
    for (const auto &e : entries) {
        // The unit separator keeps user id and date apart, so two different pairs cannot join into
        // the same key.
        const QString key = byDay ? e.user_id + u'\x1f' + e.date : e.user_id;
        auto it = index.find(key);
        if (it == index.end()) {
            // The hash maps each key to its group's index, keeping groups in order of first
            // appearance.
            it = index.insert(key, groups.size());
            groups.append({key, {}});
        }
        groups[*it].entries.append(&e);
    }
    return groups;
}

BillingLine lineFor(const QList<const UninvoicedEntry *> &entries)
{
    BillingLine line;
    qint64 minutes = 0;
    for (const auto *e : entries) {
        minutes += entryMinutes(*e);
        line.source_entry_ids.append(e->id);
    }
    line.quantity = quantityOf(minutes);
    // Price from the first entry only; no group is empty, since each is created with the entry
    // that opened it.
    line.unit_price = billingUnitPrice(*entries.first());
    return line;
}

} // namespace

int entryMinutes(const UninvoicedEntry &e)
{
    // An end before the start, or a pause longer than the span, yields 0 rather than a negative
    // count.
    return std::max(0, parseMins(e.to_time) - parseMins(e.from_time) - e.pause_min);
}

double billingUnitPrice(const UninvoicedEntry &first)
{
    // A non-finite rate counts as missing and falls through; hourly_rate is never read.
    if (first.project_billing_rate && std::isfinite(*first.project_billing_rate))
        return *first.project_billing_rate;
    if (first.billing_rate && std::isfinite(*first.billing_rate))
        return *first.billing_rate;
    return 0;
}

QList<BillingLine> aggregateByWorkerDay(const QList<UninvoicedEntry> &entries)
{
    QList<BillingLine> lines;
    for (const Group &g : groupBy(entries, true)) {
        BillingLine line = lineFor(g.entries);
        const UninvoicedEntry &first = *g.entries.first();
        line.description = first.profile_name + QStringLiteral(" — ") + formatDateDE(first.date);
        QStringList text;
        for (const auto *e : g.entries) {
            QString l = e->from_time + QStringLiteral("–") + e->to_time + QStringLiteral(", Pause ")
                        + QString::number(e->pause_min) + QStringLiteral(" Min. (") + hoursOneDecimal(entryMinutes(*e))
                        + QStringLiteral(" Std.)");
            if (e->activity && !e->activity->isEmpty())
                l += QStringLiteral(" | ") + *e->activity;
            if (e->note && !e->note->isEmpty())
                l += QStringLiteral(" | ") + *e->note;
            text.append(l);
        }
        line.long_text = text.join(u'\n');
        lines.append(line);
    }
    return lines;
}

QList<BillingLine> aggregateByWorker(const QList<UninvoicedEntry> &entries)
{
    QList<BillingLine> lines;
    // Taken by value so sorting reorders this copy; stable_sort compares the date keys as text and
    // keeps same-date entries in input order.
    for (Group g : groupBy(entries, false)) {
        std::stable_sort(g.entries.begin(), g.entries.end(),
                         [](const UninvoicedEntry *a, const UninvoicedEntry *b) { return a->date < b->date; });
        BillingLine line = lineFor(g.entries);
        const UninvoicedEntry &first = *g.entries.first();
        const UninvoicedEntry &last = *g.entries.last();
        line.description = first.profile_name + QStringLiteral(" — ") + formatDateDE(first.date);
        // A range appears when the group has more than one entry, closed by the last entry's date.
        if (g.entries.size() > 1)
            line.description += QStringLiteral(" – ") + formatDateDE(last.date);
        QStringList text;
        for (const auto *e : g.entries) {
            // Unlike the per-day text, each line starts with its date and leaves out pause and
            // note.
            QString l = formatDateDE(e->date) + QStringLiteral(": ") + e->from_time + QStringLiteral("–") + e->to_time
                        + QStringLiteral(" (") + hoursOneDecimal(entryMinutes(*e)) + QStringLiteral(" Std.)");
            if (e->activity && !e->activity->isEmpty())
                l += QStringLiteral(" | ") + *e->activity;
            text.append(l);
        }
        line.long_text = text.join(u'\n');
        lines.append(line);
    }
    return lines;
}

QString germanNumberText(double value)
{
    // NaN and infinities print as "0", and negative zero becomes "0"; 0.83 gives "0,83" and 2
    // gives "2".
    if (!std::isfinite(value))
        return QStringLiteral("0");
    QString s = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (s == u"-0")
        s = QStringLiteral("0");
    const qsizetype dot = s.indexOf(u'.');
    if (dot >= 0)
        s[dot] = u',';
    return s;
}

QList<LocalPosition> toLocalPositions(const QList<BillingLine> &lines, const QString &groupId, int startPosition)
{
    QList<LocalPosition> out;
    out.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const BillingLine &l = lines[i];
        LocalPosition p;
        // A fresh random id on every call, so converting the same lines twice gives different ids.
        p.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        p.group_id = groupId;
        p.description = l.description;
        p.long_text = l.long_text;
        p.quantity = germanNumberText(l.quantity);
        p.unit = l.unit;
        p.unit_price = germanNumberText(l.unit_price);
        // Positions follow line order from startPosition: three lines from 5 get 5, 6 and 7.
        p.position = startPosition + int(i);
        p.source_time_entry_ids = l.source_entry_ids;
        out.append(p);
    }
    return out;
}

QJsonObject LocalPosition::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("group_id"), group_id},
            {QStringLiteral("description"), description},
            {QStringLiteral("long_text"), long_text},
            {QStringLiteral("quantity"), quantity},
            {QStringLiteral("unit"), unit},
            {QStringLiteral("unit_price"), unit_price},
            {QStringLiteral("is_optional"), is_optional},
            {QStringLiteral("position"), position},
            {QStringLiteral("source_time_entry_ids"), QJsonArray::fromStringList(source_time_entry_ids)}};
}

} // namespace tarnel::time
