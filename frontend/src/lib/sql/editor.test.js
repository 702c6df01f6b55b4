import { describe, it, expect, vi, afterEach } from 'vitest';
import { MySQL, PostgreSQL, SQLite, StandardSQL } from '@codemirror/lang-sql';
import { formatterLanguage } from './dialect.js';
import { editorLanguage } from './editor-language.js';
import { completeSql } from './complete.js';
import { formatSql } from './format.js';
import { KEYWORDS, FUNCTIONS } from './words.js';

describe('dialect choice', () => {
  it.each([
    ['mysql', MySQL, 'mysql'],
    ['postgresql', PostgreSQL, 'postgresql'],
    ['sqlite', SQLite, 'sqlite'],
    ['mssql', StandardSQL, 'mysql'],
    ['oracle', StandardSQL, 'mysql'],
    ['', StandardSQL, 'mysql'],
    [undefined, StandardSQL, 'mysql'],
  ])('%j → editor language and formatter language', (dialect, language, formatter) => {
    expect(editorLanguage(dialect)).toBe(language);
    expect(formatterLanguage(dialect)).toBe(formatter);
  });
});

const schema = {
  databases: ['shop', 'selections', 'hr'],
  tables: { shop: ['orders', 'sellers'], hr: ['staff', 'selected_people'] },
  columns: {
    'shop.orders': ['id', { label: 'seller_id', type: 'int' }],
    'shop.sellers': ['id', 'name'],
    'hr.staff': ['id', 'selection_note'],
  },
};

describe('completion', () => {
  it('offers SELECT first for "sel", ahead of tables and columns starting with "sel"', () => {
    const r = completeSql('sel', false, schema);
    expect(r.from).toBe(0);
    // Shown in this order, not re-ranked by CodeMirror's own matcher.
    expect(r.filter).toBe(false);
    expect(r.options[0]).toEqual({ label: 'SELECT', type: 'keyword', boost: 10, apply: 'SELECT ' });
    expect(r.options.map((o) => [o.label, o.boost])).toEqual([
      ['SELECT', 10],
      ['seller_id', 3],
      ['selection_note', 3],
      ['sellers', 2],
      ['selected_people', 2],
      ['selections', 1],
    ]);
  });

  it('completes functions with their parentheses and keywords with a blank, in upper case', () => {
    const r = completeSql('SELECT co', false, schema, '', 100);
    expect(r.from).toBe(107);
    expect(r.options).toContainEqual({
      label: 'COUNT()',
      type: 'function',
      detail: 'function',
      boost: 9,
      apply: 'COUNT()',
    });
    expect(r.options).toContainEqual({
      label: 'CONCAT()',
      type: 'function',
      detail: 'function',
      boost: 9,
      apply: 'CONCAT()',
    });
    expect(r.options).toContainEqual({
      label: 'CONSTRAINT',
      type: 'keyword',
      boost: 10,
      apply: 'CONSTRAINT ',
    });
    // IF is both a keyword and a function: both are offered.
    const ifs = completeSql('if', false, schema).options.filter((o) => o.label.startsWith('IF'));
    expect(ifs.map((o) => o.label)).toEqual(['IF', 'IFNULL()', 'IF()']);
  });

  it('with a database set offers only its tables and columns, detail "table"', () => {
    const r = completeSql('s', false, schema, 'shop');
    const tables = r.options.filter((o) => o.type === 'class' && o.detail !== 'database');
    expect(tables).toEqual([{ label: 'sellers', type: 'class', detail: 'table', boost: 2 }]);
    const cols = r.options.filter((o) => o.type === 'property');
    expect(cols).toEqual([
      { label: 'seller_id', type: 'property', detail: 'orders.column', boost: 3 },
    ]);
    expect(r.options.some((o) => o.label === 'staff' || o.label === 'selection_note')).toBe(false);
    // Database names are still all offered.
    expect(r.options.filter((o) => o.detail === 'database').map((o) => o.label)).toEqual([
      'shop',
      'selections',
    ]);
  });

  it("without a database names each table's database in its detail", () => {
    const r = completeSql('s', false, schema);
    const tables = r.options.filter((o) => o.type === 'class' && o.detail !== 'database');
    expect(tables).toEqual([
      { label: 'sellers', type: 'class', detail: 'shop.table', boost: 2 },
      { label: 'staff', type: 'class', detail: 'hr.table', boost: 2 },
      { label: 'selected_people', type: 'class', detail: 'hr.table', boost: 2 },
    ]);
    expect(r.options.filter((o) => o.type === 'property').map((o) => [o.label, o.detail])).toEqual([
      ['seller_id', 'orders.column'],
      ['selection_note', 'staff.column'],
    ]);
  });

  it('matches names ignoring case', () => {
    const r = completeSql('SELL', false, {
      tables: { db: ['Sellers'] },
      columns: { 'db.Sellers': ['SellerName'] },
    });
    expect(r.options.filter((o) => o.type !== 'keyword').map((o) => o.label)).toEqual([
      'SellerName',
      'Sellers',
    ]);
  });

  it('offers everything for an empty prefix asked for explicitly', () => {
    const r = completeSql('SELECT * FROM ', true, schema, '', 0);
    expect(r.from).toBe(14);
    expect(r.options.map((o) => o.boost)).toEqual(
      [...r.options.map((o) => o.boost)].sort((a, b) => b - a),
    );
    expect(r.options.slice(0, 2).map((o) => o.label)).toEqual(['SELECT', 'FROM']);
    const count = (type, detail) =>
      r.options.filter((o) => o.type === type && (!detail || detail(o.detail))).length;
    expect(count('keyword')).toBe(KEYWORDS.length);
    expect(count('function')).toBe(FUNCTIONS.length);
    expect(count('class', (d) => d === 'database')).toBe(3);
    expect(count('class', (d) => d.endsWith('.table'))).toBe(4);
    expect(count('property')).toBe(6);
  });

  it('offers nothing for an empty prefix not asked for', () => {
    expect(completeSql('SELECT * FROM ', false, schema)).toBeNull();
    expect(completeSql('', false, schema)).toBeNull();
  });

  it('takes dots and quotes into the word, starting the completion at its beginning', () => {
    const r = completeSql('SELECT shop.or', false, schema);
    expect(r.from).toBe(7);
    expect(r.options).toEqual([]);
    expect(completeSql("x = 'se", false, schema).from).toBe(4);
  });

  it.each([
    // The word begins the table's name, its schema or the text put in.
    ['ord', ['public.orders', 'sales.orders']],
    ['sales.', ['sales.orders', 'sales.regions']],
    ['sales.r', ['sales.regions']],
    ['mix', ['public.MixedCase']],
    ['public."M', ['public.MixedCase']],
  ])('offers the tables of schemas by schema and name for %j', (word, labels) => {
    const pg = {
      tables: {
        fixture: [
          { label: 'public.orders', apply: 'public.orders' },
          { label: 'sales.orders', apply: 'sales.orders' },
          { label: 'sales.regions', apply: 'sales.regions' },
          { label: 'public.MixedCase', apply: 'public."MixedCase"' },
        ],
      },
      columns: {
        'fixture.sales.orders': [{ label: 'order_no', type: 'integer' }],
        'fixture.public.orders': [{ label: 'id', type: 'integer' }],
      },
    };
    const tables = completeSql('SELECT * FROM ' + word, false, pg, 'fixture').options.filter(
      (o) => o.type === 'class',
    );
    expect(tables.map((o) => o.label)).toEqual(labels);
    const mixed = tables.find((o) => o.label === 'public.MixedCase');
    if (mixed) expect(mixed.apply).toBe('public."MixedCase"');
    expect(tables.filter((o) => o.label !== 'public.MixedCase').every((o) => !('apply' in o))).toBe(
      true,
    );
    const cols = completeSql('order_', false, pg, 'fixture').options.filter(
      (o) => o.type === 'property',
    );
    expect(cols).toEqual([
      { label: 'order_no', type: 'property', detail: 'sales.orders.column', boost: 3 },
    ]);
  });

  it('copes with a missing or partial schema', () => {
    expect(completeSql('zz', false, undefined)).toEqual({ from: 0, options: [], filter: false });
    expect(completeSql('a', true, { databases: ['app'] }).options.at(-1)).toEqual({
      label: 'app',
      type: 'class',
      detail: 'database',
      boost: 1,
    });
  });
});

