import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, fireEvent, cleanup, screen, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import ResultsGrid from './ResultsGrid.svelte';
import JsonViewer from '../grid/JsonViewer.svelte';
import { UpdateRow, HashPassword } from '../../lib/api.js';

vi.mock('../../lib/api.js', () => ({ UpdateRow: vi.fn(), HashPassword: vi.fn() }));

const col = (name, type, extra = {}) => ({
  name,
  type,
  nullable: true,
  primaryKey: false,
  autoIncrement: false,
  ...extra,
});
const STRUCTURE = {
  columns: [
    col('TrackId', 'INTEGER', { primaryKey: true, nullable: false, autoIncrement: true }),
    col('Name', 'NVARCHAR(200)', { nullable: false }),
    col('Milliseconds', 'INTEGER', { nullable: false }),
    col('user_auth_token', 'TEXT'),
  ],
  indexes: [],
  foreignKeys: [],
};
const result = (rows) => ({
  columns: [
    { name: 'TrackId', type: 'INTEGER' },
    { name: 'Name', type: 'NVARCHAR' },
    { name: 'Milliseconds', type: 'INTEGER' },
    { name: 'user_auth_token', type: 'TEXT' },
  ],
  rows,
  rowsAffected: 0,
  duration: 1000,
  isSelect: true,
});
const someRows = () => [
  [1, 'For Those About To Rock', 343719, null],
  ['9007199254740993', 'Balls to the Wall', 342562, 'tok'],
];
const props = (extra = {}) => ({
  result: result(someRows()),
  connectionID: 'c1',
  database: 'main',
  table: 'Track',
  tableStructure: STRUCTURE,
  ...extra,
});

const cellsOf = (row) => within(row).getAllByTestId('grid-cell');
const rowAt = (i) => screen.getAllByTestId('grid-row')[i];
const inputOf = (name) =>
  screen.getAllByTestId('grid-edit-input').find((el) => el.dataset.column === name);
const typeInto = async (el, value) => fireEvent.input(el, { target: { value } });

beforeEach(() => {
  UpdateRow.mockReset();
  HashPassword.mockReset();
});
afterEach(() => cleanup());

describe('read-only results', () => {
  it.each([
    ['no structure', { tableStructure: null }, 'Read-only: the table structure is not known'],
    [
      'no primary key',
      { tableStructure: { columns: [col('TrackId', 'INTEGER'), col('Name', 'TEXT')] } },
      'Read-only: the table has no primary key',
    ],
    [
      'key column missing',
      { result: { columns: [{ name: 'Name', type: 'TEXT' }], rows: [['x']] } },
      'Read-only: the result does not include the key column(s) TrackId',
    ],
    ['no table', { table: '' }, 'Read-only: the result does not come from a single table'],
    [
      'owner reason',
      { readOnlyReason: 'Read-only: the query joins tables' },
      'Read-only: the query joins tables',
    ],
  ])(
    '%s: no Actions column, double-click does nothing, notice says why',
    async (_, extra, notice) => {
      render(ResultsGrid, { props: props(extra) });
      expect(screen.queryByText('Actions')).toBeNull();
      expect(screen.queryByLabelText('Edit row')).toBeNull();
      await fireEvent.dblClick(cellsOf(rowAt(0))[0]);
      await tick();
      expect(screen.queryAllByTestId('grid-edit-input')).toHaveLength(0);
      expect(screen.getByTestId('grid-notice').textContent).toBe(notice);
    },
  );

  it('shows an editable result without a notice', () => {
    render(ResultsGrid, { props: props() });
    expect(screen.getByText('Actions')).toBeTruthy();
    expect(screen.queryByTestId('grid-notice')).toBeNull();
    expect(screen.getAllByLabelText('Edit row')).toHaveLength(2);
  });
});

