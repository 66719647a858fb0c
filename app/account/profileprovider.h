#pragma once
// The profile service: the display data of the side drawer, whether the drawer
// is open, and the user's own name and job title.
#include "core/result.h"
#include "core/services.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

namespace tarnel {
class BackendClient;
}

namespace tarnel::account {

class AuthProvider;

class ProfileProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    TARNEL_QML_SERVICE(ProfileProvider)
    Q_PROPERTY(QString name READ name NOTIFY profileChanged)
    Q_PROPERTY(QString role READ role NOTIFY profileChanged)
    Q_PROPERTY(QString company READ company NOTIFY profileChanged)
    Q_PROPERTY(bool drawerOpen READ drawerOpen NOTIFY drawerOpenChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)

public:
    ProfileProvider(AuthProvider *auth, BackendClient *client, QObject *parent = nullptr);

    QString name() const;
    QString role() const; // the job title
    QString company() const;
    bool drawerOpen() const { return m_drawerOpen; }
    bool loaded() const;

    Q_INVOKABLE void openDrawer();
    Q_INVOKABLE void closeDrawer();

    // Writes name -> `name` and role -> `job_title` (a null/undefined argument is left out);
    // on failure the message is "Das Profil konnte nicht gespeichert werden: " + the reason.
    QCoro::Task<Status> updateProfileAsync(QVariant name, QVariant role);
    Q_INVOKABLE QCoro::QmlTask updateProfile(const QVariant &name, const QVariant &role);

signals:
    void profileChanged();
    void drawerOpenChanged();
    void loadedChanged();

private:
    AuthProvider *m_auth;
    BackendClient *m_client;
    bool m_drawerOpen = false;
};

} // namespace tarnel::account
