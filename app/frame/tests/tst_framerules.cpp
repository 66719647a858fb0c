// The frame's pure rules: mode choice, route guard, responsive measures, module switches,
// foreman permissions, theme and zoom values with the stored keys, drafts, notification
// preferences, push bodies (of kinds made up here; the areas test their own) and the dialog queue.
#include "core/tests/httpreceiver.h"
#include "core/appdialog.h"
#include "core/kvstore.h"
#include "frame/framerules.h"
#include "frame/framestore.h"
#include "core/services.h"
#include "frame/push.h"
#include "frame/registry.h"
#include "frame/themeprovider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnel;
using namespace tarnel::frame;

namespace {
// A text that does not parse gives an empty object, because object() of a null QJsonDocument is
// empty.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
// Fixture profiles. The foreman has role "polier" and the worker "member". The operator is a
// member with is_superadmin and no organization_id, and kNoOrg has organization_id explicitly
// null. The organisations cover three cases: plain, sellan_access switched off for foremen, and
// mfa_only_sellan.
const QJsonObject kAdmin = json(R"({"id":"a","role":"admin","organization_id":"o1","name":"Anna Chef"})");
const QJsonObject kForeman = json(R"({"id":"f","role":"polier","organization_id":"o1"})");
const QJsonObject kWorker = json(R"({"id":"w","role":"member","organization_id":"o1"})");
const QJsonObject kOperator = json(R"({"id":"s","role":"member","is_superadmin":true})");
const QJsonObject kNoOrg = json(R"({"id":"n","role":"member","organization_id":null})");
const QJsonObject kOrg = json(R"({"id":"o1"})");
const QJsonObject kOrgNoSellan = json(R"({"id":"o1","polier_permissions":{"sellan_access":false}})");
const QJsonObject kOrgMfaOnlySellan = json(R"({"id":"o1","mfa_only_sellan":true})");
} // namespace

class TstFrameRules : public QObject {
    Q_OBJECT

private slots:
    void modeChoice_data();
    void modeChoice();
    void widthUnderZoom();
    void responsiveMeasures_data();
    void responsiveMeasures();
    void routeGroups_data();
    void routeGroups();
    void guard_data();
    void guard();
    void guardRemembersItsTarget();
    void modulesWithOverrides();
    void polierPermissions_data();
    void polierPermissions();
    void zoomAndThemeValues();
    void themeServiceReadsOnlyValidValues_data();
    void themeServiceReadsOnlyValidValues();
    void themeServiceStoresChoices();
    void modeFlagsStoredAtOnce();
    void drafts();
    void notificationPrefs();
    void pushBodies_data();
    void pushBodies();
    void dialogQueue();
    void areaPages_data();
    void areaPages();
    void startPageEntriesByModeAndRole();
};

// ------------------------------------------------------------------ mode

void TstFrameRules::modeChoice_data()
{
    // Each row gives profile, organisation, layout width and the two user flags, and expects a
    // mode "<ui>-<device>" plus isCompact.
    QTest::addColumn<QJsonObject>("profile");
    QTest::addColumn<QJsonObject>("org");
    QTest::addColumn<double>("width");
    QTest::addColumn<bool>("forceSellanPhone");
    QTest::addColumn<bool>("forceZuvoTablet");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("compact");

    // The admin rows set the boundaries. At 699 the admin gets zuvo-phone, while exactly 700
    // already gives sellan-tablet. isCompact holds at 700 and 800 but not at 900 or 1280.
    QTest::newRow("admin wide") << kAdmin << kOrg << 1280.0 << false << false << "sellan-tablet" << false;
    QTest::newRow("admin 650 px") << kAdmin << kOrg << 650.0 << false << false << "zuvo-phone" << false;
    QTest::newRow("admin 800 px") << kAdmin << kOrg << 800.0 << false << false << "sellan-tablet" << true;
    QTest::newRow("admin exactly 700") << kAdmin << kOrg << 700.0 << false << false << "sellan-tablet" << true;
    QTest::newRow("admin 699") << kAdmin << kOrg << 699.0 << false << false << "zuvo-phone" << false;
    QTest::newRow("admin 900 not compact") << kAdmin << kOrg << 900.0 << false << false << "sellan-tablet" << false;
    // A worker never gets Sellan. A wide window gives zuvo-tablet, and forcing Sellan on a phone
    // changes nothing for a worker.
    QTest::newRow("worker wide") << kWorker << kOrg << 1600.0 << false << false << "zuvo-tablet" << false;
    QTest::newRow("worker narrow") << kWorker << kOrg << 500.0 << false << false << "zuvo-phone" << false;
    QTest::newRow("worker wide, Sellan forced: not allowed")
        << kWorker << kOrg << 500.0 << true << false << "zuvo-phone" << false;
    QTest::newRow("foreman wide") << kForeman << kOrg << 1280.0 << false << false << "sellan-tablet" << false;
    // A foreman whose organisation switches sellan_access off stays in Zuvo at 2000 px, and at 400
    // px even with the Sellan flag.
    QTest::newRow("foreman without Sellan access, wide")
        << kForeman << kOrgNoSellan << 2000.0 << false << false << "zuvo-tablet" << false;
    QTest::newRow("foreman without Sellan access, narrow, forced")
        << kForeman << kOrgNoSellan << 400.0 << true << false << "zuvo-phone" << false;
    // The operator gets Sellan without any organisation object.
    QTest::newRow("operator wide") << kOperator << QJsonObject() << 1280.0 << false << false << "sellan-tablet"
                                   << false;
    // forceSellanPhone keeps an admin in Sellan below 700 as sellan-phone. forceZuvoTablet moves a
    // wide admin to zuvo-tablet. With both flags at 600 px, sellan-phone wins.
    QTest::newRow("admin narrow, Sellan on phone")
        << kAdmin << kOrg << 600.0 << true << false << "sellan-phone" << false;
    QTest::newRow("admin wide, Zuvo on tablet") << kAdmin << kOrg << 1280.0 << false << true << "zuvo-tablet" << false;
    QTest::newRow("admin narrow, both flags") << kAdmin << kOrg << 600.0 << true << true << "sellan-phone" << false;
    // With no profile at all the choice falls to Zuvo, as a tablet at 1280.
    QTest::newRow("no profile") << QJsonObject() << QJsonObject() << 1280.0 << false << false << "zuvo-tablet" << false;
}

