// The bytes of a text export as they travel in the save call's body: the
// file's text escaped as the inside of a JSON string (what
// JSON.stringify(text).slice(1, -1) writes) and encoded as UTF-8, made in
// pieces of about PIECE_BYTES. A result kept by column (lib/grid/store.js)
// is written column kind by column kind straight from its typed arrays and
// joined texts, so a million rows make a few hundred pieces and almost no
// other garbage; any other value goes through its text as the formats give
// it (cellText and friends in export-result.js).

export const PIECE_BYTES = 1 << 20;

const QUOTE = 34;
const BACKSLASH = 92;
const HEX = '0123456789abcdef';
// What JSON.stringify writes for the characters below 0x20.
const SHORT = { 8: 98, 9: 116, 10: 110, 12: 102, 13: 114 };

export class BodyWriter {
  constructor() {
    this.buf = new Uint8Array(PIECE_BYTES + (PIECE_BYTES >> 2));
    this.n = 0;
  }

  // Room for k more bytes.
  room(k) {
    if (this.n + k <= this.buf.length) return;
    const next = new Uint8Array(Math.max(this.buf.length * 2, this.n + k));
    next.set(this.buf.subarray(0, this.n));
    this.buf = next;
  }

  // The bytes so far when they make a piece (or when all is true and there
  // are any), and a fresh buffer for what follows; else null.
  take(all = false) {
    if (this.n < PIECE_BYTES && !(all && this.n > 0)) return null;
    const piece = this.buf.subarray(0, this.n);
    this.buf = new Uint8Array(PIECE_BYTES + (PIECE_BYTES >> 2));
    this.n = 0;
    return piece;
  }

  // Bytes that are already escaped (made by escapedBytes).
  bytes(b) {
    const k = b.length;
    this.room(k);
    if (k > 16) {
      this.buf.set(b, this.n);
      this.n += k;
      return;
    }
    const buf = this.buf;
    let n = this.n;
    for (let i = 0; i < k; i++) buf[n++] = b[i];
    this.n = n;
  }

  // Characters from..to of s, escaped and encoded.
  text(s, from = 0, to = s.length) {
    this.room(7 * (to - from));
    const buf = this.buf;
    let n = this.n;
    for (let i = from; i < to; i++) {
      const c = s.charCodeAt(i);
      if (c < 0x80) {
        if (c >= 0x20 && c !== QUOTE && c !== BACKSLASH) buf[n++] = c;
        else n = escapeAscii(buf, n, c);
      } else if (c < 0x800) {
        buf[n++] = 0xc0 | (c >> 6);
        buf[n++] = 0x80 | (c & 0x3f);
      } else if (c < 0xd800 || c > 0xdfff) {
        buf[n++] = 0xe0 | (c >> 12);
        buf[n++] = 0x80 | ((c >> 6) & 0x3f);
        buf[n++] = 0x80 | (c & 0x3f);
      } else {
        const d = i + 1 < to ? s.charCodeAt(i + 1) : 0;
        if (c <= 0xdbff && d >= 0xdc00 && d <= 0xdfff) {
          const p = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
          buf[n++] = 0xf0 | (p >> 18);
          buf[n++] = 0x80 | ((p >> 12) & 0x3f);
          buf[n++] = 0x80 | ((p >> 6) & 0x3f);
          buf[n++] = 0x80 | (p & 0x3f);
          i++;
        } else {
          // A lone surrogate: JSON.stringify writes it as \udxxx.
          n = escapeUnicode(buf, n, c);
        }
      }
    }
    this.n = n;
  }

  // Characters from..to of s, which are plain ASCII (32–126, neither a quote
  // nor a backslash): copied as they are.
  plain(s, from = 0, to = s.length) {
    this.room(to - from);
    const buf = this.buf;
    let n = this.n;
    for (let i = from; i < to; i++) buf[n++] = s.charCodeAt(i);
    this.n = n;
  }

  // A JavaScript number as String(v) writes it.
  number(v) {
    if (!Number.isSafeInteger(v)) {
      this.plain(String(v));
      return;
    }
    this.room(17);
    const buf = this.buf;
    if (v < 0) {
      buf[this.n++] = 45;
      v = -v;
    }
    if (v < 0x80000000) {
      // Integer arithmetic for the common case, two digits at a time.
      v |= 0;
      let len = 1;
      for (let t = v; t >= 10; t = (t / 10) | 0) len++;
      let p = this.n + len;
      this.n = p;
      while (v >= 100) {
        const q = (v / 100) | 0;
        const d = (v - q * 100) << 1;
        buf[--p] = PAIRS[d + 1];
        buf[--p] = PAIRS[d];
        v = q;
      }
      if (v >= 10) {
        buf[--p] = PAIRS[(v << 1) + 1];
        buf[--p] = PAIRS[v << 1];
      } else buf[--p] = 48 + v;
      return;
    }
    let len = 1;
    for (let t = v; t >= 10; t = Math.floor(t / 10)) len++;
    let p = this.n + len;
    this.n = p;
    do {
      buf[--p] = 48 + (v % 10);
      v = Math.floor(v / 10);
    } while (v > 0);
  }

  // Two digits of v (0 ≤ v < 100).
  two(v) {
    const d = v << 1;
    this.buf[this.n++] = PAIRS[d];
    this.buf[this.n++] = PAIRS[d + 1];
  }
}

// The two digits of 0 to 99, as ASCII.
const PAIRS = new Uint8Array(200);
for (let i = 0; i < 100; i++) {
  PAIRS[i << 1] = 48 + ((i / 10) | 0);
  PAIRS[(i << 1) + 1] = 48 + (i % 10);
}

function escapeAscii(buf, n, c) {
  buf[n++] = BACKSLASH;
  if (c === QUOTE || c === BACKSLASH) buf[n++] = c;
  else if (SHORT[c] !== undefined) buf[n++] = SHORT[c];
  else return escapeUnicode(buf, n - 1, c);
  return n;
}

function escapeUnicode(buf, n, c) {
  buf[n++] = BACKSLASH;
  buf[n++] = 117; // u
  for (let shift = 12; shift >= 0; shift -= 4) buf[n++] = HEX.charCodeAt((c >> shift) & 15);
  return n;
}

// A constant text, escaped and encoded once.
export function escapedBytes(s) {
  const w = new BodyWriter();
  w.text(s);
  return w.buf.slice(0, w.n);
}

// Does s hold only characters that plain() may copy?
export const isPlain = (s) => !/[^\x20\x21\x23-\x5b\x5d-\x7e]/.test(s);
