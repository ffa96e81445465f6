#!/usr/bin/env python3
"""The real program in a real window on a virtual display.

Usage: program_test.py <case> <product binary> <probe binary> [<context-failure binary>]
Run inside run-in-xvfb.sh: the case starts a window manager on that display, gives the program a
fresh HOME / XDG data and configuration folders, drives it with real keys and clicks (xdotool),
and looks at it through X (xwininfo, wmctrl, screenshots), the web data folder, and - in the
test-only probe build - questions asked of the page.
"""

import contextlib
import fcntl
import json
import os
import queue
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

TITLE = "Tolvara Dictionary"
APP_ID = "com.tvrlab.dictionary"
WAIT = 60  # seconds: an upper bound for slow machines, not a speed requirement


class Failure(Exception):
    pass


_pictures = None


def picture_path(name):
    """Where this run keeps the picture `name`: a folder no other live run writes to."""
    check(_pictures is not None, "no picture folder taken for this run")
    return os.path.join(_pictures[0], name)


def take_picture_folder(case):
    """Takes <screenshot dir>/window-pictures/<case>-<n> for this run, the lowest n no live run holds,
    and empties it. Runs of one case side by side (ctest in several shells) would otherwise write
    and read the same files: a run could judge another's picture, or one half written, as its own.
    The hold is a lock on a file in the folder, which ends with the process however it ends; so the
    folders stay as few as the runs that were ever at once, and the last run's pictures stay to look at."""
    global _pictures
    base = os.path.join(os.environ.get("TOLVARA_SCREENSHOT_DIR", tempfile.gettempdir()), "window-pictures")
    os.makedirs(base, exist_ok=True)
    for n in range(1, 1000):
        folder = os.path.join(base, "%s-%d" % (case, n))
        os.makedirs(folder, exist_ok=True)
        lock = open(os.path.join(folder, ".in-use"), "w")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            lock.close()
            continue
        for entry in os.listdir(folder):
            if entry != ".in-use":
                os.remove(os.path.join(folder, entry))
        _pictures = (folder, lock)
        return folder
    raise Failure("no free picture folder in " + base)


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, predicate, timeout=WAIT, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, **kwargs)


