// Accounts and month closures, enforced by the database: every case goes through /rest/v1 as
// a real client would, so the refusals prove the database refuses, not the app.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>

#include <boost/json.hpp>
#include <memory>
#include <string>

#include "support/test_server.hpp"

namespace tarnel::test {
namespace {

// Fixed user ids inserted once for the whole suite; every test that uses them sees what earlier
// tests left in their profiles.
const std::string kAnna = "0a000000-0000-0000-0000-00000000000a"; // founder, owner, admin
const std::string kBert = "0b000000-0000-0000-0000-00000000000b"; // joins as member
const std::string kCarl = "0c000000-0000-0000-0000-00000000000c"; // founds another business
const std::string kDora = "0d000000-0000-0000-0000-00000000000d"; // second member of Anna's

// One database and one server serve every test of the suite, so rows written by one test stay
// visible to the others.
class AccountsDb : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without a test database nothing is set up; db_ stays null and SetUp skips each test.
        if (test_pg().empty())
            return;
        db_ = std::make_unique<TestDatabase>();
        server_ = std::make_unique<TestServer>(db_->conninfo());
        // Only auth.users rows are inserted, yet the tests later update and read these users'
        // profiles, so the database creates a profile for each new user. The two operator
        // invitations are used up by the founding test.
        db_->exec("INSERT INTO auth.users (id, email, raw_user_meta_data) VALUES "
                  "('"
                  + kAnna
                  + "', 'anna@test.de', '{\"name\":\"Anna\"}'),"
                    "('"
                  + kBert
                  + "', 'bert@test.de', '{\"name\":\"Bert\"}'),"
                    "('"
                  + kCarl
                  + "', 'carl@test.de', '{\"name\":\"Carl\"}'),"
                    "('"
                  + kDora
                  + "', 'dora@test.de', '{\"name\":\"Dora\"}');"
                    "INSERT INTO public.operator_invitations (token, company_name) VALUES "
                    "('MUSTER2026', 'Musterbau'), ('ANDERS2026', 'Anderbau');");
    }
    static void TearDownTestSuite()
    {
        // The server goes first because it holds connections to the database.
        server_.reset();
        db_.reset();
    }
    void SetUp() override
    {
        if (!db_)
            GTEST_SKIP() << "TARNEL_TEST_PG is not set (run through ./tarnel.sh test)";
    }

    // Each helper sends its request with the credential that server_->mint makes for the given
    // user, so the database applies that user's grants and row rules.
    static HttpResponse rpc(const std::string &user, const std::string &fn, const std::string &body)
    {
        return server_->request("POST", "/rest/v1/rpc/" + fn, body, server_->mint(user));
    }
    static HttpResponse patch(const std::string &user, const std::string &target, const std::string &body)
    {
        // return=minimal makes a successful write answer 204 with no body, the status the write
        // cases expect.
        return server_->request("PATCH", "/rest/v1/" + target, body, server_->mint(user),
                                {{"Prefer", "return=minimal"}});
    }
    static HttpResponse get(const std::string &user, const std::string &target)
    {
        return server_->request("GET", "/rest/v1/" + target, {}, server_->mint(user));
    }

    // A business of its own for the team rules: the owner, a second admin, a foreman and two
    // members; Mia has pay data.
    struct Team {
        // Ids of the team business and its five people; the org id is used as the business's
        // primary key.
        std::string owner = "2a000000-0000-0000-0000-00000000002a", admin = "2b000000-0000-0000-0000-00000000002b",
                    foreman = "2c000000-0000-0000-0000-00000000002c", mia = "2d000000-0000-0000-0000-00000000002d",
                    max = "2e000000-0000-0000-0000-00000000002e", org = "2f000000-0000-0000-0000-00000000002f";
    };
    static const Team &team()
    {
        // Built on first use and kept for the rest of the suite; made stops a second call from
        // inserting the same ids again, which the database would refuse as duplicates.
        static const Team t;
        static bool made = false;
        if (!made) {
            made = true;
            const std::string ids =
                "('" + t.owner + "','" + t.admin + "','" + t.foreman + "','" + t.mia + "','" + t.max + "')";
            // One statement inserts the five users from an unnest, creates Teambau owned by Otto,
            // and gives each profile the business, a role (two admins, one polier, two members)
            // and a name.
            db_->exec("INSERT INTO auth.users (id, email) SELECT u, u || '@team.test' FROM unnest(ARRAY['" + t.owner
                      + "','" + t.admin + "','" + t.foreman + "','" + t.mia + "','" + t.max
                      + "']::uuid[]) AS u;"
                        "INSERT INTO organizations (id, name, owner_id) VALUES ('"
                      + t.org + "', 'Teambau', '" + t.owner
                      + "');"
                        "UPDATE profiles SET organization_id = '"
                      + t.org + "', role = CASE id WHEN '" + t.owner + "' THEN 'admin' WHEN '" + t.admin
                      + "' THEN 'admin' WHEN '" + t.foreman + "' THEN 'polier' ELSE 'member' END, name = CASE id WHEN '"
                      + t.owner + "' THEN 'Otto' WHEN '" + t.admin + "' THEN 'Ada' WHEN '" + t.foreman
                      + "' THEN 'Paul' WHEN '" + t.mia + "' THEN 'Mia' ELSE 'Max' END WHERE id IN " + ids
                      + ";"
                        "UPDATE profiles SET hourly_rate = 21, billing_rate = 55, personalnummer = '017' WHERE id = '"
                      + t.mia + "';");
        }
        return t;
    }
    // The foreman permissions of the team's business, as an admin would set them.
    static void set_foreman_permissions(const std::string &json)
    {
        // The JSON goes into the SQL text as it is, so it must hold no single quote; each test
        // that changes it sets it back to {} at its end.
        db_->exec("UPDATE organizations SET polier_permissions = '" + json + "' WHERE id = '" + team().org + "'");
    }

