import { describe, it, expect, vi, afterEach } from 'vitest';
import { render, fireEvent, cleanup, screen, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import DataGrid from './DataGrid.svelte';
import { TEXT_EDITOR } from '../../lib/grid/rows.js';

const columns = [
  { name: 'id', type: 'INTEGER' },
  { name: 'name', type: 'TEXT' },
  { name: 'at', type: 'DATE' },
];
const rows = () => [
  [1, 'a', '2024-01-01'],
  [2, 'b', null],
  [3, 'c', '2024-03-03'],
];
const dateEditor = {
  type: 'date',
  commit: 'change',
  show: (v) => (v == null ? '' : String(v)),
  take: (t) => (t === '' ? null : t),
};
const rowEl = (pos) => screen.getAllByTestId('grid-row').find((r) => r.dataset.row === String(pos));
const box = (pos, name) =>
  within(rowEl(pos))
    .getAllByTestId('grid-edit-input')
    .find((el) => el.dataset.column === name);

afterEach(() => cleanup());

describe('several open rows', () => {
  const props = (extra = {}) => ({
    columns,
    rows: rows(),
    editable: true,
    multiple: true,
    editorOf: (ci) => (ci === 2 ? dateEditor : TEXT_EDITOR),
    ...extra,
  });

  it('Enter saves the row that holds the focus, with a committed date; Escape closes only that row', async () => {
    const save = vi.fn(async ({ changed, current }) =>
      Object.fromEntries(changed.map((n) => [n, current[n]])),
    );
    render(DataGrid, { props: props({ save }) });
    const edits = screen.getAllByLabelText('Edit row');
    await fireEvent.click(edits[0]);
    await fireEvent.click(screen.getAllByLabelText('Edit row')[0]); // row 1 now
    await tick();
    expect(screen.getAllByTestId('grid-row-save')).toHaveLength(2);
    // A date box typed into but not yet committed: Enter takes its value.
    const at = box(1, 'at');
    at.value = '2024-02-02';
    at.focus();
    await fireEvent.keyDown(at, { key: 'Enter' });
    await tick();
    await tick();
    expect(save).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[0][0]).toMatchObject({ pos: 1, changed: ['at'] });
    expect(within(rowEl(1)).getAllByTestId('grid-cell')[2].textContent.trim()).toBe('2024-02-02');
    // Row 0 stays open; Escape in it closes it, Escape elsewhere does nothing.
    expect(box(0, 'name')).toBeTruthy();
    await fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(box(0, 'name')).toBeTruthy();
    box(0, 'name').focus();
    await fireEvent.keyDown(box(0, 'name'), { key: 'Escape' });
    expect(screen.queryAllByTestId('grid-edit-input')).toHaveLength(0);
  });

  it('shows the actions column without a key, every "Edit row" disabled with the owner\'s title', () => {
    render(DataGrid, {
      props: props({ editable: false, actionsAlways: true, labels: { readOnly: 'No PK' } }),
    });
    const buttons = screen.getAllByTestId('grid-edit');
    expect(buttons).toHaveLength(3);
    expect(buttons.every((b) => b.disabled && b.title === 'No PK')).toBe(true);
  });
});

describe('one open row', () => {
  it('Set NULL leaves the focus in the box, so that Enter saves', async () => {
    const save = vi.fn(async () => ({ name: null }));
    render(DataGrid, { props: { columns, rows: rows(), editable: true, save } });
    await fireEvent.dblClick(within(rowEl(0)).getAllByTestId('grid-cell')[1]);
    await tick();
    const button = within(rowEl(0)).getAllByTitle('Set NULL')[1];
    button.focus();
    await fireEvent.click(button);
    expect(document.activeElement).toBe(box(0, 'name'));
    await fireEvent.keyDown(document.activeElement, { key: 'Enter' });
    await tick();
    expect(save).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[0][0].current.name).toBeNull();
  });

  it('a failed save keeps the row open and marks it', async () => {
    const save = vi.fn(async () => {
      throw 'refused';
    });
    render(DataGrid, { props: { columns, rows: rows(), editable: true, save } });
    await fireEvent.dblClick(within(rowEl(2)).getAllByTestId('grid-cell')[1]);
    await tick();
    await fireEvent.input(box(2, 'name'), { target: { value: 'z' } });
    await fireEvent.keyDown(box(2, 'name'), { key: 'Enter' });
    await tick();
    await tick();
    expect(save).toHaveBeenCalledTimes(1);
    expect(box(2, 'name').value).toBe('z');
    expect(rowEl(2).classList.contains('failed')).toBe(true);
  });
});

describe('selection and sorting', () => {
  it('a click selects a row and the arrow keys move the selection', async () => {
    const { component } = render(DataGrid, { props: { columns, rows: rows(), selectable: true } });
    const picked = [];
    component.$on('select', (e) => picked.push(e.detail.pos));
    await fireEvent.click(within(rowEl(1)).getAllByTestId('grid-cell')[0]);
    expect(rowEl(1).getAttribute('aria-selected')).toBe('true');
    const scroller = screen.getByTestId('grid-scroll');
    await fireEvent.keyDown(scroller, { key: 'ArrowDown' });
    await fireEvent.keyDown(scroller, { key: 'ArrowDown' });
    expect(picked).toEqual([1, 2, 2]);
    expect(rowEl(2).classList.contains('selected')).toBe(true);
    expect(rowEl(1).getAttribute('aria-selected')).toBe('false');
  });

  it('a sortable header reports its column on a click and on Enter, and shows the arrow', async () => {
    const { component } = render(DataGrid, {
      props: { columns, rows: rows(), sortable: true, sort: { column: 'name', direction: 'DESC' } },
    });
    const sorts = [];
    component.$on('sort', (e) => sorts.push(e.detail));
    const headers = screen.getAllByTestId('grid-header');
    expect(headers[1].getAttribute('aria-sort')).toBe('descending');
    expect(headers[1].textContent).toContain('▼');
    await fireEvent.click(headers[0]);
    await fireEvent.keyDown(headers[2], { key: 'Enter' });
    await fireEvent.click(within(headers[0]).getByTestId('grid-resize'));
    expect(sorts).toEqual(['id', 'at']);
  });
});
