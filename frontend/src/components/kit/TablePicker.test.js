import { describe, it, expect, afterEach } from 'vitest';
import { render, fireEvent, cleanup, screen } from '@testing-library/svelte';
import TablePicker from './TablePicker.svelte';

afterEach(cleanup);

const ITEMS = [{ name: 'main.users', note: '~3 rows' }, { name: 'orders' }];
const boxes = () => [...screen.getByTestId('export-tables').querySelectorAll('input')];

describe('the table picker', () => {
  it('ticks the chosen names, shows the notes, and tells what was ticked', async () => {
    const { component } = render(TablePicker, {
      heading: 'Tables (1/2)',
      items: ITEMS,
      chosen: new Set(['orders']),
      testid: 'export',
    });
    const asked = [];
    component.$on('toggle', (e) => asked.push(e.detail));
    component.$on('all', () => asked.push('all'));
    expect(screen.getByTestId('export-heading').textContent).toBe('Tables (1/2)');
    expect(boxes().map((b) => b.checked)).toEqual([false, true]);
    expect(screen.getByTestId('export-tables').textContent).toContain('~3 rows');
    await fireEvent.click(boxes()[0]);
    await fireEvent.click(boxes()[1]);
    await fireEvent.click(screen.getByTestId('export-all'));
    expect(asked).toEqual([{ name: 'main.users', on: true }, { name: 'orders', on: false }, 'all']);
  });

  it.each([
    [true, 'Deselect all'],
    [false, 'Select all'],
  ])('with allSelected %s offers %j', (allSelected, label) => {
    render(TablePicker, { items: ITEMS, allSelected, testid: 'export' });
    expect(screen.getByTestId('export-all').textContent).toBe(label);
  });

  it.each([
    [true, 1],
    [false, 0],
  ])(
    'without tables shows its empty text, the all button when allWhenEmpty is %s',
    (allWhenEmpty, n) => {
      render(TablePicker, { items: [], allWhenEmpty, testid: 'migrations', empty: 'No tables' });
      expect(screen.getByTestId('migrations-tables').textContent.trim()).toBe('No tables');
      expect(screen.queryAllByTestId('migrations-all')).toHaveLength(n);
    },
  );
});
