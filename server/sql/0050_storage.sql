-- File storage: object metadata and the access decision for signed file addresses.
--
-- The files themselves live on the server's disk (<data>/storage/<bucket>/<path>). The server
-- asks storage.authorize(...) under the caller's own role before it signs an address, so who
-- may touch which path is decided here, next to the other access rules.

CREATE SCHEMA IF NOT EXISTS storage;
GRANT USAGE ON SCHEMA storage TO anon, authenticated, service_role, authenticator;

CREATE TABLE storage.buckets (
  id      text PRIMARY KEY,
  public  boolean NOT NULL DEFAULT false,
  -- Whose id the first path segment must be: the Organisation's, the user's, or nobody's
  -- (only the service writes there).
  owner_rule text NOT NULL CHECK (owner_rule IN ('org', 'user', 'service'))
);
INSERT INTO storage.buckets (id, public, owner_rule) VALUES
  ('project-photos', false, 'org'),
  ('private-photos', false, 'user'),
  ('org-documents',  false, 'org'),
  ('org-logos',      false, 'org'),
  ('wiki-photos',    false, 'org'),
  ('tarnel-storage', true,  'service');

CREATE TABLE storage.objects (
  id            uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  bucket        text NOT NULL REFERENCES storage.buckets (id),
  -- "C" collation: byte order, so prefix scans use the index and sort like file names.
  name          text COLLATE "C" NOT NULL,
  size          bigint NOT NULL CHECK (size >= 0),
  content_type  text NOT NULL DEFAULT 'application/octet-stream',
  owner         uuid,
  created_at    timestamptz NOT NULL DEFAULT now(),
  updated_at    timestamptz NOT NULL DEFAULT now(),
  UNIQUE (bucket, name)
);

-- Upload addresses are good for one upload: the server claims each address's nonce here.
CREATE TABLE storage.used_upload_tokens (
  nonce       text PRIMARY KEY,
  expires_at  timestamptz NOT NULL
);

-- Clients never reach these tables; the server keeps them (as its login role) after the
-- access decision below.
ALTER TABLE storage.objects ENABLE ROW LEVEL SECURITY;
ALTER TABLE storage.used_upload_tokens ENABLE ROW LEVEL SECURITY;
REVOKE ALL ON storage.buckets, storage.objects, storage.used_upload_tokens FROM PUBLIC, anon, authenticated;
GRANT SELECT ON storage.buckets TO anon, authenticated, service_role, authenticator;
GRANT SELECT, INSERT, UPDATE, DELETE ON storage.objects, storage.used_upload_tokens TO service_role, authenticator;
DO $policies$
BEGIN
  -- The login role works on behalf of the server only; RLS would otherwise hide every row.
  EXECUTE 'CREATE POLICY server_all ON storage.objects TO authenticator USING (true) WITH CHECK (true)';
  EXECUTE 'CREATE POLICY server_all ON storage.used_upload_tokens TO authenticator USING (true) WITH CHECK (true)';
END
$policies$;

-- A share token of a public project link may read what that link shares. The shared-link
-- feature replaces this function; until then no share token grants anything.
CREATE OR REPLACE FUNCTION storage.share_allows(p_bucket text, p_path text, p_share_token text)
RETURNS boolean
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, public AS $$
  SELECT false
