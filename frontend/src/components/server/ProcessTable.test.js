import { describe, it, expect, afterEach } from 'vitest';
import { render, fireEvent, cleanup, screen } from '@testing-library/svelte';
import ProcessTable from './ProcessTable.svelte';

afterEach(cleanup);

const COLUMNS = [
  ['id', 'ID'],
  ['user', 'User'],
  ['time', 'Time'],
];
const PROCESSES = [
  { id: 7, user: 'app', time: 0, info: 'SELECT SLEEP(600)' },
  { id: 9, user: '', time: null, info: '' },
];
const headings = () => screen.getAllByRole('columnheader').map((h) => h.textContent.trim());
const cells = (row) => [...row.querySelectorAll('td')].map((td) => td.textContent.trim());

describe('the process table', () => {
  it('draws a row per process with a dash for what is missing and the whole statement as the title', () => {
    render(ProcessTable, { processes: PROCESSES, columns: COLUMNS, actionsLabel: 'Actions' });
    expect(headings()).toEqual(['ID', 'User', 'Time', 'Info', 'Actions']);
    const rows = screen.getAllByTestId('process-row');
    expect(rows.map((r) => r.dataset.id)).toEqual(['7', '9']);
    expect(cells(rows[0])).toEqual(['7', 'app', '0', 'SELECT SLEEP(600)', '']);
    expect(cells(rows[1])).toEqual(['9', '—', '—', '—', '']);
    expect(rows[0].querySelector('td.info').title).toBe('SELECT SLEEP(600)');
    expect(screen.queryAllByRole('button')).toEqual([]);
  });

  it('sorts through its headings when given a sort, with the arrow on the sorted one', async () => {
    const { component } = render(ProcessTable, {
      processes: PROCESSES,
      columns: COLUMNS,
      sort: { column: 'user', direction: 'desc' },
      rowTestid: 'dash-process-row',
    });
    const asked = [];
    component.$on('sort', (e) => asked.push(e.detail));
    expect(headings()).toEqual(['ID', 'User ↓', 'Time', 'Info', '']);
    await fireEvent.click(screen.getByRole('button', { name: 'Time' }));
    expect(asked).toEqual(['time']);
    expect(screen.getAllByTestId('dash-process-row')).toHaveLength(2);
  });

  it.each([
    ['No processes found', 1],
    ['', 0],
  ])('without processes shows the empty text %j in %i rows', (empty, n) => {
    render(ProcessTable, { processes: [], columns: COLUMNS, empty });
    const body = screen.getAllByRole('rowgroup')[1];
    expect(body.querySelectorAll('tr')).toHaveLength(n);
    if (n) expect(body.querySelector('td').colSpan).toBe(5);
  });
});
