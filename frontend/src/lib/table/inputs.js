// The inputs of an open row in the table-data tab: which input a column gets
// from its result type, the value it shows and the value it gives back.
import { cellText } from '../grid/rows.js';

// "datetime" (a date-and-time input), "date", "time" or "text".
export function inputKind(type) {
  const t = String(type ?? '').toUpperCase();
  if (t.startsWith('DATETIME') || t.startsWith('TIMESTAMP')) return 'datetime';
  if (t.startsWith('DATE')) return 'date';
  if (t.startsWith('TIME')) return 'time';
  return 'text';
}

// The HTML input type of a kind.
export const inputType = (kind) =>
  ({ datetime: 'datetime-local', date: 'date', time: 'time' })[kind] || 'text';

// What an input shows for a value: a date-and-time with its first blank
// turned into "T" and cut to 16 characters, a date's first 10, a time's
// first 5; a text as it is; null as empty.
export function toInput(kind, value) {
  if (value === null || value === undefined) return '';
  const text = cellText(value);
  if (kind === 'datetime') return text.replace(' ', 'T').slice(0, 16);
  if (kind === 'date') return text.slice(0, 10);
  if (kind === 'time') return text.slice(0, 5);
  return text;
}

// The value an input gives back: a date-and-time with "T" turned back into a
// blank and ":00" added when it holds no seconds. A cleared date or time
// input gives NULL (an empty text is no date).
export function fromInput(kind, text) {
  const s = String(text ?? '');
  if (kind === 'text') return s;
  if (s === '') return null;
  if (kind === 'datetime') {
    const v = s.replace('T', ' ');
    return v.length === 16 ? v + ':00' : v;
  }
  return s;
}
