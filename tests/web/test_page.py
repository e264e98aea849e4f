"""The web page in a real browser: headless Chromium driven by Selenium loads the page from a
local server; its serial port is a SerialPort over a WebSocket bridge to devsim on a real pty
(installed in place of navigator.serial by the test), or the page's own "Connect over
WebSocket…" through a lab's bridge (websockify in front of socat). Every wait is a guard against
hangs only.

Run with Debian's Python (/usr/bin/python3): it sees python3-selenium and python3-websockets.
`--screenshots DIR` also saves the page in each language there (as docs/screenshots/ holds)."""
import asyncio
import functools
import json
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import tty
import unittest

import websockets
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
# devsim started as the command-line tests start it; the window's texts as the Wine tests check.
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "wine"))
from flasher import HANG_GUARD, Devsim, transfer  # noqa: E402
import ui_texts  # noqa: E402
from lab_bridge import LabBridge  # noqa: E402
# The catalogues' reader, as the build compiles them for the page.
sys.path.insert(0, os.path.join(HERE, "..", "..", "i18n"))
from make_catalog import entries  # noqa: E402
import signing  # noqa: E402

SITE = os.environ["ZARN_WEB_SITE"]
SAMPLE = os.environ["ZARN_SAMPLE_IMAGE"]
SCREENSHOTS = None
# Largest image any device takes: the largest flash (16 MiB) less the 4096 bytes it keeps.
LARGEST_IMAGE = 16 * 1024 * 1024 - 4096
# How long the core waits for an answer before it gives up on the device (kAnswerTimeoutMs): a
# page that missed an unplug would end its update only then.
ANSWER_TIMEOUT_MS = 10000

# Counts the WebSockets the page makes: none may open before the user asks for one.
COUNT_SOCKETS = """
window.__zarnSockets = 0;
window.WebSocket = class extends WebSocket {
  constructor(...args) { super(...args); window.__zarnSockets += 1; }
};
"""
# Notes on the page's clock when the result dialog opens.
WATCH_DIALOG = """
window.__zarnDialogAt = null;
const dialog = document.getElementById('result');
new MutationObserver(() => {
  if (dialog.open && window.__zarnDialogAt === null) window.__zarnDialogAt = performance.now();
}).observe(dialog, {attributes: true});
"""

PO = os.path.join(HERE, "..", "..", "po")
PAGE_JS = os.path.join(HERE, "..", "..", "web", "page.js")
# Chromium's --lang and the catalogue of the page's own words in it.
CATALOGUE_OF = {"zh-CN": "zh_CN.po", "zh-TW": "zh_TW.po", "ru": "ru.po"}


def page_sentences():
    """The page's own sentences, as xgettext finds them in page.js for the catalogues."""
    pot = subprocess.run(["xgettext", "--from-code=UTF-8", "--keyword=N_", "-L", "JavaScript",
                          "-o", "-", PAGE_JS], capture_output=True, text=True, check=True).stdout
    with tempfile.NamedTemporaryFile("w", suffix=".pot", encoding="utf-8") as f:
        f.write(pot.replace('msgstr ""\n', 'msgstr "x"\n'))
        f.flush()
        return set(entries(f.name))


def shown_on_every_page(english):
    """Whether a sentence of page.js is on the page after a Connect whatever image it holds:
    not one said only for some verdict on an image's signature (the built-in image's verdict
    is shown), nor the tooltip of "Open image…"."""
    only_for_a_verdict = (
        (english.startswith("Signature: ") and "built into this page" not in english)
        or english.startswith(("it ", "its ", "Not the maker", "Nothing was sent"))
        or english == "Choose the image with its .sig file")
    return not only_for_a_verdict


def pattern(sentence):
    """The sentence with anything in its {slots}."""
    return re.compile(".+?".join(re.escape(p) for p in re.split(r"\{\w+\}", sentence)))


LANGUAGES = [  # Chromium's --lang, the table the window shows for it
    ("en-US", ui_texts.ENGLISH),
    ("zh-CN", ui_texts.SIMPLIFIED_CHINESE),
    ("zh-TW", ui_texts.TRADITIONAL_CHINESE),
    ("ru", ui_texts.RUSSIAN),
]


def shown(texts, row):
    """A row as the page shows it: line breaks as one newline."""
    return texts[row].replace("\r\n", "\n")