void TstFrameRules::modeChoice()
{
    QFETCH(QJsonObject, profile);
    QFETCH(QJsonObject, org);
    QFETCH(double, width);
    QFETCH(bool, forceSellanPhone);
    QFETCH(bool, forceZuvoTablet);
    QFETCH(QString, mode);
    QFETCH(bool, compact);
    // The fourth argument is false, so the device does not report itself as a tablet and only the
    // width decides.
    const AppMode m = chooseAppMode(profile, org, width, false, ModeFlags{forceSellanPhone, forceZuvoTablet});
    QCOMPARE(m.mode, mode);
    // The flags derive from the mode string. isSellanUI follows the prefix and isPhone the suffix,
    // and isTablet and isDesktop are both simply the opposite of isPhone.
    QCOMPARE(m.isSellanUI, mode.startsWith(QLatin1String("sellan")));
    QCOMPARE(m.isPhone, mode.endsWith(QLatin1String("phone")));
    QCOMPARE(m.isTablet, !m.isPhone);
    QCOMPARE(m.isDesktop, !m.isPhone);
    QCOMPARE(m.isCompact, compact);
    QCOMPARE(m.width, width);
}

// Layout width is the window width divided by the zoom.
void TstFrameRules::widthUnderZoom()
{
    // A 650-pixel window at zoom 1 is a phone; the same window at 0.875 holds 742 layout pixels.
    QCOMPARE(layoutWidth(650, 1.0), 650.0);
    // 650 / 0.875 ≈ 742.9 layout pixels, which would already be Sellan for an admin.
    QVERIFY(qFuzzyCompare(layoutWidth(650, 0.875), 650 / 0.875));
    // 600 / 0.875 ≈ 685.7 falls below 700, so Zuvo. 620 / 0.875 ≈ 708.6 reaches 700, so Sellan.
    QVERIFY(!chooseAppMode(kAdmin, kOrg, layoutWidth(600, 0.875), false, {}).isSellanUI);
    QVERIFY(chooseAppMode(kAdmin, kOrg, layoutWidth(620, 0.875), false, {}).isSellanUI);
    // Zoom 0 is replaced by the default 0.875, and 875 / 0.875 gives exactly 1000.
    QCOMPARE(layoutWidth(875, 0), 1000.0); // a broken zoom falls back to the default
    // A device that reports a tablet counts as one at any width.
    QCOMPARE(chooseAppMode(kAdmin, kOrg, 500, true, {}).mode, QStringLiteral("sellan-tablet"));
}

// Width and height go to responsive(), and the expected string lists its fields in the column
// comment's order. A "-" stands for no maximum content width. Only 1700 gets one (1500), so
// exactly 1600 still has none. The padding steps from 20 (phone) to 16 (compact), 32 (tablet) and
// 48 (wide).
void TstFrameRules::responsiveMeasures_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<QString>("expected"); // tablet wide compact landscape maxWidth grid stat px
    QTest::newRow("phone") << 400.0 << 800.0 << "0 0 0 0 - 1 2 20";
    QTest::newRow("compact") << 800.0 << 600.0 << "1 0 1 1 - 1 2 16";
    QTest::newRow("tablet") << 1000.0 << 1200.0 << "1 0 0 0 - 2 4 32";
    QTest::newRow("wide") << 1280.0 << 800.0 << "1 1 0 1 - 3 4 48";
    QTest::newRow("very wide") << 1700.0 << 900.0 << "1 1 0 1 1500 3 4 48";
    QTest::newRow("exactly 1600") << 1600.0 << 900.0 << "1 1 0 1 - 3 4 48";
}

void TstFrameRules::responsiveMeasures()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(QString, expected);
    const Responsive r = responsive(width, height);
    // All fields are joined into one string, so a failing row shows every measure at once.
    const QString got = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                            .arg(int(r.isTablet))
                            .arg(int(r.isWide))
                            .arg(int(r.isCompact))
                            .arg(int(r.isLandscape))
                            .arg(r.contentMaxWidth ? QString::number(*r.contentMaxWidth) : QStringLiteral("-"))
                            .arg(r.gridColumns)
                            .arg(r.statColumns)
                            .arg(r.px);
    QCOMPARE(got, expected);
}

// ------------------------------------------------------------------ guard

void TstFrameRules::routeGroups_data()
{
    // The group is the name inside the route's "(...)" segment, "shared" for shared links, and
    // empty for "/" or a bare web path. The path drops the query and a trailing slash, so
    // "/(zuvo)/" becomes "/(zuvo)".
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("path");
    QTest::newRow("start") << "/"
                           << ""
                           << "/";
    QTest::newRow("auth") << "/(auth)"
                          << "auth"
                          << "/(auth)";
    QTest::newRow("auth screen") << "/(auth)/login?x=1"
                                 << "auth"
                                 << "/(auth)/login";
    QTest::newRow("sellan deep") << "/(sellan)/baustellen?tab=zeitleiste"
                                 << "sellan"
                                 << "/(sellan)/baustellen";
    QTest::newRow("zuvo trailing slash") << "/(zuvo)/"
                                         << "zuvo"
                                         << "/(zuvo)";
    QTest::newRow("shared link") << "/shared/abc123"
                                 << "shared"
                                 << "/shared/abc123";
    QTest::newRow("web path") << "/kontakte"
                              << ""
                              << "/kontakte";
}

