"""The benchmark's runner still works end to end: a smoke run (tiny image, one latency, one run,
no Wine; the web page when a web tree is named; the USB-like link's natives too) writes its three
files, and every row it should have is there with figures that parse. Times are never judged
here: benchmarks are not tests.

usage: smoke_test.py --native DIR (the native build tree) [--web DIR (the web tree) | --no-page]"""

import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
NATIVE = None
PAGE_ARGS = []  # --web DIR, or --no-page


def number(text):
    """A table cell's figure ("12.3", "4.5 %", "1,234"); None when it is not one."""
    found = re.fullmatch(r"\s*([0-9][0-9,]*(?:\.[0-9]+)?)(?:\s*%)?\s*", text)
    return float(found.group(1).replace(",", "")) if found else None


def table_rows(markdown, heading):
    """The body rows of the first table under a '## heading', as lists of cells."""
    section = markdown.split("## " + heading, 1)[1].split("\n## ", 1)[0]
    first = section[section.index("\n|"):].split("\n\n", 1)[0]
    lines = first.strip().splitlines()
    return [[c.strip() for c in l.strip("|").split("|")] for l in lines[2:]]


class Smoke(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="zarnbench-smoke-")
        cls.proc = subprocess.run([sys.executable, os.path.join(HERE, "zarnbench.py"), "--smoke",
                                  "--native", NATIVE, "--out", cls.out, *PAGE_ARGS],
                                 capture_output=True, text=True, timeout=300)
        cls.results = cls.markdown = None
        if cls.proc.returncode == 0:
            with open(os.path.join(cls.out, "results.json")) as f:
                cls.results = json.load(f)
            with open(os.path.join(cls.out, "results.md")) as f:
                cls.markdown = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def setUp(self):
        self.assertEqual(0, self.proc.returncode, self.proc.stderr[-3000:])

    def test_writes_the_table_the_raw_runs_and_the_plot(self):
        with open(os.path.join(self.out, "results.png"), "rb") as f:
            self.assertEqual(b"\x89PNG\r\n\x1a\n", f.read(8))
        self.assertIn(self.markdown.strip(), self.proc.stdout, "the table is not printed")

    def test_every_row_ran_and_verified(self):
        r = self.results
        rows = [(e["row"], e["latency_ms"]) for e in r["main"]]
        page = [("page", 1)] if "--web" in PAGE_ARGS else []
        self.assertEqual([("zarnflash", 1), ("sx", 1)] + page, rows)
        self.assertEqual([1, 2], [e["devices"] for e in r["scale"]])
        self.assertEqual([4396], [e["bytes"] for e in r["sizes"]])
        self.assertEqual(["zarnflash"], [e["row"] for e in r["turnaround"]])
        self.assertEqual(["zarnflash", "sx"], [e["row"] for e in r["usb"]])
        for e in r["main"] + r["scale"] + r["sizes"] + r["turnaround"] + r["usb"]:
            self.assertTrue(e["summary"]["ok"], e)
            self.assertEqual(1, len(e["runs"]), e)
        # The peer's tail went as 128-byte blocks: four of 1 KiB and three of 128 bytes.
        self.assertEqual(7, r["main"][1]["runs"][0]["packets"])

    def test_figures_are_numbers(self):
        for e in self.results["main"]:
            run = e["runs"][0]
            for key in ("wall_s", "cpu_s", "limit_s"):
                self.assertTrue(isinstance(run[key], float) and math.isfinite(run[key]),
                                (e["row"], key, run[key]))
            self.assertGreater(run["maxrss_kib"], 0)
            self.assertGreater(run["packets"], 0)
        main = table_rows(self.markdown, "Against the limit and the peer")
        self.assertEqual(len(self.results["main"]), len(main))
        for row in main:
            # wall min, wall median, limit, wall / limit, CPU s, CPU / wall, peak memory
            for cell in row[3:7] + row[8:11]:
                self.assertIsNotNone(number(cell), row)
            if row[0].startswith("web page"):  # and its bridge's CPU
                self.assertIsNotNone(number(row[11]), row)
        for heading in ("Several devices at once", "Image size", "Turnaround",
                        "A link like a native USB device's"):
            for row in table_rows(self.markdown, heading):
                self.assertTrue(all(number(c) is not None for c in row[1:4]), (heading, row))


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "--native":
        sys.exit(__doc__.strip().splitlines()[-1])
    NATIVE = os.path.abspath(sys.argv[2])
    rest = sys.argv[3:]
    if rest[:1] == ["--no-page"]:
        PAGE_ARGS, rest = rest[:1], rest[1:]
    elif rest[:1] == ["--web"] and len(rest) > 1:
        PAGE_ARGS, rest = ["--web", os.path.abspath(rest[1])], rest[2:]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
