/*
 * Builds every process-wide service in a fixed order, each inside a named step that is recorded
 * once it has run. own() provides each new service and pushes a closure that later unprovides and
 * deletes it; the destructor runs these closures last to first, so a service is destroyed before
 * the ones it was built on. The store, client and session pointers are kept in locals for the
 * steps that follow. The area registry is filled next, its start-up functions run as further
 * steps, and the draft cleanup and watchers come last because the watchers take the registry's
 * watch list.
 */
#include "services.h"

#include "account/authprovider.h"
#include "account/memberservice.h"
#include "account/profileprovider.h"
#include "core/appdialog.h"
#include "core/backendclient.h"
#include "core/filearea.h"
#include "core/kvstore.h"
#include "core/offline/documentservice.h"
#include "core/offline/mutationqueue.h"
#include "core/offline/networkprovider.h"
#include "core/offline/photoqueue.h"
#include "core/services.h"
#include "documents/documentsmodule.h"
#include "frame/framesettings.h"
#include "frame/framestore.h"
#include "frame/push.h"
#include "frame/registry.h"
#include "material/materialmodule.h"
#include "material/materialsettings.h"
#include "projects/projectsmodule.h"
#include "projects/projectssettings.h"
#include "time/timemodule.h"
#include "time/timesettings.h"
#include "frame/themeprovider.h"
#include "frame/watchers.h"

#include <QDateTime>
#include <QUrl>

namespace tarnel::host {

void registerAreaModules(frame::AreaRegistry &registry)
{
    // The frame module is registered first, then the areas in this fixed order.
    frame::registerFrameModule(registry);
    time::registerModule(registry);
    projects::registerModule(registry);
    material::registerModule(registry);
    documents::registerModule(registry);
}

template <class T> T *AppServices::own(T *service)
{
    // The service is provided before its teardown is queued, so it can be found by any later step.
    provide(service);
    m_teardown.push_back([service] {
        // The slot is cleared only if it still points at this instance, so a different T provided
        // later is left in place; the object is deleted either way.
        if (tarnel::service<T>() == service)
            provide<T>(nullptr);
        delete service;
    });
    return service;
}

void AppServices::step(const QString &name, const std::function<void()> &run)
{
    // The name is recorded only after run returns, so started() lists just the steps that
    // completed.
    run();
    m_started << name;
}

AppServices::AppServices(const ServiceOptions &options)
{
    KvStore *store = nullptr;
    BackendClient *client = nullptr;
    account::AuthProvider *auth = nullptr;

    // Later lambdas capture store, client and auth by reference and use the values set by earlier
    // steps, so the step order matters.
    step(QStringLiteral("store"), [&] { store = own(new KvStore(options.kvPath)); });
    step(QStringLiteral("backend"), [&] {
        // An empty option falls back to the configured URL or key.
        const QUrl url = options.backendUrl.isEmpty() ? BackendClient::configuredBaseUrl() : QUrl(options.backendUrl);
        const QString key = options.anonKey.isEmpty() ? BackendClient::configuredAnonKey() : options.anonKey;
        client = own(new BackendClient(url, key));
    });
    step(QStringLiteral("dialogs"), [&] { own(new AppDialog(nullptr)); });
    step(QStringLiteral("theme"), [&] { own(new frame::ThemeProvider(store)); });
    step(QStringLiteral("session"), [&] {
        auth = own(new account::AuthProvider(client, store, nullptr));
        // start() is kicked off with an empty continuation; nothing here waits for the session.
        auth->start().then([] {});
    });
    step(QStringLiteral("modeFlags"), [&] { own(new frame::ModeFlagService(store)); });
    step(QStringLiteral("profile"), [&] { own(new account::ProfileProvider(auth, client)); });
    step(QStringLiteral("members"), [&] { own(new account::MemberService(auth, client)); });
    // The Organisation settings of the areas, each over the session's one update call.
    step(QStringLiteral("settings"), [&] {
        // All four settings services take the session; only TimeSettings also gets the backend
        // client.
        own(new frame::FrameSettings(auth));
        own(new time::TimeSettings(auth, client));
        own(new projects::ProjectsSettings(auth));
        own(new material::MaterialSettings(auth));
    });
    step(QStringLiteral("files"), [&] {
        own(new FileArea(QString(), QString()));
        own(new DocumentService(nullptr));
    });
    step(QStringLiteral("network"), [&] {
        auto *queue = own(new MutationQueue(store, client));
        // PhotoQueue is built on the mutation queue, and both are handed to NetworkProvider.
        auto *photos = own(new PhotoQueue(queue));
        // Starts the queue replay once the connection is known.
        own(new NetworkProvider(queue, photos, nullptr));
    });
    // The lambda reads the user id from the session at each call. Reverse teardown destroys the
    // sender before the session it captured.
    step(QStringLiteral("push"), [&] { own(new frame::PushSender(client, [auth] { return auth->userId(); })); });
    step(QStringLiteral("modules"), [&] {
        auto *registry = own(new frame::AreaRegistry);
        registerAreaModules(*registry);
    });
    // Each area start-up runs as its own step under its spec's name, only after every service
    // above has been provided.
    for (const frame::StartupSpec &s : service<frame::AreaRegistry>()->startups())
        step(s.name, s.run);
    // Expiry is judged against the current time in milliseconds since the epoch.
    step(QStringLiteral("drafts"), [&] { frame::clearExpiredDrafts(store, QDateTime::currentMSecsSinceEpoch()); });
    step(QStringLiteral("watchers"), [&] {
        own(new frame::LocalNotifier(nullptr));
        // start() is called after own(), so the watchers are already provided when they begin.
        own(new frame::Watchers(client, service<frame::AreaRegistry>()->watches()))->start();
    });
}

AppServices::~AppServices()
{
    // The closures run in reverse order of construction.
    for (auto it = m_teardown.rbegin(); it != m_teardown.rend(); ++it)
        (*it)();
}

} // namespace tarnel::host
