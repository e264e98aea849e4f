"""What a process costs: wall time, CPU time and peak memory of a child through wait4, and of a
running process (a Wine program, the wineserver) through /proc."""

import os
import subprocess
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


# How often a running child's memory high-water mark is read.
PEAK_POLL_S = 0.01


class Measured:
    """One finished child: seconds of wall time, user + system CPU seconds (through wait4, and
    of its own threads alone from /proc), peak resident memory in KiB and the exit code."""

    def __init__(self, wall, cpu, peak_kib, wait4_maxrss_kib, code, own_cpu=None):
        self.wall = wall
        self.cpu = cpu
        self.own_cpu = own_cpu
        self.peak_kib = peak_kib
        self.wait4_maxrss_kib = wait4_maxrss_kib
        self.code = code

    def as_dict(self):
        return {"wall_s": self.wall, "cpu_s": self.cpu, "own_cpu_s": self.own_cpu,
                "maxrss_kib": self.peak_kib, "wait4_maxrss_kib": self.wait4_maxrss_kib,
                "exit_code": self.code}


class PeakWatch:
    """Reads a child's VmHWM until it ends. wait4's ru_maxrss cannot stand alone: exec keeps
    the high-water mark of the memory it replaced, so a child forked from this Python process
    reports at least the runner's own size. VmHWM belongs to the program's own memory after
    exec and never goes down, so its last reading is the peak up to the last few ms."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            value = peak_memory_kib(self.pid)
            if value is not None and (self.peak is None or value > self.peak):
                self.peak = value
            self._stop.wait(PEAK_POLL_S)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak


def run_measured(argv, timeout, stdin=None, stdout=None, stderr=subprocess.DEVNULL, env=None):
    """Runs argv to its end and measures it. CPU time comes from wait4 on that one child, so it
    counts the child and whatever children it waited for itself (own_cpu: its threads alone,
    from /proc); peak memory is its VmHWM. A child still running after timeout seconds is
    killed (its exit code is then negative): benchmarks must not hang, but a time-out is a
    result, not an error."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=stderr, env=env)
    killer = threading.Timer(timeout, proc.kill)
    killer.start()
    watch = PeakWatch(proc.pid)
    try:
        # Ended but not reaped yet: the wall time stops here, and nothing else can take the pid.
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        wall = time.monotonic() - start
        # The zombie's /proc still sums every thread it had, and none of its children.
        own = cpu_seconds(proc.pid)
        _, status, usage = os.wait4(proc.pid, 0)
    finally:
        killer.cancel()
        peak = watch.stop()
    # Popen must not wait for a child that wait4 has already reaped.
    proc.returncode = os.waitstatus_to_exitcode(status)
    return Measured(wall, usage.ru_utime + usage.ru_stime, peak, usage.ru_maxrss,
                    proc.returncode, own)


def cpu_seconds(pid):
    """User + system CPU seconds a running process has used so far (its own threads, not its
    children); None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    # The command name may hold spaces and parentheses: the fields start after the last ')'.
    fields = stat[stat.rindex(")") + 2:].split()
    utime, stime = int(fields[11]), int(fields[12])
    return (utime + stime) / CLOCK_TICKS


def peak_memory_kib(pid):
    """The process's peak resident memory (VmHWM) in KiB; None when it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def _read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def processes_with(cmdline_part, env_pair):
    """Process ids whose command line holds cmdline_part and whose environment holds the
    NAME=value pair env_pair (both bytes): how a Wine program of one prefix is told from the
    same program in another."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        if cmdline_part not in _read("/proc/%d/cmdline" % pid):
            continue
        if env_pair in _read("/proc/%d/environ" % pid).split(b"\0"):
            found.append(pid)
    return found


def load_average():
    """The 1, 5 and 15 minute load averages."""
    return list(os.getloadavg())
