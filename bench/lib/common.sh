# Shared by the peer pipelines: the log files of a directory and the final
# formatting of a frequency file.  Sourced, not run.

# Writes the paths of the *.qbl files of directory $1 (suffix in any case,
# regular files, no dot files), one per line, in ascending byte order of
# their names, to file $2.  A name holding a line feed cannot go into such a
# list and is refused rather than read as two names.
log_list() {
  if [ -n "$(find "$1" -mindepth 1 -maxdepth 1 -name $'*\n*' -print -quit)" ]; then
    echo "$(basename "$0"): a file name in $1 holds a line feed" >&2
    exit 1
  fi
  LC_ALL=C find "$1" -mindepth 1 -maxdepth 1 -type f -iname '*.qbl' ! -name '.*' \
    -printf '%f\n' | LC_ALL=C sort | D=$1 mawk '{ print ENVIRON["D"] "/" $0 }' >"$2"
}

# Number of digits of the total line count: the width of the count field.
count_width() {
  printf '%s' "${#1}"
}

# Sorts LF-ended count lines on stdin in descending byte order and ends each
# with CR LF.  The CR is added after sorting so that it takes no part in the
# comparison of a value with a longer one.
descending_crlf() {
  LC_ALL=C sort -r | LC_ALL=C sed 's/$/\r/'
}

# Checks the usage DIR [OUTDIR] and sets logs, out.
peer_args() {
  if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -d "$1" ]; then
    echo "usage: $(basename "$0") DIR [OUTDIR]   (OUTDIR defaults to DIR)" >&2
    exit 2
  fi
  logs=$1
  out=${2:-$1}
  # A relative name is read from ./ so that no name can pass for an option.
  case $logs in /*) ;; *) logs=./$logs ;; esac
  mkdir -p "$out"
}
