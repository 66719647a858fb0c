-- Benchmark data for the project store (not a test, never run by CI).
--
--   psql "<superuser conninfo> dbname=<db>" -v org=<organisation id> -f bench/projects/seed.sql
--
-- For the Organisation given by id (it must exist; its first admin, else any member, is the
-- author): 2,000 projects with 8 to-dos, 12 material lines, 4 notes and 2 hints each,
-- 40,000 diary entries, 40,000 photo rows and 20,000 rows in the trash (200 projects,
-- 14,800 diary entries, 5,000 hints, trashed within the last 29 days so no purge removes them).
-- Runs in one transaction; running it twice doubles the data.
\set ON_ERROR_STOP on
\if :{?org}
\else
  \echo 'usage: psql ... -v org=<organisation id> -f bench/projects/seed.sql'
  \quit
\endif

BEGIN;
-- Bulk load: no per-row triggers (change notifications would flood the feed, identities are
-- given here); the data below is consistent by construction.
SET LOCAL session_replication_role = replica;
\o /dev/null
SELECT set_config('bench.org', :'org', true);
SELECT set_config('bench.author', coalesce(
  (SELECT id::text FROM public.profiles WHERE organization_id = :'org'::uuid ORDER BY role <> 'admin', id LIMIT 1),
  ''), true);
\o

CREATE TEMP TABLE bench_projects ON COMMIT DROP AS
SELECT gen_random_uuid() AS id, g AS n, g > 2000 AS trashed
  FROM generate_series(1, 2200) g;

INSERT INTO public.projects (id, organization_id, name, address, client, status, note, progress, budget,
                             billing_rate, planned_hours, created_by, created_at, deleted_at, deleted_by)
SELECT p.id, :'org', 'Projekt ' || p.n, 'Musterstraße ' || p.n % 200 || ', 93047 Regensburg',
       'Kunde ' || p.n % 500,
       (ARRAY['entwurf', 'aktiv', 'aktiv', 'abgeschlossen', 'archiviert'])[1 + p.n % 5],
       'Notiz zum Projekt ' || p.n, p.n % 100, 10000 + p.n * 7.5, 55, 100 + p.n % 300,
       nullif(current_setting('bench.author'), '')::uuid,
       now() - (p.n || ' hours')::interval,
       CASE WHEN p.trashed THEN now() - ((p.n % 29) || ' days')::interval END,
       CASE WHEN p.trashed THEN nullif(current_setting('bench.author'), '')::uuid END
  FROM bench_projects p;

INSERT INTO public.project_todos (organization_id, project_id, text, done, created_by, created_at)
SELECT :'org', p.id, 'Aufgabe ' || i || ' für Projekt ' || p.n, i % 3 = 0,
       nullif(current_setting('bench.author'), '')::uuid, now() - (p.n || ' hours')::interval
  FROM bench_projects p CROSS JOIN generate_series(1, 8) i WHERE NOT p.trashed;

INSERT INTO public.project_materials (organization_id, project_id, title, qty, unit, done, location, created_by,
                                      created_at)
SELECT :'org', p.id, 'Material ' || i, i * 2.5, (ARRAY['Stk', 'm', 'm²', 'kg'])[1 + i % 4], i % 4 = 0,
       (ARRAY['benötigt', 'bestellt', 'unterwegs', 'angekommen', 'vor_ort', 'verbraucht'])[1 + i % 6],
       nullif(current_setting('bench.author'), '')::uuid, now() - (p.n || ' hours')::interval
  FROM bench_projects p CROSS JOIN generate_series(1, 12) i WHERE NOT p.trashed;

INSERT INTO public.project_notes (organization_id, project_id, text, created_by, created_at)
SELECT :'org', p.id, 'Notiz ' || i || ': ' || repeat('Text ', 10),
       nullif(current_setting('bench.author'), '')::uuid, now() - (p.n || ' hours')::interval
  FROM bench_projects p CROSS JOIN generate_series(1, 4) i WHERE NOT p.trashed;

INSERT INTO public.project_hints (organization_id, project_id, text, created_by, created_at)
SELECT :'org', p.id, 'Hinweis ' || i || ' zu Projekt ' || p.n,
       nullif(current_setting('bench.author'), '')::uuid, now() - (p.n || ' hours')::interval
  FROM bench_projects p CROSS JOIN generate_series(1, 2) i WHERE NOT p.trashed;

-- 40,000 live diary entries, 20 per live project.
INSERT INTO public.project_protocol (organization_id, project_id, type, text, resolved, problem_status, created_by,
                                     created_at)
SELECT :'org', p.id, t.type, 'Tagebuch ' || i || ': ' || repeat('Fortschritt ', 6),
       false, CASE WHEN t.type = 'problem' THEN 'offen' END,
       nullif(current_setting('bench.author'), '')::uuid, now() - ((p.n * 20 + i) || ' minutes')::interval
  FROM bench_projects p CROSS JOIN generate_series(1, 20) i
  CROSS JOIN LATERAL (SELECT (ARRAY['fortschritt', 'notiz', 'problem', 'lieferung', 'wetter', 'sicherheit',
                                    'mangel', 'foto'])[1 + (p.n + i) % 8] AS type) t
 WHERE NOT p.trashed;

-- 40,000 photo rows, 20 per live project (paths as the app forms them; no stored files).
INSERT INTO public.project_photos (id, organization_id, project_id, storage_path, file_size, created_by, created_at)
SELECT x.id, :'org', x.project_id, :'org' || '/' || x.project_id || '/' || x.id || '.jpg', 350000 + x.i * 1000,
       nullif(current_setting('bench.author'), '')::uuid, now() - ((x.n * 20 + x.i) || ' minutes')::interval
  FROM (SELECT gen_random_uuid() AS id, p.id AS project_id, p.n, i
          FROM bench_projects p CROSS JOIN generate_series(1, 20) i WHERE NOT p.trashed) x;

-- The trash: 14,800 diary entries and 5,000 hints besides the 200 projects above.
INSERT INTO public.project_protocol (organization_id, project_id, type, text, created_by, created_at, deleted_at,
                                     deleted_by)
SELECT :'org', p.id, 'notiz', 'Gelöschter Eintrag ' || i, nullif(current_setting('bench.author'), '')::uuid,
       now() - interval '40 days', now() - ((i % 29) || ' days ' || (p.n % 24) || ' hours')::interval,
       nullif(current_setting('bench.author'), '')::uuid
  FROM bench_projects p CROSS JOIN generate_series(1, 8) i WHERE NOT p.trashed
 LIMIT 14800;
INSERT INTO public.project_hints (organization_id, project_id, text, created_by, created_at, deleted_at, deleted_by)
SELECT :'org', p.id, 'Gelöschter Hinweis ' || i, nullif(current_setting('bench.author'), '')::uuid,
       now() - interval '40 days', now() - ((i % 29) || ' days')::interval,
       nullif(current_setting('bench.author'), '')::uuid
  FROM bench_projects p CROSS JOIN generate_series(1, 3) i WHERE NOT p.trashed
 LIMIT 5000;
COMMIT;

ANALYZE public.projects, public.project_todos, public.project_materials, public.project_notes, public.project_hints,
        public.project_protocol, public.project_photos;
