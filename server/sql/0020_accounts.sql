-- Organisations, profiles and roles; operator invitations; the account functions the app calls.
--
-- Who may do what is decided here (row-level security, column privileges, guard triggers and
-- checks inside the functions); the app's own checks are only a friendly first line.

-- ------------------------------------------------------------------ tables

CREATE TABLE public.organizations (
  id                          uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  name                        text NOT NULL DEFAULT '',
  owner_id                    uuid REFERENCES auth.users (id) ON DELETE SET NULL,
  invite_code                 text UNIQUE CHECK (invite_code ~ '^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{6}$'),
  role_labels                 jsonb NOT NULL DEFAULT '{}'::jsonb,
  bundesland                  text,
  trades                      text[] NOT NULL DEFAULT '{}',
  enabled_modules             jsonb NOT NULL DEFAULT '{}'::jsonb,
  polier_permissions          jsonb NOT NULL DEFAULT '{}'::jsonb,
  member_permissions          jsonb NOT NULL DEFAULT '{}'::jsonb,
  vacation_days_per_year      numeric,
  vacation_accrual_enabled    boolean NOT NULL DEFAULT false,
  team_hours_visible          boolean NOT NULL DEFAULT false,
  mfa_only_sellan             boolean NOT NULL DEFAULT false,
  werkstatt_enabled           boolean NOT NULL DEFAULT true,
  werkstatt_name              text NOT NULL DEFAULT 'Werkstatt',
  rounding_minutes            integer NOT NULL DEFAULT 15 CHECK (rounding_minutes BETWEEN 0 AND 240),
  pause_rounding_minutes      integer NOT NULL DEFAULT 5 CHECK (pause_rounding_minutes BETWEEN 0 AND 240),
  taetigkeit_enabled          boolean NOT NULL DEFAULT false,
  month_lock_enabled          boolean NOT NULL DEFAULT false,
  balance_start_date          date,
  kolonne_enabled             boolean NOT NULL DEFAULT true,
  reminder_templates          text[],
  daily_hours                 numeric CHECK (daily_hours BETWEEN 1 AND 24),
  work_days                   integer[] CHECK (work_days <@ ARRAY[0, 1, 2, 3, 4, 5, 6]),
  loehne_absence_valuation    jsonb,
  stunden_categories_enabled  boolean NOT NULL DEFAULT false,
  soka_bau_pct                numeric,
  time_tracking_roles         text[] NOT NULL DEFAULT ARRAY['polier', 'member'],
  warning_budget_pct          numeric,
  alert_budget_pct            numeric,
  warning_overtime_hours      numeric,
  alert_overtime_hours        numeric,
  wood_quality_classes        jsonb,
  -- Business details given at sign-up (documents use them).
  address                     text,
  zip                         text,
  city                        text,
  phone                       text,
  email                       text,
  ceo                         text,
  created_at                  timestamptz NOT NULL DEFAULT now(),
  updated_at                  timestamptz
);

CREATE TABLE public.profiles (
  id                     uuid PRIMARY KEY REFERENCES auth.users (id) ON DELETE CASCADE,
  organization_id        uuid REFERENCES public.organizations (id) ON DELETE SET NULL,
  name                   text NOT NULL DEFAULT '',
  role                   text NOT NULL DEFAULT 'member' CHECK (role IN ('admin', 'polier', 'member')),
  job_title              text,
  is_superadmin          boolean NOT NULL DEFAULT false,
  birthday               date,
  agb_accepted_at        timestamptz,
  privacy_accepted_at    timestamptz,
  default_start_time     text CHECK (default_start_time ~ '^([01][0-9]|2[0-3]):[0-5][0-9]$'),
  default_end_time       text CHECK (default_end_time ~ '^([01][0-9]|2[0-3]):[0-5][0-9]$'),
  default_break_minutes  integer CHECK (default_break_minutes BETWEEN 0 AND 1440),
  password_weak_since    timestamptz,
  hourly_rate            numeric,
  billing_rate           numeric,
  daily_hours            numeric CHECK (daily_hours > 0 AND daily_hours <= 24),
  work_days              integer[] CHECK (work_days <@ ARRAY[0, 1, 2, 3, 4, 5, 6]),
  balance_start_date     date,
  personalnummer         text,
  push_token             text,
  created_at             timestamptz NOT NULL DEFAULT now(),
  updated_at             timestamptz
);
CREATE INDEX profiles_organization_idx ON public.profiles (organization_id);

