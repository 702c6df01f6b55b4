import { describe, it, expect } from 'vitest';
import { ResultStore, CHUNK_ROWS, parseStamp, rowSource, rowCount, intoColumns } from './store.js';
import { readBlocks } from '../bridge.js';
import {
  resultCsv,
  resultCsvBody,
  resultJson,
  resultJsonBody,
  resultSheetRows,
} from '../export/result.js';
import { filterRows } from './rows.js';

const storeOf = (rows, width = rows[0] ? rows[0].length : 0) =>
  new ResultStore(width).append(rows).finish();
const readAll = (s) => Array.from({ length: s.length }, (_, r) => s.row(r));

describe('the columnar store keeps every value as it came', () => {
  it.each([
    ['integers and doubles', [1, -0, 2.5, 9007199254740991, -1e-7, 1e300], 'number'],
    ['booleans', [true, false, true], 'boolean'],
    ['texts', ['', 'a', 'é€ 🙂', 'line\nbreak', '\\x00ff', 'null'], 'text'],
    ['exact-text numbers', ['12345678901234567890', '0.10', '-3.14159265358979323846'], 'text'],
    [
      'date-times',
      ['2024-01-02T03:04:05Z', '1999-12-31T23:59:59.5+05:30', '2024-02-29T00:00:00.123456-08:00'],
      'date',
    ],
    ['dates', ['2024-02-29', '0001-01-01', '9999-12-31'], 'date'],
    ['date-times without an offset', ['2024-01-02T03:04:05', '2024-01-02T03:04:05.01'], 'date'],
    ['objects and arrays', [{ a: 1 }, [1, 'x'], { b: [null] }], 'any'],
    ['numbers and texts mixed', [1, 'x', 2], 'number'],
    ['date-times and texts mixed', ['2024-01-02T03:04:05Z', 'soon', '2024-01-02'], 'date'],
    ['texts and numbers mixed', ['a', 1, 'b', true], 'text'],
    ['dates and date-times mixed', ['2024-01-02', '2024-01-02T03:04:05Z'], 'date'],
    ['numbers and booleans mixed', [1, true], 'number'],
    ['an object first, then numbers', [{ a: 1 }, 1, 'x'], 'any'],
  ])('%s', (_, values, kind) => {
    const rows = [];
    for (const v of values) rows.push([v], [null]);
    const s = storeOf(rows, 1);
    expect(readAll(s)).toEqual(rows);
    for (let r = 0; r < rows.length; r++) expect(Object.is(s.cell(r, 0), rows[r][0])).toBe(true);
    expect(s.columnKind(0)).toBe(kind);
  });

  it('keeps the same object, and tells nulls from absent cells', () => {
    const obj = { deep: { x: [1, 2] } };
    const s = storeOf([[obj, null], [null], [1, 2]], 2);
    expect(s.cell(0, 0)).toBe(obj);
    expect(s.cell(0, 1)).toBeNull();
    expect(s.cell(1, 1)).toBeUndefined();
    expect(s.row(1)).toEqual([null, undefined]);
    expect(s.cell(9, 0)).toBeUndefined();
    expect(s.row(-1)).toBeUndefined();
  });

  it('reads the same across chunks, while filling and after, and with a value of another kind late', () => {
    const n = CHUNK_ROWS * 2 + 17;
    const rows = [];
    for (let i = 0; i < n; i++) {
      rows.push([
        i,
        i % 3 === 0 ? null : `t${i}`,
        i % 5 === 0 ? null : i % 2 === 0,
        `2024-01-01T00:00:${String(i % 60).padStart(2, '0')}.${(i % 9) + 1}Z`,
        i === n - 2 ? 'late text' : i,
        i < CHUNK_ROWS + 3 ? null : `x${i}`,
      ]);
    }
    const s = new ResultStore(6);
    // In blocks of uneven sizes, read between them.
    for (let at = 0; at < n;) {
      const to = Math.min(n, at + 7919);
      s.append(rows, at, to);
      expect(s.row(to - 1)).toEqual(rows[to - 1]);
      at = to;
    }
    s.finish();
    expect(s.length).toBe(n);
    for (const r of [0, 1, CHUNK_ROWS - 1, CHUNK_ROWS, CHUNK_ROWS + 3, n - 2, n - 1]) {
      expect(s.row(r)).toEqual(rows[r]);
    }
    const differ = [];
    const read = [0, 1, 2, 3, 4, 5].map((c) => s.reader(c));
    for (let r = 0; r < n; r++) {
      for (let c = 0; c < 6; c++) {
        if (!Object.is(s.cell(r, c), rows[r][c]) || !Object.is(read[c](r), rows[r][c])) {
          differ.push([r, c]);
        }
      }
    }
    expect(differ).toEqual([]);
    expect([0, 1, 2, 3, 4, 5].map((c) => s.columnKind(c))).toEqual([
      'number',
      'text',
      'boolean',
      'date',
      'number',
      'text',
    ]);
  });

  it('reads an edit that was saved, in any chunk and of any kind', () => {
    const s = storeOf([
      [1, 'a', '2024-01-01'],
      [2, 'b', null],
    ]);
    s.set(0, 1, 'changed');
    s.set(1, 0, '42');
    s.set(1, 2, null);
    s.set(5, 0, 'ignored');
    expect(readAll(s)).toEqual([
      [1, 'changed', '2024-01-01'],
      ['42', 'b', null],
    ]);
    expect([s.reader(1)(0), s.reader(0)(1), s.reader(2)(0), s.reader(0)(7)]).toEqual([
      'changed',
      '42',
      '2024-01-01',
      undefined,
    ]);
  });
});

