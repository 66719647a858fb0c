// The change feed over real WebSockets against the real server on a real database: join and
// event shapes in both serialisations, Organisation isolation, filters, the fast rules
// against row security on the same data, token renewal and expiry, bad clients, a slow
// consumer and a database restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "support/test_server.hpp"
#include "ws_client.hpp"

namespace tarnel::test {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Fixed ids so that the SQL fixture and the assertions name the same users, Organisations and
// projects. kNoOrg's user gets a profile row update in neither Organisation, so it belongs to
// none.
const char *kOrgA = "aaaaaaaa-0000-4000-8000-000000000001";
const char *kOrgB = "bbbbbbbb-0000-4000-8000-000000000002";
const char *kAdminA = "aaaaaaaa-1111-4000-8000-000000000001";
const char *kMemberA = "aaaaaaaa-1111-4000-8000-000000000002";
const char *kMoverA = "aaaaaaaa-1111-4000-8000-000000000003";
const char *kUserB = "bbbbbbbb-1111-4000-8000-000000000001";
const char *kNoOrg = "cccccccc-1111-4000-8000-000000000001";
const char *kProj1 = "aaaaaaaa-2222-4000-8000-000000000001";
const char *kProj2 = "aaaaaaaa-2222-4000-8000-000000000002";

// The fixture covers the three publication rules under test: fd_notes with 'org', fd_private with
// 'user' plus an own-row policy, and fd_tasks published without a rule but carrying a SELECT
// policy that hides secret tasks from all but the assignee and admins. The id and organization_id
// columns used below come from make_business_table. fd_unpublished exists only to be refused. The
// closing NOTIFY asks for a schema reload because the server is already running when these tables
// appear.
std::string schema_sql()
{
    std::string s = R"SQL(
INSERT INTO auth.users (id, email) VALUES ('$A1', 'a1@a.test'), ('$A2', 'a2@a.test'), ('$A3', 'a3@a.test'),
  ('$B1', 'b1@b.test'), ('$N1', 'n1@n.test');
INSERT INTO public.organizations (id, name) VALUES ('$OA', 'Zimmerei A'), ('$OB', 'Dachdecker B');
UPDATE public.profiles SET organization_id = '$OA' WHERE id IN ('$A1', '$A2', '$A3');
UPDATE public.profiles SET organization_id = '$OB' WHERE id = '$B1';
UPDATE public.profiles SET role = 'admin' WHERE id = '$A1';

CREATE TABLE public.fd_notes (title text NOT NULL, project_id uuid, body text, n int);
SELECT tarnel.make_business_table('public.fd_notes');
SELECT realtime.publish('public.fd_notes', 'org');

CREATE TABLE public.fd_private (id uuid PRIMARY KEY DEFAULT gen_random_uuid(), user_id uuid NOT NULL, text text);
ALTER TABLE public.fd_private ENABLE ROW LEVEL SECURITY;
GRANT SELECT, INSERT, UPDATE, DELETE ON public.fd_private TO authenticated, service_role;
CREATE POLICY own ON public.fd_private FOR ALL TO authenticated USING (user_id = auth.uid())
  WITH CHECK (user_id = auth.uid());
SELECT realtime.publish('public.fd_private', 'user');

CREATE TABLE public.fd_tasks (title text NOT NULL, secret boolean NOT NULL DEFAULT false, assignee uuid);
SELECT tarnel.make_business_table('public.fd_tasks', false);
CREATE POLICY vis ON public.fd_tasks FOR SELECT TO authenticated
  USING (organization_id = (SELECT tarnel.caller_organization_id())
         AND (NOT secret OR assignee = auth.uid() OR (SELECT tarnel.caller_is_admin())));
SELECT realtime.publish('public.fd_tasks');

CREATE TABLE public.fd_unpublished (id int PRIMARY KEY);
NOTIFY pgrst, 'reload schema';
)SQL";
    // Replaces every occurrence of a placeholder. The search resumes at the start of each
    // replacement, which ends because no replacement value contains a placeholder.
    auto rep = [&](const std::string &k, const std::string &v) {
        for (auto p = s.find(k); p != std::string::npos; p = s.find(k, p))
            s.replace(p, k.size(), v);
    };
    rep("$A1", kAdminA), rep("$A2", kMemberA), rep("$A3", kMoverA), rep("$B1", kUserB), rep("$N1", kNoOrg);
    rep("$OA", kOrgA), rep("$OB", kOrgB);
    return s;
}

