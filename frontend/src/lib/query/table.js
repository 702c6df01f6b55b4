// Finds the one table a query result comes from, so that its rows can be
// edited. A result is editable only when its FROM names a single table; a
// JOIN, several tables, a sub-select or a set operation leave it read-only.
import { keyColumns, missingKeyColumns } from '../grid/edit.js';
import { dottedName } from '../sql/dialect.js';

const collapse = (text) =>
  String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim()
    .toUpperCase();

// Words that end a FROM item; an alias is never one of them.
const CLAUSE_WORDS = new Set([
  'WHERE',
  'GROUP',
  'ORDER',
  'HAVING',
  'LIMIT',
  'OFFSET',
  'FETCH',
  'FOR',
  'WINDOW',
  'UNION',
  'INTERSECT',
  'EXCEPT',
  'JOIN',
  'INNER',
  'LEFT',
  'RIGHT',
  'FULL',
  'CROSS',
  'NATURAL',
  'ON',
  'USING',
  'RETURNING',
  'INTO',
  'LOCK',
  'WITH',
  'TABLESAMPLE',
]);

// One name part at the start of s: bare word characters, or quoted with
// backquotes, double quotes, single quotes or brackets (a doubled quote
// inside stands for one). Returns [name, rest] or null.
function readPart(s) {
  const open = s[0];
  const close = { '`': '`', '"': '"', "'": "'", '[': ']' }[open];
  if (close) {
    let name = '';
    let i = 1;
    while (i < s.length) {
      if (s[i] === close) {
        if (close !== ']' && s[i + 1] === close) {
          name += close;
          i += 2;
          continue;
        }
        return name === '' ? null : [name, s.slice(i + 1)];
      }
      name += s[i++];
    }
    return null;
  }
  const m = /^[\p{L}\p{N}_$]+/u.exec(s);
  return m ? [m[0], s.slice(m[0].length)] : null;
}

// The position of the first FROM outside parentheses, quotes and comments
// (a sub-select in the column list has a FROM of its own), or -1.
function topLevelFrom(text) {
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '-' && text[i + 1] === '-') {
      const end = text.indexOf('\n', i);
      if (end < 0) return -1;
      i = end;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      if (end < 0) return -1;
      i = end + 1;
    } else if (c === "'" || c === '"' || c === '`' || c === '[') {
      const close = c === '[' ? ']' : c;
      const end = text.indexOf(close, i + 1);
      if (end < 0) return -1;
      i = end;
    } else if (c === '(') depth++;
    else if (c === ')') depth = Math.max(0, depth - 1);
    else if (
      depth === 0 &&
      (c === 'F' || c === 'f') &&
      /^FROM\s/i.test(text.slice(i, i + 5)) &&
      (i === 0 || !/[\p{L}\p{N}_$]/u.test(text[i - 1]))
    )
      return i;
  }
  return -1;
}

// { kind: 'table', parts } for one (possibly qualified) table;
// { kind: 'join' } for a text with a JOIN; { kind: 'none' } otherwise.
export function findResultTable(text) {
  const upper = collapse(text);
  if (/\bJOIN\b/.test(upper)) return { kind: 'join' };
  if (/\b(UNION|INTERSECT|EXCEPT)\b/.test(upper)) return { kind: 'none' };
  // A common table expression is no table of the database.
  if (upper.startsWith('WITH ')) return { kind: 'none' };
  const at = topLevelFrom(String(text ?? ''));
  if (at < 0) return { kind: 'none' };
  let rest = String(text)
    .slice(at)
    .replace(/^FROM\s+/i, '');
  const parts = [];
  for (;;) {
    const got = readPart(rest);
    if (!got) return { kind: 'none' };
    parts.push(got[0]);
    rest = got[1];
    if (rest[0] !== '.') break;
    rest = rest.slice(1);
  }
  // An optional alias, then the item must not be followed by another one.
  let after = rest.replace(/^\s+/, '');
  const alias = /^(?:AS\s+)?([\p{L}_][\p{L}\p{N}_$]*)/iu.exec(after);
  if (alias && !CLAUSE_WORDS.has(alias[1].toUpperCase()))
    after = after.slice(alias[0].length).replace(/^\s+/, '');
  else if (/^AS\s+["`[]/i.test(after)) {
    const quoted = readPart(after.replace(/^AS\s+/i, ''));
    if (quoted) after = quoted[1].replace(/^\s+/, '');
  }
  if (after[0] === ',' || after[0] === '(') return { kind: 'none' };
  return { kind: 'table', parts };
}

// Where the edits of a found table go: { database, table, label } or null.
// MySQL and MariaDB read "a.b" as database a, table b. PostgreSQL, SQL
// Server, Oracle (and other types) keep "a.b" as the table name, which their
// back end splits into schema and table, under the tab's database. SQLite
// reads "main.b" as table b.
export function resolveTable(parts, driverType, tabDatabase) {
  const db = tabDatabase || '';
  if (!Array.isArray(parts) || parts.length === 0 || parts.length > 2) return null;
  const label = parts.join('.');
  if (parts.length === 1) return { database: db, table: parts[0], label };
  const [first, second] = parts;
  switch (dottedName(driverType)) {
    case 'database':
      return { database: first, table: second, label };
    case 'main':
      if (first.toLowerCase() === 'main') return { database: db, table: second, label };
      return { database: db, table: label, label };
    default:
      return { database: db, table: label, label };
  }
}

export const READ_ONLY = {
  join: 'Read-only: the result joins tables',
  none: 'Read-only: the result does not come from one table',
  noDatabase: 'Read-only: choose a database to edit rows',
  structure: (table) => `Read-only: the structure of ${table} could not be read`,
};

// The table of a result and what the grid needs to edit it: fetches the
// structure through getStructure(database, table); a failure leaves none.
// Returns { tableName, tableDatabase, tableLabel, tableStructure, readOnlyReason }.
export async function lookUpResultTable(text, driverType, tabDatabase, getStructure) {
  const found = findResultTable(text);
  const empty = {
    tableName: '',
    tableDatabase: tabDatabase || '',
    tableLabel: '',
    tableStructure: null,
  };
  if (found.kind !== 'table') return { ...empty, readOnlyReason: READ_ONLY[found.kind] };
  const target = resolveTable(found.parts, driverType, tabDatabase);
  if (!target) return { ...empty, readOnlyReason: READ_ONLY.none };
  const entry = {
    tableName: target.table,
    tableDatabase: target.database,
    tableLabel: target.label,
    tableStructure: null,
  };
  if (!target.database) return { ...entry, readOnlyReason: READ_ONLY.noDatabase };
  try {
    const structure = await getStructure(target.database, target.table);
    if (structure && typeof structure === 'object')
      return { ...entry, tableStructure: structure, readOnlyReason: '' };
  } catch {
    // falls through to read-only
  }
  return { ...entry, readOnlyReason: READ_ONLY.structure(target.label) };
}

// Whether the result holds every key column of the structure, so that a row
// can be written back (the status line shows "✓ Editable" only then).
export function holdsWholeKey(structure, result) {
  const keys = keyColumns(structure);
  return keys.length > 0 && missingKeyColumns(keys, result && result.columns).length === 0;
}
