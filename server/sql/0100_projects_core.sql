-- Projects and their child lists, pins, the activity log, moves between projects and the
-- site status reports.
--
-- Who may do what is decided here: the Organisation rule of tarnel.make_business_table, the
-- trash rules of tarnel.make_trash_table, own-rows policies for pins, an insert-only activity
-- log whose author comes from the session, and move_items_to_project for moves. Errors a
-- client can cause carry a German message and a code in DETAIL that the app translates.

-- ------------------------------------------------------------------ projects

CREATE TABLE public.projects (
  organization_id         uuid NOT NULL REFERENCES public.organizations (id) ON DELETE CASCADE,
  name                    text NOT NULL CHECK (btrim(name) <> ''),
  address                 text NOT NULL DEFAULT '',
  client                  text NOT NULL DEFAULT '',
  client_phone            text NOT NULL DEFAULT '',
  client_email            text NOT NULL DEFAULT '',
  -- The contact and folder tables come with their own migrations, which add the foreign keys
  -- (ON DELETE SET NULL); until then these are plain ids.
  client_contact_id       uuid,
  folder_id               uuid,
  status                  text NOT NULL DEFAULT 'entwurf'
                            CHECK (status IN ('entwurf', 'aktiv', 'abgeschlossen', 'archiviert')),
  note                    text NOT NULL DEFAULT '',
  progress                numeric NOT NULL DEFAULT 0,
  budget                  numeric,
  billing_rate            numeric,
  planned_hours           numeric,
  area_m2                 numeric,
  gps_coordinates         text,
  is_system_default       boolean NOT NULL DEFAULT false,
  default_machines        jsonb CHECK (default_machines IS NULL OR jsonb_typeof(default_machines) = 'array'),
  archived_at             timestamptz,
  archived_photo_count    integer NOT NULL DEFAULT 0 CHECK (archived_photo_count >= 0),
  archived_doc_count      integer NOT NULL DEFAULT 0 CHECK (archived_doc_count >= 0),
  archived_storage_bytes  bigint NOT NULL DEFAULT 0 CHECK (archived_storage_bytes >= 0),
  phase                   text CHECK (phase IN ('akquise', 'angebot', 'auftrag', 'planung', 'durchfuehrung',
                                                'abschluss', 'abrechnung')),
  planned_start           date,
  planned_end             date,
  baseline_start          date,
  baseline_end            date
);
SELECT tarnel.make_business_table('public.projects');
CREATE INDEX projects_org_created_idx ON public.projects (organization_id, created_at DESC);
-- One general project per Organisation.
CREATE UNIQUE INDEX projects_one_system_default_idx ON public.projects (organization_id) WHERE is_system_default;

-- The general project stays what it is and where it is; an empty machine list is stored as
-- null, as the app reads it.
CREATE OR REPLACE FUNCTION tarnel.projects_guard() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF NEW.default_machines = '[]'::jsonb THEN
    NEW.default_machines := NULL;
  END IF;
  -- Only direct writes of signed-in users are checked (the founding function makes the
  -- general project as its owner).
  IF current_user <> 'authenticated' OR auth.uid() IS NULL THEN
    RETURN NEW;
  END IF;
  IF TG_OP = 'INSERT' THEN
    IF NEW.is_system_default THEN
      RAISE EXCEPTION 'Das allgemeine Projekt legt das System selbst an.'
        USING ERRCODE = '42501', DETAIL = 'system_default_project';
    END IF;
  ELSIF NEW.is_system_default IS DISTINCT FROM OLD.is_system_default
        OR (OLD.is_system_default AND NEW.deleted_at IS NOT NULL) THEN
    RAISE EXCEPTION 'Das allgemeine Projekt kann nicht gelöscht oder umgewandelt werden.'
      USING ERRCODE = '42501', DETAIL = 'system_default_project';
  END IF;
  RETURN NEW;
END
$$;
CREATE TRIGGER projects_guard BEFORE INSERT OR UPDATE ON public.projects
  FOR EACH ROW EXECUTE FUNCTION tarnel.projects_guard();

-- "Allgemein" for every Organisation, now and when one is founded.
CREATE OR REPLACE FUNCTION tarnel.create_system_default_project() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  INSERT INTO public.projects (organization_id, name, status, is_system_default)
  VALUES (NEW.id, 'Allgemein', 'aktiv', true)
  ON CONFLICT (organization_id) WHERE is_system_default DO NOTHING;
  RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION tarnel.create_system_default_project() FROM PUBLIC;
CREATE TRIGGER create_system_default_project AFTER INSERT ON public.organizations
  FOR EACH ROW EXECUTE FUNCTION tarnel.create_system_default_project();
