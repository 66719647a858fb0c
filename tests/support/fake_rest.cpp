/*
 * Answers the client's REST calls from in-memory tables. handle() parses each request's path and
 * query string into a Parsed value, records it as a Call, and checks the injected failures in
 * order before evaluating anything. A request with an unsupported part answers 400, rpc goes to a
 * registered handler, reads filter, sort and page the named table, and writes build a new row list
 * that replaces the table only after every row passes the unique checks. Helpers in the anonymous
 * namespace format PostgREST-shaped JSON replies and error bodies. The transport installed on the
 * client wraps each synchronous answer in an already finished coroutine task.
 */
#include "fake_rest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace tarnel::testing {

namespace {

// Wraps an answer that is already computed in a task that completes at once, so the client's
// asynchronous transport interface receives the fake's synchronous result.
QCoro::Task<HttpResult> ready(HttpResult reply)
{
    co_return reply;
}

// Percent-decodes one path segment, query key or query value.
QString decoded(const QString &part)
{
    return QUrl::fromPercentEncoding(part.toLatin1());
}

// Builds a PostgREST-style error reply whose JSON body holds message and code, a hint that is
// always null, and details that stay null unless text is given.
HttpResult errorReply(int status, const QString &message, const QString &code, const QString &details = {})
{
    HttpResult r;
    r.status = status;
    QJsonObject body{{"message", message}, {"code", code}, {"hint", QJsonValue::Null}};
    body.insert("details", details.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(details));
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    r.contentType = "application/json; charset=utf-8";
    return r;
}

// Serialises any JSON value as compact text. The charset suffix is appended to whatever content
// type is passed, for example the object media type used for single-row answers.
HttpResult jsonReply(int status, const QJsonValue &value, const QByteArray &contentType = "application/json")
{
    HttpResult r;
    r.status = status;
    r.contentType = contentType + "; charset=utf-8";
    if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else if (value.isObject())
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else {
        // A scalar travels as bare JSON text: "[x]" without its brackets.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Strips the first and last byte, so [42] becomes 42. A string scalar keeps its quotes:
        // ["a"] becomes "a".
        r.body = wrapped.mid(1, wrapped.size() - 2);
    }
    return r;
}

// A key that is absent from a stored row counts the same as an explicit JSON null, so a missing
// column reads as SQL null.
bool isNullish(const QJsonValue &v)
{
    return v.isNull() || v.isUndefined();
}

// Splits at commas outside double quotes and parentheses; quotes and backslash escapes are
// removed from list items when `unquote` is set.
QStringList splitTopLevel(const QString &text, bool unquote)
{
    QStringList out;
    QString cur;
    bool quoted = false;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Inside quotes, a backslash makes the next character literal, so an escaped quote does
        // not end the quoted part. The backslash itself is kept only when unquote is off.
        if (quoted && c == u'\\' && i + 1 < text.size()) {
            if (!unquote)
                cur += c;
            cur += text[++i];
            continue;
        }
        if (c == u'"') {
            quoted = !quoted;
            if (!unquote)
                cur += c;
            continue;
        }
        // Parentheses count only outside quotes. A comma inside them, as in an embedded select
        // list, stays in the current item.
        if (!quoted && c == u'(')
            ++depth;
        if (!quoted && c == u')')
            --depth;
        if (!quoted && depth == 0 && c == u',') {
            out << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    // Empty input yields an empty list, but a trailing empty item after a comma is kept: "a,"
    // gives "a" and "".
    if (!cur.isEmpty() || !out.isEmpty())
        out << cur;
    return out;
}

// Orders a JSON value against the filter's text as PostgreSQL would for the column's type;
// nullopt when the comparison is SQL null (a null column) or makes no sense.
std::optional<int> compareToText(const QJsonValue &v, const QString &text)
{
    if (isNullish(v))
        return std::nullopt;
    // A numeric column compares as a number, so 10 sorts after 9. Filter text that does not parse
    // as a number gives no result, and the row is then rejected.
    if (v.isDouble()) {
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return v.toDouble() < d ? -1 : (v.toDouble() > d ? 1 : 0);
    }
    if (v.isBool()) {
        if (text != u"true" && text != u"false")
            return std::nullopt;
        // false counts as 0 and true as 1, so a true column compared against "false" yields 1.
        return int(v.toBool()) - int(text == u"true");
    }
    // Strings compare case-sensitively by character value, not by any database collation.
    if (v.isString())
        return v.toString().compare(text);
    // Arrays and objects compare as their compact JSON text, so only identical text counts as
    // equal.
    const QString json = v.isArray() ? QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact))
                                     : QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    return json.compare(text);
}

