import { describe, it, expect } from 'vitest';
import {
  createModel,
  addTable,
  addFilter,
  updateFilter,
  toggleAllColumns,
  toggleColumn,
} from './model.js';
import { generateSql } from './sql.js';
import { parseSelect, readStatement } from './parse.js';
import { fetcher, SCHEMA_STRUCTURES } from './fixtures.js';

const EXAMPLE =
  "SELECT u.name FROM users u LEFT JOIN orders o ON u.id = o.user_id WHERE o.total > 10 OR u.name LIKE 'A%'";

// The read model with card ids replaced by aliases, for comparing.
function plain(read) {
  const alias = (id) => read.tables.find((t) => t.id === id).alias;
  return {
    tables: read.tables.map((t) => ({
      tableName: t.tableName,
      alias: t.alias,
      x: t.x,
      y: t.y,
      selected: t.selectedColumns,
    })),
    joins: read.joins.map((j) => [
      alias(j.fromTableId),
      j.fromColumn,
      alias(j.toTableId),
      j.toColumn,
      j.joinType,
    ]),
    filters: read.filters.map((f) => [f.logic, alias(f.tableId), f.column, f.operator, f.value]),
    aliasCounter: read.aliasCounter,
  };
}

async function read(sql, fetch = fetcher()) {
  const r = await readStatement(sql, fetch);
  return r && plain(r);
}

