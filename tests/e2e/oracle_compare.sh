#!/usr/bin/env bash
# Every frequency file of a run on a large generated corpus (over 100,000
# lines, many distinct values, short and malformed lines) equals the
# independent oracle's.
# Usage: oracle_compare.sh BIN_DIR
set -euo pipefail
bin=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/morvix-oracle-XXXXXX")
trap 'rm -rf "$work"' EXIT
export MORVIX_BENCH_BIN="$work/bench-bin"

"$top/bench/corpus/generate" --seed 7 --files 9 30M "$work/logs" >/dev/null
lines=$(cat "$work"/logs/*.qbl | tr -cd '\r' | wc -c)
[ "$lines" -ge 100000 ] || { echo "corpus too small: $lines lines"; exit 1; }

(cd "$work/logs" && "$bin/morvix" </dev/null >"$work/console")
python3 "$top/tests/tools/oracle.py" "$work/logs" "$work/expected"
status=0
for k in 1 2 3 4 5 6 7 8 9 10; do
  if ! cmp -s "$work/logs/morvix.${k}s" "$work/expected/morvix.${k}s"; then
    echo "morvix.${k}s differs from the oracle's"
    cmp "$work/logs/morvix.${k}s" "$work/expected/morvix.${k}s" || true
    status=1
  fi
done
tr -d '\r' <"$work/logs/morvix.log" | grep -q '^End ' || { echo "no End record"; tail -c 300 "$work/console"; status=1; }
echo "$lines lines, $(wc -l <"$work/logs/morvix.6s") distinct URLs"
exit $status
