// Measuring program (not a test): the project store against the data of seed.sql.
//  - a full load up to the published model, against curl sending the same requests;
//  - the load from the offline cache when the server refuses the project list;
//  - heap held by the published list, against the JSON bytes received;
//  - photos: a second load signs no photo that the first one downloaded.
//
//   TARNEL_SERVER_BIN=... TARNEL_TEST_PG=... ./bench_project_store [rounds]
//
// Build it with -DTARNEL_BUILD_BENCH=ON in a Release tree (numbers from the sanitizer build say
// little). On the shared 2-core machine (load about 4), heap counted over all arenas:
//  - records built on the interface thread, one by one: ratio 1.59, cache 0.44 s, heap 3.15x;
//  - records built on workers while the reads run, sized tight: ratio 1.30-1.80 (curl itself
//    varies 1.4-2.2 s), cache 0.35-0.47 s, heap 2.41x (peak RSS about 650 MB), second load
//    signs 0. What is left of the heap is the per-field storage of Qt's JSON objects.
#include "account/authprovider.h"
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/kvstore.h"
#include "core/loadall.h"
#include "core/offline/mutationqueue.h"
#include "core/offline/photoqueue.h"
#include "core/secretstore.h"
#include "core/storage.h"
#include "projects/listdiff.h"
#include "projects/projectrules.h"
#include "projects/projectstore.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <malloc.h>

#include <QCoro/QCoroTask>

using namespace tarnel;
using namespace tarnel::projects;

