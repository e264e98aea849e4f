"""zarnflash's audit log (--log) when the disk lets it down, against simulated devices and real
file systems: a full disk (no room at all, room for part of a line) on a small tmpfs, a folder
turned read-only and a log removed or cut short mid-line while the station runs, zarnflash
killed at random moments while it writes; and, read from its system calls, that each line is
flushed to the disk before its result is shown."""
import json
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from flasher import (FlasherTest, HANG_GUARD, INTERRUPTED, OK, USAGE, Reader, ZARNFLASH,
                     zarnflash)

HERE = os.path.dirname(os.path.abspath(__file__))
PRIVATE_JOURNAL = os.path.join(os.path.dirname(HERE), "packages", "private_journal.sh")
# What zarnflash says about its audit log carries this MESSAGE_ID in the journal.
AUDIT_LOG_MESSAGE_ID = "02f70e0346554454aadf1614653bac3d"
PAGE = os.sysconf("SC_PAGE_SIZE")


def log_lines(test, path):
    """The log's objects, one a line; fails unless it holds whole lines of JSON only."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    test.assertTrue(not data or data.endswith(b"\n"), "a line cut short: %r" % data[-80:])
    objects = []
    for line in data.decode().splitlines():
        try:
            objects.append(json.loads(line))
        except ValueError:
            test.fail("not one JSON object: %r" % line)
    return objects


def assert_next_update_verified(test, device):
    """The device's next update (probes aside) took the whole image, byte for byte."""
    s = device.update_summary(HANG_GUARD)
    test.assertTrue(s, device.out)
    test.assertEqual(("1", "1"), (s["completed"], s["verified"]), device.out)


def results_in(objects):
    return [o for o in objects if o.get("event") == "result"]


def run_quietly(*argv):
    return subprocess.run(argv, capture_output=True, text=True)


def has_mount_namespace():
    return os.geteuid() == 0 and run_quietly("unshare", "-m", "true").returncode == 0


def note_line(length):
    """A JSON line of `length` bytes (at least 12) that is no result: another writer's."""
    return json.dumps({"note": "x" * (length - 12)}, separators=(",", ":")) + "\n"


class Tmpfs:
    """A tmpfs of `pages` pages mounted for the test (apart from its folder, which is removed
    before the mount goes); the test is skipped where mounting is refused (not root, a
    container without CAP_SYS_ADMIN)."""

    def __init__(self, test, pages):
        self.folder = tempfile.mkdtemp(prefix="zarnflash-disk-")
        test.addCleanup(os.rmdir, self.folder)
        r = run_quietly("mount", "-t", "tmpfs", "-o", "size=%d" % (pages * PAGE), "tmpfs", self.folder)
        if r.returncode != 0:
            test.skipTest("cannot mount a tmpfs: " + r.stderr.strip())
        test.addCleanup(run_quietly, "umount", "-l", self.folder)

    def fill(self, log=None):
        """Takes every free page: a file grows only within its last page from now on. A `log`
        given is first padded with a line up to its page's end, so that it has no room left."""
        if log:
            room = -os.path.getsize(log) % PAGE
            with open(log, "a") as f:
                f.write(note_line(room if room >= 12 else room + PAGE))
        with open(os.path.join(self.folder, "filler"), "wb", buffering=0) as f:
            for chunk in (PAGE, 1):
                try:
                    while f.write(b"\0" * chunk):
                        pass
                except OSError:
                    pass

    def read_only(self):
        r = run_quietly("mount", "-o", "remount,ro", self.folder)
        assert r.returncode == 0, r.stderr


