#!/usr/bin/env node
// Writes the sample dictionary.json: made-up Karen and Burmese text in the Myanmar
// script, English glosses from Debian's wamerican word list, shaped to show every
// figure of the real data (see facts.mjs). Deterministic: a fixed-seed generator
// and a fixed word list give the same file byte for byte.
//
//   node web/data/generate.mjs [words-file] [output]
//
// Fails, writing nothing, when a figure comes out wrong or a Myanmar-script value would
// shape with a dotted circle.

import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { DICTIONARY_KEYS, formatDictionaryFile, validateDictionary } from '../build/dictionary-file.mjs';
import { SHAPERS, myanmarValues, textsWithDottedCircle } from './shaping.mjs';
import { ALPHABETIC_START, FILE_BYTES, QUOTED_ROWS, RECORD_COUNT, WINDOW, WORD_CLASS_COUNTS, measureFacts } from './facts.mjs';

const wordsFile = process.argv[2] ?? '/usr/share/dict/words';
const output = process.argv[3] ?? fileURLToPath(new URL('./dictionary.json', import.meta.url));

// ---- deterministic randomness -------------------------------------------------
let seed = 0x7a11ab1e;
function random() {
  // mulberry32
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
function shuffle(list) {
  const a = [...list];
  for (let i = a.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [a[i], a[j]] = [a[j], a[i]];
  }
  return a;
}
function fail(message) {
  throw new Error(`generate: ${message}`);
}
function check(condition, message) {
  if (!condition) fail(message);
}

// ---- English words --------------------------------------------------------------
const allWords = readFileSync(wordsFile, 'utf8').split('\n').filter(Boolean);
const SPECIAL = /ei|cha|head|wrist|motorway|zoology/i;
const wordSet = new Set(allWords);
// Head words read better than their inflected forms.
const inflected = (w) =>
  (w.endsWith('s') && wordSet.has(w.slice(0, -1))) ||
  (w.endsWith('es') && wordSet.has(w.slice(0, -2))) ||
  (w.endsWith('ed') && (wordSet.has(w.slice(0, -2)) || wordSet.has(w.slice(0, -1)))) ||
  (w.endsWith('ing') && (wordSet.has(w.slice(0, -3)) || wordSet.has(`${w.slice(0, -3)}e`)));
const lower = allWords.filter((w) => /^[a-z]{3,12}$/.test(w) && !inflected(w));
const plain = lower.filter((w) => !SPECIAL.test(w));
const plainA = plain.filter((w) => w.includes('a'));
const plainN = plain.filter((w) => !w.includes('a'));
const capital = allWords.filter((w) => /^[A-Z][a-z]{2,11}$/.test(w) && !SPECIAL.test(w));
const withEi = lower.filter((w) => w.includes('ei') && !/cha|head|wrist/.test(w));
const withCha = lower.filter((w) => w.includes('cha') && !/ei|head|wrist/.test(w));
const byLength = (list) => {
  const m = new Map();
  for (const w of list) m.set(w.length, [...(m.get(w.length) ?? []), w]);
  return m;
};
const plainAByLength = byLength(plainA);
const plainNByLength = byLength(plainN);

// ---- Myanmar-script text (made up) -------------------------------------------------
const KAREN_ONSETS = ['က', 'ခ', 'ဂ', 'င', 'စ', 'ဆ', 'ည', 'တ', 'ထ', 'ဒ', 'န', 'ပ', 'ဖ', 'ဘ', 'မ', 'ယ', 'ရ', 'လ', 'ဝ', 'သ', 'ဟ', 'အ', 'ၰ', 'ၡ', 'ၥ', 'ၦ', 'ခၠ', 'ပ္တ', 'ကျ', 'ဖှ'];
const KAREN_RHYMES = ['', 'ါ', 'ာ', 'ိ', 'ီ', 'ု', 'ူ', 'ေ', 'ဲ', 'ံ', 'ေါ', 'ို', 'ုဲ', 'ိုဝ်', 'ုင်', 'ိုင်', 'င်', 'ဟ်', 'ဝ်', 'ံင့်', 'ာ်', 'ၢ်', 'ၣ်', 'ေါဟ်', 'ူး'];
const KAREN_TONES = ['', '', '', 'း', 'ႋ', '့', 'ႉ'];
const BURMESE_ONSETS = ['က', 'ခ', 'ဂ', 'င', 'စ', 'ဆ', 'ဇ', 'ည', 'တ', 'ထ', 'ဒ', 'န', 'ပ', 'ဖ', 'ဗ', 'ဘ', 'မ', 'ယ', 'ရ', 'လ', 'ဝ', 'သ', 'ဟ', 'အ', 'ကျ', 'ပြ', 'မှ', 'လွ', 'ချ', 'သွ'];
const BURMESE_RHYMES = ['', 'ာ', 'ါ', 'ိ', 'ီ', 'ု', 'ူ', 'ေ', 'ဲ', 'ံ', 'ော', 'ို', 'န်', 'င်', 'မ်', 'တ်', 'က်', 'ပ်', 'ည်', 'ယ်', 'ောင်', 'ိုင်', 'ုံ', 'ိမ်', 'ိန်', 'ုန်', 'ောက်', 'င်း'];
const BURMESE_TONES = ['', '', '', 'း', '့'];
const VERB_END = 'သည်';
const ZWNJ = '\u200c';

// A rhyme that carries a visarga or a dot below takes neither again: the Myanmar shapers reject
// the second one and draw it on a dotted circle. The Karen tone letters may still follow.
const VISARGA_OR_DOT_BELOW = /[\u1037\u1038]/;
function syllable(onsets, rhymes, tones) {
  const onset = pick(onsets);
  const rhyme = pick(rhymes);
  let tone = pick(tones);
  if (VISARGA_OR_DOT_BELOW.test(rhyme) && VISARGA_OR_DOT_BELOW.test(tone)) tone = '';
  // The dot below is stored before the killer mark.
  if (tone === '့' && rhyme.endsWith('်')) return `${onset}${rhyme.slice(0, -1)}့်`;
  return onset + rhyme + tone;
}
// The text with a zero width non-joiner between the first two syllables of a word, or null when
// no word has two. Between a consonant and its own marks it would split the syllable, which the
// shapers show with a dotted circle. A syllable starts at a consonant that is neither stacked
// under the one before (virama) nor killed (asat, with or without a dot below before it).
const SYLLABLE_BREAK = /(?<=[\u1000-\u1049\u104c-\u109f])(?<!\u1039)(?=[\u1000-\u1021\u1061\u1065\u1066\u1070](?!\u1037?[\u1039\u103a]))/;
function joinerBreak(text) {
  const at = text.search(SYLLABLE_BREAK);
  return at < 0 ? null : `${text.slice(0, at)}${ZWNJ}${text.slice(at)}`;
}
const karenSyllable = () => syllable(KAREN_ONSETS, KAREN_RHYMES, KAREN_TONES);
const burmeseSyllable = () => syllable(BURMESE_ONSETS, BURMESE_RHYMES, BURMESE_TONES);
const word = (make, min, max) => Array.from({ length: between(min, max) }, make).join('');

// Fills a text to exactly `length` characters with words from `make`, then single letters.
function exactText(make, length, pad) {
  let text = make();
  while (text.length < length) {
    const next = `${text} ${make()}`;
    if (next.length > length) break;
    text = next;
  }
  while (text.length < length) text += text.length === length - 1 ? pad : ` ${pad}`.slice(0, length - text.length);
  check(text.length === length && !text.endsWith(' '), `cannot make a text of ${length}`);
  return text;
}

const usedKaren = new Set(Object.values(QUOTED_ROWS).map((r) => r.Karen).filter(Boolean).map((k) => k.trim()));
function newKaren() {
  for (;;) {
    const shape = random();
    let text;
    if (shape < 0.55) text = word(karenSyllable, 2, 4);
    else if (shape < 0.85) text = `${word(karenSyllable, 1, 4)} ${word(karenSyllable, 1, 4)}`;
    else if (shape < 0.9) text = `${word(karenSyllable, 2, 3)} (${word(karenSyllable, 1, 2)})`;
    else if (shape < 0.94) text = `${word(karenSyllable, 1, 3)}/${word(karenSyllable, 1, 3)}`;
    else if (shape < 0.97) text = `${word(karenSyllable, 1, 2)}-${word(karenSyllable, 1, 2)}`;
    else text = `${word(karenSyllable, 1, 2)}, ${word(karenSyllable, 1, 3)} ${word(karenSyllable, 1, 2)}`;
    if (text.includes(VERB_END) || usedKaren.has(text)) continue;
    usedKaren.add(text);
    return text;
  }
}
function newBurmese({ verb = false } = {}) {
  for (;;) {
    const shape = random();
    let text;
    if (shape < 0.5) text = word(burmeseSyllable, 1, 3);
    else if (shape < 0.8) text = `${word(burmeseSyllable, 1, 3)}၊ ${word(burmeseSyllable, 1, 3)}`;
    else if (shape < 0.9) text = `${word(burmeseSyllable, 2, 3)} ${word(burmeseSyllable, 1, 3)}`;
    else if (shape < 0.95) text = `${word(burmeseSyllable, 1, 3)} (${word(burmeseSyllable, 1, 2)})`;
    else text = `${word(burmeseSyllable, 1, 2)}/${word(burmeseSyllable, 1, 2)}`;
    if (text.includes(VERB_END)) continue;
    return verb ? `${text}${VERB_END}` : text;
  }
}
const karenSentence = () => `${Array.from({ length: between(2, 5) }, () => word(karenSyllable, 1, 3)).join(' ')}${random() < 0.5 ? '။' : ''}`;
function burmeseSentence() {
  for (;;) {
    const text = `${Array.from({ length: between(2, 4) }, () => word(burmeseSyllable, 1, 3)).join(' ')}${random() < 0.6 ? '။' : ''}`;
    if (!text.includes(VERB_END)) return text;
  }
}
const SUBJECTS = ['I', 'We', 'They', 'You', 'The children', 'My parents', 'The farmers', 'Our teachers', 'The old men'];
const VERBS = ['eat', 'see', 'carry', 'want', 'buy', 'keep', 'find', 'bring', 'like', 'sell'];
const englishSentence = () => `${pick(SUBJECTS)} ${pick(VERBS)} the ${pick(plain)}${random() < 0.5 ? ` in the ${pick(plain)}` : ''}.`;

// ---- the record list ------------------------------------------------------------------
const nulls = () => Object.fromEntries(DICTIONARY_KEYS.map((k) => [k, null]));
const records = Array.from({ length: RECORD_COUNT }, nulls);
const at = (p) => records[p - 1];
const role = new Array(RECORD_COUNT + 1).fill('');
const set = (p, fields, r = 'special') => {
  Object.assign(at(p), fields);
  role[p] = r;
};

// Body parts open the topical list.
const BODY = ['head', 'face', 'neck', 'eye', 'back', 'shoulder', 'arm', 'elbow', 'wrist', 'hand', 'finger', 'thumb', 'nail', 'chest', 'breast', 'belly', 'navel', 'hip', 'leg', 'knee', 'foot', 'toe', 'heel', 'forehead', 'eyebrow', 'eyelash', 'cheek', 'nose', 'lip', 'tongue', 'tooth', 'gum', 'wrist', 'chin', 'jaw', 'ear', 'hair', 'skin', 'bone', 'blood', 'heart', 'lung', 'liver', 'stomach', 'brain', 'throat', 'beard', 'palm', 'ankle', 'mouth'];
const TOPICS = [
  'father', 'mother', 'brother', 'sister', 'son', 'daughter', 'uncle', 'aunt', 'grandfather', 'grandmother', 'husband', 'wife', 'child', 'baby', 'friend', 'neighbour',
  'house', 'roof', 'wall', 'floor', 'door', 'ladder', 'kitchen', 'pot', 'plate', 'spoon', 'knife', 'mat', 'pillow', 'blanket', 'lamp', 'fire', 'smoke', 'basket',
  'rice', 'water', 'salt', 'fish', 'meat', 'egg', 'banana', 'mango', 'coconut', 'bean', 'pepper', 'sugar', 'tea', 'milk', 'soup', 'bread',
  'dog', 'cat', 'pig', 'cow', 'buffalo', 'horse', 'goat', 'duck', 'bird', 'snake', 'frog', 'monkey', 'elephant', 'tiger', 'bear', 'deer', 'rat', 'ant', 'bee', 'fly',
  'sun', 'moon', 'star', 'sky', 'cloud', 'rain', 'wind', 'river', 'stream', 'hill', 'mountain', 'forest', 'tree', 'leaf', 'flower', 'grass', 'stone', 'sand', 'earth', 'field',
  'red', 'white', 'black', 'green', 'yellow', 'blue', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine', 'ten', 'hundred', 'thousand',
  'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday', 'January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December',
  'morning', 'evening', 'night', 'today', 'tomorrow', 'yesterday', 'year', 'month', 'week', 'day',
];
BODY.forEach((english, i) => set(i + 1, { Karen: null, English: english }, 'topical'));
TOPICS.forEach((english, i) => set(BODY.length + i + 1, { English: english }, 'topical'));
for (let p = BODY.length + TOPICS.length + 1; p < ALPHABETIC_START; p++) set(p, { English: pick(plain) }, 'topical');
check([...BODY, ...TOPICS].filter((w) => /head|wrist/.test(w)).join() === 'head,wrist,forehead,wrist', 'topical words hold a search figure word');

// The alphabetical list, anchored at the positions the figures name.
const HEAD_WORDS = ['ahead', 'airhead', 'arrowhead', 'beachhead', 'behead', 'blackhead', 'blockhead', 'bonehead', 'bridgehead', 'bulkhead', 'copperhead', 'egghead', 'fathead', 'figurehead', 'fountainhead', 'hammerhead', 'headache', 'headband', 'headboard', 'headdress', 'header', 'headfirst', 'headgear', 'headhunter', 'headland', 'headlight', 'headline', 'headlong', 'headmaster', 'headphone', 'headquarters', 'headrest', 'headroom', 'headstone', 'headstrong', 'headway', 'heady', 'hothead', 'letterhead', 'masthead', 'overhead', 'redhead'];
const alphabetPool = lower.filter((w) => !/head|wrist|motorway|zoo/.test(w));
function segment(from, to, count, fixed) {
  const inRange = (w) => w > from && w < to;
  const fixedHere = fixed.filter(inRange);
  const chosen = new Set(fixedHere);
  const pool = shuffle(alphabetPool.filter(inRange));
  for (const w of pool) {
    if (chosen.size >= count) break;
    chosen.add(w);
  }
  check(chosen.size === count, `not enough words between ${from} and ${to}`);
  return [...chosen].sort();
}
const FIXED_ALPHA = [...HEAD_WORDS, 'wristband', 'wristwatch'];
const alphabetic = [
  ...segment('', 'motorway', 5437 - ALPHABETIC_START, FIXED_ALPHA),
  ' motorway',
  ...segment('motorway', 'mouth', 5447 - 5438, FIXED_ALPHA),
  'mouth',
  ...segment('mouth', 'window', 8583 - 5448, FIXED_ALPHA),
  'window',
  ...segment('window', 'zoo', 8678 - 8584, FIXED_ALPHA),
  'zoo',
  'zoology',
];
check(alphabetic.length === 8679 - ALPHABETIC_START + 1, 'alphabetical list length');
check(FIXED_ALPHA.every((w) => alphabetic.includes(w)), 'a fixed word fell outside the alphabetical list');
alphabetic.forEach((english, i) => set(ALPHABETIC_START + i, { English: english }, 'alphabetic'));

// The block with word classes and the Burmese stretch.
const BLOCK = [8680, 9664];
const UNTAGGED_IN_BLOCK = [8697, 9005, 9310];
for (let p = 8680; p <= RECORD_COUNT; p++) set(p, { English: null, Burmese: null }, 'free');

// Repeated records: [size, how many, positions range].
const fixedPositions = new Set([...Object.keys(QUOTED_ROWS).map(Number), 24, 8678, 8679, 8697, 9855, ...UNTAGGED_IN_BLOCK]);
const groups = [[9, 33], [315, 388, 1324, 8583], [9436, 9666, 9784]];
function placeGroups(size, howMany, from, to) {
  for (let g = 0; g < howMany; g++) {
    for (;;) {
      const positions = Array.from({ length: size }, () => between(from, to)).sort((a, b) => a - b);
      if (new Set(positions).size === size && positions.every((p) => !fixedPositions.has(p) && !groups.some((gr) => gr.includes(p)))) {
        groups.push(positions);
        break;
      }
    }
  }
}
placeGroups(2, 60, 51, ALPHABETIC_START - 1);
placeGroups(3, 4, 51, ALPHABETIC_START - 1);
placeGroups(4, 1, 51, ALPHABETIC_START - 1);
placeGroups(2, 20, BLOCK[0], BLOCK[1]);
placeGroups(2, 148, BLOCK[1] + 1, RECORD_COUNT);
placeGroups(3, 8, BLOCK[1] + 1, RECORD_COUNT);
placeGroups(4, 1, BLOCK[1] + 1, RECORD_COUNT);
const inGroup = new Set(groups.flat());
for (const p of inGroup) if (p >= BLOCK[0] && !QUOTED_ROWS[p]) role[p] = 'group';
for (const [source] of groups.slice(3)) {
  if (source >= BLOCK[0]) {
    set(source, { English: pick(plain), Burmese: newBurmese(), 'Word Class': source <= BLOCK[1] ? '(n.)' : null }, 'group');
  }
}

// Rows the figures quote.
for (const [p, row] of Object.entries(QUOTED_ROWS)) set(Number(p), { ...row }, 'special');
set(8697, { Burmese: newBurmese({ verb: true }) }, 'special');
set(9855, { English: 'salt & pepper', Burmese: newBurmese() }, 'special');

// Every record of the Burmese stretch that is still open, by kind.
const open = () => {
  const list = [];
  for (let p = 8680; p <= RECORD_COUNT; p++) if (role[p] === 'free') list.push(p);
  return list;
};
let free = shuffle(open());
const take = (n, where = () => true) => {
  const chosen = free.filter(where).slice(0, n);
  check(chosen.length === n, `only ${chosen.length} open records, ${n} wanted`);
  const taken = new Set(chosen);
  free = free.filter((p) => !taken.has(p));
  return chosen;
};
const inBlock = (p) => p >= BLOCK[0] && p <= BLOCK[1];
const outsideBlock = (p) => !inBlock(p);
const inExamples = (p) => p >= 8683 && p <= 10567;

// English glosses that carry search figures or prove that no text becomes markup.
const HEAD_PHRASES = [
  'shake the head no', 'nod the head yes', 'bow the head low', 'scratch the head in thought', 'cover the head with cloth',
  'bald head', 'top of the head', 'back of the head', 'hit on the head', 'pain in the head', 'hair of the head', 'wash the head',
  'turn the head', 'lift the head', 'crown of the head', 'side of the head', 'shave the head', 'rub the head', 'pat on the head', 'lower the head',
  'head man', 'head of a family', 'head cold', 'head wind',
];
const MARKUP = ['less than (<)', 'greater than (>)', '<b>bold</b> type', 'say "yes" <or> no', "rock 'n' roll", "it's time"];
const RIGHT_QUOTES = ['o\u2019clock', 'don\u2019t', 'cat\u2019s cradle', 'children\u2019s day', 'bird\u2019s nest'];
const LONG_ENGLISH = 'a large round basket woven from split bamboo, used to carry rice, vegetables or firewood home from the hill fields';
const specialsEnglish = [...HEAD_PHRASES, ...MARKUP, ...RIGHT_QUOTES, LONG_ENGLISH, ' beside', 'to  carry', 'fish  sauce', 'by  and by', 'a  little'];
for (const p of take(specialsEnglish.length, outsideBlock)) set(p, { English: specialsEnglish.pop(), Burmese: newBurmese() }, 'special');
set(take(1, outsideBlock)[0], { English: pick(plain), Burmese: exactText(burmeseSyllable, 133, 'က') }, 'special');
set(take(1, outsideBlock)[0], { English: pick(plain), Burmese: newBurmese(), Karen: exactText(karenSyllable, 79, 'က') }, 'special');

// Burmese-only records (8,697 is one) and English-only records of the stretch.
for (const p of take(117)) set(p, { Burmese: newBurmese({ verb: random() < 0.3 }) }, 'burmese-only');
for (const p of take(29, outsideBlock)) set(p, { English: '' }, 'english-only');
for (const p of free) set(p, { English: '', Burmese: newBurmese({ verb: random() < 0.06 }) }, 'free');

// Word classes: copies of block groups inherit "(n.)" from their sources.
const blockGroupRecords = groups.slice(3).filter((g) => inBlock(g[0])).flat();
const tagged = [];
for (let p = BLOCK[0]; p <= BLOCK[1]; p++) {
  if (p !== 9381 && !UNTAGGED_IN_BLOCK.includes(p) && !QUOTED_ROWS[p] && !blockGroupRecords.includes(p)) tagged.push(p);
}
const tags = [];
for (const [tag, n] of Object.entries(WORD_CLASS_COUNTS)) {
  const own = n - (tag === '(n.)' ? blockGroupRecords.length : 0) - (tag === '(adj.)' ? 1 : 0);
  for (let i = 0; i < own; i++) tags.push(tag);
}
check(tags.length === tagged.length, `word classes: ${tags.length} tags for ${tagged.length} records`);
shuffle(tags).forEach((tag, i) => {
  at(tagged[i])['Word Class'] = tag;
});

// Verbs end in "သည်" in Burmese often enough; keep the total where the figure is.
const BURMESE_WITH_VERB_END = 429;
const copyGroups = () => {
  for (const [source, ...copies] of groups) for (const c of copies) records[c - 1] = { ...at(source) };
};
copyGroups();
const verbEnds = () => records.filter((r) => r.Burmese?.includes(VERB_END)).length;
const verbCandidates = shuffle(open().filter((p) => role[p] === 'free' && at(p).Burmese && !at(p).Burmese.includes(VERB_END)));
while (verbEnds() < BURMESE_WITH_VERB_END) {
  const p = verbCandidates.pop();
  at(p).Burmese += VERB_END;
}
check(verbEnds() === BURMESE_WITH_VERB_END, `${verbEnds()} Burmese values end in the verb ending`);

// Example sentences, all within 8,683 to 10,567.
const exampleRecords = shuffle(open().filter((p) => role[p] === 'free' && inExamples(p) && at(p).Burmese));
const all3 = exampleRecords.splice(0, 149);
const karenAndBurmese = exampleRecords.splice(0, 122);
const burmeseOnly = exampleRecords.splice(0, 26);
const englishOnly = exampleRecords.splice(0, 17);
for (const p of [...all3, ...karenAndBurmese]) at(p)['Karen Example'] = karenSentence();
for (const p of [...all3, ...englishOnly]) at(p)['English Example'] = englishSentence();
for (const p of [...all3, ...karenAndBurmese, ...burmeseOnly]) at(p)['Burmese Example'] = burmeseSentence();
at(all3[0])['Karen Example'] = exactText(karenSyllable, 105, 'က');
at(all3[1])['English Example'] = 'When the rains come early, the farmers of our village plant the rice on the hill fields and carry the seedlings down to the lowlands.';
at(all3[2])['Burmese Example'] = exactText(burmeseSyllable, 95, 'က');
const exampleEnds = [
  ['Karen Example', [...all3.slice(3, 6), ...karenAndBurmese.slice(0, 2)], ' '],
  ['English Example', all3.slice(6, 9), ' '],
  ['Burmese Example', burmeseOnly.slice(0, 1), ' '],
];
for (const [key, list, space] of exampleEnds) for (const p of list) at(p)[key] += space;
for (const p of [...all3.slice(9, 11), ...englishOnly.slice(0, 1)]) at(p)['English Example'] = ` ${at(p)['English Example']}`;
for (const p of all3.slice(20).filter((q) => joinerBreak(at(q)['Burmese Example']) !== null).slice(0, 11)) {
  at(p)['Burmese Example'] = joinerBreak(at(p)['Burmese Example']);
}

// Zero width non-joiners in 18 Burmese glosses, spaces at the end of 29.
const burmeseSpots = shuffle(open().filter((p) => role[p] === 'free' && at(p).Burmese && at(p).Burmese.length > 2));
const joinerSpots = burmeseSpots.filter((p) => joinerBreak(at(p).Burmese) !== null).slice(0, 18);
for (const p of joinerSpots) at(p).Burmese = joinerBreak(at(p).Burmese);
const spaceSpots = burmeseSpots.filter((p) => !joinerSpots.includes(p));
for (const p of spaceSpots.splice(0, 27)) at(p).Burmese += ' ';
at(spaceSpots.pop()).Burmese += '  ';

// English glosses of the stretch, chosen so the search figures come out right.
const englishSlots = [];
for (let p = 8680; p <= RECORD_COUNT; p++) if ((role[p] === 'free' || role[p] === 'english-only') && at(p).English === '') englishSlots.push(p);
const slotWords = new Map();
const isVerb = (p) => at(p)['Word Class'] === '(v.)';
const gloss = (p) => {
  const { prefix, word: w, suffix } = slotWords.get(p);
  return `${prefix}${w}${suffix}`;
};
const setSlot = (p, w, pool) => {
  slotWords.set(p, { prefix: isVerb(p) ? 'to ' : '', word: w, suffix: '', pool });
  at(p).English = gloss(p);
};
for (const p of englishSlots) at(p).English = null;
const countEnglish = (test) => records.filter((r) => r.English !== null && test(r.English)).length;
let slots = shuffle(englishSlots);
const fill = (n, pool, where = () => true) => {
  check(n >= 0, `figure already exceeded while filling from ${pool}`);
  const chosen = slots.filter(where).slice(0, n);
  check(chosen.length === n, `not enough English slots for ${pool}`);
  const taken = new Set(chosen);
  slots = slots.filter((p) => !taken.has(p));
  const source = { capital, withEi, withCha, plainA, plainN }[pool];
  for (const p of chosen) setSlot(p, pick(source), pool);
};
copyGroups();
fill(634 - countEnglish((e) => /[A-Z]/.test(e)), 'capital', (p) => !isVerb(p));
fill(100 - countEnglish((e) => e.toLowerCase().includes('ei')), 'withEi');
fill(101 - countEnglish((e) => e.toLowerCase().includes('cha')), 'withCha');
const aNeeded = 7252 - countEnglish((e) => e.toLowerCase().includes('a'));
const remaining = slots.length;
fill(aNeeded, 'plainA');
fill(remaining - aNeeded, 'plainN');

// Spaces at the ends of English glosses and Karen headwords, on records that are
// neither repeated nor quoted.
const plainSlots = shuffle([...slotWords.keys()].filter((p) => /^plain/.test(slotWords.get(p).pool)));
for (const [i, p] of plainSlots.slice(0, 82).entries()) {
  slotWords.get(p).suffix = i < 9 ? '  ' : ' ';
  at(p).English = gloss(p);
}
const tuneSlots = plainSlots.slice(82);

// Karen headwords: unique, then shared by pairs so 1,225 headwords recur, one of them eight times.
const karenOpen = [];
for (let p = 1; p <= RECORD_COUNT; p++) {
  if (at(p).Karen === null && !DICTIONARY_KEYS.every((k) => at(p)[k] === null)) karenOpen.push(p);
}
for (const [source] of groups.slice(3)) at(source).Karen = newKaren();
for (const p of karenOpen) if (at(p).Karen === null) at(p).Karen = newKaren();
copyGroups();
let singles = shuffle(karenOpen.filter((p) => !inGroup.has(p) && role[p] !== 'special'));
const eightfold = groups.find((g) => g.length === 4 && g[0] > BLOCK[1]);
for (const p of singles.splice(0, 4)) at(p).Karen = at(eightfold[0]).Karen;
for (let i = 0; i < 981; i++) {
  const [a, b] = singles.splice(0, 2);
  at(b).Karen = at(a).Karen;
}
for (const p of singles.splice(0, 93)) at(p).Karen += ' ';

// File size: the lengths of ordinary glosses make up the difference.
let text = formatDictionaryFile(records);
let missing = FILE_BYTES - Buffer.byteLength(text, 'utf8');
console.log(`before tuning: ${FILE_BYTES - missing} bytes, ${missing} to go`);
// Where the glosses cannot grow that much, ordinary Burmese glosses take a syllable more first
// (three bytes a letter); the English glosses then settle the last bytes.
const englishRoom = tuneSlots.reduce((n, p) => n + 12 - slotWords.get(p).word.length, 0);
const burmeseToGrow = shuffle(
  open().filter((p) => {
    const b = at(p).Burmese;
    return b !== null && /[\u1000-\u109f]$/.test(b) && !b.includes(VERB_END) && b.length < 60;
  }),
);
while (missing > englishRoom / 2) {
  const p = burmeseToGrow.pop();
  check(p !== undefined, 'no Burmese gloss left to grow');
  const grown = at(p).Burmese + burmeseSyllable();
  if (grown.includes(VERB_END)) continue;
  missing -= Buffer.byteLength(grown, 'utf8') - Buffer.byteLength(at(p).Burmese, 'utf8');
  at(p).Burmese = grown;
}
for (const p of tuneSlots) {
  if (missing === 0) break;
  const slot = slotWords.get(p);
  const lengths = slot.pool === 'plainA' ? plainAByLength : plainNByLength;
  const wanted = Math.max(3, Math.min(12, slot.word.length + missing));
  const options = lengths.get(wanted);
  if (!options) continue;
  missing -= wanted - slot.word.length;
  slot.word = pick(options);
  at(p).English = gloss(p);
}
text = formatDictionaryFile(records);

// ---- check everything, then write ---------------------------------------------------------
validateDictionary(text, output);
const wrong = measureFacts(records, text).filter(([, actual, expected]) => JSON.stringify(actual) !== JSON.stringify(expected));
for (const [name, actual, expected] of wrong) {
  console.error(`${name}: got ${JSON.stringify(actual).slice(0, 300)}, want ${JSON.stringify(expected).slice(0, 300)}`);
}
if (wrong.length > 0) fail(`${wrong.length} figure(s) wrong; nothing written`);
const myanmar = myanmarValues(records);
for (const shaper of SHAPERS) {
  const circled = textsWithDottedCircle(myanmar.map((v) => v.text), { shaper });
  const first = myanmar[circled[0]];
  if (circled.length > 0) fail(`${circled.length} value(s) shape with a dotted circle under ${shaper}, first record ${first?.position} ${first?.key}; nothing written`);
}
writeFileSync(output, text, 'utf8');
console.log(`${output}: ${Buffer.byteLength(text, 'utf8')} bytes, ${records.length} records, every figure checked`);
