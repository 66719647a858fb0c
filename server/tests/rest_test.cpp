// /rest/v1 over real HTTP against a real PostgreSQL with two Organisations under RLS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <thread>

#include "core/jwt.hpp"
#include "rest_fixture.hpp"

namespace tarnel::test {
namespace {

// Collects one field from every row of a JSON array response. Strings are taken as they are, other
// values serialized: 1000 gives "1000", null gives "null". Sorting by default lets a comparison
// ignore row order; pass false where the test checks the order. Throws if the body is not an array
// or a row lacks the field.
std::vector<std::string> field_of(const HttpResponse &r, const char *field, bool sorted = true)
{
    std::vector<std::string> out;
    auto v = r.json();
    for (auto &row : v.as_array()) {
        auto &x = row.as_object().at(field);
        out.push_back(x.is_string() ? std::string(x.as_string()) : boost::json::serialize(x));
    }
    if (sorted)
        std::sort(out.begin(), out.end());
    return out;
}

using Names = std::vector<std::string>;

TEST_F(RestSuite, HealthAndSimpleReadWrite)
{
    auto h = server_->raw("GET", "/health");
    EXPECT_EQ(h.status, 200);

    auto r = server_->request("GET", "/rest/v1/rt_projects?select=name&order=name", {}, token_a);
    ASSERT_EQ(r.status, 200) << r.body;
    // Only Organisation A's three projects, in name order; B's project Fremd is hidden by RLS.
    EXPECT_EQ(field_of(r, "name", false), (Names{"Dach", "Garage,(1)", "Keller"}));
    // Rows 0 to 2 were returned; the total is * because no count was asked for.
    EXPECT_EQ(r.header("content-range"), "0-2/*");

    // The body sends kUserB as created_by, yet the stored row shows kUserA.
    auto w = server_->request("POST", "/rest/v1/rt_project_todos",
                              std::string(R"({"organization_id":")") + kOrgA + R"(","project_id":")" + kProjKeller
                                  + R"(","title":"Neu","created_by":")" + kUserB + R"("})",
                              token_a, {{"Prefer", "return=representation"}});
    ASSERT_EQ(w.status, 201) << w.body;
    auto row = w.json().as_array().at(0).as_object();
    EXPECT_EQ(row.at("title").as_string(), "Neu");
    EXPECT_EQ(row.at("done").as_bool(), false); // column default
    // Identities come from the session, not from the body.
    EXPECT_EQ(row.at("created_by").as_string(), kUserA);

    // An array body inserts both rows; without a Prefer return the answer is 201 with an empty
    // body.
    auto minimal = server_->request("POST", "/rest/v1/rt_project_todos",
                                    std::string(R"([{"organization_id":")") + kOrgA + R"(","project_id":")"
                                        + kProjKeller + R"(","title":"X1"},{"organization_id":")" + kOrgA
                                        + R"(","project_id":")" + kProjKeller + R"(","title":"X2"}])",
                                    token_a);
    EXPECT_EQ(minimal.status, 201);
    EXPECT_TRUE(minimal.body.empty());
    // Removes the test's rows so later tests see the to-dos as seeded.
    db_->exec("DELETE FROM rt_project_todos WHERE title IN ('Neu', 'X1', 'X2')");
}

TEST_F(RestSuite, EveryFilterOperator)
{
    struct Case {
        std::string query;
        Names names;
    };
    // Expected names are sorted, since field_of sorts. Garage has a NULL budget, so every
    // comparison on budget leaves it out: status=eq.offen&budget=gt.10 yields only Dach. like.*a*
    // matches Dach and Garage but not Keller. Quoting keeps the comma and parentheses of
    // "Garage,(1)" inside one value. in.() matches nothing.
    // not.and(status.eq.offen,budget.is.null) holds for Dach (budget 1000) and Keller (status
    // fertig) but not for Garage. %22 decodes to a quote, and Keller%2C decodes to "Keller," which
    // matches no row.
    const std::vector<Case> cases = {
        {"name=eq.Dach", {"Dach"}},
        {"name=neq.Dach", {"Garage,(1)", "Keller"}},
        {"budget=gt.1000", {"Keller"}},
        {"budget=gte.1000", {"Dach", "Keller"}},
        {"budget=lt.2500.5", {"Dach"}},
        {"budget=lte.2500.5", {"Dach", "Keller"}},
        {"starts_on=gte.2026-02-01", {"Keller"}},
        {"name=like.*a*", {"Dach", "Garage,(1)"}},
        {"name=like.K*", {"Keller"}},
        {"name=ilike.k*", {"Keller"}},
        {"name=in.(Dach,Keller)", {"Dach", "Keller"}},
        {"name=in.(\"Garage,(1)\",Nichts)", {"Garage,(1)"}},
        {"name=in.()", {}},
        {"budget=is.null", {"Garage,(1)"}},
        {"budget=not.is.null", {"Dach", "Keller"}},
        {"name=not.eq.Dach", {"Garage,(1)", "Keller"}},
        {"name=not.in.(Dach,Keller)", {"Garage,(1)"}},
        {"name=not.like.*a*", {"Keller"}},
        {"status=eq.offen&budget=gt.10", {"Dach"}},
        {"budget=gte.1000&budget=lte.2000", {"Dach"}},
        {"or=(name.eq.Dach,name.eq.Keller)", {"Dach", "Keller"}},
        {"or=(budget.gt.2000,and(status.eq.offen,budget.is.null))", {"Garage,(1)", "Keller"}},
        {"and=(status.eq.offen,or(name.eq.Dach,name.eq.Keller))", {"Dach"}},
        {"not.or=(name.eq.Dach,name.eq.Keller)", {"Garage,(1)"}},
        {"or=(name.eq.\"Garage,(1)\",note.eq.nass)", {"Garage,(1)", "Keller"}},
        {"or=(name.in.(Dach,\"Garage,(1)\"),budget.gt.2000)", {"Dach", "Garage,(1)", "Keller"}},
        {"or=(not.and(status.eq.offen,budget.is.null),name.eq.Dach)", {"Dach", "Keller"}},
        {"note=eq.Tor%20%22alt%22", {"Garage,(1)"}},
        {"name=eq.Keller%2C", {}},
        {"deleted_at=is.null&name=neq.Dach", {"Garage,(1)", "Keller"}},
    };
    for (const auto &c : cases) {
        auto r = server_->request("GET", "/rest/v1/rt_projects?select=name&" + c.query, {}, token_a);
        // The query is part of the message, so a failing case shows which one it was.
        ASSERT_EQ(r.status, 200) << c.query << ": " << r.body;
        EXPECT_EQ(field_of(r, "name"), c.names) << c.query;
    }
}

