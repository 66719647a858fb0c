#pragma once
// Folding uninvoiced time entries into invoice lines. Pure; the reads and the marking of
// billed entries live in timestore.h.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarnel::time {

struct UninvoicedEntry {
    QString id;
    QString user_id;
    QString project_id;
    QString date;      // date key
    QString from_time; // HH:MM
    QString to_time;
    int pause_min = 0;
    std::optional<QString> note;
    std::optional<QString> activity; // column "taetigkeit"
    QString profile_name = QStringLiteral("Unbekannt");
    std::optional<double> hourly_rate;          // the worker's wage: never billed
    std::optional<double> billing_rate;         // the worker's rate charged to customers
    std::optional<double> project_billing_rate; // the project's rate charged to customers
};

struct BillingLine {
    QString description;
    QString long_text;
    double quantity = 0; // hours, two decimals
    QString unit = QStringLiteral("Std.");
    double unit_price = 0;
    QStringList source_entry_ids;
};

struct LocalPosition {
    QString id;
    QString group_id;
    QString description;
    QString long_text;
    QString quantity; // German decimal comma
    QString unit;
    QString unit_price; // German decimal comma
    bool is_optional = false;
    int position = 0;
    QStringList source_time_entry_ids;
    QJsonObject toJson() const;
};

// Net minutes of an entry: to - from - pause, at least 0.
int entryMinutes(const UninvoicedEntry &e);
// Customer rate of a line: the project's billing rate, else the worker's, else 0.
double billingUnitPrice(const UninvoicedEntry &first);

QList<BillingLine> aggregateByWorkerDay(const QList<UninvoicedEntry> &entries);
QList<BillingLine> aggregateByWorker(const QList<UninvoicedEntry> &entries);
QList<LocalPosition> toLocalPositions(const QList<BillingLine> &lines, const QString &groupId, int startPosition);

// A number as JavaScript's String() writes it, with the first "." turned into ",".
QString germanNumberText(double value);

} // namespace tarnel::time
