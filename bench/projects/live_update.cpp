// Measuring program (not a test): a colleague's change reaching the project store of another
// signed-in client, against the data of seed.sql (2,000 projects with their lists).
//  - a colleague (second client) inserts a project: time until the first client's store holds it;
//  - the colleague moves a project to the trash: time until the first client's store drops it;
//  - meanwhile a 5 ms timer on the (GUI) thread: the longest gap between two of its ticks from
//    the change until the first client's store has settled again (reload, cache copy).
//
//   TARNEL_SERVER_BIN=... TARNEL_TEST_PG=... ./bench_project_live [rounds]
//
// The first client has every photo in its disk cache (a device in use), so no photo pass runs.
// Last it times the reads of one reload one by one, with the longest gap while each runs.
// Build it with -DTARNEL_BUILD_BENCH=ON in a Release tree (cmake --build build/release --target
// bench_project_live tarnel-server).
//
// On the shared 2-core machine (load 3.5-6, 3-5 rounds per run, three runs) it gave:
//  - trash move: shown after 9-34 ms, longest gap 6-13 ms (the feed removes the row; goals met);
//  - insert: shown after 2.8-5.6 s, longest gap 1.4-2.7 s, all of it before the list is shown
//    (goals 1 s and 50 ms missed). An inserted project makes the store run a full, not quiet,
//    load of everything: the five reads take 2.3-3.3 s one after the other (sent at once by the
//    store), parsing the project answer stalls 140-240 ms, listing the photo cache 120-245 ms,
//    and building the 2,000 records from 80,000 diary, hint and photo rows plus the publish make
//    up the rest of one block of 1.3-2.1 s (a quiet reload alone: 3.8-6.6 s, gap 1.3-2.1 s).
#include "account/authprovider.h"
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/kvstore.h"
#include "core/loadall.h"
#include "core/offline/mutationqueue.h"
#include "core/offline/photoqueue.h"
#include "core/realtimeclient.h"
#include "core/secretstore.h"
#include "core/trash.h"
#include "projects/projectrules.h"
#include "projects/projectstore.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

#include <QCoro/QCoroTask>

using namespace tarnel;
using namespace tarnel::projects;

