#pragma once
// The core's process-wide services for a test, built and provided in the order the app's
// start-up wiring uses, withdrawn and destroyed in reverse. Tests hand in their own store and
// client; everything else (dialog queue, change and photo queue, network service, files,
// documents) is made here unless the test provides its own first.
#include "core/appdialog.h"
#include "core/backendclient.h"
#include "core/filearea.h"
#include "core/kvstore.h"
#include "core/services.h"
#include "core/offline/documentservice.h"
#include "core/offline/mutationqueue.h"
#include "core/offline/networkprovider.h"
#include "core/offline/photoqueue.h"

#include <memory>

namespace tarnel::test {

class CoreServices {
public:
    // `network`: whether to build the network service (it starts checking the connection).
    CoreServices(KvStore *store, BackendClient *client, bool network = true)
    {
        provide(store);
        provide(client);
        dialogs = std::make_unique<AppDialog>(nullptr);
        provide(dialogs.get());
        queue = std::make_unique<MutationQueue>(store, client);
        provide(queue.get());
        photos = std::make_unique<PhotoQueue>(queue.get());
        provide(photos.get());
        files = std::make_unique<FileArea>(QString(), QString());
        provide(files.get());
        documents = std::make_unique<DocumentService>(nullptr);
        provide(documents.get());
        if (network) {
            this->network = std::make_unique<NetworkProvider>(queue.get(), photos.get(), nullptr);
            provide(this->network.get());
        }
    }
    ~CoreServices()
    {
        network.reset();
        documents.reset();
        files.reset();
        photos.reset();
        queue.reset();
        dialogs.reset();
        provide<BackendClient>(nullptr);
        provide<KvStore>(nullptr);
    }

    std::unique_ptr<AppDialog> dialogs;
    std::unique_ptr<MutationQueue> queue;
    std::unique_ptr<PhotoQueue> photos;
    std::unique_ptr<FileArea> files;
    std::unique_ptr<DocumentService> documents;
    std::unique_ptr<NetworkProvider> network;
};

} // namespace tarnel::test
