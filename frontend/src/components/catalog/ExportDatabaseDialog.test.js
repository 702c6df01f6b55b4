import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, screen, fireEvent, cleanup, act } from '@testing-library/svelte';

vi.mock('../../lib/api.js', () => ({ ExportDatabase: vi.fn(async () => null) }));

import ExportDatabaseDialog from './ExportDatabaseDialog.svelte';
import { ExportDatabase } from '../../lib/api.js';
import {
  exportTableName,
  rowsLabel,
  initialSelection,
  toggleTable,
  toggleAll,
  dumpOptions,
  defaultOptions,
} from '../../lib/export/database.js';

// The tables of the Chinook SQLite file, as GetTables lists them.
const CHINOOK = [
  'Album',
  'Artist',
  'Customer',
  'Employee',
  'Genre',
  'Invoice',
  'InvoiceLine',
  'MediaType',
  'Playlist',
  'PlaylistTrack',
  'Track',
].map((name, i) => (i === 0 ? { name, rows: 347 } : { name }));

const settle = async () => {
  for (let i = 0; i < 5; i++) await act();
};

const heading = () => screen.getByTestId('export-heading').textContent;
const allButton = () => screen.getByTestId('export-all');
const boxes = () => [...screen.getByTestId('export-tables').querySelectorAll('input')];
const exportButton = () => screen.getByTestId('export-run');

function open(props = {}) {
  return render(ExportDatabaseDialog, {
    show: true,
    connectionID: 'c1',
    database: 'chinook',
    tables: CHINOOK,
    ...props,
  });
}

beforeEach(() => ExportDatabase.mockReset().mockResolvedValue(null));
afterEach(cleanup);

describe('the selection logic', () => {
  it.each([
    [{ name: 'orders', schema: 'sales' }, 'sales.orders'],
    [{ name: 'orders', schema: '' }, 'orders'],
    [{ name: 'Track' }, 'Track'],
  ])('%j is listed as %s', (t, name) => expect(exportTableName(t)).toBe(name));

  it.each([
    [{ rows: 12 }, '12 rows'],
    [{ rows: 0 }, '0 rows'],
    [{ rows: -1 }, ''],
    [{}, ''],
  ])('rows of %j: %j', (t, text) => expect(rowsLabel(t)).toBe(text));

  it('sends no list when every table is ticked, else the ticked ones in list order', () => {
    const all = initialSelection(CHINOOK, '');
    expect(dumpOptions({ ...all, options: defaultOptions() })).toEqual({
      tables: [],
      includeData: true,
      includeStructure: true,
      addDropTable: false,
      addCreateDatabase: false,
    });
    const butOne = toggleTable(CHINOOK, all.selected, 'Genre', false);
    expect(butOne.allSelected).toBe(false);
    expect(dumpOptions({ ...butOne, options: defaultOptions() }).tables).toEqual(
      CHINOOK.map((t) => t.name).filter((n) => n !== 'Genre'),
    );
    const again = toggleTable(CHINOOK, butOne.selected, 'Genre', true);
    expect(again).toEqual(all);

    const one = initialSelection(CHINOOK, 'Track');
    expect(one).toEqual({ selected: ['Track'], allSelected: false });
    const two = toggleTable(CHINOOK, one.selected, 'Album', true);
    expect(two.selected).toEqual(['Album', 'Track']);
    expect(toggleAll(CHINOOK, false)).toEqual(all);
    expect(toggleAll(CHINOOK, true)).toEqual({ selected: [], allSelected: false });
  });
});