describe('date-times kept as numbers', () => {
  it.each([
    '1970-01-01T00:00:00Z',
    '1969-12-31T23:59:59.999999Z',
    '2000-02-29T12:30:45.1+14:00',
    '2100-03-01T00:00:00-00:30',
    '1900-01-01',
    '2255-06-01T00:00:00Z',
  ])('%s reads back as itself', (text) => {
    expect(parseStamp(text)).not.toBeNull();
    const s = storeOf([[text], [null]], 1);
    expect(s.columnKind(0)).toBe('date');
    expect(s.cell(0, 0)).toBe(text);
  });

  it.each([
    ['a fraction ending in 0', '2024-01-01T00:00:00.10Z'],
    ['seven fraction digits', '2024-01-01T00:00:00.1234567Z'],
    ['an offset of -00:00', '2024-01-01T00:00:00-00:00'],
    ['an offset with seconds', '2024-01-01T00:00:00+01:00:30'],
    ['a space for the T', '2024-01-01 00:00:00'],
    ['February 30', '2024-02-30'],
    ['February 29 of 1900', '1900-02-29'],
    ['hour 24', '2024-01-01T24:00:00Z'],
    ['a leap second', '2024-06-30T23:59:60Z'],
    ['month 13', '2024-13-01'],
    ['a lower-case z', '2024-01-01T00:00:00z'],
    ['beyond microseconds in a double', '9999-12-31T23:59:59Z'],
    ['text after the date', '2024-01-01x'],
    ['a five-digit year', '12024-01-01'],
  ])('%s stays text', (_, text) => {
    expect(parseStamp(text)).toBeNull();
    const s = storeOf([[text], ['2024-01-01T00:00:00Z']], 1);
    expect(s.cell(0, 0)).toBe(text);
  });

  it('writes back every date of four centuries and times across a day', () => {
    const s = new ResultStore(2);
    const rows = [];
    for (let d = -40000; d < 100000; d += 37) {
      const date = new Date(d * 86400e3).toISOString().slice(0, 10);
      const t = new Date(d * 86400e3 + ((d * 7919) % 86400) * 1e3)
        .toISOString()
        .replace('.000Z', 'Z');
      rows.push([date, t]);
    }
    s.append(rows).finish();
    expect(readAll(s)).toEqual(rows);
    expect(s.columnKind(0)).toBe('date');
    expect(s.columnKind(1)).toBe('date');
  });
});

