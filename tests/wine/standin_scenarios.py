#!/usr/bin/env python3
"""The real Windows program under Wine on Xvfb with the stand-in WebView2 runtime: the stand-in
WebView2Loader.dll beside the program, the driver running the page in Debian's Chromium.

    standin_scenarios.py GROUP EXE STANDIN_DLL PREFIX WORK DRIVER SERVE PAGE_DIR

GROUP is one of: start, theme, commands, opener, faults. Each group starts its own Xvfb and driver
and leaves nothing running. Exits 77 (skipped) with one line when a tool is missing.
"""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

SKIP = 77
TITLE = "Tolvara Dictionary"
ORIGIN = "http://tolvara.localhost"
CHANNEL = "http://ipc.localhost/"
IDENTIFIER = "com.tvrlab.dictionary"

class Failure(Exception):
    pass


class DriverError(Exception):
    """The driver could not do what was asked (no page yet, say): waits retry it."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(description, probe, seconds=60):
    """Polls `probe` until it returns something true; fails with `description` at the deadline."""
    deadline = time.monotonic() + seconds
    last = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Failure:
            raise
        except Exception as error:  # a window not there yet, a page not loaded yet
            last = error
        if time.monotonic() > deadline:
            raise Failure("timed out after %ss waiting for %s%s" % (seconds, description, ": %s" % last if last else ""))
        time.sleep(0.2)


class Control:
    """The driver's control port: one JSON request per line, one reply each."""

    def __init__(self, address):
        host, port = address.split(":")
        self.sock = socket.create_connection((host, int(port)), timeout=120)
        self.reader = self.sock.makefile("r", encoding="utf-8")
        self.next_id = 0
        self.seen = 0
        self.events = []

    def __call__(self, op, **fields):
        self.next_id += 1
        self.sock.sendall((json.dumps(dict(fields, op=op, id=self.next_id)) + "\n").encode())
        reply = json.loads(self.reader.readline())
        if not reply.get("ok"):
            raise DriverError("driver %s: %s" % (op, reply.get("error")))
        return reply

    def update(self):
        """All events so far (kept in self.events)."""
        reply = self("events", since=self.seen)
        self.events.extend(reply["events"])
        self.seen = reply["next"]
        return self.events

    def evaluate(self, expression, await_promise=False, seconds=20):
        return self("evaluate", expression=expression, awaitPromise=await_promise, timeoutSeconds=seconds)["value"]

    def close(self):
        self.sock.close()


