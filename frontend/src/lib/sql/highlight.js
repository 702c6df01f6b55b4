// Colouring of SQL for lists (history, saved queries, the builder's
// statement): a small tokenizer whose output is escaped text with each
// token kind wrapped in a span of its own class. Text is escaped before it
// is marked, so nothing in the SQL can become markup.
import { isKeyword, isFunction } from './words.js';

export const escapeHtml = (s) =>
  String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

const OPERATORS = '(),.;=<>!+-*/%&|^~';
const isDigit = (c) => c >= '0' && c <= '9';
const isWordStart = (c) => /[A-Za-z_]/.test(c);
const isWord = (c) => /\w/.test(c);

// Whether a token can start at position i of text.
function startsToken(text, i) {
  const c = text[i];
  const next = text[i + 1];
  return (
    (c === '-' && next === '-') ||
    (c === '/' && next === '*') ||
    c === "'" ||
    c === '"' ||
    c === '`' ||
    isDigit(c) ||
    isWordStart(c) ||
    OPERATORS.includes(c)
  );
}

// Splits text into [kind, text] tokens; kind is one of comment, string,
// identifier, number, keyword, function, operator or plain.
export function tokenizeSql(text) {
  const out = [];
  const s = String(text ?? '');
  let i = 0;
  while (i < s.length) {
    const c = s[i];
    const next = s[i + 1];
    let j;
    let kind;
    if (c === '-' && next === '-') {
      j = s.indexOf('\n', i);
      if (j < 0) j = s.length;
      kind = 'comment';
    } else if (c === '/' && next === '*') {
      const end = s.indexOf('*/', i + 2);
      j = end < 0 ? s.length : end + 2;
      kind = 'comment';
    } else if (c === "'") {
      j = i + 1;
      for (;;) {
        const q = s.indexOf("'", j);
        if (q < 0) {
          j = s.length;
          break;
        }
        if (s[q + 1] === "'") {
          j = q + 2;
          continue;
        }
        j = q + 1;
        break;
      }
      kind = 'string';
    } else if (c === '"' || c === '`') {
      const end = s.indexOf(c, i + 1);
      j = end < 0 ? s.length : end + 1;
      kind = 'identifier';
    } else if (isDigit(c)) {
      j = i + 1;
      while (j < s.length && (isDigit(s[j]) || s[j] === '.')) j++;
      kind = 'number';
    } else if (isWordStart(c)) {
      j = i + 1;
      while (j < s.length && isWord(s[j])) j++;
      const word = s.slice(i, j);
      kind = isKeyword(word) ? 'keyword' : isFunction(word) ? 'function' : 'plain';
    } else if (OPERATORS.includes(c)) {
      j = i + 1;
      kind = 'operator';
    } else {
      j = i + 1;
      while (j < s.length && !startsToken(s, j)) j++;
      kind = 'plain';
    }
    out.push([kind, s.slice(i, j)]);
    i = j;
  }
  return out;
}

// The SQL text as HTML: escaped, each token but plain text in
// <span class="sql-KIND">. The classes are styled in app.css.
export function highlightSql(text) {
  return tokenizeSql(text)
    .map(([kind, t]) =>
      kind === 'plain' ? escapeHtml(t) : `<span class="sql-${kind}">${escapeHtml(t)}</span>`,
    )
    .join('');
}
