-- Roles the server switches to per request, the login role it may use, and auth.* helpers.
-- Roles are cluster-wide while migrations run per database: every statement on roles must
-- tolerate that another database (or a concurrent migration) created them already.

DO $roles$
DECLARE
  r text;
BEGIN
  FOREACH r IN ARRAY ARRAY['anon', 'authenticated', 'service_role', 'authenticator'] LOOP
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = r) THEN
      BEGIN
        EXECUTE format('CREATE ROLE %I NOLOGIN', r);
      EXCEPTION WHEN duplicate_object OR unique_violation THEN
        NULL;  -- created concurrently
      END;
    END IF;
  END LOOP;
END
$roles$;

-- service_role sees every row; the others are bound by row-level security.
DO $attrs$
BEGIN
  IF NOT (SELECT rolbypassrls FROM pg_roles WHERE rolname = 'service_role') THEN
    BEGIN
      ALTER ROLE service_role BYPASSRLS;
    EXCEPTION WHEN internal_error OR insufficient_privilege THEN
      NULL;
    END;
  END IF;
  -- The login role for production: it can log in (password set by the operator) and may
  -- only become one of the three request roles.
  IF NOT (SELECT rolcanlogin FROM pg_roles WHERE rolname = 'authenticator') THEN
    BEGIN
      ALTER ROLE authenticator LOGIN NOINHERIT;
    EXCEPTION WHEN internal_error THEN
      NULL;
    END;
  END IF;
END
$attrs$;

DO $grants$
DECLARE
  r text;
BEGIN
  FOREACH r IN ARRAY ARRAY['anon', 'authenticated', 'service_role'] LOOP
    IF NOT pg_has_role('authenticator', r, 'MEMBER') THEN
      BEGIN
        EXECUTE format('GRANT %I TO authenticator', r);
      EXCEPTION WHEN unique_violation OR internal_error THEN
        NULL;  -- granted concurrently ("tuple concurrently updated")
      END;
    END IF;
  END LOOP;
END
$grants$;

-- Per database from here on.
CREATE EXTENSION IF NOT EXISTS pgcrypto;

CREATE SCHEMA IF NOT EXISTS auth;
GRANT USAGE ON SCHEMA auth TO anon, authenticated, service_role;

CREATE OR REPLACE FUNCTION auth.jwt() RETURNS jsonb
LANGUAGE sql STABLE AS $$
  SELECT coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb
$$;

CREATE OR REPLACE FUNCTION auth.uid() RETURNS uuid
LANGUAGE sql STABLE AS $$
  SELECT nullif(auth.jwt() ->> 'sub', '')::uuid
$$;

CREATE OR REPLACE FUNCTION auth.role() RETURNS text
LANGUAGE sql STABLE AS $$
  SELECT coalesce(auth.jwt() ->> 'role', 'anon')
$$;

GRANT EXECUTE ON FUNCTION auth.jwt(), auth.uid(), auth.role() TO anon, authenticated, service_role;

-- The public schema: signed-in users and the service work on tables (RLS decides rows);
-- anonymous callers get nothing unless a later migration grants it.
GRANT USAGE ON SCHEMA public TO anon, authenticated, service_role;
ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO authenticated, service_role;
ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT USAGE, SELECT ON SEQUENCES TO authenticated, service_role;

GRANT USAGE ON SCHEMA tarnel TO anon, authenticated, service_role;