describe('cells', () => {
  it('shows NULL, big integers exactly, markup as text, and the row caption', () => {
    const r = result([
      [1, '<b>bold</b>', null, null],
      ['9007199254740993', 'x', 5, '{"a": 1}'],
    ]);
    const { container } = render(ResultsGrid, { props: props({ result: r }) });
    expect(cellsOf(rowAt(0))[1].textContent.trim()).toBe('<b>bold</b>');
    expect(container.querySelector('td b')).toBeNull();
    expect(cellsOf(rowAt(0))[2].textContent.trim()).toBe('<NULL>');
    expect(cellsOf(rowAt(1))[0].textContent.trim()).toBe('9007199254740993');
    expect(screen.getByText('2 rows')).toBeTruthy();
    expect(screen.getByTitle('Click to expand JSON').textContent).toBe('JSON');
  });

  it('filters the rows and shows No data without columns', async () => {
    const { component } = render(ResultsGrid, { props: props({ filter: 'BALLS' }) });
    expect(screen.getAllByTestId('grid-row')).toHaveLength(1);
    expect(screen.getByText('1 row')).toBeTruthy();
    await component.$set({ filter: '  ' });
    expect(screen.getAllByTestId('grid-row')).toHaveLength(2);
    await component.$set({
      result: { columns: null, rows: null, rowsAffected: 3, isSelect: false },
    });
    expect(screen.getByTestId('grid-empty').textContent).toBe('No data');
  });

  it('says when the result was cut, with digit grouping and LIMIT as code', () => {
    render(ResultsGrid, {
      props: props({ result: { ...result(someRows()), truncated: true, truncatedAt: 1234567 } }),
    });
    const alert = screen.getByTestId('grid-truncated');
    expect(alert.textContent).toContain((1234567).toLocaleString());
    expect(alert.querySelector('code').textContent).toBe('LIMIT');
  });

  it('opens the JSON viewer with the column name and the re-indented value', async () => {
    render(ResultsGrid, { props: props({ result: result([[1, 'x', 1, '{"a":[1,2]}']]) }) });
    await fireEvent.click(screen.getByTitle('Click to expand JSON'));
    expect(screen.getByText('JSON: user_auth_token')).toBeTruthy();
    expect(screen.getByTestId('json-viewer-content').textContent).toBe(
      '{\n  "a": [\n    1,\n    2\n  ]\n}',
    );
  });
});

