"""Test helper: Debian's headless Chromium driven over its DevTools pipe, so that a test reads the
page's rendered DOM as often as it needs until the page shows what it waits for."""
import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

BINARIES = ("/usr/bin/chromium", "/usr/bin/chromium-browser")


def find_chromium():
    """The Chromium binary, or None when none is installed."""
    for name in BINARIES:
        if os.access(name, os.X_OK):
            return name
    return None


class HeadlessChromium:
    """One browser in a process group and a profile directory of its own. Every wait is bounded;
    close() ends the browser (killing its group when it does not leave) and removes the profile."""

    def __init__(self, binary):
        self._profile = tempfile.mkdtemp(prefix="webgui_chromium_")
        to_read, self._to_browser = os.pipe()
        self._from_browser, from_write = os.pipe()
        # The browser reads commands on descriptor 3 and writes replies on 4; its ends are moved
        # above 4 first so that placing one cannot overwrite the other. Descriptors Python opens
        # are not inherited, so the browser gets only these two besides its standard ones.
        child_in = fcntl.fcntl(to_read, fcntl.F_DUPFD, 10)
        child_out = fcntl.fcntl(from_write, fcntl.F_DUPFD, 10)
        os.close(to_read)
        os.close(from_write)

        def place_pipes():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        try:
            self._process = subprocess.Popen(
                [binary, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--no-first-run", "--no-default-browser-check",
                 "--user-data-dir=" + self._profile, "--remote-debugging-pipe", "about:blank"],
                preexec_fn=place_pipes, close_fds=False, start_new_session=True,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.close(child_in)
            os.close(child_out)
        self._buffer = b""
        self._last_id = 0
        self._session = None

    def open(self, url):
        target = self._call("Target.createTarget", {"url": url})["targetId"]
        self._session = self._call("Target.attachToTarget",
                                   {"targetId": target, "flatten": True})["sessionId"]

    def dom(self):
        """The page's current DOM as HTML."""
        result = self._call("Runtime.evaluate",
                            {"expression": "document.documentElement.outerHTML",
                             "returnByValue": True}, session=self._session)
        return result.get("result", {}).get("value") or ""

    def wait_for_dom(self, done, seconds=60):
        """Reads the DOM every 200 ms until done(dom) holds or the time is up; returns the last
        DOM read."""
        end = time.monotonic() + seconds
        while True:
            dom = self.dom()
            if done(dom) or time.monotonic() >= end:
                return dom
            time.sleep(0.2)

    def close(self):
        if self._process.poll() is None:
            try:
                self._call("Browser.close", {}, seconds=5)
            except (OSError, RuntimeError):
                pass
            try:
                self._process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        # Helpers of the browser live in its process group; none may outlive the test.
        try:
            os.killpg(self._process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self._process.wait(timeout=10)
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self._profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _call(self, method, params, session=None, seconds=30):
        self._last_id += 1
        message = {"id": self._last_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        end = time.monotonic() + seconds
        while True:
            while b"\0" in self._buffer:
                text, self._buffer = self._buffer.split(b"\0", 1)
                reply = json.loads(text)
                if reply.get("id") != self._last_id:
                    continue  # an event
                if "result" not in reply:
                    raise RuntimeError("%s: %s" % (method, reply))
                return reply["result"]
            left = end - time.monotonic()
            if left <= 0:
                raise RuntimeError(method + ": no reply")
            ready, _, _ = select.select([self._from_browser], [], [], min(left, 0.2))
            if ready:
                chunk = os.read(self._from_browser, 65536)
                if not chunk:
                    raise RuntimeError(method + ": the browser went away")
                self._buffer += chunk
