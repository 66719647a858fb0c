// The trash, enforced by the database and run by the server: who sees, restores and deletes
// trashed rows (through /rest/v1 as the app would), the 30-day purge and the server's job.
// The business tables are stand-ins made here exactly as an area's migration makes its own.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "support/test_server.hpp"

namespace tarnel::test {
namespace {

// Fixed ids let each case name its users and Organisations. The setup gives kBernd's profile
// Organisation B and every other profile Organisation A. It makes kAnna and kBernd admins, kPaul
// 'polier' (the foreman in the cases) and everyone else a member.
const std::string kOrgA = "a0000000-0000-4000-8000-00000000000a";
const std::string kOrgB = "b0000000-0000-4000-8000-00000000000b";
const std::string kAnna = "a0000000-1111-4000-8000-000000000001";  // admin A
const std::string kPaul = "a0000000-1111-4000-8000-000000000002";  // foreman A
const std::string kMax = "a0000000-1111-4000-8000-000000000003";   // member A
const std::string kMia = "a0000000-1111-4000-8000-000000000004";   // member A
const std::string kBernd = "b0000000-1111-4000-8000-000000000001"; // admin B

// All tests share one database and one server through the static members, so rows pile up from
// test to test. Each test gives its rows their own title prefix (L-, D-, R-, C-, P-, J-), and
// listed() filters on that prefix so earlier rows do not disturb a listing.
class TrashDb : public ::testing::Test {
protected:
    // Runs once for the whole suite. The database must exist before the server, because the server
    // is started on its conninfo.
    static void SetUpTestSuite()
    {
        // Leaving db_ null makes SetUp skip every test instead of failing.
        if (test_pg().empty())
            return;
        db_ = std::make_unique<TestDatabase>();
        server_ = std::make_unique<TestServer>(db_->conninfo());
        // Organisation A has the month lock on and March 2025 is closed for kMax, which the hours
        // cases in March rely on. The tr_hours trigger is given user_id and date, so the lock is
        // judged by the entry's person and day. Afterwards the setup polls up to 100 × 50 ms (5 s)
        // until kAnna can read tr_photos, so the first test does not hit an old schema.
        db_->exec(
            "INSERT INTO auth.users (id, email) VALUES ('" + kAnna + "','anna@a.test'),('" + kPaul
            + "','paul@a.test'),('" + kMax + "','max@a.test'),('" + kMia + "','mia@a.test'),('" + kBernd
            + "','bernd@b.test');" + "INSERT INTO organizations (id, name, month_lock_enabled) VALUES ('" + kOrgA
            + "','A',true),('" + kOrgB + "','B',false);" + "UPDATE profiles SET organization_id = CASE WHEN id = '"
            + kBernd + "' THEN '" + kOrgB + "'::uuid ELSE '" + kOrgA + "'::uuid END, role = CASE id WHEN '" + kAnna
            + "' THEN 'admin' WHEN '" + kBernd + "' THEN 'admin' WHEN '" + kPaul + "' THEN 'polier' ELSE 'member' END;"
            + "INSERT INTO month_closures (organization_id, user_id, year, month) VALUES ('" + kOrgA + "','" + kMax
            + "',2025,3);"
              // A record kind of the whole Organisation ...
              "CREATE TABLE public.tr_notes (title text, note text, project_id uuid);"
              "SELECT tarnel.make_business_table('public.tr_notes');"
              "SELECT tarnel.make_trash_table('note', 'public.tr_notes', 'title', 'note', "
              "  p_detail_columns => ARRAY['note']);"
              // ... one whose person is user_id, with the month lock ...
              "CREATE TABLE public.tr_hours (user_id uuid NOT NULL, date date NOT NULL, site text);"
              "SELECT tarnel.make_business_table('public.tr_hours');"
              "CREATE TRIGGER month_lock BEFORE INSERT OR UPDATE OR DELETE ON public.tr_hours "
              "  FOR EACH ROW EXECUTE FUNCTION tarnel.enforce_month_lock('user_id', 'date');"
              "SELECT tarnel.make_trash_table('hours', 'public.tr_hours', NULL, NULL, 'user_id', "
              "  p_detail_columns => ARRAY['date', 'site']);"
              // ... and one with stored files, not listed.
              "CREATE TABLE public.tr_photos (storage_path text);"
              "SELECT tarnel.make_business_table('public.tr_photos');"
              "SELECT tarnel.make_trash_table('photo', 'public.tr_photos', NULL, NULL, p_listed => false);"
              "CREATE TRIGGER storage_removal AFTER DELETE ON public.tr_photos FOR EACH ROW "
              "  EXECUTE FUNCTION tarnel.queue_storage_removal('project-photos', 'storage_path');");
        // make_trash_table tells the server to reload its schema cache.
        for (int i = 0; i < 100 && get(kAnna, "tr_photos?select=id").status != 200; ++i)
            usleep(50 * 1000);
    }
    // The server is dropped before the database, so it is not left connected to a database that is
    // already gone.
    static void TearDownTestSuite()
    {
        server_.reset();
        db_.reset();
    }
    void SetUp() override
    {
        if (!db_)
            GTEST_SKIP() << "TARNEL_TEST_PG is not set (run through ./tarnel.sh test)";
    }

