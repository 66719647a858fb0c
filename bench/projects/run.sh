#!/usr/bin/env bash
# Project store benchmark data and the server-side baseline (not a test): a fresh database with
# bench/projects/seed.sql, then the requests of a full project load timed with curl, as the
# goals compare against them (the app's load to the published model ≤ 1.5× these).
#
#   bench/projects/run.sh             private cluster "bench" (first free port from 54360), Release build
#   KEEP=1 bench/projects/run.sh      leaves server and database running for the app (prints how)
# Env: TARNEL_SERVER_BIN, BENCH_PGPORT, PAGE (rows per page of the paged reads, default 1000).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
PAGE="${PAGE:-1000}"

DB=tarnel_bench_projects
bench_database $DB
bench_server $DB

ORG=aaaaaaaa-0000-0000-0000-0000000000aa
ADMIN=aaaaaaaa-1111-0000-0000-0000000000aa
psql "$PG dbname=$DB" -q >/dev/null <<SQL
INSERT INTO public.organizations (id, name) VALUES ('$ORG', 'Bench Projekte');
INSERT INTO auth.users (id, email, raw_user_meta_data) VALUES ('$ADMIN', 'chef@bench.example', '{"name":"Bench Chef"}');
UPDATE public.profiles SET organization_id = '$ORG', role = 'admin' WHERE id = '$ADMIN';
SQL
log "seed.sql für $ORG"
psql "$PG dbname=$DB" -q -v org="$ORG" -f "$ROOT/bench/projects/seed.sql" >/dev/null

b64() { openssl base64 -A | tr '+/' '-_' | tr -d '='; }
NOW=$(date +%s)
HEAD=$(printf '{"alg":"HS256","typ":"JWT"}' | b64)
BODY=$(printf '{"sub":"%s","role":"authenticated","aud":"authenticated","iat":%d,"exp":%d}' "$ADMIN" "$NOW" $((NOW + 7200)) | b64)
TOKEN="$HEAD.$BODY.$(printf '%s.%s' "$HEAD" "$BODY" | openssl dgst -sha256 -hmac "$SECRET" -binary | b64)"
get() { curl -fsS -H "apikey: $ANON" -H "Authorization: Bearer $TOKEN" "$@"; }

# A paged read as the app's loadAll does it: pages of $PAGE until a short page. Prints bytes.
paged() {
  local url="$1" from=0 total=0 n
  while :; do
    n=$(get -H "Range-Unit: items" -H "Range: $from-$((from + PAGE - 1))" "$url" | tee "$WORK/page" | wc -c)
    total=$((total + n))
    [ "$(grep -o '"id"' "$WORK/page" | wc -l)" -lt "$PAGE" ] && break
    from=$((from + PAGE))
  done
  echo "$total"
}
one() { get "$1" | wc -c; }
timed() { # label, command...
  local t0 t1 bytes
  t0=$(date +%s%N); bytes=$("${@:2}"); t1=$(date +%s%N)
  printf '%-34s %8.0f ms %10s Bytes\n' "$1" "$(( (t1 - t0) / 1000000 ))" "$bytes"
}

Q="organization_id=eq.$ORG&deleted_at=is.null"
EMBED="*,project_todos(*),project_materials(*),project_notes(*),project_wood_items(*)"
full_load() {
  timed "1 projects mit Listen" one "$ADDR_URL/projects?select=$EMBED&$Q&order=created_at.desc"
  timed "2 project_protocol (Seiten)" paged "$ADDR_URL/project_protocol?select=*&$Q&order=created_at.desc,id"
  timed "3 profiles" one "$ADDR_URL/profiles_sichtbar?select=id,name&organization_id=eq.$ORG"
  timed "4 project_hints" one "$ADDR_URL/project_hints?select=*&$Q&order=created_at.desc"
  timed "5 project_photos (Seiten)" paged "$ADDR_URL/project_photos?select=*&organization_id=eq.$ORG&order=created_at.desc,id"
}
ADDR_URL="http://$ADDR/rest/v1"
get "$ADDR_URL/projects?select=id&limit=1" >/dev/null
log "Ein voller Ladevorgang (Schritte 1-5), zweimal"
for run in 1 2; do
  t0=$(date +%s%N); full_load; t1=$(date +%s%N)
  printf '%-34s %8.0f ms\n' "Summe (Lauf $run)" "$(( (t1 - t0) / 1000000 ))"
done
timed "Papierkorb trash_items (Seiten)" paged "$ADDR_URL/trash_items?select=*&organization_id=eq.$ORG&order=deleted_at.desc,id"

if [ -n "${KEEP:-}" ]; then
  log "Server läuft: $ADDR, Datenbank $DB; Anmeldung als $ADMIN über ein Token mit TARNEL_JWT_SECRET=$SECRET"
  log "Anon-Key: $ANON — Ende mit Strg+C"
  wait "$SERVER_PID"
fi
