-- Statements of /auth/v1 that must change several rows at once, each one call.

-- The user as the auth API shows it, with its second-factor ways.
create function auth.user_json(p_user_id uuid) returns jsonb
language sql stable as $$
  select jsonb_build_object(
    'id', u.id,
    'aud', 'authenticated',
    'role', 'authenticated',
    'email', u.email,
    'email_confirmed_at', u.email_confirmed_at,
    'confirmed_at', u.email_confirmed_at,
    'last_sign_in_at', u.last_sign_in_at,
    'app_metadata', u.raw_app_meta_data,
    'user_metadata', u.raw_user_meta_data,
    'identities', '[]'::jsonb,
    'created_at', u.created_at,
    'updated_at', u.updated_at,
    'factors', coalesce((
      select jsonb_agg(jsonb_build_object(
               'id', f.id, 'friendly_name', f.friendly_name, 'factor_type', f.factor_type,
               'status', f.status, 'created_at', f.created_at, 'updated_at', f.updated_at)
             order by f.created_at, f.id)
      from auth.mfa_factors f where f.user_id = u.id), '[]'::jsonb))
  from auth.users u where u.id = p_user_id
$$;

-- Opens a session with its first refresh token.
create function auth.open_session(p_user_id uuid, p_aal text, p_factor_id uuid, p_method text,
                                  p_refresh_hash text, p_user_agent text, p_ip text)
returns uuid language plpgsql as $$
declare
  v_session uuid;
begin
  insert into auth.sessions (user_id, aal, factor_id, amr, user_agent, ip)
  values (p_user_id, p_aal, p_factor_id,
          jsonb_build_array(jsonb_build_object('method', p_method,
                                               'timestamp', floor(extract(epoch from now()))::bigint)),
          left(p_user_agent, 500), left(p_ip, 100))
  returning id into v_session;
  insert into auth.refresh_tokens (token_hash, session_id, user_id) values (p_refresh_hash, v_session, p_user_id);
  update auth.users set last_sign_in_at = now() where id = p_user_id;
  return v_session;
end $$;

-- Rotates a refresh token. Result 'ok' with the session, 'not_found', or 'reused' (a rotated
-- token came back after the grace period: the session is ended, since one of the two holders
-- is not the rightful one). Within p_grace_seconds of its rotation a token may be presented
-- again (two windows refreshing at once); it then gets a fresh child of its own.
create function auth.rotate_refresh_token(p_old_hash text, p_new_hash text, p_grace_seconds integer)
returns table (result text, session_id uuid, user_id uuid)
language plpgsql as $$
declare
  t auth.refresh_tokens;
begin
  select * into t from auth.refresh_tokens r where r.token_hash = p_old_hash for update;
  if not found then
    return query select 'not_found'::text, null::uuid, null::uuid;
    return;
  end if;
  if t.revoked then
    if p_grace_seconds > 0 and t.revoked_at > now() - make_interval(secs => p_grace_seconds) then
      insert into auth.refresh_tokens (token_hash, session_id, user_id, parent_id, revoked, revoked_at)
        values (p_new_hash, t.session_id, t.user_id, t.id, false, null);
    else
      delete from auth.sessions s where s.id = t.session_id;
      return query select 'reused'::text, t.session_id, t.user_id;
      return;
    end if;
  else
    update auth.refresh_tokens r set revoked = true, revoked_at = now() where r.id = t.id;
    insert into auth.refresh_tokens (token_hash, session_id, user_id, parent_id)
      values (p_new_hash, t.session_id, t.user_id, t.id);
  end if;
  update auth.sessions s set refreshed_at = now(), updated_at = now() where s.id = t.session_id;
  return query select 'ok'::text, t.session_id, t.user_id;
end $$;

-- Raises a session to the second level after a verified code and gives it a new refresh token.
create function auth.raise_session(p_session_id uuid, p_factor_id uuid, p_refresh_hash text)
returns boolean language plpgsql as $$
declare
  v_user uuid;
begin
  update auth.sessions s
     set aal = 'aal2', factor_id = p_factor_id, updated_at = now(),
         amr = jsonb_build_array(jsonb_build_object('method', 'totp',
                                                    'timestamp', floor(extract(epoch from now()))::bigint))
               || coalesce((select jsonb_agg(e) from jsonb_array_elements(s.amr) e
                             where e->>'method' <> 'totp'), '[]'::jsonb)
   where s.id = p_session_id
  returning s.user_id into v_user;
  if v_user is null then
    return false;
  end if;
  insert into auth.refresh_tokens (token_hash, session_id, user_id) values (p_refresh_hash, p_session_id, v_user);
  return true;
end $$;

-- Stores a new mailed code for a user, replacing any earlier code of that kind.
create function auth.issue_one_time_token(p_user_id uuid, p_type text, p_code_hash text, p_link_hash text,
                                          p_valid_seconds integer)
returns void language sql as $$
  insert into auth.one_time_tokens (user_id, token_type, code_hash, link_hash, expires_at)
  values (p_user_id, p_type, p_code_hash, p_link_hash, now() + make_interval(secs => p_valid_seconds))
  on conflict (user_id, token_type) do update
    set code_hash = excluded.code_hash, link_hash = excluded.link_hash, attempts = 0,
        created_at = now(), expires_at = excluded.expires_at
