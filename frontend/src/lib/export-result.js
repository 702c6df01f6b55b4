// Writing a result (its columns and rows) to a CSV, JSON or XLSX file. The
// text or bytes are made here; the back end shows the save dialog and writes
// the file (SaveFileAs for text, SaveBinaryFileAs for Base64 bytes).
import { SaveFileAs, SaveBinaryFileAs } from './api.js';

export const EXPORT_FORMATS = {
  csv: { extension: '.csv', filterName: 'CSV Files (*.csv)', pattern: '*.csv' },
  json: { extension: '.json', filterName: 'JSON Files (*.json)', pattern: '*.json' },
  excel: { extension: '.xlsx', filterName: 'Excel Files (*.xlsx)', pattern: '*.xlsx' },
};

// A cell as text: nothing for null, an object or array as its JSON text,
// anything else in its plain form. Integers beyond the double range arrive
// as decimal text and so keep their digits.
function cellText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

function csvField(value) {
  const text = cellText(value);
  return /[",\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
}

const names = (columns) => (columns || []).map((c) => (c && c.name) || '');

// The CSV text: the header line, one line feed, the rows joined by line feeds;
// no final line feed and no byte-order mark.
export function resultCsv(columns, rows) {
  const header = names(columns);
  const lines = (rows || []).map((row) => header.map((_, i) => csvField(row[i])).join(','));
  return header.map(csvField).join(',') + '\n' + lines.join('\n');
}

// The JSON text: one object per row keyed by column name (a later column of
// the same name wins), indented by two blanks, no final line feed.
export function resultJson(columns, rows) {
  const header = names(columns);
  const objects = (rows || []).map((row) => {
    // No prototype: a column named "__proto__" is an ordinary key.
    const o = Object.create(null);
    header.forEach((name, i) => (o[name] = row[i] === undefined ? null : row[i]));
    return o;
  });
  return JSON.stringify(objects, null, 2);
}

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
  return [header, ...(rows || []).map((row) => header.map((_, i) => cell(row[i])))];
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
    const content = format === 'csv' ? resultCsv(columns, rows) : resultJson(columns, rows);
    await SaveFileAs(name, f.filterName, f.pattern, content);
  }
}