describe('a finished store holds no more than its rows need', () => {
  it('keeps one offset for date-times that share it, and reads each back, rows after finish too', () => {
    const n = CHUNK_ROWS + 100;
    const stamp = (i, zone) =>
      new Date(Date.UTC(2024, 0, 1) + i * 1000).toISOString().replace('.000Z', zone);
    // A column all in Z (nulls and a late text among them), one with a
    // second offset in its last rows, and a number column.
    const rows = Array.from({ length: n }, (_, i) => [
      i % 5 === 0 ? null : i === 70000 ? 'not a date' : stamp(i, 'Z'),
      stamp(i, i > n - 10 ? '+05:30' : '-08:00'),
      i,
    ]);
    const s = new ResultStore(3).append(rows).finish();
    expect(readAll(s)).toEqual(rows);
    const [zulu, mixed] = s.columns;
    expect(zulu.chunks.map((ch) => ch.offsets)).toEqual([null, null]);
    expect(mixed.chunks[0].offsets).toBeNull();
    expect(mixed.chunks[1].offsets).toHaveLength(100);
    // The last chunk's arrays are as long as its rows.
    for (const col of s.columns) {
      expect(col.chunks[1].values).toHaveLength(100);
      expect(col.chunks[1].nulls).toHaveLength(13);
    }
    // Rows added after finish go on from where they were, every offset kept.
    const more = [
      [stamp(1, 'Z'), stamp(2, '+01:00'), -1],
      [null, stamp(3, '-08:00'), -2],
    ];
    s.append(more).finish();
    expect(readAll(s)).toEqual([...rows, ...more]);
    expect(s.length).toBe(n + 2);
  });
});

describe('rows read one way', () => {
  it('reads arrays and stores alike', () => {
    const rows = [
      [1, 'a'],
      [2, null],
    ];
    for (const src of [rowSource(rows), rowSource(storeOf(rows))]) {
      expect(src.length).toBe(2);
      expect(src.cell(1, 0)).toBe(2);
      expect(src.row(0)).toEqual([1, 'a']);
      src.set(1, 1, 'b');
      expect(src.cell(1, 1)).toBe('b');
    }
    expect(rows[1][1]).toBe('b');
    expect(rowSource(null).length).toBe(0);
    expect([rowCount(rows), rowCount(storeOf(rows)), rowCount(undefined)]).toEqual([2, 2, 0]);
  });

  it('filters a store as it filters arrays', () => {
    const rows = [
      [1, 'Apple', '2024-01-01'],
      [2, null, '2023-05-06'],
      [3, 'pear', null],
    ];
    for (const needle of ['', 'p', '2024', 'zzz', '3']) {
      const a = filterRows(rows, needle);
      const b = filterRows(storeOf(rows), needle);
      expect(b.count).toBe(a.count);
      for (let i = 0; i < a.count; i++) expect(b.index(i)).toBe(a.index(i));
    }
  });

  it('exports a store byte for byte as the arrays it holds', () => {
    const columns = ['id', 'name', 'price', 'at', 'ok', 'doc', '1'].map((name) => ({ name }));
    const rows = [
      [1, 'plain', '12.50', '2024-01-02T03:04:05.5Z', true, { a: [1, 2] }, null],
      [2, 'with, "quotes"\nand lines', 3.25, null, false, null, 'x'],
      [9007199254740993n.toString(), '', -0, '2024-01-02', null, [1], 7],
    ];
    const s = storeOf(rows);
    expect(resultCsv(columns, s)).toBe(resultCsv(columns, rows));
    expect(resultJson(columns, s)).toBe(resultJson(columns, rows));
    expect(resultSheetRows(columns, s)).toEqual(resultSheetRows(columns, rows));
    expect(resultJson(columns, storeOf([], 7))).toBe('[]');
  });

  it('writes each kind of column straight from the store as the arrays write it', () => {
    // Kinds of columns, each with the values an export must write exactly:
    // the store writes them from its typed arrays and joined texts, the
    // arrays through each value's text.
    const numbers = [
      0,
      -0,
      7,
      -42,
      9007199254740991,
      -9007199254740991,
      9007199254740992,
      1e21,
      0.1,
      -2.5e-7,
      1 / 3,
      '12.50',
      NaN,
      Infinity,
      null,
    ];
    const texts = [
      'plain',
      'a,b',
      'say "hi"',
      'x\ny',
      'x\ry',
      'tab\there',
      '\u0001\u001f',
      'back\\slash',
      'é ü',
      '日本',
      '😀 face',
      'lone \ud800 high',
      'lone \udc00 low',
      '',
      ' ',
      null,
      5,
    ];
    const stamps = [
      '2024-01-02',
      '0999-12-31',
      '2024-01-02T03:04:05',
      '2024-01-02T03:04:05.1Z',
      '2024-01-02T03:04:05.123456+05:30',
      '1970-01-01T00:00:00.000001-03:00',
      '2024-02-29T23:59:59.99Z',
      null,
      'not a date',
    ];
    const dates = ['2024-01-02', '0001-01-01', null, '2024-01-02T03:04:05Z'];
    const booleans = [true, false, null, 'maybe'];
    const objects = [{ a: [1, { b: 'x\ny' }] }, [], null, 'text', 3];
    const columns = ['n', 't', 's', 'd', 'b', 'o', 'e'].map((name) => ({ name }));
    const rows = [];
    // Past one chunk, so that chunks holding only clean texts and chunks
    // holding others are both written.
    for (let r = 0; r < CHUNK_ROWS + 200; r++) {
      const dirty = r >= CHUNK_ROWS;
      rows.push([
        numbers[r % numbers.length],
        dirty ? texts[r % texts.length] : `name ${r}`,
        stamps[r % stamps.length],
        dates[r % dates.length],
        booleans[r % booleans.length],
        objects[r % objects.length],
        r,
      ]);
    }
    const s = storeOf(rows);
    expect(s.columnKind(0)).toBe('number');
    expect(s.columnKind(1)).toBe('text');
    expect(s.columnKind(2)).toBe('date');
    expect(s.columnKind(4)).toBe('boolean');
    // An edited column is written through its cells.
    s.set(3, 6, 'edited, "x"');
    rows[3][6] = 'edited, "x"';
    for (const [make, text] of [
      [resultCsvBody, resultCsv],
      [resultJsonBody, resultJson],
    ]) {
      const bytes = (rowsOrStore) =>
        Buffer.concat([...make(columns, rowsOrStore)].map((p) => Buffer.from(p)));
      expect(bytes(s).equals(bytes(rows))).toBe(true);
      expect(text(columns, s)).toBe(text(columns, rows));
    }
  });
});

