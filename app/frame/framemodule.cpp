/*
 * Holds the AreaRegistry's lookups and the frame area's own routes. A route matches a pattern
 * segment by segment, and a bracketed segment such as "[id]" matches any one segment. Navigation
 * entries and start panels are filtered by mode and by a role list, where an empty list admits
 * every role. registerFrameModule adds the frame's start, auth, shared and placeholder routes
 * under the area name "frame".
 */
#include "frame/registry.h"

#include <QRegularExpression>

#include <algorithm>

namespace tarnel::frame {

namespace {
// Ranks a pattern for ordering: "/" is 0, then auth 1, sellan 2, zuvo 3, and anything else 4; for
// example "/shared/[token]" ranks 4.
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
    // The stable sort keeps registration order within a rank. A pattern registered by several
    // areas appears only once, at its first sorted position.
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

bool routeMatches(const QString &pattern, const QString &route)
{
    QString path = route;
    // The query or fragment is cut off first, so "/(zuvo)/unternehmen/7?tab=a" is compared as
    // three segments.
    if (const auto cut = path.indexOf(QRegularExpression(QStringLiteral("[?#]"))); cut >= 0)
        path.truncate(cut);
    const QStringList want = pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList have = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (want.size() != have.size())
        return false;
    for (qsizetype i = 0; i < want.size(); ++i) {
        const QString &w = want.at(i);
        // Empty segments are skipped on both sides, so trailing or doubled slashes don't matter. A
        // bracketed pattern segment such as "[id]" accepts any value, and every other segment must
        // be equal.
        const bool any = w.startsWith(QLatin1Char('[')) && w.endsWith(QLatin1Char(']'));
        if (!any && w != have.at(i))
            return false;
    }
    return true;
}

QUrl AreaRegistry::pageFor(const QString &route) const
{
    // The first registered route that has a page and matches wins, so a page-less route never
    // hides a later one with the same pattern.
    for (const RouteSpec &r : m_routes)
        if (!r.page.isEmpty() && routeMatches(r.pattern, route))
            return r.page;
    return {};
}

namespace {
bool roleAllowed(const QStringList &roles, const QString &role)
{
    return roles.isEmpty() || roles.contains(role);
}
} // namespace

QList<NavigationSpec> AreaRegistry::navigationFor(const QString &mode, const QString &role) const
{
    QList<NavigationSpec> out;
    for (const NavigationSpec &n : m_navigation)
        if (n.mode == mode && roleAllowed(n.roles, role))
            out << n;
    return out;
}

QList<StartPanelSpec> AreaRegistry::startPanelsFor(const QString &mode, const QString &role) const
{
    QList<StartPanelSpec> out;
    for (const StartPanelSpec &p : m_startPanels)
        if (p.mode == mode && roleAllowed(p.roles, role))
            out << p;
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
                          "/(sellan)/kontakte/mitarbeiter/[id]", "/(sellan)/dokumente", "/(sellan)/einstellungen",
                          "/(sellan)/hilfe", "/(sellan)/profil", "/(sellan)/meinbereich", "/(sellan)/meinbereich/[id]",
                          "/(sellan)/superadmin", "/(zuvo)", "/(zuvo)/unternehmen", "/(zuvo)/unternehmen/[id]",
                          "/(zuvo)/meinbereich", "/(zuvo)/meinbereich/[id]", "/(zuvo)/superadmin", "/shared/[token]"})
        registry.addRoute(QString::fromLatin1(p), area);
}

} // namespace tarnel::frame
