// Projects in the database: value sets, moves, pins, the activity log and Organisation
// isolation. Every case goes through /rest/v1 as a client would, so a refusal proves the
// database refuses.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>

#include "support/test_server.hpp"

namespace tarnel::test {
namespace {

const std::string kAnna = "0a000000-0000-0000-0000-0000000000a1";  // admin of Musterbau
const std::string kBernd = "0b000000-0000-0000-0000-0000000000b1"; // Polier of Musterbau
const std::string kJonas = "0c000000-0000-0000-0000-0000000000c1"; // member of Musterbau
const std::string kLukas = "0d000000-0000-0000-0000-0000000000d1"; // member of Musterbau
const std::string kCarl = "0e000000-0000-0000-0000-0000000000e1";  // admin of Anderbau
const std::string kDora = "0f000000-0000-0000-0000-0000000000f1";  // founds a business in a test

// One database and one server serve every test in this suite, so rows written by one test are
// still there for the tests after it; the people, the two businesses and the three projects are
// created once in SetUpTestSuite.
class ProjectsDb : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Returning early leaves db_ empty, and SetUp then skips each test.
        if (test_pg().empty())
            return;
        db_ = std::make_unique<TestDatabase>();
        server_ = std::make_unique<TestServer>(db_->conninfo());
        std::string users;
        const std::vector<std::pair<std::string, std::string>> people{{kAnna, "Anna Muster"},  {kBernd, "Bernd Krause"},
                                                                      {kJonas, "Jonas Weber"}, {kLukas, "Lukas Schmid"},
                                                                      {kCarl, "Carl Ander"},   {kDora, "Dora Neu"}};
        // Builds a single VALUES list; each e-mail is made from the first two characters of the
        // id, which differ for every person, and the name goes into the user metadata.
        for (const auto &[id, name] : people)
            users += std::string(users.empty() ? "" : ",") + "('" + id + "', '" + id.substr(0, 2)
                     + "@test.de', '{\"name\":\"" + name + "\"}')";
        // The profile update below relies on a profile row existing for each of these users once
        // they are inserted.
        db_->exec("INSERT INTO auth.users (id, email, raw_user_meta_data) VALUES " + users + ";");
        // Both organization ids come back through RETURNING and are kept for building request
        // bodies.
        org_ = db_->scalar("INSERT INTO organizations (name, owner_id) VALUES ('Musterbau', '" + kAnna
                           + "') RETURNING id");
        other_org_ =
            db_->scalar("INSERT INTO organizations (name, owner_id) VALUES ('Anderbau', '" + kCarl + "') RETURNING id");
        // Two statements in one call: the four people of the first business get admin, polier or
        // member through the CASE, and the other business's owner becomes its admin.
        db_->exec("UPDATE profiles SET organization_id = '" + org_ + "', role = CASE id WHEN '" + kAnna
                  + "' THEN 'admin' WHEN '" + kBernd + "' THEN 'polier' ELSE 'member' END WHERE id IN ('" + kAnna
                  + "','" + kBernd + "','" + kJonas + "','" + kLukas + "');" + "UPDATE profiles SET organization_id = '"
                  + other_org_ + "', role = 'admin' WHERE id = '" + kCarl + "';");
        // The projects go in through the REST API as their admins, so they pass the same checks as
        // every client write.
        project_ = insert(kAnna, "projects", R"({"name":"Dachsanierung Kirchweg 4","status":"aktiv"})");
        second_ = insert(kAnna, "projects", R"({"name":"Carport Familie Huber","status":"entwurf"})");
        foreign_ = insert(kCarl, "projects", R"({"name":"Fremdes Projekt","status":"aktiv"})");
    }
    static void TearDownTestSuite()
    {
        // The server is released before the database it connects to.
        server_.reset();
        db_.reset();
    }
    void SetUp() override
    {
        if (!db_)
            GTEST_SKIP() << "TARNEL_TEST_PG is not set (run through ./tarnel.sh test)";
    }

