"""The benchmark's tables (Markdown, printed and written to results.md) and the goals read off
the measured figures."""

import stats

ROW_NAMES = {
    "zarnflash": "zarnflash (Linux)",
    "window": "ZarnUpdate.exe (Wine)",
    "console": "zarnflash.exe (Wine)",
    "sx": "peer: sx -k (lrzsz)",
    "page": "web page (Chromium, WebSocket)",
}
GOAL_LIMIT_MARGIN = 0.02
GOAL_NATIVE_CPU_SHARE = 0.02
# At the setting latency (1 ms), now that the byte wait sleeps in the system.
GOAL_NATIVE_IDLE_CPU_SHARE = 0.01
GOAL_CONSOLE_CPU_SHARE = 0.05
GOAL_SCALE_RATIO = 1.1


def fmt(value, digits=2, scale=1.0, suffix=""):
    if value is None:
        return "n/a"
    return "%.*f%s" % (digits, value * scale, suffix)


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def peer_of(results, latency):
    for e in results.get("main", []):
        if e["row"] == "sx" and e["latency_ms"] == latency:
            return e
    return None


def main_table(results):
    header = ["sender", "latency ms", "runs", "wall min s", "wall median s", "limit s",
              "wall / limit", "wall / peer", "CPU s", "CPU / wall", "peak memory MiB",
              "wineserver / bridge CPU s"]
    rows = []
    driver_timed = False
    for e in results.get("main", []):
        s = e["summary"]
        peer = peer_of(results, e["latency_ms"])
        peer_wall = peer["summary"]["wall_median_s"] if peer else None
        name = ROW_NAMES[e["row"]]
        if any(r.get("wall_from") == "driver" for r in e["runs"]):
            name += " †"
            driver_timed = True
        if not s["ok"]:
            name += " (FAILED: %s)" % e.get("error", "a run did not verify")
        rows.append([name, fmt(e["latency_ms"], 2), s["runs"], fmt(s["wall_min_s"], 3),
                     fmt(s["wall_median_s"], 3), fmt(s["limit_s"], 3),
                     fmt(stats.ratio(s["wall_median_s"], s["limit_s"]), 4),
                     "—" if e["row"] == "sx"
                     else fmt(stats.ratio(s["wall_median_s"], peer_wall), 3),
                     fmt(s["cpu_median_s"], 3),
                     fmt(stats.ratio(s["cpu_median_s"], s["wall_median_s"]), 1, 100, " %"),
                     fmt(s["maxrss_kib"], 1, 1 / 1024.0),
                     fmt(s["wineserver_cpu_median_s"], 3) if e["row"] in ("window", "console")
                     else fmt(s.get("bridge_cpu_median_s"), 3) if e["row"] == "page" else "—"])
    text = table(header, rows)
    if driver_timed:
        text += ("\n\n† wall time as the UI driver saw it, from its click to the box it polls "
                 "for every 20 ms; the program's own clock was not available.")
    return text


def time_table(results):
    """Each median wall time cut in three: the line's limit, what the line took beyond it (the
    turnarounds of sender and device at every packet), and the time outside the line (start-up,
    the handshake's waits, the window's install stage, the box)."""
    header = ["sender", "latency ms", "wall s", "limit s", "on the line s",
               "beyond the limit, µs per packet", "outside the line s", "window: install stage s"]
    rows = []
    for e in results.get("main", []):
        s = e["summary"]
        span, limit, wall = s["span_median_s"], s["limit_s"], s["wall_median_s"]
        over = stats.ratio(span - limit, s["packets"]) if span is not None and limit else None
        outside = wall - span if wall is not None and span is not None else None
        rows.append([ROW_NAMES[e["row"]], fmt(e["latency_ms"], 2), fmt(wall, 3), fmt(limit, 3),
                     fmt(span, 3), fmt(over, 0, 1e6), fmt(outside, 3),
                     fmt(s["install_median_s"], 3) if e["row"] == "window" else "—"])
    return table(header, rows)


def own_clock_s(entry):
    """The median of the program's own duration (zarnflash's result event), in seconds: its
    wall time without the process's start and end (Wine's, for zarnflash.exe)."""
    ms = stats.median(entry["runs"], "duration_ms")
    return ms / 1000.0 if ms is not None else None


