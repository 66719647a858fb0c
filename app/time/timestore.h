#pragma once
// Backend reads and writes of the working-time rules: month closures, the conflict check of
// crew entries and the billing of hours on invoices, as REST queries through the given client
// (tests hand in one over the in-memory REST backend). Every call returns a Result or Status
// whose error carries the German message; nothing throws.
#include "core/result.h"
#include "time/billing.h"
#include "time/worktime.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QStringList>

namespace tarnel {
class BackendClient;
}

namespace tarnel::time {

// --- month closures ---------------------------------------------------------------------
MonthClosure closureFromJson(const QJsonObject &row);

// All closures of the Organisation, newest month first. A failed read is reported, not
// turned into "nothing closed".
QCoro::Task<Result<QList<MonthClosure>>> fetchClosures(BackendClient &client, QString organizationId);

// Lock check for callers that may hold a failed read: without a reliable list a month is
// treated as possibly locked while the lock switch is on.
bool isMonthPossiblyLocked(const Result<QList<MonthClosure>> &closures, const QString &userId, const QDate &date,
                           bool lockEnabled);

struct CloseMonthRequest {
    QString organization_id;
    QString user_id;
    int year = 0;
    int month = 0;
    // No locked_by: the database sets it from the signed-in session.
};
QCoro::Task<Result<MonthClosure>> closeMonth(BackendClient &client, CloseMonthRequest request);
// Deletes the closure; fails with the German reason.
QCoro::Task<Status> reopenMonth(BackendClient &client, QString id);

// --- crew entries -----------------------------------------------------------------------
struct Member {
    QString id;
    QString name;
};
struct EntryConflict {
    QString userId;
    QString userName;
    int entryCount = 0;
};
// A failed check must not read as "no existing entries": it is a failed Result.
QCoro::Task<Result<QList<EntryConflict>>> checkConflicts(BackendClient &client, QString organizationId,
                                                         QStringList userIds, QString dateKey, QList<Member> members);

// --- billing of hours on invoices -------------------------------------------------------
QCoro::Task<Result<QList<UninvoicedEntry>>> loadUninvoicedTimeEntries(BackendClient &client, QString projectId);
// Sets invoice_id on the entries in chunks of 100, one after the other. Chunks already
// written stay marked when a later one fails.
QCoro::Task<Status> markEntriesAsInvoiced(BackendClient &client, QStringList entryIds, QString invoiceId);
QCoro::Task<Status> unmarkEntriesFromInvoice(BackendClient &client, QString invoiceId);

} // namespace tarnel::time
