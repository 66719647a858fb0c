// The host at work: windows of one engine, the host functions behind the capability rule,
// `Host` as QML sees it, and the services windows share.
#include "core/kvstore.h"
#include "descriptor.h"
#include "fonts.h"
#include "hostservice.h"
#include "services.h"
#include "core/appdialog.h"
#include "core/errorreporting.h"
#include "core/services.h"
#include "tarnel_qml_plugins.h"

#include <QDesktopServices>
#include <QIcon>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QtTest>

using namespace tarnel::host;

// Drives one QML engine and one HostService over a shared AppServices store through the host's
// window and capability behaviour, using Qt Test. initTestCase builds the services, engine and
// HostService in that order. It sends every tested URL scheme to a UrlRecorder, so nothing reaches
// a real system handler. The test functions share one fixture, and the "main" window can persist
// between them. cleanup deletes every other window, clears the recorded URLs and puts back the
// real clock. Helpers create the main window on demand, find the routed page item, register
// windows under chosen labels, and evaluate JavaScript inside items that import Tarnel.Host and
// Tarnel.Core.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Every URL QDesktopServices handed over for a registered scheme, in arrival order; tests
    // check its size and contents, and cleanup empties it after each test function.
    QList<QUrl> opened;
public slots:
    // The slot's name matches the "open" passed to setUrlHandler, so Qt calls it with the URL
    // instead of launching a system handler.
    void open(const QUrl &url) { opened << url; }
};

// Qt Test makes one instance and runs every private slot on it, so the engine, the service and a
// surviving "main" window carry over from test to test.
class HostWindowsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Owns the key-value store file inside m_dir; it is created first and destroyed last, after
    // the engine and HostService that use it.
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<QQmlEngine> m_engine;
    // Built over m_engine, so cleanupTestCase resets it before the engine.
    std::unique_ptr<HostService> m_service;
    UrlRecorder m_urls;

    // Reuses "main" when it exists, otherwise builds it at route "/"; a failure aborts the whole
    // run with qFatal, because later tests assume the window exists.
    QQuickWindow *mainWindow()
    {
        if (QQuickWindow *w = m_service->window("main"))
            return w;
        QString error;
        QQuickWindow *w = m_service->createMainWindow("/", &error);
        if (!w)
            qFatal("main window: %s", qPrintable(error));
        return w;
    }

    // The page item shown inside a window (it carries the route).
    static QQuickItem *findPage(QQuickItem *item)
    {
        // Depth-first: a child's descendants are searched before its later siblings, and the first
        // item with a valid "route" property wins.
        for (QQuickItem *child : item->childItems()) {
            if (child->property("route").isValid())
                return child;
            if (QQuickItem *found = findPage(child))
                return found;
        }
        // Null when no item in the tree carries a route.
        return nullptr;
    }
    // A null window yields null instead of dereferencing it.
    static QQuickItem *page(QQuickWindow *w) { return w ? findPage(w->contentItem()) : nullptr; }

    // A window labelled `label` that the host did not create with that label: a stand-in for
    // a page posing as an unexpected window.
    QQuickWindow *adoptedWindow(const QString &label)
    {
        // Builds a plain window in the test engine that the host did not create from the
        // descriptor; the item named "inner" lets hostFromQml call Host from inside it.
        QQmlComponent c(m_engine.get());
        c.setData(
            "import QtQuick\nimport Tarnel.Host\nWindow { width: 100; height: 100; Item { objectName: 'inner' } }",
            QUrl("qrc:/test/Adopted.qml"));
        // The cast is null when the inline QML fails to compile or create, and the component's
        // error is then printed by qFatal.
        auto *w = qobject_cast<QQuickWindow *>(c.create());
        if (!w)
            qFatal("%s", qPrintable(c.errorString()));
        // After this call, host functions treat callers in `w` as `label`; tests pass "other",
        // which the capability rule refuses.
        m_service->adoptWindow(w, label);
        return w;
    }

    // An item inside `w` whose file imports the host and the store, as a screen's would.
    QQuickItem *probe(QQuickWindow *w)
    {
        // The label property binds Host.windowLabel; the Connections handler copies each changed
        // key's value into seen, using "" when the key no longer exists.
        QQmlComponent c(m_engine.get());
        c.setData("import QtQuick\nimport Tarnel.Host\nimport Tarnel.Core\nItem {\n"
                  "  property string seen\n"
                  "  property string label: Host.windowLabel\n"
                  "  Connections { target: KvStore; function onChanged(key) { seen = KvStore.get(key) || \"\" } }\n"
                  "}",
                  QUrl("qrc:/test/Probe.qml"));
        auto *item = qobject_cast<QQuickItem *>(c.create());
        if (!item)
            qFatal("%s", qPrintable(c.errorString()));
        // setParentItem places the probe inside the page visually, and setParent makes the page
        // own it, so a window that is deleted also deletes the probes it still holds.
        item->setParentItem(page(w));
        item->setParent(page(w));
        return item;
    }

    // Runs `expr` in the scope's QML context with `scope` as its object, so names like Host
    // resolve as they would in that item's own file.
    static QVariant evalIn(QObject *scope, const QString &expr)
    {
        QQmlExpression e(qmlContext(scope), scope, expr);
        const QVariant v = e.evaluate();
        // An error is only logged; the value is still returned, so the caller's comparison is what
        // fails.
        if (e.hasError())
            qWarning("%s", qPrintable(e.error().toString()));
        return v;
    }

    // Deletes the windows directly instead of going through closeWindow, so no capability check
    // applies and "main" is the only window kept.
    void closeAllButMain()
    {
        for (const QString &l : m_service->labels())
            if (l != "main")
                delete m_service->window(l);
    }