def usb_table(results):
    """Each sender on the USB-like link: the floor is the device's latency once per answer
    (bytes cost next to nothing there), so what lies above it is the two ends' turnaround."""
    entries = results.get("usb", [])
    peer = next((e for e in entries if e["row"] == "sx"), None)
    peer_wall = peer["summary"]["wall_median_s"] if peer else None
    rows = []
    for e in entries:
        s = e["summary"]
        wall, floor = s["wall_median_s"], s["limit_s"]
        above = (stats.ratio(wall - floor, s["packets"])
                 if wall is not None and floor is not None else None)
        rows.append([ROW_NAMES[e["row"]] + ("" if s["ok"] else " (FAILED: %s)"
                                            % e.get("error", "a run did not verify")),
                     s["runs"], fmt(s["wall_min_s"], 3), fmt(wall, 3),
                     fmt(own_clock_s(e), 3) if e["row"] != "sx" else "—",
                     fmt(s["span_median_s"], 3), fmt(floor, 3),
                     fmt(above, 0, 1e6),
                     "—" if e["row"] == "sx" else fmt(stats.ratio(wall, peer_wall), 3),
                     fmt(s["cpu_median_s"], 3),
                     fmt(stats.ratio(s["cpu_median_s"], wall), 1, 100, " %"),
                     fmt(s["wineserver_cpu_median_s"], 3) if e["row"] == "console" else "—"])
    return table(["sender", "runs", "wall min s", "wall median s", "own clock s",
                  "on the line s", "latency floor s", "above the floor, µs per packet",
                  "wall / peer", "CPU s", "CPU / wall", "wineserver CPU s"], rows)


def scale_table(results):
    entries = results.get("scale", [])
    one = next((e for e in entries if e["devices"] == 1), None)
    one_wall = one["summary"]["wall_median_s"] if one else None
    rows = []
    for e in entries:
        s = e["summary"]
        rows.append(["%d%s" % (e["devices"], "" if s["ok"] else " (FAILED)"), s["runs"],
                     fmt(s["wall_min_s"], 3), fmt(s["wall_median_s"], 3),
                     fmt(stats.ratio(s["wall_median_s"], one_wall), 3), fmt(s["limit_s"], 3),
                     fmt(s["cpu_median_s"], 3),
                     fmt(stats.ratio(s["cpu_median_s"], s["wall_median_s"]), 1, 100, " %"),
                     fmt(s["maxrss_kib"], 1, 1 / 1024.0), fmt(s.get("devices_cpu_median_s"), 2)])
    return table(["devices", "runs", "wall min s", "wall median s", "wall / one device",
                  "limit per device s", "CPU s", "CPU / wall", "peak memory MiB",
                  "the devsims' CPU s"], rows)


def sizes_table(results):
    rows = []
    for e in results.get("sizes", []):
        s = e["summary"]
        rows.append(["{:,}".format(e["bytes"]) + ("" if s["ok"] else " (FAILED)"), s["runs"],
                     fmt(s["packets"], 0), fmt(s["wall_median_s"], 3), fmt(s["limit_s"], 3),
                     fmt(stats.ratio(s["wall_median_s"], s["limit_s"]), 4),
                     fmt(s["cpu_median_s"], 3),
                     fmt(stats.ratio(s["cpu_median_s"], s["packets"]), 1, 1e6),
                     fmt(s["maxrss_kib"], 1, 1 / 1024.0)])
    return table(["image bytes", "runs", "packets", "wall median s", "limit s", "wall / limit",
                  "CPU s", "CPU µs per packet", "peak memory MiB"], rows)


def handshake_table(results):
    rows = []
    for e in results.get("handshake", []):
        s = e["summary"]
        hs = stats.median(e["runs"], "handshake_ms")
        rows.append([e["device"] + ("" if s["ok"] else " (FAILED)"), s["runs"],
                     fmt(hs, 0), fmt(s["wall_median_s"], 3),
                     fmt(stats.ratio(hs, s["wall_median_s"]), 1, 0.1, " %")])
    return table(["device", "runs", "handshake ms (median)", "wall median s",
                  "handshake share"], rows)


