import { describe, it, expect, vi } from 'vitest';
import { limitsItself, limitToSend, rowLimitFromSetting } from './limit.js';
import { addResult, togglePin, duplicateResult, closeResult, newResultId } from './results.js';
import {
  formatResultDuration,
  formatHistoryDuration,
  formatRunTime,
  formatShortTime,
  statusParts,
} from './format.js';
import { dialectOfConnection, builderDriverType, queryConnections } from './dialect.js';
import {
  findResultTable,
  resolveTable,
  lookUpResultTable,
  holdsWholeKey,
  READ_ONLY,
} from './table.js';
import {
  loadCompletionSchema,
  fetchHistory,
  filterSaved,
  savedQueryRecord,
  newUuid,
} from './panels.js';
import { plainReads } from './statements.js';
import { createCatalogStore } from '../stores/catalog.js';

// A catalogue store over stand-in calls, its bulk read made of the per-table
// one.
const storeOver = (api) =>
  createCatalogStore({
    ...api,
    GetTableStructures: (c, d, names) =>
      Promise.all(
        names.map(async (table) => {
          try {
            return { table, structure: await api.GetTableStructure(c, d, table), error: '' };
          } catch (e) {
            return { table, structure: null, error: String(e) };
          }
        }),
      ),
  });

describe('own limit and the limit sent', () => {
  it.each([
    ['SELECT * FROM Track LIMIT 5', 100, 0],
    ['SELECT * FROM Track', 100, 100],
    ['select *\n  from Track\n\tlimit\n5', 100, 0],
    ['SELECT TOP 10 * FROM t', 100, 0],
    ['select   top 10 * from t', 250, 0],
    ['SELECT * FROM t OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY', 100, 0],
    ['SELECT * FROM t', 0, 0],
    ['SELECT * FROM t', '', 0],
    ['SELECT * FROM t', null, 0],
    ['SELECT * FROM t', undefined, 0],
    ['SELECT * FROM t', -5, 0],
    ['SELECT * FROM t', '1000', 1000],
    ['SELECT * FROM t', 2500.7, 2500],
    // A word that only contains LIMIT does not count.
    ['SELECT speed_limit FROM cars', 100, 100],
    ['SELECT * FROM t LIMIT', 100, 100],
  ])('%j with row limit %j sends %j', (text, rowLimit, want) => {
    expect(limitToSend(text, rowLimit)).toBe(want);
  });

  it('own-limit test collapses white space', () => {
    expect(limitsItself('SELECT 1\nLIMIT\t3')).toBe(true);
    expect(limitsItself('')).toBe(false);
  });

  it.each([
    [null, 100],
    ['', 100],
    ['500', 500],
    [' 250 ', 250],
    ['0', 100],
    ['-3', 100],
    ['12abc', 100],
    ['1.5', 100],
  ])('pageSize %j gives %j', (value, want) => {
    expect(rowLimitFromSetting(value)).toBe(want);
  });
});

describe('result tabs', () => {
  const entry = (n, pinned = false) => ({ id: `result-${n}`, pinned, query: `q${n}` });
  const ids = (list) => list.map((e) => e.id);

  it('a sixth unpinned result drops the oldest unpinned one', () => {
    let list = [];
    for (let n = 1; n <= 5; n++) list = addResult(list, entry(n));
    expect(ids(list)).toEqual(['result-1', 'result-2', 'result-3', 'result-4', 'result-5']);
    list = addResult(list, entry(6));
    expect(ids(list)).toEqual(['result-2', 'result-3', 'result-4', 'result-5', 'result-6']);
  });

  it('pinned results stay however many there are, and come first', () => {
    let list = [];
    for (let n = 1; n <= 3; n++) list = addResult(list, entry(n));
    list = togglePin(list, 'result-2');
    for (let n = 4; n <= 12; n++) list = addResult(list, entry(n));
    expect(ids(list)).toEqual([
      'result-2',
      'result-8',
      'result-9',
      'result-10',
      'result-11',
      'result-12',
    ]);
    list = list.map((e) => ({ ...e, pinned: true }));
    for (let n = 13; n <= 20; n++) list = addResult(list, entry(n));
    expect(list.filter((e) => e.pinned)).toHaveLength(6);
    expect(list.filter((e) => !e.pinned)).toHaveLength(5);
    expect(list.at(-1).id).toBe('result-20');
  });

  it('pin toggles in place', () => {
    const list = togglePin(togglePin([entry(1), entry(2)], 'result-1'), 'result-2');
    expect(list.map((e) => e.pinned)).toEqual([true, true]);
    expect(togglePin(list, 'result-1')[0].pinned).toBe(false);
  });

  it('duplicate makes an unpinned copy with a new id, appended and active', () => {
    const list = [entry(1, true), entry(2)];
    const got = duplicateResult(list, 'result-1', 99);
    expect(got.activeId).toBe('result-99');
    expect(got.list.at(-1)).toEqual({ id: 'result-99', pinned: false, query: 'q1' });
    expect(got.list).toHaveLength(3);
  });

  it('ids are "result-" and the time, kept apart within one millisecond', () => {
    expect(newResultId([], 1700000000123)).toBe('result-1700000000123');
    expect(newResultId([{ id: 'result-5' }, { id: 'result-6' }], 5)).toBe('result-7');
  });

  it.each([
    // list, active, closed, remaining, new active
    [[1, 2, 3], 2, 2, [1, 3], 3],
    [[1, 2, 3], 3, 3, [1, 2], 2],
    [[1, 2, 3], 1, 3, [1, 2], 1],
    [[1], 1, 1, [], null],
    [[1, 2], 1, 9, [1, 2], 1],
  ])('closing in %j (active %j) entry %j', (list, active, closed, remaining, next) => {
    const name = (n) => (n === null ? null : `result-${n}`);
    const got = closeResult(
      list.map((n) => entry(n)),
      name(active),
      name(closed),
    );
    expect(ids(got.list)).toEqual(remaining.map(name));
    expect(got.activeId).toBe(name(next));
  });
});

