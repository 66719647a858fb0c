-- The trash: which tables have one, who sees and restores trashed rows, who deletes them for
-- good, the one list the trash screen reads, the 30-day purge and the removal of stored files
-- whose rows are gone.
--
-- Usage in a later migration (after tarnel.make_business_table):
--   SELECT tarnel.make_trash_table('protocol', 'public.project_protocol', NULL, NULL,
--                                  p_scope => 'project', p_detail_columns => ARRAY['text']);
--   SELECT tarnel.make_trash_table('time_entry', 'public.time_entries', NULL, NULL, 'user_id',
--                                  p_detail_columns => ARRAY['date', 'site']);
--   CREATE TRIGGER storage_removal AFTER DELETE ON public.project_photos FOR EACH ROW
--     EXECUTE FUNCTION tarnel.queue_storage_removal('project-photos', 'storage_path');

-- ------------------------------------------------------------------ registry

CREATE TABLE tarnel.trash_types (
  type             text PRIMARY KEY CHECK (type ~ '^[a-z][a-z0-9_]*$'),
  table_name       regclass NOT NULL,
  name_column      text,
  subtitle_column  text,
  -- Whose row it is: who may see and restore it without being admin or foreman.
  person_column    text NOT NULL DEFAULT 'created_by',
  scope            text NOT NULL DEFAULT 'organization' CHECK (scope IN ('organization', 'own', 'project')),
  listed           boolean NOT NULL DEFAULT true,
  -- Roles that may delete a trashed row for good.
  delete_roles     text[] NOT NULL DEFAULT ARRAY['admin'],
  -- Columns copied into `details` of the list (for names built from several fields).
  detail_columns   text[] NOT NULL DEFAULT '{}',
  has_project_id   boolean NOT NULL DEFAULT false
);
REVOKE ALL ON tarnel.trash_types FROM PUBLIC;
GRANT SELECT ON tarnel.trash_types TO authenticated, service_role;

-- ------------------------------------------------------------------ the list

-- One UNION ALL over the listed types, run under the reader's own rights (security_invoker),
-- so the tables' Organisation rules and the trash policies below decide what each reader sees.
-- Rebuilt at every registration.
CREATE OR REPLACE FUNCTION tarnel.regenerate_trash_items() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
  t tarnel.trash_types;
  parts text[] := '{}';
  details text;
  c text;
BEGIN
  FOR t IN SELECT * FROM tarnel.trash_types WHERE listed ORDER BY type LOOP
    details := 'jsonb_build_object(';
    FOR c IN SELECT unnest(t.detail_columns) LOOP
      details := details || CASE WHEN right(details, 1) = '(' THEN '' ELSE ', ' END || format('%L, r.%I', c, c);
    END LOOP;
    details := details || ')';
    parts := parts || format(
      'SELECT %L::text AS type, r.id::uuid AS id, r.organization_id::uuid AS organization_id, '
      '%s AS name, %s AS subtitle, r.deleted_at::timestamptz AS deleted_at, r.deleted_by::uuid AS deleted_by, '
      'r.%I::uuid AS person_id, %s AS project_id, %s AS details FROM %s r WHERE r.deleted_at IS NOT NULL%s',
      t.type,
      CASE WHEN t.name_column IS NULL THEN 'NULL::text' ELSE format('r.%I::text', t.name_column) END,
      CASE WHEN t.subtitle_column IS NULL THEN 'NULL::text' ELSE format('r.%I::text', t.subtitle_column) END,
      t.person_column,
      CASE WHEN t.has_project_id THEN 'r.project_id::uuid' ELSE 'NULL::uuid' END,
      details,
      t.table_name,
      -- Private records stay private for every role.
      CASE WHEN t.scope = 'own' THEN format(' AND r.%I = auth.uid()', t.person_column) ELSE '' END);
  END LOOP;
  IF cardinality(parts) = 0 THEN
    parts := ARRAY['SELECT NULL::text AS type, NULL::uuid AS id, NULL::uuid AS organization_id, '
                   'NULL::text AS name, NULL::text AS subtitle, NULL::timestamptz AS deleted_at, '
                   'NULL::uuid AS deleted_by, NULL::uuid AS person_id, NULL::uuid AS project_id, '
                   'NULL::jsonb AS details WHERE false'];
  END IF;
  EXECUTE 'CREATE OR REPLACE VIEW public.trash_items WITH (security_invoker = true) AS '
          || array_to_string(parts, ' UNION ALL ');
  REVOKE ALL ON public.trash_items FROM PUBLIC, anon;
  GRANT SELECT ON public.trash_items TO authenticated, service_role;
  -- Servers reload their schema cache (a new table behind the view, new columns).
  PERFORM pg_notify('pgrst', 'reload schema');
