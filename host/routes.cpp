/*
 * Turns a raw route string into a ResolvedRoute by checking it against a list of route patterns.
 * resolve() first cuts off the fragment, then the query, and adds a leading slash. It then tests
 * the fixed asset paths, then each pattern in list order; the first match wins. A path that
 * matches nothing falls back to the start route. The segment helpers treat "(name)" as a route
 * group and "[name]" as a parameter, and toWebPath removes group segments so a route can be shown
 * as an address.
 */
#include "routes.h"

#include "core/services.h"
#include "frame/registry.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace tarnel::host {

namespace {

bool isGroup(QStringView seg)
{
    // Two characters are enough, so "()" also counts as a group.
    return seg.size() >= 2 && seg.front() == u'(' && seg.back() == u')';
}
bool isParam(QStringView seg)
{
    // At least three characters are needed, so "[]" has no name and must match literally like any
    // plain segment.
    return seg.size() >= 3 && seg.front() == u'[' && seg.back() == u']';
}

// Splits "/a//b/" into {"a","b"}; "index" as the last segment names its parent.
QStringList segments(const QString &path)
{
    // Because empty parts are skipped, "/", "" and "//" all give an empty list, which is how the
    // root pattern "/" matches them.
    QStringList segs = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Only the last segment is dropped: "/(sellan)/index" gives {"(sellan)"}, and "/index/x" keeps
    // "index".
    if (!segs.isEmpty() && segs.last() == QLatin1String("index"))
        segs.removeLast();
    return segs;
}

QStringList withoutGroups(const QStringList &segs)
{
    QStringList out;
    for (const QString &s : segs)
        if (!isGroup(s))
            out << s;
    return out;
}

bool matchSegments(const QStringList &pattern, const QStringList &path, QVariantMap *params)
{
    // Counts must be equal, so "/shared/abc/def" and "/shared" both fail against
    // "/shared/[token]".
    if (pattern.size() != path.size())
        return false;
    // Parameters are collected locally and written to *params only when every segment matched, so
    // a failed pattern leaves the caller's map untouched.
    QVariantMap found;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // The name is the text between the brackets ("[id]" gives "id"), and the value is the raw
        // path segment, not decoded.
        if (isParam(pattern[i]))
            found.insert(pattern[i].mid(1, pattern[i].size() - 2), path[i]);
        else if (pattern[i] != path[i])
            return false;
    }
    *params = found;
    return true;
}

const QString kAssetBase = QStringLiteral("qrc:/qt/qml/Tarnel/Host/assets/");

} // namespace

QString toWebPath(const QString &path)
{
    // Only whole segments of the path part count as groups: "/(sellan)/x" → "/x", while
    // "/a(b)" and anything in the query or fragment stay.
    static const QRegularExpression group(QStringLiteral("/\\([^/]*\\)(?=/|$)"));
    // The head ends at the first '?' or '#', whichever comes first: "/x#a?b" gives head "/x" and
    // tail "#a?b", so nothing after either character is touched.
    qsizetype end = path.indexOf(QLatin1Char('?'));
    const qsizetype hash = path.indexOf(QLatin1Char('#'));
    if (end < 0 || (hash >= 0 && hash < end))
        end = hash;
    QString head = end < 0 ? path : path.left(end);
    const QString tail = end < 0 ? QString() : path.mid(end);
    // The lookahead requires a '/' or the end after ")", so a whole segment is removed:
    // "/(a)/x/(b)/y" becomes "/x/y".
    head.remove(group);
    // Removing the only segment leaves an empty head: "/(sellan)" becomes "" and then "/".
    if (head.isEmpty())
        head = QStringLiteral("/");
    return head + tail;
}

QVariantMap ResolvedRoute::toVariantMap() const
{
    // webPath is not stored; it is derived from path each time, query included.
    return {
        {QStringLiteral("kind"), kind == Kind::Asset ? QStringLiteral("asset") : QStringLiteral("page")},
        {QStringLiteral("known"), known},
        {QStringLiteral("path"), path},
        {QStringLiteral("webPath"), toWebPath(path)},
        {QStringLiteral("pattern"), pattern},
        {QStringLiteral("params"), params},
        {QStringLiteral("query"), query},
        {QStringLiteral("assetUrl"), assetUrl},
    };
}

QList<QPair<QString, QString>> RouteTable::packagedAssets()
{
    return {{QStringLiteral("/favicon.ico"), kAssetBase + QStringLiteral("tarnel-icon.svg")}};
}

RouteTable RouteTable::registered()
{
    // With no provided registry, the table holds just the start route, so every page path resolves
    // to "/".
    const frame::AreaRegistry *registry = service<frame::AreaRegistry>();
    return RouteTable(registry ? registry->routePatterns() : QStringList{startRoute()});
}

RouteTable::RouteTable(QStringList patterns, QList<QPair<QString, QString>> assets)
    : m_patterns(std::move(patterns)), m_assets(std::move(assets))
{ }

ResolvedRoute RouteTable::resolve(const QString &rawPath) const
{
    // The fragment is cut before the query is split, so a '?' inside "#..." never becomes query
    // text.
    QString path = rawPath.trimmed();
    if (const auto hash = path.indexOf(QLatin1Char('#')); hash >= 0)
        path.truncate(hash);
    QString queryText;
    if (const auto q = path.indexOf(QLatin1Char('?')); q >= 0) {
        queryText = path.mid(q + 1);
        path.truncate(q);
    }
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));

    ResolvedRoute r;
    // Assets are compared against the whole normalised path, before any pattern, with no segment
    // handling, so "/favicon.ico/" is not the asset.
    for (const auto &[assetPath, url] : m_assets) {
        if (path == assetPath) {
            r.kind = ResolvedRoute::Kind::Asset;
            r.known = true;
            r.path = assetPath;
            r.pattern = assetPath;
            r.assetUrl = url;
            return r;
        }
    }

    const QStringList segs = segments(path);
    // Whether the path names any group decides below how each pattern is compared.
    const bool hasGroups = std::any_of(segs.begin(), segs.end(), [](const QString &s) { return isGroup(s); });
    for (const QString &pattern : m_patterns) {
        const QStringList patSegs = segments(pattern);
        QVariantMap params;
        // A path that names its group must match it; a web path matches any group.
        const bool ok =
            hasGroups ? matchSegments(patSegs, segs, &params) : matchSegments(withoutGroups(patSegs), segs, &params);
        if (!ok)
            continue;
        r.known = true;
        r.pattern = pattern;
        r.params = params;
        // The path is rebuilt from its segments, which drops duplicate or trailing slashes and a
        // final "index" but keeps any group the caller wrote: "/kontakte/" gives "/kontakte".
        r.path = QLatin1Char('/') + segs.join(QLatin1Char('/'));
        if (!queryText.isEmpty()) {
            r.path += QLatin1Char('?') + queryText;
            // Values are fully decoded ("q=a%20b" gives "a b"); for a repeated key, the later item
            // replaces the earlier one in the map.
            const QUrlQuery q(queryText);
            for (const auto &[k, v] : q.queryItems(QUrl::FullyDecoded))
                r.query.insert(k, v);
        }
        return r;
    }

    // An unknown path keeps no params or query; path and pattern both become "/".
    r.known = false;
    r.path = startRoute();
    r.pattern = startRoute();
    return r;
}

} // namespace tarnel::host
