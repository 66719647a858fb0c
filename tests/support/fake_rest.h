#pragma once
// An in-memory REST backend in PostgREST syntax for app tests without a server. It sits
// under tarnel::BackendClient as its REST transport, so a store's real queries, the client's
// reply handling, chunked `in` lists and loadAll's paging all run against plain tables of
// QJsonObject rows. Answers what Query sends: select with column lists and aliases, the
// filters eq/neq/gt/gte/lt/lte/in/is/like/ilike (also negated with not.), order, limit/offset
// and a Range header with Content-Range, exact counts, single-object answers, insert (with
// Prefer return=representation), upsert (on_conflict, merge or ignore duplicates), update and
// delete with filters, and rpc through handlers the test gives. Failures are injected per
// table and verb: an HTTP status with a PostgREST error body, or no reply at all.
#include "core/backendclient.h"
#include "core/query.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tarnel::testing {

class FakeRest {
public:
    // One column filter as the fake read it from the query string.
    struct Filter {
        QString column;
        QString op; // eq neq gt gte lt lte in is like ilike
        bool negated = false;
        QString value;      // the text after the operator (in: the raw list)
        QStringList values; // in: the list items, unquoted
    };
    // One request as it arrived.
    struct Call {
        QString verb;  // select count insert upsert update delete rpc
        QString table; // the table or the rpc function
        QList<Filter> filters;
        QJsonValue body; // the decoded JSON body (writes and rpc)
        RestRequest request;
    };
    // `skip` matching requests pass first; then `times` of them fail (-1: all that follow).
    struct Failure {
        QString table;  // empty: every table
        QString verb;   // empty: every verb
        int status = 0; // 0: no HTTP reply
        QJsonObject body;
        QString networkError;
        int skip = 0;
        int times = -1;
    };
    using RpcHandler = std::function<QJsonValue(const QJsonObject &args)>;
    using RowHook = std::function<void(QJsonObject &row)>;

    // Tables by name; tests fill, read and change them directly.
    QHash<QString, Rows> tables;

    // Makes `client` send its REST calls here. The fake must outlive the client's calls.
    void install(BackendClient &client);

    // A failing answer: HTTP `status` with the PostgREST error body {message, code}.
    void fail(const QString &table, const QString &verb, int status, const QString &message, const QString &code = {},
              int skip = 0, int times = -1);
    // No HTTP reply (what a lost connection looks like to the client).
    void noReply(const QString &table, const QString &verb, int skip = 0, int times = -1,
                 const QString &networkError = QStringLiteral("Connection refused"));
    void addFailure(const Failure &failure) { m_failures.append(failure); }
    void clearFailures() { m_failures.clear(); }

    // Runs on every inserted row before it is stored: what column defaults and triggers do
    // (an "id" is filled in when the row has none and the hook set none).
    void onInsert(const QString &table, RowHook hook) { m_insertHooks.insert(table, std::move(hook)); }
    // A unique constraint besides the primary key "id": an insert that repeats it fails with 23505.
    void addUniqueKey(const QString &table, const QStringList &columns) { m_uniqueKeys[table].append(columns); }
    void onRpc(const QString &function, RpcHandler handler) { m_rpc.insert(function, std::move(handler)); }

    // Every request so far, oldest first; of one verb only.
    const QList<Call> &calls() const { return m_calls; }
    QList<Call> calls(const QString &verb) const;
    // "<verb> <table>" per request, oldest first.
    QStringList log() const;
    void clearCalls() { m_calls.clear(); }

    // The answer to one request (what the transport hands to the client).
    HttpResult handle(const RestRequest &request);

private:
    QList<Failure> m_failures;
    QHash<QString, RowHook> m_insertHooks;
    QHash<QString, QList<QStringList>> m_uniqueKeys;
    QHash<QString, RpcHandler> m_rpc;
    QList<Call> m_calls;
    qint64 m_nextId = 1;
};

} // namespace tarnel::testing
