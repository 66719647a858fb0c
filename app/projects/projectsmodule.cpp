/*
 * Wires the projects area into the frame. It adds three routes and two start-up steps that build
 * and publish the project store and the status feed. It also adds a watch that turns activity-log
 * inserts into local notifications, and the status-feed start panel for both modes. activityNotice
 * decides which inserted rows raise a notice: only rows by some other user that announce a problem
 * report, a project release or a project completion.
 */
#include "projects/projectsmodule.h"

#include "account/authprovider.h"
#include "core/backendclient.h"
#include "core/kvstore.h"
#include "core/offline/mutationqueue.h"
#include "core/offline/networkprovider.h"
#include "core/offline/photoqueue.h"
#include "core/services.h"
#include "frame/registry.h"
#include "projects/projectstore.h"
#include "projects/statusfeed.h"

namespace tarnel::projects {

using frame::LocalNotice;

// Gives nothing for rows by selfId and for rows with no user_id. A blank user_name reads as
// "Jemand". For example, a project_completed row for project "Halle 3" with no name gives the
// body: Jemand hat "Halle 3" abgeschlossen.
std::optional<LocalNotice> activityNotice(const QJsonObject &row, const QString &selfId)
{
    const QString userId = row.value(QLatin1String("user_id")).toString();
    if (userId.isEmpty() || userId == selfId)
        return std::nullopt;
    QString who = row.value(QLatin1String("user_name")).toString().trimmed();
    if (who.isEmpty())
        who = QStringLiteral("Jemand");
    const QString project = row.value(QLatin1String("project_name")).toString();
    const QString event = row.value(QLatin1String("event_type")).toString();
    if (event == QLatin1String("protocol_added")) {
        const QJsonObject meta = row.value(QLatin1String("metadata")).toObject();
        // Of the added diary entries, only those whose metadata protocol_type is "problem" raise a
        // notice.
        if (meta.value(QLatin1String("protocol_type")).toString() != QLatin1String("problem"))
            return std::nullopt;
        QString body = who + QStringLiteral(" hat ein Problem");
        // Without a project name the body reads "<who> hat ein Problem gemeldet".
        if (!project.isEmpty())
            body += QStringLiteral(" bei ") + project;
        body += QStringLiteral(" gemeldet");
        return LocalNotice{QStringLiteral("Problem gemeldet"), body};
    }
    if (event == QLatin1String("project_activated"))
        return LocalNotice{QStringLiteral("Projekt freigegeben"),
                           who + QStringLiteral(" hat \"") + project + QStringLiteral("\" freigegeben")};
    if (event == QLatin1String("project_completed"))
        return LocalNotice{QStringLiteral("Projekt abgeschlossen"),
                           who + QStringLiteral(" hat \"") + project + QStringLiteral("\" abgeschlossen")};
    // Every other event type stays silent.
    return std::nullopt;
}

void registerModule(frame::AreaRegistry &registry)
{
    const QString area = QStringLiteral("projects");
    registry.addRoute(QStringLiteral("/(sellan)/baustellen"), area);
    registry.addRoute(QStringLiteral("/(sellan)/baustellen/[id]"), area);
    registry.addRoute(QStringLiteral("/(sellan)/planung"), area);

    // The project store, after the account services: it loads once the session is loaded and
    // follows the Organisation. The registry owns it, so it goes before the services it uses.
    registry.addStartup(QStringLiteral("projectStore"), [&registry] {
        auto *store =
            new ProjectStore(service<account::AuthProvider>(), service<BackendClient>(), service<KvStore>(),
                             service<MutationQueue>(), service<PhotoQueue>(), service<NetworkProvider>(), &registry);
        // The store is provided before start() runs, so it is already published while it begins
        // loading.
        provide(store);
        store->start();
    });

    // Watches INSERTs on activity_log. The filter accepts every value, so each inserted row
    // reaches activityNotice, which drops rows by ctx.userId.
    registry.addWatch(frame::WatchSpec{QStringLiteral("activity"), QStringLiteral("activity_log"),
                                       QStringLiteral("INSERT"), QStringLiteral("activity-push"),
                                       [](const QString &) { return true; },
                                       [](const frame::WatchContext &ctx, const QJsonObject &row) {
                                           if (const auto notice = activityNotice(row, ctx.userId))
                                               frame::fireLocalNotification(notice->title, notice->body);
                                       }});

    // The status feed of the start pages. It finds the project store when it acts, so the order
    // of the area's start-up steps does not matter; it lives as long as the registry.
    registry.addStartup(QStringLiteral("statusFeed"), [&registry] {
        provide(new StatusFeed(service<BackendClient>(), providedStoreActions(), &registry));
    });
    // Both modes get the same status-feed panel URL, with the last field left empty.
    for (const char *mode : {"sellan", "zuvo"})
        registry.addStartPanel(frame::StartPanelSpec{QUrl(kStatusFeedStartPanel), QString::fromLatin1(mode), {}});
}

} // namespace tarnel::projects