    static std::unique_ptr<TestDatabase> db_;
    static std::unique_ptr<TestServer> server_;
};
std::unique_ptr<TestDatabase> AccountsDb::db_;
std::unique_ptr<TestServer> AccountsDb::server_;

// One story, in order: founding, joining, then what each person may and may not do.
TEST_F(AccountsDb, FoundJoinAndRoleRules)
{
    // Founding needs an unused operator invitation; the token is used up.
    auto founded = rpc(kAnna, "create_org_for_admin",
                       R"({"p_org_name":" Musterbau GmbH ","p_user_name":"Anna","p_invitation_token":" muster2026 "})");
    // The name comes with spaces around it and the token in lower case with spaces; success shows
    // both are normalised, and the stored name is checked as Musterbau GmbH further down.
    ASSERT_EQ(founded.status, 200) << founded.body;
    const std::string code(founded.json().as_object().at("invite_code").as_string());
    EXPECT_EQ(code.size(), 6u);
    // Codes are six characters from this alphabet only; npos means no other character occurs.
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos) << code;
    const std::string org = db_->scalar("SELECT organization_id FROM profiles WHERE id = '" + kAnna + "'");
    // The caller who founds the business becomes its owner.
    EXPECT_EQ(db_->scalar("SELECT owner_id FROM organizations WHERE id = '" + org + "'"), kAnna);

    auto reused = rpc(kCarl, "create_org_for_admin",
                      R"({"p_org_name":"X","p_user_name":"Carl","p_invitation_token":"MUSTER2026"})");
    // Musterbau's token is now used, so reusing it fails, as does calling without one; Carl then
    // founds Anderbau with the second, unused token.
    EXPECT_EQ(reused.status, 400) << reused.body;
    auto without = rpc(kCarl, "create_org_for_admin", R"({"p_org_name":"X","p_user_name":"Carl"})");
    EXPECT_EQ(without.status, 400) << without.body;
    ASSERT_EQ(rpc(kCarl, "create_org_for_admin",
                  R"({"p_org_name":"Anderbau","p_user_name":"Carl","p_invitation_token":"ANDERS2026"})")
                  .status,
              200);

    // The code check answers before sign-in, without revealing more than the name.
    auto valid = server_->request("POST", "/rest/v1/rpc/validate_invite_code", R"({"p_code":")" + code + R"("})");
    ASSERT_EQ(valid.status, 200) << valid.body;
    EXPECT_EQ(valid.json().as_object().at("org_name").as_string(), "Musterbau GmbH");
    // The token Anna used answers 200 with valid false rather than an error.
    auto invalid = server_->request("POST", "/rest/v1/rpc/validate_invitation_token", R"({"p_token":"MUSTER2026"})");
    ASSERT_EQ(invalid.status, 200);
    EXPECT_FALSE(invalid.json().as_object().at("valid").as_bool());

    std::string lower = code;
    // Bert joins with the code lower-cased and wrapped in spaces, so joining must normalise case
    // and whitespace; Dora joins with the code as issued.
    for (auto &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(rpc(kBert, "join_org_as_member", R"({"p_invite_code":" )" + lower + R"( ","p_user_name":"Bert"})").status,
              200);
    ASSERT_EQ(rpc(kDora, "join_org_as_member", R"({"p_invite_code":")" + code + R"(","p_user_name":"Dora"})").status,
              200);
    // Joining with a code gives the member role.
    EXPECT_EQ(db_->scalar("SELECT role FROM profiles WHERE id = '" + kBert + "'"), "member");

    struct Case {
        const char *what;
        std::string user, method, target, body;
        int status;
    };
    const std::string A = "profiles?id=eq." + kAnna, B = "profiles?id=eq." + kBert;
    const std::string O = "organizations?id=eq." + org;
    // The cases run in this order and change state: Anna sets Bert's rate, promotes Bert, Bert
    // then tries owner-only actions as second admin, and Anna demotes him again. The member's
    // write to Organisation settings answers 204 while changing no row, as the bundesland check
    // after the loop depends on Anna's write. A daily_hours of 30 breaks the database's limit and
    // answers 400.
    const Case cases[] = {
        {"member raises own role", kBert, "PATCH", B, R"({"role":"admin"})", 403},
        {"member moves to another Organisation", kBert, "PATCH", B, R"({"organization_id":null})", 403},
        {"member sets own hourly rate", kBert, "PATCH", B, R"({"hourly_rate":99})", 403},
        {"member marks himself superadmin", kBert, "PATCH", B, R"({"is_superadmin":true})", 403},
        {"member clears own weak-password time", kBert, "PATCH", B, R"({"password_weak_since":null})", 403},
        {"member edits own name and times", kBert, "PATCH", B, R"({"name":"Bert B.","default_start_time":"07:00"})",
         204},
        {"member writes Organisation settings", kBert, "PATCH", O, R"({"bundesland":"BY"})", 204}, // 0 rows
        {"admin sets a member's rate", kAnna, "PATCH", B, R"({"hourly_rate":25,"billing_rate":48})", 204},
        {"admin sets a member's push token", kAnna, "PATCH", B, R"({"push_token":"x"})", 403},
        {"admin writes settings", kAnna, "PATCH", O, R"({"bundesland":"BY","daily_hours":8})", 204},
        {"daily hours above 24 refused", kAnna, "PATCH", O, R"({"daily_hours":30})", 400},
        {"owner hands ownership to a non-admin", kAnna, "PATCH", O, R"({"owner_id":")" + kBert + R"("})", 403},
        {"owner demoted through set_member_role", kAnna, "POST", "rpc/set_member_role",
         R"({"p_user_id":")" + kAnna + R"(","p_role":"member"})", 400},
        {"member changes roles", kBert, "POST", "rpc/set_member_role",
         R"({"p_user_id":")" + kDora + R"(","p_role":"polier"})", 400},
        {"admin of another business changes roles here", kCarl, "POST", "rpc/set_member_role",
         R"({"p_user_id":")" + kBert + R"(","p_role":"admin"})", 400},
        {"admin promotes Bert", kAnna, "POST", "rpc/set_member_role",
         R"({"p_user_id":")" + kBert + R"(","p_role":"admin"})", 204},
        {"second admin changes owner-only roles setting", kBert, "PATCH", O, R"({"time_tracking_roles":["member"]})",
         403},
        {"second admin takes ownership", kBert, "PATCH", O, R"({"owner_id":")" + kBert + R"("})", 403},
        {"second admin removes the owner", kBert, "POST", "rpc/remove_member_from_org",
         R"({"p_user_id":")" + kAnna + R"("})", 400},
        {"second admin signs the owner out", kBert, "POST", "rpc/sitzungen_beenden",
         R"({"p_user_id":")" + kAnna + R"("})", 400},
        {"second admin demotes the owner", kBert, "POST", "rpc/set_member_role",
         R"({"p_user_id":")" + kAnna + R"(","p_role":"polier"})", 400},
        {"owner changes owner-only setting", kAnna, "PATCH", O, R"({"time_tracking_roles":["polier","member"]})", 204},
        {"admin signs a member out", kBert, "POST", "rpc/sitzungen_beenden", R"({"p_user_id":")" + kDora + R"("})",
         200},
        {"one of two admins demoted", kAnna, "POST", "rpc/set_member_role",
         R"({"p_user_id":")" + kBert + R"(","p_role":"member"})", 204},
        {"client cannot clear the weak flag", kBert, "POST", "rpc/passwort_staerke_melden", R"({"p_schwach":false})",
         204},
    };
    // Every case sends return=minimal, so successful writes expect 204 and the rpc that returns
    // data expects 200.
    for (const auto &c : cases) {
        auto r = server_->request(c.method, "/rest/v1/" + c.target, c.body, server_->mint(c.user),
                                  {{"Prefer", "return=minimal"}});
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    }
    // After the loop Bert is a member again, keeps the rate 25 Anna set and the name he set
    // himself, and ownership has not moved.
    EXPECT_EQ(db_->scalar("SELECT role FROM profiles WHERE id = '" + kBert + "'"), "member");
    EXPECT_EQ(db_->scalar("SELECT hourly_rate FROM profiles WHERE id = '" + kBert + "'"), "25");
    EXPECT_EQ(db_->scalar("SELECT name FROM profiles WHERE id = '" + kBert + "'"), "Bert B.");
    EXPECT_EQ(db_->scalar("SELECT bundesland FROM organizations WHERE id = '" + org + "'"), "BY");
    EXPECT_EQ(db_->scalar("SELECT owner_id FROM organizations WHERE id = '" + org + "'"), kAnna);

    // The owner cannot be demoted even when another admin exists; the last admin stays admin.
    ASSERT_EQ(rpc(kAnna, "set_member_role", R"({"p_user_id":")" + kDora + R"(","p_role":"admin"})").status, 204);
    auto demoteOwner = rpc(kAnna, "set_member_role", R"({"p_user_id":")" + kAnna + R"(","p_role":"member"})");
    EXPECT_EQ(demoteOwner.status, 400);
    EXPECT_NE(demoteOwner.body.find("Besitzer"), std::string::npos) << demoteOwner.body;
    // Ownership moves to an admin; then the former owner may be demoted.
    ASSERT_EQ(patch(kAnna, O, R"({"owner_id":")" + kDora + R"("})").status, 204);
    EXPECT_EQ(rpc(kDora, "set_member_role", R"({"p_user_id":")" + kAnna + R"(","p_role":"member"})").status, 204);
    auto lastAdmin = rpc(kDora, "remove_member_from_org", R"({"p_user_id":")" + kDora + R"("})");
    EXPECT_EQ(lastAdmin.status, 400) << lastAdmin.body;

    // Visibility: rates of others are masked for members, push tokens for everyone; another
    // business sees nobody of this one.
    auto asMember = get(kBert, "profiles_sichtbar?select=id,hourly_rate,push_token&id=eq." + kDora);
    ASSERT_EQ(asMember.status, 200) << asMember.body;
    auto own = get(kBert, "profiles_sichtbar?select=hourly_rate,push_token&id=eq." + kBert).json().as_array();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].as_object().at("hourly_rate").to_number<double>(), 25.0);
    EXPECT_TRUE(own[0].as_object().at("push_token").is_null());
    // Dora, admin and owner now, sees Bert's rate.
    auto asAdmin = get(kDora, "profiles_sichtbar?select=hourly_rate&id=eq." + kBert).json().as_array();
    ASSERT_EQ(asAdmin.size(), 1u);
    EXPECT_EQ(asAdmin[0].as_object().at("hourly_rate").to_number<double>(), 25.0);
    // Carl, in Anderbau, sees only his own profile and no Musterbau row at all.
    auto foreign = get(kCarl, "profiles_sichtbar?select=id").json().as_array();
    ASSERT_EQ(foreign.size(), 1u);
    EXPECT_EQ(foreign[0].as_object().at("id").as_string(), kCarl);
    EXPECT_TRUE(get(kCarl, O).json().as_array().empty());
    EXPECT_EQ(get(kBert, "profiles?select=*").status, 403); // pay columns are not in the table's grant
}