class Desktop:
    """A window manager and fresh per-user folders, so the WM enforces size hints and nothing of
    the real user's (or a real browser) is touched."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tolvara-window-")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        self.config = os.path.join(self.root, "config")
        self.sysdata = os.path.join(self.root, "sysdata")
        for d in (self.home, self.data, self.config, self.sysdata):
            os.makedirs(d)
        # System data without any installed application: only what GTK needs to draw.
        for name in ("mime", "glib-2.0", "icons", "themes", "fontconfig"):
            if os.path.exists("/usr/share/" + name):
                os.symlink("/usr/share/" + name, os.path.join(self.sysdata, name))
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": self.config,
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_DATA_DIRS": self.sysdata,
            "XDG_CONFIG_DIRS": os.path.join(self.root, "sysconfig"),
            "LANG": "en_US.UTF-8",
            "LC_ALL": "",
            "NO_AT_BRIDGE": "1",
        })
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.wm = None
        self._start_window_manager()

    def _start_window_manager(self, attempts=3):
        # The WM is scaffolding, not the program under test: if it fails to come up, say why on
        # stderr and start it again rather than fail a test of ours.
        log_path = os.path.join(self.root, "openbox.log")
        for attempt in range(1, attempts + 1):
            with open(log_path, "w") as log:
                self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                           stdout=log, stderr=subprocess.STDOUT)

            def managed():
                if self.wm.poll() is not None:
                    return "ended"
                return run("wmctrl", "-m", env=self.env).returncode == 0
            try:
                if wait_for("the window manager", managed, timeout=WAIT / attempts) is True:
                    return
            except Failure:
                self.wm.kill()
                self.wm.wait()
            with open(log_path) as log:
                reason = "window manager attempt %d of %d ended with %s: %s" % (
                    attempt, attempts, self.wm.returncode, log.read().strip())
            print(reason, file=sys.stderr)
        raise Failure(reason)

    def close(self):
        self.wm.terminate()
        self.wm.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def reduce_motion(self):
        """Turns the desktop's animations off for programs started from now on; GTK tells WebKit,
        and the page sees prefers-reduced-motion: reduce."""
        os.makedirs(os.path.join(self.config, "gtk-3.0"), exist_ok=True)
        with open(os.path.join(self.config, "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-enable-animations=false\n")

    @property
    def web_data(self):
        return os.path.join(self.data, APP_ID)


class Program:
    def __init__(self, desktop, binary, args=(), probe=False):
        self.desktop = desktop
        self.probe = probe
        self.proc = subprocess.Popen([binary, *args], env=desktop.env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.messages = queue.Queue()
        self.stderr_lines = []
        self.stderr_closed = threading.Event()
        self.next_id = 0
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()
        self.window = None

    def _read_stdout(self):
        for line in self.proc.stdout:
            if line.startswith("PROBE "):
                self.messages.put(json.loads(line[6:]))

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.stderr_lines.append(line.rstrip("\n"))
        self.stderr_closed.set()

    # The reader thread can lag behind the program (and far behind on a loaded machine): what the
    # program wrote is only in stderr_lines once it has been read, so wait for it, never count early.
    def wait_stderr(self, what, select, count):
        """Waits until at least `count` lines read from stderr satisfy `select`; returns them."""
        def enough():
            lines = [l for l in list(self.stderr_lines) if select(l)]
            return lines if len(lines) >= count else None
        return wait_for(what, enough)

    def all_stderr(self):
        """Every stderr line, once the program has ended and its stderr is closed."""
        check(self.proc.poll() is not None, "the program is still running")
        if not self.stderr_closed.wait(timeout=WAIT):
            raise Failure("stderr stayed open after the program ended")
        return list(self.stderr_lines)

    def wait_window(self):
        def find():
            r = run("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), env=self.desktop.env)
            ids = r.stdout.split()
            if self.proc.poll() is not None:
                raise Failure("program ended with %s before its window showed; stderr: %s"
                              % (self.proc.returncode, self.stderr_lines))
            return ids[0] if ids else None
        self.window = wait_for("the program's window", find)
        return self.window

    def wait_loaded(self):
        check(self.probe, "page questions need the probe build")
        wait_for("the page's load event", lambda: self._next_event("load"))

    def _next_event(self, name):
        try:
            message = self.messages.get(timeout=0.5)
        except queue.Empty:
            return None
        return message if message.get("event") == name else None

    def ask(self, js_function_body):
        """Runs `js_function_body` (the body of an async function) in the page; returns its value."""
        self.next_id += 1
        ask_id = self.next_id
        script = "window.__tolvaraProbe.ask(%d, async () => { %s });" % (ask_id, js_function_body)
        self.proc.stdin.write(script.replace("\n", " ") + "\n")
        self.proc.stdin.flush()
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                message = self.messages.get(timeout=0.5)
            except queue.Empty:
                continue
            if message.get("id") == ask_id:
                if "error" in message:
                    raise Failure("page error: " + message["error"])
                return message["value"]
        raise Failure("the page did not answer: " + js_function_body)

    def ask_until(self, what, js_function_body, timeout=WAIT):
        return wait_for(what, lambda: self.ask(js_function_body), timeout=timeout, interval=0.2)

    def geometry(self):
        r = run("xwininfo", "-id", self.window, env=self.desktop.env)
        width = int(re.search(r"Width: (\d+)", r.stdout).group(1))
        height = int(re.search(r"Height: (\d+)", r.stdout).group(1))
        return width, height

    def window_origin(self):
        r = run("xwininfo", "-id", self.window, env=self.desktop.env)
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", r.stdout).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", r.stdout).group(1))
        return x, y

    def click_element(self, selector_js):
        """Clicks the middle of the element that `selector_js` evaluates to, with the real pointer."""
        rect = self.ask("const e = %s; if (!e) return null; const r = e.getBoundingClientRect();"
                        " return [r.left + r.width / 2, r.top + r.height / 2];" % selector_js)
        check(rect, "no element for " + selector_js)
        ox, oy = self.window_origin()
        xdotool(self.desktop, "mousemove", "--sync", str(int(ox + rect[0])), str(int(oy + rect[1])))
        xdotool(self.desktop, "click", "1")

    # Real key events (XTEST) go to the focused window; call focus() first.
    def keys(self, *names):
        xdotool(self.desktop, "key", "--clearmodifiers", *names)

    def type_text(self, text):
        xdotool(self.desktop, "type", "--delay", "60", text)

    def focus(self):
        xdotool(self.desktop, "windowactivate", "--sync", self.window)

    def close_window(self):
        """What the close button does: the window manager asks the window to close."""
        r = run("wmctrl", "-i", "-c", self.window, env=self.desktop.env)
        check(r.returncode == 0, "wmctrl could not close the window: " + r.stderr)

    def wait_exit(self):
        try:
            return self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("the program did not end")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def xdotool(desktop, *args):
    r = run("xdotool", *args, env=desktop.env)
    check(r.returncode == 0, "xdotool %s failed: %s" % (" ".join(args), r.stderr))


def screenshot(desktop, name):
    path = picture_path(name)
    run("import", "-window", "root", path, env=desktop.env)
    return path


def window_image(program, name):
    """A screenshot of the program's window; returns (path, number of colours, mean brightness 0..1)."""
    path = picture_path(name)
    r = run("import", "-window", program.window, path, env=program.desktop.env)
    if r.returncode != 0:
        return path, 0, 0.0
    info = run("convert", path, "-format", "%k %[fx:mean]", "info:").stdout.split()
    return path, int(info[0]), float(info[1])


