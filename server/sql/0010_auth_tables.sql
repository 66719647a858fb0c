-- Accounts, sessions and the second factor (/auth/v1).
-- Only the server's own login role reads and writes these tables; the request roles
-- (anon, authenticated, service_role) see nothing here except through auth.uid()/auth.jwt().
-- auth.uid(), auth.jwt(), auth.role() and the roles come from 0001.

create schema if not exists auth;
create extension if not exists pgcrypto;

create table auth.users (
  id                  uuid primary key default gen_random_uuid(),
  email               text not null check (length(email) between 3 and 254),
  encrypted_password  text,
  email_confirmed_at  timestamptz,
  raw_user_meta_data  jsonb not null default '{}'::jsonb,
  raw_app_meta_data   jsonb not null default '{"provider": "email", "providers": ["email"]}'::jsonb,
  created_at          timestamptz not null default now(),
  updated_at          timestamptz not null default now(),
  last_sign_in_at     timestamptz
);
-- One account per address, whatever its case.
create unique index users_email_lower_key on auth.users (lower(email));

create table auth.mfa_factors (
  id              uuid primary key default gen_random_uuid(),
  user_id         uuid not null references auth.users (id) on delete cascade,
  friendly_name   text not null default '',
  factor_type     text not null default 'totp' check (factor_type = 'totp'),
  status          text not null default 'unverified' check (status in ('unverified', 'verified')),
  -- nonce || secretbox(secret) under the server key; never stored in clear.
  secret          bytea not null,
  -- Highest TOTP time step accepted so far: a code is accepted once.
  last_used_step  bigint,
  created_at      timestamptz not null default now(),
  updated_at      timestamptz not null default now()
);
create index mfa_factors_user_idx on auth.mfa_factors (user_id, created_at);
create unique index mfa_factors_user_name_key on auth.mfa_factors (user_id, friendly_name)
  where friendly_name <> '';

create table auth.sessions (
  id            uuid primary key default gen_random_uuid(),
  user_id       uuid not null references auth.users (id) on delete cascade,
  aal           text not null default 'aal1' check (aal in ('aal1', 'aal2')),
  factor_id     uuid references auth.mfa_factors (id) on delete set null,
  -- [{"method": "password"|"otp"|"recovery"|"totp", "timestamp": <unix seconds>}], newest first
  amr           jsonb not null default '[]'::jsonb,
  created_at    timestamptz not null default now(),
  updated_at    timestamptz not null default now(),
  refreshed_at  timestamptz,
  user_agent    text,
  ip            text
);
create index sessions_user_idx on auth.sessions (user_id);

create table auth.refresh_tokens (
  id          bigserial primary key,
  -- sha256 of the token; the token itself is only ever in the client's hands.
  token_hash  text not null unique,
  session_id  uuid not null references auth.sessions (id) on delete cascade,
  user_id     uuid not null references auth.users (id) on delete cascade,
  parent_id   bigint references auth.refresh_tokens (id) on delete set null,
  revoked     boolean not null default false,
  revoked_at  timestamptz,
  created_at  timestamptz not null default now()
);
create index refresh_tokens_session_idx on auth.refresh_tokens (session_id);
create index refresh_tokens_parent_idx on auth.refresh_tokens (parent_id);

create table auth.mfa_challenges (
  id           uuid primary key default gen_random_uuid(),
  factor_id    uuid not null references auth.mfa_factors (id) on delete cascade,
  created_at   timestamptz not null default now(),
  expires_at   timestamptz not null,
  verified_at  timestamptz,
  ip           text
);
create index mfa_challenges_factor_idx on auth.mfa_challenges (factor_id);

-- Mailed codes (sign-up confirmation, recovery): keyed digests only, one live code per kind.
create table auth.one_time_tokens (
  id          uuid primary key default gen_random_uuid(),
  user_id     uuid not null references auth.users (id) on delete cascade,
  token_type  text not null check (token_type in ('signup', 'recovery')),
  code_hash   text not null,
  link_hash   text not null unique,
  attempts    integer not null default 0,
  created_at  timestamptz not null default now(),
  expires_at  timestamptz not null,
  unique (user_id, token_type)
);

-- Ended sessions, kept for a while so every server instance refuses their access tokens
-- before the tokens expire.
create table auth.ended_sessions (
  session_id  uuid primary key,
  user_id     uuid,
  ended_at    timestamptz not null default now()
);
create index ended_sessions_ended_idx on auth.ended_sessions (ended_at);

-- Request counters per address and per account (GCRA: theoretical arrival time per key).
create table auth.rate_limits (
  key  text primary key,
  tat  timestamptz not null
);

create function auth.touch_updated_at() returns trigger language plpgsql as $$
begin
  new.updated_at := now();
  return new;
end $$;

create trigger users_touch before update on auth.users
  for each row execute function auth.touch_updated_at();
create trigger mfa_factors_touch before update on auth.mfa_factors
  for each row execute function auth.touch_updated_at();

create function auth.remember_ended_session() returns trigger language plpgsql as $$
begin
  insert into auth.ended_sessions (session_id, user_id) values (old.id, old.user_id)
    on conflict (session_id) do nothing;
  return old;
end $$;

-- Every way a session ends (sign-out, reuse of a rotated token, deleted user, an admin ending
-- another member's sessions) is a delete of its row, so this trigger sees them all.
create trigger sessions_ended after delete on auth.sessions
  for each row execute function auth.remember_ended_session();

-- Only the server itself (its login role "authenticator", without switching role) works on
-- these tables; the request roles get nothing here.
do $$
declare t text;
begin
  foreach t in array array['users', 'mfa_factors', 'sessions', 'refresh_tokens', 'mfa_challenges',
                           'one_time_tokens', 'ended_sessions', 'rate_limits']
  loop
    execute format('revoke all on auth.%I from public, anon, authenticated, service_role', t);
    execute format('grant select, insert, update, delete on auth.%I to authenticator', t);
  end loop;
end $$;
grant usage on schema auth to authenticator;
grant usage on sequence auth.refresh_tokens_id_seq to authenticator;