// Builds one postgres_changes binding. The filter key is left out entirely when filter is empty,
// so the server sees "no filter" rather than an empty one.
json::object binding(const std::string &table, const std::string &filter = {}, const std::string &event = "*")
{
    json::object o{{"event", event}, {"schema", "public"}, {"table", table}};
    if (!filter.empty())
        o["filter"] = filter;
    return o;
}

// Messages until nothing arrived for `quiet`.
std::vector<WsMessage> drain(WsClient &c, std::chrono::milliseconds quiet = 1500ms)
{
    std::vector<WsMessage> out;
    // Returns only once a full `quiet` interval passes without a message, so each call takes at
    // least that long, even on a silent socket.
    while (auto m = c.next(quiet))
        out.push_back(std::move(*m));
    return out;
}

// Keeps only the data objects of postgres_changes events, optionally for one table, and drops
// replies, system messages and closes.
std::vector<json::object> changes(const std::vector<WsMessage> &ms, const std::string &table = {})
{
    std::vector<json::object> out;
    for (auto &m : ms)
        if (m.event == "postgres_changes") {
            auto &d = m.payload.at("data").as_object();
            if (table.empty() || d.at("table").as_string() == table)
                out.push_back(d);
        }
    return out;
}

// Compares ids as text whether the server sent them as a JSON string or as another JSON value.
std::string str(const json::value &v)
{
    return v.is_string() ? std::string(v.as_string()) : json::serialize(v);
}

class FeedSuite : public ::testing::Test {
protected:
    // Without TARNEL_TEST_PG, db_ and server_ stay null, and SetUp skips every test before they
    // are touched. The send queue is set to 256 messages for the slow consumer test.
    static void SetUpTestSuite()
    {
        if (test_pg().empty())
            return;
        db_ = std::make_unique<TestDatabase>();
        server_ = std::make_unique<TestServer>(
            db_->conninfo(), std::map<std::string, std::string>{{"TARNEL_REALTIME_SEND_QUEUE", "256"}});
        db_->exec(schema_sql());
    }
    static void TearDownTestSuite()
    {
        // The server is stopped before the database it is connected to is dropped.
        server_.reset();
        db_.reset();
    }
    void SetUp() override
    {
        if (test_pg().empty())
            GTEST_SKIP() << "TARNEL_TEST_PG not set";
    }
    std::unique_ptr<WsClient> connect(bool v2 = false)
    {
        // Each client opens its own socket with the anon key as apikey. The flag chooses both the
        // vsn query value and the client's own serialisation.
        auto c = std::make_unique<WsClient>(server_->port,
                                            "apikey=" + server_->anon_key + "&vsn=" + (v2 ? "2.0.0" : "1.0.0"), v2);
        EXPECT_TRUE(c->ok()) << server_->log();
        return c;
    }
    // Joins and expects success.
    void join_ok(WsClient &c, const std::string &topic, const json::array &bindings, const std::string &token)
    {
        // The join reply comes first and is checked before the system message, which must also
        // report ok.
        auto r = c.join(topic, bindings, token);
        ASSERT_EQ(r.at("status"), "ok") << json::serialize(r);
        auto sys = c.wait_for(topic, "system");
        ASSERT_TRUE(sys);
        EXPECT_EQ(sys->payload.at("status"), "ok");
    }
    // Row ids the subscriber reads through REST (row security decides).
    std::set<std::string> rest_ids(const std::string &table, const std::string &token)
    {
        // Row security decides what this returns. A non-200 answer, for instance for a caller that
        // may not read the table at all, yields an empty set, which then stands for "may read
        // nothing".
        auto r = server_->raw("GET", "/rest/v1/" + table + "?select=id", {},
                              {{"apikey", server_->anon_key}, {"Authorization", "Bearer " + token}});
        std::set<std::string> ids;
        if (r.status != 200)
            return ids;
        json::value rows = r.json();
        for (auto &row : rows.as_array())
            ids.insert(str(row.as_object().at("id")));
        return ids;
    }

    static inline std::unique_ptr<TestDatabase> db_;
    static inline std::unique_ptr<TestServer> server_;
};

