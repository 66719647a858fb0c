// Pure rules of the host: capability, link-opener scope, route table, descriptor, options.
#include "capability.h"
#include "cli.h"
#include "descriptor.h"
#include "routes.h"
#include "services.h"
#include "frame/registry.h"

#include <QtTest>
#include <pthread.h>
#include <sstream>

using namespace tarnel::host;

// Table-driven QtTest: each name_data() adds columns and rows, and the matching test fetches one
// row per run.
class HostRulesTest : public QObject {
    Q_OBJECT
    // The table as the app builds it: from the routes every area module registers.
    RouteTable m_routes = [] {
        // A private registry filled by the same function the app uses, so the table does not
        // depend on any provided services.
        tarnel::frame::AreaRegistry registry;
        registerAreaModules(registry);
        return RouteTable(registry.routePatterns());
    }();

private slots:
    void capability_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("allowed");
        // Allowed labels are "main" exactly and anything starting with "tarnel-"; the second row
        // has the form of a further window's label.
        QTest::newRow("open url from main") << "plugin:opener|open_url"
                                            << "main" << true;
        QTest::newRow("open url from further window") << "plugin:opener|open_url"
                                                      << "tarnel-1700000000000-3" << true;
        // The prefix alone already counts as matching.
        QTest::newRow("bare prefix matches the pattern") << "plugin:window|close"
                                                         << "tarnel-" << true;
        QTest::newRow("every listed command") << "plugin:webview|create_webview_window"
                                              << "main" << true;
        QTest::newRow("updater listed") << "plugin:updater|download_and_install"
                                        << "main" << true;
        QTest::newRow("label other refused") << "plugin:opener|open_url"
                                             << "other" << false;
        QTest::newRow("label other, window command") << "plugin:window|create"
                                                     << "other" << false;
        QTest::newRow("empty label refused") << "plugin:opener|open_url"
                                             << "" << false;
        // The prefix must start the label; "x-tarnel-1" is refused.
        QTest::newRow("prefix must lead") << "plugin:opener|open_url"
                                          << "x-tarnel-1" << false;
        // Labels are compared case-sensitively, and "main" must match in full.
        QTest::newRow("case matters") << "plugin:opener|open_url"
                                      << "Main" << false;
        QTest::newRow("main is exact") << "plugin:opener|open_url"
                                       << "main2" << false;
        QTest::newRow("unlisted command from main") << "plugin:process|exit"
                                                    << "main" << false;
        QTest::newRow("unlisted fs command") << "plugin:fs|read_file"
                                             << "tarnel-1-1" << false;
        // A trailing blank makes the command unlisted, so commands are matched exactly, without
        // trimming.
        QTest::newRow("command is exact") << "plugin:opener|open_url "
                                          << "main" << false;
    }
    void capability()
    {
        QFETCH(QString, command);
        QFETCH(QString, label);
        QFETCH(bool, allowed);
        const Capability cap = Capability::standard();
        QCOMPARE(cap.allows(command, label), allowed);
        // refusalFor must return an empty text exactly when allows() is true.
        QCOMPARE(refusalFor(cap, command, label).isEmpty(), allowed);
    }

    void capabilityListIsComplete()
    {
        const Capability cap = Capability::standard();
        // Fourteen commands with no duplicates: the set built from the list has the same size as
        // the list.
        QCOMPARE(cap.commands.size(), 14);
        QCOMPARE(QSet<QString>(cap.commands.begin(), cap.commands.end()).size(), 14);
        // An unlisted command and a label that may not call a command get different messages; the
        // exact German texts are part of the contract.
        QCOMPARE(refusalFor(cap, "plugin:fs|read_file", "main"),
                 QString("Die Funktion „plugin:fs|read_file“ ist nicht freigegeben."));
        QCOMPARE(refusalFor(cap, "plugin:opener|open_url", "other"),
                 QString("Das Fenster „other“ darf die Funktion „plugin:opener|open_url“ nicht aufrufen."));
    }

    void openerScope_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        // Only lowercase http and https with "//", mailto and tel are accepted; the rows below
        // cover every other case.
        QTest::newRow("https") << "https://example.com/a?b=c" << true;
        QTest::newRow("http") << "http://example.com" << true;
        QTest::newRow("mailto") << "mailto:info@example.com?subject=Angebot" << true;
        QTest::newRow("tel") << "tel:+4930123456" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("file without slashes") << "file:/home/user/x.sh" << false;
        QTest::newRow("custom scheme") << "tarnel-update://install" << false;
        QTest::newRow("another custom scheme") << "steam://run/1" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
        QTest::newRow("ftp") << "ftp://example.com" << false;
        // Without "//", an http URL is refused.
        QTest::newRow("http without slashes") << "http:example.com" << false;
        // Upper-case schemes are refused, so scheme matching is case-sensitive.
        QTest::newRow("upper-case scheme") << "HTTPS://example.com" << false;
        QTest::newRow("relative") << "/kontakte" << false;
        QTest::newRow("empty") << "" << false;
        // No trimming: a leading blank or a trailing newline is enough to refuse the URL.
        QTest::newRow("leading blank") << " https://example.com" << false;
        QTest::newRow("control character") << "https://example.com/\n" << false;
    }
    void openerScope()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(openerScopeAllows(url), allowed);
    }

    void toWebPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("web");
        // Expected web forms, including the edge cases that toWebPath keeps unchanged.
        QTest::newRow("group removed") << "/(sellan)/kontakte"
                                       << "/kontakte";
        QTest::newRow("query kept") << "/(sellan)/baustellen?tab=zeitleiste"
                                    << "/baustellen?tab=zeitleiste";
        QTest::newRow("group only") << "/(sellan)"
                                    << "/";
        QTest::newRow("group with query only") << "/(zuvo)?x=1"
                                               << "/?x=1";
        QTest::newRow("several groups") << "/(a)/x/(b)/y"
                                        << "/x/y";
        QTest::newRow("no group") << "/shared/abc"
                                  << "/shared/abc";
        QTest::newRow("root") << "/"
                              << "/";
        // Parentheses that do not fill a whole segment are not a group.
        QTest::newRow("brackets inside a segment stay") << "/a(b)/c"
                                                        << "/a(b)/c";
        QTest::newRow("dynamic segment stays") << "/(sellan)/baustellen/[id]"
                                               << "/baustellen/[id]";
        // Text after '?' is never changed, even when it looks like a group segment.
        QTest::newRow("parentheses in the query stay") << "/x?q=/(y)"
                                                       << "/x?q=/(y)";
    }
    void toWebPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, web);
        QCOMPARE(tarnel::host::toWebPath(path), web);
    }

    void routeResolution_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("asset");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("pattern");
        // Each row gives the input, whether it is known and whether it is an asset, then the
        // expected path and pattern.
        QTest::newRow("root") << "/" << true << false << "/"
                              << "/";
        // A web path resolves to the grouped pattern but keeps its own, group-free path.
        QTest::newRow("web path") << "/kontakte" << true << false << "/kontakte"
                                  << "/(sellan)/kontakte";
        QTest::newRow("grouped path with query")
            << "/(sellan)/baustellen?tab=zeitleiste" << true << false << "/(sellan)/baustellen?tab=zeitleiste"
            << "/(sellan)/baustellen";
        QTest::newRow("shared link") << "/shared/abc" << true << false << "/shared/abc"
                                     << "/shared/[token]";
        QTest::newRow("zuvo project") << "/(zuvo)/unternehmen/42" << true << false << "/(zuvo)/unternehmen/42"
                                      << "/(zuvo)/unternehmen/[id]";
        // A trailing "index" names its parent, so the resolved path drops it.
        QTest::newRow("group root via index") << "/(sellan)/index" << true << false << "/(sellan)"
                                              << "/(sellan)";
        QTest::newRow("trailing slash") << "/kontakte/" << true << false << "/kontakte"
                                        << "/(sellan)/kontakte";
        QTest::newRow("no leading slash") << "kontakte" << true << false << "/kontakte"
                                          << "/(sellan)/kontakte";
        QTest::newRow("fragment dropped") << "/kontakte#x" << true << false << "/kontakte"
                                          << "/(sellan)/kontakte";
        QTest::newRow("favicon is the icon") << "/favicon.ico" << true << true << "/favicon.ico"
                                             << "/favicon.ico";
        QTest::newRow("unknown → start") << "/gibtsnicht" << false << false << "/"
                                         << "/";
        // A path that names a group must match that group exactly, so "/(zuvo)/kontakte" is
        // unknown.
        QTest::newRow("wrong group → start") << "/(zuvo)/kontakte" << false << false << "/"
                                             << "/";
        QTest::newRow("too deep → start") << "/shared/abc/def" << false << false << "/"
                                          << "/";
        QTest::newRow("shared without token → start") << "/shared" << false << false << "/"
                                                      << "/";
        // Empty input becomes "/" with no segments, which matches the root pattern, so it counts
        // as known rather than as a fallback.
        QTest::newRow("empty → start") << "" << true << false << "/"
                                       << "/";
    }
    void routeResolution()
    {
        QFETCH(QString, input);
        QFETCH(bool, known);
        QFETCH(bool, asset);
        QFETCH(QString, path);
        QFETCH(QString, pattern);
        const ResolvedRoute r = m_routes.resolve(input);
        QCOMPARE(r.known, known);
        QCOMPARE(r.kind == ResolvedRoute::Kind::Asset, asset);
        QCOMPARE(r.path, path);
        QCOMPARE(r.pattern, pattern);
    }

    void routeParametersAndIcon()
    {
        // Tests the "[id]" parameter and a percent-encoded query value decoded to "a b".
        const ResolvedRoute r = m_routes.resolve("/(sellan)/baustellen/p1?tab=material&shop=bestellungen&q=a%20b");
        QCOMPARE(r.params.value("id").toString(), QString("p1"));
        QCOMPARE(r.query.value("tab").toString(), QString("material"));
        QCOMPARE(r.query.value("shop").toString(), QString("bestellungen"));
        QCOMPARE(r.query.value("q").toString(), QString("a b"));
        QCOMPARE(m_routes.resolve("/shared/abc").params.value("token").toString(), QString("abc"));

        // The icon is a real packaged image.
        const ResolvedRoute icon = m_routes.resolve("/favicon.ico");
        // The asset URL "qrc:/…" is opened as the resource path ":/…".
        QFile f(":" + QUrl(icon.assetUrl).path());
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(icon.assetUrl));
        QVERIFY(f.readAll().contains("<svg"));
    }

    void descriptorValues()
    {
        // These are the fixed values of the shipped descriptor, checked one by one.
        const AppDescriptor d = buildDescriptor();
        QCOMPARE(d.productName, QString("Tarnel"));
        QCOMPARE(d.version, QString("1.0.7"));
        QCOMPARE(d.description, QString("Tarnel — Die App fürs Handwerk"));
        QVERIFY(d.identifier.endsWith(".desktop"));
        QCOMPARE(d.updater.windowsInstallMode, QString("passive"));
        QCOMPARE(d.updater.endpoints, QStringList{"/tarnel-storage/desktop/latest.json"});
        QCOMPARE(d.windows.size(), 1);
        const WindowDescriptor &m = d.mainWindow();
        QCOMPARE(m.label, QString("main"));
        QCOMPARE(m.title, QString("Tarnel — Die App fürs Handwerk"));
        QCOMPARE(m.size, QSize(1280, 800));
        QCOMPARE(m.minimumSize, QSize(900, 600));
        QVERIFY(!m.centered);
    }

    void descriptorValidation_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("version") << 0;
        QTest::newRow("identifier not ending in desktop") << 1;
        QTest::newRow("no main window") << 2;
        QTest::newRow("window below its minimum") << 3;
        QTest::newRow("start page not packaged") << 4;
    }
    void descriptorValidation()
    {
        QFETCH(int, fault);
        // Each case breaks exactly one rule of the standard descriptor, and validateDescriptor
        // must throw DescriptorError for it.
        AppDescriptor d = standardDescriptor();
        switch (fault) {
        case 0:
            d.version = "1.0";
            break;
        case 1:
            d.identifier = "de.tarnel.app";
            break;
        case 2:
            // Renaming the only window leaves no window labelled "main".
            d.windows.front().label = "tarnel-1";
            break;
        case 3:
            // A width of 800 is below the minimum width of 900.
            d.windows.front().size = QSize(800, 800);
            break;
        case 4:
            d.startPage = "qrc:/qt/qml/Tarnel/Host/qml/Missing.qml";
            break;
        }
        QVERIFY_THROWS_EXCEPTION(DescriptorError, validateDescriptor(d));
    }

    void descriptorBuiltOnLargeStack()
    {
        std::optional<AppDescriptor> out;
        std::ostringstream err;
        size_t stack = 0;
        // The builder reads its own thread's stack size through pthread_getattr_np, proving that
        // it ran on the worker with at least kDescriptorStackSize.
        const int status = buildDescriptorOnWorker(
            [&] {
                pthread_attr_t attr;
                pthread_getattr_np(pthread_self(), &attr);
                pthread_attr_getstacksize(&attr, &stack);
                pthread_attr_destroy(&attr);
                return buildDescriptor();
            },
            out, err);
        QCOMPARE(status, 0);
        QVERIFY(out.has_value());
        QCOMPARE(out->productName, QString("Tarnel"));
        QVERIFY(err.str().empty());
        QVERIFY2(stack >= kDescriptorStackSize, qPrintable(QString::number(stack)));
        // 8388608 is 8 × 1024 × 1024, the 8 MiB the worker asks for.
        QCOMPARE(kDescriptorStackSize, size_t(8388608));
    }

    void descriptorFailureExits101()
    {
        std::optional<AppDescriptor> out;
        std::ostringstream err;
        const int status =
            buildDescriptorOnWorker([]() -> AppDescriptor { throw DescriptorError{"Kennung fehlt"}; }, out, err);
        QCOMPARE(status, 101);
        QVERIFY(!out.has_value());
        const std::string line = err.str();
        QCOMPARE(std::count(line.begin(), line.end(), '\n'), 1);
        QVERIFY(line.find("Anwendungskontext") != std::string::npos);
        QVERIFY(line.find("Kennung fehlt") != std::string::npos);

        std::ostringstream err2;
        // Any other exception also gives 101.
        QCOMPARE(buildDescriptorOnWorker([]() -> AppDescriptor { throw std::runtime_error("x"); }, out, err2), 101);
    }

    void threadThatCannotBeCreated()
    {
        std::optional<AppDescriptor> out;
        std::ostringstream err;
        bool ran = false;
        // No system hands out a stack this large.
        const int status = buildDescriptorOnWorker(
            [&] {
                ran = true;
                return buildDescriptor();
            },
            out, err, size_t(1) << 60);
        QCOMPARE(status, 101);
        QVERIFY(!ran);
        QCOMPARE(err.str(), std::string("unable to create thread with 8MiB stack\n"));
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("anonKey");
        QTest::addColumn<bool>("selfTest");
        QTest::addColumn<int>("ignored");
        // Separate values after "--backend" and "--anon-key"; with no "--route", the route stays
        // empty.
        QTest::newRow("demo arguments") << QStringList{"tarnel", "--backend", "http://127.0.0.1:54321", "--anon-key",
                                                       "anon-x"}
                                        << ""
                                        << "http://127.0.0.1:54321"
                                        << "anon-x" << false << 0;
        // "--name=value" works like the separate form, and "--self-test" is a flag that takes no
        // value.
        QTest::newRow("route and equals form")
            << QStringList{"tarnel", "--route=/kontakte", "--self-test"} << "/kontakte"
            << ""
            << "" << true << 0;
        // A grouped route with a query passes through unchanged; the unknown arguments around it
        // are expected to give two ignored entries.
        QTest::newRow("unknown options kept apart")
            << QStringList{"tarnel", "--bogus", "--route", "/(sellan)/baustellen?tab=zeitleiste", "-x", "stray"}
            << "/(sellan)/baustellen?tab=zeitleiste"
            << ""
            << "" << false << 2;
        // A final "--route" without a value counts as one ignored entry and leaves the route
        // empty.
        QTest::newRow("missing value") << QStringList{"tarnel", "--backend", "http://b", "--route"} << ""
                                       << "http://b"
                                       << "" << false << 1;
    }
    void options()
    {
        QFETCH(QStringList, args);
        const Options o = parseOptions(args);
        QTEST(o.route, "route");
        QTEST(o.backend, "backend");
        QTEST(o.anonKey, "anonKey");
        QTEST(o.selfTest, "selfTest");
        QTEST(int(o.ignored.size()), "ignored");
    }
};

// QTEST_GUILESS_MAIN uses a QCoreApplication; none of these tests needs a GUI, and the qrc
// resource is still readable.
QTEST_GUILESS_MAIN(HostRulesTest)
#include "tst_host_rules.moc"
