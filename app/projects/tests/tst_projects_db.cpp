// The project store against the real server: the full load, the writes of updateProject
// with their list differences, offline queueing, the activity lines, the trash, diary entries,
// moves, photos signed once, and a colleague's changes arriving through the change feed.
// Skips without TARNEL_SERVER_BIN / TARNEL_TEST_PG.
#include "account/authprovider.h"
#include "core/appdialog.h"
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/kvstore.h"
#include "core/offline/mutationqueue.h"
#include "core/offline/photoqueue.h"
#include "core/secretstore.h"
#include "core/services.h"
#include "core/storage.h"
#include "projects/listdiff.h"
#include "projects/projectrules.h"
#include "projects/projectstore.h"
#include "../../core/tests/testserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <QCoro/QCoroTask>

#include <memory>

using namespace tarnel;
using namespace tarnel::projects;
using tarnel::testing::TestServer;

namespace {
const QString kPassword = QStringLiteral("Sicher-Passwort-2026");
const QString kOrg = QStringLiteral("7e000000-0000-0000-0000-0000000000f1");

// Parses a JSON array literal into the QVariantList shape that updateProjectAsync takes for list
// fields; a malformed literal or a non-array gives an empty list, because array() of such a
// document is empty.
QVariantList variantList(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).array().toVariantList();
}

// One signed-in person with the services the store needs.
struct Person {
    // Members are declared in build order, each later one constructed over raw pointers to earlier
    // ones; cleanupTestCase resets them in the reverse order, store first and client last.
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<KvStore> kv;
    std::unique_ptr<account::AuthProvider> auth;
    std::unique_ptr<MutationQueue> queue;
    std::unique_ptr<PhotoQueue> photos;
    std::unique_ptr<ProjectStore> store;
    // User id from createConfirmedUser, compared against the created_by, deleted_by, moved_by and
    // user_id columns the server fills from the session.
    QString id;
    // Read on every call of the store's online check, so setting it to false makes the store queue
    // its writes instead of sending them.
    bool online = true;
};
} // namespace

// Qt Test runs these slots in declaration order against one server and the same two signed-in
// persons, so each test also sees the projects and rows left by the tests before it.
class TstProjectsDb : public QObject {
    Q_OBJECT
    TestServer *m_server = nullptr;
    // Holds each person's secret file, key-value database and photo cache, each named after the
    // email.
    QTemporaryDir m_tmp;
    // Registered with provide() for the whole run; tests spy on its queued signal to count the
    // error dialogs the store raises, reading the title at index 0 and the text at index 1.
    std::unique_ptr<AppDialog> m_dialogs;
    Person m_chef, m_worker;

    // Runs one statement on the server and returns its trimmed text output, with booleans as "t"
    // or "f". A failing statement only warns and returns whatever out holds, so it surfaces as a
    // mismatching comparison rather than an abort.
    QString sql(const QString &statement)
    {
        QString out;
        if (!m_server->sql(statement, &out))
            qWarning() << "SQL failed:" << m_server->error();
        return out.trimmed();
    }

    // Each step depends on the previous one: user creation, a backend client with a per-email
    // secret file, password sign-in, then key-value store, auth provider, mutation queue, photo
    // queue and finally the store built over all of them. Returns false early if the user cannot
    // be created or signed in; otherwise the result is whether the first load succeeded.
    bool signIn(Person &p, const QString &email, const QString &role)
    {
        p.id = m_server->createConfirmedUser(email, kPassword, kOrg, role);
        if (p.id.isEmpty())
            return false;
        p.client = std::make_unique<BackendClient>(m_server->url(), m_server->anonKey());
        p.client->auth()->setSecretStore(new SecretStore("projects-db-test", m_tmp.filePath(email), p.client.get()));
        if (!QCoro::waitFor(p.client->auth()->signInWithPassword(email, kPassword)).ok())
            return false;
        p.kv = std::make_unique<KvStore>(m_tmp.filePath(email + ".sqlite"));
        p.auth = std::make_unique<account::AuthProvider>(p.client.get(), p.kv.get());
        QCoro::waitFor(p.auth->start());
        p.queue = std::make_unique<MutationQueue>(p.kv.get(), p.client.get());
        p.photos = std::make_unique<PhotoQueue>(p.queue.get());
        p.store = std::make_unique<ProjectStore>(p.auth.get(), p.client.get(), p.kv.get(), p.queue.get(),
                                                 p.photos.get(), nullptr);
        // Person objects are members that live for the whole run, so the lambda keeps their
        // address and reads the current flag on each check instead of a copy taken now.
        Person *self = &p;
        p.store->setOnlineCheck([self]() -> QCoro::Task<bool> { co_return self->online; });
        p.store->setPhotoCacheDirectory(m_tmp.filePath(email + "-photos"));
        p.store->start();
        QCoro::waitFor(p.store->loadAsync());
        return p.store->loaded();
    }

