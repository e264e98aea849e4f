"""The link the benchmark runs over: devsim on a pty, paced like the real line (921600 baud
8-N-1 and a latency before every answer), and the shortest time such a line allows for what a
run actually sent and received."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "wine"))
import harness  # noqa: E402

BAUD = 921600
# 8-N-1: a start bit, eight data bits and a stop bit for every byte.
LINE_BYTES_PER_S = BAUD // 10


def pacing_args(latency_ms, paced=True):
    """devsim's options for a line at the real rate with latency_ms before every answer; none
    for an unpaced line (the code's own turnaround)."""
    if not paced:
        return []
    return ["--rate", str(LINE_BYTES_PER_S), "--latency-us", str(int(round(latency_ms * 1000)))]


class Device:
    """One devsim process serving update after update on its own pty."""

    def __init__(self, devsim, latency_ms=0.0, paced=True, args=(), link=None):
        self.latency_ms = latency_ms
        argv = [devsim, "--repeat", *pacing_args(latency_ms, paced), *args]
        if link:
            argv += ["--link", link]
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.pty = harness._read_line(self.proc.stdout, 10)
        if not self.pty:
            self.close()
            raise RuntimeError("devsim did not start: %s" % " ".join(argv))
        self.port = link or self.pty

    def summary(self, timeout=30.0):
        """The next update's summary line as a dict, or None when none came in time."""
        line = harness._read_line(self.proc.stdout, timeout)
        return harness.parse_summary(line) if line else None

    def update_summary(self, timeout=30.0):
        """The next summary of an update that got a download command: a prober's version
        query alone (zarnflash --all asks every candidate first) ends an update of its own."""
        while True:
            summary = self.summary(timeout)
            if summary is None or summary.get("download") == "1":
                return summary

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


def limit_seconds(summary, latency_ms):
    """The line's limit for one update: every byte both ways at the line rate, plus one
    latency per answer that paid it, from the device's own counts. None when this devsim does
    not count them."""
    try:
        rx, tx, answers = int(summary["rx"]), int(summary["tx"]), int(summary["answers"])
    except (KeyError, TypeError, ValueError):
        return None
    return (rx + tx) / LINE_BYTES_PER_S + answers * latency_ms / 1000.0


def verified(summary):
    return bool(summary) and summary.get("verified") == "1" and summary.get("completed") == "1"