class FullDiskTest(FlasherTest):
    """flash --all with two devices onto a full disk: each device's result stands as shown, the
    lines that could not be written are said and absent (never half there), and the run exits 2
    instead of 0."""

    # (name, room for the log's lines in line lengths, output mode, results the log keeps,
    #  words the failure says)
    CASES = [
        ("no room for a line", 0, "--plain", 0, "no space left on device"),
        ("room for a line and a half", 1.5, "--json", 1, "the disk took "),
    ]

    def test_lines_that_do_not_fit_are_absent_and_said(self):
        image = self.image("i.bin", 8 * 1024)
        devices = [self.device(n, "--verify", image) for n in "ab"]
        # A line's length here, from a run onto a roomy disk.
        scratch = os.path.join(self.dir, "scratch.jsonl")
        run = zarnflash("flash", "--all", "--quiet", "--log", scratch, "--image", image, *self.ports())
        self.assertEqual(OK, run.code, run.stderr)
        for d in devices:
            assert_next_update_verified(self, d)
        with open(scratch, "rb") as f:
            length = max(len(l) for l in f.read().splitlines(keepends=True))
        for number, (name, room, mode, kept, words) in enumerate(self.CASES):
            with self.subTest(name):
                disk = Tmpfs(self, 16)
                log = os.path.join(disk.folder, "audit.jsonl")
                # An earlier line fills the log's last page but for the room given.
                earlier = [note_line(PAGE - int(room * length))] if room else []
                with open(log, "w") as f:
                    f.writelines(earlier)
                disk.fill()
                run = zarnflash("flash", "--all", mode, "--log", log, "--image", image, *self.ports())
                said = run.stdout + run.stderr
                self.assertEqual(USAGE, run.code, said)
                missed = 2 - kept
                # Said at each line, and once more at the end with the count.
                self.assertEqual(missed, said.count("AUDIT LOG FAILED"), said)
                self.assertEqual(missed + 1, said.count(words), said)
                self.assertIn("misses %d of 2 results" % missed, said)
                if mode == "--json":
                    # The devices' results stand; the log's failures are errors of exit code 2.
                    self.assertEqual([True, True], [e["ok"] for e in run.of("result")])
                    self.assertEqual([USAGE] * (missed + 1), [e["exit_code"] for e in run.of("error")])
                else:
                    self.assertEqual(2, run.stdout.count(": done,"), said)
                objects = log_lines(self, log)
                self.assertEqual([json.loads(l) for l in earlier], objects[:len(earlier)])
                self.assertEqual(kept, len(results_in(objects)), objects)
                self.assertTrue(all(r["ok"] for r in results_in(objects)))
                for d in devices:
                    assert_next_update_verified(self, d)


# The end of a line as a writer cut short leaves it.
TORN = '{"bytes":1021808,"class":"ok","duration'