// Turns a LIKE pattern into a regular expression. % or * becomes .*, _ becomes ., a backslash
// makes the next character literal, and every other character is escaped. For example, "ab_%"
// matches "abc" and "abcde" but not "ab".
QRegularExpression likePattern(const QString &pattern, bool caseInsensitive)
{
    QString rx;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == u'\\' && i + 1 < pattern.size())
            rx += QRegularExpression::escape(QString(pattern[++i]));
        else if (c == u'%' || c == u'*') // PostgREST also takes * for % in URLs
            rx += QStringLiteral(".*");
        else if (c == u'_')
            rx += u'.';
        else
            rx += QRegularExpression::escape(QString(c));
    }
    // Anchoring means the whole value must match, as LIKE requires, instead of any substring.
    return QRegularExpression(QRegularExpression::anchoredPattern(rx), caseInsensitive
                                                                           ? QRegularExpression::CaseInsensitiveOption
                                                                           : QRegularExpression::NoPatternOption);
}

bool matches(const QJsonObject &row, const FakeRest::Filter &f)
{
    const QJsonValue v = row.value(f.column);
    // is is the only operator that tests for null. is.null matches a missing or null column,
    // is.true and is.false match only a boolean with that value, and any other value matches
    // nothing before negation.
    if (f.op == u"is") {
        bool result = false;
        if (f.value == u"null")
            result = isNullish(v);
        else if (f.value == u"true" || f.value == u"false")
            result = v.isBool() && v.toBool() == (f.value == u"true");
        return f.negated ? !result : result;
    }
    if (isNullish(v))
        return false; // null compared with anything is null, negated or not
    bool result = false;
    // in matches when any list item compares equal under the column's type, so a numeric 3 matches
    // in.(1,3).
    if (f.op == u"in") {
        for (const QString &item : f.values)
            if (compareToText(v, item) == 0)
                result = true;
    } else if (f.op == u"like" || f.op == u"ilike") {
        // Only string columns can match a pattern. ilike differs from like only in ignoring case.
        result = v.isString() && likePattern(f.value, f.op == u"ilike").match(v.toString()).hasMatch();
    } else {
        const std::optional<int> c = compareToText(v, f.value);
        // A value that cannot be compared, such as text that does not parse as the column's type,
        // rejects the row even under not., just as a SQL null does.
        if (!c)
            return false;
        // An operator outside this chain leaves result false. parse has already flagged such
        // operators as unsupported.
        if (f.op == u"eq")
            result = *c == 0;
        else if (f.op == u"neq")
            result = *c != 0;
        else if (f.op == u"gt")
            result = *c > 0;
        else if (f.op == u"gte")
            result = *c >= 0;
        else if (f.op == u"lt")
            result = *c < 0;
        else if (f.op == u"lte")
            result = *c <= 0;
    }
    return f.negated ? !result : result;
}

// An empty filter list accepts every row.
bool matchesAll(const QJsonObject &row, const QList<FakeRest::Filter> &filters)
{
    return std::all_of(filters.cbegin(), filters.cend(), [&](const FakeRest::Filter &f) { return matches(row, f); });
}

