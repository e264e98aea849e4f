"""The README as a user reads it: short; its links and the docs' lead somewhere; every command in it either run here (the zarnflash run
against two simulated devices, output and all, and `zarnflash doctor`) or named in COVERED with
where else it runs and why not here; the synopsis's subcommands and options as zarnflash takes
them; the exit codes as zarnflash prints them; the journal's MESSAGE_ID as zarnflash sends it.

Environment: ZARNFLASH and DEVSIM (the built programs), ZARN_SOURCE (the top of the tree)."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import flasher
from flasher import Devsim

SOURCE = os.environ.get("ZARN_SOURCE", os.path.join(os.path.dirname(__file__), "../../.."))
README = os.path.join(SOURCE, "README.md")

# Commands the README gives that this test does not run, with where they run instead.
COVERED = {
    "bash scripts/main-job.sh": "the main job builds both trees and drives the window under "
                                "Wine: its parts are ctest's wine tests, the whole by hand",
    "bash scripts/test-all.sh": "the test command: this test is one of the tests it runs",
    "bash scripts/web.sh": "serves the page until stopped: the WebPage test serves the same "
                           "build/web/site and loads it in a browser",
    "bash scripts/package.sh -DZARN_USB_IDS=1a86:55d4":
        "builds both trees again: packages.pack runs its CPack configurations on the trees the "
        "tests use, and packages.* check what they make for the tree's ZARN_USB_IDS",
    "sudo apt install ./build/packages/zarn-tools_2.0.0_amd64.deb":
        "would change this machine: packages.InstalledTest installs the package into a fresh root",
    'sudo adduser "$USER" dialout': "would change this machine's groups; doctor (run here) checks them",
    "sudo systemctl disable --now ModemManager": "needs systemd as the running init",
    "echo 'ZARNFLASH_OPTIONS=\"--image /srv/db.bin\"' | sudo tee /etc/default/zarnflash-station":
        "would change this machine: packages.StationTest sets ZARNFLASH_OPTIONS for the unit's command",
    "sudo systemctl enable --now zarnflash-station":
        "needs systemd as the running init: packages.StationTest runs the unit's command line, "
        "packages.InstalledTest has systemd verify the unit",
    "journalctl -u zarnflash-station -f": "follows the journal for ever; the unit's journal is "
                                          "read back by packages.StationTest",
    "journalctl MESSAGE_ID=5facd1263ba54095a9da2a655245d287 ZARN_RESULT=ok -o json":
        "packages.StationTest runs this query on its station's journal",
}
RUN_HERE = {"zarnflash doctor", "zarnflash --version"}
COMMAND = re.compile(r"^ {4,}(?:\$ )?((?:bash|sudo|journalctl|echo|zarnflash) .*?)\s*$")
SYNOPSIS = re.compile(r"^ {4}(zarnflash \S.*?)\s{3,}\S")  # "zarnflash list    the devices..."


def readme_lines():
    with open(README) as f:
        return f.read().splitlines()


def transcript():
    """The README's run: [(command, [output lines])] from its "$ " lines."""
    runs = []
    for line in readme_lines():
        if line.startswith("    $ "):
            runs.append((line[len("    $ "):], []))
        elif runs and line.startswith("    ") and line.strip():
            runs[-1][1].append(line[4:])
        elif runs and not line.strip():
            break
    return runs


