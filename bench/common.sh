# Shared by the benchmark scripts (sourced after `set -euo pipefail`, never run by itself):
# the private cluster "bench", a Release server, and the server started as in production.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
log() { printf '[bench] %s\n' "$*" >&2; }

# PORT: BENCH_PGPORT, else the first free port from 54360 on (other private clusters use the ports below).
PORT="${BENCH_PGPORT:-}"
if [ -z "$PORT" ]; then
  for p in $(seq 54360 54460); do
    ss -ltn | awk '{print $4}' | grep -q ":$p\$" || { PORT=$p; break; }
  done
fi

# SERVER: TARNEL_SERVER_BIN, else the Release build, else one built in build/bench.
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

WORK="$(mktemp -d)"
SERVER_PID=""
bench_cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
  ./tarnel.sh pg-stop bench >/dev/null 2>&1 || true
}
trap bench_cleanup EXIT

# bench_database NAME: starts the cluster and creates NAME afresh; PG is the superuser conninfo
# without a database.
bench_database() {
  ./tarnel.sh pg-start bench "$PORT" >/dev/null
  local sock="$ROOT/.tarnel/bench/run"
  # The cluster moves below /var/tmp when postgres cannot reach the checkout.
  [ -d "$sock" ] || sock="$(ls -d /var/tmp/tarnel-pg-*/bench/run 2>/dev/null | head -1)"
  PG="host=$sock port=$PORT user=postgres"
  psql "$PG dbname=postgres" -qc "DROP DATABASE IF EXISTS $1 WITH (FORCE)" -c "CREATE DATABASE $1" >/dev/null
}

# bench_server NAME: fresh secrets (SECRET, ANON, SERVICE), migrations as superuser, then the
# server as the production login role; sets SERVER_PID and ADDR (host:port). Further TARNEL_*
# settings come from the caller's environment.
bench_server() {
  rnd() { head -c 32 /dev/urandom | base64 | tr -d '/+=' | head -c 40; }
  SECRET="$(rnd)"; ANON="anon-$(rnd)"; SERVICE="service-$(rnd)"
  export TARNEL_JWT_SECRET="$SECRET" TARNEL_ANON_KEY="$ANON" TARNEL_SERVICE_KEY="$SERVICE" \
    TARNEL_LISTEN=127.0.0.1:0 TARNEL_DATA_DIR="$WORK/data"
  TARNEL_DB_URL="$PG dbname=$1" "$SERVER" --migrate-only >"$WORK/server.log" 2>&1 || { cat "$WORK/server.log"; exit 1; }
  TARNEL_DB_URL="$PG dbname=$1 user=authenticator" "$SERVER" --ready-file "$WORK/ready" >>"$WORK/server.log" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 1 300); do [ -s "$WORK/ready" ] && break; sleep 0.1; done
  [ -s "$WORK/ready" ] || { cat "$WORK/server.log"; exit 1; }
  ADDR="$(cat "$WORK/ready")"
}
