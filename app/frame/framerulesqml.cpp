/*
 * Bridges the frame's pure rules to QML as a stateless singleton. Each invokable turns QML maps
 * into QJsonObject, calls the free function of the same name in tarnel::frame and converts the
 * result back into a QVariantMap, list or plain value. The constant properties rebuild their
 * variant copies from the static tables on every read. Store-backed calls fetch the KvStore
 * through tarnel::service each time and pass the current time in milliseconds, while the guard and
 * the password strip read the clock themselves.
 */
#include "frame/framerulesqml.h"
#include "core/services.h"

#include "account/accountrules.h"
#include "core/kvstore.h"
#include "frame/framerules.h"
#include "frame/framestore.h"
#include "frame/push.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

namespace tarnel::frame {

namespace {
// A value that is not a map gives an empty map, so a missing or null field reaches the rules as an
// empty object instead of failing.
QJsonObject obj(const QVariant &v)
{
    return QJsonObject::fromVariantMap(v.toMap());
}
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}
} // namespace

FrameRules::FrameRules(QObject *parent) : QObject(parent)
{ }

// Each group becomes {label, keys}, in the order MODULE_GROUPS keeps, so QML can lay the groups
// out as listed.
QVariantList FrameRules::moduleGroups() const
{
    QVariantList out;
    for (const ModuleGroup &g : MODULE_GROUPS())
        out << QVariantMap{{"label", g.label}, {"keys", g.keys}};
    return out;
}

