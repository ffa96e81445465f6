#!/usr/bin/env python3
"""A scripted driver for the stand-in WebView2Loader.dll: no browser, only the wire protocol.

    fake_driver.py WORK FRAME_JPEG WIDTH HEIGHT SCALE

Listens on 127.0.0.1 (port written to WORK/port), takes the program's one connection and plays
a start-up as a browser would: answers hello, createController and addScript, then sends
requests for the page origin and the command channel and checks the program's answers, sends a
frame (FRAME_JPEG), and waits for input and the close the test script causes. Progress lines go
to WORK/stage (the test script acts on them); the first failed check ends it with exit code 1
and the reason on standard error. Every wait has a deadline.
"""
import base64
import json
import os
import socket
import sys
import time

PAGE = "http://tolvara.localhost"
IPC = "http://ipc.localhost"


class Failure(Exception):
    pass


class Driver:
    def __init__(self, work, frame, size, scale):
        self.work = work
        self.frame = frame
        self.size = size  # the window's client area in pixels
        self.scale = scale
        self.conn = None
        self.buffer = b""
        self.seen = []  # every message from the DLL, in order
        self.scripts = 0
        self.eof = False

    def stage(self, name):
        with open(os.path.join(self.work, "stage"), "a") as f:
            f.write(name + "\n")

    def send(self, message):
        self.conn.sendall((json.dumps(message) + "\n").encode())

    def reply(self, message, **fields):
        self.send(dict({"op": "reply", "id": message["id"], "ok": True}, **fields))

    def answer(self, m):
        op = m["op"]
        if op == "hello":
            self.reply(m, browserVersion="120.0.0.0 fake")
        elif op == "createController":
            self.reply(m)
        elif op == "addScript":
            self.scripts += 1
            self.reply(m, scriptId="script-%d" % self.scripts)
        elif op == "executeScript":
            self.reply(m, json="null")
        elif "id" in m:
            self.send({"op": "reply", "id": m["id"], "ok": False, "error": "fake driver: no " + op})

    def read_one(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or self.eof:
                return None
            self.conn.settimeout(left)
            try:
                chunk = self.conn.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                self.eof = True
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        try:
            m = json.loads(line.decode("utf-8"))
        except ValueError as e:
            raise Failure("the DLL sent a line that is not JSON (%s): %r" % (e, line[:200]))
        if not isinstance(m, dict) or not isinstance(m.get("op"), str):
            raise Failure("the DLL sent a message without op: %r" % line[:200])
        if m["op"] == "offThread":
            raise Failure("a call came from another thread: %r" % m)
        self.seen.append(m)
        self.answer(m)
        return m

    def wait(self, what, test, seconds=120):
        """Reads (and answers) messages until one satisfies `test`; returns it."""
        deadline = time.monotonic() + seconds
        while True:
            m = self.read_one(deadline)
            if m is None:
                ops = [x["op"] for x in self.seen[-15:]]
                raise Failure("%s: %s; last messages: %s" % (what, "connection ended" if self.eof else
                                                             "timed out after %ds" % seconds, ops))
            if test(m):
                return m

    def request(self, request_id, url, method="GET", headers=(), context=1):
        self.send({"op": "webResourceRequested", "requestId": request_id, "url": url, "method": method,
                   "headers": [list(h) for h in headers], "bodyBase64": "", "context": context})
        return self.wait("the answer to %s %s" % (method, url),
                         lambda m: m["op"] in ("respond", "continue") and m.get("requestId") == request_id)

    def run(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        with open(os.path.join(self.work, "port.tmp"), "w") as f:
            f.write(str(listener.getsockname()[1]))
        os.rename(os.path.join(self.work, "port.tmp"), os.path.join(self.work, "port"))
        listener.settimeout(300)
        try:
            self.conn, _ = listener.accept()
        except socket.timeout:
            raise Failure("the program never connected")
        self.conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        hello = self.wait("hello", lambda m: True)
        check(hello["op"] == "hello", "the first message is %r, not hello" % hello["op"])
        check(isinstance(hello.get("pid"), int) and hello["pid"] > 0, "hello has no pid: %r" % hello)
        folder = hello.get("userDataFolder", "")
        check(folder.endswith("com.tvrlab.dictionary") and ":\\" in folder,
              "hello's userDataFolder is not the program's web data folder: %r" % folder)
        check("--disable-features=" in hello.get("browserArguments", ""),
              "hello lacks the program's browser arguments: %r" % hello.get("browserArguments"))
        check(isinstance(hello.get("language"), str), "hello has no language: %r" % hello)

        made = self.wait("createController", lambda m: True)
        check(made["op"] == "createController", "after hello came %r, not createController" % made["op"])
        b = made.get("bounds")
        check(b == [0, 0, self.size[0], self.size[1]], "createController bounds %r, expected the client area %r"
              % (b, self.size))
        check(made.get("scale") == self.scale, "createController scale %r, expected %r" % (made.get("scale"), self.scale))

        nav = self.wait("the start navigation", lambda m: m["op"] == "navigate")
        check(nav.get("url") == PAGE + "/index.html", "navigated to %r" % nav.get("url"))
        before = self.seen[:-1]
        ops = [m["op"] for m in before]
        check(self.scripts >= 1, "no start-up script was added before the navigation: %s" % ops)
        filters = sorted((m.get("uri"), m.get("context")) for m in before if m["op"] == "addFilter")
        check(filters == [(IPC + "/*", 0), (PAGE + "/*", 0)], "request filters: %r" % filters)
        settings = {m["name"]: m["value"] for m in before if m["op"] == "setting"}
        check(settings.get("isScriptEnabled") is True and settings.get("isWebMessageEnabled") is True,
              "settings sent: %r" % settings)
        check(any(m["op"] == "colorScheme" and m.get("value") in ("light", "dark") for m in before),
              "no colour scheme was set: %s" % ops)
        fitted = [m for m in before if m["op"] == "bounds"]
        check(fitted and fitted[-1].get("bounds") == b and fitted[-1].get("scale") == self.scale,
              "the view was not fitted to the window: %r" % fitted)
        self.stage("navigated")

        # The document, from memory.
        page = self.request("r1", PAGE + "/", headers=[("Accept", "text/html")])
        check(page["op"] == "respond", "the page origin's / was not answered: %r" % page)
        check(page.get("status") == 200, "/ answered %r %r" % (page.get("status"), page.get("reason")))
        types = [v for n, v in page.get("headers", []) if n.lower() == "content-type"]
        check(types and types[0].startswith("text/html"), "/ has content type %r" % types)
        body = base64.b64decode(page.get("bodyBase64", ""))
        check(b"<html" in body.lower() or b"<!doctype html" in body.lower(),
              "/ body is not an HTML document: %r" % body[:120])

        allow = [v for n, v in page.get("headers", []) if n.lower() == "access-control-allow-origin"]
        check(allow == [PAGE], "/ allows origin %r" % allow)
        check(page.get("reason") == "OK", "/ reason phrase %r" % page.get("reason"))

        # Outside the program's origins it sets no response: the request goes on.
        other = self.request("r3", "http://example.org/")
        check(other["op"] == "continue", "a request outside the program's origins got %r" % other["op"])

        # The command channel answers later, through a deferral.
        pre = self.request("r4", IPC + "/ping", method="OPTIONS",
                           headers=[("Origin", PAGE), ("Access-Control-Request-Method", "POST")])
        check(pre["op"] == "respond" and pre.get("status") == 204, "the channel's preflight answered %r" % pre)
        allow = [v for n, v in pre.get("headers", []) if n.lower() == "access-control-allow-origin"]
        check(allow == [PAGE], "preflight allows origin %r" % allow)

        # The document commits; its frame is painted.
        self.send({"op": "sourceChanged", "url": PAGE + "/index.html", "isNewDocument": True})
        self.send({"op": "contentLoading", "navigationId": 1, "isErrorPage": False})
        with open(self.frame, "rb") as f:
            jpeg = f.read()
        self.send({"op": "frame", "jpegBase64": base64.b64encode(jpeg).decode(), "width": b[2], "height": b[3]})
        # A message that is no string: the program leaves it (TryGetWebMessageAsString fails).
        self.send({"op": "webMessageReceived", "source": PAGE + "/index.html", "json": "{\"a\":1}"})
        # A new window is refused (handled, none given).
        self.send({"op": "newWindowRequested", "requestId": "w1", "url": "http://example.org/", "isUserInitiated": True})
        nw = self.wait("the new-window answer", lambda m: m["op"] == "newWindowResult")
        check(nw.get("requestId") == "w1" and nw.get("handled") is True and nw.get("hasNewWindow") is False,
              "new window answered %r" % nw)
        self.stage("framed")

        # Input: the test script clicks into the view and types a letter.
        down = self.wait("a click in the view", lambda m: m["op"] == "mouse" and m.get("type") == "mousePressed")
        check(down.get("button") == "left" and down.get("clickCount") == 1, "mouse press: %r" % down)
        check(abs(down["x"] - 40) <= 2 and abs(down["y"] - 30) <= 2, "press at %r,%r, expected 40,30" % (down["x"], down["y"]))
        self.wait("the release of the click", lambda m: m["op"] == "mouse" and m.get("type") == "mouseReleased")
        self.stage("clicked")
        key = self.wait("the key press", lambda m: m["op"] == "key" and m.get("type") == "rawKeyDown")
        check(key.get("vk") == 0x51 and key.get("key") == "q", "key down: %r" % key)
        char = self.wait("the typed character", lambda m: m["op"] == "key" and m.get("type") == "char")
        check(char.get("text") == "q", "char: %r" % char)
        self.wait("the key release", lambda m: m["op"] == "key" and m.get("type") == "keyUp")
        self.stage("typed")

        # The script closes the window: the program closes the controller.
        self.wait("close", lambda m: m["op"] == "close", seconds=180)
        deadline = time.monotonic() + 60
        while not self.eof:
            m = self.read_one(deadline)
            if m is not None:
                raise Failure("a message after close: %r" % m)
            if time.monotonic() >= deadline:
                raise Failure("the connection stayed open after close")
        self.stage("closed")


def check(condition, message):
    if not condition:
        raise Failure(message)


def main():
    work, frame = sys.argv[1], sys.argv[2]
    driver = Driver(work, frame, [int(sys.argv[3]), int(sys.argv[4])], float(sys.argv[5]))
    try:
        driver.run()
    except Failure as e:
        sys.stderr.write("FAIL: %s\n" % e)
        driver.stage("failed")
        return 1
    print("fake driver: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
