/*
 * Declares the QML face of the rules. Constant properties carry the fixed lists and limits, and
 * invokables take strings, variants or maps from QML and return strings, maps or lists. Every
 * method is const and the class declares no data members, so the results depend only on the inputs
 * and, for the relative-time calls, the moment of the call.
 */
#pragma once
// The projects area's rules for screens: a stateless QML singleton over projectrules.h. Tables
// are named by key ("projectStatus", "protocolType", "offerStatus", ...; see tableNames); the
// clock is read here, never in the rules.
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tarnel::projects {

// QML_ELEMENT with QML_SINGLETON lets QML reach one instance per engine through the type name.
class ProjectRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList tableNames READ tableNames CONSTANT)
    Q_PROPERTY(QStringList trades READ trades CONSTANT)
    Q_PROPERTY(QStringList treeSpecies READ treeSpecies CONSTANT)
    Q_PROPERTY(QStringList woodAssortments READ woodAssortments CONSTANT)
    Q_PROPERTY(QStringList defaultQualityClasses READ defaultQualityClasses CONSTANT)
    Q_PROPERTY(QStringList qualificationSuggestions READ qualificationSuggestions CONSTANT)
    Q_PROPERTY(QVariantList expenseCategories READ expenseCategories CONSTANT)
    Q_PROPERTY(QVariantList incomeCategories READ incomeCategories CONSTANT)
    Q_PROPERTY(QVariantList allFinanceCategories READ allFinanceCategories CONSTANT)
    Q_PROPERTY(double maxFileSize READ maxFileSize CONSTANT)
    Q_PROPERTY(int statusFeedLimit READ statusFeedLimit CONSTANT)

public:
    explicit ProjectRules(QObject *parent = nullptr);

    QStringList tableNames() const;
    QStringList trades() const;
    QStringList treeSpecies() const;
    QStringList woodAssortments() const;
    QStringList defaultQualityClasses() const;
    QStringList qualificationSuggestions() const;
    QVariantList expenseCategories() const;
    QVariantList incomeCategories() const;
    QVariantList allFinanceCategories() const;
    // A double rather than qint64; the value is kMaxFileSize in bytes.
    double maxFileSize() const;
    int statusFeedLimit() const;

    // [{key, label, background, color, themeBackground, themeColor, icon}] of a table.
    Q_INVOKABLE QVariantList table(const QString &name) const;
    // Returns the key itself when the table or the key is unknown.
    Q_INVOKABLE QString label(const QString &table, const QString &key) const;
    // {background, color}: fixed hex colours / theme colour names.
    Q_INVOKABLE QVariantMap colors(const QString &table, const QString &key) const;
    // {background, color} as theme colour names, for AppTheme.pick.
    Q_INVOKABLE QVariantMap themeColors(const QString &table, const QString &key) const;
    // An empty text when there is no icon to show.
    Q_INVOKABLE QString icon(const QString &table, const QString &key) const;
    // Also accepts a stored label in place of a key.
    Q_INVOKABLE QString milestoneLabel(const QString &keyOrLabel) const;
    Q_INVOKABLE QVariantMap milestoneColor(const QString &keyOrLabel) const;
    Q_INVOKABLE QVariantMap milestoneThemeColor(const QString &keyOrLabel) const;
    // {key, label, color, themeColor}, or an empty map for an unknown key.
    Q_INVOKABLE QVariantMap financeCategory(const QString &key) const;

    Q_INVOKABLE QString formatEuro(const QVariant &value) const;
    Q_INVOKABLE QString formatDay(const QVariant &date) const;
    Q_INVOKABLE QString formatDate(const QVariant &timestamp) const;
    Q_INVOKABLE QString formatDateShort(const QVariant &date) const;
    // An empty text for an unreadable timestamp; otherwise measured against the current UTC time.
    Q_INVOKABLE QString timeAgo(const QVariant &timestamp) const;
    // {label, tone, color}
    Q_INVOKABLE QVariantMap fileIcon(const QString &mimeType) const;
    Q_INVOKABLE QString uid() const;

    // {text, detail}
    Q_INVOKABLE QVariantMap formatActivity(const QVariantMap &row) const;
    // {icon, color}
    Q_INVOKABLE QVariantMap eventIcon(const QString &eventType) const;
    // Like timeAgo, but with the wording of the activity log, including "gestern" and a day date
    // for older times.
    Q_INVOKABLE QString relativeTime(const QVariant &timestamp) const;
    // [{label, day, rows}]
    Q_INVOKABLE QVariantList groupByDay(const QVariantList &rows) const;

    // Takes the report row itself and reads status, remaining_hours and blocked_until from it.
    Q_INVOKABLE QString statusPhrase(const QVariantMap &report) const;
    Q_INVOKABLE QString statusTone(const QString &status) const;
    Q_INVOKABLE QString reportSite(const QString &site) const;
    // Uses the system time zone.
    Q_INVOKABLE QString reportTime(const QVariant &createdAt) const;
    Q_INVOKABLE QString createExplanation(const QString &site, bool finished) const;
    Q_INVOKABLE QStringList createSteps(const QString &site, bool finished) const;
};

} // namespace tarnel::projects