TEST_F(FeedSuite, JoinEchoesBindingsAndEventsHaveTheirShape)
{
    // The same scenario runs once per serialisation on a fresh socket and a distinct topic.
    for (bool v2 : {false, true}) {
        SCOPED_TRACE(v2 ? "vsn 2.0.0" : "vsn 1.0.0");
        auto c = connect(v2);
        std::string topic = std::string("realtime:notes-") + (v2 ? "2" : "1");
        // Two bindings on one table: an INSERT-only one filtered on the subscriber's own
        // Organisation, and an unfiltered one for every event. The echo must keep join order,
        // carry the filter only where one was given, and assign distinct ids.
        json::array b{binding("fd_notes", std::string("organization_id=eq.") + kOrgA, "INSERT"), binding("fd_notes")};
        auto r = c->join(topic, b, server_->mint(kMemberA));
        ASSERT_EQ(r.at("status"), "ok") << json::serialize(r);
        auto &echo = r.at("response").at("postgres_changes").as_array();
        ASSERT_EQ(echo.size(), 2u);
        EXPECT_EQ(echo[0].at("event"), "INSERT");
        EXPECT_EQ(str(echo[0].at("filter")), std::string("organization_id=eq.") + kOrgA);
        EXPECT_EQ(echo[1].at("event"), "*");
        EXPECT_FALSE(echo[1].as_object().contains("filter"));
        auto id0 = echo[0].at("id"), id1 = echo[1].at("id");
        EXPECT_NE(id0, id1);
        // next() takes whatever arrives first, so this also checks that the system message follows
        // the join reply directly.
        auto sys = c->next();
        ASSERT_TRUE(sys);
        EXPECT_EQ(sys->event, "system");
        EXPECT_EQ(sys->payload.at("extension"), "postgres_changes");

        // Heartbeat.
        std::string ref = c->send("phoenix", "heartbeat", {});
        auto hb = c->wait_for("phoenix", "phx_reply");
        ASSERT_TRUE(hb);
        // The heartbeat reply carries the ref of the message it answers.
        EXPECT_EQ(hb->ref, json::value(ref));
        EXPECT_EQ(hb->payload.at("status"), "ok");

        std::string id =
            db_->scalar(std::string("INSERT INTO fd_notes (organization_id, title, project_id, n) VALUES ('") + kOrgA
                        + "', 'Dachrinne', '" + kProj1 + "', 7) RETURNING id");
        auto ins = c->wait_for(topic, "postgres_changes");
        ASSERT_TRUE(ins) << server_->log();
        // Events carry the join_ref of the join that opened the channel.
        EXPECT_EQ(ins->join_ref, json::value(c->join_ref(topic)));
        // The INSERT matches both bindings, so ids lists both binding ids in join order.
        EXPECT_EQ(ins->payload.at("ids"), (json::array{id0, id1}));
        auto &d = ins->payload.at("data").as_object();
        EXPECT_EQ(d.at("schema"), "public");
        EXPECT_EQ(d.at("table"), "fd_notes");
        EXPECT_EQ(d.at("type"), "INSERT");
        EXPECT_TRUE(d.at("errors").is_null());
        EXPECT_GE(d.at("commit_timestamp").as_string().size(), 20u);
        EXPECT_EQ(d.at("record").at("id"), json::value(id));
        EXPECT_EQ(d.at("record").at("title"), "Dachrinne");
        EXPECT_EQ(d.at("record").at("n"), 7);
        EXPECT_TRUE(d.at("old_record").as_object().empty());
        bool has_title = false;
        for (auto &col : d.at("columns").as_array())
            if (col.at("name") == "title")
                has_title = col.at("type") == "text";
        EXPECT_TRUE(has_title);

        db_->exec("UPDATE fd_notes SET title = 'Dachrinne neu' WHERE id = '" + id + "'");
        auto up = c->wait_for(topic, "postgres_changes");
        ASSERT_TRUE(up);
        EXPECT_EQ(up->payload.at("ids"), (json::array{id1})); // the INSERT-only binding is not hit
        auto &u = up->payload.at("data").as_object();
        EXPECT_EQ(u.at("type"), "UPDATE");
        EXPECT_EQ(u.at("record").at("title"), "Dachrinne neu");
        EXPECT_EQ(u.at("old_record").at("id"), json::value(id));

        db_->exec("DELETE FROM fd_notes WHERE id = '" + id + "'");
        auto del = c->wait_for(topic, "postgres_changes");
        ASSERT_TRUE(del);
        auto &x = del->payload.at("data").as_object();
        EXPECT_EQ(x.at("type"), "DELETE");
        EXPECT_TRUE(x.at("record").as_object().empty());
        EXPECT_EQ(x.at("old_record").at("id"), json::value(id));
        EXPECT_EQ(str(x.at("old_record").at("organization_id")), kOrgA);
        EXPECT_EQ(str(x.at("old_record").at("project_id")), kProj1);
        EXPECT_EQ(x.at("old_record").at("n"), 7);
        EXPECT_FALSE(x.at("old_record").as_object().contains("title")); // only key and filter columns

        // Leave: answered, closed, and nothing more arrives.
        c->send(topic, "phx_leave", {}, c->join_ref(topic));
        auto lr = c->wait_for(topic, "phx_reply");
        ASSERT_TRUE(lr);
        EXPECT_EQ(lr->payload.at("status"), "ok");
        EXPECT_TRUE(c->wait_for(topic, "phx_close"));
        db_->exec(std::string("INSERT INTO fd_notes (organization_id, title) VALUES ('") + kOrgA + "', 'danach')");
        // Once the channel is closed, an insert into the same Organisation brings no event within
        // a one second quiet interval.
        EXPECT_TRUE(changes(drain(*c, 1000ms)).empty());
    }
}