describe('formatting', () => {
  afterEach(() => vi.restoreAllMocks());

  it('formats with two-blank indentation, upper-case keywords and two blank lines between queries', () => {
    expect(formatSql('select a, b from t where x = 1; select 2', 'mysql')).toBe(
      'SELECT\n  a,\n  b\nFROM\n  t\nWHERE\n  x = 1;\n\n\nSELECT\n  2',
    );
  });

  it.each([
    // PostgreSQL casts only parse in the PostgreSQL language.
    ['postgresql', 'select $1::int', 'SELECT\n  $1::int'],
    // Square-bracket names parse in SQLite, not in MySQL.
    ['sqlite', 'select * from [t]', 'SELECT\n  *\nFROM\n  [t]'],
    ['mysql', 'select `a` from t limit 1', 'SELECT\n  `a`\nFROM\n  t\nLIMIT\n  1'],
    // Standard SQL and other dialects are formatted as MySQL.
    ['mssql', 'select `a` from t', 'SELECT\n  `a`\nFROM\n  t'],
  ])('formats in the language of %s', (dialect, text, expected) => {
    expect(formatSql(text, dialect)).toBe(expected);
  });

  it.each([
    ["SELECT 'unclosed", 'mysql'],
    ['select (( from', 'postgresql'],
    ['select $1::int', 'sqlite'],
    ['select * from [t]', 'mysql'],
  ])(
    'keeps %j unchanged when the %s formatter cannot parse it, and logs the error',
    (text, dialect) => {
      const log = vi.spyOn(console, 'error').mockImplementation(() => {});
      expect(formatSql(text, dialect)).toBe(text);
      expect(log).toHaveBeenCalledTimes(1);
      expect(log.mock.calls[0][0]).toBe('Format error:');
      expect(log.mock.calls[0][1]).toBeInstanceOf(Error);
    },
  );
});
