"""The web page in a real browser: headless Chromium driven by Selenium loads the page from a
local server; its serial port is a SerialPort over a WebSocket bridge to devsim on a real pty
(installed in place of navigator.serial by the test). Every wait is a guard against hangs only.

Run with Debian's Python (/usr/bin/python3): it sees python3-selenium and python3-websockets.
`--screenshots DIR` also saves the page in each language there (as docs/screenshots/ holds)."""
import asyncio
import functools
import http.server
import os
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

SITE = os.environ["ZARN_WEB_SITE"]
SAMPLE = os.environ["ZARN_SAMPLE_IMAGE"]
SCREENSHOTS = None
# Largest image any device takes: the largest flash (16 MiB) less the 4096 bytes it keeps.
LARGEST_IMAGE = 16 * 1024 * 1024 - 4096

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
    """The built page served from 127.0.0.1 (a secure context)."""

    def __init__(self):
        handler = functools.partial(Quiet, directory=SITE)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def browser(lang, bridge_url):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--lang=" + lang, "--window-size=560,640"):
        options.add_argument(arg)
    options.add_experimental_option("prefs", {"intl.accept_languages": lang})
    driver = webdriver.Chrome(options=options, service=Service("/usr/bin/chromedriver"))
    driver.set_script_timeout(HANG_GUARD)
    with open(os.path.join(HERE, "serial_shim.js"), encoding="utf-8") as f:
        shim = f.read().replace("__BRIDGE__", bridge_url)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": shim})
    return driver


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

    def open_page(self, lang="en-US"):
        driver = browser(lang, self.bridge.url)
        self.addCleanup(driver.quit)
        driver.get(self.site.url)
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

    def connect(self, driver, texts):
        searching = shown(texts, 12)
        driver.find_element("id", "connect").click()
        self.wait(driver, "!['', %r].includes(document.getElementById('status').textContent)"
                  % searching + " && !document.getElementById('update').disabled")
        return self.text(driver, "status")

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


if __name__ == "__main__":
    if "--screenshots" in sys.argv:
        at = sys.argv.index("--screenshots")
        SCREENSHOTS = os.path.abspath(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    unittest.main()
