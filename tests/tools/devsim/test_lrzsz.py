"""devsim --xmodem against a standard XMODEM sender, lrzsz's sx, on a real pty: 1 KiB blocks
with 128-byte ones at the end (sx -k) and 128-byte blocks only (sx), the sample image and an
odd-sized file, one transfer after another on one devsim, and a paced line."""
import os
import shutil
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
SAMPLE = os.environ["ZARN_SAMPLE_IMAGE"]
SX = os.environ.get("SX", "sx")
TIMEOUT = 120  # against hangs only


class Devsim(devsim_client.Devsim):
    """devsim in its plain XMODEM mode."""

    def __init__(self, *args):
        super().__init__(DEVSIM, ["--xmodem", *args], start_timeout=TIMEOUT)

    def next_summary(self):
        """The next summary and its line as printed, for failure messages."""
        found = self.summary(TIMEOUT)
        return found, self.lines[-1] if self.lines else ""

    def stop(self):
        """Ends it; its exit code."""
        super().stop(TIMEOUT)
        self.close()
        return self.proc.returncode

    def wait(self):
        """Waits for it to end by itself; its exit code."""
        try:
            return self.proc.wait(TIMEOUT)
        finally:
            self.close()


def sx(path, pty, *flags):
    """Sends `path` with sx on the pty (sx talks on its stdin and stdout); its exit code."""
    with open(pty, "rb") as tty_in, open(pty, "wb") as tty_out:
        run = subprocess.run([SX, *flags, path], stdin=tty_in, stdout=tty_out,
                             stderr=subprocess.PIPE, timeout=TIMEOUT)
    return run.returncode, run.stderr.decode(errors="replace")


class LrzszTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which(SX) is None:
            raise AssertionError("lrzsz's sx is missing: run scripts/install-deps.sh")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.odd = os.path.join(cls.tmp.name, "odd.bin")
        write_image(cls.odd, 5 * 1024 + 300 + 7, version=None)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def check_transfer(self, s, line, path, flags):
        size = os.path.getsize(path)
        self.assertEqual("1", s["verified"], line)
        self.assertEqual(str(size), s["length"], line)
        self.assertEqual(str(size), s["bytes"], line)
        self.assertEqual("1", s["completed"], line)
        self.assertEqual("1", s["eots"], line)
        self.assertEqual("0", s["naks"], line)
        # A stale 'C' read as the answer to a block would have brought it twice.
        self.assertEqual("0", s["duplicates"], line)
        self.assertEqual("0", s["errors"], line)
        packets, rx = int(s["packets"]), int(s["rx"])
        # One ACK per block and one for EOT, each its own write.
        self.assertEqual(str(packets + 1), s["tx"], line)
        self.assertEqual(str(packets + 1), s["answers"], line)
        if "-k" in flags:
            # 1029 bytes a big block, 133 a small one, and the EOT.
            big, rest = divmod(rx - 1 - 133 * packets, 1029 - 133)
            self.assertEqual(0, rest, line)
            self.assertGreater(big, 0, line)
            self.assertLessEqual(big * 1024, size, line)
        else:
            self.assertEqual(-(-size // 128), packets, line)
            self.assertEqual(packets * 133 + 1, rx, line)

    def test_sample_and_odd_file_in_both_block_sizes(self):
        for path in (SAMPLE, self.odd):
            for flags in (["-k"], []):
                with self.subTest(file=os.path.basename(path), flags=flags):
                    dev = Devsim("--verify", path)
                    code, err = sx(path, dev.pty, *flags)
                    self.assertEqual(0, code, err)
                    s, line = dev.next_summary()
                    self.check_transfer(s, line, path, flags)
                    self.assertEqual(0, dev.wait())

    def test_one_transfer_after_another(self):
        dev = Devsim("--verify", self.odd, "--repeat")
        for update in (1, 2, 3):
            code, err = sx(self.odd, dev.pty, "-k")
            self.assertEqual(0, code, err)
            s, line = dev.next_summary()
            self.assertEqual(str(update), s["update"], line)
            self.check_transfer(s, line, self.odd, ["-k"])
        self.assertEqual(0, dev.stop())

    def test_paced_line_span_holds_the_limit(self):
        rate, latency_us = 92160, 200
        dev = Devsim("--verify", self.odd, "--rate", str(rate), "--latency-us", str(latency_us))
        code, err = sx(self.odd, dev.pty, "-k")
        self.assertEqual(0, code, err)
        s, line = dev.next_summary()
        self.check_transfer(s, line, self.odd, ["-k"])
        limit_ms = ((int(s["rx"]) + int(s["tx"])) / rate * 1000
                    + int(s["answers"]) * latency_us / 1000)
        self.assertGreaterEqual(float(s["span_ms"]), limit_ms - 0.05, line)
        self.assertEqual(0, dev.wait())

    def test_a_fault_of_the_blocks_meets_sx(self):
        dev = Devsim("--verify", self.odd, "--fault", "nak-packet", "--fault-packet", "3",
                     "--fault-count", "2")
        code, err = sx(self.odd, dev.pty, "-k")
        self.assertEqual(0, code, err)
        s, line = dev.next_summary()
        self.assertEqual("1", s["verified"], line)
        self.assertEqual("2", s["naks"], line)
        self.assertEqual("1", s["fired"], line)
        self.assertEqual(0, dev.wait())


if __name__ == "__main__":
    unittest.main()
