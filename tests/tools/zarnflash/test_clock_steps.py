"""zarnflash's waits with the calendar clock set back or forward an hour while they run, as an
NTP step does: the real zarnflash and devsim run under libfaketime, whose offset file this test
rewrites once the wait has begun (the monotonic clock stays the system's own). Every wait keeps
its time on the monotonic clock and Ctrl-C is still heard at once.

One table, one ctest entry per wait (so that ctest -j overlaps them):
    python3 -m unittest -v test_clock_steps.ClockStepTest.test_answer_wait
"""
import datetime
import json
import os
import queue
import signal
import subprocess
import threading
import time

from flasher import (DEVSIM, FlasherTest, HANG_GUARD, INTERRUPTED, LINK, ZARNFLASH,
                     transfer)
import devsim_client  # noqa: E402 (flasher puts its folder on the path)

FAKETIME_LIBRARY = (os.environ.get("ZARN_FAKETIME_LIBRARY") or
                    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1")

BACK, FORWARD = -3600, +3600

# (the wait, the calendar's step, Ctrl-C in the middle of the wait, exit code)
#   answer     a device that goes silent after packet 2: the ten-second wait for packet 3's
#              answer ends the run as a link error
#   handshake  a device that gives no version reply, flashed with --require-version: the
#              two-second window ends the run as a refusal, a link error
#   watch      watch's wait for a device: one that appears after the step is flashed, and
#              only Ctrl-C ends watch
CASES = [
    ("answer", BACK, False, LINK),
    ("answer", FORWARD, False, LINK),
    ("answer", BACK, True, INTERRUPTED),
    ("answer", FORWARD, True, INTERRUPTED),
    ("handshake", BACK, False, LINK),
    ("handshake", FORWARD, False, LINK),
    ("handshake", BACK, True, INTERRUPTED),
    ("handshake", FORWARD, True, INTERRUPTED),
    ("watch", BACK, False, INTERRUPTED),
    ("watch", FORWARD, False, INTERRUPTED),
    ("watch", BACK, True, INTERRUPTED),
    ("watch", FORWARD, True, INTERRUPTED),
]

# How soon after SIGINT zarnflash must have ended, on this test's clock. It looks at the stop
# at least every 50 ms; the rest is room for a loaded two-core machine to schedule it and us.
HEARD_WITHIN = 3.0
# The answer wait is 10 s from the last acknowledged packet on zarnflash's clock; this test
# reads the packet-3 trace a little after it is written, hence a little less on ours.
ANSWER_WAIT_SEEN_AT_LEAST = 9.5
# The handshake window: 200 polls 10 ms apart after the version query.
WINDOW_MS = 2000
WINDOW_SEEN_AT_LEAST = 1.5
# A device that appears while watch waits is found at its next look (every 200 ms): this bound
# only tells such a look from an hour-long hold.
FOUND_WITHIN = 10.0
# The most a wait may take here, on either clock: against an hour-long hold, far beyond what a
# loaded machine needs.
ENDS_WITHIN = 25.0
# How far the calendar in zarnflash's event times may be from the offset in force: the times
# have whole seconds and are read a moment after they are written.
CALENDAR_SLACK = 60


def event_time(event):
    """An event's `time` (local ISO 8601 with its offset) in seconds since the epoch."""
    return datetime.datetime.strptime(event["time"], "%Y-%m-%dT%H:%M:%S%z").timestamp()


def maps_faketime(pid):
    with open("/proc/%d/maps" % pid) as f:
        return os.path.basename(FAKETIME_LIBRARY) in f.read()


class Calendar:
    """libfaketime's offset file, and the environment that makes a program follow it."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "calendar.offset")
        self.offset = 0
        self.set(0)

    def variables(self):
        return {"LD_PRELOAD": FAKETIME_LIBRARY, "FAKETIME_TIMESTAMP_FILE": self.path,
                "FAKETIME_NO_CACHE": "1", "DONT_FAKE_MONOTONIC": "1"}

    def env(self):
        return dict(os.environ, **self.variables())

    def set(self, seconds):
        # Replaced whole, so that a program reading it on each clock call never sees it empty.
        part = self.path + ".new"
        with open(part, "w") as f:
            f.write("%+d\n" % seconds)
        os.replace(part, self.path)
        self.offset = seconds


class Flasher:
    """zarnflash with --json, running: each event with this test's monotonic and calendar time
    when it was read."""

    def __init__(self, args, env, folder):
        self.stderr_path = os.path.join(folder, "zarnflash.err")
        with open(self.stderr_path, "w") as err:
            self.proc = subprocess.Popen([ZARNFLASH, *args], stdout=subprocess.PIPE, stderr=err,
                                         text=True, env=env)
        self.events = []
        self.ended_at = None
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self._lines.put((time.monotonic(), time.time(), line))
        self._lines.put(None)

    def wait_event(self, test, wanted, timeout=HANG_GUARD):
        """The first event not yet taken for which `wanted(event)` holds, with its monotonic
        time: (seconds, event). Fails the test when zarnflash ends or the time runs out."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                item = self._lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                test.fail("no such event in %.0f s:\n%s" % (timeout, self.text()))
            if item is None:
                self._lines.put(None)
                code = self.proc.wait(HANG_GUARD)
                test.fail("zarnflash ended first (exit %s):\n%s" % (code, self.text()))
            at, wall, line = item
            if not line.startswith("{"):
                continue
            event = dict(json.loads(line), _read_at=at, _wall=wall)
            self.events.append(event)
            if wanted(event):
                return at, event

    def wait(self, test, timeout):
        """Its exit code, once it has ended; every event read. Fails the test when it has not
        ended within `timeout` seconds."""
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            test.fail("zarnflash still runs after %.0f s:\n%s" % (timeout, self.text()))
        self.ended_at = time.monotonic()
        while True:
            item = self._lines.get(timeout=HANG_GUARD)
            if item is None:
                break
            at, wall, line = item
            if line.startswith("{"):
                self.events.append(dict(json.loads(line), _read_at=at, _wall=wall))
        return code

    def of(self, kind):
        return [e for e in self.events if e["event"] == kind]

    def text(self):
        with open(self.stderr_path) as f:
            return "\n".join(json.dumps(e) for e in self.events) + "\n" + f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


def trace_ms(events, starts):
    """zarnflash's own clock (`ms`) at its last trace line that starts with `starts`."""
    found = [e["ms"] for e in events if e["event"] == "trace" and e["line"].startswith(starts)]
    return found[-1] if found else None


class ClockStepTest(FlasherTest):

    def setUp(self):
        super().setUp()
        self.flashers = []
        # A test that does not move the calendar would pass without testing anything.
        self.assertTrue(os.path.exists(FAKETIME_LIBRARY),
                        FAKETIME_LIBRARY + " is missing (Debian faketime): "
                        "bash scripts/install-deps.sh")

    def tearDown(self):
        for f in self.flashers:
            f.stop()
        for d in self.devices:
            d.close()
        super().tearDown()

    # The table's rows for one wait, each on fresh devices, a fresh calendar and folder.
    def run_rows(self, wait):
        rows = [row for row in CASES if row[0] == wait]
        self.assertTrue(rows)
        for _, step, ctrl_c, code in rows:
            with self.subTest(wait=wait, step=step, ctrl_c=ctrl_c):
                self.tearDown()
                self.setUp()
                self.calendar = Calendar(self.dir)
                getattr(self, "check_" + wait)(step, ctrl_c, code)

    def test_answer_wait(self):
        self.run_rows("answer")

    def test_handshake_window(self):
        self.run_rows("handshake")

    def test_watch_wait(self):
        self.run_rows("watch")

    # Each program here runs under the calendar.

    def device(self, name, *args):
        # Through env(1), which becomes devsim: the same process, under the calendar.
        d = devsim_client.Devsim("/usr/bin/env", [
            *("%s=%s" % kv for kv in self.calendar.variables().items()),
            DEVSIM, "--repeat", *args], link=os.path.join(self.dir, "port-" + name),
            start_timeout=HANG_GUARD)
        self.devices.append(d)
        return d

    def zarnflash(self, *args):
        f = Flasher(["--json", *args], self.calendar.env(), self.dir)
        self.flashers.append(f)
        return f

    def step(self, seconds, flasher, devices):
        """Moves the calendar, once the wait has begun; both programs must carry libfaketime."""
        self.calendar.set(seconds)
        for pid, name in [(flasher.proc.pid, "zarnflash")] + [(d.proc.pid, "devsim")
                                                             for d in devices]:
            self.assertTrue(maps_faketime(pid), name + " runs without libfaketime")

    def interrupt(self, flasher, code, pause):
        """SIGINT `pause` seconds into the wait; zarnflash must end with `code` at once."""
        time.sleep(pause)
        self.assertIsNone(flasher.proc.poll(), "the wait ended before Ctrl-C:\n" + flasher.text())
        sent = time.monotonic()
        flasher.proc.send_signal(signal.SIGINT)
        self.assertEqual(code, flasher.wait(self, HEARD_WITHIN), flasher.text())
        self.assertLess(flasher.ended_at - sent, HEARD_WITHIN, flasher.text())

    def check_calendar(self, flasher):
        """zarnflash's first event has the true calendar, its last the stepped one: proof that
        libfaketime moved the calendar inside it."""
        for event, offset in ((flasher.events[0], 0), (flasher.events[-1], self.calendar.offset)):
            self.assertAlmostEqual(offset, event_time(event) - event["_wall"],
                                   delta=CALENDAR_SLACK,
                                   msg="the calendar in zarnflash is not offset by %+d s: %s"
                                   % (offset, event))

    def check_answer(self, step, ctrl_c, code):
        d = self.device("a", "--fault", "stop", "--fault-packet", "3")
        image = self.image("i.bin", 8000)
        z = self.zarnflash("flash", "--verbose", "--port", d.link, "--image", image)
        began, _ = z.wait_event(self, lambda e: e["event"] == "trace" and
                                e["line"].startswith("-> packet 3:"))
        self.step(step, z, [d])
        if ctrl_c:
            self.interrupt(z, code, 1.0)
            result = z.of("result")[-1]
            self.assertEqual("interrupted", result["class"], z.text())
            self.assertIn("interrupted at packet 3", result["message"])
            self.assertEqual(2048, result["bytes"])
        else:
            self.assertEqual(code, z.wait(self, ENDS_WITHIN), z.text())
            result = z.of("result")[-1]
            self.assertEqual("link-error", result["class"], z.text())
            self.assertIn("no answer from the device for 10 seconds at packet 3",
                          result["message"])
            # On zarnflash's clock: from the last ACK to the time-out's report.
            waited_ms = trace_ms(z.events, "report: link error") - trace_ms(z.events, "<- ACK")
            self.assertGreaterEqual(waited_ms, 10000, z.text())
            self.assertLess(waited_ms, ENDS_WITHIN * 1000, z.text())
            # On this test's clock, whatever zarnflash's says.
            self.assertGreaterEqual(z.ended_at - began, ANSWER_WAIT_SEEN_AT_LEAST, z.text())
            self.assertLess(z.ended_at - began, ENDS_WITHIN, z.text())
            self.assertEqual(1, result["stats"]["timeouts"])
        self.check_calendar(z)

    def check_handshake(self, step, ctrl_c, code):
        d = self.device("a", "--fault", "no-version-reply")
        z = self.zarnflash("flash", "--verbose", "--require-version", "--port", d.link,
                           "--image", self.image("i.bin", 8000))
        query = "-> 24 56 00 56 3F 3F"
        began, _ = z.wait_event(self, lambda e: e["event"] == "trace" and e["line"] == query)
        self.step(step, z, [d])
        if ctrl_c:
            self.interrupt(z, code, 0.3)
            result = z.of("result")[-1]
            self.assertEqual("interrupted", result["class"], z.text())
            self.assertIn("interrupted before the transfer began", result["message"])
        else:
            self.assertEqual(code, z.wait(self, ENDS_WITHIN), z.text())
            result = z.of("result")[-1]
            self.assertEqual("link-error", result["class"], z.text())
            self.assertIn("not flashed, as --require-version asks", result["message"])
            window_ms = trace_ms(z.events, "report: link error") - trace_ms(z.events, query)
            self.assertGreaterEqual(window_ms, WINDOW_MS, z.text())
            self.assertLess(window_ms, ENDS_WITHIN * 1000, z.text())
            self.assertGreaterEqual(z.ended_at - began, WINDOW_SEEN_AT_LEAST, z.text())
            self.assertLess(z.ended_at - began, ENDS_WITHIN, z.text())
        d.stop(ENDS_WITHIN)
        self.assertEqual(0, sum(s["download"] == "1" for s in d.seen), d.lines)
        self.check_calendar(z)

    def check_watch(self, step, ctrl_c, code):
        image = self.image("i.bin", 8000)
        z = self.zarnflash("watch", "--image", image, *self.ports())
        z.wait_event(self, lambda e: e["event"] == "info" and "waiting for devices" in e["message"])
        self.step(step, z, [])
        if ctrl_c:
            self.interrupt(z, code, 0.5)
            self.assertEqual([(0, 0)], [(s["devices"], s["failed"]) for s in z.of("summary")],
                             z.text())
        else:
            # A few of watch's looks under the stepped calendar before the device comes.
            time.sleep(0.5)
            d = self.device("a", "--verify", image)
            self.assertTrue(maps_faketime(d.proc.pid), "devsim runs without libfaketime")
            plugged = time.monotonic()
            found, _ = z.wait_event(self, lambda e: e["event"] == "found", FOUND_WITHIN)
            self.assertLess(found - plugged, FOUND_WITHIN, z.text())
            _, result = z.wait_event(self, lambda e: e["event"] == "result", ENDS_WITHIN)
            self.assertTrue(result["ok"], z.text())
            self.assertEqual(d.link, result["port"])
            self.interrupt(z, code, 0)
            self.assertEqual([(1, 0)], [(s["devices"], s["failed"]) for s in z.of("summary")],
                             z.text())
            d.stop(ENDS_WITHIN)
            self.assertEqual("1", transfer(d.seen)["verified"], d.lines)
        self.check_calendar(z)


if __name__ == "__main__":
    import unittest
    unittest.main()
