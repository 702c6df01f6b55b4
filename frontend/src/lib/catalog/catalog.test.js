import { describe, it, expect, vi } from 'vitest';
import en from '../i18n/en.js';
import { qualifiedName, tabTableName, quoteWith, quoteCharOf } from './names.js';
import {
  treeFlags,
  narrowDatabases,
  headerButtons,
  databaseButtons,
  tableButtons,
  tableListTexts,
  filterKeys,
  menuEntries,
  tabFor,
} from './tree.js';
import { autoIncrementValue, createViewInput, redisKeyValues } from './dialogs.js';
import {
  overviewObjects,
  shownObjects,
  shownRoutines,
  nextSort,
  rowsText,
  sizeText,
  sizeBytes,
  bulkTitle,
  bulkDescription,
  showsForce,
  bulkStep,
  runBulk,
  runRoutineDrops,
  overviewTab,
} from './overview.js';

// Each driver's feature list, as its Features returns it.
const FEATURES = {
  mysql:
    'sql transactions stored_procedures functions triggers views foreign_keys users explain process_list server_variables replication flush',
  mariadb:
    'sql transactions stored_procedures functions triggers views foreign_keys users explain process_list server_variables replication flush',
  postgresql:
    'sql transactions functions triggers views foreign_keys users explain schemas process_list server_variables flush',
  sqlite: 'sql transactions triggers views foreign_keys explain pragma',
  mssql:
    'sql transactions stored_procedures functions views foreign_keys users explain schemas process_list triggers',
  oracle:
    'sql transactions stored_procedures functions views foreign_keys users explain schemas process_list triggers',
  mongodb: 'documents collections',
  redis: 'key_value pubsub streams flush',
};
const flagsOf = (type) => treeFlags(FEATURES[type].split(' '), type);
const TYPES = Object.keys(FEATURES);

// A menu as text: English labels, "—" for a separator, "!" after a dangerous entry.
const menuText = (entries) =>
  entries.map((e) => (e.separator ? '—' : en[e.key] + (e.danger ? '!' : ''))).join(' | ');

describe('names', () => {
  it.each([
    [{ name: 'orders', schema: 'sales' }, 'sales.orders'],
    [{ name: 'orders', schema: 'public' }, 'public.orders'],
    [{ name: 'a.b', schema: 'public' }, 'public.a.b'],
    [{ name: 'Track', schema: '' }, 'Track'],
    [{ name: 'Track' }, 'Track'],
  ])('%o is called %s', (record, want) => expect(qualifiedName(record)).toBe(want));

  it('names a tab table the same way', () => {
    expect(tabTableName({ schema: 'sales', table: 'orders' })).toBe('sales.orders');
    expect(tabTableName({ schema: '', table: 'Track' })).toBe('Track');
  });

  it('quotes with the quote doubled inside', () => {
    expect(quoteWith('we"ird', '"')).toBe('"we""ird"');
    expect(quoteWith('a`b', '`')).toBe('`a``b`');
    expect(TYPES.map((t) => quoteCharOf(t)).join('')).toBe('``""""``');
  });
});

