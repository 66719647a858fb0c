/*
 * Answers QML's questions about route pages, navigation buttons and start panels by asking the
 * AreaRegistry service on every call; when no registry is provided, the URL is empty and both
 * lists are empty.
 */
#include "frame/areapages.h"

#include "core/services.h"
#include "frame/registry.h"

namespace tarnel::frame {

QUrl AreaPages::pageFor(const QString &route) const
{
    const AreaRegistry *registry = service<AreaRegistry>();
    return registry ? registry->pageFor(route) : QUrl();
}

QVariantList AreaPages::navigation(const QString &mode, const QString &role) const
{
    QVariantList out;
    // The registry has already filtered by mode and role; each NavigationSpec becomes a map with
    // the label, icon and route keys that QML reads.
    if (const AreaRegistry *registry = service<AreaRegistry>())
        for (const NavigationSpec &n : registry->navigationFor(mode, role))
            out << QVariantMap{{QStringLiteral("label"), n.label},
                               {QStringLiteral("icon"), n.icon},
                               {QStringLiteral("route"), n.route}};
    return out;
}

QVariantList AreaPages::startPanels(const QString &mode, const QString &role) const
{
    QVariantList out;
    if (const AreaRegistry *registry = service<AreaRegistry>())
        for (const StartPanelSpec &p : registry->startPanelsFor(mode, role))
            out << p.panel;
    return out;
}

} // namespace tarnel::frame
