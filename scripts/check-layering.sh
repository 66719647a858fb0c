#!/usr/bin/env bash
# Layering guard: app/core and app/frame sit below the business areas, so they must not name a
# table (or view) that a business area's migration creates. Areas depend one way:
# core <- account <- frame <- business areas; frame may name the account area's tables.
#
# A migration belongs to the area in its file name (NNNN_<area>_<topic>.sql, <area> a folder of
# app/); the migrations written before that naming rule are listed below. Migrations of no area
# (roles, auth, feed, storage, push) create platform tables that anyone may name.
set -euo pipefail
cd "$(dirname "$0")/.."

legacy_area() {
  case "$1" in
    0020_accounts.sql) echo account ;;
    0030_month_closures.sql) echo time ;;
    *) echo "" ;;
  esac
}

declare -A owner=()
for f in server/sql/*.sql; do
  name=$(basename "$f")
  area=$(legacy_area "$name")
  if [ -z "$area" ]; then
    cand=$(echo "$name" | sed -nE 's/^[0-9]+_([a-z]+)_.*\.sql$/\1/p')
    [ -n "$cand" ] && [ -d "app/$cand" ] && area=$cand
  fi
  [ -n "$area" ] || continue
  # Tables and views of the public schema (schema-qualified names of other schemas are skipped).
  while read -r t; do
    [ -n "$t" ] && owner[$t]=$area
  done < <(grep -oiE 'create[[:space:]]+(or[[:space:]]+replace[[:space:]]+)?(table|view)[[:space:]]+(if[[:space:]]+not[[:space:]]+exists[[:space:]]+)?(public\.)?[a-z_][a-z0-9_]*([[:space:](]|$)' "$f" \
             | grep -viE '[[:space:]](auth|storage|realtime|tarnel)\.' \
             | sed -E 's/.*[[:space:]](public\.)?([a-z_][a-z0-9_]*)[[:space:](]*$/\2/I' | tr 'A-Z' 'a-z')
done

fail=0
check() { # check <folder> <allowed areas...>
  local dir=$1; shift
  local allowed=" $* "
  local t hits
  for t in "${!owner[@]}"; do
    [[ "$allowed" == *" ${owner[$t]} "* ]] && continue
    hits=$(grep -rnE "[\"'\`]${t}[\"'\`]" "$dir" --include='*.cpp' --include='*.h' --include='*.qml' --include='*.js' \
             --exclude-dir=tests 2>/dev/null || true)
    if [ -n "$hits" ]; then
      echo "Layering: $dir names the table '$t' of the area '${owner[$t]}':"
      printf '%s\n' "$hits" | sed 's/^/    /'
      fail=1
    fi
  done
}
check app/core
check app/frame account
if [ "$fail" -ne 0 ]; then
  echo "Move the code that needs these tables into its area and register it with the frame (docs/architecture.md, \"Adding a business area\")."
  exit 1
fi
echo "Layering: app/core and app/frame name no table of a business area (${#owner[@]} tables checked)."