namespace {
const QString kOrg = QStringLiteral("aaaaaaaa-0000-0000-0000-0000000000ab");
const QString kPassword = QStringLiteral("Bench-Passwort-2026");

qint64 statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Bytes in use on the heap over all arenas (the store builds records on worker threads, whose
// allocations mallinfo2 does not see), large blocks included: what the process holds, not
// what it once touched. From malloc_info: memory taken from the system minus free chunks,
// plus mapped blocks.
qint64 heapInUse()
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    if (!f)
        return -1;
    malloc_info(0, f);
    fclose(f);
    const QByteArray xml(buf, qsizetype(len));
    free(buf);
    // The totals follow the last </heap>.
    const QByteArray totals = xml.mid(xml.lastIndexOf("</heap>"));
    const auto sizeOf = [&](const QByteArray &tag) -> qint64 {
        const qsizetype at = totals.indexOf(tag);
        if (at < 0)
            return 0;
        const qsizetype from = totals.indexOf("size=\"", at) + 6;
        return totals.mid(from, totals.indexOf('"', from) - from).toLongLong();
    };
    return sizeOf("<system type=\"current\"") - sizeOf("<total type=\"fast\"") - sizeOf("<total type=\"rest\"")
           + sizeOf("<total type=\"mmap\"");
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

QString psqlBinary()
{
    const QString dir = qEnvironmentVariable("TARNEL_TEST_PGBIN");
    return dir.isEmpty() ? QStringLiteral("psql") : dir + QStringLiteral("/psql");
}

// The request of one page or one read, as the store sends it.
QString urlOf(const testing::TestServer &server, const Query &q)
{
    const RestRequest r = q.requests().first();
    return server.url().toString() + r.path + u'?' + r.query;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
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
    const QString email = QStringLiteral("chef@bench.example");
    const QString uid = server.createConfirmedUser(email, kPassword, kOrg, QStringLiteral("admin"));
    if (uid.isEmpty()) {
        fprintf(stderr, "user: %s\n", qPrintable(server.error()));
        return 1;
    }
    BackendClient client(server.url(), server.anonKey());
    client.auth()->setSecretStore(new SecretStore("bench-projects", tmp.filePath("secret"), &client));
    if (!QCoro::waitFor(client.auth()->signInWithPassword(email, kPassword)).ok()) {
        fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    KvStore kv(tmp.filePath("kv.sqlite"));
    account::AuthProvider auth(&client, &kv);
    QCoro::waitFor(auth.start());
    MutationQueue queue(&kv, &client);
    PhotoQueue photos(&queue);

    // --- photos: 20 stored pictures, loaded twice ---------------------------------------
    {
        const QString project = tarnel::projects::uid();
        server.sql(QStringLiteral("insert into projects (id, organization_id, name) values ('%1', '%2', 'Fotos')")
                       .arg(project, kOrg));
        for (int i = 0; i < 20; ++i) {
            const QString id = tarnel::projects::uid();
            const QString path = kOrg + u'/' + project + u'/' + id + QStringLiteral(".jpg");
            QCoro::waitFor(storageUpload(kPhotoBucket, path, QByteArray(40000, char(i)), "image/jpeg", &client));
            server.sql(QStringLiteral("insert into project_photos (id, organization_id, project_id, storage_path, "
                                      "file_size) values ('%1', '%2', '%3', '%4', 40000)")
                           .arg(id, kOrg, project, path));
        }
        ProjectStore store(&auth, &client, &kv, &queue, &photos, nullptr);
        store.setPhotoCacheDirectory(tmp.filePath("photos"));
        QCoro::waitFor(store.loadAsync());
        QCoro::waitFor(store.settledAsync());
        const int first = store.signedPhotoCount();
        QCoro::waitFor(store.loadAsync());
        QCoro::waitFor(store.settledAsync());
        printf("photos: first load signed %d, second load signed %d (goal 0)\n", first,
               store.signedPhotoCount() - first);
    }

    // --- the data of seed.sql --------------------------------------------------------------
    QProcess psql;
    psql.start(psqlBinary(), {server.conninfo(), QStringLiteral("-q"), QStringLiteral("-v"),
                              QStringLiteral("org=") + kOrg, QStringLiteral("-f"), QStringLiteral(TARNEL_BENCH_SEED)});
    psql.waitForFinished(600000);
    if (psql.exitCode() != 0) {
        fprintf(stderr, "seed.sql: %s\n", psql.readAllStandardError().constData());
        return 1;
    }
    QString counts;
    server.sql(
        QStringLiteral("select (select count(*) from project_protocol where organization_id = '%1' and "
                       "deleted_at is null), (select count(*) from project_photos where organization_id = '%1'), "
                       "(select count(*) from project_hints where organization_id = '%1' and deleted_at is null)")
            .arg(kOrg),
        &counts);
    const QStringList n = counts.split(u'|');
    const qint64 protocolRows = n.value(0).toLongLong(), photoRows = n.value(1).toLongLong(),
                 hintRows = n.value(2).toLongLong();

    // curl: the requests of one full load (steps 1-5), one after the other over one connection.
    const QString token = client.auth()->session().accessToken;
    QStringList curlArgs{QStringLiteral("-sS"), QStringLiteral("--fail"),
                         QStringLiteral("-H"),  QStringLiteral("apikey: ") + server.anonKey(),
                         QStringLiteral("-H"),  QStringLiteral("Authorization: Bearer ") + token,
                         QStringLiteral("-w"),  QStringLiteral("%{size_download}\\n")};
    QStringList urls;
    urls << urlOf(server, client.from("projects")
                              .select("*,project_todos(*),project_materials(*),project_notes(*),project_wood_items(*)")
                              .eq("organization_id", kOrg)
                              .isNull("deleted_at")
                              .isNull("project_todos.deleted_at")
                              .isNull("project_materials.deleted_at")
                              .isNull("project_notes.deleted_at")
                              .isNull("project_wood_items.deleted_at")
                              .order("created_at", false));
    const auto paged = [&](const QString &table, qint64 rows, bool live) {
        for (qint64 from = 0; from <= rows; from += kLoadAllPage) {
            Query q = client.from(table).select().eq("organization_id", kOrg);
            if (live)
                q.isNull("deleted_at");
            q.order("created_at", false).order("id").range(from, from + kLoadAllPage - 1);
            urls << urlOf(server, q);
        }
    };
    paged(QStringLiteral("project_protocol"), protocolRows, true);
    urls << urlOf(server, client.from("profiles_sichtbar").select("id,name").eq("organization_id", kOrg));
    paged(QStringLiteral("project_hints"), hintRows, true);
    paged(QStringLiteral("project_photos"), photoRows, true);
    for (const QString &u : urls)
        curlArgs << QStringLiteral("-o") << QStringLiteral("/dev/null") << u;
    qint64 jsonBytes = 0;
    auto runCurl = [&]() -> double {
        QElapsedTimer t;
        t.start();
        QProcess curl;
        curl.start(QStringLiteral("curl"), curlArgs);
        curl.waitForFinished(600000);
        const double ms = t.nsecsElapsed() / 1e6;
        if (curl.exitCode() != 0)
            fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        jsonBytes = 0;
        for (const QByteArray &line : curl.readAllStandardOutput().split('\n'))
            jsonBytes += line.trimmed().toLongLong();
        return ms;
    };

    QList<double> ours, theirs, cached;
    qint64 addedKb = 0;
    int published = 0;
    runCurl(); // warm-up of the server's caches
    for (int round = 0; round < rounds; ++round) {
        theirs << runCurl();
        // The store frees a replaced list on a worker: let that end before counting.
        QThreadPool::globalInstance()->waitForDone();
        const qint64 before = heapInUse();
        auto store = std::make_unique<ProjectStore>(&auth, &client, &kv, &queue, &photos, nullptr);
        store->setPhotoCacheDirectory(tmp.filePath("photos"));
        QElapsedTimer t;
        t.start();
        QCoro::waitFor(store->loadAsync());
        ours << t.nsecsElapsed() / 1e6;
        // The list the store keeps, once its offline copy is written.
        while (store->pendingCacheWrites() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Only the first round counts: later ones start while reads the cache fallback left
        // behind (diary, photos) still run and hold their pages.
        if (round == 0)
            addedKb = (heapInUse() - before) / 1024;
        published = store->projects()->count();

        // The offline cache: the server refuses the list, the store shows what it cached. The
        // photo pass of 40,000 unstored pictures is cut short by that load.
        server.sql(QStringLiteral("revoke select on public.projects from authenticated"));
        t.restart();
        QCoro::waitFor(store->loadAsync());
        cached << t.nsecsElapsed() / 1e6;
        server.sql(QStringLiteral("grant select on public.projects to authenticated"));
        if (store->projects()->count() != published)
            fprintf(stderr, "cache fallback showed %d of %d projects\n", store->projects()->count(), published);
    }
    const double o = median(ours), c = median(theirs);
    printf("projects=%d diary=%lld photos=%lld hints=%lld requests=%lld rounds=%d\n", published,
           qlonglong(protocolRows), qlonglong(photoRows), qlonglong(hintRows), qlonglong(urls.size()), rounds);
    printf("full load -> model: median %.1f ms\n", o);
    printf("curl same requests: median %.1f ms, %.1f MB JSON\n", c, jsonBytes / 1048576.0);
    printf("ratio:              %.2f (goal <= 1.5)\n", c > 0 ? o / c : 0);
    printf("from offline cache: median %.1f ms (goal <= 500 ms)\n", median(cached));
    printf("heap held by list:  %.1f MB for %.1f MB JSON, %.2fx (goal <= 2)\n", addedKb / 1024.0, jsonBytes / 1048576.0,
           jsonBytes > 0 ? addedKb * 1024.0 / jsonBytes : 0);
    printf("peak RSS:           %.1f MB\n", statusKb("VmHWM:") / 1024.0);
    return 0;
}