void TstFrameRules::routeGroups()
{
    QFETCH(QString, route);
    QFETCH(QString, group);
    QFETCH(QString, path);
    QCOMPARE(routeGroup(route), group);
    QCOMPARE(routePath(route), path);
}

// rule is the number of the guard rule that decided, and target the route to move to. An empty
// target leaves the current route alone.
void TstFrameRules::guard_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("session");
    QTest::addColumn<bool>("mfa");
    QTest::addColumn<bool>("recovery");
    QTest::addColumn<QJsonObject>("profile");
    QTest::addColumn<QJsonObject>("org");
    QTest::addColumn<double>("width");
    QTest::addColumn<QString>("route");
    QTest::addColumn<int>("rule");
    QTest::addColumn<QString>("target");

    // Two weak-password marks, one long past and one taken now, so the due check depends only on
    // the mark's age.
    const QJsonObject weakLongAgo = json(R"({"id":"a","role":"admin","organization_id":"o1",
                                             "password_weak_since":"2020-01-01T00:00:00Z"})");
    const QJsonObject weakToday = [] {
        QJsonObject p = kAdmin;
        p.insert("password_weak_since", QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        return p;
    }();

    // Nothing is decided before loading ends (rule 0).
    QTest::newRow("not loaded: nothing") << false << false << false << false << QJsonObject() << QJsonObject() << 1280.0
                                         << "/(sellan)" << 0 << "";
    // Shared links pass under rule 1 without a session, and even ahead of a pending MFA.
    QTest::newRow("1 shared link without session")
        << true << false << false << false << QJsonObject() << QJsonObject() << 1280.0 << "/shared/tok" << 1 << "";
    QTest::newRow("1 shared link beats mfa")
        << true << true << true << false << kAdmin << kOrg << 1280.0 << "/shared/tok" << 1 << "";
    // Without a session, rule 2 sends every route outside (auth) to /(auth). A route already
    // inside (auth) stays.
    QTest::newRow("2 no session at start")
        << true << false << false << false << QJsonObject() << QJsonObject() << 1280.0 << "/" << 2 << "/(auth)";
    QTest::newRow("2 no session in sellan") << true << false << false << false << QJsonObject() << QJsonObject()
                                            << 1280.0 << "/(sellan)/kontakte" << 2 << "/(auth)";
    QTest::newRow("2 no session in auth stays")
        << true << false << false << false << QJsonObject() << QJsonObject() << 1280.0 << "/(auth)/register" << 2 << "";
    // A pending MFA (rule 3) holds on /(auth)/login and comes before password recovery.
    QTest::newRow("3 mfa pending: code view")
        << true << true << true << false << kAdmin << kOrg << 1280.0 << "/(auth)" << 3 << "/(auth)/login";
    QTest::newRow("3 mfa pending already on code view")
        << true << true << true << false << kAdmin << kOrg << 1280.0 << "/(auth)/login" << 3 << "";
    QTest::newRow("3 mfa before recovery")
        << true << true << true << true << kAdmin << kOrg << 1280.0 << "/(auth)" << 3 << "/(auth)/login";
    // With mfa_only_sellan, the MFA hold applies only when the chosen UI is Sellan. A worker, or
    // an admin whose window is 600 px and so lands in Zuvo, passes on to rule 7.
    QTest::newRow("3 mfa_only_sellan: worker reaches Zuvo")
        << true << true << true << false << kWorker << kOrgMfaOnlySellan << 1280.0 << "/(auth)/login" << 7 << "/(zuvo)";
    QTest::newRow("3 mfa_only_sellan: admin in Sellan held")
        << true << true << true << false << kAdmin << kOrgMfaOnlySellan << 1280.0 << "/(sellan)" << 3
        << "/(auth)/login";
    QTest::newRow("3 mfa_only_sellan: admin in a narrow window reaches Zuvo")
        << true << true << true << false << kAdmin << kOrgMfaOnlySellan << 600.0 << "/(auth)/login" << 7 << "/(zuvo)";
    // Recovery (rule 4) goes to reset-password even before a profile exists.
    QTest::newRow("4 recovery") << true << true << false << true << kAdmin << kOrg << 1280.0 << "/(sellan)" << 4
                                << "/(auth)/reset-password";
    QTest::newRow("4 recovery before profile") << true << true << false << true << QJsonObject() << QJsonObject()
                                               << 1280.0 << "/(auth)" << 4 << "/(auth)/reset-password";
    // A weak password counts under rule 5 only once its mark is old enough. A mark set now passes
    // on to placement.
    QTest::newRow("5 weak password due") << true << true << false << false << weakLongAgo << kOrg << 1280.0
                                         << "/(sellan)" << 5 << "/(auth)/passwort-erneuern";
    QTest::newRow("5 weak but not due: on to Sellan")
        << true << true << false << false << weakToday << kOrg << 1280.0 << "/(auth)" << 7 << "/(sellan)";
    // Without an organisation, rule 6 sends to invite-code from any group, except for the
    // operator.
    QTest::newRow("6 no Organisation") << true << true << false << false << kNoOrg << QJsonObject() << 1280.0
                                       << "/(auth)" << 6 << "/(auth)/invite-code";
    QTest::newRow("6 no Organisation from Zuvo") << true << true << false << false << kNoOrg << QJsonObject() << 1280.0
                                                 << "/(zuvo)" << 6 << "/(auth)/invite-code";
    QTest::newRow("6 operator without Organisation passes")
        << true << true << false << false << kOperator << QJsonObject() << 1280.0 << "/(auth)" << 7 << "/(sellan)";
    // Rule 7 places the user in the chosen mode. Leaving (auth) or "/" goes to the mode's root. A
    // mode change also goes to the root, dropping "/kontakte", while a bare web path keeps its
    // path under the mode. A route already in the right mode stays.
    QTest::newRow("7 admin wide from auth")
        << true << true << false << false << kAdmin << kOrg << 1280.0 << "/(auth)/login" << 7 << "/(sellan)";
    QTest::newRow("7 worker wide from auth")
        << true << true << false << false << kWorker << kOrg << 1280.0 << "/(auth)" << 7 << "/(zuvo)";
    QTest::newRow("7 admin narrowed in Sellan")
        << true << true << false << false << kAdmin << kOrg << 650.0 << "/(sellan)/kontakte" << 7 << "/(zuvo)";
    QTest::newRow("7 admin widened in Zuvo")
        << true << true << false << false << kAdmin << kOrg << 800.0 << "/(zuvo)" << 7 << "/(sellan)";
    QTest::newRow("7 worker in Zuvo stays")
        << true << true << false << false << kWorker << kOrg << 1280.0 << "/(zuvo)/stunden" << 7 << "";
    QTest::newRow("7 start route") << true << true << false << false << kAdmin << kOrg << 1280.0 << "/" << 7
                                   << "/(sellan)";
    QTest::newRow("7 web path keeps its path")
        << true << true << false << false << kAdmin << kOrg << 1280.0 << "/kontakte" << 7 << "/(sellan)/kontakte";
    // A session whose profile is still loading gets rule 8 and no move.
    QTest::newRow("8 profile not loaded")
        << true << true << false << false << QJsonObject() << QJsonObject() << 1280.0 << "/(auth)" << 8 << "";
}

