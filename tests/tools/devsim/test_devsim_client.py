"""The one reader of devsim's output that every script uses (tools/devsim/devsim_client.py),
against the lines devsim really prints: a quoted note with spaces, the summary of an update cut
short, a probe's summary beside a transfer's, and the pty and link it hands out."""
import os
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
sys.path.insert(0, os.path.join(TOP, "tools", "devsim"))
import devsim_client  # noqa: E402

sys.path.insert(0, os.path.join(TOP, "tests", "support"))
from test_image import write_image  # noqa: E402

DEVSIM = os.environ["DEVSIM"]
ZARNFLASH = os.environ["ZARNFLASH"]
HANG_GUARD = 120  # seconds; every wait ends as soon as what it waits for comes


def flash(port, *args):
    return subprocess.run([ZARNFLASH, "flash", "--port", port, *args], capture_output=True,
                          text=True, timeout=HANG_GUARD)


class DevsimClientTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="devsim-client-")
        self.image = os.path.join(self.dir.name, "image.bin")
        write_image(self.image, 5000)

    def tearDown(self):
        self.dir.cleanup()

    def test_a_note_with_spaces_stays_one_field(self):
        with devsim_client.Devsim(DEVSIM, ["--fault", "cancel", "--fault-packet", "3"]) as d:
            self.assertNotEqual(0, flash(d.port, "--image", self.image).returncode)
            found = d.update_summary(HANG_GUARD)
            self.assertIsNotNone(found, d.lines)
            self.assertEqual("cancelled at packet 3", found["note"], d.lines)
            # Every field before the note is still read by name.
            self.assertEqual(("1", "1", "0", "cancel", "1"),
                             (found["download"], found["ended"], found["completed"],
                              found["fault"], found["fired"]), d.lines)

    def test_probe_and_transfer_are_told_apart_and_verified(self):
        link = os.path.join(self.dir.name, "port")
        with devsim_client.Devsim(DEVSIM, ["--repeat", "--verify", self.image], link=link) as d:
            self.assertTrue(os.path.islink(link))
            self.assertEqual(link, d.port)
            self.assertEqual(0, subprocess.run([ZARNFLASH, "list", "--ports", link],
                                               capture_output=True, timeout=HANG_GUARD)
                             .returncode)
            self.assertEqual(0, flash(link, "--image", self.image).returncode)
            done = d.wait_update_end(HANG_GUARD)
            self.assertTrue(devsim_client.verified(done), d.lines)
            rest = d.stop(HANG_GUARD)
            self.assertEqual([], rest, "nothing was left unread after the transfer")
            self.assertEqual(["0", "1"], [s["download"] for s in d.seen], d.seen)  # probe, transfer
            self.assertIs(done, devsim_client.last_transfer(d.seen))
            self.assertEqual(0, d.proc.returncode)

    def test_stop_reports_the_update_it_cut_short(self):
        d = devsim_client.Devsim(DEVSIM, ["--verify", self.image])
        try:
            with open(d.pty, "wb", buffering=0) as line:
                line.write(b"\x7f")  # a stray byte: an update has begun
                rest = d.stop(HANG_GUARD)
        finally:
            d.close()
        self.assertEqual(1, len(rest), d.lines)
        self.assertNotEqual("1", rest[0]["verified"], d.lines)
        self.assertEqual(devsim_client.summaries("\n".join(d.lines)), d.seen)

    def test_other_lines_are_not_summaries(self):
        self.assertIsNone(devsim_client.parse_summary("/dev/pts/4"))
        self.assertIsNone(devsim_client.parse_summary(""))
        self.assertEqual([], devsim_client.summaries("devsim: listening\n/dev/pts/4\n"))


if __name__ == "__main__":
    unittest.main()