TEST_F(FeedSuite, OtherOrganisationSeesNothingEvenWithItsFilter)
{
    auto b = connect();
    // User B asks for Organisation A's rows by filter and must still get none. The second socket
    // shows that B's own rows do flow over the same table.
    join_ok(*b, "realtime:spy", json::array{binding("fd_notes", std::string("organization_id=eq.") + kOrgA)},
            server_->mint(kUserB));
    auto own = connect();
    join_ok(*own, "realtime:own", json::array{binding("fd_notes", std::string("organization_id=eq.") + kOrgB)},
            server_->mint(kUserB));
    db_->exec(std::string("INSERT INTO fd_notes (organization_id, title) VALUES ('") + kOrgA + "', 'geheim A');"
              + "INSERT INTO fd_notes (organization_id, title) VALUES ('" + kOrgB + "', 'eigen B')");
    auto got = changes(drain(*own));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("record").at("title"), "eigen B");
    // The shorter quiet interval suffices because the drain of `own` has already waited after the
    // inserts.
    EXPECT_TRUE(changes(drain(*b, 500ms)).empty());
}

TEST_F(FeedSuite, FilterByProjectAndRowsLeavingTheFilter)
{
    auto c = connect();
    join_ok(*c, "realtime:project", json::array{binding("fd_notes", std::string("project_id=eq.") + kProj1)},
            server_->mint(kMemberA));
    std::string in = db_->scalar(std::string("INSERT INTO fd_notes (organization_id, title, project_id) VALUES ('")
                                 + kOrgA + "', 'p1', '" + kProj1 + "') RETURNING id");
    // Of the rows 'p1' (project 1), 'p2' (project 2) and 'ohne' (no project), only 'p1' passes the
    // filter. The later move of 'p1' to project 2 is delivered because its old row matched, so
    // exactly two events arrive: INSERT p1, then UPDATE.
    db_->exec(std::string("INSERT INTO fd_notes (organization_id, title, project_id) VALUES ('") + kOrgA + "', 'p2', '"
              + kProj2 + "'); INSERT INTO fd_notes (organization_id, title) VALUES ('" + kOrgA + "', 'ohne')");
    // Moved to the other project: the list that held it hears of it (and drops it).
    db_->exec(std::string("UPDATE fd_notes SET project_id = '") + kProj2 + "' WHERE id = '" + in + "'");
    auto got = changes(drain(*c));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].at("record").at("title"), "p1");
    EXPECT_EQ(got[1].at("type"), "UPDATE");
    EXPECT_EQ(str(got[1].at("record").at("project_id")), kProj2);
    EXPECT_EQ(str(got[1].at("old_record").at("project_id")), kProj1);
}

