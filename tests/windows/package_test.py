#!/usr/bin/env python3
"""The Windows ZIP package read back: its listing, the loader beside the program, the program's
PE header (GUI subsystem, 1 MiB main-thread stack, no MinGW runtime DLLs, stripped), the read-me
and the licence files.

    package_test.py ZIP WEBVIEW2_LOADER OBJDUMP
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

ZIP, LOADER, OBJDUMP = sys.argv[1:4]
# The folder inside is named like the file; a sample build says so in both.
TOP = os.path.basename(ZIP)[:-len(".zip")] + "/"
SAMPLE = "-sample-" in TOP
# DLLs every Windows system has; anything else would have to travel in the package.
SYSTEM_DLLS = {"advapi32.dll", "bcrypt.dll", "comctl32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
               "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "uxtheme.dll",
               "dwmapi.dll", "shcore.dll", "version.dll", "api-ms-win-core-synch-l1-2-0.dll"}


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zip = zipfile.ZipFile(ZIP)
        cls.exe = cls.zip.read(TOP + "tolvara-dictionary.exe")

    @classmethod
    def tearDownClass(cls):
        cls.zip.close()

    def test_listing(self):
        names = sorted(n for n in self.zip.namelist() if not n.endswith("/"))
        self.assertEqual(names, sorted(TOP + n for n in [
            "LICENSE.txt",
            "README.txt",
            "THIRD-PARTY-NOTICES.txt",
            "WebView2Loader.dll",
            "tolvara-dictionary.exe",
        ]))

    def test_loader_is_microsofts_file(self):
        self.assertEqual(self.zip.read(TOP + "WebView2Loader.dll"), read_file(LOADER))

    def test_licence_is_mit_of_tvrlab(self):
        text = self.zip.read(TOP + "LICENSE.txt").decode()
        self.assertTrue(text.startswith("MIT License"), text[:80])
        self.assertIn("Copyright (c) 2026 tvrlab", text)

    def test_notices_carry_every_part_with_its_text(self):
        text = self.zip.read(TOP + "THIRD-PARTY-NOTICES.txt").decode()
        # A phrase of each licence's own text, not only its name in the list.
        for part, phrase in [
            ("brotli", "Copyright (c) 2009, 2010, 2013-2016 by the Brotli Authors"),
            ("nlohmann-json", "Niels Lohmann"),
            ("Preact", "Jason Miller"),
            ("font", "SIL OPEN FONT LICENSE Version 1.1"),
            ("font", 'Reserved Font Name "Padauk"'),
            ("MinGW-w64", "the mingw-w64 project"),
            ("GCC", "GCC RUNTIME LIBRARY EXCEPTION"),
            ("WebView2", "Copyright (C) Microsoft Corporation"),
        ]:
            self.assertIn(phrase, text, part)
        self.assertEqual("SCOWL" in text, SAMPLE, "the word list's notice belongs to sample builds alone")

    def test_readme_says_what_a_user_needs(self):
        text = self.zip.read(TOP + "README.txt").decode()
        self.assertIn("\r\n", text, "Notepad on older Windows shows LF-only text on one line")
        flat = " ".join(text.split())
        for phrase in [
            "64-bit Windows 10 or 11 with the Microsoft Edge WebView2 Runtime",
            "not code-signed",
            "keeps its whole profile in %LOCALAPPDATA%\\com.tvrlab.dictionary",
            "caches",
            '"/" goes to the search field',
            "Escape",
            "F5",
            "unpack the whole folder",
        ]:
            self.assertIn(phrase, flat)
        self.assertNotIn("keeps only", flat)
        self.assertEqual("sample dictionary" in flat and "made up" in flat, SAMPLE)

    def test_program_header(self):
        exe = self.exe
        self.assertEqual(exe[:2], b"MZ")
        pe = struct.unpack_from("<I", exe, 0x3C)[0]
        self.assertEqual(exe[pe:pe + 4], b"PE\0\0")
        machine, _, _, symbols, _, _, _ = struct.unpack_from("<HHIIIHH", exe, pe + 4)
        self.assertEqual(machine, 0x8664)
        optional = pe + 24
        self.assertEqual(struct.unpack_from("<H", exe, optional)[0], 0x20B)  # PE32+
        subsystem = struct.unpack_from("<H", exe, optional + 68)[0]
        stack_reserve, stack_commit = struct.unpack_from("<QQ", exe, optional + 72)
        self.assertEqual(subsystem, 2, "not the GUI subsystem")
        self.assertEqual(stack_reserve, 1024 * 1024)
        self.assertEqual(stack_commit, 4096)
        self.assertEqual(symbols, 0, "the packed program still has its symbol table")

    def test_program_needs_no_dll_beyond_the_system(self):
        with tempfile.NamedTemporaryFile(suffix=".exe") as f:
            f.write(self.exe)
            f.flush()
            dump = subprocess.run([OBJDUMP, "-p", f.name], capture_output=True, text=True, check=True).stdout
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertTrue(dlls, dump[:2000])
        self.assertEqual(dlls - SYSTEM_DLLS, set())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
