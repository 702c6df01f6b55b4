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
