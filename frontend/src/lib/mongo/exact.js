// Documents as JSON text with their 64-bit integers kept exact. The driver
// writes an int64 as its decimal digits, which JSON.parse would round beyond
// 2^53 (9007199254740993 read as …992). Here an integer literal that a Number
// cannot hold and an int64 can reads as a BigInt, is written back as its
// digits, and goes to the back end as {"$numberLong": "<digits>"}, which the
// driver reads as that int64. Everything else is JSON as JSON.parse and
// JSON.stringify have it.

const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;
// An integer beyond 2^53 has at least 16 digits: texts without such a run
// are read by JSON.parse alone.
const LONG_DIGITS = /\d{16}/;
const NUMBER_CHAR = /[0-9.eE+-]/;

// A mark no text from elsewhere can hold: a private-use character and a
// random part, new on every load of the page.
const MARK = '\uE000' + Math.random().toString(36).slice(2) + ':';
const MARKED = new RegExp(`"${MARK}(-?\\d+)"`, 'g');

const isBig = (token) =>
  /^-?\d+$/.test(token) &&
  !Number.isSafeInteger(Number(token)) &&
  BigInt(token) >= INT64_MIN &&
  BigInt(token) <= INT64_MAX;

// text read as JSON; throws JSON.parse's message for a text that is not JSON.
export function parseExact(text) {
  const plain = JSON.parse(text);
  if (!LONG_DIGITS.test(text)) return plain;
  let marked = '';
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      for (i++; i < text.length && text[i] !== '"'; i++) if (text[i] === '\\') i++;
    } else if (c === '-' || (c >= '0' && c <= '9')) {
      let end = i + 1;
      while (end < text.length && NUMBER_CHAR.test(text[end])) end++;
      const token = text.slice(i, end);
      if (isBig(token)) {
        marked += text.slice(from, i) + JSON.stringify(MARK + token);
        from = end;
      }
      i = end - 1;
    }
  }
  if (from === 0) return plain;
  marked += text.slice(from);
  return JSON.parse(marked, (key, value) =>
    typeof value === 'string' && value.startsWith(MARK) ? BigInt(value.slice(MARK.length)) : value,
  );
}

// value as JSON text (indented by indent when given), a BigInt as its digits.
export function stringifyExact(value, indent) {
  let big = false;
  const text = JSON.stringify(
    value,
    (key, v) => {
      if (typeof v !== 'bigint') return v;
      big = true;
      return MARK + v.toString();
    },
    indent,
  );
  return big ? text.replace(MARKED, '$1') : text;
}

// value as the back end takes it: each BigInt as {"$numberLong": "<digits>"}.
export function toWire(value) {
  if (typeof value === 'bigint') return { $numberLong: value.toString() };
  if (Array.isArray(value)) return value.map(toWire);
  if (value !== null && typeof value === 'object')
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, toWire(v)]));
  return value;
}