private slots:
    // Runs once, before the first test function.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The store file lives in the temporary directory, so every run starts with an empty
        // store.
        m_services = std::make_unique<AppServices>(ServiceOptions{m_dir.filePath("kv.sqlite"), {}, {}});
        m_engine = std::make_unique<QQmlEngine>();
        // Lets Tarnel.Host, Tarnel.Core and Tarnel.Frame resolve from the compiled-in resources
        // under qrc:/qt/qml.
        m_engine->addImportPath("qrc:/qt/qml");
        m_service = std::make_unique<HostService>(m_engine.get(), buildDescriptor());
        // Registers the HostService through tarnel::provide, next to the services that AppServices
        // set up, so code that looks it up finds this instance.
        tarnel::provide(m_service.get());
        // The refused schemes file and tarnel-x are routed to the recorder too, so a refusal that
        // leaked through would appear in m_urls.opened.
        for (const char *scheme : {"http", "https", "mailto", "tel", "file", "tarnel-x"})
            QDesktopServices::setUrlHandler(scheme, &m_urls, "open");
    }

    void cleanupTestCase()
    {
        // Handlers are removed before m_urls goes away with the fixture.
        for (const char *scheme : {"http", "https", "mailto", "tel", "file", "tarnel-x"})
            QDesktopServices::unsetUrlHandler(scheme);
        // Teardown is the reverse of setup: the service before the engine it uses, and the store
        // last.
        m_service.reset();
        m_engine.reset();
        m_services.reset();
    }

    // Runs after each test function and after each data row.
    void cleanup()
    {
        closeAllButMain();
        m_urls.opened.clear();
        // Undoes the fixed clock that furtherWindowsSameMillisecond installs.
        m_service->setClock([] { return QDateTime::currentMSecsSinceEpoch(); });
    }

    void packagedFontsAndIcon()
    {
        // Fonts and the icon come out of the executable's resources, not from the system.
        const QStringList families = registerPackagedFonts();
        // On failure the message lists the families that were actually registered.
        QVERIFY2(families.contains("Inter"), qPrintable(families.join(',')));
        QVERIFY2(families.contains(kIconFontFamily), qPrintable(families.join(',')));
        const QIcon icon(":/qt/qml/Tarnel/Host/assets/tarnel-icon.svg");
        const QImage img = icon.pixmap(64, 64).toImage();
        QCOMPARE(img.size(), QSize(64, 64));
        // A pixel in the upper middle must be non-transparent, which shows the SVG drew something
        // rather than an empty 64×64 image.
        QVERIFY(img.pixelColor(32, 12).alpha() > 0);
    }

    void mainWindowFromDescriptor()
    {
        QString error;
        // Uses an explicit route instead of mainWindow() so the page's route can be checked; title
        // and both sizes are expected to come from the descriptor.
        QQuickWindow *w = m_service->createMainWindow("/kontakte", &error);
        QVERIFY2(w, qPrintable(error));
        QCOMPARE(m_service->labelOf(w), QString("main"));
        QCOMPARE(w->title(), QString("Tarnel — Die App fürs Handwerk"));
        QCOMPARE(w->size(), QSize(1280, 800));
        QCOMPARE(w->minimumSize(), QSize(900, 600));
        QVERIFY(w->isVisible());
        QQuickItem *p = page(w);
        QVERIFY(p);
        QCOMPARE(p->property("route").toString(), QString("/kontakte"));
        // Deleting the window removes it from the host, which the check at the end of this test
        // confirms.
        delete w;
        // The placeholder (shown where no frame is built) names its route.
        m_service->setContentPage(QUrl(QStringLiteral("qrc:/qt/qml/Tarnel/Core/qml/RoutePlaceholderPage.qml")));
        // The guard puts back the default content page even when a QVERIFY below returns early.
        auto restore = qScopeGuard([this] { m_service->setContentPage(HostService::contentPage()); });
        w = m_service->createMainWindow("/kontakte", &error);
        QVERIFY2(w, qPrintable(error));
        p = page(w);
        QVERIFY(p);
        bool named = false;
        // Passes if any descendant's "text" mentions the route, wherever the placeholder puts it.
        for (QObject *o : p->findChildren<QObject *>())
            named |= o->property("text").toString().contains("/kontakte");
        QVERIFY(named);
        delete w;
        QVERIFY(!m_service->window("main"));
    }

    void unknownRouteShowsStart()
    {
        // The warning must be emitted, or the test fails; it also keeps that expected warning out
        // of the failure log.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unbekannte Route"));
        QQuickWindow *w = m_service->createMainWindow("/gibtsnicht");
        QVERIFY(w);
        // Both the window and its page fall back to "/" for an unknown route.
        QCOMPARE(w->property("route").toString(), QString("/"));
        QCOMPARE(page(w)->property("route").toString(), QString("/"));
    }

    void furtherWindowsSameMillisecond()
    {
        // Pins the clock at 1700000000123, so both labels share the timestamp and only the suffix
        // after it can tell them apart.
        m_service->setClock([] { return qint64(1700000000123); });
        QQuickWindow *main = mainWindow();
        const tarnel::Result<QVariant> a = m_service->openNewWindow("main", "/(sellan)/baustellen?tab=zeitleiste");
        QVERIFY2(a.ok(), qPrintable(a.message()));
        // The second window is opened from the first further window, in the same millisecond.
        const tarnel::Result<QVariant> b = m_service->openNewWindow(a.value().toString(), "/kontakte");
        QVERIFY2(b.ok(), qPrintable(b.message()));
        // Labels take the form tarnel-<milliseconds>-<digits>; a label like
        // "tarnel-1700000000123-2" matches.
        const QRegularExpression form("^tarnel-1700000000123-\\d+$");
        QVERIFY(form.match(a.value().toString()).hasMatch());
        QVERIFY(form.match(b.value().toString()).hasMatch());
        QVERIFY(a.value() != b.value());
        // main plus the two further windows.
        QCOMPARE(m_service->labels().size(), 3);

        QQuickWindow *w = m_service->window(a.value().toString());
        QCOMPARE(w->title(), QString("Tarnel"));
        QCOMPARE(w->size(), QSize(1280, 800));
        QCOMPARE(w->minimumSize(), QSize(900, 600));
        // The offset is measured between the centre of the window frame and the centre of the
        // screen's available area; a manhattan length of at most 4 absorbs rounding, so an offset
        // of (2,-2) still passes.
        const QPoint off = w->frameGeometry().center() - w->screen()->availableGeometry().center();
        QVERIFY2(off.manhattanLength() <= 4, qPrintable(QString("%1,%2").arg(off.x()).arg(off.y())));
        // The route reaches the page verbatim, including its group segment and its query string.
        QCOMPARE(page(w)->property("route").toString(), QString("/(sellan)/baustellen?tab=zeitleiste"));
        QCOMPARE(page(m_service->window(b.value().toString()))->property("route").toString(), QString("/kontakte"));
        QVERIFY(main->isVisible());
    }

    // Three paths that must not open a window: no such route, a file-like asset path, and a route
    // written under a group it does not belong to.
    void onlyRoutesOpenWindows_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown") << "/gibtsnicht";
        QTest::newRow("asset") << "/favicon.ico";
        QTest::newRow("wrong group") << "/(zuvo)/kontakte";
    }
    void onlyRoutesOpenWindows()
    {
        QFETCH(QString, path);
        mainWindow();
        // The label count is taken before the call, to show a refused path adds no window.
        const int before = m_service->labels().size();
        const tarnel::Result<QVariant> r = m_service->openNewWindow("main", path);
        QVERIFY(!r.ok());
        QVERIFY(r.message().startsWith("Diese Seite gibt es nicht"));
        QCOMPARE(m_service->labels().size(), before);
    }

    // "further" and "@file" are resolved to real values in hostFunctions; an empty caller names no
    // known window and is reported as „(unbekannt)“.
    void hostFunctions_data()
    {
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("arg");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error"); // start of the error text
        QTest::newRow("https from main") << "main"
                                         << "openUrl"
                                         << "https://example.com/x" << true << "";
        QTest::newRow("http from main") << "main"
                                        << "openUrl"
                                        << "http://example.com" << true << "";
        QTest::newRow("mailto from further window") << "further"
                                                    << "openUrl"
                                                    << "mailto:a@example.com" << true << "";
        QTest::newRow("tel from further window") << "further"
                                                 << "openUrl"
                                                 << "tel:+49301234" << true << "";
        QTest::newRow("file refused") << "main"
                                      << "openUrl"
                                      << "file:///etc/passwd" << false << "Diese Adresse darf nicht";
        QTest::newRow("custom scheme refused") << "main"
                                               << "openUrl"
                                               << "tarnel-x://run" << false << "Diese Adresse darf nicht";
        QTest::newRow("label other refused") << "other"
                                             << "openUrl"
                                             << "https://example.com" << false << "Das Fenster „other“";
        QTest::newRow("unknown window refused") << ""
                                                << "openUrl"
                                                << "https://example.com" << false << "Das Fenster „(unbekannt)“";
        QTest::newRow("other cannot open windows") << "other"
                                                   << "openNewWindow"
                                                   << "/kontakte" << false << "Das Fenster „other“";
        QTest::newRow("other cannot retitle") << "other"
                                              << "setWindowTitle"
                                              << "X" << false << "Das Fenster „other“";
        QTest::newRow("other cannot close main") << "other"
                                                 << "closeWindow"
                                                 << "main" << false << "Das Fenster „other“";
        QTest::newRow("update check not yet") << "main"
                                              << "checkUpdate"
                                              << "" << false << "Die Aktualisierung ist noch nicht verfügbar.";
        QTest::newRow("update install not yet") << "further"
                                                << "installUpdate"
                                                << "" << false << "Die Aktualisierung ist noch nicht verfügbar.";
        QTest::newRow("update from other refused first") << "other"
                                                         << "downloadUpdate"
                                                         << "" << false << "Das Fenster „other“";
        QTest::newRow("reveal existing file") << "main"
                                              << "revealItemInDir"
                                              << "@file" << true << "";
        QTest::newRow("reveal missing file") << "main"
                                             << "revealItemInDir"
                                             << "/nicht/da.pdf" << false << "Die Datei wurde nicht gefunden";
        QTest::newRow("reveal relative path") << "main"
                                              << "revealItemInDir"
                                              << "da.pdf" << false << "Die Datei wurde nicht gefunden";
        QTest::newRow("restart from other refused") << "other"
                                                    << "restart"
                                                    << "" << false << "Das Fenster „other“";
    }
    // Each row opens main, one further window and an adopted "other" window, dispatches one host
    // call, and checks the result, the URLs that were opened, and that nothing changes when the
    // call is refused.
    void hostFunctions()
    {
        QFETCH(QString, caller);
        QFETCH(QString, call);
        QFETCH(QString, arg);
        QFETCH(bool, ok);
        QFETCH(QString, error);

        if (arg == "@file") {
            // A real empty file whose name contains a space, so revealing it must find it and show
            // its folder.
            arg = m_dir.filePath("Rechnung 2026-001.pdf");
            QFile file(arg);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QQuickWindow *main = mainWindow();
        // Each row opens a new further window; cleanup deletes it afterwards.
        const tarnel::Result<QVariant> f = m_service->openNewWindow("main", "/kontakte");
        QVERIFY(f.ok());
        QQuickWindow *other = adoptedWindow("other");
        // The placeholder is swapped for the label the host just generated.
        if (caller == "further")
            caller = f.value().toString();
        const QStringList before = m_service->labels();
        const QString mainTitle = main->title();

        // Refusals by the capability and the opener scope are also logged.
        if (error.startsWith("Das Fenster") || error.startsWith("Diese Adresse"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[Host\\]"));
        // Each branch below overwrites this value; an unknown call name fails the row.
        tarnel::Result<QVariant> r = tarnel::Result<QVariant>(QVariant());
        // setWindowTitle always targets "main", and closeWindow targets the row's argument, so
        // "other" attempts to change the main window.
        if (call == "openUrl")
            r = m_service->openUrl(caller, arg);
        else if (call == "openNewWindow")
            r = m_service->openNewWindow(caller, arg);
        else if (call == "setWindowTitle")
            r = m_service->setWindowTitle(caller, "main", arg);
        else if (call == "closeWindow")
            r = m_service->closeWindow(caller, arg);
        else if (call == "checkUpdate")
            r = m_service->checkUpdate(caller);
        else if (call == "downloadUpdate")
            r = m_service->downloadUpdate(caller);
        else if (call == "installUpdate")
            r = m_service->installUpdate(caller);
        else if (call == "revealItemInDir")
            r = m_service->revealItemInDir(caller, arg);
        else if (call == "restart")
            r = m_service->restart(caller);
        else
            QFAIL("unknown call");
        // Lets any work the host posted to the event loop run before the checks.
        QCoreApplication::processEvents();

        QCOMPARE(r.ok(), ok);
        // An empty expected error means the message must be empty as well.
        if (error.isEmpty())
            QVERIFY2(r.message().isEmpty(), qPrintable(r.message()));
        else
            QVERIFY2(r.message().startsWith(error), qPrintable(r.message()));
        if (call == "openUrl") {
            // An allowed URL is opened exactly once and reaches the handler unchanged.
            QCOMPARE(m_urls.opened.size(), ok ? 1 : 0);
            if (ok)
                QCOMPARE(m_urls.opened.front().toString(), arg);
        } else if (call == "revealItemInDir" && ok) {
            // The folder is shown, the file itself is never opened.
            QCOMPARE(m_urls.opened, QList<QUrl>{QUrl::fromLocalFile(m_dir.path())});
        } else {
            // Every other call, allowed or refused, must open no URL at all.
            QVERIFY(m_urls.opened.isEmpty());
        }
        // Covers the retitle and close attempts from "other": labels, the main title and main's
        // visibility all stay as they were.
        if (!ok) {
            // A refused call changes nothing.
            QCOMPARE(m_service->labels(), before);
            QCOMPARE(main->title(), mainTitle);
            QVERIFY(main->isVisible());
        }
        // Only "other" is deleted here; cleanup removes the further window.
        delete other;
    }

    void windowFunctions()
    {
        QQuickWindow *main = mainWindow();
        const QString label = m_service->openNewWindow("main", "/kontakte").value().toString();
        QQuickWindow *w = m_service->window(label);
        // An empty target means the caller's own window; naming "main" lets a further window
        // retitle the main window.
        QVERIFY(m_service->setWindowTitle(label, {}, "Kontakte").ok());
        QCOMPARE(w->title(), QString("Kontakte"));
        QVERIFY(m_service->setWindowTitle(label, "main", "Haupt").ok());
        QCOMPARE(main->title(), QString("Haupt"));
        // Puts back the descriptor's title on the window that carries over into later tests.
        m_service->setWindowTitle("main", {}, "Tarnel — Die App fürs Handwerk");
        // Moving to the origin first makes the change caused by centerWindow observable.
        w->setPosition(0, 0);
        QVERIFY(m_service->centerWindow("main", label).ok());
        QVERIFY(w->position() != QPoint(0, 0));
        QVERIFY(m_service->focusWindow("main", label).ok());
        // A label of the right form that no window has is refused with this exact message.
        const tarnel::Result<QVariant> missing = m_service->focusWindow("main", "tarnel-0-0");
        QVERIFY(!missing.ok());
        QCOMPARE(missing.message(), QString("Das Fenster „tarnel-0-0“ gibt es nicht."));

        // The QPointer becomes null once the window is destroyed; destruction can come later than
        // the close, hence QTRY_VERIFY.
        QPointer<QQuickWindow> guard(w);
        QSignalSpy closed(m_service.get(), &HostService::windowClosed);
        // windowClosed fires once and the label is gone right away, even before the window object
        // has been deleted.
        QVERIFY(m_service->closeWindow(label, {}).ok());
        QCOMPARE(closed.count(), 1);
        QVERIFY(!m_service->labels().contains(label));
        QTRY_VERIFY(guard.isNull());
        QVERIFY(main->isVisible());
    }

    void userClosingAWindowForgetsIt()
    {
        mainWindow();
        const QString label = m_service->openNewWindow("main", "/kontakte").value().toString();
        QPointer<QQuickWindow> w = m_service->window(label);
        // Closing as a user would, through QWindow::close instead of the host; the host still
        // drops the label and the window is destroyed, which may take event processing.
        w->close();
        QTRY_VERIFY(!m_service->labels().contains(label));
        QTRY_VERIFY(w.isNull());
    }

    void pageStartUpMayCallTheHost()
    {
        // A page's own start-up code runs while its window is being built; the host must
        // already know that window.
        const QString pagePath = m_dir.filePath("StartPage.qml");
        QFile f(pagePath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The page reads Host.windowLabel both once in onCompleted and through a binding, and
        // calls checkUpdate, which must answer with the "noch nicht" refusal seen in
        // hostFunctions.
        f.write("import QtQuick\nimport Tarnel.Host\nItem {\n"
                "  property string route\n"
                "  property string bound: Host.windowLabel\n"
                "  property string atStart\n"
                "  property bool checked\n"
                "  Component.onCompleted: { atStart = Host.windowLabel; checked = "
                "Host.checkUpdate().error.message.indexOf('noch nicht') >= 0 }\n"
                "}\n");
        f.close();
        // The guard restores the default page after the test, even when it fails early.
        m_service->setContentPage(QUrl::fromLocalFile(pagePath));
        auto restore = qScopeGuard([this] { m_service->setContentPage(HostService::contentPage()); });
        // An existing main window is removed so createMainWindow builds a fresh one with the new
        // page.
        if (QQuickWindow *old = m_service->window("main"))
            delete old;
        QQuickWindow *w = m_service->createMainWindow("/kontakte");
        QVERIFY(w);
        QQuickItem *p = page(w);
        QVERIFY(p);
        // onCompleted already saw "main", so the host registers the label before the page finishes
        // loading.
        QCOMPARE(p->property("atStart").toString(), QString("main"));
        QCOMPARE(p->property("bound").toString(), QString("main"));
        QCOMPARE(p->property("route").toString(), QString("/kontakte"));
        QVERIFY(p->property("checked").toBool());
        // Leaves no main window; the next test's mainWindow() creates a new one.
        delete w;
    }

    void hostFromQml()
    {
        QQuickWindow *main = mainWindow();
        QQuickItem *p = probe(main);
        QCOMPARE(evalIn(p, "Host.isDesktopHost").toBool(), true);
        QCOMPARE(evalIn(p, "Host.windowLabel").toString(), QString("main"));
        // The probe was created outside any window; its binding followed it into "main".
        QCOMPARE(p->property("label").toString(), QString("main"));
        // The group segment is dropped: '/(sellan)/baustellen?tab=zeitleiste' becomes
        // '/baustellen?tab=zeitleiste'.
        QCOMPARE(evalIn(p, "Host.toWebPath('/(sellan)/baustellen?tab=zeitleiste')").toString(),
                 QString("/baustellen?tab=zeitleiste"));
        // An unknown path resolves to "/", and a known path reports its full pattern including the
        // group.
        QCOMPARE(evalIn(p, "Host.resolveRoute('/nix').path").toString(), QString("/"));
        QCOMPARE(evalIn(p, "Host.resolveRoute('/kontakte').pattern").toString(), QString("/(sellan)/kontakte"));
        QCOMPARE(evalIn(p, "Host.openUrl('https://example.com').ok").toBool(), true);
        QCOMPARE(m_urls.opened.size(), 1);

        // From QML, openNewWindow takes only the path and uses the probe's window as the opener;
        // the result's value field is the new label.
        const QString label = evalIn(p, "Host.openNewWindow('/kontakte').value").toString();
        QVERIFY(label.startsWith("tarnel-"));
        // A probe in the further window sees that window's label, and setWindowTitle without a
        // target retitles its own window.
        QQuickItem *further = probe(m_service->window(label));
        QCOMPARE(evalIn(further, "Host.windowLabel").toString(), label);
        QVERIFY(evalIn(further, "Host.setWindowTitle('Zweites').ok").toBool());
        QCOMPARE(m_service->window(label)->title(), QString("Zweites"));
        // The further window's probe is owned by its page, and cleanup deletes that window along
        // with it.
        delete p;

        // An item in a window the host labelled "other" is refused.
        QQuickWindow *other = adoptedWindow("other");
        // The inner item gives QML code a context inside the window labelled "other".
        QObject *inner = other->findChild<QObject *>("inner");
        QVERIFY(inner);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("other"));
        // From QML the refusal comes back as a map with ok false and error.message naming the
        // window, and the URL count stays at 1.
        const QVariantMap r = evalIn(inner, "Host.openUrl('https://example.com')").toMap();
        QCOMPARE(r.value("ok").toBool(), false);
        QVERIFY(r.value("error").toMap().value("message").toString().contains("„other“"));
        QCOMPARE(m_urls.opened.size(), 1);
        delete other;
    }

    void richTextLinksGoThroughTheOpener()
    {
        QQuickWindow *main = mainWindow();
        QQmlComponent c(m_engine.get(), QUrl("qrc:/qt/qml/Tarnel/Host/qml/LinkLabel.qml"));
        // Created in the page's context and placed inside the page, so its links are opened on
        // behalf of the main window.
        QObject *label = c.create(qmlContext(page(main)));
        QVERIFY2(label, qPrintable(c.errorString()));
        qobject_cast<QQuickItem *>(label)->setParentItem(page(main));
        label->setProperty("text", "<a href='https://example.com/agb'>AGB</a>");

        // Emits linkActivated directly instead of simulating a click; the label's handler passes
        // the link to the host's opener.
        QMetaObject::invokeMethod(label, "linkActivated", Q_ARG(QString, "https://example.com/agb"));
        QCOMPARE(m_urls.opened, QList<QUrl>{QUrl("https://example.com/agb")});
        // The file link is refused and logged, so the recorded count stays at 1.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Diese Adresse darf nicht"));
        QMetaObject::invokeMethod(label, "linkActivated", Q_ARG(QString, "file:///home/x/run.sh"));
        QCOMPARE(m_urls.opened.size(), 1);
        delete label;
    }

    void windowsShareTheKeyValueStore()
    {
        mainWindow();
        const QString label = m_service->openNewWindow("main", "/kontakte").value().toString();
        QQuickItem *a = probe(m_service->window("main"));
        QQuickItem *b = probe(m_service->window(label));

        // Compared without QTRY, so B's onChanged handler must have run before set returns.
        QVERIFY(evalIn(a, "KvStore.set('tarnel_theme_mode', 'dark')").toBool());
        // Window B hears of the write at once and reads the same value.
        QCOMPARE(b->property("seen").toString(), QString("dark"));
        QCOMPARE(evalIn(b, "KvStore.get('tarnel_theme_mode')").toString(), QString("dark"));
        // A removal from B is visible in A, where get returns null or undefined.
        QVERIFY(evalIn(b, "KvStore.remove('tarnel_theme_mode')").toBool());
        QVERIFY(evalIn(a, "KvStore.get('tarnel_theme_mode') === null || KvStore.get('tarnel_theme_mode') === undefined")
                    .toBool());
        // Both windows talk to the process's one store.
        QVERIFY(evalIn(a, "KvStore.set('tarnel_zoom_level', '1.25')").toBool());
        // The C++ store sees the value written from QML; value_or gives a readable failure when
        // the key is missing.
        QCOMPARE(tarnel::service<tarnel::KvStore>()->value("tarnel_zoom_level").value_or("(fehlt)"), QString("1.25"));
        // The probes are deleted so they do not collect more store notifications in later tests.
        delete a;
        delete b;
    }

    // The window's dialog host shows the errors reportError queues, one after the other.
    void dialogHostShowsQueuedErrors()
    {
        // A throwaway window holding only a DialogHost, exposed through an alias so the test can
        // reach it.
        QQmlComponent c(m_engine.get());
        c.setData("import QtQuick\nimport QtQuick.Window\nimport Tarnel.Frame\n"
                  "Window { width: 640; height: 480; visible: true\n"
                  "  property alias host: host\n  DialogHost { id: host }\n}",
                  QUrl("qrc:/w.qml"));
        // The unique_ptr deletes the window when the test returns, even after an early failure.
        std::unique_ptr<QObject> w(c.create());
        QVERIFY2(w, qPrintable(c.errorString()));
        QObject *host = w->property("host").value<QObject *>();
        QVERIFY(host);
        // The dialog host stays hidden until an error is reported.
        QVERIFY(!host->property("visible").toBool());

        // Two errors are queued; the message reads "<context> ist fehlgeschlagen: <error
        // message>".
        QVERIFY(tarnel::reportError(tarnel::BackendError::make("Netzwerk weg"), "Das Speichern der Notiz"));
        QVERIFY(tarnel::reportError(tarnel::BackendError::make("zweiter"), "Das Löschen"));
        // The first error is shown first, with the title "Nicht gespeichert".
        QTRY_VERIFY(host->property("opened").toBool());
        QCOMPARE(host->property("title").toString(), QString("Nicht gespeichert"));
        QCOMPARE(tarnel::service<tarnel::AppDialog>()->message(),
                 QString("Das Speichern der Notiz ist fehlgeschlagen: Netzwerk weg"));

        QMetaObject::invokeMethod(host, "accept"); // the user answers: the next one comes
        // The second message appears only after the accept has been handled, hence QTRY.
        QTRY_COMPARE(tarnel::service<tarnel::AppDialog>()->message(),
                     QString("Das Löschen ist fehlgeschlagen: zweiter"));
        QTRY_VERIFY(host->property("opened").toBool());
        QMetaObject::invokeMethod(host, "accept");
        // After the last accept the queue is empty: AppDialog is inactive and the host is hidden
        // again.
        QTRY_VERIFY(!tarnel::service<tarnel::AppDialog>()->active());
        QTRY_VERIFY(!host->property("visible").toBool());
    }
};

// Creates the application object and runs the private slots in declaration order, with cleanup
// after each one.
QTEST_MAIN(HostWindowsTest)
#include "tst_host_windows.moc"