    // Each call mints a fresh token for `user`, so every request runs under that user's identity
    // and role.
    static HttpResponse get(const std::string &user, const std::string &target)
    {
        return server_->request("GET", "/rest/v1/" + target, {}, server_->mint(user));
    }
    // With return=minimal, a successful write answers with no row in the body. The cases below
    // expect 204 for this.
    static HttpResponse send(const std::string &user, const std::string &method, const std::string &target,
                             const std::string &body = {})
    {
        return server_->request(method, "/rest/v1/" + target, body, server_->mint(user),
                                {{"Prefer", "return=minimal"}});
    }
    // A note of Organisation `org` created by `by`, trashed `age` ago (SQL interval) by `trasher`
    // or live when `age` is empty; returns its id.
    static std::string note(const std::string &title, const std::string &by, const std::string &age,
                            const std::string &trasher = {}, const std::string &org = kOrgA)
    {
        // An empty `age` leaves deleted_at NULL, giving a live row; an empty `trasher` leaves
        // deleted_by NULL. For example, note("P-31d", kMax, "31 days", kMax) stores deleted_at =
        // now() - 31 days and deleted_by = kMax.
        return db_->scalar("INSERT INTO tr_notes (organization_id, title, created_by, deleted_at, deleted_by) VALUES ('"
                           + org + "', '" + title + "', '" + by + "', "
                           + (age.empty() ? "NULL" : "now() - interval '" + age + "'") + ", "
                           + (trasher.empty() ? "NULL" : "'" + trasher + "'") + ") RETURNING id");
    }
    static std::string hours(const std::string &person, const std::string &date, const std::string &age)
    {
        // The Organisation is always A, where the month lock applies, and created_by and
        // deleted_by are always kAnna. Who may see an entry therefore comes only from its user_id.
        return db_->scalar("INSERT INTO tr_hours (organization_id, user_id, date, created_by, deleted_at, deleted_by) "
                           "VALUES ('"
                           + kOrgA + "', '" + person + "', '" + date + "', '" + kAnna + "', "
                           + (age.empty() ? "NULL" : "now() - interval '" + age + "'") + ", '" + kAnna
                           + "') RETURNING id");
    }
    static std::string state(const std::string &table, const std::string &id)
    {
        // Gives 'live' or 'trashed', or an empty string when no row has that id. The tests read
        // the empty string as deleted for good.
        return db_->scalar("SELECT CASE WHEN deleted_at IS NULL THEN 'live' ELSE 'trashed' END FROM " + table
                           + " WHERE id = '" + id + "'");
    }
    // Names in the reader's trash list (all Organisation filter as the screen sends it) that
    // start with `prefix`.
    static std::set<std::string> listed(const std::string &user, const std::string &org, const std::string &prefix)
    {
        // The same filter and order the screen sends. The order only matters for reading, since
        // the names are collected into a set.
        auto r = get(user, "trash_items?organization_id=eq." + org + "&order=deleted_at.desc,id");
        EXPECT_EQ(r.status, 200) << r.body;
        std::set<std::string> names;
        if (r.status != 200)
            return names;
        const auto rows = r.json();
        for (const auto &row : rows.as_array()) {
            const auto &o = row.as_object();
            // Hours rows have no name column (make_trash_table got NULL for it), so their name is
            // null and the date from details is used instead, e.g. "2026-05-04".
            std::string name = o.at("name").is_string()
                                   ? std::string(o.at("name").as_string())
                                   : std::string(o.at("details").as_object().at("date").as_string());
            // rfind at position 0 is a starts-with test. Rows of other tests and other prefixes
            // are dropped here.
            if (name.rfind(prefix, 0) == 0)
                names.insert(name);
        }
        return names;
    }

