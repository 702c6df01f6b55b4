// Row editing of the results grid: when a result can be edited, what changed,
// how a value is checked against its column, and what goes to UpdateRow.
import { cellText } from './rows.js';

const structureColumns = (structure) =>
  structure && Array.isArray(structure.columns) ? structure.columns : [];
const resultNames = (columns) =>
  (Array.isArray(columns) ? columns : []).map((c) => (c ? c.name : ''));

// The names of the table's key columns, in the structure's order.
export const keyColumns = (structure) =>
  structureColumns(structure)
    .filter((c) => c && c.primaryKey)
    .map((c) => c.name);

// The names of the columns the server computes (generated, computed and
// virtual columns, identities it always makes): shown, never written.
export const generatedColumns = (structure) =>
  structureColumns(structure)
    .filter((c) => c && c.generated)
    .map((c) => c.name);

// The key columns that the result's columns do not include.
export function missingKeyColumns(keys, columns) {
  const have = new Set(resultNames(columns));
  return keys.filter((k) => !have.has(k));
}

// Why the result cannot be edited, or '' when it can. Editing needs the
// owner's permission, a table, a key, and every key column in the result:
// a row is written only through its whole key.
export function readOnlyReason({
  editable = true,
  table = '',
  structure = null,
  columns = null,
  ownerReason = '',
} = {}) {
  if (ownerReason) return ownerReason;
  if (!editable) return 'Read-only';
  if (!table) return 'Read-only: the result does not come from a single table';
  if (!structure || !Array.isArray(structure.columns))
    return 'Read-only: the table structure is not known';
  const keys = keyColumns(structure);
  if (keys.length === 0) return 'Read-only: the table has no primary key';
  const missing = missingKeyColumns(keys, columns);
  if (missing.length)
    return `Read-only: the result does not include the key column(s) ${missing.join(', ')}`;
  return '';
}

// Values compare as text, null as empty: a value typed back to what was
// loaded is no change.
export const sameValue = (a, b) => cellText(a) === cellText(b);

// The names of the changed columns, in the result's order.
export function changedColumns(names, current, loaded) {
  return names.filter((n, i) => names.indexOf(n) === i && !sameValue(current[n], loaded[n]));
}

const INTEGER_TYPES = ['INT', 'TINYINT', 'SMALLINT', 'MEDIUMINT', 'BIGINT'];
const NUMBER_TYPES = ['DECIMAL', 'NUMERIC', 'FLOAT', 'DOUBLE', 'REAL'];
const DATE_TYPES = ['DATE', 'DATETIME', 'TIMESTAMP'];
const DATE_FORM = /^\d{4}-\d{2}-\d{2}([ T]\d{2}:\d{2}(:\d{2})?)?$/;

// Arrays, ranges and intervals share a prefix with the scalar types (INT4RANGE,
// INTEGER[], INTERVAL, DATERANGE) but hold other text; they are not checked
// as numbers or dates.
const notScalar = (t) => t.endsWith('[]') || t.includes('RANGE') || t.startsWith('INTERVAL');

// The structure's column of that name, or undefined.
export const structureColumn = (structure, name) =>
  structureColumns(structure).find((c) => c && c.name === name);

// The error of a value for a column, or '' when it is valid. A column the
// structure does not know is always valid.
export function validateValue(column, value) {
  if (!column || column.generated) return '';
  const text = value === null || value === undefined ? '' : cellText(value);
  const blank = text.trim() === '';
  const hasDefault =
    column.defaultValue !== undefined && column.defaultValue !== null && column.defaultValue !== '';
  if (blank) {
    if (!column.nullable && !column.autoIncrement && !hasDefault) return 'Required (NOT NULL)';
    return '';
  }
  const type = String(column.type ?? '')
    .toUpperCase()
    .trim();
  if (notScalar(type)) return '';
  if (INTEGER_TYPES.some((p) => type.startsWith(p)) || type === 'SERIAL' || type === 'BIGSERIAL') {
    return /^-?\d+$/.test(text.trim()) ? '' : 'Must be an integer';
  }
  if (NUMBER_TYPES.some((p) => type.startsWith(p))) {
    // "NaN" is a value of these types on the servers that hold it, as the
    // page receives it ("Infinity" and "-Infinity" read as numbers).
    return Number.isNaN(parseFloat(text)) && text.trim() !== 'NaN' ? 'Must be a number' : '';
  }
  if (DATE_TYPES.some((p) => type.startsWith(p))) {
    return Number.isNaN(Date.parse(text)) && !DATE_FORM.test(text) ? 'Invalid date format' : '';
  }
  return '';
}

// The errors of the given columns, by name (only the failing ones), from
// validate(name, value) → error text or ''.
export function validateColumnsWith(validate, names, current) {
  const errors = {};
  for (const n of names) {
    const e = validate(n, current[n]);
    if (e) errors[n] = e;
  }
  return errors;
}

// The same, checked against the table structure's columns.
export const validateColumns = (structure, names, current) =>
  validateColumnsWith((n, v) => validateValue(structureColumn(structure, n), v), names, current);

// The edit state of a row: every column's value by name, as both current and
// loaded value. A name that occurs twice keeps its first value.
export function loadRow(names, row) {
  const current = Object.create(null);
  const loaded = Object.create(null);
  names.forEach((n, i) => {
    if (n in loaded) return;
    const v = Array.isArray(row) && i < row.length ? row[i] : null;
    current[n] = v === undefined ? null : v;
    loaded[n] = v === undefined ? null : v;
  });
  return { current, loaded };
}

// The arguments of UpdateRow: keys from the loaded values exactly as they
// arrived (a large integer stays its text), changes from the current values
// (null for NULL), never of a column the server computes. Returns null when
// a key column is missing, so that a partial key never reaches UpdateRow.
export function buildUpdate(structure, names, current, loaded) {
  const keys = keyColumns(structure);
  if (keys.length === 0) return null;
  const keyValues = {};
  for (const k of keys) {
    if (!names.includes(k)) return null;
    keyValues[k] = loaded[k];
  }
  const computed = new Set(generatedColumns(structure));
  const changes = {};
  for (const n of changedColumns(names, current, loaded)) {
    if (computed.has(n)) continue;
    const v = current[n];
    changes[n] = v === undefined ? null : v;
  }
  return { keys: keyValues, changes };
}

const HASH_NAMES = ['password', 'passwd', 'pwd', 'pass_hash', 'secret', 'passphrase', 'auth'];

// Whether a column offers the hashing tool.
export const isHashColumn = (name) => {
  const n = String(name ?? '').toLowerCase();
  return HASH_NAMES.some((h) => n.includes(h));
};

export const HASH_ALGORITHMS = ['MD5', 'SHA256', 'SHA512', 'SHA3-256', 'SHA3-512', 'bcrypt'];

// The arguments of HashPassword for a menu entry, or null when there is
// nothing to hash.
export function hashArguments(value, entry, rounds, prefix) {
  const text = cellText(value);
  if (text === '') return null;
  const algorithm = String(entry).toLowerCase();
  const r = Math.trunc(Number(rounds));
  const cost = algorithm === 'bcrypt' ? (r >= 4 && r <= 31 ? r : 10) : 0;
  return { value: text, algorithm, cost, prefix: prefix === '2y' ? '2y' : '2a' };
}

// The edit bar's count line: "1 field changed", "2 fields changed".
export const changeCountText = (n) => `${n} field${n === 1 ? '' : 's'} changed`;