def turnaround_table(results):
    rows = []
    for e in results.get("turnaround", []):
        s = e["summary"]
        rows.append([ROW_NAMES[e["row"]] + ("" if s["ok"] else " (FAILED)"), s["runs"],
                     fmt(s["packets"], 0), fmt(s["wall_median_s"], 3),
                     fmt(stats.ratio(s["wall_median_s"], s["packets"]), 1, 1e6),
                     fmt(s["span_median_s"], 3),
                     fmt(stats.ratio(s["span_median_s"], s["packets"]), 1, 1e6),
                     fmt(s["cpu_median_s"], 3)])
    return table(["sender", "runs", "packets", "wall median s", "wall µs per packet",
                  "on the line s", "on the line µs per packet", "CPU s"], rows)


def _worst(entries, value):
    """(worst value, latency) over entries where value(entry) is known."""
    known = [(value(e), e["latency_ms"]) for e in entries if value(e) is not None]
    return max(known) if known else (None, None)


def _fastest_ratios(results, entries):
    """Wall / peer by each one's fastest run, at every latency: how much of a median's gap is
    the spread between runs."""
    out = []
    for e in entries:
        peer = peer_of(results, e["latency_ms"])
        r = stats.ratio(e["summary"]["wall_min_s"], peer["summary"]["wall_min_s"] if peer else None)
        if r is not None:
            out.append("%.3f" % r)
    return ", ".join(out) or "n/a"


def _line_parts(entry, rate):
    """(seconds of bytes at the line rate, seconds of answer latency, answers), medians over
    the entry's runs; None where devsim did not count."""
    wire, latency, answers = [], [], []
    for r in entry["runs"]:
        d = r.get("device") or {}
        try:
            wire.append((int(d["rx"]) + int(d["tx"])) / rate)
            answers.append(int(d["answers"]))
            latency.append(int(d["answers"]) * entry["latency_ms"] / 1000.0)
        except (KeyError, TypeError, ValueError):
            continue
    if not wire:
        return None, None, None
    return (stats.median([{"v": v} for v in wire], "v"),
            stats.median([{"v": v} for v in latency], "v"),
            stats.median([{"v": v} for v in answers], "v"))


def _spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return "n/a"
    return "%.3f" % min(values) if len(values) == 1 else "%.3f to %.3f" % (min(values), max(values))


def reading(results):
    """Where the time goes and which row is ahead, in figures."""
    lines = []
    main = results.get("main", [])
    at = results["scale_latency_ms"]
    for e in main:
        if e["latency_ms"] != at or not e["runs"]:
            continue
        s = e["summary"]
        wire, latency, answers = _line_parts(e, results["line_bytes_per_s"])
        if wire is None or s["span_median_s"] is None or not s["packets"]:
            continue
        beyond = s["span_median_s"] - s["limit_s"]
        outside = s["wall_median_s"] - s["span_median_s"]
        install = (" (the install stage %.3f s of it)" % s["install_median_s"]
                   if s["install_median_s"] is not None else "")
        lines.append("- %s at %s ms: %.3f s = %.3f s of bytes at the line rate + %.3f s of "
                     "latency (%d answers) + %.3f s on the line beyond the limit (%.0f µs a "
                     "packet) + %.3f s outside the line%s." % (
                         ROW_NAMES[e["row"]], fmt(at), s["wall_median_s"], wire, latency,
                         answers, beyond, beyond / s["packets"] * 1e6, outside, install))
    by_latency = {}
    for e in main:
        if e["summary"]["wall_median_s"] is not None:
            by_latency.setdefault(e["latency_ms"], {})[e["row"]] = e["summary"]["wall_median_s"]

    def ratios(a, b):
        return [v[a] / v[b] for v in by_latency.values() if a in v and b in v]

    ahead = []
    for latency in sorted(by_latency):
        rows = sorted(by_latency[latency].items(), key=lambda kv: kv[1])
        if len(rows) > 1:
            ahead.append("%s ms %s" % (fmt(latency), ROW_NAMES[rows[0][0]]))
    if ahead:
        lines.append("- Fastest median at each latency: %s." % "; ".join(ahead))
    compared = [(name, ratios(a, b)) for name, a, b in (
        ("zarnflash / peer", "zarnflash", "sx"), ("the window / zarnflash", "window", "zarnflash"),
        ("zarnflash.exe / zarnflash", "console", "zarnflash"),
        ("the page / zarnflash", "page", "zarnflash"))]
    compared.append(("the peer / limit",
                     [stats.ratio(e["summary"]["wall_median_s"], e["summary"]["limit_s"])
                      for e in main if e["row"] == "sx"]))
    compared = ["%s: %s" % (name, _spread(v)) for name, v in compared
                if [x for x in v if x is not None]]
    if compared:
        lines.append("- %s." % "; ".join(compared))
    lines += _console_reading(results)
    lines += _usb_reading(results)
    lines += _scale_reading(results)
    over = [stats.ratio(e["summary"]["span_median_s"] - e["summary"]["limit_s"],
                        e["summary"]["packets"])
            for e in main if e["summary"]["span_median_s"] is not None and e["summary"]["limit_s"]]
    turn = {e["row"]: stats.ratio(e["summary"]["span_median_s"], e["summary"]["packets"])
            for e in results.get("turnaround", [])}
    if over and turn:
        lines.append("- Unpaced, a packet's turnaround on the line (both ends): %s. Paced, every "
                     "sender spends %.0f to %.0f µs a packet on the line beyond the limit."
                     % ("; ".join("%s %s µs" % (ROW_NAMES[r], fmt(v, 0, 1e6))
                                  for r, v in turn.items()),
                        min(over) * 1e6, max(over) * 1e6))
    return "\n".join(lines)