-- Invitations from the operator that allow founding a new Organisation. Made from the
-- command line; clients only learn whether a token is valid (validate_invitation_token).
CREATE TABLE public.operator_invitations (
  token         text PRIMARY KEY CHECK (token ~ '^[A-Z0-9]{8,64}$'),
  company_name  text NOT NULL DEFAULT '',
  email         text,
  created_at    timestamptz NOT NULL DEFAULT now(),
  used_by       uuid REFERENCES auth.users (id) ON DELETE SET NULL,
  used_at       timestamptz
);
REVOKE ALL ON public.operator_invitations FROM PUBLIC, anon, authenticated;
GRANT SELECT, INSERT, UPDATE, DELETE ON public.operator_invitations TO service_role;
ALTER TABLE public.operator_invitations ENABLE ROW LEVEL SECURITY;

-- ------------------------------------------------------------------ caller helpers

CREATE OR REPLACE FUNCTION tarnel.caller_organization_id() RETURNS uuid
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
  SELECT organization_id FROM public.profiles WHERE id = auth.uid()
$$;

CREATE OR REPLACE FUNCTION tarnel.caller_role() RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
  SELECT role FROM public.profiles WHERE id = auth.uid() AND organization_id IS NOT NULL
$$;

CREATE OR REPLACE FUNCTION tarnel.caller_is_admin() RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
  SELECT coalesce((SELECT role = 'admin' FROM public.profiles
                    WHERE id = auth.uid() AND organization_id IS NOT NULL), false)
$$;

-- Admins and foremen: the roles that see rates and every absence type.
CREATE OR REPLACE FUNCTION tarnel.caller_is_privileged() RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
  SELECT coalesce((SELECT role IN ('admin', 'polier') FROM public.profiles
                    WHERE id = auth.uid() AND organization_id IS NOT NULL), false)
$$;

REVOKE ALL ON FUNCTION tarnel.caller_role(), tarnel.caller_is_admin(), tarnel.caller_is_privileged() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION tarnel.caller_role(), tarnel.caller_is_admin(), tarnel.caller_is_privileged()
  TO anon, authenticated, service_role;

-- Invitation code: 6 characters from a 32-letter alphabet without I, O, 0, 1. 256 is a
-- multiple of 32, so taking each random byte modulo 32 is uniform.
CREATE OR REPLACE FUNCTION tarnel.erzeuge_einladungscode() RETURNS text
LANGUAGE sql VOLATILE AS $$
  SELECT string_agg(substr('ABCDEFGHJKLMNPQRSTUVWXYZ23456789', (get_byte(b, i) % 32) + 1, 1), '' ORDER BY i)
    FROM (SELECT gen_random_bytes(6) AS b) r, generate_series(0, 5) AS i
$$;

-- ------------------------------------------------------------------ row-level security

ALTER TABLE public.organizations ENABLE ROW LEVEL SECURITY;
ALTER TABLE public.profiles ENABLE ROW LEVEL SECURITY;

