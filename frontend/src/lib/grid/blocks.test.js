import { describe, it, expect } from 'vitest';
import cases from './answer-cases.json';
import { BlockAnswer, decodeBlock } from './blocks.js';
import { ResultStore, CHUNK_ROWS, intoColumns as intoColumnsFromJson } from './store.js';
import { intoColumns } from './answer.js';
import { resultCsv, resultJson } from '../export/result.js';

// The table of answers is written by the back end's own writers
// (src/driver/column_writer_test.cpp): each answer's JSON text and its
// column blocks, in blocks of 8 rows.
const fromJson = (text) => intoColumnsFromJson().done(JSON.parse(text));
const fromBlocks = (lines) => {
  const answer = new BlockAnswer();
  for (const line of lines.split('\n')) if (line !== '') answer.take(line);
  return answer.done();
};

// A column with its typed arrays as Base64 (quicker to compare).
const shape = (col) => ({
  ...col,
  chunks: col.chunks.map((ch) =>
    Object.fromEntries(Object.entries(ch).map(([k, v]) => [k, ArrayBuffer.isView(v) ? b64(v) : v])),
  ),
});

// Everything the grid, the JSON viewer, the row edits and the exports read.
function expectSameKept(blocks, json) {
  expect(Object.keys(blocks)).toEqual(Object.keys(json));
  for (const key of Object.keys(json)) if (key !== 'rows') expect(blocks[key]).toEqual(json[key]);
  if (!(json.rows instanceof ResultStore)) {
    expect(blocks.rows).toEqual(json.rows);
    return;
  }
  const a = blocks.rows;
  const b = json.rows;
  expect(a).toBeInstanceOf(ResultStore);
  expect([a.length, a.width]).toEqual([b.length, b.width]);
  for (let c = 0; c < b.width; c++) {
    expect(a.columnKind(c)).toBe(b.columnKind(c));
    const ra = a.reader(c);
    const rb = b.reader(c);
    for (let r = 0; r < b.length; r++) {
      const x = a.cell(r, c);
      const y = b.cell(r, c);
      if (typeof y === 'object' && y !== null) expect(x).toEqual(y);
      else expect(Object.is(x, y), `row ${r} column ${c}: ${x} / ${y}`).toBe(true);
      expect(ra(r)).toEqual(rb(r));
    }
  }
  // The chunks themselves, as the exports read them by kind.
  expect(a.columns.map(shape)).toEqual(b.columns.map(shape));
  const cols = blocks.columns || [];
  expect(resultCsv(cols, a)).toBe(resultCsv(cols, b));
  expect(resultJson(cols, a)).toBe(resultJson(cols, b));
}

describe('an answer in column blocks is kept as its JSON answer is, cell for cell', () => {
  it.each(cases.map((c) => [c.name, c]))('%s', (_, c) => {
    expectSameKept(fromBlocks(c.blocks), fromJson(c.json));
  });

  it('holds every kind of cell the grid shows', () => {
    const every = fromBlocks(cases[0].blocks);
    const column = (name) => every.columns.findIndex((x) => x.name === name);
    const cells = (name) =>
      Array.from({ length: every.rows.length }, (_, r) => every.rows.cell(r, column(name)));
    expect(cells('big')).toContain('9007199254740993');
    expect(cells('decimal')).toContain('12345678901234.123453');
    expect(cells('mixed_decimal')).toEqual(
      expect.arrayContaining(['123456789012345678901234567890', 0.25]),
    );
    expect(cells('binary')).toEqual(expect.arrayContaining(['\\x00ff10', 'GIF89a', '\\x5c783431']));
    expect(cells('text')).toEqual(
      expect.arrayContaining([
        '',
        null,
        '\u{1F600} and \u{1D11E}',
        'bad \uFFFD\uFFFD bytes \uFFFD',
      ]),
    );
    expect(every.rows.columnKind(column('stamp'))).toBe('date');
    expect(cells('stamp')).toContain('1969-12-31T23:59:59.5-08:00');
    expect(cells('date')).toContain('0000-03-01');
    expect(every.rows.columnKind(column('not_stamp'))).toBe('text');
    expect(cells('not_stamp')).toContain('0001-01-01T00:00:00');
    expect(every.rows.columnKind(column('nulls'))).toBe('empty');
    expect(cells('tree')).toContainEqual({ a: [1, 2.5, 'x'], big: 9007199254740993 });
    // ±Infinity and NaN as the JSON answer has them (texts, or null).
    const special = new Set(cells('non_finite'));
    expect(special.has(1.5)).toBe(true);
    for (const v of special) expect([1.5, null, 'Infinity', '-Infinity', 'NaN']).toContain(v);
  });

  it('refuses an answer cut before its last block, and a block after it', () => {
    const lines = cases[0].blocks.split('\n').filter(Boolean);
    const cut = new BlockAnswer();
    for (const line of lines.slice(0, -1)) cut.take(line);
    expect(() => cut.done()).toThrow('the answer was cut off');
    const extra = new BlockAnswer();
    for (const line of lines) extra.take(line);
    expect(() => extra.take(lines[1])).toThrow();
    expect(() => new BlockAnswer().take('{"n":')).toThrow(SyntaxError);
  });
});

// Blocks made here, of shapes the back end does not write (a block across
// a chunk's end, row counts that are not a multiple of 8), read as the
// same rows given as arrays.
const b64 = (typed) =>
  Buffer.from(typed.buffer, typed.byteOffset, typed.byteLength).toString('base64');
