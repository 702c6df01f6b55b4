// A query's answer in column blocks (src/driver/column_writer.h has the
// form): each block is one line of JSON holding its rows' cells as one entry
// per column, numbers, truths and date-times as Base64 of typed values,
// texts as one joined text with the end of each. decodeBlock turns a block's
// text into typed arrays; BlockAnswer adds the blocks to a ResultStore
// (appendBlock) and gives the answer as the JSON answer's decoding does:
// { columns, rows, rowsAffected, duration, error?, isSelect, truncated?,
// truncatedAt? }, rows being the ResultStore, or null without rows.
import { ResultStore } from './store.js';

const base64 =
  typeof Uint8Array.fromBase64 === 'function'
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => {
        const bytes = atob(text);
        const out = new Uint8Array(bytes.length);
        for (let i = 0; i < bytes.length; i++) out[i] = bytes.charCodeAt(i);
        return out;
      };

const typed = (Type, text) => {
  const bytes = base64(text);
  return new Type(bytes.buffer, bytes.byteOffset, bytes.byteLength / Type.BYTES_PER_ELEMENT);
};

// One column's entry of a block, decoded: null (every cell null), or
// { k, v, z, f, o, t, e } with v, z, o and e as typed arrays (z null when no
// cell is null); a "j" entry's v stays the array of its cells.
export function decodeEntry(entry) {
  if (entry === null) return null;
  const z = entry.z ? base64(entry.z) : null;
  switch (entry.k) {
    case 'n':
      return { k: 'n', v: typed(Float64Array, entry.v), z };
    case 'b':
      return { k: 'b', v: base64(entry.v), z };
    case 'd':
      return {
        k: 'd',
        f: entry.f,
        v: typed(Float64Array, entry.v),
        o: typed(Int16Array, entry.o),
        z,
      };
    case 't':
      return { k: 't', t: entry.t, e: typed(Uint32Array, entry.e), z };
    default:
      return { k: 'j', v: entry.v, z: null };
  }
}

// One block's text, parsed, its entries decoded.
export function decodeBlock(text) {
  const block = JSON.parse(text);
  if (!block || typeof block !== 'object') throw new SyntaxError('not a block of the answer');
  if (Array.isArray(block.c)) block.c = block.c.map(decodeEntry);
  return block;
}

const NOT_FIELDS = new Set(['columns', 'n', 'c']);

// The answer of the blocks given to take, in order. store: where the rows go
// (a ResultStore is made for them when none is given).
export class BlockAnswer {
  constructor(store = null) {
    this.columns = undefined;
    this.store = store;
    this.fields = null;
  }

  // Adds one block, its text or decodeBlock's object.
  take(block) {
    const b = typeof block === 'string' ? decodeBlock(block) : block;
    if (this.fields) throw new SyntaxError('a block after the end of the answer');
    if ('columns' in b) this.columns = b.columns;
    if (typeof b.n === 'number' && b.n > 0) {
      if (!this.store) this.store = new ResultStore(b.c.length);
      this.store.appendBlock(b.n, b.c);
    }
    if ('isSelect' in b) {
      const fields = {};
      for (const key of Object.keys(b)) if (!NOT_FIELDS.has(key)) fields[key] = b[key];
      this.fields = fields;
    }
    return this;
  }

  // Whether the last block has come.
  get complete() {
    return this.fields !== null;
  }

  // The answer; throws when the blocks stopped before the last.
  done() {
    if (!this.fields || this.columns === undefined) throw new SyntaxError('the answer was cut off');
    const store = this.store ? this.store.finish() : null;
    let rows = store;
    // Rows without columns stay row arrays, as the JSON answer's.
    if (store && !Array.isArray(this.columns)) {
      rows = Array.from({ length: store.length }, (_, r) => store.row(r));
    }
    return { columns: this.columns, rows, ...this.fields };
  }
}