@contextlib.contextmanager
def running(desktop, binary, which="the run", probe=False):
    """The program started. Leaving the block closes its window, which must end the program with
    exit code 0; on a failure the program is killed."""
    program = Program(desktop, binary, probe=probe)
    try:
        yield program
        program.close_window()
        check(program.wait_exit() == 0, "exit code after closing the window at the end of " + which)
    finally:
        program.kill()


@contextlib.contextmanager
def loaded_probe(desktop, probe, which="the run"):
    """The probe build with its window shown and its page loaded, as `running` ends it."""
    with running(desktop, probe, which, probe=True) as program:
        program.wait_window()
        program.wait_loaded()
        yield program


def wait_painted(program, name, brightness=None):
    """Waits until the web view has painted: many colours, and light or dark overall if asked."""
    def painted():
        path, colours, mean = window_image(program, name)
        if colours <= 16:
            return None
        if brightness == "light" and mean < 0.75:
            return None
        if brightness == "dark" and mean > 0.35:
            return None
        return path, colours, mean
    return wait_for("the window painted%s" % (" " + brightness if brightness else ""), painted, interval=0.3)


def stored_dark_mode(desktop):
    """The page's darkMode value in the engine's local-storage file, or None."""
    db = os.path.join(desktop.web_data, "localstorage", "tolvara_localhost_0.localstorage")
    if not os.path.exists(db):
        return None
    with sqlite3.connect("file:%s?mode=ro" % db, uri=True) as conn:
        row = conn.execute("SELECT value FROM ItemTable WHERE key = 'darkMode'").fetchone()
    if row is None:
        return None
    value = row[0]
    return value.decode("utf-16-le") if isinstance(value, bytes) else str(value)


# ---- cases -------------------------------------------------------------------------------------

def case_window(desktop, product, probe, failing):
    # Arguments on the command line change nothing.
    program = Program(desktop, product, args=["--help", "index.html", "-x"])
    try:
        program.wait_window()
        r = run("xdotool", "getwindowname", program.window, env=desktop.env)
        check(r.stdout.strip() == TITLE, "title is %r" % r.stdout.strip())
        wait_for("1100 x 720", lambda: program.geometry() == (1100, 720))
        # A resize request below the minimum is held at 800 x 500; there is no maximum.
        for request, expected in (((300, 200), (800, 500)), ((790, 900), (800, 900)), ((1500, 950), (1500, 950))):
            xdotool(desktop, "windowsize", "--sync", program.window, str(request[0]), str(request[1]))
            wait_for("%s after asking for %s (now %s)" % (expected, request, program.geometry()),
                     lambda: program.geometry() == expected)
        check(os.path.isdir(desktop.web_data), "no web data folder at " + desktop.web_data)
        program.close_window()
        code = program.wait_exit()
        check(code == 0, "exit code %s after closing the window; stderr: %s" % (code, program.stderr_lines))
    finally:
        program.kill()


def case_page(desktop, product, probe, failing):
    with loaded_probe(desktop, probe) as program:
        program.focus()
        # The start state, painted with the word count.
        program.ask_until("the word count", "return document.body.innerText.includes('13,700 words');")
        wait_painted(program, "tolvara-window-start.png", "light")
        check(program.ask("return document.activeElement === document.querySelector('input');") is False,
              "the search field has the focus before '/' was pressed")
        # "/" jumps into the search field; typing searches after the debounce.
        program.keys("slash")
        program.ask_until("the search field focused", "return document.activeElement === document.querySelector('input');")
        program.type_text("head")
        # The keys reach the page by way of X and the engine; a question may overtake them.
        program.ask_until("the field to hold 'head'", "return document.querySelector('input').value === 'head';")
        # The counts line and cards for "head" (waiting out the debounce and the list's re-render).
        found = program.ask_until(
            "the counts line and cards for 'head'",
            "const t = document.body.innerText.match(/^(Showing \\d+ of [\\d,]+ results|[\\d,]+ results?)$/m);"
            " const cards = [...document.querySelectorAll('.result-cards > *')].map(c => c.textContent);"
            " return t && cards.length && cards.every(c => c.toLowerCase().includes('head')) && [t[0], cards];")
        counts, cards = found
        check(len(cards) <= 100, "%d cards listed for %r" % (len(cards), counts))
        shot = wait_painted(program, "tolvara-window-results.png")[0]
        # A click on the first card opens the detail panel beside the list.
        program.click_element("document.querySelector('.result-cards > *')")
        program.ask_until("the detail panel", "return !!document.querySelector('.detail-panel');")
        # Escape (with the focus in the field or not) closes the panel and keeps the query.
        program.keys("Escape")
        program.ask_until("the panel closed", "return !document.querySelector('.detail-panel');")
        check(program.ask("return document.querySelector('input').value;") == "head", "Escape changed the query")
        check(program.ask("return document.activeElement !== document.querySelector('input');"),
              "the field kept the focus after Escape")
        print("screenshot with results:", shot)


