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
    """devsim's options for a line at the real rate with latency_ms before every answer. An
    unpaced line takes bytes as fast as the pty does, as a native USB device ignores the baud
    rate; it keeps latency_ms before every answer when that is not 0 (none: the code's own
    turnaround)."""
    latency = ["--latency-us", str(int(round(latency_ms * 1000)))]
    if paced:
        return ["--rate", str(LINE_BYTES_PER_S)] + latency
    return latency if latency_ms else []


class Device(devsim_client.Devsim):
    """One devsim process serving update after update on its own pty; update_summary skips a
    prober's version query (zarnflash --all asks every candidate first)."""

    def __init__(self, devsim, latency_ms=0.0, paced=True, args=(), link=None):
        self.latency_ms = latency_ms
        self.paced = paced
        super().__init__(devsim, ["--repeat", *pacing_args(latency_ms, paced), *args], link=link,
                         stderr=subprocess.DEVNULL)


def limit_seconds(summary, latency_ms, paced=True):
    """The line's limit for one update: every byte both ways at the line rate (nothing on an
    unpaced line), plus one latency per answer that paid it, from the device's own counts.
    None when this devsim does not count them."""
    try:
        rx, tx, answers = int(summary["rx"]), int(summary["tx"]), int(summary["answers"])
    except (KeyError, TypeError, ValueError):
        return None
    wire = (rx + tx) / LINE_BYTES_PER_S if paced else 0.0
    return wire + answers * latency_ms / 1000.0


verified = devsim_client.verified
