// Benchmark: 50,000 rows shaped like time entries (12 columns) read with loadAll into a
// RecordListModel, compared with curl fetching the same 50 pages one after the other.
// Goal: ratio <= 1.5, peak memory <= 150 MB. Prints wall times, peak RSS and the ratio.
//
//   TARNEL_SERVER_BIN=... TARNEL_TEST_PG=... ./bench_loadall [rounds]
#include "core/backendclient.h"
#include "core/loadall.h"
#include "core/recordlistmodel.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>

#include <QCoro/QCoroTask>

using namespace tarnel;

namespace {
// Scans /proc/self/status for the line starting with field and returns the first number after it,
// in the kB unit that file uses. "VmRSS:   123456 kB" gives 123456; an unreadable file or a
// missing field gives -1.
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

// Sorted copy, element at size/2, so an even count gives the upper middle value; empty gives 0.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    qputenv("TARNEL_NO_KEYCHAIN", "1");
    QStandardPaths::setTestModeEnabled(true);
    // The reader's own warning at 50000 rows is expected here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    testing::TestServer server;
    if (!server.skipReason().isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(server.skipReason()));
        return 2;
    }
    if (!server.start()) {
        fprintf(stderr, "server: %s\n", qPrintable(server.error()));
        return 1;
    }
    // Creates a 12-column table, fills it with 50,000 rows from generate_series and grants select
    // to anon. The pgrst notify makes the REST layer reload its schema so the new table becomes
    // visible.
    const bool seeded = server.sql(QStringLiteral(R"SQL(
        create table public.bench_time_entries (
          id uuid primary key default gen_random_uuid(), organization_id uuid not null, user_id uuid not null,
          project_id uuid, date date not null, start_time text, end_time text, break_minutes int not null default 0,
          minutes int not null, description text, created_at timestamptz not null default now(),
          updated_at timestamptz);
        insert into public.bench_time_entries (organization_id, user_id, project_id, date, start_time, end_time,
          break_minutes, minutes, description, updated_at)
        select '00000000-0000-0000-0000-00000000000a', gen_random_uuid(), gen_random_uuid(),
               date '2026-01-01' + (i % 365), '07:00', '16:00', 30, 510,
               'Dachstuhl abgebunden, Sparren gesetzt, Lattung Nr. ' || i, now()
        from generate_series(1, 50000) i;
        grant select on public.bench_time_entries to anon;
        notify pgrst, 'reload schema';
    )SQL"));
    if (!seeded) {
        fprintf(stderr, "seed: %s\n", qPrintable(server.error()));
        return 1;
    }

    // The client stays anonymous, which is why the seed grants select to anon.
    BackendClient client(server.url(), server.anonKey());
    // Builds a fresh query on each call; both the curl URLs and loadAll use it, so both read the
    // same rows in the same id order.
    auto build = [&] {
        return client.from(QStringLiteral("bench_time_entries"))
            .select(QStringLiteral("*"))
            .eq(QStringLiteral("organization_id"), QStringLiteral("00000000-0000-0000-0000-00000000000a"))
            .order(QStringLiteral("id"));
    };
    // Polls up to 100 times at 100 ms (about 10 s) until a one-row read succeeds, i.e. the schema
    // reload has taken effect.
    for (int i = 0; i < 100 && !QCoro::waitFor(build().limit(1).exec()).ok(); ++i)
        QThread::msleep(100);

    // curl: the same 50 page requests, one after the other over one connection.
    QStringList curlArgs{QStringLiteral("-sS"), QStringLiteral("--fail"),
                         QStringLiteral("-H"),  QStringLiteral("apikey: ") + server.anonKey(),
                         QStringLiteral("-H"),  QStringLiteral("Authorization: Bearer ") + server.anonKey()};
    // 50 pages of 1000 rows: page 3 asks for the range 3000–3999. Each URL is taken from the first
    // request the query would send.
    for (int page = 0; page < 50; ++page) {
        // All 50 URLs go into one curl invocation, so curl fetches them one after another in a
        // single process.
        const RestRequest r = build().range(page * 1000, page * 1000 + 999).requests().first();
        curlArgs << QStringLiteral("-o") << QStringLiteral("/dev/null")
                 << server.url().toString() + r.path + u'?' + r.query;
    }
    // The time includes starting the curl process; a non-zero exit is reported but its time is
    // still returned.
    auto runCurl = [&]() -> double {
        QElapsedTimer t;
        t.start();
        QProcess curl;
        curl.start(QStringLiteral("curl"), curlArgs);
        curl.waitForFinished(300000);
        if (curl.exitCode() != 0)
            fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return t.nsecsElapsed() / 1e6;
    };

    // Resident size before any reading, printed next to the peak.
    const qint64 rssBefore = statusKb("VmRSS:");
    QList<double> ours, theirs;
    qsizetype rows = 0;
    bool capped = false;
    // The warm-up result is discarded.
    runCurl(); // warm-up of server caches
    for (int round = 0; round < rounds; ++round) {
        theirs << runCurl();
        // A new model each round, so setRows always starts from an empty model.
        RecordListModel model;
        QElapsedTimer t;
        t.start();
        // The measured time covers the paged read and handing the rows to the model.
        LoadAllResult r = QCoro::waitFor(loadAll(build));
        model.setRows(std::move(r.data));
        ours << t.nsecsElapsed() / 1e6;
        rows = model.rowCount();
        capped = r.capped;
        // Checked after the timing; an error ends the run with 1 before any summary is printed.
        if (r.error.isError()) {
            fprintf(stderr, "loadAll: %s\n", qPrintable(r.error.message));
            return 1;
        }
    }
    const double o = median(ours), c = median(theirs);
    printf("rows=%lld capped=%s rounds=%d\n", qlonglong(rows), capped ? "true" : "false", rounds);
    printf("loadAll -> model: median %.1f ms (min %.1f)\n", o, *std::min_element(ours.begin(), ours.end()));
    printf("curl 50 pages:     median %.1f ms (min %.1f)\n", c, *std::min_element(theirs.begin(), theirs.end()));
    printf("ratio:             %.2f (goal <= 1.5)\n", o / c);
    // VmHWM is the highest resident size this process reached, across all rounds; curl runs in its
    // own process and is not counted.
    printf("peak RSS:          %.1f MB (before reading %.1f MB; goal <= 150 MB)\n", statusKb("VmHWM:") / 1024.0,
           rssBefore / 1024.0);
    return 0;
}
