#include "frame/watchers.h"
#include "core/services.h"

#include "account/authprovider.h"
#include "core/backendclient.h"
#include "core/loadall.h"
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
    return QString::number(value, 'g', 15);
}

std::optional<LocalNotice> activityNotice(const QJsonObject &row, const QString &selfId)
{
    const QString userId = row.value(QLatin1String("user_id")).toString();
    if (userId.isEmpty() || userId == selfId)
        return std::nullopt;
    QString who = row.value(QLatin1String("user_name")).toString().trimmed();
    if (who.isEmpty())
        who = QStringLiteral("Jemand");
    const QString project = row.value(QLatin1String("project_name")).toString();
    const QString event = row.value(QLatin1String("event_type")).toString();
    if (event == QLatin1String("protocol_added")) {
        const QJsonObject meta = row.value(QLatin1String("metadata")).toObject();
        if (meta.value(QLatin1String("protocol_type")).toString() != QLatin1String("problem"))
            return std::nullopt;
        QString body = who + QStringLiteral(" hat ein Problem");
        if (!project.isEmpty())
            body += QStringLiteral(" bei ") + project;
        body += QStringLiteral(" gemeldet");
        return LocalNotice{QStringLiteral("Problem gemeldet"), body};
    }
    if (event == QLatin1String("project_activated"))
        return LocalNotice{QStringLiteral("Projekt freigegeben"),
                           who + QStringLiteral(" hat \"") + project + QStringLiteral("\" freigegeben")};
    if (event == QLatin1String("project_completed"))
        return LocalNotice{QStringLiteral("Projekt abgeschlossen"),
                           who + QStringLiteral(" hat \"") + project + QStringLiteral("\" abgeschlossen")};
    return std::nullopt;
}

std::optional<LocalNotice> lowStockNotice(const QString &articleName, double total, double minimum)
{
    if (!(total < minimum))
        return std::nullopt;
    return LocalNotice{QStringLiteral("Mindestbestand unterschritten"),
                       articleName + QStringLiteral(": ") + plainNumber(total) + QStringLiteral(" vorhanden (Min: ")
                           + plainNumber(minimum) + QStringLiteral(")")};
}

std::optional<LocalNotice> receiptNotice(const QJsonObject &row, const QString &selfId)
{
    const QString by = row.value(QLatin1String("received_by")).toString();
    if (by == selfId)
        return std::nullopt;
    QString supplier = row.value(QLatin1String("supplier_name")).toString().trimmed();
    if (supplier.isEmpty())
        supplier = QStringLiteral("Unbekannter Lieferant");
    if (row.value(QLatin1String("status")).toString() == QLatin1String("beanstandung"))
        return LocalNotice{QStringLiteral("Wareneingang: Beanstandung"),
                           supplier + QStringLiteral(" — Material beanstandet")};
    return LocalNotice{QStringLiteral("Neuer Wareneingang"),
                       QStringLiteral("Lieferung von ") + supplier + QStringLiteral(" eingebucht")};
}

// ------------------------------------------------------------------ notifier

LocalNotifier::LocalNotifier(QObject *parent) : QObject(parent) {}


bool LocalNotifier::trayAvailable() const
{
    // A tray icon needs the widgets application object; under a plain GUI application the
    // system offers no place for the message.
    return qobject_cast<QApplication *>(QCoreApplication::instance()) && QSystemTrayIcon::isSystemTrayAvailable()
           && QSystemTrayIcon::supportsMessages();
}

