#pragma once
// Member administration of the signed-in admin's Organisation: roles, removal, signing a
// member out everywhere, handing the ownership on, and a new invitation code. The database
// functions and the Organisation's guard decide every rule and refuse with a code; the texts
// come from memberRuleMessage. QML receives tarnel::toVariant(result) through `.then(...)`.
#include "core/result.h"
#include "core/services.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

namespace tarnel {
class BackendClient;
}

namespace tarnel::account {

class AuthProvider;

class MemberService : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    TARNEL_QML_SERVICE(MemberService)

public:
    MemberService(AuthProvider *auth, BackendClient *client, QObject *parent = nullptr);

    // Where new invitation codes come from (tests make a collision happen on purpose).
    void setInviteCodeGenerator(std::function<QString()> generator);

    QCoro::Task<Status> setMemberRoleAsync(QString userId, QString role);
    QCoro::Task<Status> removeMemberAsync(QString userId);
    // The number of sessions ended ("sitzungen_beenden").
    QCoro::Task<Result<int>> endSessionsAsync(QString userId);
    QCoro::Task<Status> transferOwnershipAsync(QString userId);
    // The new code; a code taken by another business is replaced by a fresh one (three tries).
    QCoro::Task<Result<QString>> rotateInviteCodeAsync();

    Q_INVOKABLE QCoro::QmlTask setMemberRole(const QString &userId, const QString &role);
    Q_INVOKABLE QCoro::QmlTask removeMember(const QString &userId);
    // value: the number of sessions ended
    Q_INVOKABLE QCoro::QmlTask endSessions(const QString &userId);
    Q_INVOKABLE QCoro::QmlTask transferOwnership(const QString &userId);
    // value: the new code
    Q_INVOKABLE QCoro::QmlTask rotateInviteCode();

private:
    AuthProvider *m_auth;
    BackendClient *m_client;
    std::function<QString()> m_codeGenerator;
};

} // namespace tarnel::account
