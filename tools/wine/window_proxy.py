"""The updater's main window as the UI driver sees and works it, as a user would: its controls,
keys, buttons and message boxes, and the events its thread logs."""

import time


class Window:
    """The updater's main window, seen and worked through the driver."""

    def __init__(self, driver, hwnd, found=None, pid=None):
        self.driver = driver
        self.hwnd = hwnd
        # When the driver found the window, on the program's clocks (t, ms), and the number of
        # the first event logged after it: the driver watches a window from the moment it finds it.
        self.found = found
        # Its process, once known: the log stays readable after the window has gone.
        self._pid = pid

    def dump(self):
        return self.driver.must("dump %d" % self.hwnd)

    def controls(self):
        """Controls of a fresh dump, by id."""
        return {c["id"]: c for c in self.dump()["controls"]}

    def control(self, cid):
        return self.driver.must("control %d %d" % (self.hwnd, cid))["control"]

    def text(self, cid):
        return self.control(cid)["text"]

    def focus(self):
        return self.driver.must("focus %d" % self.hwnd)["focus"]

    def key(self, name):
        return self.driver.must("key %d %s" % (self.hwnd, name))

    def click(self, cid):
        """Presses a button as a user would; False when it is hidden or disabled."""
        return self.driver.must("click %d %d" % (self.hwnd, cid))["clicked"]

    def command(self, cid):
        """Posts the button's command straight to the window, as a click queued before the
        button was disabled would arrive; works on hidden buttons too."""
        self.driver.must("command %d %d" % (self.hwnd, cid))

    def close_box(self):
        self.driver.must("close %d" % self.hwnd)

    def alt_f4(self):
        self.driver.must("altf4 %d" % self.hwnd)

    def boxes(self):
        return self.driver.must("boxes %d" % self.hwnd)["boxes"]

    def wait_box(self, timeout=10.0):
        """The message boxes of the window, once there is at least one; None on time-out."""
        answer = self.driver.call("waitbox %d %d" % (self.hwnd, int(timeout * 1000)),
                                  timeout=timeout + 30)
        return answer["boxes"] if answer.get("ok") else None

    def answer_box(self, box, button=1):
        self.driver.must("answer %d %d" % (box["hwnd"], button))

    def answer_and_wait(self, box, button=1, timeout=30.0):
        """Answers a box and waits until it has gone; False when it stays."""
        self.answer_box(box, button)
        return self.driver.must("waitgone %d %d" % (box["hwnd"], int(timeout * 1000)),
                                timeout=timeout + 30)["gone"]

    def wait_gone(self, timeout=10.0):
        return self.driver.must("waitgone %d %d" % (self.hwnd, int(timeout * 1000)),
                                timeout=timeout + 30)["gone"]

    def watch(self):
        """Starts logging what the window's thread does to its controls; returns the number of
        the next event, to pass to events()."""
        return self.driver.must("watch %d" % self.hwnd)["next"]

    def events(self, since=0):
        """Logged events of this window's process from number since on: dicts with n, t (the
        program's GetTickCount, ms), ms (its performance counter in ms, with a fraction), id,
        kind ("text", "pos", "enable" of a control; "command": a button's press reached its
        dialog, id the button's; "box": a message box was shown; "close": the close box or
        Alt+F4 asked the window to close; "destroy": the window went away) and text (text,
        box) or value."""
        if self._pid is None:
            self._pid = self.dump()["pid"]
        return self.driver.must("events %d %d" % (since, self._pid))["events"]

    def wait_event(self, predicate, since=0, timeout=10.0, interval=0.05):
        """Polls the log until an event from number since on fulfils predicate(event); returns
        the first such event, or None."""
        deadline = time.monotonic() + timeout
        while True:
            found = next((e for e in self.events(since) if predicate(e)), None)
            if found is not None or time.monotonic() >= deadline:
                return found
            time.sleep(interval)

    def set_text(self, cid, text):
        self.driver.must("settext %d %d %s" % (self.hwnd, cid, text))

    def wait_control(self, cid, predicate, timeout=10.0, interval=0.05):
        """Polls one control until predicate(control) is true; returns it or None."""
        deadline = time.monotonic() + timeout
        while True:
            control = self.control(cid)
            if predicate(control):
                return control
            if time.monotonic() >= deadline:
                return None
            time.sleep(interval)

    def wait_for(self, predicate, timeout=10.0, interval=0.05):
        """Polls a fresh dump until predicate(dump) is true; returns that dump or None."""
        deadline = time.monotonic() + timeout
        while True:
            dump = self.dump()
            if predicate(dump):
                return dump
            if time.monotonic() >= deadline:
                return None
            time.sleep(interval)
