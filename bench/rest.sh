#!/usr/bin/env bash
# REST read benchmark (not a test): pgbench -S with 8 clients against the database, then wrk
# with 8 connections reading one row by id through /rest/v1 as a signed-in user under RLS.
# Prints both rates, the ratio and wrk's p99 latency.
#
#   bench/rest.sh            uses a private cluster "bench" (first free port from 54360) and a Release build
#   DURATION=30 bench/rest.sh
# Env: TARNEL_SERVER_BIN (server binary), BENCH_PGPORT, DURATION (seconds per run, default 15).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
PGBIN="${PGBIN:-/usr/lib/postgresql/15/bin}"
PORT="${BENCH_PGPORT:-}"
if [ -z "$PORT" ]; then
  # First free port from 54360 on (other private clusters use the ports below).
  for p in $(seq 54360 54460); do
    ss -ltn | awk '{print $4}' | grep -q ":$p\$" || { PORT=$p; break; }
  done
fi
DURATION="${DURATION:-15}"
CLIENTS=8

log() { printf '[bench] %s\n' "$*" >&2; }

SERVER="${TARNEL_SERVER_BIN:-}"
if [ -z "$SERVER" ]; then
  if [ -x build/release/server/tarnel-server ]; then
    SERVER=build/release/server/tarnel-server
  else
    log "building a Release tarnel-server in build/bench"
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNEL_BUILD_APP=OFF -DTARNEL_BUILD_TESTS=OFF >/dev/null
    cmake --build build/bench --target tarnel-server >/dev/null
    SERVER=build/bench/server/tarnel-server
  fi
fi
command -v wrk >/dev/null || { log "wrk fehlt (apt-get install wrk)"; exit 1; }

./tarnel.sh pg-start bench "$PORT" >/dev/null
SOCK="$ROOT/.tarnel/bench/run"
PG="host=$SOCK port=$PORT user=postgres"
DB=tarnel_bench
WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
  ./tarnel.sh pg-stop bench >/dev/null 2>&1 || true
}
trap cleanup EXIT

psql "$PG dbname=postgres" -qc "DROP DATABASE IF EXISTS $DB WITH (FORCE)" -c "CREATE DATABASE $DB" >/dev/null
"$PGBIN/pgbench" -q -i -s 10 "$PG dbname=$DB" >/dev/null 2>&1

rnd() { head -c 32 /dev/urandom | base64 | tr -d '/+=' | head -c 40; }
SECRET="$(rnd)"; ANON="anon-$(rnd)"; SERVICE="service-$(rnd)"
export TARNEL_JWT_SECRET="$SECRET" TARNEL_ANON_KEY="$ANON" TARNEL_SERVICE_KEY="$SERVICE" \
  TARNEL_LISTEN=127.0.0.1:0 TARNEL_DATA_DIR="$WORK/data" TARNEL_DB_POOL_SIZE=$CLIENTS
# Migrations as superuser, serving as the production login role.
TARNEL_DB_URL="$PG dbname=$DB" "$SERVER" --migrate-only >"$WORK/server.log" 2>&1
TARNEL_DB_URL="$PG dbname=$DB user=authenticator" "$SERVER" --ready-file "$WORK/ready" >>"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 300); do [ -s "$WORK/ready" ] && break; sleep 0.1; done
[ -s "$WORK/ready" ] || { cat "$WORK/server.log"; exit 1; }
ADDR="$(cat "$WORK/ready")"

ORG_A=aaaaaaaa-0000-0000-0000-000000000001
ORG_B=bbbbbbbb-0000-0000-0000-000000000002
USER_A=aaaaaaaa-1111-0000-0000-000000000001
psql "$PG dbname=$DB" -q >/dev/null 2>&1 <<SQL
-- A real account and Organisation, so the policies run the product's caller lookup.
INSERT INTO public.organizations (id, name) VALUES ('$ORG_A', 'Bench A'), ('$ORG_B', 'Bench B');
INSERT INTO auth.users (id, email) VALUES ('$USER_A', 'bench@example.test');
UPDATE public.profiles SET organization_id = '$ORG_A' WHERE id = '$USER_A';
CREATE TABLE public.bench_projects (name text NOT NULL, status text, budget numeric);
SELECT tarnel.make_business_table('public.bench_projects');
INSERT INTO public.bench_projects (organization_id, name, status, budget)
  SELECT CASE WHEN i % 2 = 0 THEN '$ORG_A'::uuid ELSE '$ORG_B'::uuid END, 'Projekt ' || i, 'offen', i
  FROM generate_series(1, 100000) i;
ANALYZE;
NOTIFY pgrst, 'reload schema';
SQL
ID="$(psql "$PG dbname=$DB" -Atc "SELECT id FROM bench_projects WHERE organization_id = '$ORG_A' LIMIT 1")"

# HS256 token for user A (as the accounts part issues them).
b64() { openssl base64 -A | tr '+/' '-_' | tr -d '='; }
NOW=$(date +%s)
HEAD=$(printf '{"alg":"HS256","typ":"JWT"}' | b64)
BODY=$(printf '{"sub":"%s","role":"authenticated","aud":"authenticated","iat":%d,"exp":%d}' "$USER_A" "$NOW" $((NOW + 3600)) | b64)
SIG=$(printf '%s.%s' "$HEAD" "$BODY" | openssl dgst -sha256 -hmac "$SECRET" -binary | b64)
TOKEN="$HEAD.$BODY.$SIG"
URL="http://$ADDR/rest/v1/bench_projects?select=*&id=eq.$ID"
for _ in $(seq 1 50); do
  curl -fsS -o /dev/null -H "apikey: $ANON" -H "Authorization: Bearer $TOKEN" "$URL" && break; sleep 0.1
done
ROWS=$(curl -fsS -H "apikey: $ANON" -H "Authorization: Bearer $TOKEN" "$URL" | grep -o '"id"' | wc -l)
[ "$ROWS" = 1 ] || { log "Lesen über /rest/v1 liefert $ROWS Zeilen statt 1"; cat "$WORK/server.log" | tail; exit 1; }

log "pgbench -S, $CLIENTS Clients, ${DURATION}s"
PGB=$("$PGBIN/pgbench" -S -c $CLIENTS -j 2 -T "$DURATION" "$PG dbname=$DB" 2>/dev/null)
TPS=$(echo "$PGB" | awk '/^tps/ {print $3; exit}')

log "wrk, $CLIENTS Verbindungen, ${DURATION}s: GET /rest/v1/bench_projects?id=eq.<id> mit JWT und RLS"
WRK=$(wrk -t 2 -c $CLIENTS -d "${DURATION}s" --latency -H "apikey: $ANON" -H "Authorization: Bearer $TOKEN" "$URL")
RPS=$(echo "$WRK" | awk '/^Requests\/sec/ {print $2}')
P99=$(echo "$WRK" | awk '$1 == "99%" {print $2}')
ERRS=$(echo "$WRK" | awk '/Non-2xx/ {print $5}')

echo "pgbench -S (8 Clients):        ${TPS} TPS"
echo "tarnel-server /rest/v1 (8 Vb.): ${RPS} Anfragen/s, p99 ${P99}${ERRS:+, Nicht-2xx: $ERRS}"
awk -v r="$RPS" -v t="$TPS" 'BEGIN { printf "Verhältnis:                    %.2f (Ziel >= 0.6)\n", r / t }'