END
$$;
REVOKE ALL ON FUNCTION tarnel.regenerate_trash_items() FROM PUBLIC;

-- ------------------------------------------------------------------ registration

CREATE OR REPLACE FUNCTION tarnel.make_trash_table(p_type text, p_table regclass, p_name_column text,
                                                   p_subtitle_column text, p_person_column text DEFAULT 'created_by',
                                                   p_scope text DEFAULT 'organization', p_listed boolean DEFAULT true,
                                                   p_delete_roles text[] DEFAULT ARRAY['admin'],
                                                   p_detail_columns text[] DEFAULT '{}')
RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
  t text := p_table::text;
  c text;
  person_rule text;
  has_project boolean;
BEGIN
  -- Every named column must exist; a typo would otherwise only show when the view is built.
  FOREACH c IN ARRAY ARRAY['id', 'organization_id', 'deleted_at', 'deleted_by', p_person_column]
                     || ARRAY_REMOVE(ARRAY[p_name_column, p_subtitle_column], NULL)
                     || coalesce(p_detail_columns, '{}') LOOP
    IF NOT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = p_table AND attname = c AND attnum > 0
                      AND NOT attisdropped) THEN
      RAISE EXCEPTION 'make_trash_table: Spalte % fehlt in %', c, t;
    END IF;
  END LOOP;
  IF p_delete_roles IS NULL OR cardinality(p_delete_roles) = 0
     OR NOT p_delete_roles <@ ARRAY['admin', 'polier', 'member'] THEN
    RAISE EXCEPTION 'make_trash_table: unbekannte Rollen %', p_delete_roles;
  END IF;
  has_project := EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = p_table AND attname = 'project_id'
                           AND NOT attisdropped);

  INSERT INTO tarnel.trash_types AS tt (type, table_name, name_column, subtitle_column, person_column, scope, listed,
                                        delete_roles, detail_columns, has_project_id)
  VALUES (p_type, p_table, p_name_column, p_subtitle_column, p_person_column, p_scope, p_listed, p_delete_roles,
          coalesce(p_detail_columns, '{}'), has_project)
  ON CONFLICT (type) DO UPDATE SET table_name = EXCLUDED.table_name, name_column = EXCLUDED.name_column,
    subtitle_column = EXCLUDED.subtitle_column, person_column = EXCLUDED.person_column, scope = EXCLUDED.scope,
    listed = EXCLUDED.listed, delete_roles = EXCLUDED.delete_roles, detail_columns = EXCLUDED.detail_columns,
    has_project_id = EXCLUDED.has_project_id;

  -- Restrictive: these AND with the table's own (permissive) Organisation rules. A trashed row
  -- is seen and restored by admins and foremen, else only by its person or whoever trashed it
  -- (the latter also lets a member's soft delete of a colleague's row pass the read-back check).
  person_rule := format('deleted_at IS NULL OR (SELECT tarnel.caller_role()) IN (''admin'', ''polier'') '
                        'OR %I = (SELECT auth.uid()) OR deleted_by = (SELECT auth.uid())', p_person_column);
  EXECUTE format('DROP POLICY IF EXISTS trash_select ON %s', t);
  EXECUTE format('DROP POLICY IF EXISTS trash_update ON %s', t);
  EXECUTE format('DROP POLICY IF EXISTS trash_delete ON %s', t);
  EXECUTE format('CREATE POLICY trash_select ON %s AS RESTRICTIVE FOR SELECT TO authenticated USING (%s)',
                 t, person_rule);
  -- The new row is left to the table's own rules: moving a row into the trash is an update too.
  EXECUTE format('CREATE POLICY trash_update ON %s AS RESTRICTIVE FOR UPDATE TO authenticated USING (%s) '
                 'WITH CHECK (true)', t, person_rule);
  -- Only trashed rows go for good, and only by the type's roles.
  EXECUTE format('CREATE POLICY trash_delete ON %s AS RESTRICTIVE FOR DELETE TO authenticated '
                 'USING (deleted_at IS NOT NULL AND (SELECT tarnel.caller_role()) = ANY (%L::text[]))',
                 t, p_delete_roles);
  EXECUTE format('CREATE INDEX IF NOT EXISTS %I ON %s (organization_id, deleted_at) WHERE deleted_at IS NOT NULL',
                 (SELECT relname FROM pg_class WHERE oid = p_table) || '_trash_idx', t);

  PERFORM tarnel.regenerate_trash_items();