class StationTroubleTest(FlasherTest):
    """watch --journal, its log on a tmpfs, in trouble between two devices: what it says (on
    stderr and in the same words to the journal), whether it takes the next device, and what
    the log holds after. With a mount namespace the station runs beside a journald of its own."""

    # (name, what befalls the log after the first device, watch's options, the station stops,
    #  words said, the ports whose results the log holds at the end)
    CASES = [
        ("a folder turned read-only", "read-only", [], True,
         ["AUDIT LOG FAILED: cannot open", "read-only file system", "takes no more devices"],
         "a"),
        ("a full disk, told to go on", "full", ["--continue-without-log"], False,
         ["AUDIT LOG FAILED: cannot write", "no space left on device"], "a"),
        ("the log removed", "removed", [], False,
         ["was gone (removed or moved away", "a new one is started with the result of"], "bc"),
        ("the log cut short mid-line", "torn", [], False,
         ["ended in %d bytes of a line cut short" % len(TORN), "taken off before the result of"],
         "abc"),
    ]

    def station(self, trouble, options, stops):
        """Runs the station, brings devices a and b (and c, where it goes on), with the
        trouble between a and b; returns the exit code, all it said, the log's path, the
        devices and the journal's folder (None without a journald)."""
        disk = Tmpfs(self, 64)
        log = os.path.join(disk.folder, "audit.jsonl")
        image = self.image("i-%s.bin" % trouble, 8 * 1024)
        ports = os.path.join(self.dir, "port-%s-*" % trouble)
        command = [ZARNFLASH, "--plain", "--log", log, "watch", "--journal", *options,
                   "--image", image, "--ports", ports]
        journal = None
        if has_mount_namespace():
            journal = os.path.join(self.dir, "journal-" + trouble)
            command = ["unshare", "-m", "--propagation", "private", "bash", PRIVATE_JOURNAL,
                       journal, *command]
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        out = Reader(proc)
        devices = []

        def plug(letter):
            devices.append(self.device("%s-%s" % (trouble, letter), "--verify", image))
            out.wait_for(self, "port-%s-%s: done" % (trouble, letter))

        try:
            out.wait_for(self, "waiting for devices")
            plug("a")
            if trouble == "read-only":
                disk.read_only()
            elif trouble == "full":
                disk.fill(log)
            elif trouble == "removed":
                os.unlink(log)
            elif trouble == "torn":
                with open(log, "a") as f:
                    f.write(TORN)
            plug("b")
            if stops:
                proc.wait(timeout=HANG_GUARD)
            else:
                plug("c")
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM if journal else signal.SIGINT)
        proc.wait(timeout=HANG_GUARD)
        # Read through the same buffered stream the reader used: communicate() with a time-out
        # reads the pipe beneath it and would miss what the reader's buffer already holds.
        rest = proc.stdout.read()
        proc.stdout.close()
        return proc.returncode, out.text + rest, log, devices, journal

    def test_what_the_station_says_and_keeps(self):
        for name, trouble, options, stops, words, kept in self.CASES:
            with self.subTest(name):
                code, said, log, devices, journal = self.station(trouble, options, stops)
                self.assertEqual(USAGE if stops else INTERRUPTED, code, said)
                for w in words:
                    self.assertIn(w, said)
                if stops:
                    # It ended by itself, no Ctrl-C needed, saying why.
                    self.assertIn("2 devices, 2 succeeded, 0 failed", said)
                    self.assertIn("--continue-without-log", said)
                results = results_in(log_lines(self, log))
                self.assertEqual([(letter, True) for letter in kept],
                                 [(r["port"][-1], r["ok"]) for r in results])
                for d in devices:
                    self.assertEqual("1", d.transfer()["verified"], d.out)
                if journal:
                    self.assert_journal_says_the_same(journal, said, critical=stops or
                                                      trouble == "full")

    def assert_journal_says_the_same(self, journal, said, critical):
        r = run_quietly("journalctl", "-D", os.path.join(journal, "journal"), "-o", "json",
                        "MESSAGE_ID=" + AUDIT_LOG_MESSAGE_ID)
        self.assertEqual(0, r.returncode, r.stderr)
        entries = [json.loads(l) for l in r.stdout.splitlines()]
        about_log = re.findall(r"^zarnflash: (?:warning: )?((?:AUDIT LOG FAILED|the station takes no "
                               r"more devices|the audit log ).*)$", said, re.M)
        self.assertTrue(about_log, said)
        self.assertEqual(sorted(about_log), sorted(e["MESSAGE"] for e in entries))
        self.assertEqual({"zarnflash"}, {e["SYSLOG_IDENTIFIER"] for e in entries})
        self.assertEqual(critical, any(e["PRIORITY"] == "2" for e in entries), entries)


class KilledWriterTest(FlasherTest):
    """zarnflash killed (SIGKILL) at random moments while flash --all writes its lines: after
    each kill the log holds whole JSON lines only, and every device it names as ok was
    verified by its simulator."""

    RUNS = 100
    DEVICES = "abcd"

    def test_every_line_whole_and_every_ok_verified(self):
        image = self.image("i.bin", 4 * 1024)
        devices = {"port-" + n: self.device(n, "--verify", image) for n in self.DEVICES}
        log = os.path.join(self.dir, "audit.jsonl")
        command = [ZARNFLASH, "flash", "--all", "--skip-silent", "--quiet", "--log", log,
                   "--image", image, *self.ports()]
        # How long a whole run takes here: the kills fall anywhere up to a little beyond it.
        start = time.monotonic()
        self.assertEqual(OK, subprocess.run(command).returncode)
        whole = time.monotonic() - start
        for d in devices.values():
            assert_next_update_verified(self, d)
        # A failure names its seed: ZARN_KILL_SEED=that seed runs the same kills again.
        seed = os.environ.get("ZARN_KILL_SEED", str(time.time_ns()))
        with self.subTest(seed=seed):
            self.kill_runs(command, log, devices, whole, random.Random(seed))

    def kill_runs(self, command, log, devices, whole, rng):
        seen = len(log_lines(self, log))
        verified = {port: 0 for port in devices}
        ok_lines = {port: 0 for port in devices}
        for _ in range(self.RUNS):
            proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, whole * 1.2))
            proc.kill()
            proc.wait(timeout=HANG_GUARD)
            objects = log_lines(self, log)
            for r in results_in(objects[seen:]):
                if r["ok"]:
                    ok_lines[os.path.basename(r["port"])] += 1
            seen = len(objects)
            # Each ok the log holds is an update its device verified: its summary comes,
            # however late the device prints it.
            for port, d in devices.items():
                while verified[port] < ok_lines[port]:
                    s = d.update_summary(HANG_GUARD)
                    self.assertIsNotNone(s, d.out)
                    verified[port] += s["verified"] == "1" and s["completed"] == "1"
        # The kills fell both before and after results.
        self.assertGreater(sum(ok_lines.values()), 0, "no kill came after a result")
        self.assertLess(sum(ok_lines.values()), self.RUNS * len(devices), "no kill cut a run short")


