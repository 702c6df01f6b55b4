import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, fireEvent, cleanup, screen, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { get } from 'svelte/store';
import * as api from '../../lib/api.js';
import { emit } from '../../lib/bridge.js';
import { connectionStore } from '../../lib/stores/connections.js';
import { tabStore } from '../../lib/stores/tabs.js';
import SchemaTree from './SchemaTree.svelte';
import TableLayoutTree from './TableLayoutTree.svelte';
import DatabaseOverview from './DatabaseOverview.svelte';
import { i18n, tables } from '../../lib/i18n/index.js';

// A recording stand-in of the bound operations: each call is kept, and each
// answer comes from the server described by `server`.
vi.mock('../../lib/api.js', () => {
  const names = [
    'GetSetting',
    'SetSetting',
    'ListConnections',
    'Connect',
    'Disconnect',
    'GetDriverFeatures',
    'GetDatabases',
    'GetTables',
    'GetViews',
    'GetFunctions',
    'GetTriggers',
    'GetTableStructure',
    'InsertRow',
    'ResetAutoIncrement',
    'DropTable',
    'TruncateTable',
    'CreateDatabase',
    'ParseSQLFile',
    'SQLFilePreviews',
    'RunSQLFileStatements',
    'ExecuteSQLStatement',
    'EndSQLImport',
  ];
  return Object.fromEntries(names.map((n) => [n, vi.fn()]));
});

let server;
const FEATURES = {
  mariadb: ['sql', 'stored_procedures', 'functions', 'triggers', 'views', 'foreign_keys'],
  postgresql: ['sql', 'functions', 'triggers', 'views', 'foreign_keys', 'schemas'],
  redis: ['key_value', 'pubsub', 'streams', 'flush'],
};

function useServer(type, { database = '', databases, tables = {}, triggers = [] } = {}) {
  server = { type, database, databases, tables, triggers };
  api.ListConnections.mockResolvedValue([{ id: 'c1', name: 'one', type, database }]);
  api.GetDriverFeatures.mockImplementation(async () => FEATURES[type]);
  api.GetDatabases.mockImplementation(async () => server.databases.map((name) => ({ name })));
  api.GetTables.mockImplementation(async (id, db) => server.tables[db] || []);
  api.GetViews.mockResolvedValue([]);
  api.GetFunctions.mockResolvedValue([]);
  api.GetTriggers.mockImplementation(async () => server.triggers);
}

const settle = async () => {
  for (let i = 0; i < 6; i++) {
    await new Promise((r) => setTimeout(r, 0));
    await tick();
  }
};

async function connect(id = 'c1') {
  await connectionStore.load();
  await connectionStore.connect(id);
  await settle();
}

const dbRow = (name) => screen.getAllByTestId('db-row').find((r) => r.dataset.name === name);
const callsFor = (fn, db) => fn.mock.calls.filter((c) => c[1] === db).length;
const tabs = () => get(tabStore).tabs;

beforeEach(() => {
  for (const fn of Object.values(api)) fn.mockReset();
  api.Connect.mockResolvedValue(null);
  api.Disconnect.mockResolvedValue(null);
  tabStore.setTabs([]);
});
afterEach(async () => {
  cleanup();
  if (connectionStore.state.connectedIds.has('c1')) await connectionStore.disconnect('c1');
  connectionStore.setActive(null);
});