    static HttpResponse call(const std::string &user, const std::string &method, const std::string &target,
                             const std::string &body = {})
    {
        // Every call carries a token minted for the given user, and return=representation makes
        // writes answer with the written rows as a JSON array.
        return server_->request(method, "/rest/v1/" + target, body, server_->mint(user),
                                {{"Prefer", "return=representation"}});
    }
    // Inserts one row in the user's Organisation and returns its id; fails the test when refused.
    static std::string insert(const std::string &user, const std::string &table, const std::string &body)
    {
        auto row = boost::json::parse(body).as_object();
        // organization_id is always overwritten: the other business's id for its admin, the first
        // business's id for everybody else.
        row["organization_id"] = user == kCarl ? other_org_ : org_;
        auto r = call(user, "POST", table, boost::json::serialize(row));
        EXPECT_EQ(r.status, 201) << table << ": " << r.body;
        // A refused insert returns an empty id so the caller can carry on; the EXPECT above has
        // already recorded the failure.
        if (r.status != 201)
            return {};
        // The id of the first row in the returned array.
        return std::string(r.json().as_array().at(0).as_object().at("id").as_string());
    }
    // Returns the details field of an error body, or an empty string when the body is not JSON,
    // not an object, or has no string details.
    static std::string detail(const HttpResponse &r)
    {
        try {
            const auto body = r.json();
            const auto *d = body.as_object().if_contains("details");
            return d && d->is_string() ? std::string(d->as_string()) : std::string();
        } catch (...) {
            return {};
        }
    }
    // The argument is a table name, optionally followed by a WHERE clause.
    static std::string count(const std::string &sql) { return db_->scalar("SELECT count(*) FROM " + sql); }

    static std::unique_ptr<TestDatabase> db_;
    static std::unique_ptr<TestServer> server_;
    static std::string org_, other_org_, project_, second_, foreign_;
};
std::unique_ptr<TestDatabase> ProjectsDb::db_;
std::unique_ptr<TestServer> ProjectsDb::server_;
std::string ProjectsDb::org_, ProjectsDb::other_org_, ProjectsDb::project_, ProjectsDb::second_, ProjectsDb::foreign_;

TEST_F(ProjectsDb, BadInputIsRefusedAndNothingIsHalfWritten)
{
    // Shared JSON fragments: o names the first business, and p adds the first project.
    const std::string o = R"("organization_id":")" + org_ + R"(")";
    const std::string p = o + R"(,"project_id":")" + project_ + R"(")";
    struct Case {
        const char *what, *table;
        std::string body;
    };
    // Every case must be answered with 400: blank names, values outside their sets, JSON of the
    // wrong shape, photo paths outside the business's folder, and a batch with one valid row and
    // one row lacking its project.
    const Case cases[] = {
        {"blank name", "projects", "{" + o + R"(,"name":"   ","status":"aktiv"})"},
        {"unknown status", "projects", "{" + o + R"(,"name":"X","status":"pausiert"})"},
        {"unknown phase", "projects", "{" + o + R"(,"name":"X","status":"aktiv","phase":"bau"})"},
        {"machines as an object", "projects", "{" + o + R"(,"name":"X","status":"aktiv","default_machines":{"a":1}})"},
        {"machines as text", "projects", "{" + o + R"(,"name":"X","status":"aktiv","default_machines":"Bagger"})"},
        {"unknown material location", "project_materials", "{" + p + R"(,"title":"Latten","location":"lager"})"},
        {"unknown diary type", "project_protocol", "{" + p + R"(,"type":"plauderei"})"},
        {"unknown problem status", "project_protocol", "{" + p + R"(,"type":"problem","problem_status":"neu"})"},
        {"diary photos not a list", "project_protocol", "{" + p + R"(,"type":"foto","photos":{}})"},
        {"unknown report status", "project_status_reports", "{" + o + R"(,"site":"Scheune","status":"halb"})"},
        {"photo path in another business's folder", "project_photos",
         "{" + p + R"(,"storage_path":")" + other_org_ + "/" + project_ + R"(/a.jpg"})"},
        {"photo path climbing out", "project_photos", "{" + p + R"(,"storage_path":")" + org_ + R"(/../x.jpg"})"},
        {"one good and one bad row in one request", "project_todos",
         "[{" + p + R"(,"text":"gut"},{)" + o + R"(,"text":"ohne Projekt"}])"},
    };
    // The counts of all six tables, joined into one string, are taken before the requests.
    const std::string before = count("projects") + "/" + count("project_materials") + "/" + count("project_protocol")
                               + "/" + count("project_todos") + "/" + count("project_photos") + "/"
                               + count("project_status_reports");
    for (const auto &c : cases) {
        auto r = call(kAnna, "POST", c.table, c.body);
        EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
    }
    // An unchanged string shows that no refused request left a row, including the mixed batch,
    // whose valid first row was not kept either.
    EXPECT_EQ(count("projects") + "/" + count("project_materials") + "/" + count("project_protocol") + "/"
                  + count("project_todos") + "/" + count("project_photos") + "/" + count("project_status_reports"),
              before);

    // A changed project keeps its value sets too; an empty machine list is stored as null.
    EXPECT_EQ(call(kAnna, "PATCH", "projects?id=eq." + second_, R"({"status":"pausiert"})").status, 400);
    // A blank name is refused on update just as on insert.
    EXPECT_EQ(call(kAnna, "PATCH", "projects?id=eq." + second_, R"({"name":""})").status, 400);
    // The empty list succeeds; the query below confirms it is stored as null.
    ASSERT_EQ(call(kAnna, "PATCH", "projects?id=eq." + second_, R"({"default_machines":[]})").status, 200);
    EXPECT_EQ(db_->scalar("SELECT coalesce(default_machines::text, 'null') FROM projects WHERE id = '" + second_ + "'"),
              "null");
    // Status and name are still the inserted ones, so the refused patches changed nothing.
    EXPECT_EQ(db_->scalar("SELECT status || name FROM projects WHERE id = '" + second_ + "'"),
              "entwurfCarport Familie Huber");
}

