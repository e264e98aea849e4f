"""The fault matrix in the window under Wine: one table of the device faults and image changes
whose window reaction test_update.py does not show.

Every fault of devsim's table already runs in memory against the update core in the window's
profile (tests/pure/fault_catalogue_test.cpp). The rows here are the ones where the real window
shows more than that outcome: the handshake's faults (the window scans each read by itself, so
a reply split over reads takes the older loader's address), a hang-up (the window waits it out
as silence), the answers the transfer survives or ends on (the bar's story, the version line,
what follows the box), and an image cut on disk while it is sent. What a fault row expects of
the outcome (the box, the address) is read from devsim's table (`devsim --faults json`), not
written again here; only rows that change the fault's parameters or the image say their own. Each row runs one update in the same
window against a fresh simulator behind COM7 and is checked in the window (box text and icon,
version line, the story of the bar, what follows the box), in the simulator's summary (the
fault fired, the address, verified only with the success box), on disk (the extracted image)
and in the window's process (its handle count is back where it was)."""

import collections
import json
import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
import harness  # noqa: E402
from harness import ID_EXIT, ID_PROGRESS, ID_STATUS, ID_UPDATE  # noqa: E402
import scenario  # noqa: E402
from scenario import COM, T, UpdateRun, check_failure, check_success  # noqa: E402

BLOCK = 1024
# How long the loader waits for an answer before it gives the device up.
ANSWER_WAIT_MS = 10000
# The image is cut to its first 100 blocks once the bar shows a third of the transfer done,
# far behind the blocks already sent; the device answers slowly meanwhile (about 3 s for the
# whole image) so that the cut lands in the middle of the transfer.
CUT_AT_PERCENT = 33
CUT_TO = 100 * BLOCK
SLOW_DEVICE = ["--latency-us", "3000"]

session = None
driver = None
EXE = DRIVER = DEVSIM = IMAGE = None
FAULTS = None  # devsim's fault table by name

# A row's box or address that devsim's table gives.
TABLE = "from devsim's table"


def setUpModule():
    global session, driver, EXE, DRIVER, DEVSIM, IMAGE
    global FAULTS
    EXE, DRIVER, DEVSIM = scenario.programs()
    IMAGE = harness.embedded_image(EXE)
    listing = subprocess.run([DEVSIM, "--faults", "json"], capture_output=True, text=True,
                             check=True, timeout=scenario.PATIENCE)
    FAULTS = {row["name"]: row for row in json.loads(listing.stdout)}
    session, driver = harness.open_session(DRIVER)


def tearDownModule():
    harness.close_session(session, driver)


def cut_the_image(case):
    """Presses Update and, once the transfer is a third of the way through, cuts the image
    file the window extracted and is sending."""
    def press(window):
        case.assertTrue(window.click(ID_UPDATE), "the update button could not be pressed")
        # Once the button is disabled the transfer has begun; from then on only progress
        # reports move the bar.
        case.assertIsNotNone(window.wait_control(ID_UPDATE, lambda c: not c["enabled"],
                                                 scenario.PATIENCE),
                             "the transfer did not start")
        case.assertIsNotNone(
            window.wait_control(ID_PROGRESS, lambda c: c["pos"] >= CUT_AT_PERCENT,
                                scenario.PATIENCE, 0.02),
            "the bar did not get a third of the way")
        os.truncate(case.extracted(), CUT_TO)
    return press


# name: the row; args: the simulator's; box: the result box's text, None for either the
# success box or text 8; versioned: code 9 writes the version line; address: in the download
# command (None: no download command); seen: more of the simulator's summary; restarts: times
# the bar goes back; at_once: the failure comes without waiting out an answer; during: makes
# the press, for rows that act while the update runs.
Row = collections.namedtuple(
    "Row", "name args box versioned address seen restarts at_once during",
    defaults=({}, 0, False, None))