TEST_F(RestSuite, SelectAliasesAndOrder)
{
    // budget.desc.nullslast puts Keller (2500.5), then Dach (1000), then Garage (NULL) last; the
    // alias titel replaces the key name.
    auto r = server_->request("GET", "/rest/v1/rt_projects?select=titel:name,budget&order=budget.desc.nullslast,name",
                              {}, token_a);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(field_of(r, "titel", false), (Names{"Keller", "Dach", "Garage,(1)"}));
    EXPECT_FALSE(r.json().as_array()[0].as_object().contains("name"));

    // nullsfirst moves the NULL budget of Garage to the front.
    r = server_->request("GET", "/rest/v1/rt_projects?select=name&order=budget.asc.nullsfirst", {}, token_a);
    EXPECT_EQ(field_of(r, "name", false), (Names{"Garage,(1)", "Dach", "Keller"}));
    // select=* also returns organization_id and deleted_at, columns that the CREATE TABLE in the
    // fixture does not list.
    r = server_->request("GET", "/rest/v1/rt_projects?select=*&order=name.desc&limit=1", {}, token_a);
    auto row = r.json().as_array().at(0).as_object();
    EXPECT_EQ(row.at("name").as_string(), "Keller");
    EXPECT_TRUE(row.contains("organization_id"));
    EXPECT_TRUE(row.contains("deleted_at"));
}

TEST_F(RestSuite, EmbeddingBothWaysUnderRls)
{
    // One-to-rt_many as an array, with filter and order inside; B's to-do on A's project stays hidden.
    auto r = server_->request(
        "GET",
        "/rest/v1/"
        "rt_projects?select=name,rt_project_todos(title,position)&rt_project_todos.order=position.desc&order=name",
        {}, token_a);
    ASSERT_EQ(r.status, 200) << r.body;
    // Parents come in name order: Dach, Garage, Keller. Dach's visible to-dos are Ziegel bestellen
    // (position 2) and Gerüst (1); B-Geheimnis at position 3 belongs to B and is left out, so
    // position.desc gives exactly those two in that order.
    auto rows = r.json().as_array();
    ASSERT_EQ(rows.size(), 3u);
    auto dach = rows[0].as_object();
    EXPECT_EQ(dach.at("name").as_string(), "Dach");
    auto todos = dach.at("rt_project_todos").as_array();
    ASSERT_EQ(todos.size(), 2u) << r.body;
    EXPECT_EQ(todos[0].as_object().at("title").as_string(), "Ziegel bestellen");
    EXPECT_EQ(todos[1].as_object().at("title").as_string(), "Gerüst");
    // A parent without children gets an empty array, not null.
    EXPECT_TRUE(rows[1].as_object().at("rt_project_todos").as_array().empty()); // Garage

    // A filter on the embedded resource narrows only the children: Dach is still returned, with
    // just Gerüst.
    r = server_->request("GET",
                         "/rest/v1/rt_projects?select=*,rt_project_todos(*)&rt_project_todos.done=eq.true&name=eq.Dach",
                         {}, token_a);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().as_array()[0].as_object().at("rt_project_todos").as_array().size(), 1u);

    // Many-to-one as an object with an alias; a category of B reads as null.
    r = server_->request("GET",
                         "/rest/v1/rt_wiki_articles?select=title,category:rt_wiki_categories(name,color)&order=title",
                         {}, token_a);
    // Rows in title order: Helmpflicht, Ohne Kategorie, Querverweis.
    ASSERT_EQ(r.status, 200) << r.body;
    rows = r.json().as_array();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].as_object().at("title").as_string(), "Helmpflicht");
    EXPECT_EQ(rows[0].as_object().at("category").as_object().at("name").as_string(), "Sicherheit");
    EXPECT_TRUE(rows[1].as_object().at("category").is_null()); // Ohne Kategorie
    EXPECT_TRUE(rows[2].as_object().at("category").is_null()); // Querverweis to B

    // To-do up to its project, and by key column name; !inner drops parents without match.
    r = server_->request("GET", "/rest/v1/rt_project_todos?select=title,rt_projects(name)&title=eq.Pumpe", {}, token_a);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().as_array()[0].as_object().at("rt_projects").as_object().at("name").as_string(), "Keller");
    // Embedding by the foreign key column project_id finds the same relationship, with the result
    // renamed p.
    r = server_->request("GET", "/rest/v1/rt_project_todos?select=title,p:project_id(name)&title=eq.Pumpe", {},
                         token_a);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().as_array()[0].as_object().at("p").as_object().at("name").as_string(), "Keller");
    // With !inner only projects having an undone visible to-do remain: Dach has Ziegel bestellen,
    // Keller has Pumpe, Garage has none and is dropped.
    r = server_->request(
        "GET", "/rest/v1/rt_projects?select=name,rt_project_todos!inner(title)&rt_project_todos.done=eq.false", {},
        token_a);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(field_of(r, "name"), (Names{"Dach", "Keller"}));

    // Through a view that keeps the key columns.
    r = server_->request("GET", "/rest/v1/rt_projects_sichtbar?select=name,rt_project_todos(title)&name=eq.Keller", {},
                         token_a);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().as_array()[0].as_object().at("rt_project_todos").as_array().size(), 1u);

    // Unknown relationship and a filter on something not embedded.
    EXPECT_EQ(server_->request("GET", "/rest/v1/rt_projects?select=name,rt_wiki_articles(title)", {}, token_a).status,
              400);
    auto bad = server_->request("GET", "/rest/v1/rt_projects?select=name&rt_project_todos.done=eq.true", {}, token_a);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json().at("code").as_string(), "PGRST108");
}