TEST_F(ProjectsDb, EveryBusinessHasItsOneGeneralProject)
{
    // The invitation is written straight into the table, so the new business can be founded with
    // its token.
    db_->exec("INSERT INTO operator_invitations (token, company_name) VALUES ('NEUBAU2026', 'Neubau')");
    // The founding RPC runs as the new person with their own minted token.
    auto founded = server_->request("POST", "/rest/v1/rpc/create_org_for_admin",
                                    R"({"p_org_name":"Neubau","p_user_name":"Dora","p_invitation_token":"NEUBAU2026"})",
                                    server_->mint(kDora));
    ASSERT_EQ(founded.status, 200) << founded.body;
    // Each of the three businesses, seen by its own admin, has exactly one general project, active
    // and with the same name.
    for (const auto &user : {kAnna, kCarl, kDora}) {
        auto r = call(user, "GET", "projects?select=name,status&is_system_default=is.true");
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json(), boost::json::parse(R"([{"name":"Allgemein","status":"aktiv"}])")) << user;
    }
    const std::string general =
        db_->scalar("SELECT id FROM projects WHERE is_system_default AND organization_id = '" + org_ + "'");
    struct Case {
        const char *what, *method;
        std::string target, body;
    };
    // Each attempt must fail with 403 and the system_default_project detail: a second general
    // project, trashing the general one, or turning an ordinary project into one.
    const Case refused[] = {
        {"a second general project", "POST", "projects",
         R"({"organization_id":")" + org_ + R"(","name":"Noch eins","status":"aktiv","is_system_default":true})"},
        {"the general project to the trash", "PATCH", "projects?id=eq." + general,
         R"({"deleted_at":"2026-01-01T00:00:00Z"})"},
        {"an ordinary project made general", "PATCH", "projects?id=eq." + second_, R"({"is_system_default":true})"},
    };
    for (const auto &c : refused) {
        auto r = call(kAnna, c.method, c.target, c.body);
        EXPECT_EQ(r.status, 403) << c.what << ": " << r.body;
        EXPECT_EQ(detail(r), "system_default_project") << c.what;
    }
    // Afterwards the first business still has exactly one live general project.
    EXPECT_EQ(count("projects WHERE is_system_default AND deleted_at IS NULL AND organization_id = '" + org_ + "'"),
              "1");
}