describe('durations and times', () => {
  it.each([
    [0, '0ms'],
    [400_000, '0ms'],
    [1_500_000, '2ms'],
    [12_345_678, '12ms'],
    [999_400_000, '999ms'],
    [1_000_000_000, '1.00s'],
    [2_345_678_901, '2.35s'],
    [undefined, '0ms'],
  ])('result duration %j ns reads %j', (ns, want) => {
    expect(formatResultDuration(ns)).toBe(want);
  });

  it.each([
    [0, '0ms'],
    [12, '12ms'],
    [999, '999ms'],
    [1000, '1.00s'],
    [1234, '1.23s'],
    [61_000, '61.00s'],
  ])('history duration %j ms reads %j', (ms, want) => {
    expect(formatHistoryDuration(ms)).toBe(want);
  });

  it('run time is hh:mm:ss and history time is short month, day, hh:mm', () => {
    const at = new Date(2026, 11, 6, 7, 5, 9);
    expect(formatRunTime(at.getTime())).toBe('07:05:09');
    expect(formatShortTime(at.toISOString())).toBe('Dec 6, 07:05');
    expect(formatShortTime('')).toBe('');
  });

  it('status line parts', () => {
    const at = new Date(2026, 0, 2, 13, 14, 15).getTime();
    const parts = statusParts({
      result: {
        columns: [{ name: 'id' }, { name: 'x' }],
        rows: [[1], [2]],
        rowsAffected: 0,
        duration: 3_000_000,
      },
      tableLabel: 'Track',
      tableStructure: { columns: [{ name: 'id', primaryKey: true }, { name: 'x' }] },
      timestamp: at,
    });
    expect(parts).toEqual({
      rows: '2 rows',
      affected: '0 affected',
      duration: '3ms',
      table: 'Track',
      editable: true,
      time: '13:14:15',
    });
    expect(
      statusParts({ result: { rows: null, rowsAffected: 4, duration: 0 }, timestamp: at }).rows,
    ).toBe('0 rows');
  });
});

describe('dialect', () => {
  it.each([
    [{ type: 'postgresql' }, 'postgresql'],
    [{ type: 'sqlite' }, 'sqlite'],
    [{ type: 'mysql' }, 'mysql'],
    [{ type: 'mariadb' }, 'mysql'],
    [{ type: 'mssql' }, 'standard'],
    [{ type: 'oracle' }, 'standard'],
    [null, 'mysql'],
    [undefined, 'mysql'],
  ])('%j edits as %j', (conn, want) => {
    expect(dialectOfConnection(conn)).toBe(want);
  });

  it('builder driver type and the connections offered', () => {
    expect(builderDriverType(null)).toBe('mysql');
    expect(builderDriverType({ type: 'sqlite' })).toBe('sqlite');
    const list = [{ type: 'mysql' }, { type: 'redis' }, { type: 'mongodb' }, { type: 'sqlite' }];
    expect(queryConnections(list).map((c) => c.type)).toEqual(['mysql', 'sqlite']);
  });
});

