import { describe, it, expect } from 'vitest';
import {
  toPascalCase,
  toSnakeCase,
  toCamelCase,
  compactStamp,
  localTimePart,
  safeIdentifier,
  isNumericDefault,
  numberLiteral,
  lengthOf,
} from './naming.js';
import { phpString, pythonString, rubyString, rubySymbol, jsString, jsonString } from './escape.js';
import { archiveNames, toBase64 } from './zip.js';

process.env.TZ = 'Europe/Berlin';

describe('naming helpers', () => {
  it.each([
    [toPascalCase, 'order_items', 'OrderItems'],
    [toPascalCase, 'userId', 'Userid'],
    [toPascalCase, 'a - b__c d', 'ABCD'],
    [toSnakeCase, 'orderItems', 'order_items'],
    [toSnakeCase, 'Order Items', 'order_items'],
    [toSnakeCase, 'HTTPServer', 'httpserver'],
    [toCamelCase, 'order_items', 'orderItems'],
    [toCamelCase, 'user_ID', 'userId'],
  ])('%o(%s) is %s', (fn, input, want) => {
    expect(fn(input)).toBe(want);
  });

  it('stamps a moment in UTC, and Laravel/Yii time parts in local time plus i', () => {
    const t = Date.parse('2026-03-01T13:05:10.123Z');
    expect(compactStamp(t)).toBe('20260301130510');
    expect([0, 1, 2].map((i) => localTimePart(t + i * 1000, i))).toEqual([
      '140510',
      '140512',
      '140514',
    ]);
    expect(localTimePart(Date.parse('2026-03-01T13:05:59Z'), 1)).toBe('140560');
  });

  it.each([
    ['order_id', 'order_id'],
    ['note\nimport os', 'noteimportos'],
    ['2nd', '_2nd'],
    ['class', '_class'],
    ['', '_'],
  ])('identifier of %j is %s', (name, want) => {
    expect(safeIdentifier(name, new Set(['class']))).toBe(want);
  });

  it.each([
    ['0', true, '0'],
    ['-1.5e3', true, '-1.5e3'],
    ['0x1F', true, '0x1F'],
    ['  ', true, '0'],
    ['.5', true, '0.5'],
    [' 7\n', true, '7'],
    ['Infinity', false, null],
    ['1_000', false, null],
    ['abc', false, null],
  ])('default %j numeric %s, written %s', (v, numeric, lit) => {
    expect(isNumericDefault(v)).toBe(numeric);
    if (numeric) expect(numberLiteral(v)).toBe(lit);
  });

  it('reads (n) only from digits in parentheses', () => {
    expect(lengthOf('varchar(100)')).toBe('100');
    expect(lengthOf('varchar(foo)')).toBe(null);
  });
});

describe('string literals', () => {
  it.each([
    [phpString, "it's \\", "'it\\'s \\\\'"],
    [phpString, 'a\n$b"', '"a\\n\\$b\\""'],
    [pythonString, "it's\n\\", "'it\\'s\\n\\\\'"],
    [rubyString, "it's", "'it\\'s'"],
    [rubyString, 'a\n#{x}"', '"a\\n\\#{x}\\""'],
    [rubySymbol, 'order_id', ':order_id'],
    [rubySymbol, 'a b#{x}', ':"a b\\#{x}"'],
    [jsString, "it's\u2028", "'it\\'s\\u2028'"],
    [jsonString, 'a"\n\u2029', '"a\\"\\n\\u2029"'],
  ])('%o(%j) is %s', (fn, input, want) => {
    expect(fn(input)).toBe(want);
  });
});

describe('archive names', () => {
  it('keep only safe characters, never start with a dot, and number repeats', () => {
    expect(
      archiveNames(['models.py', '../../etc/x.rb', '.env', 'AB.cs', 'AB.cs', 'a/b', '']),
    ).toEqual(['models.py', 'etcx.rb', 'env', 'AB.cs', 'AB_2.cs', 'ab', 'file']);
  });
});

describe('the archive as Base64', () => {
  it('is the Base64 of its bytes for every length of the last group', () => {
    const bytes = Uint8Array.from({ length: 300 }, (_, i) => (i * 151 + 7) & 255);
    for (const n of [0, 1, 2, 3, 4, 5, 299, 300]) {
      const part = bytes.subarray(0, n);
      expect(toBase64(part)).toBe(Buffer.from(part).toString('base64'));
    }
  });
});
