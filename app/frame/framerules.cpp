/*
 * Pure rules for the app frame: stored theme and zoom settings, the colour table, the UI mode and
 * responsive layout numbers, the route guard, module and foreman permission switches, notification
 * preferences and timestamped drafts. The functions keep no state of their own; the static tables
 * are built once, on first use. The route helpers build on each other: routePath normalises a
 * route, routeGroup reads its group from that, and routeGuard decides a redirect from both. Stored
 * switches are laid over fixed defaults key by key, so missing keys fall back to the default.
 */
#include "frame/framerules.h"

#include "account/accountrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace tarnel::frame {

// ------------------------------------------------------------------ theme and zoom

std::optional<QString> parseThemeMode(const QString &stored)
{
    // Only the three known modes pass. Any other stored text, including an empty one, gives
    // nullopt.
    if (stored == QLatin1String("light") || stored == QLatin1String("dark") || stored == QLatin1String("system"))
        return stored;
    return std::nullopt;
}

bool isZoomPreset(double zoom)
{
    // A value counts as a preset when it lies within 1e-9 of one, so a zoom read back from text
    // still matches despite floating-point rounding.
    for (double p : kZoomPresets)
        if (std::abs(p - zoom) < 1e-9)
            return true;
    return false;
}

std::optional<double> parseZoom(const QString &stored)
{
    bool ok = false;
    // Surrounding whitespace is ignored. Text that is not a number, or a number that is not a
    // preset, gives nullopt.
    const double z = stored.trimmed().toDouble(&ok);
    if (!ok || !isZoomPreset(z))
        return std::nullopt;
    return z;
}

QString zoomText(double zoom)
{
    // Up to 10 significant digits with no trailing zeros, so 1.25 gives "1.25" and 1.0 gives "1";
    // parseZoom reads the same text back.
    return QString::number(zoom, 'g', 10);
}