// The fast rules ('org', 'user') and the one-call check ('rls') deliver exactly the rows that
// row security lets each subscriber read.
TEST_F(FeedSuite, DeliveryEqualsRowSecurityForEveryRule)
{
    struct Sub {
        const char *name;
        std::string token;
        std::unique_ptr<WsClient> c;
    };
    std::vector<Sub> subs;
    // Six subscribers cover the caller kinds: admin and member of A, a user of B, a user without
    // an Organisation, the anon key and the service key. Each joins one channel that binds all
    // three tables.
    subs.push_back({"admin A", server_->mint(kAdminA), nullptr});
    subs.push_back({"member A", server_->mint(kMemberA), nullptr});
    subs.push_back({"user B", server_->mint(kUserB), nullptr});
    subs.push_back({"no organisation", server_->mint(kNoOrg), nullptr});
    subs.push_back({"anon", server_->anon_key, nullptr});
    subs.push_back({"service", server_->service_key, nullptr});
    const char *tables[] = {"fd_notes", "fd_private", "fd_tasks"};
    for (auto &s : subs) {
        s.c = connect();
        json::array b;
        for (auto *t : tables)
            b.push_back(binding(t));
        join_ok(*s.c, "realtime:all", b, s.token);
    }
    std::string ins;
    for (auto *org : {kOrgA, kOrgB})
        for (int i = 0; i < 3; ++i)
            ins += std::string("INSERT INTO fd_notes (organization_id, title) VALUES ('") + org + "', 'n"
                   + std::to_string(i) + "');";
    for (auto *u : {kAdminA, kMemberA, kUserB, kNoOrg})
        ins += std::string("INSERT INTO fd_private (user_id, text) VALUES ('") + u + "', 'privat');";
    struct Task {
        const char *org;
        bool secret;
        const char *assignee;
    } tasks[] = {{kOrgA, false, nullptr}, {kOrgA, true, kMemberA}, {kOrgA, true, nullptr},
                 {kOrgA, true, kAdminA},  {kOrgB, true, kUserB},   {kOrgB, false, nullptr}};
    for (auto &t : tasks)
        ins += std::string("INSERT INTO fd_tasks (organization_id, title, secret, assignee) VALUES ('") + t.org
               + "', 'aufgabe', " + (t.secret ? "true" : "false") + ", "
               + (t.assignee ? "'" + std::string(t.assignee) + "'" : std::string("NULL")) + ");";
    db_->exec(ins);

    // The service socket sees every row: those are the rows of this test (the tables also hold
    // rows of other tests).
    std::map<std::string, std::vector<WsMessage>> got;
    // The sockets are drained one after another; the later ones keep their messages queued in the
    // meantime.
    for (auto &s : subs)
        got[s.name] = drain(*s.c, 2500ms);
    std::map<std::string, std::set<std::string>> inserted;
    for (auto *t : tables)
        for (auto &d : changes(got["service"], t))
            inserted[t].insert(str(d.at("record").at("id")));
    EXPECT_EQ(inserted["fd_notes"].size(), 6u);
    EXPECT_EQ(inserted["fd_private"].size(), 4u);
    EXPECT_EQ(inserted["fd_tasks"].size(), 6u);

    // What each may read of them, as a sanity check of the fixture itself.
    std::map<std::string, std::vector<std::size_t>> readable = {{"admin A", {3, 1, 4}}, {"member A", {3, 1, 2}},
                                                                {"user B", {3, 1, 2}},  {"no organisation", {0, 1, 0}},
                                                                {"anon", {0, 0, 0}},    {"service", {6, 4, 6}}};
    for (auto &s : subs) {
        SCOPED_TRACE(s.name);
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string t = tables[i];
            SCOPED_TRACE(t);
            std::set<std::string> fed, expected;
            for (auto &d : changes(got[s.name], t)) {
                EXPECT_EQ(d.at("type"), "INSERT");
                fed.insert(str(d.at("record").at("id")));
            }
            // The REST ids are narrowed to this test's rows, because the tables also hold rows
            // left by other tests.
            for (auto &id : rest_ids(t, s.token))
                if (inserted[t].count(id))
                    expected.insert(id);
            EXPECT_EQ(fed, expected);
            // Delivery must match REST exactly, and REST must match the hand count, so a fixture
            // that hid everything would not pass silently.
            EXPECT_EQ(expected.size(), readable[s.name][i]);
        }
    }
}

TEST_F(FeedSuite, OrganisationFollowsTheProfile)
{
    auto c = connect();
    join_ok(*c, "realtime:mover", json::array{binding("fd_notes")}, server_->mint(kMoverA));
    db_->exec(std::string("INSERT INTO fd_notes (organization_id, title) VALUES ('") + kOrgA + "', 'vorher A')");
    // Before the move, a row of A reaches the mover.
    auto before = changes(drain(*c, 1000ms));
    ASSERT_EQ(before.size(), 1u);
    // Moving the profile to B must switch the channel's Organisation without a rejoin.
    db_->exec(std::string("UPDATE public.profiles SET organization_id = '") + kOrgB + "' WHERE id = '" + kMoverA + "'");
    // The server looks the Organisation up again after the profile's notification: wait until a
    // row of B comes through.
    bool moved = false;
    // Polls with a fresh probe row of B every 250 ms, up to 40 times, until one arrives.
    for (int i = 0; i < 40 && !moved; ++i) {
        db_->exec(std::string("INSERT INTO fd_notes (organization_id, title) VALUES ('") + kOrgB + "', 'probe')");
        for (auto &d : changes(drain(*c, 250ms)))
            moved = moved || d.at("record").at("title") == "probe";
    }
    ASSERT_TRUE(moved) << server_->log().substr(0, 4000);
    db_->exec(std::string("INSERT INTO fd_notes (organization_id, title) VALUES ('") + kOrgA + "', 'nachher A');"
              + "INSERT INTO fd_notes (organization_id, title) VALUES ('" + kOrgB + "', 'nachher B')");
    auto after = changes(drain(*c, 1000ms));
    // After the move, only B's row arrives; A's row no longer reaches this socket.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].at("record").at("title"), "nachher B");
}