REVOKE ALL ON public.organizations FROM PUBLIC, anon, authenticated;
GRANT SELECT ON public.organizations TO authenticated;
GRANT ALL ON public.organizations TO service_role;
-- Settings an admin may write; id, created_at and the rest stay fixed.
GRANT UPDATE (name, owner_id, invite_code, role_labels, bundesland, trades, enabled_modules,
              polier_permissions, member_permissions, vacation_days_per_year, vacation_accrual_enabled,
              team_hours_visible, mfa_only_sellan, werkstatt_enabled, werkstatt_name, rounding_minutes,
              pause_rounding_minutes, taetigkeit_enabled, month_lock_enabled, balance_start_date,
              kolonne_enabled, reminder_templates, daily_hours, work_days, loehne_absence_valuation,
              stunden_categories_enabled, soka_bau_pct, time_tracking_roles, warning_budget_pct,
              alert_budget_pct, warning_overtime_hours, alert_overtime_hours, wood_quality_classes,
              address, zip, city, phone, email, ceo, updated_at)
  ON public.organizations TO authenticated;

CREATE POLICY org_members_read ON public.organizations FOR SELECT TO authenticated
  USING (id = (SELECT tarnel.caller_organization_id()));
CREATE POLICY org_admins_update ON public.organizations FOR UPDATE TO authenticated
  USING (id = (SELECT tarnel.caller_organization_id()) AND (SELECT tarnel.caller_is_admin()))
  WITH CHECK (id = (SELECT tarnel.caller_organization_id()));

-- Owner-only changes: the owner (transfer to another admin of the Organisation) and the roles
-- that record hours. Service role and the definer functions below (no uid or owner) pass.
CREATE OR REPLACE FUNCTION tarnel.organizations_guard() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
  me uuid := auth.uid();
BEGIN
  -- Only direct writes of signed-in users are checked; the account functions below run as
  -- their owner and make their own checks.
  IF current_user <> 'authenticated' OR me IS NULL THEN
    RETURN NEW;
  END IF;
  IF NEW.owner_id IS DISTINCT FROM OLD.owner_id THEN
    IF OLD.owner_id IS DISTINCT FROM me THEN
      RAISE EXCEPTION 'Nur der Besitzer kann die Inhaberschaft übertragen' USING ERRCODE = '42501';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM public.profiles p
                    WHERE p.id = NEW.owner_id AND p.organization_id = NEW.id AND p.role = 'admin') THEN
      RAISE EXCEPTION 'Der neue Besitzer muss ein Admin (Chef) sein' USING ERRCODE = '42501';
    END IF;
  END IF;
  IF NEW.time_tracking_roles IS DISTINCT FROM OLD.time_tracking_roles AND OLD.owner_id IS DISTINCT FROM me THEN
    RAISE EXCEPTION 'Nur der Besitzer kann diese Einstellung ändern' USING ERRCODE = '42501';
  END IF;
  NEW.updated_at := now();
  RETURN NEW;
END
$$;
CREATE TRIGGER organizations_guard BEFORE UPDATE ON public.organizations
  FOR EACH ROW EXECUTE FUNCTION tarnel.organizations_guard();

REVOKE ALL ON public.profiles FROM PUBLIC, anon, authenticated;
GRANT ALL ON public.profiles TO service_role;
-- The table itself shows only what any colleague may see; rates, tokens and the weak-password
-- time are read through profiles_sichtbar, which masks them.
GRANT SELECT (id, organization_id, name, role, job_title, created_at) ON public.profiles TO authenticated;
GRANT UPDATE (name, job_title, birthday, default_start_time, default_end_time, default_break_minutes,
              agb_accepted_at, privacy_accepted_at, push_token,
              hourly_rate, billing_rate, personalnummer, daily_hours, work_days, balance_start_date,
              updated_at)
  ON public.profiles TO authenticated;

CREATE POLICY profiles_read ON public.profiles FOR SELECT TO authenticated
  USING (id = auth.uid() OR organization_id = (SELECT tarnel.caller_organization_id()));
