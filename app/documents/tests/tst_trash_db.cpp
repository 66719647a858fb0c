// The trash store through the real backend client against the real server: a worker's trash
// holds only what is his, an admin's everything of the Organisation; expired records are
// purged before the list is read; a refused or unsent restore keeps its entry and is reported;
// members never delete for good; emptying deletes whatever the filter shows and keeps the
// entries the database refuses.
// Skips without TARNEL_SERVER_BIN / TARNEL_TEST_PG.
#include "core/appdialog.h"
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/secretstore.h"
#include "core/services.h"
#include "core/trash.h"
#include "documents/trashstore.h"
#include "../../core/tests/testserver.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>
#include <QCoro/QCoroTask>

using namespace tarnel;
using namespace tarnel::documents;
using tarnel::testing::TestServer;

namespace {
const QString kPassword = QStringLiteral("Sicher-Passwort-2026");
// Fixed ids let the SQL fixtures and the assertions name the same rows; kOrg is the Organisation
// of every viewer built here, and kOther owns only the one project no viewer may see.
const QString kOrg = QStringLiteral("7d000000-0000-0000-0000-0000000000d7");
const QString kOther = QStringLiteral("7d000000-0000-0000-0000-0000000000d8");
const QString kSite = QStringLiteral("7d000000-0000-0000-0000-0000000000a0"); // live project
const QString kAnnasProject = QStringLiteral("7d000000-0000-0000-0000-0000000000a1");
const QString kMaxProject = QStringLiteral("7d000000-0000-0000-0000-0000000000a2");
const QString kExpired = QStringLiteral("7d000000-0000-0000-0000-0000000000a3");  // 31 days in the trash
const QString kForeign = QStringLiteral("7d000000-0000-0000-0000-0000000000a4");  // other Organisation
const QString kHint = QStringLiteral("7d000000-0000-0000-0000-0000000000b1");     // Max's, 29 d 23 h
const QString kMaxHours = QStringLiteral("7d000000-0000-0000-0000-0000000000c1"); // in a closed month
const QString kAnnaHours = QStringLiteral("7d000000-0000-0000-0000-0000000000c2");
const QString kOrder = QStringLiteral("7d000000-0000-0000-0000-0000000000e1"); // only foremen delete it

// Keeps the list order, so comparing against a QStringList checks the sort order as well as which
// entries are present.
QStringList ids(const QList<TrashEntry> &entries)
{
    QStringList out;
    for (const TrashEntry &e : entries)
        out << e.id;
    return out;
}
} // namespace

// All slots share one database and Qt runs private slots in declaration order, so later slots see
// what earlier ones restored or deleted; stores are parented to the test object and live until it
// goes.
class TrashDbTest : public QObject {
    Q_OBJECT
    TestServer *m_server = nullptr;
    QTemporaryDir m_tmp;
    AppDialog *m_dialogs = nullptr;
    BackendClient *m_anna = nullptr;
    BackendClient *m_max = nullptr;
    QString m_annaId, m_maxId;

