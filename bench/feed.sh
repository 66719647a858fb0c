#!/usr/bin/env bash
# Change-feed benchmark (not a test): 200 WebSocket subscribers of one Organisation on an
# 'org' table, 100 inserts per second for 20 seconds from another connection (pgbench); then
# the same on an 'rls' table. Prints delivered/expected, p50/p99 latency from commit to
# receipt, and then raises the insert rate per rule to find the highest one with p99 < 1 s
# and nothing lost.
#
#   bench/feed.sh                    private cluster "bench" (first free port from 54360), Release server
#   SOCKETS=200 RATE=100 DURATION=20 SWEEP="200 400 800 1600" bench/feed.sh
# Env: TARNEL_SERVER_BIN, FEED_LOAD_BIN (a built bench/feed_load.cpp), BENCH_PGPORT, SOCKETS, RATE, DURATION, SWEEP (rates, 10 s each; empty = no sweep).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
SOCKETS="${SOCKETS:-200}"
RATE="${RATE:-100}"
DURATION="${DURATION:-20}"
SWEEP="${SWEEP-200 400 800 1600}"
command -v pgbench >/dev/null || { log "pgbench fehlt (postgresql-contrib / postgresql-client)"; exit 1; }

if [ -n "${FEED_LOAD_BIN:-}" ]; then
  cp "$FEED_LOAD_BIN" "$WORK/feed_load"
else
  log "building the load generator"
  g++ -O2 -std=c++20 -DBOOST_ASIO_NO_DEPRECATED bench/feed_load.cpp -o "$WORK/feed_load" -lcrypto -lpthread
fi

DB=tarnel_feed_bench
bench_database $DB
bench_server $DB
HTTP_PORT="${ADDR##*:}"

ORG=aaaaaaaa-0000-4000-8000-000000000001
psql "$PG dbname=$DB" -q -v ON_ERROR_STOP=1 >/dev/null <<SQL
INSERT INTO auth.users (id, email)
  SELECT ('aaaaaaaa-1111-4000-8000-' || lpad(i::text, 12, '0'))::uuid, 'u' || i || '@bench.test'
  FROM generate_series(1, $SOCKETS) i;
INSERT INTO public.organizations (id, name) VALUES ('$ORG', 'Bench');
UPDATE public.profiles SET organization_id = '$ORG';
CREATE TABLE public.bench_org (name text NOT NULL);
SELECT tarnel.make_business_table('public.bench_org');
SELECT realtime.publish('public.bench_org', 'org');
CREATE TABLE public.bench_rls (name text NOT NULL);
SELECT tarnel.make_business_table('public.bench_rls');
SELECT realtime.publish('public.bench_rls', 'rls');
SQL
psql "$PG dbname=$DB" -Atc "SELECT id FROM auth.users ORDER BY id" > "$WORK/users"

# run TABLE RATE SECONDS -> "delivered expected p50 p99"
run() {
  local table="$1" rate="$2" secs="$3"
  echo "INSERT INTO public.$table (organization_id, name) VALUES ('$ORG', 'Zeile');" > "$WORK/insert.sql"
  local before; before=$(psql "$PG dbname=$DB" -Atc "SELECT count(*) FROM public.$table")
  "$WORK/feed_load" "$HTTP_PORT" "$ANON" "$SECRET" "$WORK/users" "$table" "$ORG" "$SOCKETS" "$secs" \
    > "$WORK/load.out" 2> "$WORK/load.err" &
  local load=$!
  for _ in $(seq 1 200); do grep -q ready "$WORK/load.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$WORK/load.out" || { log "Abonnenten nicht bereit"; cat "$WORK/load.err" >&2; tail "$WORK/server.log" >&2; exit 1; }
  pgbench -n -f "$WORK/insert.sql" -R "$rate" -T "$secs" -c 4 -j 2 "$PG dbname=$DB" >/dev/null 2>&1
  wait "$load"
  local after; after=$(psql "$PG dbname=$DB" -Atc "SELECT count(*) FROM public.$table")
  local line; line=$(grep delivered "$WORK/load.out")
  local delivered p50 p99
  delivered=$(echo "$line" | sed 's/.*delivered=\([0-9]*\).*/\1/')
  p50=$(echo "$line" | sed 's/.*p50_ms=\([0-9.]*\).*/\1/')
  p99=$(echo "$line" | sed 's/.*p99_ms=\([0-9.]*\).*/\1/')
  echo "$delivered $(( (after - before) * SOCKETS )) $p50 $p99"
}

declare -A BEST
for rule in org rls; do
  table="bench_$rule"
  log "$SOCKETS Abonnenten, Regel '$rule', $RATE Einfügungen/s für ${DURATION}s"
  read -r d e p50 p99 < <(run "$table" "$RATE" "$DURATION")
  printf "Regel %-3s  %4d/s: zugestellt %d/%d, p50 %s ms, p99 %s ms\n" "$rule" "$RATE" "$d" "$e" "$p50" "$p99"
  BEST[$rule]="-"
  [ "$d" = "$e" ] && awk -v p="$p99" 'BEGIN{exit !(p < 1000)}' && BEST[$rule]="$RATE"
  for r in $SWEEP; do
    log "Regel '$rule': $r Einfügungen/s für 10s"
    read -r d e p50 p99 < <(run "$table" "$r" 10)
    printf "Regel %-3s  %4d/s: zugestellt %d/%d, p50 %s ms, p99 %s ms\n" "$rule" "$r" "$d" "$e" "$p50" "$p99"
    if [ "$d" = "$e" ] && awk -v p="$p99" 'BEGIN{exit !(p < 1000)}'; then BEST[$rule]="$r"; else break; fi
  done
done
[ -n "$SWEEP" ] && for rule in org rls; do
  echo "Höchste Rate mit allem zugestellt und p99 < 1 s, Regel $rule: ${BEST[$rule]}/s (geprüft bis zur ersten Überschreitung)"
done
grep -c "Empfänger zu langsam" "$WORK/server.log" | xargs -I{} echo "Wegen voller Warteschlange getrennt: {}"
