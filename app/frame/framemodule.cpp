#include "frame/registry.h"

#include <algorithm>

namespace tarnel::frame {

namespace {
int groupRank(const QString &pattern)
{
    if (pattern.startsWith(QLatin1String("/(auth)")))
        return 1;
    if (pattern.startsWith(QLatin1String("/(sellan)")))
        return 2;
    if (pattern.startsWith(QLatin1String("/(zuvo)")))
        return 3;
    return pattern == QLatin1String("/") ? 0 : 4;
}
} // namespace

QStringList AreaRegistry::routePatterns() const
{
    QList<RouteSpec> sorted = m_routes;
    std::stable_sort(sorted.begin(), sorted.end(), [](const RouteSpec &a, const RouteSpec &b) {
        return groupRank(a.pattern) < groupRank(b.pattern);
    });
    QStringList out;
    for (const RouteSpec &r : sorted)
        if (!out.contains(r.pattern))
            out << r.pattern;
    return out;
}

const PushKindSpec *AreaRegistry::pushKind(const QString &kind) const
{
    for (const PushKindSpec &k : m_pushKinds)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

void registerFrameModule(AreaRegistry &registry)
{
    const QString area = QStringLiteral("frame");
    for (const char *p : {"/", "/(auth)", "/(auth)/login", "/(auth)/register", "/(auth)/forgot-password",
                          "/(auth)/reset-password", "/(auth)/invite-code", "/(auth)/passwort-erneuern",
                          // Navigation destinations of areas that are not built yet.
                          "/(sellan)", "/(sellan)/aufgaben", "/(sellan)/kalender", "/(sellan)/kontakte",
                          "/(sellan)/kontakte/mitarbeiter/[id]", "/(sellan)/dokumente", "/(sellan)/papierkorb",
                          "/(sellan)/einstellungen", "/(sellan)/hilfe", "/(sellan)/profil", "/(sellan)/meinbereich",
                          "/(sellan)/meinbereich/[id]", "/(sellan)/superadmin", "/(zuvo)", "/(zuvo)/unternehmen",
                          "/(zuvo)/unternehmen/[id]", "/(zuvo)/meinbereich", "/(zuvo)/meinbereich/[id]",
                          "/(zuvo)/superadmin", "/shared/[token]"})
        registry.addRoute(QString::fromLatin1(p), area);
}

} // namespace tarnel::frame