namespace {
const QString kOrg = QStringLiteral("aaaaaaaa-0000-0000-0000-0000000000ad");
const QString kPassword = QStringLiteral("Bench-Passwort-2026");

QString psqlBinary()
{
    const QString dir = qEnvironmentVariable("TARNEL_TEST_PGBIN");
    return dir.isEmpty() ? QStringLiteral("psql") : dir + QStringLiteral("/psql");
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

double maxOf(const QList<double> &v)
{
    return v.isEmpty() ? 0 : *std::max_element(v.begin(), v.end());
}

// The longest time between two ticks of a 5 ms timer on this thread since reset().
class GapMeter : public QObject {
public:
    GapMeter()
    {
        m_timer.setInterval(5);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    void reset()
    {
        m_last = m_clock.nsecsElapsed();
        m_longest = 0;
    }
    double longestMs() const { return std::max(m_longest, m_clock.nsecsElapsed() - m_last) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Runs the event loop until `done` or `timeoutMs`; false on timeout.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

struct Client {
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<KvStore> kv;
    std::unique_ptr<account::AuthProvider> auth;
    std::unique_ptr<MutationQueue> queue;
    std::unique_ptr<PhotoQueue> photos;
    QString id;
};

bool signIn(testing::TestServer &server, const QTemporaryDir &tmp, Client &c, const QString &email, const QString &role)
{
    c.id = server.createConfirmedUser(email, kPassword, kOrg, role);
    if (c.id.isEmpty())
        return false;
    c.client = std::make_unique<BackendClient>(server.url(), server.anonKey());
    c.client->auth()->setSecretStore(new SecretStore("bench-live", tmp.filePath(email), c.client.get()));
    if (!QCoro::waitFor(c.client->auth()->signInWithPassword(email, kPassword)).ok())
        return false;
    c.kv = std::make_unique<KvStore>(tmp.filePath(email + QStringLiteral(".sqlite")));
    c.auth = std::make_unique<account::AuthProvider>(c.client.get(), c.kv.get());
    QCoro::waitFor(c.auth->start());
    c.queue = std::make_unique<MutationQueue>(c.kv.get(), c.client.get());
    c.photos = std::make_unique<PhotoQueue>(c.queue.get());
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    qputenv("TARNEL_NO_KEYCHAIN", "1");
    QStandardPaths::setTestModeEnabled(true);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QTemporaryDir tmp;

    testing::TestServer server;
    if (!server.skipReason().isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(server.skipReason()));
        return 2;
    }
    if (!server.start()) {
        fprintf(stderr, "server: %s\n", qPrintable(server.error()));
        return 1;
    }
    Client chef, colleague;
    if (!signIn(server, tmp, chef, QStringLiteral("chef@bench.example"), QStringLiteral("admin"))
        || !signIn(server, tmp, colleague, QStringLiteral("polier@bench.example"), QStringLiteral("polier"))) {
        fprintf(stderr, "sign-in failed: %s\n", qPrintable(server.error()));
        return 1;
    }

    QProcess psql;
    psql.start(psqlBinary(), {server.conninfo(), QStringLiteral("-q"), QStringLiteral("-v"),
                              QStringLiteral("org=") + kOrg, QStringLiteral("-f"), QStringLiteral(TARNEL_BENCH_SEED)});
    psql.waitForFinished(600000);
    if (psql.exitCode() != 0) {
        fprintf(stderr, "seed.sql: %s\n", psql.readAllStandardError().constData());
        return 1;
    }
    // Every photo already on this device.
    const QString photoDir = tmp.filePath(QStringLiteral("photos"));
    QDir().mkpath(photoDir);
    QString photoIds;
    server.sql(QStringLiteral("select id from project_photos where organization_id = '%1'").arg(kOrg), &photoIds);
    for (const QString &id : photoIds.split(u'\n', Qt::SkipEmptyParts)) {
        QFile f(photoDir + u'/' + id.trimmed() + QStringLiteral(".jpg"));
        f.open(QIODevice::WriteOnly);
    }

    ProjectStore store(chef.auth.get(), chef.client.get(), chef.kv.get(), chef.queue.get(), chef.photos.get(), nullptr);
    store.setPhotoCacheDirectory(photoDir);
    QElapsedTimer startClock;
    startClock.start();
    store.start();
    const auto subscribed = [&] {
        for (RealtimeChannel *ch : chef.client->realtime()->channels())
            if (ch->name() == kProjectsChannel && ch->status() == RealtimeChannel::Status::Subscribed)
                return true;
        return false;
    };
    if (!spinUntil([&] { return store.loaded() && store.settled() && subscribed(); }, 120000)) {
        fprintf(stderr, "first load or subscription did not finish\n");
        return 1;
    }
    printf("first client: %d projects loaded and following changes after %.0f ms\n", store.projects()->count(),
           startClock.nsecsElapsed() / 1e6);

    GapMeter gaps;
    spinUntil([] { return false; }, 1000);
    QList<double> idleGap, insertShown, insertGapShown, insertGap, insertSettled, trashShown, trashGap, trashSettled;
    for (int round = 0; round < rounds; ++round) {
        gaps.reset();
        spinUntil([] { return false; }, 500);
        idleGap << gaps.longestMs();

        // A new project by the colleague.
        const QString newId = tarnel::projects::uid();
        const QJsonObject row{{QStringLiteral("id"), newId},
                              {QStringLiteral("organization_id"), kOrg},
                              {QStringLiteral("name"), QStringLiteral("Neue Baustelle %1").arg(round + 1)},
                              {QStringLiteral("status"), QStringLiteral("entwurf")}};
        QElapsedTimer t;
        gaps.reset();
        t.start();
        const Response inserted = QCoro::waitFor(colleague.client->from(QStringLiteral("projects")).insert(row).exec());
        if (!inserted.ok()) {
            fprintf(stderr, "insert failed: %s\n", qPrintable(inserted.error.message));
            return 1;
        }
        if (!spinUntil([&] { return store.projects()->indexOfId(newId) >= 0; }, 60000)) {
            fprintf(stderr, "the new project never arrived\n");
            return 1;
        }
        insertShown << t.nsecsElapsed() / 1e6;
        insertGapShown << gaps.longestMs();
        spinUntil([&] { return store.settled(); }, 60000);
        insertSettled << t.nsecsElapsed() / 1e6;
        insertGap << gaps.longestMs();

        // The colleague moves another project to the trash.
        const QString gone = store.projects()->rows().at(store.projects()->count() / 2).value("id").toString();
        gaps.reset();
        t.restart();
        const Status trashed =
            QCoro::waitFor(Trash(colleague.client.get()).softDelete(QStringLiteral("projects"), gone));
        if (!trashed.ok()) {
            fprintf(stderr, "move to the trash failed: %s\n", qPrintable(trashed.error().message));
            return 1;
        }
        if (!spinUntil([&] { return store.projects()->indexOfId(gone) < 0; }, 60000)) {
            fprintf(stderr, "the trashed project never left\n");
            return 1;
        }
        trashShown << t.nsecsElapsed() / 1e6;
        spinUntil([&] { return store.settled(); }, 60000);
        trashSettled << t.nsecsElapsed() / 1e6;
        trashGap << gaps.longestMs();
    }

    // Where the reload's time goes: the store's reads one by one (each answer is parsed on this
    // thread), with the longest gap of the timer while each runs, and the listing of the photo
    // cache. What the reload stalls beyond these is the building of the records and the publish.
    const auto probe = [&](const char *label, const std::function<void()> &work) {
        gaps.reset();
        QElapsedTimer t;
        t.start();
        work();
        printf("  %-34s %7.0f ms, longest gap %6.1f ms\n", label, t.nsecsElapsed() / 1e6, gaps.longestMs());
    };
    BackendClient *c = chef.client.get();
    const auto paged = [c](const QString &table, bool live) {
        return [c, table, live] {
            const std::function<Query()> q = [c, table, live] {
                Query query = c->from(table);
                query.select().eq("organization_id", kOrg);
                if (live)
                    query.isNull("deleted_at");
                query.order("created_at", false).order("id");
                return query;
            };
            QCoro::waitFor(loadAll(q));
        };
    };
    printf("the reads of one reload, one after the other:\n");
    probe("projects with their lists", [c] {
        QCoro::waitFor(c->from(QStringLiteral("projects"))
                           .select(QStringLiteral(
                               "*,project_todos(*),project_materials(*),project_notes(*),project_wood_items(*)"))
                           .eq("organization_id", kOrg)
                           .isNull("deleted_at")
                           .isNull("project_todos.deleted_at")
                           .isNull("project_materials.deleted_at")
                           .isNull("project_notes.deleted_at")
                           .isNull("project_wood_items.deleted_at")
                           .order("created_at", false)
                           .exec());
    });
    probe("project_protocol (pages)", paged(QStringLiteral("project_protocol"), true));
    probe("project_hints (pages)", paged(QStringLiteral("project_hints"), true));
    probe("project_photos (pages)", paged(QStringLiteral("project_photos"), true));
    probe("listing of the photo cache", [&] { QDir(photoDir).entryList({QStringLiteral("*.jpg")}, QDir::Files); });
    probe("a quiet reload (refreshProjects)", [&] {
        store.refreshProjects();
        spinUntil([&] { return store.settled(); }, 60000);
    });

    printf("rounds=%d, projects now %d\n", rounds, store.projects()->count());
    printf("idle: longest timer gap median %.1f ms, max %.1f\n", median(idleGap), maxOf(idleGap));
    printf("insert: shown after median %.0f ms, max %.0f (goal <= 1000); settled median %.0f ms; "
           "longest gap median %.1f ms, max %.1f (goal <= 50)\n",
           median(insertShown), maxOf(insertShown), median(insertSettled), median(insertGap), maxOf(insertGap));
    printf("insert: longest gap until shown median %.1f ms, max %.1f\n", median(insertGapShown), maxOf(insertGapShown));
    printf("trash:  shown after median %.0f ms, max %.0f (goal <= 1000); settled median %.0f ms; "
           "longest gap median %.1f ms, max %.1f (goal <= 50)\n",
           median(trashShown), maxOf(trashShown), median(trashSettled), median(trashGap), maxOf(trashGap));
    return 0;
}