TEST_F(ProjectsDb, MovesOnlyRegisteredRowsIntoLiveProjectsOfTheBusiness)
{
    const std::string p = R"("project_id":")" + project_ + R"(")";
    // A diary entry and a to-do in the first project, one to-do in the other business's project,
    // and a project that is trashed straight away.
    const std::string entry = insert(kJonas, "project_protocol", "{" + p + R"(,"type":"notiz","text":"Gerüst steht"})");
    const std::string todo = insert(kJonas, "project_todos", "{" + p + R"(,"text":"Ziegel bestellen"})");
    const std::string carlsTodo =
        insert(kCarl, "project_todos", R"({"project_id":")" + foreign_ + R"(","text":"fremd"})");
    const std::string trashed = insert(kAnna, "projects", R"({"name":"Alt","status":"aktiv"})");
    ASSERT_EQ(call(kAnna, "PATCH", "projects?id=eq." + trashed, R"({"deleted_at":"2026-01-01T00:00:00Z"})").status,
              200);

    // The target is inserted as raw JSON, so a case can pass null instead of a quoted id.
    auto move = [](const std::string &user, const std::string &table, const std::string &ids,
                   const std::string &target) {
        return call(user, "POST", "rpc/move_items_to_project",
                    R"({"p_table":")" + table + R"(","p_ids":[)" + ids + R"(],"p_target":)" + target + "}");
    };
    // Wraps an id in quotes as a JSON string.
    const auto q = [](const std::string &id) { return "\"" + id + "\""; };
    struct Case {
        const char *what;
        std::string user, table, ids, target;
        int status;
        const char *code;
    };
    // Every case names the status and detail code it must produce; the batch that mixes in another
    // business's row is refused as a whole.
    const Case refused[] = {
        {"by a member", kJonas, "project_protocol", q(entry), q(second_), 403, "move_not_allowed"},
        {"an unregistered table", kAnna, "profiles", q(kJonas), q(second_), 400, "table_not_movable"},
        {"a table name with SQL in it", kAnna, "project_todos; DELETE FROM projects", q(todo), q(second_), 400,
         "table_not_movable"},
        {"a registered table that does not move", kAnna, "activity_log", q(todo), q(second_), 400, "table_not_movable"},
        {"into another business's project", kAnna, "project_todos", q(todo), q(foreign_), 400, "target_not_found"},
        {"into a trashed project", kBernd, "project_todos", q(todo), q(trashed), 400, "target_not_found"},
        {"out of every project where a project is needed", kAnna, "project_todos", q(todo), "null", 400,
         "target_required"},
        {"another business's row among its own", kAnna, "project_todos", q(todo) + "," + q(carlsTodo), q(second_), 400,
         "item_not_found"},
    };
    for (const auto &c : refused) {
        auto r = move(c.user, c.table, c.ids, c.target);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_EQ(detail(r), c.code) << c.what;
        // The message is German for the user.
        EXPECT_EQ(r.body.find("permission denied"), std::string::npos) << c.what;
    }
    // The first business's to-do is still in its first project, the other business's to-do is
    // untouched, and no move was logged.
    EXPECT_EQ(count("project_todos WHERE project_id = '" + project_ + "' AND id = '" + todo + "'"), "1");
    EXPECT_EQ(count("project_todos WHERE project_id = '" + foreign_ + "'"), "1");
    EXPECT_EQ(count("item_move_log"), "0");

    // A foreman moves two rows; the log names him, whatever a client would claim.
    auto good = move(kBernd, "project_protocol", q(entry), q(second_));
    ASSERT_EQ(good.status, 200) << good.body;
    // The body is the number of rows moved.
    EXPECT_EQ(good.body, "1");
    // The same id listed twice is moved once, so the count is 1.
    ASSERT_EQ(move(kAnna, "project_todos", q(todo) + "," + q(todo), q(second_)).body, "1");
    EXPECT_EQ(db_->scalar("SELECT project_id FROM project_protocol WHERE id = '" + entry + "'"), second_);
    // Ordered by table name, so the diary move comes first; moved_by records whoever made the
    // call.
    auto log = db_->rows("SELECT entry_table, from_project_id::text, to_project_id::text, moved_by::text, "
                         "organization_id::text FROM item_move_log ORDER BY entry_table");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (std::vector<std::string>{"project_protocol", project_, second_, kBernd, org_}));
    EXPECT_EQ(log[1], (std::vector<std::string>{"project_todos", project_, second_, kAnna, org_}));
    // Moving to where a row already is changes and logs nothing.
    EXPECT_EQ(move(kAnna, "project_todos", q(todo), q(second_)).body, "0");
    // Still two log rows after the move that changed nothing.
    EXPECT_EQ(count("item_move_log"), "2");
}

