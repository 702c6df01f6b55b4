import { describe, it, expect } from 'vitest';
import {
  cellText,
  filterRows,
  columnWidth,
  columnWidths,
  tableWidth,
  resizedWidth,
  virtualWindow,
  rowCountCaption,
} from './rows.js';
import {
  keyColumns,
  readOnlyReason,
  changedColumns,
  validateValue,
  loadRow,
  buildUpdate,
  isHashColumn,
  hashArguments,
  changeCountText,
  validateColumns,
  generatedColumns,
} from './edit.js';
import { isJsonCell, prettyJson, colourJson } from './json.js';

const shown = (rows, filter) => {
  const v = filterRows(rows, filter);
  return Array.from({ length: v.count }, (_, i) => v.index(i));
};

describe('shown rows', () => {
  const rows = [
    ['xABCx', 1],
    [null, 'other'],
    [42, 'abc'],
    ['zzz', null],
    [{ k: 'AbC' }, 2],
  ];
  it.each([
    ['abc', [0, 2, 4]],
    ['ABC', [0, 2, 4]],
    ['', [0, 1, 2, 3, 4]],
    ['   ', [0, 1, 2, 3, 4]],
    [null, [0, 1, 2, 3, 4]],
    ['42', [2]],
    ['null', []],
    ['"k"', [4]],
    ['nothing', []],
  ])('filter %j keeps %j', (filter, want) => expect(shown(rows, filter)).toEqual(want));

  it('writes cells as text, null and missing as empty, big integers exactly', () => {
    expect(
      [null, undefined, 0, false, 'a', 9007199254740993n.toString(), [1, 'x'], { a: null }].map(
        cellText,
      ),
    ).toEqual(['', '', '0', 'false', 'a', '9007199254740993', '[1,"x"]', '{"a":null}']);
  });

  it('handles a result without rows', () => {
    expect(filterRows(null, '').count).toBe(0);
    expect(filterRows(null, 'x').count).toBe(0);
  });
});

describe('column widths', () => {
  it.each([
    ['json', 200],
    ['JSONB', 200],
    ['text', 200],
    ['LONGTEXT', 200],
    ['mediumtext', 200],
    ['BLOB', 200],
    ['clob', 200],
    ['bytea', 200],
    ['VARBINARY(16)', 200],
    ['object', 200],
    ['Document', 200],
    ['INTEGER', 150],
    ['VARCHAR(255)', 150],
    ['', 150],
    [undefined, 150],
  ])('%j is %i wide', (type, w) => expect(columnWidth(type)).toBe(w));

  it('sums the table width and keeps dragged widths at 50 or more', () => {
    const w = columnWidths([
      { name: 'a', type: 'INT' },
      { name: 'b', type: 'TEXT' },
    ]);
    expect(w).toEqual([150, 200]);
    expect(tableWidth(w)).toBe(382);
    expect(resizedWidth(150, 30)).toBe(180);
    expect(resizedWidth(150, -140)).toBe(50);
  });
});

describe('the virtual window', () => {
  it.each([
    [0, 600, 100000, { start: 0, end: 62, padTop: 0, padBottom: (100000 - 62) * 28 }],
    [
      28000,
      600,
      100000,
      { start: 960, end: 1062, padTop: 960 * 28, padBottom: (100000 - 1062) * 28 },
    ],
    [0, 0, 100000, { start: 0, end: 62, padTop: 0, padBottom: (100000 - 62) * 28 }],
    [0, 600, 10, { start: 0, end: 10, padTop: 0, padBottom: 0 }],
    [1e9, 600, 10, { start: 10, end: 10, padTop: 280, padBottom: 0 }],
    [0, 600, 0, { start: 0, end: 0, padTop: 0, padBottom: 0 }],
  ])('offset %i height %i of %i rows', (offset, height, count, want) =>
    expect(virtualWindow(offset, height, count)).toEqual(want),
  );

  it('captions the row count', () => {
    expect([0, 1, 2].map(rowCountCaption)).toEqual(['0 rows', '1 row', '2 rows']);
  });
});

