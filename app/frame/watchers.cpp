/*
 * Shows local notices and runs the realtime watchers. LocalNotifier always emits fired, then,
 * where a tray can show messages, shows the message on a tray icon it creates once. Watchers holds
 * one Watch per spec, keyed by name; start ties setContext to the auth service's signals, and each
 * context change runs apply, which ends watches no longer wanted or opened for another
 * organisation and begins the wanted ones. begin launches probeAndSubscribe, which probes the
 * table, retries later on failure and otherwise subscribes with rows routed to onRow. Each end
 * bumps a generation that makes stale probes discard their result.
 */
#include "frame/watchers.h"
#include "core/services.h"

#include "account/authprovider.h"
#include "core/backendclient.h"
#include "core/realtimeclient.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlEngine>
#include <QSystemTrayIcon>

namespace tarnel::frame {

// ------------------------------------------------------------------ texts

QString plainNumber(double value)
{
    // Fifteen significant digits in 'g' form drop trailing zeros, so 12.5 gives "12.5" and 3.0
    // gives "3"; values of 1e15 and above switch to exponent form.
    return QString::number(value, 'g', 15);
}

// ------------------------------------------------------------------ notifier

LocalNotifier::LocalNotifier(QObject *parent) : QObject(parent)
{ }

bool LocalNotifier::trayAvailable() const
{
    // A tray icon needs the widgets application object; under a plain GUI application the
    // system offers no place for the message.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) && QSystemTrayIcon::isSystemTrayAvailable()
           && QSystemTrayIcon::supportsMessages();
}

void LocalNotifier::fire(const QString &title, const QString &body)
{
    // The signal goes out before the tray check, so listeners see every notice even where no tray
    // exists.
    emit fired(title, body);
    if (!trayAvailable())
        return;
    // The tray is made on first use and kept in m_tray as a child of the notifier, so later
    // messages reuse the same icon.
    auto *tray = qobject_cast<QSystemTrayIcon *>(m_tray);
    if (!tray) {
        tray = new QSystemTrayIcon(QGuiApplication::windowIcon(), this);
        tray->setToolTip(QStringLiteral("Tarnel"));
        m_tray = tray;
    }
    tray->show();
    tray->showMessage(title, body, QSystemTrayIcon::Information);
}

void fireLocalNotification(const QString &title, const QString &body)
{
    if (LocalNotifier *notifier = tarnel::service<LocalNotifier>())
        notifier->fire(title, body);
}

// ------------------------------------------------------------------ watchers

Watchers::Watchers(BackendClient *client, QList<WatchSpec> definitions, QObject *parent)
    : QObject(parent), m_client(client)
{
    // The specs are taken by value so each can be moved into its Watch; the name is copied first
    // because the move may empty definition.name.
    for (WatchSpec &definition : definitions) {
        Watch w;
        const QString name = definition.name;
        w.definition = std::move(definition);
        w.retry = new QTimer(this);
        w.retry->setSingleShot(true);
        // The timer lambda captures only the name and looks the watch up again, since the Watch
        // built here is copied into the map; it probes only while the watch is still wanted, with
        // the current generation.
        connect(w.retry, &QTimer::timeout, this, [this, name] {
            if (wanted().contains(name))
                probeAndSubscribe(name, m_watches[name].generation);
        });
        m_watches.insert(name, w);
        m_order << name;
    }
}

Watchers::~Watchers()
{
    for (const QString &name : m_watches.keys())
        end(name);
}

void Watchers::start()
{
    if (m_started)
        return;
    m_started = true;
    auto *auth = tarnel::service<account::AuthProvider>();
    auto follow = [this, auth] {
        const QJsonObject p = auth->profile();
        setContext(auth->userId(), p.value(QLatin1String("organization_id")).toString(),
                   p.value(QLatin1String("role")).toString());
    };
    connect(auth, &account::AuthProvider::sessionChanged, this, follow);
    connect(auth, &account::AuthProvider::profileChanged, this, follow);
    connect(auth, &account::AuthProvider::organizationChanged, this, follow);
    // Run once at once so an existing session takes effect without waiting for a signal.
    follow();
}

void Watchers::setContext(const QString &userId, const QString &organizationId, const QString &role)
{
    m_userId = userId;
    m_organizationId = organizationId;
    m_role = role;
    apply();
}

QStringList Watchers::wanted() const
{
    QStringList out;
    // Without both a user and an organisation nothing is wanted, so apply ends every watch; a spec
    // without a wanted function applies to every role.
    if (m_userId.isEmpty() || m_organizationId.isEmpty())
        return out;
    for (const QString &name : m_order) {
        const WatchSpec &definition = m_watches[name].definition;
        if (!definition.wanted || definition.wanted(m_role))
            out << name;
    }
    return out;
}

QStringList Watchers::running() const
{
    QStringList out;
    for (auto it = m_watches.cbegin(); it != m_watches.cend(); ++it)
        if (it->channel)
            out << it.key();
    return out;
}

void Watchers::apply()
{
    const QStringList want = wanted();
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        const bool on = want.contains(it.key());
        // A change of Organisation ends the old channel before a new one starts.
        if (!on || (it->channel && it->organizationId != m_organizationId))
            end(it.key());
        // After an organisation switch, end has cleared the channel, so begin probes for the new
        // one; with the same organisation begin returns at once because the channel is still open.
        if (on)
            begin(it.key());
    }
}

