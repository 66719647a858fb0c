// The site status feed and the activity log against the real server: a takeover removes the
// report only after the diary entry is stored, a failed takeover keeps it, a new project is made
// (and closed for a finished report) before the takeover, removal and notes are written with the
// session's identity, colleagues' reports arrive live, and the activity log takes who did it from
// the session. The project store is stood in for by a writer over the same backend, which also
// checks that the report is still in the feed when the diary entry is written.
// Skips without TARNEL_SERVER_BIN / TARNEL_TEST_PG.
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/realtimeclient.h"
#include "core/secretstore.h"
#include "projects/activitylog.h"
#include "projects/statusfeed.h"
#include "../../core/tests/testserver.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <QCoro/QCoroTask>

using namespace tarnel;
using namespace tarnel::projects;
using tarnel::testing::TestServer;

namespace {
// One password for both accounts created in initTestCase; signIn uses it for every session.
const QString kPassword = QStringLiteral("Sicher-Passwort-2026");
// The organisation that every feed in these tests follows and that both accounts belong to.
const QString kOrg = QStringLiteral("5f000000-0000-0000-0000-00000000005f");
// A second organisation whose reports must never show in the feed or be changed through it.
const QString kOtherOrg = QStringLiteral("5f000000-0000-0000-0000-0000000000f5");
// A project of kOrg created in initTestCase; the takeover test expects a report's site to map onto
// it.
const QString kProject = QStringLiteral("5f000000-0000-0000-0000-0000000000a1");

// The project store's part the feed uses, writing through the real backend. Before each diary
// entry it records whether the report was still live in the database.
class BackendActions final : public ProjectActions {
public:
    // Holds the client and the server without owning them, so both must outlive the feed that owns
    // this object.
    BackendActions(BackendClient *client, TestServer *server) : m_client(client), m_server(server) { }

    // Returned unchanged by projectRefs; a test that needs a site matched to a project fills it
    // before handing the object to the feed.
    QList<ProjectRef> projects;
    // When set, addProtocolEntry still records the live ids and its order entry and only then
    // fails without writing, so a failed takeover shows in both lists.
    bool failDiary = false;
    // When set, addProject records its order entry and returns an empty id without writing; the
    // "no project made" row expects the feed to treat that as a failed creation.
    bool failCreate = false;
    QStringList order;            // "diary:<project>", "project:<name>", "update:<status>"
    QStringList liveAtDiaryWrite; // ids of live reports when a diary entry was written

    QList<ProjectRef> projectRefs() const override { return projects; }

    QCoro::Task<Status> addProtocolEntry(QString projectId, QVariantMap entry) override
    {
        // The snapshot is taken before the failure check and the insert, so it shows what the feed
        // had already removed when it asked for the diary entry; with no live rows string_agg
        // yields NULL, which prints empty and adds no ids.
        QString live;
        m_server->sql(QStringLiteral("SELECT string_agg(id::text, ',') FROM project_status_reports "
                                     "WHERE deleted_at IS NULL"),
                      &live);
        liveAtDiaryWrite << live.trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts);
        order << QStringLiteral("diary:") + projectId;
        if (failDiary)
            co_return Status::failure(QStringLiteral("Eintrag konnte nicht gespeichert werden"));
        // The entry is written as the feed passed it, except that its camel-case problem status
        // key is dropped and problem_status is always stored as null.
        QJsonObject row = QJsonObject::fromVariantMap(entry);
        row.remove(QStringLiteral("problemStatus"));
        row.insert(QStringLiteral("problem_status"), QJsonValue::Null);
        // Project and organisation come from the argument and kOrg, overwriting any such keys in
        // the entry.
        row.insert(QStringLiteral("project_id"), projectId);
        row.insert(QStringLiteral("organization_id"), kOrg);
        Query q = m_client->from(QStringLiteral("project_protocol"));
        q.insert(row);
        const Response r = co_await m_client->execute(q);
        co_return r.ok() ? Status::success() : Status(r.error);
    }