TEST_F(ProjectsDb, ActivityLogTakesTheAuthorFromTheSessionAndIsNeverChanged)
{
    // The client claims another person's id and name and an old creation time.
    auto r = call(kJonas, "POST", "activity_log",
                  R"({"organization_id":")" + org_ + R"(","user_id":")" + kAnna
                      + R"(","user_name":"Anna Muster","event_type":"todo_added","project_id":")" + project_
                      + R"(","project_name":"Dachsanierung Kirchweg 4","metadata":{"todo_text":"Ziegel"},)"
                      + R"("created_at":"2020-01-01T00:00:00Z"})");
    ASSERT_EQ(r.status, 201) << r.body;
    const auto row = r.json().as_array().at(0).as_object();
    // The stored row instead takes the caller's id, the caller's name from the profile and a
    // current time, not the year the client sent.
    EXPECT_EQ(row.at("user_id").as_string(), kJonas);
    EXPECT_EQ(row.at("user_name").as_string(), "Jonas Weber");
    EXPECT_NE(std::string(row.at("created_at").as_string()).substr(0, 4), "2020");
    const std::string id(row.at("id").as_string());

    struct Case {
        const char *what;
        std::string user, method, target, body;
        int status;
    };
    // Once written, an entry can be neither changed nor deleted, not even by an admin; writing
    // into another business or pointing at its project gives 403, and metadata that is not an
    // object gives 400.
    const Case refused[] = {
        {"changed by its author", kJonas, "PATCH", "activity_log?id=eq." + id, R"({"user_name":"X"})", 403},
        {"changed by an admin", kAnna, "PATCH", "activity_log?id=eq." + id, R"({"event_type":"x"})", 403},
        {"deleted by an admin", kAnna, "DELETE", "activity_log?id=eq." + id, "", 403},
        {"written into another business", kJonas, "POST", "activity_log",
         R"({"organization_id":")" + other_org_ + R"(","event_type":"x"})", 403},
        {"pointing at another business's project", kJonas, "POST", "activity_log",
         R"({"organization_id":")" + org_ + R"(","event_type":"x","project_id":")" + foreign_ + R"("})", 403},
        {"metadata not an object", kJonas, "POST", "activity_log",
         R"({"organization_id":")" + org_ + R"(","event_type":"x","metadata":[1]})", 400},
    };
    for (const auto &c : refused)
        EXPECT_EQ(call(c.user, c.method, c.target, c.body).status, c.status) << c.what;
    // Still one row, holding the author and event type written first, so none of the refused
    // requests changed it.
    EXPECT_EQ(count("activity_log"), "1");
    EXPECT_EQ(db_->scalar("SELECT user_name || event_type FROM activity_log"), "Jonas Webertodo_added");
}

