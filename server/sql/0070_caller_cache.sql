-- The caller's Organisation and role, read once per request.
--
-- Nearly every row-level policy asks for the caller's Organisation or role. Reading the
-- profile in a SECURITY DEFINER function took about a fifth of a one-row read. The server now
-- reads the profile in the statement that sets the request's claims and keeps the answer in
-- the transaction-local setting "tarnel.caller" as "<sub>|<organization_id>|<role>"; the
-- lookups below use it when it belongs to the current claims' `sub`, and read the profile as
-- before otherwise (other code paths, claims switched inside a transaction). A change to a
-- profile clears the setting, so a request that changes the caller's own membership sees the
-- new state in its next statement.

-- The server's login role reads exactly these three columns of every profile for that.
GRANT SELECT (id, organization_id, role) ON public.profiles TO authenticator;
DO $p$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_policy WHERE polname = 'server_caller_lookup'
                   AND polrelid = 'public.profiles'::regclass) THEN
    CREATE POLICY server_caller_lookup ON public.profiles FOR SELECT TO authenticator USING (true);
  END IF;
END
$p$;

-- The profile read directly: "<uid>|<organization_id>|<role>", '' without a profile.
CREATE OR REPLACE FUNCTION tarnel.caller_profile_fresh() RETURNS text
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  RETURN coalesce((SELECT id::text || '|' || coalesce(organization_id::text, '') || '|' || role
                     FROM public.profiles WHERE id = auth.uid()), '');
END
$$;

-- PL/pgSQL without SECURITY DEFINER: called once per query (the policies wrap the lookups in
-- sub-selects), and cheap to plan, which matters for statements planned on every run (the
-- change feed's per-subscriber checks); inlined SQL bodies would be parsed at every planning.
CREATE OR REPLACE FUNCTION tarnel.caller_profile() RETURNS text
LANGUAGE plpgsql STABLE AS $$
DECLARE
  kept text := current_setting('tarnel.caller', true);
BEGIN
  IF kept <> '' AND split_part(kept, '|', 1) = coalesce(auth.jwt() ->> 'sub', '') THEN
    RETURN kept;
  END IF;
  RETURN tarnel.caller_profile_fresh();
END
$$;

CREATE OR REPLACE FUNCTION tarnel.caller_organization_id() RETURNS uuid
LANGUAGE plpgsql STABLE AS $$
BEGIN
  RETURN nullif(split_part(tarnel.caller_profile(), '|', 2), '')::uuid;
END
$$;

-- Role, admin and foreman only count for a member of an Organisation.
CREATE OR REPLACE FUNCTION tarnel.caller_role() RETURNS text
LANGUAGE plpgsql STABLE AS $$
DECLARE
  p text := tarnel.caller_profile();
BEGIN
  RETURN CASE WHEN split_part(p, '|', 2) <> '' THEN nullif(split_part(p, '|', 3), '') END;
END
$$;

CREATE OR REPLACE FUNCTION tarnel.caller_is_admin() RETURNS boolean
LANGUAGE plpgsql STABLE AS $$
BEGIN
  RETURN coalesce(tarnel.caller_role() = 'admin', false);
END
$$;

CREATE OR REPLACE FUNCTION tarnel.caller_is_privileged() RETURNS boolean
LANGUAGE plpgsql STABLE AS $$
BEGIN
  RETURN coalesce(tarnel.caller_role() IN ('admin', 'polier'), false);
END
$$;

REVOKE ALL ON FUNCTION tarnel.caller_profile_fresh(), tarnel.caller_profile() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION tarnel.caller_profile_fresh(), tarnel.caller_profile()
  TO anon, authenticated, service_role, authenticator;
GRANT EXECUTE ON FUNCTION tarnel.caller_organization_id(), tarnel.caller_role(), tarnel.caller_is_admin(),
  tarnel.caller_is_privileged() TO authenticator;

-- A profile's membership or role changed: what the request read at its start no longer holds.
CREATE OR REPLACE FUNCTION tarnel.profiles_forget_caller() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF coalesce(current_setting('tarnel.caller', true), '') <> '' THEN
    PERFORM set_config('tarnel.caller', '', true);
  END IF;
  RETURN NULL;
END
$$;

DROP TRIGGER IF EXISTS profiles_forget_caller ON public.profiles;
CREATE TRIGGER profiles_forget_caller
  AFTER INSERT OR DELETE OR UPDATE OF id, organization_id, role ON public.profiles
  FOR EACH ROW EXECUTE FUNCTION tarnel.profiles_forget_caller();
