"""The packages as a user gets them. lintian on both .deb files; both installed into a fresh root
(dpkg --root), where zarnflash's help, manual page and completion, the udev rule and the station
unit are tried; the station unit's command line run against devsim with a journald of its own,
its results read back from that journal; the Windows zip's listing and readme.

Environment: ZARN_PACKAGES (the folder the packages were just made in), ZARN_USB_IDS (the ids
the build made the udev rule for)."""
import glob
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest
import zipfile

import flasher
import signing
from flasher import Devsim, Reader, OK, INTERRUPTED, REJECTED
from test_image import write_image

PACKAGES = os.environ.get("ZARN_PACKAGES", "")
USB_IDS = os.environ.get("ZARN_USB_IDS", "")
HERE = os.path.dirname(os.path.abspath(__file__))
RESULT_MESSAGE_ID = "5facd1263ba54095a9da2a655245d287"
UNIT = "lib/systemd/system/zarnflash-station.service"
RULE = "lib/udev/rules.d/70-zarn.rules"
UPLOADER = "lib/systemd/system/systemd-journal-upload.service"
UPLOADER_DROP_IN = "/" + UPLOADER + ".d/zarnflash-station.conf"

ROOT = None  # the fresh root both packages are installed into, once for the module


def deb(name):
    found = glob.glob(os.path.join(PACKAGES, name + "_*.deb"))
    assert len(found) == 1, f"one {name} package in {PACKAGES}, found {found}"
    return found[0]


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)


def has_mount_namespace():
    """Root with a mount namespace of its own (a container without CAP_SYS_ADMIN has none)."""
    return os.geteuid() == 0 and run("unshare", "-m", "true").returncode == 0


def setUpModule():
    global ROOT
    ROOT = tempfile.mkdtemp(prefix="zarn-root-")
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
        os.makedirs(os.path.join(ROOT, folder))
    open(os.path.join(ROOT, "var/lib/dpkg/status"), "w").close()
    # The root holds nothing but these packages: their Depends (the C library and the rest)
    # are the host's, which runs the programs. The maintainer scripts run outside the root,
    # where they see DPKG_ROOT and leave the host's daemons alone.
    r = run("dpkg", "--root=" + ROOT, "--force-depends", "--force-script-chrootless",
            "--log=/dev/null", "-i", deb("zarn-tools"), deb("zarn-devsim"))
    assert r.returncode == 0, r.stdout + r.stderr


def tearDownModule():
    shutil.rmtree(ROOT, ignore_errors=True)


def in_root(path):
    return os.path.join(ROOT, path.lstrip("/"))


class LintianTest(unittest.TestCase):
    def test_both_packages_have_no_errors_and_no_warnings(self):
        r = run("lintian", "--fail-on", "error,warning", deb("zarn-tools"), deb("zarn-devsim"))
        findings = [l for l in r.stdout.splitlines() if re.match(r"[EW]: ", l)]
        self.assertEqual([], findings, r.stdout + r.stderr)
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)


