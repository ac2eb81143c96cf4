#!/usr/bin/env python3
"""morvix-report as a user meets it: the built program on the results of a
real run of the samples and on generated results, every number it shows
checked against a computation from the files.

    report_test.py BIN_DIR SOURCE_DIR
"""

import fcntl
import html.parser
import json
import os
import pty
import re
import select
import struct
import subprocess
import sys
import termios
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_support as rs  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import morvix_testing as mt  # noqa: E402

ACCESS_LABELS = "host,ident,user,method,protocol,URL,status,bytes,referrer,agent"
DEFAULT_LABELS = ["Feld 1", "Feld 2", "Feld 3", "Feld 5, erstes Wort",
                  "Feld 5 nach dem zweiten Wort", "Feld 5, zweites Wort", "Feld 6", "Feld 7",
                  "Feld 8", "Rest nach dem achten '|', ohne sein letztes Byte"]


def parse_terminal(text):
    """{K: {"label", "distinct", "lines", "rows": [(count, share, bar, value)], "more"}}
    of a terminal summary (text as str)."""
    channels, current, bar_width = {}, None, 0
    for line in text.split("\n"):
        m = re.match(r"^Kanal (\d+): (.*) \((morvix\.\d+s)\)$", line)
        if m:
            current = {"label": m.group(2), "rows": [], "more": 0}
            channels[int(m.group(1))] = current
            continue
        if current is None:
            continue
        m = re.match(r"^  (\d+) verschiedene[r]? Wert[e]?, (\d+) Zeile[n]? mit Wert", line)
        if m:
            current["distinct"], current["lines"] = int(m.group(1)), int(m.group(2))
            continue
        m = re.match(r"^  (\d+) weitere[r]? Wert", line)
        if m:
            current["more"] = int(m.group(1))
            continue
        m = re.match(r"^  +(\d+)  +(\d+\.\d) %  (.*)$", line, re.S)
        if m:
            rest = m.group(3)
            if not current["rows"]:  # the first bar is the longest: full blocks only
                bar_width = len(re.match(r"^[#\u2588]*", rest).group(0))
                bar_width += len(re.match(r"^ *", rest[bar_width:]).group(0)) - 2
            current["rows"].append((int(m.group(1)), m.group(2), rest[:bar_width],
                                    rest[bar_width + 2:]))
    return channels


def columns(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 0 if unicodedata.combining(c)
               else 1 for c in line)


def matches_shown(shown, value, utf8):
    """Whether a value shown in the terminal (str) is the value, or its cut
    beginning followed by the ellipsis."""
    if value == b"":
        return shown == "(leer)"
    ellipsis = "\u2026" if utf8 else "..."
    raw = rs.unescape(shown.encode("utf-8"))
    if raw == value:
        return True
    return shown.endswith(ellipsis) and value.startswith(
        rs.unescape(shown[:-len(ellipsis)].encode("utf-8")))


