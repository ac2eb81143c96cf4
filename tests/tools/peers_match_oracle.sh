#!/usr/bin/env bash
# The benchmark peers must write the same frequency files as the oracle,
# byte for byte, or the benchmark compares Morvix with the wrong job.
#
# Usage: peers_match_oracle.sh [PEER...]   (default: sort-pipeline hash-count)
# The duckdb peer needs its npm package in scratch/duckdb-node, which only
# the benchmark installs; without it the script exits 77 (skipped).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
peers=("$@")
[ ${#peers[@]} -gt 0 ] || peers=(sort-pipeline hash-count)
for peer in "${peers[@]}"; do
  [ "$peer" = duckdb ] || continue
  modules=$top/scratch/duckdb-node
  lock=$top/bench/peers/duckdb-node/package-lock.json
  if ! command -v node >/dev/null 2>&1; then
    echo "SKIP: no node for the duckdb peer"; exit 77
  fi
  if [ ! -f "$modules/node_modules/@duckdb/node-api/package.json" ]; then
    echo "SKIP: @duckdb/node-api is not installed in $modules (bench/run installs it)"; exit 77
  fi
  if ! cmp -s "$lock" "$modules/package-lock.json"; then
    echo "SKIP: $modules holds another version than $lock (bench/run reinstalls it)"; exit 77
  fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

check() {  # check NAME DIR
  python3 "$top/tests/tools/oracle.py" "$2" "$tmp/$1.oracle"
  for peer in "${peers[@]}"; do
    if ! "$top/bench/peers/$peer" "$2" "$tmp/$1.$peer" 2>"$tmp/err"; then
      echo "FAIL: $peer on $1 exited with an error:"; cat "$tmp/err"; fail=1
    elif ! diff -r "$tmp/$1.oracle" "$tmp/$1.$peer" >"$tmp/diff"; then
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

# Values are bytes: bytes above 127 that are no UTF-8 (a lone 0xC3, 0xFF,
# 0xE9), 0xA0 (a no-break space to a reader that decodes) at the edges of a
# value, a tail whose last byte is half of a UTF-8 letter, high bytes before
# the blanks of field 5, and equal counts ordered by such bytes.  Quotes,
# backslashes, commas, a leading '#', a byte-order mark and other control
# bytes are plain bytes too.  Empty lines, an empty log and a log of a lone
# line end count toward the total (ten lines, so the count field is two
# wide) but yield nothing; a file name holds a quote and glob characters.
mkdir "$tmp/bytes"
printf '%s\r\n' \
  $'2015-05-17 10:00:00 \xff|\xc3|-|z|G\xe9T /\xe4\xa0 H\xfc|200|5|\xa0r\xa0|\xa0tail \xc3\xbc|' \
  $'2015-05-17 10:00:01 \xe9|"q"|\\x41|z|"GET" /a,b "1"|2\t0|5|r|ab\xff|' \
  $'2015-05-17 10:00:02 z|#c|\x01\x7f\x1b|z|\xef\xbb\xbfGET /x|200|5|r|\xc3|' \
  '' \
  '# no record' >"$tmp/bytes/it's [1]*.qbl"
printf '\r\n\r\n\r\n' >"$tmp/bytes/b.qbl"
: >"$tmp/bytes/c.qbl"
printf '\xef\xbb\xbf2015-05-17 10:00:0 h|-|-|z|GET / HTTP/1.1|200|5|r|a|\r\n\r\n' >"$tmp/bytes/d.qbl"
check bytes "$tmp/bytes"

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

# Logs that the DuckDB peer cannot read as Morvix does, where the oracle
# would count lines the peer cannot see, and a corpus without values: it
# refuses them, names the cause and leaves no frequency file.
if [[ " ${peers[*]} " == *" duckdb "* ]]; then
  good='2015-05-17 10:00:00 h|-|-|z|GET /x HTTP/1.1|200|5|r|a|\r\n'
  while IFS=';' read -r name bytes cause; do
    mkdir "$tmp/refuse-$name"
    printf "$good" >"$tmp/refuse-$name/a.qbl"
    [ "$name" != no-values ] || : >"$tmp/refuse-$name/a.qbl"
    printf "$bytes" >"$tmp/refuse-$name/b.qbl"
    if "$top/bench/peers/duckdb" "$tmp/refuse-$name" "$tmp/refuse-$name.out" 2>"$tmp/err"; then
      echo "FAIL: duckdb read a log with $name"; fail=1
    elif ! grep -q "$cause" "$tmp/err"; then
      echo "FAIL: duckdb refused a log with $name without naming the cause:"; cat "$tmp/err"; fail=1
    elif [ -n "$(ls -A "$tmp/refuse-$name.out")" ]; then
      echo "FAIL: duckdb refused a log with $name but wrote files"; fail=1
    fi
  done <<'CASES'
nul;2015-05-17 10:00:01 h|\0|-|z|GET /x HTTP/1.1|200|5|r|a|\r\n;byte 0
lone-lf;2015-05-17 10:00:01 h|-|-|z|GET /x\n HTTP/1.1|200|5|r|a|\r\n;lone CR or LF
lone-cr;2015-05-17 10:00:01 h|-|-|z|GET /x HTTP/1.1|200|5|r|a|\rb\r\n;lone CR or LF
cr-before-crlf;a\r\r\nb\r\n;lone CR or LF
c1-byte;2015-05-17 10:00:01 h|-|-|z|GET /stra\xc3\x9fe HTTP/1.1|200|5|r|a|\r\n;0x80 to 0x9F
end-mark;2015-05-17 10:00:01 h|-|-|z|GET /x HTTP/1.1|200|5|r|a|\r\n\032junk\r\n;byte 26
no-values;too short\r\n\r\n;no record line
CASES
fi

exit $fail