class Desktop:
    """Xvfb, the Wine prefix's variables, the driver; everything ended by its own id."""

    def __init__(self, args):
        self.exe, self.dll, self.prefix, self.work = args.exe, args.dll, args.prefix, args.work
        self.driver_script, self.serve, self.page_dir = args.driver, args.serve, args.page_dir
        os.makedirs(self.work, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": self.prefix, "WINEDEBUG": "-all", "WINEARCH": "win64",
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        })
        self.xvfb = self.driver = self.server = self.wm = None
        self.programs = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for program in self.programs:
            program.kill()
        if self.driver and self.driver.poll() is None:
            self.driver.send_signal(signal.SIGTERM)
            try:
                self.driver.wait(60)
            except subprocess.TimeoutExpired:
                self.driver.kill()
        if self.server and self.server.poll() is None:
            self.server.terminate()
            self.server.wait()
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True)
        if self.wm:
            self.wm.terminate()
            self.wm.wait()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()

    def start_xvfb(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                     pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.work, "xvfb.log"), "w"))
        os.close(write)
        with os.fdopen(read) as numbers:
            number = numbers.readline().strip()
        check(number, "Xvfb reported no display")
        self.env["DISPLAY"] = ":" + number
        # A window manager, so that closing a window is the user's close (WM_DELETE_WINDOW).
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(self.work, "openbox.log"), "w"))
        wait_for("the window manager", lambda: subprocess.run(["wmctrl", "-m"], env=self.env, capture_output=True).returncode == 0, 60)

    def start_driver(self):
        log = os.path.join(self.work, "driver.log")
        self.driver = subprocess.Popen(["node", self.driver_script, "--parent", str(os.getpid()), "--log", log],
                                       stdout=subprocess.PIPE, stderr=open(os.path.join(self.work, "driver.stderr"), "w"),
                                       env=self.env, text=True)
        line = self.driver.stdout.readline().strip()
        parts = dict(p.split("=", 1) for p in line.split())
        check("standin" in parts and "control" in parts, "the driver printed %r" % line)
        self.env["TOLVARA_WEBVIEW2_STANDIN"] = parts["standin"]
        self.env["TOLVARA_WEBVIEW2_STANDIN_LOG"] = "Z:" + os.path.join(self.work, "dll.log").replace("/", "\\")
        self.control = Control(parts["control"])
        return self.control

    def app_folder(self, loader=None):
        """The program with the stand-in DLL (or `loader`) beside it, as the ZIP unpacks it."""
        app = os.path.join(self.work, "app")
        shutil.rmtree(app, ignore_errors=True)
        os.makedirs(app)
        shutil.copy(self.exe, app)
        shutil.copy(loader or self.dll, os.path.join(app, "WebView2Loader.dll"))
        return os.path.join(app, os.path.basename(self.exe))

    def local_app_data(self):
        import pwd
        return os.path.join(self.prefix, "drive_c", "users", pwd.getpwuid(os.getuid()).pw_name, "AppData", "Local")

    def data_folder(self):
        return os.path.join(self.local_app_data(), IDENTIFIER)

    def start_program(self, name="run", loader=None):
        program = Program(self, name, loader)
        self.programs.append(program)
        return program

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)

    def window_ids(self, name):
        r = self.xdotool("search", "--onlyvisible", "--name", "^%s$" % name)
        return [w for w in r.stdout.split() if w]

    def serve_asset(self, path):
        """What the program's own asset protocol answers on Linux for `path`: status, headers, body."""
        if self.server is None:
            self.server = subprocess.Popen([self.serve, "--port", "0"], stdout=subprocess.PIPE, text=True)
            self.server_url = self.server.stdout.readline().strip().rstrip("/")
        try:
            with urllib.request.urlopen(self.server_url + path) as r:
                return r.status, [(k.lower(), v) for k, v in r.getheaders()], r.read()
        except urllib.error.HTTPError as e:
            return e.code, [(k.lower(), v) for k, v in e.headers.items()], e.read()


class Program:
    def __init__(self, desktop, name, loader=None):
        self.desktop = desktop
        exe = desktop.app_folder(loader)
        self.stderr_path = os.path.join(desktop.work, "%s.stderr" % name)
        bin_dir = os.path.join(desktop.work, "bin")
        env = dict(desktop.env, PATH=bin_dir + os.pathsep + desktop.env["PATH"])
        self.process = subprocess.Popen(["wine", exe], env=env, stdout=subprocess.DEVNULL,
                                        stderr=open(self.stderr_path, "w"))

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read().replace("\r", "")

    def wait_exit(self, seconds=120):
        wait_for("the program to end", lambda: self.process.poll() is not None, seconds)
        return self.process.returncode

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


# --- steps shared by the groups ------------------------------------------------------------------