    // Signs the client up and confirms with the code the test server caught in its outbox; returns
    // the new user id, or an empty string on any failure, which initTestCase then rejects.
    QString signedIn(BackendClient *client, const QString &email)
    {
        // Each account gets its own secret-store file under the temporary directory, so the two
        // clients never share one stored session file.
        client->auth()->setSecretStore(new SecretStore("trash-db-test", m_tmp.filePath(email), client));
        const AuthResult up = QCoro::waitFor(client->auth()->signUp(email, kPassword, QJsonObject{{"name", email}}));
        if (!up.ok())
            return {};
        const AuthResult v = QCoro::waitFor(client->auth()->verifyOtp(email, m_server->outboxCode(email), "signup"));
        return v.ok() ? client->auth()->session().userId() : QString();
    }
    TrashStore *storeFor(BackendClient *client, const QString &userId, const QString &role)
    {
        // The viewer is fixed in kOrg, so the role the store works with is whatever the caller
        // passes, not what it reads from a session.
        return new TrashStore(
            client,
            [userId, role] {
                return TrashViewer{userId, kOrg, role};
            },
            this);
    }
    QString scalar(const QString &sql)
    {
        // On failure the error marker is returned instead of an empty string, so a failing
        // QCOMPARE prints the server error rather than matching by chance.
        QString out;
        if (!m_server->sql(sql, &out))
            return QStringLiteral("<error: %1>").arg(m_server->error());
        return out.trimmed();
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("TARNEL_NO_KEYCHAIN", "1");
        m_server = new TestServer;
        // A QSKIP in initTestCase skips every slot of the class, not only this setup.
        if (!m_server->skipReason().isEmpty())
            QSKIP(qPrintable(m_server->skipReason()));
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_dialogs = new AppDialog(this);
        provide(m_dialogs);
        m_anna = new BackendClient(m_server->url(), m_server->anonKey(), this);
        m_max = new BackendClient(m_server->url(), m_server->anonKey(), this);
        m_annaId = signedIn(m_anna, "anna-papierkorb@example.org");
        m_maxId = signedIn(m_max, "max-papierkorb@example.org");
        QVERIFY(!m_annaId.isEmpty() && !m_maxId.isEmpty());

        // Only the first Organisation has the month lock on; the second exists to own a record no
        // viewer should see. The order type gets p_delete_roles of only 'polier', a role neither
        // account has, which is why emptying later keeps the order.
        const QString setup =
            QStringLiteral(
                "insert into organizations (id, name, owner_id, month_lock_enabled) values ('%1', 'Holzbau', '%3', "
                "true),"
                "  ('%2', 'Fremd', null, false);"
                "update profiles set organization_id = '%1', role = 'admin', name = 'Anna Chef' where id = '%3';"
                "update profiles set organization_id = '%1', role = 'member', name = 'Max Geselle' where id = '%4';"
                // Time entries and orders as the areas that own them will register them.
                "create table public.time_entries (user_id uuid not null, date date not null, site text);"
                "select tarnel.make_business_table('public.time_entries');"
                "create trigger month_lock before insert or update or delete on public.time_entries"
                "  for each row execute function tarnel.enforce_month_lock('user_id', 'date');"
                "select tarnel.make_trash_table('time_entry', 'public.time_entries', null, null, 'user_id',"
                "  p_detail_columns => array['date', 'site']);"
                "create table public.project_orders (supplier text, project_id uuid);"
                "select tarnel.make_business_table('public.project_orders');"
                "select tarnel.make_trash_table('order', 'public.project_orders', 'supplier', null,"
                "  p_delete_roles => array['polier']);")
                .arg(kOrg, kOther, m_annaId, m_maxId);
        QVERIFY2(m_server->sql(setup), qPrintable(m_server->error()));

        // The deletion ages fix the expected newest-first order: 1, 2, 3, 4 and 5 days, then 29
        // days 23 hours, plus 31 days for the project the purge removes. The member's time entry
        // is dated March 2025 and that month is closed afterwards, so the trigger refuses later
        // changes to it.
        const QString rows =
            QStringLiteral(
                "insert into projects (id, organization_id, name, address, created_by, deleted_at, deleted_by) values"
                " ('%1', '%6', 'Dachsanierung Kirchweg 4', 'Kirchweg 4, Regensburg', '%8', null, null),"
                " ('%2', '%6', 'Carport Familie Huber', 'Neutraubling', '%8', now() - interval '1 day', '%8'),"
                " ('%3', '%6', 'Gartenhaus Max', '', '%9', now() - interval '2 days', '%9'),"
                " ('%4', '%6', 'Scheune alt', '', '%8', now() - interval '31 days', '%8'),"
                " ('%5', '%7', 'Fremdprojekt', '', null, now() - interval '1 day', null);")
                .arg(kSite, kAnnasProject, kMaxProject, kExpired, kForeign, kOrg, kOther, m_annaId, m_maxId)
            + QStringLiteral(
                  "insert into project_hints (id, organization_id, project_id, text, created_by, deleted_at, "
                  "deleted_by)"
                  " values ('%1', '%2', '%3', 'Hund auf dem Grundstück', '%4',"
                  " now() - interval '29 days 23 hours', '%4');"
                  "insert into time_entries (id, organization_id, user_id, date, site, created_by, deleted_at, "
                  "deleted_by)"
                  " values ('%5', '%2', '%4', '2025-03-10', 'Dachsanierung Kirchweg 4', '%4', now() - interval '3 "
                  "days', '%4'),"
                  " ('%6', '%2', '%7', '2026-01-12', null, '%7', now() - interval '4 days', '%7');"
                  "insert into project_orders (id, organization_id, supplier, project_id, created_by, deleted_at, "
                  "deleted_by)"
                  " values ('%8', '%2', 'Holzhandel Brunner', '%3', '%7', now() - interval '5 days', '%7');"
                  // March 2025 of Max is closed after his entry was written.
                  "insert into month_closures (organization_id, user_id, year, month) values ('%2', '%4', 2025, 3);")
                  .arg(kHint, kOrg, kSite, m_maxId, kMaxHours, kAnnaHours, m_annaId, kOrder);
        QVERIFY2(m_server->sql(rows), qPrintable(m_server->error()));

        // make_trash_table tells the server to reload its schema cache.
        bool ready = false;
        // Up to 100 tries 50 ms apart, about five seconds, until a query on the new table
        // succeeds; without this wait a first load could fail on a table the server does not know
        // yet.
        for (int i = 0; i < 100 && !ready; ++i) {
            Query q = m_anna->from("project_orders");
            q.select("id").limit(1);
            ready = QCoro::waitFor(q.exec()).ok();
            if (!ready)
                QTest::qWait(50);
        }
        QVERIFY(ready);
    }
    void cleanupTestCase()
    {
        // The dialog service is withdrawn before the test object, its parent, destroys the dialog,
        // so the process-wide pointer never outlives it.
        provide<AppDialog>(nullptr);
        delete m_server;
    }

