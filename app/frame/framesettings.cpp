/*
 * Writes Organisation settings by sending a single JSON field per call through
 * AuthProvider::updateOrganizationAsync. Each call carries the German message to use when the user
 * may not change that field. adminSetting maps the resulting Status to the variant form QML
 * receives, so every setter resolves in QML with the same result shape.
 */
#include "frame/framesettings.h"

#include "account/authprovider.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tarnel::frame {

namespace {
const QString kAdminsOnly = QStringLiteral("Nur Admins können diese Einstellung ändern");
const QString kPermissionsAdminsOnly = QStringLiteral("Nur Admins können Berechtigungen ändern");
} // namespace

FrameSettings::FrameSettings(account::AuthProvider *auth, QObject *parent) : QObject(parent), m_auth(auth)
{ }

// The values object is moved into the call. The continuation only converts the Status, so refusal
// and failure both reach QML as data, not as a thrown error.
QCoro::QmlTask FrameSettings::adminSetting(QJsonObject values, const QString &notAllowed)
{
    return m_auth->updateOrganizationAsync(std::move(values), notAllowed).then([](Status r) {
        return tarnel::toVariant(r);
    });
}

QCoro::QmlTask FrameSettings::updateBundesland(const QString &bundesland)
{
    return adminSetting({{"bundesland", bundesland}}, QStringLiteral("Nur Admins können das Bundesland ändern"));
}
QCoro::QmlTask FrameSettings::updateTrades(const QStringList &trades)
{
    // The trades go out as a JSON array of strings in the order QML gave them.
    return adminSetting({{"trades", QJsonArray::fromStringList(trades)}},
                        QStringLiteral("Nur Admins können die Gewerke ändern"));
}
QCoro::QmlTask FrameSettings::updateEnabledModules(const QVariantMap &modules)
{
    return adminSetting({{"enabled_modules", QJsonObject::fromVariantMap(modules)}},
                        QStringLiteral("Nur Admins können Module ändern"));
}
QCoro::QmlTask FrameSettings::updatePolierPermissions(const QVariantMap &permissions)
{
    // Both permission setters share one refusal message, distinct from the general admins-only
    // text.
    return adminSetting({{"polier_permissions", QJsonObject::fromVariantMap(permissions)}}, kPermissionsAdminsOnly);
}
QCoro::QmlTask FrameSettings::updateMemberPermissions(const QVariantMap &permissions)
{
    return adminSetting({{"member_permissions", QJsonObject::fromVariantMap(permissions)}}, kPermissionsAdminsOnly);
}
QCoro::QmlTask FrameSettings::updateRoleLabels(const QVariantMap &labels)
{
    return adminSetting({{"role_labels", QJsonObject::fromVariantMap(labels)}},
                        QStringLiteral("Nur Admins können Rollen-Labels ändern"));
}
QCoro::QmlTask FrameSettings::updateMfaOnlySellan(bool onlySellan)
{
    // The second-factor switch uses the general admins-only message rather than a field-specific
    // one.
    return adminSetting({{"mfa_only_sellan", onlySellan}}, kAdminsOnly);
}

} // namespace tarnel::frame