CREATE POLICY profiles_update ON public.profiles FOR UPDATE TO authenticated
  USING (id = auth.uid()
         OR (organization_id = (SELECT tarnel.caller_organization_id()) AND (SELECT tarnel.caller_is_admin())))
  WITH CHECK (id = auth.uid() OR organization_id = (SELECT tarnel.caller_organization_id()));

-- Column rules the privileges cannot express per row: pay data only by admins, personal
-- consent and device data only by the person.
CREATE OR REPLACE FUNCTION tarnel.profiles_guard() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
  me uuid := auth.uid();
BEGIN
  IF current_user <> 'authenticated' OR me IS NULL THEN
    RETURN NEW;
  END IF;
  IF (NEW.hourly_rate, NEW.billing_rate, NEW.personalnummer, NEW.daily_hours, NEW.work_days, NEW.balance_start_date)
     IS DISTINCT FROM
     (OLD.hourly_rate, OLD.billing_rate, OLD.personalnummer, OLD.daily_hours, OLD.work_days, OLD.balance_start_date)
     AND NOT tarnel.caller_is_admin() THEN
    RAISE EXCEPTION 'Nur Admins können diese Angaben ändern' USING ERRCODE = '42501';
  END IF;
  IF NEW.id <> me AND (NEW.push_token, NEW.agb_accepted_at, NEW.privacy_accepted_at, NEW.birthday)
                      IS DISTINCT FROM (OLD.push_token, OLD.agb_accepted_at, OLD.privacy_accepted_at, OLD.birthday) THEN
    RAISE EXCEPTION 'Diese Angaben kann nur die Person selbst ändern' USING ERRCODE = '42501';
  END IF;
  NEW.updated_at := now();
  RETURN NEW;
END
$$;
CREATE TRIGGER profiles_guard BEFORE UPDATE ON public.profiles
  FOR EACH ROW EXECUTE FUNCTION tarnel.profiles_guard();

-- Profiles as the app reads them: rows of one's own Organisation (and one's own row), pay
-- rates only for oneself, admins and foremen; the weak-password time only for oneself; push
-- tokens never (the server sends push messages itself). The caller lookups are sub-selects so
-- they run once per query, not once per row.
CREATE VIEW public.profiles_sichtbar WITH (security_barrier) AS
  SELECT p.id, p.organization_id, p.name, p.role, p.job_title, p.is_superadmin, p.birthday,
         p.agb_accepted_at, p.privacy_accepted_at, p.default_start_time, p.default_end_time,
         p.default_break_minutes,
         CASE WHEN p.id = auth.uid() THEN p.password_weak_since END AS password_weak_since,
         CASE WHEN p.id = auth.uid() OR (SELECT tarnel.caller_is_privileged()) THEN p.hourly_rate END AS hourly_rate,
         CASE WHEN p.id = auth.uid() OR (SELECT tarnel.caller_is_privileged()) THEN p.billing_rate END AS billing_rate,
         p.daily_hours, p.work_days, p.balance_start_date,
         CASE WHEN p.id = auth.uid() OR (SELECT tarnel.caller_is_privileged()) THEN p.personalnummer END AS personalnummer,
         NULL::text AS push_token,
         p.created_at, p.updated_at
    FROM public.profiles p
   WHERE p.id = auth.uid()
      OR (p.organization_id IS NOT NULL AND p.organization_id = (SELECT tarnel.caller_organization_id()))
      OR auth.role() = 'service_role';
REVOKE ALL ON public.profiles_sichtbar FROM PUBLIC, anon;
GRANT SELECT ON public.profiles_sichtbar TO authenticated, service_role;

-- Every new account gets its profile at once; the name comes from the sign-up data.
CREATE OR REPLACE FUNCTION tarnel.create_profile_for_user() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  INSERT INTO public.profiles (id, name)
  VALUES (NEW.id, left(btrim(coalesce(NEW.raw_user_meta_data ->> 'name', '')), 200))
  ON CONFLICT (id) DO NOTHING;
  RETURN NEW;
