#pragma once
// The trash service every deleting area uses. Deleting a business record sets its `deleted_at`;
// ordinary reads leave it out, the trash screen lists it for 30 days, and the server purges it
// after that. Who did it (`deleted_by`) and the deletion time come from the database, not from
// this client. The service takes table names from its callers; it names no table itself.
#include "core/result.h"

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

namespace tarnel {

class BackendClient;

// Days a trashed record has left: 30 minus the whole days since its deletion, never below 0
// (deleted 29 days and 23 hours ago: 1; 30 days ago: 0). An invalid time counts as just deleted.
int trashDaysRemaining(const QDateTime &deletedAt, const QDateTime &now);

constexpr int kTrashRetentionDays = 30;

class Trash {
public:
    // `client`: the backend client to use; null means the process-wide one.
    explicit Trash(BackendClient *client = nullptr);

    // Moves the record into the trash. The server stamps `deleted_at` and `deleted_by` itself.
    QCoro::Task<Status> softDelete(QString table, QString id);
    // Takes the record out of the trash again.
    QCoro::Task<Status> restoreItem(QString table, QString id);
    // Deletes a trashed record for good. The database detaches or cascades the related rows
    // (change history, project links, stored files) and refuses the delete of a live record.
    QCoro::Task<Status> permanentDelete(QString table, QString id);
    // Purges what the Organisation trashed 30 or more days ago (server function); the number
    // of deleted records.
    QCoro::Task<Result<int>> purgeAllExpiredCount(QString organizationId);
    QCoro::Task<Status> purgeAllExpired(QString organizationId);

private:
    BackendClient *client() const;
    BackendClient *m_client;
};

} // namespace tarnel