void TstFrameRules::guard()
{
    QFETCH(bool, loaded);
    QFETCH(bool, session);
    QFETCH(bool, mfa);
    QFETCH(bool, recovery);
    QFETCH(QJsonObject, profile);
    QFETCH(QJsonObject, org);
    QFETCH(double, width);
    QFETCH(QString, route);
    QFETCH(int, rule);
    QFETCH(QString, target);
    GuardInput in;
    in.loaded = loaded;
    in.hasSession = session;
    in.mfaPending = mfa;
    in.passwordRecovery = recovery;
    in.profile = profile;
    in.organization = org;
    // isSellanUI comes from chooseAppMode with no flags and no tablet report, so the rows' widths
    // follow the same thresholds as the mode table.
    in.isSellanUI = chooseAppMode(profile, org, width, false, {}).isSellanUI;
    in.route = route;
    const GuardDecision d = routeGuard(in);
    QCOMPARE(d.rule, rule);
    QCOMPARE(d.target, target);
}

// The guard returns the target with replace set and remembers it. A second run while the old route
// is still current returns no target. Once the route reaches the target, the memory clears.
void TstFrameRules::guardRemembersItsTarget()
{
    GuardInput in;
    in.loaded = in.hasSession = true;
    in.profile = kAdmin;
    in.organization = kOrg;
    in.isSellanUI = true;
    in.route = QStringLiteral("/(auth)/login");
    GuardDecision d = routeGuard(in);
    QCOMPARE(d.target, QStringLiteral("/(sellan)"));
    QVERIFY(d.replace);
    QCOMPARE(d.remembered, QStringLiteral("/(sellan)"));
    // While that navigation is under way, a second run does not replace the route again.
    in.remembered = d.remembered;
    d = routeGuard(in);
    QVERIFY(d.target.isEmpty());
    QCOMPARE(d.remembered, QStringLiteral("/(sellan)"));
    // Arrived: no target clears the memory, so a later return to (auth) is guarded again.
    in.route = QStringLiteral("/(sellan)");
    d = routeGuard(in);
    QVERIFY(d.target.isEmpty());
    QVERIFY(d.remembered.isEmpty());
}

// ------------------------------------------------------------------ modules, permissions

void TstFrameRules::modulesWithOverrides()
{
    // With nothing stored, 26 modules exist and all are on except baustelle_holzliste and scannen.
    const auto defaults = enabledModules({});
    QCOMPARE(defaults.size(), 26);
    QCOMPARE(defaults.value("baustelle_holzliste"), false);
    QCOMPARE(defaults.value("scannen"), false);
    for (const QString &k : MODULE_LABELS().keys())
        if (k != QLatin1String("baustelle_holzliste") && k != QLatin1String("scannen"))
            QVERIFY2(defaults.value(k), qPrintable(k));

    // Only boolean values override a default. "nein" is a string, so export_datev stays on. A key
    // missing from the labels reads as off.
    const QJsonObject stored = json(R"({"planung_gantt":false,"scannen":true,"export_datev":"nein"})");
    QCOMPARE(isModuleEnabled(stored, "planung_gantt"), false);
    QCOMPARE(isModuleEnabled(stored, "scannen"), true);
    QCOMPARE(isModuleEnabled(stored, "export_datev"), true); // not a switch: the default stays
    QCOMPARE(isModuleEnabled(stored, "baustelle_holzliste"), false);
    QCOMPARE(isModuleEnabled(stored, "planung_pipeline"), true);
    QCOMPARE(isModuleEnabled(stored, "unbekannt"), false);

    // Groups in table order, every key in exactly one group, with its label.
    QStringList keys;
    // Flattening the groups in order must give every label key exactly once. The set size equal to
    // the list size rules out duplicates, and kPlanungKeys must be the first four keys.
    for (const ModuleGroup &g : MODULE_GROUPS())
        keys << g.keys;
    QCOMPARE(MODULE_GROUPS().first().label, QStringLiteral("Projekte — Planung"));
    QCOMPARE(MODULE_GROUPS().last().label, QStringLiteral("Material & Inventar"));
    QCOMPARE(keys.size(), MODULE_LABELS().size());
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
    QCOMPARE(MODULE_LABELS().value("baustelle_formulare"), QStringLiteral("Formulare & Checklisten"));
    QCOMPARE(kPlanungKeys(), keys.mid(0, 4));

    // A null value or an empty array falls back to the default categories, and any non-empty array
    // replaces them as given.
    QCOMPARE(documentCategories(QJsonValue()), kDefaultDocumentCategories());
    QCOMPARE(documentCategories(QJsonArray()), kDefaultDocumentCategories());
    QCOMPARE(documentCategories(QJsonArray{"Plan", "Fotos"}), (QStringList{"Plan", "Fotos"}));
    QCOMPARE(kDefaultDocumentCategories(),
             (QStringList{"Vertrag", "Angebot", "Rechnung", "Plan", "Genehmigung", "Sonstiges"}));
}

