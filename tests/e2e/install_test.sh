#!/usr/bin/env bash
# cmake --install puts the programs into one bin directory and the manual
# pages beside them; the installed morvix, run from elsewhere, finds its
# interpreter and its sort, the installed morvix-report reads that run, and
# the installed morvix-merge finds its sort; every manual page renders; the
# installed morvix-dask finds its package.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/morvix-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for program in morvix morvix-shell msort morvix-report morvix-merge morvix-dask; do
  [ -x "$work/prefix/bin/$program" ] || { echo "missing bin/$program"; exit 1; }
done
for page in morvix morvix-shell msort morvix-report morvix-merge morvix-dask; do
  file="$work/prefix/share/man/man1/$page.1"
  [ -f "$file" ] || { echo "missing man page $page.1"; exit 1; }
  if command -v man >/dev/null 2>&1; then
    text=$(MANWIDTH=80 man -l "$file" 2>&1)
    grep -q "^NAME" <<<"$text" || { echo "man -l $page.1 shows no NAME section"; echo "$text" | head; exit 1; }
  fi
done

# A run of the installed program, with no build tree on PATH and from a
# directory that is neither the prefix nor the source tree.
mkdir -p "$work/logs"
cp "$source"/samples/*.qbl "$source"/samples/*.QBL "$work/logs/"
cd "$work/logs"
env -u COMSPEC PATH=/usr/bin:/bin "$work/prefix/bin/morvix" </dev/null >"$work/console"
tr -d '\r' <morvix.log | grep -q '^End ' || { echo "installed run did not complete:"; tail -c 400 "$work/console"; exit 1; }
for k in 1 2 3 4 5 6 7 8 9 10; do
  [ -s "morvix.${k}s" ] || { echo "morvix.${k}s missing"; exit 1; }
done
echo "installed run complete"

# The installed report reads that run.
report=$("$work/prefix/bin/morvix-report" -n 1)
grep -q '^Vollstaendiger Lauf' <<<"$report" || { echo "installed morvix-report: $report" | head -5; exit 1; }
echo "installed report complete"

# The installed merge of that one run is the run's result again.
cd "$work"
env PATH=/usr/bin:/bin "$work/prefix/bin/morvix-merge" "$work/merged" "$work/logs" >/dev/null
for k in 1 2 3 4 5 6 7 8 9 10; do
  cmp -s "logs/morvix.${k}s" "merged/morvix.${k}s" || { echo "merged morvix.${k}s differs"; exit 1; }
done
if /usr/bin/python3 -c "import distributed" 2>/dev/null; then
  env PATH=/usr/bin:/bin "$work/prefix/bin/morvix-dask" --help | grep -q "^Aufruf: morvix-dask" ||
    { echo "installed morvix-dask --help failed"; exit 1; }
fi
echo "installed merge and runner work"
