-- Push messages to colleagues: who may send which kind to whom, and the tokens the server
-- reads for the recipients. Clients never read push tokens (profiles grants no SELECT on
-- push_token, profiles_sichtbar returns null); only the server's login role may run
-- tarnel.push_tokens.

-- Checks the caller (sender) against the kind and the recipients against the caller's
-- Organisation. Returns the sender's name and the recipients without the sender; for
-- "beanstandung" the admins, for "absence_request" the admins and foremen of the
-- Organisation (the given list is ignored there).
CREATE OR REPLACE FUNCTION tarnel.push_recipients(p_kind text, p_recipients uuid[])
RETURNS TABLE (sender_name text, recipient_ids uuid[])
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
DECLARE
  me uuid := auth.uid();
  my_org uuid;
  my_role text;
  my_name text;
  ids uuid[];
BEGIN
  IF me IS NULL THEN
    RAISE EXCEPTION 'Anmeldung erforderlich' USING ERRCODE = '42501';
  END IF;
  SELECT p.organization_id, p.role, btrim(p.name) INTO my_org, my_role, my_name
    FROM public.profiles p WHERE p.id = me;
  IF my_org IS NULL THEN
    RAISE EXCEPTION 'Kein Zugriff: keine Organisation' USING ERRCODE = '42501';
  END IF;
  IF p_kind IS NULL OR p_kind NOT IN ('kolonne', 'stunden', 'reminder', 'wareneingang', 'beanstandung',
                                      'absence_request', 'absence_decision') THEN
    RAISE EXCEPTION 'Unbekannte Art der Push-Nachricht: %', coalesce(p_kind, '') USING ERRCODE = '22023';
  END IF;
  -- Reminders and absence decisions come from the office (admins and foremen).
  IF p_kind IN ('reminder', 'absence_decision') AND my_role NOT IN ('admin', 'polier') THEN
    RAISE EXCEPTION 'Nur Admins und Teamleiter dürfen diese Nachricht senden' USING ERRCODE = '42501';
  END IF;

  IF p_kind = 'beanstandung' THEN
    ids := ARRAY(SELECT p.id FROM public.profiles p
                  WHERE p.organization_id = my_org AND p.role = 'admin' AND p.id <> me ORDER BY p.id);
  ELSIF p_kind = 'absence_request' THEN
    ids := ARRAY(SELECT p.id FROM public.profiles p
                  WHERE p.organization_id = my_org AND p.role IN ('admin', 'polier') AND p.id <> me ORDER BY p.id);
  ELSE
    IF EXISTS (SELECT 1 FROM unnest(coalesce(p_recipients, '{}')) r(id)
                WHERE r.id IS NULL
                   OR NOT EXISTS (SELECT 1 FROM public.profiles p WHERE p.id = r.id AND p.organization_id = my_org)) THEN
      RAISE EXCEPTION 'Empfänger gehören nicht zu deiner Organisation' USING ERRCODE = '42501';
    END IF;
    -- Each recipient once, in the given order; never the sender.
    ids := ARRAY(SELECT r.id FROM unnest(coalesce(p_recipients, '{}')) WITH ORDINALITY r(id, n)
                  WHERE r.id <> me GROUP BY r.id ORDER BY min(r.n));
  END IF;
  sender_name := coalesce(my_name, '');
  recipient_ids := ids;
  RETURN NEXT;
END
$$;
REVOKE ALL ON FUNCTION tarnel.push_recipients(text, uuid[]) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION tarnel.push_recipients(text, uuid[]) TO authenticated;

-- The push tokens of the given users (only those that have one). For the server alone.
CREATE OR REPLACE FUNCTION tarnel.push_tokens(p_ids uuid[])
RETURNS TABLE (id uuid, token text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
  SELECT p.id, btrim(p.push_token)
    FROM public.profiles p
   WHERE p.id = ANY (p_ids) AND p.push_token IS NOT NULL AND btrim(p.push_token) <> ''
   ORDER BY array_position(p_ids, p.id)
$$;
REVOKE ALL ON FUNCTION tarnel.push_tokens(uuid[]) FROM PUBLIC, anon, authenticated, service_role;
-- The login role holds no request role's rights (NOINHERIT), so it needs the schema itself.
GRANT USAGE ON SCHEMA tarnel TO authenticator;
GRANT EXECUTE ON FUNCTION tarnel.push_tokens(uuid[]) TO authenticator;
