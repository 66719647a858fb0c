-- Record conventions for business tables and their standard Organisation rule.
--
-- Usage in a later migration:
--   CREATE TABLE public.project_notes (text text NOT NULL, project_id uuid REFERENCES ...);
--   SELECT tarnel.make_business_table('public.project_notes');
-- adds id, organization_id, created_by, created_at, updated_at, deleted_at, deleted_by (those
-- not there yet), the trigger that takes created_by/deleted_by from the session, row-level
-- security and policies limiting every verb to the caller's Organisation.

-- The caller's Organisation. Until the accounts tables exist this reads public.profiles when
-- present; the accounts migration replaces the body with its own lookup.
CREATE OR REPLACE FUNCTION tarnel.caller_organization_id() RETURNS uuid
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  v uuid;
BEGIN
  IF auth.uid() IS NULL OR to_regclass('public.profiles') IS NULL THEN
    RETURN NULL;
  END IF;
  EXECUTE 'SELECT organization_id FROM public.profiles WHERE id = $1' INTO v USING auth.uid();
  RETURN v;
END
$$;
REVOKE ALL ON FUNCTION tarnel.caller_organization_id() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION tarnel.caller_organization_id() TO anon, authenticated, service_role;

-- Identities come from the session, not from the client: created_by on insert, kept on
-- update; deleted_by follows deleted_at. The service role (no uid) may set them itself.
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
    END IF;
  ELSE
    NEW.created_by := OLD.created_by;
    NEW.created_at := OLD.created_at;
    IF NEW.deleted_at IS NULL THEN
      NEW.deleted_by := NULL;
    ELSIF OLD.deleted_at IS NULL OR NEW.deleted_by IS DISTINCT FROM OLD.deleted_by THEN
      NEW.deleted_by := coalesce(me, NEW.deleted_by);
    END IF;
  END IF;
  RETURN NEW;
END
$$;

CREATE OR REPLACE FUNCTION tarnel.make_business_table(p_table regclass, p_policies boolean DEFAULT true)
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  t text := p_table::text;
  n text := (SELECT relname FROM pg_class WHERE oid = p_table);
  has_pk boolean := EXISTS (SELECT 1 FROM pg_constraint WHERE conrelid = p_table AND contype = 'p');
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = p_table AND attname = 'id' AND NOT attisdropped) THEN
    EXECUTE format('ALTER TABLE %s ADD COLUMN id uuid NOT NULL DEFAULT gen_random_uuid()', t);
  END IF;
  IF NOT has_pk THEN
    EXECUTE format('ALTER TABLE %s ADD PRIMARY KEY (id)', t);
  END IF;
  EXECUTE format('ALTER TABLE %s ADD COLUMN IF NOT EXISTS organization_id uuid NOT NULL', t);
  EXECUTE format('ALTER TABLE %s ADD COLUMN IF NOT EXISTS created_by uuid', t);
  EXECUTE format('ALTER TABLE %s ADD COLUMN IF NOT EXISTS created_at timestamptz NOT NULL DEFAULT now()', t);
  EXECUTE format('ALTER TABLE %s ADD COLUMN IF NOT EXISTS updated_at timestamptz', t);
  EXECUTE format('ALTER TABLE %s ADD COLUMN IF NOT EXISTS deleted_at timestamptz', t);
  EXECUTE format('ALTER TABLE %s ADD COLUMN IF NOT EXISTS deleted_by uuid', t);
  EXECUTE format('CREATE INDEX IF NOT EXISTS %I ON %s (organization_id)', n || '_organization_id_idx', t);
  EXECUTE format('DROP TRIGGER IF EXISTS stamp_identity ON %s', t);
  EXECUTE format('CREATE TRIGGER stamp_identity BEFORE INSERT OR UPDATE ON %s '
                 'FOR EACH ROW EXECUTE FUNCTION tarnel.stamp_identity()', t);
  EXECUTE format('ALTER TABLE %s ENABLE ROW LEVEL SECURITY', t);
  EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON %s TO authenticated, service_role', t);
  IF p_policies THEN
    EXECUTE format('DROP POLICY IF EXISTS org_select ON %s', t);
    EXECUTE format('DROP POLICY IF EXISTS org_insert ON %s', t);
    EXECUTE format('DROP POLICY IF EXISTS org_update ON %s', t);
    EXECUTE format('DROP POLICY IF EXISTS org_delete ON %s', t);
    EXECUTE format('CREATE POLICY org_select ON %s FOR SELECT TO authenticated '
                   'USING (organization_id = (SELECT tarnel.caller_organization_id()))', t);
    EXECUTE format('CREATE POLICY org_insert ON %s FOR INSERT TO authenticated '
                   'WITH CHECK (organization_id = (SELECT tarnel.caller_organization_id()))', t);
    EXECUTE format('CREATE POLICY org_update ON %s FOR UPDATE TO authenticated '
                   'USING (organization_id = (SELECT tarnel.caller_organization_id())) '
                   'WITH CHECK (organization_id = (SELECT tarnel.caller_organization_id()))', t);
    EXECUTE format('CREATE POLICY org_delete ON %s FOR DELETE TO authenticated '
                   'USING (organization_id = (SELECT tarnel.caller_organization_id()))', t);
  END IF;
END
$$;
REVOKE ALL ON FUNCTION tarnel.make_business_table(regclass, boolean) FROM PUBLIC;