QVariantMap FrameRules::moduleLabels() const
{
    QVariantMap out;
    for (auto it = MODULE_LABELS().cbegin(); it != MODULE_LABELS().cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QStringList FrameRules::planungKeys() const
{
    return kPlanungKeys();
}
QStringList FrameRules::defaultDocumentCategories() const
{
    return kDefaultDocumentCategories();
}
QStringList FrameRules::polierOrder() const
{
    return kPolierPermissionOrder();
}

QVariantMap FrameRules::polierLabels() const
{
    QVariantMap out;
    for (auto it = POLIER_PERMISSION_LABELS().cbegin(); it != POLIER_PERMISSION_LABELS().cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QVariantMap FrameRules::polierDescriptions() const
{
    QVariantMap out;
    for (auto it = POLIER_PERMISSION_DESCRIPTIONS().cbegin(); it != POLIER_PERMISSION_DESCRIPTIONS().cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

QVariantMap FrameRules::defaultNotificationPrefs() const
{
    return toVariantMap(DEFAULT_NOTIFICATION_PREFS());
}

// QML passes deviceIsTablet last, with a default of false, while chooseAppMode takes it before the
// flags. The two force switches are packed into ModeFlags in its field order: phone first, tablet
// second.
QVariantMap FrameRules::appMode(const QVariantMap &profile, const QVariantMap &organization, double width,
                                bool forceSellanPhone, bool forceZuvoTablet, bool deviceIsTablet) const
{
    return chooseAppMode(QJsonObject::fromVariantMap(profile), QJsonObject::fromVariantMap(organization), width,
                         deviceIsTablet, ModeFlags{forceSellanPhone, forceZuvoTablet})
        .toVariant();
}

bool FrameRules::maySellan(const QVariantMap &profile, const QVariantMap &organization) const
{
    return frame::maySellan(QJsonObject::fromVariantMap(profile), QJsonObject::fromVariantMap(organization));
}

QVariantMap FrameRules::responsive(double width, double height) const
{
    return frame::responsive(width, height).toVariant();
}

double FrameRules::layoutWidth(double logicalWidth, double zoom) const
{
    return frame::layoutWidth(logicalWidth, zoom);
}

// Missing keys read as false or empty text, and a profile or organization that is not a map
// becomes an empty object.
QVariantMap FrameRules::routeGuard(const QVariantMap &input) const
{
    GuardInput in;
    in.loaded = input.value("loaded").toBool();
    in.hasSession = input.value("hasSession").toBool();
    in.mfaPending = input.value("mfaPending").toBool();
    in.passwordRecovery = input.value("passwordRecovery").toBool();
    in.profile = obj(input.value("profile"));
    in.organization = obj(input.value("organization"));
    in.isSellanUI = input.value("isSellanUI").toBool();
    in.route = input.value("route").toString();
    in.remembered = input.value("remembered").toString();
    // The weak-password deadline is judged against the clock at the moment of each call, never
    // against a time supplied by QML.
    in.now = QDateTime::currentDateTime();
    return frame::routeGuard(in).toVariant();
}

QString FrameRules::routeGroup(const QString &route) const
{
    return frame::routeGroup(route);
}
QString FrameRules::routePath(const QString &route) const
{
    return frame::routePath(route);
}

QVariantMap FrameRules::enabledModules(const QVariant &enabledModules) const
{
    return toVariantMap(frame::enabledModules(obj(enabledModules)));
}

bool FrameRules::isModuleEnabled(const QVariant &enabledModules, const QString &key) const
{
    return frame::isModuleEnabled(obj(enabledModules), key);
}

QStringList FrameRules::documentCategories(const QVariant &categories) const
{
    return frame::documentCategories(QJsonValue::fromVariant(categories));
}

QVariantMap FrameRules::polierPermissions(const QVariant &polierPermissions) const
{
    return toVariantMap(frame::polierPermissions(obj(polierPermissions)));
}

QVariantMap FrameRules::polierPermissionsFor(const QVariantMap &profile, const QVariantMap &organization) const
{
    return toVariantMap(
        frame::polierPermissionsFor(QJsonObject::fromVariantMap(profile), QJsonObject::fromVariantMap(organization)));
}

// The strip shows only while the password is weak and its deadline has not passed, and its text
// stays empty while hidden. Urgent means seven days or fewer are left: daysLeft 7 is urgent, 8 is
// not. A profile without password_weak_since passes empty text to passwordDeadline.
QVariantMap FrameRules::weakPasswordBanner(const QVariantMap &profile) const
{
    const account::PasswordDeadline f =
        account::passwordDeadline(profile.value("password_weak_since").toString(), QDateTime::currentDateTime());
    const bool visible = f.weak && !f.expired;
    return {{"visible", visible},
            {"text", visible ? account::passwordDeadlineText(f) : QString()},
            {"urgent", visible && f.daysLeft <= 7}};
}

QVariantMap FrameRules::notificationPrefs() const
{
    return frame::notificationPrefs(tarnel::service<KvStore>()).toVariantMap();
}

void FrameRules::setNotificationPrefs(const QVariantMap &prefs) const
{
    frame::setNotificationPrefs(tarnel::service<KvStore>(), QJsonObject::fromVariantMap(prefs));
}

// Returns the whole merged preference object after the write, so QML can replace its copy in one
// step.
QVariantMap FrameRules::updateNotificationPref(const QString &key, const QVariant &value) const
{
    return frame::updateNotificationPref(tarnel::service<KvStore>(), key, QJsonValue::fromVariant(value))
        .toVariantMap();
}

void FrameRules::saveDraft(const QString &name, const QVariant &data) const
{
    frame::saveDraft(tarnel::service<KvStore>(), name, QJsonValue::fromVariant(data), nowMs());
}

// When there is no draft, an empty QVariant is returned. ts is handed over as a double so QML
// receives a plain number; millisecond epoch times fit exactly within a double's 53-bit mantissa.
QVariant FrameRules::loadDraft(const QString &name) const
{
    const auto d = frame::loadDraft(tarnel::service<KvStore>(), name, nowMs());
    if (!d)
        return {};
    return QVariantMap{{"data", d->data.toVariant()}, {"ts", double(d->ts)}};
}

void FrameRules::clearDraft(const QString &name) const
{
    frame::clearDraft(tarnel::service<KvStore>(), name);
}

int FrameRules::clearExpiredDrafts() const
{
    return frame::clearExpiredDrafts(tarnel::service<KvStore>(), nowMs());
}

// A qrc URL is rewritten into resource-path form, so "qrc:/screens/Map.qml" becomes
// ":/screens/Map.qml". Any text that does not then start with ':' returns false, so files on disk
// are never checked.
bool FrameRules::resourceExists(const QString &url) const
{
    QString path = url;
    if (path.startsWith(QLatin1String("qrc:")))
        path = QLatin1Char(':') + QUrl(url).path();
    return path.startsWith(QLatin1Char(':')) && QFile::exists(path);
}

} // namespace tarnel::frame