// "on" lists the permissions that are switched on, in kPolierPermissionOrder. A foreman starts
// with sellan_access and view_finances. Organisation overrides switch single ones. Admin and
// operator get all six even where the organisation switches Sellan off, and a worker gets none
// despite overrides.
void TstFrameRules::polierPermissions_data()
{
    QTest::addColumn<QJsonObject>("profile");
    QTest::addColumn<QJsonObject>("org");
    QTest::addColumn<QString>("on"); // the permissions that are on, in order
    const QJsonObject overrides = json(R"({"id":"o1","polier_permissions":{"view_wages":true,"view_finances":false}})");
    QTest::newRow("foreman, defaults") << kForeman << kOrg << "sellan_access view_finances";
    QTest::newRow("foreman, overrides") << kForeman << overrides << "sellan_access view_wages";
    QTest::newRow("foreman, no Sellan") << kForeman << kOrgNoSellan << "view_finances";
    QTest::newRow("admin: all") << kAdmin << kOrgNoSellan
                                << "sellan_access view_wages view_kalkulation view_finances manage_settings "
                                   "manage_team";
    QTest::newRow("operator: all") << kOperator << QJsonObject()
                                   << "sellan_access view_wages view_kalkulation view_finances manage_settings "
                                      "manage_team";
    QTest::newRow("worker: none") << kWorker << overrides << "";
}

void TstFrameRules::polierPermissions()
{
    QFETCH(QJsonObject, profile);
    QFETCH(QJsonObject, org);
    QFETCH(QString, on);
    const auto perms = polierPermissionsFor(profile, org);
    QStringList got;
    // Every permission key must be present in the map, not only the ones switched on. Walking the
    // fixed order makes the joined string comparable.
    for (const QString &k : kPolierPermissionOrder()) {
        QVERIFY(perms.contains(k));
        if (perms.value(k))
            got << k;
    }
    QCOMPARE(got.join(' '), on);
    QCOMPARE(POLIER_PERMISSION_LABELS().value("sellan_access"), QStringLiteral("Sellan-Zugang"));
    QCOMPARE(POLIER_PERMISSION_DESCRIPTIONS().value("manage_team"),
             QStringLiteral("Rollen ändern, Mitarbeiter einladen/entfernen"));
}

// ------------------------------------------------------------------ theme, zoom, flags

void TstFrameRules::zoomAndThemeValues()
{
    // parseZoom accepts only the preset values, so the number 0.5 is refused like text.
    // parseThemeMode is case-sensitive.
    QCOMPARE(kZoomPresets, (QList<double>{1, 0.9375, 0.875, 0.8125, 0.75}));
    QCOMPARE(parseZoom("0.8125"), std::optional<double>(0.8125));
    QCOMPARE(parseZoom("1"), std::optional<double>(1.0));
    QVERIFY(!parseZoom("0.5"));
    QVERIFY(!parseZoom("abc"));
    QVERIFY(!parseZoom(""));
    QCOMPARE(zoomText(0.9375), QStringLiteral("0.9375"));
    QVERIFY(!parseThemeMode("Dark"));
    QCOMPARE(*parseThemeMode("dark"), QStringLiteral("dark"));

    // Each theme has 19 colours. The overlay is black at alpha 0.4 in light and 0.6 in dark,
    // compared within 0.01 rather than exactly.
    const QVariantMap light = themeColors(false);
    const QVariantMap dark = themeColors(true);
    QCOMPARE(light.size(), 19);
    QCOMPARE(light.value("bg").value<QColor>(), QColor("#fafafa"));
    QCOMPARE(dark.value("bg").value<QColor>(), QColor("#111"));
    QCOMPARE(dark.value("chipText").value<QColor>(), QColor("#999"));
    QCOMPARE(dark.value("infoBg").value<QColor>(), QColor("#172554"));
    QCOMPARE(light.value("warningBg").value<QColor>(), QColor("#fffbeb"));
    QColor overlay = light.value("overlay").value<QColor>();
    QCOMPARE(overlay.rgb(), QColor(Qt::black).rgb());
    QVERIFY(qAbs(overlay.alphaF() - 0.4) < 0.01);
    QVERIFY(qAbs(dark.value("overlay").value<QColor>().alphaF() - 0.6) < 0.01);

    // An explicit "dark" or "light" ignores the system flag. "system" follows it.
    QVERIFY(themeIsDark("dark", false));
    QVERIFY(!themeIsDark("light", true));
    QVERIFY(themeIsDark("system", true));
    QVERIFY(!themeIsDark("system", false));
}

void TstFrameRules::themeServiceReadsOnlyValidValues_data()
{
    QTest::addColumn<QString>("storedMode");
    QTest::addColumn<QString>("storedZoom");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("zoom");
    // Each stored value falls back on its own. An invalid zoom keeps 0.875 while a valid mode is
    // still read, and unreadable values give "system" and 0.875.
    QTest::newRow("nothing stored") << QString() << QString() << "system" << 0.875;
    QTest::newRow("zoom 0.5 ignored") << "dark"
                                      << "0.5"
                                      << "dark" << 0.875;
    QTest::newRow("valid values") << "light"
                                  << "0.75"
                                  << "light" << 0.75;
    QTest::newRow("unreadable") << "neon"
                                << "gross"
                                << "system" << 0.875;
}