$$;

-- Checks a mailed code. 'ok' consumes it; a wrong code counts an attempt and the code dies
-- after p_max_attempts; 'invalid' covers wrong, used, unknown and expired alike.
create function auth.consume_code(p_user_id uuid, p_types text[], p_code_hash text, p_max_attempts integer)
returns table (result text, token_type text)
language plpgsql as $$
declare
  t auth.one_time_tokens;
begin
  for t in select * from auth.one_time_tokens o
            where o.user_id = p_user_id and o.token_type = any (p_types)
            order by o.created_at desc for update
  loop
    if t.expires_at <= now() then
      delete from auth.one_time_tokens o where o.id = t.id;
      continue;
    end if;
    if t.code_hash = p_code_hash then
      delete from auth.one_time_tokens o where o.id = t.id;
      return query select 'ok'::text, t.token_type;
      return;
    end if;
    if t.attempts + 1 >= p_max_attempts then
      delete from auth.one_time_tokens o where o.id = t.id;
    else
      update auth.one_time_tokens o set attempts = o.attempts + 1 where o.id = t.id;
    end if;
  end loop;
  return query select 'invalid'::text, null::text;
end $$;

-- Checks the link form of a mailed code (a long random token, so no attempt counting).
create function auth.consume_link(p_link_hash text, p_types text[])
returns table (result text, user_id uuid, token_type text)
language plpgsql as $$
declare
  t auth.one_time_tokens;
begin
  delete from auth.one_time_tokens o where o.link_hash = p_link_hash and o.token_type = any (p_types)
    returning * into t;
  if t.id is null or t.expires_at <= now() then
    return query select 'invalid'::text, null::uuid, null::text;
  else
    return query select 'ok'::text, t.user_id, t.token_type;
  end if;
end $$;

-- Counts one request against key p_key: at most p_limit per p_window_seconds. Returns 0 when
-- allowed, else the whole seconds to wait.
create function auth.rate_limit_hit(p_key text, p_limit integer, p_window_seconds double precision)
returns integer language plpgsql as $$
declare
  v_now timestamptz := clock_timestamp();
  v_step interval := make_interval(secs => p_window_seconds / greatest(p_limit, 1));
  v_window interval := make_interval(secs => p_window_seconds);
  v_tat timestamptz;
  v_new timestamptz;
begin
  insert into auth.rate_limits (key, tat) values (p_key, v_now) on conflict (key) do nothing;
  select greatest(r.tat, v_now) into v_tat from auth.rate_limits r where r.key = p_key for update;
  v_new := v_tat + v_step;
  if v_new - v_now > v_window then
    return greatest(1, ceil(extract(epoch from (v_new - v_now - v_window))))::integer;
  end if;
  update auth.rate_limits r set tat = v_new where r.key = p_key;
  return 0;
end $$;

-- Housekeeping, run now and then by the server: spent counters, expired codes and challenges,
-- and tombstones of sessions whose access tokens have all expired.
create function auth.purge_expired(p_keep_ended_seconds integer) returns void
language sql as $$
  delete from auth.rate_limits where tat < now();
  delete from auth.one_time_tokens where expires_at < now();
  delete from auth.mfa_challenges where expires_at < now() - interval '1 hour';
  delete from auth.ended_sessions where ended_at < now() - make_interval(secs => p_keep_ended_seconds);
$$;

-- Ends the sessions of a user, optionally all but one. For server-side callers (the accounts
-- functions that let an admin sign a member out); not callable by request roles.
create function auth.end_sessions(p_user_id uuid, p_except uuid default null) returns integer
language plpgsql as $$
declare
  n integer;
begin
  delete from auth.sessions s where s.user_id = p_user_id and (p_except is null or s.id <> p_except);
  get diagnostics n = row_count;
  return n;
end $$;

-- Called after every successful password sign-in and password change with whether the password
-- misses the policy. This default does nothing; the accounts part replaces it (same argument
-- names) to keep profiles.password_weak_since.
create function auth.on_password_checked(user_id uuid, weak boolean) returns void
language plpgsql as $$
begin
  null;
end $$;

do $$
declare f text;
begin
  foreach f in array array['auth.user_json(uuid)',
                           'auth.open_session(uuid, text, uuid, text, text, text, text)',
                           'auth.rotate_refresh_token(text, text, integer)',
                           'auth.raise_session(uuid, uuid, text)',
                           'auth.issue_one_time_token(uuid, text, text, text, integer)',
                           'auth.consume_code(uuid, text[], text, integer)',
                           'auth.consume_link(text, text[])',
                           'auth.rate_limit_hit(text, integer, double precision)',
                           'auth.purge_expired(integer)',
                           'auth.end_sessions(uuid, uuid)',
                           'auth.on_password_checked(uuid, boolean)',
                           'auth.touch_updated_at()',
                           'auth.remember_ended_session()']
  loop
    execute format('revoke all on function %s from public', f);
    execute format('grant execute on function %s to authenticator', f);
  end loop;
end $$;
