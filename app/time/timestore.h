#pragma once
// Backend reads and writes of the working-time rules: month closures, the conflict check of
// crew entries and the billing of hours on invoices. Results carry an error instead of
// throwing; an empty error means success.
#include "time/billing.h"
#include "time/timebackend.h"
#include "time/worktime.h"

#include <QHash>

namespace tarnel::time {

// --- month closures ---------------------------------------------------------------------
struct ClosuresResult {
    QList<MonthClosure> closures;
    QString error; // German; non-empty when the read failed
    bool ok() const { return error.isEmpty(); }
};
MonthClosure closureFromJson(const QJsonObject &row);

// All closures of the Organisation, newest month first. A failed read is reported, not
// turned into "nothing closed".
QCoro::Task<ClosuresResult> fetchClosures(TimeBackend &db, QString organizationId);

// Lock check for callers that may hold a failed read: without a reliable list a month is
// treated as possibly locked while the lock switch is on.
bool isMonthPossiblyLocked(const ClosuresResult &closures, const QString &userId, const QDate &date, bool lockEnabled);

struct CloseMonthRequest {
    QString organization_id;
    QString user_id;
    int year = 0;
    int month = 0;
    // No locked_by: the database sets it from the signed-in session.
};
struct ClosureResult {
    std::optional<MonthClosure> closure;
    QString error;
};
QCoro::Task<ClosureResult> closeMonth(TimeBackend &db, CloseMonthRequest request);
// Deletes the closure; empty text on success, else the German reason.
QCoro::Task<QString> reopenMonth(TimeBackend &db, QString id);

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
struct ConflictsResult {
    QList<EntryConflict> conflicts;
    QString error; // a failed check must not read as "no existing entries"
    bool ok() const { return error.isEmpty(); }
};
QCoro::Task<ConflictsResult> checkConflicts(TimeBackend &db, QString organizationId, QStringList userIds,
                                            QString dateKey, QList<Member> members);

// --- billing of hours on invoices -------------------------------------------------------
struct UninvoicedResult {
    QList<UninvoicedEntry> entries;
    QString error;
    bool ok() const { return error.isEmpty(); }
};
QCoro::Task<UninvoicedResult> loadUninvoicedTimeEntries(TimeBackend &db, QString projectId);
// Sets invoice_id on the entries in chunks of 100, one after the other. Chunks already
// written stay marked when a later one fails.
QCoro::Task<QString> markEntriesAsInvoiced(TimeBackend &db, QStringList entryIds, QString invoiceId);
QCoro::Task<QString> unmarkEntriesFromInvoice(TimeBackend &db, QString invoiceId);

} // namespace tarnel::time
