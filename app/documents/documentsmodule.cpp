/*
 * Registers the documents area with the frame: one route string serves both the trash screen's
 * page route and its start-page navigation button, and a start-up step named "trash" builds the
 * TrashStore and registers it with provide. The store learns who is viewing through a callback
 * that reads the auth provider each time it is called, so a later sign-in changes the viewer
 * without rebuilding the store. A session change that leaves no user id resets the store, dropping
 * what the previous user had loaded.
 */
#include "documents/documentsmodule.h"

#include "account/authprovider.h"
#include "core/backendclient.h"
#include "core/services.h"
#include "documents/trashstore.h"
#include "frame/registry.h"

#include <QPointer>
#include <QUrl>

namespace tarnel::documents {

namespace {
const QString kRoutesPage = QStringLiteral("qrc:/qt/qml/Tarnel/Documents/qml/DocumentsRoutes.qml");
} // namespace

void registerModule(frame::AreaRegistry &registry)
{
    const QString area = QStringLiteral("documents");
    const QString trashRoute = QStringLiteral("/(sellan)/papierkorb");
    registry.addRoute(trashRoute, area, QUrl(kRoutesPage));
    registry.addNavigation(
        {QStringLiteral("Papierkorb"), QStringLiteral("delete"), trashRoute, QStringLiteral("sellan"), {}});

    // The store lives as long as the registry, which the wiring destroys before the session and
    // the client it uses.
    frame::AreaRegistry *owner = &registry;
    registry.addStartup(QStringLiteral("trash"), [owner] {
        QPointer<account::AuthProvider> auth = service<account::AuthProvider>();
        auto *store = new TrashStore(
            service<BackendClient>(),
            [auth]() {
                TrashViewer v;
                // With no auth provider the viewer stays default-constructed, the same empty
                // viewer the QML test uses for a signed-out user.
                if (!auth)
                    return v;
                const QVariantMap profile = auth->profileMap();
                v.userId = auth->userId();
                v.organizationId = profile.value(QStringLiteral("organization_id")).toString();
                v.role = profile.value(QStringLiteral("role")).toString();
                return v;
            },
            owner);
        provide(store);
        // The store is the connection's context object, so the connection ends when the store is
        // destroyed.
        if (auth)
            QObject::connect(auth, &account::AuthProvider::sessionChanged, store, [store, auth] {
                // Only a session change that leaves the user id empty counts as sign-out; other
                // session changes keep the loaded list.
                if (auth && auth->userId().isEmpty())
                    store->reset();
            });
    });
}

} // namespace tarnel::documents
