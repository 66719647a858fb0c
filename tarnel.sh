#!/usr/bin/env bash
# Tarnel's two commands and their helpers.
#
#   ./tarnel.sh demo    install what is missing, build (Release), start a private PostgreSQL
#                       cluster and tarnel-server, open the app; Ctrl-C stops everything.
#   ./tarnel.sh test    install what is missing, build (Debug + ASan/UBSan), start a private
#                       cluster on its own port, run ctest, stop the cluster.
#
# Helpers: deps, build [release|test], pg-start NAME, pg-stop NAME, clean.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
STATE="$ROOT/.tarnel"
PGBIN="${PGBIN:-/usr/lib/postgresql/15/bin}"
JOBS="${TARNEL_JOBS:-$(nproc)}"

log() { printf '[tarnel] %s\n' "$*" >&2; }

# ---------------------------------------------------------------- dependencies
deps() {
  local pkgs missing=()
  pkgs=$(grep -v '^\s*#' scripts/deps.txt | awk 'NF{print $1}')
  for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    log "Missing packages. Run:"
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}"
    exit 1
  fi
  log "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# ---------------------------------------------------------------- build
build() {
  local kind="${1:-test}" dir type san extra
  case "$kind" in
    release) dir="$ROOT/build/release"; type=Release; san=OFF; extra="-DTARNEL_BUILD_TESTS=OFF" ;;
    test)    dir="$ROOT/build/test";    type=Debug;   san=ON; extra="" ;;
    *) log "unknown build kind $kind"; exit 2 ;;
  esac
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
  # Relative paths let a fresh clone (CI) reuse what earlier builds compiled.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
  export CCACHE_NOHASHDIR=1
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=$type -DTARNEL_SANITIZE=$san $extra \
      ${TARNEL_CMAKE_ARGS:-}
  fi
  cmake --build "$dir" -j "$JOBS"
}

# ---------------------------------------------------------------- private PostgreSQL
# pg_env NAME PORT: sets PGDATA_DIR, PGSOCK, PGPORT_N for cluster NAME.
pg_env() {
  PGDATA_DIR="$(pg_base)/$1/data"
  PGSOCK="$(pg_base)/$1/run"
  PGPORT_N="$2"
}

# Where clusters live: .tarnel/ normally; as root, a folder the postgres user can reach when
# the checkout sits below a private directory (e.g. /root).
pg_base() {
  mkdir -p "$STATE"
  if [ "$(id -u)" -eq 0 ]; then
    chmod o+x "$ROOT" "$STATE" 2>/dev/null || true
    if ! runuser -u postgres -- test -x "$STATE" 2>/dev/null; then
      local alt="/var/tmp/tarnel-pg-$(printf '%s' "$ROOT" | md5sum | cut -c1-12)"
      mkdir -p "$alt"; chmod 755 "$alt"
      echo "$alt"; return
    fi
  fi
  echo "$STATE"
}

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}

pg_start() {
  local name="$1" port="$2"
  pg_env "$name" "$port"
  local base; base="$(pg_base)"
  mkdir -p "$base/$name"
  # As root the cluster runs as postgres: it owns its folder.
  [ "$(id -u)" -eq 0 ] && chown postgres: "$base/$name"
  if [ ! -f "$PGDATA_DIR/PG_VERSION" ]; then
    log "initdb $PGDATA_DIR"
    as_pg "$PGBIN/initdb" -D "$PGDATA_DIR" -U postgres -E UTF8 --locale=C.UTF-8 \
      --auth-local=trust --auth-host=scram-sha-256 >/dev/null
  fi
  as_pg mkdir -p "$PGSOCK"
  as_pg chmod 700 "$PGSOCK"
  if as_pg "$PGBIN/pg_ctl" -D "$PGDATA_DIR" status >/dev/null 2>&1; then
    as_pg "$PGBIN/pg_ctl" -D "$PGDATA_DIR" -m fast -w stop >/dev/null || true
  fi
  as_pg "$PGBIN/pg_ctl" -D "$PGDATA_DIR" -w -t 60 -l "$base/$name/postgres.log" \
    -o "-k $PGSOCK -p $port -h 127.0.0.1 -c fsync=off -c max_connections=200 -c shared_buffers=256MB" start >/dev/null
  log "PostgreSQL $name on 127.0.0.1:$port and $PGSOCK"
}

pg_stop() {
  local name="$1"
  pg_env "$name" 0
  if [ -f "$PGDATA_DIR/postmaster.pid" ]; then
    as_pg "$PGBIN/pg_ctl" -D "$PGDATA_DIR" -m fast -w stop >/dev/null 2>&1 || true
  fi
}

random_secret() { head -c 32 /dev/urandom | base64 | tr -d '/+=' | head -c 40; }

# ---------------------------------------------------------------- test
cmd_test() {
  deps
  build test
  run_tests
}

