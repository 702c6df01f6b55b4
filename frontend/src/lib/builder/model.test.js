import { describe, it, expect, beforeEach } from 'vitest';
import {
  newId,
  createModel,
  addTable,
  removeTable,
  clearModel,
  moveTable,
  addFilter,
  updateFilter,
  toggleAllColumns,
  toggleColumn,
  parseLimit,
  keepModel,
  keptModel,
  forgetKeptModels,
} from './model.js';
import { fetcher, SCHEMA_STRUCTURES } from './fixtures.js';

async function build(...names) {
  const model = createModel();
  const fetch = fetcher();
  for (const n of names) await addTable(model, n, fetch);
  return model;
}

const joinsByName = (model) => {
  const name = (id) => model.tables.find((t) => t.id === id).tableName;
  return model.joins.map(
    (j) =>
      `${name(j.fromTableId)}.${j.fromColumn}->${name(j.toTableId)}.${j.toColumn} ${j.joinType}`,
  );
};

describe('identifiers', () => {
  it('are prefix, time, dash and six base-36 characters', () => {
    expect(newId('bt-', 1700000000000, () => 0.999)).toBe('bt-1700000000000-zzzzzz');
    for (const p of ['bt-', 'j-', 'f-'])
      expect(newId(p)).toMatch(new RegExp(`^${p}\\d+-[0-9a-z]{6}$`));
  });
});

describe('adding tables', () => {
  it('places cards in a row with aliases from the counter and every column selected', async () => {
    const m = await build('users', 'products', 'users');
    expect(m.tables.map((t) => [t.alias, t.x, t.y])).toEqual([
      ['u1', 20, 30],
      ['p2', 260, 30],
      ['u3', 500, 30],
    ]);
    expect(m.tables[0].selectedColumns).toEqual(['id', 'name']);
    expect(m.tables[0].allColumns[0]).toEqual({
      name: 'id',
      type: 'INTEGER',
      primaryKey: true,
      nullable: false,
    });
    expect(m.tables[1].foreignKeys).toEqual([]);
  });

  it('adds nothing when the structure cannot be read', async () => {
    const m = await build('users', 'missing');
    expect(m.tables).toHaveLength(1);
    expect(m.aliasCounter).toBe(2);
  });

  it('joins a new card along its own foreign key (first pass)', async () => {
    const m = await build('users', 'orders');
    expect(joinsByName(m)).toEqual(['orders.user_id->users.id INNER']);
  });

  it("joins along another card's foreign key to the new table (second pass)", async () => {
    const m = await build('orders', 'users');
    expect(joinsByName(m)).toEqual(['orders.user_id->users.id INNER']);
  });

  it('joins Chinook Album to Artist', async () => {
    const m = await build('Artist', 'Album');
    expect(joinsByName(m)).toEqual(['Album.ArtistId->Artist.ArtistId INNER']);
  });

  it('gives two tables that reference each other one join each way', async () => {
    const m = await build('employees', 'departments');
    expect(joinsByName(m)).toEqual([
      'departments.manager_id->employees.id INNER',
      'employees.dept_id->departments.id INNER',
    ]);
  });

  it('adds one first-pass join per pair of cards', async () => {
    // Two foreign keys of the new card to one table: the second finds the
    // two cards linked already.
    const structures = {
      users: { columns: [{ name: 'id', type: 'INTEGER', primaryKey: true }], foreignKeys: [] },
      shipments: {
        columns: [
          { name: 'sender_id', type: 'INTEGER' },
          { name: 'receiver_id', type: 'INTEGER' },
        ],
        foreignKeys: [
          { column: 'sender_id', referencedTable: 'users', referencedColumn: 'id' },
          { column: 'receiver_id', referencedTable: 'users', referencedColumn: 'id' },
        ],
      },
    };
    const m = createModel();
    await addTable(m, 'users', fetcher(structures));
    await addTable(m, 'shipments', fetcher(structures));
    expect(joinsByName(m)).toEqual(['shipments.sender_id->users.id INNER']);
  });

  it('joins a new card to every card that references it', async () => {
    const m = await build('orders', 'orders', 'users');
    expect(joinsByName(m)).toEqual([
      'orders.user_id->users.id INNER',
      'orders.user_id->users.id INNER',
    ]);
    expect(new Set(m.joins.map((j) => j.fromTableId)).size).toBe(2);
  });

  it('adds no join between cards without foreign keys', async () => {
    const m = await build('users', 'products');
    expect(m.joins).toEqual([]);
  });
});

