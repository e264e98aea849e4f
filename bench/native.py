"""The Linux senders: our loader (zarnflash) and the peer (lrzsz's `sx -k`), one update each into
a devsim, measured as a process from start to exit."""

import glob
import json
import os
import tempfile
import time

import link
from measure import cpu_seconds, run_measured

# Generous: the slowest single run (16 MiB paced) takes about three and a half minutes.
RUN_TIMEOUT_S = 900


def _events(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [json.loads(l) for l in f if l.startswith("{")]


def run_zarnflash(zarnflash, ports, image=None, verbose=False, extra=(), timeout=RUN_TIMEOUT_S):
    """One `zarnflash flash --json` on the given ports (a list of --port values, or a glob with
    --all); returns the measured process and its JSON events."""
    argv = [zarnflash, "flash", "--json"]
    if isinstance(ports, str):
        argv += ["--all", "--ports", ports]
    else:
        for p in ports:
            argv += ["--port", p]
    if image:
        argv += ["--image", image]
    if verbose:
        argv.append("--verbose")
    argv += list(extra)
    with tempfile.NamedTemporaryFile(prefix="zarnbench-", suffix=".json") as out:
        measured = run_measured(argv, timeout, stdout=out)
        events = _events(out.name)
    return measured, events


def results_of(events):
    return [e for e in events if e.get("event") == "result"]


def handshake_ms(events):
    """Milliseconds from the job's start to the download command: the second frame the loader
    writes, after the version query and its reply (or its time-out). None without a trace."""
    writes = [e for e in events if e.get("event") == "trace" and e.get("line", "").startswith("->")]
    return writes[1]["ms"] if len(writes) >= 2 else None


def zarnflash_update(zarnflash, device, image=None, verbose=False):
    """One update by zarnflash into one device; a dict of what was measured."""
    measured, events = run_zarnflash(zarnflash, [device.port], image, verbose)
    summary = device.summary(30)
    results = results_of(events)
    result = results[0] if results else {}
    run = measured.as_dict()
    run.update(ok=measured.code == 0 and link.verified(summary),
               duration_ms=result.get("duration_ms"),
               packets=result.get("stats", {}).get("packets"), device=summary,
               limit_s=link.limit_seconds(summary, device.latency_ms, device.paced))
    if verbose:
        run["handshake_ms"] = handshake_ms(events)
    return run


def sx_update(sx, device, image):
    """One update by the peer: `sx -k FILE` talking XMODEM-1K on stdin and stdout, both the
    device's pty."""
    fd = os.open(device.pty, os.O_RDWR | os.O_NOCTTY)
    try:
        measured = run_measured([sx, "-k", image], RUN_TIMEOUT_S, stdin=fd, stdout=fd)
    finally:
        os.close(fd)
    summary = device.summary(30)
    run = measured.as_dict()
    run.update(ok=measured.code == 0 and link.verified(summary),
               packets=int(summary["packets"]) if summary else None, device=summary,
               limit_s=link.limit_seconds(summary, device.latency_ms, device.paced))
    return run


# A flash --all run ends within about one device's time however many there are; this bounds a
# run that hangs (and the wait for the devices' summaries after it) without cutting a slow one.
FLASH_ALL_TIMEOUT_S = 300
SUMMARIES_TIMEOUT_S = 60


def flash_all(zarnflash, devsim, count, latency_ms, image, workdir):
    """`zarnflash flash --all` on `count` paced devices at once; one dict for the whole run.
    Every devsim started here is stopped before it returns, whatever happened."""
    folder = tempfile.mkdtemp(prefix="scale-", dir=workdir)
    devices = []
    try:
        for k in range(count):
            devices.append(link.Device(devsim, latency_ms, args=["--verify", image],
                                       link=os.path.join(folder, "dev-%d" % k)))
        measured, events = run_zarnflash(zarnflash, os.path.join(folder, "dev-*"), image,
                                         timeout=FLASH_ALL_TIMEOUT_S)
        # One deadline for all: a hung run must not cost a minute per device.
        deadline = time.monotonic() + SUMMARIES_TIMEOUT_S
        summaries = [d.update_summary(max(0.0, deadline - time.monotonic())) for d in devices]
        # The simulators share the two cores with zarnflash: what they took tells a slow line
        # from a slow loader when there are many.
        devices_cpu = sum(cpu_seconds(d.proc.pid) or 0.0 for d in devices)
    finally:
        for d in devices:  # all asked to end first, so a hundred end together
            if d.proc.poll() is None:
                d.proc.terminate()
        for d in devices:
            d.close()
        for leftover in glob.glob(os.path.join(folder, "*")):
            os.unlink(leftover)
        os.rmdir(folder)
    run = measured.as_dict()
    results = results_of(events)
    run.update(devices=count, ok=measured.code == 0 and len(results) == count
               and all(link.verified(s) for s in summaries),
               durations_ms=[r.get("duration_ms") for r in results], device_summaries=summaries,
               devices_cpu_s=devices_cpu,
               limits_s=[link.limit_seconds(s, latency_ms) for s in summaries])
    return run
