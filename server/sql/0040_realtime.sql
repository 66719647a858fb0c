-- Change feed: tables are published with a visibility rule; a generic trigger sends one
-- notification per changed row on channel 'realtime' (table, event, key, filter columns,
-- time). The server LISTENs, matches the event against the joined channels and decides
-- visibility:
--   'org'  row.organization_id = the subscriber's Organisation (the standard Organisation rule
--          of tarnel.make_business_table), compared in the server without a query;
--   'user' row.user_id = the subscriber;
--   'rls'  (default) every interested subscriber is tested under row-level security in one
--          call of realtime.rls_visible per event.
--
-- Usage in a later migration:
--   SELECT realtime.publish('public.project_notes', 'org');
--   SELECT realtime.publish('public.absences');             -- 'rls'
-- A third argument names the columns clients may filter on (col=eq.value); by default the key,
-- every uuid/integer/boolean column and organization_id / user_id.

CREATE SCHEMA IF NOT EXISTS realtime;
REVOKE ALL ON SCHEMA realtime FROM PUBLIC;
GRANT USAGE ON SCHEMA realtime TO service_role;

CREATE TABLE realtime.published (
  rel             regclass PRIMARY KEY,
  rule            text NOT NULL CHECK (rule IN ('org', 'user', 'rls')),
  key_columns     text[] NOT NULL,
  filter_columns  text[] NOT NULL
);
REVOKE ALL ON realtime.published FROM PUBLIC;
GRANT SELECT ON realtime.published TO service_role;

-- The trigger. Arguments: rule, number of key columns, key columns, filter columns.
-- Values travel as text (JSON null for NULL) so the server compares them exactly as the
-- filter's text. pg_notify refuses payloads of 8000 bytes and more: then the filter values
-- are left out (marked "x"), which only filtered subscribers miss; the write never fails.
CREATE OR REPLACE FUNCTION realtime.notify_change() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
  nk int := TG_ARGV[1]::int;
  newj jsonb;
  oldj jsonb;
  k jsonb := '{}';
  n jsonb;
  o jsonb;
  c text;
  i int;
  payload text;
  ts text := to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"');
BEGIN
  IF TG_OP <> 'DELETE' THEN newj := to_jsonb(NEW); n := '{}'; END IF;
  IF TG_OP <> 'INSERT' THEN oldj := to_jsonb(OLD); o := '{}'; END IF;
  FOR i IN 2 .. 1 + nk LOOP
    c := TG_ARGV[i];
    k := k || jsonb_build_object(c, coalesce(newj, oldj) ->> c);
  END LOOP;
  FOR i IN 2 + nk .. TG_NARGS - 1 LOOP
    c := TG_ARGV[i];
    IF newj IS NOT NULL THEN n := n || jsonb_build_object(c, newj ->> c); END IF;
    IF oldj IS NOT NULL THEN o := o || jsonb_build_object(c, oldj ->> c); END IF;
  END LOOP;
  payload := jsonb_build_object('s', TG_TABLE_SCHEMA, 't', TG_TABLE_NAME, 'e', TG_OP, 'r', TG_ARGV[0],
                                'k', k, 'n', n, 'o', o, 'c', ts)::text;
  IF octet_length(payload) >= 7900 THEN
    payload := jsonb_build_object('s', TG_TABLE_SCHEMA, 't', TG_TABLE_NAME, 'e', TG_OP, 'r', TG_ARGV[0],
                                  'k', k, 'x', true, 'c', ts)::text;
  END IF;
  IF octet_length(payload) >= 7900 THEN
    RAISE WARNING 'Änderungsmeldung für %.% entfällt: Schlüssel zu lang', TG_TABLE_SCHEMA, TG_TABLE_NAME;
    RETURN NULL;
  END IF;
  PERFORM pg_notify('realtime', payload);
  RETURN NULL;
END
$$;

-- Publishes a table of schema public. Any rule other than 'org' or 'user' means 'rls'.
CREATE OR REPLACE FUNCTION realtime.publish(p_table regclass, p_rule text DEFAULT 'rls',
                                            p_filter_columns text[] DEFAULT NULL)
RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  rule text := CASE WHEN p_rule IN ('org', 'user') THEN p_rule ELSE 'rls' END;
  ns text;
  rel text;
  kind "char";
  keys text[];
  filters text[];
  c text;
  args text;