TEST_F(FeedSuite, JoinsThatAreRefused)
{
    // Every case is tried on one socket; each must be answered with status error and a non-empty
    // reason, and none may close the socket.
    auto c = connect();
    struct Case {
        const char *what;
        std::string topic;
        json::array bindings;
        std::string token;
    } cases[] = {
        {"unknown table", "realtime:x", {binding("fd_nope")}, server_->mint(kMemberA)},
        {"unpublished table", "realtime:x", {binding("fd_unpublished")}, server_->mint(kMemberA)},
        {"auth schema",
         "realtime:x",
         {json::object{{"event", "*"}, {"schema", "auth"}, {"table", "users"}}},
         server_->mint(kMemberA)},
        {"malformed filter", "realtime:x", {binding("fd_notes", "organization_id=in.(1,2)")}, server_->mint(kMemberA)},
        {"column not filterable", "realtime:x", {binding("fd_notes", "title=eq.x")}, server_->mint(kMemberA)},
        {"unknown event", "realtime:x", {binding("fd_notes", "", "TRUNCATE")}, server_->mint(kMemberA)},
        {"forged token", "realtime:x", {binding("fd_notes")}, server_->mint(kMemberA) + "x"},
        {"expired token", "realtime:x", {binding("fd_notes")}, server_->mint(kMemberA, "authenticated", -10)},
        {"topic without prefix", "notes", {binding("fd_notes")}, server_->mint(kMemberA)},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        auto r = c->join(k.topic, k.bindings, k.token);
        EXPECT_EQ(r.at("status"), "error") << json::serialize(r);
        EXPECT_FALSE(r.at("response").at("reason").as_string().empty());
    }
    // A message to a channel that was never joined.
    c->send("realtime:nie", "access_token", {{"access_token", server_->mint(kMemberA)}});
    auto un = c->wait_for("realtime:nie", "phx_reply");
    ASSERT_TRUE(un);
    EXPECT_EQ(un->payload.at("status"), "error");
    // The socket stays usable.
    join_ok(*c, "realtime:x", json::array{binding("fd_notes")}, server_->mint(kMemberA));
}

TEST_F(FeedSuite, UpgradeNeedsTheApiKey)
{
    // Without an apikey the upgrade is refused with 401; a wrong key is refused too, but its
    // status is not pinned.
    WsClient none(server_->port, "vsn=1.0.0");
    EXPECT_FALSE(none.ok());
    EXPECT_EQ(none.http_status(), 401);
    WsClient wrong(server_->port, "apikey=falsch&vsn=1.0.0");
    EXPECT_FALSE(wrong.ok());
    // An unknown vsn with a valid key is refused with 400, because the vsn check runs before the
    // caller check.
    WsClient vsn(server_->port, "apikey=" + server_->anon_key + "&vsn=9.9.9");
    EXPECT_FALSE(vsn.ok());
    EXPECT_EQ(vsn.http_status(), 400);
}

TEST_F(FeedSuite, BadClientsAreClosedWithoutDisturbingOthers)
{
    auto good = connect();
    // The good channel uses the service key, so it receives every row regardless of Organisation.
    join_ok(*good, "realtime:good", json::array{binding("fd_notes")}, server_->service_key);
    struct Case {
        const char *what;
        std::string text;
        bool binary;
    } cases[] = {
        {"not JSON", "{kaputt", false},
        {"array on a 1.0.0 socket", R"(["1","1","phoenix","heartbeat",{}])", false},
        {"payload not an object", R"({"topic":"phoenix","event":"heartbeat","payload":5,"ref":"1"})", false},
        {"binary frame", "\x01\x02", true},
        {"too large", std::string(300 * 1024, 'a'), false},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        // Each bad client gets a fresh socket, because the server is expected to close the socket
        // after the offending frame.
        auto bad = connect();
        bad->send_raw(k.text, k.binary);
        drain(*bad, 3000ms);
        EXPECT_TRUE(bad->closed());
    }
    // After five bad clients were closed, the good channel still receives exactly the next insert.
    db_->exec(std::string("INSERT INTO fd_notes (organization_id, title) VALUES ('") + kOrgA + "', 'weiter')");
    auto got = changes(drain(*good));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at("record").at("title"), "weiter");
}

