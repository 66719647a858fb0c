#pragma once
// The activity log ("activity_log"): who did what on which project, shown in the activity feeds
// and announced to colleagues by the activity watcher. Logging never delays the action it
// records and never reports a failure to the user. The database stamps user_id, user_name and
// created_at from the session and its clock, so the client sends neither.
#include "core/result.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

namespace tarnel {
class BackendClient;
}

namespace tarnel::projects {

struct ActivityEntry {
    QString organizationId;
    QString projectId;   // empty: none
    QString projectName; // empty when none
    QString eventType;
    QJsonObject metadata;
};

// The row that is inserted: organization_id, project_id (or null), project_name, event_type,
// metadata. No user columns: the server's.
QJsonObject activityRow(const ActivityEntry &entry);

// Starts the insert and returns at once; a failure is only logged. Without an Organisation or
// an event type nothing is written.
void logActivity(BackendClient *client, const ActivityEntry &entry);
// The same insert, awaited (logActivity runs it in the background).
QCoro::Task<Status> insertActivityAsync(BackendClient *client, ActivityEntry entry);

// The Organisation's rows newest first, rows offset .. offset + count - 1. A failed read is
// logged and answered with the error (screens show an empty feed).
QCoro::Task<Result<QList<QJsonObject>>> fetchActivityFeed(BackendClient *client, QString organizationId, int count = 20,
                                                          int offset = 0);

} // namespace tarnel::projects
