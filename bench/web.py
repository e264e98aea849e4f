"""The web page's update over a lab's bridge: headless Chromium loads the built page from a local
server and connects through "Connect over WebSocket…" to websockify in front of socat on
devsim's pty. Each update is timed on the page's own clock, from the press of Update to the
result dialog; CPU is every browser process's, read from /proc around the update, and memory the
peak of the renderer that runs the page."""

import functools
import http.server
import os
import sys
import threading
import time

import link
from measure import cpu_seconds, peak_memory_kib

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
from lab_bridge import LabBridge  # noqa: E402

# Far beyond the slowest paced update of the sample (about 30 s at 16 ms): only a hang reaches it.
RUN_TIMEOUT_S = 300

# Notes the page's clock at the press of Update (a capturing listener runs before the page's
# own) and when the result dialog opens.
CLOCKS = """
const update = document.getElementById('update'), dialog = document.getElementById('result');
update.addEventListener('click', () => { window.__benchPress = performance.now(); },
                        {capture: true});
new MutationObserver(() => {
  if (dialog.open) window.__benchDialog = performance.now();
}).observe(dialog, {attributes: true});
"""


class _Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def _stat_fields():
    """Each process's /proc stat fields after its name: state, parent, process group, ..."""
    fields = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    stat = f.read()
            except OSError:
                continue
            fields[int(name)] = stat[stat.rindex(")") + 2:].split()
    return fields


def _children():
    """Each process's parent."""
    return {pid: int(f[1]) for pid, f in _stat_fields().items()}


def bridge_processes(bridge):
    """The bridge's processes now: socat and websockify with those they forked, each in its
    starter's process group."""
    groups = {bridge.socat.pid, bridge.websockify.pid}
    return [pid for pid, f in _stat_fields().items() if int(f[2]) in groups]


def descendants(pid):
    parents = _children()
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        kids = [c for c, parent in parents.items() if parent == p]
        found += kids
        todo += kids
    return found


def cpu_of(pids):
    return sum(cpu_seconds(p) or 0.0 for p in pids)


def renderer_peak_kib(pids):
    """The peak resident size of the largest renderer: the process that runs the page and its
    WebAssembly core (the browser keeps a spare one beside it)."""
    peaks = []
    for pid in pids:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if b"--type=renderer" not in f.read():
                    continue
        except OSError:
            continue
        peaks.append(peak_memory_kib(pid) or 0)
    return max(peaks, default=None)


class PageBench:
    """One local server and one browser for every measurement of the page."""

    def __init__(self, site):
        from selenium import webdriver  # Debian's python3-selenium, only when the page runs
        from selenium.webdriver.chrome.service import Service
        self.site = site
        handler = functools.partial(_Quiet, directory=site)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--lang=en-US"):
            options.add_argument(arg)
        try:
            self.driver = webdriver.Chrome(options=options,
                                           service=Service("/usr/bin/chromedriver"))
        except BaseException:
            self.server.shutdown()
            raise
        self.driver.set_script_timeout(RUN_TIMEOUT_S)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def close(self):
        self.driver.quit()
        self.server.shutdown()

    def _js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def _until(self, condition, timeout=RUN_TIMEOUT_S):
        deadline = time.monotonic() + timeout
        while not self._js("return " + condition):
            if time.monotonic() > deadline:
                raise RuntimeError("the page did not come to: " + condition)
            time.sleep(0.02)

    def _open(self, bridge_url, image, builtin):
        """A fresh page connected over the bridge, with image opened unless it is the page's
        built-in one."""
        d = self.driver
        d.get(self.url)
        self._until("document.body.dataset.ready === '1'")
        if not builtin:
            chooser = d.find_element("id", "image-file")
            self._js("arguments[0].hidden = false", chooser)
            chooser.send_keys(image)
            self._until("document.getElementById('image-info').textContent.startsWith(%r)"
                        % (os.path.basename(image) + ":"))
        d.find_element("id", "connect-ws").click()
        field = d.find_element("id", "bridge-url")
        field.clear()
        field.send_keys(bridge_url)
        d.find_element("id", "bridge-connect").click()
        self._until("!document.getElementById('update').disabled", 30)
        self._js(CLOCKS)

    def runs(self, devsim, latency_ms, runs, image, builtin, paced=True):
        """`runs` updates from one page, one after another, into one device serving them all;
        a dict per update."""
        device = link.Device(devsim, latency_ms, paced, args=["--verify", image])
        bridge = None
        try:
            bridge = LabBridge(device.pty)
            self._open(bridge.url, image, builtin)
            browser = descendants(self.driver.service.process.pid)
            out = []
            for _ in range(runs):
                self._js("window.__benchPress = window.__benchDialog = null")
                bridge_pids = bridge_processes(bridge)
                cpu0, bridge0 = cpu_of(browser), cpu_of(bridge_pids)
                started = time.monotonic()
                self.driver.find_element("id", "update").click()
                self._until("window.__benchDialog !== null")
                driver_s = time.monotonic() - started
                cpu1, bridge1 = cpu_of(browser), cpu_of(bridge_processes(bridge))
                press, shown, bar = self._js("return [window.__benchPress, window.__benchDialog,"
                                             " document.getElementById('bar').value]")
                summary = device.update_summary(30)  # past the summary of Connect's probe
                out.append({
                    "wall_s": (shown - press) / 1000.0,
                    "wall_from": "page",
                    "driver_s": driver_s,
                    "cpu_s": cpu1 - cpu0,
                    "bridge_cpu_s": bridge1 - bridge0,
                    "maxrss_kib": renderer_peak_kib(browser),
                    "ok": bar == 100 and link.verified(summary),
                    "packets": int(summary["packets"]) if summary else None,
                    "device": summary,
                    "limit_s": link.limit_seconds(summary, latency_ms if paced else 0),
                })
                self.driver.find_element("id", "result-ok").click()
                self._until("!document.getElementById('update').disabled", 30)
            return out
        finally:
            if bridge:
                bridge.close()
            device.close()