class Bridge:
    """A WebSocket server that relays the bytes of the pty at `self.pty` both ways, one
    connection per open of the page's port; the device hanging up closes the connection."""

    def __init__(self):
        self.pty = None
        self.writes = []  # each write of the page, over every connection
        self.loop = asyncio.new_event_loop()
        started = threading.Event()
        threading.Thread(target=self._run, args=(started,), daemon=True).start()
        started.wait(HANG_GUARD)

    def _run(self, started):
        asyncio.set_event_loop(self.loop)
        server = self.loop.run_until_complete(websockets.serve(self._relay, "127.0.0.1", 0))
        self.url = "ws://127.0.0.1:%d/" % server.sockets[0].getsockname()[1]
        started.set()
        self.loop.run_forever()

    async def _relay(self, ws, path=None):
        fd = os.open(self.pty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(fd)
        loop = asyncio.get_running_loop()
        came = asyncio.Queue()

        def readable():
            try:
                data = os.read(fd, 4096)
            except BlockingIOError:
                return
            except OSError:  # EIO: the device side has closed
                data = b""
            if not data:
                loop.remove_reader(fd)
            came.put_nowait(data)

        async def to_page():
            while True:
                data = await came.get()
                if not data:
                    await ws.close()
                    return
                await ws.send(data)

        loop.add_reader(fd, readable)
        sender = asyncio.ensure_future(to_page())
        try:
            async for message in ws:
                self.writes.append(bytes(message))
                view = memoryview(message)
                while view:
                    try:
                        view = view[os.write(fd, view):]
                    except BlockingIOError:
                        await asyncio.sleep(0.001)
        except (OSError, websockets.ConnectionClosed):
            await ws.close()
        finally:
            loop.remove_reader(fd)
            os.close(fd)
            await asyncio.wait([sender], timeout=HANG_GUARD)


class Site:
    """The built page served from 127.0.0.1 (a secure context); from `folder` instead of the
    build's site when given."""

    def __init__(self, folder=SITE):
        handler = functools.partial(Quiet, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def browser(lang, bridge_url, devtools_log=False):
    """Headless Chromium with the SerialPort shim; devtools_log keeps the DevTools protocol's
    page events (driver.get_log("performance")), where the browser's own dialogs show."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--lang=" + lang, "--window-size=560,640"):
        options.add_argument(arg)
    options.add_experimental_option("prefs", {"intl.accept_languages": lang})
    if devtools_log:
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    driver = webdriver.Chrome(options=options, service=Service("/usr/bin/chromedriver"))
    driver.set_script_timeout(HANG_GUARD)
    with open(os.path.join(HERE, "serial_shim.js"), encoding="utf-8") as f:
        shim = f.read().replace("__BRIDGE__", bridge_url)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": shim})
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": COUNT_SOCKETS})
    return driver


def dialogs_opened(driver):
    """The types of the browser's own dialogs ("beforeunload", "alert", ...) opened since the
    last call, from the DevTools protocol's events."""
    events = [json.loads(e["message"])["message"] for e in driver.get_log("performance")]
    return [e["params"]["type"] for e in events if e["method"] == "Page.javascriptDialogOpening"]


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = Site()
        cls.bridge = Bridge()
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.site.server.shutdown()
        cls.tmp.cleanup()

    def open_page(self, lang="en-US", query="", devtools_log=False):
        driver = browser(lang, self.bridge.url, devtools_log)
        self.addCleanup(driver.quit)
        driver.get(self.site.url + query)
        self.wait(driver, "document.body.dataset.ready === '1'")
        return driver

    def wait(self, driver, condition):
        WebDriverWait(driver, HANG_GUARD).until(lambda d: d.execute_script("return " + condition))

    def text(self, driver, element_id):
        return driver.execute_script("return document.getElementById(arguments[0]).textContent",
                                     element_id)

    def device(self, name, *args):
        d = Devsim(os.path.join(self.tmp.name, name), *args)
        self.addCleanup(d.stop)
        self.bridge.pty = d.pty
        return d

    def lab_bridge(self, device):
        bridge = LabBridge(device.pty)
        self.addCleanup(bridge.close)
        return bridge

    def connect(self, driver, texts, url=None):
        """Connect (the browser's chooser), or with a URL "Connect over WebSocket…" to it;
        returns what the status line then says."""
        searching = shown(texts, 12)
        if url is None:
            driver.find_element("id", "connect").click()
        else:
            self.choose_bridge(driver, url)
            self.wait(driver, "!document.getElementById('bridge').open")
        self.wait(driver, "!['', %r].includes(document.getElementById('status').textContent)"
                  % searching + " && !document.getElementById('update').disabled")
        return self.text(driver, "status")

    def choose_bridge(self, driver, url):
        """Opens the WebSocket choice and presses its Connect with url in the field."""
        driver.find_element("id", "connect-ws").click()
        self.wait(driver, "document.getElementById('bridge').open")
        field = driver.find_element("id", "bridge-url")
        field.clear()
        field.send_keys(url)
        driver.find_element("id", "bridge-connect").click()

    def update(self, driver):
        """Presses Update and returns the result dialog's text."""
        driver.find_element("id", "update").click()
        self.wait(driver, "document.getElementById('result').open")
        return self.text(driver, "result-text")

    def test_whole_update_of_the_built_in_image_is_verified_by_the_device(self):
        d = self.device("whole", "--verify", SAMPLE)
        driver = self.open_page()
        # A second Connect closes the first port and answers on the new one.
        for _ in range(2):
            driver.execute_script("document.getElementById('status').textContent = ''")
            self.assertEqual(shown(ui_texts.ENGLISH, 3), self.connect(driver, ui_texts.ENGLISH))
        self.assertEqual(shown(ui_texts.ENGLISH, 11), self.update(driver))
        self.assertEqual(921600, driver.execute_script("return window.__zarnBaudRate"))
        self.assertEqual([{"usbVendorId": 0x1209, "usbProductId": 0x0001}],
                         driver.execute_script("return window.__zarnFilters"))
        self.assertEqual(100, driver.execute_script("return document.getElementById('bar').value"))
        self.assertEqual("DEVICE VER:V2.05 | DB VER: ", self.text(driver, "version")[:27])
        s = transfer(d.stop())
        self.assertEqual(("1", "0x1000"), (s["verified"], s["address"]), d.out)

    def test_faults_show_the_window_text(self):
        # name, devsim's arguments, what the status line says after Connect, the dialog's row,
        # whether the device got a download command
        rows = [
            ("cancel", ["--fault", "cancel", "--fault-packet", "3"], 3, 10, True),
            ("garbage", ["--fault", "garbage", "--fault-packet", "2"], 3, 8, True),
            ("hangup", ["--fault", "hangup", "--fault-packet", "2"], 3, 8, True),
            ("size-code", ["--size-code", "9"], 3, 9, False),
            ("no-version-reply", ["--fault", "no-version-reply"], 4, 11, True),
        ]
        for name, args, status, row, download in rows:
            with self.subTest(name):
                d = self.device(name, *args)
                driver = self.open_page()
                english = ui_texts.ENGLISH
                self.assertEqual(shown(english, status), self.connect(driver, english))
                self.assertEqual(shown(english, row), self.update(driver))
                bar = driver.execute_script("return document.getElementById('bar').value")
                self.assertEqual(100 if row == 11 else 0, bar)
                if name == "no-version-reply":
                    self.assertIn("no valid version reply", self.text(driver, "warning"))
                found = d.stop()
                self.assertEqual(download, transfer(found) is not None, d.out)
                if name == "no-version-reply":
                    self.assertEqual("0x1B0000", transfer(found)["address"])

    def test_cancel_sends_the_cancel_and_ends_the_update(self):
        # From packet 100 on the device answers nothing (the bar shows the packets before it):
        # the update waits for an answer until Cancel.
        d = self.device("cancel", "--fault", "stop", "--fault-packet", "100")
        driver = self.open_page()
        self.assertEqual(shown(ui_texts.ENGLISH, 3), self.connect(driver, ui_texts.ENGLISH))
        driver.find_element("id", "update").click()
        self.wait(driver, "document.getElementById('bar').value > 0")
        driver.find_element("id", "cancel").click()
        self.wait(driver, "!document.getElementById('update').disabled")
        self.assertEqual(b"\x18\x18", self.bridge.writes[-1], "the cancel, and nothing after it")
        self.assertFalse(driver.execute_script("return document.getElementById('result').open"))
        self.assertNotEqual("1", transfer(d.stop()).get("verified"), d.out)

    def test_the_websocket_choice_updates_through_a_lab_bridge(self):
        d = self.device("lab", "--verify", SAMPLE)
        bridge = self.lab_bridge(d)
        driver = self.open_page(query="?ws=" + bridge.url)
        # The link's URL only fills the field: nothing connects before the user asks.
        self.assertEqual(0, driver.execute_script("return window.__zarnSockets"))
        self.assertEqual(bridge.url, driver.find_element("id", "bridge-url").get_attribute("value"))
        for url in ("http://127.0.0.1/", "127.0.0.1:8000"):
            self.choose_bridge(driver, url)
            self.assertTrue(driver.execute_script("return document.getElementById('bridge').open"))
            self.assertIn("ws://", self.text(driver, "bridge-error"))
            driver.find_element("id", "bridge-cancel").click()
        self.assertEqual(0, driver.execute_script("return window.__zarnSockets"))
        self.assertEqual(shown(ui_texts.ENGLISH, 3), self.connect(driver, ui_texts.ENGLISH,
                                                                 bridge.url))
        self.assertEqual(shown(ui_texts.ENGLISH, 11), self.update(driver))
        self.assertEqual(100, driver.execute_script("return document.getElementById('bar').value"))
        self.assertEqual("DEVICE VER:V2.05 | DB VER: ", self.text(driver, "version")[:27])
        self.assertIsNone(driver.execute_script("return window.__zarnFilters"),
                          "the browser's chooser was asked")
        s = transfer(d.stop())
        self.assertEqual(("1", "0x1000"), (s["verified"], s["address"]), d.out)

    def test_the_bridge_closing_ends_the_update_at_once(self):
        # From packet 100 on the device answers nothing: the page waits for an answer when the
        # bridge goes, and only noticing the close ends the update before the core's time-out.
        d = self.device("lab-unplug", "--fault", "stop", "--fault-packet", "100")
        bridge = self.lab_bridge(d)
        driver = self.open_page()
        self.assertEqual(shown(ui_texts.ENGLISH, 3), self.connect(driver, ui_texts.ENGLISH,
                                                                 bridge.url))
        driver.execute_script(WATCH_DIALOG)
        driver.find_element("id", "update").click()
        self.wait(driver, "document.getElementById('bar').value >= 9")  # packet 92 or later
        unplugged_at = driver.execute_script("return performance.now()")
        bridge.unplug()
        self.wait(driver, "document.getElementById('result').open")
        self.assertEqual(shown(ui_texts.ENGLISH, 8), self.text(driver, "result-text"))
        self.assertEqual(shown(ui_texts.ENGLISH, 4), self.text(driver, "status"))
        self.assertEqual(0, driver.execute_script("return document.getElementById('bar').value"))
        took = driver.execute_script("return window.__zarnDialogAt") - unplugged_at
        self.assertLess(took, ANSWER_TIMEOUT_MS / 2)
        self.assertTrue(driver.execute_script("return document.getElementById('update').disabled"))
        self.assertNotEqual("1", transfer(d.stop()).get("verified"), d.out)

    def test_leaving_the_page_asks_first_only_during_an_update(self):
        # The browser shows the question only to a page the user has pressed something on:
        # every row has pressed Connect. Headless Chromium answers the question itself, so the
        # test reads it from the DevTools protocol's dialog events.
        # name, devsim's arguments, what happens before leaving, whether leaving asks
        rows = [
            ("connected, no update", [], None, False),
            ("during an update", ["--fault", "stop", "--fault-packet", "100"],
             "document.getElementById('bar').value > 0", True),
            ("after an update ended", ["--fault", "cancel", "--fault-packet", "3"],
             "document.getElementById('result').open", False),
        ]
        for name, args, before, asks in rows:
            with self.subTest(name):
                self.device("leave-" + name.replace(" ", "-").replace(",", ""), *args)
                driver = self.open_page(devtools_log=True)
                self.assertEqual(shown(ui_texts.ENGLISH, 3), self.connect(driver, ui_texts.ENGLISH))
                if before:
                    driver.find_element("id", "update").click()
                    self.wait(driver, before)
                dialogs_opened(driver)
                driver.refresh()
                self.wait(driver, "document.body.dataset.ready === '1'")
                self.assertEqual(["beforeunload"] if asks else [], dialogs_opened(driver))

    def test_images_are_shown_before_sending_and_refused_when_empty_or_too_large(self):
        # name, length, what the dialog says (None: nothing refused)
        rows = [("ok.bin", 3000, None), ("empty.bin", 0, 9), ("large.bin", LARGEST_IMAGE + 1, 9)]
        for name, length, row in rows:
            with self.subTest(name):
                path = os.path.join(self.tmp.name, name)
                with open(path, "wb") as f:
                    f.write(bytes((i * 7) & 0xFF for i in range(min(length, 3000))))
                    f.truncate(length)
                d = self.device("device-" + name, "--verify", path)
                driver = self.open_page()
                self.assertEqual(shown(ui_texts.ENGLISH, 3), self.connect(driver, ui_texts.ENGLISH))
                chooser = driver.find_element("id", "image-file")
                driver.execute_script("arguments[0].hidden = false", chooser)
                chooser.send_keys(path)
                self.wait(driver, "document.getElementById('image-info').textContent.startsWith(%r)"
                          % (name + ":"))
                info = self.text(driver, "image-info")
                self.assertIn(" %d bytes" % length, info)
                self.assertIn("SHA-256 ", info)
                self.assertEqual(shown(ui_texts.ENGLISH, row if row else 11), self.update(driver))
                s = transfer(d.stop())
                if row:
                    self.assertIsNone(s, d.out)
                else:
                    self.assertEqual("1", s["verified"], d.out)

    def keyed_site(self, maker):
        """The page as a build with the maker's key makes it: its trusted_keys.js carrying the
        key's .pub line, as cmake/trusted_keys.cmake writes it."""
        folder = os.path.join(maker.folder, "site")
        shutil.copytree(SITE, folder)
        with open(maker.public) as f:
            line = f.read().strip()
        with open(os.path.join(folder, "trusted_keys.js"), "w") as f:
            f.write("const ZARN_TRUSTED_KEYS = [%s];\nconst ZARN_SIGNATURE_NAMESPACE = %s;\n"
                    % (json.dumps(line), json.dumps(signing.NAMESPACE)))
        site = Site(folder)
        self.addCleanup(site.server.server_close)
        self.addCleanup(site.server.shutdown)
        return site

    def test_only_the_maker_s_images_are_sent(self):
        # The rows of the signature table that the page has (tests/support/signing.py): the
        # verdict under the image's SHA-256, what Update does with it, and ssh-keygen's verdict
        # on the same files. The port is open before an image is chosen (Connect's version
        # query); a refused or declined image adds no byte to it. The rows take the page's four
        # languages in turn, so that each says its verdicts in its catalogue's words.
        rows = [row for row in signing.CASES if row[8] is not None]
        for number, (name, make, keys, _, sent, said, ssh_says, _, page) in enumerate(rows):
            lang, texts = LANGUAGES[number % len(LANGUAGES)]
            catalogue = entries(os.path.join(PO, CATALOGUE_OF[lang])) if lang in CATALOGUE_OF else {}
            words = lambda english: catalogue.get(english, english)  # noqa: E731
            with self.subTest(name, lang=lang):
                slug = re.sub(r"\W", "-", name)
                maker = signing.Maker(os.path.join(self.tmp.name, "sign-" + slug))
                image, signature = make(maker)
                d = self.device("port-" + slug, "--verify", image or SAMPLE)
                site = self.keyed_site(maker) if keys == "maker" else self.site
                driver = browser(lang, self.bridge.url)
                self.addCleanup(driver.quit)
                driver.get(site.url)
                self.wait(driver, "document.body.dataset.ready === '1'")
                self.assertEqual(shown(texts, 3), self.connect(driver, texts))
                if image:
                    chooser = driver.find_element("id", "image-file")
                    driver.execute_script("arguments[0].hidden = false", chooser)
                    chooser.send_keys("\n".join([image] + ([signature] if signature else [])))
                    self.wait(driver, "document.getElementById('image-info').textContent"
                              ".startsWith(%r)" % os.path.basename(image))
                self.wait(driver, "document.getElementById('image-signature').dataset.state")
                state = driver.execute_script(
                    "return document.getElementById('image-signature').dataset.state")
                line = self.text(driver, "image-signature")
                if ssh_says is not None:
                    self.assertEqual(ssh_says, maker.verifies(image, signature))
                    self.assertEqual(ssh_says, state == "good", line)
                if said == "good":
                    good = "Signature: good, by the maker's key {fingerprint} ({comment}), from {file}."
                    self.assertEqual(words(good).format(fingerprint=maker.fingerprint(),
                                                        comment="zarn maker",
                                                        file=os.path.basename(signature)), line)
                if sent and page == "yes":
                    self.assertEqual(said, state, line)
                if not sent:
                    self.assertNotEqual("good", state, line)
                writes = len(self.bridge.writes)
                driver.find_element("id", "update").click()
                if page in ("confirm", "decline"):
                    self.assertEqual("unsigned", state, line)
                    self.wait(driver, "document.getElementById('unsigned').open")
                    self.assertEqual(words(
                        "This image has no signature. Nothing shows that it comes from the maker: "
                        "it may have been changed, or made by someone else, and a wrong image can "
                        "leave the device unusable. Send it only if you know where it comes from."),
                        self.text(driver, "unsigned-question"))
                    driver.find_element("id", "unsigned-send" if page == "confirm"
                                        else "unsigned-cancel").click()
                if sent:
                    self.wait(driver, "document.getElementById('result').open")
                    self.assertEqual(shown(texts, 11), self.text(driver, "result-text"))
                    self.assertEqual("1", transfer(d.stop())["verified"], d.out)
                    continue
                if page == "decline":
                    self.wait(driver, "!document.getElementById('unsigned').open")
                else:
                    self.wait(driver, "document.getElementById('result').open")
                    self.assertIn(words("Nothing was sent: this image is not known to be the "
                                        "maker's."), self.text(driver, "result-text"))
                self.assertFalse(driver.execute_script(
                    "return document.getElementById('update').disabled"))
                self.assertEqual(writes, len(self.bridge.writes), "bytes were sent")
                self.assertIsNone(transfer(d.stop()), d.out)

    def test_a_browser_without_web_serial_is_told_which_have_it(self):
        driver = browser("en-US", self.bridge.url)
        self.addCleanup(driver.quit)
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                               {"source": "delete Navigator.prototype.serial;"
                                          "delete navigator.serial;"})
        driver.get(self.site.url)
        self.wait(driver, "document.body.dataset.ready === '1'")
        sentence = self.text(driver, "no-serial")
        for name in ("Chrome", "Edge", "Opera"):
            self.assertIn(name, sentence)
        self.assertTrue(driver.execute_script("return !document.getElementById('no-serial').hidden"
                                              " && document.getElementById('connect').disabled"))
        # A port shared over a WebSocket needs no Web Serial.
        self.assertFalse(driver.find_element("id", "connect-ws").get_attribute("disabled"))

    def test_the_foot_says_which_build_the_page_is(self):
        # The version and revision in build_config.js, which a support person reads, are the
        # ones the page's foot shows.
        with open(os.path.join(SITE, "build_config.js")) as f:
            config = f.read()
        version = re.search(r'version: "([^"]+)"', config).group(1)
        revision = re.search(r'revision: "([^"]*)"', config).group(1)
        driver = self.open_page()
        foot = self.text(driver, "build")
        self.assertTrue(foot.startswith("Zarn Update " + version), foot)
        if revision:
            self.assertIn(revision, foot)

    def test_the_four_languages(self):
        for lang, texts in LANGUAGES:
            with self.subTest(lang):
                self.device("lang-" + lang, "--verify", SAMPLE)
                driver = self.open_page(lang)
                self.assertEqual(texts[2], self.text(driver, "update"))
                self.assertEqual(texts[6], driver.title)
                self.assertEqual(shown(texts, 3), self.connect(driver, texts))
                self.assertEqual(shown(texts, 11), self.update(driver))
                if SCREENSHOTS:
                    driver.save_screenshot(os.path.join(SCREENSHOTS, "page-%s.png" % lang))

    def test_no_english_of_its_own_in_the_other_languages(self):
        # Every word of the page that is not the window's, after a Connect and with the
        # WebSocket dialog's refusal of a URL shown: each sentence of page.js in the browser's
        # language (the image line without a version aside: the built-in image has one, and the
        # signature's verdicts but the built-in image's: the signature table shows those), and
        # none in English.
        sentences = page_sentences()
        self.assertIn("Open image…", sentences)
        for lang, texts in LANGUAGES[1:]:
            with self.subTest(lang):
                catalogue = entries(os.path.join(PO, CATALOGUE_OF[lang]))
                self.device("words-" + lang)
                driver = self.open_page(lang)
                self.connect(driver, texts)
                self.choose_bridge(driver, "http://not-a-websocket/")
                self.wait(driver, "document.getElementById('bridge-error').textContent !== ''")
                page = driver.execute_script("return document.body.textContent")
                driver.find_element("id", "bridge-cancel").click()
                for english in sentences:
                    self.assertIsNone(pattern(english).search(page), (english, page))
                    if "no database version" not in english and shown_on_every_page(english):
                        self.assertRegex(page, pattern(catalogue[english]), english)
                self.assertEqual(catalogue["Choose the image with its .sig file"],
                                 driver.find_element("id", "open-image").get_attribute("title"))


if __name__ == "__main__":
    if "--screenshots" in sys.argv:
        at = sys.argv.index("--screenshots")
        SCREENSHOTS = os.path.abspath(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    unittest.main()
