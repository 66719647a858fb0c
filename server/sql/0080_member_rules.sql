-- Owner-only changes of an Organisation report a code the app maps to its texts, like the
-- member functions of 0020 do (message as before, code in DETAIL): the app does not check
-- these rules with reads of its own first.
CREATE OR REPLACE FUNCTION tarnel.organizations_guard() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, public AS $$
DECLARE
  me uuid := auth.uid();
BEGIN
  -- Only direct writes of signed-in users are checked; the account functions run as their
  -- owner and make their own checks.
  IF current_user <> 'authenticated' OR me IS NULL THEN
    RETURN NEW;
  END IF;
  IF NEW.owner_id IS DISTINCT FROM OLD.owner_id THEN
    IF OLD.owner_id IS DISTINCT FROM me THEN
      RAISE EXCEPTION 'Nur der Besitzer kann die Inhaberschaft übertragen'
        USING ERRCODE = '42501', DETAIL = 'not_owner';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM public.profiles p
                    WHERE p.id = NEW.owner_id AND p.organization_id = NEW.id AND p.role = 'admin') THEN
      RAISE EXCEPTION 'Der neue Besitzer muss ein Admin (Chef) sein'
        USING ERRCODE = '42501', DETAIL = 'new_owner_not_admin';
    END IF;
  END IF;
  IF NEW.time_tracking_roles IS DISTINCT FROM OLD.time_tracking_roles AND OLD.owner_id IS DISTINCT FROM me THEN
    RAISE EXCEPTION 'Nur der Besitzer kann diese Einstellung ändern' USING ERRCODE = '42501', DETAIL = 'owner_only';
  END IF;
  NEW.updated_at := now();
  RETURN NEW;
END
$$;
