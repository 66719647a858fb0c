/*
 * Member actions of the signed-in admin's Organisation, each a database function call or an update
 * of the organizations row through BackendClient. A refusal keeps the backend's error code, but
 * its message is replaced by the memberRuleMessage text for the action, built with AuthProvider's
 * admin role label. transferOwnershipAsync and rotateInviteCodeAsync read the held Organisation
 * from AuthProvider. On success they write the changed columns back through
 * applyOrganizationChange, so screens see them without a reload. The QML forms wrap the same tasks
 * and hand tarnel::toVariant of the result to `.then(...)`.
 */
#include "account/memberservice.h"

#include "account/accountrules.h"
#include "account/authprovider.h"
#include "core/backendclient.h"

#include <QJsonObject>
#include <QRegularExpression>

namespace tarnel::account {

namespace {
// Returned by endSessionsAsync, transferOwnershipAsync and rotateInviteCodeAsync from checks made
// before any request is sent.
const QString kNotSignedIn = QStringLiteral("Nicht eingeloggt");
// Returned both when the held profile is not an admin and when the update succeeded but changed no
// row.
const QString kOnlyChefRotates = QStringLiteral("Nur der Chef kann den Einladungscode wechseln");

// Turns a Status task into the QmlTask form whose `.then` value is tarnel::toVariant(status).
QCoro::QmlTask qml(QCoro::Task<Status> task)
{
    return std::move(task).then([](Status r) { return tarnel::toVariant(r); });
}
} // namespace

// New invitation codes come from generateInviteCode until setInviteCodeGenerator replaces it.
MemberService::MemberService(AuthProvider *auth, BackendClient *client, QObject *parent)
    : QObject(parent), m_auth(auth), m_client(client), m_codeGenerator(generateInviteCode)
{ }

void MemberService::setInviteCodeGenerator(std::function<QString()> generator)
{
    m_codeGenerator = std::move(generator);
}

// No local role check: the database function decides. A refusal keeps its code while its message
// becomes the text for MemberAction::SetRole.
QCoro::Task<Status> MemberService::setMemberRoleAsync(QString targetId, QString role)
{
    const QJsonObject args{{"p_user_id", targetId}, {"p_role", role}};
    const Response r = co_await m_client->execute(m_client->rpc(QStringLiteral("set_member_role"), args));
    if (r.ok())
        co_return Status::success();
    // Copying the error keeps its code and other fields; only the message is replaced.
    BackendError e = r.error;
    e.message = memberRuleMessage(MemberAction::SetRole, r.error, m_auth->adminRoleLabel());
    co_return Status(e);
}

QCoro::Task<Status> MemberService::removeMemberAsync(QString targetId)
{
    const QJsonObject args{{"p_user_id", targetId}};
    const Response r = co_await m_client->execute(m_client->rpc(QStringLiteral("remove_member_from_org"), args));
    if (r.ok())
        co_return Status::success();
    BackendError e = r.error;
    e.message = memberRuleMessage(MemberAction::Remove, r.error, m_auth->adminRoleLabel());
    co_return Status(e);
}

QCoro::Task<Result<int>> MemberService::endSessionsAsync(QString targetId)
{
    // Checked before any request, so a signed-out caller gets kNotSignedIn instead of a server
    // error.
    if (!m_client->auth()->isSignedIn())
        co_return Result<int>::failure(kNotSignedIn);
    const QJsonObject args{{"p_user_id", targetId}};
    const Response r = co_await m_client->execute(m_client->rpc(QStringLiteral("sitzungen_beenden"), args));
    if (!r.ok()) {
        BackendError e = r.error;
        e.message = memberRuleMessage(MemberAction::EndSessions, r.error, m_auth->adminRoleLabel());
        co_return Result<int>(e);
    }
    // A JSON number such as 2.0 becomes 2; null, a string or an object count as 0 sessions ended.
    co_return r.data.isDouble() ? int(r.data.toDouble()) : 0;
}

QCoro::Task<Status> MemberService::transferOwnershipAsync(QString targetId)
{
    const QJsonObject org = m_auth->organization();
    // An empty held Organisation means no user data is loaded; it is reported with the same text
    // as being signed out.
    if (!m_client->auth()->isSignedIn() || org.isEmpty())
        co_return Status::failure(kNotSignedIn);
    // The held Organisation says who owns it: no read needed to tell a non-owner.
    if (!m_auth->isOwner())
        co_return Status::failure(QStringLiteral("Nur der Besitzer kann die Inhaberschaft übertragen"));
    const QJsonObject values{{"owner_id", targetId}};
    const Response r = co_await m_client->execute(
        m_client->from(QStringLiteral("organizations")).update(values).eq("id", org.value("id").toString()));
    if (!r.ok()) {
        BackendError e = r.error;
        e.message = memberRuleMessage(MemberAction::TransferOwnership, r.error, m_auth->adminRoleLabel());
        co_return Status(e);
    }
    // Only owner_id is patched into the held Organisation and its offline copy, so no reload is
    // needed.
    m_auth->applyOrganizationChange(values);
    co_return Status::success();
}

QCoro::Task<Result<QString>> MemberService::rotateInviteCodeAsync()
{
    if (!m_client->auth()->isSignedIn())
        co_return Result<QString>::failure(kNotSignedIn);
    const QJsonObject org = m_auth->organization();
    if (org.isEmpty())
        co_return Result<QString>::failure(QStringLiteral("Kein Betrieb"));
    // isAdmin reads the held profile's role. A role the server changed since the last load is
    // caught by the empty-rows check below.
    if (!m_auth->isAdmin())
        co_return Result<QString>::failure(kOnlyChefRotates);
    // PostgreSQL's unique-violation code 23505, or its "duplicate key" text, marks a code another
    // business already holds. Only that error is retried.
    static const QRegularExpression taken(QStringLiteral("duplicate key|23505"),
                                          QRegularExpression::CaseInsensitiveOption);
    BackendError last;
    // Each try draws a fresh code. With the generator giving TAKEN2 and then FRE5H7, the first
    // update fails on the unique key and the second returns FRE5H7.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString code = m_codeGenerator();
        const QJsonObject values{{"invite_code", code}};
        const Response r = co_await m_client->execute(
            m_client->from(QStringLiteral("organizations")).update(values, true).eq("id", org.value("id").toString()));
        // A successful update that touched no row is taken as the caller not being allowed to
        // write this Organisation.
        if (r.ok() && r.rows().isEmpty())
            co_return Result<QString>::failure(kOnlyChefRotates);
        if (r.ok()) {
            m_auth->applyOrganizationChange(values);
            co_return code;
        }
        last = r.error;
        // Any error other than a taken code ends the tries at once and is returned as it came.
        if (!taken.match(r.error.message).hasMatch() && !taken.match(r.error.code).hasMatch())
            break;
    }
    // An error that arrived without a message gets a general text instead of an empty one.
    if (last.message.isEmpty())
        co_return Result<QString>::failure(QStringLiteral("Der Code konnte nicht gewechselt werden"));
    co_return Result<QString>(last);
}

QCoro::QmlTask MemberService::setMemberRole(const QString &userId, const QString &role)
{
    return qml(setMemberRoleAsync(userId, role));
}
QCoro::QmlTask MemberService::removeMember(const QString &userId)
{
    return qml(removeMemberAsync(userId));
}
QCoro::QmlTask MemberService::endSessions(const QString &userId)
{
    // Result<int> cannot go through qml(), which takes a Status task, so the conversion is written
    // out here; rotateInviteCode below does the same for Result<QString>.
    return endSessionsAsync(userId).then([](Result<int> r) { return tarnel::toVariant(r); });
}
QCoro::QmlTask MemberService::transferOwnership(const QString &userId)
{
    return qml(transferOwnershipAsync(userId));
}
QCoro::QmlTask MemberService::rotateInviteCode()
{
    return rotateInviteCodeAsync().then([](Result<QString> r) { return tarnel::toVariant(r); });
}

} // namespace tarnel::account