@unittest.skipUnless(shutil.which("strace"), "strace (scripts/install-deps.sh) reads the calls")
class FlushOrderTest(FlasherTest):
    """Read from zarnflash's own system calls: a new log's folder is flushed once the file is
    made, each line is written in one call and its data flushed before the result is shown."""

    def test_each_line_is_flushed_before_its_result_is_shown(self):
        d = self.device("a")
        log = os.path.join(self.dir, "new", "audit.jsonl")
        os.makedirs(os.path.dirname(log))
        trace = os.path.join(self.dir, "calls")
        r = subprocess.run(["strace", "-f", "-qq", "-s", "4096", "-o", trace, "-e",
                            "trace=openat,write,fdatasync,fsync,close", ZARNFLASH, "flash", "--plain",
                            "--log", log, "--port", d.link, "--image", self.image("i.bin", 3000)],
                           capture_output=True, text=True, timeout=HANG_GUARD)
        if "ptrace" in r.stderr and r.returncode != OK:
            self.skipTest("ptrace refused: " + r.stderr.strip())
        self.assertEqual(OK, r.returncode, r.stderr)
        # One call a line, where it ended: a call another thread's cut in two ("fdatasync(3
        # <unfinished ...>", later "<... fdatasync resumed>) = 0") is joined again there.
        calls, pending = [], {}
        with open(trace) as f:
            for l in f.read().splitlines():
                pid, call = l.split(None, 1)
                if call.endswith(" <unfinished ...>"):
                    pending[pid] = call[:-len(" <unfinished ...>")]
                elif call.startswith("<... "):
                    calls.append(pending.pop(pid, "") + call.split(" resumed>", 1)[1])
                else:
                    calls.append(call)

        def first(pattern, after=-1):
            for i in range(after + 1, len(calls)):
                m = re.match(pattern, calls[i])
                if m:
                    return i, m
            self.fail("no %s after call %d in:\n%s" % (pattern, after, "\n".join(calls)))

        made, m = first(r'openat\(AT_FDCWD, "%s", [^)]*O_CREAT\|O_EXCL[^)]*\)\s*= (\d+)' % re.escape(log))
        folder, m = first(r'openat\(AT_FDCWD, "%s", [^)]*O_DIRECTORY[^)]*\)\s*= (\d+)'
                          % re.escape(os.path.dirname(log)), made)
        first(r"fsync\(%s\)\s*= 0" % m.group(1), folder)
        opened, m = first(r'openat\(AT_FDCWD, "%s", [^)]*\)\s*= (\d+)' % re.escape(log), folder)
        fd = m.group(1)
        line, _ = first(r'write\(%s, "\{.*\\n", (\d+)\)\s*= \1' % fd, opened)
        flushed, _ = first(r"fdatasync\(%s\)\s*= 0" % fd, line)
        shown, _ = first(r'write\([12], "zarnflash: %s: done' % re.escape(d.link), -1)
        self.assertLess(flushed, shown, "the result was shown before its line was on the disk")
        with open(log) as f:
            self.assertEqual(1, len(results_in(map(json.loads, f))))


if __name__ == "__main__":
    unittest.main()
