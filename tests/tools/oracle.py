#!/usr/bin/env python3
"""Expected results of a Morvix run, computed independently of the program.

    oracle.py DIR OUTDIR [--echo]

Reads the *.qbl files of DIR (suffix matched without regard to case, ordinary
files only, names in ascending byte order), reads their lines the way the
program's line reader does, cuts every line into its ten values and writes the
ten frequency files morvix.1s ... morvix.10s into OUTDIR, byte for byte as a
complete run leaves them.  With --echo the expected "Frag1: "/"Frag2: " echo
texts go to standard output, one per line ended by LF (the console may break
a long one at 80 columns; that layout is not modelled here).

The values travel to the frequency files the way the program moves them: one
CR LF line per value into a channel file, sorted by msort (which ends a line
at every CR), read back by the program's reader for counting, and sorted
again.  On ordinary logs this is plain counting; it only matters for values
that end in a line feed or hold a line feed followed by a carriage return.

When no line yields values, the program stops before writing any frequency
file; the oracle then writes none either and says so on standard error.
Totals of 10,000,000 lines or more get a count width of their digit count.
"""

import os
import sys

CR, LF, NUL, EOF_MARK = 13, 10, 0, 26
PIPE, BLANK = b"|", b" "


def read_lines(data):
    """The lines the program reads from a file's bytes, without line ends.

    CR ends a line and an LF right after it belongs to the line end; a lone
    LF is a byte of the line, and a CR that follows an LF (or a run of LFs)
    directly is one too; byte 0 is dropped; byte 26 ends the data.
    """
    end = data.find(bytes([EOF_MARK]))
    if end >= 0:
        data = data[:end]
    lines, i, n = [], 0, len(data)
    while i < n:
        line = bytearray()
        after_lf = False
        while i < n:
            b = data[i]
            i += 1
            if b == CR and not after_lf:
                if i < n and data[i] == LF:
                    i += 1
                break
            after_lf = b == LF
            if b != NUL:
                line.append(b)
        lines.append(bytes(line))
    return lines


def msort_lines(data):
    """The lines msort sees: CR ends a line, an LF right after it belongs
    to the line end, a lone LF is a byte; a last line needs no line end."""
    lines, i, n = [], 0, len(data)
    while i < n:
        cr = data.find(b"\r", i)
        if cr < 0:
            lines.append(data[i:])
            break
        lines.append(data[i:cr])
        i = cr + 1
        if i < n and data[i] == LF:
            i += 1
    return lines


def msort(data, descending=False):
    return b"".join(line + b"\r\n"
                    for line in sorted(msort_lines(data), reverse=descending))


def trim(text):
    return text.strip(BLANK)


def cut_record(line):
    """The ten values of a record line (index 0 is value 1), or None."""
    work = line[20:]
    fields = []
    for _ in range(5):
        p = work.find(PIPE)
        if p < 0:
            return None
        fields.append(work[:p])
        work = work[p + 1:]
    values = [trim(fields[0]), trim(fields[1]), trim(fields[2])]
    request = fields[4]
    first, _, rest = request.partition(BLANK)
    second, _, remainder = rest.partition(BLANK)
    values += [first, trim(remainder), second]  # values 4, 5, 6
    for _ in range(3):
        field, _, work = work.partition(PIPE)
        values.append(trim(field))  # values 7, 8, 9
    tail = trim(work) or BLANK
    values.append(tail[:-1])
    return values


def echo_texts(values):
    texts = []
    if values[1] != b"-":
        texts.append(b"Frag1: " + values[1])
    if values[2] != b"-":
        texts.append(b"Frag2: " + values[2])
    return texts


def count_width(total):
    return len(str(total))


def count_line(run, value, width):
    return (b" " * width + b" " + str(run).encode())[-width:] + b" " + value


def count_runs(sorted_data, width):
    """The count file written from a sorted value file."""
    out = []
    previous, run = None, 0
    for line in read_lines(sorted_data):
        if line == previous:
            run += 1
            continue
        if run:
            out.append(count_line(run, previous, width) + b"\r\n")
        previous, run = line, 1
    if run:
        out.append(count_line(run, previous, width) + b"\r\n")
    return b"".join(out)


def log_names(directory):
    names = []
    for name in os.listdir(os.fsencode(directory)):
        if name.startswith(b".") or not name.lower().endswith(b".qbl"):
            continue
        if os.path.isfile(os.path.join(os.fsencode(directory), name)):
            names.append(name)
    return sorted(names)


def analyse(files):
    """files: list of (name, bytes) in reading order.

    Returns (total line count, channel file bytes 1..10, echo texts).
    """
    total = 0
    channels = [[] for _ in range(10)]
    echoes = []
    for _, data in files:
        for line in read_lines(data):
            total += 1
            values = cut_record(line)
            if values is None:
                continue
            echoes += echo_texts(values)
            for k, value in enumerate(values):
                channels[k].append(value + b"\r\n")
    return total, [b"".join(c) for c in channels], echoes


def frequency_files(total, channels):
    """The ten frequency files' bytes, or None when the run stops early."""
    if not channels[0]:
        return None
    width = count_width(total)
    return [msort(count_runs(msort(c), width), descending=True)
            for c in channels]


def main(argv):
    args = [a for a in argv[1:] if a != "--echo"]
    if len(args) != 2:
        sys.stderr.write("usage: oracle.py DIR OUTDIR [--echo]\n")
        return 2
    directory, outdir = args
    files = []
    for name in log_names(directory):
        with open(os.path.join(os.fsencode(directory), name), "rb") as f:
            files.append((name, f.read()))
    total, channels, echoes = analyse(files)
    if "--echo" in argv[1:]:
        sys.stdout.buffer.write(b"".join(e + b"\n" for e in echoes))
        sys.stdout.flush()
    results = frequency_files(total, channels)
    if results is None:
        sys.stderr.write("oracle: no line yields values; no frequency file\n")
        return 0
    os.makedirs(outdir, exist_ok=True)
    for k, data in enumerate(results, start=1):
        with open(os.path.join(outdir, "morvix.%ds" % k), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