    QCoro::Task<Result<QString>> addProject(QVariantMap input) override
    {
        // Recorded before the failure check, so a refused creation still leaves "project:<name>"
        // as the only step.
        order << QStringLiteral("project:") + input.value(QStringLiteral("name")).toString();
        if (failCreate)
            co_return QString();
        QJsonObject row = QJsonObject::fromVariantMap(input);
        row.insert(QStringLiteral("organization_id"), kOrg);
        Query q = m_client->from(QStringLiteral("projects"));
        q.insert(row, true);
        const Response r = co_await m_client->execute(q);
        // An answer without rows counts as failure, since the new id is read from the first
        // returned row.
        if (!r.ok() || r.rows().isEmpty())
            co_return Result<QString>(r.error);
        co_return r.rows().first().value(QStringLiteral("id")).toString();
    }

    QCoro::Task<Status> updateProject(QString projectId, QVariantMap changes) override
    {
        // Only the status of the change is recorded; a finished report is expected to produce
        // "update:abgeschlossen" between creating the project and writing the diary entry.
        order << QStringLiteral("update:") + changes.value(QStringLiteral("status")).toString();
        Query q = m_client->from(QStringLiteral("projects"));
        q.update(QJsonObject::fromVariantMap(changes)).eq(QStringLiteral("id"), projectId);
        const Response r = co_await m_client->execute(q);
        co_return r.ok() ? Status::success() : Status(r.error);
    }

private:
    BackendClient *m_client;
    TestServer *m_server;
};

} // namespace

class StatusFeedDbTest : public QObject {
    Q_OBJECT
    TestServer *m_server = nullptr;
    // Each signed-in email gets its own secret-store file in here, so the admin's and the worker's
    // sessions stay apart.
    QTemporaryDir m_tmp;
    QString m_adminId;
    QString m_workerId;

    void signIn(BackendClient *client, const QString &email)
    {
        client->auth()->setSecretStore(new SecretStore("projects-db-test", m_tmp.filePath(email), client));
        const AuthResult r = QCoro::waitFor(client->auth()->signInWithPassword(email, kPassword));
        QVERIFY2(r.ok(), qPrintable(r.error.message));
    }

    QString sqlValue(const QString &statement)
    {
        QString out;
        // A failed statement returns a marker that no expected value equals, so the caller's
        // comparison fails instead of matching an empty result.
        if (!m_server->sql(statement, &out))
            return QStringLiteral("<sql failed>");
        return out.trimmed();
    }

    // A report by the worker; its id.
    QString addReport(const QString &site, const QString &status, const QString &extra = QStringLiteral("NULL"),
                      const QString &org = kOrg)
    {
        // Values are spliced into the SQL text; extra goes in unquoted as remaining_hours, so it
        // must be a number or the literal NULL. Every report gets the note 'Regen', which the
        // takeover text later shows after "Team:".
        return sqlValue(QStringLiteral("INSERT INTO project_status_reports (organization_id, site, status, "
                                       "remaining_hours, note, created_by) VALUES ('%1', '%2', '%3', %4, "
                                       "'Regen', '%5') RETURNING id")
                            .arg(org, site, status, extra, m_workerId));
    }

    bool feedHas(const StatusFeed &feed, const QString &id)
    {
        // Scans only the rows the feed currently holds, not the database.
        for (const QJsonObject &r : feed.reportRows())
            if (r.value(QStringLiteral("id")).toString() == id)
                return true;
        return false;
    }

    // Stops following and lets a load that a late change started end before the feed goes.
    void finish(StatusFeed &feed)
    {
        feed.setOrganizationId(QString());
        QTRY_VERIFY(!feed.loading());
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Set before any client or secret store is created, so all of them see it.
        qputenv("TARNEL_NO_KEYCHAIN", "1");
        m_server = new TestServer;
        // Without the server binary or test database the whole case is skipped rather than failed.
        if (!m_server->skipReason().isEmpty())
            QSKIP(qPrintable(m_server->skipReason()));
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_adminId = m_server->createConfirmedUser("chefin@example.org", kPassword, kOrg, "admin");
        m_workerId = m_server->createConfirmedUser("jonas@example.org", kPassword, kOrg, "member");
        QVERIFY2(!m_adminId.isEmpty() && !m_workerId.isEmpty(), qPrintable(m_server->error()));
        // The profile names become the reports' author names; the foreign organisation and
        // kProject are fixtures read by later tests.
        QVERIFY(m_server->sql(QStringLiteral("UPDATE profiles SET name = 'Jonas' WHERE id = '%1';"
                                             "UPDATE profiles SET name = 'Anna' WHERE id = '%2';"
                                             "INSERT INTO organizations (id, name) VALUES ('%3', 'Fremd');"
                                             "INSERT INTO projects (id, organization_id, name, status) VALUES "
                                             "('%4', '%5', 'Carport Huber', 'aktiv');")
                                  .arg(m_workerId, m_adminId, kOtherOrg, kProject, kOrg)));
    }
    void cleanupTestCase() { delete m_server; }

