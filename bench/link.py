"""The link the benchmark runs over: devsim on a pty, paced like the real line (921600 baud
8-N-1 and a latency before every answer), and the shortest time such a line allows for what a
run actually sent and received."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tools", "devsim"))
import devsim_client  # noqa: E402

BAUD = 921600
# 8-N-1: a start bit, eight data bits and a stop bit for every byte.
LINE_BYTES_PER_S = BAUD // 10


def pacing_args(latency_ms, paced=True):
    """devsim's options for a line at the real rate with latency_ms before every answer; none
    for an unpaced line (the code's own turnaround)."""
    if not paced:
        return []
    return ["--rate", str(LINE_BYTES_PER_S), "--latency-us", str(int(round(latency_ms * 1000)))]


class Device(devsim_client.Devsim):
    """One devsim process serving update after update on its own pty; update_summary skips a
    prober's version query (zarnflash --all asks every candidate first)."""

    def __init__(self, devsim, latency_ms=0.0, paced=True, args=(), link=None):
        self.latency_ms = latency_ms
        super().__init__(devsim, ["--repeat", *pacing_args(latency_ms, paced), *args], link=link,
                         stderr=subprocess.DEVNULL)


def limit_seconds(summary, latency_ms):
    """The line's limit for one update: every byte both ways at the line rate, plus one
    latency per answer that paid it, from the device's own counts. None when this devsim does
    not count them."""
    try:
        rx, tx, answers = int(summary["rx"]), int(summary["tx"]), int(summary["answers"])
    except (KeyError, TypeError, ValueError):
        return None
    return (rx + tx) / LINE_BYTES_PER_S + answers * latency_ms / 1000.0


verified = devsim_client.verified
