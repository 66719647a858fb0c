/*
 * Builds the shared database and server that the RestSuite tests run against. The schema SQL makes
 * tarnel.caller_organization_id() read membership from rt_members, creates four rt_ tables and
 * turns them into business tables, and adds a view, functions and seed rows for two Organisations.
 * It ends with a NOTIFY so the running server reloads its schema. SetUpTestSuite creates the
 * database, starts the server, runs the SQL and polls until the tables are served; SetUp then
 * mints one token per user for each test. Rows persist across tests, so a test that leaves changes
 * behind affects every test that runs after it.
 */
#pragma once
// Two Organisations with users, projects, to-dos and wiki articles under the standard
// Organisation rule. Membership comes from a stand-in table that tarnel.caller_organization_id()
// is pointed at, so the fixture works with or without the accounts tables; every name carries
// the prefix rt_ so it never collides with product tables.
#include <gtest/gtest.h>

#include <memory>

#include "support/test_server.hpp"

namespace tarnel::test {

// The seed SQL below repeats these ids as literals rather than using the constants, so changing
// one means changing the matching literal too.
inline const char *kOrgA = "aaaaaaaa-0000-0000-0000-000000000001";
inline const char *kOrgB = "bbbbbbbb-0000-0000-0000-000000000002";
inline const char *kUserA = "aaaaaaaa-1111-0000-0000-000000000001";
inline const char *kUserB = "bbbbbbbb-1111-0000-0000-000000000002";
inline const char *kProjDach = "aaaaaaaa-2222-0000-0000-000000000001";
inline const char *kProjKeller = "aaaaaaaa-2222-0000-0000-000000000002";
inline const char *kProjGarage = "aaaaaaaa-2222-0000-0000-000000000003";
inline const char *kProjFremd = "bbbbbbbb-2222-0000-0000-000000000001";

// The tables declare no id or organization_id, yet the seed inserts both, so they come from
// tarnel.make_business_table. That is why it must run on rt_projects before rt_project_todos is
// created, whose REFERENCES rt_projects(id) needs the column. caller_organization_id is SECURITY
// DEFINER so it reads rt_members whatever the caller's grants. The name 'Garage,(1)' and the note
// 'Tor "alt"' exercise quoting and escaping in filters. rt_bumping hides a write inside a view,
// and rt_slow sleeps on request.
inline const char *kSchemaSql = R"SQL(
CREATE TABLE public.rt_members (user_id uuid PRIMARY KEY, organization_id uuid NOT NULL);
CREATE OR REPLACE FUNCTION tarnel.caller_organization_id() RETURNS uuid
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
  SELECT organization_id FROM public.rt_members WHERE user_id = auth.uid()
$$;

CREATE TABLE public.rt_projects (name text NOT NULL, status text NOT NULL DEFAULT 'offen', budget numeric,
  starts_on date, note text, code text UNIQUE);
SELECT tarnel.make_business_table('public.rt_projects');
CREATE TABLE public.rt_project_todos (project_id uuid NOT NULL REFERENCES public.rt_projects(id), title text NOT NULL,
  done boolean NOT NULL DEFAULT false, position int);
SELECT tarnel.make_business_table('public.rt_project_todos');
CREATE TABLE public.rt_wiki_categories (name text NOT NULL, color text);
SELECT tarnel.make_business_table('public.rt_wiki_categories');
CREATE TABLE public.rt_wiki_articles (title text NOT NULL, category_id uuid REFERENCES public.rt_wiki_categories(id));
SELECT tarnel.make_business_table('public.rt_wiki_articles');
CREATE VIEW public.rt_projects_sichtbar WITH (security_invoker = true) AS
  SELECT id, organization_id, name, status FROM public.rt_projects WHERE deleted_at IS NULL;
GRANT SELECT ON public.rt_projects_sichtbar TO authenticated;

CREATE FUNCTION public.rt_project_count(p_org_id uuid) RETURNS bigint LANGUAGE sql STABLE AS
  $$ SELECT count(*) FROM public.rt_projects WHERE organization_id = p_org_id $$;
CREATE FUNCTION public.rt_projects_with_status(p_status text DEFAULT 'offen') RETURNS SETOF public.rt_projects
  LANGUAGE sql STABLE AS $$ SELECT * FROM public.rt_projects WHERE status = p_status $$;
CREATE FUNCTION public.rt_refuse(p_message text) RETURNS void LANGUAGE plpgsql AS
  $$ BEGIN RAISE EXCEPTION '%', p_message; END $$;
CREATE FUNCTION public.rt_touch(p_ids uuid[]) RETURNS int LANGUAGE sql AS
  $$ UPDATE public.rt_projects SET note = 'touched' WHERE id = ANY(p_ids) RETURNING 1 $$;
CREATE TABLE public.rt_counter (n int);
GRANT ALL ON public.rt_counter TO authenticated;
CREATE FUNCTION public.rt_bump() RETURNS int LANGUAGE sql AS $$ INSERT INTO public.rt_counter VALUES (1) RETURNING n $$;
CREATE VIEW public.rt_bumping AS SELECT public.rt_bump() AS n;
GRANT SELECT ON public.rt_bumping TO authenticated;
CREATE FUNCTION public.rt_slow(p_seconds float8) RETURNS text LANGUAGE sql AS $$ SELECT pg_sleep(p_seconds)::text || 'done' $$;

INSERT INTO public.rt_members VALUES ('aaaaaaaa-1111-0000-0000-000000000001', 'aaaaaaaa-0000-0000-0000-000000000001'),
  ('bbbbbbbb-1111-0000-0000-000000000002', 'bbbbbbbb-0000-0000-0000-000000000002');
INSERT INTO public.rt_projects (id, organization_id, name, status, budget, starts_on, note, code) VALUES
  ('aaaaaaaa-2222-0000-0000-000000000001', 'aaaaaaaa-0000-0000-0000-000000000001', 'Dach', 'offen', 1000, '2026-01-10', NULL, 'A-1'),
  ('aaaaaaaa-2222-0000-0000-000000000002', 'aaaaaaaa-0000-0000-0000-000000000001', 'Keller', 'fertig', 2500.5, '2026-03-01', 'nass', 'A-2'),
  ('aaaaaaaa-2222-0000-0000-000000000003', 'aaaaaaaa-0000-0000-0000-000000000001', 'Garage,(1)', 'offen', NULL, NULL, 'Tor "alt"', 'A-3'),
  ('bbbbbbbb-2222-0000-0000-000000000001', 'bbbbbbbb-0000-0000-0000-000000000002', 'Fremd', 'offen', 99, '2026-02-01', 'geheim', 'B-1');
INSERT INTO public.rt_project_todos (organization_id, project_id, title, done, position) VALUES
  ('aaaaaaaa-0000-0000-0000-000000000001', 'aaaaaaaa-2222-0000-0000-000000000001', 'Ziegel bestellen', false, 2),
  ('aaaaaaaa-0000-0000-0000-000000000001', 'aaaaaaaa-2222-0000-0000-000000000001', 'Gerüst', true, 1),
  ('aaaaaaaa-0000-0000-0000-000000000001', 'aaaaaaaa-2222-0000-0000-000000000002', 'Pumpe', false, 1),
  -- A row of B hanging on A's project: must never show up for A.
  ('bbbbbbbb-0000-0000-0000-000000000002', 'aaaaaaaa-2222-0000-0000-000000000001', 'B-Geheimnis', false, 3),
  ('bbbbbbbb-0000-0000-0000-000000000002', 'bbbbbbbb-2222-0000-0000-000000000001', 'B-Aufgabe', false, 1);
INSERT INTO public.rt_wiki_categories (id, organization_id, name, color) VALUES
  ('aaaaaaaa-3333-0000-0000-000000000001', 'aaaaaaaa-0000-0000-0000-000000000001', 'Sicherheit', 'rot'),
  ('bbbbbbbb-3333-0000-0000-000000000001', 'bbbbbbbb-0000-0000-0000-000000000002', 'B-Kategorie', 'blau');
INSERT INTO public.rt_wiki_articles (organization_id, title, category_id) VALUES
  ('aaaaaaaa-0000-0000-0000-000000000001', 'Helmpflicht', 'aaaaaaaa-3333-0000-0000-000000000001'),
  ('aaaaaaaa-0000-0000-0000-000000000001', 'Ohne Kategorie', NULL),
  -- Points at B's category: the embedded category must read as null for A.
  ('aaaaaaaa-0000-0000-0000-000000000001', 'Querverweis', 'bbbbbbbb-3333-0000-0000-000000000001');
NOTIFY pgrst, 'reload schema';
)SQL";