    // Waits for the store's pending background work. Tests call it after writes before reading
    // activity_log, the queue or state changed by a reload, and before the next test starts.
    static void settle(Person &p) { QCoro::waitFor(p.store->settledAsync()); }

    // Creates a project with status "entwurf" unless given, then settles. A failed creation
    // returns an empty string through valueOr, which callers detect with isUuid or isEmpty.
    QString addProject(Person &p, const QString &name, const QString &status = QStringLiteral("entwurf"))
    {
        const Result<QString> r = QCoro::waitFor(p.store->addProjectAsync({{"name", name}, {"status", status}}));
        settle(p);
        return r.valueOr({});
    }

    // Counts activity_log rows for one project and event type; both values are spliced into the
    // SQL text with arg.
    int activityCount(const QString &projectId, const QString &event)
    {
        return sql(QStringLiteral("select count(*) from activity_log where project_id = '%1' and event_type = '%2'")
                       .arg(projectId, event))
            .toInt();
    }

    // Reads a list field from the store's in-memory copy, not the server. A project the store does
    // not hold gives an empty map and therefore an empty array, the same as an empty list.
    QJsonArray localList(Person &p, const QString &projectId, const QString &field)
    {
        return QJsonObject::fromVariantMap(p.store->project(projectId).value_or(QVariantMap())).value(field).toArray();
    }

private slots:
    // Test mode keeps QStandardPaths away from the user's real folders. A non-empty skip reason
    // skips every test before the server is started. The dialog service is provided before either
    // sign-in, so it is in place when the stores start.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TARNEL_NO_KEYCHAIN", "1");
        m_server = new TestServer;
        if (!m_server->skipReason().isEmpty())
            QSKIP(qPrintable(m_server->skipReason()));
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_dialogs = std::make_unique<AppDialog>(nullptr);
        provide(m_dialogs.get());
        // One admin and one member; movesGoThroughTheServer relies on the member being refused.
        QVERIFY2(signIn(m_chef, "anna-projekte@example.org", "admin"), qPrintable(m_server->error()));
        QVERIFY2(signIn(m_worker, "jonas-projekte@example.org", "member"), qPrintable(m_server->error()));
    }

    // Each store is settled before teardown so no pending write runs against a queue or client
    // that is already gone. A null store, as after a skip, skips the settle, and resetting an
    // empty pointer does nothing.
    void cleanupTestCase()
    {
        for (Person *p : {&m_worker, &m_chef}) {
            if (p->store)
                settle(*p);
            p->store.reset();
            p->photos.reset();
            p->queue.reset();
            p->auth.reset();
            p->kv.reset();
            p->client.reset();
        }
        // Unregisters the dialog service before the object is destroyed, so provide no longer
        // hands out a dangling pointer.
        provide<AppDialog>(nullptr);
        m_dialogs.reset();
        delete m_server;
    }

    void loadsTheOrganisationsProjects()
    {
        QVERIFY(m_chef.store->loadError().isEmpty());
        // Every Organisation has its general project.
        bool general = false;
        // The |= makes one matching row anywhere in the loaded list enough.
        for (const QJsonObject &row : m_chef.store->projects()->rows())
            general |= row.value("is_system_default").toBool() && row.value("name").toString() == "Allgemein";
        QVERIFY(general);
    }

    // The store keeps newest first, so the project just added is row 0. The server fills
    // created_by and the creation activity's user_id with the signed-in user.
    void creationIsStampedAndLogged()
    {
        const QString id = addProject(m_chef, "Dachsanierung Kirchweg 4");
        QVERIFY(isUuid(id));
        QCOMPARE(m_chef.store->projects()->rows().first().value("id").toString(), id); // newest first
        QCOMPARE(sql(QStringLiteral("select created_by from projects where id = '%1'").arg(id)), m_chef.id);
        QCOMPARE(sql(QStringLiteral("select user_id from activity_log where project_id = '%1' and event_type = "
                                    "'project_created'")
                         .arg(id)),
                 m_chef.id); // from the session, not the client
        // A blank name is refused before anything is written.
        const Result<QString> blank = QCoro::waitFor(m_chef.store->addProjectAsync({{"name", "  "}}));
        QVERIFY(!blank.ok());
        QVERIFY(!blank.message().isEmpty());
    }

    // The to-do arrives with the client-style id "1712345678901", which is no UUID. The store
    // writes it under a fresh UUID and puts that id into its local copy. Saving the list again
    // with that UUID matches the existing row, so the count stays 1.
    void temporaryIdsAreStoredOnceUnderAFreshUuid()
    {
        const QString id = addProject(m_chef, "Carport Familie Huber");
        const QVariantList todos = variantList(R"([{"id":"1712345678901","text":"Pfosten setzen","done":false}])");
        QVERIFY(QCoro::waitFor(m_chef.store->updateProjectAsync(id, {{"todos", todos}})).ok());
        const QJsonArray local = localList(m_chef, id, "todos");
        QCOMPARE(local.size(), 1);
        const QString stored = local.first().toObject().value("id").toString();
        QVERIFY(isUuid(stored)); // the local item took the UUID it was written with
        QCOMPARE(sql(QStringLiteral("select id from project_todos where project_id = '%1'").arg(id)), stored);

        // The second save of the list as the screen now holds it writes no duplicate.
        QVERIFY(QCoro::waitFor(m_chef.store->updateProjectAsync(id, {{"todos", local.toVariantList()}})).ok());
        QCOMPARE(sql(QStringLiteral("select count(*) from project_todos where project_id = '%1'").arg(id)), "1");
        // Settled first because the activity rows are written after the update returns.
        settle(m_chef);
        // Adding a to-do logged todo_added once, nothing else.
        QCOMPARE(activityCount(id, "todo_added"), 1);
        QCOMPARE(activityCount(id, "todo_completed"), 0);
    }

    // Only a list field changes, so the projects row must not be touched; coalesce turns a null
    // updated_at into "-" so the before and after texts still compare equal.
    void listOnlyUpdateLeavesTheProjectRowAlone()
    {
        const QString id = addProject(m_chef, "Nur Listen");
        const QString before =
            sql(QStringLiteral("select coalesce(updated_at::text, '-') from projects where id = '%1'").arg(id));
        const QVariantList notes = variantList(R"([{"id":"n1","text":"Schlüssel beim Nachbarn"}])");
        QVERIFY(QCoro::waitFor(m_chef.store->updateProjectAsync(id, {{"notes", notes}})).ok());
        QCOMPARE(sql(QStringLiteral("select coalesce(updated_at::text, '-') from projects where id = '%1'").arg(id)),
                 before);
        QCOMPARE(sql(QStringLiteral("select text from project_notes where project_id = '%1'").arg(id)),
                 "Schlüssel beim Nachbarn");
    }

    // A one-entry list is stored as a JSON array of length 1; an empty list clears the column to
    // SQL null rather than an empty array.
    void emptyMachineListIsStoredAsNull()
    {
        const QString id = addProject(m_chef, "Maschinen");
        const QVariantList machines = variantList(R"([{"machineId":"m1","machineName":"Bagger","option":null}])");
        QVERIFY(QCoro::waitFor(m_chef.store->updateProjectAsync(id, {{"default_machines", machines}})).ok());
        QCOMPARE(
            sql(QStringLiteral("select jsonb_array_length(default_machines) from projects where id = '%1'").arg(id)),
            "1");
        QVERIFY(QCoro::waitFor(m_chef.store->updateProjectAsync(id, {{"default_machines", QVariantList()}})).ok());
        QCOMPARE(sql(QStringLiteral("select default_machines is null from projects where id = '%1'").arg(id)), "t");
    }

    // Activating logs project_activated; archiving afterwards adds no row, so the project ends
    // with exactly 2 activity rows and status "archiviert".
    void statusChangesLogTheirActivity()
    {
        const QString id = addProject(m_chef, "Freigabe");
        QVERIFY(QCoro::waitFor(m_chef.store->updateProjectAsync(id, {{"status", "aktiv"}})).ok());
        settle(m_chef);
        QCOMPARE(activityCount(id, "project_activated"), 1);
        QVERIFY(QCoro::waitFor(m_chef.store->updateProjectAsync(id, {{"status", "archiviert"}})).ok());
        settle(m_chef);
        QCOMPARE(sql(QStringLiteral("select count(*) from activity_log where project_id = '%1'").arg(id)),
                 "2"); // created + activated; archiving logs nothing
        QCOMPARE(sql(QStringLiteral("select status from projects where id = '%1'").arg(id)), "archiviert");
    }

    // The server refuses the unknown status; one dialog is raised with a fixed title and the
    // failure reason after the prefix. The quiet reload then restores the stored status, here the
    // default "entwurf" from addProject.
    void refusedScalarIsReportedAndTheStoredStateReturns()
    {
        const QString id = addProject(m_chef, "Falscher Status");
        QSignalSpy dialogs(m_dialogs.get(), &AppDialog::queued);
        const Status r = QCoro::waitFor(m_chef.store->updateProjectAsync(id, {{"status", "irgendwas"}}));
        QVERIFY(!r.ok());
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first().at(0).toString(), "Nicht gespeichert");
        QVERIFY(dialogs.first().at(1).toString().startsWith("Das Speichern des Projekts ist fehlgeschlagen: "));
        settle(m_chef); // the quiet reload
        QCOMPARE(m_chef.store->project(id)->value("status").toString(), "entwurf");
    }

    // Two materials are stored first. The next save drops line "b" and gives line "a" an unknown
    // location, so the upsert fails. The count stays 2, showing that the removal of "b" is not
    // carried out either, and the dialog names the list.
    void failedUpsertDeletesNothing()
    {
        const QString id = addProject(m_chef, "Material");
        const QVariantList two = variantList(R"([{"id":"a","title":"Latten","qty":4,"unit":"m"},
                                                   {"id":"b","title":"Ziegel","qty":100}])");
        QVERIFY(QCoro::waitFor(m_chef.store->updateProjectAsync(id, {{"material", two}})).ok());
        QCOMPARE(sql(QStringLiteral("select count(*) from project_materials where project_id = '%1'").arg(id)), "2");
        settle(m_chef);
        // One line removed, the other changed to a place that does not exist.
        QJsonArray local = localList(m_chef, id, "material");
        // Only the first stored line is kept; leaving the second out of the list is what marks it
        // as removed.
        QJsonObject kept = local.first().toObject();
        kept.insert("location", "irgendwo");
        QSignalSpy dialogs(m_dialogs.get(), &AppDialog::queued);
        const Status r =
            QCoro::waitFor(m_chef.store->updateProjectAsync(id, {{"material", QVariantList{kept.toVariantMap()}}}));
        QVERIFY(!r.ok());
        QCOMPARE(sql(QStringLiteral("select count(*) from project_materials where project_id = '%1'").arg(id)), "2");
        QCOMPARE(dialogs.size(), 1);
        QVERIFY(dialogs.first().at(1).toString().startsWith(
            QStringLiteral("Das Speichern der Liste „Material“ ist fehlgeschlagen: ")));
        settle(m_chef);
    }

    // The store saves h1 and h2, then two rows are inserted behind its back: one live and one
    // already trashed. Saving only the first stored hint trashes just the second, setting
    // deleted_at and deleted_by. The row the store never knew stays live: live count 2, the kept
    // one plus the inserted one, and total 4, the two stored plus the two inserted.
    void removedHintsGoToTheTrashAndOthersStay()
    {
        const QString id = addProject(m_chef, "Hinweise");
        const QVariantList hints =
            variantList(R"([{"id":"h1","text":"Hund im Hof"},{"id":"h2","text":"Strom ab 8 Uhr"}])");
        QVERIFY(QCoro::waitFor(m_chef.store->updateProjectAsync(id, {{"hints", hints}})).ok());
        const QJsonArray stored = localList(m_chef, id, "hints");
        QCOMPARE(stored.size(), 2);
        // A colleague's hint written meanwhile, and one already in the trash.
        sql(QStringLiteral(
                "insert into project_hints (organization_id, project_id, text) values ('%1', '%2', 'Von Jonas');"
                "insert into project_hints (organization_id, project_id, text, deleted_at) values ('%1', '%2', "
                "'Schon gelöscht', now() - interval '1 day')")
                .arg(kOrg, id));
        const Status r = QCoro::waitFor(
            m_chef.store->updateProjectAsync(id, {{"hints", QVariantList{stored.first().toObject().toVariantMap()}}}));
        QVERIFY2(r.ok(), qPrintable(r.message()));
        const QString removed = stored.at(1).toObject().value("id").toString();
        QCOMPARE(
            sql(QStringLiteral("select deleted_at is not null and deleted_by = '%2' from project_hints where id = '%1'")
                    .arg(removed, m_chef.id)),
            "t"); // trashed, not deleted
        QCOMPARE(sql(QStringLiteral("select count(*) from project_hints where project_id = '%1' and deleted_at is null")
                         .arg(id)),
                 "2"); // the kept one and the colleague's
        QCOMPARE(sql(QStringLiteral("select count(*) from project_hints where project_id = '%1'").arg(id)), "4");
        settle(m_chef);
    }

    // With the check returning false, creation still returns a UUID and puts the project at the
    // top of the list, and the list update reports isQueued instead of ok. The queue is then read
    // directly.
    void offlineWritesAreQueued()
    {
        m_chef.online = false;
        const Result<QString> created = QCoro::waitFor(m_chef.store->addProjectAsync({{"name", "Scheune Obermeier"}}));
        QVERIFY(created.ok());
        const QString id = created.value();
        QVERIFY(isUuid(id));
        QCOMPARE(m_chef.store->projects()->rows().first().value("id").toString(), id);

        const QVariantList todos = variantList(R"([{"id":"t1","text":"Dach prüfen"}])");
        const QVariantList hints = variantList(R"([{"id":"x1","text":"Schlüssel im Kasten"}])");
        const Status r = QCoro::waitFor(m_chef.store->updateProjectAsync(id, {{"todos", todos}, {"hints", hints}}));
        QVERIFY(r.isQueued());
        settle(m_chef);
        // Restored before the replay and so that later tests write online again.
        m_chef.online = true;

        QStringList descriptions, tables;
        QJsonObject insert;
        for (const QJsonValue &v : m_chef.queue->peekQueue()) {
            const QJsonObject c = v.toObject();
            descriptions << c.value("description").toString();
            tables << c.value("table").toString();
            // The queued creation is found by its id, "proj_add_" followed by the project id.
            if (c.value("id").toString() == QStringLiteral("proj_add_") + id)
                insert = c;
        }
        QCOMPARE(insert.value("data").toObject().value("id").toString(), id); // the same id as returned
        QCOMPARE(insert.value("description").toString(), "Projekt \"Scheune Obermeier\" erstellt (offline)");
        // Only the creation touches the projects table; the to-do and hint lists queue their own
        // entries.
        QCOMPARE(tables.count("projects"), 1); // a list-only update queues no projects update
        QVERIFY(descriptions.contains("Aufgaben (offline)"));
        QVERIFY(descriptions.contains("Hinweise (offline)"));

        // The replay stores it all under the same ids.
        const ReplayCounts sent = QCoro::waitFor(m_chef.queue->processMutationQueue());
        QCOMPARE(sent.failed, 0);
        QCOMPARE(sql(QStringLiteral("select name from projects where id = '%1'").arg(id)), "Scheune Obermeier");
        QCOMPARE(sql(QStringLiteral("select count(*) from project_hints where project_id = '%1'").arg(id)), "1");
    }

    // Deleting the general project fails and the project goes back to the index it had, with a
    // dialog giving the server's reason; on the server deleted_at stays null. Deleting an ordinary
    // project removes it locally and sets deleted_by, so the row remains on the server.
    void deletionGoesToTheTrashOrComesBack()
    {
        // The general project may not go: it returns to the list and the failure is shown.
        QString general;
        for (const QJsonObject &row : m_chef.store->projects()->rows())
            if (row.value("is_system_default").toBool())
                general = row.value("id").toString();
        QVERIFY(!general.isEmpty());
        // Recorded before the attempt to show that the refused project returns to the same place
        // in the list.
        const int index = m_chef.store->projects()->indexOfId(general);
        QSignalSpy dialogs(m_dialogs.get(), &AppDialog::queued);
        const Status refused = QCoro::waitFor(m_chef.store->deleteProjectAsync(general));
        QVERIFY(!refused.ok());
        QCOMPARE(m_chef.store->projects()->indexOfId(general), index);
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first().at(1).toString(),
                 "Das Löschen des Projekts ist fehlgeschlagen: "
                 "Das allgemeine Projekt kann nicht gelöscht oder umgewandelt werden.");
        QCOMPARE(sql(QStringLiteral("select deleted_at is null from projects where id = '%1'").arg(general)), "t");

        const QString mine = addProject(m_chef, "Abriss");
        const Status done = QCoro::waitFor(m_chef.store->deleteProjectAsync(mine));
        QVERIFY2(done.ok(), qPrintable(done.message()));
        QVERIFY(!m_chef.store->project(mine));
        QCOMPARE(sql(QStringLiteral("select deleted_by from projects where id = '%1'").arg(mine)), m_chef.id);
        settle(m_chef);
    }

    // A "problem" entry gets problemStatus "offen" both locally and on the server, and its
    // activity row records the entry type in metadata. An unknown type is refused, leaves the
    // local diary at 1 entry and raises one dialog. Updating and then deleting the first entry
    // changes problem_status and sets deleted_by, and the entry leaves the local list.
    void diaryEntriesReportTheirOutcome()
    {
        const QString id = addProject(m_chef, "Tagebuch");
        const Status added = QCoro::waitFor(
            m_chef.store->addProtocolEntryAsync(id, {{"type", "problem"}, {"text", "Wasserschaden im Keller"}}));
        QVERIFY2(added.ok(), qPrintable(added.message()));
        const QJsonArray diary = localList(m_chef, id, "protocol");
        QCOMPARE(diary.size(), 1);
        QCOMPARE(diary.first().toObject().value("problemStatus").toString(), "offen");
        QCOMPARE(sql(QStringLiteral(
                         "select problem_status || ' ' || created_by from project_protocol where project_id = '%1'")
                         .arg(id)),
                 "offen " + m_chef.id);
        settle(m_chef);
        QCOMPARE(sql(QStringLiteral("select metadata->>'protocol_type' from activity_log where project_id = '%1' and "
                                    "event_type = 'protocol_added'")
                         .arg(id)),
                 "problem");

        QSignalSpy dialogs(m_dialogs.get(), &AppDialog::queued);
        const Status bad =
            QCoro::waitFor(m_chef.store->addProtocolEntryAsync(id, {{"type", "unbekannt"}, {"text", "x"}}));
        QVERIFY(!bad.ok());
        QCOMPARE(localList(m_chef, id, "protocol").size(), 1);
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first().at(0).toString(), "Eintrag konnte nicht gespeichert werden");

        // Taken from the diary read before the refused add; the refused add did not change it.
        const QString entry = diary.first().toObject().value("id").toString();
        QVERIFY(QCoro::waitFor(m_chef.store->updateProtocolEntryAsync(
                                   id, entry, {{"problemStatus", "erledigt"}, {"resolved", true}}))
                    .ok());
        QCOMPARE(sql(QStringLiteral("select problem_status from project_protocol where id = '%1'").arg(entry)),
                 "erledigt");
        QVERIFY(QCoro::waitFor(m_chef.store->deleteProtocolEntryAsync(id, entry)).ok());
        QCOMPARE(sql(QStringLiteral("select deleted_by from project_protocol where id = '%1'").arg(entry)), m_chef.id);
        QCOMPARE(localList(m_chef, id, "protocol").size(), 0);
        settle(m_chef);
    }

    // A move changes the entry's project_id on the server and writes an item_move_log row with the
    // mover. A table that is not registered is refused, and so is any move by the member, even of
    // an entry that exists.
    void movesGoThroughTheServer()
    {
        const QString from = addProject(m_chef, "Von hier");
        const QString to = addProject(m_chef, "Nach dort");
        QVERIFY(
            QCoro::waitFor(m_chef.store->addProtocolEntryAsync(from, {{"type", "notiz"}, {"text", "Umbuchen"}})).ok());
        const QString entry = localList(m_chef, from, "protocol").first().toObject().value("id").toString();

        const Status moved = QCoro::waitFor(m_chef.store->moveItemToProjectAsync("project_protocol", entry, to));
        QVERIFY2(moved.ok(), qPrintable(moved.message()));
        QCOMPARE(sql(QStringLiteral("select project_id from project_protocol where id = '%1'").arg(entry)), to);
        QCOMPARE(sql(QStringLiteral("select moved_by from item_move_log where entry_id = '%1'").arg(entry)), m_chef.id);

        // Tables that are not registered and workers are refused in German.
        const Status table = QCoro::waitFor(m_chef.store->moveItemToProjectAsync("profiles", m_chef.id, to));
        QCOMPARE(table.message(), "Diese Art von Eintrag kann nicht verschoben werden.");
        const Status worker = QCoro::waitFor(m_worker.store->moveItemToProjectAsync("project_protocol", entry, from));
        QCOMPARE(worker.message(), "Nur Chefs und Teamleiter können Einträge verschieben.");
        settle(m_chef);
        settle(m_worker);
    }

    // The first toggle pins and puts the project first in pinnedProjectIds with a row for the
    // signed-in user; the second toggle unpins and removes the row.
    void pinsAreTheUsersOwn()
    {
        const QString id = addProject(m_chef, "Angeheftet");
        QVERIFY(QCoro::waitFor(m_chef.store->togglePinAsync(id)).ok());
        QCOMPARE(m_chef.store->pinnedProjectIds().first(), id);
        QCOMPARE(sql(QStringLiteral("select user_id from user_pinned_projects where project_id = '%1'").arg(id)),
                 m_chef.id);
        QVERIFY(QCoro::waitFor(m_chef.store->togglePinAsync(id)).ok());
        QVERIFY(!m_chef.store->isPinned(id));
        QCOMPARE(sql(QStringLiteral("select count(*) from user_pinned_projects where project_id = '%1'").arg(id)), "0");
    }

    // A file is uploaded to the photo bucket under organisation/project/photo.jpg and its row is
    // inserted directly. The next load signs exactly one new photo and gives it a local "file:"
    // address; a further load signs none and keeps that address.
    void aSecondLoadSignsNoPhoto()
    {
        const QString id = addProject(m_chef, "Fotos");
        const QString photoId = tarnel::projects::uid();
        const QString path = kOrg + u'/' + id + u'/' + photoId + QStringLiteral(".jpg");
        const Result<QString> up =
            QCoro::waitFor(storageUpload(kPhotoBucket, path, QByteArray("\xff\xd8\xff\xe0 not really a picture"),
                                         "image/jpeg", m_chef.client.get()));
        QVERIFY2(up.ok(), qPrintable(up.message()));
        sql(QStringLiteral("insert into project_photos (id, organization_id, project_id, storage_path, file_size) "
                           "values ('%1', '%2', '%3', '%4', 28)")
                .arg(photoId, kOrg, id, path));

        const int before = m_chef.store->signedPhotoCount();
        QCoro::waitFor(m_chef.store->loadAsync());
        settle(m_chef);
        QCOMPARE(m_chef.store->signedPhotoCount(), before + 1);
        const QJsonObject photo = localList(m_chef, id, "photos").first().toObject();
        QVERIFY(photo.value("localUri").toString().startsWith("file:"));

        QCoro::waitFor(m_chef.store->loadAsync());
        settle(m_chef);
        QCOMPARE(m_chef.store->signedPhotoCount(), before + 1);
        QVERIFY(localList(m_chef, id, "photos").first().toObject().value("localUri").toString().startsWith("file:"));
    }

    // Revoking read access makes the load fail. The store then stays loaded, reports a load error
    // and keeps the cached list at the same count, with every photo's localUri null. The next load
    // with access restored clears the error.
    void cacheIsShownWhenTheServerFails()
    {
        QVERIFY(m_chef.store->projects()->count() > 0);
        const int count = m_chef.store->projects()->count();
        // Without the projects table readable the load falls back to the cached list.
        sql("revoke select on public.projects from authenticated");
        QCoro::waitFor(m_chef.store->loadAsync());
        // Restored right after the load and before the checks, so a failing check does not leave
        // the table unreadable for the tests after it.
        sql("grant select on public.projects to authenticated");
        QVERIFY(m_chef.store->loaded());
        QVERIFY(!m_chef.store->loadError().isEmpty());
        QCOMPARE(m_chef.store->projects()->count(), count);
        for (const QJsonObject &p : m_chef.store->projects()->rows())
            for (const QJsonValue &ph : p.value("photos").toArray())
                QVERIFY(ph.toObject().value("localUri").isNull());
        QCoro::waitFor(m_chef.store->loadAsync());
        QVERIFY(m_chef.store->loadError().isEmpty());
        settle(m_chef);
    }

    void loadsDoNotOverlap()
    {
        // Three loads asked for at once: the second waits, the third joins it as its one rerun.
        int finished = 0;
        // The lambda holds the local counter by reference, so the disconnect below must happen
        // before the counter goes out of scope.
        connect(m_chef.store.get(), &ProjectStore::loadFinished, this, [&] { ++finished; });
        auto a = m_chef.store->loadAsync();
        auto b = m_chef.store->loadAsync(true);
        auto c = m_chef.store->loadAsync(true);
        // Awaited in reverse order of the calls; a single loadFinished still shows that the three
        // requests shared one run.
        QCoro::waitFor(std::move(c));
        QCoro::waitFor(std::move(b));
        QCoro::waitFor(std::move(a));
        QCOMPARE(finished, 1);
        QVERIFY(m_chef.store->loaded());
        disconnect(m_chef.store.get(), &ProjectStore::loadFinished, this, nullptr);
        settle(m_chef);
    }

    // A project created by the member appears in the admin's store through the change feed within
    // 20 seconds. Moving it to the trash removes it there within the same limit.
    void colleaguesChangesArriveLive()
    {
        // Jonas creates a project: it appears for Anna through the change feed.
        const QString id = addProject(m_worker, "Von Jonas angelegt");
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(m_chef.store->project(id).has_value(), 20000);
        // Jonas moves his project to the trash: it leaves Anna's list.
        QVERIFY(QCoro::waitFor(m_worker.store->deleteProjectAsync(id)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!m_chef.store->project(id).has_value(), 20000);
        settle(m_chef);
        settle(m_worker);
    }
};

QTEST_GUILESS_MAIN(TstProjectsDb)
#include "tst_projects_db.moc"
