// The server across a database outage (on a scratch cluster of its own, so other tests on the
// shared cluster are not disturbed) and its graceful shutdown.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "support/test_server.hpp"

namespace tarnel::test {
namespace {

// Wraps the value in single quotes so the shell takes a path with spaces or shell metacharacters
// as one word; used for the temp directory paths.
std::string sh_quote(const std::string &s)
{
    return "'" + s + "'";
}

// A throw-away PostgreSQL cluster listening only on a Unix socket in a temp dir.
class ScratchCluster {
public:
    // Order matters: the directory must belong to postgres before initdb writes into it. The port
    // is drawn at random, rd() % 30000 gives 0..29999 so port_ lies in 20000..49999, and the
    // cluster is started before the constructor returns.
    ScratchCluster()
    {
        const char *b = std::getenv("TARNEL_TEST_PGBIN");
        // An unset or empty TARNEL_TEST_PGBIN falls back to the fixed directory.
        bin_ = b && *b ? b : "/usr/lib/postgresql/15/bin";
        char tmpl[] = "/tmp/tarnel-scratch-pg-XXXXXX";
        // mkdtemp replaces the XXXXXX in tmpl in place and returns tmpl, so dir_ copies the unique
        // name before tmpl goes out of scope.
        dir_ = mkdtemp(tmpl);
        as_root_ = getuid() == 0;
        if (as_root_)
            run("chown postgres: " + sh_quote(dir_), false);
        std::random_device rd;
        port_ = 20000 + static_cast<int>(rd() % 30000);
        // -U postgres with -A trust lets conninfo connect without a password; -N skips syncing to
        // disk during setup.
        run(pg("initdb") + " -D " + sh_quote(dir_ + "/data")
            + " -U postgres -A trust -N -E UTF8 --locale=C.UTF-8 >/dev/null");
        start();
    }
    // An immediate stop skips the checkpoint, which is fine because the whole directory is deleted
    // next; stop ignores failure, so this also works when a test already stopped the cluster.
    ~ScratchCluster()
    {
        stop("immediate");
        std::filesystem::remove_all(dir_);
    }
    void start()
    {
        // -w -t 60 makes pg_ctl wait up to 60 s until the server accepts connections, so callers
        // may connect as soon as start returns. listen_addresses='' turns off TCP, -k puts the
        // socket in dir_, and fsync=off trades durability for speed.
        run(pg("pg_ctl") + " -D " + sh_quote(dir_ + "/data") + " -w -t 60 -l " + sh_quote(dir_ + "/log") + " -o \"-k "
            + dir_ + " -p " + std::to_string(port_) + " -c listen_addresses='' -c fsync=off\" start >/dev/null");
    }
    void stop(const char *mode)
    {
        // must=false: stopping a cluster that is already down does not throw.
        run(pg("pg_ctl") + " -D " + sh_quote(dir_ + "/data") + " -m " + mode + " -w stop >/dev/null 2>&1", false);
    }
    std::string conninfo() const
    {
        // libpq takes a host value starting with a slash as the directory of the Unix socket, so
        // this matches the -k and -p given at start.
        return "host=" + dir_ + " port=" + std::to_string(port_) + " user=postgres dbname=postgres";
    }

private:
    // As root every tool runs as postgres through runuser, since the PostgreSQL server tools
    // refuse to run as root.
    std::string pg(const char *tool) const { return (as_root_ ? "runuser -u postgres -- " : "") + bin_ + "/" + tool; }
    static void run(const std::string &cmd, bool must = true)
    {
        // std::system returns the shell's wait status; anything other than 0 counts as failure.
        int rc = std::system(cmd.c_str());
        if (must && rc != 0)
            throw std::runtime_error("command failed: " + cmd);
    }
    std::string bin_, dir_;
    bool as_root_ = false;
    int port_ = 0;
};

HttpResponse get_as_service(const TestServer &s, const std::string &path)
{
    // The anon key passes the apikey check and the service key as bearer selects service_role,
    // which the recovery test grants SELECT on its table.
    return s.raw("GET", path, {}, {{"apikey", s.anon_key}, {"Authorization", "Bearer " + s.service_key}});
}

bool wait_status(const TestServer &s, const std::string &path, int status, int seconds)
{
    // Polls every 50 ms, seconds × 20 tries: 10 s gives 200 requests. Returns false if the status
    // never appeared.
    for (int i = 0; i < seconds * 20; ++i) {
        if (get_as_service(s, path).status == status)
            return true;
        usleep(50000);
    }
    return false;
}

TEST(Recovery, ServesAgainAfterTheDatabaseRestarts)
{
    if (test_pg().empty())
        GTEST_SKIP() << "TARNEL_TEST_PG not set";
    // Declaration order sets destruction order: the server stops first, then the database helper,
    // and the cluster with its directory goes last.
    ScratchCluster cluster;
    TestDatabase db(cluster.conninfo());
    TestServer server(db.conninfo());
    // The NOTIFY makes the server reload its schema so items becomes servable; wait_status then
    // polls until that has happened.
    db.exec("CREATE TABLE public.items (id int PRIMARY KEY, label text); INSERT INTO items VALUES (1, 'eins');"
            "GRANT SELECT ON items TO service_role; NOTIFY pgrst, 'reload schema';");
    ASSERT_TRUE(wait_status(server, "/rest/v1/items", 200, 10)) << server.log();

    EXPECT_EQ(server.raw("GET", "/health").status, 200);
    // An immediate stop drops every connection at once, as a crash of the database would.
    cluster.stop("immediate");
    // Health reports the outage, so a balancer or the app holds back its writes; the process
    // itself is alive.
    EXPECT_EQ(server.raw("GET", "/health").status, 503);
    EXPECT_EQ(server.raw("GET", "/health/live").status, 200);
    // During the outage every request is answered with 503 in the error shape, none hangs.
    for (int i = 0; i < 3; ++i) {
        auto r = get_as_service(server, "/rest/v1/items");
        ASSERT_EQ(r.status, 503) << r.body;
        auto j = r.json().as_object();
        EXPECT_EQ(j.at("code").as_string(), "PGRST001");
        EXPECT_TRUE(j.contains("details") && j.contains("hint"));
    }
    // The cluster comes back on the same socket directory and port, so the server's unchanged
    // conninfo reaches it again.
    cluster.start();
    ASSERT_TRUE(wait_status(server, "/rest/v1/items", 200, 20)) << server.log();
    EXPECT_EQ(server.raw("GET", "/health").status, 200);
    EXPECT_EQ(get_as_service(server, "/rest/v1/items?select=label").body, R"([{"label":"eins"}])");

    // The LISTEN connection came back too: a new table is served after NOTIFY.
    db.exec("CREATE TABLE public.later (id int PRIMARY KEY); GRANT SELECT ON later TO service_role;"
            "NOTIFY pgrst, 'reload schema';");
    EXPECT_TRUE(wait_status(server, "/rest/v1/later", 200, 20)) << server.log();
    // A zero exit code means the server shut down cleanly after the outage.
    EXPECT_EQ(server.stop(), 0) << server.log();
}

TEST(Shutdown, SigtermLetsRunningRequestsFinish)
{
    if (test_pg().empty())
        GTEST_SKIP() << "TARNEL_TEST_PG not set";
    TestDatabase db;
    TestServer server(db.conninfo());
    db.exec("CREATE FUNCTION public.slow(p_seconds float8) RETURNS text LANGUAGE sql AS "
            "$$ SELECT pg_sleep(p_seconds)::text || 'fertig' $$; NOTIFY pgrst, 'reload schema';");
    // Warm-up: calls slow with 0 seconds until the function appears in the schema cache, at most
    // 100 × 50 ms = 5 s.
    for (int i = 0; i < 100; ++i) {
        auto r = server.raw("POST", "/rest/v1/rpc/slow", R"({"p_seconds":0})",
                            {{"apikey", server.anon_key}, {"Content-Type", "application/json"}});
        if (r.status == 200)
            break;
        usleep(50000);
    }
    // Runs on its own thread so the one-second call is still in flight when the server is stopped
    // below.
    auto pending = std::async(std::launch::async, [&] {
        return server.raw("POST", "/rest/v1/rpc/slow", R"({"p_seconds":1})",
                          {{"apikey", server.anon_key}, {"Content-Type", "application/json"}});
    });
    // Gives the pending request 300 ms to reach the server before the stop begins.
    usleep(300000);
    EXPECT_EQ(server.stop(), 0) << server.log();
    auto r = pending.get();
    EXPECT_EQ(r.status, 200) << server.log();
    // pg_sleep returns void, whose text form is empty, so the function's value is just the word,
    // returned as a JSON string.
    EXPECT_EQ(r.body, "\"fertig\"");
}

} // namespace
} // namespace tarnel::test
