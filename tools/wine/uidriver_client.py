"""The client of the UI driver (uidriver.exe, tools/wine/uidriver): one long-lived Wine process
in a session, one command line in and one JSON answer out at a time."""

import json
import os
import select
import subprocess
import time

from child_process import HarnessError, wait_or_kill
from wine_prefix import WINE


class Driver:
    """The UI driver (uidriver.exe): one long-lived Wine process, one JSON answer per command."""

    def __init__(self, session, exe, lang="en_US.UTF-8"):
        self.proc = session.spawn([WINE, exe], lang=lang, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  cwd=os.path.dirname(os.path.abspath(exe)))
        self._buf = b""
        self.ping = self.call("ping", timeout=60)

    def call(self, command, timeout=30):
        """Sends one command line and returns its answer as a dict; raises on no answer."""
        if self.proc.poll() is not None:
            raise HarnessError("the UI driver has ended (exit code %s)" % self.proc.returncode)
        self.proc.stdin.write(command.encode("utf-8") + b"\n")
        self.proc.stdin.flush()
        fd = self.proc.stdout.fileno()
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise HarnessError("no answer from the UI driver to %r" % command)
            chunk = os.read(fd, 65536)
            if not chunk:
                raise HarnessError("the UI driver ended while answering %r" % command)
            self._buf += chunk
        line, self._buf = self._buf.split(b"\n", 1)
        return json.loads(line.decode("ascii"))

    def now(self):
        """The system's clocks as the driver reads them now, in the events' terms: t (ms of
        GetTickCount), ms (the performance counter in ms) and next (the next event's number)."""
        return self.must("now")

    def must(self, command, timeout=30):
        """As call, but an answer with ok false is an error."""
        answer = self.call(command, timeout)
        if not answer.get("ok"):
            raise HarnessError("%s: %s" % (command, answer.get("error")))
        return answer

    def close(self):
        if self.proc.poll() is None:
            try:
                self.call("quit", timeout=5)
            except (HarnessError, OSError, ValueError):
                pass
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        wait_or_kill(self.proc)
        self.proc.stdout.close()