    // Purge, then list: the 31-day record is gone for good; a worker sees what is his, the
    // admin everything of the Organisation and nothing of another.
    void whoSeesWhat()
    {
        TrashStore *max = storeFor(m_max, m_maxId, "member");
        QVERIFY(QCoro::waitFor(max->loadAsync()).ok());
        // Loading purged first, so the 31-day project has already left the table when this line
        // counts it.
        QCOMPARE(scalar("select count(*) from projects where id = '" + kExpired + "'"), QStringLiteral("0"));
        // Newest deletion first.
        QCOMPARE(ids(max->allEntries()), QStringList({kMaxProject, kMaxHours, kHint}));
        // A time entry's name joins its site, its date as dd.MM.yy and the person's profile name:
        // 2025-03-10 becomes 10.03.25.
        QCOMPARE(max->allEntries().at(1).name, QStringLiteral("Dachsanierung Kirchweg 4 — 10.03.25 (Max Geselle)"));
        QCOMPARE(max->allEntries().at(2).name, QStringLiteral("Hund auf dem Grundstück"));
        // The hint was deleted 29 days 23 hours ago: 29 whole days have passed, and 30 − 29 leaves
        // 1, in the singular.
        QCOMPARE(max->entries()->rows().at(2).value("daysText").toString(), QStringLiteral("noch 1 Tag"));
        QVERIFY(!max->isAdmin());

        TrashStore *anna = storeFor(m_anna, m_annaId, "admin");
        QVERIFY(QCoro::waitFor(anna->loadAsync()).ok());
        // The admin sees the whole Organisation: both trashed projects, both time entries, the
        // order and the hint, but neither the other Organisation's project nor the purged one.
        QCOMPARE(ids(anna->allEntries()),
                 QStringList({kAnnasProject, kMaxProject, kMaxHours, kAnnaHours, kOrder, kHint}));
        QCOMPARE(anna->allEntries().at(0).deletedByName, QStringLiteral("Anna Chef"));
        QCOMPARE(anna->allEntries().at(0).subtitle, QStringLiteral("Neutraubling"));
        // A time entry with no site gets the placeholder where the site name would stand.
        QCOMPARE(anna->allEntries().at(3).name, QStringLiteral("Kein Projekt — 12.01.26 (Anna Chef)"));
        QCOMPARE(anna->countText(), QStringLiteral("6 Einträge"));
        // The projekte filter narrows entries() to the two trashed projects.
        anna->setFilter("projekte");
        QCOMPARE(anna->entries()->count(), 2);
    }

    void failedRestoreKeepsTheEntry()
    {
        TrashStore *max = storeFor(m_max, m_maxId, "member");
        QVERIFY(QCoro::waitFor(max->loadAsync()).ok());
        // The spy counts the error dialogs the store queues for each failed restore.
        QSignalSpy dialogs(m_dialogs, &AppDialog::queued);

        // Into a closed month: the database refuses.
        const Status closed = QCoro::waitFor(max->restoreTrashItemAsync(kMaxHours));
        // The month-lock trigger also fires on update, so clearing deleted_at on a date in the
        // closed March 2025 is refused.
        QVERIFY(!closed.ok());
        QVERIFY(ids(max->allEntries()).contains(kMaxHours));
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.at(0).at(0).toString(), QStringLiteral("Nicht gespeichert"));
        QVERIFY2(dialogs.at(0).at(1).toString().startsWith("Das Wiederherstellen ist fehlgeschlagen: "),
                 qPrintable(dialogs.at(0).at(1).toString()));
        // The database row stays trashed, which matches the list that still shows it.
        QVERIFY(scalar("select deleted_at is not null from time_entries where id = '" + kMaxHours + "'") == "t");

        // The server is not reachable: nothing was sent, the entry stays.
        m_server->stop();
        // With the server stopped the request cannot be sent. The restart comes before any check
        // because a failing QVERIFY returns from the slot, and the later slots still need a
        // running server.
        const Status unsent = QCoro::waitFor(max->restoreTrashItemAsync(kHint));
        QVERIFY(m_server->restart());
        QVERIFY(!unsent.ok());
        QVERIFY(ids(max->allEntries()).contains(kHint));
        // The unsent restore is reported as well, making two dialogs.
        QCOMPARE(dialogs.size(), 2);

