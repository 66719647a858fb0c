/*
 * Lets QML set the organisation's wood quality classes through the auth service's organisation
 * update, with a fixed message for non-admins, turning the Status into a variant.
 */
#include "material/materialsettings.h"

#include "account/authprovider.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tarnel::material {

MaterialSettings::MaterialSettings(account::AuthProvider *auth, QObject *parent) : QObject(parent), m_auth(auth)
{ }

QCoro::QmlTask MaterialSettings::updateWoodQualityClasses(const QVariantList &classes)
{
    return m_auth
        ->updateOrganizationAsync({{"wood_quality_classes", QJsonArray::fromVariantList(classes)}},
                                  QStringLiteral("Nur Admins können diese Einstellung ändern"))
        .then([](Status r) { return tarnel::toVariant(r); });
}

} // namespace tarnel::material