// Orders two stored values for sorting and for key equality. Numbers and booleans compare by value
// when both sides have the same type; every other pair compares by the text of its QVariant form,
// so a number against a string compares as text.
int compareValues(const QJsonValue &a, const QJsonValue &b)
{
    if (a.isDouble() && b.isDouble())
        return a.toDouble() < b.toDouble() ? -1 : (a.toDouble() > b.toDouble() ? 1 : 0);
    if (a.isBool() && b.isBool())
        return int(a.toBool()) - int(b.toBool());
    return a.toVariant().toString().compare(b.toVariant().toString());
}

// One comma-separated term of the order parameter.
struct OrderKey {
    QString column;
    bool ascending = true;
    bool nullsFirst = false;
};

// The parts of one request the fake acts on.
struct Parsed {
    QString table;
    bool rpc = false;
    QString select;
    QList<FakeRest::Filter> filters;
    QList<OrderKey> order;
    // Left unset when the query has no limit or offset, which lets a Range header supply the page
    // instead.
    std::optional<qint64> limit;
    std::optional<qint64> offset;
    // Comma-separated conflict columns for an upsert; when empty, id is used.
    QString onConflict;
    QString unsupported; // why the fake cannot answer
};

// Splits the path into a table or rpc function name and turns each query pair into fields. When
// several parts are unsupported, only the last reason found is kept; an empty reason means the
// request can be evaluated.
Parsed parse(const RestRequest &request)
{
    Parsed p;
    const QString prefix = QStringLiteral("/rest/v1/");
    // Any path outside /rest/v1/ is flagged instead of answered.
    if (!request.path.startsWith(prefix)) {
        p.unsupported = QStringLiteral("not a REST path: ") + request.path;
        return p;
    }
    QString name = request.path.mid(prefix.size());
    if (name.startsWith(u"rpc/")) {
        p.rpc = true;
        name = name.mid(4);
    }
    p.table = decoded(name);
    if (request.query.isEmpty())
        return p;
    for (const QString &pair : request.query.split(u'&')) {
        // A pair without = gets an empty value, and left(-1) keeps the whole pair as the key.
        const qsizetype eq = pair.indexOf(u'=');
        const QString key = decoded(pair.left(eq));
        const QString value = eq < 0 ? QString() : decoded(pair.mid(eq + 1));
        if (key == u"select") {
            p.select = value;
        } else if (key == u"order") {
            for (const QString &part : value.split(u',')) {
                const QStringList bits = part.split(u'.');
                // Without a nulls modifier, nulls go last for ascending order and first for desc,
                // as in PostgreSQL. "age.desc" puts nulls first, while "age.desc.nullslast" puts
                // them last.
                OrderKey k{bits.value(0), bits.value(1) != u"desc", bits.value(1) == u"desc"};
                if (bits.contains(QStringLiteral("nullsfirst")))
                    k.nullsFirst = true;
                if (bits.contains(QStringLiteral("nullslast")))
                    k.nullsFirst = false;
                p.order << k;
            }
        } else if (key == u"limit") {
            // toLongLong gives 0 for text that is not a number, so limit=abc acts as limit=0.
            p.limit = value.toLongLong();
        } else if (key == u"offset") {
            p.offset = value.toLongLong();
        } else if (key == u"on_conflict") {
            p.onConflict = value;
        } else if (key == u"columns") {
            // The key union of a batch insert: missing keys take their defaults anyway.
        } else if (key == u"or" || key == u"and" || key.contains(u'.')) {
            // Logical groups and keys containing dots are not evaluated, and such a request
            // answers 400.
            p.unsupported = QStringLiteral("the fake does not evaluate ") + key;
        } else {
            FakeRest::Filter f;
            f.column = key;
            QString rest = value;
            // The not. prefix is removed before the operator is read, so "not.in.(a,b)" gives op
            // in, negated, value (a,b).
            if (rest.startsWith(u"not.")) {
                f.negated = true;
                rest = rest.mid(4);
            }
            // An operator with no dot after it gets an empty value.
            const qsizetype dot = rest.indexOf(u'.');
            f.op = rest.left(dot);
            f.value = dot < 0 ? QString() : rest.mid(dot + 1);
            static const QStringList known{"eq", "neq", "gt", "gte", "lt", "lte", "in", "is", "like", "ilike"};
            if (!known.contains(f.op))
                p.unsupported = QStringLiteral("the fake does not know the operator ") + f.op;
            if (f.op == u"in") {
                if (!f.value.startsWith(u'(') || !f.value.endsWith(u')'))
                    p.unsupported = QStringLiteral("malformed in list: ") + f.value;
                // Items are split outside quotes and unquoted, so in.("a,b",c) gives the two items
                // a,b and c.
                f.values = splitTopLevel(f.value.mid(1, f.value.size() - 2), true);
            }
            p.filters << f;
        }
    }
    return p;
}

