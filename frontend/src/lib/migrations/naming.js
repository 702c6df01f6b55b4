// The naming helpers, type tests and time stamps every migration generator
// shares.

// Splits at runs of underscores, white space and hyphens; each part gets an
// upper-case first character and lower-case rest (order_items → OrderItems).
export function toPascalCase(text) {
  return String(text ?? '')
    .split(/[_\s-]+/)
    .filter((p) => p !== '')
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1).toLowerCase())
    .join('');
}

// orderItems → order_items; Order Items → order_items.
export function toSnakeCase(text) {
  return String(text ?? '')
    .replace(/([a-z])([A-Z])/g, '$1_$2')
    .replace(/[\s-]+/g, '_')
    .toLowerCase();
}

export function toCamelCase(text) {
  const p = toPascalCase(text);
  return p.charAt(0).toLowerCase() + p.slice(1);
}

// A name the language accepts as an identifier: only letters, digits and
// "_" remain, and a leading digit or one of the language's keywords gets a
// leading "_". An ordinary name comes back unchanged.
export function safeIdentifier(name, keywords = EMPTY) {
  let s = String(name ?? '').replace(/[^A-Za-z0-9_]/g, '');
  if (s === '' || /^[0-9]/.test(s) || keywords.has(s)) s = '_' + s;
  return s;
}
const EMPTY = new Set();

// The compact UTC stamp of a moment: YYYYMMDDHHMMSS.
export function compactStamp(ms) {
  return new Date(ms).toISOString().replace(/[T:-]/g, '').slice(0, 14);
}

const pad = (n, w = 2) => String(n).padStart(w, '0');

// The UTC calendar date of a moment, its parts joined by `sep`.
export function utcDate(ms, sep) {
  const d = new Date(ms);
  return [d.getUTCFullYear(), pad(d.getUTCMonth() + 1), pad(d.getUTCDate())].join(sep);
}

// The local hour and minute of a moment and its local second plus `i`: the
// time part of Laravel's and Yii's names (the second may exceed 59).
export function localTimePart(ms, i) {
  const d = new Date(ms);
  return pad(d.getHours()) + pad(d.getMinutes()) + pad(d.getSeconds() + i);
}

// (n): the first integer in parentheses; (p,s): two integers separated by a
// comma. Both null when the type holds none.
export function lengthOf(type) {
  const m = /\(\s*(\d+)/.exec(type);
  return m ? m[1] : null;
}
export function precisionOf(type) {
  const m = /\(\s*(\d+)\s*,\s*(\d+)\s*\)/.exec(type);
  return m ? { p: m[1], s: m[2] } : null;
}

// A default counts when it is not empty and not "NULL".
export function hasDefault(col) {
  const v = col.defaultValue;
  return v !== undefined && v !== null && v !== '' && v !== 'NULL';
}

// A default the page reads as a number (decimal, exponent and 0x forms;
// blanks only read as 0), not infinite.
export function isNumericDefault(v) {
  if (typeof v !== 'string') return false;
  const n = Number(v);
  return !Number.isNaN(n) && Number.isFinite(n);
}

// The number as every target language reads it: the default as written
// when it is a plain decimal or 0x literal, else the number's own text (so
// that " 5", ".5" or "0b1" cannot break or change the statement).
export function numberLiteral(v) {
  if (
    /^-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?$/.test(v) ||
    /^0[xX][0-9a-fA-F]+$/.test(v)
  )
    return v;
  return String(Number(v));
}

export const isBooleanDefault = (v) => typeof v === 'string' && /^(true|false)$/i.test(v);

export const lowerType = (col) => String(col.type ?? '').toLowerCase();
export const isPrimaryIndex = (idx) => idx.name === 'PRIMARY';

// The columns, indexes and foreign keys of a structure, empty when absent.
export function partsOf(st) {
  return {
    columns: st.columns || [],
    indexes: (st.indexes || []).filter((i) => !isPrimaryIndex(i)),
    foreignKeys: st.foreignKeys || [],
  };
}

// The selected tables that have a structure, in the order the migrations
// create them (a referenced table before those referencing it), with their
// position i in that order.
export { orderedTables as tablesWithStructure } from './order.js';

export const lines = (arr) => arr.join('\n') + '\n';

// Hands out names that are unique within one scope: a name given before
// gets a number (AB, AB2, AB3, …). `taken` holds names already in use.
export function uniqueNamer(taken = []) {
  const used = new Set(taken);
  return (base) => {
    let name = base;
    for (let k = 2; used.has(name); k++) name = base + k;
    used.add(name);
    return name;
  };
}

// The class (or model) name of each table, unique among the tables.
export function classNames(tables, nameOf) {
  const next = uniqueNamer();
  const out = new Map();
  for (const t of tables) if (!out.has(t)) out.set(t, next(nameOf(t)));
  return out;
}

// The property name of each column of one table, unique within it.
export function memberNames(columns, nameOf, taken = []) {
  const next = uniqueNamer(taken);
  return columns.map((c) => next(nameOf(c.name)));
}
