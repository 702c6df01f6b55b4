// The XLSX workbook of a result (one sheet "Data"), built step by step so
// that the work can say how far it is: the sheet takes its rows STEP at a
// time, then the workbook is written as one piece. The export worker
// (export-worker.js) runs this off the page's main thread; the page runs it
// itself where no worker starts. Both give the same bytes.
import { rowSource } from '../grid/store.js';

export const STEP = 5000;

const columnNames = (columns) => (columns || []).map((c) => (c && c.name) || '');

// A sheet cell: null or absent values as empty text, objects and arrays as
// their JSON text (the sheet writer would otherwise read them as cell
// descriptions), anything else as it is.
function sheetCell(v) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'object') return JSON.stringify(v);
  return v;
}

// Rows from..to of the sheet's body, each an array of sheet cells.
function sheetRowsOf(all, width, from, to) {
  const out = new Array(to - from);
  for (let r = from; r < to; r++) {
    const row = new Array(width);
    for (let i = 0; i < width; i++) row[i] = sheetCell(all.cell(r, i));
    out[r - from] = row;
  }
  return out;
}

// The sheet's rows: the column names, then each row.
export function resultSheetRows(columns, rows) {
  const header = columnNames(columns);
  const all = rowSource(rows);
  return [header, ...sheetRowsOf(all, header.length, 0, all.length)];
}

// The workbook as Base64 text. XLSX is the sheet library; progress(done,
// total) is told after each step of rows, and once more (done === total)
// before the workbook is written.
export function workbookBase64(XLSX, columns, rows, progress = () => {}) {
  const header = columnNames(columns);
  const all = rowSource(rows);
  const total = all.length;
  // Rows without columns are empty rows, which a sheet grown step by step
  // would not count: such a sheet is made in one piece (it holds nothing).
  if (header.length === 0) {
    const sheet = XLSX.utils.aoa_to_sheet(resultSheetRows(columns, rows));
    progress(total, total);
    return writeBook(XLSX, sheet);
  }
  const sheet = XLSX.utils.aoa_to_sheet([header]);
  for (let from = 0; from < total; from += STEP) {
    const to = Math.min(total, from + STEP);
    XLSX.utils.sheet_add_aoa(sheet, sheetRowsOf(all, header.length, from, to), { origin: -1 });
    progress(to, total);
  }
  if (total === 0) progress(0, 0);
  return writeBook(XLSX, sheet);
}

function writeBook(XLSX, sheet) {
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, sheet, 'Data');
  // Texts go into the shared-string table, as spreadsheet programs write
  // them: an empty text then reads back as empty text, not as no value.
  return XLSX.write(book, { bookType: 'xlsx', type: 'base64', compression: true, bookSST: true });
}
