"""results.png: wall time against latency for every sender and the limit; wall and CPU time
against the number of devices; wall time against image size."""

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402

from report import ROW_NAMES  # noqa: E402

STYLES = {"zarnflash": "o-", "window": "s-", "console": "v-", "sx": "^-", "page": "d-"}


def _points(entries, x_key, y_key="wall_median_s"):
    pts = [(e[x_key], e["summary"][y_key]) for e in entries if e["summary"][y_key] is not None]
    return [p[0] for p in pts], [p[1] for p in pts]


def _legend(axes):
    # A run that measured only some parts leaves panels empty.
    if axes.get_legend_handles_labels()[0]:
        axes.legend()


def draw(results, path):
    fig, (lat, scale, size) = plt.subplots(1, 3, figsize=(16, 5))

    main = results.get("main", [])
    latencies = sorted({e["latency_ms"] for e in main})
    where = {l: i for i, l in enumerate(latencies)}  # even spacing: 0 and 16 ms on one axis
    for row in ("sx", "zarnflash", "window", "console", "page"):
        entries = [e for e in main if e["row"] == row]
        if entries:
            xs, ys = _points(entries, "latency_ms")
            lat.plot([where[x] for x in xs], ys, STYLES[row], label=ROW_NAMES[row])
    limits = {}
    for e in main:
        if e["summary"]["limit_s"] is not None and e["row"] != "sx":
            limits.setdefault(e["latency_ms"], e["summary"]["limit_s"])
    if limits:
        xs = sorted(limits)
        lat.plot([where[x] for x in xs], [limits[x] for x in xs], "k--", label="limit of the line")
    lat.set_xticks(range(len(latencies)))
    lat.set_xticklabels(["%g" % l for l in latencies])
    lat.set_xlabel("latency per answer (ms)")
    lat.set_ylabel("wall time (s), median")
    lat.set_title("%s bytes at 921600 baud" % "{:,}".format(results["image"]["bytes"]))
    lat.grid(True, alpha=0.3)
    _legend(lat)

    entries = results.get("scale", [])
    if entries:
        xs, walls = _points(entries, "devices")
        _, cpus = _points(entries, "devices", "cpu_median_s")
        scale.plot(xs, walls, "o-", label="wall time")
        scale.plot(xs, cpus, "s-", label="CPU time of zarnflash")
        one = next((e["summary"]["wall_median_s"] for e in entries if e["devices"] == 1), None)
        if one:
            scale.axhline(one * 1.1, color="k", linestyle=":", label="1.1 × one device")
        scale.set_xscale("log", base=2)
        scale.set_xticks(xs)
        scale.set_xticklabels([str(x) for x in xs])
        scale.set_ylim(bottom=0)
    scale.set_xlabel("devices at once")
    scale.set_ylabel("seconds, median")
    scale.set_title("zarnflash flash --all, %g ms" % results["scale_latency_ms"])
    scale.grid(True, alpha=0.3)
    _legend(scale)

    entries = results.get("sizes", [])
    if entries:
        xs, walls = _points(entries, "bytes")
        size.plot(xs, walls, "o-", label="zarnflash wall time")
        xl, limits = _points(entries, "bytes", "limit_s")
        if limits:
            size.plot(xl, limits, "k--", label="limit of the line")
        size.set_xscale("log")
        size.set_yscale("log")
    size.set_xlabel("image bytes")
    size.set_ylabel("seconds")
    size.set_title("image size, %g ms" % results["scale_latency_ms"])
    size.grid(True, which="both", alpha=0.3)
    _legend(size)

    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
