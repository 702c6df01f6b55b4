// A query result's rows kept by column instead of one array per row, so that
// a kept million-row result costs less than its JSON text and leaves the
// garbage collector little to walk: numbers in Float64Arrays, true/false in
// bytes, date-times in Float64Arrays of microseconds with their offsets in
// Int16Arrays, texts of a chunk of rows joined into one string with the ends
// in a Uint32Array, nulls in a bitmap. A value of another kind than its
// column's (a decimal that travels as text among numbers, a text that only
// looks like a date-time) is kept aside in its chunk as it came, and so is
// every value of a column whose first value is an object. cell(r, c) gives back exactly the value that was added: the
// same number, the same string (the exact-text forms of big integers,
// decimals and `\x` binary stay text), the same object.
//
// Rows are added in order, a block of the answer at a time: as row arrays
// (append), or as a column block of the answer (appendBlock, see
// lib/grid/blocks.js), whose columns of one kind go in whole; they are read
// by position; an edit that was saved writes one cell (set).

export const CHUNK_ROWS = 1 << 16;
const SHIFT = 16;
const MASK = CHUNK_ROWS - 1;

// Kinds of a column: what every value that is not null has been so far.
const EMPTY = 0; // only nulls
const NUMBER = 1;
const BOOLEAN = 2;
const STAMP = 3; // date or date-time text in its canonical form
const TEXT = 4;
const ANY = 5;
const KIND_NAMES = ['empty', 'number', 'boolean', 'date', 'text', 'any'];

// --- date-times ------------------------------------------------------------------

// The texts kept as numbers: "YYYY-MM-DD", and "YYYY-MM-DDTHH:MM:SS" with a
// fraction of 1 to 6 digits not ending in 0 and an offset ("Z" or ±HH:MM)
// each optional. Only a text that formatStamp writes back character for
// character is taken; any other stays text.
const NO_OFFSET = -32768;
const ZULU = -32767;
let parsedOffset = NO_OFFSET;
let parsedForm = 0; // 1: date only, 2: date and time