INSERT INTO public.projects (organization_id, name, status, is_system_default)
SELECT o.id, 'Allgemein', 'aktiv', true FROM public.organizations o
 WHERE NOT EXISTS (SELECT 1 FROM public.projects p WHERE p.organization_id = o.id AND p.is_system_default);

-- A row bound to a project belongs to that project's Organisation: a client cannot attach its
-- rows to another business's project (the foreign key alone would accept any id).
CREATE OR REPLACE FUNCTION tarnel.check_project_organization() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  IF NEW.project_id IS NOT NULL AND NOT EXISTS (
       SELECT 1 FROM public.projects p WHERE p.id = NEW.project_id AND p.organization_id = NEW.organization_id) THEN
    RAISE EXCEPTION 'Das Projekt gehört nicht zu diesem Betrieb.' USING ERRCODE = '42501', DETAIL = 'foreign_project';
  END IF;
  RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION tarnel.check_project_organization() FROM PUBLIC;

-- ------------------------------------------------------------------ child lists

CREATE TABLE public.project_todos (
  organization_id  uuid NOT NULL REFERENCES public.organizations (id) ON DELETE CASCADE,
  project_id  uuid NOT NULL REFERENCES public.projects (id) ON DELETE CASCADE,
  text        text NOT NULL DEFAULT '',
  done        boolean NOT NULL DEFAULT false
);

CREATE TABLE public.project_materials (
  organization_id  uuid NOT NULL REFERENCES public.organizations (id) ON DELETE CASCADE,
  project_id    uuid NOT NULL REFERENCES public.projects (id) ON DELETE CASCADE,
  title         text NOT NULL DEFAULT '',
  qty           numeric NOT NULL DEFAULT 0,
  unit          text NOT NULL DEFAULT 'Stk',
  done          boolean NOT NULL DEFAULT false,
  location      text NOT NULL DEFAULT 'benötigt'
                  CHECK (location IN ('benötigt', 'bestellt', 'unterwegs', 'angekommen', 'vor_ort', 'verbraucht')),
  -- Articles and milestones come with their own migrations, which add the foreign keys.
  article_id    uuid,
  milestone_id  uuid
);

CREATE TABLE public.project_notes (
  organization_id  uuid NOT NULL REFERENCES public.organizations (id) ON DELETE CASCADE,
  project_id  uuid NOT NULL REFERENCES public.projects (id) ON DELETE CASCADE,
  text        text NOT NULL DEFAULT ''
);

CREATE TABLE public.project_wood_items (
  organization_id  uuid NOT NULL REFERENCES public.organizations (id) ON DELETE CASCADE,
  project_id   uuid NOT NULL REFERENCES public.projects (id) ON DELETE CASCADE,
  baumart      text NOT NULL DEFAULT '',
  sorte        text NOT NULL DEFAULT '',
  gueteklasse  text NOT NULL DEFAULT '',
  staerke_cm   numeric,
  laenge_m     numeric,
  stueckzahl   numeric NOT NULL DEFAULT 0,
  festmeter    numeric NOT NULL DEFAULT 0,
  note         text NOT NULL DEFAULT ''
);

CREATE TABLE public.project_photos (
  organization_id  uuid NOT NULL REFERENCES public.organizations (id) ON DELETE CASCADE,
  project_id    uuid NOT NULL REFERENCES public.projects (id) ON DELETE CASCADE,
  storage_path  text NOT NULL,
  file_size     bigint NOT NULL DEFAULT 0 CHECK (file_size >= 0),
  note          text,
  folder_id     uuid,  -- photo folders come later
  -- The stored object is removed with the row, so the path must lie in the Organisation's own
  -- folder of the bucket and be a clean path.
  CONSTRAINT project_photos_path_check
    CHECK (storage.path_problem(storage_path) IS NULL
           AND split_part(storage_path, '/', 1) = organization_id::text)
);

CREATE TABLE public.project_protocol (
  organization_id  uuid NOT NULL REFERENCES public.organizations (id) ON DELETE CASCADE,
  project_id      uuid NOT NULL REFERENCES public.projects (id) ON DELETE CASCADE,
  type            text NOT NULL CHECK (type IN ('fortschritt', 'notiz', 'problem', 'lieferung', 'wetter',
                                                'sicherheit', 'mangel', 'foto')),
  text            text NOT NULL DEFAULT '',
  resolved        boolean NOT NULL DEFAULT false,
  problem_status  text CHECK (problem_status IN ('offen', 'in_bearbeitung', 'erledigt')),
  photos          jsonb NOT NULL DEFAULT '[]'::jsonb CHECK (jsonb_typeof(photos) = 'array')
);