ROWS = [
    # The handshake: no valid reply in one read, so the older loader's address, no version.
    Row("no_version_reply", ["--fault", "no-version-reply"], TABLE, False, TABLE),
    Row("bad_reply_checksum", ["--fault", "bad-reply-checksum"], TABLE, False, TABLE),
    Row("split_reply", ["--fault", "split-reply"], TABLE, False, TABLE),
    # Gone at the query: the download command finds no device.
    Row("unplug_in_handshake", ["--fault", "hangup-query"], TABLE, False, TABLE,
        {"query": "1", "download": "0", "note": "hung up at the version query"}),
    # The transfer: answers the loader copes with, and ones it gives up on.
    Row("nak_first_packet", ["--fault", "nak-packet", "--fault-packet", "1"], TABLE, True,
        TABLE, {"naks": "1"}),
    Row("duplicate_ack", ["--fault", "duplicate-ack", "--fault-packet", "100"], TABLE, True,
        TABLE),
    Row("stray_bytes_with_ack", ["--fault", "stray-ack", "--fault-packet", "100"], TABLE, True,
        TABLE),
    Row("restart", ["--fault", "restart", "--fault-packet", "300"], TABLE, True, TABLE,
        {"restarts": "1"}, restarts=1),
    # A device that asks for the image from its start at every turn: the tenth restart
    # ends the update as a link error.
    Row("restart_at_every_turn", ["--fault", "restart", "--fault-packet", "20", "--fault-count",
                                  "100"], T[8], True, "0x1000", {"restarts": "10"}, at_once=True),
    Row("garbage_at_a_packet", ["--fault", "garbage", "--fault-packet", "300"], TABLE, True,
        TABLE, {"packets": "299"}, at_once=True),
    # Noise 50 ms after an ACK meets the next read alone (text 8) or with the next ACK, the
    # newest byte, which counts (success): either follows the rule, and the table says both.
    Row("noise_between_packets", ["--fault", "noise-between", "--fault-packet", "100"], TABLE,
        True, TABLE),
    # The image: the extracted file cut behind the blocks sent.
    Row("image_truncated_in_transfer", SLOW_DEVICE, T[9], True, "0x1000",
        {"completed": "0"}, during=cut_the_image),
]


# Faults whose window reaction test_update.py shows with rows of its own.
SHOWN_BY_TEST_UPDATE = {"none", "nak-download", "cancel", "stop", "hangup"}


def table_rows():
    """A row made from devsim's table alone for every fault of it that neither ROWS nor
    test_update.py runs, at packet 100 where it acts at a packet: a fault added to the table
    is run in the window with no other edit."""
    named = {row.args[1] for row in ROWS if row.args[:1] == ["--fault"]}
    rows = []
    for name, fault in FAULTS.items():
        if name in named or name in SHOWN_BY_TEST_UPDATE:
            continue
        at = ["--fault-packet", "100"] if fault["when"] == "packet K" else []
        rows.append(Row(name.replace("-", "_"), ["--fault", name, *at], TABLE,
                        fault["window"]["address"] == "current", TABLE))
    return rows


# The window's box for each outcome of the update core in the window's profile.
BOX_OF_OUTCOME = {"ok": T[11], "link": T[8], "hung up": T[8], "rejected": T[10]}
ADDRESS_OF = {"current": "0x1000", "older": "0x1B0000", "none": None}


def resolved(row):
    """The row with what devsim's table says in place of TABLE: the box of the fault's outcome
    in the window's profile (None, either, where the table allows a second outcome) and the
    address of its download command."""
    if TABLE not in (row.box, row.address):
        return row
    fault = FAULTS.get(row.args[1])
    assert fault is not None, "devsim's table has no fault %r" % row.args[1]
    window = fault["window"]
    box = None if fault.get("or_else") else BOX_OF_OUTCOME[window["outcome"]]
    return row._replace(box=box if row.box is TABLE else row.box,
                        address=ADDRESS_OF[window["address"]] if row.address is TABLE
                        else row.address)


def handles(window):
    """The window's process's open handles, as it counts them itself."""
    return driver.must("process %d" % window.hwnd)["handles"]


