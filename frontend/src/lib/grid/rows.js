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
import { ROW_HEIGHT } from '../list/window.js';
import { rowSource, ResultStore } from './store.js';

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

// The rows a filter keeps, as a list view over the result's rows (an array
// of row arrays, or a source of lib/grid/store.js):
// { count, index(i) → position in rows }. A blank filter keeps every row
// without building a list of positions (a result can hold a million rows).
export function filterRows(rows, filter) {
  const all = rowSource(rows);
  const needle = String(filter ?? '').trim() === '' ? '' : String(filter).toLowerCase();
  if (needle === '') return { count: all.length, index: (i) => i, filtered: false };
  const kept = [];
  const width = all instanceof ResultStore ? all.width : 0;
  for (let r = 0; r < all.length; r++) {
    const cells = width || (Array.isArray(all.row(r)) ? all.row(r).length : -1);
    if (cells < 0) continue;
    for (let c = 0; c < cells; c++) {
      if (cellText(all.cell(r, c)).toLowerCase().includes(needle)) {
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

// A cell shows at most this many characters of its text; the rest would be
// cut by the cell's width anyway, and a long text costs layout.
export const DISPLAY_CHARS = 1000;
export function shownText(value) {
  const t = cellText(value);
  return t.length > DISPLAY_CHARS ? t.slice(0, DISPLAY_CHARS) + '…' : t;
}

// How an edited cell's box shows and takes a value. The text editor shows
// null as an empty box (with the placeholder "NULL") and takes each keystroke;
// owners give other editors for dates and times (see lib/table/inputs.js).
export const TEXT_EDITOR = {
  type: 'text',
  commit: 'input',
  show: (v) => (v === null || v === undefined ? '' : cellText(v)),
  take: (text) => text,
};

// The rendered rows cut into segments for the page's keyed list: each open
// row alone (keyed by its position, so that its boxes and the focus survive
// scrolling) and the runs of other rows between them (keyed by their place
// among the runs, so that scrolling rewrites a run's rows in place instead of
// making new ones). items are { pos, row }; isOpen(pos) tells open rows.
export function windowSegments(items, isOpen) {
  const out = [];
  let run = null;
  let runs = 0;
  for (const item of items) {
    if (isOpen(item.pos)) {
      run = null;
      out.push({ key: `open:${item.pos}`, open: true, items: [item] });
    } else {
      if (!run) {
        run = { key: `run:${runs++}`, open: false, items: [] };
        out.push(run);
      }
      run.items.push(item);
    }
  }
  return out;
}

// The shown row to select after moving the selection by delta rows (from no
// selection: the first row), as { index, pos }, or null without shown rows.
// Shown positions ascend, so the selected one is found by halving.
export function stepSelection(view, selectedPos, delta) {
  if (view.count === 0) return null;
  let at = -1;
  if (selectedPos !== null && selectedPos !== undefined) {
    let lo = 0;
    let hi = view.count - 1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      const p = view.index(mid);
      if (p === selectedPos) {
        at = mid;
        break;
      }
      if (p < selectedPos) lo = mid + 1;
      else hi = mid - 1;
    }
  }
  const index = Math.max(0, Math.min(view.count - 1, at + delta));
  return { index, pos: view.index(index) };
}

// The scroll offset that brings shown row index into a view of the given
// height (below the header), moving as little as it can.
export function offsetShowing(offset, height, index) {
  const top = index * ROW_HEIGHT;
  if (top < offset) return top;
  if (top + ROW_HEIGHT > offset + height) return top + ROW_HEIGHT - height;
  return offset;
}