TEST_F(RestSuite, CountsRangesAndSingleObject)
{
    // With count=exact and a limit below the total the answer is 206 Partial Content with range
    // 0-1 of 3.
    auto r = server_->request("GET", "/rest/v1/rt_projects?select=name&order=name&limit=2", {}, token_a,
                              {{"Prefer", "count=exact"}});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-range"), "0-1/3");
    r = server_->request("GET", "/rest/v1/rt_projects?select=name&order=name&limit=2&offset=2", {}, token_a,
                         {{"Prefer", "count=exact"}});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-range"), "2-2/3");
    EXPECT_EQ(field_of(r, "name"), (Names{"Keller"}));
    // A Range header with no count: 200, and * as total.
    r = server_->request("GET", "/rest/v1/rt_projects?select=name&order=name", {}, token_a,
                         {{"Range-Unit", "items"}, {"Range", "1-1"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(field_of(r, "name"), (Names{"Garage,(1)"}));
    EXPECT_EQ(r.header("content-range"), "1-1/*");
    // When the returned rows cover the whole count the status stays 200.
    r = server_->request("GET", "/rest/v1/rt_projects?select=name", {}, token_a, {{"Prefer", "count=exact"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-range"), "0-2/3");
    // No rows: the range part is * and the total 0.
    r = server_->request("GET", "/rest/v1/rt_projects?select=name&name=eq.Nichts", {}, token_a,
                         {{"Prefer", "count=exact"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-range"), "*/0");
    EXPECT_EQ(r.body, "[]");
    // HEAD: headers only, count included.
    r = server_->request("HEAD", "/rest/v1/rt_projects?select=id", {}, token_a, {{"Prefer", "count=exact"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-range"), "0-2/3");
    EXPECT_TRUE(r.body.empty());
    // Offset past the end with a count.
    r = server_->request("GET", "/rest/v1/rt_projects?offset=10", {}, token_a, {{"Prefer", "count=exact"}});
    EXPECT_EQ(r.status, 416);

    // This Accept type asks for a single object instead of an array.
    const Headers one = {{"Accept", "application/vnd.pgrst.object+json"}};
    r = server_->request("GET", "/rest/v1/rt_projects?select=name&name=eq.Dach", {}, token_a, one);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().as_object().at("name").as_string(), "Dach");
    // Zero rows (Nichts) and two rows (status offen: Dach and Garage) both break the single-object
    // rule.
    for (const char *q : {"name=eq.Nichts", "status=eq.offen"}) {
        r = server_->request("GET", std::string("/rest/v1/rt_projects?select=name&") + q, {}, token_a, one);
        EXPECT_EQ(r.status, 406) << q;
        EXPECT_EQ(r.json().at("code").as_string(), "PGRST116");
    }
    // A write asking for one object that touches two rows is rolled back.
    r = server_->request("PATCH", "/rest/v1/rt_projects?status=eq.offen", R"({"note":"zwei"})", token_a,
                         {{"Accept", "application/vnd.pgrst.object+json"}, {"Prefer", "return=representation"}});
    EXPECT_EQ(r.status, 406);
    // Both offen projects matched, so no row may keep the note.
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM rt_projects WHERE note = 'zwei'"), "0");
}

TEST_F(RestSuite, NoRowCapBelowTheRequestedRange)
{
    db_->exec(
        "CREATE TABLE public.rt_many (n int PRIMARY KEY); INSERT INTO public.rt_many SELECT generate_series(1, 2500); "
        "GRANT SELECT ON public.rt_many TO authenticated; NOTIFY pgrst, 'reload schema';");
    wait_for_table("rt_many");
    // 1000 rows from offset 1000 come back complete, shown as range 1000-1999.
    auto r = server_->request("GET", "/rest/v1/rt_many?select=n&order=n&offset=1000&limit=1000", {}, token_a);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json().as_array().size(), 1000u);
    EXPECT_EQ(r.header("content-range"), "1000-1999/*");
    // Only rows 2001..2500 exist in the asked range 2000-2999, so 500 rows come back.
    r = server_->request("GET", "/rest/v1/rt_many?select=n&order=n", {}, token_a, {{"Range", "2000-2999"}});
    EXPECT_EQ(r.json().as_array().size(), 500u);
}

TEST_F(RestSuite, WritesUpdatesDeletesAndUpserts)
{
    const std::string org = kOrgA;
    // Upsert, merge: the existing row changes, the new one is inserted.
    auto r = server_->request(
        "POST", "/rest/v1/rt_wiki_categories?on_conflict=id",
        R"([{"id":"aaaaaaaa-3333-0000-0000-000000000001","organization_id":")" + org
            + R"(","name":"Sicherheit","color":"gelb"},{"id":"aaaaaaaa-3333-0000-0000-000000000009","organization_id":")"
            + org + R"(","name":"Neu","color":"grün"}])",
        token_a, {{"Prefer", "resolution=merge-duplicates,return=representation"}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json().as_array().size(), 2u);
    EXPECT_EQ(db_->scalar("SELECT color FROM rt_wiki_categories WHERE name = 'Sicherheit'"), "gelb");
    // Upsert, ignore: the existing row stays, nothing returned for it.
    r = server_->request("POST", "/rest/v1/rt_wiki_categories",
                         R"({"id":"aaaaaaaa-3333-0000-0000-000000000001","organization_id":")" + org
                             + R"(","name":"Sicherheit","color":"schwarz"})",
                         token_a, {{"Prefer", "resolution=ignore-duplicates,return=representation"}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.body, "[]");
    EXPECT_EQ(db_->scalar("SELECT color FROM rt_wiki_categories WHERE name = 'Sicherheit'"), "gelb");
    // Without resolution the duplicate key is a conflict.
    r = server_->request(
        "POST", "/rest/v1/rt_wiki_categories",
        R"({"id":"aaaaaaaa-3333-0000-0000-000000000001","organization_id":")" + org + R"(","name":"X"})", token_a);
    // 23505 is PostgreSQL's unique violation, mapped to 409; its message text is passed on.
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json().at("code").as_string(), "23505");
    EXPECT_NE(std::string(r.json().at("message").as_string()).find("violates"), std::string::npos);

    // missing=default with columns=: absent keys take the column default, not NULL.
    r = server_->request("POST", "/rest/v1/rt_project_todos?columns=organization_id,project_id,title,done",
                         R"([{"organization_id":")" + org + R"(","project_id":")" + kProjGarage
                             + R"(","title":"M1"},{"organization_id":")" + org + R"(","project_id":")" + kProjGarage
                             + R"(","title":"M2","done":true,"ignored":1}])",
                         token_a, {{"Prefer", "missing=default,return=representation"}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(
        db_->scalar(
            "SELECT string_agg(title || '=' || done, ',' ORDER BY title) FROM rt_project_todos WHERE title LIKE 'M_'"),
        "M1=false,M2=true");

    // Update with filters, representation with an embedded parent.
    r = server_->request("PATCH", "/rest/v1/rt_project_todos?title=in.(M1,M2)&select=title,done,rt_projects(name)",
                         R"({"done":true,"position":7})", token_a, {{"Prefer", "return=representation"}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto rows = r.json().as_array();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].as_object().at("rt_projects").as_object().at("name").as_string(), "Garage,(1)");
    // Without return=representation a PATCH answers 204 and no body.
    r = server_->request("PATCH", "/rest/v1/rt_project_todos?title=eq.M1", R"({"position":8})", token_a);
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(db_->scalar("SELECT position FROM rt_project_todos WHERE title = 'M1'"), "8");
    // Nothing to write: an empty object reports the matching rows unchanged, an empty list
    // inserts nothing (both once sent values the statement did not use and failed with 503).
    r = server_->request("PATCH", "/rest/v1/rt_project_todos?title=eq.M1&select=title,position", "{}", token_a,
                         {{"Prefer", "return=representation"}});
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.json().as_array().size(), 1u);
    EXPECT_EQ(r.json().as_array()[0].as_object().at("position").to_number<int>(), 8);
    r = server_->request("POST", "/rest/v1/rt_project_todos", "[]", token_a, {{"Prefer", "return=representation"}});
    EXPECT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.body, "[]");

    // Delete with filters.
    r = server_->request("DELETE", "/rest/v1/rt_project_todos?title=like.M*", {}, token_a,
                         {{"Prefer", "return=representation"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json().as_array().size(), 2u);
    // Removes the category inserted by the upsert above.
    r = server_->request("DELETE", "/rest/v1/rt_wiki_categories?id=eq.aaaaaaaa-3333-0000-0000-000000000009", {},
                         token_a);
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM rt_wiki_categories WHERE name = 'Neu'"), "0");
    // Soft delete stamps deleted_by from the session.
    r = server_->request("PATCH", std::string("/rest/v1/rt_projects?id=eq.") + kProjGarage,
                         R"({"deleted_at":"2026-12-01T10:00:00Z","deleted_by":")" + std::string(kUserB) + R"("})",
                         token_a);
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(db_->scalar(std::string("SELECT deleted_by FROM rt_projects WHERE id = '") + kProjGarage + "'"), kUserA);
    // Restores Garage so later tests see it as seeded.
    db_->exec(std::string("UPDATE rt_projects SET deleted_at = NULL WHERE id = '") + kProjGarage + "'");
}

TEST_F(RestSuite, FunctionsByNamedArguments)
{
    // A scalar result is returned as a bare JSON value, here 3.
    auto r = server_->request("POST", "/rest/v1/rpc/rt_project_count",
                              std::string(R"({"p_org_id":")") + kOrgA + R"("})", token_a);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "3");
    // RLS holds inside functions run as the caller.
    r = server_->request("POST", "/rest/v1/rpc/rt_project_count", std::string(R"({"p_org_id":")") + kOrgB + R"("})",
                         token_a);
    EXPECT_EQ(r.body, "0");
    // Set-returning function with default argument, filter and order on its rows.
    r = server_->request("POST", "/rest/v1/rpc/rt_projects_with_status?select=name&order=name.desc", "{}", token_a);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(field_of(r, "name", false), (Names{"Garage,(1)", "Dach"}));
    // Query filters apply to the rows the function returns.
    r = server_->request("POST", "/rest/v1/rpc/rt_projects_with_status?name=like.D*", R"({"p_status":"offen"})",
                         token_a);
    EXPECT_EQ(field_of(r, "name"), (Names{"Dach"}));
    // Array argument from a JSON array.
    r = server_->request("POST", "/rest/v1/rpc/rt_touch",
                         std::string(R"({"p_ids":[")") + kProjDach + R"(",")" + kProjFremd + R"("]})", token_a);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM rt_projects WHERE note = 'touched'"), "1");
    db_->exec("UPDATE rt_projects SET note = NULL WHERE note = 'touched'");
    // Unknown function or argument names.
    r = server_->request("POST", "/rest/v1/rpc/rt_project_count", R"({"org":"x"})", token_a);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json().at("code").as_string(), "PGRST202");
    EXPECT_EQ(server_->request("POST", "/rest/v1/rpc/nichts", "{}", token_a).status, 404);
}

TEST_F(RestSuite, ErrorClasses)
{
    struct Case {
        std::string method, target, body, token;
        Headers headers;
        int status;
        std::string code;
    };
    const std::string a = token_a;
    const std::string expired = server_->mint(kUserA, "authenticated", -10);
    // A token claiming the postgres role must be refused, as its case below expects.
    const std::string bad_role = server_->mint(kUserA, "postgres");
    std::string forged = a;
    // Changes a character three from the end of the signature, always to a different letter;
    // unlike the last character of base64url, all its bits belong to signature bytes.
    forged[forged.size() - 3] = forged[forged.size() - 3] == 'A' ? 'B' : 'A';
    // Well-formed and unexpired, but signed with a different secret.
    const std::string other_key = [&] {
        boost::json::object c;
        c["sub"] = kUserA;
        c["role"] = "authenticated";
        c["exp"] = jwt::now_seconds() + 100;
        return jwt::sign_hs256(c, "another-secret-another-secret-another-secret");
    }();
    // An unsigned token claiming service_role; the empty third part has no signature.
    const std::string alg_none = jwt::base64url_encode(R"({"alg":"none","typ":"JWT"})") + "."
                                 + jwt::base64url_encode(R"({"sub":"x","role":"service_role","exp":9999999999})") + ".";
    const std::string todo_of = std::string(R"({"organization_id":")") + kOrgA + R"(","project_id":")";
    // Five-letter codes such as 42703 (undefined column), 22P02 (invalid input), 23503 (foreign
    // key), 23502 (not null), 42501 (privilege) and P0001 (RAISE) come from PostgreSQL; PGRST
    // codes come from the server. %ZZ, %C3%28 and %00 are a bad escape, invalid UTF-8 and a NUL
    // byte. Without a ?, "rt_projects&select=name" is read as a table name, hence 404. The request
    // with an empty token runs without a user, so the same RLS refusal becomes 401.
    const std::vector<Case> cases = {
        {"GET", "/rest/v1/nichts", "", a, {}, 404, "PGRST205"},
        {"GET", "/rest/v1/rt_projects%ZZ", "", a, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/rt_projects&select=name", "", a, {}, 404, "PGRST205"},
        {"GET", "/rest/v1/rt_projects?select=nichts", "", a, {}, 400, "42703"},
        {"GET", "/rest/v1/rt_projects?nichts=eq.1", "", a, {}, 400, "42703"},
        {"GET", "/rest/v1/rt_projects?name=foo.1", "", a, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/rt_projects?name=eq", "", a, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/rt_projects?or=(name.eq.1", "", a, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/rt_projects?select=name,rt_project_todos(title", "", a, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/rt_projects?order=name.sideways", "", a, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/rt_projects?limit=-1", "", a, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/rt_projects?name=eq.%ZZ", "", a, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/rt_projects?name=eq.%C3%28", "", a, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/rt_projects?name=eq.%00", "", a, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/rt_projects?budget=eq.viel", "", a, {}, 400, "22P02"},
        {"GET", "/rest/v1/rt_projects?select=name::regclass", "", a, {}, 400, "PGRST100"},
        {"POST", "/rest/v1/rt_projects", "{\"name\":", a, {}, 400, "PGRST102"},
        {"POST", "/rest/v1/rt_projects", "{\"name\":\"\xC3\x28\"}", a, {}, 400, "PGRST102"},
        {"POST", "/rest/v1/rt_projects", "42", a, {}, 400, "PGRST102"},
        {"POST", "/rest/v1/rt_projects", R"({"nichts":1})", a, {}, 400, "PGRST204"},
        {"POST",
         "/rest/v1/rt_project_todos",
         todo_of + R"(00000000-0000-0000-0000-000000000000","title":"x"})",
         a,
         {},
         409,
         "23503"},
        {"POST",
         "/rest/v1/rt_projects",
         R"({"name":null,"organization_id":")" + std::string(kOrgA) + "\"}",
         a,
         {},
         400,
         "23502"},
        // Another Organisation's id: RLS refuses (403 with a token, 401 without).
        {"POST",
         "/rest/v1/rt_projects",
         R"({"name":"x","organization_id":")" + std::string(kOrgB) + "\"}",
         a,
         {},
         403,
         "42501"},
        {"POST",
         "/rest/v1/rt_projects",
         R"({"name":"x","organization_id":")" + std::string(kOrgA) + "\"}",
         "",
         {},
         401,
         "42501"},
        {"GET", "/rest/v1/rt_projects", "", "", {}, 401, "42501"},
        {"POST", "/rest/v1/rpc/rt_refuse", R"({"p_message":"Monat ist abgeschlossen"})", a, {}, 400, "P0001"},
        {"PUT", "/rest/v1/rt_projects", "{}", a, {}, 405, "PGRST117"},
        // Reads run in a read-only transaction.
        {"GET", "/rest/v1/rt_bumping", "", a, {}, 405, "25006"},
        {"GET", "/rest/v1/rt_projects", "", expired, {}, 401, "PGRST303"},
        {"GET", "/rest/v1/rt_projects", "", forged, {}, 401, "PGRST301"},
        {"GET", "/rest/v1/rt_projects", "", other_key, {}, 401, "PGRST301"},
        {"GET", "/rest/v1/rt_projects", "", alg_none, {}, 401, "PGRST301"},
        {"GET", "/rest/v1/rt_projects", "", bad_role, {}, 401, "PGRST301"},
        {"GET", "/rest/v1/rt_projects", "", "not-a-token", {}, 401, "PGRST301"},
    };
    for (const auto &c : cases) {
        auto r = server_->request(c.method, c.target, c.body, c.token, c.headers);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body << ": " << r.body;
        // The code is checked only when the status matched, so a wrong status is reported once; an
        // empty expected code skips the body checks.
        if (r.status == c.status && !c.code.empty()) {
            auto j = r.json().as_object();
            EXPECT_EQ(j.at("code").as_string(), c.code) << c.target << ": " << r.body;
            EXPECT_TRUE(j.contains("message") && j.contains("details") && j.contains("hint")) << r.body;
        }
    }
    // The RLS refusal carries the words the app's conflict list looks for.
    auto r = server_->request("POST", "/rest/v1/rt_projects",
                              R"({"name":"x","organization_id":")" + std::string(kOrgB) + "\"}", a);
    // The message keeps PostgreSQL's row-level security wording.
    EXPECT_NE(std::string(r.json().at("message").as_string()).find("row-level security"), std::string::npos);

    // API key: missing, wrong, or in the query string.
    EXPECT_EQ(server_->raw("GET", "/rest/v1/rt_projects").status, 401);
    EXPECT_EQ(server_->raw("GET", "/rest/v1/rt_projects", {}, {{"apikey", "falsch"}}).status, 401);
    // The apikey may also come from the query string.
    auto q = server_->raw("GET", "/rest/v1/rt_projects?select=name&apikey=" + server_->anon_key, {},
                          {{"Authorization", "Bearer " + a}});
    EXPECT_EQ(q.status, 200) << q.body;
    // The service key bypasses RLS.
    auto s = server_->raw("GET", "/rest/v1/rt_projects?select=name", {},
                          {{"apikey", server_->anon_key}, {"Authorization", "Bearer " + server_->service_key}});
    // All four projects, Fremd included, show that the service key is not limited by RLS.
    EXPECT_EQ(s.json().as_array().size(), 4u);

    // A body over the limit is refused before it is read.
    std::string huge(51u * 1024 * 1024, ' ');
    auto big = server_->request("POST", "/rest/v1/rt_projects", huge, a);
    EXPECT_EQ(big.status, 413);

    // Nothing of the token or keys in the log.
    auto log = server_->log();
    // The part after the last dot is the token's signature; neither it nor either key may appear
    // anywhere in the log.
    EXPECT_EQ(log.find(a.substr(a.rfind('.') + 1)), std::string::npos);
    EXPECT_EQ(log.find(server_->anon_key), std::string::npos);
    EXPECT_EQ(log.find(server_->service_key), std::string::npos);
}