class InstalledTest(unittest.TestCase):
    def test_each_package_holds_its_files_where_debian_looks_for_them(self):
        expected = {
            "zarn-tools": ["/usr/bin/zarnflash", "/usr/share/man/man1/zarnflash.1.gz",
                           "/usr/share/bash-completion/completions/zarnflash", "/" + RULE,
                           "/" + UNIT, "/usr/share/metainfo/invalid.zarn.tools.metainfo.xml",
                           "/usr/share/doc/zarn-tools/copyright",
                           "/usr/share/doc/zarn-tools/changelog.gz",
                           "/usr/share/doc/zarn-tools/examples/journal-upload.conf",
                           UPLOADER_DROP_IN],
            "zarn-devsim": ["/usr/bin/devsim", "/usr/share/man/man1/devsim.1.gz",
                            "/usr/share/doc/zarn-devsim/copyright",
                            "/usr/share/doc/zarn-devsim/changelog.gz"],
        }
        for package, files in expected.items():
            with self.subTest(package=package):
                r = run("dpkg", "--root=" + ROOT, "-L", package)
                listed = {l for l in r.stdout.splitlines() if os.path.isfile(in_root(l))}
                self.assertEqual(sorted(files), sorted(listed))

    def test_depends_name_the_package_of_every_library_the_program_needs(self):
        for package, program in (("zarn-tools", "zarnflash"), ("zarn-devsim", "devsim")):
            with self.subTest(package=package):
                depends = run("dpkg-deb", "-f", deb(package), "Depends").stdout.strip()
                named = {d.split()[0] for d in depends.split(", ")}
                # The libraries the program names (not those they load in turn), at the files
                # ldd finds; dpkg knows each under its own spelling of the path (/lib or
                # /usr/lib, the same folder on merged-/usr).
                binary = in_root("/usr/bin/" + program)
                needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]",
                                    run("readelf", "-d", binary).stdout)
                loaded = dict(re.findall(r"^\s*(\S+) => (/\S+)", run("ldd", binary).stdout, re.M))
                self.assertTrue(needed)
                for library in needed:
                    path = loaded[library]
                    aliases = [path, path[len("/usr"):] if path.startswith("/usr/") else "/usr" + path]
                    owners = [run("dpkg", "-S", a).stdout.split(":")[0] for a in aliases]
                    owner = next(o for o in owners + [""] if o)
                    self.assertIn(owner, named, f"{library} at {path} ({owner}) in {depends}")
                self.assertRegex(depends, r"libc6 \(>= [0-9.]+\)")

    def test_help_and_manual_page_of_each_program(self):
        env = dict(os.environ, MANPATH=in_root("/usr/share/man"), MANWIDTH="100")
        # Words of the help that the page must carry too, and the page's own headings: each
        # subcommand's options come under a heading of the subcommand.
        for program, words, headings in (
                ("zarnflash", ["list", "flash", "watch", "info", "doctor", "--journal",
                               "--require-version", "Exit codes"],
                 ["zarnflash flash:", "zarnflash watch:", "Exit codes:"]),
                ("devsim", ["--verify", "--fault", "hangup-query", "--xmodem"], ["OPTIONS"])):
            with self.subTest(program=program):
                help_run = run("bash", os.path.join(HERE, "../../../packaging/help-for-man.sh"),
                               in_root("/usr/bin/" + program), program, "--help")
                self.assertEqual(OK, help_run.returncode, help_run.stderr)
                page = run("man", "-P", "cat", program, env=env)
                self.assertEqual(0, page.returncode, page.stderr)
                for word in words:
                    self.assertIn(word, help_run.stdout)
                    self.assertIn(word, page.stdout)
                for heading in headings:
                    self.assertIn(heading, page.stdout)
                warnings = run("man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                               in_root(f"/usr/share/man/man1/{program}.1.gz"), env=env)
                # As lintian reads them: a line that cannot be adjusted or broken (a long list of
                # choices) is only typesetting.
                self.assertEqual([], [l for l in warnings.stderr.splitlines() if not re.search(
                    r"warning \[.*\]: (cannot adjust|can't break) line", l)])

    def test_each_program_says_the_version_of_its_package(self):
        for program, package in (("zarnflash", "zarn-tools"), ("devsim", "zarn-devsim")):
            with self.subTest(program=program):
                version = run("dpkg", "--root=" + ROOT, "-s", package).stdout
                version = re.search(r"^Version: (.+)$", version, re.M).group(1)
                for flag in ("--version", "-V"):
                    said = run(in_root("/usr/bin/" + program), flag)
                    self.assertEqual(OK, said.returncode, said.stderr)
                    self.assertEqual(f"{program} {version}", said.stdout.splitlines()[0])

    def test_bash_completion(self):
        cases = [
            ("zarnflash fl", ["flash"]),
            ("zarnflash ", ["--help", "--json", "--log", "--plain", "--quiet", "--verbose",
                            "--version", "-V", "-h", "-q", "-v", "doctor", "flash", "info", "list",
                            "watch"]),
            ("zarnflash flash --po", ["--port", "--ports"]),
            ("zarnflash watch --jo", ["--journal"]),
            ("zarnflash --json list --p", ["--plain", "--ports", "--probe-all"]),
            ("zarnflash info --", ["--allow-unsigned", "--help", "--json", "--log", "--plain",
                                   "--quiet", "--sha256", "--signature", "--trusted-key",
                                   "--verbose"]),
        ]
        script = in_root("/usr/share/bash-completion/completions/zarnflash")
        for line, expected in cases:
            with self.subTest(line=line):
                words = line.split(" ")
                r = run("bash", "-c", f"""
                    source /usr/share/bash-completion/bash_completion
                    source {shlex.quote(script)}
                    COMP_LINE={shlex.quote(line)}; COMP_POINT=${{#COMP_LINE}}
                    COMP_WORDS=({' '.join(shlex.quote(w) for w in words)}); COMP_CWORD={len(words) - 1}
                    _zarnflash zarnflash {shlex.quote(words[-1])} {shlex.quote(words[-2])}
                    printf '%s\\n' "${{COMPREPLY[@]}}" """)
                self.assertEqual(0, r.returncode, r.stderr)
                self.assertEqual(expected, sorted(set(r.stdout.split())))

    def test_udev_rule_lets_the_seat_in_and_keeps_modemmanager_off_each_id(self):
        with open(in_root("/" + RULE)) as f:
            rules = [l for l in f.read().splitlines() if l and not l.startswith("#")]
        ids = [i.lower() for i in USB_IDS.split(",") if i]
        self.assertTrue(ids)
        for usb_id in ids:
            vendor, product = usb_id.split(":")
            with self.subTest(id=usb_id):
                match = [l for l in rules if f'ATTRS{{idVendor}}=="{vendor}"' in l and
                         f'ATTRS{{idProduct}}=="{product}"' in l]
                self.assertEqual(1, len(match), rules)
                self.assertIn('TAG+="uaccess"', match[0])
                self.assertIn('ENV{ID_MM_DEVICE_IGNORE}="1"', match[0])
        self.assertIn('SUBSYSTEM!="tty", GOTO="zarn_end"', rules)

    def test_udev_reads_the_rule_without_complaint(self):
        rule = in_root("/" + RULE)
        if run("udevadm", "verify", "--help").returncode == 0:
            r = run("udevadm", "verify", rule)
            self.assertEqual(0, r.returncode, r.stdout + r.stderr)
            return
        # Older udev has no `verify`: `udevadm test` reads every rules file and names each line
        # it cannot parse. The rule goes in /etc/udev/rules.d of a mount namespace of our own.
        if not has_mount_namespace():
            self.skipTest("udevadm test in a mount namespace of its own needs root")
        device = next(d for d in ("/sys/class/tty/ttyS0", "/sys/class/tty/tty0", "/sys/class/tty/console")
                      if os.path.exists(d))
        r = run("unshare", "-m", "--propagation", "private", "sh", "-c",
                'mount -t tmpfs tmpfs /etc/udev/rules.d && cp "$1" /etc/udev/rules.d/ && '
                'udevadm test --action=add "$2"', "sh", rule, device)
        out = r.stdout + r.stderr
        self.assertIn("Reading rules file: /etc/udev/rules.d/70-zarn.rules", out)
        self.assertEqual([], [l for l in out.splitlines() if "70-zarn.rules:" in l], out)

    def test_systemd_finds_nothing_wrong_with_the_station_unit(self):
        # The fresh root has no systemd of its own, so the targets the unit is ordered against
        # are not there: only the unit itself is checked (its keys, its command, its manual page).
        env = dict(os.environ, MANPATH=in_root("/usr/share/man"))
        r = run("systemd-analyze", "verify", "--root=" + ROOT, "--recursive-errors=no",
                "/" + UNIT, env=env)
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        self.assertEqual("", r.stdout + r.stderr)

    @unittest.skipUnless(os.path.isfile("/" + UPLOADER), "no systemd-journal-remote here")
    def test_systemd_reads_the_uploaders_drop_in_without_complaint(self):
        # The uploader's unit and program are systemd-journal-remote's; the drop-in is ours.
        root = tempfile.mkdtemp(prefix="zarn-uploader-")
        try:
            for path in ("/" + UPLOADER, "/lib/systemd/systemd-journal-upload", UPLOADER_DROP_IN):
                os.makedirs(os.path.dirname(root + path), exist_ok=True)
                shutil.copy(in_root(path) if path == UPLOADER_DROP_IN else path, root + path)
            r = run("systemd-analyze", "verify", "--root=" + root, "--recursive-errors=no",
                    "/" + UPLOADER)
            self.assertEqual(0, r.returncode, r.stdout + r.stderr)
            self.assertEqual("", r.stdout + r.stderr)
        finally:
            shutil.rmtree(root, ignore_errors=True)


def unit_command(options, audit_log):
    """The station unit's ExecStart as the service runs it, with the root's paths, the audit log
    moved into the test's folder and ZARNFLASH_OPTIONS set as /etc/default/zarnflash-station
    would set it."""
    with open(in_root("/" + UNIT)) as f:
        line = next(l for l in f.read().splitlines() if l.startswith("ExecStart="))
    words = []
    for word in shlex.split(line[len("ExecStart="):]):
        if word == "$ZARNFLASH_OPTIONS":
            words += options
        elif word.startswith("/var/log/zarnflash/"):
            words.append(audit_log)
        elif word.startswith("/usr/bin/"):
            words.append(in_root(word))
        else:
            words.append(word)
    return words


class StationRuns(unittest.TestCase):
    """What the station's tests share: a folder, an image, and runs of the unit's command line
    against devsim, one device that takes the image and one that cancels it. The image is a
    lab's, signed by its key (given by --trusted-key) and pinned by its SHA-256 (--sha256)."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zarn-station-")
        self.devices = []
        self.image = os.path.join(self.dir, "db.bin")
        data = write_image(self.image, 20 * 1024)
        self.sha256 = hashlib.sha256(data).hexdigest()
        self.audit = os.path.join(self.dir, "audit.jsonl")
        self.journal = os.path.join(self.dir, "log")
        flasher.DEVSIM = in_root("/usr/bin/devsim")  # the packaged simulator
        self.maker = signing.Maker(os.path.join(self.dir, "maker"))
        self.maker.sign(self.image)

    def tearDown(self):
        for d in self.devices:
            if d.proc.poll() is None:
                d.proc.kill()
                d.proc.communicate()
        shutil.rmtree(self.dir, ignore_errors=True)

    def station(self, *journal_options, host=None):
        """Runs the unit's command, plugs in the two devices, stops it as systemd would. Beside a
        journald of its own in self.journal; with host=(NAME, FOLDER), as on a host of its own
        (station_host.sh) named NAME, with --station NAME and all its files in FOLDER."""
        folder = self.dir if host is None else host[1]
        audit = self.audit if host is None else os.path.join(folder, "audit.jsonl")
        options = ["--image", self.image, "--ports", os.path.join(folder, "port-*"),
                   "--trusted-key", self.maker.public, "--sha256", self.sha256]
        if host is None:
            runner = [os.path.join(HERE, "private_journal.sh"), *journal_options, self.journal]
        else:
            options += ["--station", host[0]]
            runner = [os.path.join(HERE, "station_host.sh"), host[0], folder, "run"]
        proc = subprocess.Popen(["unshare", "-m", "-u", "--propagation", "private", "bash",
                                 *runner, *unit_command(options, audit)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        out = Reader(proc)
        try:
            out.wait_for(self, "waiting for devices")
            self.devices.append(Devsim(os.path.join(folder, "port-a"), "--verify", self.image))
            out.wait_for(self, "port-a: done")
            self.devices.append(Devsim(os.path.join(folder, "port-b"), "--fault", "cancel",
                                       "--fault-packet", "3"))
            out.wait_for(self, "port-b: failed")
        finally:
            proc.send_signal(signal.SIGTERM)
        # Read the rest through the stream the reader buffered: communicate() with a time-out
        # reads beneath it and could miss lines already buffered there.
        proc.wait(timeout=60)
        return proc.returncode, out.text + proc.stdout.read()


@unittest.skipUnless(has_mount_namespace(),
                     "a journald of the test's own needs root and a mount namespace")
class StationTest(StationRuns):
    """The station unit's command line against devsim: each result in the journal with its
    fields, the image's signer and pin among them, and in the audit log."""

    def test_results_go_to_the_journal_with_their_fields_and_to_the_audit_log(self):
        code, out = self.station()
        self.assertEqual(INTERRUPTED, code, out)
        self.assertNotIn("no system journal", out)
        r = run("journalctl", "-D", os.path.join(self.journal, "journal"), "-o", "json",
                "MESSAGE_ID=" + RESULT_MESSAGE_ID)
        self.assertEqual(0, r.returncode, r.stderr)
        entries = {os.path.basename(e["ZARN_PORT"]): e for e in map(json.loads, r.stdout.splitlines())}
        self.assertEqual(["port-a", "port-b"], sorted(entries))
        # The README's query for the successes.
        ok = run("journalctl", "-D", os.path.join(self.journal, "journal"),
                 "MESSAGE_ID=" + RESULT_MESSAGE_ID, "ZARN_RESULT=ok", "-o", "json")
        self.assertEqual([entries["port-a"]["ZARN_PORT"]],
                         [json.loads(l)["ZARN_PORT"] for l in ok.stdout.splitlines()])
        expected = {
            "port-a": {"ZARN_RESULT": "ok", "ZARN_EXIT_CODE": str(OK), "PRIORITY": "6",
                       "ZARN_BYTES": str(20 * 1024)},
            "port-b": {"ZARN_RESULT": "rejected", "ZARN_EXIT_CODE": str(REJECTED), "PRIORITY": "3"},
        }
        for port, fields in expected.items():
            with self.subTest(port=port):
                entry = entries[port]
                for name, value in dict(fields, ZARN_IMAGE_SHA256=self.sha256,
                                        ZARN_DATABASE_VERSION="20180911", ZARN_FIRMWARE="V2.05",
                                        ZARN_IMAGE_SOURCE=self.image,
                                        ZARN_IMAGE_SIGNATURE="good",
                                        ZARN_IMAGE_SIGNER=self.maker.fingerprint(),
                                        ZARN_IMAGE_SIGNER_COMMENT=self.maker.comment(),
                                        ZARN_IMAGE_PIN=self.sha256,
                                        SYSLOG_IDENTIFIER="zarnflash").items():
                    self.assertEqual(value, entry.get(name), name)
                self.assertTrue(entry["MESSAGE"].startswith(entry["ZARN_PORT"] + ": "))
                # A pty has no USB identity: those fields are left out, not sent empty.
                self.assertNotIn("ZARN_USB_SERIAL", entry)
        with open(self.audit) as f:
            audit = {os.path.basename(a["port"]): a for a in map(json.loads, f)}
        self.assertEqual(["port-a", "port-b"], sorted(audit))
        for port, entry in entries.items():
            self.assertEqual(int(entry["ZARN_EXIT_CODE"]), audit[port]["exit_code"])
            self.assertEqual(self.sha256, audit[port]["image"]["sha256"])
            self.assertEqual({"state": "good", "key": self.maker.fingerprint(),
                              "comment": self.maker.comment(), "file": self.image + ".sig"},
                             audit[port]["signature"])
            self.assertEqual(self.sha256, audit[port]["pin"])
        self.assertEqual("1", self.devices[0].transfer()["verified"])

    def test_without_a_journal_it_says_so_once_and_goes_on(self):
        code, out = self.station("--absent")
        self.assertEqual(INTERRUPTED, code, out)
        self.assertEqual(1, out.count("no system journal"), out)
        self.assertIn("2 devices, 1 succeeded, 1 failed", out)
        with open(self.audit) as f:
            self.assertEqual(2, len(f.readlines()))


@unittest.skipUnless(glob.glob(os.path.join(PACKAGES, "*.zip")), "no Windows build to pack")
class ZipTest(unittest.TestCase):
    def setUp(self):
        (path,) = glob.glob(os.path.join(PACKAGES, "zarn-update-windows-*-win32.zip"))
        self.zip = zipfile.ZipFile(path)

    def test_listing(self):
        files = sorted(n for n in self.zip.namelist() if not n.endswith("/"))
        notices = sorted("licenses/" + os.path.basename(p) for p in
                         glob.glob(os.path.join(HERE, "../../../LICENSES/*.txt")))
        self.assertEqual(sorted(["LICENSE.txt", "README.txt", "ZarnUpdate.exe", "zarnflash.exe"]
                                + notices), files)
        self.assertIn("licenses/LGPL-2.1.txt", files)
        self.assertIn("licenses/libgcrypt.txt", files)

    def test_readme_gives_the_exit_codes_as_zarnflash_does(self):
        readme = self.zip.read("README.txt").decode("ascii")
        self.assertNotIn("\n", readme.replace("\r\n", ""), "every line ends in CRLF")
        help_text = run(in_root("/usr/bin/zarnflash"), "--help").stdout
        table = help_text[help_text.index("Exit codes:\n") + len("Exit codes:\n"):]
        rows = [l for l in table.splitlines() if re.match(r"  \d+ ", l)]
        self.assertEqual(10, len(rows))
        self.assertIn("\r\n".join(rows) + "\r\n", readme)
        for name in ("ZarnUpdate.exe", "zarnflash.exe", "LICENSE.txt", "licenses\\README.txt"):
            self.assertIn(name, readme)


if __name__ == "__main__":
    unittest.main()