class HtmlInspector(html.parser.HTMLParser):
    """The elements, attributes and value cells of the page."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags, self.attributes, self.cells = set(), set(), {}
        self.section = None
        self.depth = 0  # inside a <div class="v">: the count of open elements

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        self.attributes.update(name for name, _ in attrs)
        if tag == "section":
            self.section = dict(attrs).get("id")
        if self.depth:
            self.depth += 1
        elif tag == "div" and ("class", "v") in attrs:
            self.depth = 1
            self.cells.setdefault(self.section, []).append("")

    def handle_endtag(self, tag):
        if self.depth:
            self.depth -= 1

    def handle_data(self, data):
        if self.depth:
            self.cells[self.section][-1] += data


class SampleRun(unittest.TestCase):
    """The samples after a real run of the built morvix."""

    @classmethod
    def setUpClass(cls):
        cls.dir = cls.enterClassContext(mt.TempDir())
        mt.run_samples(cls.dir)
        cls.files = {k: mt.read_frequency_file(os.path.join(cls.dir, "morvix.%ds" % k))
                     for k in range(1, 11)}


    def test_terminal_numbers_are_those_of_the_files(self):
        before = rs.snapshot(self.dir)
        for locale, utf8 in (("C", False), ("C.UTF-8", True)):
            status, out, err = rs.run_report(["-n", "4", self.dir], COLUMNS="100",
                                             LC_ALL=locale)
            self.assertEqual((status, err), (0, b""))
            text = out.decode("utf-8" if utf8 else "ascii")
            self.assertTrue(text.startswith("Vollstaendiger Lauf vom "), text[:200])
            self.assertIn("Zeilen mit Wert: %d " % sum(c for c, _ in self.files[1]), text)
            channels = parse_terminal(text)
            self.assertEqual(sorted(channels), list(range(1, 11)))
            for k, lines in self.files.items():
                c = channels[k]
                total = sum(n for n, _ in lines)
                self.assertEqual(c["label"], DEFAULT_LABELS[k - 1])
                self.assertEqual((c["distinct"], c["lines"], c["more"]),
                                 (len(lines), total, max(0, len(lines) - 4)), k)
                self.assertEqual([(n, s) for n, s, _, _ in c["rows"]],
                                 [(n, rs.share(n, total, 1)) for n, _ in lines[:4]], k)
                for (_, _, _, shown), (_, value) in zip(c["rows"], lines):
                    self.assertTrue(matches_shown(shown, value, utf8), (k, shown, value))
        self.assertEqual(rs.snapshot(self.dir), before, "the report changed the directory")

    def test_tsv_and_json_numbers_are_those_of_the_files(self):
        before = rs.snapshot(self.dir)
        with mt.TempDir() as out:
            status, stdout, err = rs.run_report(["--tsv", out + "/tsv", "--json", out + "/r.json",
                                                 "-n", "3"], cwd=self.dir)
            self.assertEqual((status, stdout, err), (0, b"", b""))
            with open(out + "/r.json", "rb") as f:
                doc = json.loads(f.read().decode("utf-8"))
            self.assertEqual(doc["run"]["state"], "complete")
            self.assertTrue(doc["run"]["complete"])
            self.assertEqual(doc["directory"], os.path.abspath(self.dir))
            self.assertEqual(doc["lines"], sum(n for n, _ in self.files[1]))
            for k, lines in self.files.items():
                total = sum(n for n, _ in lines)
                with open("%s/tsv/morvix.%ds.tsv" % (out, k), "rb") as f:
                    rows = f.read().split(b"\n")
                self.assertEqual(rows[0], b"count\tshare\tvalue")
                self.assertEqual(rows[-1], b"")
                rows = [r.split(b"\t") for r in rows[1:-1]]
                self.assertEqual([[n, s, rs.unescape(v)] for n, s, v in rows],
                                 [[b"%d" % n, rs.share(n, total, 2).encode(), value]
                                  for n, value in lines], k)
                c = doc["channels"][k - 1]
                self.assertEqual((c["channel"], c["file"], c["label"], c["present"]),
                                 (k, "morvix.%ds" % k, DEFAULT_LABELS[k - 1], True))
                self.assertEqual((c["distinct"], c["lines"]), (len(lines), total))
                self.assertEqual([(v["count"], v["share"], v["value"].encode()) for v in c["values"]],
                                 [(n, float(rs.share(n, total, 2)), value)
                                  for n, value in lines[:3]])
        self.assertEqual(rs.snapshot(self.dir), before)

    def test_labels(self):
        status, out, _ = rs.run_report(["--labels", ACCESS_LABELS, "-n", "1"], cwd=self.dir)
        self.assertEqual(status, 0)
        channels = parse_terminal(out.decode())
        self.assertEqual([channels[k]["label"] for k in range(1, 11)], ACCESS_LABELS.split(","))
        # An empty label keeps the default; labels reach the JSON as given.
        status, out, _ = rs.run_report(["--labels=Rechner,,,,,,Status \u00e4,,,", "--json", "-"],
                                       cwd=self.dir)
        labels = [c["label"] for c in json.loads(out)["channels"]]
        self.assertEqual(labels, ["Rechner"] + DEFAULT_LABELS[1:6] + ["Status \u00e4"] +
                         DEFAULT_LABELS[7:])
        for bad in ("a,b", "1,2,3,4,5,6,7,8,9,10,11", "a,b,c,d,e,f,g,h,i,\x1b[2J"):
            status, out, err = rs.run_report(["--labels", bad], cwd=self.dir)
            self.assertEqual((status, out), (2, b""), bad)
            self.assertIn(b"--help", err)
            self.assertNotIn(b"\x1b", err)


class HostileValues(unittest.TestCase):
    """Values that would be markup, script, terminal sequences or broken text."""

    @classmethod
    def setUpClass(cls):
        cls.dir = cls.enterClassContext(mt.TempDir())
        cls.channels = rs.hostile_channels()
        rs.write_results(cls.dir, cls.channels)
        cls.values = [v for _, v in cls.channels[1]]
        cls.top = str(len(cls.values))


    def test_terminal_shows_no_control_and_fits_its_width(self):
        for locale, utf8 in (("C", False), ("C.UTF-8", True)):
            for width in (80, 120):
                status, out, err = rs.run_report(["-n", self.top, self.dir],
                                                 COLUMNS=str(width), LC_ALL=locale)
                self.assertEqual(status, 0, err)
                text = out.decode("utf-8" if utf8 else "ascii")  # strict: fails on stray bytes
                for ch in text:
                    code = ord(ch)
                    self.assertFalse((code < 0x20 and ch != "\n") or 0x7F <= code <= 0x9F,
                                     "control %r in the summary" % ch)
                for line in text.split("\n"):
                    self.assertLessEqual(columns(line), width, line)
                rows = parse_terminal(text)[1]["rows"]
                self.assertEqual(len(rows), len(self.values))
                for (_, _, bar, shown), value in zip(rows, self.values):
                    self.assertTrue(matches_shown(shown, value, utf8), (shown, value))
                    self.assertTrue(set(bar) <= (set(" \u2588\u2589\u258a\u258b\u258c\u258d\u258e"
                                                     "\u258f") if utf8 else set(" #")), bar)

    def test_tsv_and_json_give_back_every_byte(self):
        with mt.TempDir() as out:
            status, _, err = rs.run_report(["-n", self.top, "--tsv", out, "--json", out + "/r.json",
                                            self.dir])
            self.assertEqual((status, err), (0, b""))
            with open(out + "/morvix.1s.tsv", "rb") as f:
                data = f.read()
            data.decode("utf-8")  # strict
            self.assertNotRegex(data, rb"[\x00-\x08\x0b-\x1f\x7f\r]")
            rows = [r.split(b"\t") for r in data.split(b"\n")[1:-1]]
            total = sum(n for n, _ in self.channels[1])
            self.assertEqual([(r[0], r[1], rs.unescape(r[2])) for r in rows],
                             [(b"%d" % n, rs.share(n, total, 2).encode(), v)
                              for n, v in self.channels[1]])
            with open(out + "/r.json", "rb") as f:
                raw = f.read()
            self.assertNotRegex(raw, rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]")
            doc = json.loads(raw.decode("utf-8"))  # strict: no raw controls in strings
            c = doc["channels"][0]
            self.assertEqual((c["distinct"], c["lines"], c["countWidth"]),
                             (len(self.values), total, len(str(total))))
            entries = c["values"]
            self.assertEqual([(e["count"], e["share"]) for e in entries],
                             [(n, float(rs.share(n, total, 2))) for n, _ in self.channels[1]])
            recovered = [bytes.fromhex(e["valueHex"]) if "valueHex" in e
                         else e["value"].encode("utf-8") for e in entries]
            self.assertEqual(recovered, self.values)
            for e, value in zip(entries, self.values):
                # The readable form of a value that is not UTF-8 follows the display rule.
                if "valueHex" in e:
                    self.assertEqual(rs.unescape(e["value"].encode("utf-8")), value)

    def test_html_holds_no_markup_of_a_value(self):
        with mt.TempDir() as out:
            status, _, err = rs.run_report(["-n", self.top, "--html", out + "/r.html", self.dir])
            self.assertEqual((status, err), (0, b""))
            with open(out + "/r.html", "rb") as f:
                page = f.read().decode("utf-8")
        inspector = HtmlInspector()
        inspector.feed(page)
        inspector.close()
        self.assertLessEqual(inspector.tags, {
            "html", "head", "meta", "link", "title", "style", "body", "h1", "h2", "p", "small",
            "table", "thead", "tbody", "tr", "th", "td", "a", "section", "div", "span", "em",
            "svg", "text", "tspan", "rect"})
        self.assertFalse([a for a in inspector.attributes if a.startswith("on")])
        self.assertNotRegex(page, r"[\x00-\x09\x0b-\x1f\x7f-\x9f]")
        # The table shows every value, recoverably.
        cells = inspector.cells["kanal-1"]
        self.assertEqual(len(cells), len(self.values))
        for cell, value in zip(cells, self.values):
            self.assertEqual(b"" if cell == "(leer)" else rs.unescape(cell.encode("utf-8")),
                             value)


class RunStates(unittest.TestCase):
    """The first line says whether the results are a complete run's."""

    def test_states(self):
        plain = {k: [(3, b"a"), (1, b"b")] for k in range(1, 11)}
        cases = [
            # name, log, start offset, setup, first words, exit status, JSON state
            ("complete", "complete", -5, None, "Vollstaendiger Lauf", 0, "complete"),
            ("incomplete", "incomplete", -5, None, "UNVOLLSTAENDIGER LAUF", 1, "incomplete"),
            ("stale", "complete", -5, "age 3", "VERALTETES ERGEBNIS", 1, "stale"),
            ("missing", "complete", -5, "remove 7", "UNVOLLSTAENDIGES ERGEBNIS", 1, "missing"),
            ("no run log", None, 0, None, "Kein Laufprotokoll", 1, "no-run-log"),
            ("nothing", None, 0, "remove all", "Kein Laufprotokoll", 1, "no-run-log"),
        ]
        for name, log, offset, setup, first, expected, state in cases:
            with self.subTest(name), mt.TempDir() as d:
                rs.write_results(d, plain, log=log, start_offset=offset)
                if setup == "age 3":
                    os.utime(os.path.join(d, "morvix.3s"), (1_000_000_000, 1_000_000_000))
                elif setup == "remove 7":
                    os.remove(os.path.join(d, "morvix.7s"))
                elif setup == "remove all":
                    for k in range(1, 11):
                        os.remove(os.path.join(d, "morvix.%ds" % k))
                status, out, err = rs.run_report([d])
                self.assertEqual((status, err), (expected, b""))
                text = out.decode()
                self.assertTrue(text.startswith(first), text[:300])
                channels = parse_terminal(text)
                if setup == "remove all":
                    self.assertIn("Keine Haeufigkeitsdateien", text)
                    self.assertEqual(channels, {})
                else:
                    # What is there is still shown.
                    shown = [k for k, c in channels.items() if c["rows"]]
                    self.assertEqual(shown, [k for k in range(1, 11) if k != 7 or setup != "remove 7"])
                if setup == "remove 7":
                    self.assertIn("Kanal 7: Feld 6 (morvix.7s)\n  Datei fehlt", text)
                # With file outputs the warning goes to standard error.
                status, out, err = rs.run_report(["--json", "-", d])
                self.assertEqual(status, expected)
                self.assertEqual(json.loads(out)["run"]["state"], state)
                self.assertEqual(err.startswith(b"morvix-report: " + first.encode()),
                                 expected != 0, err)


