"""A station's identity and its figures for Prometheus, against simulated devices and the real
exporters: watch --station --metrics writes a file that Debian's node_exporter serves (its
textfile collector, on a port of its own) with counters equal to the audit log's results, and
that promtool finds well-formed; a metrics folder that cannot be written is said once while
the devices are flashed all the same; the station's name and host ride on every result, in the
JSON events, the audit log and (with a journald of the test's own) the journal."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import time
import unittest
import urllib.request

from flasher import FlasherTest, HANG_GUARD, INTERRUPTED, OK, Reader, ZARNFLASH, zarnflash
from test_audit_log import PRIVATE_JOURNAL, Tmpfs, has_mount_namespace, log_lines, results_in

NODE_EXPORTER = shutil.which("prometheus-node-exporter")
PROMTOOL = shutil.which("promtool")
RESULT_MESSAGE_ID = "5facd1263ba54095a9da2a655245d287"
STATION = "line 3 \"west\""  # a name the metrics' label must quote


def samples(text, name):
    """{labels as a frozenset of (name, value): value} of one metric in the text format."""
    found = {}
    for m in re.finditer(r"^%s(?:\{(.*)\})? (\S+)$" % re.escape(name), text, re.M):
        labels = re.findall(r'(\w+)="((?:[^"\\]|\\.)*)"', m.group(1) or "")
        found[frozenset((k, v.replace('\\"', '"').replace("\\\\", "\\")) for k, v in labels)] = \
            float(m.group(2))
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def scrape(test, folder):
    """node_exporter with only its textfile collector over `folder`, scraped once."""
    port = free_port()
    proc = subprocess.Popen([NODE_EXPORTER, "--collector.disable-defaults", "--collector.textfile",
                             "--collector.textfile.directory", folder,
                             "--web.listen-address", "127.0.0.1:%d" % port],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + HANG_GUARD
        while True:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=10) as r:
                    return r.read().decode()
            except OSError:
                if proc.poll() is not None:
                    test.fail("node_exporter ended: " + proc.stderr.read())
                test.assertLess(time.monotonic(), deadline, "node_exporter never answered")
                time.sleep(0.1)
    finally:
        proc.terminate()
        proc.communicate(timeout=HANG_GUARD)


class StationMetricsTest(FlasherTest):
    def watch(self, folder, devices, options=()):
        """Runs watch --json with --station, --log and --metrics in `folder` (with a journald of
        its own where a mount namespace can be had), plugs the devices named by (letter,
        devsim options) one after another; returns the exit code, stdout's events, stderr,
        the log's path and the journal's folder (None without one)."""
        image = self.image("i.bin", 8 * 1024)
        log = os.path.join(self.dir, "audit.jsonl")
        command = [ZARNFLASH, "--json", "--log", log, "watch", "--journal", "--station", STATION,
                   "--metrics", os.path.join(folder, "zarnflash.prom"), *options,
                   "--image", image, *self.ports()]
        journal = None
        if has_mount_namespace():
            journal = os.path.join(self.dir, "journal")
            command = ["unshare", "-m", "--propagation", "private", "bash", PRIVATE_JOURNAL,
                       journal, *command]
        err_path = os.path.join(self.dir, "stderr")
        with open(err_path, "w") as err:
            proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=err, text=True)
        out = Reader(proc)
        plugged = []
        try:
            out.wait_for(self, '"event":"info"')
            for number, (letter, args) in enumerate(devices, 1):
                plugged.append(self.device(letter, "--verify", image, *args))
                while out.text.count('"event":"result"') < number:
                    line = proc.stdout.readline()
                    self.assertTrue(line, "it ended early:\n" + out.text)
                    out.text += line
        finally:
            proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=HANG_GUARD)
        # Through the stream the reader buffered: communicate() with a time-out reads the pipe
        # beneath it and would miss what that buffer already holds.
        rest = proc.stdout.read()
        proc.stdout.close()
        with open(err_path) as f:
            said = f.read()
        self.assertEqual(INTERRUPTED, proc.returncode, said)
        events = [json.loads(l) for l in (out.text + rest).splitlines() if l.startswith("{")]
        return events, said, log, plugged, journal

    @unittest.skipUnless(NODE_EXPORTER and PROMTOOL,
                         "prometheus-node-exporter and prometheus (promtool): scripts/install-deps.sh")
    def test_node_exporter_serves_the_audit_logs_counts(self):
        folder = os.path.join(self.dir, "textfile")
        os.mkdir(folder)
        devices = [("a", ()), ("b", ("--fault", "cancel", "--fault-packet", "3")), ("c", ())]
        started = time.time()
        events, said, log, plugged, journal = self.watch(folder, devices)
        self.assertEqual([], [e for e in events if e["event"] == "warning"])
        prom = os.path.join(folder, "zarnflash.prom")
        # Nothing but the file itself in the folder: no temporary file left beside it.
        self.assertEqual(["zarnflash.prom"], os.listdir(folder))
        with open(prom) as f:
            check = subprocess.run([PROMTOOL, "check", "metrics"], stdin=f, capture_output=True, text=True)
        self.assertEqual(0, check.returncode, check.stdout + check.stderr)

        logged = results_in(log_lines(self, log))
        self.assertEqual(["a", "b", "c"], [r["port"][-1] for r in logged])
        served = scrape(self, folder)
        counts = samples(served, "zarnflash_results_total")
        station = ("station", STATION)
        for resultClass in {"ok", "rejected", "link-error"}:
            self.assertEqual(sum(r["class"] == resultClass for r in logged),
                             counts[frozenset({station, ("result", resultClass)})], served)
        self.assertEqual(len(logged), sum(counts.values()))
        durations = samples(served, "zarnflash_update_duration_seconds_count")
        self.assertEqual({frozenset({station}): 2}, durations)
        total_ms = sum(r["duration_ms"] for r in logged if r["ok"])
        self.assertAlmostEqual(total_ms / 1000,
                               samples(served, "zarnflash_update_duration_seconds_sum")[frozenset({station})],
                               places=2)
        image = logged[0]["image"]
        self.assertEqual({frozenset({station, ("sha256", image["sha256"]),
                                     ("database_version", str(image["database_version"]))}): 1},
                         samples(served, "zarnflash_image_info"))
        self.assertEqual({frozenset({station}): 0}, samples(served, "zarnflash_devices_flashing"))
        last = samples(served, "zarnflash_last_success_timestamp_seconds")[frozenset({station})]
        self.assertTrue(started <= last <= time.time(), (started, last))

        # The station's identity on every result: JSON, audit log, journal.
        host = socket.gethostname()
        shown = [e for e in events if e["event"] == "result"]
        self.assertEqual([(host, STATION)] * 3, [(e["host"], e["station"]) for e in shown])
        self.assertEqual([(host, STATION)] * 3, [(r["host"], r["station"]) for r in logged])
        for d in (plugged[0], plugged[2]):
            self.assertEqual("1", d.transfer()["verified"], d.out)
        if journal:
            r = subprocess.run(["journalctl", "-D", os.path.join(journal, "journal"), "-o", "json",
                                "MESSAGE_ID=" + RESULT_MESSAGE_ID], capture_output=True, text=True)
            self.assertEqual(0, r.returncode, r.stderr)
            entries = [json.loads(l) for l in r.stdout.splitlines()]
            self.assertEqual([(host, STATION, r["class"]) for r in logged],
                             [(e.get("ZARN_HOST"), e.get("ZARN_STATION"), e["ZARN_RESULT"])
                              for e in entries])

    def test_an_unwritable_metrics_folder_is_said_once_and_flashing_goes_on(self):
        disk = Tmpfs(self, 16)
        disk.read_only()
        events, said, log, plugged, _ = self.watch(disk.folder, [("a", ()), ("b", ())])
        warnings = [e for e in events if e["event"] == "warning"]
        self.assertEqual(1, len(warnings), events)
        self.assertIn("metrics are not kept", warnings[0]["message"])
        self.assertIn("read-only file system", warnings[0]["message"])
        self.assertEqual([True, True], [e["ok"] for e in events if e["event"] == "result"])
        self.assertEqual(2, len(results_in(log_lines(self, log))))
        for d in plugged:
            self.assertEqual("1", d.transfer()["verified"], d.out)

    def test_flash_names_its_station_too(self):
        d = self.device("a")
        log = os.path.join(self.dir, "audit.jsonl")
        run = zarnflash("flash", "--json", "--station", "bench-2", "--log", log, "--port", d.link,
                        "--image", self.image("i.bin", 3000))
        self.assertEqual(OK, run.code, run.stderr)
        host = socket.gethostname()
        self.assertEqual([(host, "bench-2")], [(e["host"], e["station"]) for e in run.of("result")])
        self.assertEqual([(host, "bench-2")], [(r["host"], r["station"]) for r in results_in(log_lines(self, log))])


if __name__ == "__main__":
    unittest.main()
