#pragma once
// The app's route table, made of the routes the areas register with the frame. Route paths look like the interface's
// deep links:
// "/", "/kontakte", "/(sellan)/baustellen?tab=zeitleiste", "/shared/abc". A segment "(name)" is a
// route group: it groups screens but does not show in the address, so "/kontakte" and
// "/(sellan)/kontakte" name the same screen. "[name]" matches any one segment.
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tarnel::host {

// Removes every route-group segment "/(...)" from a path; everything else stays.
QString toWebPath(const QString &path);

struct ResolvedRoute {
    enum class Kind { Page, Asset };
    Kind kind = Kind::Page;
    bool known = false; // false: the path matched nothing and the start route is shown
    QString path;       // the route to show, normalised, with its query ("/" when unknown)
    QString pattern;    // the matching table entry, e.g. "/(sellan)/baustellen/[id]"
    QVariantMap params; // values of "[name]" segments
    QVariantMap query;  // decoded query parameters
    QString assetUrl;   // Kind::Asset: the qrc URL of the packaged file

    QVariantMap toVariantMap() const;
};

class RouteTable {
public:
    explicit RouteTable(QStringList patterns, QList<QPair<QString, QString>> assets = packagedAssets());
    // The routes the areas registered with the frame (the provided registry), and the assets.
    static RouteTable registered();
    // Files served under a fixed path ("/favicon.ico").
    static QList<QPair<QString, QString>> packagedAssets();

    const QStringList &patterns() const { return m_patterns; }
    ResolvedRoute resolve(const QString &path) const;
    static QString startRoute() { return QStringLiteral("/"); }

private:
    QStringList m_patterns;
    QList<QPair<QString, QString>> m_assets; // (path, qrc URL)
};

} // namespace tarnel::host
