// The creation order of the migrations: referenced tables first, rings
// apart, the selection's order otherwise.
import { describe, it, expect } from 'vitest';
import { creationGroups, migrationSteps, creationOrder } from './order.js';
import { RING, RING_TABLES } from './fixtures.js';

// Structures from "table: referenced, referenced" lines.
function schema(text) {
  const out = {};
  for (const line of text.trim().split('\n')) {
    const [table, refs = ''] = line.split(':').map((s) => s.trim());
    out[table] = {
      columns: [{ name: 'id', type: 'int', primaryKey: true }],
      foreignKeys: refs
        .split(',')
        .map((s) => s.trim())
        .filter(Boolean)
        .map((r) => ({
          name: `fk_${table}_${r}`,
          column: r + '_id',
          referencedTable: r,
          referencedColumn: 'id',
        })),
    };
  }
  return out;
}

const CHINOOK = schema(`
Album: Artist
Artist
Customer: Employee
Employee: Employee
Genre
Invoice: Customer
InvoiceLine: Invoice, Track
MediaType
Playlist
PlaylistTrack: Playlist, Track
Track: Album, Genre, MediaType
`);

const groupsText = (groups) =>
  groups.map((g) => (g.cycle ? `(${g.tables.join(' ')})` : g.tables[0])).join(' ');

describe('creation order', () => {
  it.each([
    [
      'Chinook in its listing order',
      Object.keys(CHINOOK),
      CHINOOK,
      'Artist Album Employee Customer Genre Invoice MediaType Track InvoiceLine Playlist PlaylistTrack',
    ],
    ['no foreign keys: the selection order', ['c', 'a', 'b'], schema('a\nb\nc'), 'c a b'],
    ['a chain selected backwards', ['c', 'b', 'a'], schema('a\nb: a\nc: b'), 'a b c'],
    [
      'a ring of two, then what references it',
      ['x', 'b', 'a'],
      schema('a: b\nb: a\nx: a'),
      '(b a) x',
    ],
    ['a ring of three', ['a', 'b', 'c', 'd'], schema('a: b\nb: c\nc: a\nd'), '(a b c) d'],
    ['a reference outside the selection', ['a', 'b'], schema('a: gone\nb'), 'a b'],
    [
      'a table without a structure comes in its turn',
      ['a', 'lost', 'b'],
      schema('a: b\nb'),
      'b a lost',
    ],
    [
      'names with their schema: sales.b references the b of its own schema',
      ['sales.a', 'public.b', 'sales.b'],
      { 'sales.a': schema('a: b').a, 'public.b': schema('b').b, 'sales.b': schema('b').b },
      'sales.b sales.a public.b',
    ],
    [
      'names with their schema: the only table of that name in another schema',
      ['sales.a', 'public.b'],
      { 'sales.a': schema('a: b').a, 'public.b': schema('b').b },
      'public.b sales.a',
    ],
  ])('%s', (_, tables, structures, want) => {
    expect(groupsText(creationGroups(tables, structures))).toBe(want);
    expect(creationOrder(tables, structures).join(' ')).toBe(want.replace(/[()]/g, ''));
  });

  it('keeps a long chain without running out of stack', () => {
    const n = 20000;
    const structures = {};
    for (let i = 0; i < n; i++)
      structures['t' + i] = {
        foreignKeys: i
          ? [{ referencedTable: 't' + (i - 1), column: 'p', referencedColumn: 'id' }]
          : [],
      };
    const tables = Object.keys(structures).reverse();
    expect(creationOrder(tables, structures)).toEqual(Object.keys(structures));
  });
});

describe('migration steps', () => {
  it("number the steps in creation order and move a ring's keys into a step after its tables", () => {
    const steps = migrationSteps(RING_TABLES, RING, { keysApart: true });
    expect(steps.map((s) => [s.i, s.kind, s.name ?? s.tables.join(' ')])).toEqual([
      [0, 'table', 'employees'],
      [1, 'table', 'departments'],
      [2, 'keys', 'employees departments'],
      [3, 'table', 'invoices'],
      [4, 'table', 'codes'],
      [5, 'table', 'invoice_lines'],
    ]);
    const keysOf = (name) => steps.find((s) => s.name === name).st.foreignKeys.map((k) => k.name);
    // A table's reference to itself stays with it; the ring's move.
    expect(keysOf('employees')).toEqual(['fk_employee_boss']);
    expect(keysOf('departments')).toEqual([]);
    expect(keysOf('invoices')).toEqual(['fk_invoice_employee']);
    expect(steps[2].keys.map(({ table, fk }) => `${table}.${fk.name}`)).toEqual([
      'employees.fk_employee_dept',
      'departments.fk_department_manager',
    ]);
    // The structures handed in are not changed.
    expect(RING.employees.foreignKeys).toHaveLength(2);
  });

  it('without keysApart leave every key with its table and number only the tables', () => {
    const steps = migrationSteps(RING_TABLES, RING);
    expect(steps.map((s) => [s.i, s.name])).toEqual([
      [0, 'employees'],
      [1, 'departments'],
      [2, 'invoices'],
      [3, 'codes'],
      [4, 'invoice_lines'],
    ]);
    expect(steps[0].st).toBe(RING.employees);
  });
});
