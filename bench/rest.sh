#!/usr/bin/env bash
# REST read benchmark (not a test): pgbench -S with 8 clients against the database, then wrk
# with 8 connections reading one row by id through /rest/v1 as a signed-in user under RLS.
# Prints both rates, the ratio and wrk's p99 latency.
#
#   bench/rest.sh            uses a private cluster "bench" (first free port from 54360) and a Release build
#   DURATION=30 bench/rest.sh
# Env: TARNEL_SERVER_BIN (server binary), BENCH_PGPORT, DURATION (seconds per run, default 15).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PGBIN="${PGBIN:-/usr/lib/postgresql/15/bin}"
DURATION="${DURATION:-15}"
CLIENTS=8
command -v wrk >/dev/null || { log "wrk fehlt (apt-get install wrk)"; exit 1; }

DB=tarnel_bench
bench_database $DB
"$PGBIN/pgbench" -q -i -s 10 "$PG dbname=$DB" >/dev/null 2>&1
TARNEL_DB_POOL_SIZE=$CLIENTS bench_server $DB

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
