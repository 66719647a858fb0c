#pragma once
// What the business areas tell the frame about themselves. Each area fills it from its one
// module file (`<area>module.cpp`, called by the start-up wiring before the first window), so
// the frame and the host never name an area's routes or start-up steps themselves.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace tarnel::frame {

struct RouteSpec
{
    QString pattern;   // e.g. "/(sellan)/stunden"; "(group)" segments group, "[name]" matches one segment
    QString area;      // the area that shows it
};

struct StartupSpec
{
    QString name;
    std::function<void()> run;
};

class AreaRegistry : public QObject
{
    Q_OBJECT
public:
    explicit AreaRegistry(QObject *parent = nullptr) : QObject(parent) {}

    void addRoute(const QString &pattern, const QString &area) { m_routes.append({pattern, area}); }
    // Start-up functions run in the order they were added, after the shared services exist.
    void addStartup(const QString &name, std::function<void()> run) { m_startups.append({name, std::move(run)}); }

    const QList<RouteSpec> &routes() const { return m_routes; }
    const QList<StartupSpec> &startups() const { return m_startups; }
    // The route patterns, office mode ("(sellan)") before the field mode ("(zuvo)"), so a web
    // path both modes share resolves to the office screen and the route guard moves it on.
    QStringList routePatterns() const;

private:
    QList<RouteSpec> m_routes;
    QList<StartupSpec> m_startups;
};

// The frame's own routes: the start, sign-in and the navigation destinations that no area
// owns yet.
void registerFrameModule(AreaRegistry &registry);

} // namespace tarnel::frame