TEST_F(ProjectsDb, PinsAreEachPersonsOwn)
{
    // Builds a pin body with an explicit user_id.
    const auto pin = [](const std::string &project, const std::string &user) {
        return R"({"project_id":")" + project + R"(","organization_id":")" + org_ + R"(","user_id":")" + user + R"("})";
    };
    ASSERT_EQ(call(kAnna, "POST", "user_pinned_projects", pin(project_, kAnna)).status, 201);
    // A pin without user_id is accepted; the read below shows it was stored under the caller.
    ASSERT_EQ(call(kJonas, "POST", "user_pinned_projects",
                   R"({"project_id":")" + second_ + R"(","organization_id":")" + org_ + R"("})")
                  .status,
              201);
    struct Case {
        const char *what;
        std::string user, method, target, body;
        int status;
    };
    // A pin for someone else or of a foreign project gives 403, a duplicate gives 409, and
    // deleting someone else's pin answers 200 without removing anything, as the count below shows.
    const Case cases[] = {
        {"a pin for somebody else", kJonas, "POST", "user_pinned_projects", pin(project_, kAnna), 403},
        {"a pin of another business's project", kAnna, "POST", "user_pinned_projects", pin(foreign_, kAnna), 403},
        {"the same pin twice", kAnna, "POST", "user_pinned_projects", pin(project_, kAnna), 409},
        {"somebody else's pin removed", kJonas, "DELETE", "user_pinned_projects?project_id=eq." + project_, "", 200},
    };
    for (const auto &c : cases)
        EXPECT_EQ(call(c.user, c.method, c.target, c.body).status, c.status) << c.what;
    EXPECT_EQ(count("user_pinned_projects"), "2");

    // The member sees only his own pin, not the admin's.
    auto mine = call(kJonas, "GET", "user_pinned_projects?select=project_id,user_id");
    ASSERT_EQ(mine.status, 200);
    EXPECT_EQ(mine.json(),
              boost::json::parse(R"([{"project_id":")" + second_ + R"(","user_id":")" + kJonas + R"("}])"));
    // pinned_at was filled in for both pins.
    EXPECT_EQ(count("user_pinned_projects WHERE pinned_at IS NOT NULL"), "2");
}