// Rates and the personnel number of others: admins and foremen granted `view_wages` only;
// everyone else gets null, also where the colleague has a rate.
TEST_F(AccountsDb, PayDataOnlyForWageViewers)
{
    const Team &t = team();
    struct Case {
        const char *what;
        std::string viewer, permissions, target;
        bool shown;
    };
    // Each case first sets the foreman permissions it needs, so no case depends on the one before.
    // A view_wages that is not a boolean true counts as no grant, and manage_team alone does not
    // show pay data.
    const Case cases[] = {
        {"member reads a colleague", t.max, "{}", t.mia, false},
        {"member reads himself", t.mia, "{}", t.mia, true},
        {"foreman by default", t.foreman, "{}", t.mia, false},
        {"foreman managing the team, no wages", t.foreman, R"({"view_wages":false,"manage_team":true})", t.mia, false},
        {"foreman with a grant that is no boolean", t.foreman, R"({"view_wages":"ja"})", t.mia, false},
        {"foreman with view_wages", t.foreman, R"({"view_wages":true})", t.mia, true},
        {"admin who is not the owner", t.admin, "{}", t.mia, true},
        {"owner", t.owner, "{}", t.mia, true},
    };
    for (const auto &c : cases) {
        set_foreman_permissions(c.permissions);
        auto r = get(c.viewer, "profiles_sichtbar?select=hourly_rate,billing_rate,personalnummer&id=eq." + c.target);
        ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
        auto rows = r.json().as_array();
        ASSERT_EQ(rows.size(), 1u) << c.what;
        const auto &row = rows[0].as_object();
        // The three columns are shown or hidden together; a shown row must also carry Mia's
        // personnel number.
        for (const char *column : {"hourly_rate", "billing_rate", "personalnummer"})
            EXPECT_EQ(!row.at(column).is_null(), c.shown) << c.what << ", " << column << ": " << r.body;
        if (c.shown) {
            EXPECT_EQ(row.at("personalnummer").as_string(), "017") << c.what;
        }
    }
    // Puts the permissions back so later tests start from none.
    set_foreman_permissions("{}");
}

