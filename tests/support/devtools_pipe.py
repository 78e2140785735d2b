"""Headless Chromium driven over the DevTools protocol through --remote-debugging-pipe.

The browser reads commands on its file descriptor 3 and writes replies and events on 4, each a
JSON message ended by a NUL byte. Only the standard library is used. Every wait is for a
condition (a reply, an event, a page expression that becomes true), bounded by a timeout.

    with Browser() as browser:
        page = browser.open("file:///tmp/out/index.html")
        page.wait_for("document.documentElement.dataset.ready")
        rows = page.evaluate("document.querySelectorAll('.row').length")
"""

import base64
import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

TIMEOUT = 30.0


class DevToolsError(RuntimeError):
    pass


def find_chromium():
    """The browser: $SB0_CHROMIUM, else chromium (or chromium-browser) on PATH."""
    for candidate in (os.environ.get("SB0_CHROMIUM"), shutil.which("chromium"),
                      shutil.which("chromium-browser")):
        if candidate:
            return candidate
    raise DevToolsError("chromium is not installed (Debian: apt-get install chromium; "
                        "scripts/prerequisites.txt lists it for the tests)")


class Browser:
    """One headless browser with a profile of its own, removed when it closes."""

    def __init__(self, executable=None, window=(1400, 900)):
        self.profile = tempfile.mkdtemp(prefix="sb0-chromium-")
        to_browser = os.pipe()
        from_browser = os.pipe()
        # Above the descriptors the child is given, so that placing them at 3 and 4 clobbers none.
        child_in = fcntl.fcntl(to_browser[0], fcntl.F_DUPFD_CLOEXEC, 10)
        child_out = fcntl.fcntl(from_browser[1], fcntl.F_DUPFD_CLOEXEC, 10)
        os.close(to_browser[0])
        os.close(from_browser[1])
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-quic",
                 "--disable-default-apps", "--no-default-browser-check", "--mute-audio",
                 "--autoplay-policy=no-user-gesture-required",
                 f"--window-size={window[0]},{window[1]}", f"--user-data-dir={self.profile}",
                 "--remote-debugging-pipe"]
        # Chromium will not start as root with its sandbox; a user's run keeps it.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")

        def place_pipes():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        self.process = subprocess.Popen([executable or find_chromium(), *flags, "about:blank"],
                                        preexec_fn=place_pipes, close_fds=False,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        os.close(child_in)
        os.close(child_out)
        self.writer = to_browser[1]
        self.reader = from_browser[0]
        self.lock = threading.Condition()
        self.replies = {}
        self.events = []
        self.next_id = 0
        self.closed = False
        self.stderr = b""
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._drain_stderr, daemon=True).start()

    def _drain_stderr(self):
        for line in self.process.stderr:
            self.stderr = (self.stderr + line)[-20000:]

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self.reader, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                with self.lock:
                    self.closed = True
                    self.lock.notify_all()
                return
            pending += chunk
            *messages, pending = pending.split(b"\0")
            with self.lock:
                for raw in messages:
                    message = json.loads(raw)
                    if "id" in message:
                        self.replies[message["id"]] = message
                    else:
                        self.events.append(message)
                self.lock.notify_all()

    def send(self, method, params=None, session=None, timeout=TIMEOUT):
        """Sends a command and waits for its reply; gives its result, raises on its error."""
        with self.lock:
            self.next_id += 1
            ident = self.next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.writer, data):]
        deadline = time.monotonic() + timeout
        with self.lock:
            while ident not in self.replies:
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    raise DevToolsError(f"no reply to {method}"
                                        + (" (the browser has gone)" if self.closed else "")
                                        + "\n" + self.stderr.decode(errors="replace")[-2000:])
                self.lock.wait(left)
            reply = self.replies.pop(ident)
        if "error" in reply:
            raise DevToolsError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def wait_event(self, predicate, timeout=TIMEOUT, start=0):
        """The first event from index `start` on for which predicate holds."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for event in self.events[start:]:
                    if predicate(event):
                        return event
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    raise DevToolsError("the awaited event did not come")
                self.lock.wait(left)

    def open(self, url):
        """A new tab, attached with Page, Runtime, Network and Log reporting, loaded with url."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["sessionId"]
        page = Page(self, session, target)
        for domain in ("Page", "Runtime", "Network", "Log"):
            page.send(f"{domain}.enable")
        page.navigate(url)
        return page

    def close(self):
        try:
            self.send("Browser.close", timeout=10)
        except DevToolsError:
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.writer)
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


class Page:
    def __init__(self, browser, session, target):
        self.browser = browser
        self.session = session
        self.target = target

    def send(self, method, params=None, timeout=TIMEOUT):
        return self.browser.send(method, params, self.session, timeout)

    def events(self, method):
        with self.browser.lock:
            return [e["params"] for e in self.browser.events
                    if e.get("sessionId") == self.session and e.get("method") == method]

    def navigate(self, url):
        with self.browser.lock:
            start = len(self.browser.events)
        self.send("Page.navigate", {"url": url})
        self.browser.wait_event(lambda e: e.get("sessionId") == self.session
                                and e.get("method") == "Page.loadEventFired", start=start)

    def evaluate(self, expression, timeout=TIMEOUT):
        """The expression's value (a promise's, once it settles), as JSON gives it."""
        result = self.send("Runtime.evaluate",
                           {"expression": expression, "returnByValue": True,
                            "awaitPromise": True, "userGesture": True}, timeout=timeout)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise DevToolsError(f"{expression[:200]}: {text}")
        return result["result"].get("value")

    def wait_for(self, condition, timeout=TIMEOUT):
        """Waits, frame by frame in the page, until the expression is truthy; gives its value."""
        script = ("new Promise((resolve, reject) => {"
                  f" const until = performance.now() + {timeout * 1000};"
                  " const test = () => {"
                  f"  let value; try {{ value = ({condition}); }} catch (e) {{ value = undefined; }}"
                  "   if (value) resolve(value);"
                  "   else if (performance.now() > until) reject(new Error('timed out'));"
                  "   else setTimeout(test, 5);"
                  " }; test(); })")
        try:
            return self.evaluate(script, timeout=timeout + 10)
        except DevToolsError as failure:
            raise DevToolsError(f"waiting for {condition}: {failure}") from None

    def key(self, key, code=None, text=None):
        """Presses and releases a key: 'ArrowDown', 'Enter', ' ', ..."""
        codes = {"ArrowDown": 40, "ArrowUp": 38, "Enter": 13, " ": 32, "Escape": 27, "/": 191,
                 "Home": 36, "End": 35, "PageDown": 34, "PageUp": 33}
        params = {"key": key, "code": code or key, "windowsVirtualKeyCode": codes.get(key, 0)}
        if text is None and key in ("Enter", " ", "/"):
            text = "\r" if key == "Enter" else key
        self.send("Input.dispatchKeyEvent", dict(params, type="keyDown", **(
            {"text": text} if text else {})))
        self.send("Input.dispatchKeyEvent", dict(params, type="keyUp"))

    def type_text(self, text):
        self.send("Input.insertText", {"text": text})

    def screenshot(self, path):
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))
