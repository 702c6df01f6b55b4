import { describe, it, expect, vi, afterEach } from 'vitest';
import en from '../i18n/en.js';
import {
  FILTER_MODES,
  takesValue,
  pageStatement,
  filterCondition,
  nextSort,
  pageSizeFrom,
  statusLine,
  rowsText,
  debounce,
} from './page.js';
import { inputKind, inputType, toInput, fromInput } from './inputs.js';
import { structureSections, extraText, createTextDialect } from './structure.js';
import { typeSuggestions, referentialActions } from '../sql/dialect.js';
import {
  matchingTypes,
  actionChoices,
  newColumn,
  newIndex,
  newForeignKey,
  newTrigger,
  designFromStructure,
  removeColumn,
  moveEntry,
  toggleIndexColumn,
  validateDesign,
  tableDefinition,
  appliedMessage,
} from './builder.js';

const t = (key) => en[key] ?? key;

describe('the page statement', () => {
  const base = { database: 'shop', schema: '', table: 'orders', offset: 0, size: 25 };
  it.each([
    [
      'postgresql',
      { schema: 'sales', offset: 50 },
      'SELECT * FROM "sales"."orders" LIMIT 25 OFFSET 50',
    ],
    ['postgresql', {}, 'SELECT * FROM "public"."orders" LIMIT 25 OFFSET 0'],
    [
      'mssql',
      { schema: 'sales' },
      'SELECT * FROM "shop"."sales"."orders" ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 25 ROWS ONLY',
    ],
    [
      'mssql',
      {},
      'SELECT * FROM "shop"."dbo"."orders" ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 25 ROWS ONLY',
    ],
    [
      'mssql',
      { sort: { column: 'id', direction: 'DESC' }, offset: 25 },
      'SELECT * FROM "shop"."dbo"."orders" ORDER BY "id" DESC OFFSET 25 ROWS FETCH NEXT 25 ROWS ONLY',
    ],
    [
      'oracle',
      { database: 'SCOTT' },
      'SELECT * FROM "SCOTT"."orders" OFFSET 0 ROWS FETCH NEXT 25 ROWS ONLY',
    ],
    [
      'oracle',
      { schema: 'HR' },
      'SELECT * FROM "HR"."orders" OFFSET 0 ROWS FETCH NEXT 25 ROWS ONLY',
    ],
    [
      'sqlite',
      { table: 'Track', size: 100, offset: 3000 },
      'SELECT * FROM "Track" LIMIT 100 OFFSET 3000',
    ],
    [
      'mysql',
      { sort: { column: 'total', direction: 'ASC' } },
      'SELECT * FROM `shop`.`orders` ORDER BY `total` ASC LIMIT 25 OFFSET 0',
    ],
    ['mariadb', { table: 'we`ird' }, 'SELECT * FROM `shop`.`we``ird` LIMIT 25 OFFSET 0'],
  ])('%s %o', (type, fields, want) =>
    expect(pageStatement({ ...base, type, ...fields })).toBe(want),
  );

  const where = (type, ...filters) =>
    pageStatement({ ...base, type, filters })
      .replace(/^.* WHERE /, '')
      .replace(/ (ORDER BY|LIMIT|OFFSET) .*$/, '');
  const f = (column, mode, value = '') => ({ column, mode, value });
  it.each([
    ['postgresql', [f('name', 'contains', "O'Brien")], `"name" LIKE '%O''Brien%'`],
    ['mysql', [f('name', 'contains', "O'Brien")], "`name` LIKE '%O''Brien%'"],
    ['mysql', [f('path', 'contains', '\\temp\\')], "`path` LIKE '%\\\\\\\\temp\\\\\\\\%'"],
    ['mysql', [f('path', 'equals', 'C:\\temp\\x')], "`path` = 'C:\\\\temp\\\\x'"],
    ['mysql', [f('name', 'equals', "x\\' OR 1=1 -- ")], "`name` = 'x\\\\'' OR 1=1 --'"],
    ['postgresql', [f('path', 'contains', '\\temp\\')], `"path" LIKE '%\\\\temp\\\\%'`],
    ['postgresql', [f('path', 'equals', 'C:\\temp')], `"path" = 'C:\\temp'`],
    ['sqlite', [f('path', 'contains', '\\t')], `"path" LIKE '%\\t%'`],
    ['mssql', [f('name', 'contains', '[a]_%')], `"name" LIKE N'%[[]a]_%%'`],
    ['mssql', [f('name', 'equals', 'Zoë')], `"name" = N'Zoë'`],
    [
      'mysql',
      [f('a', 'not_equals', '1'), f('b', 'starts_with', 'x'), f('c', 'ends_with', 'y')],
      "`a` != '1' AND `b` LIKE 'x%' AND `c` LIKE '%y'",
    ],
    ['mysql', [f('a', 'greater_than', ' 5 '), f('b', 'less_than', '9')], "`a` > '5' AND `b` < '9'"],
    ['sqlite', [f('a', 'is_null'), f('b', 'is_not_null')], '"a" IS NULL AND "b" IS NOT NULL'],
    [
      'sqlite',
      [f('a', 'is_empty'), f('b', 'is_not_empty')],
      `("a" IS NULL OR "a" = '') AND ("b" IS NOT NULL AND "b" != '')`,
    ],
  ])('%s filters %o', (type, filters, want) => expect(where(type, ...filters)).toBe(want));

  it('an "equals" with a blank value adds no condition', () => {
    expect(filterCondition('mysql', f('a', 'equals', '   '))).toBeNull();
    expect(pageStatement({ ...base, type: 'mysql', filters: [f('a', 'equals', ' ')] })).toBe(
      'SELECT * FROM `shop`.`orders` LIMIT 25 OFFSET 0',
    );
  });

  it('lists the modes in order; the last four take no value', () => {
    expect(FILTER_MODES.map((m) => m.label)).toEqual([
      'Contains',
      '= Equals',
      '≠ Not Equals',
      'Starts with',
      'Ends with',
      '> Greater than',
      '< Less than',
      'Is NULL',
      'Not NULL',
      'Is empty',
      'Not empty',
    ]);
    expect(FILTER_MODES.filter((m) => !takesValue(m.value)).map((m) => m.value)).toEqual([
      'is_null',
      'is_not_null',
      'is_empty',
      'is_not_empty',
    ]);
  });

  it('sorts ascending, then descending, then not at all; another column starts over', () => {
    let s = nextSort(null, 'a');
    expect(s).toEqual({ column: 'a', direction: 'ASC' });
    s = nextSort(s, 'a');
    expect(s).toEqual({ column: 'a', direction: 'DESC' });
    expect(nextSort(s, 'a')).toBeNull();
    expect(nextSort(s, 'b')).toEqual({ column: 'b', direction: 'ASC' });
  });

  it.each([
    ['100', 100],
    [' 50 ', 50],
    ['0', 25],
    ['-3', 25],
    ['abc', 25],
    ['12abc', 25],
    [null, 25],
  ])('page size from setting %j is %i', (setting, want) =>
    expect(pageSizeFrom(setting)).toBe(want),
  );

  it('writes the status line', () => {
    expect(statusLine(t, { count: 25, page: 0, size: 25, keys: ['id'] })).toBe(
      '25 rows (Page 1, offset 0) · PK: id',
    );
    expect(statusLine(t, { count: 503, page: 3, size: 1000, keys: ['a', 'b'] })).toBe(
      '503 rows (Page 4, offset 3000) · PK: a, b',
    );
    expect(statusLine(t, { count: 0, page: 1, size: 25, keys: [] })).toBe(
      '0 rows (Page 2, offset 25) · no PK (read-only)',
    );
    expect([rowsText(1), rowsText(2)]).toEqual(['1 row', '2 rows']);
  });
});

