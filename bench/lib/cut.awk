# Cuts a Quobal record line into Morvix's ten channel values, for the peer
# pipelines of the benchmark.  Meant for mawk (or any POSIX awk) in the C
# locale, on logs whose lines all end with CR LF: lines are read with RS set
# to CR LF, so a lone CR or LF would stay inside a line where Morvix's reader
# treats it otherwise.
#
# read_list(path) loads the log list (one path a line) into logs[1..n] and
# returns n; afterwards RS is CR LF for reading the logs themselves.
# cut(line) fills v[1] ... v[10] and returns 1, or returns 0 when the work
# text (from byte 21 on) holds fewer than five "|".  It assigns $0.

function read_list(path,   n, name) {
  RS = "\n"
  n = 0
  while ((getline name < path) > 0)
    logs[++n] = name
  close(path)
  RS = "\r\n"
  FS = "|"
  return n
}

function unreadable(name) {
  printf "cannot read %s\n", name > "/dev/stderr"
  exit 1
}

function trim(s) {
  sub(/^ +/, "", s)
  sub(/ +$/, "", s)
  return s
}

function cut(line,   f, q, r, tail, i) {
  $0 = substr(line, 21)
  if (NF < 6)
    return 0
  v[1] = trim($1)
  v[2] = trim($2)
  v[3] = trim($3)
  # Field 5 is split untrimmed at its first two blanks: METHOD URL PROTOCOL.
  f = $5
  q = index(f, " ")
  if (q == 0) {
    v[4] = f
    r = ""
  } else {
    v[4] = substr(f, 1, q - 1)
    r = substr(f, q + 1)
  }
  q = index(r, " ")
  if (q == 0) {
    v[6] = r
    v[5] = ""
  } else {
    v[6] = substr(r, 1, q - 1)
    v[5] = trim(substr(r, q + 1))
  }
  v[7] = trim($6)
  v[8] = trim($7)
  v[9] = trim($8)
  # The tail is everything after the eighth "|", pipes included.
  tail = ""
  if (NF >= 9) {
    tail = $9
    for (i = 10; i <= NF; i++)
      tail = tail "|" $i
  }
  tail = trim(tail)
  if (tail == "")
    tail = " "
  v[10] = substr(tail, 1, length(tail) - 1)
  return 1
}
