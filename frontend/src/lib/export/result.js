// Writing a result (its columns and rows: arrays of cells, or a result kept
// by column, lib/grid/store.js) to a CSV, JSON or XLSX file. The
// text or bytes are made here; the back end shows the save dialog and writes
// the file (SaveFileAs for text, SaveBinaryFileAs for Base64 bytes).
import { SaveFileAs, SaveBinaryFileAs } from '../api.js';
import {
  ResultStore,
  rowSource,
  FIELDS,
  stampFields,
  fractionDigits,
  OFFSET_NONE,
  OFFSET_Z,
} from '../grid/store.js';
import { BodyWriter, escapedBytes, isPlain } from './writer.js';
import { exportBody } from './export-client.js';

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

// A CSV field: quoted (quotes doubled) when it holds a quote, a comma or a
// line feed.
function csvText(text) {
  if (text.indexOf('"') < 0 && text.indexOf(',') < 0 && text.indexOf('\n') < 0) return text;
  return '"' + text.replaceAll('"', '""') + '"';
}
const csvField = (value) => csvText(cellText(value));

// A value as JSON.stringify(…, null, 2) writes it as a member of an object
// in the top array (four blanks in).
function jsonValue(value) {
  if (value === undefined) return 'null';
  if (value !== null && typeof value === 'object') {
    return JSON.stringify(value, null, 2).replaceAll('\n', '\n    ');
  }
  if (typeof value === 'number' && !Number.isFinite(value)) return 'null';
  return JSON.stringify(value);
}

const names = (columns) => (columns || []).map((c) => (c && c.name) || '');

const TRUE = escapedBytes('true');
const FALSE = escapedBytes('false');
const NULL = escapedBytes('null');
const QUOTE = escapedBytes('"');
const FRACTION = new Uint8Array(6);

// A kept date-time as formatStamp writes it, straight into w.
function writeStamp(w, value, form, offset) {
  stampFields(value, form);
  w.room(32);
  const b = w.buf;
  const y = FIELDS[0];
  w.two((y / 100) | 0);
  w.two(y % 100);
  b[w.n++] = 45;
  w.two(FIELDS[1]);
  b[w.n++] = 45;
  w.two(FIELDS[2]);
  if (form === 1) return;
  b[w.n++] = 84;
  w.two(FIELDS[3]);
  b[w.n++] = 58;
  w.two(FIELDS[4]);
  b[w.n++] = 58;
  w.two(FIELDS[5]);
  const micros = FIELDS[6];
  if (micros) {
    b[w.n++] = 46;
    const end = fractionDigits(micros);
    let m = micros;
    for (let i = 5; i >= 0; i--) {
      FRACTION[i] = 48 + (m % 10);
      m = (m / 10) | 0;
    }
    for (let i = 0; i < end; i++) b[w.n++] = FRACTION[i];
  }
  if (offset === OFFSET_Z) b[w.n++] = 90;
  else if (offset !== OFFSET_NONE) {
    const a = Math.abs(offset);
    b[w.n++] = offset < 0 ? 45 : 43;
    w.two((a / 60) | 0);
    b[w.n++] = 58;
    w.two(a % 60);
  }
}

// Text that is already the field's or member's whole text.
const put = (w, t) => (isPlain(t) ? w.plain(t) : w.text(t));

// The CSV writers of each kind of cell (see ResultStore.cellWriter).
function csvCells(w) {
  return {
    nil() {},
    number: (v) => w.number(v),
    boolean: (v) => w.bytes(v ? TRUE : FALSE),
    stamp: (value, form, offset) => writeStamp(w, value, form, offset),
    clean: (s) => isPlain(s) && s.indexOf(',') < 0,
    text(s, from, to, clean) {
      if (clean) return w.plain(s, from, to);
      for (let i = from; i < to; i++) {
        const c = s.charCodeAt(i);
        if (c === 34 || c === 44 || c === 10) return put(w, csvText(s.slice(from, to)));
      }
      w.text(s, from, to);
    },
    value: (v) => put(w, csvField(v)),
  };
}

// The JSON writers of each kind of member's value.
function jsonCells(w) {
  return {
    nil: () => w.bytes(NULL),
    number: (v) => (Number.isFinite(v) ? w.number(v) : w.bytes(NULL)),
    boolean: (v) => w.bytes(v ? TRUE : FALSE),
    stamp(value, form, offset) {
      w.bytes(QUOTE);
      writeStamp(w, value, form, offset);
      w.bytes(QUOTE);
    },
    clean: isPlain,
    text(s, from, to, clean) {
      if (!clean) {
        for (let i = from; i < to; i++) {
          const c = s.charCodeAt(i);
          if (c < 0x20 || c === 34 || c === 92 || (c >= 0xd800 && c <= 0xdfff))
            return w.text(JSON.stringify(s.slice(from, to)));
        }
      }
      w.bytes(QUOTE);
      if (clean) w.plain(s, from, to);
      else w.text(s, from, to);
      w.bytes(QUOTE);
    },
    value: (v) => put(w, jsonValue(v)),
  };
}