void Watchers::begin(const QString &name)
{
    Watch &w = m_watches[name];
    // A watch that is open, mid-probe or waiting for its retry is left alone, so repeated apply
    // calls never start a second probe or channel.
    if (w.channel || w.probing || w.retry->isActive())
        return;
    probeAndSubscribe(name, w.generation);
}

void Watchers::end(const QString &name)
{
    Watch &w = m_watches[name];
    // A probe still awaiting its reply compares this generation when it resumes and drops its
    // result; stopping the timer cancels a scheduled look.
    ++w.generation;
    w.probing = false;
    w.retry->stop();
    if (w.channel) {
        RealtimeChannel *ch = w.channel;
        w.channel = nullptr;
        m_client->realtime()->removeChannel(ch);
        emit runningChanged();
    }
}

QCoro::Task<void> Watchers::probeAndSubscribe(QString name, quint64 generation)
{
    QPointer<Watchers> self(this);
    m_watches[name].probing = true;
    const QString table = m_watches[name].definition.table;
    const QString org = m_organizationId;
    // One cheap read tells whether the table exists (and the feed would have anything to say).
    const Response r = co_await m_client->from(table).select(QStringLiteral("id")).limit(1).exec();
    if (!self)
        co_return;
    Watch &w = m_watches[name];
    // The watch ended or the organisation changed during the read; the probe leaves the watch as
    // end set it.
    if (w.generation != generation || org != m_organizationId)
        co_return;
    w.probing = false;
    if (!r.ok()) {
        // Not there yet (or the network is away): look again later; watchers never show errors.
        w.retry->start(m_retryMs);
        co_return;
    }
    TableHandlers handlers;
    if (w.definition.event == QLatin1String("INSERT"))
        handlers.onInsert = [this, self, name](const QJsonObject &row) {
            if (self)
                onRow(name, row);
        };
    else
        handlers.onUpdate = [this, self, name](const QJsonObject &row, const QJsonObject &) {
            if (self)
                onRow(name, row);
        };
    // For example channel "wareneingang-push" in organisation "o1" gives "wareneingang-push-o1",
    // and the filter "organization_id=eq.o1" limits the feed to that organisation.
    const QString channelName = w.definition.channel + QLatin1Char('-') + org;
    w.organizationId = org;
    w.channel = m_client->realtime()->subscribeTable(channelName, table, QStringLiteral("organization_id=eq.") + org,
                                                     handlers, w.definition.event);
    emit runningChanged();
}

void Watchers::onRow(const QString &name, const QJsonObject &row)
{
    if (row.value(QLatin1String("organization_id")).toString() != m_organizationId)
        return;
    const WatchSpec &definition = m_watches[name].definition;
    if (!definition.onRow)
        return;
    QPointer<Watchers> self(this);
    const QString org = m_organizationId;
    // stillCurrent captures the organisation as of this row, so an asynchronous handler can check
    // after each await that the watchers still exist and nothing switched.
    definition.onRow(WatchContext{m_client, m_userId, m_organizationId,
                                  [self, org] { return self && self->m_organizationId == org; }},
                     row);
}

} // namespace tarnel::frame