CREATE TABLE public.project_hints (
  organization_id  uuid NOT NULL REFERENCES public.organizations (id) ON DELETE CASCADE,
  project_id  uuid NOT NULL REFERENCES public.projects (id) ON DELETE CASCADE,
  text        text NOT NULL DEFAULT ''
);

DO $children$
DECLARE
  t text;
BEGIN
  FOREACH t IN ARRAY ARRAY['project_todos', 'project_materials', 'project_notes', 'project_wood_items',
                           'project_photos', 'project_protocol', 'project_hints'] LOOP
    PERFORM tarnel.make_business_table(format('public.%I', t)::regclass);
    EXECUTE format('CREATE INDEX %I ON public.%I (project_id)', t || '_project_idx', t);
    EXECUTE format('CREATE TRIGGER check_project_organization BEFORE INSERT OR UPDATE OF project_id, organization_id '
                   'ON public.%I FOR EACH ROW EXECUTE FUNCTION tarnel.check_project_organization()', t);
  END LOOP;
END
$children$;
-- Diary, photos and hints are read page by page for the whole Organisation, newest first.
CREATE INDEX project_protocol_org_created_idx ON public.project_protocol (organization_id, created_at DESC, id);
CREATE INDEX project_photos_org_created_idx ON public.project_photos (organization_id, created_at DESC, id);
CREATE INDEX project_hints_org_created_idx ON public.project_hints (organization_id, created_at DESC);