describe('the schema tree', () => {
  it('loads a database once however often it is expanded; Refresh Tables reads it again', async () => {
    useServer('mariadb', {
      databases: ['shop', 'other'],
      tables: { shop: [{ name: 'orders', rows: 3 }] },
    });
    render(SchemaTree);
    await connect();
    expect(screen.getAllByTestId('db-row').map((r) => r.dataset.name)).toEqual(['shop', 'other']);

    for (let i = 0; i < 3; i++) {
      await fireEvent.click(dbRow('shop'));
      await settle();
    }
    expect(callsFor(api.GetTables, 'shop')).toBe(1);
    expect(callsFor(api.GetTriggers, 'shop')).toBe(1);
    expect(screen.getByTestId('row-count').textContent).toBe('3');

    await fireEvent.click(within(dbRow('shop')).getByTestId('db-refresh'));
    await settle();
    expect(callsFor(api.GetTables, 'shop')).toBe(2);
  });

  it('titles its header and database buttons in the current language, following a change', async () => {
    useServer('mariadb', { databases: ['shop'] });
    render(SchemaTree);
    await connect();
    const titles = () => [
      screen.getByTestId('tree-refresh').getAttribute('title'),
      within(dbRow('shop')).getByTestId('db-refresh').getAttribute('title'),
    ];
    expect(titles()).toEqual(['Refresh databases', 'Refresh tables']);
    try {
      for (const code of ['ja', 'de']) {
        i18n.setLanguage(code);
        await settle();
        expect(titles()).toEqual([
          tables[code]['schema.refreshDatabases'],
          tables[code]['schema.refreshTables'],
        ]);
      }
    } finally {
      i18n.setLanguage('en');
    }
  });

  it('reloads on "schema:refresh" for its own connection only', async () => {
    useServer('mariadb', { databases: ['shop'], tables: { shop: [{ name: 'a' }, { name: 'b' }] } });
    render(SchemaTree);
    await connect();
    await fireEvent.click(dbRow('shop'));
    await settle();
    expect(screen.getAllByTestId('table-row')).toHaveLength(2);

    server.tables.shop = [{ name: 'a' }];
    emit('schema:refresh', 'other-connection', 'shop');
    await settle();
    expect(callsFor(api.GetTables, 'shop')).toBe(1);
    expect(screen.getAllByTestId('table-row')).toHaveLength(2);

    emit('schema:refresh', 'c1', 'shop');
    await settle();
    expect(callsFor(api.GetTables, 'shop')).toBe(2);
    expect(screen.getAllByTestId('table-row')).toHaveLength(1);
  });

  it('shows only the databases a PostgreSQL connection names, and its triggers under "Triggers"', async () => {
    useServer('postgresql', {
      database: 'shop, app',
      databases: ['postgres', 'app', 'shop', 'fixture'],
      triggers: [{ name: 'orders_touch', table: 'orders', event: 'UPDATE', timing: 'BEFORE' }],
    });
    render(SchemaTree);
    await connect();
    expect(screen.getAllByTestId('db-row').map((r) => r.dataset.name)).toEqual(['app', 'shop']);
    await fireEvent.click(dbRow('shop'));
    await settle();
    expect(screen.getByText('Triggers')).toBeTruthy();
    const trigger = screen.getByTestId('trigger-row');
    expect(trigger.getAttribute('title')).toBe('BEFORE UPDATE on orders');
  });

  it('offers Reset Auto-Increment on MariaDB and refuses 0 without calling', async () => {
    useServer('mariadb', { databases: ['shop'], tables: { shop: [{ name: 'orders' }] } });
    render(SchemaTree);
    await connect();
    await fireEvent.click(dbRow('shop'));
    await settle();
    await fireEvent.contextMenu(screen.getByTestId('table-row'));
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Reset Auto-Increment' }));
    await tick();
    const input = screen.getByTestId('auto-increment-value');
    await fireEvent.input(input, { target: { value: '0' } });
    await fireEvent.click(screen.getByTestId('dialog-confirm'));
    await tick();
    expect(screen.getByTestId('dialog-error').textContent).toBe(
      'Please enter a valid positive number',
    );
    expect(api.ResetAutoIncrement).not.toHaveBeenCalled();

    await fireEvent.input(input, { target: { value: '5' } });
    await fireEvent.click(screen.getByTestId('dialog-confirm'));
    await settle();
    expect(api.ResetAutoIncrement).toHaveBeenCalledWith('c1', 'shop', 'orders', 5);
    expect(screen.queryByTestId('tree-dialog')).toBeNull();
  });

  it('names the schema in every call and tab of a PostgreSQL table', async () => {
    useServer('postgresql', {
      databases: ['shop'],
      tables: {
        shop: [
          { name: 'orders', schema: 'sales' },
          { name: 'orders', schema: 'public' },
        ],
      },
    });
    api.DropTable.mockRejectedValue('cannot drop table orders because other objects depend on it');
    render(SchemaTree);
    await connect();
    await fireEvent.click(dbRow('shop'));
    await settle();
    const sales = screen
      .getAllByTestId('table-row')
      .find((r) => r.dataset.qualified === 'sales.orders');
    await fireEvent.click(sales);
    expect(tabs().at(-1)).toMatchObject({ type: 'table', schema: 'sales', table: 'orders' });
    await fireEvent.contextMenu(sales);
    expect(screen.queryByRole('menuitem', { name: 'Reset Auto-Increment' })).toBeNull();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Drop Table' }));
    await tick();
    expect(screen.getByText('Drop "orders"?')).toBeTruthy();
    await fireEvent.click(screen.getByTestId('dialog-confirm'));
    await settle();
    expect(api.DropTable).toHaveBeenCalledWith('c1', 'shop', 'sales.orders');
    // The drop dialog closes either way; the refusal shows in the banner.
    expect(screen.queryByTestId('tree-dialog')).toBeNull();
    expect(screen.getByTestId('tree-error').textContent).toContain('other objects depend on it');
  });
});

describe('a database of 10,000 tables', () => {
  const big = Array.from({ length: 10000 }, (_, i) => ({
    name: 't' + String(i + 1).padStart(5, '0'),
    rows: i,
  }));

  it('renders a window of its rows, and the overview shows them from the same read', async () => {
    useServer('mariadb', { databases: ['big'], tables: { big } });
    render(SchemaTree);
    await connect();
    await fireEvent.click(dbRow('big'));
    await settle();
    const rows = screen.getAllByTestId('table-row');
    expect(rows.length).toBeGreaterThan(10);
    expect(rows.length).toBeLessThan(60);
    expect(rows[0].dataset.name).toBe('t00001');

    render(DatabaseOverview, { tab: { connectionID: 'c1', database: 'big' } });
    await settle();
    expect(callsFor(api.GetTables, 'big')).toBe(1);
    expect(screen.getByTestId('ov-footer').textContent).toContain('10000 tables');
    expect(screen.getAllByTestId('ov-row').length).toBeLessThan(60);
    // Ten thousand records through the store and the overview's sort take a
    // while on a busy machine.
  }, 30000);
});