const col = (name, type, extra = {}) => ({
  name,
  type,
  nullable: true,
  primaryKey: false,
  autoIncrement: false,
  ...extra,
});
const TRACK = {
  columns: [
    col('TrackId', 'INTEGER', { primaryKey: true, nullable: false }),
    col('Name', 'NVARCHAR(200)', { nullable: false }),
  ],
};

describe('when a result can be edited', () => {
  const cols = [{ name: 'TrackId' }, { name: 'Name' }];
  it.each([
    [{ table: 'Track', structure: TRACK, columns: cols }, ''],
    [{ table: 'Track', structure: TRACK, columns: cols, editable: false }, 'Read-only'],
    [
      { table: '', structure: TRACK, columns: cols },
      'Read-only: the result does not come from a single table',
    ],
    [
      { table: 'Track', structure: null, columns: cols },
      'Read-only: the table structure is not known',
    ],
    [
      { table: 'Track', structure: { columns: [col('Name', 'TEXT')] }, columns: cols },
      'Read-only: the table has no primary key',
    ],
    [
      { table: 'Track', structure: TRACK, columns: [{ name: 'Name' }] },
      'Read-only: the result does not include the key column(s) TrackId',
    ],
    [
      {
        table: 'T',
        structure: {
          columns: [col('a', 'INT', { primaryKey: true }), col('b', 'INT', { primaryKey: true })],
        },
        columns: [{ name: 'c' }],
      },
      'Read-only: the result does not include the key column(s) a, b',
    ],
    [
      {
        table: 'Track',
        structure: TRACK,
        columns: cols,
        ownerReason: 'Read-only: the query joins tables',
      },
      'Read-only: the query joins tables',
    ],
  ])('%#: %j', (args, want) => expect(readOnlyReason(args)).toBe(want));

  it('lists key columns in the structure order', () => {
    expect(
      keyColumns({
        columns: [
          col('b', 'INT', { primaryKey: true }),
          col('x', 'INT'),
          col('a', 'INT', { primaryKey: true }),
        ],
      }),
    ).toEqual(['b', 'a']);
    expect(keyColumns(null)).toEqual([]);
  });
});

describe('validation', () => {
  const notNull = { nullable: false };
  it.each([
    [col('a', 'VARCHAR(10)', notNull), '', 'Required (NOT NULL)'],
    [col('a', 'VARCHAR(10)', notNull), '   ', 'Required (NOT NULL)'],
    [col('a', 'VARCHAR(10)', notNull), null, 'Required (NOT NULL)'],
    [col('a', 'INT', { nullable: false, autoIncrement: true }), '', ''],
    [col('a', 'INT', { nullable: false, defaultValue: '0' }), null, ''],
    [col('a', 'INT'), '', ''],
    [col('a', 'INT'), null, ''],
    [col('a', 'INT'), '12', ''],
    [col('a', 'INT'), ' -12 ', ''],
    [col('a', 'BIGINT'), '123456789012345678901234', ''],
    [col('a', 'INT'), '1.5', 'Must be an integer'],
    [col('a', 'integer'), 'abc', 'Must be an integer'],
    [col('a', 'TINYINT(1)'), '+1', 'Must be an integer'],
    [col('a', 'SERIAL'), 'x', 'Must be an integer'],
    [col('a', 'bigserial'), '7', ''],
    [col('a', 'SMALLSERIAL'), 'x', ''],
    [col('a', 'DECIMAL(10,2)'), '12.5', ''],
    [col('a', 'NUMERIC'), '12abc', ''],
    [col('a', 'double precision'), '-1e5', ''],
    [col('a', 'REAL'), 'abc', 'Must be a number'],
    [col('a', 'FLOAT'), '.', 'Must be a number'],
    [col('a', 'double precision'), 'Infinity', ''],
    [col('a', 'REAL'), '-Infinity', ''],
    [col('a', 'FLOAT'), 'NaN', ''],
    [col('a', 'DOUBLE'), 'nan', 'Must be a number'],
    [col('a', 'INT', { generated: true, nullable: false }), '', ''],
    [col('a', 'DATE'), '2024-01-31', ''],
    [col('a', 'DATETIME'), '2024-01-31 10:20', ''],
    [col('a', 'TIMESTAMP'), '2024-01-31T10:20:30', ''],
    [col('a', 'timestamp with time zone'), '2024-01-31 10:20:30+02', ''],
    [col('a', 'DATE'), 'yesterday', 'Invalid date format'],
    [col('a', 'DATETIME'), '31/31/2024 99', 'Invalid date format'],
    [col('a', 'INTERVAL'), '1 day', ''],
    [col('a', 'INT4RANGE'), '[1,5)', ''],
    [col('a', 'INTEGER[]'), '{1,2}', ''],
    [col('a', 'TEXT'), 'anything', ''],
    [undefined, '', ''],
  ])('%#: %j with %j → %j', (column, value, want) =>
    expect(validateValue(column, value)).toBe(want),
  );

  it('collects the errors of the named columns only', () => {
    const s = { columns: [col('n', 'INT'), col('m', 'INT')] };
    expect(validateColumns(s, ['n', 'm', 'zz'], { n: 'x', m: '1', zz: 'q' })).toEqual({
      n: 'Must be an integer',
    });
  });
});