describe('the filter debounce', () => {
  afterEach(() => vi.useRealTimers());
  it('reloads once, 200 ms after the last change; now() at once', () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const d = debounce(fn, 200);
    d.soon();
    vi.advanceTimersByTime(150);
    d.soon();
    vi.advanceTimersByTime(199);
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(fn).toHaveBeenCalledTimes(1);
    d.soon();
    d.now();
    expect(fn).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(500);
    expect(fn).toHaveBeenCalledTimes(2);
  });
});

describe('date and time inputs', () => {
  it.each([
    ['DATETIME', 'datetime', 'datetime-local'],
    ['timestamp with time zone', 'datetime', 'datetime-local'],
    ['DATE', 'date', 'date'],
    ['TIME', 'time', 'time'],
    ['TIMETZ', 'time', 'time'],
    ['VARCHAR', 'text', 'text'],
    ['', 'text', 'text'],
  ])('%s is a %s input', (type, kind, html) => {
    expect(inputKind(type)).toBe(kind);
    expect(inputType(kind)).toBe(html);
  });

  it.each([
    ['datetime', '2009-01-01 00:00:00', '2009-01-01T00:00'],
    ['datetime', '2024-05-06T07:08:09.5Z', '2024-05-06T07:08'],
    ['date', '2024-05-06 07:08:00', '2024-05-06'],
    ['time', '07:08:09', '07:08'],
    ['text', 'a b', 'a b'],
    ['datetime', null, ''],
  ])('%s shows %j as %j', (kind, value, want) => expect(toInput(kind, value)).toBe(want));

  it.each([
    ['datetime', '2024-05-06T07:08', '2024-05-06 07:08:00'],
    ['datetime', '2024-05-06T07:08:09', '2024-05-06 07:08:09'],
    ['date', '2024-05-06', '2024-05-06'],
    ['time', '07:08', '07:08'],
    ['date', '', null],
    ['text', '', ''],
  ])('%s gives back %j as %j', (kind, text, want) => expect(fromInput(kind, text)).toBe(want));
});

