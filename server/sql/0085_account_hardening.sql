-- Account rules tightened: owner-only membership changes, pay data only for wage viewers,
-- team managers editing their colleagues' working time, Organisation columns readable only
-- where granted, and the refund that lets the server count only failed code guesses.

-- ------------------------------------------------------------------ foreman permissions

-- Whether the caller holds one of the foreman permissions of the Organisation's
-- `polier_permissions` (admins and operator accounts always; foremen as configured, else
-- `p_default`; members never). Called in sub-selects, so once per query.
CREATE OR REPLACE FUNCTION tarnel.caller_has_polier_permission(p_key text, p_default boolean DEFAULT false)
RETURNS boolean
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  r text := tarnel.caller_role();
  granted jsonb;
BEGIN
  IF r = 'admin' THEN
    RETURN true;
  END IF;
  IF r IS NULL THEN
    RETURN false;
  END IF;
  IF EXISTS (SELECT 1 FROM public.profiles WHERE id = auth.uid() AND is_superadmin) THEN
    RETURN true;
  END IF;
  IF r <> 'polier' THEN
    RETURN false;
  END IF;
  SELECT o.polier_permissions -> p_key INTO granted
    FROM public.organizations o WHERE o.id = tarnel.caller_organization_id();
  IF granted IS NULL OR jsonb_typeof(granted) <> 'boolean' THEN
    RETURN p_default;
  END IF;
  RETURN granted = 'true'::jsonb;
END
$$;
REVOKE ALL ON FUNCTION tarnel.caller_has_polier_permission(text, boolean) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION tarnel.caller_has_polier_permission(text, boolean)
  TO authenticated, service_role, authenticator;

-- ------------------------------------------------------------------ owner-only membership

-- Roles and membership are changed by the Organisation's owner only; other admins may still
-- sign members out (sitzungen_beenden). Non-admins keep their own refusal text.
CREATE OR REPLACE FUNCTION tarnel.member_target(p_user_id uuid) RETURNS public.profiles
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  me public.profiles;
  t public.profiles;
BEGIN
  IF auth.uid() IS NULL THEN
    PERFORM tarnel.fail('not_authenticated', 'Nicht eingeloggt');
  END IF;
  SELECT * INTO me FROM public.profiles WHERE id = auth.uid();
  IF me.organization_id IS NULL THEN
    PERFORM tarnel.fail('not_in_org', 'Du gehörst zu keinem Betrieb.');
  END IF;
  IF me.role <> 'admin' THEN
    PERFORM tarnel.fail('not_admin', 'Nur Admins dürfen das.');
  END IF;
  IF NOT EXISTS (SELECT 1 FROM public.organizations WHERE id = me.organization_id AND owner_id = me.id) THEN
    PERFORM tarnel.fail('members_owner_only',
      'Rollen ändern und Mitarbeiter entfernen kann nur der Inhaber des Betriebs.');
  END IF;
  SELECT * INTO t FROM public.profiles WHERE id = p_user_id FOR UPDATE;
  IF t.id IS NULL OR t.organization_id IS DISTINCT FROM me.organization_id THEN
    PERFORM tarnel.fail('user_not_in_org', 'Dieser Mitarbeiter gehört nicht zu deinem Betrieb.');
  END IF;
  RETURN t;
END
$$;
REVOKE ALL ON FUNCTION tarnel.member_target(uuid) FROM PUBLIC;

-- ------------------------------------------------------------------ profiles

-- Rates and the personnel number: oneself, admins and foremen with `view_wages`.
CREATE OR REPLACE VIEW public.profiles_sichtbar WITH (security_barrier) AS
  SELECT p.id, p.organization_id, p.name, p.role, p.job_title, p.is_superadmin, p.birthday,
         p.agb_accepted_at, p.privacy_accepted_at, p.default_start_time, p.default_end_time,
         p.default_break_minutes,
         CASE WHEN p.id = auth.uid() THEN p.password_weak_since END AS password_weak_since,
         CASE WHEN p.id = auth.uid() OR (SELECT tarnel.caller_has_polier_permission('view_wages'))
              THEN p.hourly_rate END AS hourly_rate,
         CASE WHEN p.id = auth.uid() OR (SELECT tarnel.caller_has_polier_permission('view_wages'))
              THEN p.billing_rate END AS billing_rate,
         p.daily_hours, p.work_days, p.balance_start_date,
         CASE WHEN p.id = auth.uid() OR (SELECT tarnel.caller_has_polier_permission('view_wages'))
              THEN p.personalnummer END AS personalnummer,
         NULL::text AS push_token,
         p.created_at, p.updated_at
    FROM public.profiles p
   WHERE p.id = auth.uid()
      OR (p.organization_id IS NOT NULL AND p.organization_id = (SELECT tarnel.caller_organization_id()))
      OR auth.role() = 'service_role';