// One database and one server for a whole suite (starting them per test would be slow).
class RestSuite : public ::testing::Test {
protected:
    // With TARNEL_TEST_PG empty nothing is created; SetUp then skips every test, so no test
    // touches the null db_ or server_.
    static void SetUpTestSuite()
    {
        if (test_pg().empty())
            return;
        db_ = std::make_unique<TestDatabase>();
        // Migrate first so the fixture can use the helpers, then start serving.
        server_ = std::make_unique<TestServer>(db_->conninfo());
        db_->exec(kSchemaSql);
        // One NOTIFY at the end of kSchemaSql reloads the whole schema, so the last table created
        // serving 200 shows that the reload happened.
        wait_for_table("rt_wiki_articles");
    }
    static void TearDownTestSuite()
    {
        // The server goes first so it is stopped before the database it is connected to is
        // removed.
        server_.reset();
        db_.reset();
    }
    void SetUp() override
    {
        if (test_pg().empty())
            GTEST_SKIP() << "TARNEL_TEST_PG not set";
        // Tokens are minted anew for each test, so a test may change or use up its copy freely.
        token_a = server_->mint(kUserA);
        token_b = server_->mint(kUserB);
    }
    // Polls up to 200 × 25 ms = 5 s. limit=0 avoids fetching rows, and the service key keeps
    // grants and row policies from masking the table. FAIL() ends only this function, so the
    // caller goes on and its next request shows the failure again.
    static void wait_for_table(const std::string &t)
    {
        for (int i = 0; i < 200; ++i) {
            auto r = server_->request("GET", "/rest/v1/" + t + "?limit=0", {}, server_->service_key);
            if (r.status == 200)
                return;
            usleep(25000);
        }
        FAIL() << "table " << t << " not served\n" << server_->log();
    }

    // Static inline members give one database and one server shared by every test of the suite.
    static inline std::unique_ptr<TestDatabase> db_;
    static inline std::unique_ptr<TestServer> server_;
    std::string token_a, token_b;
};

} // namespace tarnel::test