class Matrix(unittest.TestCase):
    """One updater on COM7 for the rows a ctest entry runs; the handle count is taken after a
    first, plain update, and every row must leave it as it was."""

    sim = None

    @classmethod
    def setUpClass(cls):
        cls.sim = session.start_devsim(DEVSIM, COM, ["--verify", IMAGE])
        cls.app = scenario.start_app(session, driver, EXE)
        cls.window = cls.app.window
        if not cls.window.wait_control(ID_STATUS, scenario.status_is(T[3]), scenario.PATIENCE):
            raise AssertionError("the device was not found")
        run = UpdateRun(cls.window)
        run.answer()
        cls.handles = handles(cls.window)

    @classmethod
    def tearDownClass(cls):
        if cls.sim:
            cls.sim.stop()
        cls.window.click(ID_EXIT)
        if cls.app.wait(scenario.PATIENCE) is None:
            cls.app.kill()
        session.remove_port_device()

    def extracted(self):
        return os.path.join(self.app.cwd, "ZarnUpdate.bin")

    def run_row(self, row):
        row = resolved(row)
        self.sim.stop()
        sim = type(self).sim = session.start_devsim(
            DEVSIM, COM, ["--verify", IMAGE, *row.args], register=False)
        version = scenario.version_line(IMAGE) if row.versioned else None
        run = UpdateRun(self.window, box_timeout=40,
                        press=row.during(self) if row.during else None)
        self.assertIsNotNone(run.box, "no box")
        succeeded = run.box["text"] == T[11]
        try:
            self.check_window(row, run, version, succeeded)
        except AssertionError as failure:
            # The next rows need the window free again; and what it did on the way tells more
            # than the first check that failed.
            for box in self.window.boxes():
                self.window.answer_and_wait(box)
            raise AssertionError("%s\nthe story: %r" % (failure, run.story)) from None

        summary = sim.stop()
        self.assertEqual(summary["fired"], "1" if row.args[:1] == ["--fault"] else "0", summary)
        self.assertEqual(summary["verified"], "1" if succeeded else "0", summary)
        if row.address:
            self.assertEqual((summary["download"], summary["address"]), ("1", row.address),
                             summary)
        self.assertEqual({k: summary.get(k) for k in row.seen}, row.seen, summary)

        with open(self.extracted(), "rb") as f, open(IMAGE, "rb") as g:
            on_disk, image = f.read(), g.read()
        cut = row.during is cut_the_image
        self.assertTrue(on_disk == (image[:CUT_TO] if cut else image),
                        "the extracted image is not as the window and the row left it")
        self.assertEqual(handles(self.window), self.handles, "the handle count moved")

    def test_the_tables_other_faults(self):
        """Every fault of devsim's table that no row names, as the table says."""
        for row in table_rows():
            with self.subTest(row.name):
                self.run_row(row)

    def check_window(self, row, run, version, succeeded):
        if row.box is not None:
            self.assertEqual(run.box["text"], row.box)
        if succeeded:
            check_success(self, run, version, restarts=row.restarts)
            self.assertEqual(run.answer(settle=0.3), [], "after the success box")
        else:
            check_failure(self, run, row.box or T[8], version)
            # Every failing row fails in the transfer: code 1 follows and takes the bar back.
            self.assertEqual(run.answer(settle=0.3, expect=[("bar", 0)]), [("bar", 0)],
                             "after the box")
        if row.at_once:
            bars = [e for e in run.events if e["id"] == ID_PROGRESS and e["kind"] == "pos"]
            last_progress = max(e["t"] for e in bars if e["value"] > 0)
            self.assertLess(bars[-1]["t"] - last_progress, ANSWER_WAIT_MS,
                            "the failure waited out an answer")


def row_test(row):
    def test(self):
        self.run_row(row)
    test.__doc__ = row.name
    return test


for _row in ROWS:
    setattr(Matrix, "test_" + _row.name, row_test(_row))

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + harness.program_paths(sys.argv[1:]), verbosity=2)
