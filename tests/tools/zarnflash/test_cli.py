"""zarnflash against simulated devices on real ptys: list, flash, --all, watch, the failure
classes with their exit codes and sentences, JSON events and the audit log, progress on a
terminal and in a pipe, Ctrl-C and hang-ups."""
import fcntl
import hashlib
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time
import unittest

from flasher import (DEVSIM, FlasherTest, HANG_GUARD, INTERRUPTED, LINK, NO_DEVICE, OK, PORT, READ,
                 REJECTED, Reader, SAMPLE, SIZE, USAGE, ZARNFLASH, zarnflash)


class ListTest(FlasherTest):
    def test_one_and_three_devices_with_their_versions(self):
        self.device("a", "--major", "2", "--minor", "5")
        run = zarnflash("list", "--json", *self.ports())
        self.assertEqual(OK, run.code, run.stderr)
        devices = run.of("device")
        self.assertEqual(1, len(devices))
        self.assertEqual({"major": 2, "minor": 5, "text": "V2.05"}, devices[0]["firmware"])
        self.assertEqual(1, devices[0]["size_code"])

        self.device("b", "--major", "3", "--minor", "1", "--size-code", "2")
        self.device("c", "--major", "2", "--minor", "10", "--size-code", "3")
        run = zarnflash("list", *self.ports())
        self.assertEqual(OK, run.code, run.stderr)
        lines = sorted(run.stdout.splitlines())
        self.assertEqual(3, len(lines), run.stdout)
        self.assertIn("firmware V2.05  flash size code 1", lines[0])
        self.assertIn("firmware V3.01  flash size code 2", lines[1])
        self.assertIn("firmware V2.10  flash size code 3", lines[2])

    def test_a_port_that_never_answers_is_no_device(self):
        self.device("quiet", "--fault", "silent")
        run = zarnflash("list", *self.ports())
        self.assertEqual(NO_DEVICE, run.code)
        self.assertIn("no device found", run.stderr)

    def test_a_held_port_is_listed_as_busy_with_its_holder(self):
        d = self.device("held")
        import fcntl
        fd = os.open(d.pty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            run = zarnflash("list", *self.ports())
        finally:
            os.close(fd)
        self.assertIn("busy", run.stdout + run.stderr)
        # The holder is named once, in the advice.
        self.assertEqual(1, (run.stdout + run.stderr).count("(pid %d)" % os.getpid()),
                         run.stdout + run.stderr)


class OneUpdateTest(FlasherTest):
    """devsim in its default mode serves one update: probes before it (list, --all's search)
    leave that update to the flash."""

    def test_probes_do_not_use_up_a_one_update_device(self):
        image = self.image("i.bin", 20000)
        for steps in ([["list"], ["flash", "--all"]], [["list"], ["list"], ["flash", "--all"]]):
            with self.subTest(steps=steps):
                devices = [self.device("%s%d" % (n, len(self.devices)), "--verify", image,
                                       repeat=False) for n in "ab"]
                for step in steps:
                    run = zarnflash(*step, "--image", image, *self.ports()) if step[0] == "flash" \
                        else zarnflash(*step, *self.ports())
                    self.assertEqual(OK, run.code, run.stdout + run.stderr)
                for d in devices:
                    d.proc.wait(timeout=HANG_GUARD)
                    self.assertEqual(0, d.proc.returncode, d.stop())
                    self.assertEqual("1", d.transfer()["verified"])
                self.devices = []
                subprocess.run(["rm", "-f", *[d.link for d in devices]])


class FlashTest(FlasherTest):
    def test_built_in_image_goes_across_byte_for_byte(self):
        d = self.device("a", "--verify", SAMPLE)
        run = zarnflash("flash", *self.ports())
        self.assertEqual(OK, run.code, run.stderr)
        s = d.transfer()
        self.assertEqual("1", s["verified"], d.out)
        self.assertIn("done, 1021808 bytes", run.stdout)

    def test_image_file_goes_across(self):
        image = self.image("small.bin", 5000)
        d = self.device("a", "--verify", image)
        run = zarnflash("flash", "--port", d.link, "--image", image)
        self.assertEqual(OK, run.code, run.stderr)
        self.assertEqual("1", d.transfer()["verified"])

    def test_a_restart_by_the_device_is_said_in_words(self):
        image = self.image("i.bin", 8000)
        d = self.device("a", "--verify", image, "--fault", "restart", "--fault-packet", "3")
        run = zarnflash("flash", "--port", d.link, "--image", image)
        self.assertEqual(OK, run.code, run.stderr)
        self.assertIn("the device started the transfer over", run.stdout)
        self.assertIn("0 NAKs, 1 restart\n", run.stdout)
        s = d.transfer()
        self.assertEqual(("1", "1"), (s["fired"], s["verified"]))

    def test_verbose_traces_frames_and_answers_but_never_whole_packets(self):
        d = self.device("a")
        run = zarnflash("flash", "--verbose", "--port", d.link, "--image", self.image("i.bin", 2500))
        self.assertEqual(OK, run.code, run.stderr)
        trace = run.stderr.splitlines()
        self.assertTrue(any(l.endswith("-> 24 56 00 56 3F 3F") for l in trace), run.stderr)
        self.assertTrue(any("<- ACK" in l for l in trace))
        self.assertTrue(any("-> packet 3: head 02, sequence 3, CRC " in l for l in trace))
        self.assertLess(max(len(l) for l in trace), 160)

    def test_two_devices_without_port_are_refused(self):
        self.device("a")
        self.device("b")
        run = zarnflash("flash", *self.ports())
        self.assertEqual(NO_DEVICE, run.code)
        self.assertIn("found 2 devices", run.stderr)
        self.assertIn("--all", run.stderr)
        for d in self.devices:
            self.assertEqual(0, sum(s["download"] == "1" for s in d.stop()))

    def test_all_flashes_three_at_once_and_one_failure_disturbs_none(self):
        image = self.image("image.bin", 40 * 1024)
        good = [self.device(n, "--verify", image) for n in ("a", "c")]
        bad = self.device("b", "--verify", image, "--fault", "cancel", "--fault-packet", "5")
        log = os.path.join(self.dir, "audit.jsonl")
        run = zarnflash("flash", "--all", "--json", "--log", log, "--image", image, *self.ports())
        self.assertEqual(REJECTED, run.code, run.stdout + run.stderr)
        with open(log) as f:
            audit = sorted((os.path.basename(e["port"]), e["ok"]) for e in map(json.loads, f))
        self.assertEqual([("port-a", True), ("port-b", False), ("port-c", True)], audit)
        results = {os.path.basename(e["port"]): e for e in run.of("result")}
        self.assertEqual({"port-a", "port-b", "port-c"}, set(results))
        self.assertTrue(results["port-a"]["ok"])
        self.assertTrue(results["port-c"]["ok"])
        self.assertEqual("rejected", results["port-b"]["class"])
        for d in good:
            self.assertEqual("1", d.transfer()["verified"])
        s = bad.transfer()
        self.assertEqual("1", s["fired"])
        self.assertEqual("0", s["completed"])


# In a device's devsim arguments: its pty's rate is locked (TIOCSLCKTRMIOS, root only) for
# the run, so that the kernel keeps the rate it has whatever an opener asks for.
LOCKED_RATE = "<rate locked>"


def lock_rate(path):
    """Locks the rate bits of the terminal `path` as they are; returns the descriptor that
    keeps the lock alive (close it to end it)."""
    tiocslcktrmios, cbaud, ibshift = 0x5457, 0o010017, 16
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    locked = struct.pack("IIIIB19sII", 0, 0, cbaud | cbaud << ibshift, 0, 0, b"\0" * 19, 0, 0)
    fcntl.ioctl(fd, tiocslcktrmios, locked)
    return fd


class SentenceTest(FlasherTest):
    """What zarnflash says to a command line that cannot be carried out as given, by table:
    its exit code, words it must say and words it must not, and whether the device was left
    untouched (no version query reached it)."""

    # (name, devices: name -> devsim arguments (LOCKED_RATE among them locks its pty's rate),
    #  the command line, where {a} is device a's link, {b} device b's, {target} device a's pty,
    #  {dir} the test folder, {image} a 5000-byte image, {empty} an empty file, {noise} a file
    #  whose bytes 8 to 11 are no database version, {big} one a byte larger than any flash;
    #  code, said, not said, the devices untouched)
    CASES = [
        # Each class of failure, with the sentence that says what happened.
        ("no device behind the patterns", {}, ["flash", "--ports", "{dir}/none-*"], NO_DEVICE,
         ["no device found"], ["done,"], True),
        ("an absent port", {}, ["flash", "--port", "{dir}/absent"], PORT,
         ["cannot open", "absent"], ["done,"], True),
        ("a plain file as the port", {}, ["flash", "--port", "{image}"], PORT,
         ["cannot open", "not a terminal"], ["done,"], True),
        ("a garbage answer", {"a": ["--fault", "garbage", "--fault-packet", "3"]},
         ["flash", "--port", "{a}", "--image", "{image}"], LINK, ["packet 3", "0x55"], ["done,"],
         False),
        ("an image that is a folder", {"a": []}, ["flash", "--port", "{a}", "--image", "{dir}"],
         READ, ["folder"], ["done,"], True),
        ("a refused download command", {"a": ["--fault", "nak-download"]},
         ["flash", "--port", "{a}", "--image", "{image}"], REJECTED,
         ["refused the download command"], ["done,"], False),
        ("an image larger than any flash", {"a": []},
         ["flash", "--port", "{a}", "--image", "{big}"], SIZE, ["16773120"], ["done,"], True),
        ("a device of an unknown flash size", {"a": ["--size-code", "0"]},
         ["flash", "--port", "{a}", "--image", "{image}"], SIZE, ["flash size code"], ["done,"],
         False),
        ("a baud that is not a number", {"a": []}, ["flash", "--baud", "abc", "--port", "{a}"],
         USAGE, ['--baud takes a line speed', '"abc" is not one'], ["not in range"], True),
        ("a baud of 0", {"a": []}, ["flash", "--baud", "0", "--port", "{a}"],
         USAGE, ['"0" is not one'], [], True),
        ("a baud the line keeps out", {"a": [LOCKED_RATE]},
         ["flash", "--baud", "12345", "--port", "{a}", "--image", "{image}"],
         USAGE, ["{a} does not take 12345 baud: the line keeps ",
                 "Give --baud a rate this port takes."],
         ["line settings", "not the device's port", "cannot open"], True),
        ("a baud without a standard constant", {"a": []},
         ["flash", "--baud", "12345", "--port", "{a}", "--image", "{image}"],
         OK, [], ["line settings", "not the device's port"], False),
        ("the same port twice", {"a": []}, ["flash", "--port", "{a}", "--port", "{a}"],
         USAGE, ["names the same device", "name each device once"], ["busy"], True),
        ("a link and its target", {"a": []}, ["flash", "--port", "{a}", "--port", "{target}"],
         USAGE, ["names the same device", "name each device once"], ["busy"], True),
        ("an audit log in a missing folder", {"a": []},
         ["flash", "--log", "{dir}/missing/audit.jsonl", "--port", "{a}"],
         USAGE, ["cannot keep the audit log", "nothing was flashed"], ["done,"], True),
        ("an audit log that is a folder", {"a": []}, ["flash", "--log", "{dir}", "--port", "{a}"],
         USAGE, ["cannot keep the audit log", "nothing was flashed"], ["done,"], True),
        ("an audit log that is a device", {"a": []},
         ["flash", "--log", "/dev/full", "--port", "{a}"],
         USAGE, ["/dev/full is not a regular file", "nothing was flashed"], ["done,"], True),
        ("--require-version and a device without a version reply",
         {"a": ["--fault", "no-version-reply"]},
         ["flash", "--require-version", "--port", "{a}", "--image", "{image}"],
         LINK, ["not flashed, as --require-version asks"], ["older loader"], False),
        ("list --help's example", {}, ["list", "--help"], OK, ["--ports"], ["/dev/pts/*"],
         True),
        ("flash --help's example", {}, ["flash", "--help"], OK, ["--ports"], ["/dev/pts/*"],
         True),
        ("a word that is no subcommand", {}, ["frobnicate"], USAGE,
         ["zarnflash: frobnicate is not a subcommand", "list, flash, watch, info and doctor"],
         ["A subcommand is required"], True),
        ("no subcommand", {}, [], USAGE,
         ["zarnflash: name a subcommand: list, flash, watch, info or doctor"],
         ["A subcommand is required"], True),
        ("an image that does not exist", {"a": []},
         ["flash", "--port", "{a}", "--image", "{dir}/none.bin"], READ,
         ["zarnflash: cannot open {dir}/none.bin: no such file or directory."], [], True),
        ("a --trusted-key file that is not there", {"a": []},
         ["flash", "--port", "{a}", "--image", "{image}", "--trusted-key", "{dir}/none.pub"],
         USAGE, ["zarnflash: --trusted-key {dir}/none.pub: cannot open",
                 "give an OpenSSH public key file"], ["done,"], True),
        ("a --trusted-key file that holds no ssh-ed25519 key", {"a": []},
         ["flash", "--port", "{a}", "--image", "{image}", "--trusted-key", "{keys}"],
         USAGE, ["--trusted-key {keys}, line 2: a key of type ssh-rsa, where only ssh-ed25519 keys "
                 "are taken"], ["done,"], True),
        ("a --sha256 that is no SHA-256", {"a": []}, ["flash", "--port", "{a}", "--sha256", "abc"],
         USAGE, ["--sha256 takes a SHA-256 in 64 hex digits", "not abc."], ["done,"], True),
        ("an option that does not exist", {"a": []}, ["flash", "--no-such", "--port", "{a}"],
         USAGE, ["zarnflash: The following argument was not expected: --no-such"], [], True),
        ("a folder as the port", {}, ["flash", "--port", "{dir}"], PORT,
         ["no serial port", "check the port's name"], ["replug"], True),
        ("a name too long for a path", {}, ["flash", "--port", "{dir}/" + "x" * 5000], PORT,
         ["file name too long", "check the port's name"], [], True),
        ("a long path kept whole with its reason", {},
         ["flash", "--port", "{dir}/" + "/".join(["folder"] * 500) + "/tty"], PORT,
         ["/".join(["folder"] * 500) + "/tty: no such file", "check the cable"], [], True),
        ("list with a port that does not answer", {"a": [], "b": ["--fault", "silent"]},
         ["list", "--ports", "{dir}/port-*"],
         OK, ["port-b  no answer", "port-a  firmware V2.05"], [], False),
        ("--all with a port that does not answer", {"a": [], "b": ["--fault", "silent"]},
         ["flash", "--all", "--ports", "{dir}/port-*", "--image", "{image}"],
         NO_DEVICE, ["port-b: no answer", "nothing was flashed", "--skip-silent"], ["done,"],
         False),
        ("info of a file without a database version", {}, ["info", "{noise}"], OK,
         ["database version  none recognised: bytes 8 to 11 hold d8 7d 62 eb (3949100504, "
          "signed -345866792), which is no date YYYYMMDD"], ["version  -345866792"], True),
        ("info of the built-in image", {}, ["info"], OK,
         ["database version  20180911\n"], ["none"], True),
        ("info of an empty file", {}, ["info", "{empty}"], SIZE,
         ["fits size codes   none", "zarnflash: {empty} is empty: there is nothing to write."],
         ["(up to"], True),
        ("flash of an empty file, as info says", {"a": []},
         ["flash", "--port", "{a}", "--image", "{empty}"], SIZE,
         ["zarnflash: {empty} is empty: there is nothing to write."], [], True),
        ("--all --skip-silent with a port that does not answer",
         {"a": [], "b": ["--fault", "silent"]},
         ["flash", "--all", "--skip-silent", "--ports", "{dir}/port-*", "--image", "{image}"],
         OK, ["port-a: done,"], [], False),
    ]

    def test_what_each_command_line_says(self):
        for name, devices, command, code, said, not_said, untouched in self.CASES:
            with self.subTest(name):
                if any(LOCKED_RATE in args for args in devices.values()) and os.geteuid() != 0:
                    self.skipTest("needs root, to lock a terminal's rate")
                self.tearDown()
                self.setUp()
                made = {k: self.device(k, *[a for a in args if a != LOCKED_RATE])
                        for k, args in devices.items()}
                locks = [lock_rate(made[k].pty) for k, args in devices.items()
                         if LOCKED_RATE in args]
                noise = self.image("noise.bin", 5000, version=3949100504)
                big = os.path.join(self.dir, "big.bin")
                with open(big, "wb") as f:
                    f.truncate(16 * 1024 * 1024 - 4096 + 1)
                keys = os.path.join(self.dir, "keys.pub")
                with open(keys, "w") as f:
                    f.write("# a lab's keys\nssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ== lab\n")
                fields = {"dir": self.dir, "image": self.image("i.bin", 5000), "keys": keys,
                          "empty": self.image("empty.bin", 0), "noise": noise, "big": big}
                fields.update({k: d.link for k, d in made.items()})
                if "a" in made:
                    fields["target"] = made["a"].pty
                try:
                    run = zarnflash(*[c.format(**fields) for c in command])
                finally:
                    for fd in locks:
                        os.close(fd)
                text = run.stdout + run.stderr
                self.assertEqual(code, run.code, text)
                for words in said:
                    self.assertIn(words.format(**fields), text)
                for words in not_said:
                    self.assertNotIn(words, text)
                if untouched:
                    for d in made.values():
                        self.assertFalse([u for u in d.stop() if u.get("query") == "1"], d.out)

    def test_a_device_that_restarts_for_ever_is_a_link_error(self):
        # The sentence as the rows check theirs, and the device's own count of restarts.
        d = self.device("a", "--fault", "restart", "--fault-packet", "2", "--fault-count", "100")
        run = zarnflash("flash", "--port", d.link, "--image", self.image("i.bin", 5000))
        self.assertEqual(LINK, run.code, run.stdout + run.stderr)
        self.assertIn("started the transfer over 10 times", run.stderr)
        self.assertNotIn("done,", run.stdout)
        self.assertEqual("10", d.transfer()["restarts"])


class VersionTest(FlasherTest):
    def test_no_version_reply_warns_and_require_version_refuses(self):
        image = self.image("i.bin", 3000)
        d = self.device("a", "--fault", "no-version-reply", "--verify", image)
        run = zarnflash("flash", "--port", d.link, "--image", image)
        self.assertEqual(OK, run.code, run.stderr)
        self.assertIn("warning", run.stderr)
        self.assertIn("no valid version reply", run.stderr)
        self.assertEqual("0x1B0000", d.transfer()["address"])

        d = self.device("b", "--fault", "no-version-reply")
        run = zarnflash("flash", "--json", "--require-version", "--port", d.link, "--image", image)
        self.assertEqual(LINK, run.code)
        # No warning that the image goes to the older loader's address: it goes nowhere.
        self.assertEqual([], run.of("warning"))
        self.assertIn("--require-version", run.of("result")[0]["message"])
        self.assertEqual(0, sum(s["download"] == "1" for s in d.stop()))

    def test_a_reply_split_over_two_reads_gets_the_current_address(self):
        image = self.image("i.bin", 3000)
        d = self.device("a", "--fault", "split-reply", "--verify", image)
        run = zarnflash("flash", "--port", d.link, "--image", image)
        self.assertEqual(OK, run.code, run.stderr)
        self.assertNotIn("no valid version reply", run.stderr)
        s = d.transfer()
        self.assertEqual(("0x1000", "1", "1"), (s["address"], s["verified"], s["fired"]), d.out)


class DoctorTest(FlasherTest):
    # doctor as a user who is not root, against a port of root's in the mode given: (mode,
    # exit code, words said, words not said). Its first line names zarnflash's build; every
    # line after it but the host's own checks names the port; a group that may not use the port
    # is no advice to join it; holders this user cannot see are not said to be none.
    OTHER_USER = [
        (0o600, PORT, ["joining the group would not help", "run as the port's owner (root)",
                       "hidden from this user"], ["usermod", "no process holds it"]),
        (0o666, OK, ["this user may open", "hidden from this user"],
         ["PROBLEM", "no process holds it"]),
    ]

    def test_what_doctor_says_to_another_user(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            self.skipTest("needs root, to run doctor as another user")
        d = self.device("a")
        os.chmod(self.dir, 0o755)
        for mode, code, said, not_said in self.OTHER_USER:
            with self.subTest(mode=oct(mode)):
                os.chmod(d.pty, mode)
                proc = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup",
                                       "--clear-groups", ZARNFLASH, "doctor", *self.ports()],
                                      capture_output=True, text=True, timeout=HANG_GUARD)
                self.assertEqual(code, proc.returncode, proc.stdout + proc.stderr)
                for words in said:
                    self.assertIn(words, proc.stdout)
                for words in not_said:
                    self.assertNotIn(words, proc.stdout)
                lines = proc.stdout.splitlines()
                self.assertRegex(lines[0], r"^zarnflash: version \d+\.\d+\.\d+")
                for line in lines[1:]:
                    if "ModemManager" not in line:
                        self.assertIn(d.link, line)

    def test_names_who_holds_a_candidate_port(self):
        d = self.device("held")
        import fcntl
        fd = os.open(d.pty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            run = zarnflash("doctor", "--json", *self.ports())
        finally:
            os.close(fd)
        findings = run.of("finding")
        self.assertTrue(findings, run.stdout + run.stderr)
        holders = [f for f in findings if f["check"] == "holders" and not f["ok"]]
        self.assertEqual(1, len(holders), findings)
        self.assertIn(str(os.getpid()), holders[0]["message"])
        self.assertEqual(PORT, run.code)


class InterruptTest(FlasherTest):
    def test_ctrl_c_mid_transfer_exits_130_without_success(self):
        d = self.device("a", "--rate", "20000")  # about 50 s for the built-in image
        proc = subprocess.Popen([ZARNFLASH, "flash", "--plain", "--port", d.link],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out = ""
        while "10%" not in out:
            line = proc.stdout.readline()
            self.assertTrue(line, "zarnflash ended early")
            out += line
        proc.send_signal(signal.SIGINT)
        rest, err = proc.communicate(timeout=HANG_GUARD)
        self.assertEqual(INTERRUPTED, proc.returncode)
        self.assertNotIn("done,", out + rest)
        self.assertIn("interrupted", err)
        # The device hears the cancel (two CANs) and ends the transfer at once, instead of
        # waiting for the line to go quiet.
        s = d.wait_update_end()
        self.assertEqual("0", s["completed"])
        self.assertEqual("0", s["quiet"], s)
        self.assertEqual("1", s["errors"], s)

    def test_hang_up_is_reported_at_once(self):
        d = self.device("a", "--fault", "hangup", "--fault-packet", "3")
        run = zarnflash("flash", "--json", "--port", d.link, "--image", self.image("i.bin", 8000))
        self.assertEqual(LINK, run.code)
        result = run.of("result")[0]
        self.assertIn("disconnected", result["message"])
        # Not the ten-second wait for an answer, which alone takes more than ten seconds: the
        # line's hang-up itself ends it. zarnflash's own figure, with room for a slow machine.
        self.assertLess(result["duration_ms"], 9000)


class ImageSourceTest(FlasherTest):
    """The image is read once, whatever file it is, and exactly those bytes are hashed and
    sent; a FIFO nobody writes to gives way to Ctrl-C before anything reaches the device."""

    def flash_by_shell(self, d, command, image):
        log = os.path.join(self.dir, "audit.log")
        run = subprocess.run(["bash", "-c", command.format(
            zarnflash=ZARNFLASH, port=d.link, image=image, log=log)],
            capture_output=True, text=True, timeout=HANG_GUARD)
        with open(log) as f:
            audit = [json.loads(line) for line in f]
        return run, audit

    def test_pipe_stdin_fifo_and_process_substitution_send_the_whole_image(self):
        image = self.image("i.bin", 10740)
        with open(image, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        ways = {
            "pipe": "cat {image} | {zarnflash} flash --port {port} --log {log} --image /dev/stdin",
            "stdin": "{zarnflash} flash --port {port} --log {log} --image /dev/stdin < {image}",
            "process substitution": "{zarnflash} flash --port {port} --log {log} --image <(cat {image})",
            "fifo": "(cat {image} > " + fifo + " &); {zarnflash} flash --port {port} --log {log} --image " + fifo,
        }
        for name, command in ways.items():
            with self.subTest(name):
                d = self.device(name.replace(" ", "-"), "--verify", image)
                run, audit = self.flash_by_shell(d, command, image)
                self.assertEqual(OK, run.returncode, run.stderr)
                self.assertIn("done, 10740 bytes", run.stdout)
                self.assertEqual((10740, digest), (audit[-1]["image"]["length"], audit[-1]["image"]["sha256"]))
                s = d.transfer()
                self.assertEqual(("1", "10740"), (s["verified"], s["length"]), d.out)

    def test_an_image_too_large_from_a_pipe_is_refused_before_a_byte_is_sent(self):
        d = self.device("a")
        run = subprocess.run(["bash", "-c", "head -c 16773121 /dev/zero | {} flash --port {} "
                              "--image /dev/stdin".format(ZARNFLASH, d.link)],
                             capture_output=True, text=True, timeout=HANG_GUARD)
        self.assertEqual(SIZE, run.returncode, run.stderr)
        self.assertIn("16773120", run.stderr)
        self.assertEqual([], [s for s in d.stop() if s["query"] == "1"])

    def test_ctrl_c_while_a_fifo_has_no_writer_exits_130_and_sends_nothing(self):
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        d = self.device("a")
        for args in (["flash", "--port", d.link, "--image", fifo], ["info", fifo]):
            with self.subTest(args[0]):
                proc = subprocess.Popen([ZARNFLASH, *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
                time.sleep(0.5)
                self.assertIsNone(proc.poll(), "it did not wait for the FIFO's writer")
                proc.send_signal(signal.SIGINT)
                _, err = proc.communicate(timeout=HANG_GUARD)
                self.assertEqual(INTERRUPTED, proc.returncode, err)
                self.assertIn("interrupted", err)
        self.assertEqual([], [s for s in d.stop() if s["rx"] != "0"])


class OutputTest(FlasherTest):
    def test_json_events_follow_the_documented_format(self):
        image = self.image("i.bin", 300 * 1024)
        d = self.device("a")
        log = os.path.join(self.dir, "audit.jsonl")
        run = zarnflash("flash", "--json", "--log", log, "--port", d.link, "--image", image)
        self.assertEqual(OK, run.code, run.stderr)
        for e in run.events:
            self.assertEqual("zarnflash", e["format"])
            self.assertEqual(1, e["version"])
            self.assertIn("time", e)
        kinds = [e["event"] for e in run.events]
        self.assertEqual("found", kinds[0])
        self.assertEqual("version", kinds[1])
        self.assertEqual("result", kinds[-1])
        progress = run.of("progress")
        self.assertTrue(progress)
        self.assertEqual(sorted(p["percent"] for p in progress), [p["percent"] for p in progress])
        self.assertLessEqual(progress[-1]["percent"], 100)
        self.assertEqual(300 * 1024, progress[-1]["bytes"])
        result = run.of("result")[0]
        self.assertTrue(result["ok"])
        self.assertEqual(0, result["exit_code"])
        self.assertEqual(300, result["stats"]["packets"])
        for key in ("naks", "restarts", "timeouts", "rate_bps", "line_rate_bps", "efficiency"):
            self.assertIn(key, result["stats"])
        with open(log) as f:
            lines = [json.loads(l) for l in f]
        self.assertEqual(1, len(lines))
        self.assertEqual(64, len(lines[0]["image"]["sha256"]))
        self.assertEqual(20180911, lines[0]["image"]["database_version"])
        self.assertEqual("V2.05", lines[0]["firmware"]["text"])
        self.assertIn("duration_ms", lines[0])

    def test_progress_is_a_bar_on_a_terminal_and_plain_lines_in_a_pipe(self):
        image = self.image("i.bin", 200 * 1024)
        d = self.device("a")
        run = zarnflash("flash", "--port", d.link, "--image", image)
        progress = [l for l in run.stdout.splitlines() if "%" in l and "done" not in l]
        self.assertLessEqual(len(progress), 11, run.stdout)
        self.assertNotIn("\033[", run.stdout)
        self.assertIn("100% (204800 of 204800 bytes)", run.stdout)

        pid, fd = pty.fork()
        if pid == 0:
            # A terminal wide enough for the whole line, that moves its cursor.
            fcntl.ioctl(sys.stdout.fileno(), termios.TIOCSWINSZ, struct.pack("HHHH", 40, 200, 0, 0))
            os.execve(ZARNFLASH, [ZARNFLASH, "flash", "--port", d.link, "--image", image],
                      dict(os.environ, TERM="xterm"))
        screen = read_all(fd)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(0, os.waitstatus_to_exitcode(status), screen)
        self.assertIn(b"\033[", screen)
        self.assertIn(b"[########################] 100%", screen)
        self.assertIn(b"kB/s", screen)


class TerminalScreen:
    """zarnflash in a tmux pane of a given width, read as the terminal shows it; a context
    manager that ends its tmux server (whose socket lives in the test folder) on leaving."""

    def __init__(self, test, width, command):
        self.test = test
        self.socket = os.path.join(test.dir, "tmux")
        self.width = width
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", "40",
                  "env TERM=xterm " + " ".join("'%s'" % a for a in command) +
                  "; echo EXIT=$?; sleep 600")
        # A screen cleared whole stays on it rather than going to the history, as most
        # terminals keep it.
        self.tmux("set-option", "-g", "scroll-on-clear", "off")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.tmux("kill-server")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True,
                              text=True, timeout=HANG_GUARD).stdout

    def lines(self):
        """The screen's lines, a line the terminal wrapped joined again."""
        return self.tmux("capture-pane", "-p", "-J").rstrip("\n").split("\n")

    def resize(self, width):
        self.width = width
        self.tmux("resize-window", "-x", str(width))


class TerminalTest(FlasherTest):
    """The live progress as the terminal shows it: one line per device that fits the width,
    never wrapped, never stale, gone once its device is done or failed."""

    @staticmethod
    def problems(lines, width, ports, finished):
        """What is wrong with a screen: a device with more than one live line, a live line of
        a finished device, a live line as wide as the screen or wider (wrapped)."""
        found = []
        live = [l for l in lines if not l.startswith("zarnflash:") and
                ("%" in l or "waiting for the device" in l)]
        for port in ports:
            name = os.path.basename(port) + " "
            bars = [l for l in live if name in l]
            if len(bars) > 1 or (bars and port in finished):
                found.append("live lines of %s: %r" % (port, bars))
        found += ["wider than %d: %r" % (width, l) for l in live if len(l) >= width]
        return found

    def test_live_lines_fit_the_width_and_leave_no_stale_bar(self):
        image = self.image("i.bin", 40000)
        for widths in ([80], [40], [80, 40], [40, 100]):
            with self.subTest(widths=widths):
                devices = [self.device(name + str(len(self.devices)), "--rate", "8000", *fault)
                           for name, fault in (("a", []), ("b", ["--fault", "cancel",
                                                                  "--fault-packet", "15"]),
                                               ("c", []))]
                ports = [d.link for d in devices]
                with TerminalScreen(self, widths[0], [
                    ZARNFLASH, "flash", "--image", image,
                    *[a for p in ports for a in ("--port", p)]]) as screen:
                    resizes = widths[1:]
                    finished = set()
                    # Right after a resize the terminal shows the lines drawn for the old width
                    # until zarnflash draws them again: from then on they must fit.
                    settling = False
                    deadline = time.monotonic() + HANG_GUARD
                    while time.monotonic() < deadline:
                        lines = screen.lines()
                        text = "\n".join(lines)
                        found = self.problems(lines, screen.width, ports, finished)
                        if not settling:
                            self.assertEqual([], found, text)
                        elif not found and "% " in text:
                            settling = False
                        for port in ports:
                            if port + ": done" in text or port + ": failed" in text:
                                finished.add(port)
                        if "EXIT=" in text:
                            break
                        if resizes and "% " in text:
                            screen.resize(resizes.pop(0))
                            settling = True
                        time.sleep(0.05)
                self.assertFalse(settling, "never drawn again for the new width:\n" + text)
                self.assertEqual([], self.problems(lines, screen.width, ports, set(ports)), text)
                self.assertIn("EXIT=%d" % REJECTED, text)
                self.assertEqual(set(ports), finished, text)
                self.assertIn(ports[1] + ": failed: the device cancelled", text)
                for d in devices:
                    d.stop()
                self.devices = []

    def test_a_terminal_that_cannot_move_its_cursor_gets_plain_lines(self):
        image = self.image("i.bin", 20000)
        d = self.device("a")
        for term in ("dumb", ""):
            with self.subTest(term=term):
                pid, fd = pty.fork()
                if pid == 0:
                    env = dict(os.environ, TERM=term)
                    os.execve(ZARNFLASH, [ZARNFLASH, "flash", "--port", d.link, "--image", image],
                              env)
                screen = read_all(fd)
                _, status = os.waitpid(pid, 0)
                self.assertEqual(0, os.waitstatus_to_exitcode(status), screen)
                self.assertNotIn(b"\033", screen)
                self.assertIn(b"100% (20000 of 20000 bytes)", screen)


def read_all(fd):
    """All that a program on the pty `fd` writes, until it ends."""
    screen = b""
    while True:
        ready, _, _ = select.select([fd], [], [], HANG_GUARD)
        if not ready:
            return screen
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return screen
        if not chunk:
            return screen
        screen += chunk


class ProgressFigureTest(FlasherTest):
    """Plain and JSON progress say the bytes acknowledged and their percent, rounded down, at
    each new 10 % (plain) or 1 % (JSON) and always at the last byte."""

    PLAIN = re.compile(r": (\d+)% \((\d+) of (\d+) bytes\)$")

    def test_every_output_says_the_true_figure_at_its_step(self):
        for length in (10740, 300 * 1024 + 17):
            image = self.image("i%d.bin" % length, length)
            d = self.device("a%d" % length)
            for mode, step in (("--plain", 10), ("--json", 1)):
                with self.subTest(length=length, mode=mode):
                    run = zarnflash("flash", mode, "--port", d.link, "--image", image)
                    self.assertEqual(OK, run.code, run.stderr)
                    if mode == "--json":
                        figures = [(p["percent"], p["bytes"], p["length"])
                                   for p in run.of("progress")]
                    else:
                        figures = [tuple(int(g) for g in m.groups()) for m in
                                   map(self.PLAIN.search, run.stdout.splitlines()) if m]
                    self.assertTrue(figures, run.stdout)
                    for percent, acknowledged, total in figures:
                        self.assertEqual(length, total)
                        self.assertEqual(acknowledged * 100 // total, percent, figures)
                    self.assertEqual((100, length, length), figures[-1])
                    steps = [p // step for p, _, _ in figures[:-1]]
                    self.assertEqual(sorted(set(steps)), steps, figures)
                    self.assertLessEqual(len(figures), 100 // step + 1, figures)


class WatchTest(FlasherTest):
    def test_flashes_two_devices_that_appear_one_after_the_other(self):
        image = self.image("i.bin", 20 * 1024)
        proc = subprocess.Popen([ZARNFLASH, "watch", "--plain", "--image", image, *self.ports()],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out = Reader(proc)
        try:
            out.wait_for(self, "waiting for devices")
            first = self.device("a", "--verify", image)
            out.wait_for(self, "port-a: done")
            second = self.device("b", "--verify", image)
            out.wait_for(self, "port-b: done")
        finally:
            proc.send_signal(signal.SIGINT)
        rest, err = proc.communicate(timeout=HANG_GUARD)
        self.assertEqual(INTERRUPTED, proc.returncode, err)
        self.assertIn("2 devices, 2 succeeded, 0 failed", out.text + rest)
        self.assertEqual("1", first.transfer()["verified"])
        self.assertEqual("1", second.transfer()["verified"])


if __name__ == "__main__":
    unittest.main()