// Team managers (admins, foremen with `manage_team`) keep colleagues' master data and working
// time; pay data stays with admins; a personnel number is unique within the business.
TEST_F(AccountsDb, TeamManagersEditWorkingTime)
{
    const Team &t = team();
    const std::string manage = R"({"manage_team":true})";
    // Joins the four editable fields with | so one scalar compares them; work_days reads in the
    // array form {1,2,3}.
    const std::string shown = "concat_ws('|', name, job_title, daily_hours, work_days)";
    struct Case {
        const char *what;
        std::string user, permissions, target, body;
        int status;
        // expression is evaluated on the target's row after the request and must equal stored;
        // cases that leave body_has unset demand no text in the body.
        std::string expression, stored; // read from the target's row afterwards
        const char *body_has = "";
    };
    // The order matters: the second case stores Mia M., which the later renames from another
    // business and by a member must leave as is; both answer 204 because they change no row. A
    // foreman without manage_team also gets 204 with daily_hours left unset, and renaming an admin
    // leaves Ada. Pay data and the colleague's own start time are refused with 403. Giving Max the
    // number 017 that Mia holds answers 409 naming the unique index, while 018 is stored.
    const Case cases[] = {
        {"foreman without manage_team", t.foreman, "{}", t.mia, R"({"daily_hours":6})", 204, "daily_hours", ""},
        {"foreman with manage_team", t.foreman, manage, t.mia,
         R"({"name":"Mia M.","job_title":"Zimmerin","daily_hours":6,"work_days":[1,2,3]})", 204, shown,
         "Mia M.|Zimmerin|6|{1,2,3}"},
        {"team manager sets a rate", t.foreman, manage, t.mia, R"({"hourly_rate":99})", 403, "hourly_rate", "21"},
        {"team manager sets a personnel number", t.foreman, manage, t.mia, R"({"personalnummer":"1"})", 403,
         "personalnummer", "017"},
        {"team manager sets a colleague's own times", t.foreman, manage, t.mia, R"({"default_start_time":"06:00"})",
         403, "coalesce(default_start_time, '-')", "-"},
        {"team manager renames an admin", t.foreman, manage, t.admin, R"({"name":"Ada X"})", 204, "name", "Ada"},
        {"team manager in another business", kCarl, manage, t.mia, R"({"name":"Fremd"})", 204, "name", "Mia M."},
        {"member renames a colleague", t.max, manage, t.mia, R"({"name":"Falsch"})", 204, "name", "Mia M."},
        {"member sets his own working time", t.max, manage, t.max, R"({"daily_hours":4})", 403, "daily_hours", ""},
        {"personnel number taken", t.admin, "{}", t.max, R"({"personalnummer":"017"})", 409, "personalnummer", "",
         "idx_profiles_personalnummer_org"},
        {"personnel number free", t.admin, "{}", t.max, R"({"personalnummer":"018"})", 204, "personalnummer", "018"},
    };
    for (const auto &c : cases) {
        set_foreman_permissions(c.permissions);
        auto r = patch(c.user, "profiles?id=eq." + c.target, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_NE(r.body.find(c.body_has), std::string::npos) << c.what << ": " << r.body;
        EXPECT_EQ(db_->scalar("SELECT " + c.expression + " FROM profiles WHERE id = '" + c.target + "'"), c.stored)
            << c.what;
    }
    set_foreman_permissions("{}");
}

// Roles and membership are the owner's to change; another admin may still sign members out.
TEST_F(AccountsDb, OnlyTheOwnerChangesRolesAndMembers)
{
    const Team &t = team();
    // manage_team is granted so the foreman case shows that it still gives no right to change
    // roles (not_admin).
    set_foreman_permissions(R"({"manage_team":true})");
    auto role = [&](const std::string &who, const char *r) {
        return R"({"p_user_id":")" + who + R"(","p_role":")" + r + R"("})";
    };
    const std::string mia = R"({"p_user_id":")" + t.mia + R"("})";
    struct Case {
        const char *what;
        std::string user, fn, body;
        int status;
        const char *code;
    };
    // code is the error code the body must contain; the cases that succeed leave it empty. A
    // second admin may sign a member out but not change roles or membership, not even his own
    // role.
    const Case cases[] = {
        {"second admin promotes", t.admin, "set_member_role", role(t.mia, "polier"), 400, "members_owner_only"},
        {"second admin removes", t.admin, "remove_member_from_org", mia, 400, "members_owner_only"},
        {"second admin demotes himself", t.admin, "set_member_role", role(t.admin, "member"), 400,
         "members_owner_only"},
        {"foreman managing the team", t.foreman, "set_member_role", role(t.mia, "polier"), 400, "not_admin"},
        {"second admin signs a member out", t.admin, "sitzungen_beenden", mia, 200, ""},
        {"owner promotes", t.owner, "set_member_role", role(t.mia, "polier"), 204, ""},
        {"owner demotes", t.owner, "set_member_role", role(t.mia, "member"), 204, ""},
    };
    for (const auto &c : cases) {
        auto r = rpc(c.user, c.fn, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_NE(r.body.find(c.code), std::string::npos) << c.what << ": " << r.body;
    }
    // The owner's promotion and demotion leave Mia a member of the team's business, and the
    // refused self-demotion left the second admin an admin.
    EXPECT_EQ(db_->scalar("SELECT organization_id || ' ' || role FROM profiles WHERE id = '" + t.mia + "'"),
              t.org + " member");
    EXPECT_EQ(db_->scalar("SELECT role FROM profiles WHERE id = '" + t.admin + "'"), "admin");
    set_foreman_permissions("{}");
}

// Members read the Organisation's columns that exist today; a column added later (say an
// accounting key) stays unreadable until its migration grants it.
TEST_F(AccountsDb, LaterOrganisationColumnsAreNotReadable)
{
    const Team &t = team();
    // Adds a column with a value to the live table and asks the server to reload its schema cache.
    db_->exec("ALTER TABLE organizations ADD COLUMN probe_secret text;"
              "UPDATE organizations SET probe_secret = 'geheim-4711' WHERE id = '"
              + t.org + "'; NOTIFY pgrst, 'reload schema';");
    // Polls with the service key until a read of the column answers 200, up to 100 tries 50 ms
    // apart, and goes on either way.
    for (int i = 0; i < 100; ++i) {
        if (server_->request("GET", "/rest/v1/organizations?select=probe_secret&limit=1", {}, server_->service_key)
                .status
            == 200)
            break;
        usleep(50 * 1000); // until the schema cache has the column
    }
    // Even the owner is refused with 403 and the value never appears, while a member still reads
    // the existing columns.
    auto secret = get(t.owner, "organizations?select=probe_secret&id=eq." + t.org);
    auto named = get(t.mia, "organizations?select=name,polier_permissions,owner_id&id=eq." + t.org);
    // The column is dropped before any assertion, so a failing ASSERT cannot leave it behind for
    // later tests.
    db_->exec("ALTER TABLE organizations DROP COLUMN probe_secret; NOTIFY pgrst, 'reload schema';");
    EXPECT_EQ(secret.status, 403) << secret.body;
    EXPECT_EQ(secret.body.find("geheim-4711"), std::string::npos) << secret.body;
    ASSERT_EQ(named.status, 200) << named.body;
    ASSERT_EQ(named.json().as_array().size(), 1u) << named.body;
    EXPECT_EQ(named.json().as_array()[0].as_object().at("name").as_string(), "Teambau");
}

TEST_F(AccountsDb, WeakPasswordTimeIsKeptByTheServer)
{
    // The first weak check records a time; a second weak check keeps that first time, the client's
    // own report of a strong password changes nothing, and only the server's check with false
    // clears it.
    db_->exec("SELECT auth.on_password_checked('" + kCarl + "', true)");
    const std::string first = db_->scalar("SELECT password_weak_since FROM profiles WHERE id = '" + kCarl + "'");
    ASSERT_FALSE(first.empty());
    db_->exec("SELECT auth.on_password_checked('" + kCarl + "', true)");
    EXPECT_EQ(db_->scalar("SELECT password_weak_since FROM profiles WHERE id = '" + kCarl + "'"), first);
    EXPECT_EQ(rpc(kCarl, "passwort_staerke_melden", R"({"p_schwach":false})").status, 204);
    EXPECT_EQ(db_->scalar("SELECT password_weak_since FROM profiles WHERE id = '" + kCarl + "'"), first);
    db_->exec("SELECT auth.on_password_checked('" + kCarl + "', false)");
    EXPECT_EQ(db_->scalar("SELECT password_weak_since FROM profiles WHERE id = '" + kCarl + "'"), "");
}

// The server reads the caller's profile once per request into "tarnel.caller"; the policies'
// lookups may use it only for the same `sub` and only until a profile changes.
TEST_F(AccountsDb, CallerProfileReadOncePerRequest)
{
    // Two users in two new businesses: e1 admin of Eins, e2 member of Zwei.
    const std::string e1 = "0e100000-0000-0000-0000-0000000000e1", e2 = "0e200000-0000-0000-0000-0000000000e2";
    const std::string o1 = "0e100000-0000-0000-0000-00000000000f", o2 = "0e200000-0000-0000-0000-00000000000f";
    db_->exec("INSERT INTO auth.users (id, email) VALUES ('" + e1 + "', 'e1@test.de'), ('" + e2
              + "', 'e2@test.de');"
                "INSERT INTO public.organizations (id, name) VALUES ('"
              + o1 + "', 'Eins'), ('" + o2
              + "', 'Zwei');"
                "UPDATE public.profiles SET organization_id = '"
              + o1 + "', role = 'admin' WHERE id = '" + e1
              + "';"
                "UPDATE public.profiles SET organization_id = '"
              + o2 + "', role = 'member' WHERE id = '" + e2 + "';");
    // Runs a transaction with the given sub in the JWT claims and a cached tarnel.caller value in
    // the cases' form id|organisation|role, runs before, switches to the authenticated role and
    // returns organisation, role and admin flag as one string, with - for null. set_config with
    // true keeps both settings to the transaction.
    auto as = [&](const std::string &sub, const std::string &cached, const std::string &before = "") {
        std::string claims = sub.empty() ? R"({"role":"anon"})" : R"({"role":"authenticated","sub":")" + sub + R"("})";
        return db_->scalar("BEGIN; SELECT set_config('request.jwt.claims', '" + claims
                           + "', true), set_config('tarnel.caller', '" + cached + "', true);" + before
                           + "SET LOCAL ROLE authenticated;"
                             "SELECT coalesce(tarnel.caller_organization_id()::text, '-') || ' ' || "
                             "coalesce(tarnel.caller_role(), '-') || ' ' || tarnel.caller_is_admin()");
    };
    struct Case {
        const char *what;
        std::string sub, cached, before, expected;
    };
    // For e1 with the cache e1|o2|member the answer is o2 member false, though e1 is admin of o1,
    // so the cached value is taken as it stands. For e2 the same kind of cache belongs to e1 and
    // the profile is read. A profile update in the transaction forces a fresh read, and an empty
    // organisation in the cache also empties the role.
    const Case cases[] = {
        {"nothing kept: the profile is read", e1, "", "", o1 + " admin true"},
        {"kept for the caller: used as it stands", e1, e1 + "|" + o2 + "|member", "", o2 + " member false"},
        {"kept for someone else: ignored", e2, e1 + "|" + o1 + "|admin", "", o2 + " member false"},
        {"profile changed in the request: read again", e1, e1 + "|" + o1 + "|admin",
         "UPDATE public.profiles SET role = 'polier' WHERE id = '" + e1 + "';", o1 + " polier false"},
        {"left the Organisation: no role either", e1, e1 + "||admin", "", "- - false"},
        {"no user", "", "||", "", "- - false"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(as(c.sub, c.cached, c.before), c.expected) << c.what;

    // Through the server: a demotion counts from the very next request.
    db_->exec(
        "CREATE TABLE public.caller_probe (x int); GRANT SELECT ON public.caller_probe TO authenticated;"
        "INSERT INTO public.caller_probe VALUES (1); ALTER TABLE public.caller_probe ENABLE ROW LEVEL SECURITY;"
        "CREATE POLICY admins ON public.caller_probe FOR SELECT TO authenticated USING (tarnel.caller_is_admin());"
        "NOTIFY pgrst, 'reload schema';");
    // Polls until the table is in the server's schema cache; 99 marks a timeout, which fails both
    // checks below.
    auto rows = [&] {
        for (int i = 0; i < 100; ++i) {
            auto r = get(e1, "caller_probe?select=x");
            if (r.status == 200)
                return r.json().as_array().size();
            usleep(50 * 1000); // until the schema cache has the table
        }
        return std::size_t(99);
    };
    EXPECT_EQ(rows(), 1u);
    db_->exec("UPDATE public.profiles SET role = 'member' WHERE id = '" + e1 + "'");
    EXPECT_EQ(rows(), 0u);
}

TEST_F(AccountsDb, MonthLock)
{
    // A business of its own for this test, with the lock switched on.
    const std::string admin = "1a000000-0000-0000-0000-00000000001a", member = "1b000000-0000-0000-0000-00000000001b",
                      foreman = "1c000000-0000-0000-0000-00000000001c", other = "1d000000-0000-0000-0000-00000000001d",
                      org = "1e000000-0000-0000-0000-00000000001e";
    // A business with the month lock on; ml_entries gets the lock trigger on one date column and
    // ml_absences on a from/to range.
    db_->exec("INSERT INTO auth.users (id, email) VALUES ('" + admin + "','ml-a@test.de'),('" + member
              + "','ml-m@test.de'),('" + foreman + "','ml-p@test.de'),('" + other
              + "','ml-o@test.de');"
                "INSERT INTO organizations (id, name, owner_id, month_lock_enabled) VALUES ('"
              + org + "','Lock','" + admin
              + "',true);"
                "UPDATE profiles SET organization_id = '"
              + org + "', role = CASE id WHEN '" + admin + "' THEN 'admin' WHEN '" + foreman
              + "' THEN 'polier' ELSE 'member' END WHERE id IN ('" + admin + "','" + member + "','" + foreman + "','"
              + other
              + "');"
                // Stand-ins for the time tables of later migrations, with the lock attached as they will.
                "CREATE TABLE ml_entries (user_id uuid NOT NULL, date date NOT NULL);"
                "SELECT tarnel.make_business_table('public.ml_entries');"
                "CREATE TRIGGER month_lock BEFORE INSERT OR UPDATE OR DELETE ON ml_entries "
                "  FOR EACH ROW EXECUTE FUNCTION tarnel.enforce_month_lock('user_id', 'date');"
                "CREATE TABLE ml_absences (user_id uuid NOT NULL, from_date date NOT NULL, to_date date NOT NULL);"
                "SELECT tarnel.make_business_table('public.ml_absences');"
                "CREATE TRIGGER month_lock BEFORE INSERT OR UPDATE OR DELETE ON ml_absences "
                "  FOR EACH ROW EXECUTE FUNCTION tarnel.enforce_month_lock('user_id', 'from_date', 'to_date');"
                "NOTIFY pgrst, 'reload schema';");
    // The schema cache reloads on the notification; give it a moment.
    for (int i = 0; i < 50 && get(admin, "ml_entries?select=user_id").status != 200; ++i)
        usleep(100 * 1000);

    // Body for one time entry of the given person on the given date.
    auto entry = [&](const std::string &who, const std::string &date) {
        return R"({"organization_id":")" + org + R"(","user_id":")" + who + R"(","date":")" + date + R"("})";
    };
    // locked_by in the body names other; the check after the cases shows the stored value is the
    // admin who posted.
    auto closure = [&](const std::string &who, int month) {
        return R"({"organization_id":")" + org + R"(","user_id":")" + who + R"(","year":2025,"month":)"
               + std::to_string(month) + R"(,"locked_by":")" + other + R"("})";
    };
    struct Case {
        const char *what;
        std::string user, method, target, body;
        int status;
    };
    // The order matters: the fourth case closes March for the member, and the cases after it write
    // into that month. Moving his March entry to April and deleting it are refused too, as is an
    // absence from Feb 20 to Apr 2 that reaches into March, while one ending Feb 28 is allowed.
    // Other has no closure and writes his March; the admin writes into the closed month; the
    // member's DELETE of closures answers 204 but removes nothing.
    const Case cases[] = {
        {"member writes March before closing", member, "POST", "ml_entries", entry(member, "2025-03-10"), 201},
        {"member closes a month", member, "POST", "month_closures", closure(member, 3), 403},
        {"foreman closes a month", foreman, "POST", "month_closures", closure(member, 3), 403},
        {"admin closes March for the member", admin, "POST", "month_closures", closure(member, 3), 201},
        {"same person and month twice", admin, "POST", "month_closures", closure(member, 3), 409},
        {"member writes into closed March", member, "POST", "ml_entries", entry(member, "2025-03-11"), 403},
        {"foreman writes for the member into March", foreman, "POST", "ml_entries", entry(member, "2025-03-12"), 403},
        {"member moves his March entry to April", member, "PATCH", "ml_entries?user_id=eq." + member,
         R"({"date":"2025-04-01"})", 403},
        {"member deletes in March", member, "DELETE", "ml_entries?user_id=eq." + member, "", 403},
        {"absence spanning Feb to Apr", member, "POST", "ml_absences",
         R"({"organization_id":")" + org + R"(","user_id":")" + member
             + R"(","from_date":"2025-02-20","to_date":"2025-04-02"})",
         403},
        {"absence in February", member, "POST", "ml_absences",
         R"({"organization_id":")" + org + R"(","user_id":")" + member
             + R"(","from_date":"2025-02-20","to_date":"2025-02-28"})",
         201},
        {"another member writes his own March", other, "POST", "ml_entries", entry(other, "2025-03-12"), 201},
        {"admin writes into the closed month", admin, "POST", "ml_entries", entry(member, "2025-03-13"), 201},
        {"member reopens", member, "DELETE", "month_closures?user_id=eq." + member, "", 204},
    };
    for (const auto &c : cases) {
        auto r = server_->request(c.method, "/rest/v1/" + c.target, c.body, server_->mint(c.user),
                                  {{"Prefer", "return=minimal"}});
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    }
    // Who closed comes from the session, not from the body; the member's reopen removed nothing.
    EXPECT_EQ(db_->scalar("SELECT locked_by FROM month_closures WHERE user_id = '" + member + "'"), admin);
    // Members read their own closures, admins and foremen all of the business.
    EXPECT_EQ(get(member, "month_closures?select=id").json().as_array().size(), 1u);
    // Other has no closure of his own, so he sees none; Carl from another business sees none
    // either.
    EXPECT_EQ(get(other, "month_closures?select=id").json().as_array().size(), 0u);
    EXPECT_EQ(get(foreman, "month_closures?select=id").json().as_array().size(), 1u);
    EXPECT_EQ(get(kCarl, "month_closures?select=id").json().as_array().size(), 0u);

    // With the lock off, closed months are open to everybody again.
    db_->exec("UPDATE organizations SET month_lock_enabled = false WHERE id = '" + org + "'");
    EXPECT_EQ(
        server_->request("POST", "/rest/v1/ml_entries", entry(member, "2025-03-14"), server_->mint(member)).status,
        201);
    auto reopen = server_->request("DELETE", "/rest/v1/month_closures?user_id=eq." + member, {}, server_->mint(admin),
                                   {{"Prefer", "return=representation"}});
    ASSERT_EQ(reopen.status, 200) << reopen.body;
    EXPECT_EQ(reopen.json().as_array().size(), 1u);
}