void TstFrameRules::themeServiceReadsOnlyValidValues()
{
    QFETCH(QString, storedMode);
    QFETCH(QString, storedZoom);
    QFETCH(QString, mode);
    QFETCH(double, zoom);
    QTemporaryDir dir;
    KvStore store(dir.filePath("kv.sqlite"));
    // A null QString marks "nothing stored", as opposed to a stored value.
    if (!storedMode.isNull())
        store.set(kThemeModeKey, storedMode);
    if (!storedZoom.isNull())
        store.set(kZoomLevelKey, storedZoom);
    ThemeProvider theme(&store);
    QCOMPARE(theme.mode(), mode);
    QCOMPARE(theme.zoomLevel(), zoom);
}

void TstFrameRules::themeServiceStoresChoices()
{
    QTemporaryDir dir;
    KvStore store(dir.filePath("kv.sqlite"));
    ThemeProvider theme(&store);
    theme.setSystemDark(false);
    QSignalSpy colors(&theme, &ThemeProvider::colorsChanged);
    QSignalSpy announced(&theme, &ThemeProvider::zoomAnnounced);

    // A zoom outside the presets is refused entirely. The level stays 0.875, nothing is stored and
    // zoomAnnounced is not emitted. A preset is stored as text and announced once with its value.
    theme.setZoomLevel(0.5);
    QCOMPARE(theme.zoomLevel(), 0.875);
    QVERIFY(!store.value(kZoomLevelKey));
    QCOMPARE(announced.size(), 0);
    theme.setZoomLevel(0.8125);
    QCOMPARE(store.value(kZoomLevelKey), std::optional<QString>("0.8125"));
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.first().first().toDouble(), 0.8125);

    // "system" follows the operating system's scheme.
    QVERIFY(!theme.isDark());
    // In "system" mode the dark flag follows setSystemDark, and the switch emits colorsChanged
    // exactly once.
    theme.setSystemDark(true);
    QVERIFY(theme.isDark());
    QCOMPARE(colors.size(), 1);
    theme.setMode("light");
    QVERIFY(!theme.isDark());
    QCOMPARE(store.value(kThemeModeKey), std::optional<QString>("light"));
    // An unknown mode is ignored, so the last valid one stays.
    theme.setMode("violett");
    QCOMPARE(theme.mode(), QStringLiteral("light"));

    // A second provider on the same store reads back the stored mode and zoom.
    ThemeProvider again(&store);
    QCOMPARE(again.mode(), QStringLiteral("light"));
    QCOMPARE(again.zoomLevel(), 0.8125);
}

void TstFrameRules::modeFlagsStoredAtOnce()
{
    QTemporaryDir dir;
    KvStore store(dir.filePath("kv.sqlite"));
    // Only the text "true" reads as on, so the stored "ja" leaves the flag off. The service is
    // ready at once because it reads the store synchronously.
    store.set(kForceZuvoTabletKey, "ja"); // not "true": off
    ModeFlagService flags(&store);
    QVERIFY(flags.ready());
    QVERIFY(!flags.forceZuvoTablet());
    flags.setForceSellanPhone(true);
    // Each setter writes at once, as "true" or "false".
    QCOMPARE(store.value(kForceSellanPhoneKey), std::optional<QString>("true"));
    flags.setForceZuvoTablet(false);
    QCOMPARE(store.value(kForceZuvoTabletKey), std::optional<QString>("false"));
    ModeFlagService again(&store);
    QVERIFY(again.forceSellanPhone());
}

// ------------------------------------------------------------------ drafts, preferences

void TstFrameRules::drafts()
{
    QTemporaryDir dir;
    KvStore store(dir.filePath("kv.sqlite"));
    // A fixed instant and a day of 86 400 000 ms keep every draft's age exact.
    const qint64 now = QDateTime(QDate(2026, 12, 14), QTime(10, 0)).toMSecsSinceEpoch();
    const qint64 day = 86400000;

    // Drafts 1 and 3 are eight days old (3 holds an array) and draft 2 six days. "kaputt" is not
    // JSON, "ohne-zeit" has no timestamp, and "tarnel_other" lies outside the draft prefix.
    saveDraft(&store, "angebot-1", QJsonObject{{"titel", "Dach"}}, now - 8 * day);
    saveDraft(&store, "angebot-2", QJsonObject{{"titel", "Carport"}}, now - 6 * day);
    saveDraft(&store, "angebot-3", QJsonArray{1, 2}, now - 8 * day);
    store.set(kDraftPrefix + "kaputt", "{nicht json");
    store.set(kDraftPrefix + "ohne-zeit", R"({"data":{}})");
    store.set("tarnel_other", "bleibt");

    // Loading an expired draft gives nothing and removes it.
    QVERIFY(!loadDraft(&store, "angebot-1", now));
    QVERIFY(!store.value(kDraftPrefix + "angebot-1"));
    const auto fresh = loadDraft(&store, "angebot-2", now);
    QVERIFY(fresh);
    QCOMPARE(fresh->data.toObject().value("titel").toString(), QStringLiteral("Carport"));
    QCOMPARE(fresh->ts, now - 6 * day);
    // Exactly 7 days old is not older than 7 days.
    saveDraft(&store, "grenze", QJsonObject{}, now - kDraftMaxAgeMs);
    QVERIFY(loadDraft(&store, "grenze", now));

    // At the next start: every expired or unreadable draft goes, nothing else.
    QCOMPARE(clearExpiredDrafts(&store, now), 3);
    // The three removed are angebot-3 (expired), kaputt (unreadable) and ohne-zeit (no timestamp).
    // angebot-1 already went at its load, so angebot-2 and grenze remain, and the key outside the
    // prefix is untouched.
    QCOMPARE(store.keys(kDraftPrefix), (QStringList{kDraftPrefix + "angebot-2", kDraftPrefix + "grenze"}));
    QCOMPARE(store.value("tarnel_other"), std::optional<QString>("bleibt"));

    clearDraft(&store, "angebot-2");
    QVERIFY(!loadDraft(&store, "angebot-2", now));
    // Without a store every call is harmless.
    saveDraft(nullptr, "x", QJsonObject{}, now);
    QVERIFY(!loadDraft(nullptr, "x", now));
    QCOMPARE(clearExpiredDrafts(nullptr, now), 0);
}