describe('changes and UpdateRow arguments', () => {
  const names = ['TrackId', 'Name', 'Composer'];
  const S = {
    columns: [
      col('TrackId', 'INTEGER', { primaryKey: true }),
      col('Name', 'TEXT'),
      col('Composer', 'TEXT'),
    ],
  };

  it('compares as text with null as empty; a value changed back is no change', () => {
    const { current, loaded } = loadRow(names, [1, 'Song', null]);
    expect(changedColumns(names, current, loaded)).toEqual([]);
    current.Name = 'Other';
    expect(changedColumns(names, current, loaded)).toEqual(['Name']);
    current.Name = 'Song';
    current.Composer = '';
    expect(changedColumns(names, current, loaded)).toEqual([]);
    current.TrackId = '1';
    expect(changedColumns(names, current, loaded)).toEqual([]);
  });

  it('builds keys from the loaded values and changes from the changed columns', () => {
    const { current, loaded } = loadRow(names, [7, 'Song', 'Bach']);
    current.Name = 'New';
    current.Composer = null;
    expect(buildUpdate(S, names, current, loaded)).toEqual({
      keys: { TrackId: 7 },
      changes: { Name: 'New', Composer: null },
    });
  });

  it('keeps a big-integer key exactly as its text', () => {
    const { current, loaded } = loadRow(names, ['9007199254740993', 'Song', null]);
    current.Name = 'x';
    const u = buildUpdate(S, names, current, loaded);
    expect(u.keys).toEqual({ TrackId: '9007199254740993' });
    expect(typeof u.keys.TrackId).toBe('string');
  });

  it('never builds a partial key', () => {
    const two = {
      columns: [
        col('a', 'INT', { primaryKey: true }),
        col('b', 'INT', { primaryKey: true }),
        col('v', 'TEXT'),
      ],
    };
    const { current, loaded } = loadRow(['a', 'v'], [1, 'x']);
    current.v = 'y';
    expect(buildUpdate(two, ['a', 'v'], current, loaded)).toBeNull();
    expect(buildUpdate({ columns: [col('v', 'TEXT')] }, ['v'], current, loaded)).toBeNull();
  });

  it('never writes a column the server computes', () => {
    const G = {
      columns: [
        col('id', 'INT', { primaryKey: true }),
        col('a', 'INT'),
        col('twice', 'INT', { generated: true }),
      ],
    };
    expect(generatedColumns(G)).toEqual(['twice']);
    expect(generatedColumns(S)).toEqual([]);
    const { current, loaded } = loadRow(['id', 'a', 'twice'], [1, 2, 4]);
    current.a = 3;
    current.twice = 6;
    expect(buildUpdate(G, ['id', 'a', 'twice'], current, loaded)).toEqual({
      keys: { id: 1 },
      changes: { a: 3 },
    });
  });

  it('loads a short row with nulls and keeps the first of a repeated name', () => {
    const { current } = loadRow(['a', 'b', 'a'], [1]);
    expect({ ...current }).toEqual({ a: 1, b: null });
  });

  it('counts changes', () => {
    expect([0, 1, 2].map(changeCountText)).toEqual([
      '0 fields changed',
      '1 field changed',
      '2 fields changed',
    ]);
  });
});

