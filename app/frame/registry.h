#pragma once
// What the business areas tell the frame about themselves. Each area fills it from its one
// module file (`<area>module.cpp`, called by the start-up wiring before the first window), so
// the frame and the host never name an area's routes, start-up steps or watched tables.
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>

namespace tarnel {
class BackendClient;
}

namespace tarnel::frame {

struct RouteSpec {
    QString pattern; // e.g. "/(sellan)/stunden"; "(group)" segments group, "[name]" matches one segment
    QString area;    // the area that shows it
    // The QML component that shows the route inside its mode ("qrc:/..."); empty: the mode's
    // start page stands in. The component gets `route` (the current route) and may emit
    // `navigate(target)`.
    QUrl page;
};

// A button on a mode's start page that leads to an area's screen, until the modes' own frames
// with their menus exist.
struct NavigationSpec {
    QString label;
    QString icon;      // a name of the packaged icon font
    QString route;     // e.g. "/(sellan)/papierkorb"
    QString mode;      // "sellan" or "zuvo"
    QStringList roles; // roles that see it; empty: everybody
};

// A panel an area shows on a mode's start page (a QML component, "qrc:/...").
struct StartPanelSpec {
    QUrl panel;
    QString mode;
    QStringList roles; // empty: everybody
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

    void addRoute(const QString &pattern, const QString &area, const QUrl &page = {})
    {
        m_routes.append({pattern, area, page});
    }
    void addNavigation(NavigationSpec entry) { m_navigation.append(std::move(entry)); }
    void addStartPanel(StartPanelSpec panel) { m_startPanels.append(std::move(panel)); }
    // Start-up functions run in the order they were added, after the shared services exist.
    void addStartup(const QString &name, std::function<void()> run) { m_startups.append({name, std::move(run)}); }

    void addWatch(WatchSpec watch) { m_watches.append(std::move(watch)); }
    void addPushKind(PushKindSpec kind) { m_pushKinds.append(std::move(kind)); }

    const QList<RouteSpec> &routes() const { return m_routes; }
    const QList<WatchSpec> &watches() const { return m_watches; }
    const QList<PushKindSpec> &pushKinds() const { return m_pushKinds; }
    const PushKindSpec *pushKind(const QString &kind) const;
    const QList<StartupSpec> &startups() const { return m_startups; }
    const QList<NavigationSpec> &navigation() const { return m_navigation; }
    const QList<StartPanelSpec> &startPanels() const { return m_startPanels; }
    // The page of the first registered route that `route` matches and that has one; empty when
    // none does. The route may carry a query ("?x=1") or a fragment.
    QUrl pageFor(const QString &route) const;
    // The start page's entries and panels of `mode` for a user of `role`, in registration order.
    QList<NavigationSpec> navigationFor(const QString &mode, const QString &role) const;
    QList<StartPanelSpec> startPanelsFor(const QString &mode, const QString &role) const;
    // The route patterns, office mode ("(sellan)") before the field mode ("(zuvo)"), so a web
    // path both modes share resolves to the office screen and the route guard moves it on.
    QStringList routePatterns() const;

private:
    QList<RouteSpec> m_routes;
    QList<StartupSpec> m_startups;
    QList<WatchSpec> m_watches;
    QList<PushKindSpec> m_pushKinds;
    QList<NavigationSpec> m_navigation;
    QList<StartPanelSpec> m_startPanels;
};

// Whether `route` (a path with its "(group)" segments) matches `pattern`: the same segments,
// "[name]" standing for any one segment.
bool routeMatches(const QString &pattern, const QString &route);

// The frame's own routes: the start, sign-in and the navigation destinations that no area
// owns yet.
void registerFrameModule(AreaRegistry &registry);

} // namespace tarnel::frame
