#include "selftest.h"

#include "hostservice.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tarnel::host {

namespace {

QMutex g_mutex;
QStringList *g_problems = nullptr;
QtMessageHandler g_previous = nullptr;

bool isQmlMessage(const QMessageLogContext &ctx, const QString &msg)
{
    const QLatin1String cat(ctx.category ? ctx.category : "");
    return cat == QLatin1String("qml") || cat == QLatin1String("js") || cat.startsWith(QLatin1String("qt.qml"))
           || (ctx.file && QLatin1String(ctx.file).endsWith(QLatin1String(".qml")))
           || msg.contains(QLatin1String(".qml"));
}

void collect(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg && isQmlMessage(ctx, msg)) {
        QMutexLocker lock(&g_mutex);
        if (g_problems)
            g_problems->append(msg);
    }
    if (g_previous)
        g_previous(type, ctx, msg);
}

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool onlyMissingRequiredProperties(const QList<QQmlError> &errors)
{
    // Components with required properties are built by their users with those values; compiling
    // them is the check that applies.
    if (errors.isEmpty())
        return false;
    for (const QQmlError &e : errors)
        if (!e.description().contains(QLatin1String("Required property")))
            return false;
    return true;
}

// A file listed in its module's qmldir is loaded the way the app reaches it: as a type of that
// module (so its own imports resolve as in the app, and a `pragma Singleton` file, which no
// component can build directly, is reached by name). Returns the text of such a probe, or an
// empty string for a file that no qmldir lists (it is then loaded by its URL).
QString moduleProbe(const QString &file)
{
    QFile f(file);
    const bool singleton = f.open(QIODevice::ReadOnly) && f.readAll().contains("pragma Singleton");
    for (QDir dir = QFileInfo(file).dir(); dir.path().startsWith(QLatin1String(":/qt/qml/")); dir.cdUp()) {
        QFile qmldir(dir.filePath(QStringLiteral("qmldir")));
        if (!qmldir.open(QIODevice::ReadOnly))
            continue;
        const QString relative = dir.relativeFilePath(file);
        QString module, name;
        for (const QByteArray &raw : qmldir.readAll().split('\n')) {
            QStringList w = QString::fromUtf8(raw).simplified().split(QLatin1Char(' '));
            if (w.size() == 2 && w[0] == QLatin1String("module"))
                module = w[1];
            if (!w.isEmpty() && w[0] == QLatin1String("singleton"))
                w.removeFirst();
            if (w.size() == 3 && w[2] == relative && w[0].front().isUpper())
                name = w[0];
        }
        if (module.isEmpty() || name.isEmpty())
            return {};
        if (singleton)
            return QStringLiteral("import QtQml\nimport %1\nQtObject { property var probe: %2 }\n").arg(module, name);
        return QStringLiteral("import %1\n%2 {}\n").arg(module, name);
    }
    return {};
}

// Ends the process when loading one file takes far too long (an endless loop in a binding
// would otherwise hang the self-test without naming the culprit).
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit) : m_limit(limit), m_thread([this] { run(); }) { }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void begin(const QString &what)
    {
        std::lock_guard lock(m_mutex);
        m_what = what.toStdString();
        ++m_generation;
        m_cv.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            const auto generation = m_generation;
            if (m_cv.wait_for(lock, m_limit, [&] { return m_stop || m_generation != generation; }))
                continue;
            std::fprintf(stderr, "Selbsttest: %s hängt (länger als %lld s)\n", m_what.c_str(),
                         static_cast<long long>(m_limit.count()));
            std::fflush(stderr);
            std::_Exit(2);
        }
    }

    std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_what = "Start";
    quint64 m_generation = 0;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

QStringList runSelfTest(QQmlEngine &engine, HostService &service, int *fileCount)
{
    QStringList problems;
    {
        QMutexLocker lock(&g_mutex);
        g_problems = &problems;
    }
    g_previous = qInstallMessageHandler(collect);

    QStringList files;
    QDirIterator it(QStringLiteral(":/qt/qml/Tarnel"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    if (fileCount)
        *fileCount = int(files.size());
    if (files.isEmpty())
        problems << QStringLiteral("Keine QML-Dateien eingebaut.");

    // Items are created inside a window-sized host item, as a screen would be, so that
    // references to the parent or window work as they do in the app.
    QQuickWindow stage;
    stage.resize(1280, 800);
    QQuickItem *container = stage.contentItem();

    QList<QPointer<QObject>> created;
    Watchdog watchdog(std::chrono::seconds(60));
    for (const QString &file : files) {
        watchdog.begin(file);
        const QUrl url(QStringLiteral("qrc") + file);
        const QString probe = moduleProbe(file);
        QQmlComponent component(&engine);
        if (probe.isEmpty())
            component.loadUrl(url);
        else
            component.setData(probe.toUtf8(), QUrl(url.toString() + QStringLiteral(".probe.qml")));
        if (component.isError()) {
            for (const QQmlError &e : component.errors())
                problems << e.toString();
            continue;
        }
        QObject *obj = component.beginCreate(engine.rootContext());
        if (obj) {
            QQmlEngine::setObjectOwnership(obj, QQmlEngine::CppOwnership);
            if (auto *item = qobject_cast<QQuickItem *>(obj))
                item->setParentItem(container);
            component.completeCreate();
        }
        if (!obj || component.isError()) {
            if (!onlyMissingRequiredProperties(component.errors()))
                for (const QQmlError &e : component.errors())
                    problems << e.toString();
            delete obj;
            continue;
        }
        created << obj;
    }
    watchdog.begin(QStringLiteral("Warten auf Ereignisse"));
    settle(200);

    // The real start-up path: the main window and a further window with a route.
    QString error;
    watchdog.begin(QStringLiteral("Hauptfenster"));
    if (!service.createMainWindow(QStringLiteral("/"), &error))
        problems << QStringLiteral("Hauptfenster: %1").arg(error);
    else if (const Result<QVariant> r = service.openNewWindow(QStringLiteral("main"), QStringLiteral("/kontakte"));
             !r.ok())
        problems << QStringLiteral("Weiteres Fenster: %1").arg(r.message());
    settle(300);

    for (const auto &o : created)
        delete o.data();
    settle(50);

    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
    {
        QMutexLocker lock(&g_mutex);
        g_problems = nullptr;
    }
    return problems;
}

} // namespace tarnel::host
