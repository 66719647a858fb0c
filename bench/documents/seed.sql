-- Benchmark data for the trash list (not a test, never run by CI).
--
--   psql "<superuser conninfo> dbname=<db>" -v org=<organisation id> -f bench/documents/seed.sql
--
-- For the Organisation given by id (it must exist): five more people (two foremen, three
-- members), 100 live projects and 20,000 rows in the trash: 1,000 projects, 12,000 diary
-- entries and 7,000 hints, deleted at scattered times within the last 29 days (so no purge
-- removes them) by the Organisation's people in turn. Runs in one transaction; a second run
-- adds as much again.
\set ON_ERROR_STOP on
\if :{?org}
\else
  \echo 'usage: psql ... -v org=<organisation id> -f bench/documents/seed.sql'
  \quit
\endif

BEGIN;
-- Bulk load: no per-row triggers (no flood of change notifications; the deleters are given here).
CREATE TEMP TABLE bench_people ON COMMIT DROP AS
SELECT gen_random_uuid() AS id, g AS n FROM generate_series(1, 5) g;
-- Profiles come from the sign-up trigger, so these inserts run before triggers are switched off.
INSERT INTO auth.users (id, email, raw_user_meta_data)
SELECT id, 'papierkorb-' || n || '-' || left(id::text, 8) || '@bench.example',
       jsonb_build_object('name', 'Kollege ' || n)
  FROM bench_people;
UPDATE public.profiles pr SET organization_id = :'org', role = CASE WHEN p.n <= 2 THEN 'polier' ELSE 'member' END
  FROM bench_people p WHERE pr.id = p.id;

SET LOCAL session_replication_role = replica;
CREATE TEMP TABLE bench_deleters ON COMMIT DROP AS
SELECT row_number() OVER (ORDER BY id) - 1 AS k, id FROM public.profiles WHERE organization_id = :'org';
\o /dev/null
SELECT set_config('bench.deleters', (SELECT count(*) FROM bench_deleters)::text, true);
\o

-- A deletion time within the last 29 days, scattered by the row number; its deleter in turn.
CREATE FUNCTION pg_temp.bench_deleted(g int) RETURNS timestamptz LANGUAGE sql AS
$$ SELECT now() - ((g::bigint * 7919) % (29 * 24 * 60) || ' minutes')::interval $$;
CREATE FUNCTION pg_temp.bench_deleter(g int) RETURNS uuid LANGUAGE sql AS
$$ SELECT id FROM bench_deleters WHERE k = g % current_setting('bench.deleters')::int $$;

CREATE TEMP TABLE bench_live ON COMMIT DROP AS
SELECT gen_random_uuid() AS id, g AS n FROM generate_series(1, 100) g;
INSERT INTO public.projects (id, organization_id, name, client, status, created_by, created_at)
SELECT l.id, :'org', 'Baustelle ' || l.n, 'Kunde ' || l.n, 'aktiv', pg_temp.bench_deleter(l.n),
       now() - interval '60 days'
  FROM bench_live l;

INSERT INTO public.projects (organization_id, name, address, client, status, created_by, created_at, deleted_at,
                             deleted_by)
SELECT :'org', 'Gelöschtes Projekt ' || g, 'Musterweg ' || g % 300 || ', 93047 Regensburg', 'Kunde ' || g % 400,
       (ARRAY['entwurf', 'aktiv', 'abgeschlossen'])[1 + g % 3], pg_temp.bench_deleter(g + 1),
       now() - interval '90 days', pg_temp.bench_deleted(g), pg_temp.bench_deleter(g)
  FROM generate_series(1, 1000) g;

INSERT INTO public.project_protocol (organization_id, project_id, type, text, created_by, created_at, deleted_at,
                                     deleted_by)
SELECT :'org', l.id,
       (ARRAY['fortschritt', 'notiz', 'problem', 'lieferung', 'wetter', 'sicherheit', 'mangel'])[1 + g % 7],
       'Gelöschter Tagebucheintrag ' || g || ': ' || repeat('Fortschritt ', 1 + g % 6), pg_temp.bench_deleter(g + 2),
       now() - interval '45 days', pg_temp.bench_deleted(g + 1000), pg_temp.bench_deleter(g)
  FROM generate_series(1, 12000) g JOIN bench_live l ON l.n = 1 + g % 100;

INSERT INTO public.project_hints (organization_id, project_id, text, created_by, created_at, deleted_at, deleted_by)
SELECT :'org', l.id, 'Gelöschter Hinweis ' || g, pg_temp.bench_deleter(g + 3), now() - interval '45 days',
       pg_temp.bench_deleted(g + 13000), pg_temp.bench_deleter(g)
  FROM generate_series(1, 7000) g JOIN bench_live l ON l.n = 1 + g % 100;
COMMIT;

ANALYZE public.projects, public.project_protocol, public.project_hints, public.profiles;
