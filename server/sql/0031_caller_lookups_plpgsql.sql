-- The caller lookups sit in nearly every row-level policy. As SQL functions that read a table
-- they cannot be inlined, so PostgreSQL parsed and planned their bodies again in every query
-- (about half the cost of a one-row read). PL/pgSQL keeps the plan for the session.
-- Same results as before; owners, grants and SECURITY DEFINER stay as they are.

CREATE OR REPLACE FUNCTION tarnel.caller_organization_id() RETURNS uuid
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  RETURN (SELECT organization_id FROM public.profiles WHERE id = auth.uid());
END
$$;

CREATE OR REPLACE FUNCTION tarnel.caller_role() RETURNS text
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  RETURN (SELECT role FROM public.profiles WHERE id = auth.uid() AND organization_id IS NOT NULL);
END
$$;

CREATE OR REPLACE FUNCTION tarnel.caller_is_admin() RETURNS boolean
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  RETURN coalesce((SELECT role = 'admin' FROM public.profiles
                    WHERE id = auth.uid() AND organization_id IS NOT NULL), false);
END
$$;

CREATE OR REPLACE FUNCTION tarnel.caller_is_privileged() RETURNS boolean
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
BEGIN
  RETURN coalesce((SELECT role IN ('admin', 'polier') FROM public.profiles
                    WHERE id = auth.uid() AND organization_id IS NOT NULL), false);
END
$$;
