#!/usr/bin/env python3
"""The Windows program's resources read back from the built executable with icoutils.

    resources_test.py EXE ICON_FOLDER WINDOW_ICON_RGBA MANIFEST

ICON_FOLDER is app/resources/icons/hicolor; WINDOW_ICON_RGBA the window icon's 4,096 bytes.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

EXE, ICONS, WINDOW_ICON, MANIFEST = sys.argv[1:5]
ORDER = [32, 16, 24, 48, 64, 256]


def run(*args):
    done = subprocess.run(args, capture_output=True, check=False)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return done.stdout


def decode_png_rgba(data):
    """8-bit RGBA PNG (colour type 6, no interlace) to raw RGBA rows."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), f"PNG is not 8-bit RGBA: depth {depth}, colour type {colour}"
    raw, stride, out, prev = zlib.decompress(idat), width * 4, bytearray(), bytearray(width * 4)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return width, height, bytes(out)


def version_tree(data, pos=0):
    """One node of a VS_VERSIONINFO tree: (key, value bytes, value type, children)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key_end = pos + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[pos + 6:key_end].decode("utf-16-le")
    at = (key_end + 2 + 3) & ~3
    size = value_length * 2 if value_type == 1 else value_length
    value = data[at:at + size]
    at = (at + size + 3) & ~3
    children = []
    while at < end:
        child = version_tree(data, at)
        children.append(child[:4])
        at = (at + child[4] + 3) & ~3
    return key, value, value_type, children, length


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.listing = run("wrestool", "-l", EXE).decode()
        cls.scratch = tempfile.mkdtemp()

    def resources(self, kind):
        return re.findall(rf"--type={kind} --name=(\S+) --language=(\S+)", self.listing)

    def test_exactly_one_icon_group_version_block_and_manifest(self):
        self.assertEqual([name for name, _ in self.resources(14)], ["32512"], self.listing)
        self.assertEqual(len(self.resources(16)), 1, self.listing)
        self.assertEqual(len(self.resources(24)), 1, self.listing)
        self.assertEqual(len(self.resources(3)), 6, self.listing)

    def test_icon_group_holds_our_six_pngs_in_order(self):
        ico = os.path.join(self.scratch, "group.ico")
        with open(ico, "wb") as f:
            f.write(run("wrestool", "-x", "--type=14", "--name=32512", EXE))
        listed = run("icotool", "-l", ico).decode().splitlines()
        sizes = [int(re.search(r"--width=(\d+)", line).group(1)) for line in listed]
        self.assertEqual(sizes, ORDER, listed)
        for line in listed:
            self.assertIn("--bit-depth=32", line)
        # The images themselves: each is its artwork file, byte for byte.
        data = read_file(ico)
        _, kind, count = struct.unpack_from("<HHH", data, 0)
        self.assertEqual((kind, count), (1, 6))
        for index, size in enumerate(ORDER):
            width, height, _, _, planes, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
            self.assertEqual((width or 256, height or 256, bits), (size, size, 32))
            image = data[offset:offset + length]
            artwork = read_file(os.path.join(ICONS, f"{size}x{size}", "apps", "com.tvrlab.dictionary.png"))
            self.assertEqual(image, artwork, f"{size}-pixel image")
            self.assertEqual(decode_png_rgba(image)[:2], (size, size))

    def test_32_pixel_image_is_the_window_icon(self):
        ico = os.path.join(self.scratch, "group32.ico")
        with open(ico, "wb") as f:
            f.write(run("wrestool", "-x", "--type=14", "--name=32512", EXE))
        data = read_file(ico)
        _, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6)
        width, height, rgba = decode_png_rgba(data[offset:offset + length])
        expected = read_file(WINDOW_ICON)
        self.assertEqual((width, height, len(rgba)), (32, 32, 4096))
        self.assertEqual(rgba, expected)

    def test_version_block(self):
        data = run("wrestool", "-x", "--raw", "--type=16", EXE)
        key, fixed, _, children, _ = version_tree(data)
        self.assertEqual(key, "VS_VERSION_INFO")
        (signature, _, file_ms, file_ls, product_ms, product_ls, mask, flags, os_, kind, subtype, _, _) = \
            struct.unpack("<13I", fixed)
        self.assertEqual(signature, 0xFEEF04BD)
        self.assertEqual((file_ms, file_ls, product_ms, product_ls), (0x00000001, 0, 0x00000001, 0))
        self.assertEqual((flags & mask, os_, kind, subtype), (0, 0x40004, 1, 0))
        blocks = {c[0]: c for c in children}
        tables = blocks["StringFileInfo"][3]
        self.assertEqual([t[0] for t in tables], ["000004b0"])
        strings = {s[0]: s[1].decode("utf-16-le").rstrip("\0") for s in tables[0][3]}
        self.assertEqual(strings, {
            "CompanyName": "tvrlab",
            "FileDescription": "Tolvara Dictionary",
            "FileVersion": "0.1.0",
            "ProductName": "Tolvara Dictionary",
            "ProductVersion": "0.1.0",
        })
        translation = blocks["VarFileInfo"][3][0]
        self.assertEqual(translation[0], "Translation")
        self.assertEqual(struct.unpack("<HH", translation[1]), (0x0000, 0x04B0))

    def test_manifest_names_only_the_common_controls(self):
        data = run("wrestool", "-x", "--raw", "--type=24", EXE)
        self.assertEqual(data, read_file(MANIFEST))
        text = data.decode()
        self.assertEqual(text.count("<dependency>"), 1)
        self.assertIn('name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', text)
        self.assertIn('publicKeyToken="6595b64144ccf1df"', text)
        for absent in ("dpiAware", "dpiAwareness", "supportedOS", "requestedExecutionLevel"):
            self.assertNotIn(absent, text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