describe("the result's table", () => {
  it.each([
    ['SELECT * FROM Track', ['Track']],
    ['select * from track where TrackId = 1', ['track']],
    ['SELECT * FROM `Track` LIMIT 5', ['Track']],
    ['SELECT * FROM "Track"', ['Track']],
    ["SELECT * FROM 'Track'", ['Track']],
    ['SELECT * FROM [Order Details]', ['Order Details']],
    ['SELECT * FROM "my ""odd"" table"', ['my "odd" table']],
    ['SELECT * FROM sales.orders', ['sales', 'orders']],
    ['SELECT * FROM `sales`.`orders` o WHERE o.id = 1', ['sales', 'orders']],
    ['SELECT * FROM "public"."items" AS i', ['public', 'items']],
    ['SELECT *\nFROM\n  Track\nORDER BY 1', ['Track']],
    ['SELECT * FROM t WHERE id IN (SELECT id FROM u)', ['t']],
    ['SELECT * FROM Track t, Album a', null],
    ['SELECT * FROM Track, Album', null],
    ['SELECT * FROM (SELECT * FROM Track) x', null],
    ['SELECT 1', null],
    ['SELECT * FROM a UNION SELECT * FROM b', null],
    ['SELECT * FROM a.b.c', ['a', 'b', 'c']],
    ['SELECT (SELECT max(x) FROM u) AS m, t.* FROM t', ['t']],
    ['SELECT \'from x\' AS s, "FROM y" FROM z', ['z']],
    ['SELECT a -- FROM x\nFROM y', ['y']],
    ['SELECT a /* FROM x */ FROM y', ['y']],
    ['SELECT date_from FROM t', ['t']],
    ['WITH x AS (SELECT * FROM Track) SELECT * FROM x', null],
    ['UPDATE t SET a = 1', null],
  ])('%j → %j', (text, parts) => {
    const got = findResultTable(text);
    if (parts) expect(got).toEqual({ kind: 'table', parts });
    else expect(got.kind).toBe('none');
  });

  it.each([
    'SELECT * FROM Album JOIN Artist ON Album.ArtistId = Artist.ArtistId',
    'select * from Album a left\n join Artist r using (ArtistId)',
  ])('a JOIN has no table: %j', (text) => {
    expect(findResultTable(text)).toEqual({ kind: 'join' });
  });

  it.each([
    // FROM sales.orders in each dialect
    ['mysql', 'shop', { database: 'sales', table: 'orders', label: 'sales.orders' }],
    ['mariadb', '', { database: 'sales', table: 'orders', label: 'sales.orders' }],
    ['postgresql', 'shop', { database: 'shop', table: 'sales.orders', label: 'sales.orders' }],
    ['mssql', 'shop', { database: 'shop', table: 'sales.orders', label: 'sales.orders' }],
    ['oracle', 'XE', { database: 'XE', table: 'sales.orders', label: 'sales.orders' }],
    ['sqlite', 'Chinook', { database: 'Chinook', table: 'sales.orders', label: 'sales.orders' }],
  ])('FROM sales.orders on %s (tab database %j)', (type, db, want) => {
    expect(resolveTable(['sales', 'orders'], type, db)).toEqual(want);
  });

  it('SQLite main.b is table b; a bare name stays under the tab database; three parts are not split', () => {
    expect(resolveTable(['main', 'Track'], 'sqlite', 'Chinook')).toEqual({
      database: 'Chinook',
      table: 'Track',
      label: 'main.Track',
    });
    expect(resolveTable(['Track'], 'mysql', 'shop')).toEqual({
      database: 'shop',
      table: 'Track',
      label: 'Track',
    });
    expect(resolveTable(['a', 'b', 'c'], 'mssql', 'x')).toBeNull();
  });

  it.each([
    [[{ name: 'id', primaryKey: true }, { name: 'x' }], ['id', 'x'], true],
    [[{ name: 'id', primaryKey: true }, { name: 'x' }], ['x'], false],
    [
      [
        { name: 'a', primaryKey: true },
        { name: 'b', primaryKey: true },
      ],
      ['a'],
      false,
    ],
    [
      [
        { name: 'a', primaryKey: true },
        { name: 'b', primaryKey: true },
      ],
      ['b', 'a'],
      true,
    ],
    [[{ name: 'x' }], ['x'], false],
  ])('structure %j with result columns %j holds the whole key: %j', (cols, names, want) => {
    expect(holdsWholeKey({ columns: cols }, { columns: names.map((name) => ({ name })) })).toBe(
      want,
    );
    expect(holdsWholeKey(null, { columns: [] })).toBe(false);
  });

  it('looks up the structure where the split points, and says why a result is read-only', async () => {
    const structure = { columns: [{ name: 'id', primaryKey: true }] };
    const get = vi.fn(async () => structure);
    const mysql = await lookUpResultTable('SELECT * FROM sales.orders', 'mysql', 'shop', get);
    expect(get).toHaveBeenLastCalledWith('sales', 'orders');
    expect(mysql).toEqual({
      tableName: 'orders',
      tableDatabase: 'sales',
      tableLabel: 'sales.orders',
      tableStructure: structure,
      readOnlyReason: '',
    });
    await lookUpResultTable('SELECT * FROM sales.orders', 'postgresql', 'shop', get);
    expect(get).toHaveBeenLastCalledWith('shop', 'sales.orders');

    const calls = get.mock.calls.length;
    const join = await lookUpResultTable(
      'SELECT * FROM a JOIN b ON a.x = b.x',
      'sqlite',
      'db',
      get,
    );
    expect(join.readOnlyReason).toBe(READ_ONLY.join);
    expect(join.tableStructure).toBeNull();
    expect(
      (await lookUpResultTable('SELECT * FROM a, b', 'sqlite', 'db', get)).readOnlyReason,
    ).toBe(READ_ONLY.none);
    expect((await lookUpResultTable('SELECT * FROM t', 'sqlite', '', get)).readOnlyReason).toBe(
      READ_ONLY.noDatabase,
    );
    expect(get.mock.calls.length).toBe(calls);

    const failing = await lookUpResultTable('SELECT * FROM gone', 'sqlite', 'db', async () => {
      throw 'no such table: gone';
    });
    expect(failing).toMatchObject({
      tableName: 'gone',
      tableStructure: null,
      readOnlyReason: READ_ONLY.structure('gone'),
    });
  });
});

