// Writing a text as a JavaScript string literal in single quotes.

const escapes = {
  '\\': '\\\\',
  "'": "\\'",
  '\n': '\\n',
  '\r': '\\r',
  '\u2028': '\\u2028',
  '\u2029': '\\u2029',
};

/** The text as one single-quoted literal that evaluates back to exactly the same text. */
export function singleQuotedLiteral(text) {
  return `'${text.replace(/[\\'\n\r\u2028\u2029]/g, (c) => escapes[c])}'`;
}
