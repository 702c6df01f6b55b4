import { describe, it, expect } from 'vitest';
import { treeKinds, layoutKinds, databaseRows, layoutRows } from './lists.js';
import { treeFlags } from './tree.js';

const HEADINGS = { views: 'Views', routines: 'Routines', triggers: 'Triggers' };
const PG = treeFlags(['sql', 'functions', 'triggers', 'views'], 'postgresql');
const SQLITE = treeFlags(['sql', 'views'], 'sqlite');
const shape = (rows) => rows.map((r) => `${r.kind} ${r.key}`);

describe('the rows of an expanded database', () => {
  it.each([
    ['PostgreSQL reads every list', PG, ['tables', 'views', 'routines', 'triggers']],
    ['SQLite has no routines or triggers', SQLITE, ['tables', 'views']],
  ])('%s', (_name, flags, kinds) => {
    expect(treeKinds(flags)).toEqual(kinds);
    expect(layoutKinds(flags)).toEqual(kinds.filter((k) => k !== 'triggers'));
  });

  it('keeps same-named tables of two schemas apart and puts each list under its heading', () => {
    const rows = databaseRows(
      {
        tables: [
          { name: 'orders', schema: 'public' },
          { name: 'orders', schema: 'sales' },
        ],
        views: [{ name: 'big', schema: 'sales' }],
        routines: [
          { name: 'f', schema: 'sales', type: 'FUNCTION' },
          { name: 'f', schema: 'sales', type: 'PROCEDURE' },
        ],
        triggers: [
          { name: 'touch', table: 'orders' },
          { name: 'touch', table: 'orders' },
        ],
      },
      PG,
      HEADINGS,
    );
    expect(shape(rows)).toEqual([
      'table t:public.orders',
      'table t:sales.orders',
      'section s:views',
      'view v:sales.big',
      'section s:routines',
      'routine r:sales.f:FUNCTION',
      'routine r:sales.f:PROCEDURE',
      'section s:triggers',
      'trigger g:touch:orders:0',
      'trigger g:touch:orders:1',
    ]);
    expect(rows[2].text).toBe('Views');
  });

  it('shows no heading for an empty list or a feature the driver lacks', () => {
    const rows = databaseRows(
      { tables: [{ name: 'a' }], views: [], routines: [{ name: 'f', type: 'FUNCTION' }] },
      SQLITE,
      HEADINGS,
    );
    expect(shape(rows)).toEqual(['table t:a']);
  });
});

describe('the rows of the table-layout tree', () => {
  it('follows an expanded table with its columns, whose kind tells their height', () => {
    const lists = { tables: [{ name: 'a' }, { name: 'b' }, { name: 'c' }], views: [{ name: 'v' }] };
    const expanded = new Set(['a', 'b']);
    const rows = layoutRows(
      lists,
      expanded,
      { a: [{ name: 'id' }, { name: 'x' }] },
      new Set(['b']),
    );
    expect(shape(rows)).toEqual([
      'section s:tables',
      'table t:a',
      'columns:2 c:a',
      'table t:b',
      'columns:loading c:b',
      'table t:c',
      'section s:views',
      'view v:v',
    ]);
    expect(rows[1].open && !rows[5].open).toBe(true);
    expect(shape(layoutRows({ tables: [] }, new Set(), {}, new Set()))).toEqual([]);
  });
});