function blockOf(rows, kinds) {
  const n = rows.length;
  const c = kinds.map((kind, col) => {
    const z = new Uint8Array((n + 7) >> 3);
    let nulls = false;
    rows.forEach((row, i) => {
      if (row[col] === null) {
        z[i >> 3] |= 1 << (i & 7);
        nulls = true;
      }
    });
    const entry = {};
    if (kind === 'n') {
      entry.k = 'n';
      entry.v = b64(Float64Array.from(rows, (row) => row[col] ?? 0));
    } else {
      const e = new Uint32Array(n);
      let t = '';
      rows.forEach((row, i) => {
        t += row[col] ?? '';
        e[i] = t.length;
      });
      Object.assign(entry, { k: 't', t, e: b64(e) });
    }
    if (nulls) entry.z = b64(z);
    return entry;
  });
  return JSON.stringify({ n, c });
}

describe('column blocks of any size and place', () => {
  it('fill chunks across their ends, and columns that change kind on the way', () => {
    const n = CHUNK_ROWS * 2 + 11;
    const rows = Array.from({ length: n }, (_, i) => [
      i % 9 === 0 ? null : i * 1.5,
      i % 7 === 0 ? null : `t${i} \u{1F600}`,
      i < CHUNK_ROWS + 5 ? null : `late ${i}`,
    ]);
    // Blocks of 1,000 rows and then of odd sizes, one across each chunk's end.
    const sizes = [];
    for (let at = 0; at < n;) {
      const size = Math.min(n - at, at < CHUNK_ROWS ? 1000 : 1237);
      sizes.push(size);
      at += size;
    }
    const answer = new BlockAnswer();
    answer.take(JSON.stringify({ columns: [{ name: 'a' }, { name: 'b' }, { name: 'c' }] }));
    let at = 0;
    for (const size of sizes) {
      answer.take(blockOf(rows.slice(at, at + size), ['n', 't', 't']));
      at += size;
    }
    answer.take(JSON.stringify({ rowsAffected: 0, duration: 1, isSelect: true }));
    const blocks = answer.done();
    const json = intoColumnsFromJson().done({
      columns: [{ name: 'a' }, { name: 'b' }, { name: 'c' }],
      rows: rows.map((r) => [...r]),
      rowsAffected: 0,
      duration: 1,
      isSelect: true,
    });
    expectSameKept(blocks, json);
  });

  it('take numbers among texts, and texts among numbers, as values of another kind', () => {
    const rows = Array.from({ length: 40 }, (_, i) => [i < 16 ? i : `x${i}`, i < 16 ? `y${i}` : i]);
    const answer = new BlockAnswer();
    answer.take('{"columns":[{"name":"a"},{"name":"b"}]}');
    for (let at = 0; at < 40; at += 8) {
      const part = rows.slice(at, at + 8);
      answer.take(blockOf(part, at < 16 ? ['n', 't'] : ['t', 'n']));
    }
    answer.take('{"rowsAffected":0,"duration":1,"isSelect":true}');
    const json = fromJson(
      JSON.stringify({
        columns: [{ name: 'a' }, { name: 'b' }],
        rows,
        rowsAffected: 0,
        duration: 1,
        isSelect: true,
      }),
    );
    expectSameKept(answer.done(), json);
  });
});

describe('a store filled elsewhere and handed over chunk by chunk', () => {
  it('reads the same as the one that was filled', () => {
    const n = CHUNK_ROWS + 300;
    const rows = Array.from({ length: n }, (_, i) => [i, `r${i}`, i % 3 ? null : { i }]);
    const filled = new ResultStore(3);
    const kept = new ResultStore(3);
    const handOver = (all) => {
      const { message, transfer } = filled.ship(all);
      kept.adopt(structuredClone(message, { transfer }));
    };
    for (let at = 0; at < n; at += 4000) {
      filled.append(rows, at, Math.min(n, at + 4000));
      handOver(false);
    }
    filled.finish();
    handOver(true);
    expect(kept.length).toBe(n);
    for (let r = 0; r < n; r += 997) expect(kept.row(r)).toEqual(rows[r]);
    expect(kept.row(n - 1)).toEqual(rows[n - 1]);
    expect(kept.columnKind(2)).toBe('any');
  });
});

describe('the query tab asks for column blocks', () => {
  it('and still keeps an answer that comes as JSON', () => {
    const into = intoColumns();
    expect(typeof into.columns).toBe('function');
    const answer = into.done({ columns: [{ name: 'a' }], rows: [[1], [2]], isSelect: true });
    expect(answer.rows).toBeInstanceOf(ResultStore);
    expect(answer.rows.cell(1, 0)).toBe(2);
    const sink = into.columns();
    for (const line of cases[0].blocks.split('\n')) if (line) sink.take(line);
    expect(sink.done().rows.length).toBe(48);
  });

  it('decodes a block once into typed arrays', () => {
    const block = decodeBlock(cases[0].blocks.split('\n')[0]);
    expect(block.c[0].v).toBeInstanceOf(Float64Array);
    expect(block.c[0].z).toBeInstanceOf(Uint8Array);
    expect(block.c[9].o).toBeInstanceOf(Int16Array);
    expect(block.c[7].e).toBeInstanceOf(Uint32Array);
  });
});