TEST_F(FeedSuite, TokenRenewalKeepsTheChannelAndExpiryEndsIt)
{
    auto renewed = connect();
    auto lapsed = connect();
    // Both channels start with a token that runs out after 4 s. Only `renewed` replaces it in
    // time, and the replacement is acknowledged on the same channel.
    join_ok(*renewed, "realtime:r", json::array{binding("fd_notes")}, server_->mint(kMemberA, "authenticated", 4));
    join_ok(*lapsed, "realtime:l", json::array{binding("fd_notes")}, server_->mint(kMemberA, "authenticated", 4));
    renewed->send("realtime:r", "access_token", {{"access_token", server_->mint(kMemberA)}},
                  renewed->join_ref("realtime:r"));
    auto ack = renewed->wait_for("realtime:r", "phx_reply");
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->payload.at("status"), "ok");
    // Sleeps past the first tokens' lifetime, so the insert below happens after `lapsed` has
    // expired.
    std::this_thread::sleep_for(5500ms);
    db_->exec(std::string("INSERT INTO fd_notes (organization_id, title) VALUES ('") + kOrgA + "', 'nach Ablauf')");
    auto got = changes(drain(*renewed));
    ASSERT_EQ(got.size(), 1u);
    auto lost = drain(*lapsed);
    // The lapsed channel reports a system error and a phx_close instead of the row.
    EXPECT_TRUE(changes(lost).empty());
    bool system_error = false, closed = false;
    for (auto &m : lost) {
        system_error = system_error || (m.event == "system" && m.payload.at("status") == "error");
        closed = closed || m.event == "phx_close";
    }
    EXPECT_TRUE(system_error);
    EXPECT_TRUE(closed);

    // A forged renewal ends the channel too.
    renewed->send("realtime:r", "access_token", {{"access_token", "kein.gueltiges.token"}},
                  renewed->join_ref("realtime:r"));
    EXPECT_TRUE(renewed->wait_for("realtime:r", "phx_close"));
}

TEST_F(FeedSuite, SlowConsumerIsDroppedOthersGetEverything)
{
    auto fast = connect();
    auto slow = connect();
    join_ok(*fast, "realtime:fast", json::array{binding("fd_notes", "", "INSERT")}, server_->mint(kMemberA));
    join_ok(*slow, "realtime:slow", json::array{binding("fd_notes", "", "INSERT")}, server_->mint(kMemberA));
    // 600 rows of 50 kB each, in batches while the fast socket reads: far more than the slow
    // socket's kernel buffers and its queue (256 messages here) hold.
    std::thread writer([&] {
        // 60 batches of 10 rows give the 600 events that the fast socket must count.
        for (int batch = 0; batch < 60; ++batch) {
            db_->exec(std::string("INSERT INTO fd_notes (organization_id, title, body) SELECT '") + kOrgA
                      + "', 'last ' || i, repeat('x', 50000) FROM generate_series(1, 10) i");
            std::this_thread::sleep_for(150ms); // a pace the reading socket keeps up with on a busy machine
        }
    });
    std::size_t n = 0;
    auto deadline = std::chrono::steady_clock::now() + 90s;
    // The count stops at 600, after 90 s, or after 10 s without any message, whichever comes
    // first.
    while (n < 600 && std::chrono::steady_clock::now() < deadline) {
        auto m = fast->next(10s);
        if (!m)
            break;
        if (m->event == "postgres_changes")
            ++n;
    }
    // The writer is joined before the assertions, so every insert has been committed by then.
    writer.join();
    EXPECT_EQ(n, 600u) << "closed: " << fast->closed() << " " << fast->close_reason().reason << "\n"
                       << server_->log().substr(0, 6000);
    // The slow socket was cut off: what it reads ends before all 600 arrived.
    std::size_t s = changes(drain(*slow, 3000ms)).size();
    // Fewer than 600 events and a closed socket show that the server dropped the slow receiver
    // instead of waiting for it.
    EXPECT_LT(s, 600u);
    EXPECT_TRUE(slow->closed());
    // The drop must also appear in the server's log under its fixed reason text.
    EXPECT_NE(server_->log().find("Empfänger zu langsam"), std::string::npos);
}

// ---------------------------------------------------------------- database restart

