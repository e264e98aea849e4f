"""devsim from Python: start it, find its line, read its summaries, stop it.

devsim prints its pty's path as its first line, then one summary line per update it served:
    devsim: update=1 ended=1 completed=1 verified=1 bytes=... note="cancelled at packet 3"
Every script that runs devsim (the main job, the bench, the tests) reads it through this module,
so there is one parser of that line.
"""

import os
import select
import shlex
import signal
import subprocess
import time

SUMMARY_PREFIX = "devsim: update="


def read_line(stream, timeout):
    """One line from a pipe within timeout, without its newline; None on time-out or end.
    Reads byte by byte, so nothing after the line is taken from the pipe."""
    fd = stream.fileno()
    line = b""
    deadline = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        byte = os.read(fd, 1)
        if not byte:
            return None
        line += byte
    return line.decode("utf-8", "replace").rstrip("\n")


def parse_summary(line):
    """A summary line as a dict of its fields ({'update': '1', 'note': 'hung up at packet 5',
    ...}); None for any other line. The note is quoted and may hold spaces."""
    if not line or not line.startswith(SUMMARY_PREFIX):
        return None
    fields = {}
    for word in shlex.split(line)[1:]:
        key, _, value = word.partition("=")
        fields[key] = value
    return fields


def summaries(text):
    """Every summary line in a text, in order, as dicts."""
    return [s for s in map(parse_summary, text.splitlines()) if s is not None]


def last_transfer(found):
    """The last update that got as far as a download command, or None. A version query alone
    (a probe) is an update of its own in the summaries."""
    with_download = [s for s in found if s.get("download") == "1"]
    return with_download[-1] if with_download else None


def verified(summary):
    """The update completed and every byte equalled the file devsim was told to verify."""
    return bool(summary) and summary.get("verified") == "1" and summary.get("completed") == "1"


class DevsimError(Exception):
    pass


class Devsim:
    """One devsim process. `args` are its options; with `link`, devsim makes a symlink to its
    pty there and the constructor returns once the link exists. Every wait has a timeout that
    only guards against a hang: it returns as soon as what it waits for arrives."""

    def __init__(self, exe, args=(), link=None, start_timeout=30.0, stderr=subprocess.PIPE):
        argv = [exe, *args, *(["--link", link] if link else [])]
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=stderr)
        self.seen = []   # every summary read so far
        self.lines = []  # every line after the pty's, as printed
        self.pty = read_line(self.proc.stdout, start_timeout)
        if not self.pty:
            self.close()
            raise DevsimError("devsim did not start: " + " ".join(argv))
        self.link = link
        self.port = link or self.pty
        deadline = time.monotonic() + start_timeout
        while link and not os.path.islink(link):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.close()
                raise DevsimError("devsim made no link at " + link)
            time.sleep(0.01)

    def _next_line(self, timeout):
        line = read_line(self.proc.stdout, timeout)
        if line is not None:
            self.lines.append(line)
        return line

    def summary(self, timeout=30.0):
        """The next summary, or None when none came in time or devsim ended."""
        deadline = time.monotonic() + timeout
        while True:
            line = self._next_line(max(0.0, deadline - time.monotonic()))
            if line is None:
                return None
            found = parse_summary(line)
            if found is not None:
                self.seen.append(found)
                return found

    def update_summary(self, timeout=30.0):
        """The next summary of an update that got a download command (probes skipped)."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.summary(max(0.0, deadline - time.monotonic()))
            if found is None or found.get("download") == "1":
                return found

    def wait_update_end(self, timeout=30.0):
        """The next update that got a download command and has ended, or None."""
        found = self.update_summary(timeout)
        return found if found is None or found.get("ended") == "1" else None

    def stop(self, timeout=30.0):
        """Ends devsim (SIGTERM, if it still runs) and returns the summaries it printed that had
        not been read yet: when no update had ended, the one in progress, marked as cut short."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        rest = []
        while True:
            found = self.summary(timeout)
            if found is None:
                break
            rest.append(found)
        self._reap(timeout)
        return rest

    def stderr(self):
        """What devsim wrote to stderr (once it has ended), when it was piped."""
        if self.proc.stderr is None or self.proc.poll() is None:
            return ""
        return self.proc.stderr.read().decode("utf-8", "replace")

    def _reap(self, timeout):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def close(self, timeout=10.0):
        """Ends it whatever it was doing: SIGTERM (it removes its link), then SIGKILL."""
        if self.proc.poll() is None:
            self.proc.terminate()
        self._reap(timeout)
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream is not None:
                stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