describe('ExportDatabaseDialog', () => {
  it('opens with every table ticked and the default options', async () => {
    open();
    await settle();
    expect(screen.getByText('Export – chinook')).toBeTruthy();
    expect(heading()).toBe('Tables (11/11)');
    expect(allButton().textContent).toBe('Deselect all');
    expect(boxes().every((b) => b.checked)).toBe(true);
    expect(screen.getByText('347 rows')).toBeTruthy();
    const option = (label) => screen.getByLabelText(label).checked;
    expect(option('Include structure (CREATE TABLE)')).toBe(true);
    expect(option('Include data (INSERT)')).toBe(true);
    expect(option('Add DROP TABLE statements')).toBe(false);
    expect(option('Add CREATE DATABASE statement')).toBe(false);

    await fireEvent.click(exportButton());
    await settle();
    expect(ExportDatabase).toHaveBeenCalledWith('c1', 'chinook', {
      tables: [],
      includeData: true,
      includeStructure: true,
      addDropTable: false,
      addCreateDatabase: false,
    });
    expect(screen.queryByTestId('export-database')).toBeNull();
  });

  it('from a table: that table alone, then Select all and Deselect all', async () => {
    open({ preselectedTable: 'Track' });
    await settle();
    expect(heading()).toBe('Tables (1/11)');
    expect(allButton().textContent).toBe('Select all');
    expect(boxes().filter((b) => b.checked).length).toBe(1);

    await fireEvent.click(allButton());
    expect(heading()).toBe('Tables (11/11)');
    expect(allButton().textContent).toBe('Deselect all');

    await fireEvent.click(allButton());
    expect(heading()).toBe('Tables (0/11)');
    expect(exportButton().disabled).toBe(true);
  });

  it('unticking one table sends the explicit list with the chosen options', async () => {
    open();
    await settle();
    await fireEvent.click(boxes()[4]); // Genre
    expect(heading()).toBe('Tables (10/11)');
    expect(allButton().textContent).toBe('Select all');
    await fireEvent.click(screen.getByLabelText('Include data (INSERT)'));
    await fireEvent.click(screen.getByLabelText('Add DROP TABLE statements'));
    await fireEvent.click(exportButton());
    await settle();
    expect(ExportDatabase).toHaveBeenCalledWith('c1', 'chinook', {
      tables: CHINOOK.map((t) => t.name).filter((n) => n !== 'Genre'),
      includeData: false,
      includeStructure: true,
      addDropTable: true,
      addCreateDatabase: false,
    });
  });

  it('with neither structure nor data says so and calls nothing', async () => {
    open();
    await settle();
    await fireEvent.click(screen.getByLabelText('Include structure (CREATE TABLE)'));
    await fireEvent.click(screen.getByLabelText('Include data (INSERT)'));
    await fireEvent.click(exportButton());
    await settle();
    expect(screen.getByTestId('export-error').textContent).toBe(
      'Select at least structure or data to export',
    );
    expect(ExportDatabase).not.toHaveBeenCalled();
  });

  it('shows a rejection in the dialog, which stays open; a reopening starts afresh', async () => {
    let fail;
    ExportDatabase.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)));
    const { component } = open({ preselectedTable: 'Album' });
    await settle();
    await fireEvent.click(screen.getByLabelText('Add CREATE DATABASE statement'));
    await fireEvent.click(exportButton());
    await settle();
    expect(exportButton().textContent).toBe('Exporting…');
    expect(exportButton().disabled).toBe(true);
    fail(new Error('dump failed: no such table: Album'));
    await settle();
    expect(screen.getByTestId('export-error').textContent).toBe(
      'dump failed: no such table: Album',
    );
    expect(exportButton().textContent).toBe('Export');

    await component.$set({ show: false });
    await component.$set({ show: true, preselectedTable: '' });
    await settle();
    expect(screen.queryByTestId('export-error')).toBeNull();
    expect(heading()).toBe('Tables (11/11)');
    expect(screen.getByLabelText('Add CREATE DATABASE statement').checked).toBe(false);
  });

  it('lists schema tables as schema.table and says when there are none', async () => {
    open({
      tables: [
        { name: 'orders', schema: 'public', rows: 2 },
        { name: 'orders', schema: 'sales', rows: 3 },
      ],
      preselectedTable: 'sales.orders',
    });
    await settle();
    expect(screen.getByText('public.orders')).toBeTruthy();
    expect(boxes().map((b) => b.checked)).toEqual([false, true]);
    await fireEvent.click(exportButton());
    await settle();
    expect(ExportDatabase.mock.calls[0][2].tables).toEqual(['sales.orders']);
    cleanup();

    open({ tables: [] });
    await settle();
    expect(screen.getByText('No tables found')).toBeTruthy();
    expect(heading()).toBe('Tables (0/0)');
    expect(exportButton().disabled).toBe(true);
  });

  it('Cancel closes without exporting', async () => {
    open();
    await settle();
    await fireEvent.click(screen.getByText('Cancel'));
    expect(screen.queryByTestId('export-database')).toBeNull();
    expect(ExportDatabase).not.toHaveBeenCalled();
  });
});