describe('the schema tree on Redis', () => {
  beforeEach(() => {
    useServer('redis', {
      database: 'db1',
      databases: ['db0', 'db1'],
      tables: { db0: [{ name: 'user:1' }, { name: 'User:2' }, { name: 'session' }] },
    });
  });

  it('has no create button, lists every database, filters keys and opens no overview', async () => {
    render(SchemaTree);
    await connect();
    expect(screen.queryByTestId('tree-create')).toBeNull();
    expect(screen.queryByTestId('tree-sync')).toBeNull();
    expect(screen.getByTestId('redis-note').textContent).toContain('16 built-in databases');
    expect(screen.getAllByTestId('db-row')).toHaveLength(2);
    expect(within(dbRow('db0')).queryByTestId('db-drop')).toBeNull();

    await fireEvent.dblClick(dbRow('db0'));
    await settle();
    expect(tabs().filter((t) => t.type === 'databaseOverview')).toEqual([]);
    await fireEvent.click(dbRow('db0'));
    await settle();
    expect(screen.getAllByTestId('table-row')).toHaveLength(3);
    await fireEvent.input(screen.getByTestId('key-filter'), { target: { value: 'USER' } });
    expect(screen.getAllByTestId('table-row').map((r) => r.dataset.name)).toEqual([
      'user:1',
      'User:2',
    ]);
    await fireEvent.input(screen.getByTestId('key-filter'), { target: { value: 'zzz' } });
    expect(screen.getByText('No keys match "zzz"')).toBeTruthy();
  });

  it('adds keys with the payload of their type and refuses a bad hash without calling', async () => {
    api.InsertRow.mockResolvedValue(null);
    render(SchemaTree);
    await connect();
    const add = async (type, value) => {
      await fireEvent.click(within(dbRow('db0')).getByTestId('db-addKey'));
      await tick();
      await fireEvent.input(screen.getByTestId('key-name'), { target: { value: ' k1 ' } });
      await fireEvent.change(screen.getByTestId('key-type'), { target: { value: type } });
      await fireEvent.input(screen.getByTestId('key-value'), { target: { value } });
      await fireEvent.click(screen.getByTestId('dialog-confirm'));
      await settle();
    };
    await add('hash', '{"a": 1');
    expect(screen.getByTestId('dialog-error').textContent).toBe(
      'Hash value must be valid JSON, e.g. {"field": "value"}',
    );
    await fireEvent.input(screen.getByTestId('key-value'), { target: { value: '{"_type": "x"}' } });
    await fireEvent.click(screen.getByTestId('dialog-confirm'));
    await settle();
    expect(screen.getByTestId('dialog-error').textContent).toBe(
      'Hash value cannot contain a field named "_type"',
    );
    expect(api.InsertRow).not.toHaveBeenCalled();

    await fireEvent.input(screen.getByTestId('key-value'), { target: { value: '{"f": "v"}' } });
    await fireEvent.click(screen.getByTestId('dialog-confirm'));
    await settle();
    expect(api.InsertRow).toHaveBeenLastCalledWith('c1', 'db0', 'k1', { f: 'v', _type: 'hash' });
    await add('list', 'a\nb');
    expect(api.InsertRow).toHaveBeenLastCalledWith('c1', 'db0', 'k1', {
      _type: 'list',
      value: 'a\nb',
    });
  });

  it('the table-layout tree narrows Redis databases too', async () => {
    render(TableLayoutTree);
    await connect();
    const options = [...screen.getByTestId('layout-database').querySelectorAll('option')];
    expect(options.map((o) => o.value)).toEqual(['db1']);
  });
});

describe('the table-layout tree', () => {
  it('reads a table’s columns once, with the key marked', async () => {
    useServer('mariadb', {
      databases: ['shop', 'other'],
      tables: { shop: [{ name: 'orders', rows: 2 }] },
    });
    api.GetTableStructure.mockResolvedValue({
      columns: [
        { name: 'id', type: 'int', primaryKey: true },
        { name: 'total', type: 'decimal(10,2)', primaryKey: false },
      ],
    });
    render(TableLayoutTree);
    await connect();
    expect(screen.getByTestId('layout-database').value).toBe('shop');
    const expand = screen.getByTestId('layout-expand');
    await fireEvent.click(expand);
    await settle();
    await fireEvent.click(expand);
    await fireEvent.click(expand);
    await settle();
    expect(api.GetTableStructure).toHaveBeenCalledTimes(1);
    expect(api.GetTableStructure).toHaveBeenCalledWith('c1', 'shop', 'orders');
    const lines = screen
      .getAllByTestId('layout-column')
      .map((l) => l.textContent.replace(/\s+/g, ' ').trim());
    expect(lines).toEqual(['PK id int', 'total decimal(10,2)']);
    expect(tabs()).toEqual([]);
  });
});