describe('a query answer taken into columns while it is decoded', () => {
  // A body of blocks as the back end writes them: [spine, part] lines.
  const body = (lines) => {
    const bytes = new TextEncoder().encode(lines.map((l) => JSON.stringify(l) + '\n').join(''));
    let sent = false;
    return {
      read: async () => (sent ? { done: true } : ((sent = true), { value: bytes, done: false })),
    };
  };

  it('moves whole rows into the store block by block, a row cut between blocks too', async () => {
    const into = intoColumns();
    const steps = [];
    const spy = { step: (a) => (into.step(a), steps.push(a.rows.length)), done: into.done };
    const answer = await readBlocks(
      body([
        [[], { columns: [{ name: 'a' }, { name: 'b' }], rows: [[1, 'x'], [2, 'y'], [3]] }],
        [['rows', 0, 0], { rows: [['z'], [4, 'w']] }],
        [[0], { rowsAffected: 0, truncated: false }],
      ]),
      spy,
    );
    expect(steps).toEqual([1, 1, 1]);
    expect(answer.rows).toBeInstanceOf(ResultStore);
    expect(readAll(answer.rows)).toEqual([
      [1, 'x'],
      [2, 'y'],
      [3, 'z'],
      [4, 'w'],
    ]);
    expect(answer.truncated).toBe(false);
  });

  it('leaves an answer without rows or columns as it came', () => {
    const into = intoColumns();
    expect(into.done(null)).toBeNull();
    expect(into.done({ rowsAffected: 3 })).toEqual({ rowsAffected: 3 });
    expect(intoColumns().done({ columns: [], rows: [] }).rows).toBeInstanceOf(ResultStore);
    expect(intoColumns().done({ columns: null, rows: [] })).toEqual({ columns: null, rows: [] });
  });
});
