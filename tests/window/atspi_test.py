#!/usr/bin/env python3
"""What a screen reader hears from the real program, read over AT-SPI.

Usage: atspi_test.py <case> <product binary> <probe binary>
Run inside run-in-xvfb.sh. The test starts a session D-Bus of its own and the accessibility bus on
it (at-spi-bus-launcher, which brings up the registry), starts the probe build on them, and listens
to the events the web view sends, as a screen reader would.
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_test as pt  # noqa: E402

check, Failure, WAIT = pt.check, pt.Failure, pt.WAIT

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


class AccessibilityBuses:
    """A private session bus and the accessibility bus on it; both go when the block ends."""

    def __init__(self, desktop):
        self.procs = []
        self.desktop = desktop
        # The buses run with the desktop's folders, except that the session bus must find the
        # accessibility bus's service files in the usual places.
        env = dict(desktop.env)
        env["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share"
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        self.procs.append(daemon)
        address = daemon.stdout.readline().strip()
        check(address.startswith("unix:"), "the session bus printed %r" % address)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        env.pop("NO_AT_BRIDGE", None)
        self.procs.append(subprocess.Popen([LAUNCHER, "--launch-immediately"], env=env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # Asked before the launcher owns its name, the bus would start a second launcher.
        r = pt.run("gdbus", "wait", "--session", "--timeout", str(WAIT), "org.a11y.Bus", env=env)
        check(r.returncode == 0, "the accessibility bus launcher did not come up: " + r.stderr)
        r = pt.run("gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                   "--method", "org.a11y.Bus.GetAddress", env=env)
        check(r.returncode == 0 and "unix:" in r.stdout, "no accessibility bus address: %s %s" % (r.stdout, r.stderr))
        # What a running screen reader would have said: toolkits then expose their trees.
        r = pt.run("gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                   "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>",
                   env=env)
        check(r.returncode == 0, "could not switch accessibility on: " + r.stderr)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        desktop.env["DBUS_SESSION_BUS_ADDRESS"] = address
        desktop.env.pop("NO_AT_BRIDGE", None)

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
            try:
                proc.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


class Listener:
    """Collects the accessibility events on the bus, as a screen reader receives them. The bus is
    the test's own, so every event on it comes from the program and its web processes."""

    KINDS = ("object:children-changed", "object:text-changed", "object:property-change:accessible-name",
             "object:property-change:accessible-description", "object:announcement")

    def __init__(self):
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.events = []
        pyatspi.Registry.registerEventListener(self._heard, *self.KINDS)

    def _heard(self, event):
        try:
            if event.source is None:
                return
            self.events.append(describe(event))
        except Exception as error:  # an object gone by the time we look: note it, go on
            self.events.append({"type": event.type, "error": str(error)})

    def pump(self):
        while self.context.iteration(False):
            pass

    def wait_for(self, what, predicate, timeout=WAIT):
        """Dispatches events until predicate(events) gives a value."""
        deadline = time.monotonic() + timeout
        while True:
            self.pump()
            value = predicate(self.events)
            if value:
                return value
            if time.monotonic() > deadline:
                raise Failure("timed out waiting for %s; heard: %r" % (what, self.events[-40:]))
            time.sleep(0.02)

    def take(self):
        self.pump()
        taken, self.events = self.events, []
        return taken

    def close(self):
        self.pyatspi.Registry.deregisterEventListener(self._heard, *self.KINDS)


def attributes(accessible):
    try:
        return dict(a.split(":", 1) for a in accessible.getAttributes() if ":" in a)
    except Exception:
        return {}


def text_of(accessible):
    """The text an object reads out: its name, else its text, else its children's."""
    if accessible is None:
        return ""
    try:
        if accessible.name:
            return accessible.name
        t = accessible.queryText()
        if t.characterCount:
            return t.getText(0, -1).replace("\ufffc", "")
    except Exception:
        pass
    try:
        return "".join(text_of(accessible.getChildAtIndex(i)) for i in range(accessible.childCount))
    except Exception:
        return ""