class Failures(unittest.TestCase):
    def test_damaged_results_name_the_file_and_line(self):
        channels = {k: [(3, b"a"), (1, b"b")] for k in range(1, 11)}
        with mt.TempDir() as d:
            rs.write_results(d, channels)
            with open(os.path.join(d, "morvix.4s"), "ab") as f:
                f.write(b"not a count line\r\n")
            with open(os.path.join(d, "morvix.6s"), "wb") as f:
                f.write(b"1 a\r\n3 b\r\n")  # not sorted by count
            status, out, err = rs.run_report([d])
            self.assertEqual(status, 2)
            self.assertIn(b"morvix.4s, Zeile 3: keine Zaehlzeile", err)
            self.assertIn(b"morvix.6s, Zeile 2: nicht nach Anzahl absteigend sortiert", err)
            self.assertIn(b"FEHLER", out)
            self.assertEqual(len(parse_terminal(out.decode())[8]["rows"]), 2)  # the rest is shown
            with mt.TempDir() as out_dir:
                status, _, err = rs.run_report(["--tsv", out_dir, d])
                self.assertEqual(status, 2)
                self.assertEqual(sorted(os.listdir(out_dir)),
                                 sorted("morvix.%ds.tsv" % k for k in range(1, 11)
                                        if k not in (4, 6)))

    def test_command_line(self):
        with mt.TempDir() as d:
            rs.write_results(d, {k: [(1, b"a")] for k in range(1, 11)})
            for args in (["--frob"], ["-x"], ["-n", "0"], ["-n", "x"], ["-n"], ["--top=10001"],
                         ["--html"], ["--json="], ["--help=x"], [d, d],
                         ["--json", "-", "--html", "-"], [os.path.join(d, "missing")],
                         [os.path.join(d, "morvix.1s")], ["\x1b[2Jdir"]):
                with self.subTest(args):
                    status, out, err = rs.run_report(args, cwd=d)
                    self.assertEqual((status, out), (2, b""))
                    self.assertTrue(err.startswith(b"morvix-report: "), err)
                    self.assertIn(b"'morvix-report --help'", err)
                    self.assertNotIn(b"\x1b", err)
                    self.assertEqual(sorted(os.listdir(d)), sorted(
                        ["morvix.log"] + ["morvix.%ds" % k for k in range(1, 11)]))
            for option, first in (("--help", b"Aufruf: morvix-report"),
                                  ("--version", b"morvix-report (Morvix) ")):
                status, out, err = rs.run_report([option], cwd=d)
                self.assertEqual((status, err), (0, b""))
                self.assertTrue(out.startswith(first), out)
            status, _, err = rs.run_report(["--json", os.path.join(d, "no", "such", "f.json"), d])
            self.assertEqual(status, 2)
            self.assertIn(b"nicht anzulegen", err)


