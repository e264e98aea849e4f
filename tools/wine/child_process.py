"""The harness's error, and how it ends a child process it started: asked first, then killed."""

import subprocess


class HarnessError(Exception):
    pass


def wait_or_kill(proc, timeout=10):
    """Waits for the process to end, and kills it when it does not within `timeout`."""
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def end_process(proc, timeout=10):
    if proc.poll() is None:
        proc.terminate()
        wait_or_kill(proc, timeout)