// A throw-away cluster of its own: the shared one must not be restarted under other tests.
class ScratchCluster {
public:
    ScratchCluster()
    {
        const char *b = std::getenv("TARNEL_TEST_PGBIN");
        // TARNEL_TEST_PGBIN, when set and non-empty, overrides the directory of the PostgreSQL
        // tools.
        bin_ = b && *b ? b : "/usr/lib/postgresql/15/bin";
        char tmpl[] = "/tmp/tarnel-feed-pg-XXXXXX";
        // mkdtemp fills in the template in place and creates the directory.
        dir_ = mkdtemp(tmpl);
        // When the test runs as root, the cluster directory belongs to postgres and every tool
        // runs through runuser, because initdb and the server are meant to run as that user rather
        // than as root.
        root_ = getuid() == 0;
        if (root_)
            run("chown postgres: '" + dir_ + "'");
        std::random_device rd;
        // A random port between 20000 and 49999 keeps parallel runs apart; it only names the Unix
        // socket, since TCP is switched off at start.
        port_ = 20000 + static_cast<int>(rd() % 30000);
        // initdb runs with trust authentication and -N, which skips syncing files to disk;
        // fsync=off at start does the same for the server.
        run(pg("initdb") + " -D '" + dir_ + "/data' -U postgres -A trust -N -E UTF8 --locale=C.UTF-8 >/dev/null");
        start();
    }
    ~ScratchCluster()
    {
        stop();
        std::filesystem::remove_all(dir_);
    }
    void start()
    {
        // -w waits for the server to be up, for at most 60 s. -k puts the Unix socket in the
        // scratch directory, which conninfo then uses as host.
        run(pg("pg_ctl") + " -D '" + dir_ + "/data' -w -t 60 -l '" + dir_ + "/log' -o \"-k " + dir_ + " -p "
            + std::to_string(port_) + " -c listen_addresses='' -c fsync=off\" start >/dev/null");
    }
    void stop()
    {
        // The exit code is ignored because the destructor calls stop as well and must not throw.
        // Immediate mode drops connections at once, as a crash would.
        std::system((pg("pg_ctl") + " -D '" + dir_ + "/data' -m immediate -w stop >/dev/null 2>&1").c_str());
    }
    std::string conninfo() const
    {
        return "host=" + dir_ + " port=" + std::to_string(port_) + " user=postgres dbname=postgres";
    }

private:
    std::string pg(const char *tool) const { return (root_ ? "runuser -u postgres -- " : "") + bin_ + "/" + tool; }
    static void run(const std::string &cmd)
    {
        // Any failing setup command throws, which fails the test at the point of construction.
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("command failed: " + cmd);
    }
    std::string bin_, dir_;
    bool root_ = false;
    int port_ = 0;
};

TEST(FeedRestart, ChannelsHearOfALostDatabaseAndWorkAfterRejoining)
{
    if (test_pg().empty())
        GTEST_SKIP() << "TARNEL_TEST_PG not set";
    ScratchCluster cluster;
    // The database, server and table are created on the scratch cluster, so restarting it does not
    // disturb the shared cluster.
    TestDatabase db(cluster.conninfo());
    TestServer server(db.conninfo());
    db.exec("CREATE TABLE public.fd_log (id serial PRIMARY KEY, text text); SELECT realtime.publish('public.fd_log');");
    WsClient c(server.port, "apikey=" + server.anon_key + "&vsn=1.0.0");
    ASSERT_TRUE(c.ok());
    json::array b{binding("fd_log")};
    ASSERT_EQ(c.join("realtime:log", b, server.service_key).at("status"), "ok");
    db.exec("INSERT INTO fd_log (text) VALUES ('eins')");
    ASSERT_TRUE(c.wait_for("realtime:log", "postgres_changes")) << server.log();

    // The restart cuts the server's connections, which the channel must report as phx_error within
    // 30 s.
    cluster.stop();
    cluster.start();
    auto err = c.wait_for("realtime:log", "phx_error", 30s);
    ASSERT_TRUE(err) << server.log();
    EXPECT_FALSE(err->payload.at("reason").as_string().empty());
    // The channel is gone on the server until the client joins again.
    json::object r;
    // Rejoins are retried every 200 ms, up to 50 times, because the server may still be
    // reconnecting to the database when the first attempts arrive.
    for (int i = 0; i < 50; ++i) {
        r = c.join("realtime:log", b, server.service_key);
        if (r.at("status") == "ok")
            break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(r.at("status"), "ok") << json::serialize(r) << server.log();
    db.exec("INSERT INTO fd_log (text) VALUES ('zwei')");
    auto ev = c.wait_for("realtime:log", "postgres_changes");
    ASSERT_TRUE(ev) << server.log();
    EXPECT_EQ(ev->payload.at("data").at("record").at("text"), "zwei");
    // The client is closed first, so the server's stop is expected to end with exit code 0.
    c.close();
    EXPECT_EQ(server.stop(), 0) << server.log();
}

} // namespace
} // namespace tarnel::test
