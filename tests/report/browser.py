"""Loads a page in headless chromium over the DevTools pipe: the console
messages and exceptions it gives, values of expressions evaluated in it, and a
screenshot. Also a PNG reader for checking the screenshot's colours.

    load(path, expressions, screenshot) -> Page

Raises BrowserUnavailable when chromium is missing or does not start. As a
program it takes a screenshot of a page (the first HEIGHT pixels, or all):

    browser.py PAGE PNG [HEIGHT]
"""

import base64
import fcntl
import json
import os
import shutil
import struct
import subprocess
import tempfile
import time
import zlib


class BrowserUnavailable(Exception):
    pass


class Page:
    def __init__(self):
        self.console = []      # (level, text) of console calls and log entries
        self.exceptions = []   # texts of uncaught exceptions
        self.values = {}       # expression -> value
        self.requests = []     # URLs the page asked for


def chromium_path():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def _flags(profile):
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=" + profile,
             "--remote-debugging-pipe", "--hide-scrollbars", "--force-device-scale-factor=1",
             "--window-size=1280,900"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # chromium refuses to run as root with its sandbox
    return flags


class _Pipe:
    """The DevTools protocol over file descriptors 3 (to chromium) and 4 (from it)."""

    def __init__(self, to_browser, from_browser):
        self.out = to_browser
        self.inp = from_browser
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        return self.next_id

    def read(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("no answer from chromium")
            chunk = os.read(self.inp, 1 << 20)
            if not chunk:
                raise BrowserUnavailable("chromium closed its DevTools pipe")
            self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, params=None, session=None, timeout=30):
        wanted = self.send(method, params, session)
        deadline = time.monotonic() + timeout
        while True:
            message = self.read(deadline)
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self.events.append(message)

    def wait_event(self, method, timeout=30):
        deadline = time.monotonic() + timeout
        for i, message in enumerate(self.events):
            if message.get("method") == method:
                del self.events[i]
                return message
        while True:
            message = self.read(deadline)
            if message.get("method") == method:
                return message
            self.events.append(message)


def _high(fd):
    high = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return high


def load(path, expressions=(), screenshot=None, width=1280, clip=None):
    """Opens file `path`, waits for its load, evaluates `expressions`, and
    writes a PNG of the page (or of clip = (x, y, width, height) of it) to
    `screenshot` when given."""
    binary = chromium_path()
    if binary is None:
        raise BrowserUnavailable("chromium is not installed")
    profile = tempfile.mkdtemp(prefix="morvix-chromium-")
    log = open(os.path.join(profile, "stderr.log"), "wb")
    # Kept above the descriptors the child is given, so the dup2 below
    # cannot overwrite one before it is copied.
    to_r, to_w = map(_high, os.pipe())
    from_r, from_w = map(_high, os.pipe())

    # The child gets the pipes as fds 3 and 4, as --remote-debugging-pipe
    # expects; the originals are close-on-exec.
    def child_fds():
        os.dup2(to_r, 3)
        os.dup2(from_w, 4)
    process = subprocess.Popen([binary] + _flags(profile) + ["about:blank"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=log, preexec_fn=child_fds,
                               close_fds=False)
    os.close(to_r)
    os.close(from_w)
    pipe = _Pipe(to_w, from_r)
    page = Page()
    try:
        try:
            targets = pipe.call("Target.getTargets", timeout=60)
        except (BrowserUnavailable, TimeoutError) as e:
            process.kill()
            process.wait()
            with open(log.name, "rb") as f:
                err = f.read().decode(errors="replace")[-2000:]
            raise BrowserUnavailable("chromium did not start: %s\n%s" % (e, err))
        target = next(t["targetId"] for t in targets["targetInfos"] if t["type"] == "page")
        session = pipe.call("Target.attachToTarget",
                            {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            pipe.call(domain + ".enable", session=session)
        pipe.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": 900, "deviceScaleFactor": 1, "mobile": False},
                  session=session)
        pipe.call("Page.navigate", {"url": "file://" + os.path.abspath(path)}, session=session)
        pipe.wait_event("Page.loadEventFired")
        for expression in expressions:
            result = pipe.call("Runtime.evaluate",
                               {"expression": expression, "returnByValue": True},
                               session=session)
            page.values[expression] = result["result"].get("value")
        if screenshot:
            metrics = pipe.call("Page.getLayoutMetrics", session=session)
            size = metrics["cssContentSize"]
            x, y, w, h = clip or (0, 0, size["width"], size["height"])
            shot = pipe.call("Page.captureScreenshot",
                             {"format": "png", "captureBeyondViewport": True,
                              "clip": {"x": x, "y": y, "width": min(w, size["width"] - x),
                                       "height": min(h, size["height"] - y), "scale": 1}},
                             session=session, timeout=60)
            with open(screenshot, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
        for message in pipe.events:
            method, params = message.get("method"), message.get("params", {})
            if method == "Runtime.consoleAPICalled":
                text = " ".join(str(a.get("value", a.get("description", ""))) for a in params["args"])
                page.console.append((params["type"], text))
            elif method == "Log.entryAdded":
                entry = params["entry"]
                page.console.append((entry["level"], entry.get("text", "")))
            elif method == "Runtime.exceptionThrown":
                page.exceptions.append(params["exceptionDetails"].get("text", ""))
            elif method == "Network.requestWillBeSent":
                page.requests.append(params["request"]["url"])
        try:
            pipe.call("Browser.close", timeout=10)
        except Exception:
            pass
    finally:
        os.close(to_w)
        os.close(from_r)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        log.close()
        shutil.rmtree(profile, ignore_errors=True)
    return page


def read_png(path):
    """(width, height, rows) of an 8-bit RGB or RGBA PNG; rows of (r, g, b) tuples."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, chunks, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError("unsupported PNG form")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(chunks)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + predictor) & 255
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, channels)])
        previous = line
    return width, height, rows


if __name__ == "__main__":
    import sys
    height = int(sys.argv[3]) if len(sys.argv) > 3 else None
    page = load(sys.argv[1], (), sys.argv[2], clip=(0, 0, 1280, height) if height else None)
    for level, text in page.console:
        print("console %s: %s" % (level, text))
    for text in page.exceptions:
        print("exception: %s" % text)
    sys.exit(1 if page.exceptions or page.console else 0)