BEGIN
  SELECT n.nspname, cl.relname, cl.relkind INTO ns, rel, kind
    FROM pg_class cl JOIN pg_namespace n ON n.oid = cl.relnamespace WHERE cl.oid = p_table;
  IF ns <> 'public' OR kind NOT IN ('r', 'p') THEN
    RAISE EXCEPTION 'realtime.publish: % ist keine Tabelle im Schema public', p_table;
  END IF;
  SELECT array_agg(a.attname::text ORDER BY array_position(i.indkey::int2[], a.attnum)) INTO keys
    FROM pg_index i JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey)
   WHERE i.indrelid = p_table AND i.indisprimary;
  IF keys IS NULL THEN
    RAISE EXCEPTION 'realtime.publish: % hat keinen Primärschlüssel', p_table;
  END IF;
  IF rule = 'org' AND NOT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = p_table AND attname = 'organization_id'
                                     AND NOT attisdropped) THEN
    RAISE EXCEPTION 'realtime.publish: Regel org braucht die Spalte organization_id in %', p_table;
  END IF;
  IF rule = 'user' AND NOT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = p_table AND attname = 'user_id'
                                      AND NOT attisdropped) THEN
    RAISE EXCEPTION 'realtime.publish: Regel user braucht die Spalte user_id in %', p_table;
  END IF;
  IF p_filter_columns IS NOT NULL THEN
    FOREACH c IN ARRAY p_filter_columns LOOP
      IF NOT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = p_table AND attname = c AND attnum > 0
                        AND NOT attisdropped) THEN
        RAISE EXCEPTION 'realtime.publish: Spalte % fehlt in %', c, p_table;
      END IF;
    END LOOP;
    filters := p_filter_columns;
  ELSE
    SELECT coalesce(array_agg(a.attname::text ORDER BY a.attnum), '{}') INTO filters
      FROM pg_attribute a
     WHERE a.attrelid = p_table AND a.attnum > 0 AND NOT a.attisdropped
       AND a.atttypid IN ('uuid'::regtype, 'int2'::regtype, 'int4'::regtype, 'int8'::regtype, 'bool'::regtype);
  END IF;
  -- The rule's own column travels always; so do the key columns (DELETE carries them).
  SELECT array_agg(DISTINCT x ORDER BY x) INTO filters
    FROM unnest(filters || keys || CASE rule WHEN 'org' THEN ARRAY['organization_id'] WHEN 'user' THEN ARRAY['user_id']
                                             ELSE ARRAY[]::text[] END
                || ARRAY(SELECT attname::text FROM pg_attribute WHERE attrelid = p_table
                            AND attname IN ('organization_id', 'user_id') AND NOT attisdropped)) x;

  INSERT INTO realtime.published (rel, rule, key_columns, filter_columns) VALUES (p_table, rule, keys, filters)
  ON CONFLICT ON CONSTRAINT published_pkey
  DO UPDATE SET rule = EXCLUDED.rule, key_columns = EXCLUDED.key_columns, filter_columns = EXCLUDED.filter_columns;

  SELECT string_agg(quote_literal(x), ', ') INTO args
    FROM unnest(ARRAY[rule, cardinality(keys)::text] || keys || filters) x;
  EXECUTE format('DROP TRIGGER IF EXISTS realtime_notify ON %s', p_table);
  EXECUTE format('CREATE TRIGGER realtime_notify AFTER INSERT OR UPDATE OR DELETE ON %s '
                 'FOR EACH ROW EXECUTE FUNCTION realtime.notify_change(%s)', p_table, args);
  -- Servers reload what they know about this table.
  PERFORM pg_notify('realtime', jsonb_build_object('reload', rel)::text);
END
$$;
REVOKE ALL ON FUNCTION realtime.publish(regclass, text, text[]) FROM PUBLIC;

CREATE OR REPLACE FUNCTION realtime.unpublish(p_table regclass) RETURNS void
LANGUAGE plpgsql AS $$
BEGIN
  EXECUTE format('DROP TRIGGER IF EXISTS realtime_notify ON %s', p_table);
  DELETE FROM realtime.published WHERE rel = p_table;
  PERFORM pg_notify('realtime', jsonb_build_object('reload', p_table::text)::text);
END
$$;
REVOKE ALL ON FUNCTION realtime.unpublish(regclass) FROM PUBLIC;

-- What the server needs to know about a published table: its rule, the filter columns and
-- the columns a signed-in user may read (the pushed record has only those, so column
-- privileges hide in the feed what they hide in REST).
CREATE OR REPLACE FUNCTION realtime.table_info(p_name text)
RETURNS TABLE (rule text, filter_columns text[], columns jsonb)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog AS $$
  SELECT p.rule, p.filter_columns,
         coalesce((SELECT jsonb_agg(jsonb_build_object('name', a.attname, 'type', format_type(a.atttypid, a.atttypmod))
                                    ORDER BY a.attnum)
                     FROM pg_attribute a
                    WHERE a.attrelid = p.rel AND a.attnum > 0 AND NOT a.attisdropped
                      AND has_column_privilege('authenticated', p.rel, a.attnum, 'SELECT')), '[]')
    FROM realtime.published p
    JOIN pg_class cl ON cl.oid = p.rel
    JOIN pg_namespace n ON n.oid = cl.relnamespace
   WHERE n.nspname = 'public' AND cl.relname = p_name
