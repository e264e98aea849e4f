"""A serial port shared over a WebSocket the way a lab shares one, made of Debian's standard tools:
socat serves the port (here devsim's pty, raw) on a TCP port of 127.0.0.1, and websockify puts a
WebSocket in front of it that carries the raw bytes in binary frames. The page's "Connect over
WebSocket…" talks to `url`; `unplug()` takes the bridge away under an open connection."""

import os
import signal
import socket
import subprocess
import time

# How long the bridge may take to start listening: a guard against a hang only.
START_GUARD_S = 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listening(port):
    """Whether something listens on 127.0.0.1:port, read from /proc/net/tcp: a probe connection
    would make socat open the port for it."""
    wanted = "0100007F:%04X" % port
    with open("/proc/net/tcp") as f:
        return any(l.split()[1] == wanted and l.split()[3] == "0A" for l in list(f)[1:])


def _end(proc):
    """Ends a process started in a session of its own, with every process it forked (socat and
    websockify each fork one per connection)."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
    else:  # its forked children may outlive it
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


class LabBridge:
    def __init__(self, pty):
        tcp, ws = free_port(), free_port()
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, start_new_session=True)
        # One socat per connection (fork): the page may close its port and open it again.
        self.socat = subprocess.Popen(["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % tcp,
                                       "FILE:%s,raw,echo=0" % pty], **quiet)
        self.websockify = subprocess.Popen(["websockify", "127.0.0.1:%d" % ws,
                                            "127.0.0.1:%d" % tcp], **quiet)
        self.url = "ws://127.0.0.1:%d/" % ws
        deadline = time.monotonic() + START_GUARD_S
        while not (_listening(tcp) and _listening(ws)):
            if (time.monotonic() > deadline or self.socat.poll() is not None
                    or self.websockify.poll() is not None):
                self.close()
                raise RuntimeError("the WebSocket bridge did not start (socat on %d, websockify "
                                   "on %d)" % (tcp, ws))
            time.sleep(0.05)

    def unplug(self):
        """The bridge goes away with its connections, as when the lab's port server loses the
        device: the page's WebSocket closes under it."""
        _end(self.websockify)

    def close(self):
        _end(self.websockify)
        _end(self.socat)