def _cpu_share(entry):
    return stats.ratio(entry["summary"]["cpu_median_s"], entry["summary"]["wall_median_s"])


def _console_reading(results):
    """zarnflash.exe under Wine against zarnflash natively, latency by latency: its wall time
    beside the native one, how much of it is Wine's start and end, and its CPU share."""
    main = results.get("main", [])
    native = {e["latency_ms"]: e for e in main if e["row"] == "zarnflash" and e["runs"]}
    parts = []
    for e in main:
        if e["row"] != "console" or not e["runs"]:
            continue
        s = e["summary"]
        own = own_clock_s(e)
        other = native.get(e["latency_ms"])
        parts.append("%s ms %s s (%s s on its own clock; zarnflash %s s), CPU %s s = %s of wall"
                     " (zarnflash %s), wineserver %s s" % (
                         fmt(e["latency_ms"]), fmt(s["wall_median_s"], 3), fmt(own, 3),
                         fmt(other["summary"]["wall_median_s"], 3) if other else "n/a",
                         fmt(s["cpu_median_s"], 3), fmt(_cpu_share(e), 1, 100, " %"),
                         fmt(_cpu_share(other), 2, 100, " %") if other else "n/a",
                         fmt(s["wineserver_cpu_median_s"], 3)))
    if not parts:
        return []
    return ["- zarnflash.exe under Wine, paced (medians; its wall time runs from `wine` to its "
            "exit, Wine's start included): " + "; ".join(parts) + "."]


def _usb_reading(results):
    entries = {e["row"]: e for e in results.get("usb", []) if e["runs"]}
    if not entries:
        return []
    at = results.get("usb_latency_ms", 1)
    parts = []
    for row in ("zarnflash", "sx", "console"):
        e = entries.get(row)
        if not e:
            continue
        s = e["summary"]
        above = (stats.ratio(s["wall_median_s"] - s["limit_s"], s["packets"])
                 if s["wall_median_s"] is not None and s["limit_s"] is not None else None)
        parts.append("%s %s s (fastest %s s, %s µs a packet above the floor of %s s; %s s on "
                     "the line)" % (ROW_NAMES[row], fmt(s["wall_median_s"], 3),
                                    fmt(s["wall_min_s"], 3), fmt(above, 0, 1e6),
                                    fmt(s["limit_s"], 3), fmt(s["span_median_s"], 3)))
    line = ("- On the USB-like link (unpaced, %s ms before every answer): %s."
            % (fmt(at), "; ".join(parts)))
    if "zarnflash" in entries and "sx" in entries:
        ours, peer = entries["zarnflash"]["summary"], entries["sx"]["summary"]
        line += (" zarnflash / peer: %s by medians, %s by the fastest runs, %s on the line alone"
                 " (wall time less the time on the line is each process's start-up and exit)."
                 % (fmt(stats.ratio(ours["wall_median_s"], peer["wall_median_s"]), 3),
                    fmt(stats.ratio(ours["wall_min_s"], peer["wall_min_s"]), 3),
                    fmt(stats.ratio(ours["span_median_s"], peer["span_median_s"]), 3)))
    return [line]


