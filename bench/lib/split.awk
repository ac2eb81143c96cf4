# Reads the logs named in LIST and writes value K of every usable record
# line as one LF-ended line to OUT "/v" K (K = 1 to 10), then the total line
# count to OUT "/total".  Needs cut.awk; LIST and OUT come from the
# environment (PEER_LIST, PEER_WORK).

BEGIN {
  LIST = ENVIRON["PEER_LIST"]
  OUT = ENVIRON["PEER_WORK"]
  for (k = 1; k <= 10; k++)
    file[k] = OUT "/v" k
  n = read_list(LIST)
  total = 0
  for (i = 1; i <= n; i++) {
    while ((got = (getline line < logs[i])) > 0) {
      total++
      if (cut(line))
        for (k = 1; k <= 10; k++)
          print v[k] > file[k]
    }
    if (got < 0)
      unreadable(logs[i])
    close(logs[i])
  }
  print total > (OUT "/total")
}