# The tests of the present test build, without installing or building (`./tarnel.sh retest`).
run_tests() {
  local port="${TARNEL_TEST_PGPORT:-54332}"
  pg_start test "$port"
  trap 'pg_stop test' EXIT
  export TARNEL_TEST_PG="host=$PGSOCK port=$port dbname=postgres user=postgres"
  export TARNEL_TEST_PGBIN="$PGBIN"
  export TARNEL_TEST_PGDATA="$PGDATA_DIR"
  export TARNEL_TEST_PGPORT="$port"
  export TARNEL_TEST_PGSOCK="$PGSOCK"
  export TARNEL_SERVER_BIN="$ROOT/build/test/server/tarnel-server"
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  local rc=0
  (cd build/test && ctest --output-on-failure -j "$JOBS" ${TARNEL_CTEST_ARGS:-}) || rc=$?
  exit $rc
}

# ---------------------------------------------------------------- demo
cmd_demo() {
  deps
  build release
  local port=54322
  pg_start demo "$port"
  mkdir -p "$STATE/demo"
  local secrets="$STATE/demo/secrets.env"
  if [ ! -f "$secrets" ]; then
    umask 077
    {
      echo "TARNEL_JWT_SECRET=$(random_secret)"
      echo "TARNEL_ANON_KEY=anon-$(random_secret)"
      echo "TARNEL_SERVICE_KEY=service-$(random_secret)"
    } > "$secrets"
    umask 022
  fi
  set -a; . "$secrets"; set +a
  export TARNEL_DB_URL="host=$PGSOCK port=$port dbname=postgres user=postgres"
  export TARNEL_LISTEN=127.0.0.1:54321
  export TARNEL_PUBLIC_URL=http://127.0.0.1:54321
  export TARNEL_DATA_DIR="$STATE/demo/server-data"
  mkdir -p "$TARNEL_DATA_DIR"
  # Global: the EXIT trap runs after this function has returned.
  DEMO_PIDS=()
  stop_all() {
    local i
    for ((i=${#DEMO_PIDS[@]}-1; i>=0; i--)); do
      kill "${DEMO_PIDS[$i]}" 2>/dev/null || true
      wait "${DEMO_PIDS[$i]}" 2>/dev/null || true
    done
    pg_stop demo
  }
  trap stop_all EXIT
  trap 'exit 130' INT TERM
  local server="$ROOT/build/release/server/tarnel-server"
  if [ -x "$server" ]; then
    # Migrations as superuser; the server itself runs as the production login role, which may
    # only become anon/authenticated/service_role (the admin commands below keep the superuser).
    if ! "$server" --migrate-only >"$STATE/demo/server.log" 2>&1; then
      log "Migration fehlgeschlagen, siehe .tarnel/demo/server.log"
      exit 1
    fi
    TARNEL_DB_URL="$TARNEL_DB_URL user=authenticator" "$server" >>"$STATE/demo/server.log" 2>&1 &
    DEMO_PIDS+=($!)
    for _ in $(seq 1 100); do
      curl -fsS "http://$TARNEL_LISTEN/health" >/dev/null 2>&1 && break
      sleep 0.1
    done
    log "tarnel-server on http://$TARNEL_LISTEN (log: .tarnel/demo/server.log)"
    # A fresh operator invitation each start: founding a business in the app needs one.
    if invitation=$("$server" invite --company "Musterbetrieb" 2>/dev/null); then
      log "Einladungscode zum Anlegen eines Betriebs: $invitation"
    fi
    # The demo business, seeded once; its passwords are made then and kept only here (0600).
    local accounts="$STATE/demo/accounts.txt"
    if [ ! -s "$accounts" ]; then
      (umask 077; "$server" seed-demo > "$accounts.new" 2>>"$STATE/demo/server.log" && mv "$accounts.new" "$accounts") || true
      [ -s "$accounts" ] || rm -f "$accounts"
    else
      # Areas built since the demo was seeded add their demo data to it.
      "$server" seed-demo >/dev/null 2>>"$STATE/demo/server.log" || true
    fi
    if [ -s "$accounts" ]; then
      log "Demo-Betrieb „Musterbau GmbH“ — Anmeldung mit:"
      while IFS=$'\t' read -r rolle email passwort; do
        printf '    %-22s %-36s %s\n' "$rolle" "$email" "$passwort"
      done < "$accounts"
    fi
    if [ -x "$ROOT/scripts/demo-data.sh" ]; then "$ROOT/scripts/demo-data.sh"; fi
  fi
  local app="$ROOT/build/release/host/tarnel"
  local args=(--backend "http://$TARNEL_LISTEN" --anon-key "$TARNEL_ANON_KEY")
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    log "No display found: starting the app under Xvfb."
    xvfb-run -a -s "-screen 0 1600x1000x24" "$app" "${args[@]}" "$@" &
  else
    "$app" "${args[@]}" "$@" &
  fi
  DEMO_PIDS+=($!)
  wait "${DEMO_PIDS[-1]}" || true
}

case "${1:-}" in
  demo) shift; cmd_demo "$@" ;;
  test) shift; cmd_test "$@" ;;
  retest) run_tests ;;
  deps) deps ;;
  build) shift; deps; build "${1:-test}" ;;
  pg-start) pg_start "${2:-test}" "${3:-54332}" ;;
  pg-stop) pg_stop "${2:-test}" ;;
  clean) rm -rf "$ROOT/build" ;;
  *) echo "usage: ./tarnel.sh demo | test   (helpers: deps, build [release|test], retest, pg-start NAME PORT, pg-stop NAME, clean)"; exit 2 ;;
esac