void TstFrameRules::notificationPrefs()
{
    QTemporaryDir dir;
    KvStore store(dir.filePath("kv.sqlite"));
    const QJsonObject defaults{{"weeklyCompleteness", true},
                               {"adminMaintenance", true},
                               {"adminQualification", true},
                               {"adminSubCertificate", true}};
    // With nothing stored, or with a value that is not JSON, all four preferences read true. A
    // stored partial object overrides only its own keys. updateNotificationPref stores the merged
    // object and returns it, keeping the earlier adminMaintenance false.
    QCOMPARE(frame::notificationPrefs(&store), defaults);
    store.set(kNotificationPrefsKey, "kein json");
    QCOMPARE(frame::notificationPrefs(&store), defaults);
    store.set(kNotificationPrefsKey, R"({"adminMaintenance":false})");
    QCOMPARE(frame::notificationPrefs(&store).value("adminMaintenance").toBool(), false);
    QCOMPARE(frame::notificationPrefs(&store).value("weeklyCompleteness").toBool(), true);
    const QJsonObject updated = updateNotificationPref(&store, "weeklyCompleteness", false);
    QCOMPARE(updated.value("weeklyCompleteness").toBool(), false);
    QCOMPARE(updated.value("adminMaintenance").toBool(), false);
    QCOMPARE(frame::notificationPrefs(&store), updated);
}

// ------------------------------------------------------------------ push

namespace {
// Kinds of this test only: the frame's push machinery without any area's kinds.
const PushKindSpec kPlainKind{QStringLiteral("test_plain"), false, false, {}};
const PushKindSpec kNotToSenderKind{QStringLiteral("test_not_to_sender"), false, true, {}};
// The server finds this kind's recipients, so its body carries none.
const PushKindSpec kToAdminsKind{QStringLiteral("test_to_admins"), true, false, {}};
// prepare trims "text", refuses an empty result, and writes the trimmed text back into the body.
const PushKindSpec kCheckedKind{QStringLiteral("test_checked"), false, false, [](QJsonObject &body) {
                                    const QString text = body.value(QLatin1String("text")).toString().trimmed();
                                    if (text.isEmpty())
                                        return false;
                                    body.insert(QStringLiteral("text"), text);
                                    return true;
                                }};
} // namespace

// Bodies are built here and compared as compact JSON, whose keys come out sorted because
// QJsonObject keeps them sorted.
void TstFrameRules::pushBodies_data()
{
    QTest::addColumn<std::optional<QJsonObject>>("body");
    QTest::addColumn<QString>("expected"); // compact JSON, or "-" for nothing to send
    const QString me = QStringLiteral("u-me");

    // The duplicate "u1" and the empty id are dropped, giving ["u1","u2"], and the fields sit
    // beside kind and recipients.
    QTest::newRow("each recipient once") << pushBody(kPlainKind, {"u1", "u2", "u1", ""}, {{"hours", 7.5}}, me)
                                         << R"({"hours":7.5,"kind":"test_plain","recipients":["u1","u2"]})";
    QTest::newRow("no recipient") << pushBody(kPlainKind, {}, {{"hours", 8}}, me) << "-";
    // A kind that does not exclude the sender keeps the sender as a recipient.
    QTest::newRow("the sender where the kind allows")
        << pushBody(kPlainKind, {me}, {}, me) << R"({"kind":"test_plain","recipients":["u-me"]})";
    QTest::newRow("the sender left out") << pushBody(kNotToSenderKind, {me, "u1"}, {}, me)
                                         << R"({"kind":"test_not_to_sender","recipients":["u1"]})";
    // Dropping the only recipient leaves none, so there is nothing to send.
    QTest::newRow("only the sender") << pushBody(kNotToSenderKind, {me}, {}, me) << "-";
    // "u1" is given but left out, since the server finds the recipients.
    QTest::newRow("the server finds the recipients") << pushBody(kToAdminsKind, {"u1"}, {{"text", "Urlaub 1.–3."}}, me)
                                                     << R"({"kind":"test_to_admins","text":"Urlaub 1.–3."})";
    QTest::newRow("checked and completed") << pushBody(kCheckedKind, {"u1"}, {{"text", "  Stunden bitte \n"}}, me)
                                           << R"({"kind":"test_checked","recipients":["u1"],"text":"Stunden bitte"})";
    // Whitespace trims to empty text, so the check refuses.
    QTest::newRow("the check refuses") << pushBody(kCheckedKind, {"u1"}, {{"text", "   "}}, me) << "-";
    // No registry is provided yet, so lookup by name finds no kind.
    QTest::newRow("unknown kind") << pushBody("spam", {"u1"}, {}, me) << "-";
    // By name over the kinds the areas registered.
    AreaRegistry registry;
    registry.addPushKind(kNotToSenderKind);
    tarnel::provide(&registry);
    QTest::newRow("registered kind by name")
        << pushBody("test_not_to_sender", {"u1", me}, {}, me) << R"({"kind":"test_not_to_sender","recipients":["u1"]})";
    QTest::newRow("unregistered kind by name") << pushBody("test_plain", {"u1"}, {}, me) << "-";
    tarnel::provide<AreaRegistry>(nullptr);
}