describe('tables in schemas', () => {
  const pg = (name) => {
    const [schema, table] = name.split('.');
    return { name: table, schema };
  };
  async function buildIn(...names) {
    const model = createModel();
    const fetch = fetcher(SCHEMA_STRUCTURES);
    for (const n of names) await addTable(model, pg(n), fetch);
    return { model, asked: fetch.asked };
  }
  const qualifiedJoins = (model) => {
    const name = (id) => {
      const t = model.tables.find((x) => x.id === id);
      return `${t.schema}.${t.tableName}`;
    };
    return model.joins.map(
      (j) => `${name(j.fromTableId)}.${j.fromColumn}->${name(j.toTableId)}.${j.toColumn}`,
    );
  };

  it('reads each card by its schema and keeps the schema on the card', async () => {
    const { model, asked } = await buildIn('sales.orders', 'public.orders', 'sales.regions');
    expect(asked).toEqual(['sales.orders', 'public.orders', 'sales.regions']);
    expect(model.tables.map((t) => [t.schema, t.tableName, t.alias, t.selectedColumns])).toEqual([
      ['sales', 'orders', 'o1', ['order_no', 'region', 'total']],
      ['public', 'orders', 'o2', ['id', 'customer']],
      ['sales', 'regions', 'r3', ['country', 'region']],
    ]);
  });

  it.each([
    // A foreign key names the referenced table without its schema: the
    // same-named table of the referencing table's schema is taken.
    [
      ['public.orders', 'sales.orders', 'sales.shops'],
      ['sales.shops.shop_id->sales.orders.order_no'],
    ],
    [
      ['sales.orders', 'public.orders', 'public.refunds'],
      ['public.refunds.order_id->public.orders.id'],
    ],
    [
      ['sales.shops', 'public.orders', 'sales.orders'],
      ['sales.shops.shop_id->sales.orders.order_no'],
    ],
    // The only card of that name, whatever its schema.
    [['sales.regions', 'sales.shops'], ['sales.shops.country->sales.regions.country']],
    // …but not one that lacks the referenced column: public.refunds
    // references public.orders (id), not sales.orders.
    [['sales.orders', 'public.refunds'], []],
  ])('joins %j along the foreign keys as %j', async (names, want) => {
    const { model } = await buildIn(...names);
    expect(qualifiedJoins(model)).toEqual(want);
  });

  it('joins nothing by guess between two same-named tables of other schemas', async () => {
    const structures = {
      ...SCHEMA_STRUCTURES,
      'audit.refunds': SCHEMA_STRUCTURES['public.refunds'],
    };
    const model = createModel();
    for (const n of ['public.orders', 'sales.orders', 'audit.refunds'])
      await addTable(model, pg(n), fetcher(structures));
    expect(model.joins).toEqual([]);
  });
});

describe('removing and clearing', () => {
  it('removes a card with its joins and conditions', async () => {
    const m = await build('users', 'orders', 'products');
    addFilter(m);
    const [users, orders] = m.tables;
    updateFilter(m, m.filters[0].id, 'tableId', orders.id);
    addFilter(m);
    removeTable(m, orders.id);
    expect(m.tables.map((t) => t.tableName)).toEqual(['users', 'products']);
    expect(m.joins).toEqual([]);
    expect(m.filters.map((f) => f.tableId)).toEqual([users.id]);
  });

  it('clear restarts the alias counter and keeps the limit', async () => {
    const m = await build('users', 'orders');
    m.limit = 10;
    clearModel(m);
    expect([m.tables, m.joins, m.filters]).toEqual([[], [], []]);
    await addTable(m, 'users', fetcher());
    expect(m.tables[0].alias).toBe('u1');
    expect(m.limit).toBe(10);
  });

  it('does not hand out an alias another card already has', async () => {
    const m = createModel();
    m.tables = [
      {
        id: 'bt-1-aaaaaa',
        tableName: 'users',
        alias: 'u1',
        x: 0,
        y: 0,
        selectedColumns: [],
        allColumns: [],
        foreignKeys: [],
      },
    ];
    await addTable(m, 'users', fetcher());
    expect(m.tables[1].alias).toBe('u2');
  });
});

describe('cards and conditions', () => {
  it('keeps positions at or above zero', async () => {
    const m = await build('users');
    moveTable(m, m.tables[0].id, -50, 12.4);
    expect([m.tables[0].x, m.tables[0].y]).toEqual([0, 12]);
  });

  it('selects all, clears all and keeps the order of selection', async () => {
    const m = await build('orders');
    const id = m.tables[0].id;
    toggleAllColumns(m, id);
    expect(m.tables[0].selectedColumns).toEqual([]);
    toggleColumn(m, id, 'total');
    toggleColumn(m, id, 'id');
    expect(m.tables[0].selectedColumns).toEqual(['total', 'id']);
    toggleAllColumns(m, id);
    expect(m.tables[0].selectedColumns).toEqual(['id', 'user_id', 'total']);
  });

  it('adds a condition on the first card and resets the column when the card changes', async () => {
    const empty = createModel();
    expect(addFilter(empty)).toBeNull();
    expect(empty.filters).toEqual([]);
    const m = await build('users', 'orders');
    const f = addFilter(m);
    expect(f).toMatchObject({
      tableId: m.tables[0].id,
      column: 'id',
      operator: '=',
      value: '',
      logic: 'AND',
    });
    expect(f.id).toMatch(/^f-\d+-[0-9a-z]{6}$/);
    updateFilter(m, f.id, 'column', 'name');
    updateFilter(m, f.id, 'tableId', m.tables[1].id);
    expect(m.filters[0].column).toBe('id');
  });

  it('reads the limit box', () => {
    expect(['50', ' 7 ', '', 'abc', '0', '-3', null].map(parseLimit)).toEqual([
      50,
      7,
      null,
      null,
      null,
      null,
      null,
    ]);
  });
});

describe('kept models', () => {
  beforeEach(() => forgetKeptModels());

  it('keeps a copy per tab', async () => {
    const m = await build('users', 'orders');
    m.limit = 25;
    keepModel('tab-1', m);
    m.tables[0].alias = 'changed';
    const back = keptModel('tab-1');
    expect(back.tables.map((t) => t.alias)).toEqual(['u1', 'o2']);
    expect(back.joins).toHaveLength(1);
    expect(back.limit).toBe(25);
    expect(back.aliasCounter).toBe(3);
    expect(keptModel('tab-2')).toBeNull();
  });
});