describe('the hash tool', () => {
  it.each([
    ['password', true],
    ['user_passwd', true],
    ['PWD', true],
    ['pass_hash', true],
    ['api_secret', true],
    ['Passphrase', true],
    ['user_auth_token', true],
    ['AUTHOR', true],
    ['name', false],
    ['pass', false],
    ['', false],
  ])('%j offers it: %j', (name, want) => expect(isHashColumn(name)).toBe(want));

  it.each([
    ['secret', 'SHA256', 10, '2a', { value: 'secret', algorithm: 'sha256', cost: 0, prefix: '2a' }],
    [
      'secret',
      'SHA3-512',
      12,
      '2y',
      { value: 'secret', algorithm: 'sha3-512', cost: 0, prefix: '2y' },
    ],
    [
      'secret',
      'bcrypt',
      12,
      '2y',
      { value: 'secret', algorithm: 'bcrypt', cost: 12, prefix: '2y' },
    ],
    [
      'secret',
      'bcrypt',
      99,
      '2a',
      { value: 'secret', algorithm: 'bcrypt', cost: 10, prefix: '2a' },
    ],
    [12345, 'MD5', 10, '2a', { value: '12345', algorithm: 'md5', cost: 0, prefix: '2a' }],
    ['', 'MD5', 10, '2a', null],
    [null, 'bcrypt', 10, '2a', null],
  ])('%j with %s', (value, entry, rounds, prefix, want) =>
    expect(hashArguments(value, entry, rounds, prefix)).toEqual(want),
  );
});

describe('JSON cells and the viewer', () => {
  it.each([
    [{ a: 1 }, 'INT', true],
    [[1, 2], '', true],
    ['{"a":1}', 'VARCHAR', true],
    [' [1,2] ', '', true],
    ['{bad}', 'JSON', false],
    ['[1,2', 'VARCHAR', false],
    ['{"a":1}', 'json', true],
    ['  {"a":1}', 'jsonb', true],
    ['"just a string"', 'json', false],
    ['42', 'TEXT', false],
    ['hello', 'TEXT', false],
    ['', 'JSON', false],
    [null, 'JSON', false],
    [42, 'JSON', false],
  ])('%j of type %j is JSON: %j', (value, type, want) =>
    expect(isJsonCell(value, type)).toBe(want),
  );

  it('re-indents with two spaces and keeps big numbers exact', () => {
    expect(
      prettyJson('{"id":12345678901234567890,"a":[1, {"b":"x, y: {z}"}],"e":{},"f":[ ]}'),
    ).toBe(
      '{\n  "id": 12345678901234567890,\n  "a": [\n    1,\n    {\n      "b": "x, y: {z}"\n    }\n  ],\n  "e": {},\n  "f": []\n}',
    );
    expect(prettyJson({ a: [1] })).toBe('{\n  "a": [\n    1\n  ]\n}');
    expect(prettyJson('{"s":"a\\"b"}')).toBe('{\n  "s": "a\\"b"\n}');
  });

  it('escapes before it colours', () => {
    const html = colourJson(
      '{"<b>": "<img src=x onerror=alert(1)>", "n": -1.5e3, "t": true, "f": false, "z": null, "l": [1, "x"]}',
    );
    expect(html).not.toContain('<b>');
    expect(html).not.toContain('<img');
    expect(html).toContain('<span class="json-key">"&lt;b&gt;"</span>');
    expect(html).toContain('<span class="json-string">"&lt;img src=x onerror=alert(1)&gt;"</span>');
    expect(html).toContain('<span class="json-number">-1.5e3</span>');
    expect(html).toContain('<span class="json-boolean">true</span>');
    expect(html).toContain('<span class="json-boolean">false</span>');
    expect(html).toContain('<span class="json-null">null</span>');
    expect(html).toContain('[1, "x"]');
    expect(colourJson('a & b < c')).toBe('a &amp; b &lt; c');
  });
});
