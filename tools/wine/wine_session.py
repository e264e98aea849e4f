"""Runs the Windows programs and the UI driver under Wine, each run in a private 32-bit prefix
on its own Xvfb, with simulated devices on virtual COM ports, and always leaves nothing running
behind it. The main job, the bench and the window tests all run the window through it.

Its parts, each in a file of its own beside this one: the prefix and its COM ports
(wine_prefix), the X display (x_display), the UI driver's client (uidriver_client), the
window it works (window_proxy), one run of the updater (updater_app), and the harness's error
and process ending (child_process). This module joins them into a session and gives their
names to the scripts that import it.

A scenario, in short:

    with Session() as s:                                  # prefix + Xvfb, all gone at the end
        driver = s.start_driver(os.environ[ENV_DRIVER])   # one driver for the whole scenario
        sim = s.start_devsim(devsim_path, 7, ["--repeat"])  # COM7 -> pty, Ports device listed
        app = s.start_app(os.environ[ENV_EXE], "en_US.UTF-8")
        win = app.find_window(driver)
        win.wait_control(ID_STATUS, lambda c: c["text"] == ENGLISH[3], timeout=5)
        win.click(ID_UPDATE)
        box = win.wait_box(60)[0]     # title, text, icon ("hand", "exclamation", ...), buttons
        win.answer_box(box)
        sim.summary()                 # devsim's summary line as a dict
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "devsim"))
import devsim_client  # noqa: E402

import wine_prefix  # noqa: E402
from child_process import HarnessError  # noqa: E402
from uidriver_client import Driver  # noqa: E402
from updater_app import (ID_EXIT, ID_FILE_SELECT, ID_PICTURE, ID_PROGRESS, ID_SETUP,  # noqa: E402
                         ID_STATUS, ID_UPDATE, ID_VERSION, App, embedded_image)
from window_proxy import Window  # noqa: E402
from wine_prefix import (DEVICE_NAME, PORTS_CLASS_GUID, UNMANAGED_REG, WINE, WINE_FONTS,  # noqa: E402
                         WINEBOOT, WINESERVER, clean_env, locale_installed, make_prefix)
from x_display import XVFB, Xvfb, capture_window  # noqa: E402

# What the scripts that import this module use of it and its parts.
__all__ = [
    "WINE", "WINEBOOT", "WINESERVER", "XVFB", "WINE_FONTS",
    "ENV_EXE", "ENV_DRIVER", "ENV_TEMPLATE", "ENV_DEVSIM",
    "ID_EXIT", "ID_SETUP", "ID_STATUS", "ID_UPDATE", "ID_FILE_SELECT", "ID_PROGRESS",
    "ID_VERSION", "ID_PICTURE", "PORTS_CLASS_GUID", "DEVICE_NAME", "UNMANAGED_REG",
    "HarnessError", "clean_env", "locale_installed", "make_prefix", "Xvfb", "Driver", "Window",
    "App", "Devsim", "Session", "open_session", "close_session", "start_app_window",
    "capture_window", "embedded_image", "make_template",
]

# Where scripts find their programs and the prefix made once per test run (the window tests'
# CMakeLists.txt sets them; their command-line options override them).
ENV_EXE = "ZARN_UPDATE_EXE"
ENV_DRIVER = "ZARN_UIDRIVER_EXE"
ENV_TEMPLATE = "ZARN_WINE_TEMPLATE"
ENV_DEVSIM = "ZARN_DEVSIM_EXE"


class Devsim(devsim_client.Devsim):
    """The simulated device (tools/devsim) on a pty, plugged into a session as COM<com>: the port
    mapped to the pty and, unless register is False, a present Ports device named for it."""

    def __init__(self, session, exe, com, args=(), register=True, instance="5&1A2B3C&0&1"):
        try:
            super().__init__(exe, args)
        except devsim_client.DevsimError as e:
            raise HarnessError(str(e))
        self.session = session
        self.com = com
        self.instance = instance
        session.map_com(com, self.pty)
        self.registered = False
        if register:
            self.plug()

    def plug(self, com=None):
        """Shows the device to SetupAPI (again), under another COM number if given."""
        if com is not None and com != self.com:
            self.session.unmap_com(self.com)
            self.com = com
            self.session.map_com(com, self.pty)
        self.session.add_port_device(self.com, self.instance)
        self.registered = True

    def unplug(self):
        """The device disappears from SetupAPI's list; the pty stays open."""
        self.session.remove_port_device(self.instance)
        self.registered = False

    def stop(self, timeout=10.0):
        """Ends the simulator (if still running) and returns its last summary as a dict: the
        update in progress (marked interrupted) when none had ended, else the last one not yet
        read; None when it printed none."""
        rest = super().stop(timeout)
        return rest[-1] if rest else None


