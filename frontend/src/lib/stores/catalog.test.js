import { describe, it, expect, vi } from 'vitest';
import { writable, get } from 'svelte/store';
import { createCatalogStore, KINDS } from './catalog.js';

// Bound calls answered from `server` (by connection and database); each call
// is recorded as "Op db". With `hold`, answers wait until release().
function fakeServer(server, { hold = false } = {}) {
  const calls = [];
  const held = [];
  const answer =
    (op, value) =>
    (...args) => {
      calls.push(args[1] === undefined ? op : `${op} ${args[1]}`);
      const got = typeof value === 'function' ? value(...args) : value;
      if (!hold) return Promise.resolve().then(() => got);
      return new Promise((resolve, reject) =>
        held.push({ op, resolve: () => got.then?.(resolve, reject) ?? resolve(got) }),
      );
    };
  const list = (kind) => (id, db) => {
    const v = server[db] && server[db][kind];
    return v instanceof Error ? Promise.reject(v.message) : v;
  };
  const bound = {
    GetDriverFeatures: answer('GetDriverFeatures', () => server.features || ['sql', 'views']),
    GetDatabases: answer('GetDatabases', () =>
      server.databasesFail ? Promise.reject(server.databasesFail) : server.databases || [],
    ),
    GetTables: answer('GetTables', list('tables')),
    GetViews: answer('GetViews', list('views')),
    GetFunctions: answer('GetFunctions', list('routines')),
    GetTriggers: answer('GetTriggers', list('triggers')),
  };
  // Releases the held answers, oldest first or in the order given.
  const release = async (order) => {
    await settle();
    const all = held.splice(0);
    for (const i of order || all.map((_, i) => i)) all[i].resolve();
    await settle();
  };
  return { bound, calls, release, held };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

const SHOP = {
  shop: {
    tables: [{ name: 'orders' }, { name: 'items' }],
    views: [{ name: 'v' }],
    routines: [{ name: 'f', type: 'FUNCTION' }],
    triggers: [{ name: 'g', table: 'orders' }],
  },
  other: { tables: [{ name: 'x' }], views: [], routines: [], triggers: [] },
};

describe('reading a database once', () => {
  it('reads each list once however many screens ask, the tables first', async () => {
    const { bound, calls } = fakeServer(SHOP);
    const c = createCatalogStore(bound);
    await Promise.all([c.load('c1', 'shop'), c.load('c1', 'shop', ['tables', 'views'])]);
    await c.load('c1', 'shop', ['tables', 'views', 'routines']);
    expect(calls).toEqual([
      'GetTables shop',
      'GetViews shop',
      'GetFunctions shop',
      'GetTriggers shop',
    ]);
    const d = c.database('c1', 'shop');
    expect(d.tables.map((t) => t.name)).toEqual(['orders', 'items']);
    expect([d.views.length, d.routines.length, d.triggers.length, d.busy]).toEqual([1, 1, 1, 0]);
  });

  it('reads only the lists asked for, and later the ones another screen lacks', async () => {
    const { bound, calls } = fakeServer(SHOP);
    const c = createCatalogStore(bound);
    await c.load('c1', 'shop', ['tables']);
    await c.load('c1', 'shop', ['tables', 'views', 'routines']);
    expect(calls).toEqual(['GetTables shop', 'GetViews shop', 'GetFunctions shop']);
  });

  it('reads features once and the databases again on request; a failure leaves its text', async () => {
    const server = { ...SHOP, databases: [{ name: 'shop' }] };
    const { bound, calls } = fakeServer(server);
    const c = createCatalogStore(bound);
    await Promise.all([c.loadConnection('c1'), c.loadConnection('c1')]);
    await c.loadConnection('c1');
    expect(get(c).c1.databases).toEqual([{ name: 'shop' }]);
    server.databasesFail = 'access denied';
    await c.reloadDatabases('c1');
    expect(calls).toEqual(['GetDriverFeatures', 'GetDatabases', 'GetDatabases']);
    expect(get(c).c1).toMatchObject({ databases: [], error: 'access denied', loading: false });
  });
});

describe('invalidation', () => {
  // What each change reads again, starting from a database whose tables and
  // views (not its routines or triggers) the screens had read.
  it.each([
    ['reload of the tree’s lists', (c) => c.reload('c1', 'shop'), KINDS.length],
    ['reload of the tables only', (c) => c.reload('c1', 'shop', ['tables']), 1],
    ['invalidate: what was held', (c) => c.invalidate('c1', 'shop'), 2],
    ['invalidate of a database never read', (c) => c.invalidate('c1', 'other'), 0],
    ['invalidate of another connection', (c) => c.invalidate('c2', 'shop'), 0],
    [
      'forget, then load again',
      (c) => (c.forget('c1', 'shop'), c.load('c1', 'shop', ['tables'])),
      1,
    ],
  ])('%s', async (_name, change, reads) => {
    const server = structuredClone(SHOP);
    const { bound, calls } = fakeServer(server);
    const c = createCatalogStore(bound);
    await c.load('c1', 'shop', ['tables', 'views']);
    server.shop.tables = [{ name: 'orders' }];
    calls.length = 0;
    await change(c);
    expect(calls.length).toBe(reads);
    const tables = c.database('c1', 'shop').tables.map((t) => t.name);
    expect(tables).toEqual(reads ? ['orders'] : ['orders', 'items']);
  });

  it('keeps the answer of the latest read when an older one answers last', async () => {
    const server = structuredClone(SHOP);
    const { bound, release } = fakeServer(server, { hold: true });
    const c = createCatalogStore(bound);
    const first = c.reload('c1', 'shop', ['tables']);
    server.shop.tables = [{ name: 'after_drop' }];
    const second = c.reload('c1', 'shop', ['tables']);
    await release([1, 0]);
    await Promise.all([first, second]);
    expect(c.database('c1', 'shop')).toMatchObject({ tables: [{ name: 'after_drop' }], busy: 0 });
  });

  it.each([
    ['the database is forgotten (dropped)', (c) => c.forget('c1', 'shop'), undefined],
    [
      'the connection disconnects',
      (c, connections) => connections.set({ connectedIds: new Set() }),
      undefined,
    ],
    ['another database is forgotten', (c) => c.forget('c1', 'other'), 2],
  ])('drops an answer in flight when %s', async (_name, change, want) => {
    const { bound, release } = fakeServer(SHOP, { hold: true });
    const connections = writable({ connectedIds: new Set(['c1']) });
    const c = createCatalogStore(bound, { connections });
    const p = c.load('c1', 'shop', ['tables']);
    change(c, connections);
    await release();
    await p;
    expect(c.database('c1', 'shop')?.tables?.length).toBe(want);
  });

  it('forgets a disconnected connection whole, and reads it anew after a reconnect', async () => {
    const { bound, calls } = fakeServer({ ...SHOP, databases: [{ name: 'shop' }] });
    const connections = writable({ connectedIds: new Set(['c1', 'c2']) });
    const c = createCatalogStore(bound, { connections });
    await c.loadConnection('c1');
    await c.load('c1', 'shop', ['tables']);
    await c.load('c2', 'shop', ['tables']);
    connections.set({ connectedIds: new Set(['c2']) });
    expect(Object.keys(get(c))).toEqual(['c2']);
    connections.set({ connectedIds: new Set(['c1', 'c2']) });
    calls.length = 0;
    await c.loadConnection('c1');
    await c.load('c1', 'shop', ['tables']);
    expect(calls).toEqual(['GetDriverFeatures', 'GetDatabases', 'GetTables shop']);
  });
});

describe('failed reads', () => {
  it('a failed table read gives an empty list and its text; other lists fail to empty', async () => {
    const server = structuredClone(SHOP);
    server.shop.tables = new Error('permission denied for schema sales');
    server.shop.views = new Error('no views here');
    const { bound } = fakeServer(server);
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const c = createCatalogStore(bound);
    await c.load('c1', 'shop', ['tables', 'views']);
    expect(c.database('c1', 'shop')).toMatchObject({
      tables: [],
      views: [],
      tablesError: 'permission denied for schema sales',
      busy: 0,
    });
    expect(spy).toHaveBeenCalledWith(
      'Failed to load tables:',
      'permission denied for schema sales',
    );
    spy.mockRestore();
    server.shop.tables = [{ name: 'orders' }];
    await c.reload('c1', 'shop', ['tables']);
    expect(c.database('c1', 'shop')).toMatchObject({
      tables: [{ name: 'orders' }],
      tablesError: '',
    });
  });
});

// A server of table structures: `version` is written into every structure
// read, so that a test can tell a held copy from a new read. Records every
// read as "one <db> <name>" or "bulk <db> <names>"; with `hold` the answers
// wait for release().
function structureServer({ hold = false, fail = new Set() } = {}) {
  const reads = [];
  const waiting = [];
  let version = 1;
  let inFlight = 0;
  let most = 0;
  const read = (name) => {
    if (fail.has(name)) throw new Error(`no such table: ${name}`);
    return { columns: [{ name: `${name}_id`, type: 'INT' }], version };
  };
  const later = (fn) => {
    inFlight++;
    most = Math.max(most, inFlight);
    const run = () => {
      inFlight--;
      return fn();
    };
    if (!hold) return Promise.resolve().then(run);
    return new Promise((resolve, reject) =>
      waiting.push(() => {
        try {
          resolve(run());
        } catch (e) {
          reject(e);
        }
      }),
    );
  };
  const bound = {
    GetTableStructure: (id, db, name) => {
      reads.push(`one ${db} ${name}`);
      return later(() => read(name));
    },
    GetTableStructures: (id, db, names) => {
      reads.push(`bulk ${db} ${names.join(',')}`);
      return later(() =>
        names.map((table) => {
          try {
            return { table, structure: read(table), error: '' };
          } catch (e) {
            return { table, structure: null, error: e.message };
          }
        }),
      );
    },
    GetTables: async () => [],
    GetViews: async () => [],
    GetFunctions: async () => [],
    GetTriggers: async () => [],
  };
  return {
    bound,
    reads,
    bump: () => version++,
    most: () => most,
    release: async () => {
      await settle();
      for (const w of waiting.splice(0)) w();
      await settle();
    },
  };
}

describe('table structures', () => {
  it('are read once, served held after, and read again when fresh', async () => {
    const srv = structureServer();
    const c = createCatalogStore(srv.bound);
    expect((await c.structure('c1', 'shop', 'orders')).version).toBe(1);
    srv.bump();
    expect((await c.structure('c1', 'shop', { name: 'orders' })).version).toBe(1);
    expect((await c.structure('c1', 'shop', 'orders', { fresh: true })).version).toBe(2);
    // What the fresh read brought is the held copy now.
    srv.bump();
    expect((await c.structure('c1', 'shop', 'orders')).version).toBe(2);
    // Per connection and database, and by the name a call carries.
    await c.structure('c2', 'shop', 'orders');
    await c.structure('c1', 'other', 'orders');
    await c.structure('c1', 'shop', { schema: 'sales', name: 'orders' });
    expect(srv.reads).toEqual([
      'one shop orders',
      'one shop orders',
      'one shop orders',
      'one other orders',
      'one shop sales.orders',
    ]);
  });

  it('share one call between reads of a name in flight at once, fresh or not', async () => {
    const srv = structureServer({ hold: true });
    const c = createCatalogStore(srv.bound);
    const got = Promise.all([
      c.structures('c1', 'shop', [{ name: 'a' }, { name: 'b' }], { fresh: true }),
      c.structures('c1', 'shop', ['b', 'a', 'c']),
      c.structure('c1', 'shop', 'a', { fresh: true }),
      c.structure('c1', 'shop', 'c'),
    ]);
    await srv.release();
    await srv.release();
    const [together, again, a, cc] = await got;
    expect(srv.reads).toEqual(['bulk shop a,b', 'bulk shop c']);
    expect(together.map((e) => [e.table, e.structure.columns[0].name, e.error])).toEqual([
      [{ name: 'a' }, 'a_id', ''],
      [{ name: 'b' }, 'b_id', ''],
    ]);
    expect(again.map((e) => e.table)).toEqual(['b', 'a', 'c']);
    expect(a).toBe(together[0].structure);
    expect(cc).toBe(again[2].structure);
    // Everything read is held now.
    await c.structures('c1', 'shop', ['a', 'b', 'c']);
    expect(srv.reads).toHaveLength(2);
  });

  it('read together in bulk calls of at most 100 names, each failure its own', async () => {
    const names = Array.from({ length: 250 }, (_, i) => `t${i}`);
    const srv = structureServer({ fail: new Set(['t7', 't201']) });
    const c = createCatalogStore(srv.bound);
    const got = await c.structures('c1', 'shop', names);
    expect(srv.reads.map((r) => r.split(',').length)).toEqual([100, 100, 50]);
    expect(got.map((e) => e.table)).toEqual(names);
    expect(got.filter((e) => e.error).map((e) => [e.table, e.structure, e.error])).toEqual([
      ['t7', null, 'no such table: t7'],
      ['t201', null, 'no such table: t201'],
    ]);
    // A failed read is not held: it is read again next time, alone.
    await c.structures('c1', 'shop', names);
    expect(srv.reads.slice(3)).toEqual(['bulk shop t7,t201']);
  });

  it('read one after the other in sequence, the first `limit` only', async () => {
    const srv = structureServer();
    const c = createCatalogStore(srv.bound);
    await c.structure('c1', 'shop', 'b');
    const got = await c.structures('c1', 'shop', ['c', 'b', 'a', 'd'], {
      order: 'sequence',
      limit: 3,
      fresh: true,
    });
    expect(got.map((e) => e.table)).toEqual(['c', 'b', 'a']);
    expect(srv.reads).toEqual(['one shop b', 'one shop c', 'one shop b', 'one shop a']);
    expect(srv.most()).toBe(1);
    // A whole bulk read's failure fails each of its tables.
    srv.bound.GetTableStructures = () => Promise.reject('not connected to database');
    const failed = await c.structures('c1', 'shop', ['x', 'y'], { limit: 5 });
    expect(failed.map((e) => e.error)).toEqual([
      'not connected to database',
      'not connected to database',
    ]);
  });

  it.each([
    ['dropStructures of the database', (c) => c.dropStructures('c1', 'shop'), true, false],
    ['dropStructures of the connection', (c) => c.dropStructures('c1'), true, true],
    ['Refresh of the tables', (c) => c.reload('c1', 'shop', ['tables']), true, false],
    ['a read of the views only', (c) => c.reload('c1', 'shop', ['views']), false, false],
    ['invalidate', (c) => c.invalidate('c1', 'shop'), true, false],
    ['forget of the database', (c) => c.forget('c1', 'shop'), true, false],
    ['forget of the connection', (c) => c.forget('c1'), true, true],
    ['dropStructures of another database', (c) => c.dropStructures('c1', 'other'), false, true],
  ])('are dropped by %s', async (_, act, dropsShop, dropsOther) => {
    const srv = structureServer();
    const c = createCatalogStore(srv.bound);
    await c.structures('c1', 'shop', ['a']);
    await c.structures('c1', 'other', ['a']);
    await c.structures('c2', 'shop', ['a']);
    srv.bump();
    await act(c);
    const v = async (id, db) => (await c.structure(id, db, 'a')).version;
    expect([await v('c1', 'shop'), await v('c1', 'other'), await v('c2', 'shop')]).toEqual([
      dropsShop ? 2 : 1,
      dropsOther ? 2 : 1,
      1,
    ]);
  });

  it('never hold what a read started before a drop brings', async () => {
    const srv = structureServer({ hold: true });
    const c = createCatalogStore(srv.bound);
    const early = c.structure('c1', 'shop', 'a');
    await settle();
    c.dropStructures('c1', 'shop');
    srv.bump();
    // A read after the drop does not share the earlier one.
    const late = c.structure('c1', 'shop', 'a');
    await srv.release();
    expect((await early).version).toBe(2);
    expect((await late).version).toBe(2);
    expect(srv.reads).toEqual(['one shop a', 'one shop a']);
    srv.bump();
    const held = c.structure('c1', 'shop', 'a');
    expect((await held).version).toBe(2);
    expect(srv.reads).toHaveLength(2);
  });

  it('are dropped when the connection disconnects', async () => {
    const srv = structureServer();
    const connections = writable({ connectedIds: new Set(['c1']) });
    const c = createCatalogStore(srv.bound, { connections });
    await c.structure('c1', 'shop', 'a');
    connections.set({ connectedIds: new Set() });
    connections.set({ connectedIds: new Set(['c1']) });
    await c.structure('c1', 'shop', 'a');
    expect(srv.reads).toEqual(['one shop a', 'one shop a']);
  });
});