const digit = (s, i) => {
  const d = s.charCodeAt(i) - 48;
  return d >= 0 && d <= 9 ? d : -1;
};
function number(s, at, n) {
  let v = 0;
  for (let i = at; i < at + n; i++) {
    const d = digit(s, i);
    if (d < 0) return -1;
    v = v * 10 + d;
  }
  return v;
}
const leap = (y) => (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil), exact for every year 0000–9999.
function daysFromCivil(y, m, d) {
  y -= m <= 2 ? 1 : 0;
  const era = Math.floor(y / 400);
  const yoe = y - era * 400;
  const doy = Math.floor((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5) + d - 1;
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  return era * 146097 + doe - 719468;
}
// The date of a day number into FIELDS[0..2] (year, month, day).
function civilFromDays(z) {
  z += 719468;
  const era = Math.floor(z / 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor(
    (doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365,
  );
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const m = mp + (mp < 10 ? 3 : -9);
  FIELDS[0] = era * 400 + yoe + (m <= 2 ? 1 : 0);
  FIELDS[1] = m;
  FIELDS[2] = doy - Math.floor((153 * mp + 2) / 5) + 1;
}

// The text's wall-clock time in microseconds since 1970 (days for a date),
// with its form and offset in parsedForm/parsedOffset; null when the text is
// not one formatStamp writes.
export function parseStamp(s) {
  const n = s.length;
  if (n < 10 || n > 35 || s.charCodeAt(4) !== 45 || s.charCodeAt(7) !== 45) return null;
  const y = number(s, 0, 4);
  const mo = number(s, 5, 2);
  const d = number(s, 8, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1) return null;
  if (d > (mo === 2 && leap(y) ? 29 : MONTH_DAYS[mo - 1])) return null;
  const days = daysFromCivil(y, mo, d);
  if (n === 10) {
    parsedForm = 1;
    parsedOffset = NO_OFFSET;
    return days;
  }
  if (n < 19 || s[10] !== 'T' || s[13] !== ':' || s[16] !== ':') return null;
  const h = number(s, 11, 2);
  const mi = number(s, 14, 2);
  const sec = number(s, 17, 2);
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59) return null;
  let at = 19;
  let micros = 0;
  if (s[at] === '.') {
    let k = at + 1;
    while (k < n && digit(s, k) >= 0) k++;
    const len = k - at - 1;
    if (len < 1 || len > 6 || s[k - 1] === '0') return null;
    micros = number(s, at + 1, len) * 10 ** (6 - len);
    at = k;
  }
  let offset = NO_OFFSET;
  if (at < n) {
    const c = s[at];
    if (c === 'Z' && at + 1 === n) offset = ZULU;
    else if ((c === '+' || c === '-') && at + 6 === n && s[at + 3] === ':') {
      const oh = number(s, at + 1, 2);
      const om = number(s, at + 4, 2);
      if (oh < 0 || oh > 23 || om < 0 || om > 59) return null;
      offset = (oh * 60 + om) * (c === '-' ? -1 : 1);
      if (offset === 0 && c === '-') return null;
    } else return null;
  }
  const us = ((days * 24 + h) * 60 + mi) * 60e6 + sec * 1e6 + micros;
  if (!Number.isSafeInteger(us)) return null;
  parsedForm = 2;
  parsedOffset = offset;
  return us;
}

const TWO = Array.from({ length: 100 }, (_, i) => (i < 10 ? '0' : '') + i);

// The fields of a kept date-time (value and form as parseStamp left them):
// year, month, day, hour, minute, second, microseconds.
export const FIELDS = new Float64Array(7);
export function stampFields(value, form) {
  const days = form === 1 ? value : Math.floor(value / 86400e6);
  civilFromDays(days);
  if (form === 1) return;
  let rest = value - days * 86400e6;
  const h = Math.floor(rest / 3600e6);
  rest -= h * 3600e6;
  const mi = Math.floor(rest / 60e6);
  rest -= mi * 60e6;
  const sec = Math.floor(rest / 1e6);
  FIELDS[3] = h;
  FIELDS[4] = mi;
  FIELDS[5] = sec;
  FIELDS[6] = rest - sec * 1e6;
}

// The digits of a fraction of microseconds as formatStamp writes them: six,
// less the zeros at the end.
export function fractionDigits(micros) {
  let end = 6;
  while (micros % 10 === 0) {
    micros /= 10;
    end--;
  }
  return end;
}
export const OFFSET_NONE = NO_OFFSET;
export const OFFSET_Z = ZULU;

// The text parseStamp read: value, form (1 date, 2 date-time) and offset.
export function formatStamp(value, form, offset) {
  stampFields(value, form);
  const y = FIELDS[0];
  let t =
    (y >= 1000 ? String(y) : String(y).padStart(4, '0')) +
    '-' +
    TWO[FIELDS[1]] +
    '-' +
    TWO[FIELDS[2]];
  if (form === 1) return t;
  t += 'T' + TWO[FIELDS[3]] + ':' + TWO[FIELDS[4]] + ':' + TWO[FIELDS[5]];
  const micros = FIELDS[6];
  if (micros) {
    const f = String(1000000 + micros).slice(1);
    const end = fractionDigits(micros);
    t += '.' + (end === 6 ? f : f.slice(0, end));
  }
  if (offset === ZULU) t += 'Z';
  else if (offset !== NO_OFFSET) {
    const a = Math.abs(offset);
    t += (offset < 0 ? '-' : '+') + TWO[Math.floor(a / 60)] + ':' + TWO[a % 60];
  }
  return t;
}

// --- columns -----------------------------------------------------------------------

// One chunk of one column: CHUNK_ROWS rows at most. nulls is a bitmap;
// values the typed array of the column's kind (made when the first value
// that is not null arrives), for a date-time also offsets; for texts either
// the strings of the chunk while it fills row by row (parts), or one string
// (text) with the end of each of its first textRows rows (ends), as a
// closed chunk has them and as column blocks fill it; for other values a
// plain array (any).
function newChunk() {
  return {
    nulls: new Uint8Array(CHUNK_ROWS >> 3),
    values: null,
    offsets: null,
    offset: 0, // every cell's offset, once offsets has gone (sealChunk)
    sealed: false,
    parts: null,
    text: null,
    ends: null,
    textRows: 0,
    any: null,
    odd: null, // Map row in chunk → a value of another kind than the column's
    oddRows: null, // the rows of odd, as a bitmap
  };
}

class Column {
  constructor() {
    this.kind = EMPTY;
    this.form = 0; // of date-times: 1 date, 2 date-time
    this.chunks = [];
    this.edits = null; // Map row → value written by set
  }
}

// The kind of a value that is not null; for a date-time text its number is
// left in stampValue.
let stampValue = 0;
function kindOf(v) {
  if (typeof v === 'number') return NUMBER;
  if (typeof v === 'boolean') return BOOLEAN;
  if (typeof v === 'string') {
    const t = parseStamp(v);
    if (t === null) return TEXT;
    stampValue = t;
    return STAMP;
  }
  return ANY;
}

export class ResultStore {
  constructor(columnCount) {
    this.width = columnCount;
    this.count = 0;
    this.columns = Array.from({ length: columnCount }, () => new Column());
  }

  get length() {
    return this.count;
  }

  // The kind a column's values are kept as: "empty", "number", "boolean",
  // "date", "text" or "any".
  columnKind(c) {
    return KIND_NAMES[this.columns[c].kind];
  }

  // Adds rows[from..to) (arrays in column order) after the rows there are.
  append(rows, from = 0, to = rows.length) {
    const width = this.width;
    const columns = this.columns;
    for (let i = from; i < to; i++) {
      const row = rows[i];
      const whole = Array.isArray(row);
      const r = this.count;
      const ci = r >> SHIFT;
      const at = r & MASK;
      if (at === 0) {
        for (const col of columns) {
          if (ci > 0) sealChunk(col.chunks[ci - 1], CHUNK_ROWS);
          col.chunks.push(newChunk());
        }
      }
      for (let c = 0; c < width; c++) {
        const col = columns[c];
        const missing = !whole || c >= row.length;
        const ch = col.chunks[ci];
        if (ch.sealed) unsealChunk(ch);
        this.put(col, ch, r, at, missing ? undefined : row[c], missing);
      }
      this.count = r + 1;
    }
    return this;
  }

  // Adds the n rows of one column block after the rows there are: cols holds
  // one decoded entry per column (lib/grid/blocks.js decodeBlock). A column
  // whose entry is of its own kind goes in whole; any other goes cell by
  // cell as append would add it, so that both give the same cells.
  appendBlock(n, cols) {
    let from = 0;
    while (from < n) {
      const r = this.count;
      const ci = r >> SHIFT;
      const at = r & MASK;
      if (at === 0) {
        for (const col of this.columns) {
          if (ci > 0) sealChunk(col.chunks[ci - 1], CHUNK_ROWS);
          col.chunks.push(newChunk());
        }
      }
      const to = Math.min(n, from + CHUNK_ROWS - at);
      for (let c = 0; c < this.width; c++) {
        const col = this.columns[c];
        const entry = c < cols.length ? cols[c] : null;
        const ch = col.chunks[ci];
        if (ch.sealed) unsealChunk(ch);
        if (!putWhole(col, ch, at, entry, from, to)) {
          for (let i = from; i < to; i++) {
            this.put(col, ch, r + i - from, at + i - from, entryCell(entry, i), false);
          }
        }
      }
      this.count = r + to - from;
      from = to;
    }
    return this;
  }

  // For a store filled in a worker: the chunks closed since the last call
  // (every chunk once finished, with all), as a message for adopt on the
  // other side, and the buffers to transfer with it; they are dropped here.
  ship(all = false) {
    const from = this.shipped || 0;
    const last = this.columns.length ? this.columns[0].chunks.length : 0;
    const to = all ? last : Math.max(from, last - 1);
    const chunks = [];
    const transfer = [];
    for (let ci = from; ci < to; ci++) {
      const row = [];
      for (const col of this.columns) {
        const ch = col.chunks[ci];
        for (const a of [ch.nulls, ch.values, ch.offsets, ch.ends, ch.oddRows]) {
          if (a) transfer.push(a.buffer);
        }
        row.push(ch);
        col.chunks[ci] = null;
      }
      chunks.push(row);
    }
    this.shipped = to;
    const kinds = this.columns.map((col) => [col.kind, col.form]);
    return { message: { from, chunks, kinds, count: this.count, width: this.width }, transfer };
  }

  // Takes a message of ship: its chunks, the columns' kinds and the count.
  adopt({ from, chunks, kinds, count }) {
    for (let i = 0; i < chunks.length; i++) {
      for (let c = 0; c < this.width; c++) this.columns[c].chunks[from + i] = chunks[i][c];
    }
    for (let c = 0; c < this.width; c++) {
      this.columns[c].kind = kinds[c][0];
      this.columns[c].form = kinds[c][1];
    }
    this.count = count;
    return this;
  }

  // Joins the texts of the chunk that is filling; call after the last rows.
  finish() {
    if (this.count > 0) {
      const last = (this.count - 1) >> SHIFT;
      const rows = this.count - (last << SHIFT);
      for (const col of this.columns) sealChunk(col.chunks[last], rows);
    }
    return this;
  }

  put(col, ch, r, at, v, missing) {
    // The common cases first: a value of the column's kind.
    const k = col.kind;
    if (k === NUMBER && typeof v === 'number') {
      if (!ch.values) ch.values = new Float64Array(CHUNK_ROWS);
      ch.values[at] = v;
      return;
    }
    if (k === TEXT && typeof v === 'string') {
      if (ch.parts && ch.parts.length === at) ch.parts.push(v);
      else textAt(ch, at, v);
      return;
    }
    if (k === BOOLEAN && typeof v === 'boolean') {
      if (!ch.values) ch.values = new Uint8Array(CHUNK_ROWS);
      ch.values[at] = v ? 1 : 0;
      return;
    }
    if (k === STAMP && typeof v === 'string') {
      const t = parseStamp(v);
      if (t !== null && parsedForm === col.form) {
        if (!ch.values) {
          ch.values = new Float64Array(CHUNK_ROWS);
          ch.offsets = new Int16Array(CHUNK_ROWS);
        }
        ch.values[at] = t;
        ch.offsets[at] = parsedOffset;
        return;
      }
    }
    if (v === null) {
      ch.nulls[at >> 3] |= 1 << (at & 7);
      if (col.kind === TEXT) textAt(ch, at, '');
      return;
    }
    if (k === ANY) {
      store(col, ch, at, missing ? undefined : v);
      return;
    }
    let kind = missing ? ANY : kindOf(v);
    if (kind === STAMP && k === TEXT) kind = TEXT;
    if (k === EMPTY) {
      col.kind = kind;
      if (kind === STAMP) col.form = parsedForm;
    } else if (kind !== k || (kind === STAMP && parsedForm !== col.form)) {
      if (!ch.odd) {
        ch.odd = new Map();
        ch.oddRows = new Uint8Array(CHUNK_ROWS >> 3);
      }
      ch.odd.set(at, missing ? undefined : v);
      ch.oddRows[at >> 3] |= 1 << (at & 7);
      if (k === TEXT) textAt(ch, at, '');
      return;
    }
    if (kind === STAMP) {
      if (!ch.values) {
        ch.values = new Float64Array(CHUNK_ROWS);
        ch.offsets = new Int16Array(CHUNK_ROWS);
      }
      ch.values[at] = stampValue;
      ch.offsets[at] = parsedOffset;
    } else store(col, ch, at, v);
  }

  cell(r, c) {
    const col = this.columns[c];
    if (!col || !(r >= 0 && r < this.count)) return undefined;
    if (col.edits !== null && col.edits.has(r)) return col.edits.get(r);
    return raw(col, r);
  }

  // cell(r, c) for one column c, as a function of r made once for the
  // column's kind (the exports read a column this way, row after row).
  reader(c) {
    const col = this.columns[c];
    if (!col) return () => undefined;
    if (col.edits !== null) return (r) => this.cell(r, c);
    const chunks = col.chunks;
    const count = this.count;
    const isNull = (ch, at) => (ch.nulls[at >> 3] & (1 << (at & 7))) !== 0;
    switch (col.kind) {
      case NUMBER:
        return (r) => {
          if (!(r >= 0 && r < count)) return undefined;
          const ch = chunks[r >> SHIFT];
          const at = r & MASK;
          if (isNull(ch, at)) return null;
          if (isOdd(ch, at)) return ch.odd.get(at);
          return ch.values[at];
        };
      case TEXT:
        return (r) => {
          if (!(r >= 0 && r < count)) return undefined;
          const ch = chunks[r >> SHIFT];
          const at = r & MASK;
          if (isNull(ch, at)) return null;
          if (isOdd(ch, at)) return ch.odd.get(at);
          if (ch.parts) return ch.parts[at];
          return ch.text.slice(at === 0 ? 0 : ch.ends[at - 1], ch.ends[at]);
        };
      default:
        return (r) => (r >= 0 && r < count ? raw(col, r) : undefined);
    }
  }

  // For the exports: a function of r that writes cell (r, c) of a row that
  // exists through put, the format's writers by kind of value:
  // put.nil() for null, put.number(v), put.boolean(v), put.stamp(value, form,
  // offset) for a kept date-time, put.text(s, from, to, clean) for the
  // characters from..to of s (clean: put.clean held for all of s), and
  // put.value(v) for any other value and for every cell of an edited column.
  cellWriter(c, put) {
    const col = this.columns[c];
    if (!col || col.edits !== null) return (r) => put.value(this.cell(r, c));
    const chunks = col.chunks;
    const isNull = (ch, at) => (ch.nulls[at >> 3] & (1 << (at & 7))) !== 0;
    switch (col.kind) {
      case NUMBER:
        return (r) => {
          const ch = chunks[r >> SHIFT];
          const at = r & MASK;
          if (isNull(ch, at)) put.nil();
          else if (isOdd(ch, at)) put.value(ch.odd.get(at));
          else put.number(ch.values[at]);
        };
      case BOOLEAN:
        return (r) => {
          const ch = chunks[r >> SHIFT];
          const at = r & MASK;
          if (isNull(ch, at)) put.nil();
          else if (isOdd(ch, at)) put.value(ch.odd.get(at));
          else put.boolean(ch.values[at] === 1);
        };
      case STAMP: {
        const form = col.form;
        return (r) => {
          const ch = chunks[r >> SHIFT];
          const at = r & MASK;
          if (isNull(ch, at)) put.nil();
          else if (isOdd(ch, at)) put.value(ch.odd.get(at));
          else put.stamp(ch.values[at], form, offsetAt(ch, at));
        };
      }
      case TEXT: {
        // Whether a closed chunk's joined text is clean, worked out once.
        const clean = new Map();
        return (r) => {
          const ch = chunks[r >> SHIFT];
          const at = r & MASK;
          if (isNull(ch, at)) put.nil();
          else if (isOdd(ch, at)) put.value(ch.odd.get(at));
          else if (ch.parts) put.value(ch.parts[at]);
          else {
            let ok = clean.get(ch);
            if (ok === undefined) clean.set(ch, (ok = put.clean(ch.text)));
            put.text(ch.text, at === 0 ? 0 : ch.ends[at - 1], ch.ends[at], ok);
          }
        };
      }
      default:
        return (r) => put.value(raw(col, r));
    }
  }

  // Row r as a new array of its cells.
  row(r) {
    if (!(r >= 0 && r < this.count)) return undefined;
    const out = new Array(this.width);
    for (let c = 0; c < this.width; c++) out[c] = this.cell(r, c);
    return out;
  }

  // Writes one cell (an edit that was saved): it reads as that value from
  // then on.
  set(r, c, value) {
    const col = this.columns[c];
    if (!col || !(r >= 0 && r < this.count)) return;
    if (col.edits === null) col.edits = new Map();
    col.edits.set(r, value);
  }
}

// Writes a value that fits the column's kind (not a date-time: put does
// those) into its chunk.
function store(col, ch, at, v) {
  switch (col.kind) {
    case NUMBER:
      if (!ch.values) ch.values = new Float64Array(CHUNK_ROWS);
      ch.values[at] = v;
      break;
    case BOOLEAN:
      if (!ch.values) ch.values = new Uint8Array(CHUNK_ROWS);
      ch.values[at] = v ? 1 : 0;
      break;
    case TEXT:
      textAt(ch, at, v);
      break;
    default:
      if (!ch.any) ch.any = [];
      ch.any[at] = v;
  }
}

// A text chunk takes its strings in row order (rows before the column's
// first text, all null, as empty strings); a closed one is opened again.
function textAt(ch, at, v) {
  if (!ch.parts) {
    ch.parts = [];
    if (ch.text !== null) {
      let start = 0;
      for (let i = 0; i < ch.textRows; i++) {
        ch.parts.push(ch.text.slice(start, ch.ends[i]));
        start = ch.ends[i];
      }
    }
    ch.text = null;
    ch.ends = null;
    ch.textRows = 0;
  }
  while (ch.parts.length < at) ch.parts.push('');
  ch.parts[at] = v;
}

// A full chunk's texts become one string and the ends of its parts.
// A chunk whose rows are all in (the next one begun, or finish) is sealed:
// its arrays cut to the rows it holds, and a date-time column's offsets,
// when every cell has the same, kept as that one number (a million
// date-times in "Z" need no 2 MB of offsets). Rows that come after finish
// unseal it first.
function sealChunk(ch, rows) {
  closeChunk(ch);
  if (ch.offsets !== null) {
    let one = null;
    let same = true;
    for (let i = 0; i < rows && same; i++) {
      if ((ch.nulls[i >> 3] & (1 << (i & 7))) !== 0 || isOdd(ch, i)) continue;
      if (one === null) one = ch.offsets[i];
      else same = ch.offsets[i] === one;
    }
    if (same) {
      ch.offset = one === null ? 0 : one;
      ch.offsets = null;
    }
  }
  if (rows < CHUNK_ROWS) {
    const bits = (rows + 7) >> 3;
    ch.nulls = ch.nulls.slice(0, bits);
    if (ch.values !== null) ch.values = ch.values.slice(0, rows);
    if (ch.offsets !== null) ch.offsets = ch.offsets.slice(0, rows);
    if (ch.oddRows !== null) ch.oddRows = ch.oddRows.slice(0, bits);
  }
  ch.sealed = true;
}

function unsealChunk(ch) {
  const full = (a, n) => {
    if (a === null || a.length >= n) return a;
    const b = new a.constructor(n);
    b.set(a);
    return b;
  };
  ch.nulls = full(ch.nulls, CHUNK_ROWS >> 3);
  ch.values = full(ch.values, CHUNK_ROWS);
  ch.oddRows = full(ch.oddRows, CHUNK_ROWS >> 3);
  if (ch.offsets !== null) ch.offsets = full(ch.offsets, CHUNK_ROWS);
  else if (ch.values instanceof Float64Array)
    ch.offsets = new Int16Array(CHUNK_ROWS).fill(ch.offset);
  ch.sealed = false;
}

// The offset of a date-time cell of the chunk.
const offsetAt = (ch, at) => (ch.offsets !== null ? ch.offsets[at] : ch.offset);

function closeChunk(ch) {
  if (!ch) return;
  if (ch.ends !== null && ch.ends.length > ch.textRows) ch.ends = ch.ends.slice(0, ch.textRows);
  if (!ch.parts) return;
  const ends = new Uint32Array(ch.parts.length);
  let end = 0;
  for (let i = 0; i < ch.parts.length; i++) ends[i] = end += ch.parts[i].length;
  ch.ends = ends;
  ch.text = ch.parts.join('');
  ch.textRows = ch.parts.length;
  ch.parts = null;
}

// --- column blocks -------------------------------------------------------------------

const isSet = (bits, i) => bits !== null && (bits[i >> 3] & (1 << (i & 7))) !== 0;

// Cell i of a decoded block entry, as the JSON answer has it.
function entryCell(entry, i) {
  if (entry === null || isSet(entry.z, i)) return null;
  switch (entry.k) {
    case 'n':
      return entry.v[i];
    case 'b':
      return entry.v[i] === 1;
    case 'd':
      return formatStamp(entry.v[i], entry.f, entry.o[i]);
    case 't':
      return entry.t.slice(i === 0 ? 0 : entry.e[i - 1], entry.e[i]);
    default:
      return entry.v[i];
  }
}

// The null bits of block rows from..to into the chunk from row at on.
function putNulls(ch, at, z, from, to) {
  if (z === null) return;
  if (at % 8 === 0 && from % 8 === 0) {
    const nulls = ch.nulls;
    const a = at >> 3;
    for (let b = from >> 3, end = (to + 7) >> 3; b < end; b++) nulls[a + b - (from >> 3)] |= z[b];
    if (to % 8 !== 0) nulls[(at + to - from) >> 3] &= (1 << ((at + to - from) & 7)) - 1;
    return;
  }
  for (let i = from; i < to; i++) {
    if (isSet(z, i)) ch.nulls[(at + i - from) >> 3] |= 1 << ((at + i - from) & 7);
  }
}

// Whether block rows from..to hold a value that is not null.
function anyValue(z, from, to) {
  if (z === null) return to > from;
  for (let i = from; i < to; i++) if (!isSet(z, i)) return true;
  return false;
}

// Puts block rows from..to of entry whole into the chunk from row at on when
// the entry is of the column's kind (or the column has only nulls so far);
// false, having put nothing, when the cells must go one by one.
function putWhole(col, ch, at, entry, from, to) {
  const count = to - from;
  if (entry === null) {
    for (let i = 0; i < count; i++) ch.nulls[(at + i) >> 3] |= 1 << ((at + i) & 7);
    if (col.kind === TEXT) putTexts(ch, at, '', null, from, to);
    return true;
  }
  const some = anyValue(entry.z, from, to);
  switch (entry.k) {
    case 'n':
    case 'b': {
      const kind = entry.k === 'n' ? NUMBER : BOOLEAN;
      if (col.kind !== kind && col.kind !== EMPTY) return false;
      putNulls(ch, at, entry.z, from, to);
      if (!some) return true;
      col.kind = kind;
      if (!ch.values)
        ch.values = kind === NUMBER ? new Float64Array(CHUNK_ROWS) : new Uint8Array(CHUNK_ROWS);
      ch.values.set(entry.v.subarray(from, to), at);
      return true;
    }
    case 'd':
      if (!(col.kind === EMPTY || (col.kind === STAMP && col.form === entry.f))) return false;
      putNulls(ch, at, entry.z, from, to);
      if (!some) return true;
      col.kind = STAMP;
      col.form = entry.f;
      if (!ch.values) {
        ch.values = new Float64Array(CHUNK_ROWS);
        ch.offsets = new Int16Array(CHUNK_ROWS);
      }
      ch.values.set(entry.v.subarray(from, to), at);
      ch.offsets.set(entry.o.subarray(from, to), at);
      return true;
    case 't':
      if (col.kind !== TEXT && col.kind !== EMPTY) return false;
      putNulls(ch, at, entry.z, from, to);
      if (!some) return true;
      col.kind = TEXT;
      putTexts(ch, at, entry.t, entry.e, from, to);
      return true;
    default:
      return false;
  }
}

// Block rows from..to of a text entry (t, ends e; null e: every text empty)
// after the chunk's texts, from row at on: the chunk holds its texts as one
// string then, rows before at that have none yet taking empty ones, as
// textAt gives them.
function putTexts(ch, at, t, e, from, to) {
  if (ch.parts) {
    closeChunk(ch);
    const ends = new Uint32Array(CHUNK_ROWS);
    ends.set(ch.ends);
    ch.ends = ends;
  }
  if (ch.text === null) {
    ch.text = '';
    ch.ends = new Uint32Array(CHUNK_ROWS);
    ch.textRows = 0;
  } else if (ch.ends.length < CHUNK_ROWS) {
    const ends = new Uint32Array(CHUNK_ROWS);
    ends.set(ch.ends);
    ch.ends = ends;
  }
  const ends = ch.ends;
  const base = ch.text.length;
  ends.fill(base, ch.textRows, at);
  if (e === null) {
    ends.fill(base, at, at + to - from);
  } else {
    const start = from === 0 ? 0 : e[from - 1];
    const end = e[to - 1];
    if (end > start) ch.text += start === 0 && end === t.length ? t : t.slice(start, end);
    const shift = base - start;
    for (let i = from; i < to; i++) ends[at + i - from] = e[i] + shift;
  }
  ch.textRows = at + to - from;
}

// Does row at of the chunk hold a value of another kind than its column's?
const isOdd = (ch, at) => ch.oddRows !== null && (ch.oddRows[at >> 3] & (1 << (at & 7))) !== 0;

// A cell as added, edits aside.
function raw(col, r) {
  const ch = col.chunks[r >> SHIFT];
  const at = r & MASK;
  if (ch.nulls[at >> 3] & (1 << (at & 7))) return null;
  if (isOdd(ch, at)) return ch.odd.get(at);
  switch (col.kind) {
    case NUMBER:
      return ch.values[at];
    case BOOLEAN:
      return ch.values[at] === 1;
    case STAMP:
      return formatStamp(ch.values[at], col.form, offsetAt(ch, at));
    case TEXT:
      if (ch.parts) return ch.parts[at];
      return ch.text.slice(at === 0 ? 0 : ch.ends[at - 1], ch.ends[at]);
    case ANY:
      return ch.any ? ch.any[at] : undefined;
    default:
      return null;
  }
}

// --- rows for the grid and the exports -------------------------------------------------

// Rows of either form, read one way: a ResultStore, or an array of row arrays
// (the table tab's pages, the import preview). { length, cell(r, c), row(r),
// set(r, c, v) }; row(r) of an array is the row itself.
export function rowSource(rows) {
  if (rows instanceof ResultStore) return rows;
  if (rows && !Array.isArray(rows) && typeof rows.cell === 'function') return rows;
  const all = Array.isArray(rows) ? rows : [];
  return {
    length: all.length,
    cell: (r, c) => {
      const row = all[r];
      return row == null ? undefined : row[c];
    },
    row: (r) => all[r],
    reader: (c) => (r) => {
      const row = all[r];
      return row == null ? undefined : row[c];
    },
    set: (r, c, v) => {
      if (Array.isArray(all[r])) all[r][c] = v;
    },
  };
}

export const isRows = (rows) => rows instanceof ResultStore || Array.isArray(rows);
export const rowCount = (rows) => (isRows(rows) ? rows.length : 0);

// --- the query answer kept by column -------------------------------------------------

// How a query's answer is taken into a ResultStore while it is decoded
// (bridge.js callInto): after each block the rows that are whole move from
// the answer's array into the store (the last may still continue in the
// next block), and at the end the answer's rows are the store. An answer
// without columns or rows is left as it came.
export function intoColumns() {
  let kept = null;
  const move = (answer, all) => {
    if (!answer || typeof answer !== 'object' || !Array.isArray(answer.rows)) return;
    if (!Array.isArray(answer.columns)) return;
    const rows = answer.rows;
    const upto = all ? rows.length : rows.length - 1;
    if (upto <= 0) return;
    if (!kept) kept = new ResultStore(answer.columns.length);
    kept.append(rows, 0, upto);
    const rest = rows.slice(upto);
    rows.length = 0;
    for (const r of rest) rows.push(r);
  };
  return {
    step: (answer) => move(answer, false),
    done: (answer) => {
      move(answer, true);
      if (
        answer &&
        typeof answer === 'object' &&
        Array.isArray(answer.rows) &&
        Array.isArray(answer.columns)
      ) {
        answer.rows = (kept || new ResultStore(answer.columns.length)).finish();
      }
      return answer;
    },
  };
}
