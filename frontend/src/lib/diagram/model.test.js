// @vitest-environment node
import { describe, it, expect } from 'vitest';
import {
  buildBoxes,
  buildRelations,
  diagramCount,
  dictionaryCount,
  shortType,
  columnMark,
  manySchemas,
} from './model.js';
import { diagramSvg, escapeXml } from './svg.js';
import { diagramColors } from './colors.js';
import { placeBoxes } from './geometry.js';

const t = (name, schema) => (schema ? { name, schema } : { name });
const entry = (
  table,
  columns = [{ name: 'id', type: 'int', primaryKey: true }],
  foreignKeys = [],
) => ({
  table,
  structure: { columns, foreignKeys, indexes: [] },
  error: '',
});
const fk = (column, referencedTable, referencedColumn = 'id') => ({
  name: 'fk_' + column,
  column,
  referencedTable,
  referencedColumn,
});

describe('boxes and relations', () => {
  it('draws nothing for a key to an unlisted table', () => {
    const boxes = buildBoxes([
      entry(t('orders'), [{ name: 'cid', type: 'int' }], [fk('cid', 'customers')]),
    ]);
    const rel = buildRelations(boxes);
    expect(rel).toEqual([]);
    expect(diagramCount(boxes.length, rel.length)).toBe('(1 table, 0 relations)');
  });
  it.each([
    [0, 0, '(0 tables, 0 relations)'],
    [2, 1, '(2 tables, 1 relation)'],
    [1, 3, '(1 table, 3 relations)'],
  ])('counts %i tables and %i relations', (n, m, text) => {
    expect(diagramCount(n, m)).toBe(text);
  });
  it('counts tables for the dictionary', () => {
    expect([0, 1, 2].map(dictionaryCount)).toEqual(['(0 tables)', '(1 table)', '(2 tables)']);
  });
  it('leaves out tables whose structure failed', () => {
    const boxes = buildBoxes([
      entry(t('a')),
      { table: t('b'), structure: null, error: 'no' },
      entry(t('c')),
    ]);
    expect(boxes.map((b) => [b.index, b.name])).toEqual([
      [0, 'a'],
      [1, 'c'],
    ]);
  });
  it('names boxes schema.table when the tables span schemas, and resolves keys in their own schema', () => {
    const entries = [
      entry(t('customers', 'public')),
      entry(
        t('orders', 'public'),
        [{ name: 'customer', type: 'int' }],
        [fk('customer', 'customers')],
      ),
      entry(t('customers', 'sales')),
      entry(
        t('orders', 'sales'),
        [{ name: 'customer', type: 'int' }],
        [fk('customer', 'customers')],
      ),
      entry(
        t('notes', 'audit'),
        [{ name: 'customer', type: 'int' }],
        [fk('customer', 'customers')],
      ),
      entry(t('lines', 'audit'), [{ name: 'o', type: 'int' }], [fk('o', 'only')]),
      entry(t('only', 'sales')),
    ];
    expect(manySchemas(entries.map((e) => e.table))).toBe(true);
    const boxes = buildBoxes(entries);
    expect(boxes.map((b) => b.name)).toEqual([
      'public.customers',
      'public.orders',
      'sales.customers',
      'sales.orders',
      'audit.notes',
      'audit.lines',
      'sales.only',
    ]);
    // audit.notes has two candidates in other schemas: no curve.
    expect(buildRelations(boxes).map((r) => [r.from.name, r.to.name])).toEqual([
      ['public.orders', 'public.customers'],
      ['sales.orders', 'sales.customers'],
      ['audit.lines', 'sales.only'],
    ]);
  });
  it('keeps bare names in one schema and takes tables named like Object members', () => {
    const entries = [
      entry(t('__proto__', 'public')),
      entry(t('constructor', 'public'), [{ name: 'p', type: 'int' }], [fk('p', '__proto__')]),
      entry(t('toString', 'public'), [{ name: 'c', type: 'int' }], [fk('c', 'hasOwnProperty')]),
    ];
    const boxes = buildBoxes(entries);
    expect(boxes.map((b) => b.name)).toEqual(['__proto__', 'constructor', 'toString']);
    expect(
      buildRelations(boxes).map((r) => [r.from.name, r.fromColumn, r.to.name, r.toColumn]),
    ).toEqual([['constructor', 'p', '__proto__', 'id']]);
    placeBoxes(boxes, new Map([['__proto__', { x: 9, y: 9 }]]));
    expect(boxes[0]).toMatchObject({ x: 9, y: 9 });
  });
  it.each([
    [{ name: 'id', primaryKey: true }, '🔑'],
    [{ name: 'cid', primaryKey: true }, '🔑'],
    [{ name: 'cid' }, '🔗'],
    [{ name: 'x' }, ''],
  ])('marks %o with %s', (c, mark) => {
    expect(columnMark(c, new Set(['cid']))).toBe(mark);
  });
  it.each([
    ['int', 'int'],
    ['varchar(255)', 'varchar(255)'],
    ['x'.repeat(15), 'x'.repeat(15)],
    ['timestamp with time zone', 'timestamp with …'],
  ])('shortens %s on screen', (type, shown) => {
    expect(shortType(type)).toBe(shown);
  });
});

describe('SVG', () => {
  it.each([
    ['a<b', 'a&lt;b'],
    ['x & "y" > z', 'x &amp; &quot;y&quot; &gt; z'],
    ["it's", "it's"],
    ['bell\u0007\uFFFE tab\t', 'bell tab\t'],
    ['lone \uD800 pair 😀', 'lone  pair 😀'],
    ['Κύριος Ёж', 'Κύριος Ёж'],
  ])('escapes %j', (s, want) => {
    expect(escapeXml(s)).toBe(want);
  });
  it('holds the boxes grown by 50, the curves and the full types', () => {
    const entries = [
      entry(
        t('a<b'),
        [
          { name: 'id', type: 'int', primaryKey: true },
          { name: 'ref', type: 'timestamp with time zone' },
        ],
        [fk('ref', 'c')],
      ),
      entry(t('c')),
    ];
    const boxes = placeBoxes(buildBoxes(entries), null);
    const { text, width, height } = diagramSvg(
      boxes,
      buildRelations(boxes),
      diagramColors('light'),
    );
    expect([width, height]).toEqual([560, 184]);
    expect(text).toContain('viewBox="0 0 560 184"');
    expect(text).toContain('fill="#dde2ea"');
    expect(text).toContain('>a&lt;b</text>');
    expect(text).not.toContain('a<b');
    expect(text).toContain('>timestamp with time zone</text>');
    expect(text).toContain('d="M 271 92 C 300.5 92, 300.5 82, 330 82"');
    expect(text).toContain('>🔑</text>');
    expect(text).toContain('>🔗</text>');
  });
});