describe('the structure tab', () => {
  const all = ['sql', 'foreign_keys', 'triggers'];
  it.each([
    ['mysql', all, 'columns indexes foreignKeys triggers create'],
    ['sqlite', ['sql', 'views'], 'columns indexes create'],
    ['mongodb', ['documents', 'collections'], 'columns'],
    ['redis', ['key_value', 'triggers'], 'columns triggers'],
  ])('%s %o', (type, features, want) =>
    expect(
      structureSections(type, features)
        .map((s) => s.key)
        .join(' '),
    ).toBe(want),
  );

  it('shows extra before comment, and highlights MariaDB as standard SQL', () => {
    expect(extraText({ extra: 'auto_increment', comment: 'c' })).toBe('auto_increment');
    expect(extraText({ comment: 'c' })).toBe('c');
    expect(extraText({})).toBe('—');
    expect(['mysql', 'mariadb', 'postgresql', 'sqlite', 'mssql'].map(createTextDialect)).toEqual([
      'mysql',
      'standard',
      'postgresql',
      'sqlite',
      'standard',
    ]);
  });
});

describe('the table builder', () => {
  const col = (name, type = 'INT', extra = {}) => ({ ...newColumn(), name, type, ...extra });
  const design = (fields = {}) => ({
    name: 't',
    engine: 'InnoDB',
    charset: 'utf8mb4',
    columns: [col('id')],
    indexes: [],
    foreignKeys: [],
    triggers: [],
    ...fields,
  });

  it('suggests each dialect’s types, filtered ignoring case', () => {
    expect(typeSuggestions('mysql')).toHaveLength(30);
    expect(typeSuggestions('mariadb')).toBe(typeSuggestions('mysql'));
    expect(typeSuggestions('postgresql')).toHaveLength(38);
    expect(typeSuggestions('sqlite')).toHaveLength(19);
    expect(typeSuggestions('mssql')).toBe(typeSuggestions('mysql'));
    expect(matchingTypes('postgresql', 'serial')).toEqual(['SERIAL', 'BIGSERIAL']);
  });

  it.each([
    [design({ name: ' ' }), ['Table name is required']],
    [design({ columns: [col('id'), col('Id')] }), ['Column 2: Duplicate name "Id"']],
    [
      design({ columns: [col('', ''), col('a', ''), col('A ', 'INT')] }),
      [
        'Column 1: Name is required',
        'Column 1: Type is required',
        'Column 2: Type is required',
        'Column 3: Duplicate name "A"',
      ],
    ],
    [design({ indexes: [{ ...newIndex(), name: 'i', columns: ['ID'] }] }), []],
    [
      design({ indexes: [{ ...newIndex(), name: 'i', columns: ['id', 'nope', 'gone'] }] }),
      ['Index 1: Column "nope" does not exist', 'Index 1: Column "gone" does not exist'],
    ],
    [
      design({ indexes: [newIndex()] }),
      ['Index 1: Name is required', 'Index 1: At least one column is required'],
    ],
    [
      design({ foreignKeys: [newForeignKey('mysql')] }),
      [
        'FK 1: Name is required',
        'FK 1: Column is required',
        'FK 1: Referenced table is required',
        'FK 1: Referenced column is required',
      ],
    ],
    [
      design({ triggers: [newTrigger()] }),
      ['Trigger 1: Name is required', 'Trigger 1: Statement is required'],
    ],
    [
      design({ name: '', columns: [col('')], triggers: [{ ...newTrigger(), name: 'x' }] }),
      ['Table name is required', 'Column 1: Name is required', 'Trigger 1: Statement is required'],
    ],
  ])('validates %#', (d, want) => expect(validateDesign(d)).toEqual(want));

  it('removing every column leaves one empty column, which fails', () => {
    const cols = removeColumn([col('id')], 0);
    expect(cols).toHaveLength(1);
    expect(cols[0]).toMatchObject({ name: '', type: '', nullable: true });
    expect(validateDesign(design({ columns: cols }))).toEqual([
      'Column 1: Name is required',
      'Column 1: Type is required',
    ]);
  });

  it('moves a dragged column to the place of the one it is dropped on', () => {
    expect(moveEntry(['a', 'b', 'c'], 2, 0)).toEqual(['c', 'a', 'b']);
    expect(moveEntry(['a', 'b', 'c'], 0, 2)).toEqual(['b', 'c', 'a']);
    expect(moveEntry(['a', 'b'], 1, 1)).toEqual(['a', 'b']);
    expect(toggleIndexColumn(['a'], 'b')).toEqual(['a', 'b']);
    expect(toggleIndexColumn(['a', 'b'], 'a')).toEqual(['b']);
  });

  const d = () =>
    design({
      columns: [
        col('id', 'INT', { primaryKey: true, autoIncrement: true, nullable: false }),
        col('code', 'VARCHAR(20)', { primaryKey: true, nullable: false }),
        col('note', 'TEXT', { defaultValue: 'x', comment: 'c' }),
      ],
      indexes: [{ ...newIndex(), name: 'idx_note', columns: ['note'] }],
    });
  it('sends engine and charset for the MySQL family only, the key in column order', () => {
    const mysql = tableDefinition(d(), { type: 'mysql' });
    expect(mysql).toEqual({
      name: 't',
      columns: [
        {
          name: 'id',
          type: 'INT',
          nullable: false,
          defaultValue: '',
          primaryKey: true,
          autoIncrement: true,
          comment: '',
          extra: '',
        },
        {
          name: 'code',
          type: 'VARCHAR(20)',
          nullable: false,
          defaultValue: '',
          primaryKey: true,
          autoIncrement: false,
          comment: '',
          extra: '',
        },
        {
          name: 'note',
          type: 'TEXT',
          nullable: true,
          defaultValue: 'x',
          primaryKey: false,
          autoIncrement: false,
          comment: 'c',
          extra: '',
        },
      ],
      primaryKey: ['id', 'code'],
      indexes: [{ name: 'idx_note', columns: ['note'], unique: false, type: 'BTREE' }],
      foreignKeys: [],
      triggers: [],
      engine: 'InnoDB',
      charset: 'utf8mb4',
      collation: '',
      comment: '',
    });
    const pg = tableDefinition(d(), { type: 'postgresql', schema: 'sales' });
    expect(pg.engine).toBe('');
    expect(pg.charset).toBe('');
    expect(pg.name).toBe('sales.t');
    expect(JSON.stringify(pg)).not.toMatch(/uid/);
  });

  it.each([
    [
      'mysql',
      'RESTRICT,CASCADE,SET NULL,NO ACTION',
      'RESTRICT,CASCADE,SET NULL,NO ACTION',
      'RESTRICT',
      'RESTRICT',
    ],
    [
      'mariadb',
      'RESTRICT,CASCADE,SET NULL,NO ACTION',
      'RESTRICT,CASCADE,SET NULL,NO ACTION',
      'RESTRICT',
      'RESTRICT',
    ],
    [
      'postgresql',
      'RESTRICT,CASCADE,SET NULL,NO ACTION,SET DEFAULT',
      'RESTRICT,CASCADE,SET NULL,NO ACTION,SET DEFAULT',
      'RESTRICT',
      'RESTRICT',
    ],
    [
      'sqlite',
      'RESTRICT,CASCADE,SET NULL,NO ACTION,SET DEFAULT',
      'RESTRICT,CASCADE,SET NULL,NO ACTION,SET DEFAULT',
      'RESTRICT',
      'RESTRICT',
    ],
    [
      'mssql',
      'NO ACTION,CASCADE,SET NULL,SET DEFAULT',
      'NO ACTION,CASCADE,SET NULL,SET DEFAULT',
      'NO ACTION',
      'NO ACTION',
    ],
    ['oracle', 'NO ACTION,CASCADE,SET NULL', null, 'NO ACTION', ''],
  ])('%s foreign keys', (type, onDelete, onUpdate, deleteStart, updateStart) => {
    const a = referentialActions(type);
    expect(a.onDelete.join(',')).toBe(onDelete);
    expect(a.onUpdate === null ? null : a.onUpdate.join(',')).toBe(onUpdate);
    const fk = newForeignKey(type);
    expect(fk.onDelete).toBe(deleteStart);
    expect(fk.onUpdate).toBe(updateStart);
  });

  it('keeps an action read from the structure that the dialect does not offer', () => {
    expect(actionChoices('mysql', 'onDelete', 'SET DEFAULT')).toEqual([
      'SET DEFAULT',
      'RESTRICT',
      'CASCADE',
      'SET NULL',
      'NO ACTION',
    ]);
    expect(actionChoices('mysql', 'onDelete', 'CASCADE')).toHaveLength(4);
  });

  it('starts from a structure: every column field kept, the primary key index left out', () => {
    const s = {
      columns: [
        {
          name: 'id',
          type: 'int',
          nullable: false,
          primaryKey: true,
          autoIncrement: true,
          extra: 'auto_increment',
        },
      ],
      indexes: [
        { name: 'PRIMARY', columns: ['id'], unique: true, type: 'BTREE' },
        { name: 'idx', columns: ['id'], unique: false },
      ],
      foreignKeys: [
        {
          name: 'fk',
          column: 'id',
          referencedTable: 'p',
          referencedColumn: 'id',
          onDelete: 'CASCADE',
        },
      ],
    };
    const got = designFromStructure(s);
    expect(got.columns[0]).toMatchObject({
      extra: 'auto_increment',
      defaultValue: '',
      comment: '',
    });
    expect(got.indexes.map((i) => i.name)).toEqual(['idx']);
    got.indexes[0].columns.push('x');
    expect(s.indexes[1].columns).toEqual(['id']);
    expect(got.foreignKeys[0]).toMatchObject({ onUpdate: '', onDelete: 'CASCADE' });
    expect(designFromStructure({ columns: [] }).columns).toHaveLength(1);
    const def = tableDefinition({ ...got, name: 't', triggers: [] }, { type: 'mysql' });
    expect(def.columns[0].extra).toBe('auto_increment');
  });

  it('reports the applied design', () => {
    expect(appliedMessage('t', true)).toBe('Table "t" altered successfully');
    expect(appliedMessage('t', false)).toBe('Table "t" created successfully');
  });
});