void TstFrameRules::pushBodies()
{
    QFETCH(std::optional<QJsonObject>, body);
    QFETCH(QString, expected);
    // compactOrNothing gives "-" for std::nullopt.
    QCOMPARE(tarnel::testing::compactOrNothing(body), expected);
}

// ------------------------------------------------------------------ dialogs

void TstFrameRules::dialogQueue()
{
    // Dialogs queue. The first one shows while the second waits, hence pending 2. dismissIndex
    // points at the button whose role is "cancel". choose(1) runs the second button's action and
    // moves on to the next dialog.
    AppDialog d(nullptr);
    QStringList ran;
    d.show("Löschen?", "Wirklich?",
           {{"Abbrechen", "cancel", [&] { ran << "cancel"; }},
            {"Archivieren", {}, [&] { ran << "archive"; }},
            {"Löschen", {}, [&] { ran << "delete"; }}});
    d.show("Hinweis", "Gespeichert.");
    QCOMPARE(d.pending(), 2);
    QCOMPARE(d.buttons().size(), 3); // all three are offered
    QCOMPARE(d.buttons().at(1).toMap().value("text").toString(), QStringLiteral("Archivieren"));
    QCOMPARE(d.dismissIndex(), 0);
    d.choose(1);
    QCOMPARE(ran, QStringList{"archive"});
    // The next dialog: one OK button, Escape answers it.
    QCOMPARE(d.title(), QStringLiteral("Hinweis"));
    QCOMPARE(d.buttons().size(), 1);
    QCOMPARE(d.buttons().first().toMap().value("text").toString(), QStringLiteral("OK"));
    QCOMPARE(d.dismissIndex(), 0);
    d.dismiss();
    QVERIFY(!d.active());

    // Several buttons without a cancel one: closing is no answer.
    d.show("Wahl", {}, {{"A", {}, [&] { ran << "a"; }}, {"B", {}, [&] { ran << "b"; }}});
    // Two buttons and none with the cancel role give dismissIndex -1, so dismissing closes the
    // dialog and runs no action.
    QCOMPARE(d.dismissIndex(), -1);
    d.dismiss();
    QCOMPARE(ran, QStringList{"archive"});
    QVERIFY(!d.active());
}

// Registers std::optional<QJsonObject> with the meta-type system so the push rows can carry it
// through addColumn and QFETCH.
Q_DECLARE_METATYPE(std::optional<QJsonObject>)

// ------------------------------------------------------------------ area pages

void TstFrameRules::areaPages_data()
{
    // pageFor compares whole segments after dropping the query and fragment. "[id]" stands for
    // exactly one segment. The other mode, a route registered without a page, the mode's root and
    // a mere prefix all give an empty URL.
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("page");
    QTest::newRow("registered page") << "/(sellan)/papierkorb"
                                     << "qrc:/a/TrashRoutes.qml";
    QTest::newRow("with a query and fragment") << "/(sellan)/papierkorb?filter=x#top"
                                               << "qrc:/a/TrashRoutes.qml";
    QTest::newRow("one segment by name") << "/(sellan)/baustellen/42"
                                         << "qrc:/b/ProjectRoutes.qml";
    QTest::newRow("a name stands for one segment only") << "/(sellan)/baustellen/42/fotos"
                                                        << "";
    QTest::newRow("the other mode") << "/(zuvo)/papierkorb"
                                    << "";
    QTest::newRow("a route without page") << "/(sellan)/planung"
                                          << "";
    QTest::newRow("the mode's start") << "/(sellan)"
                                      << "";
    QTest::newRow("a prefix is no match") << "/(sellan)/papier"
                                          << "";
}

void TstFrameRules::areaPages()
{
    QFETCH(QString, route);
    QFETCH(QString, page);
    AreaRegistry registry;
    // Registered without a page, so pageFor leaves it empty.
    registry.addRoute("/(sellan)/planung", "projects");
    registry.addRoute("/(sellan)/papierkorb", "documents", QUrl("qrc:/a/TrashRoutes.qml"));
    registry.addRoute("/(sellan)/baustellen/[id]", "projects", QUrl("qrc:/b/ProjectRoutes.qml"));
    QCOMPARE(registry.pageFor(route).toString(), page);
}

void TstFrameRules::startPageEntriesByModeAndRole()
{
    AreaRegistry registry;
    // Entries and panels are filtered by mode and by role, and an empty role list admits everyone.
    // Registration order is kept, so an admin sees papierkorb before auswertung.
    registry.addNavigation({"Papierkorb", "delete", "/(sellan)/papierkorb", "sellan", {}});
    registry.addNavigation({"Auswertung", "chart", "/(sellan)/auswertung", "sellan", {"admin"}});
    registry.addNavigation({"Stunden", "clock", "/(zuvo)/stunden", "zuvo", {}});
    registry.addStartPanel({QUrl("qrc:/p/TeamStatusPanel.qml"), "sellan", {"admin", "polier"}});
    const auto routes = [](const QList<NavigationSpec> &list) {
        QStringList out;
        for (const NavigationSpec &n : list)
            out << n.route;
        return out;
    };
    QCOMPARE(routes(registry.navigationFor("sellan", "admin")),
             QStringList({"/(sellan)/papierkorb", "/(sellan)/auswertung"}));
    QCOMPARE(routes(registry.navigationFor("sellan", "member")), QStringList{"/(sellan)/papierkorb"});
    QCOMPARE(routes(registry.navigationFor("zuvo", "admin")), QStringList{"/(zuvo)/stunden"});
    QCOMPARE(registry.startPanelsFor("sellan", "polier").size(), 1);
    QCOMPARE(registry.startPanelsFor("sellan", "member").size(), 0);
    QCOMPARE(registry.startPanelsFor("zuvo", "admin").size(), 0);
}

QTEST_GUILESS_MAIN(TstFrameRules)
#include "tst_framerules.moc"
