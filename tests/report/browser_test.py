#!/usr/bin/env python3
"""The HTML page of morvix-report in a real headless chromium: it renders
with no console error, runs no script, loads nothing, shows the hostile
values as text, and its screenshot shows the bars of the charts. Exits 77
(skipped) with a message where chromium is missing or cannot start.

    browser_test.py BIN_DIR SOURCE_DIR
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402
import report_support as rs  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import morvix_testing as mt  # noqa: E402

BAR = (0x3A, 0x75, 0xC4)  # the bar colour of the page's charts
SKIP = 77

CHECKS = [
    "document.scripts.length",
    "document.title",
    "[...document.querySelectorAll('*')].filter(e => [...e.attributes]"
    ".some(a => a.name.startsWith('on'))).length",
    "document.querySelectorAll('section svg rect').length",
    "JSON.stringify([...document.querySelectorAll('#kanal-1 div.v')].map(e => e.textContent))",
]


def bar_pixels(png):
    _, _, rows = browser.read_png(png)
    return sum(row.count(BAR) for row in rows)


class Page(unittest.TestCase):
    def load(self, directory, top, out):
        page_file = os.path.join(out, "r.html")
        status, _, err = rs.run_report(["-n", str(top), "--html", page_file, directory])
        self.assertEqual((status, err), (0, b""))
        png = os.path.join(out, "r.png")
        # The first screen of the page: the summary and the first channels' charts.
        page = browser.load(page_file, CHECKS, png, clip=(0, 0, 1280, 1400))
        self.assertEqual(page.exceptions, [])
        self.assertEqual([m for m in page.console if m[0] in ("error", "warning", "assert")], [])
        self.assertEqual(page.requests, ["file://" + page_file])  # nothing else is loaded
        self.assertEqual(page.values[CHECKS[0]], 0)
        self.assertEqual(page.values[CHECKS[2]], 0)
        self.assertGreater(bar_pixels(png), 3000, "no bars in the screenshot")
        return page

    def test_samples_after_a_real_run(self):
        with mt.TempDir() as d, mt.TempDir() as out:
            mt.run_samples(d)
            page = self.load(d, 10, out)
            files = [mt.read_frequency_file(os.path.join(d, "morvix.%ds" % k))
                     for k in range(1, 11)]
            self.assertEqual(page.values[CHECKS[3]], sum(min(10, len(f)) for f in files))
            self.assertEqual(page.values[CHECKS[1]], "Morvix-Bericht: " + os.path.abspath(d))

    def test_hostile_values_stay_text(self):
        channels = rs.hostile_channels()
        values = [v for _, v in channels[1]]
        with mt.TempDir() as d, mt.TempDir() as out:
            rs.write_results(d, channels)
            page = self.load(d, len(values), out)
            self.assertTrue(page.values[CHECKS[1]].startswith("Morvix-Bericht"))  # not "pwned"
            cells = json.loads(page.values[CHECKS[4]])
            self.assertEqual([b"" if c == "(leer)" else rs.unescape(c.encode()) for c in cells],
                             values)

    def test_the_harness_sees_errors(self):
        # A page with a failing script: what the checks above rely on is seen.
        with mt.TempDir() as out:
            path = os.path.join(out, "bad.html")
            with open(path, "w") as f:
                f.write("<!DOCTYPE html><title>x</title><script>console.error('broken');"
                        "undefinedFunction();</script>")
            page = browser.load(path, ["document.scripts.length"])
            self.assertIn(("error", "broken"), page.console)
            self.assertEqual(len(page.exceptions), 1)
            self.assertEqual(page.values["document.scripts.length"], 1)


if __name__ == "__main__":
    mt.configure(sys.argv[1], sys.argv[2])
    with mt.TempDir() as probe:
        blank = os.path.join(probe, "blank.html")
        with open(blank, "w") as f:
            f.write("<!DOCTYPE html><title>probe</title>")
        try:
            browser.load(blank)
        except browser.BrowserUnavailable as e:
            print("SKIP: no headless chromium here (%s); scripts/install-deps installs it" % e)
            sys.exit(SKIP)
    unittest.main(argv=sys.argv[:1], verbosity=2)
