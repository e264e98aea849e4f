"""The Windows console build of zarnflash under Wine against simulated devices on virtual COM
ports (each a pty mapped as COMn, listed as the device's "Ports" entry): it finds them by the
window's walk, reads their versions, flashes one and reports a failing one with its exit code;
doctor checks the Ports entries; only the maker's images go (the main rows of the signature
table, tests/support/signing.py, with the maker's key given by --trusted-key); in Wine's
console, which shows VT sequences as text rather than acting on them, progress comes as plain
lines, read off the screen as a terminal shows it; with a Russian or Chinese user language it
speaks that language, on the console's screen and as UTF-8 bytes into a pipe."""

import json
import os
import subprocess
import sys
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
import harness  # noqa: E402
import signing  # noqa: E402

ZARNFLASH = os.environ.get("ZARN_ZARNFLASH_EXE", "")
DEVSIM = os.environ.get("ZARN_DEVSIM_EXE", "")
REJECTED = 7
UNTRUSTED = 9


class ConsoleFlasher(unittest.TestCase):
    def setUp(self):
        self.session = harness.Session()
        self.image = harness.embedded_image(os.environ[harness.ENV_EXE])

    def tearDown(self):
        self.session.close()

    def zarnflash(self, *args):
        proc = self.session.run([harness.WINE, ZARNFLASH, *args], capture_output=True, text=True,
                                timeout=120)
        events = [json.loads(l) for l in proc.stdout.splitlines() if l.startswith("{")]
        return proc, events

    def test_list_then_flash_one_and_fail_one(self):
        good = self.session.start_devsim(DEVSIM, 7, ["--repeat", "--verify", self.image,
                                                     "--major", "2", "--minor", "7"])
        bad = self.session.start_devsim(DEVSIM, 12, ["--repeat", "--fault", "cancel",
                                                     "--fault-packet", "4"],
                                        instance="5&1A2B3C&0&2")
        proc, events = self.zarnflash("list", "--json")
        self.assertEqual(0, proc.returncode, proc.stdout + proc.stderr)
        found = {e["port"]: e["firmware"]["text"] for e in events if e["event"] == "device"}
        self.assertEqual({"COM7": "V2.07", "COM12": "V2.05"}, found)

        proc, events = self.zarnflash("flash", "--port", "COM7")
        self.assertEqual(0, proc.returncode, proc.stdout + proc.stderr)
        self.assertIn("done, 1021808 bytes", proc.stdout)
        summary = good.stop()
        self.assertEqual("1", summary["verified"], summary)

        proc, events = self.zarnflash("flash", "--json", "--port", "COM12")
        self.assertEqual(REJECTED, proc.returncode, proc.stdout + proc.stderr)
        result = [e for e in events if e["event"] == "result"][0]
        self.assertEqual("rejected", result["class"])
        self.assertIn("packet 4", result["message"])
        self.assertEqual("1", bad.stop()["fired"])

    def test_only_the_maker_s_images_are_sent(self):
        maker = signing.Maker(self.session.drive_c("sign"))

        def windows(path):
            return "C:\\sign\\" + os.path.basename(path)

        for name, make, _, extra, sent, said, ssh_says, main, _ in signing.CASES:
            if not main:
                continue
            with self.subTest(name):
                image, signature = make(maker)
                trust = ["--image", windows(image), "--trusted-key", windows(maker.public)]
                if ssh_says is not None:
                    proc, events = self.zarnflash("info", "--json", windows(image), *trust[2:])
                    state = [e for e in events if e["event"] == "image"][0]["signature"]["state"]
                    self.assertEqual(ssh_says, maker.verifies(image, signature))
                    self.assertEqual(ssh_says, state == "good", proc.stdout + proc.stderr)
                device = self.session.start_devsim(DEVSIM, 7, ["--repeat", "--verify", image])
                proc, events = self.zarnflash("flash", "--json", "--port", "COM7", *trust, *extra)
                summary = device.stop()
                if sent:
                    self.assertEqual(0, proc.returncode, proc.stdout + proc.stderr)
                    self.assertEqual("1", summary["verified"], summary)
                    result = [e for e in events if e["event"] == "result"][0]
                    self.assertEqual(said, result["signature"]["state"])
                    if said == "good":
                        self.assertEqual((maker.fingerprint(), windows(signature)),
                                         (result["signature"]["key"], result["signature"]["file"]))
                else:
                    self.assertEqual(UNTRUSTED, proc.returncode, proc.stdout + proc.stderr)
                    error = [e for e in events if e["event"] == "error"][0]
                    self.assertIn(said, error["message"])
                    self.assertTrue(summary is None or summary["rx"] == "0", summary)

    def test_doctor_prints_the_ports_entries_and_whether_each_opens(self):
        self.session.start_devsim(DEVSIM, 7, ["--repeat"])
        proc, _ = self.zarnflash("doctor")
        self.assertEqual(0, proc.returncode, proc.stdout + proc.stderr)
        self.assertIn("ok       COM7: listed under Ports and opens.", proc.stdout)
        proc, events = self.zarnflash("--json", "doctor")
        self.assertEqual(0, proc.returncode, proc.stdout + proc.stderr)
        findings = [(e["check"], e["subject"], e["ok"]) for e in events if e["event"] == "finding"]
        self.assertEqual([("opens", "COM7", True)], findings)

    def console(self, command, lang="en_US.UTF-8"):
        """What Wine's console shows of zarnflash.exe run with `command` in a tmux pane (a real
        terminal, as a user's), until it ends."""
        socket = os.path.join(self.session.root, "tmux")
        env = self.session.env(lang)

        def tmux(*args):
            return subprocess.run(["tmux", "-S", socket, *args], capture_output=True, text=True,
                                  env=env, timeout=120).stdout

        tmux("-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "40",
             "TERM=xterm '%s' '%s' %s; echo EXIT=$?; sleep 600"
             % (harness.WINE, ZARNFLASH, command))
        screen = ""
        try:
            deadline = time.monotonic() + 240  # against hangs only
            while "EXIT=" not in screen and time.monotonic() < deadline:
                time.sleep(0.2)
                screen = tmux("capture-pane", "-p", "-J")
        finally:
            tmux("kill-server")
        return screen

    # The user's language as Wine takes it from the locale, and what zarnflash must say in it:
    # doctor's finding of a port that opens, and a port that is not there.
    LANGUAGES = [
        ("ru_RU.UTF-8", ["успех    COM7: есть в разделе «Порты» и открывается.",
                         "COM9: сбой: не удаётся открыть COM9: "]),
        ("zh_CN.UTF-8", ["成功     COM7：已列在“端口”下，可以打开。", "COM9：失败：无法打开 COM9："]),
        ("zh_TW.UTF-8", ["成功     COM7：已列在「連接埠」下，可以開啟。", "COM9：失敗：無法開啟 COM9："]),
    ]

    def test_speaks_the_users_language_on_the_console_and_into_a_pipe(self):
        self.session.start_devsim(DEVSIM, 7, ["--repeat"])
        for lang, sentences in self.LANGUAGES:
            with self.subTest(lang):
                screen = self.console("doctor; '%s' '%s' flash --port COM9"
                                      % (harness.WINE, ZARNFLASH), lang)
                piped = ""
                for command in (["doctor"], ["flash", "--port", "COM9"]):
                    # Into a pipe the bytes are UTF-8, whatever the console's code page.
                    run = self.session.run([harness.WINE, ZARNFLASH, *command], lang=lang,
                                           capture_output=True, timeout=120)
                    piped += run.stdout.decode("utf-8") + run.stderr.decode("utf-8")
                for shown in sentences:
                    self.assertIn(shown, screen)
                    self.assertIn(shown, piped)

    def test_a_console_that_shows_escapes_as_text_gets_plain_lines(self):
        self.session.start_devsim(DEVSIM, 7, ["--repeat"])
        screen = self.console("flash --port COM7")
        self.assertIn("EXIT=0", screen)
        for shown in ("\033", "[1F", "[J"):
            self.assertNotIn(shown, screen)
        self.assertIn("zarnflash: COM7: 100% (1021808 of 1021808 bytes)", screen)
        self.assertIn("zarnflash: COM7: done, 1021808 bytes", screen)


if __name__ == "__main__":
    rest = harness.program_paths(sys.argv[1:])
    unittest.main(argv=[sys.argv[0], *rest])
