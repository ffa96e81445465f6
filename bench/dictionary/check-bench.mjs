// Times the dictionary check (UTF-8, syntax, surrogates, records) and the file writer, as the
// page build runs them, and prints the medians.
//   node check-bench.mjs FILE [RUNS]
import fs from 'node:fs';
import { formatDictionaryFile, validateDictionary } from '../../web/build/dictionary-file.mjs';

const [file, runsText = '9'] = process.argv.slice(2);
const runs = Math.max(1, Number(runsText));
const bytes = fs.readFileSync(file);

function median(action) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    action();
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

let records;
const check = median(() => {
  records = validateDictionary(bytes, file);
});
const write = median(() => formatDictionaryFile(records));
console.log(`dictionary ${file}: ${bytes.length} bytes, ${records.length} records, median of ${runs}`);
console.log(`  check (bytes to records)  ${check.toFixed(1)} ms`);
console.log(`  write (records to file)   ${write.toFixed(1)} ms`);
