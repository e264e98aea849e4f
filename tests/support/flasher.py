"""Shared pieces of the zarnflash command-line tests: the programs, simulated devices on ptys
(each devsim makes its own and a link to it in a test folder, which --ports finds by glob),
and running zarnflash with its output, JSON events and exit code."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "devsim"))
import devsim_client  # noqa: E402
from test_image import write_image  # noqa: E402
from devsim_client import last_transfer as transfer, summaries  # noqa: E402,F401

ZARNFLASH = os.environ.get("ZARNFLASH", "zarnflash")
DEVSIM = os.environ.get("DEVSIM", "devsim")
SAMPLE = os.environ.get("ZARN_SAMPLE_IMAGE", "")

# How long a test waits for a program to answer or end, in seconds: against hangs only, far
# beyond what a slow, loaded machine needs (every wait ends as soon as the program does).
HANG_GUARD = 120

# Exit codes, as zarnflash documents them.
OK, USAGE, NO_DEVICE, PORT, LINK, READ, REJECTED, SIZE, INTERRUPTED = 0, 2, 3, 4, 5, 6, 7, 8, 130


class Devsim(devsim_client.Devsim):
    """One simulated device, linked as `link` (found by --ports through a glob). It serves
    update after update (or, with repeat=False, one update as by default: a probe, a version
    query alone, does not count as that one)."""

    def __init__(self, link, *args, repeat=True):
        super().__init__(DEVSIM, [*(["--repeat"] if repeat else []), *args], link=link,
                         start_timeout=HANG_GUARD)

    @property
    def out(self):
        """Everything it printed after its pty's path, for failure messages."""
        return "\n".join(self.lines)

    def wait_update_end(self):
        return super().wait_update_end(HANG_GUARD)

    def stop(self):
        """Ends it (if it still runs) and returns every summary it printed."""
        super().stop(HANG_GUARD)
        return list(self.seen)

    def transfer(self):
        """Ends it and returns the summary of its last transfer (None when there was none)."""
        return transfer(self.stop())


class Run:
    def __init__(self, proc, stdout, stderr):
        self.code = proc.returncode
        self.stdout = stdout
        self.stderr = stderr
        self.events = []
        for line in stdout.splitlines():
            if line.startswith("{"):
                self.events.append(json.loads(line))

    def of(self, kind):
        return [e for e in self.events if e["event"] == kind]


class Reader:
    """A running program's output (stdout, or both streams merged into it), read line by line
    up to the text a test waits for; `text` keeps all that was read."""

    def __init__(self, proc):
        self.proc = proc
        self.text = ""

    def wait_for(self, test, wanted):
        while wanted not in self.text:
            line = self.proc.stdout.readline()
            test.assertTrue(line, "it ended early:\n" + self.text)
            self.text += line


def zarnflash(*args, timeout=HANG_GUARD):
    proc = subprocess.run([ZARNFLASH, *args], capture_output=True, text=True, timeout=timeout)
    return Run(proc, proc.stdout, proc.stderr)


class FlasherTest(unittest.TestCase):
    """A test folder for links and images; devices made here are stopped at the end."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zarnflash-test-")
        self.devices = []

    def tearDown(self):
        for d in self.devices:
            if d.proc.poll() is None:
                d.proc.kill()
                d.proc.communicate()
        subprocess.run(["rm", "-rf", self.dir])

    def device(self, name, *args, repeat=True):
        d = Devsim(os.path.join(self.dir, "port-" + name), *args, repeat=repeat)
        self.devices.append(d)
        return d

    def ports(self):
        return ["--ports", os.path.join(self.dir, "port-*")]

    def image(self, name, length, version=20180911):
        path = os.path.join(self.dir, name)
        write_image(path, length, version=version)
        return path