// One function of r per column writing its cell (r, i) through cells.
function cellWriters(all, count, cells) {
  const out = [];
  for (let i = 0; i < count; i++) {
    if (all instanceof ResultStore) out.push(all.cellWriter(i, cells));
    else {
      const read = all.reader(i);
      out.push((r) => cells.value(read(r)));
    }
  }
  return out;
}

// The pieces of a body: start, each row from line(r) with sep between rows,
// then end; a piece whenever the writer holds one.
function* pieces(w, count, start, line, sep, end) {
  w.bytes(start);
  for (let r = 0; r < count; r++) {
    if (r > 0) w.bytes(sep);
    line(r);
    const piece = w.take();
    if (piece) yield piece;
  }
  w.bytes(end);
  const piece = w.take(true);
  if (piece) yield piece;
}

// The CSV file in pieces of body bytes (export-writer.js): the header line,
// one line feed, the rows joined by line feeds; no final line feed and no
// byte-order mark.
export function resultCsvBody(columns, rows) {
  const header = names(columns);
  const all = rowSource(rows);
  const w = new BodyWriter();
  const write = cellWriters(all, header.length, csvCells(w));
  const comma = escapedBytes(',');
  const line = (r) => {
    for (let i = 0; i < write.length; i++) {
      if (i > 0) w.bytes(comma);
      write[i](r);
    }
  };
  const head = escapedBytes(header.map(csvField).join(',') + '\n');
  return pieces(w, all.length, head, line, escapedBytes('\n'), new Uint8Array(0));
}

// The JSON file in pieces of body bytes: one object per row keyed by column
// name (a later column of the same name wins, in the place of the first),
// indented by two blanks, no final line feed; as
// JSON.stringify(objects, null, 2) writes it.
export function resultJsonBody(columns, rows) {
  const header = names(columns);
  const all = rowSource(rows);
  const w = new BodyWriter();
  if (all.length === 0) return pieces(w, 0, escapedBytes('[]'), null, null, new Uint8Array(0));
  // The members' order as an object orders its keys (integer-like first).
  const probe = Object.create(null);
  header.forEach((name, i) => (probe[name] = i));
  const keys = Object.keys(probe);
  const writers = cellWriters(all, header.length, jsonCells(w));
  const write = keys.map((k) => writers[probe[k]]);
  const prefix = keys.map((k, n) =>
    escapedBytes((n > 0 ? ',\n    ' : '\n    ') + JSON.stringify(k) + ': '),
  );
  const open = escapedBytes(keys.length === 0 ? '  {}' : '  {');
  const close = escapedBytes(keys.length === 0 ? '' : '\n  }');
  const line = (r) => {
    w.bytes(open);
    for (let n = 0; n < write.length; n++) {
      w.bytes(prefix[n]);
      write[n](r);
    }
    w.bytes(close);
  };
  return pieces(w, all.length, escapedBytes('[\n'), line, escapedBytes(',\n'), escapedBytes('\n]'));
}

// The file's text from its body pieces (for tests and small uses).
export const bodyText = (pieces) => {
  const decoder = new TextDecoder();
  let text = '';
  for (const p of pieces) text += decoder.decode(p, { stream: true });
  return JSON.parse('"' + text + decoder.decode() + '"');
};

export const resultCsv = (columns, rows) => bodyText(resultCsvBody(columns, rows));
export const resultJson = (columns, rows) => bodyText(resultJsonBody(columns, rows));

export { resultSheetRows } from './workbook.js';

// The XLSX workbook (one sheet "Data") as Base64 text; progress(done,
// total) hears how many rows are in.
export async function resultWorkbookBase64(columns, rows, progress) {
  return bodyText(await exportBody('excel', columns, rows, progress));
}

// Saves the result under baseName plus the format's extension, the file made
// in the export worker (export-client.js). Resolves once the file is written
// or the dialog cancelled; rejects with the save operation's rejection. An
// unknown format does nothing. progress(done, total) hears how far a
// workbook is.
export async function exportResult(format, columns, rows, baseName = 'export', progress) {
  const f = EXPORT_FORMATS[format];
  if (!f) return;
  const name = (baseName || 'export') + f.extension;
  const body = await exportBody(format, columns, rows, progress);
  // A workbook's body is its Base64 text.
  const save = format === 'excel' ? SaveBinaryFileAs : SaveFileAs;
  await save(name, f.filterName, f.pattern, body);
}