describe('reading a statement', () => {
  it('reads the example into two cards, a LEFT join and two conditions', async () => {
    expect(await read(EXAMPLE)).toEqual({
      tables: [
        { tableName: 'users', alias: 'u', x: 20, y: 30, selected: ['name'] },
        { tableName: 'orders', alias: 'o', x: 260, y: 30, selected: [] },
      ],
      joins: [['u', 'id', 'o', 'user_id', 'LEFT']],
      filters: [
        ['AND', 'o', 'total', '>', '10'],
        ['OR', 'u', 'name', 'LIKE', 'A%'],
      ],
      aliasCounter: 2,
    });
  });

  it.each([
    '',
    '   ',
    'UPDATE users SET name = 1',
    'WITH x AS (SELECT 1) SELECT * FROM x',
    'SELECTED FROM users',
    'select 1',
  ])('reads nothing from %j', async (sql) => {
    const fetch = fetcher();
    expect(await readStatement(sql, fetch)).toBeNull();
    expect(fetch.asked).toEqual([]);
  });

  it('skips tables whose structure cannot be read', async () => {
    const r = await read('SELECT * FROM missing m, users');
    expect(r.tables).toEqual([
      { tableName: 'users', alias: 'users', x: 20, y: 30, selected: ['id', 'name'] },
    ]);
    expect(await read('SELECT * FROM missing')).toBeNull();
  });

  it('selects columns by star, table star, reference and bare name', async () => {
    const r = await read(
      'select DISTINCT o.*, `u`.[NAME] as n, TOTAL, count(*) AS c, nothing FROM "orders" AS o INNER JOIN users u ON o.user_id = u.id;',
    );
    expect(r.tables.map((t) => [t.alias, t.selected])).toEqual([
      ['o', ['id', 'user_id', 'total']],
      ['u', ['name']],
    ]);
    const star = await read('SELECT * FROM users JOIN orders ON users.id = orders.user_id');
    expect(star.tables.map((t) => t.selected)).toEqual([
      ['id', 'name'],
      ['id', 'user_id', 'total'],
    ]);
  });

  it('reads join types and ignores CROSS JOIN', async () => {
    const r = await read(
      'SELECT * FROM users u LEFT OUTER JOIN orders o ON u.id = o.user_id RIGHT JOIN orders o2 ON o2.user_id = u.id ' +
        'FULL OUTER JOIN orders o3 ON u.id = o3.user_id CROSS JOIN products',
    );
    expect(r.tables.map((t) => t.alias)).toEqual(['u', 'o', 'o2', 'o3']);
    expect(r.joins.map((j) => j[4])).toEqual(['LEFT', 'RIGHT', 'FULL']);
  });

  it('points a join at the table of its JOIN clause whichever side it is written on', async () => {
    const r = await read('SELECT * FROM users u LEFT JOIN orders o ON o.user_id = u.id');
    expect(r.joins).toEqual([['u', 'id', 'o', 'user_id', 'LEFT']]);
  });

  it('drops join conditions that are not two references joined by =', async () => {
    const r = await read(
      'SELECT * FROM users u JOIN orders o ON u.id = o.user_id AND o.total > 5 AND x.y = o.id',
    );
    expect(r.joins).toEqual([['u', 'id', 'o', 'user_id', 'INNER']]);
  });

  it('reads the condition forms and drops the others', async () => {
    const r = await read(
      "SELECT * FROM users u WHERE (u.name IS NULL) AND u.id is not null OR u.name NOT LIKE 'x%' " +
        'AND u.id IN (1, 2) AND u.id <> 3 AND u.name = \'O\'\'Brien\' AND "u"."id" >= "7" AND name <= \'b\' ' +
        "AND u.name = 'a AND b' AND (u.id = 1 OR u.id = 2) AND u.id BETWEEN 1 AND 2 AND upper(u.name) = 'X' " +
        'AND nothing = 1 ORDER BY u.name LIMIT 10',
    );
    expect(r.filters).toEqual([
      ['AND', 'u', 'name', 'IS NULL', ''],
      ['AND', 'u', 'id', 'IS NOT NULL', ''],
      ['OR', 'u', 'name', 'NOT LIKE', 'x%'],
      ['AND', 'u', 'id', 'IN', '1, 2'],
      ['AND', 'u', 'id', '!=', '3'],
      ['AND', 'u', 'name', '=', "O'Brien"],
      ['AND', 'u', 'id', '>=', '7'],
      ['AND', 'u', 'name', '<=', 'b'],
      ['AND', 'u', 'name', '=', 'a AND b'],
    ]);
  });

  it('does not take keywords inside quotes or subqueries as clauses', async () => {
    const r = await read(
      "SELECT u.name FROM users u WHERE u.name = 'from where' AND u.id IN (SELECT user_id FROM orders)",
    );
    expect(r.tables.map((t) => t.tableName)).toEqual(['users']);
    expect(r.filters).toEqual([
      ['AND', 'u', 'name', '=', 'from where'],
      ['AND', 'u', 'id', 'IN', 'SELECT user_id FROM orders'],
    ]);
  });

  it('parses the clauses of a statement with a fetch clause', () => {
    const p = parseSelect(
      'SELECT * FROM "users" AS "u1"\nORDER BY (SELECT NULL)\nOFFSET 0 ROWS FETCH NEXT 50 ROWS ONLY',
    );
    expect(p.tables).toEqual([{ name: 'users', schema: '', alias: 'u1' }]);
    expect(p.columns).toEqual([{ table: null, column: '*' }]);
  });
});