class ReadmeTest(unittest.TestCase):
    def test_short(self):
        self.assertLess(len(readme_lines()), 200)

    def test_links_of_the_readme_and_docs_lead_to_files(self):
        docs = os.path.join(SOURCE, "docs")
        pages = [README] + [os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md")]
        for page in pages:
            with open(page) as f:
                links = re.findall(r"\]\(([^)#]+)", f.read())
            for link in links:
                with self.subTest(page=os.path.basename(page), link=link):
                    self.assertTrue(os.path.exists(os.path.join(os.path.dirname(page), link)))

    def test_every_command_is_run_here_or_covered_elsewhere(self):
        ran = {command for command, _ in transcript()}
        for line in readme_lines():
            if SYNOPSIS.match(line):
                continue
            m = COMMAND.match(line)
            if m:
                command = re.sub(r"\s+#.*$", "", m.group(1))  # without its comment
                with self.subTest(command=command):
                    self.assertTrue(command in ran or command in RUN_HERE or command in COVERED,
                                    "say where it runs")

    def test_the_run_against_two_simulated_devices(self):
        folder = tempfile.mkdtemp(prefix="zarn-readme-")
        devices = []
        try:
            for name in ("dev-a", "dev-b"):
                devices.append(Devsim(os.path.join(folder, name)))
            env = dict(os.environ, PATH=os.path.dirname(flasher.ZARNFLASH) + ":" + os.environ["PATH"])
            runs = transcript()
            self.assertGreaterEqual(len(runs), 3)
            for command, expected in runs:
                with self.subTest(command=command):
                    r = subprocess.run(command.replace("/tmp/demo", folder), shell=True, env=env,
                                       capture_output=True, text=True, timeout=120)
                    shown = [l.replace(folder, "/tmp/demo") for l in
                             (r.stdout + r.stderr).splitlines()]
                    self.assertEqual(expected, shown)
        finally:
            for d in devices:
                d.stop()
            shutil.rmtree(folder, ignore_errors=True)

    def test_doctor_runs(self):
        r = subprocess.run([flasher.ZARNFLASH, "doctor"], capture_output=True, text=True, timeout=120)
        self.assertIn(r.returncode, (flasher.OK, flasher.PORT), r.stdout + r.stderr)  # as the host is
        self.assertTrue(r.stdout.strip() or r.stderr.strip())

    def test_version_is_the_packages(self):
        # The version zarnflash says is the one in the package names the README gives.
        r = subprocess.run([flasher.ZARNFLASH, "--version"], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(flasher.OK, r.returncode, r.stderr)
        packaged = re.search(r"zarn-tools_([^_]+)_amd64\.deb", "\n".join(readme_lines())).group(1)
        self.assertEqual("zarnflash " + packaged, r.stdout.splitlines()[0])

    def test_synopsis_names_subcommands_and_options_zarnflash_takes(self):
        lines = [m.group(1) for m in map(SYNOPSIS.match, readme_lines()) if m]
        self.assertGreaterEqual(len(lines), 5)
        for line in lines:
            words = line.split()
            with self.subTest(line=line):
                help_text = subprocess.run([flasher.ZARNFLASH, words[1], "--help"], capture_output=True,
                                           text=True, timeout=60)
                self.assertEqual(flasher.OK, help_text.returncode, help_text.stderr)
                top = subprocess.run([flasher.ZARNFLASH, "--help"], capture_output=True, text=True,
                                     timeout=60).stdout
                for option in re.findall(r"--[a-z-]+", line):
                    self.assertIn(option, help_text.stdout + top)

    def test_exit_codes_are_zarnflash_s(self):
        text = "\n".join(readme_lines())
        section = text[text.index("## Exit codes"):]
        section = section[:section.index("\n## ", 1)]
        # Each code with its meaning, word for word (the README's backticks aside).
        readme_codes = [(code, meaning.replace("`", "")) for code, meaning in
                        re.findall(r"^\| (\d+) \| (.*) \|$", section, re.M)]
        help_text = subprocess.run([flasher.ZARNFLASH, "--help"], capture_output=True, text=True,
                                   timeout=60).stdout
        help_codes = re.findall(r"^  (\d+) +(.*)$", help_text[help_text.index("Exit codes:"):],
                                re.M)
        self.assertEqual(10, len(help_codes), help_text)
        self.assertEqual(help_codes, readme_codes)

    def test_journal_message_id_is_the_one_zarnflash_sends(self):
        with open(os.path.join(SOURCE, "tools/zarnflash/journal_entry.cpp")) as f:
            sent = re.search(r'kResultMessageId\[\] = "([0-9a-f]{32})"', f.read()).group(1)
        named = set(re.findall(r"MESSAGE_ID=([0-9a-f]{32})", "\n".join(readme_lines())))
        self.assertEqual({sent}, named)


if __name__ == "__main__":
    unittest.main()
