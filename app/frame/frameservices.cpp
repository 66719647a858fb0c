/*
 * Runs the one-time start-up of the app-wide services in a fixed order and records each step's
 * name after it finishes. Areas add starters through registerStarter into a process-wide map keyed
 * by slot number. start() runs the built-in steps, then the starters by ascending slot and, within
 * a slot, in registration order. It then clears expired drafts, starts the watchers and emits
 * startedChanged once.
 */
#include "frame/frameservices.h"

#include "account/authprovider.h"
#include "account/profileprovider.h"
#include "core/errorreporting.h"
#include "core/kvstore.h"
#include "frame/appdialog.h"
#include "frame/framestore.h"
#include "frame/themeprovider.h"
#include "frame/watchers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QQmlEngine>

namespace tarnel::frame {

namespace {
struct Starter
{
    QString name;
    std::function<void()> run;
};
QMap<int, QList<Starter>> &starters()
{
    // A function-local static, so starters registered from static initialisers in other
    // translation units find the map already constructed.
    static QMap<int, QList<Starter>> s;
    return s;
}
} // namespace

FrameServices::FrameServices(QObject *parent) : QObject(parent) {}

FrameServices *FrameServices::instance()
{
    // QPointer lets a fresh instance be made if the previous one was destroyed; parenting to the
    // application object ties its lifetime to the app.
    static QPointer<FrameServices> s;
    if (!s)
        s = new FrameServices(QCoreApplication::instance());
    return s;
}

FrameServices *FrameServices::create(QQmlEngine *, QJSEngine *)
{
    FrameServices *f = instance();
    // CppOwnership keeps the QML engine from deleting the shared instance it receives.
    QQmlEngine::setObjectOwnership(f, QQmlEngine::CppOwnership);
    return f;
}

void FrameServices::registerStarter(Slot slot, const QString &name, std::function<void()> starter)
{
    starters()[int(slot)].append(Starter{name, std::move(starter)});
}

void FrameServices::start()
{
    if (m_running)
        return;
    // The flag is set before any step runs, so a step that calls start() again returns at once
    // instead of rerunning the sequence.
    m_running = true;
    auto step = [this](const QString &name, const std::function<void()> &run) {
        run();
        m_started << name;
    };
    step(QStringLiteral("dialogs"), [] {
        AppDialog::instance();
        DialogService::instance();
    });
    step(QStringLiteral("theme"), [] { ThemeProvider::instance(); });
    step(QStringLiteral("session"), [] { account::AuthProvider::instance(); });
    step(QStringLiteral("modeFlags"), [] { ModeFlagService::instance(); });
    step(QStringLiteral("profile"), [] { account::ProfileProvider::instance(); });
    // QMap iterates int keys in ascending order, which follows the declaration order of Slot.
    for (auto it = starters().cbegin(); it != starters().cend(); ++it)
        for (const Starter &s : it.value())
            step(s.name, s.run);
    step(QStringLiteral("drafts"), [] { clearExpiredDrafts(KvStore::instance(), QDateTime::currentMSecsSinceEpoch()); });
    step(QStringLiteral("watchers"), [] { Watchers::instance()->start(); });
    emit startedChanged();
}

} // namespace tarnel::frame