describe('editing a row', () => {
  it('saves only the changed columns with the loaded key, emits update and shows the new value', async () => {
    UpdateRow.mockResolvedValue(null);
    const { component } = render(ResultsGrid, { props: props() });
    const updates = [];
    component.$on('update', (e) => updates.push(e.detail));
    await fireEvent.dblClick(cellsOf(rowAt(1))[1]);
    await tick();
    expect(document.activeElement).toBe(inputOf('Name'));
    await typeInto(inputOf('Name'), 'Renamed');
    expect(screen.getByTestId('grid-edit-bar').textContent).toContain('1 field changed');
    expect(screen.getByTestId('grid-edit-bar').textContent).toContain('Name → Renamed');
    await fireEvent.click(screen.getByTestId('grid-save'));
    await tick();
    expect(UpdateRow).toHaveBeenCalledTimes(1);
    expect(UpdateRow).toHaveBeenCalledWith(
      'c1',
      'main',
      'Track',
      { TrackId: '9007199254740993' },
      { Name: 'Renamed' },
    );
    expect(updates).toEqual([{ rowIndex: 1, changes: { Name: 'Renamed' } }]);
    expect(screen.queryAllByTestId('grid-edit-input')).toHaveLength(0);
    expect(cellsOf(rowAt(1))[1].textContent.trim()).toBe('Renamed');
  });

  it('a value typed back to its loaded text is no change: saving just closes', async () => {
    render(ResultsGrid, { props: props() });
    await fireEvent.click(screen.getAllByLabelText('Edit row')[0]);
    await typeInto(inputOf('Name'), 'zz');
    await typeInto(inputOf('Name'), 'For Those About To Rock');
    expect(screen.getByTestId('grid-edit-bar').textContent).toContain('0 fields changed');
    expect(screen.getByTestId('grid-save').disabled).toBe(true);
    await fireEvent.keyDown(inputOf('Name'), { key: 'Enter' });
    await tick();
    expect(UpdateRow).not.toHaveBeenCalled();
    expect(screen.queryAllByTestId('grid-edit-input')).toHaveLength(0);
  });

  it('keeps the edit and shows the rejection when UpdateRow fails', async () => {
    UpdateRow.mockRejectedValue('UNIQUE constraint failed: Track.Name');
    render(ResultsGrid, { props: props() });
    await fireEvent.dblClick(cellsOf(rowAt(0))[1]);
    await tick();
    await typeInto(inputOf('Name'), 'Dup');
    await fireEvent.keyDown(inputOf('Name'), { key: 'Enter' });
    await tick();
    await tick();
    expect(screen.getByTestId('grid-message').textContent).toContain(
      'UNIQUE constraint failed: Track.Name',
    );
    expect(inputOf('Name').value).toBe('Dup');
    expect(cellsOf(rowAt(0))[1].querySelector('input')).toBeTruthy();
    await fireEvent.click(screen.getByLabelText('Dismiss error'));
    expect(screen.queryByTestId('grid-message')).toBeNull();
  });

  it('validates per column and refuses to save while an error stands', async () => {
    render(ResultsGrid, { props: props() });
    await fireEvent.dblClick(cellsOf(rowAt(0))[2]);
    await tick();
    await typeInto(inputOf('Milliseconds'), '12.5');
    expect(screen.getByTestId('grid-cell-error').textContent).toBe('Must be an integer');
    expect(inputOf('Milliseconds').title).toBe('Must be an integer');
    expect(screen.getByTestId('grid-row-save').title).toBe('Fix validation errors first');
    expect(screen.getByTestId('grid-save').disabled).toBe(true);
    await fireEvent.click(within(cellsOf(rowAt(0))[1]).getByTitle('Set NULL'));
    expect(inputOf('Name').placeholder).toBe('NULL');
    expect(screen.getByTestId('grid-edit-bar').textContent).toContain('2 fields changed');
    expect(screen.getByTestId('grid-edit-bar').textContent).toContain('Name → NULL');
    expect(screen.getAllByTestId('grid-cell-error').map((e) => e.textContent)).toEqual([
      'Required (NOT NULL)',
      'Must be an integer',
    ]);
    await fireEvent.keyDown(inputOf('Milliseconds'), { key: 'Enter' });
    await tick();
    expect(screen.getByTestId('grid-message').textContent).toContain(
      'Please fix validation errors before saving',
    );
    expect(UpdateRow).not.toHaveBeenCalled();
  });

  it('Escape cancels from anywhere; Enter in an input outside the grid does not save', async () => {
    UpdateRow.mockResolvedValue(null);
    const outside = document.createElement('input');
    document.body.appendChild(outside);
    try {
      render(ResultsGrid, { props: props() });
      await fireEvent.dblClick(cellsOf(rowAt(0))[1]);
      await tick();
      await typeInto(inputOf('Name'), 'Changed');
      outside.focus();
      await fireEvent.keyDown(outside, { key: 'Enter' });
      await tick();
      expect(UpdateRow).not.toHaveBeenCalled();
      expect(inputOf('Name').value).toBe('Changed');
      await fireEvent.keyDown(inputOf('Name'), { key: 'Enter', shiftKey: true });
      await tick();
      expect(UpdateRow).not.toHaveBeenCalled();
      await fireEvent.keyDown(outside, { key: 'Escape' });
      await tick();
      expect(screen.queryAllByTestId('grid-edit-input')).toHaveLength(0);
      expect(cellsOf(rowAt(0))[1].textContent.trim()).toBe('For Those About To Rock');
    } finally {
      outside.remove();
    }
  });

  it('opening another row while this one has changes saves this one instead', async () => {
    UpdateRow.mockResolvedValue(null);
    render(ResultsGrid, { props: props() });
    await fireEvent.dblClick(cellsOf(rowAt(0))[1]);
    await tick();
    await typeInto(inputOf('Name'), 'First');
    await fireEvent.dblClick(cellsOf(rowAt(1))[1]);
    await tick();
    expect(UpdateRow).toHaveBeenCalledWith(
      'c1',
      'main',
      'Track',
      { TrackId: 1 },
      { Name: 'First' },
    );
    expect(screen.queryAllByTestId('grid-edit-input')).toHaveLength(0);
  });
});