$$;
REVOKE ALL ON FUNCTION storage.share_allows(text, text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION storage.share_allows(text, text, text) TO anon, authenticated, service_role;

-- A path inside a bucket: relative, "/"-separated, no empty, "." or ".." segments, no
-- backslash or control characters, at most 1024 bytes and 255 bytes per segment.
-- `p_prefix`: a listing prefix, which may end with "/".
CREATE OR REPLACE FUNCTION storage.path_problem(p_path text, p_prefix boolean DEFAULT false)
RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
  body text := p_path;
  seg text;
BEGIN
  IF p_path IS NULL OR p_path = '' THEN
    RETURN CASE WHEN p_prefix THEN 'Ein leeres Präfix ist nicht erlaubt' ELSE 'Der Pfad fehlt' END;
  END IF;
  IF octet_length(p_path) > 1024 THEN
    RETURN 'Der Pfad ist zu lang (höchstens 1024 Bytes)';
  END IF;
  IF p_path ~ '[\x01-\x1f\x7f\\]' THEN
    RETURN 'Der Pfad enthält unzulässige Zeichen';
  END IF;
  IF left(p_path, 1) = '/' THEN
    RETURN 'Absolute Pfade sind nicht erlaubt';
  END IF;
  IF p_prefix AND right(body, 1) = '/' THEN
    body := left(body, -1);
  END IF;
  FOREACH seg IN ARRAY string_to_array(body, '/') LOOP
    IF seg = '' THEN
      RETURN 'Der Pfad enthält leere Abschnitte ("//")';
    ELSIF seg IN ('.', '..') THEN
      RETURN 'Der Pfad darf keine Abschnitte "." oder ".." enthalten';
    ELSIF octet_length(seg) > 255 THEN
      RETURN 'Ein Abschnitt des Pfads ist zu lang (höchstens 255 Bytes)';
    END IF;
  END LOOP;
  RETURN NULL;
END
$$;

-- May the caller do `p_action` ("put", "get", "delete", "list", "deletePrefix") on `p_path` of
-- `p_bucket`? Returns the checked path; raises 22023 for malformed input and 42501 when the
-- caller may not. Runs under the caller's role and claims (security invoker).
CREATE OR REPLACE FUNCTION storage.authorize(p_bucket text, p_path text, p_action text, p_share_token text DEFAULT NULL)
RETURNS text
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, public AS $$
DECLARE
  b storage.buckets;
  is_prefix boolean := p_action IN ('list', 'deletePrefix');
  problem text;
  first_segment text;
  me uuid := auth.uid();
  role text := auth.role();
  owner_id uuid;
BEGIN
  IF p_action IS NULL OR p_action NOT IN ('put', 'get', 'delete', 'list', 'deletePrefix') THEN
    RAISE EXCEPTION 'Unbekannte Aktion: %', coalesce(p_action, '') USING ERRCODE = '22023';
  END IF;
  SELECT * INTO b FROM storage.buckets WHERE id = p_bucket;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'Unbekannter Speicherbereich: %', coalesce(p_bucket, '') USING ERRCODE = '22023';
  END IF;
  problem := storage.path_problem(p_path, is_prefix);
  IF problem IS NOT NULL THEN
    RAISE EXCEPTION '%', problem USING ERRCODE = '22023';
  END IF;

  -- The service may do everything with well-formed paths.
  IF role = 'service_role' THEN
    RETURN p_path;
  END IF;

  -- Public buckets are readable by everybody; writing them is the service's alone.
  IF b.public AND p_action = 'get' THEN
    RETURN p_path;
  END IF;
  IF b.owner_rule = 'service' THEN
    RAISE EXCEPTION 'Nur der Server-Dienst darf hier schreiben' USING ERRCODE = '42501';
  END IF;

  -- A share token reads only what its link shares.
  IF p_share_token IS NOT NULL AND p_share_token <> '' THEN
    IF p_action = 'get' AND storage.share_allows(p_bucket, p_path, p_share_token) THEN
      RETURN p_path;
    END IF;
    IF me IS NULL THEN
      RAISE EXCEPTION 'Der geteilte Link gibt diese Datei nicht frei' USING ERRCODE = '42501';
    END IF;
  END IF;

  IF me IS NULL OR role <> 'authenticated' THEN
    RAISE EXCEPTION 'Anmeldung erforderlich' USING ERRCODE = '42501';
  END IF;
  owner_id := CASE b.owner_rule WHEN 'user' THEN me ELSE tarnel.caller_organization_id() END;
  IF owner_id IS NULL THEN
    RAISE EXCEPTION 'Kein Zugriff: keine Organisation' USING ERRCODE = '42501';
  END IF;
  first_segment := split_part(p_path, '/', 1);
  -- A prefix must name the owner's folder itself (no partial id that could match others).
  IF first_segment <> owner_id::text OR (NOT is_prefix AND position('/' IN p_path) = 0) THEN
    RAISE EXCEPTION 'Kein Zugriff auf diesen Pfad' USING ERRCODE = '42501';
  END IF;
  RETURN p_path;
END
$$;
REVOKE ALL ON FUNCTION storage.authorize(text, text, text, text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION storage.authorize(text, text, text, text) TO anon, authenticated, service_role;
GRANT EXECUTE ON FUNCTION storage.path_problem(text, boolean) TO anon, authenticated, service_role, authenticator;