END
$$;
CREATE TRIGGER create_profile AFTER INSERT ON auth.users
  FOR EACH ROW EXECUTE FUNCTION tarnel.create_profile_for_user();

-- The weak-password time is the server's to keep: set at the first weak sign-in or change,
-- kept while the password stays weak, cleared only by a compliant password.
CREATE OR REPLACE FUNCTION auth.on_password_checked(user_id uuid, weak boolean) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  UPDATE public.profiles p
     SET password_weak_since = CASE WHEN weak THEN coalesce(p.password_weak_since, now()) END
   WHERE p.id = on_password_checked.user_id;
END
$$;
REVOKE ALL ON FUNCTION auth.on_password_checked(uuid, boolean) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION auth.on_password_checked(uuid, boolean) TO authenticator;

-- ------------------------------------------------------------------ account functions

-- Raises a PostgREST-visible error with a stable code in the message.
CREATE OR REPLACE FUNCTION tarnel.fail(p_code text, p_message text DEFAULT NULL) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION '%', coalesce(p_message, p_code) USING ERRCODE = 'P0001', DETAIL = p_code;
END
$$;

CREATE OR REPLACE FUNCTION public.validate_invitation_token(p_token text) RETURNS jsonb
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
  SELECT coalesce(
    (SELECT jsonb_build_object('valid', true, 'company_name', i.company_name)
       FROM public.operator_invitations i
      WHERE i.token = upper(btrim(p_token)) AND i.used_at IS NULL),
    jsonb_build_object('valid', false, 'company_name', NULL))
$$;

CREATE OR REPLACE FUNCTION public.validate_invite_code(p_code text) RETURNS jsonb
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
  SELECT coalesce(
    (SELECT jsonb_build_object('valid', true, 'org_name', o.name)
       FROM public.organizations o WHERE o.invite_code = upper(btrim(p_code))),
    jsonb_build_object('valid', false, 'org_name', NULL))
$$;

CREATE OR REPLACE FUNCTION public.create_org_for_admin(
  p_org_name text, p_user_name text, p_invitation_token text DEFAULT NULL, p_trade text DEFAULT NULL,
  p_address text DEFAULT NULL, p_zip text DEFAULT NULL, p_city text DEFAULT NULL, p_phone text DEFAULT NULL,
  p_email text DEFAULT NULL, p_ceo text DEFAULT NULL)
RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  me uuid := auth.uid();
  inv public.operator_invitations;
  org uuid;
  code text;
BEGIN
  IF me IS NULL THEN
    PERFORM tarnel.fail('not_authenticated', 'Nicht eingeloggt');
  END IF;
  IF EXISTS (SELECT 1 FROM public.profiles WHERE id = me AND organization_id IS NOT NULL) THEN
    PERFORM tarnel.fail('already_in_org', 'Du gehörst bereits zu einem Betrieb.');
  END IF;
  -- Founding a business needs a valid, unused invitation from the operator; it is used up
  -- in the same transaction.
  SELECT * INTO inv FROM public.operator_invitations
   WHERE token = upper(btrim(coalesce(p_invitation_token, ''))) AND used_at IS NULL
   FOR UPDATE;
  IF NOT FOUND THEN
    PERFORM tarnel.fail('invalid_invitation', 'Ungültiger Einladungscode.');
  END IF;
  UPDATE public.operator_invitations SET used_by = me, used_at = now() WHERE token = inv.token;

  FOR attempt IN 1..10 LOOP
    code := tarnel.erzeuge_einladungscode();
    EXIT WHEN NOT EXISTS (SELECT 1 FROM public.organizations WHERE invite_code = code);
  END LOOP;
  INSERT INTO public.organizations (name, owner_id, invite_code, trades, address, zip, city, phone, email, ceo)
  VALUES (coalesce(nullif(btrim(p_org_name), ''), nullif(inv.company_name, ''), ''), me, code,
          CASE WHEN nullif(btrim(p_trade), '') IS NULL THEN '{}'::text[] ELSE ARRAY[btrim(p_trade)] END,
          nullif(btrim(p_address), ''), nullif(btrim(p_zip), ''), nullif(btrim(p_city), ''),
          nullif(btrim(p_phone), ''), nullif(btrim(p_email), ''), nullif(btrim(p_ceo), ''))
  RETURNING id INTO org;
  UPDATE public.profiles
     SET organization_id = org, role = 'admin',
         name = coalesce(nullif(left(btrim(p_user_name), 200), ''), name)
   WHERE id = me;
  RETURN jsonb_build_object('organization_id', org, 'invite_code', code);
