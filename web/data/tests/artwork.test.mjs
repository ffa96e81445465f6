import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';

const root = new URL('../../../', import.meta.url);
const read = (path) => readFileSync(new URL(path, root));
const hicolor = (n) => `app/resources/icons/hicolor/${n}x${n}/apps/com.tvrlab.dictionary.png`;

// Decodes the only PNG kind the artwork uses: 8-bit RGBA, not interlaced.
function decodePng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], 'PNG signature');
  let width = 0;
  let height = 0;
  const idat = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      assert.deepEqual([data[8], data[9], data[12]], [8, 6, 0], 'bit depth 8, RGBA, not interlaced');
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? out[y * stride + x - 4] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      let predictor = 0;
      if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, rgba: out };
}

// A 32-bit DIB icon entry: BGRA rows bottom-up, then the AND mask.
function decodeDib(bytes, size) {
  assert.equal(bytes.readUInt32LE(0), 40, 'BITMAPINFOHEADER');
  assert.equal(bytes.readInt32LE(4), size);
  assert.equal(bytes.readInt32LE(8), size * 2, 'height counts the mask');
  assert.equal(bytes.readUInt16LE(14), 32, '32-bit colour');
  const rgba = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const from = 40 + ((size - 1 - y) * size + x) * 4;
      const to = (y * size + x) * 4;
      rgba[to] = bytes[from + 2];
      rgba[to + 1] = bytes[from + 1];
      rgba[to + 2] = bytes[from];
      rgba[to + 3] = bytes[from + 3];
    }
  }
  return rgba;
}

function readIco(bytes) {
  assert.deepEqual([bytes.readUInt16LE(0), bytes.readUInt16LE(2)], [0, 1], 'ICO header');
  const entries = [];
  for (let i = 0; i < bytes.readUInt16LE(4); i++) {
    const at = 6 + i * 16;
    const size = bytes[at] || 256;
    assert.equal(bytes[at + 1] || 256, size, 'square');
    assert.equal(bytes.readUInt16LE(at + 6), 32, 'bit count');
    const length = bytes.readUInt32LE(at + 8);
    const offset = bytes.readUInt32LE(at + 12);
    assert.ok(offset + length <= bytes.length, 'entry inside the file');
    entries.push({ size, data: bytes.subarray(offset, offset + length) });
  }
  return entries;
}

const countAlpha = (rgba, value) => {
  let n = 0;
  for (let i = 3; i < rgba.length; i += 4) if (rgba[i] === value) n++;
  return n;
};

test('the logo is a 1500 pixel square RGBA PNG with transparent and opaque parts', () => {
  const logo = decodePng(read('web/public/logo.png'));
  assert.deepEqual([logo.width, logo.height], [1500, 1500]);
  assert.ok(countAlpha(logo.rgba, 0) > 0 && countAlpha(logo.rgba, 255) > 0);
});

test('the page icon holds 16, 32 and 48 pixel bitmaps and a 256 pixel PNG of the hicolor pictures', () => {
  const entries = readIco(read('web/public/favicon.ico'));
  assert.deepEqual(entries.map((e) => e.size), [16, 32, 48, 256]);
  for (const { size, data } of entries.slice(0, 3)) {
    const expected = decodePng(read(hicolor(size))).rgba;
    assert.equal(Buffer.compare(decodeDib(data, size), expected), 0, `${size} px`);
    // The AND mask marks exactly the fully transparent pixels.
    const maskStride = Math.ceil(size / 32) * 4;
    const mask = data.subarray(40 + size * size * 4);
    assert.equal(mask.length, maskStride * size);
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        const bit = (mask[(size - 1 - y) * maskStride + (x >> 3)] >> (7 - (x & 7))) & 1;
        assert.equal(bit, expected[(y * size + x) * 4 + 3] === 0 ? 1 : 0);
      }
    }
  }
  assert.equal(Buffer.compare(entries[3].data, read(hicolor(256))), 0);
});

test('the window icon is the 32 pixel picture as 4,096 bytes of straight RGBA', () => {
  const rgba = read('app/resources/window-icon-32.rgba');
  assert.equal(rgba.length, 4096);
  assert.equal(Buffer.compare(rgba, decodePng(read(hicolor(32))).rgba), 0);
  const transparent = countAlpha(rgba, 0);
  assert.ok(transparent > 100 && transparent < 1000, `${transparent} transparent pixels`);
  // Straight alpha: a half-covered edge pixel keeps a palette colour; premultiplied
  // pixels would come out darkened. Faint pixels lose colour precision either way.
  for (let i = 0; i < rgba.length; i += 4) {
    if (rgba[i + 3] >= 64 && rgba[i + 3] < 255) assert.ok(Math.max(rgba[i], rgba[i + 1], rgba[i + 2]) >= 0xe0, `pixel ${i / 4}`);
  }
});

test('every hicolor size is an RGBA PNG of its size', () => {
  for (const n of [16, 24, 32, 48, 64, 128, 256]) {
    const png = decodePng(read(hicolor(n)));
    assert.deepEqual([png.width, png.height], [n, n]);
    assert.ok(countAlpha(png.rgba, 0) > 0 && countAlpha(png.rgba, 255) > 0, `${n} px`);
  }
});