$$;

-- "col" = ($1->>'col')::type AND ... for the primary key of a published table.
CREATE OR REPLACE FUNCTION realtime.key_predicate(p_table regclass) RETURNS text
LANGUAGE sql STABLE SET search_path = pg_catalog AS $$
  SELECT string_agg(format('%I = ($1 ->> %L)::%s', a.attname, a.attname, format_type(a.atttypid, a.atttypmod)),
                    ' AND ')
    FROM realtime.published p
    JOIN pg_attribute a ON a.attrelid = p.rel AND a.attname = ANY (p.key_columns)
   WHERE p.rel = p_table
$$;

-- The changed row as JSON (columns a signed-in user may read), read once per event.
CREATE OR REPLACE FUNCTION realtime.event_row(p_table regclass, p_key jsonb) RETURNS text
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog AS $$
DECLARE
  pred text := realtime.key_predicate(p_table);
  cols text;
  out text;
BEGIN
  IF pred IS NULL THEN
    RETURN NULL;  -- not published
  END IF;
  SELECT string_agg(format('%I', a.attname), ', ' ORDER BY a.attnum) INTO cols
    FROM pg_attribute a
   WHERE a.attrelid = p_table AND a.attnum > 0 AND NOT a.attisdropped
     AND has_column_privilege('authenticated', p_table, a.attnum, 'SELECT');
  IF cols IS NULL THEN
    RETURN '{}';
  END IF;
  EXECUTE format('SELECT row_to_json(x)::text FROM (SELECT %s FROM %s WHERE %s) x', cols, p_table, pred)
    INTO out USING p_key;
  RETURN out;
END
$$;

-- Which subscribers may read the row: each entry of p_subscribers ({"role", "claims"}) is
-- tried in turn under its role and claims, exactly as a REST read would be; returns the
-- 0-based positions of those that see the row. A subscriber whose check fails sees nothing.
CREATE OR REPLACE FUNCTION realtime.rls_visible(p_table regclass, p_key jsonb, p_subscribers jsonb)
RETURNS int[]
LANGUAGE plpgsql VOLATILE SET search_path = pg_catalog AS $$
DECLARE
  pred text := realtime.key_predicate(p_table);
  q text;
  back_role text := current_user;
  back_claims text := current_setting('request.jwt.claims', true);
  s jsonb;
  r text;
  ok boolean;
  out int[] := '{}';
  i int;
BEGIN
  IF pred IS NULL THEN
    RETURN out;
  END IF;
  q := format('SELECT EXISTS (SELECT 1 FROM %s WHERE %s)', p_table, pred);
  FOR i IN 0 .. coalesce(jsonb_array_length(p_subscribers), 0) - 1 LOOP
    s := p_subscribers -> i;
    r := s ->> 'role';
    CONTINUE WHEN r IS NULL OR r NOT IN ('anon', 'authenticated', 'service_role');
    BEGIN
      PERFORM set_config('role', r, true);
      PERFORM set_config('request.jwt.claims', coalesce(s ->> 'claims', '{}'), true);
      EXECUTE q INTO ok USING p_key;
      IF ok THEN
        out := out || i;
      END IF;
    EXCEPTION WHEN OTHERS THEN
      NULL;
    END;
  END LOOP;
  PERFORM set_config('role', back_role, true);
  PERFORM set_config('request.jwt.claims', coalesce(back_claims, ''), true);
  RETURN out;
END
$$;

REVOKE ALL ON FUNCTION realtime.notify_change(), realtime.table_info(text), realtime.key_predicate(regclass),
  realtime.event_row(regclass, jsonb), realtime.rls_visible(regclass, jsonb, jsonb) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION realtime.table_info(text), realtime.key_predicate(regclass),
  realtime.event_row(regclass, jsonb), realtime.rls_visible(regclass, jsonb, jsonb) TO service_role;

-- A subscriber's Organisation is cached per socket; a changed profile tells the servers to
-- look it up again.
CREATE OR REPLACE FUNCTION realtime.notify_profile() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('realtime', jsonb_build_object('profile', OLD.id)::text);
  RETURN NULL;
END
$$;
REVOKE ALL ON FUNCTION realtime.notify_profile() FROM PUBLIC;
CREATE TRIGGER realtime_profile_changed AFTER UPDATE ON public.profiles
  FOR EACH ROW WHEN (OLD.organization_id IS DISTINCT FROM NEW.organization_id)
  EXECUTE FUNCTION realtime.notify_profile();
CREATE TRIGGER realtime_profile_deleted AFTER DELETE ON public.profiles
  FOR EACH ROW EXECUTE FUNCTION realtime.notify_profile();

-- Product tables of earlier migrations whose lists the app keeps current.
SELECT realtime.publish('public.organizations');
SELECT realtime.publish('public.profiles');
SELECT realtime.publish('public.month_closures');
