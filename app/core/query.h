#pragma once
// Builder for one REST call in PostgREST syntax. A Query is a plain value: building it does
// no I/O, so every shape it produces is checked without a server. `exec()` hands a copy to the
// backend client.
#include "core/backenderror.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

#include <QCoro/QCoroTask>

namespace tarnel {

class BackendClient;

using Rows = QList<QJsonObject>;

// The answer of every REST call: data or an error, never an exception.
struct Response {
    QJsonValue data; // array of rows, one object (single), null, or an rpc value
    BackendError error;
    int status = 0;
    std::optional<qint64> count; // with count-only or an exact count
    // The rows of an array answer (an object answer gives one row). Objects are implicitly
    // shared, so this does not copy their contents.
    Rows rows() const;
    bool ok() const { return !error.isError(); }
};

// One HTTP exchange a Query turns into.
struct RestRequest {
    QByteArray method; // GET HEAD POST PATCH DELETE
    QString path;      // "/rest/v1/<table>" or "/rest/v1/rpc/<name>"
    QString query;     // already percent-encoded, without "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray &name) const;
};

// Escapes the wildcard characters of a search term for like/ilike ("%", "_" and "\").
QString escapeLike(const QString &term);
// "%" + escaped term + "%": the usual contains-search pattern.
QString containsPattern(const QString &term);
// Quotes a value for use inside in.(...) / or=(...) lists where it holds reserved characters.
QString quoteListValue(const QString &value);
// Text form of a filter value (bool → true/false, null → null, numbers shortest form).
QString filterValueText(const QVariant &value);

class Query {
public:
    enum class Shape { Rows, Single, MaybeSingle, CountOnly, Value };
    enum class Nulls { Default, First, Last };
    static constexpr int kInChunk = 100;

    explicit Query(const QString &table, BackendClient *client = nullptr);
    static Query rpc(const QString &function, const QJsonObject &args, BackendClient *client = nullptr);

    // Reads
    Query &select(const QString &columns = QStringLiteral("*"));
    Query &filter(const QString &column, const QString &op, const QString &value);
    Query &eq(const QString &column, const QVariant &value) { return filter(column, "eq", filterValueText(value)); }
    Query &neq(const QString &column, const QVariant &value) { return filter(column, "neq", filterValueText(value)); }
    Query &gt(const QString &column, const QVariant &value) { return filter(column, "gt", filterValueText(value)); }
    Query &gte(const QString &column, const QVariant &value) { return filter(column, "gte", filterValueText(value)); }
    Query &lt(const QString &column, const QVariant &value) { return filter(column, "lt", filterValueText(value)); }
    Query &lte(const QString &column, const QVariant &value) { return filter(column, "lte", filterValueText(value)); }
    Query &like(const QString &column, const QString &pattern) { return filter(column, "like", pattern); }
    Query &ilike(const QString &column, const QString &pattern) { return filter(column, "ilike", pattern); }
    Query &is(const QString &column, const QString &value) { return filter(column, "is", value); } // null|true|false
    Query &isNull(const QString &column) { return is(column, QStringLiteral("null")); }
    Query &notNull(const QString &column) { return filter(column, "not.is", QStringLiteral("null")); }
    // Inclusion. Lists longer than 100 values are sent in chunks of 100 and the rows merged.
    Query &in(const QString &column, const QStringList &values);
    // or=(a.eq.1,b.is.null): the caller writes the inner list (quote values with quoteListValue).
    Query &or_(const QString &expression);
    Query &order(const QString &column, bool ascending = true, Nulls nulls = Nulls::Default);
    Query &limit(int count);
    Query &range(qint64 from, qint64 to); // rows from..to inclusive
    Query &single();                      // exactly one row, else an error
    Query &maybeSingle();                 // null or one row; several rows are an error
    Query &countOnly();                   // exact count, no rows

    // Writes
    Query &insert(const QJsonValue &rowOrRows, bool returning = false);
    Query &update(const QJsonObject &values, bool returning = false);
    Query &upsert(const QJsonValue &rowOrRows, const QString &onConflict = QStringLiteral("id"), bool returning = false,
                  bool ignoreDuplicates = false);
    Query &remove(bool returning = false);

    // One request per chunk of a long `in` list (just one in the usual case).
    QList<RestRequest> requests() const;
    Shape shape() const { return m_shape; }
    QString table() const { return m_table; }

    struct OrderKey {
        QString column;
        bool ascending;
        Nulls nulls;
    };
    const QList<OrderKey> &orderKeys() const { return m_order; }
    bool isRead() const { return m_method == "GET" || m_method == "HEAD"; }

    // Runs the call through the backend client (the process-wide one when none was given).
    QCoro::Task<Response> exec() const;

private:
    RestRequest buildRequest(const QStringList *inChunk) const;

    BackendClient *m_client = nullptr;
    QString m_table;
    bool m_isRpc = false;
    QByteArray m_method = "GET";
    QString m_select;
    QList<QPair<QString, QString>> m_params; // filters in the order given
    QString m_chunkColumn;                   // the `in` column sent in chunks
    QStringList m_chunkValues;
    int m_chunkParamIndex = -1; // its slot in m_params
    QList<OrderKey> m_order;
    std::optional<int> m_limit;
    std::optional<qint64> m_offset;
    Shape m_shape = Shape::Rows;
    QJsonValue m_body;
    bool m_returning = false;
    QString m_onConflict;
    bool m_upsert = false;
    bool m_ignoreDuplicates = false;
};

// Merges the answers of a chunked call: rows concatenated (and re-sorted by the query's order),
// counts added up, the first error wins.
Response mergeChunkResponses(const QList<Response> &parts, const QList<Query::OrderKey> &order);

} // namespace tarnel