// "a,alias:b,c::text" -> (output name, column) pairs; an empty list stands for "*".
std::optional<QList<QPair<QString, QString>>> selectColumns(const QString &select, QString *why)
{
    QList<QPair<QString, QString>> out;
    if (select.isEmpty() || select == u"*")
        return out;
    // Casts are dropped and aliases kept, so "n:name::text" gives the pair (n, name). Quotes
    // around names are removed last.
    for (QString item : splitTopLevel(select, false)) {
        // A parenthesis marks an embedded resource. The fake rejects it and writes the reason into
        // why.
        if (item.contains(u'(')) {
            *why = QStringLiteral("the fake does not embed other tables: ") + item;
            return std::nullopt;
        }
        if (item == u"*") {
            out.append({QString(), QString()}); // every column of the row
            continue;
        }
        const qsizetype cast = item.indexOf(QStringLiteral("::"));
        if (cast >= 0)
            item = item.left(cast);
        QString alias;
        const qsizetype colon = item.indexOf(u':');
        if (colon >= 0) {
            alias = item.left(colon);
            item = item.mid(colon + 1);
        }
        item.remove(u'"');
        out.append({alias.isEmpty() ? item : alias, item});
    }
    return out;
}

// Builds the output row in select order. An empty column list returns the row unchanged, and a
// requested column that the row lacks comes out as null.
QJsonObject project(const QJsonObject &row, const QList<QPair<QString, QString>> &columns)
{
    if (columns.isEmpty())
        return row;
    QJsonObject out;
    for (const auto &c : columns) {
        if (c.second.isEmpty()) {
            // A * item copies every stored column; later items can overwrite those keys.
            for (auto it = row.begin(); it != row.end(); ++it)
                out.insert(it.key(), it.value());
            continue;
        }
        const QJsonValue v = row.value(c.second);
        out.insert(c.first, v.isUndefined() ? QJsonValue(QJsonValue::Null) : v);
    }
    return out;
}

// True only when every key column is non-null and equal in both rows, matching the way SQL unique
// constraints ignore nulls. An empty column list never matches.
bool sameKey(const QJsonObject &a, const QJsonObject &b, const QStringList &columns)
{
    for (const QString &c : columns) {
        const QJsonValue va = a.value(c), vb = b.value(c);
        if (isNullish(va) || isNullish(vb) || compareValues(va, vb) != 0)
            return false;
    }
    return !columns.isEmpty();
}

// The Prefer header carries the tokens that choose counting, returned representation and upsert
// handling.
QByteArray preferOf(const RestRequest &request)
{
    return request.header("Prefer");
}

} // namespace

void FakeRest::install(BackendClient &client)
{
    // handle() runs inside the transport call itself, and its result is wrapped in a finished
    // task.
    client.setRestTransport([this](RestRequest request) { return ready(handle(request)); });
}

// Queues a failure with a PostgREST-shaped body in which details and hint are always null.
// Failures are checked in the order they were added.
void FakeRest::fail(const QString &table, const QString &verb, int status, const QString &message, const QString &code,
                    int skip, int times)
{
    Failure f;
    f.table = table;
    f.verb = verb;
    f.status = status;
    f.body =
        QJsonObject{{"message", message}, {"code", code}, {"details", QJsonValue::Null}, {"hint", QJsonValue::Null}};
    f.skip = skip;
    f.times = times;
    m_failures.append(f);
}