END
$$;

CREATE OR REPLACE FUNCTION public.join_org_as_member(p_invite_code text, p_user_name text)
RETURNS jsonb
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  me uuid := auth.uid();
  org uuid;
BEGIN
  IF me IS NULL THEN
    PERFORM tarnel.fail('not_authenticated', 'Nicht eingeloggt');
  END IF;
  IF EXISTS (SELECT 1 FROM public.profiles WHERE id = me AND organization_id IS NOT NULL) THEN
    PERFORM tarnel.fail('already_in_org', 'Du gehörst bereits zu einem Betrieb.');
  END IF;
  SELECT id INTO org FROM public.organizations WHERE invite_code = upper(btrim(coalesce(p_invite_code, '')));
  IF org IS NULL THEN
    PERFORM tarnel.fail('invalid_code', 'Ungültiger Einladungscode.');
  END IF;
  UPDATE public.profiles
     SET organization_id = org, role = 'member',
         name = coalesce(nullif(left(btrim(p_user_name), 200), ''), name)
   WHERE id = me;
  RETURN jsonb_build_object('organization_id', org);
END
$$;

-- Common checks for an admin acting on a member of the same Organisation. Returns the
-- target's profile.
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
  SELECT * INTO t FROM public.profiles WHERE id = p_user_id FOR UPDATE;
  IF t.id IS NULL OR t.organization_id IS DISTINCT FROM me.organization_id THEN
    PERFORM tarnel.fail('user_not_in_org', 'Dieser Mitarbeiter gehört nicht zu deinem Betrieb.');
  END IF;
  RETURN t;
END
$$;

CREATE OR REPLACE FUNCTION tarnel.admin_count(p_org uuid) RETURNS integer
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
  SELECT count(*)::integer FROM public.profiles WHERE organization_id = p_org AND role = 'admin'
$$;

