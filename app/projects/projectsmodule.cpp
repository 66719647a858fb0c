#include "projects/projectsmodule.h"

#include "frame/registry.h"

namespace tarnel::projects {

void registerModule(frame::AreaRegistry &registry)
{
    const QString area = QStringLiteral("projects");
    registry.addRoute(QStringLiteral("/(sellan)/baustellen"), area);
    registry.addRoute(QStringLiteral("/(sellan)/baustellen/[id]"), area);
    registry.addRoute(QStringLiteral("/(sellan)/planung"), area);
}

} // namespace tarnel::projects
