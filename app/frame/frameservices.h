#pragma once
// The start-up of the shared services, from the outside in: each may use those started before
// it. The stores of later areas (projects, private projects, time entries, search) and the
// network service register a starter for their slot; the frame calls them in order.
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <functional>

class QQmlEngine;
class QJSEngine;

namespace tarnel::frame {

class FrameServices : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList started READ started NOTIFY startedChanged)

public:
    enum class Slot { ProjectStore, PrivateProjectStore, TimeEntryStore, GlobalSearch, NetworkService };

    explicit FrameServices(QObject *parent = nullptr);
    static FrameServices *instance();
    static FrameServices *create(QQmlEngine *, QJSEngine *);

    // Called by an area before the first window opens (e.g. from a static initialiser).
    static void registerStarter(Slot slot, const QString &name, std::function<void()> starter);

    // Starts everything once per process: dialogs, theme, session, mode flags, profile, the
    // registered slots in order, then removes expired drafts and starts the watchers.
    Q_INVOKABLE void start();
    QStringList started() const { return m_started; }

signals:
    void startedChanged();

private:
    QStringList m_started;
    bool m_running = false;
};

} // namespace tarnel::frame