describe('flags, buttons and lists by driver type', () => {
  it.each([
    // type, header buttons, database row buttons, table row buttons, list texts
    [
      'mysql',
      'create sync migrations refresh',
      'createTable newQuery rename refresh drop',
      'structure editTable',
      'schema.noTables',
    ],
    [
      'postgresql',
      'create sync migrations refresh',
      'createTable newQuery rename refresh drop',
      'structure editTable',
      'schema.noTables',
    ],
    [
      'sqlite',
      'create sync migrations refresh',
      'createTable newQuery rename refresh drop',
      'structure editTable',
      'schema.noTables',
    ],
    [
      'mssql',
      'create sync migrations refresh',
      'createTable newQuery rename refresh drop',
      'structure editTable',
      'schema.noTables',
    ],
    ['mongodb', 'create refresh', 'refresh drop', 'structure', 'schema.noCollections'],
    ['redis', 'refresh', 'addKey refresh', '', 'schema.noKeys'],
  ])('%s', (type, header, dbRow, tableRow, empty) => {
    const f = flagsOf(type);
    expect(
      headerButtons(f)
        .map((b) => b.id)
        .join(' '),
    ).toBe(header);
    expect(
      databaseButtons(f)
        .map((b) => b.id)
        .join(' '),
    ).toBe(dbRow);
    expect(
      tableButtons(f)
        .map((b) => b.id)
        .join(' '),
    ).toBe(tableRow);
    expect(tableListTexts(f).empty).toBe(empty);
  });

  it('hints the create button by kind of store', () => {
    expect(headerButtons(flagsOf('mongodb'))[0].key).toBe('context.createCollection');
    expect(en[headerButtons(flagsOf('mysql'))[0].key]).toBe('Create database');
  });

  it('routines come with functions or stored procedures; MySQL-like is mysql and mariadb', () => {
    expect(TYPES.filter((t) => flagsOf(t).routines)).toEqual([
      'mysql',
      'mariadb',
      'postgresql',
      'mssql',
      'oracle',
    ]);
    expect(TYPES.filter((t) => flagsOf(t).mysqlLike)).toEqual(['mysql', 'mariadb']);
  });
});

describe('narrowing the databases', () => {
  const list = ['app', 'shop', 'postgres', 'db0', 'db1'].map((name) => ({ name }));
  it.each([
    [{ type: 'postgresql', database: 'shop, app' }, {}, 'app shop'],
    [{ type: 'postgresql', database: ' shop ,, ' }, {}, 'shop'],
    [{ type: 'postgresql', database: '  ' }, {}, 'app shop postgres db0 db1'],
    [{ type: 'postgresql', database: 'none' }, {}, ''],
    [{ type: 'redis', database: 'db1' }, {}, 'app shop postgres db0 db1'],
    [{ type: 'redis', database: 'db1' }, { ignoreForRedis: false }, 'db1'],
  ])('%o %o → %s', (connection, options, want) =>
    expect(
      narrowDatabases(list, connection, options)
        .map((d) => d.name)
        .join(' '),
    ).toBe(want),
  );
});

describe('the Redis key filter', () => {
  const keys = ['user:1', 'User:2', 'session'].map((name) => ({ name }));
  it.each([
    ['', 3],
    ['USER', 2],
    ['sess', 1],
    ['zzz', 0],
  ])('%s matches %i', (text, n) => expect(filterKeys(keys, text)).toHaveLength(n));
});