        // Once it answers, the restore goes through and the entry leaves.
        QVERIFY(QCoro::waitFor(max->restoreTrashItemAsync(kHint)).ok());
        QVERIFY(!ids(max->allEntries()).contains(kHint));
        // A successful restore clears both deleted_at and deleted_by.
        QCOMPARE(
            scalar("select deleted_at is null and deleted_by is null from project_hints where id = '" + kHint + "'"),
            QStringLiteral("t"));
    }

    void membersNeverDeleteForGood()
    {
        TrashStore *max = storeFor(m_max, m_maxId, "member");
        QVERIFY(QCoro::waitFor(max->loadAsync()).ok());
        QSignalSpy dialogs(m_dialogs, &AppDialog::queued);
        // A member's permanent delete through the store fails, queues one dialog and leaves the
        // entry listed.
        QVERIFY(!QCoro::waitFor(max->permanentDeleteTrashItemAsync(kMaxProject)).ok());
        QCOMPARE(dialogs.size(), 1);
        QVERIFY(ids(max->allEntries()).contains(kMaxProject));
        // Past the screen, the database refuses as well.
        const Status direct = QCoro::waitFor(Trash(m_max).permanentDelete("projects", kMaxProject));
        // Trash is called without any store, and the call still fails, so the refusal also holds
        // at the server.
        QVERIFY(!direct.ok());
        QCOMPARE(scalar("select count(*) from projects where id = '" + kMaxProject + "'"), QStringLiteral("1"));
        // And nobody deletes a live record for good.
        QVERIFY(!QCoro::waitFor(Trash(m_anna).permanentDelete("projects", kSite)).ok());
        // The live project survives as well, even when the admin asks.
        QCOMPARE(scalar("select count(*) from projects where id = '" + kSite + "'"), QStringLiteral("1"));
    }

    // "Leeren" takes every loaded entry, whatever the filter, and keeps those the database
    // refuses (here: orders only foremen may delete).
    void emptyingKeepsFailures()
    {
        // The hint restored in an earlier slot is no longer trashed, so before counts only what
        // the admin still holds after the earlier slots.
        TrashStore *anna = storeFor(m_anna, m_annaId, "admin");
        QVERIFY(QCoro::waitFor(anna->loadAsync()).ok());
        const int before = anna->count();
        // The lower bound keeps an empty trash from making the checks below pass without meaning.
        QVERIFY(before >= 4);
        // A filter that shows only time entries, set to show that emptying ignores it.
        anna->setFilter("stunden");
        QSignalSpy progress(anna, &TrashStore::progressChanged);
        QSignalSpy dialogs(m_dialogs, &AppDialog::queued);
        // The overall status is a failure because one entry was refused.
        const Status emptied = QCoro::waitFor(anna->emptyTrashAsync());
        QVERIFY(!emptied.ok());
        QCOMPARE(ids(anna->allEntries()), QStringList{kOrder});
        // Done and total both count every attempt, the refused one included, and the emptying flag
        // is cleared once the run ends.
        QCOMPARE(anna->emptyDone(), before);
        QCOMPARE(anna->emptyTotal(), before);
        QVERIFY(!anna->emptying());
        // At least one progress signal per entry.
        QVERIFY(progress.size() >= before);
        QCOMPARE(dialogs.size(), 1);
        // The dialog reports the failures as 1 out of before, for example "1 von 5 Einträgen".
        QVERIFY2(dialogs.at(0).at(1).toString().contains(QStringLiteral("1 von %1 Einträgen").arg(before)),
                 qPrintable(dialogs.at(0).at(1).toString()));
        QCOMPARE(scalar("select count(*) from project_orders"), QStringLiteral("1"));
        // The foreign project was never visible to the admin, so it is the only trashed project
        // left.
        QCOMPARE(scalar("select count(*) from projects where deleted_at is not null"),
                 QStringLiteral("1")); // the foreign one
        // Both trashed time entries are gone for good, and the fixture made no live ones, so the
        // table is empty.
        QCOMPARE(scalar("select count(*) from time_entries"), QStringLiteral("0"));
        // The next load shows the true state.
        QVERIFY(QCoro::waitFor(anna->loadAsync()).ok());
        // Reloading from the server gives the same result as the in-memory list: only the refused
        // order.
        QCOMPARE(ids(anna->allEntries()), QStringList{kOrder});
    }
};

// Runs without a GUI; QCoro::waitFor spins an event loop for each awaited call.
QTEST_GUILESS_MAIN(TrashDbTest)
#include "tst_trash_db.moc"