def live_of(accessible):
    """The politeness of the live region the object is or is inside, or None."""
    a = accessible
    for _ in range(30):
        if a is None:
            return None
        attrs = attributes(a)
        if "container-live" in attrs or "live" in attrs:
            return attrs.get("live") or attrs.get("container-live")
        a = a.parent
    return None


def describe(event):
    d = {"type": event.type, "role": event.source.getRoleName(), "live": live_of(event.source)}
    if event.type.startswith("object:children-changed"):
        d["text"] = text_of(event.any_data)
    elif event.type.startswith("object:text-changed"):
        d["text"] = str(event.any_data)
    else:
        d["text"] = str(event.any_data)
    return d


def announcements(events):
    """What a screen reader speaks from live regions: texts added to a polite or assertive region."""
    spoken = []
    for e in events:
        if e.get("live") not in ("polite", "assertive") or not e.get("text"):
            continue
        if e["type"].startswith("object:children-changed:add") or e["type"].startswith("object:text-changed:insert"):
            spoken.append(e["text"])
    return spoken


def find(root, predicate, depth=0):
    if root is None or depth > 40:
        return None
    try:
        if predicate(root):
            return root
        for i in range(root.childCount):
            found = find(root.getChildAtIndex(i), predicate, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def application(pyatspi, pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


NO_RESULTS = "No results found. Try a different word or change the language filter"

# Records, in the page, every screen that a search settled on (the counts line, or the no-results
# texts), in order, apart from the status region: what a screen reader should hear, one each. A
# list counts from its first render, while the rest of its cards are still coming.
RECORD_SETTLED = """
const area = document.querySelector('.results-area');
const now = () => {
  if (area.querySelector('.spinner')) return null;
  const line = area.querySelector('.counts-line');
  if (line) return line.textContent;
  return area.textContent.includes('No results found') ? %s : null;
};
window.__settled = [];
let last = now();
new MutationObserver(() => {
  const text = now();
  if (text !== last && text !== null) window.__settled.push(text);
  last = text;
}).observe(area, { childList: true, subtree: true, characterData: true });
return true;
""" % json.dumps(NO_RESULTS)


def settled_since(program):
    return program.ask("return window.__settled.splice(0);")


def check_heard(program, listener, what, final):
    """Waits until the page has settled on `final` and its announcement is heard; then every
    settled screen since the last check must have been heard once, in order, and nothing else."""
    seen = []
    pt.wait_for("the page settled on %r (%s)" % (final, what),
                lambda: (seen.extend(settled_since(program)), seen and seen[-1] == final)[1])
    listener.wait_for("the announcement of %r (%s)" % (final, what),
                      lambda events: final in announcements(events))
    heard = announcements(listener.take())
    check(heard == seen, "%s: heard %r for the settled screens %r" % (what, heard, seen))


def case_announcements(desktop, product, probe):
    buses = AccessibilityBuses(desktop)
    try:
        with pt.loaded_probe(desktop, probe) as program:
            listener = Listener()
            try:
                program.focus()
                import pyatspi
                pt.wait_for("the program on the accessibility bus", lambda: application(pyatspi, program.proc.pid))
                # The page's tree must be there before a change in it can be heard.
                app = application(pyatspi, program.proc.pid)
                pt.wait_for("the page's status region", lambda: find(app, lambda a: attributes(a).get("live") == "polite"))
                program.ask(RECORD_SETTLED)
                # The web process sends events only once it knows that someone listens: a key
                # heard from the field shows that it does.
                program.keys("slash")
                program.ask_until("the search field focused", "return document.activeElement === document.querySelector('input');")
                program.type_text("x")
                listener.wait_for("the field's text event", lambda events: any(
                    e["type"].startswith("object:text-changed:insert") and e.get("role") == "entry" for e in events))
                program.keys("BackSpace")
                program.ask_until("the start screen", "return document.querySelector('input').value === ''"
                                  " && document.body.innerText.includes('Start typing to search');")
                warm_up = settled_since(program)
                if warm_up:
                    listener.wait_for("the announcement of %r" % warm_up[-1], lambda events: warm_up[-1] in announcements(events))

                # Typing: heard once the search settles, with the counts line; not with each key.
                listener.take()
                program.type_text("head")
                check_heard(program, listener, "typing head", "68 results")
                # Nothing more while the list stays put.
                later = announcements(listener.take())
                check(later == [], "announced after the list settled: %r" % later)

                # A further key brings the spinner, and then the new count.
                program.type_text("s")
                line = program.ask_until("the list for heads", "return document.querySelector('input').value === 'heads'"
                                         " && !document.querySelector('.spinner') && document.querySelector('.counts-line')?.textContent;")
                check_heard(program, listener, "typing s", line)

                # No results: the title and what to do, as one announcement.
                program.keys("ctrl+a", "BackSpace")
                program.type_text("zzqx")
                check_heard(program, listener, "typing zzqx", NO_RESULTS)

                # A filter change that keeps the list on screen: the same count, but a search
                # of its own that settled at once, so it is heard again.
                program.keys("ctrl+a", "BackSpace")
                program.type_text("head")
                check_heard(program, listener, "typing head again", "68 results")
                program.click_element("[...document.querySelectorAll('.side-button')].find(b => b.textContent === 'English')")
                program.ask_until("the English filter", "return document.querySelector('[aria-pressed=\"true\"]').textContent === 'English'"
                                  " && !document.querySelector('[aria-busy]') && document.querySelector('.counts-line')?.textContent === '68 results';")
                listener.wait_for("the announcement after the filter change", lambda events: announcements(events))
                heard = announcements(listener.take())
                check(heard == ["68 results"], "heard after the filter change: %r" % heard)
            finally:
                listener.close()
    finally:
        buses.close()


def accessibles(root, role, depth=0):
    """Every object of the role under root, in tree order."""
    found = []
    if root is None or depth > 40:
        return found
    try:
        if root.getRoleName() == role:
            found.append(root)
        for i in range(root.childCount):
            found.extend(accessibles(root.getChildAtIndex(i), role, depth + 1))
    except Exception:
        pass
    return found


def case_names(desktop, product, probe):
    buses = AccessibilityBuses(desktop)
    try:
        with pt.loaded_probe(desktop, probe) as program:
            import pyatspi
            program.focus()
            pt.wait_for("the program on the accessibility bus", lambda: application(pyatspi, program.proc.pid))
            app = application(pyatspi, program.proc.pid)

            # The filters' navigation region carries the name of its visible label (which the
            # engine reads as drawn, in capitals).
            landmarks = pt.wait_for("the landmarks", lambda: [
                (attributes(a).get("xml-roles"), a.name) for a in accessibles(app, "landmark")] or None)
            navigation = [name for role, name in landmarks if role == "navigation"]
            check([n.casefold() for n in navigation] == ["language"], "navigation regions: %r" % landmarks)

            # Record 9,381's card: headword, word class, English and Burmese as parts of their
            # own, with a pause between them, not one run-on string.
            entry = program.ask("return (await (await fetch('/dictionary.json')).json())[9380];")
            check(entry["English"] == "whole" and all(entry[k] for k in ("Karen", "Word Class", "Burmese")),
                  "record 9,381 is %r" % entry)
            pt.search_in_page(program, "whole")
            karen = entry["Karen"]

            def card():
                for button in accessibles(app, "push button"):
                    if button.name.startswith(karen + " "):
                        return button
                return None
            button = pt.wait_for("the card of record 9,381", card)
            parts = [p.strip() for p in button.name.split(",")]
            check(parts[0] == karen and parts[1].casefold() == entry["Word Class"] and parts[2:] == [entry["English"], entry["Burmese"].strip()],
                  "the card is named %r" % button.name)
    finally:
        buses.close()


CASES = {
    "announcements": case_announcements,
    "names": case_names,
}


def main():
    if pt.wrong_arguments(CASES, __doc__):
        return 2
    case, product, probe = sys.argv[1], sys.argv[2], sys.argv[3]
    return pt.run_case(case, "tolvara-atspi", lambda desktop: CASES[case](desktop, product, probe))


if __name__ == "__main__":
    sys.exit(main())