def _scale_reading(results):
    entries = [e for e in results.get("scale", []) if e["runs"]]
    one = next((e for e in entries if e["devices"] == 1), None)
    if not one or len(entries) < 2:
        return []
    one_wall = one["summary"]["wall_median_s"]
    parts = ["%d: %s s (%s × one), CPU %s s = %s of wall" % (
        e["devices"], fmt(e["summary"]["wall_median_s"], 3),
        fmt(stats.ratio(e["summary"]["wall_median_s"], one_wall), 3),
        fmt(e["summary"]["cpu_median_s"], 3), fmt(_cpu_share(e), 1, 100, " %"))
        for e in entries]
    return ["- Devices at once (zarnflash flash --all, paced, %s ms): %s."
            % (fmt(results["scale_latency_ms"]), "; ".join(parts))]


def _idle_goals(results):
    """The byte wait sleeps in the system: CPU shares at the setting latency."""
    lines = []
    at = results["scale_latency_ms"]
    for row, goal in (("zarnflash", GOAL_NATIVE_IDLE_CPU_SHARE),
                      ("console", GOAL_CONSOLE_CPU_SHARE)):
        e = next((e for e in results.get("main", [])
                  if e["row"] == row and e["latency_ms"] == at and e["runs"]), None)
        share = _cpu_share(e) if e else None
        if share is not None:
            lines.append("- %s CPU at most %g %% of wall at %s ms: %s (%.2f %%)"
                         % (ROW_NAMES[row], goal * 100, fmt(at),
                            "met" if share <= goal else "MISSED", share * 100))
    return lines


def goals(results):
    """One line per goal: met or missed, with the figure that decides."""
    lines = []
    main = results.get("main", [])
    for row in ("zarnflash", "window"):
        entries = [e for e in main if e["row"] == row]
        if not entries:
            continue
        name = ROW_NAMES[row]
        over, at = _worst(entries, lambda e: stats.ratio(e["summary"]["wall_median_s"],
                                                         e["summary"]["limit_s"]))
        if over is not None:
            lines.append("- %s within %d %% of the paced limit: %s (worst wall / limit %.4f, "
                         "at %s ms)" % (name, GOAL_LIMIT_MARGIN * 100,
                                        "met" if over <= 1 + GOAL_LIMIT_MARGIN else "MISSED",
                                        over, fmt(at)))
        line_over, at = _worst(entries, lambda e: stats.ratio(e["summary"]["span_median_s"],
                                                              e["summary"]["limit_s"]))
        if line_over is not None:
            lines.append("  - on the line alone (devsim's span, first byte to last answer): "
                         "worst span / limit %.4f, at %s ms" % (line_over, fmt(at)))
        slower = []
        for e in entries:
            peer = peer_of(results, e["latency_ms"])
            r = stats.ratio(e["summary"]["wall_median_s"],
                            peer["summary"]["wall_median_s"] if peer else None)
            if r is not None:
                slower.append((r, e["latency_ms"]))
        if slower:
            worst, at = max(slower)
            lines.append("- %s no slower than the peer: %s (worst wall / peer %.3f, at %s ms;"
                         " by the fastest runs %s)"
                         % (name, "met" if worst <= 1.0 else "MISSED", worst, fmt(at),
                            _fastest_ratios(results, entries)))
        share, at = _worst(entries, lambda e: stats.ratio(e["summary"]["cpu_median_s"],
                                                          e["summary"]["wall_median_s"]))
        if share is not None:
            if row == "zarnflash":
                lines.append("- %s CPU below %d %% of wall: %s (worst %.2f %%, at %s ms)"
                             % (name, GOAL_NATIVE_CPU_SHARE * 100,
                                "met" if share < GOAL_NATIVE_CPU_SHARE else "MISSED",
                                share * 100, fmt(at)))
            else:
                lines.append("- %s CPU (its worker spins in the byte wait): up to %.1f %% of "
                             "wall (at %s ms)" % (name, share * 100, fmt(at)))
    lines += _idle_goals(results)
    scale = {e["devices"]: e["summary"]["wall_median_s"] for e in results.get("scale", [])}
    if 1 in scale and max(scale) > 1:
        most = max(scale)
        r = stats.ratio(scale[most], scale[1])
        if r is not None:
            verdict = "met" if r <= GOAL_SCALE_RATIO else "MISSED"
            lines.append("- %d devices at once within %.1f × one device: %s (%.3f ×)"
                         % (most, GOAL_SCALE_RATIO, verdict, r))
    return "\n".join(lines)