    void loadsNewestLiveReportsOfTheOrganisationWithNames()
    {
        // Each test empties the report table first, since rows from earlier tests would change the
        // counts.
        QVERIFY(m_server->sql("DELETE FROM project_status_reports;"));
        // Four reports: one dated an hour back, a newer one with an empty site, one soft-deleted
        // and one in kOtherOrg; only the first two may load.
        const QString older = addReport("Hof Maier", "mehr_zeit", "2.5");
        QVERIFY(m_server->sql(QStringLiteral("UPDATE project_status_reports SET created_at = now() - interval '1 hour' "
                                             "WHERE id = '%1'")
                                  .arg(older)));
        const QString newer = addReport("", "fertig");
        const QString trashed = addReport("Alt", "fertig");
        QVERIFY(m_server->sql(
            QStringLiteral("UPDATE project_status_reports SET deleted_at = now() WHERE id = '%1'").arg(trashed)));
        const QString foreign = addReport("Fremd", "fertig", "NULL", kOtherOrg);
        QVERIFY(!foreign.isEmpty());

        BackendClient client(m_server->url(), m_server->anonKey());
        signIn(&client, "chefin@example.org");
        StatusFeed feed(&client, std::make_unique<BackendActions>(&client, m_server));
        feed.setOrganizationId(kOrg);
        // Exactly two rows shows that both the deleted and the foreign report are left out; the
        // newer one comes first, its empty site shown as "Baustelle" and its author by profile
        // name.
        QTRY_VERIFY(!feed.loading() && feed.reportRows().size() == 2);
        const QVariantList reports = feed.reports();
        QCOMPARE(reports.at(0).toMap().value("id").toString(), newer);
        QCOMPARE(reports.at(0).toMap().value("site").toString(), QStringLiteral("Baustelle"));
        QCOMPARE(reports.at(0).toMap().value("authorName").toString(), QStringLiteral("Jonas"));
        QCOMPARE(reports.at(1).toMap().value("phrase").toString(), QStringLiteral("Noch ~4 Std."));

        // The limit holds.
        feed.setLimit(1);
        // Changing the limit reloads; the wait needs the load finished and one row left.
        QTRY_VERIFY(!feed.loading() && feed.reportRows().size() == 1);
        finish(feed);
    }

    void colleaguesReportArrivesLive()
    {
        // The table is empty before loading, so the single row awaited later can only arrive
        // through the live channel.
        QVERIFY(m_server->sql("DELETE FROM project_status_reports;"));
        BackendClient client(m_server->url(), m_server->anonKey());
        signIn(&client, "chefin@example.org");
        StatusFeed feed(&client, std::make_unique<BackendActions>(&client, m_server));
        feed.setOrganizationId(kOrg);
        QTRY_VERIFY(!feed.loading());
        // The channel must be subscribed before the worker inserts, or the insert could be missed
        // instead of delivered live.
        QTRY_VERIFY(client.realtime()->isConnected());
        QCOMPARE(client.realtime()->channels().first()->name(), QStringLiteral("psr-feed-") + kOrg);
        QTRY_COMPARE(client.realtime()->channels().first()->status(), RealtimeChannel::Status::Subscribed);

        // A second client signed in as the worker writes the report through the backend, so the
        // row passes the access rules like any colleague's report.
        BackendClient worker(m_server->url(), m_server->anonKey());
        signIn(&worker, "jonas@example.org");
        Query q = worker.from("project_status_reports");
        q.insert(QJsonObject{{"organization_id", kOrg},
                             {"site", "Scheune Obermeier"},
                             {"status", "blockiert"},
                             {"blocked_until", "2026-03-05"},
                             {"note", "Kein Strom"}});
        QVERIFY(QCoro::waitFor(worker.execute(q)).ok());
        // For a row received only as a change, the feed still builds the phrase from blocked_until
        // and resolves the author's name.
        QTRY_COMPARE(feed.reportRows().size(), qsizetype(1));
        QCOMPARE(feed.reports().first().toMap().value("phrase").toString(), QStringLiteral("Blockiert bis 05.03."));
        QCOMPARE(feed.reports().first().toMap().value("authorName").toString(), QStringLiteral("Jonas"));

        // Leaving the Organisation closes the channel.
        feed.setOrganizationId(QString());
        // Checked at once without waiting: the channel list is empty as soon as the organisation
        // is cleared.
        QVERIFY(client.realtime()->channels().isEmpty());
        QVERIFY(feed.reports().isEmpty());
        finish(feed);
    }

