import { describe, it, expect, vi, beforeEach } from 'vitest';
import { render, fireEvent, screen, waitFor, cleanup } from '@testing-library/svelte';
import { STRUCTURES } from '../../lib/builder/fixtures.js';
import { forgetKeptModels } from '../../lib/builder/model.js';

vi.mock('../../lib/api.js', () => ({
  GetTables: vi.fn(async () => [
    { name: 'Album', rows: 347 },
    { name: 'Artist', rows: 275 },
    { name: '<b>x</b>' },
  ]),
  GetTableStructure: vi.fn(async (_c, _d, table) => {
    if (!(table in STRUCTURES)) throw new Error('no such table');
    return STRUCTURES[table];
  }),
  GetSetting: vi.fn(async () => '100'),
}));

const { default: VisualQueryBuilder } = await import('./VisualQueryBuilder.svelte');

async function addByName(name) {
  await fireEvent.click(screen.getByTestId('builder-add-table'));
  const box = await screen.findByTestId('builder-search');
  await fireEvent.input(box, { target: { value: name } });
  await fireEvent.keyDown(box, { key: 'Enter' });
  await waitFor(() =>
    expect(screen.getAllByTestId('builder-card').map((c) => c.dataset.table)).toContain(name),
  );
}

describe('the builder screen', () => {
  beforeEach(() => {
    cleanup();
    forgetKeptModels();
  });

  it('adds Artist then Album, joins them and sends the statement to the editor', async () => {
    const { component } = render(VisualQueryBuilder, {
      connectionID: 'c1',
      database: 'main',
      driverType: 'sqlite',
      tabId: 't1',
    });
    expect(await screen.findByText('Tables will auto-join via foreign keys')).toBeTruthy();
    await fireEvent.click(screen.getByTestId('builder-add-table'));
    expect(await screen.findByText('347 rows')).toBeTruthy();
    // A table name is shown as text, never as markup.
    expect(screen.getByText('<b>x</b>')).toBeTruthy();
    await fireEvent.keyDown(screen.getByTestId('builder-search'), { key: 'Escape' });
    expect(screen.queryByTestId('builder-search')).toBeNull();

    await addByName('Artist');
    await addByName('Album');
    expect(screen.getAllByTestId('builder-join')).toHaveLength(1);
    expect(screen.getAllByTestId('builder-join-line')).toHaveLength(1);
    const sql = screen.getByTestId('builder-sql').textContent;
    expect(sql).toContain(
      'FROM "Album" AS "a2"\nINNER JOIN "Artist" AS "a1"\n  ON "a2"."ArtistId" = "a1"."ArtistId"',
    );
    expect(sql.split('\n').at(-1)).toBe('LIMIT 100');

    const used = vi.fn();
    component.$on('useSQL', (e) => used(e.detail));
    await fireEvent.click(screen.getByTestId('builder-use'));
    expect(used).toHaveBeenCalledWith(sql);
  });

  it('reads the starting statement and keeps the model for the tab', async () => {
    render(VisualQueryBuilder, {
      connectionID: 'c1',
      database: 'main',
      driverType: 'sqlite',
      tabId: 't2',
      initialSQL: 'SELECT a.Name FROM Artist a JOIN Album b ON a.ArtistId = b.ArtistId',
    });
    await waitFor(() => expect(screen.getAllByTestId('builder-card')).toHaveLength(2));
    const first = screen.getByTestId('builder-sql').textContent;
    expect(first).toContain(
      'SELECT\n  "a"."Name"\nFROM "Artist" AS "a"\nINNER JOIN "Album" AS "b"',
    );
    await fireEvent.click(screen.getAllByTestId('builder-card-remove')[1]);
    cleanup();
    render(VisualQueryBuilder, {
      connectionID: 'c1',
      database: 'main',
      driverType: 'sqlite',
      tabId: 't2',
      initialSQL: 'SELECT 1',
    });
    await waitFor(() => expect(screen.getAllByTestId('builder-card')).toHaveLength(1));
    expect(screen.getByTestId('builder-sql').textContent).toBe(
      'SELECT\n  "a"."Name"\nFROM "Artist" AS "a"\nLIMIT 100',
    );
  });

  it('adds conditions only with a card and shows the value box only for operators that take one', async () => {
    render(VisualQueryBuilder, {
      connectionID: 'c1',
      database: 'main',
      driverType: 'mysql',
      tabId: 't3',
    });
    await screen.findByTestId('builder-empty');
    await fireEvent.click(screen.getByTestId('builder-filter-add'));
    expect(screen.queryAllByTestId('builder-filter')).toHaveLength(0);
    await addByName('Artist');
    await fireEvent.click(screen.getByTestId('builder-filter-add'));
    const row = screen.getByTestId('builder-filter');
    const [card, column, operator] = row.querySelectorAll('select');
    expect(card.value).toBe(screen.getByTestId('builder-card').dataset.id);
    expect(column.value).toBe('ArtistId');
    await fireEvent.change(operator, { target: { value: 'IS NULL' } });
    expect(row.querySelector('input')).toBeNull();
    expect(screen.getByTestId('builder-sql').textContent).toContain(
      'WHERE `a1`.`ArtistId` IS NULL',
    );
    await fireEvent.change(operator, { target: { value: '=' } });
    await fireEvent.input(row.querySelector('input[placeholder=value]'), {
      target: { value: "O'Brien" },
    });
    expect(screen.getByTestId('builder-sql').textContent).toContain(
      "WHERE `a1`.`ArtistId` = 'O''Brien'",
    );
    const limit = screen.getByTestId('builder-limit');
    expect(limit.value).toBe('100');
    await fireEvent.input(limit, { target: { value: '' } });
    expect(screen.getByTestId('builder-sql').textContent).not.toContain('LIMIT');
  });
});