describe('the hash tool', () => {
  it('is offered on user_auth_token only and hashes the value', async () => {
    HashPassword.mockResolvedValue('$2y$12$abcdefghijklmnopqrstuv');
    render(ResultsGrid, { props: props() });
    await fireEvent.dblClick(cellsOf(rowAt(1))[1]);
    await tick();
    const hashButtons = screen.getAllByLabelText('Hash field value');
    expect(hashButtons).toHaveLength(1);
    expect(within(cellsOf(rowAt(1))[3]).getByLabelText('Hash field value')).toBe(hashButtons[0]);
    await fireEvent.click(hashButtons[0]);
    expect(screen.getByText('Hash with')).toBeTruthy();
    for (const t of [
      'MD5',
      'SHA256',
      'SHA512',
      'SHA3-256',
      'SHA3-512',
      'bcrypt',
      '$2a$ (default)',
      '$2y$ (PHP)',
    ])
      expect(screen.getByText(t)).toBeTruthy();
    await fireEvent.input(screen.getByTestId('grid-bcrypt-rounds'), { target: { value: '12' } });
    await fireEvent.change(screen.getByTestId('grid-bcrypt-prefix'), { target: { value: '2y' } });
    await fireEvent.click(screen.getByText('bcrypt'));
    await tick();
    await tick();
    expect(HashPassword).toHaveBeenCalledWith('tok', 'bcrypt', 12, '2y');
    expect(screen.queryByText('Hash with')).toBeNull();
    expect(inputOf('user_auth_token').value).toBe('$2y$12$abcdefghijklmnopqrstuv');
  });

  it('makes no call for an empty value and shows a failure on the column', async () => {
    HashPassword.mockRejectedValue('unsupported algorithm: x');
    render(ResultsGrid, { props: props() });
    await fireEvent.dblClick(cellsOf(rowAt(1))[1]);
    await tick();
    await typeInto(inputOf('user_auth_token'), '');
    await fireEvent.click(screen.getByLabelText('Hash field value'));
    await fireEvent.click(screen.getByText('MD5'));
    await tick();
    expect(HashPassword).not.toHaveBeenCalled();
    await typeInto(inputOf('user_auth_token'), 'pw');
    await fireEvent.click(screen.getByLabelText('Hash field value'));
    await fireEvent.click(screen.getByText('SHA256'));
    await tick();
    await tick();
    expect(HashPassword).toHaveBeenCalledWith('pw', 'sha256', 0, '2a');
    expect(inputOf('user_auth_token').value).toBe('pw');
    expect(screen.getByTestId('grid-cell-error').textContent).toBe('unsupported algorithm: x');
  });

  it('closes the menu on a click elsewhere', async () => {
    render(ResultsGrid, { props: props() });
    await fireEvent.dblClick(cellsOf(rowAt(1))[1]);
    await tick();
    await fireEvent.click(screen.getByLabelText('Hash field value'));
    expect(screen.getByTestId('grid-hash-menu')).toBeTruthy();
    await fireEvent.click(document.body);
    expect(screen.queryByTestId('grid-hash-menu')).toBeNull();
  });
});

