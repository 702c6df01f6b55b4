// What the results grid shows: cell text, the rows a filter keeps, column
// widths and the window of rows that is actually rendered.

// The window of rendered rows and the height follower are the virtual list's
// (lib/list/window.js), shared with the trees and the overview.
export {
  ROW_HEIGHT,
  OVERSCAN,
  DEFAULT_VIEW_HEIGHT,
  virtualWindow,
  followHeight,
} from '../list/window.js';

// A cell written as text: null and missing cells are empty, objects and
// arrays are their JSON. Integers too large for a double arrive as text and
// stay exactly that text.
export function cellText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

// The rows a filter keeps, as a list view over the result's rows:
// { count, index(i) → position in rows }. A blank filter keeps every row
// without building a list of positions (a result can hold a million rows).
export function filterRows(rows, filter) {
  const all = Array.isArray(rows) ? rows : [];
  const needle = String(filter ?? '').trim() === '' ? '' : String(filter).toLowerCase();
  if (needle === '') return { count: all.length, index: (i) => i, filtered: false };
  const kept = [];
  for (let r = 0; r < all.length; r++) {
    const row = all[r];
    if (!Array.isArray(row)) continue;
    for (let c = 0; c < row.length; c++) {
      if (cellText(row[c]).toLowerCase().includes(needle)) {
        kept.push(r);
        break;
      }
    }
  }
  const positions = Uint32Array.from(kept);
  return { count: positions.length, index: (i) => positions[i], filtered: true };
}

const WIDE_TYPES = [
  'JSON',
  'TEXT',
  'BLOB',
  'CLOB',
  'BYTEA',
  'BINARY',
  'LONGTEXT',
  'MEDIUMTEXT',
  'OBJECT',
  'DOCUMENT',
];

// The starting width of a column: wide for the types that hold long values.
export function columnWidth(type) {
  const t = String(type ?? '').toUpperCase();
  return WIDE_TYPES.some((w) => t.includes(w)) ? 200 : 150;
}

export const columnWidths = (columns) =>
  (Array.isArray(columns) ? columns : []).map((c) => columnWidth(c && c.type));

export const tableWidth = (widths) => widths.reduce((a, b) => a + b, 0) + 32;

// A column width after dragging its handle by dx pixels.
export const resizedWidth = (startWidth, dx) => Math.max(50, Math.round(startWidth + dx));

// The screen-reader caption of the table.
export const rowCountCaption = (n) => `${n} ${n === 1 ? 'row' : 'rows'}`;