    static std::unique_ptr<TestDatabase> db_;
    static std::unique_ptr<TestServer> server_;
};
std::unique_ptr<TestDatabase> TrashDb::db_;
std::unique_ptr<TestServer> TrashDb::server_;

TEST_F(TrashDb, EachReaderSeesTheTrashHisRoleAllows)
{
    note("L-max", kMax, "1 day", kAnna);
    note("L-mia", kMia, "2 days", kMia);
    note("L-anna", kAnna, "3 days", kAnna);
    note("L-colleague-trashed-by-max", kMia, "4 days", kMax);
    note("L-live", kMax, "");
    note("L-other-business", kBernd, "1 day", kBernd, kOrgB);
    hours(kMax, "2026-05-04", "1 day"); // Max's hours, created and trashed by Anna

    struct Case {
        const char *what;
        std::string user, org;
        std::set<std::string> names;
    };
    // The four trashed rows of A. The live row and the row of B must never appear in A's trash.
    const std::set<std::string> everything = {"L-max", "L-mia", "L-anna", "L-colleague-trashed-by-max"};
    // A member sees rows he created plus rows he trashed. L-colleague-trashed-by-max was created
    // by kMia and trashed by kMax, so it shows for both of them.
    const Case cases[] = {
        {"admin: the whole Organisation", kAnna, kOrgA, everything},
        {"foreman: the whole Organisation", kPaul, kOrgA, everything},
        {"member: his own and what he trashed", kMax, kOrgA, {"L-max", "L-colleague-trashed-by-max"}},
        {"member: her own, also when a colleague trashed it", kMia, kOrgA, {"L-mia", "L-colleague-trashed-by-max"}},
        {"admin of another business: nothing of A", kBernd, kOrgA, {}},
        {"admin of another business: its own", kBernd, kOrgB, {"L-other-business"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(listed(c.user, c.org, "L-"), c.names) << c.what;

    // The person of an hours entry is user_id, not who created it.
    EXPECT_EQ(listed(kMax, kOrgA, "2026-05-04"), std::set<std::string>{"2026-05-04"});
    // kMia is neither the person of the hours entry nor the one who trashed it, so the entry stays
    // hidden from her.
    EXPECT_EQ(listed(kMia, kOrgA, "2026-05-04"), std::set<std::string>{});
    // The list carries the columns the screen builds names from.
    auto r =
        get(kAnna, "trash_items?organization_id=eq." + kOrgA + "&type=eq.hours&select=person_id,details,deleted_by");
    ASSERT_EQ(r.status, 200) << r.body;
    // at(0) is valid only because at least one trashed hours row exists in A. This test's own
    // entry guarantees that.
    auto row = r.json().as_array().at(0).as_object();
    EXPECT_EQ(row.at("person_id").as_string(), kMax);
    EXPECT_EQ(row.at("deleted_by").as_string(), kAnna);
    // hours() never sets site, yet details still carries the key with null, because site is one of
    // the declared detail columns.
    EXPECT_TRUE(row.at("details").as_object().at("site").is_null());
}

TEST_F(TrashDb, OnlyAdminsDeleteForGoodAndOnlyTrashedRows)
{
    struct Case {
        const char *what;
        std::string user;
        bool trashed;
        bool gone;
    };
    const Case cases[] = {
        {"member deletes his own trashed row", kMax, true, false},
        {"foreman deletes a trashed row", kPaul, true, false},
        {"admin deletes a live row", kAnna, false, false},
        {"admin of another business", kBernd, true, false},
        {"admin deletes a trashed row", kAnna, true, true},
    };
    for (const auto &c : cases) {
        // Every case uses a fresh row created by kMax; it is trashed by kMax only when the case
        // says `trashed`.
        const std::string id = note("D-row", kMax, c.trashed ? "1 day" : "", c.trashed ? kMax : "");
        // The response is not checked. The outcome is judged only by whether the row still exists
        // afterwards.
        send(c.user, "DELETE", "tr_notes?id=eq." + id);
        EXPECT_EQ(state("tr_notes", id).empty(), c.gone) << c.what;
    }
}

TEST_F(TrashDb, RestoreAndSoftDeleteFollowPersonRoleAndClosedMonths)
{
    struct Case {
        const char *what;
        std::string user, table, id, body;
        int status;
        std::string after;
    };
    // A restore must clear both fields, so the row keeps no deleted_by from its time in the trash.
    const std::string restore = R"({"deleted_at":null,"deleted_by":null})";
    // The 2020 date the client sends is not what gets stored; see
    // DeletionTimeComesFromTheServerClock.
    const std::string trash = R"({"deleted_at":"2020-01-01T00:00:00Z"})";
    // Every row is inserted while this array is built, before the loop sends anything. Refused
    // cases are not errors on every path: a member restoring a colleague's row still gets 204, but
    // the row stays trashed. A member may trash a colleague's live row. In a closed month, member
    // and foreman get 403 and only the admin succeeds.
    const Case cases[] = {
        {"member restores a colleague's row", kMax, "tr_notes", note("R-mia", kMia, "1 day", kMia), restore, 204,
         "trashed"},
        {"member restores his own row", kMax, "tr_notes", note("R-max", kMax, "1 day", kAnna), restore, 204, "live"},
        {"foreman restores anybody's row", kPaul, "tr_notes", note("R-mia2", kMia, "1 day", kMia), restore, 204,
         "live"},
        {"member trashes a colleague's row", kMia, "tr_notes", note("R-max2", kMax, ""), trash, 204, "trashed"},
        {"member restores into a closed month", kMax, "tr_hours", hours(kMax, "2025-03-10", "1 day"), restore, 403,
         "trashed"},
        {"foreman restores into a closed month", kPaul, "tr_hours", hours(kMax, "2025-03-11", "1 day"), restore, 403,
         "trashed"},
        {"admin restores into a closed month", kAnna, "tr_hours", hours(kMax, "2025-03-12", "1 day"), restore, 204,
         "live"},
        {"member restores into an open month", kMax, "tr_hours", hours(kMax, "2025-04-01", "1 day"), restore, 204,
         "live"},
    };
    for (const auto &c : cases) {
        auto r = send(c.user, "PATCH", c.table + "?id=eq." + c.id, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_EQ(state(c.table, c.id), c.after) << c.what;
        // A refusal caused by the month lock must carry the server's closed-month message in the
        // body, not just the status.
        if (c.status == 403) {
            EXPECT_NE(r.body.find("Dieser Monat wurde abgeschlossen"), std::string::npos) << c.what << ": " << r.body;
        }
    }
}

TEST_F(TrashDb, DeletionTimeComesFromTheServerClock)
{
    const std::string id = note("C-clock", kMax, "");
    // The client sends a 2020 timestamp and no deleted_by.
    ASSERT_EQ(send(kMax, "PATCH", "tr_notes?id=eq." + id, R"({"deleted_at":"2020-01-01T00:00:00Z"})").status, 204);
    const std::string stamped = db_->scalar("SELECT deleted_at FROM tr_notes WHERE id = '" + id + "'");
    // Yet the stored time is within the last hour and deleted_by is the caller. The server sets
    // both itself.
    EXPECT_EQ(db_->scalar("SELECT deleted_at > now() - interval '1 hour' AND deleted_by = '" + kMax
                          + "' FROM tr_notes WHERE id = '" + id + "'"),
              "t");
    // A trashed row keeps its moment: moving it back in time would purge it early.
    ASSERT_EQ(send(kMax, "PATCH", "tr_notes?id=eq." + id, R"({"deleted_at":"2020-01-01T00:00:00Z"})").status, 204);
    // The second PATCH still answers 204, but the first stamp stays unchanged.
    EXPECT_EQ(db_->scalar("SELECT deleted_at FROM tr_notes WHERE id = '" + id + "'"), stamped);
}

TEST_F(TrashDb, PurgeRemovesTheCallersExpiredRowsOnly)
{
    // The ages straddle the 30-day limit: 31 days and exactly 30 days are expired, 29 days 23
    // hours is not. Both hours entries are 40 days in the trash; `locked` falls in the closed
    // March 2025 of kMax and `open` in May.
    const std::string old31 = note("P-31d", kMax, "31 days", kMax), old30 = note("P-30d", kMia, "30 days", kMia),
                      young = note("P-29d23h", kMax, "29 days 23 hours", kMax), live = note("P-live", kMax, ""),
                      foreign = note("P-B-31d", kBernd, "31 days", kBernd, kOrgB),
                      locked = hours(kMax, "2025-03-20", "40 days"), open = hours(kMax, "2025-05-20", "40 days");

    // A member of A asks to purge Organisation B.
    auto refused = send(kMax, "POST", "rpc/purge_all_expired_trash", R"({"p_org_id":")" + kOrgB + R"("})");
    EXPECT_EQ(refused.status, 403) << refused.body;
    // 42501 is PostgreSQL's insufficient_privilege code. details tells the client why the call was
    // refused.
    EXPECT_EQ(refused.json().as_object().at("code").as_string(), "42501");
    EXPECT_EQ(refused.json().as_object().at("details").as_string(), "foreign_org");
    EXPECT_NE(refused.body.find("Kein Zugriff"), std::string::npos) << refused.body;

    // A member's purge: the closed month's entry is refused by its guard and waits.
    auto r = send(kMax, "POST", "rpc/purge_all_expired_trash", R"({"p_org_id":")" + kOrgA + R"("})");
    ASSERT_EQ(r.status, 200) << r.body;
    // Of the seven rows, foreign (other Organisation), young (too young), live (not trashed) and
    // locked (month guard) stay. That leaves old31, old30 and open, so the count is 3.
    EXPECT_EQ(r.json().as_int64(), 3);
    struct Case {
        const char *what;
        std::string table, id;
        bool kept;
    };
    const Case cases[] = {
        {"31 days", "tr_notes", old31, false},           {"exactly 30 days", "tr_notes", old30, false},
        {"29 days 23 hours", "tr_notes", young, true},   {"live", "tr_notes", live, true},
        {"another business", "tr_notes", foreign, true}, {"closed month, member's call", "tr_hours", locked, true},
        {"open month", "tr_hours", open, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(!state(c.table, c.id).empty(), c.kept) << c.what;

    // The admin's call passes the month lock.
    r = send(kAnna, "POST", "rpc/purge_all_expired_trash", R"({"p_org_id":")" + kOrgA + R"("})");
    ASSERT_EQ(r.status, 200) << r.body;
    // An empty state means the row is gone.
    EXPECT_EQ(state("tr_hours", locked), "");
    // The purge stays within the Organisation in p_org_id, so B's expired row is untouched.
    EXPECT_EQ(state("tr_notes", foreign), "trashed");
}

// The job of a second server process with a short interval: every Organisation, the stored
// file of a deleted photo row, and only while no other process holds the lock.
TEST_F(TrashDb, ServerJobPurgesEveryOrganisationAndRemovesStoredFiles)
{
    // Expired rows in both Organisations, plus one that is still too young. The job must reach
    // every Organisation, not only the caller's.
    const std::string a = note("J-A-31d", kMax, "31 days", kMax), b = note("J-B-31d", kBernd, "31 days", kBernd, kOrgB),
                      young = note("J-A-29d", kMax, "29 days", kMax);
    const std::string path = kOrgA + "/job/p1.jpg";
    // The photo row is trashed 31 days ago, so the purge deletes it. Its AFTER DELETE trigger then
    // queues its storage_path for removal in the 'project-photos' bucket.
    const std::string photo =
        db_->scalar("INSERT INTO tr_photos (organization_id, storage_path, created_by, deleted_at) VALUES ('" + kOrgA
                    + "', '" + path + "', '" + kMax + "', now() - interval '31 days') RETURNING id");
    // The stored object's row that the removal must take away with the file.
    db_->exec("INSERT INTO storage.objects (bucket, name, size) VALUES ('project-photos', '" + path + "', 4)");

    // Hold the job's lock as another process would.
    std::unique_ptr<PGconn, decltype(&PQfinish)> other(PQconnectdb(db_->conninfo().c_str()), &PQfinish);
    // The lock needs its own connection. A session-level advisory lock lasts until it is released
    // or the connection closes.
    ASSERT_EQ(PQstatus(other.get()), CONNECTION_OK);
    // Taken before the job server starts, so the job's first attempt finds the lock held.
    PQclear(PQexec(other.get(), "SELECT pg_advisory_lock(7261090)"));

    // A second server with a short purge interval, on the same database as server_.
    TestServer job_server(db_->conninfo(), {{"TARNEL_TRASH_PURGE_INTERVAL", "1"}});
    // The file lies under the job server's data directory as storage/<bucket>/<path>, mirroring
    // the queued bucket and storage_path.
    const auto file = std::filesystem::path(job_server.harness().data_dir()) / "storage" / "project-photos" / path;
    std::filesystem::create_directories(file.parent_path());
    // Written after the server started. This is still in time, because the held lock keeps the job
    // from purging yet.
    std::ofstream(file) << "jpeg";

    // Polls up to 600 × 50 ms (30 s), then returns one last check, so a condition met at the very
    // end still counts.
    auto wait_for = [](const std::function<bool()> &done) {
        for (int i = 0; i < 600 && !done(); ++i)
            usleep(50 * 1000);
        return done();
    };
    // The job reports in its log that another run already holds the lock.
    ASSERT_TRUE(wait_for([&] { return job_server.log().find("läuft bereits") != std::string::npos; }))
        << job_server.log();
    // While the lock is held, nothing has been purged.
    EXPECT_EQ(state("tr_notes", a), "trashed");

    // Closing the other connection frees its advisory lock, so the next run of the job can
    // proceed.
    other.reset();
    // The photo row and its file must both be gone; the file removal follows the row's delete.
    ASSERT_TRUE(wait_for([&] { return state("tr_photos", photo).empty() && !std::filesystem::exists(file); }))
        << job_server.log();
    struct Case {
        const char *what;
        std::string id;
        bool kept;
    };
    const Case cases[] = {{"expired, A", a, false}, {"expired, B", b, false}, {"29 days", young, true}};
    for (const auto &c : cases)
        EXPECT_EQ(!state("tr_notes", c.id).empty(), c.kept) << c.what;
    // The stored object's row is removed along with the file.
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM storage.objects WHERE name = '" + path + "'"), "0");
    // The removal queue drains to empty once the file is handled.
    EXPECT_TRUE(wait_for([&] { return db_->scalar("SELECT count(*) FROM tarnel.storage_removals") == "0"; }));

    // Runs again on its interval.
    const std::string later = note("J-later", kMia, "35 days", kMia, kOrgA);
    // This row is added after the first purge, so only a later run on the interval can remove it.
    EXPECT_TRUE(wait_for([&] { return state("tr_notes", later).empty(); })) << job_server.log();
    // The job server must shut down cleanly, with exit code 0.
    EXPECT_EQ(job_server.stop(), 0) << job_server.log();
}

} // namespace
} // namespace tarnel::test
