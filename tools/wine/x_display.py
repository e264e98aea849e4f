"""The X display the Windows programs draw on: an Xvfb of the harness's own, and grabbing a
part of the screen once a window has finished painting."""

import os
import select
import shutil
import subprocess
import time

from child_process import HarnessError, end_process

XVFB = shutil.which("Xvfb") or "/usr/bin/Xvfb"


class Xvfb:
    """An X server of its own on a display number nobody uses (Xvfb picks it and tells us)."""

    def __init__(self, screen="1024x768x24"):
        rd, wr = os.pipe()
        try:
            self.proc = subprocess.Popen(
                [XVFB, "-displayfd", str(wr), "-screen", "0", screen, "-nolisten", "tcp"],
                pass_fds=(wr,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.close(wr)
        try:
            number = b""
            deadline = time.monotonic() + 30
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([rd], [], [], left)[0]:
                    raise HarnessError("Xvfb did not start")
                chunk = os.read(rd, 16)
                if not chunk:
                    raise HarnessError("Xvfb exited at start")
                number += chunk
        except BaseException:
            self.close()
            raise
        finally:
            os.close(rd)
        self.display = ":" + number.decode().strip()

    def close(self):
        end_process(self.proc)


def capture_window(session, rect, path):
    """Grabs `rect` off the session's screen (session.display) into `path` once two grabs in a
    row agree (the window has finished painting)."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    geometry = "%dx%d+%d+%d" % (rect["w"], rect["h"], rect["x"], rect["y"])
    previous = None
    for _ in range(10):
        time.sleep(0.3)
        subprocess.run(["import", "-display", session.display, "-window", "root",
                        "-crop", geometry, "+repage", path], check=True)
        with open(path, "rb") as f:
            data = f.read()
        if data == previous:
            return
        previous = data
