#!/usr/bin/python3
"""Draws the program's artwork (a grape bunch beneath an open book) and writes
every image the page and the desktop integration use. Run by hand from the
repository root; the outputs are committed:

  /usr/bin/python3 tools/make-artwork.py

Needs Debian's python3-pil (hence /usr/bin/python3). Output is deterministic for a given Pillow version.
"""
import io
import os
import struct
import sys

from PIL import Image, ImageDraw

BLUE = (0x25, 0x63, 0xEB, 255)
VIOLET = (0x8B, 0x5C, 0xF6, 255)
WHITE = (255, 255, 255, 255)

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))


def draw(size, detail):
    """The picture on a size x size canvas, in a 0..100 design grid."""
    img = Image.new('RGBA', (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    k = size / 100.0
    dy = -4.5  # centres the drawing vertically

    def circle(cx, cy, r, fill):
        d.ellipse([(cx - r) * k, (cy + dy - r) * k, (cx + r) * k, (cy + dy + r) * k], fill=fill)

    def poly(points, fill):
        d.polygon([(x * k, (y + dy) * k) for x, y in points], fill=fill)

    # Open book: two pages as slanted quadrilaterals, a spine gap between them.
    poly([(4, 14), (47, 20), (47, 52), (4, 46)], BLUE)
    poly([(96, 14), (53, 20), (53, 52), (96, 46)], BLUE)
    # A Myanmar-script-like letter on the left page: a ring open at the top right.
    if detail:
        circle(25.5, 33, 9.5, WHITE)
        circle(25.5, 33, 5.5, BLUE)
        poly([(25.5, 33), (36, 22), (36, 33)], BLUE)
        # Text lines on the right page.
        for y in (27, 34, 41):
            poly([(60, y - 1.6), (89, y - 4.6), (89, y - 1.4), (60, y + 1.6)], WHITE)
    # Grape bunch hanging from the spine: rows of 4, 3, 2, 1.
    rows = [(57, 4), (68, 3), (79, 2), (90, 1)]
    r = 5.9
    step = 12.4
    for y, n in rows:
        x0 = 50 - step * (n - 1) / 2
        for j in range(n):
            fill = VIOLET if (j + n) % 2 == 0 else BLUE
            circle(x0 + j * step, y, r, fill)
            if detail:
                circle(x0 + j * step - 2, y - 2, 1.3, WHITE)
    # Stem from the spine into the bunch.
    poly([(48.6, 20), (51.4, 20), (51.4, 53), (48.6, 53)], VIOLET)
    return img


def render(size, detail=None):
    if detail is None:
        detail = size >= 32
    scale = 8 if size < 256 else (4 if size < 1000 else 2)
    big = draw(size * scale, detail)
    # Resample with premultiplied alpha so edges keep their colour.
    small = big.convert('RGBa').resize((size, size), Image.Resampling.BOX).convert('RGBA')
    return small


def png_bytes(img):
    out = io.BytesIO()
    img.save(out, format='PNG', optimize=True)
    return out.getvalue()


def dib_bytes(img):
    """A 32-bit BMP entry for an ICO: BITMAPINFOHEADER, BGRA rows bottom-up, AND mask."""
    w, h = img.size
    header = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    px = img.load()
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            r, g, b, a = px[x, y]
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_stride = ((w + 31) // 32) * 4
    mask = []
    for y in range(h - 1, -1, -1):
        bits = bytearray(mask_stride)
        for x in range(w):
            if px[x, y][3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask.append(bytes(bits))
    return header + b''.join(rows) + b''.join(mask)


def ico_bytes(entries):
    """entries: list of (size, data bytes). Sizes of 256 are written as 0."""
    out = struct.pack('<HHH', 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    blobs = []
    for size, data in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs.append(data)
    return out + b''.join(blobs)


def write(path, data):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'wb') as f:
        f.write(data)
    print(f'{path}: {len(data)} bytes')


def main():
    images = {n: render(n) for n in (16, 24, 32, 48, 64, 128, 256)}
    write('web/public/logo.png', png_bytes(render(1500)))
    write('web/public/favicon.ico', ico_bytes([
        (16, dib_bytes(images[16])),
        (32, dib_bytes(images[32])),
        (48, dib_bytes(images[48])),
        (256, png_bytes(images[256])),
    ]))
    rgba = images[32].tobytes()
    assert len(rgba) == 4096, len(rgba)
    write('app/resources/window-icon-32.rgba', rgba)
    for n, img in images.items():
        write(f'app/resources/icons/hicolor/{n}x{n}/apps/com.tvrlab.dictionary.png', png_bytes(img))
    transparent = sum(1 for i in range(3, 4096, 4) if rgba[i] == 0)
    print(f'window icon: {transparent} of 1024 pixels fully transparent')


if __name__ == '__main__':
    sys.exit(main())
