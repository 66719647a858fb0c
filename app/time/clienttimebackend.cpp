/*
 * Carries out generic table reads and writes for the time module over BackendClient queries. Each
 * method builds a query on the named table, adds the row filters, awaits it and turns the error or
 * rows into a BackendReply through replyFrom; only select goes through loadAll to gather every
 * page.
 */
#include "time/clienttimebackend.h"

#include "core/backendclient.h"
#include "core/loadall.h"
#include "core/query.h"

namespace tarnel::time {

namespace {

void applyFilters(Query &q, const QList<RowFilter> &filters)
{
    for (const RowFilter &f : filters) {
        // Each filter becomes one builder call, applied in list order.
        switch (f.op) {
        case RowFilter::Op::Eq:
            q.eq(f.column, f.value);
            break;
        case RowFilter::Op::In:
            q.in(f.column, f.values);
            break;
        case RowFilter::Op::IsNull:
            q.isNull(f.column);
            break;
        }
    }
}

BackendReply replyFrom(const BackendError &error, Rows rows)
{
    if (!error.isError())
        return BackendReply(std::move(rows));
    BackendError e = error;
    // Falls back from message to code and then to the no-connection error, so a failed reply never
    // carries empty text; rows are dropped whenever there is an error.
    if (e.message.isEmpty())
        e.message = e.code;
    if (e.message.isEmpty())
        e = noConnection();
    return BackendReply(std::move(e));
}

} // namespace

ClientTimeBackend::ClientTimeBackend(BackendClient *client) : m_client(client)
{ }

QCoro::Task<BackendReply> ClientTimeBackend::select(QString table, QString columns, QList<RowFilter> filters,
                                                    QList<RowOrder> order)
{
    BackendClient *client = m_client;
    // A named std::function: GCC 12 mishandles temporaries inside a co_await expression.
    const std::function<Query()> build = [client, table, columns, filters, order]() {
        Query q = client->from(table);
        q.select(columns);
        applyFilters(q, filters);
        for (const RowOrder &o : order)
            q.order(o.column, o.ascending);
        return q;
    };
    // Every matching row: lists that feed figures are never capped at one page.
    LoadAllResult all = co_await loadAll(build);
    BackendReply reply = replyFrom(all.error, std::move(all.data));
    co_return reply;
}

QCoro::Task<BackendReply> ClientTimeBackend::insert(QString table, QJsonObject row)
{
    Query q = m_client->from(table);
    q.insert(row, true);
    const Response r = co_await q.exec();
    BackendReply reply = replyFrom(r.error, r.rows());
    co_return reply;
}

QCoro::Task<BackendReply> ClientTimeBackend::update(QString table, QJsonObject values, QList<RowFilter> filters)
{
    Query q = m_client->from(table);
    q.update(values, true);
    applyFilters(q, filters);
    const Response r = co_await q.exec();
    BackendReply reply = replyFrom(r.error, r.rows());
    co_return reply;
}

QCoro::Task<BackendReply> ClientTimeBackend::remove(QString table, QList<RowFilter> filters)
{
    Query q = m_client->from(table);
    // The deleted rows come back, so a delete refused by the access rules (no rows) shows.
    q.remove(true);
    applyFilters(q, filters);
    const Response r = co_await q.exec();
    BackendReply reply = replyFrom(r.error, r.rows());
    co_return reply;
}

} // namespace tarnel::time