def make_stand_in_xdg_open(desktop):
    """A stand-in for xdg-open, Wine's hand-off to the desktop: each call appends its argument
    count and then each argument on its own line."""
    bin_dir = os.path.join(desktop.work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    log = os.path.join(desktop.work, "xdg-open.log")
    if os.path.exists(log):
        os.remove(log)
    with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$#\" \"$@\" >> '%s'\n" % log)
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    return log


def xdg_open_calls(log):
    """The recorded calls, each as its list of arguments."""
    if not os.path.exists(log):
        return []
    lines = open(log).read().split("\n")
    calls, i = [], 0
    while i < len(lines) and lines[i] != "":
        count = int(lines[i])
        calls.append(lines[i + 1:i + 1 + count])
        i += 1 + count
    return calls


def page_text(control):
    return control.evaluate("document.body ? document.body.innerText : ''") or ""


def script_ran(control):
    # The document arrives with the start screen already in it; the page script delays the load
    # event and writes the theme back once it has taken the page over.
    return control.evaluate("document.readyState === 'complete' && localStorage.getItem('darkMode') !== null"
                            " && document.body.innerText.includes('13,700 words')")


def wait_loaded(desktop, control, program):
    """The page's script has run: the start screen shows the word count."""
    def loaded():
        if program.process.poll() is not None:
            raise Failure("the program ended with %s before the page loaded; stderr: %s" % (program.process.returncode, program.stderr()))
        return script_ran(control)
    wait_for("the page's script to show \"13,700 words\"", loaded, 180)
    return wait_for("the window \"%s\"" % TITLE, lambda: desktop.window_ids(TITLE), 60)[0]


def close_window(desktop, window):
    """As the user: the window manager's close (WM_DELETE_WINDOW through xdotool)."""
    r = subprocess.run(["wmctrl", "-i", "-c", window], env=desktop.env, capture_output=True, text=True)
    check(r.returncode == 0, "wmctrl could not close the window: %s" % r.stderr)


def check_no_off_thread(control):
    records = [e for e in control.update() if e["kind"] == "offThread"]
    check(not records, "calls reached the stand-in off the UI thread: %r" % records)
    errors = [e for e in control.events if e["kind"] in ("driverError", "protocolError", "unknownOp", "fulfillFailed")]
    check(not errors, "the stand-in saw faults: %r" % errors)


def click_element(desktop, control, window, selector):
    """A real mouse click, through X, on the middle of the first element matching `selector`."""
    rect = control.evaluate(
        "(() => { const e = document.querySelector(%s); if (!e) return null; e.scrollIntoView({block: 'center'});"
        " const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()" % json.dumps(selector))
    check(rect, "nothing matches %s" % selector)
    hit = control.evaluate("(() => { const e = document.elementFromPoint(%f, %f); const t = document.querySelector(%s);"
                           " return e && t && (e === t || t.contains(e)) ? true : (e ? e.outerHTML.slice(0, 120) : null); })()"
                           % (rect[0], rect[1], json.dumps(selector)))
    check(hit is True, "%s is covered at its middle by %r" % (selector, hit))
    ratio = control.evaluate("window.devicePixelRatio") or 1
    x, y = int(rect[0] * ratio), int(rect[1] * ratio)
    desktop.xdotool("mousemove", "--window", window, str(x), str(y))
    desktop.xdotool("click", "--window", window, "1")


# --- the groups ----------------------------------------------------------------------------------

def group_start(desktop):
    desktop.start_xvfb()
    control = desktop.start_driver()
    shutil.rmtree(desktop.data_folder(), ignore_errors=True)
    program = desktop.start_program()
    window = wait_loaded(desktop, control, program)
    check(not desktop.window_ids("Error"), "the missing-runtime dialog showed")

    # Every request under the page origin reached the program and got the asset protocol's answer.
    events = control.update()
    requests = {e["requestId"]: e for e in events if e["kind"] == "request" and e["url"].startswith(ORIGIN + "/")}
    responses = {e["requestId"]: e for e in events if e["kind"] == "response"}
    check(len(requests) >= 3, "page requests seen: %r" % [r["url"] for r in requests.values()])
    wait_for("every page request to be answered", lambda: set(requests) <= {
        e["requestId"] for e in control.update() if e["kind"] == "response"}, 60)
    responses = {e["requestId"]: e for e in control.events if e["kind"] == "response"}
    continued = [e for e in control.events if e["kind"] == "continued" and e["requestId"] in requests]
    check(not continued, "page requests went past the program: %r" % continued)
    for request_id, request in sorted(requests.items()):
        path = request["url"][len(ORIGIN):]
        status, headers, body = desktop.serve_asset(path)
        response = responses[request_id]
        got = [(n.lower(), v) for n, v in response["headers"]]
        want = [(n, v.replace(desktop.server_url, ORIGIN)) for n, v in headers
                if n in ("access-control-allow-origin", "content-type")]
        check(response["status"] == status == 200 and response["reason"] == "OK",
              "%s: status %s %r, expected 200 OK" % (path, response["status"], response["reason"]))
        check(got == want, "%s: headers %r, expected %r" % (path, got, want))
        served = base64.b64decode(control("body", requestId=request_id)["bodyBase64"])
        check(served == body, "%s: body differs from the asset protocol's (%d vs %d bytes)" % (path, len(served), len(body)))
        file = os.path.join(desktop.page_dir, path.lstrip("/").split("?")[0])
        if path not in ("/", "") and os.path.isfile(file):
            check(served == open(file, "rb").read(), "%s: body differs from the bundle's file" % path)
    print("page requests answered as the asset protocol says: %d" % len(requests), flush=True)

    # The window shows the page: a screenshot of the X window has the page's many colours.
    shot = os.path.join(desktop.work, "window.png")

    def painted():
        subprocess.run(["import", "-window", window, shot], env=desktop.env, capture_output=True)
        r = subprocess.run(["convert", shot, "-format", "%k", "info:"], capture_output=True, text=True)
        return r.returncode == 0 and int(r.stdout.strip() or 0) > 16
    wait_for("the window to show the page's frames", painted, 60)

    # Search and the panel through real input in the Wine window.
    desktop.xdotool("mousemove", "--window", window, "600", "10")
    desktop.xdotool("windowfocus", "--sync", window)
    desktop.xdotool("key", "--window", window, "slash")
    wait_for("the search field to take the focus", lambda: control.evaluate(
        "document.activeElement && document.activeElement.classList.contains('search-field')"), 30)
    desktop.xdotool("type", "--window", window, "--delay", "50", "head")
    wait_for("\"68 results\"", lambda: control.evaluate(
        "(document.querySelector('.counts-line') || {}).textContent") == "68 results", 30)
    click_element(desktop, control, window, ".result-card")
    wait_for("the detail panel to open", lambda: control.evaluate("!!document.querySelector('.detail-panel .detail-headword')"), 30)
    desktop.xdotool("key", "--window", window, "Escape")
    wait_for("the detail panel to close", lambda: control.evaluate("!document.querySelector('.detail-panel .detail-headword')"), 30)

    # New windows are refused.
    mark = len(control.update())
    control.evaluate("window.open('%s/index.html', '_blank'); true" % ORIGIN)
    result = wait_for("the program's answer to a new window", lambda: [
        e for e in control.update()[mark:] if e["kind"] in ("newWindowClosed", "newWindowKept")], 30)
    check(result[0]["kind"] == "newWindowClosed", "a new window was not refused: %r" % result)

    # A reload runs the start-up scripts again in the new document.
    control.evaluate("window.__standinMark = 1; true")
    mark = len(control.update())
    control.evaluate("location.reload(); true")
    wait_for("the reloaded page", lambda: control.evaluate("window.__standinMark === undefined && document.readyState === 'complete'"), 60)
    check(control.evaluate("window.isTolvara === true && typeof window.__TOLVARA_INTERNALS__.invoke === 'function'"),
          "the start-up scripts did not run again after the reload")
    check(any(e["kind"] == "contentLoading" for e in control.update()[mark:]), "no contentLoading for the reload")
    wait_for("the reloaded page's word count", lambda: "13,700 words" in page_text(control), 60)

    # The page's viewport follows the window's client area.
    desktop.xdotool("windowsize", "--sync", window, "1300", "800")

    def viewport_follows():
        r = subprocess.run(["xwininfo", "-id", window], env=desktop.env, capture_output=True, text=True)
        size = [int(l.split(":")[1]) for l in r.stdout.splitlines() if l.strip().startswith(("Width:", "Height:"))]
        return size != [1100, 720] and control.evaluate("[innerWidth, innerHeight]") == size
    wait_for("the page's viewport to follow the resized window", viewport_follows, 30)

    # Closing the window ends the process with 0.
    close_window(desktop, window)
    code = program.wait_exit()
    check(code == 0, "exit code %s after closing the window; stderr: %s" % (code, program.stderr()))
    wait_for("Chromium to close", lambda: any(e["kind"] == "browserClosed" for e in control.update()), 60)
    check_no_off_thread(control)


def set_theme_by_click(desktop, control, window, dark):
    click_element(desktop, control, window, ".theme-button")
    wait_for("the theme to switch", lambda: control.evaluate(
        "document.documentElement.classList.contains('dark') === %s && localStorage.getItem('darkMode') === %s"
        % (json.dumps(dark), json.dumps("true" if dark else "false"))), 30)


def group_theme(desktop):
    desktop.start_xvfb()
    control = desktop.start_driver()
    shutil.rmtree(desktop.data_folder(), ignore_errors=True)
    program = desktop.start_program("first")
    window = wait_loaded(desktop, control, program)
    check(control.evaluate("document.documentElement.classList.contains('dark')") is False, "a fresh profile starts dark")
    set_theme_by_click(desktop, control, window, True)
    close_window(desktop, window)
    code = program.wait_exit()
    check(code == 0, "exit code %s; stderr: %s" % (code, program.stderr()))
    started = [e for e in control.update() if e["kind"] == "browserStarted"]
    profile = started[-1]["profile"]
    check(os.path.realpath(profile).startswith(os.path.realpath(desktop.data_folder())),
          "Chromium's profile %s is not under the data folder %s" % (profile, desktop.data_folder()))
    wait_for("Chromium to close", lambda: any(e["kind"] == "browserClosed" for e in control.update()), 60)

    stored = []
    for root, _, files in os.walk(os.path.join(desktop.data_folder())):
        if "Local Storage" in root:
            for name in files:
                if b"darkMode" in open(os.path.join(root, name), "rb").read():
                    stored.append(os.path.join(root, name))
    check(stored, "no local storage holding darkMode under %s" % desktop.data_folder())

    second = desktop.start_program("second")
    window = wait_loaded(desktop, control, second)
    check(control.evaluate("document.documentElement.classList.contains('dark') && localStorage.getItem('darkMode') === 'true'"),
          "the second start is not dark")
    close_window(desktop, window)
    check(second.wait_exit() == 0, "second run's exit code; stderr: %s" % second.stderr())
    check_no_off_thread(control)


def invoke_outcome(control, call, seconds=3):
    """What the page's promise `call` comes to: "resolved X", "rejected X" or "no answer" after
    `seconds` (a page-side deadline, the answer of a call that never settles)."""
    return control.evaluate(
        "(async () => { const later = new Promise((r) => setTimeout(() => r('no answer'), %d));"
        " return await Promise.race([(%s).then((v) => 'resolved ' + JSON.stringify(v), (e) => 'rejected ' + e), later]); })()"
        % (seconds * 1000, call), await_promise=True, seconds=seconds + 30)


def group_commands(desktop):
    desktop.start_xvfb()
    control = desktop.start_driver()
    program = desktop.start_program()
    wait_loaded(desktop, control, program)
    invoke = "window.__TOLVARA_INTERNALS__.invoke"
    cases = [
        ("%s('plugin:app|version')" % invoke, 'resolved "0.1.0"'),
        ("%s('plugin:opener|open_path', {path: 'C:\\\\'})" % invoke, "rejected Command plugin:opener|open_path not allowed by ACL"),
    ]
    for channel_fails in (False, True):
        control("failChannel", on=channel_fails, prefix=CHANNEL)
        mark = len(control.update())
        for call, want in cases:
            got = invoke_outcome(control, call, 20)
            check(got == want, "%s (channel failing: %s): %s, expected %s" % (call, channel_fails, got, want))
        events = control.update()[mark:]
        calls = [(e["method"], e["url"]) for e in events if e["kind"] == "request" and e["url"].startswith(CHANNEL)]
        messages = [e for e in events if e["kind"] == "webMessage"]
        if channel_fails:
            check(not calls and messages, "with the channel failing: requests %r, messages %d" % (calls, len(messages)))
        else:
            methods = [m for m, _ in calls]
            check(methods.count("OPTIONS") >= 1 and methods.count("POST") == len(cases) and methods[0] == "OPTIONS",
                  "the command channel saw %r" % calls)
            check(not messages, "calls went through the message channel: %r" % messages)
    control("failChannel", on=False)

    # A call with a wrong key gets no answer, on either channel.
    wrong = "0123456789abcdef-not-the-key"
    outcome = invoke_outcome(control, "fetch('%splugin%%3Aapp%%7Cversion', {method: 'POST', body: '{}', headers: {"
                             "'Content-Type': 'application/json', 'X-Tolvara-Callback': '1', 'X-Tolvara-Error': '2',"
                             " 'X-Tolvara-Key': %s}})" % (CHANNEL, json.dumps(wrong)))
    check(outcome == "no answer", "a wrong key on the command channel got: " + outcome)
    mark = len(control.update())
    outcome = invoke_outcome(control, "new Promise((resolve) => { chrome.webview.addEventListener('message', (e) => resolve(e.data));"
                             " chrome.webview.postMessage(JSON.stringify({cmd: 'plugin:app|version', callback: 1, error: 2,"
                             " key: %s, payload: {}})); })" % json.dumps(wrong))
    check(outcome == "no answer", "a wrong key on the message channel got: " + outcome)
    check(not [e for e in control.update()[mark:] if e["kind"] == "postWebMessage"], "the program answered a wrong key")

    # A reply that comes after a same-document URL change still reaches its document.
    make_stand_in_xdg_open(desktop)
    control("failChannel", on=True, prefix=CHANNEL)

    def after_push_state():
        got = invoke_outcome(control, "(() => { const p = %s('plugin:opener|open_url', {url: 'https://example.org/'});"
                             " history.pushState({}, '', '/moved'); return p; })()" % invoke, 20)
        check(got == "resolved null", "open_url after pushState got: %s" % got)
    after_push_state()
    control("failChannel", on=False)
    check_no_off_thread(control)


def group_opener(desktop):
    desktop.start_xvfb()
    control = desktop.start_driver()
    log = make_stand_in_xdg_open(desktop)
    program = desktop.start_program()
    window = wait_loaded(desktop, control, program)
    url = "https://example.org/a/b?c=d&e=%C3%A9#frag"
    control.evaluate("(() => { const a = document.createElement('a'); a.id = 'standin-link'; a.href = %s; a.target = '_blank';"
                     " a.textContent = 'external'; a.style = 'position:fixed;left:300px;top:300px;padding:20px;z-index:99;background:#f00';"
                     " document.body.append(a); return true; })()" % json.dumps(url))
    click_element(desktop, control, window, "#standin-link")
    calls = wait_for("the link to reach xdg-open", lambda: xdg_open_calls(log), 60)
    check(calls == [[url]], "xdg-open got %r, expected one call with %r" % (calls, url))
    check(control.evaluate("location.href") == ORIGIN + "/index.html", "the page navigated away: %s" % control.evaluate("location.href"))

    invoke = "window.__TOLVARA_INTERNALS__.invoke"
    refused = invoke_outcome(control, "%s('plugin:opener|open_url', {url: 'file:///etc/passwd'})" % invoke, 20)
    check(refused.startswith("rejected "), "a file: URL was not refused: %s" % refused)

    def quoted():
        before = len(xdg_open_calls(log))
        hostile = 'https://example.org/x" --new-window "https://evil.example/ y'
        got = invoke_outcome(control, "%s('plugin:opener|open_url', {url: %s})" % (invoke, json.dumps(hostile)), 20)
        check(got == "resolved null", "open_url with a quote got: %s" % got)
        calls = wait_for("the quoted address to reach xdg-open", lambda: xdg_open_calls(log)[before:], 60)
        check(calls == [["https://example.org/x%22%20--new-window%20%22https://evil.example/%20y"]],
              "xdg-open got %r" % calls)
    quoted()
    # Nothing more reached the opener than the calls above: the refused one never did.
    check(not any("passwd" in a for c in xdg_open_calls(log) for a in c), "the refused URL reached xdg-open")
    close_window(desktop, window)
    check(program.wait_exit() == 0, "exit code; stderr: %s" % program.stderr())
    # open_url replies from the worker pool: the one group whose calls reply later.
    check_no_off_thread(control)


def group_faults(desktop):
    desktop.start_xvfb()
    control = desktop.start_driver()

    # Closing the window while the engine is still starting is a request to quit: exit 0.
    control("holdHello", on=True)
    program = desktop.start_program("closed-early")
    window = wait_for("the window \"%s\"" % TITLE, lambda: desktop.window_ids(TITLE), 180)[0]
    wait_for("the stand-in's connection", lambda: any(e["kind"] == "connected" for e in control.update()), 120)
    close_window(desktop, window)
    code = program.wait_exit()
    control("holdHello", on=False)
    check(code == 0, "exit %s; stderr: %s" % (code, program.stderr()))

    # Minimised, the engine is told the view is hidden, and shown again when restored.
    program = desktop.start_program("renderer")
    window = wait_loaded(desktop, control, program)
    mark = len(control.update())
    desktop.xdotool("windowminimize", "--sync", window)

    def hidden():
        wait_for("the controller to be hidden", lambda: [e for e in control.update()[mark:]
                                                         if e["kind"] == "visible" and e["value"] is False], 30)
        subprocess.run(["wmctrl", "-i", "-a", window], env=desktop.env, capture_output=True)
        wait_for("the controller to be shown again", lambda: control.update()[-1:] and [
            e for e in control.events[mark:] if e["kind"] == "visible" and e["value"] is True], 30)
    hidden()
    subprocess.run(["wmctrl", "-i", "-a", window], env=desktop.env, capture_output=True)

    # A dead renderer: the page comes back.
    mark = len(control.update())
    control("crash", what="renderer")
    wait_for("the crash report", lambda: any(e["kind"] == "rendererCrashed" for e in control.update()[mark:]), 60)
    # The whole page, script included, so that no answer is still on its way when the browser goes.
    wait_for("the page after a renderer crash", lambda: script_ran(control), 60)

    # A dead browser: the fatal line and 101.
    mark = len(control.update())
    control("crash", what="browser")
    wait_for("the browser's end", lambda: any(e["kind"] == "browserExited" for e in control.update()[mark:]), 60)

    def fatal():
        code = program.wait_exit(60)
        lines = [l for l in program.stderr().split("\n") if l]
        check(code == 101 and len(lines) == 1 and lines[0].startswith("error while running application: "),
              "exit %s; stderr: %r" % (code, lines))
    fatal()
    program.kill()
    check_no_off_thread(control)

    # A loader that is no DLL: the broken-installation line names it, with no placeholder left.
    bad = os.path.join(desktop.work, "not-a-dll")
    with open(bad, "w") as f:
        f.write("not a library\n")
    program = desktop.start_program("bad-loader", loader=bad)
    code = program.wait_exit()
    lines = [l for l in program.stderr().split("\n") if l]
    check(code == 101 and len(lines) == 1 and "WebView2Loader.dll" in lines[0],
          "a broken loader: exit %s, stderr %r" % (code, lines))
    check("%1" not in lines[0], "the message: %s" % lines[0])


GROUPS = {"start": group_start, "theme": group_theme, "commands": group_commands, "opener": group_opener,
          "faults": group_faults}


def main():
    import argparse
    parser = argparse.ArgumentParser()
    for name in ("group", "exe", "dll", "prefix", "work", "driver", "serve", "page_dir"):
        parser.add_argument(name)
    args = parser.parse_args()
    for tool in ("wine", "wineserver", "Xvfb", "openbox", "xdotool", "wmctrl", "xwininfo", "import", "convert", "node"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed" % tool)
            return SKIP
    chromium = os.environ.get("TOLVARA_CHROMIUM", "/usr/bin/chromium")
    for path, what in ((chromium, "Chromium"), (args.exe, "the Windows program"), (args.dll, "the stand-in DLL"),
                       (args.serve, "the development server")):
        if not os.path.exists(path):
            print("skipped: %s is missing (%s)" % (what, path))
            return SKIP
    if not os.path.isdir(os.path.join(args.prefix, "drive_c")):
        print("FAIL: the Wine prefix was not made: %s" % args.prefix)
        return 1
    args.work = os.path.abspath(args.work)
    shutil.rmtree(args.work, ignore_errors=True)
    started = time.monotonic()
    with Desktop(args) as desktop:
        try:
            GROUPS[args.group](desktop)
        except (Failure, DriverError) as error:
            print("FAIL: %s" % error, flush=True)
            print("(driver log: %s)" % os.path.join(args.work, "driver.log"))
            return 1
    print("ok: %s (%.0f s)" % (args.group, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
