// Writing a result (its columns and rows: arrays of cells, or a result kept
// by column, lib/grid/store.js) to a CSV, JSON or XLSX file. The
// text or bytes are made here; the back end shows the save dialog and writes
// the file (SaveFileAs for text, SaveBinaryFileAs for Base64 bytes).
import { SaveFileAs, SaveBinaryFileAs } from './api.js';
import { rowSource } from './grid/store.js';

export const EXPORT_FORMATS = {
  csv: { extension: '.csv', filterName: 'CSV Files (*.csv)', pattern: '*.csv' },
  json: { extension: '.json', filterName: 'JSON Files (*.json)', pattern: '*.json' },
  excel: { extension: '.xlsx', filterName: 'Excel Files (*.xlsx)', pattern: '*.xlsx' },
};

// The text of an export is made in pieces of about this many characters,
// so that no string of the whole file (nor one per row) is ever held.
export const PIECE_CHARS = 1 << 20;

// A cell as text: nothing for null, an object or array as its JSON text,
// anything else in its plain form. Integers beyond the double range arrive
// as decimal text and so keep their digits.
function cellText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

// A CSV field: quoted (quotes doubled) when it holds a quote, a comma or a
// line feed.
function csvText(text) {
  if (text.indexOf('"') < 0 && text.indexOf(',') < 0 && text.indexOf('\n') < 0) return text;
  return '"' + text.replaceAll('"', '""') + '"';
}
const csvField = (value) => csvText(cellText(value));
const csvNumber = (value) => (typeof value === 'number' ? String(value) : csvField(value));
const csvString = (value) => (typeof value === 'string' ? csvText(value) : csvField(value));

// The first value of column i that is not null, which chooses its formatter.
function firstValue(rows, i) {
  for (let r = 0; r < rows.length; r++) {
    const v = rows.cell(r, i);
    if (v !== null && v !== undefined) return v;
  }
  return null;
}

// One formatter per column, chosen once from its values' kind; each still
// takes any value, so that a column of mixed kinds reads as it always did.
function formatters(rows, count, byKind, other) {
  const out = [];
  for (let i = 0; i < count; i++) out.push(byKind[typeof firstValue(rows, i)] || other);
  return out;
}

const names = (columns) => (columns || []).map((c) => (c && c.name) || '');

// Yields text in pieces of about PIECE_CHARS: start, each row's text from
// line(r) with sep between rows, then end.
function* pieces(rows, start, line, sep, end) {
  let piece = start;
  for (let r = 0; r < rows.length; r++) {
    if (r > 0) piece += sep;
    piece += line(r);
    if (piece.length >= PIECE_CHARS) {
      yield piece;
      piece = '';
    }
  }
  piece += end;
  if (piece !== '') yield piece;
}

// The CSV text in pieces: the header line, one line feed, the rows joined by
// line feeds; no final line feed and no byte-order mark.
export function resultCsvPieces(columns, rows) {
  const header = names(columns);
  const all = rowSource(rows);
  const cells = formatters(all, header.length, { number: csvNumber, string: csvString }, csvField);
  const read = cells.map((_, i) => all.reader(i));
  const line = (r) => {
    let text = '';
    for (let i = 0; i < cells.length; i++) {
      if (i > 0) text += ',';
      text += cells[i](read[i](r));
    }
    return text;
  };
  return pieces(all, header.map(csvField).join(',') + '\n', line, '\n', '');
}

export const resultCsv = (columns, rows) => [...resultCsvPieces(columns, rows)].join('');

// A value as JSON.stringify(…, null, 2) writes it as a member of an object
// in the top array (four blanks in).
function jsonValue(value) {
  if (value === undefined) return 'null';
  if (value !== null && typeof value === 'object') {
    return JSON.stringify(value, null, 2).replaceAll('\n', '\n    ');
  }
  return JSON.stringify(value);
}
const jsonNumber = (value) =>
  typeof value === 'number' ? (Number.isFinite(value) ? String(value) : 'null') : jsonValue(value);

// The JSON text in pieces: one object per row keyed by column name (a later
// column of the same name wins, in the place of the first), indented by two
// blanks, no final line feed; as JSON.stringify(objects, null, 2) writes it.
export function resultJsonPieces(columns, rows) {
  const header = names(columns);
  const all = rowSource(rows);
  if (all.length === 0) return pieces(all, '[]', null, '', '');
  // The members' order as an object orders its keys (integer-like first).
  const probe = Object.create(null);
  header.forEach((name, i) => (probe[name] = i));
  const keys = Object.keys(probe);
  const at = keys.map((k) => probe[k]);
  const prefix = keys.map((k, n) => (n > 0 ? ',\n    ' : '\n    ') + JSON.stringify(k) + ': ');
  const values = formatters(all, header.length, { number: jsonNumber }, jsonValue);
  const read = at.map((i) => all.reader(i));
  const write = at.map((i) => values[i]);
  const line = (r) => {
    if (keys.length === 0) return '  {}';
    let text = '  {';
    for (let n = 0; n < keys.length; n++) text += prefix[n] + write[n](read[n](r));
    return text + '\n  }';
  };
  return pieces(all, '[\n', line, ',\n', '\n]');
}

export const resultJson = (columns, rows) => [...resultJsonPieces(columns, rows)].join('');

// The sheet's rows: the column names, then each row with null or absent
// values as empty text. Objects and arrays go in as their JSON text (the
// sheet writer would otherwise read them as cell descriptions).
export function resultSheetRows(columns, rows) {
  const header = names(columns);
  const cell = (v) => {
    if (v === null || v === undefined) return '';
    if (typeof v === 'object') return JSON.stringify(v);
    return v;
  };
  const all = rowSource(rows);
  const out = [header];
  for (let r = 0; r < all.length; r++) out.push(header.map((_, i) => cell(all.cell(r, i))));
  return out;
}

// The XLSX workbook (one sheet "Data") as Base64 text.
export async function resultWorkbookBase64(columns, rows) {
  const XLSX = await import('xlsx');
  const sheet = XLSX.utils.aoa_to_sheet(resultSheetRows(columns, rows));
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, sheet, 'Data');
  // Texts go into the shared-string table, as spreadsheet programs write
  // them: an empty text then reads back as empty text, not as no value.
  return XLSX.write(book, { bookType: 'xlsx', type: 'base64', compression: true, bookSST: true });
}

// A text of one piece as that string; a longer one as the pieces to come.
function oneOrPieces(iterator) {
  const first = iterator.next();
  if (first.done) return '';
  const second = iterator.next();
  if (second.done) return first.value;
  return (function* () {
    yield first.value;
    yield second.value;
    yield* iterator;
  })();
}

// Saves the result under baseName plus the format's extension. Resolves once
// the file is written or the dialog cancelled; rejects with the save
// operation's rejection. An unknown format does nothing.
export async function exportResult(format, columns, rows, baseName = 'export') {
  const f = EXPORT_FORMATS[format];
  if (!f) return;
  const name = (baseName || 'export') + f.extension;
  if (format === 'excel') {
    const content = await resultWorkbookBase64(columns, rows);
    await SaveBinaryFileAs(name, f.filterName, f.pattern, content);
  } else {
    const make = format === 'csv' ? resultCsvPieces : resultJsonPieces;
    await SaveFileAs(name, f.filterName, f.pattern, oneOrPieces(make(columns, rows)));
  }
}