describe('column widths', () => {
  it('starts at 150 or 200 by type and follows the drag of a header handle, at least 50', async () => {
    render(ResultsGrid, { props: props() });
    const headers = screen.getAllByTestId('grid-header');
    expect(headers.map((h) => h.style.width)).toEqual(['150px', '150px', '150px', '200px']);
    expect(screen.getByTestId('grid-table').style.width).toBe(`${150 * 3 + 200 + 32}px`);
    await fireEvent.mouseDown(within(headers[1]).getByTestId('grid-resize'), { clientX: 100 });
    await fireEvent.mouseMove(window, { clientX: 130 });
    expect(headers[1].style.width).toBe('180px');
    expect(cellsOf(rowAt(0))[1].style.width).toBe('180px');
    await fireEvent.mouseMove(window, { clientX: -500 });
    await fireEvent.mouseUp(window);
    await fireEvent.mouseMove(window, { clientX: 400 });
    expect(headers[1].style.width).toBe('50px');
  });

  it('keeps widths for a new result of as many columns, resets them for another count, and ends the edit', async () => {
    const { component } = render(ResultsGrid, { props: props() });
    await fireEvent.mouseDown(
      within(screen.getAllByTestId('grid-header')[0]).getByTestId('grid-resize'),
      { clientX: 0 },
    );
    await fireEvent.mouseMove(window, { clientX: 40 });
    await fireEvent.mouseUp(window);
    await fireEvent.dblClick(cellsOf(rowAt(0))[1]);
    await tick();
    expect(screen.getAllByTestId('grid-edit-input').length).toBe(4);
    await component.$set({ result: result(someRows()) });
    expect(screen.queryAllByTestId('grid-edit-input')).toHaveLength(0);
    expect(screen.getAllByTestId('grid-header')[0].style.width).toBe('190px');
    await component.$set({
      result: {
        columns: [
          { name: 'TrackId', type: 'INTEGER' },
          { name: 'Name', type: 'TEXT' },
        ],
        rows: [[1, 'a']],
      },
    });
    expect(screen.getAllByTestId('grid-header').map((h) => h.style.width)).toEqual([
      '150px',
      '200px',
    ]);
  });
});

describe('virtual rows', () => {
  it('keeps about 80 rows plus the visible ones in the document among 100,000', async () => {
    const rows = Array.from({ length: 100000 }, (_, i) => [i, `name ${i}`, i * 10, null]);
    render(ResultsGrid, { props: props({ result: result(rows) }) });
    const visible = Math.ceil(600 / 28);
    expect(screen.getAllByTestId('grid-row').length).toBe(visible + 40);
    const scroller = screen.getByTestId('grid-scroll');
    scroller.scrollTop = 28 * 50000;
    await fireEvent.scroll(scroller);
    await tick();
    const shown = screen.getAllByTestId('grid-row');
    expect(shown.length).toBe(visible + 80);
    expect(shown[0].dataset.row).toBe(String(50000 - 40));
    expect(screen.getByText('100000 rows')).toBeTruthy();
  });
});

describe('the JSON viewer', () => {
  it('shows the title, colours escaped text, copies and closes', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    try {
      const content = '{\n  "x": "<img src=x onerror=alert(1)>"\n}';
      const { component } = render(JsonViewer, { props: { open: true, title: 'doc', content } });
      expect(screen.getByText('JSON: doc')).toBeTruthy();
      const pre = screen.getByTestId('json-viewer-content');
      expect(pre.querySelector('img')).toBeNull();
      expect(pre.querySelector('.json-key').textContent).toBe('"x"');
      expect(pre.textContent).toBe(content);
      await fireEvent.click(screen.getByText('Copy'));
      await Promise.resolve();
      await tick();
      expect(writeText).toHaveBeenCalledWith(content);
      expect(screen.getByText('Copied!')).toBeTruthy();
      await vi.advanceTimersByTimeAsync(2000);
      expect(screen.getByText('Copy')).toBeTruthy();
      await fireEvent.keyDown(window, { key: 'Escape' });
      expect(screen.queryByText('JSON: doc')).toBeNull();
      await component.$set({ open: true });
      expect(screen.getByText('JSON: doc')).toBeTruthy();
      await fireEvent.click(screen.getByTestId('json-viewer-close'));
      expect(screen.queryByText('JSON: doc')).toBeNull();
      await component.$set({ open: true });
      await fireEvent.click(screen.getByTestId('modal').parentElement);
      expect(screen.queryByText('JSON: doc')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
