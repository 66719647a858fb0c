#pragma once
// The watchers the areas register (AreaRegistry::addWatch). Each listens on the change feed of
// one table of the Organisation while its condition on the user's role holds (at most one
// channel each) and hands matching changes to its area's handler, which may show a local
// notification. A table that does not exist yet is looked for again later, so a watcher starts
// once its table arrives.
#include "frame/registry.h"

#include "core/services.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

namespace tarnel {
class BackendClient;
class RealtimeChannel;
} // namespace tarnel

namespace tarnel::frame {

struct LocalNotice {
    QString title;
    QString body;
    bool operator==(const LocalNotice &o) const { return title == o.title && body == o.body; }
};

// A number as the interface writes it: no trailing zeros ("12.5", "3").
QString plainNumber(double value);

// Shows a local notification: a system tray message where the system offers one, otherwise
// nothing (the desktop has no other place for it).
class LocalNotifier : public QObject {
    Q_OBJECT
public:
    explicit LocalNotifier(QObject *parent = nullptr);
    void fire(const QString &title, const QString &body);
    bool trayAvailable() const;

signals:
    void fired(const QString &title, const QString &body);

private:
    QObject *m_tray = nullptr;
};

void fireLocalNotification(const QString &title, const QString &body);

class Watchers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    TARNEL_QML_SERVICE(Watchers)

public:
    // How long to wait before looking again for a table that does not exist yet.
    static constexpr int kTableRetryMs = 5 * 60 * 1000;

    Watchers(BackendClient *client, QList<WatchSpec> definitions, QObject *parent = nullptr);
    ~Watchers() override;

    // The process-wide watchers, following the account service once started.
    // Starts following the signed-in user (once; later calls do nothing).
    Q_INVOKABLE void start();

    // The signed-in user, its Organisation and role; empty user = signed out.
    void setContext(const QString &userId, const QString &organizationId, const QString &role);

    // How long to wait before looking for a missing table again (tests shorten it).
    void setTableRetryMs(int ms) { m_retryMs = ms; }

    // Names of the watchers whose condition holds, in the order they were registered.
    QStringList wanted() const;
    // Names of the watchers that have a channel open.
    QStringList running() const;

signals:
    void runningChanged();

private:
    struct Watch {
        WatchSpec definition;
        QPointer<RealtimeChannel> channel;
        QString organizationId; // the Organisation the channel was opened for
        quint64 generation = 0; // bumped whenever the watch ends
        bool probing = false;
        QTimer *retry = nullptr;
    };

    void apply();
    void begin(const QString &name);
    void end(const QString &name);
    QCoro::Task<void> probeAndSubscribe(QString name, quint64 generation);
    void onRow(const QString &name, const QJsonObject &row);

    BackendClient *m_client;
    QString m_userId;
    QString m_organizationId;
    QString m_role;
    bool m_started = false;
    int m_retryMs = kTableRetryMs;
    QMap<QString, Watch> m_watches;
    QStringList m_order; // names in registration order
};

} // namespace tarnel::frame
