// Whether a query tab's text only reads: every statement in it starts with a
// word that reads (SELECT, WITH, SHOW, EXPLAIN, DESCRIBE, VALUES, TABLE) and
// none writes a table (SELECT … INTO creates one on PostgreSQL and SQL
// Server). Anything else may have changed a table, and the page then drops
// what it holds of the connection's structures. The test errs on the side
// of "changes": a text it cannot read for sure counts as a change.

const READ_WORDS = new Set([
  'SELECT',
  'WITH',
  'SHOW',
  'EXPLAIN',
  'DESCRIBE',
  'DESC',
  'VALUES',
  'TABLE',
]);
// Words that write even inside a statement that starts as a read (a common
// table expression that deletes, EXPLAIN ANALYZE of an insert).
const WRITE_WORDS = /\b(INTO|INSERT|UPDATE|DELETE|MERGE|CREATE|ALTER|DROP|TRUNCATE|RENAME)\b/;

// The text with comments and quoted parts blanked (a quoted part becomes ''
// so that a ";" or a word inside it counts for nothing); null when a quote
// or a comment is left open.
function blanked(text) {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '-' && text[i + 1] === '-') {
      const end = text.indexOf('\n', i);
      if (end < 0) break;
      i = end;
      out += '\n';
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      if (end < 0) return null;
      i = end + 1;
      out += ' ';
    } else if (c === "'" || c === '"' || c === '`' || c === '[') {
      const close = c === '[' ? ']' : c;
      let j = i + 1;
      for (;;) {
        j = text.indexOf(close, j);
        if (j < 0) return null;
        if (close !== ']' && text[j + 1] === close) j += 2;
        else break;
      }
      i = j;
      out += "''";
    } else if (c === '$' && /^\$[A-Za-z_]*\$/.test(text.slice(i))) {
      const tag = /^\$[A-Za-z_]*\$/.exec(text.slice(i))[0];
      const end = text.indexOf(tag, i + tag.length);
      if (end < 0) return null;
      i = end + tag.length - 1;
      out += "''";
    } else out += c;
  }
  return out;
}

export function plainReads(text) {
  const plain = blanked(String(text ?? ''));
  if (plain === null) return false;
  const statements = plain
    .split(';')
    .map((s) => s.trim().toUpperCase())
    .filter((s) => s !== '');
  return statements.every((s) => {
    const first = /^[A-Z]+/.exec(s);
    return !!first && READ_WORDS.has(first[0]) && !WRITE_WORDS.test(s);
  });
}
