import { describe, it, expect, afterEach } from 'vitest';
import { render, cleanup, screen } from '@testing-library/svelte';
import SyncDiffTable from './SyncDiffTable.svelte';
import SyncDataTable from './SyncDataTable.svelte';

afterEach(cleanup);

const headings = () => screen.getAllByRole('columnheader').map((h) => h.textContent);
const widths = () => [...document.querySelectorAll('col')].map((c) => c.style.width);

// Both result tables are drawn in the one frame: its headings, widths and
// rows, keyed by the row's index.
describe('the comparison result tables', () => {
  it('draws the differences with a read-only Apply heading and fixed widths', () => {
    render(SyncDiffTable, {
      diffs: [
        {
          type: 'table',
          name: 'users',
          action: 'create',
          sql: 'CREATE TABLE users',
          selected: true,
        },
      ],
    });
    expect(headings()).toEqual(['Apply', 'Type', 'Object', 'Action', 'Details']);
    expect(screen.getByText('Apply').className).toContain('sr-only');
    expect(widths()).toEqual(['2.25rem', '7rem', '30%', '6rem', '']);
    const rows = screen.getAllByTestId('sync-diff-row');
    expect(rows).toHaveLength(1);
    expect(rows[0].closest('[data-testid=sync-diff-table]')).toBeTruthy();
  });

  it('draws the data comparison with its counts', () => {
    render(SyncDataTable, {
      summary: [
        { table: 'orders', sourceRows: 3503, targetRows: 3500, insert: 3, update: 0, delete: 0 },
      ],
      locale: 'en-US',
    });
    expect(headings()).toEqual([
      'Table',
      'Source Rows',
      'Target Rows',
      'Insert',
      'Update',
      'Delete',
      'Status',
    ]);
    expect(widths()).toEqual(['', '7.5rem', '7.5rem', '7.5rem', '7.5rem', '7.5rem', '4.5rem']);
    expect(screen.getByTestId('sync-data-source').textContent).toBe('3,503');
    expect(
      screen.getByTestId('sync-data-row').closest('[data-testid=sync-data-table]'),
    ).toBeTruthy();
  });
});