describe('context menus', () => {
  it.each([
    [
      'mysql',
      'New Query | Create Table | Create View | Database Overview | ER Diagram | Data Dictionary | Refresh Tables | — | Export Database | Import SQL | — | Rename | Drop Database!',
      'View Data | View Structure | Edit Table | — | Export Table | Reset Auto-Increment | — | Truncate Table | Drop Table!',
    ],
    [
      'mariadb',
      'New Query | Create Table | Create View | Database Overview | ER Diagram | Data Dictionary | Refresh Tables | — | Export Database | Import SQL | — | Rename | Drop Database!',
      'View Data | View Structure | Edit Table | — | Export Table | Reset Auto-Increment | — | Truncate Table | Drop Table!',
    ],
    [
      'postgresql',
      'New Query | Create Table | Create View | Database Overview | ER Diagram | Data Dictionary | Refresh Tables | — | Export Database | Import SQL | — | Rename | Drop Database!',
      'View Data | View Structure | Edit Table | — | Export Table | — | Truncate Table | Drop Table!',
    ],
    [
      'sqlite',
      'New Query | Create Table | Create View | Database Overview | ER Diagram | Data Dictionary | Refresh Tables | — | Export Database | Import SQL | — | Rename | Drop Database!',
      'View Data | View Structure | Edit Table | — | Export Table | — | Truncate Table | Drop Table!',
    ],
    [
      'mssql',
      'New Query | Create Table | Create View | Database Overview | ER Diagram | Data Dictionary | Refresh Tables | — | Export Database | Import SQL | — | Rename | Drop Database!',
      'View Data | View Structure | Edit Table | — | Export Table | — | Truncate Table | Drop Table!',
    ],
    [
      'oracle',
      'New Query | Create Table | Create View | Database Overview | ER Diagram | Data Dictionary | Refresh Tables | — | Export Database | Import SQL | — | Rename | Drop Database!',
      'View Data | View Structure | Edit Table | — | Export Table | — | Truncate Table | Drop Table!',
    ],
    [
      'mongodb',
      'Create Collection | Refresh Tables | — | Export Database | — | Drop Database!',
      'View Data | Collection Info | — | Export JSON | Import JSON | — | Drop Collection!',
    ],
    [
      'redis',
      'Add Key | — | Refresh Tables | — | Export JSON | Import JSON',
      'View Data | — | Export Table | — | Drop Table!',
    ],
  ])('%s: database and table menus', (type, database, table) => {
    const f = flagsOf(type);
    expect(menuText(menuEntries('database', f))).toBe(database);
    expect(menuText(menuEntries('table', f))).toBe(table);
    expect(menuText(menuEntries('view', f))).toBe('Query View | View Definition | — | Drop View!');
    expect(menuText(menuEntries('routine', f))).toBe('View Definition | — | Drop Routine!');
  });

  // With the import dialogs in place every entry shows.
  it.each([
    [
      'mysql',
      'New Query | Create Table | Create View | Database Overview | ER Diagram | Data Dictionary | Refresh Tables | — | Export Database | Import SQL | — | Rename | Drop Database!',
      'View Data | View Structure | Edit Table | — | Export Table | Reset Auto-Increment | — | Truncate Table | Drop Table!',
    ],
    [
      'mongodb',
      'Create Collection | Refresh Tables | — | Export Database | — | Drop Database!',
      'View Data | Collection Info | — | Export JSON | Import JSON | — | Drop Collection!',
    ],
    [
      'redis',
      'Add Key | — | Refresh Tables | — | Export JSON | Import JSON',
      'View Data | — | Export Table | — | Drop Table!',
    ],
  ])('%s: whole menus', (type, database, table) => {
    const f = flagsOf(type);
    expect(menuText(menuEntries('database', f, new Set()))).toBe(database);
    expect(menuText(menuEntries('table', f, new Set()))).toBe(table);
  });
});

