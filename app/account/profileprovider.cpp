/*
 * Exposes the held profile and Organisation from AuthProvider to the side drawer, and writes the
 * user's own name and job title. It keeps no copy: the getters read AuthProvider on every call,
 * and its change signals are forwarded from AuthProvider's. The drawer's open state is the only
 * state it holds itself.
 */
#include "account/profileprovider.h"

#include "account/authprovider.h"
#include "core/backendclient.h"
#include "core/services.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QQmlEngine>

namespace tarnel::account {

ProfileProvider::ProfileProvider(AuthProvider *auth, BackendClient *client, QObject *parent)
    : QObject(parent), m_auth(auth), m_client(client)
{
    connect(m_auth, &AuthProvider::profileChanged, this, &ProfileProvider::profileChanged);
    // company comes from the Organisation, so an Organisation change also notifies the name, role
    // and company bindings.
    connect(m_auth, &AuthProvider::organizationChanged, this, &ProfileProvider::profileChanged);
    connect(m_auth, &AuthProvider::loadedChanged, this, &ProfileProvider::loadedChanged);
}

QString ProfileProvider::name() const
{
    return m_auth->profile().value("name").toString();
}
QString ProfileProvider::role() const
{
    return m_auth->profile().value("job_title").toString();
}
QString ProfileProvider::company() const
{
    return m_auth->organization().value("name").toString();
}
bool ProfileProvider::loaded() const
{
    return m_auth->loaded();
}

void ProfileProvider::openDrawer()
{
    // The signal fires only on a real change, so repeated opens or closes leave QML bindings
    // alone.
    if (!m_drawerOpen) {
        m_drawerOpen = true;
        emit drawerOpenChanged();
    }
}

void ProfileProvider::closeDrawer()
{
    if (m_drawerOpen) {
        m_drawerOpen = false;
        emit drawerOpenChanged();
    }
}

QCoro::Task<Status> ProfileProvider::updateProfileAsync(QVariant name, QVariant role)
{
    const QString uid = m_auth->userId();
    const QString prefix = QStringLiteral("Das Profil konnte nicht gespeichert werden: ");
    if (uid.isEmpty())
        co_return Status::failure(prefix + QStringLiteral("Nicht eingeloggt"));
    QJsonObject values;
    // An undefined or null QVariant leaves the column out; an empty string is still written and
    // clears it.
    if (name.isValid() && !name.isNull())
        values.insert("name", name.toString());
    if (role.isValid() && !role.isNull())
        values.insert("job_title", role.toString());
    // With neither value given, success is returned without a request.
    if (values.isEmpty())
        co_return Status::success();
    const Response r =
        co_await m_client->execute(m_client->from(QStringLiteral("profiles")).update(values).eq("id", uid));
    if (!r.ok()) {
        BackendError e = r.error;
        e.message = prefix + r.error.message;
        co_return Status(e);
    }
    // The row is read back so profileChanged and the getters report the values the server stored.
    co_await m_auth->refreshProfileAsync();
    co_return Status::success();
}

QCoro::QmlTask ProfileProvider::updateProfile(const QVariant &name, const QVariant &role)
{
    return updateProfileAsync(name, role).then([](Status r) { return tarnel::toVariant(r); });
}

} // namespace tarnel::account
