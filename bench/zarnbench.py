"""How long a user waits for an update: our loader natively (zarnflash), in the window under
Wine (ZarnUpdate.exe) and in the web page over a WebSocket bridge (headless Chromium), against
the paced line's limit and against lrzsz's `sx -k`; then several devices at once, image sizes,
the handshake's share, the code's own turnaround and a link like a native USB device's. Prints
the tables and writes results.md, results.json and results.png.

usage: zarnbench.py [--quick | --smoke] [--runs N] [--out DIR] [--build DIR] [--native DIR]
                    [--web DIR] [--no-wine] [--no-page] [--only PARTS] [--devices N,N,...]
                    [--render RESULTS_JSON]
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import traceback

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import link  # noqa: E402
import native  # noqa: E402
import report  # noqa: E402
import stats  # noqa: E402
from measure import load_average  # noqa: E402

# What --only may name: the senders of the main table, then the other measurements.
ROWS = ("zarnflash", "sx", "window", "console", "page")
SECTIONS = ("turnaround", "usb", "scale", "sizes", "handshake")

# The smoke run's image: four 1 KiB blocks and 300 bytes, which sx -k sends as 128-byte blocks.
SMOKE_IMAGE_BYTES = 4 * 1024 + 300
LARGEST_IMAGE = 16 * 1024 * 1024 - 4096  # size code 3's limit


class Plan:
    """What one invocation measures."""

    def __init__(self, mode, runs):
        self.mode = mode
        self.runs = runs if runs else (1 if mode in ("quick", "smoke") else 3)
        self.latencies = {"full": [0, 0.25, 1, 2, 4, 16], "quick": [0, 1, 16],
                          "smoke": [1]}[mode]
        self.setting_ms = 1  # scale, sizes and handshake run at this one latency
        self.usb_latency_ms = 1  # the USB-like link's delay before every answer
        self.devices = {"full": [1, 2, 4, 8, 32, 100], "quick": [1, 8, 100],
                        "smoke": [1, 2]}[mode]
        self.sizes = {"full": [64 * 1024, 1024 * 1024, LARGEST_IMAGE],
                      "quick": [64 * 1024, 1024 * 1024], "smoke": [SMOKE_IMAGE_BYTES]}[mode]
        self.handshake = mode != "smoke"  # its silent device costs the loader's 2 s wait
        self.wine = mode != "smoke"
        self.page = True
        self.image_bytes = SMOKE_IMAGE_BYTES if mode == "smoke" else None
        self.only = None  # a set of ROWS and SECTIONS, when not everything is measured

    def wants(self, part):
        """Whether this invocation measures part (a row of ROWS or a section of SECTIONS)."""
        if self.only is not None and part not in self.only:
            return False
        if part in ("window", "console"):
            return self.wine
        if part == "page":
            return self.page
        if part == "handshake":
            return self.handshake
        return True

    def needs_wine(self):
        # The turnaround and USB-like sections have Wine rows of their own.
        return self.wine and any(self.wants(p) for p in ("window", "console", "turnaround",
                                                         "usb"))

    def runs_for_size(self, size):
        # Paced, 16 MiB takes about three and a half minutes a run: one is enough there.
        return 1 if size == LARGEST_IMAGE else self.runs


class Programs:
    """The built programs: the native tree's tools and the Windows tree's programs."""

    def __init__(self, build, native_tree=None, web_tree=None):
        self.build = build  # the Wine prefix template is kept here
        native_tree = native_tree or os.path.join(build, "native")
        self.site = os.path.join(web_tree or os.path.join(build, "web"), "site")
        win32 = os.path.join(build, "win32")
        self.zarnflash = os.path.join(native_tree, "tools", "zarnflash", "zarnflash")
        self.devsim = os.path.join(native_tree, "tools", "devsim", "devsim")
        self.sample = os.path.join(native_tree, "res", "ZarnSample.bin")
        self.exe = os.path.join(win32, "app", "ZarnUpdate.exe")
        self.uidriver = os.path.join(win32, "tools", "wine", "uidriver", "uidriver.exe")
        self.zarnflash_exe = os.path.join(win32, "tools", "zarnflash", "zarnflash.exe")
        self.sx = shutil.which("sx") or "/usr/bin/sx"
        self.image = self.sample  # what the window embeds and zarnflash has built in

    def missing(self, wine, page):
        needed = [self.zarnflash, self.devsim, self.sample, self.sx]
        if wine:
            needed += [self.exe, self.uidriver, self.zarnflash_exe]
        if page:
            needed += [os.path.join(self.site, "index.html"), "/usr/bin/websockify"]
        return [p for p in needed if not os.path.isfile(p)]


def say(text=""):
    print(text, file=sys.stderr, flush=True)


def make_image(path, size, sample):
    """An image of `size` bytes: the sample's bytes (header first) over and over."""
    with open(sample, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(data[:left])
            left -= min(left, len(data))
    return path


def group(runs, **fields):
    entry = dict(fields)
    entry["runs"] = runs
    entry["summary"] = stats.summarize(runs)
    return entry


def describe(entry):
    s = entry["summary"]
    return "median %s s, CPU %s s%s" % (report.fmt(s["wall_median_s"], 3),
                                      report.fmt(s["cpu_median_s"], 3),
                                      "" if s["ok"] else "  FAILED")


def machine():
    cpu = platform.processor() or "unknown processor"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass

    def version(argv):
        try:
            out = subprocess.run(argv, capture_output=True, text=True, timeout=30)
            return (out.stdout or out.stderr).strip().splitlines()[0]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            return "n/a"

    lrzsz = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "lrzsz"],
                           capture_output=True, text=True).stdout.strip() or "n/a"
    return {"cpu": cpu, "cores": os.cpu_count(), "kernel": platform.release(),
            "wine": version(["wine", "--version"]), "lrzsz": lrzsz,
            "chromium": version(["/usr/bin/chromium", "--version"])}


