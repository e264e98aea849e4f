"""zarnflash in each language a user's locale names, against simulated devices on real ptys:
a table of runs, each under LANG set to every locale, that must say the language's sentence
from the catalogues (English for C and for languages without one) while --json stays the same
bytes in every locale; and the live progress in Chinese on a terminal of 40 and 80 columns."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
import unicodedata
import unittest

from flasher import FlasherTest, HANG_GUARD, NO_DEVICE, OK, PORT, REJECTED, ZARNFLASH
from test_cli import TerminalScreen

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "i18n"))
from make_catalog import entries  # noqa: E402

PO = pathlib.Path(__file__).resolve().parents[3] / "po"
# LANG, and the catalogue its sentences come from (None: English).
LOCALES = [("en_US.UTF-8", None), ("ru_RU.UTF-8", "ru"), ("zh_CN.UTF-8", "zh_CN"),
           ("zh_TW.UTF-8", "zh_TW"), ("C", None), ("de_DE.UTF-8", None)]
CATALOGUES = {name: entries(str(PO / (name + ".po"))) for _, name in LOCALES if name}

# What differs between two runs of the same command whatever the language: times and rates.
VARYING = {"time", "duration_ms", "rate_bps", "seconds_left", "efficiency"}


def environment(lang):
    """This process's environment with LANG alone naming the locale."""
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("LC_") or k in ("LANG", "LANGUAGE"))}
    env["LANG"] = lang
    return env


def said(english, catalogue):
    """A pattern that finds the sentence `english` as the language says it, whatever fills
    its {slots}."""
    text = CATALOGUES[catalogue][english] if catalogue else english
    if catalogue:
        assert text != english, english
    return re.compile(".+?".join(re.escape(part) for part in re.split(r"\{\w+\}", text)))


def normalised(stdout):
    def strip(value):
        if isinstance(value, dict):
            return {k: ("*" if k in VARYING else strip(v)) for k, v in value.items()}
        return value
    return [json.dumps(strip(json.loads(line)), sort_keys=True) for line in stdout.splitlines()]


class LanguageTest(FlasherTest):
    # (name, devsim's arguments or None for no device, the command (the port {a}, the test
    #  folder {dir}, a 5000-byte {image}), whether it runs as another user, the exit code,
    #  the sentences said: each an English msgid, or a tuple of msgids one of which is said)
    CASES = [
        ("a successful flash", [], ["flash", "--port", "{a}", "--image", "{image}"], False, OK,
         [("{port}: done, {bytes} bytes in {seconds} s ({rate} kB/s), {naks}, {restarts}",
           "{port}: done, {bytes} bytes in {seconds} s ({rate} kB/s, {share}% of the line), "
           "{naks}, {restarts}"),
          "{port}: flashing {image} ({length} bytes)", "{count} NAKs"]),
        ("no device", None, ["flash", "--ports", "{dir}/none-*", "--image", "{image}"], False,
         NO_DEVICE, ["no device found. Plug one in (in its loader), name its port with --port, "
                     "or run zarnflash doctor."]),
        ("cancelled by the device", ["--fault", "cancel", "--fault-packet", "3"],
         ["flash", "--port", "{a}", "--image", "{image}"], False, REJECTED,
         ["{port}: failed: {sentence}",
          "the device cancelled the transfer at packet {packet} (CAN). Check that the image is "
          "meant for this device, then try again."]),
        ("a port that does not open", None, ["flash", "--port", "{dir}/absent", "--image", "{image}"],
         False, PORT, ["cannot open {port}: {reason}. {advice}",
                       "The port is gone: check the cable and that the device is powered."]),
        ("doctor with a port this user may not open", [], ["doctor", "--ports", "{dir}/port-*"],
         True, PORT,
         ["this user may not open {ports}, and its group {group} may not read and write it "
          "either: joining the group would not help",
          "run as the port's owner ({owners}), or give this user access to the port: {command}",
          "What to do: {advice}."]),
    ]

    def run_case(self, command, other_user, lang, json_output):
        argv = [ZARNFLASH, *command, *(["--json"] if json_output else [])]
        if other_user:
            argv = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", *argv]
        return subprocess.run(argv, capture_output=True, encoding="utf-8",
                              env=environment(lang), timeout=HANG_GUARD)

    def test_each_run_in_each_locale(self):
        image = self.image("i.bin", 5000)
        for name, device, command, other_user, code, sentences in self.CASES:
            with self.subTest(name):
                if other_user and (os.geteuid() != 0 or not shutil.which("setpriv")):
                    self.skipTest("needs root, to run doctor as another user")
                os.chmod(self.dir, 0o755)
                json_seen = {}
                for lang, catalogue in LOCALES:
                    with self.subTest(lang=lang):
                        for json_output in (False, True):
                            d = self.device("a", *device) if device is not None else None
                            if d and other_user:
                                os.chmod(d.pty, 0o600)
                            fields = {"a": d.link if d else "", "dir": self.dir, "image": image}
                            run = self.run_case([c.format(**fields) for c in command],
                                                other_user, lang, json_output)
                            if d:
                                d.stop()
                                self.devices.remove(d)
                            text = run.stdout + run.stderr
                            self.assertEqual(code, run.returncode, text)
                            if json_output:
                                json_seen[lang] = normalised(run.stdout)
                                continue
                            for sentence in sentences:
                                choices = sentence if isinstance(sentence, tuple) else (sentence,)
                                self.assertTrue(
                                    any(said(s, catalogue).search(text) for s in choices),
                                    "%s does not say %r:\n%s" % (lang, choices[0], text))
                for lang, _ in LOCALES:
                    self.assertEqual(json_seen["C"], json_seen[lang], lang)


def columns(line):
    """The columns a terminal gives a line: two for a wide character."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


class ChineseTerminalTest(FlasherTest):
    """The live progress in Chinese as tmux shows it, at 40 and 80 columns: one line per
    device, none as wide as the screen (a wrapped one would be)."""

    def test_live_lines_fit_in_columns(self):
        image = self.image("i.bin", 40000)
        live_words = ("%", "正在等待设备")
        for width in (40, 80):
            with self.subTest(width=width):
                devices = [self.device(n + str(width), "--rate", "8000") for n in "ab"]
                ports = [d.link for d in devices]
                command = ["env", "-u", "LC_ALL", "-u", "LANGUAGE", "LANG=zh_CN.UTF-8", ZARNFLASH,
                           "flash", "--image", image, *[a for p in ports for a in ("--port", p)]]
                seen_live = False
                with TerminalScreen(self, width, command) as screen:
                    deadline = time.monotonic() + HANG_GUARD
                    while time.monotonic() < deadline:
                        lines = screen.lines()
                        text = "\n".join(lines)
                        live = [l for l in lines if not l.startswith("zarnflash:") and
                                any(w in l for w in live_words)]
                        # At 80 columns the figures stand beside the bar, in Chinese.
                        seen_live = seen_live or any(
                            "%" in l and (width < 80 or "字节" in l) for l in live)
                        for port in ports:
                            name = os.path.basename(port) + " "
                            self.assertLessEqual(len([l for l in live if name in l]), 1, text)
                        self.assertEqual([], [l for l in live if columns(l) >= width], text)
                        if "EXIT=" in text:
                            break
                        time.sleep(0.05)
                self.assertIn("EXIT=0", text)
                self.assertTrue(seen_live, "no live line was read:\n" + text)
                for port in ports:
                    self.assertIn(port + "：完成", text)
                for d in devices:
                    d.stop()
                self.devices = []


if __name__ == "__main__":
    unittest.main()