END
$$;
REVOKE ALL ON FUNCTION tarnel.make_trash_table(text, regclass, text, text, text, text, boolean, text[], text[])
  FROM PUBLIC;

-- ------------------------------------------------------------------ deletion time from the server

-- As 0002, and: the moment a signed-in user moves a row into the trash is the server's clock,
-- and a trashed row keeps that moment; clients' clocks do not decide the 30 days.
CREATE OR REPLACE FUNCTION tarnel.stamp_identity() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  me uuid := auth.uid();
BEGIN
  IF TG_OP = 'INSERT' THEN
    IF me IS NOT NULL THEN
      NEW.created_by := me;
    END IF;
    IF NEW.deleted_at IS NOT NULL AND me IS NOT NULL THEN
      NEW.deleted_by := me;
      NEW.deleted_at := now();
    END IF;
  ELSE
    NEW.created_by := OLD.created_by;
    NEW.created_at := OLD.created_at;
    IF NEW.deleted_at IS NULL THEN
      NEW.deleted_by := NULL;
    ELSIF OLD.deleted_at IS NULL OR NEW.deleted_by IS DISTINCT FROM OLD.deleted_by THEN
      NEW.deleted_by := coalesce(me, NEW.deleted_by);
    END IF;
    IF me IS NOT NULL AND NEW.deleted_at IS NOT NULL THEN
      NEW.deleted_at := CASE WHEN OLD.deleted_at IS NULL THEN now() ELSE OLD.deleted_at END;
    END IF;
  END IF;
  RETURN NEW;
END
$$;

-- ------------------------------------------------------------------ the 30-day purge

-- Deletes the Organisation's rows of every registered type trashed 30 days ago or earlier.
-- Runs with the owner's rights (the purge is a rule of the system, not a caller's right), but
-- the tables' triggers still see the caller: a row a guard refuses (a closed month for a
-- member's call) stays and goes with a later run, e.g. the server's own.
CREATE OR REPLACE FUNCTION tarnel.purge_expired_trash(p_org_id uuid) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  t record;
  r record;
  n integer;
  total integer := 0;
  expired constant text := 'organization_id = $1 AND deleted_at IS NOT NULL AND deleted_at <= now() - interval ''30 days''';
BEGIN
  IF p_org_id IS NULL THEN
    RETURN 0;
  END IF;
  FOR t IN SELECT tt.table_name FROM tarnel.trash_types tt ORDER BY tt.type LOOP
    BEGIN
      EXECUTE format('DELETE FROM %s WHERE %s', t.table_name, expired) USING p_org_id;
      GET DIAGNOSTICS n = ROW_COUNT;
      total := total + n;
    EXCEPTION WHEN OTHERS THEN
      -- Some row was refused: one at a time, so the others still go.
      FOR r IN EXECUTE format('SELECT id FROM %s WHERE %s', t.table_name, expired) USING p_org_id LOOP
        BEGIN
          EXECUTE format('DELETE FROM %s WHERE id = $1', t.table_name) USING r.id;
          GET DIAGNOSTICS n = ROW_COUNT;
          total := total + n;
        EXCEPTION WHEN OTHERS THEN
          NULL;
        END;
      END LOOP;
    END;
  END LOOP;
  RETURN total;
END
$$;
REVOKE ALL ON FUNCTION tarnel.purge_expired_trash(uuid) FROM PUBLIC;

-- The screen's call: the caller's own Organisation only.
CREATE OR REPLACE FUNCTION public.purge_all_expired_trash(p_org_id uuid) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  IF coalesce(auth.role(), '') <> 'service_role'
     AND (p_org_id IS NULL OR p_org_id IS DISTINCT FROM tarnel.caller_organization_id()) THEN
    RAISE EXCEPTION 'Kein Zugriff auf den Papierkorb einer anderen Organisation'
      USING ERRCODE = '42501', DETAIL = 'foreign_org';
  END IF;
  RETURN tarnel.purge_expired_trash(p_org_id);