describe('the tab each action opens', () => {
  const conn = (type) => ({ id: 'c1', type });
  const table = { name: 'orders', schema: 'sales' };
  const plain = { name: 'Track', schema: '' };
  const view = (schema, definition = '') => ({ name: 'v', schema, definition });
  const shown = (t) => {
    const { connectionID, database, ...rest } = t;
    expect(connectionID).toBe('c1');
    return { database, ...rest };
  };
  it.each([
    [
      'viewData',
      'postgresql',
      'shop',
      table,
      { type: 'table', title: 'orders', schema: 'sales', table: 'orders' },
    ],
    [
      'viewData',
      'sqlite',
      'main',
      plain,
      { type: 'table', title: 'Track', schema: '', table: 'Track' },
    ],
    [
      'viewData',
      'mongodb',
      'm',
      plain,
      { type: 'documentBrowser', title: 'Track', schema: '', table: 'Track' },
    ],
    [
      'viewData',
      'redis',
      'db0',
      plain,
      { type: 'keyViewer', title: 'Track', schema: '', table: 'Track' },
    ],
    [
      'structure',
      'postgresql',
      'shop',
      table,
      { type: 'structure', title: 'orders (structure)', schema: 'sales', table: 'orders' },
    ],
    [
      'structure',
      'mongodb',
      'm',
      plain,
      { type: 'collectionInfo', title: 'Track (info)', schema: '', table: 'Track' },
    ],
    [
      'structure',
      'redis',
      'db0',
      plain,
      { type: 'keyViewer', title: 'Track', schema: '', table: 'Track' },
    ],
    [
      'editTable',
      'postgresql',
      'shop',
      table,
      { type: 'tableBuilder', title: 'Edit – orders', schema: 'sales', table: 'orders' },
    ],
    [
      'newTable',
      'mysql',
      'shop',
      null,
      { type: 'tableBuilder', title: 'New Table – shop', table: '' },
    ],
    ['newQuery', 'mysql', 'shop', null, { type: 'query', title: 'Query – shop' }],
    ['erDiagram', 'mysql', 'shop', null, { type: 'diagram', title: 'Diagram – shop' }],
    [
      'databaseOverview',
      'mysql',
      'shop',
      null,
      { type: 'databaseOverview', title: 'shop – Overview' },
    ],
    [
      'dataDictionary',
      'mysql',
      'shop',
      null,
      { type: 'dataDictionary', title: 'Data Dictionary – shop' },
    ],
    [
      'queryView',
      'mariadb',
      'shop',
      view(''),
      { type: 'query', title: 'v', schema: '', query: 'SELECT * FROM `v`' },
    ],
    [
      'queryView',
      'postgresql',
      'shop',
      view('sales'),
      { type: 'query', title: 'v', schema: 'sales', query: 'SELECT * FROM "sales"."v"' },
    ],
    [
      'queryView',
      'sqlite',
      'main',
      { name: 'we"ird', schema: '' },
      { type: 'query', title: 'we"ird', schema: '', query: 'SELECT * FROM "we""ird"' },
    ],
    [
      'viewDefinition',
      'mysql',
      'shop',
      view('', 'select 1'),
      { type: 'query', title: 'v (definition)', schema: '', query: 'select 1' },
    ],
    [
      'viewDefinition',
      'mysql',
      'shop',
      view(''),
      { type: 'query', title: 'v (definition)', schema: '', query: '-- View definition for v' },
    ],
    [
      'viewRows',
      'postgresql',
      'shop',
      view('sales'),
      { type: 'table', title: 'v', schema: 'sales', table: 'v' },
    ],
    [
      'editViewDefinition',
      'sqlite',
      'main',
      view(''),
      { type: 'query', title: 'v (def)', schema: '', query: '-- View definition not available' },
    ],
    [
      'routineDefinition',
      'mysql',
      'shop',
      { name: 'p1', type: 'PROCEDURE' },
      { type: 'query', title: 'p1 (def)', schema: '', query: 'SHOW CREATE PROCEDURE `shop`.`p1`' },
    ],
    [
      'routineDefinition',
      'mariadb',
      'sh`op',
      { name: 'f', type: 'function' },
      { type: 'query', title: 'f (def)', schema: '', query: 'SHOW CREATE FUNCTION `sh``op`.`f`' },
    ],
    [
      'routineDefinition',
      'postgresql',
      'shop',
      { name: 'touch_total', schema: 'sales', type: 'FUNCTION', definition: 'CREATE FUNCTION …' },
      { type: 'query', title: 'touch_total (def)', schema: 'sales', query: 'CREATE FUNCTION …' },
    ],
    [
      'routineDefinition',
      'mssql',
      'shop',
      { name: 'p', schema: 'dbo', type: 'PROCEDURE', definition: '' },
      {
        type: 'query',
        title: 'p (def)',
        schema: 'dbo',
        query: '-- Routine definition not available for p',
      },
    ],
  ])('%s on %s', (action, type, database, object, want) =>
    expect(shown(tabFor(action, { connection: conn(type), database, object }))).toEqual({
      database,
      ...want,
    }),
  );
});

describe('dialog input', () => {
  it.each([
    ['1', 1],
    [' 5 ', 5],
    ['0', null],
    ['-3', null],
    ['1.5', null],
    ['', null],
    ['abc', null],
    ['99999999999999999999', null],
  ])('auto-increment %j → %j', (text, want) => {
    const got = autoIncrementValue(text);
    if (want === null) expect(got).toEqual({ error: 'Please enter a valid positive number' });
    else expect(got).toEqual({ value: want });
  });

  it.each([
    ['', 'SELECT 1', { error: 'View name is required' }],
    ['  ', '', { error: 'View name is required' }],
    ['v', '  ', { error: 'View definition (SELECT statement) is required' }],
    [' v ', ' SELECT 1 ', { name: 'v', definition: 'SELECT 1' }],
  ])('create view %j %j', (name, def, want) => expect(createViewInput(name, def)).toEqual(want));

  const JSON_ERROR = 'Hash value must be valid JSON, e.g. {"field": "value"}';
  it.each([
    ['string', 'hello', { values: { _type: 'string', value: 'hello' } }],
    ['list', 'a\nb', { values: { _type: 'list', value: 'a\nb' } }],
    ['set', 'x\ny', { values: { _type: 'set', value: 'x\ny' } }],
    ['zset', '1 a\n2 b', { values: { _type: 'zset', value: '1 a\n2 b' } }],
    ['hash', '{"f": "v", "n": 2}', { values: { f: 'v', n: 2, _type: 'hash' } }],
    ['hash', '  ', { values: { _type: 'hash' } }],
    ['hash', '{not json', { error: JSON_ERROR }],
    ['hash', '[1, 2]', { error: JSON_ERROR }],
    ['hash', '"text"', { error: JSON_ERROR }],
    ['hash', 'null', { error: JSON_ERROR }],
    ['hash', '{"_type": "x"}', { error: 'Hash value cannot contain a field named "_type"' }],
  ])('add key %s %j', (type, text, want) => expect(redisKeyValues(type, text)).toEqual(want));
});