class Bench:
    def __init__(self, plan, programs, workdir):
        self.plan = plan
        self.p = programs
        self.workdir = workdir
        self.notes = []
        self.wine = None
        self.page = None

    # --- the rows against the limit and the peer ------------------------------------------

    def zarnflash_runs(self, device, image, runs=None, verbose=False):
        """Updates by zarnflash into one device; the sample is zarnflash's built-in image."""
        image_arg = None if image == self.p.sample else image
        try:
            return [native.zarnflash_update(self.p.zarnflash, device, image_arg, verbose)
                    for _ in range(runs or self.plan.runs)]
        finally:
            device.close()

    def guarded(self, measure, **fields):
        """A Wine measurement whose failure is recorded in its entry: it must not cost the
        other rows."""
        try:
            return group(measure(), **fields)
        except Exception as e:
            traceback.print_exc()
            entry = group([], **fields)
            entry["error"] = str(e)
            return entry

    def native_rows(self, latency, image):
        device = link.Device(self.p.devsim, latency, args=["--verify", image])
        return group(self.zarnflash_runs(device, image), row="zarnflash", latency_ms=latency)

    def peer_rows(self, latency, image):
        device = link.Device(self.p.devsim, latency, args=["--xmodem", "--verify", image])
        try:
            runs = [native.sx_update(self.p.sx, device, image) for _ in range(self.plan.runs)]
        finally:
            device.close()
        return group(runs, row="sx", latency_ms=latency)

    def console_rows(self, latency):
        return self.guarded(lambda: self.wine.console_runs(self.plan.runs, latency, paced=True),
                            row="console", latency_ms=latency)

    def window_rows(self, latency):
        return self.guarded(lambda: self.wine.window_runs(latency, self.plan.runs),
                            row="window", latency_ms=latency)

    def page_rows(self, latency, image):
        return self.guarded(lambda: self.page.runs(self.p.devsim, latency, self.plan.runs, image,
                                                   image == self.p.sample),
                            row="page", latency_ms=latency)

    def main_rows(self, image):
        out = []
        for latency in self.plan.latencies:
            say("latency %g ms:" % latency)
            steps = [("zarnflash", lambda: self.native_rows(latency, image)),
                     ("sx", lambda: self.peer_rows(latency, image))]
            if self.wine:
                steps.append(("window", lambda: self.window_rows(latency)))
                steps.append(("console", lambda: self.console_rows(latency)))
            if self.page:
                steps.append(("page", lambda: self.page_rows(latency, image)))
            for name, step in steps:
                if not self.plan.wants(name):
                    continue
                entry = step()
                say("  %-10s %s" % (name, describe(entry)))
                out.append(entry)
        return out

    # --- the other measurements -----------------------------------------------------------

    def scale(self, image):
        out = []
        for count in self.plan.devices:
            runs = [native.flash_all(self.p.zarnflash, self.p.devsim, count, self.plan.setting_ms,
                                     image, self.workdir) for _ in range(self.plan.runs)]
            for r in runs:  # one device's limit stands for all: each got the same image
                r["limit_s"] = max([l for l in r["limits_s"] if l is not None], default=None)
            entry = group(runs, devices=count)
            say("  %d device(s): %s" % (count, describe(entry)))
            out.append(entry)
        return out

    def sizes(self):
        out = []
        for size in self.plan.sizes:
            image = make_image(os.path.join(self.workdir, "image-%d.bin" % size), size,
                               self.p.sample)
            device = link.Device(self.p.devsim, self.plan.setting_ms,
                                 args=["--verify", image, "--size-code", "3"])
            entry = group(self.zarnflash_runs(device, image, self.plan.runs_for_size(size)),
                          bytes=size)
            say("  %d bytes: %s" % (size, describe(entry)))
            out.append(entry)
        return out

    def handshake(self, image):
        out = []
        for name, args in (("answers the query at once", []),
                           ("never answers the query", ["--fault", "no-version-reply"])):
            device = link.Device(self.p.devsim, self.plan.setting_ms,
                                 args=["--verify", image, *args])
            runs = self.zarnflash_runs(device, image, verbose=True)
            entry = group(runs, device=name)
            say("  %s: handshake %s ms, %s"
                % (name, report.fmt(stats.median(runs, "handshake_ms"), 0), describe(entry)))
            out.append(entry)
        return out

    def turnaround(self, image):
        device = link.Device(self.p.devsim, paced=False, args=["--verify", image])
        out = [group(self.zarnflash_runs(device, image), row="zarnflash")]
        if self.wine:
            out.append(self.guarded(lambda: self.wine.window_runs(0, self.plan.runs, paced=False),
                                    row="window"))
            out.append(self.guarded(lambda: self.wine.console_runs(self.plan.runs), row="console"))
        for e in out:
            say("  %-10s %s" % (e["row"], describe(e)))
        return out

    def usb(self, image):
        """A link like a native USB device's: bytes as fast as the pty takes them (such a
        device ignores the baud rate) and the device's latency before every answer, so each
        packet's turnaround weighs as it does there."""
        at = self.plan.usb_latency_ms
        zarnflash = link.Device(self.p.devsim, at, paced=False, args=["--verify", image])
        out = [group(self.zarnflash_runs(zarnflash, image), row="zarnflash", latency_ms=at)]
        peer = link.Device(self.p.devsim, at, paced=False,
                           args=["--xmodem", "--verify", image])
        try:
            runs = [native.sx_update(self.p.sx, peer, image) for _ in range(self.plan.runs)]
        finally:
            peer.close()
        out.append(group(runs, row="sx", latency_ms=at))
        if self.wine:
            out.append(self.guarded(lambda: self.wine.console_runs(self.plan.runs, at,
                                                                   paced=False),
                                    row="console", latency_ms=at))
        for e in out:
            say("  %-10s %s" % (e["row"], describe(e)))
        return out

    def run(self):
        image = self.p.sample
        if self.plan.image_bytes:
            image = make_image(os.path.join(self.workdir, "tiny.bin"), self.plan.image_bytes,
                               self.p.sample)
        results = {"line_bytes_per_s": link.LINE_BYTES_PER_S,
                   "image": {"name": os.path.basename(image), "bytes": os.path.getsize(image)},
                   "scale_latency_ms": self.plan.setting_ms, "mode": self.plan.mode,
                   "usb_latency_ms": self.plan.usb_latency_ms, "runs_each": self.plan.runs,
                   "only": sorted(self.plan.only) if self.plan.only is not None else None}
        if self.plan.needs_wine():
            import window  # Wine's harness only when the Wine rows run
            say("starting Wine...")
            try:
                self.wine = window.WineBench(self.p)
            except Exception as e:
                traceback.print_exc()
                self.notes.append("Wine did not start (%s): no Wine rows" % e)
        if self.plan.wants("page"):
            import web  # Selenium only when the page's rows run
            say("starting Chromium...")
            try:
                self.page = web.PageBench(self.p.site)
            except Exception as e:
                traceback.print_exc()
                self.notes.append("Chromium did not start (%s): no page rows" % e)
        try:
            if any(self.plan.wants(r) for r in ROWS):
                say("against the limit and the peer:")
                results["main"] = self.main_rows(image)
            if self.plan.wants("turnaround"):
                say("turnaround, unpaced:")
                results["turnaround"] = self.turnaround(image)
            if self.plan.wants("usb"):
                say("a link like a native USB device's (unpaced, %g ms before every answer):"
                    % self.plan.usb_latency_ms)
                results["usb"] = self.usb(image)
        finally:
            if self.wine:
                self.wine.close()
                self.wine = None
            if self.page:
                self.page.close()
                self.page = None
        if self.plan.wants("scale"):
            say("several devices at once:")
            results["scale"] = self.scale(image)
        if self.plan.wants("sizes"):
            say("image sizes:")
            results["sizes"] = self.sizes()
        if self.plan.wants("handshake"):
            say("handshake:")
            results["handshake"] = self.handshake(image)
        results["notes"] = self.notes
        return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--quick", action="store_true", help="one run each, fewer settings")
    mode.add_argument("--smoke", action="store_true",
                      help="a tiny image, one latency, one run, no Wine: checks the runner works")
    parser.add_argument("--runs", type=int, default=0, help="runs of each measurement")
    parser.add_argument("--out", help="where results.md/.json/.png go (default: beside this "
                                      "file for a full run, BUILD/bench-MODE for the others)")
    parser.add_argument("--build",
                        default=os.environ.get("ZARN_BUILD_DIR", os.path.join(TOP, "build")))
    parser.add_argument("--native", help="the native build tree (default: BUILD/native)")
    parser.add_argument("--web", help="the web build tree (default: BUILD/web)")
    parser.add_argument("--no-wine", action="store_true", help="leave out the Wine rows")
    parser.add_argument("--no-page", action="store_true", help="leave out the web page's rows")
    parser.add_argument("--only", metavar="PARTS",
                        help="measure only these, comma-separated: senders of the main table "
                             "(%s) and whole measurements, their Wine rows included (%s)"
                             % (", ".join(ROWS), ", ".join(SECTIONS)))
    parser.add_argument("--devices", metavar="N,N,...",
                        help="the device counts of `scale` (default: the mode's)")
    parser.add_argument("--render", metavar="RESULTS_JSON",
                        help="measure nothing: write results.md and results.png again from a "
                             "results.json")
    args = parser.parse_args()
    if args.render:
        args.out = args.out or os.path.dirname(os.path.abspath(args.render))
        with open(args.render) as f:
            results = json.load(f)
        write(results, args.out, raw=False)
        return

    plan = Plan("smoke" if args.smoke else "quick" if args.quick else "full", args.runs)
    if args.no_wine:
        plan.wine = False
    if args.no_page:
        plan.page = False
    if args.only:
        plan.only = {p.strip() for p in args.only.split(",") if p.strip()}
        unknown = plan.only - set(ROWS) - set(SECTIONS)
        if unknown:
            parser.error("--only: no such part: %s" % ", ".join(sorted(unknown)))
    if args.devices:
        try:
            plan.devices = [int(n) for n in args.devices.split(",")]
        except ValueError:
            parser.error("--devices takes whole numbers separated by commas")
        if not plan.devices or min(plan.devices) < 1:
            parser.error("--devices takes counts of 1 or more")
    if not args.out:  # only a whole full run replaces the results kept beside the benchmark
        partial = plan.only is not None or args.devices
        args.out = (HERE if plan.mode == "full" and not partial
                    else os.path.join(os.path.abspath(args.build),
                                      "bench-" + ("partial" if partial else plan.mode)))
    programs = Programs(os.path.abspath(args.build),
                        args.native and os.path.abspath(args.native),
                        args.web and os.path.abspath(args.web))
    missing = programs.missing(plan.needs_wine(), plan.wants("page"))
    if missing:
        sys.exit("missing: %s (build with scripts/build.sh; sx comes with lrzsz, websockify "
                 "with its package)" % ", ".join(missing))

    command = "bash bench/run.sh" + "".join(" " + a for a in sys.argv[1:])
    load_before = load_average()
    started = datetime.datetime.now().astimezone()
    workdir = tempfile.mkdtemp(prefix="zarnbench-")
    try:
        results = Bench(plan, programs, workdir).run()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    results.update(command=command, date=started.strftime("%Y-%m-%d %H:%M %Z"),
                   machine=machine(), load_before=load_before, load_after=load_average(),
                   seconds=(datetime.datetime.now().astimezone() - started).total_seconds())

    write(results, args.out)


def write(results, out, raw=True):
    """results.json (the raw runs, unless raw is false), results.md and results.png in out; the
    tables to stdout."""
    os.makedirs(out, exist_ok=True)
    names = ["results.md", "results.png"]
    if raw:
        with open(os.path.join(out, "results.json"), "w") as f:
            json.dump(results, f, indent=1, sort_keys=True)
            f.write("\n")
        names.insert(1, "results.json")
    text = report.markdown(results)
    with open(os.path.join(out, "results.md"), "w") as f:
        f.write(text)
    import plot  # matplotlib only once there is something to draw
    plot.draw(results, os.path.join(out, "results.png"))
    print(text)
    say("written: %s" % ", ".join(os.path.join(out, n) for n in names))


if __name__ == "__main__":
    main()
