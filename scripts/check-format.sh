#!/usr/bin/env bash
# Format guard: every C++ file of the app, the host, the server, the tests and the benchmarks is
# formatted as .clang-format says. `scripts/check-format.sh --fix` reformats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "$fmt" ]; then
  echo "clang-format is missing (scripts/deps.txt lists it; ./tarnel.sh deps installs it)." >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- 'app/*.cpp' 'app/*.h' 'host/*.cpp' 'host/*.h' 'server/*.cpp' 'server/*.hpp' \
                       'server/*.h' 'tests/*.cpp' 'tests/*.h' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.h')
if [ "${1:-}" = "--fix" ]; then
  "$fmt" -i "${files[@]}"
  exit 0
fi
if ! "$fmt" --dry-run --Werror "${files[@]}" 2>/tmp/tarnel-format.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/tarnel-format.$$ | cut -d: -f1 | sort -u | sed 's/^/  not formatted: /' >&2
  rm -f /tmp/tarnel-format.$$
  echo "Run scripts/check-format.sh --fix." >&2
  exit 1
fi
rm -f /tmp/tarnel-format.$$
echo "Format: ${#files[@]} files as .clang-format says."
