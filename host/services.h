#pragma once
// The start-up wiring of the process: builds every process-wide service in order, hands each
// its dependencies, provides it (tarnel::provide), registers the areas' modules with the frame
// and runs their start-up functions. Destroying it tears everything down in reverse order.
// main() builds one before the first window; tests that need the whole app build their own.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace tarnel::frame {
class AreaRegistry;
}

namespace tarnel::host {

// Lets every area register its routes and start-up functions, in the areas' dependency order.
void registerAreaModules(frame::AreaRegistry &registry);

struct ServiceOptions {
    QString kvPath;     // empty: <AppDataLocation>/tarnel-kv.sqlite
    QString backendUrl; // empty: the configured backend
    QString anonKey;    // empty: the configured key
};

class AppServices {
public:
    explicit AppServices(const ServiceOptions &options = {});
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    // The start-up steps in the order they ran.
    const QStringList &started() const { return m_started; }

private:
    void step(const QString &name, const std::function<void()> &run);
    template <class T> T *own(T *service);

    QStringList m_started;
    std::vector<std::function<void()>> m_teardown; // run last to first
};

} // namespace tarnel::host
