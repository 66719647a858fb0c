/*
 * Reads delimited text and maps it to fields. parseCSV strips a BOM, picks the separator from the
 * first line and splits the text with parseCSVRows. It then divides the rows into normalised
 * headers and non-blank data rows. autoMatchColumns assigns header indexes to field keys by alias,
 * and parseCsvNumber turns one cell into a double, accepting comma or point decimals. The
 * functions share no state.
 */
#include "csvread.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace tarnel::time {

QList<QStringList> parseCSVRows(const QString &input, QChar sep)
{
    // A view lets the BOM be dropped by narrowing it, without copying the text.
    QStringView text(input);
    if (text.startsWith(QChar(0xFEFF)))
        text = text.mid(1);

    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool inQuotes = false;

    // Trimming happens after the whole field is collected, so spaces at the edges of a quoted
    // value are lost too.
    auto endField = [&] {
        row.append(field.trimmed());
        field.clear();
    };
    auto endRow = [&] {
        endField();
        // A blank line or a line such as ";;" yields only empty fields and produces no row.
        const bool allEmpty = std::all_of(row.cbegin(), row.cend(), [](const QString &f) { return f.isEmpty(); });
        if (!allEmpty)
            rows.append(row);
        row.clear();
    };

    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // Inside quotes, separators and line breaks are field text, so one quoted field can span
        // several lines.
        if (inQuotes) {
            if (c == u'"') {
                // A doubled quote is a literal quote: "a""b" gives a"b.
                if (i + 1 < n && text[i + 1] == u'"') {
                    field.append(u'"');
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field.append(c);
            }
        } else if (c == u'"') {
            inQuotes = true;
        } else if (c == sep) {
            endField();
        } else if (c == u'\r' || c == u'\n') {
            // CRLF counts as one row end; a lone CR or LF also ends a row.
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            endRow();
        } else {
            field.append(c);
        }
    }
    // Flushes the last row when the text has no final line break. An unclosed quote keeps
    // everything after it in one field.
    if (!field.isEmpty() || !row.isEmpty())
        endRow();
    return rows;
}

CsvTable parseCSV(const QString &input)
{
    QString text = input;
    // The BOM is removed here as well, so the separator sniff sees the real first line.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const qsizetype eol = text.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    const QString firstLine = eol < 0 ? text : text.left(eol);
    // Any semicolon in the first line selects ';', even one inside a quoted header.
    // "Datum;Stunden,Min" therefore splits on ';'.
    const QChar sep = firstLine.contains(u';') ? u';' : u',';

    CsvTable t;
    const QList<QStringList> rows = parseCSVRows(text, sep);
    // A header needs at least one more row, so a header-only file gives an empty table.
    if (rows.size() < 2)
        return t;
    t.rawHeaders = rows.first();
    // The loop takes a copy so the edits leave rawHeaders as read.
    for (QString h : t.rawHeaders) {
        h.remove(u'"');
        h.remove(u'\'');
        t.headers.append(h.toLower());
    }
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList &r = rows[i];
        if (std::any_of(r.cbegin(), r.cend(), [](const QString &f) { return !f.trimmed().isEmpty(); }))
            t.dataRows.append(r);
    }
    return t;
}

// Fields claim columns in list order, so an earlier field wins a contested header. For each field
// the aliases are tried in order, and the first unclaimed header equal to one is taken. The
// comparison is exact, so aliases must match the lower-cased headers. Example: headers
// {"datum","von"} and aliases {"beginn","von"} give index 1.
QHash<QString, int> autoMatchColumns(const QStringList &headers, const QList<CsvField> &fields)
{
    QHash<QString, int> result;
    // Marks claimed columns. When a header name appears twice, a second field with the same alias
    // gets the second copy.
    QList<bool> taken(headers.size(), false);
    for (const CsvField &f : fields) {
        int found = -1;
        for (const QString &alias : f.aliases) {
            for (qsizetype i = 0; i < headers.size(); ++i) {
                if (!taken[i] && headers[i] == alias) {
                    found = int(i);
                    break;
                }
            }
            if (found >= 0)
                break;
        }
        if (found >= 0)
            taken[found] = true;
        result.insert(f.key, found);
    }
    return result;
}

std::optional<double> parseCsvNumber(const QString &value)
{
    // A null string gives nullopt. An empty but non-null string gives nullopt further down,
    // because nothing survives the filter.
    if (value.isNull())
        return std::nullopt;
    QString s;
    // Only digits, separators and signs survive. "19 %" becomes "19", but letters between digits
    // are also dropped: "1a2" becomes 12.
    for (QChar c : value)
        if ((c >= u'0' && c <= u'9') || c == u'.' || c == u',' || c == u'-' || c == u'+')
            s.append(c);
    if (s.isEmpty())
        return std::nullopt;
    // The sign counts only in front. Every other sign is then discarded, so "5-3" reads as 53.
    const bool negative = s.startsWith(u'-');
    s.remove(u'-');
    s.remove(u'+');
    // A point or comma after the last digit belongs to a unit ("12,5 Std.") or "1.234,-".
    while (!s.isEmpty() && (s.back() == u'.' || s.back() == u','))
        s.chop(1);
    if (s.isEmpty())
        return std::nullopt;

    const qsizetype lastComma = s.lastIndexOf(u','), lastPoint = s.lastIndexOf(u'.');
    // With both separators present, the last one is the decimal mark: "1.234,56" and "1,234.56"
    // both give 1234.56.
    if (lastComma >= 0 && lastPoint >= 0) {
        if (lastComma > lastPoint) {
            s.remove(u'.');
            s.replace(u',', u'.');
        } else {
            s.remove(u',');
        }
    } else if (lastComma >= 0) {
        // Several commas are thousands separators ("1,234,567" gives 1234567); a single comma is a
        // decimal mark ("12,5" gives 12.5).
        if (s.count(u',') > 1)
            s.remove(u',');
        else
            s.replace(u',', u'.');
    } else if (lastPoint >= 0) {
        const qsizetype points = s.count(u'.');
        const QString intPart = s.left(s.indexOf(u'.'));
        // "0.125" and ".5" are decimals: a thousands group never follows a bare 0.
        const bool decimalAfterZero = points == 1 && (intPart.isEmpty() || intPart == u"0");
        // A single point is a thousands separator only when exactly three digits follow it:
        // "1.234" gives 1234, while "1.5" and "1.2345" stay decimals. Several points are always
        // thousands separators.
        if (!decimalAfterZero && (points > 1 || s.size() - lastPoint - 1 == 3))
            s.remove(u'.');
    }
    bool ok = false;
    const double v = s.toDouble(&ok);
    // Malformed leftovers such as "1.2.3,4,5" do not form a valid number here and give nullopt.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return negative ? -v : v;
}

} // namespace tarnel::time
