#pragma once
// Pure rules of the application frame: mode choice, route guard, responsive measures, zoom and
// theme values, module switches, foreman permissions, notification preferences and the draft
// expiry. No I/O, no QObject: tested with plain tables of cases.
#include <QColor>
#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace tarnel::frame {

// ------------------------------------------------------------------ theme and zoom

inline const QList<double> kZoomPresets = {1.0, 0.9375, 0.875, 0.8125, 0.75};
inline constexpr double kDefaultZoom = 0.875;

inline const QString kThemeModeKey = QStringLiteral("tarnel_theme_mode");
inline const QString kZoomLevelKey = QStringLiteral("tarnel_zoom_level");
inline const QString kForceSellanPhoneKey = QStringLiteral("tarnel_force_sellan_phone");
inline const QString kForceZuvoTabletKey = QStringLiteral("tarnel_force_zuvo_tablet");
inline const QString kNotificationPrefsKey = QStringLiteral("tarnel_notification_prefs_v1");
inline const QString kDraftPrefix = QStringLiteral("tarnel_draft:");

// "light", "dark" or "system"; anything else is nothing.
std::optional<QString> parseThemeMode(const QString &stored);
// A stored zoom text that is one of the presets; anything else is nothing.
std::optional<double> parseZoom(const QString &stored);
bool isZoomPreset(double zoom);
// The text stored for a zoom (the shortest decimal form, "0.875").
QString zoomText(double zoom);

// The palette of the light or the dark theme: colour name -> colour.
QVariantMap themeColors(bool dark);
// `system`: whether the operating system uses a dark scheme.
bool themeIsDark(const QString &mode, bool systemDark);

// ------------------------------------------------------------------ mode and layout

// The window's width in layout pixels: logical pixels before the page's zoom.
double layoutWidth(double logicalWidth, double zoom);

struct ModeFlags {
    bool forceSellanPhone = false;
    bool forceZuvoTablet = false;
};

// Whether a user may use the office mode.
bool maySellan(const QJsonObject &profile, const QJsonObject &organization);

struct AppMode {
    QString mode; // "zuvo-phone", "zuvo-tablet", "sellan-phone", "sellan-tablet"
    bool isPhone = true;
    bool isTablet = false;
    bool isSellanUI = false;
    bool isDesktop = false;
    bool isCompact = false;
    double width = 0;
    QVariantMap toVariant() const;
};

AppMode chooseAppMode(const QJsonObject &profile, const QJsonObject &organization, double width, bool deviceIsTablet,
                      const ModeFlags &flags);

struct Responsive {
    bool isTablet = false;
    bool isWide = false;
    bool isCompact = false;
    bool isLandscape = false;
    std::optional<double> contentMaxWidth;
    int gridColumns = 1;
    int statColumns = 2;
    int px = 20;
    double width = 0;
    QVariantMap toVariant() const;
};

Responsive responsive(double width, double height);

// ------------------------------------------------------------------ route guard

// "auth", "zuvo", "sellan", "shared", or empty for a path outside every group (the start
// route "/" and web paths such as "/kontakte").
QString routeGroup(const QString &route);
// The path without query or fragment, without a trailing "/" (except the root).
QString routePath(const QString &route);

struct GuardInput {
    bool loaded = false;
    bool hasSession = false;
    bool mfaPending = false;
    bool passwordRecovery = false;
    QJsonObject profile; // empty while not loaded
    QJsonObject organization;
    bool isSellanUI = false;
    QString route;      // the current route
    QString remembered; // the last target of rule 7
    QDateTime now;      // for the weak-password deadline
};

struct GuardDecision {
    int rule = 0;         // the rule that matched (1 ... 8), 0 before `loaded`
    QString target;       // where to send the user; empty = stay
    bool replace = false; // rule 7 replaces the current route
    QString remembered;   // the remembered target after this run
    QVariantMap toVariant() const;
};

GuardDecision routeGuard(const GuardInput &in);

// ------------------------------------------------------------------ module switches

struct ModuleGroup {
    QString label;
    QStringList keys;
};

const QList<ModuleGroup> &MODULE_GROUPS();
const QMap<QString, QString> &MODULE_LABELS();
const QMap<QString, bool> &MODULE_DEFAULTS();
const QStringList &kPlanungKeys();
const QStringList &kDefaultDocumentCategories();

// The defaults overlaid with the Organisation's `enabled_modules` map key by key.
QMap<QString, bool> enabledModules(const QJsonObject &enabledModules);
bool isModuleEnabled(const QJsonObject &enabledModules, const QString &key);
// The Organisation's document categories, or the defaults when missing or empty.
QStringList documentCategories(const QJsonValue &categories);

// ------------------------------------------------------------------ foreman permissions

const QStringList &kPolierPermissionOrder();
const QMap<QString, QString> &POLIER_PERMISSION_LABELS();
const QMap<QString, QString> &POLIER_PERMISSION_DESCRIPTIONS();
const QMap<QString, bool> &POLIER_PERMISSION_DEFAULTS();

QMap<QString, bool> polierPermissions(const QJsonObject &polierPermissions);
// For the signed-in user: all on for an admin or operator, the Organisation's foreman
// permissions for a foreman, all off for everyone else.
QMap<QString, bool> polierPermissionsFor(const QJsonObject &profile, const QJsonObject &organization);

// ------------------------------------------------------------------ notification preferences

const QMap<QString, bool> &DEFAULT_NOTIFICATION_PREFS();
// The stored text merged over the defaults; the defaults when nothing or no JSON object is stored.
QJsonObject notificationPrefsFrom(const std::optional<QString> &stored);

// ------------------------------------------------------------------ drafts

inline constexpr qint64 kDraftMaxAgeMs = 604800000; // 7 days

struct Draft {
    QJsonValue data;
    qint64 ts = 0;
};

// The stored text of a draft: {"ts": ms, "data": ...}.
QString draftText(const QJsonValue &data, qint64 nowMs);
// A readable draft younger than 7 days; nothing when unreadable or expired.
std::optional<Draft> readDraft(const QString &stored, qint64 nowMs);

QVariantMap toVariantMap(const QMap<QString, bool> &m);

} // namespace tarnel::frame
