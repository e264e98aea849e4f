"""A plant's stations in one journal, with the journal's own remote transport: two stations (the
packaged unit's command on hosts of their own, station_host.sh) each flash a device and fail
one while the plant's collector is away; their uploaders (systemd-journal-upload, as its service
runs it) cannot send and the stations go on; once the collector (systemd-journal-remote over
HTTP on localhost) is up, the uploaders send all four results, once each, and journalctl -D on
the collector's folder selects them by station.

Environment: as test_packages.py (its packages, installed into a fresh root once here)."""
import json
import os
import socket
import subprocess
import tempfile
import time
import unittest

import test_packages
from test_packages import StationRuns, has_mount_namespace, in_root, run, RESULT_MESSAGE_ID, HERE
from flasher import INTERRUPTED, OK, REJECTED

REMOTE = "/lib/systemd/systemd-journal-remote"
UPLOAD = "/lib/systemd/systemd-journal-upload"
EXAMPLE = "/usr/share/doc/zarn-tools/examples/journal-upload.conf"


def setUpModule():
    test_packages.setUpModule()


def tearDownModule():
    test_packages.tearDownModule()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(has_mount_namespace() and os.access(REMOTE, os.X_OK) and os.access(UPLOAD, os.X_OK),
                     "needs root, a mount namespace and systemd-journal-remote")
class PlantJournalTest(StationRuns):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.collected = os.path.join(self.dir, "collector")
        os.makedirs(self.collected)
        self.collector = None
        self.hosts = {}
        for name in ("line-7", "line-8"):
            folder = os.path.join(self.dir, name)
            os.makedirs(os.path.join(folder, "upload.conf.d"))
            self.configure_upload(folder)
            self.hosts[name] = folder

    def tearDown(self):
        if self.collector and self.collector.poll() is None:
            self.collector.terminate()
            self.collector.wait(timeout=30)
        super().tearDown()

    def configure_upload(self, folder):
        """The package's example, as a plant would copy it, pointed at the test's collector over
        plain HTTP (TLS is the same transport with the example's certificates)."""
        with open(in_root(EXAMPLE)) as f:
            lines = [l for l in f.read().splitlines() if not l.endswith(".pem")]
        lines = [f"URL=http://127.0.0.1:{self.port}" if l.startswith("URL=") else l for l in lines]
        self.assertIn("[Upload]", lines)
        with open(os.path.join(folder, "upload.conf.d", "plant.conf"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def start_collector(self):
        self.collector = subprocess.Popen(
            [REMOTE, f"--listen-http={self.port}", "--split-mode=none",
             "--output=" + os.path.join(self.collected, "plant.journal")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                self.assertIsNone(self.collector.poll(), "the collector ended")
                self.assertLess(time.monotonic(), deadline, "the collector does not listen")
                time.sleep(0.1)

    def upload(self, name):
        return run("unshare", "-m", "-u", "--propagation", "private", "bash",
                   os.path.join(HERE, "station_host.sh"), name, self.hosts[name], "upload")

    def collected_results(self, *matches):
        # The collector writes as entries arrive; journalctl reads its files as they stand.
        r = run("journalctl", "-D", self.collected, "-o", "json",
                "MESSAGE_ID=" + RESULT_MESSAGE_ID, *matches)
        self.assertEqual(0, r.returncode, r.stderr)
        return [json.loads(l) for l in r.stdout.splitlines()]

    def test_results_of_two_stations_reach_one_journal_once_the_collector_is_back(self):
        # The collector is away: each station flashes on, its uploader cannot send.
        for name, folder in self.hosts.items():
            code, out = self.station(host=(name, folder))
            self.assertEqual(INTERRUPTED, code, out)
            self.assertIn("2 devices, 1 succeeded, 1 failed", out)
            with open(os.path.join(folder, "audit.jsonl")) as f:
                self.assertEqual(2, len(f.readlines()))
            r = self.upload(name)
            self.assertNotEqual(0, r.returncode, r.stdout + r.stderr)
            self.assertIn(f"127.0.0.1 port {self.port}", r.stderr)

        # The collector is back: what was not sent goes now, and only once.
        self.start_collector()
        for name in self.hosts:
            for attempt in range(2):  # the second finds nothing new to send
                r = self.upload(name)
                self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        results = self.collected_results()
        self.assertEqual(4, len(results), [e.get("MESSAGE") for e in results])
        for name in self.hosts:
            with self.subTest(station=name):
                mine = self.collected_results("ZARN_STATION=" + name)
                self.assertEqual({"ok": str(OK), "rejected": str(REJECTED)},
                                 {e["ZARN_RESULT"]: e["ZARN_EXIT_CODE"] for e in mine})
                for e in mine:
                    self.assertEqual(name, e["ZARN_HOST"])
                    self.assertEqual(name, e["_HOSTNAME"])  # the station's journald said it
                    self.assertEqual(self.sha256, e["ZARN_IMAGE_SHA256"])
                    self.assertTrue(e["ZARN_PORT"].startswith(self.hosts[name] + "/port-"))
                # The plant's question: a day's failures at one station, by class.
                failures = self.collected_results("ZARN_STATION=" + name, "-p", "3", "--since", "today")
                self.assertEqual(["rejected"], [e["ZARN_RESULT"] for e in failures])
        self.assertEqual(2, len({e["_MACHINE_ID"] for e in results}))


if __name__ == "__main__":
    unittest.main()
