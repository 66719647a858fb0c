/*
 * Implements TimeBackend by keeping the BackendClient pointer given to the constructor. The
 * select, insert, update and remove coroutines each take a table name plus row data or filters and
 * return a BackendReply.
 */
#pragma once
// The working-time requests through the app's one backend client.
#include "time/timebackend.h"

namespace tarnel {
class BackendClient;
}

namespace tarnel::time {

class ClientTimeBackend : public TimeBackend {
public:
    explicit ClientTimeBackend(BackendClient *client);

    QCoro::Task<BackendReply> select(QString table, QString columns, QList<RowFilter> filters,
                                     QList<RowOrder> order) override;
    QCoro::Task<BackendReply> insert(QString table, QJsonObject row) override;
    QCoro::Task<BackendReply> update(QString table, QJsonObject values, QList<RowFilter> filters) override;
    QCoro::Task<BackendReply> remove(QString table, QList<RowFilter> filters) override;

private:
    // Set once in the constructor. Nothing shown here creates or deletes it, so the client must
    // outlive this object.
    BackendClient *m_client;
};

} // namespace tarnel::time