void LocalNotifier::fire(const QString &title, const QString &body)
{
    emit fired(title, body);
    if (!trayAvailable())
        return;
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

namespace {

// Decimal columns may arrive as numbers or as text.
double number(const QJsonValue &v)
{
    return v.isString() ? v.toString().toDouble() : v.toDouble();
}
} // namespace

Watchers::Watchers(BackendClient *client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
    const struct
    {
        const char *name;
        const char *table;
        const char *event;
    } defs[] = {
        {"activity", "activity_log", "INSERT"},
        {"lowstock", "material_stock", "UPDATE"},
        {"receipt", "material_receipts", "INSERT"},
    };
    for (const auto &d : defs) {
        Watch w;
        w.table = QString::fromLatin1(d.table);
        w.event = QString::fromLatin1(d.event);
        w.retry = new QTimer(this);
        w.retry->setSingleShot(true);
        const QString name = QString::fromLatin1(d.name);
        connect(w.retry, &QTimer::timeout, this, [this, name] {
            if (wanted().contains(name))
                probeAndSubscribe(name, m_watches[name].generation);
        });
        m_watches.insert(name, w);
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
    if (m_userId.isEmpty() || m_organizationId.isEmpty())
        return out;
    out << QStringLiteral("activity");
    if (m_role == QLatin1String("admin"))
        out << QStringLiteral("lowstock");
    out << QStringLiteral("receipt");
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
        if (on)
            begin(it.key());
    }
}

void Watchers::begin(const QString &name)
{
    Watch &w = m_watches[name];
    if (w.channel || w.probing || w.retry->isActive())
        return;
    probeAndSubscribe(name, w.generation);
}

void Watchers::end(const QString &name)
{
    Watch &w = m_watches[name];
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
    const QString table = m_watches[name].table;
    const QString org = m_organizationId;
    // One cheap read tells whether the table exists (and the feed would have anything to say).
    const Response r = co_await m_client->from(table).select(QStringLiteral("id")).limit(1).exec();
    if (!self)
        co_return;
    Watch &w = m_watches[name];
    if (w.generation != generation || org != m_organizationId)
        co_return;
    w.probing = false;
    if (!r.ok()) {
        // Not there yet (or the network is away): look again later; watchers never show errors.
        w.retry->start(m_retryMs);
        co_return;
    }
    TableHandlers handlers;
    if (w.event == QLatin1String("INSERT"))
        handlers.onInsert = [this, self, name](const QJsonObject &row) {
            if (self)
                onRow(name, row);
        };
    else
        handlers.onUpdate = [this, self, name](const QJsonObject &row, const QJsonObject &) {
            if (self)
                onRow(name, row);
        };
    const QString channelName = (name == QLatin1String("activity")   ? QStringLiteral("activity-push")
                                 : name == QLatin1String("lowstock") ? QStringLiteral("material-lowstock-push")
                                                                     : QStringLiteral("wareneingang-push"))
                                + QLatin1Char('-') + org;
    w.organizationId = org;
    w.channel = m_client->realtime()->subscribeTable(channelName, table, QStringLiteral("organization_id=eq.") + org,
                                                      handlers, w.event);
    emit runningChanged();
}

void Watchers::onRow(const QString &name, const QJsonObject &row)
{
    if (row.value(QLatin1String("organization_id")).toString() != m_organizationId)
        return;
    std::optional<LocalNotice> notice;
    if (name == QLatin1String("activity"))
        notice = activityNotice(row, m_userId);
    else if (name == QLatin1String("receipt"))
        notice = receiptNotice(row, m_userId);
    else if (name == QLatin1String("lowstock"))
        checkStock(row);
    if (notice)
        fireLocalNotification(notice->title, notice->body);
}

QCoro::Task<void> Watchers::checkStock(QJsonObject row)
{
    QPointer<Watchers> self(this);
    const QString article = row.value(QLatin1String("article_id")).toString();
    const QString org = m_organizationId;
    if (article.isEmpty())
        co_return;
    const Response a = co_await m_client->from(QStringLiteral("material_articles"))
                           .select(QStringLiteral("name,min_stock"))
                           .eq(QStringLiteral("id"), article)
                           .maybeSingle()
                           .exec();
    if (!self || !a.ok() || !a.data.isObject())
        co_return;
    const QJsonValue min = a.data.toObject().value(QLatin1String("min_stock"));
    if (min.isNull() || min.isUndefined())
        co_return;
    const QString name = a.data.toObject().value(QLatin1String("name")).toString();
    BackendClient *client = m_client;
    std::function<Query()> build = [client, article, org] {
        return client->from(QStringLiteral("material_stock"))
            .select(QStringLiteral("id,quantity"))
            .eq(QStringLiteral("article_id"), article)
            .eq(QStringLiteral("organization_id"), org)
            .order(QStringLiteral("id"));
    };
    const LoadAllResult stock = co_await loadAll(build);
    if (!self || stock.error || org != m_organizationId)
        co_return;
    double total = 0;
    for (const QJsonObject &r : stock.data)
        total += number(r.value(QLatin1String("quantity")));
    const double minimum = number(min);
    if (const auto notice = lowStockNotice(name, total, minimum))
        fireLocalNotification(notice->title, notice->body);
}

} // namespace tarnel::frame