// Leaves status at 0, which handle() reads as no HTTP reply; the answer then carries only the
// error string.
void FakeRest::noReply(const QString &table, const QString &verb, int skip, int times, const QString &networkError)
{
    Failure f;
    f.table = table;
    f.verb = verb;
    f.networkError = networkError;
    f.skip = skip;
    f.times = times;
    m_failures.append(f);
}

// Keeps the recorded calls of one verb in their original order.
QList<FakeRest::Call> FakeRest::calls(const QString &verb) const
{
    QList<Call> out;
    for (const Call &c : m_calls)
        if (c.verb == verb)
            out << c;
    return out;
}

QStringList FakeRest::log() const
{
    QStringList out;
    for (const Call &c : m_calls)
        out << c.verb + u' ' + c.table;
    return out;
}

// Records every request, including ones it later rejects, then checks in this order: injected
// failures, parse errors, rpc, select-list errors, and finally the verb's work on the table.
HttpResult FakeRest::handle(const RestRequest &request)
{
    const Parsed p = parse(request);
    const QByteArray prefer = preferOf(request);
    // Prefer and Accept are matched as substrings, so any header that contains the token counts.
    const bool countExact = prefer.contains("count=exact");
    const bool representation = prefer.contains("return=representation");
    const bool singleObject = request.header("Accept").contains("vnd.pgrst.object");

    Call call;
    call.table = p.table;
    call.filters = p.filters;
    call.request = request;
    if (!request.body.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(request.body);
        // A body that is neither an array nor an object gives a null document, whose object() is
        // empty, so it ends up as an empty object.
        call.body = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    if (p.rpc)
        call.verb = QStringLiteral("rpc");
    else if (request.method == "GET")
        call.verb = QStringLiteral("select");
    else if (request.method == "HEAD")
        call.verb = QStringLiteral("count");
    else if (request.method == "POST")
        call.verb = prefer.contains("resolution=") ? QStringLiteral("upsert") : QStringLiteral("insert");
    else if (request.method == "PATCH")
        call.verb = QStringLiteral("update");
    else if (request.method == "DELETE")
        call.verb = QStringLiteral("delete");
    else
        call.verb = QString::fromLatin1(request.method).toLower();
    // The call is logged before failures are checked, so an injected failure still appears in
    // calls() and log().
    m_calls.append(call);

    // The first failure that matches table and verb applies. Its skip counts down on matching
    // calls first, then times counts down; a negative times never runs out and zero means spent.
    // With skip 1 and times 1, the first matching call passes, the second fails and the third
    // passes.
    for (Failure &f : m_failures) {
        if ((!f.table.isEmpty() && f.table != call.table) || (!f.verb.isEmpty() && f.verb != call.verb))
            continue;
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        if (f.times == 0)
            continue;
        if (f.times > 0)
            --f.times;
        HttpResult r;
        // A status of 0 means no HTTP reply: only the error string is set.
        if (f.status == 0) {
            r.errorString = f.networkError;
            return r;
        }
        r.status = f.status;
        r.body = QJsonDocument(f.body).toJson(QJsonDocument::Compact);
        r.contentType = "application/json; charset=utf-8";
        return r;
    }

    // Parse problems answer 400 only after failures have had their turn, so an injected failure
    // takes precedence.
    if (!p.unsupported.isEmpty())
        return errorReply(400, p.unsupported, QStringLiteral("PGRST100"));

    if (p.rpc) {
        const auto handler = m_rpc.constFind(p.table);
        if (handler == m_rpc.cend())
            return errorReply(404,
                              QStringLiteral("Could not find the function public.%1 in the schema cache").arg(p.table),
                              QStringLiteral("PGRST202"));
        // The handler receives the body as an object, so an array body reaches it as an empty
        // object.
        return jsonReply(200, (*handler)(call.body.toObject()));
    }

    QString why;
    const auto columns = selectColumns(p.select, &why);
    if (!columns)
        return errorReply(400, why, QStringLiteral("PGRST100"));
    // operator[] creates an empty table for an unknown name, so a select on it returns no rows
    // instead of an error.
    Rows &table = tables[p.table];

    // Answers the rows a request selected or wrote, in PostgREST's shapes.
    const auto rowsReply = [&](int status, const Rows &rows, std::optional<qint64> total, qint64 first) {
        QJsonArray out;
        for (const QJsonObject &row : rows)
            out.append(project(row, *columns));
        // With the object Accept header, exactly one row must result; otherwise the answer is 406
        // with the row count in details.
        if (singleObject && out.size() != 1)
            return errorReply(406, QStringLiteral("JSON object requested, multiple (or no) rows returned"),
                              QStringLiteral("PGRST116"),
                              QStringLiteral("The result contains %1 rows").arg(out.size()));
        HttpResult r =
            singleObject ? jsonReply(status, out.first(), "application/vnd.pgrst.object+json") : jsonReply(status, out);
        const QByteArray totalText = total ? QByteArray::number(*total) : QByteArray("*");
        r.contentRange = rows.isEmpty() ? "*/" + totalText
                                        : QByteArray::number(first) + '-' + QByteArray::number(first + rows.size() - 1)
                                              + '/' + totalText;
        return r;
    };

    if (call.verb == u"select" || call.verb == u"count") {
        Rows hits;
        for (const QJsonObject &row : table)
            if (matchesAll(row, p.filters))
                hits << row;
        // The stable sort keeps stored order among equal keys. Each order term handles nulls by
        // its nullsFirst flag before comparing values, and a tie falls through to the next term.
        std::stable_sort(hits.begin(), hits.end(), [&](const QJsonObject &a, const QJsonObject &b) {
            for (const OrderKey &k : p.order) {
                const QJsonValue va = a.value(k.column), vb = b.value(k.column);
                const bool na = isNullish(va), nb = isNullish(vb);
                if (na || nb) {
                    if (na && nb)
                        continue;
                    // When exactly one side is null, it sorts first only if nullsFirst is set.
                    return na ? k.nullsFirst : !k.nullsFirst;
                }
                const int c = compareValues(va, vb);
                if (c != 0)
                    return k.ascending ? c < 0 : c > 0;
            }
            return false;
        });
        const qint64 total = hits.size();
        qint64 from = p.offset.value_or(0);
        std::optional<qint64> count = p.limit;
        const QByteArray range = request.header("Range");
        // The Range header applies only when the query has neither offset nor limit. Range 20-29
        // gives from 20 and count 10, while "20-" leaves the count open.
        if (!range.isEmpty() && !p.offset && !p.limit) {
            const QList<QByteArray> bounds = range.split('-');
            from = bounds.value(0).toLongLong();
            if (bounds.size() > 1 && !bounds[1].isEmpty())
                count = std::max<qint64>(0, bounds[1].toLongLong() - from + 1);
        }
        // Starting past the end answers 416 only when rows exist. A start equal to the total just
        // yields an empty page.
        if (from > total && total > 0)
            return errorReply(416, QStringLiteral("Requested range not satisfiable"), QStringLiteral("PGRST103"));
        // A length of -1 takes all remaining rows.
        Rows page = hits.mid(from, count ? *count : -1);
        // A HEAD count returns only the status and a Content-Range whose total is always exact.
        if (call.verb == u"count") {
            HttpResult r;
            r.status = 200;
            r.contentRange = page.isEmpty()
                                 ? "*/" + QByteArray::number(total)
                                 : QByteArray::number(from) + '-' + QByteArray::number(from + page.size() - 1) + '/'
                                       + QByteArray::number(total);
            return r;
        }
        return rowsReply(200, page, countExact ? std::optional<qint64>(total) : std::nullopt, from);
    }

    if (call.verb == u"insert" || call.verb == u"upsert") {
        Rows incoming;
        if (call.body.isArray()) {
            for (const QJsonValue &v : call.body.toArray())
                incoming << v.toObject();
        } else {
            incoming << call.body.toObject();
        }
        // Unique checks cover id plus every key registered with addUniqueKey for this table.
        QList<QStringList> keys{{QStringLiteral("id")}};
        keys += m_uniqueKeys.value(p.table);
        // An upsert matches existing rows on the on_conflict columns, or on id when none are
        // given.
        const QStringList conflict =
            p.onConflict.isEmpty() ? QStringList{QStringLiteral("id")} : p.onConflict.split(u',');
        const bool ignore = prefer.contains("resolution=ignore-duplicates");
        // Writes go to a copy that replaces the table only at the end, so a 409 on any row leaves
        // the stored table untouched.
        Rows next = table;
        Rows written;
        for (QJsonObject row : incoming) {
            if (call.verb == u"upsert") {
                const auto existing = std::find_if(next.begin(), next.end(),
                                                   [&](const QJsonObject &r) { return sameKey(r, row, conflict); });
                // A conflicting row is either skipped under ignore-duplicates, and then not
                // returned, or merged column by column into the stored row. A merged row bypasses
                // the insert hook and the unique checks.
                if (existing != next.end()) {
                    if (ignore)
                        continue;
                    for (auto it = row.begin(); it != row.end(); ++it)
                        existing->insert(it.key(), it.value());
                    written << *existing;
                    continue;
                }
            }
            const auto hook = m_insertHooks.constFind(p.table);
            // The hook runs before the id default is applied, so it can supply its own id.
            if (hook != m_insertHooks.cend())
                (*hook)(row);
            if (!row.contains(QStringLiteral("id")))
                row.insert(QStringLiteral("id"),
                           QStringLiteral("00000000-0000-4000-8000-%1").arg(m_nextId++, 12, 10, QChar(u'0')));
            // The new row is checked against every row kept so far, including earlier rows of the
            // same batch. The constraint name joins the table and key columns, for example
            // users_email_key.
            for (const QStringList &key : keys)
                for (const QJsonObject &other : next)
                    if (sameKey(other, row, key))
                        return errorReply(409,
                                          QStringLiteral("duplicate key value violates unique constraint \"%1_%2_key\"")
                                              .arg(p.table, key.join(u'_')),
                                          QStringLiteral("23505"));
            next << row;
            written << row;
        }
        table = next;
        // Without return=representation, an insert answers 201 with no body.
        if (!representation) {
            HttpResult r;
            r.status = 201;
            return r;
        }
        return rowsReply(201, written, std::nullopt, 0);
    }

    if (call.verb == u"update" || call.verb == u"delete") {
        // Only update uses the body: each column it gives overwrites that column in every matching
        // row.
        const QJsonObject values = call.body.toObject();
        Rows kept, touched;
        // Rows keep their stored order. delete drops matched rows, and update keeps them in place.
        for (QJsonObject row : table) {
            if (!matchesAll(row, p.filters)) {
                kept << row;
                continue;
            }
            if (call.verb == u"update") {
                for (auto it = values.begin(); it != values.end(); ++it)
                    row.insert(it.key(), it.value());
                kept << row;
            }
            // touched holds updated rows as they are after the change, and deleted rows as they
            // were.
            touched << row;
        }
        table = kept;
        // A filterless request touches every row. The answer is 204 with no body unless
        // representation is asked for.
        if (!representation) {
            HttpResult r;
            r.status = 204;
            return r;
        }
        return rowsReply(200, touched, std::nullopt, 0);
    }

    // Any other method, such as PUT, answers 405.
    return errorReply(405, QStringLiteral("the fake does not answer ") + QString::fromLatin1(request.method),
                      QStringLiteral("PGRST000"));
}

} // namespace tarnel::testing