class Session:
    """A private Wine prefix and Xvfb for one group of tests. Copies the run's template prefix
    when there is one (a copy takes about 2 s, wineboot about 10 s), else boots a new one."""

    def __init__(self, template=None, screen="1024x768x24", display=None):
        """display: an X display to show the windows on (a user's desktop, managed by its
        window manager) instead of an Xvfb of the session's own."""
        self.root = tempfile.mkdtemp(prefix="zarn-wine-")
        self.prefix = os.path.join(self.root, "prefix")
        self.xvfb = None
        self._display = display
        self._procs = []
        self._devsims = []
        try:
            if display is None:
                self.xvfb = Xvfb(screen)
            template = template if template is not None else os.environ.get(ENV_TEMPLATE)
            if template and os.path.isfile(os.path.join(template, "system.reg")):
                subprocess.run(["cp", "-a", template, self.prefix], check=True)
            else:
                make_prefix(self.prefix, self.display, managed=display is not None)
        except BaseException:
            self.close()
            raise

    @property
    def display(self):
        return self._display if self._display is not None else self.xvfb.display

    def env(self, lang="en_US.UTF-8"):
        return clean_env(self.prefix, self.display, lang)

    def spawn(self, args, lang="en_US.UTF-8", **kwargs):
        proc = subprocess.Popen(args, env=self.env(lang), **kwargs)
        self._procs.append(proc)
        return proc

    def run(self, args, lang="en_US.UTF-8", timeout=120, **kwargs):
        return subprocess.run(args, env=self.env(lang), timeout=timeout, **kwargs)

    def workdir(self, name):
        """An empty directory for one run of the updater."""
        path = tempfile.mkdtemp(prefix=name + "-", dir=self.root)
        return path

    def drive_c(self, *parts):
        """Unix path of C:\\<parts>."""
        return os.path.join(self.prefix, "drive_c", *parts)

    def start_driver(self, exe, lang="en_US.UTF-8"):
        return Driver(self, exe, lang)

    def start_app(self, exe, lang="en_US.UTF-8", cwd=None, **kwargs):
        return App(self, exe, lang, cwd or self.workdir("run"), **kwargs)

    def start_devsim(self, exe, com, args=(), **kwargs):
        sim = Devsim(self, exe, com, args, **kwargs)
        self._devsims.append(sim)
        return sim

    # --- the simulated device's side of Windows ------------------------------------------

    def map_com(self, number, device_path):
        """COM<number> opens device_path (a pty's slave side)."""
        wine_prefix.map_com(self.prefix, number, device_path)

    def unmap_com(self, number):
        wine_prefix.unmap_com(self.prefix, number)

    def regedit(self, text):
        """Imports a .reg text into the prefix's registry."""
        wine_prefix.regedit(self.env(), text, self.root)

    def add_port_device(self, com, instance="5&1A2B3C&0&1", friendly=None):
        """A present serial port device that SetupAPI lists in the Ports class."""
        self.regedit(wine_prefix.port_device_reg(com, instance, friendly))

    def remove_port_device(self, instance="5&1A2B3C&0&1"):
        self.regedit(wine_prefix.port_device_removal_reg(instance))

    def link_font(self, face, fallbacks):
        """Draws the characters that face lacks with the fallback fonts ("file,face" each)."""
        self.regedit(wine_prefix.font_link_reg(face, fallbacks))

    # --- the end ----------------------------------------------------------------------------

    def close(self):
        """Ends every Wine process of the prefix, every devsim, the Xvfb, and removes the
        prefix."""
        for sim in self._devsims:
            sim.close()
        self._devsims = []
        if os.path.isdir(self.prefix):
            try:
                subprocess.run([WINESERVER, "-k"], env=self.env(), timeout=30,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except subprocess.TimeoutExpired:
                pass
        for proc in self._procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream:
                    try:
                        stream.close()
                    except OSError:
                        pass
        self._procs = []
        if self.xvfb:
            self.xvfb.close()
            self.xvfb = None
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def open_session(driver_exe, lang="en_US.UTF-8", **session_args):
    """A Session with one UI driver started in it, for a whole test module; the session is
    closed again when the driver does not start."""
    session = Session(**session_args)
    try:
        return session, session.start_driver(driver_exe, lang)
    except BaseException:
        session.close()
        raise


def close_session(session, driver):
    if driver:
        driver.close()
    if session:
        session.close()


def start_app_window(session, driver, exe, lang="en_US.UTF-8"):
    """Starts the updater and finds its window; the program is killed if the window never
    shows."""
    app = session.start_app(exe, lang)
    try:
        app.find_window(driver)
    except BaseException:
        app.kill()
        raise
    return app


def make_template(target, managed=False):
    """Boots a prefix at target for runs to copy (a copy takes about 2 s, wineboot about 10 s),
    on a private Xvfb so that nothing shows on the user's screen."""
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    xvfb = Xvfb()
    try:
        make_prefix(target, xvfb.display, managed=managed)
    finally:
        subprocess.run([WINESERVER, "-k"], env=clean_env(target, xvfb.display, "C"),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        xvfb.close()
    if not os.path.isfile(os.path.join(target, "system.reg")):
        raise HarnessError("wineboot made no registry in " + target)