    void takeoverStoresTheEntryFirstAndAFailureKeepsTheReport()
    {
        QVERIFY(m_server->sql("DELETE FROM project_status_reports; DELETE FROM project_protocol;"));
        // The site differs from the project name only in letter case and a trailing space, yet
        // projectFor is expected to map it to kProject.
        const QString report = addReport("carport HUBER ", "mehr_zeit", "17");
        BackendClient client(m_server->url(), m_server->anonKey());
        signIn(&client, "chefin@example.org");
        auto owned = std::make_unique<BackendActions>(&client, m_server);
        BackendActions *actions = owned.get();
        // Without this list the feed has no project to match the site against.
        actions->projects = {{kProject, "Carport Huber"}};
        StatusFeed feed(&client, std::move(owned));
        feed.setOrganizationId(kOrg);
        QTRY_VERIFY(!feed.loading() && feedHas(feed, report));
        const QVariantMap shown = feed.reports().first().toMap();
        QCOMPARE(feed.projectFor(shown), kProject);

        // A failed diary write: nothing removed, in the feed or the database.
        actions->failDiary = true;
        // The note has surrounding spaces; the stored diary text and admin note show it trimmed.
        Status s = QCoro::waitFor(feed.takeOverAsync(report, kProject, QStringLiteral(" Montag weiter ")));
        QVERIFY(!s.ok());
        // The feed replaces the writer's own error text with its fixed message.
        QCOMPARE(s.error().message,
                 QStringLiteral("Konnte nicht ins Tagebuch übernommen werden. Bitte erneut versuchen."));
        QVERIFY(feedHas(feed, report));
        // The database agrees: the report's deleted_at is still null.
        QCOMPARE(
            sqlValue(
                QStringLiteral("SELECT deleted_at IS NULL FROM project_status_reports WHERE id = '%1'").arg(report)),
            QStringLiteral("t"));

        // The working takeover: the report was live while the entry was written, gone after.
        actions->failDiary = false;
        actions->liveAtDiaryWrite.clear();
        s = QCoro::waitFor(feed.takeOverAsync(report, kProject, QStringLiteral(" Montag weiter ")));
        QVERIFY2(s.ok(), qPrintable(s.error().message));
        // The report id among the ids live at the diary write shows the removal came only after
        // the entry was stored.
        QVERIFY(actions->liveAtDiaryWrite.contains(report));
        QVERIFY(!feedHas(feed, report));
        // The feed builds the diary text from author, phrase, the report's note and the trimmed
        // admin note, one per line.
        QCOMPARE(sqlValue(QStringLiteral(
                              "SELECT text FROM project_protocol WHERE project_id = '%1' AND type = 'fortschritt'")
                              .arg(kProject)),
                 QStringLiteral("Statusmeldung von Jonas: Noch ~1 Woche\nTeam: Regen\nNotiz Chef: Montag weiter"));
        // The soft delete stores the admin's id from the session, the chosen project and the
        // trimmed note.
        QCOMPARE(sqlValue(QStringLiteral("SELECT deleted_at IS NOT NULL AND deleted_by = '%2' AND project_id = '%3' "
                                         "AND admin_note = 'Montag weiter' FROM project_status_reports WHERE id = '%1'")
                              .arg(report, m_adminId, kProject)),
                 QStringLiteral("t"));
        finish(feed);
    }