END
$$;
REVOKE ALL ON FUNCTION public.purge_all_expired_trash(uuid) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION public.purge_all_expired_trash(uuid) TO authenticated, service_role;

-- The server's job: the next `p_limit` Organisations after `p_after` (by id), each purged.
-- Returns the last Organisation done (null when there were none left) and the rows deleted.
CREATE OR REPLACE FUNCTION tarnel.purge_trash_batch(p_after uuid, p_limit integer,
                                                    OUT last_org uuid, OUT deleted integer)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  o uuid;
BEGIN
  deleted := 0;
  FOR o IN SELECT id FROM public.organizations
            WHERE p_after IS NULL OR id > p_after ORDER BY id LIMIT greatest(p_limit, 1) LOOP
    deleted := deleted + tarnel.purge_expired_trash(o);
    last_org := o;
  END LOOP;
END
$$;
REVOKE ALL ON FUNCTION tarnel.purge_trash_batch(uuid, integer) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION tarnel.purge_trash_batch(uuid, integer) TO service_role;

-- ------------------------------------------------------------------ stored files of deleted rows

-- Files whose rows were deleted for good, removed from disk by the server's trash job. The
-- metadata goes with the row (same transaction); the file follows.
CREATE TABLE tarnel.storage_removals (
  id         bigserial PRIMARY KEY,
  bucket     text NOT NULL,
  path       text NOT NULL,
  queued_at  timestamptz NOT NULL DEFAULT now(),
  attempts   integer NOT NULL DEFAULT 0,
  last_error text
);
REVOKE ALL ON tarnel.storage_removals FROM PUBLIC, anon, authenticated;
GRANT SELECT, UPDATE, DELETE ON tarnel.storage_removals TO service_role;

-- AFTER DELETE ... FOR EACH ROW EXECUTE FUNCTION tarnel.queue_storage_removal('<bucket>', '<column>').
-- The column holds one path or a JSON/text list of paths. Only paths inside the row's own
-- owner folder are taken (the Organisation's, or the row's user for per-user buckets), so a
-- row pointing at somebody else's file cannot have it removed; a path still named by another
-- row of the table stays.
CREATE OR REPLACE FUNCTION tarnel.queue_storage_removal() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  v_bucket text := TG_ARGV[0];
  v_col text := TG_ARGV[1];
  row_json jsonb := to_jsonb(OLD);
  v jsonb := row_json -> v_col;
  v_rule text;
  owner_id text;
  p text;
  still_used boolean;
BEGIN
  SELECT b.owner_rule INTO v_rule FROM storage.buckets b WHERE b.id = v_bucket;
  IF v_rule IS NULL OR v_rule = 'service' OR v IS NULL OR jsonb_typeof(v) = 'null' THEN
    RETURN NULL;
  END IF;
  owner_id := CASE v_rule WHEN 'org' THEN row_json ->> 'organization_id'
                        ELSE coalesce(row_json ->> 'user_id', row_json ->> 'created_by') END;
  IF owner_id IS NULL THEN
    RETURN NULL;
  END IF;
  FOR p IN SELECT CASE jsonb_typeof(v) WHEN 'array' THEN NULL ELSE v #>> '{}' END
           UNION ALL
           SELECT e #>> '{}' FROM jsonb_array_elements(CASE jsonb_typeof(v) WHEN 'array' THEN v ELSE '[]' END) e
                              WHERE jsonb_typeof(e) = 'string' LOOP
    CONTINUE WHEN p IS NULL OR p = '' OR storage.path_problem(p) IS NOT NULL
                  OR split_part(p, '/', 1) <> owner_id OR position('/' IN p) = 0;
    IF jsonb_typeof(v) = 'string' THEN
      EXECUTE format('SELECT EXISTS (SELECT 1 FROM %s WHERE %I = $1)', TG_RELID::regclass, v_col)
        INTO still_used USING p;
      CONTINUE WHEN still_used;
    END IF;
    DELETE FROM storage.objects o WHERE o.bucket = v_bucket AND o.name = p;
    INSERT INTO tarnel.storage_removals (bucket, path) VALUES (v_bucket, p);
  END LOOP;
  RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION tarnel.queue_storage_removal() FROM PUBLIC;

SELECT tarnel.regenerate_trash_items();
