"""Minimum, median and peak over a group of runs: the figures every table shows."""

import statistics


def values(runs, key):
    return [r[key] for r in runs if r.get(key) is not None]


def minimum(runs, key):
    v = values(runs, key)
    return min(v) if v else None


def median(runs, key):
    v = values(runs, key)
    return statistics.median(v) if v else None


def peak(runs, key):
    v = values(runs, key)
    return max(v) if v else None


def ratio(a, b):
    return a / b if a is not None and b else None


def span_s(run):
    """Seconds the device saw the update take on the line, from its first received byte to
    its last answer (devsim's span_ms); None when this devsim does not say."""
    device = run.get("device") or {}
    try:
        return float(device["span_ms"]) / 1000.0
    except (KeyError, TypeError, ValueError):
        return None


def summarize(runs):
    """The figures of one group of runs of the same thing."""
    return {
        "runs": len(runs),
        "ok": all(r.get("ok") for r in runs) and bool(runs),
        "wall_min_s": minimum(runs, "wall_s"),
        "wall_median_s": median(runs, "wall_s"),
        "cpu_median_s": median(runs, "cpu_s"),
        "maxrss_kib": peak(runs, "maxrss_kib"),
        "limit_s": median(runs, "limit_s"),
        "packets": median(runs, "packets"),
        "wineserver_cpu_median_s": median(runs, "wineserver_cpu_s"),
        "bridge_cpu_median_s": median(runs, "bridge_cpu_s"),
        "devices_cpu_median_s": median(runs, "devices_cpu_s"),
        "span_median_s": median([{"v": span_s(r)} for r in runs], "v"),
        "install_median_s": median(runs, "install_s"),
        "worker_median_s": median(runs, "worker_s"),
    }