describe('the overview', () => {
  const tables = [
    { name: 'b_small', schema: '', engine: 'InnoDB', rows: 9, size: '1023 B', comment: '' },
    { name: 'a_big', schema: '', engine: 'InnoDB', rows: 100, size: '1.0 MB', comment: 'main' },
    { name: 'C_mid', schema: '', engine: 'MyISAM', rows: 10, size: '1.5 KB', comment: '' },
    { name: 'd_none', schema: '', engine: '', rows: -1, size: '', comment: '' },
  ];
  const views = [{ name: 'v_orders', schema: '', definition: 'select 1' }];
  const objects = overviewObjects(tables, views);
  const names = (list) => list.map((o) => o.name).join(' ');

  it('lists tables then views; a view has no engine, rows 0 and no size', () => {
    expect(names(objects)).toBe('b_small a_big C_mid d_none v_orders');
    expect(objects[4]).toMatchObject({ kind: 'view', engine: '', rows: 0, size: '' });
    expect(sizeText(objects[4].size)).toBe('—');
    expect(sizeText(objects[0].size)).toBe('1023 B');
  });

  it.each([
    [{ type: 'all' }, 'a_big b_small C_mid d_none v_orders'],
    [{ type: 'table' }, 'a_big b_small C_mid d_none'],
    [{ type: 'view' }, 'v_orders'],
    [{ type: 'routine' }, ''],
    [{ filter: ' ORD ' }, 'v_orders'],
    [{ filter: '_' }, 'a_big b_small C_mid d_none v_orders'],
    [{ sortKey: 'rows' }, 'd_none v_orders b_small C_mid a_big'],
    [{ sortKey: 'rows', asc: false }, 'a_big C_mid b_small v_orders d_none'],
    [{ sortKey: 'size' }, 'd_none v_orders b_small C_mid a_big'],
    [{ sortKey: 'size', asc: false }, 'a_big C_mid b_small d_none v_orders'],
    [{ sortKey: 'type', asc: false }, 'v_orders b_small a_big C_mid d_none'],
    [{ sortKey: 'name', asc: false }, 'v_orders d_none C_mid b_small a_big'],
  ])('shows %o as %s', (options, want) => expect(names(shownObjects(objects, options))).toBe(want));

  it('sorts size texts by the bytes they stand for', () => {
    expect(['1.0 MB', '1023 B', '1.5 KB'].map(sizeBytes)).toEqual([1048576, 1023, 1536]);
    expect(sizeBytes('')).toBeNull();
    expect(sizeBytes('n/a')).toBeNull();
  });

  it('a new sort key starts ascending, the same one reverses', () => {
    let s = { sortKey: 'name', asc: true };
    s = nextSort(s, 'rows');
    expect(s).toEqual({ sortKey: 'rows', asc: true });
    s = nextSort(s, 'rows');
    expect(s).toEqual({ sortKey: 'rows', asc: false });
  });

  it('shows rows digit-grouped, none or negative as a dash', () => {
    expect(rowsText(1234567, 'en-US')).toBe('1,234,567');
    expect(rowsText(0, 'en-US')).toBe('0');
    expect(rowsText(-1)).toBe('—');
    expect(rowsText(undefined)).toBe('—');
  });

  it('shows routines for "all" and "routine", filtered, in the order received', () => {
    const routines = [{ name: 'z_proc' }, { name: 'a_func' }];
    expect(shownRoutines(routines, { type: 'all' }).map((r) => r.name)).toEqual([
      'z_proc',
      'a_func',
    ]);
    expect(shownRoutines(routines, { type: 'routine', filter: 'FUNC' })).toHaveLength(1);
    expect(shownRoutines(routines, { type: 'view' })).toEqual([]);
  });

  const t = (name) => ({ kind: 'table', name, schema: '' });
  const v = (name) => ({ kind: 'view', name, schema: '' });
  const TRUNCATE_TEXT =
    'This removes all rows from the selected tables. The table structure is preserved but all data will be lost.';
  it.each([
    [
      'drop',
      [t('a')],
      'Drop 1 table?',
      'This permanently deletes the table structure and all its data. This cannot be undone.',
      true,
    ],
    [
      'drop',
      [t('a'), t('b')],
      'Drop 2 tables?',
      'This permanently deletes the table structure and all its data. This cannot be undone.',
      true,
    ],
    [
      'drop',
      [v('a')],
      'Drop 1 view?',
      'This permanently removes the selected view definitions. This cannot be undone.',
      false,
    ],
    [
      'drop',
      [v('a'), v('b')],
      'Drop 2 views?',
      'This permanently removes the selected view definitions. This cannot be undone.',
      false,
    ],
    [
      'drop',
      [t('a'), v('b'), t('c')],
      'Drop 3 items?',
      'This permanently deletes the table structure and all its data. This cannot be undone.',
      true,
    ],
    ['truncate', [t('a'), v('b')], 'Truncate 2 items?', TRUNCATE_TEXT, false],
    ['truncate', [t('a')], 'Truncate 1 table?', TRUNCATE_TEXT, false],
  ])('%s of %o', (action, selected, title, description, force) => {
    expect(bulkTitle(action, selected)).toBe(title);
    expect(bulkDescription(action, selected)).toBe(description);
    expect(showsForce(action, selected)).toBe(force);
  });

  it.each([
    [
      'truncate',
      { kind: 'table', name: 'orders', schema: 'sales' },
      false,
      { op: 'TruncateTable', args: ['sales.orders'] },
    ],
    ['truncate', v('v1'), false, { refused: 'views cannot be truncated' }],
    ['drop', v('v1'), true, { op: 'DropView', args: ['v1'] }],
    ['drop', t('a'), false, { op: 'DropTable', args: ['a'] }],
    [
      'drop',
      { kind: 'table', name: 'orders', schema: 'public' },
      true,
      { op: 'DropTableCascade', args: ['public.orders'] },
    ],
  ])('a bulk %s of %o (force %s)', (action, object, force, want) =>
    expect(bulkStep(action, object, force)).toEqual(want),
  );

  it('runs one object after another, records failures and goes on', async () => {
    const calls = [];
    let inFlight = 0;
    const api = {};
    for (const op of ['TruncateTable', 'DropTable', 'DropView', 'DropTableCascade'])
      api[op] = vi.fn(async (...args) => {
        inFlight++;
        expect(inFlight).toBe(1);
        calls.push([op, ...args]);
        await new Promise((r) => setTimeout(r, 1));
        inFlight--;
        if (args[2] === 'locked') throw 'table is locked';
      });
    const seen = [];
    const results = await runBulk(
      api,
      'c1',
      'shop',
      'truncate',
      [t('a'), v('v1'), t('locked'), t('b')],
      false,
      (r) => seen.push(r.length),
    );
    expect(calls).toEqual([
      ['TruncateTable', 'c1', 'shop', 'a'],
      ['TruncateTable', 'c1', 'shop', 'locked'],
      ['TruncateTable', 'c1', 'shop', 'b'],
    ]);
    expect(results).toEqual([
      { name: 'a', success: true, message: 'Truncated successfully' },
      { name: 'v1', success: false, message: 'views cannot be truncated' },
      { name: 'locked', success: false, message: 'table is locked' },
      { name: 'b', success: true, message: 'Truncated successfully' },
    ]);
    expect(seen).toEqual([1, 2, 3, 4]);

    const drops = await runBulk(api, 'c1', 'shop', 'drop', [t('a'), v('v1')], true);
    expect(drops.map((r) => r.message)).toEqual(['Dropped successfully', 'Dropped successfully']);
    expect(calls.slice(-2)).toEqual([
      ['DropTableCascade', 'c1', 'shop', 'a'],
      ['DropView', 'c1', 'shop', 'v1'],
    ]);
  });

  it('drops routines by their qualified name and type', async () => {
    const api = {
      DropRoutine: vi.fn(async (id, db, name) => name === 'bad' && Promise.reject('nope')),
    };
    const results = await runRoutineDrops(api, 'c1', 'shop', [
      { name: 'touch_total', schema: 'sales', type: 'FUNCTION' },
      { name: 'bad', schema: '', type: 'PROCEDURE' },
    ]);
    expect(api.DropRoutine.mock.calls).toEqual([
      ['c1', 'shop', 'sales.touch_total', 'FUNCTION'],
      ['c1', 'shop', 'bad', 'PROCEDURE'],
    ]);
    expect(results.map((r) => r.message)).toEqual(['Dropped successfully', 'nope']);
  });

  it.each([
    ['open', 'mysql', t('orders'), { type: 'table', title: 'orders', schema: '', table: 'orders' }],
    [
      'open',
      'postgresql',
      { kind: 'table', name: 'orders', schema: 'sales' },
      { type: 'table', title: 'orders', schema: 'sales', table: 'orders' },
    ],
    [
      'open',
      'mysql',
      v('v1'),
      { type: 'query', title: 'v1', schema: '', query: 'SELECT * FROM `v1`' },
    ],
    [
      'open',
      'postgresql',
      { kind: 'view', name: 'big_orders', schema: 'sales' },
      {
        type: 'query',
        title: 'big_orders',
        schema: 'sales',
        query: 'SELECT * FROM "sales"."big_orders"',
      },
    ],
    [
      'structure',
      'mysql',
      t('orders'),
      { type: 'structure', title: 'orders (structure)', schema: '', table: 'orders' },
    ],
    [
      'query',
      'mysql',
      t('orders'),
      {
        type: 'query',
        title: 'Query – orders',
        schema: '',
        query: 'SELECT * FROM `orders` LIMIT 100',
      },
    ],
    // Each PostgreSQL table by its own schema: sales.orders beside
    // public.orders, a table only in sales, a mixed-case name.
    ...[
      ['sales', 'orders', '"sales"."orders"'],
      ['public', 'orders', '"public"."orders"'],
      ['sales', 'regions', '"sales"."regions"'],
      ['public', 'MixedCase', '"public"."MixedCase"'],
      ['public', 'we"ird', '"public"."we""ird"'],
    ].map(([schema, name, target]) => [
      'query',
      'postgresql',
      { kind: 'table', name, schema },
      {
        type: 'query',
        title: 'Query – ' + name,
        schema,
        query: `SELECT * FROM ${target} LIMIT 100`,
      },
    ]),
    [
      'query',
      'mssql',
      t('orders'),
      {
        type: 'query',
        title: 'Query – orders',
        schema: '',
        query: 'SELECT TOP 100 * FROM "orders"',
      },
    ],
    [
      'query',
      'mssql',
      { kind: 'table', name: 'orders', schema: 'sales' },
      {
        type: 'query',
        title: 'Query – orders',
        schema: 'sales',
        query: 'SELECT TOP 100 * FROM "sales"."orders"',
      },
    ],
    [
      'query',
      'oracle',
      t('orders'),
      {
        type: 'query',
        title: 'Query – orders',
        schema: '',
        query: 'SELECT * FROM "orders" FETCH FIRST 100 ROWS ONLY',
      },
    ],
  ])('%s on %s opens %o', (action, type, object, want) =>
    expect(overviewTab(action, { connectionId: 'c1', database: 'shop', type, object })).toEqual({
      connectionID: 'c1',
      database: 'shop',
      ...want,
    }),
  );
});