describe('reading tables of schemas', () => {
  const readIn = async (sql, options) => {
    const fetch = fetcher(SCHEMA_STRUCTURES);
    const r = await readStatement(sql, fetch, options);
    return { r, asked: fetch.asked };
  };

  it('reads each table named with its schema into a card of that schema', async () => {
    const { r, asked } = await readIn(
      'SELECT o.total, s.shop_id, "MixedCase"."Label" FROM "sales"."orders" o ' +
        'JOIN sales.shops AS s ON s.shop_id = o.order_no ' +
        'LEFT JOIN public."MixedCase" ON "MixedCase"."Id" = s.shop_id WHERE o.region = \'east\'',
    );
    expect(asked).toEqual(['sales.orders', 'sales.shops', 'public.MixedCase']);
    expect(r.tables.map((t) => [t.schema, t.tableName, t.alias, t.selectedColumns])).toEqual([
      ['sales', 'orders', 'o', ['total']],
      ['sales', 'shops', 's', ['shop_id']],
      ['public', 'MixedCase', 'MixedCase', ['Label']],
    ]);
    expect(r.joins.map((j) => [j.fromColumn, j.toColumn, j.joinType])).toEqual([
      ['order_no', 'shop_id', 'INNER'],
      ['shop_id', 'Id', 'LEFT'],
    ]);
    expect(r.filters.map((f) => [f.column, f.value])).toEqual([['region', 'east']]);
  });

  it('keeps a bare name bare, and a dotted name whole where the server has no schemas', async () => {
    const { asked } = await readIn('SELECT * FROM orders');
    expect(asked).toEqual(['orders']);
    const flat = await readIn('SELECT * FROM sales.orders', { schemas: false });
    expect(flat.asked).toEqual(['sales.orders']);
    expect(flat.r.tables.map((t) => [t.schema, t.tableName])).toEqual([['', 'sales.orders']]);
  });

  it.each([
    ['postgresql', ['sales.shops', 'sales.regions'], 'FROM "sales"."shops" AS "s1"'],
    ['mssql', ['sales.shops', 'sales.regions'], 'INNER JOIN "sales"."regions" AS "r2"'],
    ['postgresql', ['public.MixedCase'], 'FROM "public"."MixedCase" AS "m1"'],
  ])('gives back the schema-qualified statement on %s for %j', async (type, names, part) => {
    const fetch = fetcher(SCHEMA_STRUCTURES);
    const model = createModel();
    for (const n of names) {
      const [schema, name] = n.split('.');
      await addTable(model, { name, schema }, fetch);
    }
    const sql = generateSql(model, type);
    expect(sql).toContain(part);
    const back = await readStatement(sql, fetch);
    expect(back.tables.map((t) => `${t.schema}.${t.tableName}`)).toEqual(names);
    expect(generateSql({ ...createModel(), ...back }, type)).toBe(sql);
  });
});

describe('round trip', () => {
  async function roundTrip(names, type, edit = () => {}) {
    const fetch = fetcher();
    const model = createModel();
    for (const n of names) await addTable(model, n, fetch);
    edit(model);
    const sql = generateSql(model, type);
    const back = await readStatement(sql, fetch);
    return { sql, again: generateSql({ ...createModel(), ...back, limit: model.limit }, type) };
  }

  it.each(['mysql', 'postgresql', 'sqlite', 'mssql', 'oracle'])(
    'gives the same two-table join for %s',
    async (type) => {
      const { sql, again } = await roundTrip(['orders', 'users'], type, (m) => {
        m.limit = 100;
        m.joins[0].joinType = 'LEFT';
        toggleAllColumns(m, m.tables[0].id);
        toggleColumn(m, m.tables[0].id, 'total');
        for (const [op, value, logic] of [
          ['LIKE', "O'B%", 'AND'],
          ['IN', '1, 2', 'OR'],
          ['IS NULL', '', 'AND'],
          ['>', '5', 'AND'],
        ]) {
          const f = addFilter(m);
          updateFilter(m, f.id, 'operator', op);
          updateFilter(m, f.id, 'value', value);
          updateFilter(m, f.id, 'logic', logic);
        }
      });
      expect(sql).toContain('LEFT JOIN');
      expect(sql).toContain("LIKE 'O''B%'");
      expect(again).toBe(sql);
    },
  );

  it('gives the same Chinook Artist/Album statement once the base table comes first', async () => {
    const { sql, again } = await roundTrip(['Album', 'Artist'], 'sqlite');
    expect(sql).toContain(
      'FROM "Album" AS "a1"\nINNER JOIN "Artist" AS "a2"\n  ON "a1"."ArtistId" = "a2"."ArtistId"',
    );
    expect(again).toBe(sql);
  });
});
