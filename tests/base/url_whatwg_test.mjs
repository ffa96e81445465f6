// parseUrl against Node's URL, which implements the WHATWG rules: over a fixed, seeded set of
// generated addresses, every URL the host accepts must be the URL Node makes of the same text,
// part for part, and every text the host refuses while Node accepts must be one of the kinds the
// host refuses on purpose.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

// Kinds of input the host refuses although the rules accept them (see host/url.hpp).
const deliberateRefusals = new Set([
  'URL contains a space or control character',
  'URL scheme file is not supported',
  'URL host is not ASCII (international names are not supported)',
  'URL host has an international (xn--) label, which is not supported',
]);

// A small deterministic generator (mulberry32), so every run checks the same texts.
function random(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const schemes = ['http:', 'https:', 'HTTP:', 'ws:', 'wss:', 'ftp:', 'foo:', 'tolvara:', 'mailto:', 'tel:', 'a+b.c-d:', 'file:'];
const leads = ['//', '/', '\\', '///', '', '\\\\', '/\\', '//'];
const tokens = [
  'a', 'B', 'host', 'Example.COM', 'ex%41mple', '%zz', '%', '%00', '%2e', '%2E', '%41', '%C3%A9', '@', ':', '::', '[', ']',
  '[::1]', '[0:0::1]', '[::ffff:1.2.3.4]', '1.2.3.4', '0x7f', '0X1', '0300', '09', '4294967295', '4294967296', '.', '..',
  '/', '\\', '?', '#', 'é', 'ñ', '😀', 'xn--a', 'u:p@', '80', '443', '65536', '0', '^', '|', "'", '"', '<', '>', '`',
  '{', '}', '=', ';', '-', '_', '~', '!', '$', '&', '(', ')', '*', '+', ',', '1', ' ', '\t', '/./', '/../',
];

function corpus(count) {
  const next = random(20240611);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const texts = [];
  for (let i = 0; i < count; i += 1) {
    let text = pick(schemes) + pick(leads);
    const length = Math.floor(next() * 10);
    for (let j = 0; j < length; j += 1) text += pick(tokens);
    texts.push(text);
  }
  return texts;
}

// Node's URL (Ada 2) drops the empty segment that a final ".." leaves in the path of a URL with a
// scheme other than http(s), ws(s), ftp or file ("foo:/.." gives "foo:" where the rules give
// "foo:/", as browsers do). The only place where Node is not the reference.
const special = new Set(['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:']);
function nodeDropsFinalDotDot(text, mine, theirs) {
  const path = text.split(/[?#]/)[0];
  return !special.has(theirs.protocol) && /(^|[:/])(\.|%2e)(\.|%2e)$/i.test(path) &&
    mine.path === theirs.pathname + '/';
}

function nodeUrl(text) {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

test('every URL the host accepts is the one the WHATWG rules make; every other refusal is deliberate', () => {
  const texts = corpus(20000);
  const ours = JSON.parse(
    execFileSync(process.env.TOLVARA_URL_PARTS, { input: JSON.stringify(texts), encoding: 'utf8', maxBuffer: 1 << 28 }),
  );
  assert.equal(ours.length, texts.length);
  let accepted = 0;
  const refusedKinds = new Map();
  for (let i = 0; i < texts.length; i += 1) {
    const text = texts[i];
    const mine = ours[i];
    const theirs = nodeUrl(text);
    if (mine.ok) {
      accepted += 1;
      assert.ok(theirs, `${JSON.stringify(text)}: accepted as ${mine.href}, but the rules make no URL of it`);
      const where = `${JSON.stringify(text)} (${mine.href} against ${theirs.href})`;
      if (nodeDropsFinalDotDot(text, mine, theirs)) continue;
      assert.equal(mine.href, theirs.href, where);
      assert.equal(mine.scheme + ':', theirs.protocol, where);
      const [user, ...password] = mine.userInfo.split(':');
      assert.equal(user, theirs.username, where);
      assert.equal(password.join(':'), theirs.password, where);
      assert.equal(mine.host, theirs.hostname, where);
      assert.equal(mine.port === null ? '' : String(mine.port), theirs.port, where);
      assert.equal(mine.path, theirs.pathname, where);
      assert.equal(mine.query ? '?' + mine.query : '', theirs.search, where);
      assert.equal(mine.fragment ? '#' + mine.fragment : '', theirs.hash, where);
    } else if (theirs) {
      assert.ok(deliberateRefusals.has(mine.error), `${JSON.stringify(text)}: refused with "${mine.error}", but the rules make ${theirs.href}`);
      refusedKinds.set(mine.error, (refusedKinds.get(mine.error) ?? 0) + 1);
    }
  }
  // The set must reach deep into the parser, not only its early refusals.
  assert.ok(accepted > texts.length / 10, `only ${accepted} of ${texts.length} texts made a URL`);
  console.log(`${accepted} of ${texts.length} texts made the same URL; refused on purpose: ${JSON.stringify([...refusedKinds])}`);
});
