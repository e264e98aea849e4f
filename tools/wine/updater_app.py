"""One run of the updater (ZarnUpdate.exe) in a Wine session: its process, the control ids of
its main window, and the image it embeds."""

import os
import re
import subprocess

from child_process import HarnessError
from window_proxy import Window
from wine_prefix import WINE

# Control ids of the updater's main window.
ID_EXIT = 2
ID_SETUP = 1000
ID_STATUS = 1001
ID_UPDATE = 1002
ID_FILE_SELECT = 1003
ID_PROGRESS = 1004
ID_VERSION = 1006
ID_PICTURE = -1


class App:
    """One run of the updater, in a working directory of its own (where ".\\ZarnUpdate.bin"
    goes)."""

    def __init__(self, session, exe, lang, cwd, args=(), wrapper=()):
        self.session = session
        self.cwd = cwd
        self.lang = lang
        self.proc = session.spawn([WINE, *wrapper, exe, *args], lang=lang, cwd=cwd,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.window = None

    def find_window(self, driver, timeout=60.0, title_prefix=""):
        answer = driver.call("find %d %s" % (int(timeout * 1000), title_prefix), timeout=timeout + 30)
        if not answer.get("ok"):
            raise HarnessError("the updater's window did not appear (process %s)"
                               % ("running" if self.proc.poll() is None
                                  else "ended with %s" % self.proc.returncode))
        self.window = Window(driver, answer["hwnd"],
                             {k: answer[k] for k in ("t", "ms", "next")}
                             if answer.get("watched") else None, answer["pid"])
        return self.window

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=30.0):
        """The exit code, or None when the program is still running after timeout."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stderr(self):
        """What Wine printed for the program (only once it has ended)."""
        if self.proc.poll() is None or self.proc.stderr is None:
            return ""
        data = self.proc.stderr.read()
        self.proc.stderr.close()
        self.proc.stderr = None
        return data.decode("utf-8", "replace")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def embedded_image(exe):
    """The image file that exe embeds: the one its build tree's update_image.rc names (the
    exe is <tree>/app/ZarnUpdate.exe), unless ZARN_UPDATE_IMAGE names one."""
    if os.environ.get("ZARN_UPDATE_IMAGE"):
        return os.environ["ZARN_UPDATE_IMAGE"]
    rc = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(exe))), "res",
                      "update_image.rc")
    with open(rc, encoding="utf-8") as f:
        for line in f:
            found = re.match(r'\s*135\s+OTHER\s+"(.*)"\s*$', line)
            if found:
                return found.group(1)
    raise HarnessError("no image resource in " + rc)