def markdown(results):
    """results.md: the machine, the command, every table and the goals."""
    m = results["machine"]
    parts = [
        "# Benchmark results",
        "",
        "Written by `%s` on %s." % (results["command"], results["date"]),
        "",
        "Machine: %s, %d cores, %s; Wine %s; lrzsz %s; %s. Load average (1, 5, 15 min) before "
        "the run %s, after it %s." % (
            m["cpu"], m["cores"], m["kernel"], m["wine"], m["lrzsz"], m.get("chromium", "n/a"),
            ", ".join("%.2f" % v for v in results["load_before"]),
            ", ".join("%.2f" % v for v in results["load_after"])),
        "",
        "The line: devsim on a pty at %d bytes per second (921600 baud 8-N-1) with a latency "
        "before every answer; the work: %s (%s bytes), version handshake and transfer. The "
        "limit is every byte both ways at the line rate plus one latency per answer, from "
        "devsim's own counts of the run (on the USB-like link, unpaced, the latency alone). "
        "Wall time is from the sender's start to its end "
        "(the window: from the press of Update to the result box; the web page: the same, on "
        "the page's own clock, its port a WebSocket to websockify in front of socat on the "
        "same kind of paced devsim); CPU is user plus system "
        "time of the sending process (the window: every thread of the ZarnUpdate.exe process, "
        "read from /proc before the press and after the box, the UI driver's hook that logs "
        "its control changes included; zarnflash.exe: every thread of its Wine process from "
        "`wine` to its exit, Wine's start-up included, read from /proc as it ends; the "
        "wineserver's time apart; the web page: every "
        "Chromium process, the bridge's processes apart); memory is the sending process's "
        "peak resident size (VmHWM; the web page: its renderer's). %d runs each%s." % (
            results["line_bytes_per_s"], results["image"]["name"],
            "{:,}".format(results["image"]["bytes"]), results["runs_each"],
            "".join(", the %s-byte image once" % "{:,}".format(e["bytes"])
                    for e in results.get("sizes", [])
                    if e["summary"]["runs"] < results["runs_each"])),
        "",
    ]
    if results.get("only") is not None:
        parts += ["Only some rows were measured (`--only %s`); the others are in the last full "
                  "run's results." % ",".join(results["only"]), ""]
    at = fmt(results["scale_latency_ms"])
    if "main" in results:
        parts += ["## Against the limit and the peer", "", main_table(results), "",
                  "Where the time goes (medians; \"on the line\" is devsim's span from the "
                  "update's first received byte to its last answer):", "",
                  time_table(results), ""]
    sections = [
        ("scale", "Several devices at once (`zarnflash flash --all`, %s ms)" % at, scale_table),
        ("sizes", "Image size (zarnflash, %s ms)" % at, sizes_table),
        ("handshake", "The handshake (zarnflash, %s ms)" % at, handshake_table),
        ("turnaround", "Turnaround of the code itself (no pacing)", turnaround_table),
        ("usb", "A link like a native USB device's (no pacing, %s ms before every answer)"
         % fmt(results.get("usb_latency_ms", 1)), usb_table),
    ]
    for key, heading, make in sections:
        if key in results:
            parts += ["## " + heading, "", make(results), ""]
    parts += [
        "## Reading",
        "",
        reading(results) or "(nothing measured)",
        "",
        "## Goals",
        "",
        goals(results) or "(nothing measured)",
        "",
    ]
    if results.get("notes"):
        parts += ["## Notes", ""] + ["- " + n for n in results["notes"]] + [""]
    parts += ["![wall time against latency, devices and image size](results.png)", ""]
    return "\n".join(parts)
