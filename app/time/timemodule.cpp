#include "time/timemodule.h"

#include "frame/registry.h"

namespace tarnel::time {

void registerModule(frame::AreaRegistry &registry)
{
    const QString area = QStringLiteral("time");
    registry.addRoute(QStringLiteral("/(sellan)/stunden"), area);
    registry.addRoute(QStringLiteral("/(zuvo)/stunden"), area);
}

} // namespace tarnel::time