// The code checks answer anonymous callers, so each client address gets only so many tries;
// other functions are not counted against that budget.
TEST(AccountsRateLimit, CodeChecksAreLimitedPerClient)
{
    // Uses its own database and server so the rate-limit setting and its counters start fresh.
    if (test_pg().empty())
        GTEST_SKIP() << "TARNEL_TEST_PG is not set (run through ./tarnel.sh test)";
    TestDatabase db;
    // 3/600 lets each address make three calls; the fourth answers 429. The second function's
    // first three calls still pass after the first is spent, so each function has its own budget.
    TestServer server(db.conninfo(), {{"TARNEL_RPC_RATE_LIMIT", "3/600"}});
    for (const char *fn : {"validate_invite_code", "validate_invitation_token"}) {
        const std::string arg = std::string(fn) == "validate_invite_code" ? "p_code" : "p_token";
        for (int i = 0; i < 3; ++i) {
            auto r = server.request("POST", std::string("/rest/v1/rpc/") + fn, R"({")" + arg + R"(":"ABC234"})");
            EXPECT_EQ(r.status, 200) << fn << " " << i << ": " << r.body;
        }
        auto refused = server.request("POST", std::string("/rest/v1/rpc/") + fn, R"({")" + arg + R"(":"ABC234"})");
        EXPECT_EQ(refused.status, 429) << fn << ": " << refused.body;
        EXPECT_NE(refused.body.find("Zu viele Versuche"), std::string::npos) << refused.body;
    }
    // A function with no code argument is not limited, even after eight limited calls from the
    // same address.
    EXPECT_NE(
        server.request("POST", "/rest/v1/rpc/passwort_staerke_melden", R"({"p_schwach":true})", server.mint(kAnna))
            .status,
        429);
}