-- Removing a photo row removes its stored picture (by the server's trash job).
CREATE TRIGGER storage_removal AFTER DELETE ON public.project_photos
  FOR EACH ROW EXECUTE FUNCTION tarnel.queue_storage_removal('project-photos', 'storage_path');

-- ------------------------------------------------------------------ pins

CREATE TABLE public.user_pinned_projects (
  organization_id  uuid NOT NULL REFERENCES public.organizations (id) ON DELETE CASCADE,
  user_id          uuid NOT NULL DEFAULT auth.uid() REFERENCES public.profiles (id) ON DELETE CASCADE,
  project_id       uuid NOT NULL REFERENCES public.projects (id) ON DELETE CASCADE,
  pinned_at        timestamptz NOT NULL DEFAULT now(),
  CONSTRAINT user_pinned_projects_user_project_key UNIQUE (user_id, project_id)
);
SELECT tarnel.make_business_table('public.user_pinned_projects', false);
CREATE INDEX user_pinned_projects_project_idx ON public.user_pinned_projects (project_id);
CREATE TRIGGER check_project_organization BEFORE INSERT OR UPDATE OF project_id, organization_id
  ON public.user_pinned_projects FOR EACH ROW EXECUTE FUNCTION tarnel.check_project_organization();
-- Each person reads, makes and removes only their own pins; a pin is never changed.
REVOKE UPDATE ON public.user_pinned_projects FROM authenticated;
CREATE POLICY own_select ON public.user_pinned_projects FOR SELECT TO authenticated
  USING (user_id = auth.uid() AND organization_id = (SELECT tarnel.caller_organization_id()));
CREATE POLICY own_insert ON public.user_pinned_projects FOR INSERT TO authenticated
  WITH CHECK (user_id = auth.uid() AND organization_id = (SELECT tarnel.caller_organization_id()));
CREATE POLICY own_delete ON public.user_pinned_projects FOR DELETE TO authenticated
  USING (user_id = auth.uid() AND organization_id = (SELECT tarnel.caller_organization_id()));

-- ------------------------------------------------------------------ activity log

CREATE TABLE public.activity_log (
  organization_id  uuid NOT NULL REFERENCES public.organizations (id) ON DELETE CASCADE,
  user_id          uuid,
  user_name        text NOT NULL DEFAULT '',
  project_id       uuid REFERENCES public.projects (id) ON DELETE SET NULL,
  project_name     text NOT NULL DEFAULT '',
  event_type       text NOT NULL CHECK (btrim(event_type) <> ''),
  metadata         jsonb NOT NULL DEFAULT '{}'::jsonb CHECK (jsonb_typeof(metadata) = 'object')
);
SELECT tarnel.make_business_table('public.activity_log');
CREATE INDEX activity_log_org_created_idx ON public.activity_log (organization_id, created_at DESC);
CREATE INDEX activity_log_project_idx ON public.activity_log (project_id);
CREATE TRIGGER check_project_organization BEFORE INSERT OR UPDATE OF project_id, organization_id
  ON public.activity_log FOR EACH ROW EXECUTE FUNCTION tarnel.check_project_organization();
-- Written once, never changed or removed by clients.
REVOKE UPDATE, DELETE ON public.activity_log FROM authenticated;

-- Who did it and when come from the session and the clock, not from the client.
CREATE OR REPLACE FUNCTION tarnel.activity_log_stamp() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  me uuid := auth.uid();
BEGIN
  IF me IS NOT NULL THEN
    NEW.user_id := me;
    NEW.user_name := coalesce((SELECT name FROM public.profiles WHERE id = me), '');
    NEW.created_at := now();
  END IF;
  RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION tarnel.activity_log_stamp() FROM PUBLIC;
CREATE TRIGGER activity_log_stamp BEFORE INSERT ON public.activity_log
  FOR EACH ROW EXECUTE FUNCTION tarnel.activity_log_stamp();

-- ------------------------------------------------------------------ moves

CREATE TABLE public.item_move_log (
  organization_id  uuid NOT NULL REFERENCES public.organizations (id) ON DELETE CASCADE,
  entry_table      text NOT NULL,
  entry_id         uuid NOT NULL,
  -- Plain ids: the log outlives projects deleted for good.
  from_project_id  uuid,
  to_project_id    uuid,
  moved_by         uuid,
  moved_at         timestamptz NOT NULL DEFAULT now()
);
SELECT tarnel.make_business_table('public.item_move_log');
CREATE INDEX item_move_log_entry_idx ON public.item_move_log (entry_table, entry_id);
REVOKE UPDATE, DELETE ON public.item_move_log FROM authenticated;

CREATE OR REPLACE FUNCTION tarnel.item_move_log_stamp() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF auth.uid() IS NOT NULL THEN
    NEW.moved_by := auth.uid();
    NEW.moved_at := now();
  END IF;
  RETURN NEW;
END
$$;
CREATE TRIGGER item_move_log_stamp BEFORE INSERT ON public.item_move_log
  FOR EACH ROW EXECUTE FUNCTION tarnel.item_move_log_stamp();

-- Project-bound tables: moves between projects and merges carry their rows along. Every
-- migration that creates a table with a project_id adds it here; `movable` says whether
-- move_items_to_project accepts it.
CREATE TABLE tarnel.project_child_tables (
  table_name   text PRIMARY KEY,
  table_label  text NOT NULL,
  movable      boolean NOT NULL DEFAULT true
);
REVOKE ALL ON tarnel.project_child_tables FROM PUBLIC;
GRANT SELECT ON tarnel.project_child_tables TO authenticated, service_role;
INSERT INTO tarnel.project_child_tables (table_name, table_label, movable) VALUES
  ('project_protocol', 'Tagebuch-Eintrag', true),
  ('project_notes', 'Notiz', true),
  ('project_todos', 'To-Do', true),
  ('project_hints', 'Hinweis', true),
  ('project_photos', 'Foto', true),
  ('project_materials', 'Material', true),
  ('project_wood_items', 'Holzliste-Eintrag', true),
  ('project_status_reports', 'Statusmeldung', false),
  ('user_pinned_projects', 'Anheftung', false),
  ('activity_log', 'Aktivität', false);

-- Moves rows of a registered table to another project (or to none where the table allows it)
-- and logs each move. Runs with the caller's rights, so row-level security still limits the
-- rows to the caller's Organisation. Returns the number of rows moved.
CREATE OR REPLACE FUNCTION public.move_items_to_project(p_table text, p_ids uuid[], p_target uuid)
RETURNS integer
LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
  me uuid := auth.uid();
  org uuid := tarnel.caller_organization_id();
  tbl text;
  project_col_not_null boolean;
  wanted integer;
  live integer;
  moved integer;
BEGIN
  IF me IS NULL OR org IS NULL THEN
    RAISE EXCEPTION 'Nicht angemeldet oder keinem Betrieb zugeordnet.' USING ERRCODE = '42501', DETAIL = 'no_organization';
  END IF;
  IF coalesce(tarnel.caller_role(), '') NOT IN ('admin', 'polier') THEN
    RAISE EXCEPTION 'Nur Chefs und Teamleiter können Einträge verschieben.' USING ERRCODE = '42501', DETAIL = 'move_not_allowed';
  END IF;
  -- The table name is only ever used as found in the registry.
  SELECT c.table_name INTO tbl FROM tarnel.project_child_tables c
   WHERE c.table_name = p_table AND c.movable AND to_regclass(format('public.%I', c.table_name)) IS NOT NULL;
  IF tbl IS NULL THEN
    RAISE EXCEPTION 'Diese Art von Eintrag kann nicht verschoben werden.' USING ERRCODE = 'P0001', DETAIL = 'table_not_movable';
  END IF;
  SELECT a.attnotnull INTO project_col_not_null FROM pg_attribute a
   WHERE a.attrelid = format('public.%I', tbl)::regclass AND a.attname = 'project_id' AND NOT a.attisdropped;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'Diese Art von Eintrag kann nicht verschoben werden.' USING ERRCODE = 'P0001', DETAIL = 'table_not_movable';
  END IF;
  IF p_target IS NULL THEN
    IF project_col_not_null THEN
      RAISE EXCEPTION 'Dieser Eintrag braucht ein Projekt.' USING ERRCODE = 'P0001', DETAIL = 'target_required';
    END IF;
  ELSIF NOT EXISTS (SELECT 1 FROM public.projects p
                     WHERE p.id = p_target AND p.organization_id = org AND p.deleted_at IS NULL) THEN
    RAISE EXCEPTION 'Das Zielprojekt gibt es nicht (mehr).' USING ERRCODE = 'P0001', DETAIL = 'target_not_found';
  END IF;

  SELECT count(DISTINCT i) INTO wanted FROM unnest(coalesce(p_ids, '{}')) i WHERE i IS NOT NULL;
  IF wanted = 0 THEN
    RETURN 0;
  END IF;
  -- All or nothing: every row must be a live row of the caller's Organisation.
  EXECUTE format('SELECT count(*) FROM (SELECT 1 FROM public.%I WHERE id = ANY ($1) AND organization_id = $2 '
                 'AND deleted_at IS NULL FOR UPDATE) x', tbl)
    INTO live USING p_ids, org;
  IF live <> wanted THEN
    RAISE EXCEPTION 'Mindestens ein Eintrag wurde nicht gefunden.' USING ERRCODE = 'P0001', DETAIL = 'item_not_found';
  END IF;
  EXECUTE format(
    'WITH old AS (SELECT id, project_id FROM public.%1$I WHERE id = ANY ($1) AND organization_id = $2), '
    'upd AS (UPDATE public.%1$I t SET project_id = $3, updated_at = now() FROM old '
    '        WHERE t.id = old.id AND old.project_id IS DISTINCT FROM $3 RETURNING t.id, old.project_id AS from_id), '
    'ins AS (INSERT INTO public.item_move_log (organization_id, entry_table, entry_id, from_project_id, to_project_id) '
    '        SELECT $2, $4, upd.id, upd.from_id, $3 FROM upd RETURNING 1) '
    'SELECT count(*) FROM ins', tbl)
    INTO moved USING p_ids, org, p_target, tbl;
  RETURN moved;
END
$$;
REVOKE ALL ON FUNCTION public.move_items_to_project(text, uuid[], uuid) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.move_items_to_project(text, uuid[], uuid) TO authenticated;

-- ------------------------------------------------------------------ site status reports

CREATE TABLE public.project_status_reports (
  organization_id  uuid NOT NULL REFERENCES public.organizations (id) ON DELETE CASCADE,
  project_id       uuid REFERENCES public.projects (id) ON DELETE SET NULL,
  site             text NOT NULL DEFAULT '',
  status           text NOT NULL CHECK (status IN ('fertig', 'mehr_zeit', 'blockiert')),
  remaining_hours  numeric CHECK (remaining_hours >= 0),
  blocked_until    date,
  note             text,
  admin_note       text
);
SELECT tarnel.make_business_table('public.project_status_reports');
CREATE INDEX project_status_reports_org_created_idx ON public.project_status_reports (organization_id, created_at DESC);
CREATE INDEX project_status_reports_project_idx ON public.project_status_reports (project_id);
CREATE TRIGGER check_project_organization BEFORE INSERT OR UPDATE OF project_id, organization_id
  ON public.project_status_reports FOR EACH ROW EXECUTE FUNCTION tarnel.check_project_organization();

-- ------------------------------------------------------------------ trash and change feed

SELECT tarnel.make_trash_table('project', 'public.projects', 'name', 'address');
SELECT tarnel.make_trash_table('protocol', 'public.project_protocol', NULL, NULL,
                               p_scope => 'project', p_detail_columns => ARRAY['text']);
SELECT tarnel.make_trash_table('hint', 'public.project_hints', NULL, NULL,
                               p_scope => 'project', p_detail_columns => ARRAY['text']);
SELECT tarnel.make_trash_table('status_report', 'public.project_status_reports', 'site', NULL, p_listed => false);

SELECT realtime.publish('public.projects', 'org');
SELECT realtime.publish('public.project_materials', 'org');
SELECT realtime.publish('public.project_status_reports', 'org');
SELECT realtime.publish('public.activity_log', 'org');