def case_theme(desktop, product, probe, failing):
    # First run: light, stored "false"; a click on the theme button turns it dark.
    with loaded_probe(desktop, probe, "the first run") as first:
        first.ask_until("the light theme at start", "return !document.documentElement.classList.contains('dark')"
                        " && document.body.innerText.includes('Dark Mode');")
        wait_painted(first, "tolvara-window-light.png", "light")
        first.focus()
        first.click_element("[...document.querySelectorAll('button')].find(b => b.innerText.includes('Dark Mode'))")
        first.ask_until("the dark theme after the click", "return document.documentElement.classList.contains('dark')"
                        " && document.body.innerText.includes('Light Mode');")
        wait_painted(first, "tolvara-window-dark-first.png", "dark")
    # WebKit's storage process writes the file as it shuts down, a moment after our process ends.
    wait_for("darkMode 'true' in the web data folder (now %r)" % stored_dark_mode(desktop),
             lambda: stored_dark_mode(desktop) == "true")
    # Second run, same data folder: the page comes up dark.
    with loaded_probe(desktop, probe, "the second run") as second:
        second.ask_until("the dark theme in the second run",
                         "return document.documentElement.classList.contains('dark')"
                         " && document.body.innerText.includes('Light Mode');")
        print("screenshot of the second run:", wait_painted(second, "tolvara-window-dark.png", "dark")[0])