TEST_F(ProjectsDb, NothingCrossesBusinesses)
{
    const std::string p = R"("project_id":")" + project_ + R"(")";
    // Rows in two more tables of the first business give the other business's admin something he
    // must not see.
    insert(kAnna, "project_materials", "{" + p + R"(,"title":"Dachlatten 30/50","qty":120,"unit":"m"})");
    insert(kAnna, "project_hints", "{" + p + R"(,"text":"Hund im Hof"})");

    // Carl reads only his own business's rows.
    const char *tables[] = {"projects",      "project_materials", "project_hints", "project_protocol",
                            "project_todos", "activity_log",      "item_move_log", "user_pinned_projects"};
    // Every row he reads carries his own business's id; a table where he sees no rows passes as
    // well.
    for (const auto *t : tables) {
        auto r = call(kCarl, "GET", std::string(t) + "?select=organization_id");
        ASSERT_EQ(r.status, 200) << t << ": " << r.body;
        const auto rows = r.json();
        for (const auto &row : rows.as_array())
            EXPECT_EQ(row.as_object().at("organization_id").as_string(), other_org_) << t;
    }
    struct Case {
        const char *what;
        std::string method, target, body;
        int status;
    };
    // Patches on a foreign project answer 200 while matching no row; inserts into a foreign
    // project are refused with 403 whichever business id they name.
    const Case cases[] = {
        {"renames a foreign project (no row)", "PATCH", "projects?id=eq." + project_, R"({"name":"Meins"})", 200},
        {"trashes a foreign project (no row)", "PATCH", "projects?id=eq." + project_,
         R"({"deleted_at":"2026-01-01T00:00:00Z"})", 200},
        {"adds material to a foreign project in his name", "POST", "project_materials",
         R"({"organization_id":")" + other_org_ + R"(",)" + p + R"(,"title":"x"})", 403},
        {"adds material in the foreign business's name", "POST", "project_materials",
         R"({"organization_id":")" + org_ + R"(",)" + p + R"(,"title":"x"})", 403},
    };
    for (const auto &c : cases) {
        auto r = call(kCarl, c.method, c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    }
    // The foreign project still has its name and no deletion time.
    EXPECT_EQ(db_->scalar("SELECT name || coalesce(deleted_at::text, '') FROM projects WHERE id = '" + project_ + "'"),
              "Dachsanierung Kirchweg 4");
    // No material of another business hangs under the first business's project.
    EXPECT_EQ(count("project_materials WHERE organization_id <> '" + org_ + "' AND project_id = '" + project_ + "'"),
              "0");
    // Carl's own move into Anna's project: his row may not hang under it.
    const std::string carls =
        insert(kCarl, "project_materials", R"({"project_id":")" + foreign_ + R"(","title":"Schrauben"})");
    // Pointing his own material at the other business's project is refused with the
    // foreign_project detail.
    auto r = call(kCarl, "PATCH", "project_materials?id=eq." + carls, "{" + p + "}");
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(detail(r), "foreign_project");
}

TEST_F(ProjectsDb, WorkersSeeOnlyTheirOwnTrashedDiaryEntries)
{
    const std::string p = R"("project_id":")" + project_ + R"(")";
    // Each of two members writes one diary entry and moves it to the trash.
    const std::string jonas = insert(kJonas, "project_protocol", "{" + p + R"(,"type":"wetter","text":"Regen"})");
    const std::string lukas = insert(kLukas, "project_protocol", "{" + p + R"(,"type":"mangel","text":"Riss"})");
    for (const auto &[user, id] : std::vector<std::pair<std::string, std::string>>{{kJonas, jonas}, {kLukas, lukas}})
        ASSERT_EQ(
            call(user, "PATCH", "project_protocol?id=eq." + id, R"({"deleted_at":"2026-01-01T00:00:00Z"})").status,
            200);
    // Lists the trashed entries the user can see, ordered by text, so Regen comes before Riss,
    // each id followed by a space.
    const auto trashed = [](const std::string &user) {
        auto r = call(user, "GET", "project_protocol?select=id&deleted_at=not.is.null&order=text");
        std::string ids;
        const auto rows = r.json();
        for (const auto &row : rows.as_array())
            ids += std::string(row.as_object().at("id").as_string()) + " ";
        return ids;
    };
    struct Case {
        const char *who;
        std::string user, expected;
    };
    // Members see only their own trashed entries, the foreman and the admin see both, and the
    // other business sees none.
    const Case cases[] = {
        {"Jonas", kJonas, jonas + " "},
        {"Lukas", kLukas, lukas + " "},
        {"the foreman", kBernd, jonas + " " + lukas + " "},
        {"the admin", kAnna, jonas + " " + lukas + " "},
        {"another business's admin", kCarl, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(trashed(c.user), c.expected) << c.who;
    // A member cannot restore a colleague's entry nor delete his own for good.
    EXPECT_EQ(call(kJonas, "PATCH", "project_protocol?id=eq." + lukas, R"({"deleted_at":null})").body, "[]");
    EXPECT_EQ(call(kJonas, "DELETE", "project_protocol?id=eq." + jonas).body, "[]");
    // Both entries are still in the trash.
    EXPECT_EQ(count("project_protocol WHERE deleted_at IS NOT NULL AND id IN ('" + jonas + "','" + lukas + "')"), "2");

    // The trash list names the entry by its text and knows its project.
    auto listed = call(kJonas, "GET", "trash_items?select=type,project_id,details&type=eq.protocol");
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.json(), boost::json::parse(R"([{"type":"protocol","project_id":")" + project_
                                                + R"(","details":{"text":"Regen"}}])"));
}

TEST_F(ProjectsDb, APhotoRowTakesItsStoredPictureAlong)
{
    // The storage path lies inside the business's and the project's folder.
    const std::string photo = insert(kJonas, "project_photos",
                                     R"({"project_id":")" + project_ + R"(","storage_path":")" + org_ + "/" + project_
                                         + R"(/p1.jpg","file_size":123456})");
    ASSERT_FALSE(photo.empty());
    auto r = call(kJonas, "DELETE", "project_photos?id=eq." + photo);
    ASSERT_EQ(r.status, 200) << r.body;
    // Deleting the row queues its picture for removal with bucket and path; the scalar expects
    // exactly one queued removal.
    EXPECT_EQ(db_->scalar("SELECT bucket || ':' || path FROM tarnel.storage_removals"),
              "project-photos:" + org_ + "/" + project_ + "/p1.jpg");
}

} // namespace
} // namespace tarnel::test
