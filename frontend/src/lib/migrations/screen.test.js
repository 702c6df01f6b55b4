import { describe, it, expect } from 'vitest';
import {
  offeredConnections,
  initialConnection,
  listedNames,
  tickTable,
  toggleAllTables,
  tablesHeading,
  GENERATE_READ,
  structureMap,
} from './screen.js';
import { createCatalogStore } from '../stores/catalog.js';

describe('the migrations screen', () => {
  const connections = [
    { id: 'm', name: 'Docs', type: 'mongodb' },
    { id: 'r', name: 'Cache', type: 'redis' },
    { id: 'p', name: 'Shop', type: 'postgresql' },
    { id: 'q', name: 'Off', type: 'mysql' },
  ];

  it('offers the connected SQL connections, the active one first when offered', () => {
    const offered = offeredConnections(connections, new Set(['m', 'r', 'p']));
    expect(offered).toEqual([{ id: 'p', label: 'Shop (postgresql)' }]);
    expect(initialConnection(offered, 'm')).toBe('p');
    expect(initialConnection(offered, 'p')).toBe('p');
    expect(offeredConnections(connections, new Set(['m']))).toEqual([]);
    expect(initialConnection([], 'm')).toBe('');
  });

  it('lists tables of a schema as schema.table', () => {
    expect(listedNames([{ name: 'orders', schema: 'sales' }, { name: 'a' }])).toEqual([
      'sales.orders',
      'a',
    ]);
  });

  it('keeps the order of ticking; select all restores the listing order', () => {
    const listed = ['a', 'b', 'c'];
    let s = toggleAllTables(listed, false);
    expect(s).toEqual({ selected: ['a', 'b', 'c'], allSelected: true });
    s = tickTable(s.selected, listed, 'b', false);
    expect(s).toEqual({ selected: ['a', 'c'], allSelected: false });
    expect(tablesHeading(s.selected, listed)).toBe('Tables (2/3)');
    s = tickTable(s.selected, listed, 'b', true);
    expect(s).toEqual({ selected: ['a', 'c', 'b'], allSelected: true });
    expect(toggleAllTables(listed, true)).toEqual({ selected: [], allSelected: false });
  });

  it('reads structures one after the other, in selection order, from the server', async () => {
    const calls = [];
    let open = 0;
    const GetTableStructure = async (id, db, name) => {
      open++;
      expect(open).toBe(1);
      calls.push([id, db, name]);
      await new Promise((r) => setTimeout(r, 1));
      open--;
      if (name === 'gone') throw new Error('no such table: gone');
      return { columns: [{ name }] };
    };
    const store = createCatalogStore({ GetTableStructure });
    await store.structure('c1', 'shop', 'a');
    const read = await store.structures('c1', 'shop', ['c', 'a'], GENERATE_READ);
    expect(calls).toEqual([
      ['c1', 'shop', 'a'],
      ['c1', 'shop', 'c'],
      ['c1', 'shop', 'a'],
    ]);
    const got = structureMap(read);
    expect(Object.keys(got)).toEqual(['c', 'a']);
    expect(got.c.columns[0].name).toBe('c');
    const failed = await store.structures('c1', 'shop', ['a', 'gone', 'c'], GENERATE_READ);
    expect(() => structureMap(failed)).toThrow('no such table: gone');
  });
});
