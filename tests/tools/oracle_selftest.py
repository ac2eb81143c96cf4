#!/usr/bin/env python3
"""Checks the oracle against hand-worked runs before anything trusts it."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import morvix_testing as mt  # noqa: E402
import oracle  # noqa: E402

ORACLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "oracle.py")


class TwoFileRun(unittest.TestCase):
    """A.QBL with one line, B.QBL with an echoed line and a short one."""

    expected = {
        1: b"2 x\r\n",
        2: b"1 q1\r\n1 -\r\n",
        3: b"2 -\r\n",
        4: b"2 GET\r\n",
        5: b"2 rest\r\n",
        6: b"2 /a.htm\r\n",
        7: b"2 200\r\n",
        8: b"2 512\r\n",
        9: b"2 ok\r\n",
        10: b"2 tail\r\n",
    }

    def test_frequency_files_and_echo(self):
        with mt.TempDir() as logs, mt.TempDir() as out:
            files = {
                "B.QBL": b"2007-07-09 10:01:00 x|q1|-|skip|GET /a.htm rest"
                         b"|200|512|ok|tail|\r\nshort line\r\n",
                "A.QBL": b"2007-07-09 10:00:00 x|-|-|skip|GET /a.htm rest"
                         b"|200|512|ok|tail|\r\n",
                "notes.txt": b"2007-07-09 10:00:00 n|n|n|n|n|n|n|n|n|\r\n",
            }
            for name, data in files.items():
                with open(os.path.join(logs, name), "wb") as f:
                    f.write(data)
            run = subprocess.run([sys.executable, ORACLE, logs, out, "--echo"],
                                 capture_output=True, check=True)
            self.assertEqual(run.stdout, b"Frag1: q1\n")
            self.assertEqual(sorted(os.listdir(out)),
                             sorted(mt.FREQUENCY_FILES))
            for k, data in self.expected.items():
                self.assertEqual(mt.frequency_file(out, k), data, "channel %d" % k)

    def test_no_usable_line_writes_nothing(self):
        with mt.TempDir() as logs, mt.TempDir() as out:
            with open(os.path.join(logs, "a.qbl"), "wb") as f:
                f.write(b"short\r\n")
            subprocess.run([sys.executable, ORACLE, logs, out],
                           capture_output=True, check=True)
            self.assertEqual(os.listdir(out), [])


class CutRecord(unittest.TestCase):
    def test_worked_examples(self):
        cases = [
            (b"abcdefghijklmnopqrs alpha | B-12 | - | skip |GET /a/b.htm  more"
             b" words | 200 | 512|ok | done. |x ",
             [b"alpha", b"B-12", b"-", b"GET", b"more words", b"/a/b.htm",
              b"200", b"512", b"ok", b"done. |"],
             [b"Frag1: B-12"]),
            (b"abcdefghijklmnopqrs|one|-|two words|four| five six seven|tail",
             [b"one", b"-", b"two words", b"", b"six seven", b"five", b"tail",
              b"", b"", b""],
             [b"Frag2: two words"]),
        ]
        for line, values, echoes in cases:
            with self.subTest(line=line):
                cut = oracle.cut_record(line)
                self.assertEqual(cut, values)
                self.assertEqual(oracle.echo_texts(cut), echoes)

    def test_lines_without_values(self):
        for line in [b"abcdefghijklmnopqrs a|b|c|d|e", b"a|b|c|d|e|f|g|h|i",
                     b""]:
            with self.subTest(line=line):
                self.assertIsNone(oracle.cut_record(line))


class ReadLines(unittest.TestCase):
    def test_line_ends(self):
        cases = [
            (b"a\r\nb\r\n", [b"a", b"b"]),
            (b"a\r\nb", [b"a", b"b"]),
            (b"a\nb\n", [b"a\nb\n"]),
            (b"a\r\r\nb", [b"a", b"", b"b"]),
            (b"a\n\rb\r\n", [b"a\n\rb"]),
            (b"a\x00b\r\n\x1ac\r\n", [b"ab"]),
            (b"\x1a", []),
            (b"", []),
        ]
        for data, lines in cases:
            with self.subTest(data=data):
                self.assertEqual(oracle.read_lines(data), lines)

    def test_value_ending_in_line_feed_joins_the_next_line_when_counted(self):
        # The count pass reads the sorted file with the program's reader, so
        # "a\n" CR LF followed by "b" is a single line there.
        channel = b"a\n\r\nb\r\n"
        counted = oracle.count_runs(oracle.msort(channel), 1)
        self.assertEqual(counted, b"1 a\n\r\nb\r\n")


class CountLines(unittest.TestCase):
    def test_width_and_descending_order(self):
        channel = b"".join(v + b"\r\n" for v in
                           [b"a"] * 3 + [b"b"] * 3 + [b"c"] + [b"x"] * 12)
        self.assertEqual(oracle.frequency_files(19, [channel] * 10)[0],
                         b"12 x\r\n 3 b\r\n 3 a\r\n 1 c\r\n")


if __name__ == "__main__":
    unittest.main()
