#include "material/materialmodule.h"

#include "frame/registry.h"

namespace tarnel::material {

void registerModule(frame::AreaRegistry &registry)
{
    const QString area = QStringLiteral("material");
    registry.addRoute(QStringLiteral("/(sellan)/material"), area);
    registry.addRoute(QStringLiteral("/(sellan)/inventar"), area);
    registry.addRoute(QStringLiteral("/(zuvo)/material"), area);
}

} // namespace tarnel::material
