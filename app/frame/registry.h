#pragma once
// What the business areas tell the frame about themselves. Each area fills it from its one
// module file (`<area>module.cpp`, called by the start-up wiring before the first window), so
// the frame and the host never name an area's routes, start-up steps or watched tables.
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace tarnel {
class BackendClient;
}

namespace tarnel::frame {

struct RouteSpec {
    QString pattern; // e.g. "/(sellan)/stunden"; "(group)" segments group, "[name]" matches one segment
    QString area;    // the area that shows it
};

struct StartupSpec {
    QString name;
    std::function<void()> run;
};

// What a watcher's row handler knows: the client, the signed-in user and Organisation, and
// whether they are still the current ones (after a read, before a notice).
struct WatchContext {
    BackendClient *client = nullptr;
    QString userId;
    QString organizationId;
    std::function<bool()> stillCurrent;
};

// A watcher: listens on the change feed of one table of the user's Organisation while its
// condition on the user's role holds, and hands each matching row to its handler.
struct WatchSpec {
    QString name; // e.g. "activity"
    QString table;
    QString event;   // "INSERT" or "UPDATE"
    QString channel; // channel name; "-<organization>" is appended
    std::function<bool(const QString &role)> wanted;
    std::function<void(const WatchContext &, const QJsonObject &row)> onRow;
};

// A push message kind an area sends through the server function "push-send".
struct PushKindSpec {
    QString kind;
    bool serverFindsRecipients = false; // the server sends it to the Organisation's admins (and foremen)
    bool excludesSender = false;        // the sender never receives it
    // Checks and completes the kind's fields; false: there is nothing to send.
    std::function<bool(QJsonObject &body)> prepare;
};

class AreaRegistry : public QObject {
    Q_OBJECT
public:
    explicit AreaRegistry(QObject *parent = nullptr) : QObject(parent) { }

    void addRoute(const QString &pattern, const QString &area) { m_routes.append({pattern, area}); }
    // Start-up functions run in the order they were added, after the shared services exist.
    void addStartup(const QString &name, std::function<void()> run) { m_startups.append({name, std::move(run)}); }

    void addWatch(WatchSpec watch) { m_watches.append(std::move(watch)); }
    void addPushKind(PushKindSpec kind) { m_pushKinds.append(std::move(kind)); }

    const QList<RouteSpec> &routes() const { return m_routes; }
    const QList<WatchSpec> &watches() const { return m_watches; }
    const QList<PushKindSpec> &pushKinds() const { return m_pushKinds; }
    const PushKindSpec *pushKind(const QString &kind) const;
    const QList<StartupSpec> &startups() const { return m_startups; }
    // The route patterns, office mode ("(sellan)") before the field mode ("(zuvo)"), so a web
    // path both modes share resolves to the office screen and the route guard moves it on.
    QStringList routePatterns() const;

private:
    QList<RouteSpec> m_routes;
    QList<StartupSpec> m_startups;
    QList<WatchSpec> m_watches;
    QList<PushKindSpec> m_pushKinds;
};

// The frame's own routes: the start, sign-in and the navigation destinations that no area
// owns yet.
void registerFrameModule(AreaRegistry &registry);

} // namespace tarnel::frame
