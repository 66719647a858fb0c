-- Month closures and the database-side month lock.
--
-- Time entries and absences attach the lock trigger with their column names:
--   CREATE TRIGGER month_lock BEFORE INSERT OR UPDATE OR DELETE ON public.time_entries
--     FOR EACH ROW EXECUTE FUNCTION tarnel.enforce_month_lock('user_id', 'date');
--   CREATE TRIGGER month_lock BEFORE INSERT OR UPDATE OR DELETE ON public.absences
--     FOR EACH ROW EXECUTE FUNCTION tarnel.enforce_month_lock('user_id', 'from_date', 'to_date');

CREATE TABLE public.month_closures (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  organization_id uuid NOT NULL REFERENCES public.organizations (id) ON DELETE CASCADE,
  user_id uuid NOT NULL REFERENCES public.profiles (id) ON DELETE CASCADE,
  year integer NOT NULL CHECK (year BETWEEN 1900 AND 9999),
  month integer NOT NULL CHECK (month BETWEEN 1 AND 12),
  locked_by uuid,
  locked_at timestamptz NOT NULL DEFAULT now(),
  CONSTRAINT month_closures_person_month_key UNIQUE (user_id, year, month)
);
CREATE INDEX month_closures_org_idx ON public.month_closures (organization_id, year, month);

-- Who closed and when come from the session and the clock, never from the client. A closure
-- is only for a member of the same Organisation.
CREATE OR REPLACE FUNCTION tarnel.month_closures_stamp() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  IF auth.uid() IS NOT NULL THEN
    NEW.locked_by := auth.uid();
  END IF;
  NEW.locked_at := now();
  IF NOT EXISTS (SELECT 1 FROM public.profiles p
                 WHERE p.id = NEW.user_id AND p.organization_id = NEW.organization_id) THEN
    RAISE EXCEPTION 'Diese Person gehört nicht zum Betrieb.' USING ERRCODE = '42501';
  END IF;
  RETURN NEW;
END
$$;
CREATE TRIGGER month_closures_stamp BEFORE INSERT ON public.month_closures
  FOR EACH ROW EXECUTE FUNCTION tarnel.month_closures_stamp();

ALTER TABLE public.month_closures ENABLE ROW LEVEL SECURITY;
-- Closures are written once and removed by reopening; there is no update.
GRANT SELECT, INSERT, DELETE ON public.month_closures TO authenticated, service_role;
REVOKE UPDATE ON public.month_closures FROM authenticated;

-- Members read their own closures; administrators and foremen all of the Organisation.
CREATE POLICY month_closures_select ON public.month_closures FOR SELECT TO authenticated
  USING (organization_id = (SELECT tarnel.caller_organization_id())
         AND (user_id = auth.uid() OR (SELECT tarnel.caller_role()) IN ('admin', 'polier')));
CREATE POLICY month_closures_insert ON public.month_closures FOR INSERT TO authenticated
  WITH CHECK (organization_id = (SELECT tarnel.caller_organization_id())
              AND (SELECT tarnel.caller_role()) = 'admin');
CREATE POLICY month_closures_delete ON public.month_closures FOR DELETE TO authenticated
  USING (organization_id = (SELECT tarnel.caller_organization_id())
         AND (SELECT tarnel.caller_role()) = 'admin');

-- True when the Organisation's month lock is on and the person has a closure for any month
-- that the day range [p_from, p_to] touches.
CREATE OR REPLACE FUNCTION tarnel.month_range_locked(p_org uuid, p_user uuid, p_from date, p_to date)
RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
  SELECT coalesce((SELECT o.month_lock_enabled FROM public.organizations o WHERE o.id = p_org), false)
     AND EXISTS (
       SELECT 1 FROM public.month_closures c
       WHERE c.organization_id = p_org
         AND c.user_id = p_user
         AND make_date(c.year, c.month, 1) <= date_trunc('month', greatest(p_from, p_to))::date
         AND make_date(c.year, c.month, 1) >= date_trunc('month', least(p_from, p_to))::date)
$$;
REVOKE ALL ON FUNCTION tarnel.month_range_locked(uuid, uuid, date, date) FROM PUBLIC;

-- Refuses non-admin inserts, updates (restores included) and deletes that touch a closed
-- month of the row's person, checking the old and the new row. Arguments: user column,
-- first date column, last date column (defaults to the first).
CREATE OR REPLACE FUNCTION tarnel.enforce_month_lock() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  user_col text := TG_ARGV[0];
  from_col text := TG_ARGV[1];
  to_col text := coalesce(TG_ARGV[2], TG_ARGV[1]);
  r jsonb;
  f date;
  t date;
BEGIN
  -- Server maintenance without a signed-in user and administrators pass.
  IF auth.uid() IS NULL OR tarnel.caller_role() = 'admin' THEN
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
  END IF;
  FOREACH r IN ARRAY (CASE TG_OP WHEN 'INSERT' THEN ARRAY[to_jsonb(NEW)]
                                 WHEN 'DELETE' THEN ARRAY[to_jsonb(OLD)]
                                 ELSE ARRAY[to_jsonb(OLD), to_jsonb(NEW)] END) LOOP
    f := (r ->> from_col)::date;
    t := coalesce((r ->> to_col)::date, f);
    IF f IS NOT NULL AND tarnel.month_range_locked((r ->> 'organization_id')::uuid,
                                                   (r ->> user_col)::uuid, f, t) THEN
      RAISE EXCEPTION 'Dieser Monat wurde abgeschlossen – Änderungen sind nicht mehr möglich.'
        USING ERRCODE = '42501';
    END IF;
  END LOOP;
  RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
END
$$;
