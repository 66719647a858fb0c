// `tarnel-server invite` against a migrated database: the printed token is stored, unused, and
// accepted by validate_invitation_token; bad calls change nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <vector>
#include <string>

#include "cli/invite.hpp"
#include "support/test_server.hpp"

namespace tarnel::test {
namespace {

// Takes the binary path from TARNEL_SERVER_BIN when that variable is set and not empty; otherwise
// it falls back to the compile-time TARNEL_SERVER_BIN_DEFAULT.
std::string server_bin()
{
    const char *env = std::getenv("TARNEL_SERVER_BIN");
    return env && *env ? env : TARNEL_SERVER_BIN_DEFAULT;
}

// Runs the server binary with TARNEL_DB_URL set; returns exit status and standard output (with
// the log on standard error when `with_log`).
std::pair<int, std::string> run(const std::string &db_url, const std::string &args, bool with_log = false)
{
    // The child started by popen inherits this process's environment, so the variable has to be
    // set before the call; a value already present is overwritten.
    setenv("TARNEL_DB_URL", db_url.c_str(), 1);
    // Without the log, standard error goes to /dev/null, so the returned text holds only what the
    // command prints on standard output.
    FILE *p = popen((server_bin() + " " + args + (with_log ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    std::string out;
    std::array<char, 256> buf{};
    // fgets reads at most 255 characters per call, so a longer line arrives in pieces and is
    // appended piece by piece; a failed popen skips the loop entirely.
    while (p && fgets(buf.data(), buf.size(), p))
        out += buf.data();
    // pclose yields the raw wait status; -1 marks a popen that never started.
    const int status = p ? pclose(p) : -1;
    // The variable is removed again so later runs and tests in this process do not inherit the
    // database URL.
    unsetenv("TARNEL_DB_URL");
    // A normal exit gives its exit code; a child that did not exit normally, for example one
    // killed by a signal, reports -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(CliInvite, TokensUseTheUnambiguousAlphabet)
{
    // Exactly twelve characters, drawn from an alphabet that leaves out I, O, 0 and 1.
    const std::regex shape("^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{12}$");
    std::string previous;
    for (int i = 0; i < 50; ++i) {
        const std::string t = cli::invitation_token();
        EXPECT_TRUE(std::regex_match(t, shape)) << t;
        // Only neighbouring tokens are compared, so this proves that no call repeats the token
        // just before it, not that all fifty differ.
        EXPECT_NE(t, previous);
        previous = t;
    }
}

TEST(CliInvite, PrintsAStoredUnusedInvitation)
{
    // Without a configured test database the test is skipped rather than failed; the other
    // database tests below do the same.
    if (test_pg().empty())
        GTEST_SKIP() << "TARNEL_TEST_PG is not set (run through ./tarnel.sh test)";
    TestDatabase db;
    // Migrates the fresh database first, so the invitation table exists before the invite command
    // writes to it.
    ASSERT_EQ(run(db.conninfo(), "--migrate-only").first, 0);

    auto [status, out] = run(db.conninfo(), "invite --company 'Musterbau GmbH' --email chef@muster.de");
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(out.empty());
    // The token is the first line of standard output.
    const std::string token = out.substr(0, out.find('\n'));
    // Joins three columns into one text value; used_at IS NULL renders as true for an invitation
    // that has not been redeemed.
    EXPECT_EQ(db.scalar("SELECT company_name || '|' || email || '|' || (used_at IS NULL)::text "
                        "FROM operator_invitations WHERE token = '"
                        + token + "'"),
              "Musterbau GmbH|chef@muster.de|true");
    // The token is passed lowercased, which shows that validation accepts it regardless of case;
    // the returned JSON carries the company name.
    EXPECT_EQ(db.scalar("SELECT validate_invitation_token(lower('" + token + "')) ->> 'company_name'"),
              "Musterbau GmbH");

    // Exit status 2 marks a usage error: a missing company, an option without its value, or an
    // unknown option.
    EXPECT_EQ(run(db.conninfo(), "invite").first, 2);           // no company
    EXPECT_EQ(run(db.conninfo(), "invite --company").first, 2); // no value
    EXPECT_EQ(run(db.conninfo(), "invite --company X --bogus").first, 2);
    // Still only the row from the successful call, so none of the refused calls stored anything.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM operator_invitations"), "1");
    // A database that cannot be reached gives exit status 1, which keeps it apart from the usage
    // error code 2.
    EXPECT_EQ(run("host=/nonexistent port=1 dbname=x", "invite --company X").first, 1);
}

// The demo business: four confirmed accounts with fresh passwords that sign in; a second run
// leaves everything as it is.
TEST(CliSeedDemo, SeedsOnceAndTheAccountsSignIn)
{
    if (test_pg().empty())
        GTEST_SKIP() << "TARNEL_TEST_PG is not set (run through ./tarnel.sh test)";
    TestDatabase db;
    ASSERT_EQ(run(db.conninfo(), "--migrate-only").first, 0);
    auto [status, out] = run(db.conninfo(), "seed-demo");
    ASSERT_EQ(status, 0);
    // Each line is a name, a tab, a demo e-mail, a tab, and a password shaped as Demo-, four of A
    // to Z or 2 to 9, a dash, four lowercase letters and two digits from 2 to 9.
    const std::regex line("^([^\t]+)\t([^\t]+@musterbau\\.example)\t(Demo-[A-Z2-9]{4}-[a-z]{4}[2-9]{2})$");
    std::vector<std::pair<std::string, std::string>> accounts;
    std::istringstream lines(out);
    // Every output line must match; the e-mail and password of each are kept for the sign-in check
    // at the end.
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        accounts.emplace_back(m[2], m[3]);
    }
    // Exactly four accounts are printed, and the first two get different passwords.
    ASSERT_EQ(accounts.size(), 4u);
    EXPECT_NE(accounts[0].second, accounts[1].second);
    // The scalar reads a single row: the organization's name, its state code, the owner's role and
    // whether the owner's e-mail counts as confirmed.
    EXPECT_EQ(
        db.scalar(
            "SELECT o.name || '|' || o.bundesland || '|' || p.role || '|' || (u.email_confirmed_at IS NOT NULL)::text "
            "FROM organizations o JOIN profiles p ON p.id = o.owner_id JOIN auth.users u ON u.id = p.id"),
        "Musterbau GmbH|BY|admin|true");
    // The roles of all members, sorted alphabetically: one admin, one polier and two members.
    EXPECT_EQ(db.scalar("SELECT string_agg(role, ',' ORDER BY role) FROM profiles WHERE organization_id IS NOT NULL"),
              "admin,member,member,polier");

    // A second run exits 0, prints no account lines and leaves the number of users at four.
    auto again = run(db.conninfo(), "seed-demo");
    EXPECT_EQ(again.first, 0);
    EXPECT_EQ(again.second, "");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM auth.users"), "4");

    // The server starts only after seeding; each printed password must then sign in through the
    // password grant with status 200.
    TestServer server(db.conninfo());
    for (const auto &[email, password] : accounts) {
        auto r = server.request("POST", "/auth/v1/token?grant_type=password",
                                R"({"email":")" + email + R"(","password":")" + password + R"("})");
        EXPECT_EQ(r.status, 200) << email << ": " << r.body;
    }
}

// The demo's projects: every status, the two named sites, and trash entries whose ages the
// trash screen shows (one day left; one already due for the purge).
TEST(CliSeedDemo, ProjectsCoverEveryStatusAndTheTrashAges)
{
    if (test_pg().empty())
        GTEST_SKIP() << "TARNEL_TEST_PG is not set (run through ./tarnel.sh test)";
    TestDatabase db;
    ASSERT_EQ(run(db.conninfo(), "--migrate-only").first, 0);
    ASSERT_EQ(run(db.conninfo(), "seed-demo").first, 0);
    // Each pair is a query returning one text value and the text it must equal. In the address
    // query AND binds tighter than OR, so it lists the Dach projects in the first town plus every
    // project at the second place. The trash query sorts by type and then by deletion time, so the
    // older protocol entry, already past 30 days, comes before the newer one; the hint lies
    // between 30 minutes and two hours short of the 30-day mark.
    const std::pair<const char *, const char *> facts[] = {
        {"SELECT string_agg(DISTINCT status, ',' ORDER BY status) FROM projects WHERE deleted_at IS NULL",
         "abgeschlossen,aktiv,archiviert,entwurf"},
        {"SELECT string_agg(name, ',' ORDER BY name) FROM projects WHERE is_system_default", "Allgemein"},
        {"SELECT string_agg(name, ',' ORDER BY name) FROM projects WHERE address LIKE '%Regensburg' AND name LIKE "
         "'Dach%' OR address LIKE '%Neutraubling'",
         "Carport Familie Huber,Dachfenster Altbau Stadtamhof,Dachsanierung Kirchweg 4"},
        {"SELECT count(*) FROM project_materials WHERE location = 'vor_ort'", "1"},
        {"SELECT (max(created_at) - min(created_at) > interval '40 days')::text FROM project_protocol", "true"},
        {"SELECT string_agg(DISTINCT pr.name, ',' ORDER BY pr.name) FROM user_pinned_projects u "
         "JOIN profiles pr ON pr.id = u.user_id",
         "Anna Muster,Jonas Weber"},
        {"SELECT string_agg(DISTINCT status, ',' ORDER BY status) FROM project_status_reports",
         "blockiert,fertig,mehr_zeit"},
        {"SELECT count(*) FROM project_status_reports r WHERE site = 'Scheune Obermeier' AND project_id IS NULL "
         "AND NOT EXISTS (SELECT 1 FROM projects p WHERE lower(p.name) = lower(r.site))",
         "1"},
        {"SELECT string_agg(type || ':' || ((now() - deleted_at) >= interval '30 days')::text, ',' ORDER BY type, "
         "deleted_at) FROM trash_items",
         "hint:false,project:false,protocol:true,protocol:false"},
        {"SELECT count(*) FROM trash_items t JOIN profiles p ON p.id = t.person_id WHERE p.name = 'Jonas Weber'", "1"},
        {"SELECT (now() - deleted_at BETWEEN interval '29 days 22 hours' AND interval '29 days 23 hours 30 "
         "minutes')::text "
         "FROM trash_items WHERE type = 'hint'",
         "true"},
    };
    // A mismatch is reported together with the query that produced it.
    for (const auto &[sql, expected] : facts)
        EXPECT_EQ(db.scalar(sql), expected) << sql;
}

// A demo seeded before the projects existed gets them with the next seed-demo; a demo that has
// them gets nothing twice, and the accounts stay as they are.
TEST(CliSeedDemo, LaterAreasFillInAnEarlierDemo)
{
    if (test_pg().empty())
        GTEST_SKIP() << "TARNEL_TEST_PG is not set (run through ./tarnel.sh test)";
    TestDatabase db;
    ASSERT_EQ(run(db.conninfo(), "--migrate-only").first, 0);
    ASSERT_EQ(run(db.conninfo(), "seed-demo").first, 0);
    // The project count and the password hashes, ordered by e-mail, are recorded so that later
    // runs can be compared against them.
    const std::string projects = db.scalar("SELECT count(*) FROM projects");
    const std::string users = db.scalar("SELECT string_agg(encrypted_password, ',' ORDER BY email) FROM auth.users");

    auto again = run(db.conninfo(), "seed-demo");
    EXPECT_EQ(again.first, 0);
    EXPECT_EQ(again.second, "");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM projects"), projects);

    // Removes every project except the general one, which reproduces a demo seeded before projects
    // existed.
    db.exec("DELETE FROM projects WHERE NOT is_system_default");
    ASSERT_EQ(db.scalar("SELECT count(*) FROM projects"), "1");
    // Another run must bring back the same number of projects while printing nothing, because it
    // makes no new accounts.
    auto filled = run(db.conninfo(), "seed-demo");
    EXPECT_EQ(filled.first, 0);
    EXPECT_EQ(filled.second, "");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM projects"), projects);
    // Unchanged hashes show that the accounts and their passwords were left as they were.
    EXPECT_EQ(db.scalar("SELECT string_agg(encrypted_password, ',' ORDER BY email) FROM auth.users"), users);
}

TEST(CliMigrate, LoginRoleMigratesNothingAndNeedsTheOwnerForPendingWork)
{
    if (test_pg().empty())
        GTEST_SKIP() << "TARNEL_TEST_PG is not set (run through ./tarnel.sh test)";
    TestDatabase db;
    ASSERT_EQ(run(db.conninfo(), "--migrate-only").first, 0);
    // The role the server serves as: no owner rights.
    const std::string login = db.conninfo() + " user=authenticator";
    // With the log, standard error is captured as well; it is printed if the expectation fails.
    auto [nothing_pending, log] = run(login, "--migrate-only", true);
    EXPECT_EQ(nothing_pending, 0) << log;

    // Removing the record of migration 100 makes that migration pending again.
    db.exec("DELETE FROM tarnel.schema_migrations WHERE version = 100");
    auto [pending, why] = run(login, "--migrate-only", true);
    // With work pending, the login role ends with exit status 2 and its log names the owner role
    // as required.
    EXPECT_EQ(pending, 2) << why;
    EXPECT_NE(why.find("Migrationen brauchen die Eigentümer-Rolle"), std::string::npos) << why;
    // The record is still absent, so nothing was applied while connected as the login role.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM tarnel.schema_migrations WHERE version = 100"), "0");
}

} // namespace
} // namespace tarnel::test
