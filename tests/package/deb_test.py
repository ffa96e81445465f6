#!/usr/bin/env python3
"""The Debian package read back and started: lintian finds no error or warning, the listing is
exactly the expected one, the control fields, copyright, changelog, manual page and metadata say
what they must (a sample build says so), the program carries Debian's release hardening, and the
program unpacked into a scratch root opens its window and runs its page under Xvfb.

    deb_test.py DEB RUN_IN_XVFB
"""
import gzip
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

DEB, RUN_IN_XVFB = sys.argv[1:3]
APP_ID = "com.tvrlab.dictionary"


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tolvara-deb-")
        cls.root = os.path.join(cls.scratch, "root")
        subprocess.run(["dpkg-deb", "-x", DEB, cls.root], check=True)
        cls.fields = {}
        for name in ("Package", "Version", "Architecture", "Section", "Priority", "Depends", "Maintainer",
                     "Description"):
            cls.fields[name] = run("dpkg-deb", "-f", DEB, name).stdout.rstrip("\n")
        cls.version = cls.fields["Version"]
        cls.sample = "+sample" in cls.version

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def path(self, inside):
        return os.path.join(self.root, inside.lstrip("/"))

    def test_lintian_reports_no_error_or_warning(self):
        r = run("lintian", "--fail-on", "error,warning", DEB)
        found = [line for line in r.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(found, [], r.stdout + r.stderr)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_file_name_follows_the_version(self):
        self.assertEqual(os.path.basename(DEB), "tolvara-dictionary_%s_amd64.deb" % self.version)
        self.assertRegex(self.version, r"^\d+\.\d+\.\d+(\+sample)?-1$")

    def test_listing_is_exactly_the_program_and_its_files(self):
        listing = run("dpkg-deb", "-c", DEB).stdout.splitlines()
        files = sorted(line.split()[-1].lstrip(".") for line in listing if not line.startswith("d"))
        doc = "/usr/share/doc/tolvara-dictionary/"
        expected = ["/usr/bin/tolvara-dictionary",
                    "/usr/share/applications/%s.desktop" % APP_ID,
                    "/usr/share/metainfo/%s.metainfo.xml" % APP_ID,
                    "/usr/share/man/man1/tolvara-dictionary.1.gz",
                    doc + "copyright", doc + "changelog.Debian.gz", doc + "THIRD-PARTY-NOTICES.txt",
                    "/usr/share/lintian/overrides/tolvara-dictionary"]
        expected += ["/usr/share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in (16, 24, 32, 48, 64, 128, 256)]
        self.assertEqual(files, sorted(expected))
        # Owned by root, and nothing writable by others.
        for line in listing:
            self.assertIn(" root/root ", line)
            self.assertNotRegex(line.split()[0], r"^.{5}w|^.{8}w", line)

    def test_control_fields(self):
        f = self.fields
        self.assertEqual(f["Package"], "tolvara-dictionary")
        self.assertEqual(f["Architecture"], "amd64")
        self.assertEqual(f["Section"], "text")
        self.assertEqual(f["Priority"], "optional")
        # Computed from the program's libraries, not written by hand.
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libc6", "libbrotli1"):
            self.assertIn(library, f["Depends"])
        summary, _, rest = f["Description"].partition("\n")
        self.assertEqual(summary.startswith("sample "), self.sample, summary)
        self.assertEqual("sample dictionary" in rest and "made up" in rest, self.sample, rest)

    def test_copyright_is_dep5_and_names_every_part(self):
        with open(self.path("/usr/share/doc/tolvara-dictionary/copyright")) as f:
            text = f.read()
        paragraphs = [p for p in text.split("\n\n") if p.strip()]
        self.assertTrue(paragraphs[0].startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        used = set()
        defined = {}
        for p in paragraphs[1:]:
            fields = dict(re.findall(r"^([A-Za-z-]+):[ ]?(.*)$", p, re.M))
            licence = fields.get("License")
            self.assertIsNotNone(licence, p[:200])
            if "Files" in fields:
                self.assertIn("Copyright", fields, p[:200])
                used.add(licence)
            else:
                defined[licence] = p
        self.assertEqual(used - set(defined), set(), "licences used without their text")
        self.assertIn("Expat", used)
        self.assertIn("OFL-1.1", used)
        self.assertIn('Reserved Font Name "Padauk"', defined["OFL-1.1"])
        self.assertIn("SIL OPEN FONT LICENSE Version 1.1", defined["OFL-1.1"])
        self.assertIn("Permission is hereby granted", defined["Expat"])
        self.assertEqual("SCOWL" in used, self.sample)
        for name in ("nlohmann", "preact", "Padauk"):
            self.assertIn(name, text)
        # Every continuation line is indented; empty lines inside a field are " .".
        for p in paragraphs:
            for line in p.splitlines():
                self.assertTrue(re.match(r"^([A-Za-z-]+:| +\S| \.$)", line), repr(line))

    def test_changelog_names_this_version(self):
        with gzip.open(self.path("/usr/share/doc/tolvara-dictionary/changelog.Debian.gz"), "rt") as f:
            first = f.readline()
        self.assertEqual(first, "tolvara-dictionary (%s) unstable; urgency=medium\n" % self.version)

    def test_manual_page(self):
        page = self.path("/usr/share/man/man1/tolvara-dictionary.1.gz")
        with gzip.open(page, "rt") as f:
            source = f.read()
        r = run("man", "--warnings", "-l", "-Tutf8", page, env=dict(os.environ, MANWIDTH="100"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.strip(), "", r.stderr)
        shown = " ".join(re.sub(r".\x08", "", r.stdout).split())
        for phrase in ("OPTIONS None.", "~/.local/share/com.tvrlab.dictionary", "~/.cache/com.tvrlab.dictionary",
                       "EXIT STATUS 0", "101"):
            self.assertIn(phrase, shown)
        self.assertEqual("sample dictionary" in source, self.sample)

    def test_metadata_declares_mit_and_says_sample(self):
        with open(self.path("/usr/share/metainfo/%s.metainfo.xml" % APP_ID)) as f:
            xml = f.read()
        self.assertIn("<project_license>MIT</project_license>", xml)
        self.assertIn("<metadata_license>CC0-1.0</metadata_license>", xml)
        self.assertEqual("sample dictionary" in xml, self.sample)
        r = run("appstreamcli", "validate", "--no-net", self.path("/usr/share/metainfo/%s.metainfo.xml" % APP_ID))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_program_is_stripped_and_hardened(self):
        program = self.path("/usr/bin/tolvara-dictionary")
        dynamic = run("readelf", "-dW", program).stdout
        self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW", "not linked with -z now")
        self.assertIn("GNU_RELRO", run("readelf", "-lW", program).stdout, "not linked with -z relro")
        symbols = run("readelf", "--dyn-syms", "-W", program).stdout
        self.assertIn("__stack_chk_fail", symbols, "no stack protector")
        self.assertRegex(symbols, r"__\w+_chk\b(?<!__stack_chk)", "no fortified calls")
        self.assertNotIn(".symtab", run("readelf", "-SW", program).stdout, "not stripped")

    def test_unpacked_program_shows_its_page(self):
        home = os.path.join(self.scratch, "home")
        for d in ("home", "data", "cache", "config"):
            os.makedirs(os.path.join(self.scratch, d), exist_ok=True)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(self.scratch, "data"),
                   XDG_CACHE_HOME=os.path.join(self.scratch, "cache"),
                   XDG_CONFIG_HOME=os.path.join(self.scratch, "config"), NO_AT_BRIDGE="1")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        script = os.path.join(self.scratch, "session.py")
        with open(script, "w") as f:
            f.write(SESSION)
        r = subprocess.run([RUN_IN_XVFB, sys.executable, script, self.path("/usr/bin/tolvara-dictionary"),
                            self.scratch], env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        data = os.path.join(self.scratch, "data", APP_ID)
        cache = os.path.join(self.scratch, "cache", APP_ID)
        self.assertTrue(os.path.isdir(os.path.join(data, "localstorage")), "no local storage in " + data)
        # The engine's caches go under the cache home, and none of them into the data folder.
        self.assertTrue(os.path.isdir(os.path.join(cache, "WebKitCache")), "no web cache in " + cache)
        self.assertFalse(os.path.exists(os.path.join(data, "WebKitCache")))
        self.assertFalse(os.path.exists(os.path.join(data, "CacheStorage")))


# Runs inside the virtual display: a window manager, the program, its window, its page's stored
# theme (written once the page has rendered), a close, the exit code.
SESSION = r'''
import os, sqlite3, subprocess, sys, time
program, scratch = sys.argv[1:3]
def wait_for(what, predicate, timeout=120):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            sys.exit("timed out waiting for " + what)
        time.sleep(0.2)
wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wait_for("the window manager", lambda: subprocess.run(["wmctrl", "-m"], capture_output=True).returncode == 0)
proc = subprocess.Popen([program], stderr=subprocess.PIPE, text=True)
def window():
    if proc.poll() is not None:
        sys.exit("the program ended with %s: %s" % (proc.returncode, proc.stderr.read()))
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)],
                         capture_output=True, text=True).stdout.split()
    return ids[0] if ids else None
win = wait_for("the program's window", window)
title = subprocess.run(["xdotool", "getwindowname", win], capture_output=True, text=True).stdout.strip()
if title != "Tolvara Dictionary":
    sys.exit("window title %r" % title)
db = os.path.join(os.environ["XDG_DATA_HOME"], "com.tvrlab.dictionary", "localstorage", "tolvara_localhost_0.localstorage")
def stored():
    if not os.path.exists(db):
        return None
    try:
        with sqlite3.connect("file:%s?mode=ro" % db, uri=True) as conn:
            row = conn.execute("SELECT value FROM ItemTable WHERE key = 'darkMode'").fetchone()
    except sqlite3.Error:
        return None
    if row is None:
        return None
    return row[0].decode("utf-16-le") if isinstance(row[0], bytes) else str(row[0])
value = wait_for("the page to store its theme", stored)
if value != "false":
    sys.exit("stored darkMode %r" % value)
def painted():
    shot = os.path.join(scratch, "window.png")
    if subprocess.run(["import", "-window", win, shot], capture_output=True).returncode != 0:
        return None
    colours = subprocess.run(["convert", shot, "-format", "%k", "info:"], capture_output=True, text=True).stdout
    return colours.strip().isdigit() and int(colours) >= 16
wait_for("the page to be painted", painted)
subprocess.run(["wmctrl", "-i", "-c", win])
try:
    code = proc.wait(timeout=120)
except subprocess.TimeoutExpired:
    proc.kill()
    sys.exit("the program did not end after its window was closed")
wm.terminate()
wm.wait()
if code != 0:
    sys.exit("exit code %d after the window closed: %s" % (code, proc.stderr.read()))
'''


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