-- Team managers (admins, foremen with `manage_team`) update colleagues who are not admins;
-- what they may change there is narrowed by profiles_guard.
DROP POLICY IF EXISTS profiles_update ON public.profiles;
CREATE POLICY profiles_update ON public.profiles FOR UPDATE TO authenticated
  USING (id = auth.uid()
         OR (organization_id = (SELECT tarnel.caller_organization_id())
             AND ((SELECT tarnel.caller_is_admin())
                  OR (role <> 'admin' AND (SELECT tarnel.caller_has_polier_permission('manage_team'))))))
  WITH CHECK (id = auth.uid() OR organization_id = (SELECT tarnel.caller_organization_id()));

-- Column rules per row: pay data only by admins; working time by team managers; a team
-- manager who is no admin changes nothing else of a colleague; personal consent and device
-- data only by the person.
CREATE OR REPLACE FUNCTION tarnel.profiles_guard() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
  me uuid := auth.uid();
  admin boolean;
  team_fields constant text[] := ARRAY['name', 'job_title', 'daily_hours', 'work_days', 'updated_at'];
BEGIN
  IF current_user <> 'authenticated' OR me IS NULL THEN
    RETURN NEW;
  END IF;
  admin := tarnel.caller_is_admin();
  IF (NEW.hourly_rate, NEW.billing_rate, NEW.personalnummer, NEW.balance_start_date)
     IS DISTINCT FROM (OLD.hourly_rate, OLD.billing_rate, OLD.personalnummer, OLD.balance_start_date)
     AND NOT admin THEN
    RAISE EXCEPTION 'Nur Admins können diese Angaben ändern' USING ERRCODE = '42501';
  END IF;
  IF (NEW.daily_hours, NEW.work_days) IS DISTINCT FROM (OLD.daily_hours, OLD.work_days)
     AND NOT admin AND NOT tarnel.caller_has_polier_permission('manage_team') THEN
    RAISE EXCEPTION 'Nur Admins können diese Angaben ändern' USING ERRCODE = '42501';
  END IF;
  IF NEW.id <> me AND NOT admin
     AND (to_jsonb(NEW) - team_fields) IS DISTINCT FROM (to_jsonb(OLD) - team_fields) THEN
    RAISE EXCEPTION 'Diese Angaben kann nur die Person selbst oder ein Admin ändern' USING ERRCODE = '42501';
  END IF;
  IF NEW.id <> me AND (NEW.push_token, NEW.agb_accepted_at, NEW.privacy_accepted_at, NEW.birthday)
                      IS DISTINCT FROM (OLD.push_token, OLD.agb_accepted_at, OLD.privacy_accepted_at, OLD.birthday) THEN
    RAISE EXCEPTION 'Diese Angaben kann nur die Person selbst ändern' USING ERRCODE = '42501';
  END IF;
  NEW.updated_at := now();
  RETURN NEW;
END
$$;
REVOKE ALL ON FUNCTION tarnel.profiles_guard() FROM PUBLIC;

-- A personnel number belongs to one person of the Organisation; the app names this index in
-- its message for a number already taken.
CREATE UNIQUE INDEX IF NOT EXISTS idx_profiles_personalnummer_org
  ON public.profiles (organization_id, personalnummer)
  WHERE personalnummer IS NOT NULL;

-- ------------------------------------------------------------------ Organisation columns

-- Members read the Organisation's columns by name: every column that exists now, and none
-- that a later migration adds unless that migration grants it (a secret such as an accounting
-- key then stays with the functions and the service role). The change feed sends only the
-- columns `authenticated` may read, so it follows the same grants.
REVOKE SELECT ON public.organizations FROM authenticated;
DO $$
DECLARE
  cols text;
BEGIN
  SELECT string_agg(format('%I', a.attname), ', ' ORDER BY a.attnum) INTO cols
    FROM pg_catalog.pg_attribute a
   WHERE a.attrelid = 'public.organizations'::regclass AND a.attnum > 0 AND NOT a.attisdropped;
  EXECUTE format('GRANT SELECT (%s) ON public.organizations TO authenticated', cols);
END
$$;

-- ------------------------------------------------------------------ guessing limits

-- Gives back a slot taken by auth.rate_limit_hit: the server takes a slot before a code is
-- tried and returns it when the code was right, so only failed tries count.
CREATE OR REPLACE FUNCTION auth.rate_limit_refund(p_key text, p_limit integer, p_window_seconds double precision)
RETURNS void
LANGUAGE sql AS $$
  UPDATE auth.rate_limits r
     SET tat = greatest(clock_timestamp(), r.tat - make_interval(secs => p_window_seconds / greatest(p_limit, 1)))
   WHERE r.key = p_key
$$;
REVOKE ALL ON FUNCTION auth.rate_limit_refund(text, integer, double precision) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION auth.rate_limit_refund(text, integer, double precision) TO authenticator;