describe('completion schema, history and saved queries', () => {
  it('loads databases, tables and the columns of the first 20 tables; failures are ignored', async () => {
    const tables = Array.from({ length: 25 }, (_, i) => ({ name: `t${i}` }));
    const api = {
      GetDatabases: vi.fn(async () => [{ name: 'shop' }, { name: 'other' }]),
      GetTables: vi.fn(async () => tables),
      GetTableStructure: vi.fn(async (_c, _d, t) => {
        if (t === 't3') throw 'denied';
        return { columns: [{ name: 'id', type: 'INTEGER', primaryKey: true }] };
      }),
    };
    const schema = await loadCompletionSchema(api, storeOver(api), 'c1', 'shop');
    expect(schema.databases).toEqual(['shop', 'other']);
    expect(schema.tables.shop).toHaveLength(25);
    expect(api.GetTableStructure).toHaveBeenCalledTimes(20);
    expect(schema.columns['shop.t0']).toEqual([{ label: 'id', type: 'INTEGER' }]);
    expect(schema.columns['shop.t3']).toBeUndefined();
    expect(schema.columns['shop.t20']).toBeUndefined();

    const broken = {
      GetDatabases: async () => Promise.reject('down'),
      GetTables: async () => Promise.reject('down'),
    };
    expect(await loadCompletionSchema(broken, storeOver(broken), 'c1', 'shop')).toEqual({
      databases: [],
      tables: { shop: [] },
      columns: {},
    });
    expect(await loadCompletionSchema(api, storeOver(api), '', 'shop')).toEqual({
      databases: [],
      tables: {},
      columns: {},
    });
  });

  it.each([
    [
      'postgresql',
      [
        { label: 'public.orders', apply: 'public.orders' },
        { label: 'sales.orders', apply: 'sales.orders' },
        { label: 'sales.regions', apply: 'sales.regions' },
        { label: 'public.MixedCase', apply: 'public."MixedCase"' },
      ],
    ],
    [
      'mssql',
      [
        { label: 'public.orders', apply: 'public.orders' },
        { label: 'sales.orders', apply: 'sales.orders' },
        { label: 'sales.regions', apply: 'sales.regions' },
        { label: 'public.MixedCase', apply: 'public.MixedCase' },
      ],
    ],
  ])('on %s reads and offers each table by its schema and name', async (type, offered) => {
    const columnsOf = {
      'public.orders': ['id', 'customer'],
      'sales.orders': ['order_no', 'region', 'total'],
      'sales.regions': ['country', 'region'],
      'public.MixedCase': ['Id', 'Label'],
    };
    const api = {
      GetDatabases: async () => [{ name: 'fixture' }],
      GetTables: async () =>
        Object.keys(columnsOf).map((q) => ({ schema: q.split('.')[0], name: q.split('.')[1] })),
      GetTableStructure: vi.fn(async (_c, _d, t) => {
        if (!columnsOf[t]) throw new Error('relation "' + t + '" does not exist');
        return { columns: columnsOf[t].map((name) => ({ name, type: 'text' })) };
      }),
    };
    const schema = await loadCompletionSchema(api, storeOver(api), 'c1', 'fixture', type);
    expect(api.GetTableStructure.mock.calls.map((c) => c[2])).toEqual(Object.keys(columnsOf));
    expect(schema.tables.fixture).toEqual(offered);
    for (const [table, cols] of Object.entries(columnsOf))
      expect(schema.columns[`fixture.${table}`].map((c) => c.label)).toEqual(cols);
  });

  it('history searches the trimmed text, else lists the latest, with limit 100', async () => {
    const api = {
      SearchQueryHistory: vi.fn(async () => [{ id: 1 }]),
      GetQueryHistory: vi.fn(async () => [{ id: 2 }, { id: 3 }]),
    };
    expect(await fetchHistory(api, 'c1', '  track ')).toEqual([{ id: 1 }]);
    expect(api.SearchQueryHistory).toHaveBeenCalledWith('c1', 'track', 100);
    expect(await fetchHistory(api, 'c1', '   ')).toHaveLength(2);
    expect(api.GetQueryHistory).toHaveBeenCalledWith('c1', 100);
    expect(
      await fetchHistory({ GetQueryHistory: async () => Promise.reject('x') }, 'c1', ''),
    ).toEqual([]);
  });

  it('saved queries filter on name or query, ignoring case', () => {
    const list = [
      { name: 'Top tracks', query: 'SELECT * FROM Track' },
      { name: 'Artists', query: 'select * from artist' },
    ];
    expect(filterSaved(list, 'TRACK').map((q) => q.name)).toEqual(['Top tracks']);
    expect(filterSaved(list, 'FROM ARTIST').map((q) => q.name)).toEqual(['Artists']);
    expect(filterSaved(list, '  ')).toHaveLength(2);
  });

  it('a saved query carries a v4 UUID, the trimmed name, no connection and the current time', () => {
    const now = new Date('2026-12-16T08:00:00.000Z');
    const rec = savedQueryRecord({ name: '  Mine ', query: 'SELECT 1', database: '', now });
    expect(rec).toMatchObject({
      name: 'Mine',
      query: 'SELECT 1',
      database: '',
      createdAt: '2026-12-16T08:00:00.000Z',
      updatedAt: '2026-12-16T08:00:00.000Z',
    });
    expect(rec).not.toHaveProperty('connectionId');
    expect(rec.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const saved = globalThis.crypto.randomUUID;
    try {
      globalThis.crypto.randomUUID = undefined;
      expect(newUuid()).toMatch(
        /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
      );
    } finally {
      globalThis.crypto.randomUUID = saved;
    }
  });
});

describe('plain reads', () => {
  it.each([
    ['SELECT * FROM t', true],
    ['  select 1;\n select 2;  ', true],
    ['WITH x AS (SELECT 1) SELECT * FROM x', true],
    ['SHOW TABLES', true],
    ['EXPLAIN SELECT 1', true],
    ['DESCRIBE t', true],
    ['-- drop table t\nSELECT 1', true],
    ["SELECT 'DROP TABLE t; DELETE x' AS s", true],
    ['SELECT "update", `delete`, [insert] FROM t', true],
    ['SELECT update_time FROM t', true],
    ['', true],
    ['CREATE TABLE t (id INT)', false],
    ['SELECT 1; DROP TABLE t', false],
    ['ALTER TABLE t ADD c INT', false],
    ['INSERT INTO t VALUES (1)', false],
    ['SELECT * INTO t2 FROM t', false],
    ['WITH gone AS (DELETE FROM t RETURNING *) SELECT * FROM gone', false],
    ['PRAGMA foreign_keys = OFF', false],
    ['/* open comment SELECT 1', false],
    ["SELECT 'open quote", false],
    ['SELECT $$; DROP TABLE t; $$', true],
    ['DO $$ BEGIN EXECUTE 1; END $$', false],
  ])('%j only reads: %s', (text, want) => expect(plainReads(text)).toBe(want));
});