    void createAndTakeOver_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("failCreate");
        QTest::addColumn<QString>("projectStatus"); // empty: no project made
        QTest::addColumn<QString>("message");
        // Per row: the report status, whether project creation fails, the expected status of the
        // new project, and the expected error, empty on success.
        QTest::newRow("finished: made and closed") << "fertig" << false << "abgeschlossen"
                                                   << "";
        QTest::newRow("more time: stays active") << "mehr_zeit" << false << "aktiv"
                                                 << "";
        QTest::newRow("no project made") << "fertig" << true << ""
                                         << "Projekt konnte nicht angelegt werden. Bitte erneut versuchen.";
    }

    void createAndTakeOver()
    {
        QFETCH(QString, status);
        QFETCH(bool, failCreate);
        QFETCH(QString, projectStatus);
        QFETCH(QString, message);
        // The first eight characters of each row tag differ, so the name lookup below finds only
        // this row's project even though projects are never deleted between rows.
        const QString site = QStringLiteral("Scheune ") + QString::fromLatin1(QTest::currentDataTag()).left(8);
        QVERIFY(m_server->sql("DELETE FROM project_status_reports;"));
        // Remaining hours only for the "more time" row; finished reports carry none.
        const QString report = addReport(site, status, status == "mehr_zeit" ? "3" : "NULL");
        BackendClient client(m_server->url(), m_server->anonKey());
        signIn(&client, "chefin@example.org");
        auto owned = std::make_unique<BackendActions>(&client, m_server);
        BackendActions *actions = owned.get();
        actions->failCreate = failCreate;
        StatusFeed feed(&client, std::move(owned));
        feed.setOrganizationId(kOrg);
        QTRY_VERIFY(!feed.loading() && feedHas(feed, report));
        // projectRefs is empty, so the report maps to no project, which is the case the create
        // path handles.
        QCOMPARE(feed.projectFor(feed.reports().first().toMap()), QString());

        const Status s = QCoro::waitFor(feed.createAndTakeOverAsync(report, QString()));
        QCOMPARE(s.ok(), message.isEmpty());
        if (!message.isEmpty()) {
            QCOMPARE(s.error().message, message);
            QVERIFY(feedHas(feed, report));
            // On failure only the creation was tried: no status update and no diary entry.
            QCOMPARE(actions->order, QStringList{"project:" + site});
            finish(feed);
            return;
        }
        const QString projectId = sqlValue(QStringLiteral("SELECT id FROM projects WHERE name = '%1'").arg(site));
        QCOMPARE(sqlValue(QStringLiteral("SELECT status FROM projects WHERE id = '%1'").arg(projectId)), projectStatus);
        // Required order on success: create the project, close it for a finished report, then
        // write the diary entry under the new id.
        QStringList expected{"project:" + site};
        if (status == "fertig")
            expected << "update:abgeschlossen";
        expected << "diary:" + projectId;
        QCOMPARE(actions->order, expected);
        QVERIFY(!feedHas(feed, report));
        QCOMPARE(sqlValue(QStringLiteral("SELECT project_id FROM project_status_reports WHERE id = '%1'").arg(report)),
                 projectId);
        finish(feed);
    }

    void noteAndRemoval()
    {
        QVERIFY(m_server->sql("DELETE FROM project_status_reports;"));
        const QString report = addReport("Hof", "fertig");
        BackendClient client(m_server->url(), m_server->anonKey());
        signIn(&client, "chefin@example.org");
        StatusFeed feed(&client, std::make_unique<BackendActions>(&client, m_server));
        feed.setOrganizationId(kOrg);
        QTRY_VERIFY(!feed.loading() && feedHas(feed, report));

        // The note is trimmed before storing, and a note of only spaces clears it to NULL.
        QVERIFY(QCoro::waitFor(feed.saveNoteAsync(report, QStringLiteral("  bitte anrufen "))).ok());
        QCOMPARE(sqlValue(QStringLiteral("SELECT admin_note FROM project_status_reports WHERE id = '%1'").arg(report)),
                 QStringLiteral("bitte anrufen"));
        QVERIFY(QCoro::waitFor(feed.saveNoteAsync(report, QStringLiteral("   "))).ok());
        QCOMPARE(
            sqlValue(
                QStringLiteral("SELECT admin_note IS NULL FROM project_status_reports WHERE id = '%1'").arg(report)),
            QStringLiteral("t"));

        // A report of another Organisation is neither changed nor removed.
        const QString foreign = addReport("Fremd", "fertig", "NULL", kOtherOrg);
        // Both calls must fail for a kOtherOrg report, and the row must end with no deletion and
        // no note.
        QVERIFY(!QCoro::waitFor(feed.saveNoteAsync(foreign, QStringLiteral("x"))).ok());
        QVERIFY(!QCoro::waitFor(feed.removeAsync(foreign, QString(), QString())).ok());
        QCOMPARE(sqlValue(QStringLiteral("SELECT deleted_at IS NULL AND admin_note IS NULL FROM project_status_reports "
                                         "WHERE id = '%1'")
                              .arg(foreign)),
                 QStringLiteral("t"));

        // A removal without a project stores the note and the admin as remover and leaves
        // project_id null.
        QVERIFY(QCoro::waitFor(feed.removeAsync(report, QString(), QStringLiteral("erledigt"))).ok());
        QVERIFY(!feedHas(feed, report));
        QCOMPARE(sqlValue(QStringLiteral("SELECT deleted_by = '%2' AND admin_note = 'erledigt' AND project_id IS NULL "
                                         "FROM project_status_reports WHERE id = '%1'")
                              .arg(report, m_adminId)),
                 QStringLiteral("t"));
        // Removing it again changes nothing and says so.
        QVERIFY(!QCoro::waitFor(feed.removeAsync(report, QString(), QString())).ok());
        finish(feed);
    }

    void activityLogTakesTheSessionsIdentity()
    {
        // Only this test uses the activity log, so it empties that table itself.
        QVERIFY(m_server->sql("DELETE FROM activity_log;"));
        BackendClient client(m_server->url(), m_server->anonKey());
        // Signed in as the worker: the entries carry no user fields, so user id and name can only
        // come from the session.
        signIn(&client, "jonas@example.org");
        // Three entries, the first tied to kProject, each tagged with its index so the page order
        // can be checked.
        for (int i = 0; i < 3; ++i) {
            ActivityEntry e{kOrg, i == 0 ? kProject : QString(), i == 0 ? "Carport Huber" : "", "todo_added",
                            QJsonObject{{"todo_text", QString::number(i)}}};
            QVERIFY(QCoro::waitFor(insertActivityAsync(&client, e)).ok());
        }
        QCOMPARE(sqlValue("SELECT count(*) FILTER (WHERE user_id = '" + m_workerId
                          + "' AND user_name = 'Jonas') "
                            "FROM activity_log"),
                 QStringLiteral("3"));
        // Nothing without an Organisation.
        QVERIFY(QCoro::waitFor(insertActivityAsync(&client, ActivityEntry{QString(), {}, {}, "todo_added", {}})).ok());
        // The call without an organisation reported success yet wrote nothing, so the count stays
        // three.
        QCOMPARE(sqlValue("SELECT count(*) FROM activity_log"), QStringLiteral("3"));

        // With 2 and 1 the page holds entries 1 then 0: newest first, the newest one skipped, two
        // returned.
        const auto page = QCoro::waitFor(fetchActivityFeed(&client, kOrg, 2, 1));
        QVERIFY(page.ok());
        QCOMPARE(page.value().size(), qsizetype(2));
        QCOMPARE(page.value().at(0).value("metadata").toObject().value("todo_text").toString(), QStringLiteral("1"));
        QCOMPARE(page.value().at(1).value("metadata").toObject().value("todo_text").toString(), QStringLiteral("0"));
        // Another Organisation's feed reads nothing of this one.
        const auto foreign = QCoro::waitFor(fetchActivityFeed(&client, kOtherOrg));
        QVERIFY(foreign.ok() && foreign.value().isEmpty());
    }
};

QTEST_GUILESS_MAIN(StatusFeedDbTest)
#include "tst_statusfeed_db.moc"