QVariantMap themeColors(bool dark)
{
    // name, light, dark
    static const char *const table[][3] = {
        {"bg", "#fafafa", "#111"},
        {"card", "#fff", "#1a1a1a"},
        {"text", "#111", "#f0f0f0"},
        {"sub", "#888", "#888"},
        {"border", "#eee", "#333"},
        {"input", "#fafafa", "#222"},
        {"active", "#111", "#fff"},
        {"activeText", "#fff", "#111"},
        {"chip", "#f0f0f0", "#2a2a2a"},
        {"chipText", "#888", "#999"},
        {"overlay", "rgba(0,0,0,0.4)", "rgba(0,0,0,0.6)"},
        {"success", "#16a34a", "#4ade80"},
        {"successBg", "#dcfce7", "#14532d"},
        {"error", "#dc2626", "#f87171"},
        {"errorBg", "#fef2f2", "#450a0a"},
        {"warning", "#d97706", "#fbbf24"},
        {"warningBg", "#fffbeb", "#451a03"},
        {"info", "#2563eb", "#60a5fa"},
        {"infoBg", "#eff6ff", "#172554"},
    };
    QVariantMap m;
    for (const auto &row : table) {
        const QString name = QString::fromLatin1(row[0]);
        const QString value = QString::fromLatin1(row[dark ? 2 : 1]);
        QColor c;
        if (value.startsWith(QLatin1String("rgba("))) {
            // QColor does not read CSS rgba(); the overlay's alpha is a fraction.
            const QStringList parts = value.mid(5, value.size() - 6).split(QLatin1Char(','));
            // For "rgba(0,0,0,0.4)" the parts are "0", "0", "0" and "0.4": the first three are
            // integer channels, and 0.4 becomes the alpha.
            c = QColor(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
            c.setAlphaF(parts[3].toDouble());
        } else {
            // Every other entry is a hex colour, short like "#fff" or long like "#16a34a", which
            // QColor reads directly.
            c = QColor(value);
        }
        // Each name maps to a QColor value, not a string, so QML receives ready colours.
        m.insert(name, c);
    }
    return m;
}

bool themeIsDark(const QString &mode, bool systemDark)
{
    if (mode == QLatin1String("dark"))
        return true;
    if (mode == QLatin1String("light"))
        return false;
    // "system", and any unknown mode, follows the platform's dark setting.
    return systemDark;
}

// ------------------------------------------------------------------ mode and layout

double layoutWidth(double logicalWidth, double zoom)
{
    // The negated comparison is also true for NaN, so a zero, negative or NaN zoom falls back to
    // kDefaultZoom. For example, width 1200 at zoom 1.5 lays out as 800.
    if (!(zoom > 0))
        zoom = kDefaultZoom;
    return logicalWidth / zoom;
}

bool maySellan(const QJsonObject &profile, const QJsonObject &organization)
{
    // Admins and superadmins always may. A foreman ("polier") may unless the Organisation's
    // polier_permissions.sellan_access is explicitly false; a missing or non-boolean value counts
    // as allowed. Every other role may not.
    const QString role = profile.value(QLatin1String("role")).toString();
    if (role == QLatin1String("admin") || profile.value(QLatin1String("is_superadmin")).toBool())
        return true;
    if (role != QLatin1String("polier"))
        return false;
    const QJsonValue access =
        organization.value(QLatin1String("polier_permissions")).toObject().value(QLatin1String("sellan_access"));
    return !(access.isBool() && !access.toBool());
}

QVariantMap AppMode::toVariant() const
{
    return {{"mode", mode},           {"isPhone", isPhone},     {"isTablet", isTablet}, {"isSellanUI", isSellanUI},
            {"isDesktop", isDesktop}, {"isCompact", isCompact}, {"width", width}};
}

AppMode chooseAppMode(const QJsonObject &profile, const QJsonObject &organization, double width, bool deviceIsTablet,
                      const ModeFlags &flags)
{
    AppMode m;
    m.width = width;
    // A device reported as a tablet, or a width of at least 700, counts as a tablet; isDesktop is
    // exactly the tablet case.
    m.isTablet = deviceIsTablet || width >= 700;
    m.isPhone = !m.isTablet;
    m.isDesktop = !m.isPhone;
    // Sellan needs permission, and then either a tablet not forced to Zuvo or a phone forced to
    // Sellan. For example, a permitted foreman at width 800 with no flags gets "sellan-tablet",
    // and at width 400 gets "zuvo-phone".
    m.isSellanUI = maySellan(profile, organization)
                   && ((m.isTablet && !flags.forceZuvoTablet) || (m.isPhone && flags.forceSellanPhone));
    if (m.isSellanUI)
        m.mode = m.isPhone ? QStringLiteral("sellan-phone") : QStringLiteral("sellan-tablet");
    else
        m.mode = m.isTablet ? QStringLiteral("zuvo-tablet") : QStringLiteral("zuvo-phone");
    // Compact means a non-phone narrower than 900, such as a tablet device at 650 or any width
    // from 700 to 899.
    m.isCompact = !m.isPhone && width < 900;
    return m;
}

QVariantMap Responsive::toVariant() const
{
    return {{"isTablet", isTablet},
            {"isWide", isWide},
            {"isCompact", isCompact},
            {"isLandscape", isLandscape},
            {"contentMaxWidth", contentMaxWidth ? QVariant(*contentMaxWidth) : QVariant()},
            {"gridColumns", gridColumns},
            {"statColumns", statColumns},
            {"px", px},
            {"width", width}};
}

Responsive responsive(double width, double height)
{
    Responsive r;
    r.width = width;
    // Only width decides here, not the device. Width 800 is tablet and compact: 1 grid column, 2
    // stat columns, px 16. Width 1200 is wide: 3, 4, 48. Width 500 gives 1, 2, 20.
    r.isTablet = width >= 700;
    r.isWide = width >= 1100;
    r.isCompact = width >= 700 && width < 900;
    r.isLandscape = width > height;
    // contentMaxWidth stays unset up to 1600 and is 1500 above; toVariant turns the unset case
    // into an invalid QVariant.
    if (width > 1600)
        r.contentMaxWidth = 1500;
    r.gridColumns = r.isCompact ? 1 : r.isWide ? 3 : r.isTablet ? 2 : 1;
    r.statColumns = r.isCompact ? 2 : (r.isWide || r.isTablet) ? 4 : 2;
    r.px = r.isWide ? 48 : r.isCompact ? 16 : r.isTablet ? 32 : 20;
    return r;
}

// ------------------------------------------------------------------ route guard

QString routePath(const QString &route)
{
    // Trims the route, cuts off the query and fragment, adds a leading slash and drops trailing
    // slashes but keeps "/" itself. For example, " (zuvo)/unternehmen/?x=1" becomes
    // "/(zuvo)/unternehmen".
    QString p = route.trimmed();
    if (const auto cut = p.indexOf(QRegularExpression(QStringLiteral("[?#]"))); cut >= 0)
        p.truncate(cut);
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QString routeGroup(const QString &route)
{
    const QStringList segs = routePath(route).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The first parenthesised segment with at least one character inside names the group, so
    // "/(sellan)/kalender" gives "sellan" and a bare "()" is skipped. Otherwise a first segment
    // "shared" gives "shared", and anything else gives an empty group.
    for (const QString &s : segs)
        if (s.size() > 2 && s.startsWith(QLatin1Char('(')) && s.endsWith(QLatin1Char(')')))
            return s.mid(1, s.size() - 2);
    if (!segs.isEmpty() && segs.first() == QLatin1String("shared"))
        return QStringLiteral("shared");
    return {};
}

QVariantMap GuardDecision::toVariant() const
{
    return {{"rule", rule}, {"target", target}, {"replace", replace}, {"remembered", remembered}};
}

GuardDecision routeGuard(const GuardInput &in)
{
    GuardDecision d;
    d.remembered = in.remembered;
    // Until loading finishes, the decision keeps its defaults except for the remembered target,
    // which passes through unchanged.
    if (!in.loaded)
        return d;
    const QString group = routeGroup(in.route);
    const QString here = routePath(in.route);
    // sendTo sets no target when the user is already there, so a redirect never points at the
    // current path.
    auto sendTo = [&](int rule, const QString &target) {
        d.rule = rule;
        if (here != target)
            d.target = target;
        return d;
    };

    // The checks run in a fixed order and the first that applies decides: shared link 1, no
    // session 2, MFA 3, recovery 4, profile missing 8, weak password 5, no Organisation 6, mode
    // group 7. For example, a pending MFA sends the user to login even during password recovery.
    if (group == QLatin1String("shared")) {
        d.rule = 1;
        return d;
    }
    if (!in.hasSession) {
        d.rule = 2;
        // Without a session, any auth page may stay; every other page goes to "/(auth)".
        if (group != QLatin1String("auth"))
            d.target = QStringLiteral("/(auth)");
        return d;
    }
    const bool mfaOnlySellan = in.organization.value(QLatin1String("mfa_only_sellan")).toBool();
    // A pending MFA blocks everywhere, unless the Organisation sets mfa_only_sellan and the user
    // is in the Zuvo UI.
    if (in.mfaPending && !(mfaOnlySellan && !in.isSellanUI))
        return sendTo(3, QStringLiteral("/(auth)/login"));
    if (in.passwordRecovery)
        return sendTo(4, QStringLiteral("/(auth)/reset-password"));
    // An empty profile sets rule 8 with no target, so the later checks, which read the profile,
    // are not reached.
    if (in.profile.isEmpty()) {
        d.rule = 8;
        return d;
    }
    const QString weakSince = in.profile.value(QLatin1String("password_weak_since")).toString();
    // A valid in.now replaces the current clock for the deadline check.
    const QDateTime now = in.now.isValid() ? in.now : QDateTime::currentDateTime();
    if (account::passwordDeadline(weakSince, now).expired)
        return sendTo(5, QStringLiteral("/(auth)/passwort-erneuern"));
    const QJsonValue orgId = in.profile.value(QLatin1String("organization_id"));
    // The organisation id must be a non-empty string; a null, missing or non-string value counts
    // as none. Superadmins pass without one.
    const bool hasOrg = orgId.isString() && !orgId.toString().isEmpty();
    const bool superadmin = in.profile.value(QLatin1String("is_superadmin")).toBool();
    if (!hasOrg && !superadmin)
        return sendTo(6, QStringLiteral("/(auth)/invite-code"));

    d.rule = 7;
    const QString modeGroup = in.isSellanUI ? QStringLiteral("/(sellan)") : QStringLiteral("/(zuvo)");
    QString target;
    // Auth pages go to the mode's group, and a page of the other mode's group goes to this mode's
    // group. A page already in the right group gets no target.
    if (group == QLatin1String("auth"))
        target = modeGroup;
    else if (group == QLatin1String("zuvo") && in.isSellanUI)
        target = QStringLiteral("/(sellan)");
    else if (group == QLatin1String("sellan") && !in.isSellanUI)
        target = QStringLiteral("/(zuvo)");
    else if (group.isEmpty())
        // The start route or a web path without its group (a deep link): it belongs to the
        // mode's group, the path kept.
        target = here == QLatin1String("/") ? modeGroup : modeGroup + in.route.trimmed();
    // With no redirect, the remembered target is cleared, so the same redirect can be issued again
    // later.
    if (target.isEmpty()) {
        d.remembered.clear();
        return d;
    }
    // A target is issued only when it differs from the remembered one, and then it is remembered.
    // So evaluating the guard again with the same input issues that redirect once.
    if (target != in.remembered) {
        d.target = target;
        d.replace = true;
        d.remembered = target;
    }
    return d;
}

// ------------------------------------------------------------------ module switches

const QList<ModuleGroup> &MODULE_GROUPS()
{
    // Each group pairs a heading with its module keys, in a fixed order.
    static const QList<ModuleGroup> groups = {
        {QStringLiteral("Projekte — Planung"),
         {"planung_pipeline", "planung_gantt", "planung_einsatzplanung", "planung_kapazitaet"}},
        {QStringLiteral("Projekt — Tagebuch & Basis"),
         {"baustelle_protokoll", "baustelle_aufgaben", "baustelle_material", "baustelle_fotos", "baustelle_notizen",
          "baustelle_hinweise", "baustelle_holzliste"}},
        {QStringLiteral("Projekt — Unterlagen"),
         {"baustelle_angebote", "baustelle_rechnungen", "baustelle_termine", "baustelle_bestellungen",
          "baustelle_subunternehmer", "baustelle_dokumente"}},
        {QStringLiteral("Projekt — Formulare"), {"baustelle_formulare"}},
        {QStringLiteral("Projekt — Rapport"), {"baustelle_rapport"}},
        {QStringLiteral("Projekt — Abnahme"), {"baustelle_abnahme"}},
        {QStringLiteral("Projekt — Aufmaß"), {"baustelle_aufmass"}},
        {QStringLiteral("Projekt — Finanzen"), {"baustelle_finanzen"}},
        {QStringLiteral("Stunden — Export-Formate"), {"export_csv", "export_excel", "export_datev"}},
        {QStringLiteral("Material & Inventar"), {"scannen"}},
    };
    return groups;
}

const QMap<QString, QString> &MODULE_LABELS()
{
    // MODULE_DEFAULTS is derived from this map's keys, so a module key needs an entry here to have
    // a default.
    static const QMap<QString, QString> labels = {
        {"planung_pipeline", QStringLiteral("Auftragsübersicht")},
        {"planung_gantt", QStringLiteral("Zeitleiste")},
        {"planung_einsatzplanung", QStringLiteral("Einsatzplanung")},
        {"planung_kapazitaet", QStringLiteral("Kapazität")},
        {"baustelle_protokoll", QStringLiteral("Protokoll")},
        {"baustelle_aufgaben", QStringLiteral("Aufgaben")},
        {"baustelle_material", QStringLiteral("Material")},
        {"baustelle_fotos", QStringLiteral("Fotos")},
        {"baustelle_notizen", QStringLiteral("Notizen")},
        {"baustelle_hinweise", QStringLiteral("Hinweise")},
        {"baustelle_holzliste", QStringLiteral("Holzliste")},
        {"baustelle_angebote", QStringLiteral("Angebote")},
        {"baustelle_rechnungen", QStringLiteral("Rechnungen")},
        {"baustelle_termine", QStringLiteral("Termine")},
        {"baustelle_bestellungen", QStringLiteral("Bestellungen")},
        {"baustelle_subunternehmer", QStringLiteral("Subunternehmer")},
        {"baustelle_dokumente", QStringLiteral("Dokumente")},
        {"baustelle_formulare", QStringLiteral("Formulare & Checklisten")},
        {"baustelle_rapport", QStringLiteral("Rapport")},
        {"baustelle_abnahme", QStringLiteral("Abnahme")},
        {"baustelle_aufmass", QStringLiteral("Aufmaß")},
        {"baustelle_finanzen", QStringLiteral("Finanzen")},
        {"export_csv", QStringLiteral("CSV")},
        {"export_excel", QStringLiteral("Excel")},
        {"export_datev", QStringLiteral("DATEV")},
        {"scannen", QStringLiteral("Barcode & QR scannen")},
    };
    return labels;
}

const QMap<QString, bool> &MODULE_DEFAULTS()
{
    // Every labelled module starts enabled except baustelle_holzliste and scannen; the lambda
    // builds the map once, on first call.
    static const QMap<QString, bool> defaults = [] {
        QMap<QString, bool> m;
        for (auto it = MODULE_LABELS().cbegin(); it != MODULE_LABELS().cend(); ++it)
            m.insert(it.key(), true);
        m.insert(QStringLiteral("baustelle_holzliste"), false);
        m.insert(QStringLiteral("scannen"), false);
        return m;
    }();
    return defaults;
}

const QStringList &kPlanungKeys()
{
    // The same four keys as the first group of MODULE_GROUPS.
    static const QStringList keys = {"planung_pipeline", "planung_gantt", "planung_einsatzplanung",
                                     "planung_kapazitaet"};
    return keys;
}

const QStringList &kDefaultDocumentCategories()
{
    static const QStringList cats = {"Vertrag", "Angebot", "Rechnung", "Plan", "Genehmigung", "Sonstiges"};
    return cats;
}

namespace {
// The defaults overlaid key by key with the stored map's switches (values that are not a
// switch are ignored).
QMap<QString, bool> overlay(QMap<QString, bool> defaults, const QJsonObject &stored)
{
    // A boolean stored under a key the defaults lack is added as well; a non-boolean value leaves
    // the default in place.
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        if (it.value().isBool())
            defaults.insert(it.key(), it.value().toBool());
    return defaults;
}
} // namespace

QMap<QString, bool> enabledModules(const QJsonObject &enabledModules)
{
    return overlay(MODULE_DEFAULTS(), enabledModules);
}

bool isModuleEnabled(const QJsonObject &enabledModules, const QString &key)
{
    // A key that is neither in the defaults nor stored as a boolean counts as off.
    return frame::enabledModules(enabledModules).value(key, false);
}

QStringList documentCategories(const QJsonValue &categories)
{
    QStringList out;
    // Non-string entries are skipped. A missing value, a non-array or an array without strings
    // gives the six default categories.
    for (const QJsonValue &v : categories.toArray())
        if (v.isString())
            out << v.toString();
    return out.isEmpty() ? kDefaultDocumentCategories() : out;
}

// ------------------------------------------------------------------ foreman permissions

const QStringList &kPolierPermissionOrder()
{
    // The fixed order of the six foreman permissions, also used to switch all of them on or off at
    // once.
    static const QStringList order = {"sellan_access", "view_wages",      "view_kalkulation",
                                      "view_finances", "manage_settings", "manage_team"};
    return order;
}

const QMap<QString, QString> &POLIER_PERMISSION_LABELS()
{
    static const QMap<QString, QString> labels = {
        {"sellan_access", QStringLiteral("Sellan-Zugang")},
        {"view_wages", QStringLiteral("Löhne & Personalkosten")},
        {"view_kalkulation", QStringLiteral("Kalkulation")},
        {"view_finances", QStringLiteral("Angebote & Rechnungen")},
        {"manage_settings", QStringLiteral("Einstellungen")},
        {"manage_team", QStringLiteral("Team-Verwaltung")},
    };
    return labels;
}

const QMap<QString, QString> &POLIER_PERMISSION_DESCRIPTIONS()
{
    static const QMap<QString, QString> descriptions = {
        {"sellan_access",
         QStringLiteral("Zugang zur Sellan-Ansicht — Desktop, Tablet und Telefon (dort über Profil → Version)")},
        {"view_wages", QStringLiteral("Stundensätze, Personalkosten im Export, DATEV, Lohnkosten in Finanzen")},
        {"view_kalkulation", QStringLiteral("Verrechnungslohn, Zuschläge, Mittellohn")},
        {"view_finances", QStringLiteral("Finanzen-Tab (Angebote, Rechnungen, Cashflow)")},
        {"manage_settings", QStringLiteral("Betriebseinstellungen, Module verwalten")},
        {"manage_team", QStringLiteral("Rollen ändern, Mitarbeiter einladen/entfernen")},
    };
    return descriptions;
}

const QMap<QString, bool> &POLIER_PERMISSION_DEFAULTS()
{
    // By default a foreman has only sellan_access and view_finances.
    static const QMap<QString, bool> defaults = {
        {"sellan_access", true}, {"view_wages", false},      {"view_kalkulation", false},
        {"view_finances", true}, {"manage_settings", false}, {"manage_team", false},
    };
    return defaults;
}

QMap<QString, bool> polierPermissions(const QJsonObject &polierPermissions)
{
    return overlay(POLIER_PERMISSION_DEFAULTS(), polierPermissions);
}

QMap<QString, bool> polierPermissionsFor(const QJsonObject &profile, const QJsonObject &organization)
{
    const QString role = profile.value(QLatin1String("role")).toString();
    QMap<QString, bool> out;
    // Admins and superadmins get all six permissions on, whatever the Organisation stores. Foremen
    // get the Organisation's switches over the defaults, and every other role gets all six off.
    if (role == QLatin1String("admin") || profile.value(QLatin1String("is_superadmin")).toBool()) {
        for (const QString &k : kPolierPermissionOrder())
            out.insert(k, true);
        return out;
    }
    if (role == QLatin1String("polier"))
        return polierPermissions(organization.value(QLatin1String("polier_permissions")).toObject());
    for (const QString &k : kPolierPermissionOrder())
        out.insert(k, false);
    return out;
}

// ------------------------------------------------------------------ notification preferences

const QMap<QString, bool> &DEFAULT_NOTIFICATION_PREFS()
{
    static const QMap<QString, bool> defaults = {
        {"weeklyCompleteness", true},
        {"adminMaintenance", true},
        {"adminQualification", true},
        {"adminSubCertificate", true},
    };
    return defaults;
}

QJsonObject notificationPrefsFrom(const std::optional<QString> &stored)
{
    QJsonObject out;
    // The defaults go in first, then the stored object overrides key by key. Unlike overlay,
    // values of any type and unknown keys are copied. Missing, unparsable or non-object text
    // leaves only the defaults.
    for (auto it = DEFAULT_NOTIFICATION_PREFS().cbegin(); it != DEFAULT_NOTIFICATION_PREFS().cend(); ++it)
        out.insert(it.key(), it.value());
    if (!stored)
        return out;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return out;
    const QJsonObject o = doc.object();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

// ------------------------------------------------------------------ drafts

QString draftText(const QJsonValue &data, qint64 nowMs)
{
    // The time is stored in milliseconds, as a JSON number, beside the data in compact JSON;
    // readDraft reads it back.
    const QJsonObject o{{"ts", double(nowMs)}, {"data", data}};
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::optional<Draft> readDraft(const QString &stored, qint64 nowMs)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue ts = doc.object().value(QLatin1String("ts"));
    // A draft without a numeric "ts" is rejected.
    if (!ts.isDouble())
        return std::nullopt;
    Draft d;
    d.ts = qint64(ts.toDouble());
    // A draft older than kDraftMaxAgeMs is dropped; a timestamp in the future gives a negative age
    // and is kept.
    if (nowMs - d.ts > kDraftMaxAgeMs)
        return std::nullopt;
    d.data = doc.object().value(QLatin1String("data"));
    return d;
}

QVariantMap toVariantMap(const QMap<QString, bool> &m)
{
    QVariantMap out;
    // Each switch becomes a bool QVariant, so QML can read the map.
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

} // namespace tarnel::frame
