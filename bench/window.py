"""The Windows programs under Wine: ZarnUpdate.exe's window from the press of Update to the result
box (its process's CPU time and peak memory read from /proc around the update), and the
console zarnflash.exe, each against devsim on a virtual COM port."""

import json
import os
import subprocess
import sys

import link
from measure import cpu_seconds, peak_memory_kib, processes_with, run_measured

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The window is pressed and read the way the window tests do it (their scenario steps).
sys.path.insert(0, os.path.join(TOP, "tests", "window"))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
sys.path.insert(0, os.path.join(TOP, "scripts"))
import harness  # noqa: E402
import main_job  # noqa: E402
import scenario  # noqa: E402
from harness import ID_EXIT, ID_STATUS  # noqa: E402
from scenario import T  # noqa: E402

WINDOW_COM = 7
CONSOLE_COM = 8


def phases(events):
    """The update's two stages in seconds on the program's own clock: from the press reaching
    the window to the worker's start (the button disabled, after the install stage), and from
    there to the box. None where the events do not show them."""
    def ms(e):
        return e.get("ms", e["t"])
    press = next((ms(e) for e in events if e["kind"] == "command" and e["id"] == harness.ID_UPDATE),
                 None)
    start = next((ms(e) for e in events if e["kind"] == "enable" and e["id"] == harness.ID_UPDATE
                  and not e["value"]), None)
    box = next((ms(e) for e in events if e["kind"] == "box"), None)
    if press is None or start is None or box is None:
        return None, None
    return (start - press) / 1000.0, (box - start) / 1000.0


# Far beyond the slowest paced update (about 28 s at 16 ms): only a hang reaches it.
BOX_TIMEOUT_S = 300
# zarnflash.exe's update, Wine's start-up included, is the window's within a second or two; a
# read that never completes must not hold the bench for five minutes a run.
CONSOLE_TIMEOUT_S = 120


def json_events(path):
    """The JSON lines of a zarnflash output file; a line cut short by a kill is left out."""
    events = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("{"):
                try:
                    events.append(json.loads(line))
                except ValueError:
                    pass
    return events


class WineBench:
    """One Wine prefix on a private Xvfb with one UI driver, for every Wine measurement."""

    def __init__(self, programs):
        self.p = programs
        self.session = harness.Session(template=main_job.template(programs.build, managed=False))
        try:
            self.driver = self.session.start_driver(programs.uidriver)
        except BaseException:
            self.session.close()
            raise
        self.prefix_env = b"WINEPREFIX=" + self.session.prefix.encode()

    def close(self):
        harness.close_session(self.session, self.driver)

    def _pid_of(self, program):
        """The Linux process that runs program (an .exe name) in this prefix."""
        pids = processes_with(program.encode(), self.prefix_env)
        if len(pids) != 1:
            raise harness.HarnessError("%d processes run %s in the prefix" % (len(pids), program))
        return pids[0]

    def window_runs(self, latency_ms, runs, paced=True):
        """`runs` updates from one window, one after another, into one device serving them all;
        a dict per update."""
        sim = self.session.start_devsim(self.p.devsim, WINDOW_COM,
                                        ["--repeat", "--verify", self.p.image,
                                         *link.pacing_args(latency_ms, paced)])
        app = None
        try:
            app = scenario.start_app(self.session, self.driver, self.p.exe)
            window = app.window
            if not window.wait_control(ID_STATUS, scenario.status_is(T[3]), 10):
                raise harness.HarnessError("the window did not find the device")
            pid = self._pid_of("ZarnUpdate.exe")
            server = self._pid_of("wineserver")
            out = []
            for _ in range(runs):
                cpu0, server0 = cpu_seconds(pid), cpu_seconds(server)
                run = scenario.UpdateRun(window, box_timeout=BOX_TIMEOUT_S)
                cpu1, server1 = cpu_seconds(pid), cpu_seconds(server)
                peak = peak_memory_kib(pid)
                summary = sim.summary(30)
                in_window = run.in_window
                box = run.box or {}
                install, worker = phases(run.events)
                out.append({
                    # Inside the program from the press to the box; else the driver's time
                    # from its click to seeing the box (a few ms more).
                    "wall_s": in_window if in_window is not None else run.took,
                    "wall_from": "in_window" if in_window is not None else "driver",
                    "driver_s": run.took,
                    "install_s": install,
                    "worker_s": worker,
                    "cpu_s": cpu1 - cpu0,
                    "wineserver_cpu_s": server1 - server0,
                    "maxrss_kib": peak,
                    "box": box.get("text"),
                    "ok": box.get("text") == T[11] and link.verified(summary),
                    "packets": int(summary["packets"]) if summary else None,
                    "device": summary,
                    "limit_s": link.limit_seconds(summary, latency_ms if paced else 0),
                })
                if run.box:
                    run.answer()
            return out
        finally:
            if app and app.running():
                app.window.click(ID_EXIT)
                if app.wait(10) is None:
                    app.kill()
            sim.stop()
            self.session.remove_port_device()

    def console_runs(self, runs, latency_ms=0.0, paced=False):
        """`runs` updates by zarnflash.exe (the Windows console build) under Wine, each one
        process from `wine` to its exit. Its CPU is every thread of that process, read from
        /proc as it ends (Wine's start-up included), the wineserver's time apart, as the
        window's row has them."""
        sim = self.session.start_devsim(self.p.devsim, CONSOLE_COM,
                                        ["--repeat", "--verify", self.p.image,
                                         *link.pacing_args(latency_ms, paced)], register=False)
        server = self._pid_of("wineserver")
        out = []
        try:
            for _ in range(runs):
                path = os.path.join(self.session.root, "console.json")
                server0 = cpu_seconds(server)
                with open(path, "wb") as f:
                    # No terminal on stdin: Wine would give the program a console host
                    # process of its own, whose time no row counts.
                    measured = run_measured([harness.WINE, self.p.zarnflash_exe, "flash", "--json",
                                             "--port", "COM%d" % CONSOLE_COM],
                                            CONSOLE_TIMEOUT_S, stdin=subprocess.DEVNULL,
                                            stdout=f, env=self.session.env())
                server1 = cpu_seconds(server)
                events = json_events(path)
                results = [e for e in events if e.get("event") == "result"]
                summary = sim.summary(30)
                run = measured.as_dict()
                run.update(cpu_s=measured.own_cpu, wait4_cpu_s=measured.cpu,
                           wineserver_cpu_s=(server1 - server0
                                             if server0 is not None and server1 is not None
                                             else None),
                           ok=measured.code == 0 and link.verified(summary),
                           packets=int(summary["packets"]) if summary else None,
                           duration_ms=results[0].get("duration_ms") if results else None,
                           device=summary,
                           limit_s=link.limit_seconds(summary, latency_ms, paced))
                if measured.code != 0:  # what it was doing when it failed or was stopped
                    run["last_event"] = events[-1] if events else None
                out.append(run)
            return out
        finally:
            sim.stop()