CREATE OR REPLACE FUNCTION public.set_member_role(p_user_id uuid, p_role text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  t public.profiles := tarnel.member_target(p_user_id);
BEGIN
  IF p_role NOT IN ('admin', 'polier', 'member') THEN
    PERFORM tarnel.fail('invalid_role', 'Unbekannte Rolle.');
  END IF;
  IF p_role <> 'admin' AND EXISTS (SELECT 1 FROM public.organizations WHERE id = t.organization_id AND owner_id = t.id) THEN
    PERFORM tarnel.fail('cannot_target_owner', 'Die Rolle des Besitzers kann nicht geändert werden.');
  END IF;
  IF p_role <> 'admin' AND t.role = 'admin' AND tarnel.admin_count(t.organization_id) <= 1 THEN
    PERFORM tarnel.fail('last_admin',
      'Der letzte Admin kann nicht zurückgestuft werden. Befördere zuerst einen anderen Mitarbeiter zum Admin.');
  END IF;
  UPDATE public.profiles SET role = p_role WHERE id = t.id;
END
$$;

CREATE OR REPLACE FUNCTION public.remove_member_from_org(p_user_id uuid) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  t public.profiles := tarnel.member_target(p_user_id);
BEGIN
  IF EXISTS (SELECT 1 FROM public.organizations WHERE id = t.organization_id AND owner_id = t.id) THEN
    PERFORM tarnel.fail('cannot_target_owner', 'Der Besitzer kann nicht aus dem Betrieb entfernt werden.');
  END IF;
  IF t.role = 'admin' AND tarnel.admin_count(t.organization_id) <= 1 THEN
    PERFORM tarnel.fail('last_admin',
      'Der letzte Admin kann nicht entfernt werden. Befördere zuerst einen anderen Mitarbeiter zum Admin.');
  END IF;
  UPDATE public.profiles SET organization_id = NULL, role = 'member' WHERE id = t.id;
  -- A removed member keeps no access through sessions opened while still a member.
  PERFORM auth.end_sessions(t.id);
END
$$;

-- Signs another member out on all devices. The error message carries the code the app maps
-- to its texts.
CREATE OR REPLACE FUNCTION public.sitzungen_beenden(p_user_id uuid) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  me public.profiles;
  t public.profiles;
BEGIN
  IF auth.uid() IS NULL THEN
    PERFORM tarnel.fail('not_authenticated');
  END IF;
  SELECT * INTO me FROM public.profiles WHERE id = auth.uid();
  IF me.organization_id IS NULL THEN
    PERFORM tarnel.fail('not_in_org');
  END IF;
  IF me.role <> 'admin' THEN
    PERFORM tarnel.fail('not_admin');
  END IF;
  SELECT * INTO t FROM public.profiles WHERE id = p_user_id;
  IF t.id IS NULL OR t.organization_id IS DISTINCT FROM me.organization_id THEN
    PERFORM tarnel.fail('user_not_in_org');
  END IF;
  IF t.is_superadmin THEN
    PERFORM tarnel.fail('cannot_target_superadmin');
  END IF;
  IF t.id <> me.id AND EXISTS (SELECT 1 FROM public.organizations WHERE id = t.organization_id AND owner_id = t.id) THEN
    PERFORM tarnel.fail('cannot_target_owner');
  END IF;
  RETURN auth.end_sessions(t.id);
END
$$;

-- Kept for older clients: a client may report a weak password (never clear it — only the
-- server's own check at sign-in or password change clears it), and a repeated report keeps
-- the first time, so the deadline does not restart.
CREATE OR REPLACE FUNCTION public.passwort_staerke_melden(p_schwach boolean) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  IF auth.uid() IS NULL THEN
    PERFORM tarnel.fail('not_authenticated', 'Nicht eingeloggt');
  END IF;
  IF p_schwach THEN
      UPDATE public.profiles SET password_weak_since = coalesce(password_weak_since, now()) WHERE id = auth.uid();
    END IF;
END
$$;

DO $$
DECLARE
  f text;
BEGIN
  FOREACH f IN ARRAY ARRAY[
    'public.validate_invitation_token(text)', 'public.validate_invite_code(text)',
    'public.create_org_for_admin(text, text, text, text, text, text, text, text, text, text)',
    'public.join_org_as_member(text, text)', 'public.set_member_role(uuid, text)',
    'public.remove_member_from_org(uuid)', 'public.sitzungen_beenden(uuid)',
    'public.passwort_staerke_melden(boolean)']
  LOOP
    EXECUTE format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', f);
    EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO authenticated, service_role', f);
  END LOOP;
  -- Both checks answer before sign-in (the sign-up screens); the server rate-limits them.
  GRANT EXECUTE ON FUNCTION public.validate_invitation_token(text), public.validate_invite_code(text) TO anon;
  FOREACH f IN ARRAY ARRAY['tarnel.member_target(uuid)', 'tarnel.admin_count(uuid)', 'tarnel.fail(text, text)',
                           'tarnel.erzeuge_einladungscode()', 'tarnel.organizations_guard()',
                           'tarnel.profiles_guard()', 'tarnel.create_profile_for_user()']
  LOOP
    EXECUTE format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', f);
  END LOOP;
END
$$;
