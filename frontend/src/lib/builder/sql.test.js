import { describe, it, expect } from 'vitest';
import {
  createModel,
  addTable,
  addFilter,
  updateFilter,
  toggleAllColumns,
  toggleColumn,
} from './model.js';
import { generateSql, quoteIdent } from './sql.js';
import { fetcher, STRUCTURES, SCHEMA_STRUCTURES } from './fixtures.js';

async function build(...names) {
  const model = createModel();
  const fetch = fetcher();
  for (const n of names) await addTable(model, n, fetch);
  return model;
}

function where(model, operator, value, logic = 'AND') {
  const f = addFilter(model);
  updateFilter(model, f.id, 'operator', operator);
  updateFilter(model, f.id, 'value', value);
  updateFilter(model, f.id, 'logic', logic);
  return f;
}

describe('quoting', () => {
  it.each([
    ['postgresql', 'a"b', '"a""b"'],
    ['sqlite', 'a"b', '"a""b"'],
    ['mssql', 'a"b', '"a""b"'],
    ['oracle', 'a"b', '"a""b"'],
    ['mysql', 'a`b', '`a``b`'],
    ['mariadb', 'x', '`x`'],
    ['clickhouse', 'a"b', '`a"b`'],
  ])('%s quotes %s as %s', (type, name, quoted) => {
    expect(quoteIdent(name, type)).toBe(quoted);
  });
});

