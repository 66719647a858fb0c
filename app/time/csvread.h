#pragma once
// The tolerant CSV reader and German decimal-number reader shared by every import.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarnel::time {

// Rows of trimmed fields; quotes group fields, "" is a literal quote, rows of only empty
// fields are dropped. A leading BOM is stripped.
QList<QStringList> parseCSVRows(const QString &text, QChar separator);

struct CsvTable {
    QStringList rawHeaders;
    QStringList headers; // lower-cased, quotes removed
    QList<QStringList> dataRows;
};
// Separator ";" when the first line has one, else ","; empty with fewer than two rows.
CsvTable parseCSV(const QString &text);

struct CsvField {
    QString key;
    QStringList aliases;
};
// key -> column index; -1 when no header matched. Each column serves at most one key.
QHash<QString, int> autoMatchColumns(const QStringList &headers, const QList<CsvField> &fields);

// German or English decimal text ("1.234,56", "12,5", "0.125", "19 %") -> number.
std::optional<double> parseCsvNumber(const QString &value);

} // namespace tarnel::time