// Bodies are read as JSON only: a body declared as another type is refused before anything is
// written; no Content-Type counts as JSON.
TEST_F(RestSuite, BodiesMustBeDeclaredAsJson)
{
    struct Case {
        const char *method;
        std::string target, body;
        const char *type; // nullptr: no Content-Type header
        int status;
    };
    const std::string category = std::string(R"({"organization_id":")") + kOrgA + R"(","name":"Typ-Test"})";
    const std::string dach = "/rest/v1/rt_projects?id=eq." + std::string(kProjDach);
    const std::string count = std::string(R"({"p_org_id":")") + kOrgA + R"("})";
    // The two 201 cases each insert a Typ-Test category, which is why two are counted afterwards.
    // The media type matches regardless of case and with a charset parameter.
    const Case cases[] = {
        {"POST", "/rest/v1/rt_wiki_categories", category, "text/plain", 415},
        {"POST", "/rest/v1/rt_wiki_categories", category, "text/plain;charset=UTF-8", 415},
        {"POST", "/rest/v1/rt_wiki_categories", category, "application/x-www-form-urlencoded", 415},
        {"POST", "/rest/v1/rt_wiki_categories", category, "text/csv", 415},
        {"PATCH", dach, R"({"note":"als Text"})", "text/plain", 415},
        {"POST", "/rest/v1/rpc/rt_project_count", count, "text/plain", 415},
        {"POST", "/rest/v1/rt_wiki_categories", category, "Application/JSON; charset=utf-8", 201},
        {"POST", "/rest/v1/rt_wiki_categories", category, nullptr, 201},
        {"POST", "/rest/v1/rpc/rt_project_count", count, "application/json", 200},
    };
    for (const auto &c : cases) {
        // raw is used so that exactly these headers go out and the Content-Type is set or left out
        // as the case says.
        Headers h{{"apikey", server_->anon_key}, {"Authorization", "Bearer " + token_a}};
        if (c.type)
            h.emplace_back("Content-Type", c.type);
        auto r = server_->raw(c.method, c.target, c.body, h);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " as " << (c.type ? c.type : "-") << ": "
                                      << r.body;
        if (c.status == 415 && r.status == 415) {
            EXPECT_EQ(r.json().as_object().at("code").as_string(), "PGRST107") << r.body;
        }
    }
    // Only the two accepted requests wrote; the refused PATCH left no note.
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM rt_wiki_categories WHERE name = 'Typ-Test'"), "2");
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM rt_projects WHERE note = 'als Text'"), "0");
    // Removes the categories so later tests see the seed.
    db_->exec("DELETE FROM rt_wiki_categories WHERE name = 'Typ-Test'");
}

TEST_F(RestSuite, OrganisationsCannotReachEachOther)
{
    const std::string fremd = kProjFremd;
    // Reads: direct, by id, by filter, by or, via embedding from either side, count.
    for (std::string q : std::vector<std::string>{
             "/rest/v1/rt_projects?id=eq." + fremd, "/rest/v1/rt_projects?name=eq.Fremd",
             "/rest/v1/rt_projects?or=(name.eq.Fremd,organization_id.eq." + std::string(kOrgB) + ")",
             "/rest/v1/rt_project_todos?title=like.B-*",
             "/rest/v1/rt_project_todos?select=title,rt_projects(name)&project_id=eq." + fremd,
             "/rest/v1/rt_wiki_categories?organization_id=eq." + std::string(kOrgB)}) {
        auto r = server_->request("GET", q, {}, token_a, {{"Prefer", "count=exact"}});
        ASSERT_EQ(r.status, 200) << q << r.body;
        EXPECT_EQ(r.body, "[]") << q;
        EXPECT_EQ(r.header("content-range"), "*/0") << q;
    }
    // B's to-do titles start with B-, so neither the embedded children nor the parents may show
    // any of B's data.
    auto r = server_->request("GET", "/rest/v1/rt_projects?select=name,rt_project_todos(title)", {}, token_a);
    EXPECT_EQ(r.body.find("B-"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("Fremd"), std::string::npos);

    // Writes: update, delete, upsert onto B's id, moving a row to B.
    r = server_->request("PATCH", "/rest/v1/rt_projects?id=eq." + fremd, R"({"note":"von A"})", token_a,
                         {{"Prefer", "return=representation"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[]");
    // 204 although nothing is deleted; the check on Fremd below proves it.
    r = server_->request("DELETE", "/rest/v1/rt_projects?name=eq.Fremd", {}, token_a);
    EXPECT_EQ(r.status, 204);
    // Any non-2xx answer will do: the upsert onto B's id must not take the row over.
    r = server_->request("POST", "/rest/v1/rt_projects",
                         R"({"id":")" + fremd + R"(","organization_id":")" + std::string(kOrgA)
                             + R"(","name":"Gekapert"})",
                         token_a, {{"Prefer", "resolution=merge-duplicates"}});
    EXPECT_NE(r.status / 100, 2) << r.body;
    // Moving A's row to B fails the policy check on the new row, hence 403.
    r = server_->request("PATCH", std::string("/rest/v1/rt_projects?id=eq.") + kProjDach,
                         R"({"organization_id":")" + std::string(kOrgB) + R"("})", token_a);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(db_->scalar("SELECT name || '|' || coalesce(note, '-') FROM rt_projects WHERE id = '" + fremd + "'"),
              "Fremd|geheim");
    EXPECT_EQ(db_->scalar(std::string("SELECT organization_id FROM rt_projects WHERE id = '") + kProjDach + "'"),
              kOrgA);

    // B sees its own.
    r = server_->request("GET", "/rest/v1/rt_projects?select=name", {}, token_b);
    // The same data seen through B's token holds only Fremd.
    EXPECT_EQ(field_of(r, "name"), (Names{"Fremd"}));
}

TEST_F(RestSuite, WritesWithoutFilterOnlyForTheService)
{
    // No row policy on this table: only the filter rule stands between a client and every row.
    db_->exec("CREATE TABLE public.rt_unfiltered (id int PRIMARY KEY, label text);"
              "INSERT INTO public.rt_unfiltered VALUES (1, 'a'), (2, 'b');"
              "GRANT ALL ON public.rt_unfiltered TO authenticated, service_role; NOTIFY pgrst, 'reload schema';");
    wait_for_table("rt_unfiltered");
    struct Case {
        std::string method, query;
    };
    // select, order and limit are not filters, so these writes still count as unfiltered.
    const std::vector<Case> refused = {
        {"PATCH", ""},
        {"DELETE", ""},
        {"PATCH", "?select=id&order=id"},
        {"DELETE", "?limit=1"},
    };
    for (const auto &c : refused) {
        auto r = server_->request(c.method, "/rest/v1/rt_unfiltered" + c.query,
                                  c.method == "PATCH" ? R"({"label":"alle"})" : "", token_a);
        ASSERT_EQ(r.status, 400) << c.method << c.query << r.body;
        EXPECT_EQ(r.json().at("code").as_string(), "21000") << c.method << c.query;
        // The error code is 21000, and the message must contain "ohne Filter".
        EXPECT_NE(r.json().at("message").as_string().find("ohne Filter"), std::string::npos) << r.body;
    }
    // None of the refused requests changed a row.
    EXPECT_EQ(db_->scalar("SELECT string_agg(label, ',' ORDER BY id) FROM rt_unfiltered"), "a,b");

    // A filter that matches every row is the caller's explicit choice.
    auto r = server_->request("PATCH", "/rest/v1/rt_unfiltered?id=gt.0", R"({"label":"c"})", token_a);
    EXPECT_EQ(r.status, 204) << r.body;
    // The service may change all rows at once.
    r = server_->request("PATCH", "/rest/v1/rt_unfiltered", R"({"label":"d"})", server_->service_key);
    EXPECT_EQ(r.status, 204) << r.body;
    EXPECT_EQ(db_->scalar("SELECT string_agg(label, ',' ORDER BY id) FROM rt_unfiltered"), "d,d");
    r = server_->request("DELETE", "/rest/v1/rt_unfiltered", {}, server_->service_key);
    EXPECT_EQ(r.status, 204) << r.body;
    EXPECT_EQ(db_->scalar("SELECT count(*) FROM rt_unfiltered"), "0");
}

TEST_F(RestSuite, TableCreatedByHandIsServedAfterNotify)
{
    // Before the table exists the path is unknown.
    auto r = server_->request("GET", "/rest/v1/rt_handmade", {}, token_a);
    EXPECT_EQ(r.status, 404);
    db_->exec("CREATE TABLE public.rt_handmade (id int PRIMARY KEY, label text); INSERT INTO public.rt_handmade VALUES "
              "(1, 'x');"
              "GRANT SELECT ON public.rt_handmade TO authenticated; NOTIFY pgrst, 'reload schema';");
    wait_for_table("rt_handmade");
    r = server_->request("GET", "/rest/v1/rt_handmade?select=label", {}, token_a);
    EXPECT_EQ(r.body, R"([{"label":"x"}])");
}

TEST_F(RestSuite, KeepAliveAndConcurrentRequests)
{
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    // Eight threads of ten requests each give 80; ok is atomic because the threads count at the
    // same time.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 10; ++k)
                if (server_->request("GET", "/rest/v1/rt_projects?select=name", {}, token_a).status == 200)
                    ++ok;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 80);
}

} // namespace
} // namespace tarnel::test
