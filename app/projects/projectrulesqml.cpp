/*
 * Adapts the plain rules to QML. Each invokable either forwards to the namespace function of the
 * same name or converts between QVariant maps and lists and the rules' structs. One private
 * name-to-table lookup serves table, label, colors, themeColors and icon. When the name is
 * unknown, each of them falls back to the same result an unknown key would give. Calls that depend
 * on time read the current UTC time here and pass it in. Every date call leaves the zone argument
 * out, so the rules' system-zone default applies.
 */
#include "projects/projectrulesqml.h"

#include "projects/projectrules.h"

#include <QDateTime>
#include <QJsonObject>

namespace tarnel::projects {

namespace {

// Searches the fifteen name/accessor pairs one by one and returns the address of the matching
// accessor's list, or nullptr for an unknown name. The names are kept by hand in step with
// tableNames(). A name added to only one of the two lists is either never offered to QML or always
// treated as unknown.
const QList<LabelEntry> *tableByName(const QString &name)
{
    // Built on the first call. Each pair holds a function pointer, not the list, so a table is
    // only fetched when its name matches.
    static const QList<QPair<QString, const QList<LabelEntry> &(*)()>> tables = {
        {QStringLiteral("projectStatus"), &projectStatuses},
        {QStringLiteral("phase"), &projectPhases},
        {QStringLiteral("protocolType"), &protocolTypes},
        {QStringLiteral("problemStatus"), &problemStatuses},
        {QStringLiteral("materialLocation"), &materialLocations},
        {QStringLiteral("offerStatus"), &offerStatuses},
        {QStringLiteral("documentType"), &documentTypes},
        {QStringLiteral("invoiceType"), &invoiceTypes},
        {QStringLiteral("azMode"), &azModes},
        {QStringLiteral("invoiceStatus"), &invoiceStatuses},
        {QStringLiteral("milestoneType"), &milestoneTypes},
        {QStringLiteral("orderStatus"), &orderStatuses},
        {QStringLiteral("subStatus"), &subStatuses},
        {QStringLiteral("financeStatus"), &financeStatuses},
        {QStringLiteral("financeDirection"), &financeDirections},
    };
    for (const auto &[key, table] : tables)
        if (key == name)
            return &table();
    return nullptr;
}

// Renames Tone::text to "color", so colors, themeColors and both milestone colour calls all hand
// QML the same {background, color} shape.
QVariantMap toneMap(const Tone &t)
{
    return {{QStringLiteral("background"), t.background}, {QStringLiteral("color"), t.text}};
}

// Keeps the list's order. For allFinanceCategories that means expenses first, then income.
QVariantList categories(const QList<FinanceCategory> &list)
{
    QVariantList out;
    for (const FinanceCategory &c : list)
        out << c.toVariant();
    return out;
}

} // namespace

ProjectRules::ProjectRules(QObject *parent) : QObject(parent)
{ }

QStringList ProjectRules::tableNames() const
{
    return {QStringLiteral("projectStatus"),    QStringLiteral("phase"),
            QStringLiteral("protocolType"),     QStringLiteral("problemStatus"),
            QStringLiteral("materialLocation"), QStringLiteral("offerStatus"),
            QStringLiteral("documentType"),     QStringLiteral("invoiceType"),
            QStringLiteral("azMode"),           QStringLiteral("invoiceStatus"),
            QStringLiteral("milestoneType"),    QStringLiteral("orderStatus"),
            QStringLiteral("subStatus"),        QStringLiteral("financeStatus"),
            QStringLiteral("financeDirection")};
}
QStringList ProjectRules::trades() const
{
    return projects::trades();
}
QStringList ProjectRules::treeSpecies() const
{
    return projects::treeSpecies();
}
QStringList ProjectRules::woodAssortments() const
{
    return projects::woodAssortments();
}
QStringList ProjectRules::defaultQualityClasses() const
{
    return projects::defaultQualityClasses();
}
QStringList ProjectRules::qualificationSuggestions() const
{
    return projects::qualificationSuggestions();
}
QVariantList ProjectRules::expenseCategories() const
{
    return categories(projects::expenseCategories());
}
QVariantList ProjectRules::incomeCategories() const
{
    return categories(projects::incomeCategories());
}
QVariantList ProjectRules::allFinanceCategories() const
{
    return categories(projects::allFinanceCategories());
}
double ProjectRules::maxFileSize() const
{
    // Exposes the byte limit as a double. 52428800 lies well inside the range of integers a double
    // holds exactly, so QML compares file sizes against exactly the same number.
    return double(kMaxFileSize);
}
int ProjectRules::statusFeedLimit() const
{
    return kStatusFeedLimit;
}

// An unknown table name gives an empty list, not an error. Otherwise the entries come in the
// table's own order.
QVariantList ProjectRules::table(const QString &name) const
{
    QVariantList out;
    if (const auto *t = tableByName(name))
        for (const LabelEntry &e : *t)
            out << e.toVariant();
    return out;
}

QString ProjectRules::label(const QString &table, const QString &key) const
{
    const auto *t = tableByName(table);
    // With an unknown table the key is shown as itself, which is the same result as an unknown key
    // in a known table.
    return t ? labelOf(*t, key) : key;
}

QVariantMap ProjectRules::colors(const QString &table, const QString &key) const
{
    const auto *t = tableByName(table);
    // An unknown table gets kNeutralFixed, the same tone fixedToneOf gives a key missing from a
    // known table.
    return toneMap(t ? fixedToneOf(*t, key) : kNeutralFixed);
}

QVariantMap ProjectRules::themeColors(const QString &table, const QString &key) const
{
    const auto *t = tableByName(table);
    return toneMap(t ? themeToneOf(*t, key) : kNeutralTheme);
}

// Gives an empty text when the table is unknown, the key is missing, or the entry has no icon.
QString ProjectRules::icon(const QString &table, const QString &key) const
{
    const auto *t = tableByName(table);
    const auto e = t ? findEntry(*t, key) : std::nullopt;
    return e ? e->icon : QString();
}

QString ProjectRules::milestoneLabel(const QString &keyOrLabel) const
{
    return projects::milestoneLabel(keyOrLabel);
}
QVariantMap ProjectRules::milestoneColor(const QString &keyOrLabel) const
{
    return toneMap(projects::milestoneColor(keyOrLabel));
}
QVariantMap ProjectRules::milestoneThemeColor(const QString &keyOrLabel) const
{
    return toneMap(projects::milestoneThemeColor(keyOrLabel));
}
QVariantMap ProjectRules::financeCategory(const QString &key) const
{
    // An unknown key gives an empty map, so QML can test the result for emptiness instead of
    // reading missing fields.
    const auto c = projects::financeCategory(key);
    return c ? c->toVariant() : QVariantMap();
}

QString ProjectRules::formatEuro(const QVariant &value) const
{
    return projects::formatEuro(value);
}
QString ProjectRules::formatDay(const QVariant &date) const
{
    return projects::formatDay(date);
}
QString ProjectRules::formatDate(const QVariant &timestamp) const
{
    return projects::formatDate(timestamp);
}
QString ProjectRules::formatDateShort(const QVariant &date) const
{
    return projects::formatDateShort(date);
}
QString ProjectRules::timeAgo(const QVariant &timestamp) const
{
    const QDateTime t = parseTimestamp(timestamp);
    // A timestamp that parseTimestamp cannot read gives an empty text rather than a phrase
    // measured from an invalid time.
    return t.isValid() ? projects::timeAgo(t, QDateTime::currentDateTimeUtc()) : QString();
}
QVariantMap ProjectRules::fileIcon(const QString &mimeType) const
{
    return projects::fileIcon(mimeType).toVariant();
}
QString ProjectRules::uid() const
{
    return projects::uid();
}

QVariantMap ProjectRules::formatActivity(const QVariantMap &row) const
{
    // The row goes through QJsonObject::fromVariantMap, so a nested metadata map arrives as a JSON
    // object that the rules can read with toObject().
    const ActivityText a = projects::formatActivity(QJsonObject::fromVariantMap(row));
    return {{QStringLiteral("text"), a.text}, {QStringLiteral("detail"), a.detail}};
}
QVariantMap ProjectRules::eventIcon(const QString &eventType) const
{
    const EventIcon i = projects::eventIcon(eventType);
    return {{QStringLiteral("icon"), i.icon}, {QStringLiteral("color"), i.color}};
}
QString ProjectRules::relativeTime(const QVariant &timestamp) const
{
    const QDateTime t = parseTimestamp(timestamp);
    // As in timeAgo, an unreadable timestamp gives an empty text. The zone is left to the rules'
    // system-zone default.
    return t.isValid() ? projects::relativeTime(t, QDateTime::currentDateTimeUtc()) : QString();
}
// Each list item is read with toMap(). An item that is not a map becomes an empty object, which
// has no readable created_at. Per the rules it then joins the group before it, or the first group,
// instead of being dropped.
QVariantList ProjectRules::groupByDay(const QVariantList &rows) const
{
    QList<QJsonObject> list;
    for (const QVariant &r : rows)
        list << QJsonObject::fromVariantMap(r.toMap());
    QVariantList out;
    for (const DayGroup &g : projects::groupByDay(list, QDateTime::currentDateTimeUtc())) {
        QVariantList groupRows;
        for (const QJsonObject &r : g.rows)
            groupRows << r.toVariantMap();
        // The day is written as ISO "YYYY-MM-DD", the date-key form parseDay reads, so QML can
        // pass it back to formatDay.
        out << QVariantMap{{QStringLiteral("label"), g.label},
                           {QStringLiteral("day"), g.day.toString(Qt::ISODate)},
                           {QStringLiteral("rows"), groupRows}};
    }
    return out;
}

QString ProjectRules::statusPhrase(const QVariantMap &report) const
{
    // Reads the three report fields by name. A missing field arrives as an empty status or an
    // invalid QVariant, and the rules decide the phrase from that.
    return projects::statusPhrase(report.value(QStringLiteral("status")).toString(),
                                  report.value(QStringLiteral("remaining_hours")),
                                  report.value(QStringLiteral("blocked_until")));
}
QString ProjectRules::statusTone(const QString &status) const
{
    return projects::statusTone(status);
}
QString ProjectRules::reportSite(const QString &site) const
{
    return projects::reportSite(site);
}
QString ProjectRules::reportTime(const QVariant &createdAt) const
{
    return projects::reportTime(createdAt);
}
QString ProjectRules::createExplanation(const QString &site, bool finished) const
{
    return projects::createExplanation(site, finished);
}
QStringList ProjectRules::createSteps(const QString &site, bool finished) const
{
    return projects::createSteps(site, finished);
}

} // namespace tarnel::projects
