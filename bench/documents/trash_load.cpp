// Measuring program (not a test): the trash store listing the 20,000 trashed rows of seed.sql,
// from the call to the published model, and where that time goes:
//  - the purge of expired records (a server function) that every load runs first;
//  - the paged reads (people, trash_items) including the JSON parse;
//  - turning view rows into entries, and entries into the model's rows.
//
//   TARNEL_SERVER_BIN=... TARNEL_TEST_PG=... ./bench_trash_store [rounds]
//
// Build it with -DTARNEL_BUILD_BENCH=ON in a Release tree (numbers from the sanitizer build say
// little). Figures of runs on the shared machine are in README.md.
#include "core/authclient.h"
#include "core/backendclient.h"
#include "core/loadall.h"
#include "core/secretstore.h"
#include "core/trash.h"
#include "documents/trashrules.h"
#include "documents/trashstore.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include <QCoro/QCoroTask>

using namespace tarnel;
using namespace tarnel::documents;

namespace {
// Organisation id that scopes the seed (passed to seed.sql as the psql variable org), the count
// query, the viewer, the purge and both paged reads.
const QString kOrg = QStringLiteral("aaaaaaaa-0000-0000-0000-0000000000ac");
const QString kPassword = QStringLiteral("Bench-Passwort-2026");

// Takes a copy, sorts it and returns the element at size/2, so an even count gives the upper
// middle value: {3,1,4,2} sorts to {1,2,3,4} and index 2 gives 3; an empty list gives 0.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

// Uses psql from TARNEL_TEST_PGBIN when that variable is set, otherwise whatever psql the PATH
// finds.
QString psqlBinary()
{
    const QString dir = qEnvironmentVariable("TARNEL_TEST_PGBIN");
    return dir.isEmpty() ? QStringLiteral("psql") : dir + QStringLiteral("/psql");
}

// Nanoseconds to fractional milliseconds, e.g. 1,234,567 ns gives 1.234567 ms.
double msSince(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Defaults to 5 rounds; the argument goes through atoi and is floored at 1, so "0" or a
    // non-number runs a single round.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    qputenv("TARNEL_NO_KEYCHAIN", "1");
    QStandardPaths::setTestModeEnabled(true);
    // Swallows every Qt log message so only the printed figures reach the output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QTemporaryDir tmp;

    testing::TestServer server;
    // A non-empty skip reason exits with 2, kept apart from the exit code 1 of real failures.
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
    client.auth()->setSecretStore(new SecretStore("bench-trash", tmp.filePath("secret"), &client));
    // The signed-in session is what the stores, the purge and the paged reads below run under.
    if (!QCoro::waitFor(client.auth()->signInWithPassword(email, kPassword)).ok()) {
        fprintf(stderr, "sign-in failed\n");
        return 1;
    }

    QProcess psql;
    // Runs seed.sql quietly with org bound to kOrg and waits up to 600,000 ms (ten minutes) for
    // it.
    psql.start(psqlBinary(), {server.conninfo(), QStringLiteral("-q"), QStringLiteral("-v"),
                              QStringLiteral("org=") + kOrg, QStringLiteral("-f"), QStringLiteral(TARNEL_BENCH_SEED)});
    psql.waitForFinished(600000);
    if (psql.exitCode() != 0) {
        fprintf(stderr, "seed.sql: %s\n", psql.readAllStandardError().constData());
        return 1;
    }
    QString counts;
    // Fills counts with one result line holding rows, distinct deleters and distinct days, printed
    // trimmed below.
    server.sql(QStringLiteral("select count(*), count(distinct deleted_by), count(distinct deleted_at::date) "
                              "from trash_items where organization_id = '%1'")
                   .arg(kOrg),
               &counts);
    printf("trash rows: %s (rows | deleters | days)\n", qPrintable(counts.trimmed()));

    // Every store in this run gets the same viewer through a lambda that returns a copy of it.
    const TrashViewer viewer{uid, kOrg, QStringLiteral("admin")};
    QList<double> total, purge, people, items, entries, rows;
    int published = 0;
    {
        // Warm-up: the server's plan and row caches, as after the app's first screen.
        TrashStore warm(&client, [viewer] { return viewer; });
        // The warm-up result is discarded and its store is destroyed when the block ends.
        QCoro::waitFor(warm.loadAsync());
    }
    for (int round = 0; round < rounds; ++round) {
        // The store as the screen uses it: from the call to the published model.
        {
            // A fresh store each round, so nothing it held in the previous round carries over.
            TrashStore store(&client, [viewer] { return viewer; });
            QElapsedTimer t;
            t.start();
            // This time covers the whole load including its purge; published keeps the entry count
            // of the last round only.
            const Status s = QCoro::waitFor(store.loadAsync());
            total << msSince(t);
            published = store.entries()->count();
            // A failed load is reported but its time still goes into total.
            if (!s.ok())
                fprintf(stderr, "load failed: %s\n", qPrintable(s.error().message));
        }

        // The same steps one by one.
        QElapsedTimer t;
        t.start();
        Trash trash(&client);
        // The step-by-step timings start with the purge, in the same order as a load.
        QCoro::waitFor(trash.purgeAllExpired(kOrg));
        purge << msSince(t);

        t.restart();
        // loadAll is handed a function that builds the query instead of a finished query; ordering
        // by id gives the pages a fixed order.
        const std::function<Query()> peopleQuery = [&client] {
            Query q = client.from(QStringLiteral("profiles"));
            q.select(QStringLiteral("id,name")).eq(QStringLiteral("organization_id"), kOrg).order(QStringLiteral("id"));
            return q;
        };
        const LoadAllResult names = QCoro::waitFor(loadAll(peopleQuery));
        people << msSince(t);
        // Maps profile id to name; QHash::insert replaces, so for a repeated id the later row
        // wins.
        QHash<QString, QString> nameById;
        for (const QJsonObject &p : names.data)
            nameById.insert(p.value(QStringLiteral("id")).toString(), p.value(QStringLiteral("name")).toString());

        t.restart();
        const std::function<Query()> itemsQuery = [&client] {
            Query q = client.from(QStringLiteral("trash_items"));
            // id comes after deleted_at as a tie-breaker among rows deleted at the same moment.
            q.select(QStringLiteral("*"))
                .eq(QStringLiteral("organization_id"), kOrg)
                .order(QStringLiteral("deleted_at"), false)
                .order(QStringLiteral("id"));
            return q;
        };
        const LoadAllResult read = QCoro::waitFor(loadAll(itemsQuery));
        items << msSince(t);

        t.restart();
        QList<TrashEntry> list;
        // Reserves for one entry per view row, the count the loop below produces.
        list.reserve(read.data.size());
        for (const QJsonObject &row : read.data)
            list << trashEntry(row, nameById);
        entries << msSince(t);

        t.restart();
        // Taken once so every row is built against the same instant.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        Rows shown;
        for (const TrashEntry &e : list)
            if (matchesTrashFilter(e.type, QStringLiteral("alle")))
                shown << trashRow(e, now);
        // The columns come from the keys of the first row; with no rows the model gets an empty
        // column list.
        RecordListModel model(shown.isEmpty() ? QStringList() : shown.first().keys());
        model.setRows(std::move(shown));
        rows << msSince(t);
    }
    printf("published entries: %d, rounds: %d\n", published, rounds);
    // total holds one value per round and rounds is at least 1, so min_element and max_element
    // point at a real value.
    printf("TrashStore::loadAsync -> model: median %.1f ms, min %.1f, max %.1f (goal <= 1000 ms)\n", median(total),
           *std::min_element(total.begin(), total.end()), *std::max_element(total.begin(), total.end()));
    printf("  purge of expired records:             median %.1f ms\n", median(purge));
    printf("  profiles read:                        median %.1f ms\n", median(people));
    printf("  trash_items, 1000-row pages in turn: median %.1f ms\n", median(items));
    printf("  view rows -> entries:                 median %.1f ms\n", median(entries));
    printf("  entries -> model rows:                median %.1f ms\n", median(rows));
    return 0;
}
