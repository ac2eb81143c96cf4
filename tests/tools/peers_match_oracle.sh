#!/usr/bin/env bash
# The two benchmark peers must write the same frequency files as the oracle,
# byte for byte, or the benchmark compares Morvix with the wrong job.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

check() {  # check NAME DIR
  python3 "$top/tests/tools/oracle.py" "$2" "$tmp/$1.oracle"
  for peer in sort-pipeline hash-count; do
    "$top/bench/peers/$peer" "$2" "$tmp/$1.$peer"
    if ! diff -r "$tmp/$1.oracle" "$tmp/$1.$peer" >"$tmp/diff"; then
      echo "FAIL: $peer on $1"; head -20 "$tmp/diff"; fail=1
    fi
  done
}

check samples "$top/samples"

# Lines that take the cutter's less common paths, CR LF ended.  Nine of
# them: the count width stays 1 and equal counts are ordered by value.
mkdir "$tmp/edge"
crlf() { mawk '{ printf "%s\r\n", $0 }'; }
crlf >"$tmp/edge/a.qbl" <<'LINES'
2015-05-17 10:00:00 h|-|-|z|GET /x HTTP/1.1|200|5|r|tail|with|pipes|
2015-05-17 10:00:01 h|i|u  |z| GET  /x|200  
2015-05-17 10:00:02 h| - |  |z|GET	/t HTTP/1.0|404|-|-|ab |
2015-05-17 10:00:03 hh|-|-|z||||||
2015-05-17 10:00:04 h|-|-|z|POST /x|200|5|r|x|
2015-05-17 10:00:05 h|-|-|z|GET /x HTTP/1.1|200|5|r|  Agent ü ||
short|a|b|c|d|e|f
2015-05-17 10:00:07 h|-|-|z|GET /x HTTP/1.1
LINES
printf '2015-05-17 10:00:08 h|-|-|z|GET /x HTTP/1.1|200|5|r|last' >"$tmp/edge/B.QBL"
check edge "$tmp/edge"

# Ten lines make the count field two wide.
mkdir "$tmp/ten"
for i in 0 1 2 3 4 5 6 7 8 9; do
  printf '2015-05-17 10:00:0%s h%s|-|-|z|GET /x HTTP/1.1|200|5|r|a|\r\n' "$i" $((i % 3))
done >"$tmp/ten/t.qbl"
check ten "$tmp/ten"

# A converted corpus over several files, with echo lines (the shared access
# log stands beside the checkout where it is laid out; else a generated one).
if [ -f "$top/../shared/data/apache_logs" ]; then
  "$top/bench/corpus/convert-apache" --lines 3000 --files 4 --echo-every 7 "$tmp/conv"
  check converted "$tmp/conv"
else
  MORVIX_BENCH_BIN="$tmp/bench-bin" "$top/bench/corpus/generate" --seed 3 --files 4 1M "$tmp/gen" >/dev/null
  check generated "$tmp/gen"
fi

exit $fail