class Terminal(unittest.TestCase):
    """The width of a real terminal, then COLUMNS, then 80."""

    @classmethod
    def setUpClass(cls):
        cls.dir = cls.enterClassContext(mt.TempDir())
        rs.write_results(cls.dir, rs.hostile_channels())  # a 32,767-byte value fills any width


    def widest(self, text):
        return max(columns(line) for line in text.split("\n"))

    def test_width_from_the_terminal(self):
        leader, follower = pty.openpty()
        fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 100, 0, 0))
        process = subprocess.Popen([mt.program("morvix-report"), "-n", "30", self.dir],
                                   stdin=follower, stdout=follower, stderr=follower,
                                   env=mt.environment(COLUMNS="50", LC_ALL="C.UTF-8"))
        os.close(follower)
        data = b""
        while True:
            ready, _, _ = select.select([leader], [], [], 30)
            if not ready:
                break
            try:
                chunk = os.read(leader, 65536)
            except OSError:  # the terminal closed with the program's end
                break
            if not chunk:
                break
            data += chunk
        os.close(leader)
        self.assertEqual(process.wait(timeout=30), 0)
        text = data.decode("utf-8").replace("\r\n", "\n")
        self.assertEqual(self.widest(text), 100)
        self.assertIn("\u2588", text)

    def test_width_from_columns_else_80(self):
        for env, width in (({"COLUMNS": "50"}, 50), ({"COLUMNS": "132"}, 132), ({}, 80),
                           ({"COLUMNS": "junk"}, 80), ({"COLUMNS": "10"}, 40)):
            status, out, _ = rs.run_report(["-n", "30", self.dir], **env)
            self.assertEqual(status, 0)
            self.assertEqual(self.widest(out.decode()), width, env)


if __name__ == "__main__":
    mt.configure(sys.argv[1], sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