// The functions that take a code or an invitation count tries per client address and wrong
// codes per account; a refused try changes nothing, and a successful call costs the account
// nothing.
TEST(AccountsRateLimit, CodeGuessesAreLimitedPerAddressAndAccount)
{
    if (test_pg().empty())
        GTEST_SKIP() << "TARNEL_TEST_PG is not set (run through ./tarnel.sh test)";
    TestDatabase db;
    // Four tries per address and two wrong codes per account. Per function: g1 wrong, wrong
    // (account spent, address at 2), g1 right is 429; g2 wrong is 400 (address at 4); g3 right is
    // 429 because the address is spent. The second function repeats the pattern from the start, so
    // both budgets are kept per function.
    TestServer server(db.conninfo(), {{"TARNEL_RPC_RATE_LIMIT", "4/600"}, {"TARNEL_RPC_RATE_LIMIT_ACCOUNT", "2/3600"}});
    const std::string g1 = "3a000000-0000-0000-0000-00000000003a", g2 = "3b000000-0000-0000-0000-00000000003b",
                      g3 = "3c000000-0000-0000-0000-00000000003c";
    db.exec("INSERT INTO auth.users (id, email) VALUES ('" + g1 + "','g1@test.de'),('" + g2 + "','g2@test.de'),('" + g3
            + "','g3@test.de');"
              "INSERT INTO organizations (name, invite_code) VALUES ('Ratebau', 'RATE23');"
              "INSERT INTO operator_invitations (token) VALUES ('RATETEST2026');");
    auto call = [&](const std::string &user, const std::string &fn, const std::string &body) {
        return server.request("POST", "/rest/v1/rpc/" + fn, body, server.mint(user)).status;
    };
    struct Fn {
        std::string name, wrong, right;
    };
    const Fn fns[] = {
        {"join_org_as_member", R"({"p_invite_code":"ZZZZZZ","p_user_name":"G"})",
         R"({"p_invite_code":"RATE23","p_user_name":"G"})"},
        {"create_org_for_admin", R"({"p_org_name":"G","p_user_name":"G","p_invitation_token":"FALSCH2026"})",
         R"({"p_org_name":"G","p_user_name":"G","p_invitation_token":"RATETEST2026"})"},
    };
    for (const auto &f : fns) {
        EXPECT_EQ(call(g1, f.name, f.wrong), 400) << f.name;
        EXPECT_EQ(call(g1, f.name, f.wrong), 400) << f.name;
        EXPECT_EQ(call(g1, f.name, f.right), 429) << f.name << ": the account's wrong codes are spent";
        EXPECT_EQ(call(g2, f.name, f.wrong), 400) << f.name << ": another account from the same address";
        EXPECT_EQ(call(g3, f.name, f.right), 429) << f.name << ": the address's tries are spent";
    }
    // The refused right calls changed nothing: nobody joined a business and the invitation stays
    // unused.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM profiles WHERE organization_id IS NOT NULL"), "0");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM operator_invitations WHERE used_at IS NOT NULL"), "0");

    // Answered checks give the account's slot back: only failures count against it.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(call(g2, "validate_invite_code", R"({"p_code":"RATE23"})"), 200) << i;
}

} // namespace
} // namespace tarnel::test