def colour_counts(path, box):
    """{(r, g, b): pixels} in the box (x, y, width, height) of a screenshot."""
    x, y, w, h = (int(round(v)) for v in box)
    out = run("convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-format", "%c", "histogram:info:-").stdout
    counts = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\d+): \((\d+),(\d+),(\d+)", line)
        if m:
            counts[tuple(int(v) for v in m.group(2, 3, 4))] = int(m.group(1))
    return counts


def same_pixels(first, second, box):
    """Whether two screenshots agree in the box (x, y, width, height)."""
    x, y, w, h = (int(round(v)) for v in box)
    r = run("compare", "-metric", "AE", "-extract", "%dx%d+%d+%d" % (w, h, x, y), first, second, "null:")
    return r.returncode == 0 and r.stderr.strip() == "0"


def painted_with(program, name, what, test):
    """Screenshots the window until `test(path)` holds: the engine paints a change a little later."""
    def shot():
        path = window_image(program, name)[0]
        return path if test(path) else None
    return wait_for(what, shot, interval=0.3)


def painted_now(program, name):
    """A screenshot of the page as it is now: a small mark of a new colour goes into the top left
    corner, and the window is taken until the mark shows, since the engine paints a moment later."""
    program.marks = getattr(program, "marks", 0) + 1
    rgb = (program.marks * 37 % 256, 255 - program.marks, 3)
    program.ask("let m = document.getElementById('probe-mark'); if (!m) { m = document.createElement('div');"
                " m.id = 'probe-mark'; m.style.cssText = 'position:fixed;left:0;top:0;width:4px;height:4px;z-index:99999';"
                " document.body.append(m); } m.style.background = 'rgb(%d, %d, %d)'; return true;" % rgb)
    return painted_with(program, name, "the mark in rgb%s" % (rgb,),
                        lambda path: colour_counts(path, (0, 0, 4, 4)).get(rgb, 0) == 16)


def search_in_page(program, text):
    """Types `text` into the emptied search field and waits for the list with all its cards."""
    program.keys("slash")
    program.ask_until("the search field focused", "return document.activeElement === document.querySelector('input');")
    program.keys("ctrl+a", "BackSpace")
    program.type_text(text)
    program.ask_until("the list for %r" % text, "return document.querySelector('input').value === %s"
                      " && !!document.querySelector('.counts-line') && !document.querySelector('[aria-busy]');"
                      % json.dumps(text))


def case_look(desktop, product, probe, failing):
    muted = {"light": (0x64, 0x74, 0x8B), "dark": (0x94, 0xA3, 0xB8)}
    with loaded_probe(desktop, probe) as program:
        program.focus()
        program.ask_until("the word count", "return document.body.innerText.includes('13,700 words');")
        search_in_page(program, "a")
        # The thin scroll bar: a --muted-foreground thumb at the right edge of the results, on the
        # results' own background, in both themes.
        area = program.ask("const r = document.querySelector('.results-area').getBoundingClientRect();"
                           " return [r.right, r.top, r.height];")
        bar = (area[0] - 6, area[1], 6, min(area[2], 200))
        painted_with(program, "tolvara-window-scrollbar-light.png", "a %s scroll thumb" % (muted["light"],),
                     lambda path: colour_counts(path, bar).get(muted["light"], 0) >= 6 * 20)
        program.click_element("document.querySelector('.theme-button')")
        painted_with(program, "tolvara-window-scrollbar-dark.png", "a %s scroll thumb" % (muted["dark"],),
                     lambda path: colour_counts(path, bar).get(muted["dark"], 0) >= 6 * 20)
        program.click_element("document.querySelector('.theme-button')")

        # Myanmar marks on card headwords: the cards look the same as with nothing cut at all. The
        # list stands still for it, so no screenshot catches it on its way in.
        program.ask("document.head.insertAdjacentHTML('beforeend', '<style>* { animation: none !important;"
                    " transition: none !important; }</style>'); return true;")
        search_in_page(program, "head")
        cards = program.ask(
            "return [...document.querySelectorAll('.result-card')].filter(c => { const h = c.querySelector('.card-headword');"
            " const r = c.getBoundingClientRect(); return h.scrollWidth <= h.clientWidth && r.bottom < innerHeight; })"
            ".map(c => { const r = c.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; });")
        check(len(cards) >= 4, "only %d whole cards in view" % len(cards))
        shown = painted_now(program, "tolvara-window-marks-shown.png")
        program.ask("document.head.insertAdjacentHTML('beforeend', '<style id=\\'uncut\\'>.card-headword { overflow: visible !important; }</style>');"
                    " return true;")
        uncut = painted_now(program, "tolvara-window-marks-uncut.png")
        for i, card in enumerate(cards):
            check(same_pixels(shown, uncut, card), "card %d loses part of its headword's marks (%s, %s)" % (i, shown, uncut))
        program.ask("document.getElementById('uncut').remove(); return true;")

        # A long Burmese gloss wraps within half of its card and leaves the headword room.
        search_in_page(program, "slapdash")
        card = program.ask(
            "const c = document.querySelector('.result-card'); const s = getComputedStyle(c);"
            " const content = c.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);"
            " const g = c.querySelector('.card-burmese'), h = c.querySelector('.card-headword');"
            " return {content, gloss: g.getBoundingClientRect().width, lines: g.getBoundingClientRect().height / 24,"
            " cut: g.scrollWidth > g.clientWidth || g.getBoundingClientRect().right > c.getBoundingClientRect().right,"
            " headword: h.clientWidth, english: c.querySelector('.card-english').clientWidth};")
        check(card["gloss"] <= card["content"] / 2 + 0.5 and not card["cut"] and card["lines"] >= 2.9,
              "the long gloss: %r" % card)
        check(card["headword"] > 0 and card["english"] >= card["content"] / 2 - 13, "the headword side: %r" % card)
        print("screenshot of a long gloss:", painted_now(program, "tolvara-window-long-gloss.png"))

    # With animations off on the desktop, the page asks for less motion: nothing enters or turns.
    desktop.reduce_motion()
    with loaded_probe(desktop, probe, "the run with animations off") as program:
        program.focus()
        check(program.ask("return matchMedia('(prefers-reduced-motion: reduce)').matches;"), "no reduced motion")
        search_in_page(program, "head")
        program.click_element("document.querySelector('.result-card')")
        program.ask_until("the detail panel", "return !!document.querySelector('.detail-panel');")
        names = program.ask(
            "const s = document.createElement('div'); s.className = 'spinner'; document.body.append(s);"
            " return ['.result-list', '.detail-panel', '.spinner'].map(q => getComputedStyle(document.querySelector(q)).animationName);")
        check(names == ["none", "none", "none"], "animations with reduced motion: %r" % names)


def bluish_pixels(path, box):
    """How many pixels in the box are the logo's blue or violet."""
    return sum(n for (r, g, b), n in colour_counts(path, box).items() if b >= 180 and b - r >= 60 and b - g >= 60)


def ink_pixels(path, box):
    """How many pixels in the box are well away from white: text drawn on a light background."""
    return sum(n for (r, g, b), n in colour_counts(path, box).items() if max(255 - r, 255 - g, 255 - b) > 60)


def held_script_case(path):
    """With the page script held back, the window shows the delivered start state, logo and word
    count included, in its first frame with anything in it and for as long as the script is held; once the
    script comes, it takes over (the German grouping shows it did). `path` forces the web view's
    rendering path, so both are tried on any machine."""
    def case(desktop, product, probe, failing):
        desktop.env.update({"TOLVARA_PROBE_HOLD": "/assets/page.js", "TOLVARA_PROBE_RENDERING": path,
                            "LANG": "de_DE.UTF-8", "LANGUAGE": "de"})
        # The first frame with anything in it, read from the screen as it comes (every 2 ms).
        first = picture_path("tolvara-window-held-%s-first.ppm" % path)
        watcher = subprocess.Popen([os.environ["TOLVARA_SCREEN_WATCH"], "--title", TITLE, "--timeout", str(WAIT),
                                    "--first-frame", first], env=desktop.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        program = Program(desktop, probe, probe=True)
        try:
            out, err = watcher.communicate(timeout=WAIT + 10)
            check(watcher.returncode == 0, "the screen watcher failed: %s %s" % (out, err))
            program.wait_window()
            program.wait_loaded()
            check(program.ask("return document.querySelector('.word-count').textContent;") == "13,700 words",
                  "the word count is not the delivered one: the script ran")
            logo = program.ask("const r = document.querySelector('.sidebar-logo').getBoundingClientRect();"
                               " return [r.left, r.top, r.width, r.height];")
            count = program.ask("const r = document.querySelector('.word-count').getBoundingClientRect();"
                                " return [r.left, r.top, r.width, r.height];")
            area = logo[2] * logo[3]
            # The logo is drawn with the first frame. WebKit hands a custom scheme's answer to the
            # page 8 KiB at a time, and the stylesheet (which holds the first paint back) may be
            # complete before the rest of the logo: on the accelerated path that frame can show only
            # the rows that have come. Decoded apart from the frame, it would show none of it.
            print("first picture: %d logo pixels of %d in the logo's box, %d ink pixels at the word count"
                  % (bluish_pixels(first, logo), area, ink_pixels(first, count)))
            check(bluish_pixels(first, logo) >= 10, "the first picture (%s) has no logo at %r" % (first, logo))
            check(ink_pixels(first, count) >= 30, "the first picture (%s) has no word count at %r" % (first, count))
            # Still there while the script is held, and the logo whole once the page has loaded. The
            # engine paints the finished logo a moment after the load event (long after it on a
            # loaded machine), so pictures are taken until it shows; every one of them must still
            # hold the start state.
            def whole_logo_later():
                shot, colours, _ = window_image(program, "tolvara-window-held-%s-later.png" % path)
                if colours == 0:
                    return None  # no picture taken this time
                check(bluish_pixels(shot, logo) >= 10 and ink_pixels(shot, count) >= 30,
                      "the start state went from the screen while the script was held (%s)" % shot)
                return bluish_pixels(shot, logo) >= area / 4
            wait_for("the whole logo while the script is held", whole_logo_later, interval=0.3)

            # And still there, whole, the moment before the script is let in.
            held = window_image(program, "tolvara-window-held-%s-held.png" % path)[0]
            check(bluish_pixels(held, logo) >= area / 4 and ink_pixels(held, count) >= 30,
                  "the start state went from the screen while the script was held (%s)" % held)
            program.ask("const s = document.createElement('script'); s.src = '/assets/page.js?released';"
                        " document.head.append(s); return true;")
            program.ask_until("the script's word count", "return document.querySelector('.word-count').textContent"
                              " === '13.700 words';")
            painted_with(program, "tolvara-window-held-%s-taken.png" % path, "the script's word count on the screen",
                         lambda shot: not same_pixels(first, shot, count) and ink_pixels(shot, count) >= 30)
            program.close_window()
            check(program.wait_exit() == 0, "exit code after closing the window")
        finally:
            if watcher.poll() is None:
                watcher.kill()
                watcher.wait()
            program.kill()
    return case


def fake_default_handler(desktop, name, types):
    """Registers a stand-in default application for `types` that writes the address it gets to a
    file, and returns that file's path."""
    record = os.path.join(desktop.root, name + ".opened")
    script = os.path.join(desktop.root, name)
    with open(script, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % record)
    os.chmod(script, 0o755)
    apps = os.path.join(desktop.data, "applications")
    os.makedirs(apps, exist_ok=True)
    entry = "tolvara-%s.desktop" % name
    with open(os.path.join(apps, entry), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=%s %%u\nMimeType=%s;\n"
                % (name, script, ";".join(types)))
    with open(os.path.join(desktop.config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join("%s=%s\n" % (t, entry) for t in types))
    return record


def fake_browser(desktop):
    return fake_default_handler(desktop, "fake-browser", ["x-scheme-handler/https", "x-scheme-handler/http"])


class SessionBus:
    """A private D-Bus session bus with nothing to activate, so no real service of the machine
    (a real file manager, say) can be reached or started."""

    def __init__(self, desktop):
        config = os.path.join(desktop.root, "bus.conf")
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>"
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>'
                    '<allow own="*"/></policy>'
                    "</busconfig>\n" % desktop.root)
        self.proc = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                                      "--print-address=1"], env=desktop.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        address = self.proc.stdout.readline().strip()
        check(address.startswith("unix:"), "dbus-daemon gave no address: %r" % address)
        desktop.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def case_link(desktop, product, probe, failing):
    record = fake_browser(desktop)
    url = "https://example.invalid/tolvara?q=head&n=1"
    with loaded_probe(desktop, probe) as program:
        program.focus()
        # The page has no links of its own: put one in, as a page with a link would have it.
        program.ask("const a = document.createElement('a'); a.id = 'probe-link'; a.target = '_blank';"
                    " a.href = %s; a.textContent = 'An outside link';"
                    " a.style.cssText = 'position:fixed;left:300px;top:300px;padding:20px;z-index:99999;"
                    "background:yellow;font-size:24px'; document.body.append(a); return true;" % json.dumps(url))
        start = program.ask("return location.href;")
        program.click_element("document.getElementById('probe-link')")
        opened = wait_for("the fake browser to be started",
                          lambda: os.path.exists(record) and open(record).read().splitlines())
        check(opened == [url], "the fake browser got %r" % opened)
        check(program.ask("return location.href;") == start, "the page navigated away")


def case_reveal(desktop, product, probe, failing):
    bus = SessionBus(desktop)
    shown = os.path.join(desktop.root, "shown-items")
    manager = subprocess.Popen([os.environ["TOLVARA_FAKE_FILE_MANAGER"], shown], env=desktop.env,
                               stdout=subprocess.PIPE, text=True)
    try:
        check(manager.stdout.readline().strip() == "ready", "the fake file manager did not start")
        opened = fake_default_handler(desktop, "fake-folder-opener", ["inode/directory"])
        folder = os.path.join(desktop.home, "Notes and words")
        os.makedirs(folder)
        files = [os.path.join(folder, name) for name in ("\u1000\u100a\u102e list.txt", "a#b?c%20.txt")]
        for path in files:
            with open(path, "w") as f:
                f.write("x")

        # GIO hands a desktop application a local file as a path; a file URI would do as well.
        def as_path(location):
            if location.startswith("/"):
                return location
            check(location.startswith("file:///"), "neither a path nor a local file URI: %r" % location)
            return urllib.parse.unquote(location[len("file://"):])

        with loaded_probe(desktop, probe) as program:
            def reveal(paths):
                return program.ask(
                    "try { await window.__TOLVARA_INTERNALS__.invoke('plugin:opener|reveal_item_in_dir', {paths: %s});"
                    " return 'revealed'; } catch (e) { return 'refused: ' + e; }" % json.dumps(paths))

            check(reveal(files) == "revealed", "reveal with a file manager on the bus")
            uris = open(shown).read().splitlines()
            check([as_path(u) for u in uris] == files, "the file manager was shown %r" % uris)

            # With no file manager on the bus, the folder opens in its default application instead.
            manager.terminate()
            manager.wait()
            check(reveal(files) == "revealed", "reveal with no file manager")
            folders = wait_for("the folder to be opened", lambda: os.path.exists(opened) and open(opened).read().splitlines())
            check([as_path(u) for u in folders] == [folder], "the folder opener got %r" % folders)

            check(reveal(["notes.txt"]) == "refused: path `notes.txt` is not absolute", "a relative path")
    finally:
        manager.kill()
        manager.wait()
        bus.close()


def case_wrong_key(desktop, product, probe, failing):
    with loaded_probe(desktop, probe) as program:
        # The bridge works with the right key...
        version = program.ask("return await window.__TOLVARA_INTERNALS__.invoke('plugin:app|version');")
        check(version == "0.1.0", "plugin:app|version answered %r" % (version,))
        # ...and a call with a wrong key is never answered, not even with an error.
        wrong = "0123456789abcdef-not-the-key"

        def outcome_of(call):
            """What the promise `call` comes to within 3 s: its own word, or "no answer"."""
            return program.ask("const later = new Promise(r => setTimeout(() => r('no answer'), 3000));"
                               " return await Promise.race([%s, later]);" % call)
        outcome = outcome_of(
            "fetch('ipc://localhost/' + encodeURIComponent('plugin:app|version'), {method: 'POST',"
            " body: '{}', headers: {'Content-Type': 'application/json', 'X-Tolvara-Callback': '1',"
            " 'X-Tolvara-Error': '2', 'X-Tolvara-Key': %s}}).then(() => 'answered', () => 'failed')" % json.dumps(wrong))
        check(outcome == "no answer", "a wrong key got: " + outcome)
        # The same through the message channel the shim took hold of before the page ran. WebKit
        # settles a message whose reply the host dropped with no value: no text, no answer.
        outcome = outcome_of(
            "Promise.resolve(window.ipc.postMessage(JSON.stringify({cmd: 'plugin:app|version',"
            " callback: 1, error: 2, key: %s, bytes: false, payload: {}})))"
            ".then(v => v === undefined ? 'no answer' : 'answered ' + v, () => 'failed')" % json.dumps(wrong))
        check(outcome == "no answer", "a wrong key over the message channel got: " + outcome)
        program.wait_stderr("two stderr lines naming the wrong key", lambda l: wrong in l, 2)
        mentions = [l for l in program.stderr_lines if wrong in l]
        check(len(mentions) == 2, "stderr lines naming the wrong key: %r" % mentions)


def case_message_channel(desktop, product, probe, failing):
    """Calls that fall back to the message channel after failed requests, on WebKit's channel and
    on the WebView2 stand-in, two of them answered in reverse order."""
    desktop.env.update({"TOLVARA_PROBE_REFUSE_CHANNEL": "1", "TOLVARA_PROBE_HOLD_REPLIES": "2"})
    for engine in ("webkit", "webview2"):
        desktop.env["TOLVARA_PROBE_WEBVIEW2_MESSAGES"] = "1" if engine == "webview2" else "0"
        with loaded_probe(desktop, probe, "the run on the %s channel" % engine) as program:
            seen = program.ask("return typeof (window.chrome && window.chrome.webview);")
            check(seen == ("object" if engine == "webview2" else "undefined"), "%s: chrome.webview is %s" % (engine, seen))
            # Both calls leave before either request has failed, so both fall back; the host's replies
            # to them are held and sent last one first.
            result = program.ask(
                "const invoke = window.__TOLVARA_INTERNALS__.invoke; const order = [];"
                " const version = invoke('plugin:app|version').then(v => { order.push('version'); return v; });"
                " const name = invoke('plugin:app|name').then(v => { order.push('name'); return v; });"
                " const values = await Promise.all([version, name]);"
                " const refused = await invoke('plugin:opener|open_path', {path: '/'})"
                ".then(v => 'resolved ' + v, e => 'rejected ' + e);"
                " const unknown = await invoke('greet').then(v => 'resolved ' + v, e => 'rejected ' + e);"
                " return {values, order, refused, unknown};")
            if engine == "webview2":
                # Four calls posted to the stand-in and four replies come back as message events.
                counts = program.ask("return {...window.__tolvaraWebView2Counts};")
                check(counts == {"posts": 4, "events": 4}, "the WebView2 stand-in saw %r" % counts)
            check(result == {
                "values": ["0.1.0", TITLE],
                "order": ["name", "version"],
                "refused": "rejected Command plugin:opener|open_path not allowed by ACL",
                "unknown": "rejected Command greet not found",
            }, "%s: %r" % (engine, result))
            # A mark through the same stderr after the calls: every line before it has been read
            # once it shows. Only the first two calls tried the command channel.
            marker = "probe-marker-" + engine
            program.ask("window.ipc.postMessage(JSON.stringify({callback: 1, error: 2, document: 'm', cmd: 'x',"
                        " key: %s})); return true;" % json.dumps(marker))
            program.wait_stderr("the marker line", lambda l: marker in l, 1)
            lines = list(program.stderr_lines)
            lines = lines[:next(i for i, l in enumerate(lines) if marker in l)]
            refused = [l for l in lines if l.startswith("probe: command channel request refused: ")]
            check(len(refused) == 2, "%s: requests tried: %r" % (engine, refused))
            check(sum(l == "probe: 2 held replies sent in reverse order" for l in lines) == 1,
                  "%s: the replies were not held: %r" % (engine, lines))


def case_context_failure(desktop, product, probe, failing):
    check(failing, "no context-failure build given")
    program = Program(desktop, failing)
    try:
        code = program.wait_exit()
        check(code == 101, "exit code %s" % code)
        # The context thread's reason, then the main thread's fixed line.
        lines = [l for l in program.all_stderr() if l.strip()]
        check(len(lines) == 2, "stderr: %r" % lines)
        check(lines[0].startswith("error while building the application context: ") and len(lines[0]) > 48,
              "no reason first: %r" % lines)
        check(lines[1] == "the generated application context failed during its creation", "stderr: %r" % lines)
        r = run("xdotool", "search", "--name", TITLE, env=desktop.env)
        check(r.stdout.strip() == "", "a window was shown")
        check(not os.path.exists(desktop.web_data), "a web data folder was made")
    finally:
        program.kill()


CASES = {
    "window": case_window,
    "page": case_page,
    "look": case_look,
    "theme": case_theme,
    "link": case_link,
    "reveal": case_reveal,
    "wrong-key": case_wrong_key,
    "message-channel": case_message_channel,
    "context-failure": case_context_failure,
    "held-script-software": held_script_case("software"),
    "held-script-accelerated": held_script_case("accelerated"),
}


def wrong_arguments(cases, usage):
    """True, after saying how to call, unless the arguments name a case, a product and a probe."""
    if len(sys.argv) >= 4 and sys.argv[1] in cases:
        return False
    print(usage, file=sys.stderr)
    print("cases: " + ", ".join(cases), file=sys.stderr)
    return True


def run_case(case, picture_prefix, body):
    """Runs body(desktop) on a fresh desktop: the exit code, and on a failure why and a screenshot."""
    desktop = Desktop()
    try:
        body(desktop)
    except Failure as failure:
        print("FAILED %s: %s" % (case, failure), file=sys.stderr)
        picture = screenshot(desktop, "%s-%s-failure.png" % (picture_prefix, case))
        print("screenshot at failure:", picture, file=sys.stderr)
        return 1
    finally:
        desktop.close()
    print("passed:", case)
    return 0


def main():
    if wrong_arguments(CASES, __doc__):
        return 2
    case, product, probe = sys.argv[1], sys.argv[2], sys.argv[3]
    failing = sys.argv[4] if len(sys.argv) > 4 else None
    take_picture_folder(case)
    return run_case(case, "tolvara-window", lambda desktop: CASES[case](desktop, product, probe, failing))


if __name__ == "__main__":
    sys.exit(main())