describe('generated statement', () => {
  it('is empty without cards', () => {
    expect(generateSql(createModel(), 'mysql')).toBe('');
  });

  it('writes one clause per line with the join along the foreign key', async () => {
    const m = await build('users', 'orders');
    toggleAllColumns(m, m.tables[1].id);
    toggleColumn(m, m.tables[1].id, 'total');
    expect(generateSql(m, 'postgresql')).toBe(
      [
        'SELECT',
        '  "u1"."id",',
        '  "u1"."name",',
        '  "o2"."total"',
        'FROM "orders" AS "o2"',
        'INNER JOIN "users" AS "u1"',
        '  ON "o2"."user_id" = "u1"."id"',
      ].join('\n'),
    );
  });

  it('names only the first card when two cards have no foreign keys', async () => {
    const m = await build('users', 'products');
    const sql = generateSql(m, 'mysql');
    expect(sql).toBe(
      'SELECT\n  `u1`.`id`,\n  `u1`.`name`,\n  `p2`.`id`,\n  `p2`.`title`\nFROM `users` AS `u1`',
    );
    expect(sql).not.toContain('JOIN');
  });

  it('writes SELECT * when no column is selected', async () => {
    const m = await build('users');
    toggleAllColumns(m, m.tables[0].id);
    expect(generateSql(m, 'sqlite')).toBe('SELECT *\nFROM "users" AS "u1"');
  });

  it('writes one join for two cards that reference each other', async () => {
    const m = await build('employees', 'departments');
    toggleAllColumns(m, m.tables[0].id);
    toggleAllColumns(m, m.tables[1].id);
    expect(generateSql(m, 'mysql')).toBe(
      'SELECT *\nFROM `employees` AS `e1`\nINNER JOIN `departments` AS `d2`\n  ON `e1`.`dept_id` = `d2`.`id`',
    );
  });

  it('writes a chain of joins so that each ON names only cards already in the statement', async () => {
    const fetch = fetcher({
      ...STRUCTURES,
      Track: {
        columns: [
          { name: 'TrackId', type: 'INTEGER', primaryKey: true },
          { name: 'AlbumId', type: 'INTEGER' },
        ],
        foreignKeys: [{ column: 'AlbumId', referencedTable: 'Album', referencedColumn: 'AlbumId' }],
      },
    });
    const m = createModel();
    for (const n of ['Artist', 'Album', 'Track']) await addTable(m, n, fetch);
    for (const t of m.tables) toggleAllColumns(m, t.id);
    expect(generateSql(m, 'sqlite')).toBe(
      [
        'SELECT *',
        'FROM "Track" AS "t3"',
        'INNER JOIN "Album" AS "a2"',
        '  ON "t3"."AlbumId" = "a2"."AlbumId"',
        'INNER JOIN "Artist" AS "a1"',
        '  ON "a2"."ArtistId" = "a1"."ArtistId"',
      ].join('\n'),
    );
  });

  it('writes the join type the user chose', async () => {
    const m = await build('users', 'orders');
    m.joins[0].joinType = 'LEFT';
    expect(generateSql(m, 'mysql')).toContain(
      '\nLEFT JOIN `users` AS `u1`\n  ON `o2`.`user_id` = `u1`.`id`',
    );
  });

  it('ends a SQL Server limit without conditions with ORDER BY (SELECT NULL) and OFFSET … FETCH', async () => {
    const m = await build('users');
    m.limit = 50;
    const lines = generateSql(m, 'mssql').split('\n');
    expect(lines.slice(-2)).toEqual([
      'ORDER BY (SELECT NULL)',
      'OFFSET 0 ROWS FETCH NEXT 50 ROWS ONLY',
    ]);
    expect(generateSql(m, 'oracle').split('\n').slice(-2)).toEqual(lines.slice(-2));
  });

  it.each(['mysql', 'postgresql', 'sqlite', 'mariadb'])('writes LIMIT for %s', async (type) => {
    const m = await build('users');
    m.limit = 50;
    expect(generateSql(m, type).split('\n').at(-1)).toBe('LIMIT 50');
    m.limit = null;
    expect(generateSql(m, type)).not.toContain('LIMIT');
  });

  it('writes the WHERE conditions as the rules say', async () => {
    const m = await build('users');
    toggleAllColumns(m, m.tables[0].id);
    const skipped = where(m, '=', '   ');
    updateFilter(m, skipped.id, 'column', 'name');
    where(m, 'IS NULL', '', 'OR');
    const name = where(m, '=', "  O'Brien ");
    updateFilter(m, name.id, 'column', 'name');
    where(m, 'IN', '1, 2,3', 'OR');
    where(m, 'NOT LIKE', "A'%");
    where(m, 'IS NOT NULL', 'ignored');
    where(m, '>=', '10');
    const sql = generateSql(m, 'mysql');
    expect(sql).toBe(
      [
        'SELECT *',
        'FROM `users` AS `u1`',
        'WHERE `u1`.`id` IS NULL',
        "  AND `u1`.`name` = 'O''Brien'",
        '  OR `u1`.`id` IN (1, 2,3)',
        "  AND `u1`.`id` NOT LIKE 'A''%'",
        '  AND `u1`.`id` IS NOT NULL',
        "  AND `u1`.`id` >= '10'",
      ].join('\n'),
    );
  });

  it('leaves out WHERE when no condition can be written, and conditions of removed cards', async () => {
    const m = await build('users');
    where(m, '=', '');
    where(m, 'LIKE', ' ');
    const orphan = where(m, 'IS NULL', '');
    orphan.tableId = 'bt-0-gone00';
    const noColumn = where(m, 'IS NULL', '');
    noColumn.column = '';
    expect(generateSql(m, 'mysql')).not.toContain('WHERE');
  });

  it('puts WHERE before the limit on SQL Server', async () => {
    const m = await build('users');
    toggleAllColumns(m, m.tables[0].id);
    m.limit = 5;
    where(m, '!=', '3');
    expect(generateSql(m, 'mssql')).toBe(
      'SELECT *\nFROM "users" AS "u1"\nWHERE "u1"."id" != \'3\'\nORDER BY (SELECT NULL)\nOFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY',
    );
  });

  it('quotes names holding the quote character', async () => {
    const m = await build('users');
    m.tables[0].tableName = 'we"ird';
    m.tables[0].selectedColumns = ['a"b'];
    expect(generateSql(m, 'postgresql')).toBe('SELECT\n  "u1"."a""b"\nFROM "we""ird" AS "u1"');
    m.tables[0].tableName = 'we`ird';
    expect(generateSql(m, 'mysql')).toBe('SELECT\n  `u1`.`a"b`\nFROM `we``ird` AS `u1`');
  });

  it.each([
    ['postgresql', ['sales.orders'], 'SELECT *\nFROM "sales"."orders" AS "o1"'],
    ['postgresql', ['public.MixedCase'], 'SELECT *\nFROM "public"."MixedCase" AS "m1"'],
    ['postgresql', ['sales.big_orders'], 'SELECT *\nFROM "sales"."big_orders" AS "b1"'],
    [
      'postgresql',
      ['sales.regions', 'sales.shops'],
      'SELECT *\nFROM "sales"."shops" AS "s2"\nINNER JOIN "sales"."regions" AS "r1"\n  ON "s2"."country" = "r1"."country"',
    ],
    ['postgresql', ['public.orders', 'sales.orders'], 'SELECT *\nFROM "public"."orders" AS "o1"'],
    ['mssql', ['sales.orders'], 'SELECT *\nFROM "sales"."orders" AS "o1"'],
  ])('names each table of %s by its schema: %j', async (type, names, want) => {
    const m = createModel();
    const fetch = fetcher(SCHEMA_STRUCTURES);
    for (const n of names) {
      const [schema, name] = n.split('.');
      await addTable(m, { name, schema }, fetch);
    }
    for (const t of m.tables) toggleAllColumns(m, t.id);
    expect(generateSql(m, type)).toBe(want);
  });
});
