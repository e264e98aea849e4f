"""Shared pieces of the zarnflash command-line tests: the programs, simulated devices on ptys
(each devsim makes its own and a link to it in a test folder, which --ports finds by glob),
and running zarnflash with its output, JSON events and exit code."""
import json
import os
import select
import signal
import subprocess
import tempfile
import time
import unittest

ZARNFLASH = os.environ.get("ZARNFLASH", "zarnflash")
DEVSIM = os.environ.get("DEVSIM", "devsim")
SAMPLE = os.environ.get("ZARN_SAMPLE_IMAGE", "")

# How long a test waits for a program to answer or end, in seconds: against hangs only, far
# beyond what a slow, loaded machine needs (every wait ends as soon as the program does).
HANG_GUARD = 120

# Exit codes, as zarnflash documents them.
OK, USAGE, NO_DEVICE, PORT, LINK, READ, REJECTED, SIZE, INTERRUPTED = 0, 2, 3, 4, 5, 6, 7, 8, 130


def summaries(text):
    """devsim's summary lines as dicts of their fields."""
    found = []
    for line in text.splitlines():
        if not line.startswith("devsim: update="):
            continue
        fields = {}
        for word in line[len("devsim: "):].split(" "):
            if "=" in word:
                key, value = word.split("=", 1)
                fields[key] = value
        found.append(fields)
    return found


def transfer(found):
    """The last update that got as far as a download command, or None."""
    with_download = [s for s in found if s.get("download") == "1"]
    return with_download[-1] if with_download else None


class Devsim:
    """One simulated device, linked as `link` (found by --ports through a glob). It serves
    update after update (or, with repeat=False, one update as by default: a probe, a version
    query alone, does not count as that one)."""

    def __init__(self, link, *args, repeat=True):
        self.link = link
        self.proc = subprocess.Popen([DEVSIM, "--link", link, *(["--repeat"] if repeat else []),
                                      *args],
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.pty = self.proc.stdout.readline().strip()
        deadline = time.monotonic() + HANG_GUARD
        while not os.path.islink(link) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.out = ""

    def wait_update_end(self):
        """Reads its summaries as it prints them until an update that got as far as a
        download command has ended, and returns that one (None when it ends first)."""
        deadline = time.monotonic() + HANG_GUARD
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], HANG_GUARD)
            line = self.proc.stdout.readline() if ready else ""
            if not line:
                return None
            self.out += line
            found = transfer(summaries(line))
            if found and found.get("ended") == "1":
                return found
        return None

    def stop(self):
        """Ends it (if it still runs) and returns its summaries."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        out, _ = self.proc.communicate(timeout=HANG_GUARD)
        self.out += out
        return summaries(self.out)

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
        data = bytearray((i * 7 + 3) & 0xFF for i in range(length))
        if length >= 12:
            data[8:12] = version.to_bytes(4, "little")
        with open(path, "wb") as f:
            f.write(data)
        return path
