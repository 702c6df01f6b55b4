import { describe, it, expect } from 'vitest';
import { parseExact, stringifyExact, toWire } from './exact.js';

describe('64-bit integers in document text', () => {
  it.each([
    ['9007199254740993', 9007199254740993n],
    ['-9223372036854775808', -9223372036854775808n],
    ['9223372036854775807', 9223372036854775807n],
    // What a Number holds stays a Number; what an int64 cannot hold too.
    ['9007199254740991', 9007199254740991],
    ['12345678901234567890123', 12345678901234567890123],
    ['1e21', 1e21],
    ['12345678901234567.5', 12345678901234567.5],
  ])('%s reads as %o', (text, want) => expect(parseExact(text)).toBe(want));

  it('reads only numbers, never the digits of a text or a name', () => {
    const text =
      '{"a":"9007199254740993","9007199254740993":[9007199254740993,{"b":-9007199254740995}],' +
      '"c":"x\\"9007199254740993"}';
    expect(parseExact(text)).toEqual({
      a: '9007199254740993',
      '9007199254740993': [9007199254740993n, { b: -9007199254740995n }],
      c: 'x"9007199254740993',
    });
  });

  it('writes them back as their digits, in and out of indentation', () => {
    const doc = parseExact('{"_id":9007199254740993,"sub":{"n":[1,-9223372036854775808]},"s":"t"}');
    expect(stringifyExact(doc)).toBe(
      '{"_id":9007199254740993,"sub":{"n":[1,-9223372036854775808]},"s":"t"}',
    );
    expect(stringifyExact(doc, 2)).toBe(
      '{\n  "_id": 9007199254740993,\n  "sub": {\n    "n": [\n      1,\n' +
        '      -9223372036854775808\n    ]\n  },\n  "s": "t"\n}',
    );
    expect(parseExact(stringifyExact(doc, 2))).toEqual(doc);
  });

  it('sends them as $numberLong, everything else as it is', () => {
    const doc = JSON.parse('{"__proto__": 1}');
    Object.assign(doc, { a: [9007199254740993n, { b: 2n ** 62n }], n: 1.5, z: null });
    expect(JSON.stringify(toWire(doc))).toBe(
      '{"__proto__":1,"a":[{"$numberLong":"9007199254740993"},' +
        '{"b":{"$numberLong":"4611686018427387904"}}],"n":1.5,"z":null}',
    );
  });

  it('fails as JSON.parse does on a text that is not JSON', () => {
    let want;
    try {
      JSON.parse('{"n": 9007199254740993,}');
    } catch (err) {
      want = err.message;
    }
    expect(() => parseExact('{"n": 9007199254740993,}')).toThrow(want);
  });
});
