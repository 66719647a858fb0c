/*
 * Turns chained builder calls into PostgREST HTTP requests and merges the answers of split
 * requests. Each builder method only records state on the Query: method, select list, filter
 * pairs, order keys, paging, write body and flags. buildRequest reads all of that state at once to
 * produce the path, the percent-encoded query string, the Prefer, Accept and Content-Type headers
 * and a JSON body. A long in() list is parked in one reserved filter slot, and requests() emits
 * one request per chunk of kInChunk values, filling that slot each time. mergeChunkResponses then
 * concatenates the chunk answers and re-sorts them by the query's order keys.
 */
#include "core/query.h"
#include "core/services.h"
#include "core/backendclient.h"

#include <QJsonDocument>
#include <QUrl>
#include <algorithm>
#include <set>

namespace tarnel {

namespace {

// Keeps PostgREST's punctuation readable; everything else (notably & + # % and spaces) is
// percent-encoded so a value can never start a new parameter.
QString enc(const QString &s)
{
    // Example: "a b&c" becomes "a%20b%26c", while "eq.(1,2)" keeps its dot, parentheses and comma.
    return QString::fromLatin1(QUrl::toPercentEncoding(s, QByteArrayLiteral(",()*:!")));
}

// Drops whitespace outside double quotes, so "id, name" becomes "id,name" while a quoted column
// such as "first name" keeps its inner space. The quote character toggles the state before the
// space test and is always copied.
QString stripSelectWhitespace(const QString &columns)
{
    QString out;
    bool quoted = false;
    for (QChar c : columns) {
        if (c == u'"')
            quoted = !quoted;
        if (!quoted && c.isSpace())
            continue;
        out += c;
    }
    return out;
}

} // namespace

// Example: "50%_off" becomes "50\%\_off". Backslashes are doubled too, so a term ending in a
// backslash cannot escape the closing wildcard that containsPattern appends.
QString escapeLike(const QString &term)
{
    QString out;
    out.reserve(term.size() + 4);
    for (QChar c : term) {
        if (c == u'\\' || c == u'%' || c == u'_')
            out += u'\\';
        out += c;
    }
    return out;
}

QString containsPattern(const QString &term)
{
    return u'%' + escapeLike(term) + u'%';
}

// Quotes a value only when it is empty or holds a comma, dot, colon, parenthesis, double quote,
// backslash or whitespace. Inner quotes and backslashes are then backslash-escaped, so a"b,c
// becomes "a\"b,c"; any other value comes back unchanged.
QString quoteListValue(const QString &value)
{
    static const QString reserved = QStringLiteral(",.:()\"\\");
    // An empty value is quoted as "" so it still forms a list element instead of vanishing between
    // two commas.
    bool needs = value.isEmpty();
    for (QChar c : value) {
        if (reserved.contains(c) || c.isSpace()) {
            needs = true;
            break;
        }
    }
    if (!needs)
        return value;
    QString out = QStringLiteral("\"");
    for (QChar c : value) {
        if (c == u'"' || c == u'\\')
            out += u'\\';
        out += c;
    }
    out += u'"';
    return out;
}

// Invalid and null variants both become the literal null, and bools become lowercase true/false.
// Anything else uses QVariant's own string conversion.
QString filterValueText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("null");
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// An array answer yields one row per element, with non-object elements becoming empty objects
// through toObject. A single object yields one row, while null and scalar rpc values yield an
// empty list.
Rows Response::rows() const
{
    Rows out;
    if (data.isArray()) {
        const QJsonArray arr = data.toArray();
        out.reserve(arr.size());
        for (const QJsonValue &v : arr)
            out.append(v.toObject());
    } else if (data.isObject()) {
        out.append(data.toObject());
    }
    return out;
}

// Scans the headers in order and compares names case-insensitively, as HTTP header names are. The
// first match wins, and a missing header gives an empty QByteArray.
QByteArray RestRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

Query::Query(const QString &table, BackendClient *client) : m_client(client), m_table(table)
{ }

// The function name takes the table's place in the path, so the call goes to
// /rest/v1/rpc/<function> as a POST with the arguments as its body.
Query Query::rpc(const QString &function, const QJsonObject &args, BackendClient *client)
{
    Query q(function, client);
    q.m_isRpc = true;
    q.m_method = "POST";
    q.m_body = args;
    q.m_shape = Shape::Value;
    return q;
}

Query &Query::select(const QString &columns)
{
    m_select = stripSelectWhitespace(columns);
    return *this;
}

Query &Query::filter(const QString &column, const QString &op, const QString &value)
{
    // Each filter is stored as a column and "op.value" pair, e.g. eq("id", 5) stores ("id",
    // "eq.5"). Pairs keep their insertion order and are percent-encoded only in buildRequest.
    m_params.append({column, op + u'.' + value});
    return *this;
}

Query &Query::in(const QString &column, const QStringList &values)
{
    // Only the first list longer than kInChunk is split. It reserves an empty slot in m_params so
    // its position among the filters is kept, and buildRequest fills that slot per chunk. Short
    // lists, and any later long list, go inline as in.(v1,v2,...).
    if (values.size() > kInChunk && m_chunkParamIndex < 0) {
        m_chunkColumn = column;
        m_chunkValues = values;
        m_chunkParamIndex = m_params.size();
        m_params.append({column, QString()}); // filled per chunk
        return *this;
    }
    QStringList quoted;
    quoted.reserve(values.size());
    for (const QString &v : values)
        quoted << quoteListValue(v);
    return filter(column, QStringLiteral("in"), u'(' + quoted.join(u',') + u')');
}

Query &Query::or_(const QString &expression)
{
    // The caller's expression is wrapped in parentheses under the key "or", e.g.
    // "a.eq.1,b.is.null" becomes or=(a.eq.1,b.is.null).
    m_params.append({QStringLiteral("or"), u'(' + expression + u')'});
    return *this;
}

Query &Query::order(const QString &column, bool ascending, Nulls nulls)
{
    m_order.append({column, ascending, nulls});
    return *this;
}

Query &Query::limit(int count)
{
    m_limit = count;
    return *this;
}

// Converts the inclusive range to offset and limit: range(20, 29) gives offset 20 and limit 10. A
// reversed range such as (5, 3) clamps the limit to 0.
Query &Query::range(qint64 from, qint64 to)
{
    m_offset = from;
    m_limit = int(std::max<qint64>(0, to - from + 1));
    return *this;
}

Query &Query::single()
{
    m_shape = Shape::Single;
    return *this;
}

Query &Query::maybeSingle()
{
    m_shape = Shape::MaybeSingle;
    return *this;
}

// HEAD makes the server answer with headers only, and the count=exact preference added in
// buildRequest asks it for the total.
Query &Query::countOnly()
{
    m_shape = Shape::CountOnly;
    m_method = "HEAD";
    return *this;
}

Query &Query::insert(const QJsonValue &rowOrRows, bool returning)
{
    m_method = "POST";
    m_body = rowOrRows;
    m_returning = returning;
    return *this;
}

Query &Query::update(const QJsonObject &values, bool returning)
{
    m_method = "PATCH";
    m_body = values;
    m_returning = returning;
    return *this;
}

Query &Query::upsert(const QJsonValue &rowOrRows, const QString &onConflict, bool returning, bool ignoreDuplicates)
{
    m_method = "POST";
    m_body = rowOrRows;
    m_returning = returning;
    m_upsert = true;
    m_onConflict = onConflict;
    m_ignoreDuplicates = ignoreDuplicates;
    return *this;
}

Query &Query::remove(bool returning)
{
    m_method = "DELETE";
    m_returning = returning;
    return *this;
}

// When inChunk is given, those values fill the reserved in-filter slot; nullptr builds the query
// exactly as recorded.
RestRequest Query::buildRequest(const QStringList *inChunk) const
{
    RestRequest r;
    r.method = m_method;
    r.path = (m_isRpc ? QStringLiteral("/rest/v1/rpc/") : QStringLiteral("/rest/v1/")) + enc(m_table);
    QStringList q;
    // GET and HEAD are reads; only the write methods get a return preference and may drop the
    // select list.
    const bool write = m_method == "POST" || m_method == "PATCH" || m_method == "DELETE";
    // A select list is sent on reads, on rpc calls and on writes that return rows. A returning
    // write without a select list asks for all columns, and a plain write sends no select.
    if (!m_select.isEmpty() && (!write || m_returning || m_isRpc))
        q << QStringLiteral("select=") + enc(m_select);
    else if (write && m_returning)
        q << QStringLiteral("select=*");
    for (int i = 0; i < m_params.size(); ++i) {
        const auto &p = m_params[i];
        QString value = p.second;
        // Only the reserved chunk slot is rewritten, and only when a chunk is given. Its values
        // are quoted here because the slot was stored empty.
        if (i == m_chunkParamIndex && inChunk) {
            QStringList quoted;
            for (const QString &v : *inChunk)
                quoted << quoteListValue(v);
            value = QStringLiteral("in.(") + quoted.join(u',') + u')';
        }
        // Key and value are percent-encoded separately, so an & or = inside a value cannot split
        // the query string.
        q << enc(p.first) + u'=' + enc(value);
    }
    if (!m_order.isEmpty()) {
        QStringList parts;
        for (const auto &o : m_order) {
            // Example: order("name", false, Nulls::Last) followed by order("id") yields
            // order=name.desc.nullslast,id.asc.
            QString s = o.column + (o.ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
            if (o.nulls == Nulls::First)
                s += QStringLiteral(".nullsfirst");
            else if (o.nulls == Nulls::Last)
                s += QStringLiteral(".nullslast");
            parts << s;
        }
        q << QStringLiteral("order=") + enc(parts.join(u','));
    }
    // The optionals separate unset from zero: limit(0) still sends limit=0, and range(0, 9) sends
    // offset=0, while an unset value sends nothing.
    if (m_offset)
        q << QStringLiteral("offset=") + QString::number(*m_offset);
    if (m_limit)
        q << QStringLiteral("limit=") + QString::number(*m_limit);

    QStringList prefer;
    if (m_upsert) {
        if (!m_onConflict.isEmpty())
            q << QStringLiteral("on_conflict=") + enc(m_onConflict);
        // ignore-duplicates keeps the existing row on a conflict, while merge-duplicates
        // overwrites it with the sent values.
        prefer << (m_ignoreDuplicates ? QStringLiteral("resolution=ignore-duplicates")
                                      : QStringLiteral("resolution=merge-duplicates"));
    }
    // std::set sorts and deduplicates the keys, so rows {b,a} and {c,b} give columns=a,b,c. This
    // applies to bulk inserts and upserts alike.
    if (m_method == "POST" && !m_isRpc && m_body.isArray()) {
        // Rows with different key sets: name the union, missing keys take their defaults.
        std::set<QString> keys;
        for (const QJsonValue &v : m_body.toArray()) {
            const QJsonObject row = v.toObject();
            for (auto it = row.begin(); it != row.end(); ++it)
                keys.insert(it.key());
        }
        QStringList cols;
        for (const QString &k : keys)
            cols << (k.contains(u',') || k.contains(u'"') ? quoteListValue(k) : k);
        if (!cols.isEmpty())
            q << QStringLiteral("columns=") + enc(cols.join(u','));
        prefer << QStringLiteral("missing=default");
    }
    // rpc calls get no return preference even though they are POSTs.
    if (write && !m_isRpc)
        prefer << (m_returning ? QStringLiteral("return=representation") : QStringLiteral("return=minimal"));
    if (m_shape == Shape::CountOnly)
        prefer << QStringLiteral("count=exact");
    if (!prefer.isEmpty())
        r.headers.append(qMakePair(QByteArrayLiteral("Prefer"), prefer.join(u',').toLatin1()));
    // Single asks for the object media type, so the server answers with one object instead of an
    // array. Every other shape, MaybeSingle included, keeps the plain JSON array form.
    r.headers.append({"Accept", m_shape == Shape::Single ? QByteArrayLiteral("application/vnd.pgrst.object+json")
                                                         : QByteArrayLiteral("application/json")});
    if (m_method == "POST" || m_method == "PATCH") {
        r.headers.append(qMakePair(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")));
        // Only POST and PATCH carry a body. A non-array body goes through toObject, so a scalar or
        // null body is sent as {}.
        r.body = m_body.isArray() ? QJsonDocument(m_body.toArray()).toJson(QJsonDocument::Compact)
                                  : QJsonDocument(m_body.toObject()).toJson(QJsonDocument::Compact);
    }
    r.query = q.join(u'&');
    return r;
}

// Without a chunked list, one request is built. Otherwise the values are cut into slices of
// kInChunk, so 250 values give requests for 100, 100 and 50, each repeating all other filters.
QList<RestRequest> Query::requests() const
{
    if (m_chunkParamIndex < 0)
        return {buildRequest(nullptr)};
    QList<RestRequest> out;
    for (qsizetype i = 0; i < m_chunkValues.size(); i += kInChunk) {
        const QStringList chunk = m_chunkValues.mid(i, kInChunk);
        out.append(buildRequest(&chunk));
    }
    return out;
}

QCoro::Task<Response> Query::exec() const
{
    BackendClient *client = m_client ? m_client : tarnel::service<BackendClient>();
    return client->execute(*this);
}

namespace {

// Orders two JSON values as PostgreSQL would for the common column types; null placement
// follows PostgREST's default (nulls last ascending, first descending) unless given.
int compareJson(const QJsonValue &a, const QJsonValue &b)
{
    // Numbers compare numerically, and false sorts before true. Mixed and other types fall back to
    // bytewise comparison of their UTF-8 text, so the strings "10" and "9" put "10" first.
    if (a.isDouble() && b.isDouble())
        return a.toDouble() < b.toDouble() ? -1 : (a.toDouble() > b.toDouble() ? 1 : 0);
    if (a.isBool() && b.isBool())
        return int(a.toBool()) - int(b.toBool());
    const QByteArray sa = a.toVariant().toString().toUtf8(), sb = b.toVariant().toString().toUtf8();
    return sa < sb ? -1 : (sb < sa ? 1 : 0);
}

} // namespace

Response mergeChunkResponses(const QList<Response> &parts, const QList<Query::OrderKey> &order)
{
    Response out;
    // With no parts, the result is a default Response: status 0, no data and no count.
    if (parts.isEmpty())
        return out;
    // The merged status is taken from the first part.
    out.status = parts.first().status;
    QJsonArray rows;
    bool anyArray = false;
    qint64 count = 0;
    bool haveCount = false;
    for (const Response &p : parts) {
        // Any failed chunk ends the merge, and that chunk's Response is returned as is, without
        // the rows already gathered.
        if (p.error.isError()) {
            Response err = p;
            return err;
        }
        if (p.data.isArray()) {
            anyArray = true;
            for (const QJsonValue &v : p.data.toArray())
                rows.append(v);
        }
        // Counts add up across chunks, e.g. 100 and 40 give 140. If no part carried a count, the
        // merged count stays unset.
        if (p.count) {
            haveCount = true;
            count += *p.count;
        }
    }
    // Each chunk comes back sorted only within itself, so the combined rows are sorted again.
    // stable_sort keeps chunk order among rows with equal keys.
    if (!order.isEmpty() && rows.size() > 1) {
        QList<QJsonValue> vals(rows.begin(), rows.end());
        std::stable_sort(vals.begin(), vals.end(), [&](const QJsonValue &x, const QJsonValue &y) {
            const QJsonObject a = x.toObject(), b = y.toObject();
            for (const auto &k : order) {
                const QJsonValue va = a.value(k.column), vb = b.value(k.column);
                // Missing and null columns are treated alike, and two nulls defer to the next key.
                // With Default nulls, ascending puts them last and descending first, so desc on
                // [3, null, 5] gives null, 5, 3.
                const bool na = va.isNull() || va.isUndefined(), nb = vb.isNull() || vb.isUndefined();
                if (na || nb) {
                    if (na && nb)
                        continue;
                    const bool nullsFirst =
                        k.nulls == Query::Nulls::First || (k.nulls == Query::Nulls::Default && !k.ascending);
                    return na ? nullsFirst : !nullsFirst;
                }
                const int c = compareJson(va, vb);
                if (c != 0)
                    return k.ascending ? c < 0 : c > 0;
            }
            return false;
        });
        rows = QJsonArray();
        for (const QJsonValue &v : vals)
            rows.append(v);
    }
    // data stays null when no part returned an array, so a merge of count-only answers carries
    // just the count.
    if (anyArray)
        out.data = rows;
    if (haveCount)
        out.count = count;
    return out;
}

} // namespace tarnel
