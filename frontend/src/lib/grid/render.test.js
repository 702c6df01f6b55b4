// @vitest-environment jsdom
import { describe, it, expect } from 'vitest';
import { renderRun, cellView, actionOf } from './render.js';

const options = (extra = {}) => ({
  names: ['id', 'doc'],
  types: ['INTEGER', 'JSON'],
  widths: [150, 200],
  width: 382,
  actions: true,
  actionsWidth: 32,
  editable: true,
  editOnHover: true,
  selected: null,
  labels: { editRow: 'Edit row', readOnly: 'Read-only', json: 'Click to expand JSON' },
  ids: { row: 'grid-row', cell: 'grid-cell', edit: 'grid-edit' },
  ...extra,
});
const items = (from, to, doc = () => null) =>
  Array.from({ length: to - from }, (_, i) => ({ pos: from + i, row: [from + i, doc(from + i)] }));
const texts = (box) =>
  [...box.querySelectorAll('tr')].map((tr) =>
    [...tr.querySelectorAll('td.cell')].map((td) => td.textContent),
  );

describe('cells', () => {
  it.each([
    [null, 'TEXT', { kind: 'null', text: '<NULL>' }],
    [undefined, 'TEXT', { kind: 'null', text: '<NULL>' }],
    ['{"a":1}', 'JSON', { kind: 'json', text: '{"a":1}' }],
    ['<b>x</b>', 'TEXT', { kind: 'text', text: '<b>x</b>' }],
    ['9007199254740993', 'BIGINT', { kind: 'text', text: '9007199254740993' }],
  ])('%j of %s', (value, type, want) => expect(cellView(value, type)).toEqual(want));
});

describe('a run of rows', () => {
  it('keeps its row elements while the window moves and rewrites only the cells that changed', () => {
    const box = document.createElement('tbody');
    renderRun(box, items(0, 3), options());
    const before = [...box.children];
    expect(texts(box)).toEqual([
      ['0', '<NULL>'],
      ['1', '<NULL>'],
      ['2', '<NULL>'],
    ]);
    const keptNull = box.children[2].querySelector('.null');
    renderRun(
      box,
      items(1000, 1003, (p) => (p === 1001 ? '{"k":[1]}' : null)),
      options(),
    );
    expect([...box.children]).toEqual(before);
    expect([...box.children].map((tr) => tr.dataset.row)).toEqual(['1000', '1001', '1002']);
    expect(texts(box)[0]).toEqual(['1000', '<NULL>']);
    expect(box.children[0].querySelector('.null')).toBeTruthy();
    expect(box.children[1].querySelector('[data-action=json] .badge').title).toBe(
      'Click to expand JSON',
    );
    // A cell whose value did not change keeps its elements.
    expect(box.children[1].querySelector('.null')).toBeNull();
    expect(box.children[2].querySelector('.null')).toBe(keptNull);
    renderRun(box, items(1000, 1002), options());
    expect(box.children).toHaveLength(2);
  });

  it('writes markup as text and makes the rows anew when the columns change', () => {
    const box = document.createElement('tbody');
    renderRun(
      box,
      [{ pos: 0, row: [1, '<img src=x onerror=alert(1)>'] }],
      options({ types: ['INTEGER', 'TEXT'] }),
    );
    expect(box.querySelector('img')).toBeNull();
    const first = box.children[0];
    renderRun(box, [{ pos: 0, row: [1, 'x'] }], options({ widths: [180, 200] }));
    expect(box.children[0]).not.toBe(first);
    expect(box.querySelector('td.cell').style.width).toBe('180px');
  });

  it('marks the selected row and the state of "Edit row"', () => {
    const box = document.createElement('tbody');
    renderRun(box, items(0, 2), options({ editable: false, editOnHover: false, selected: 1 }));
    const edit = box.querySelectorAll('[data-testid=grid-edit]');
    expect([...edit].map((b) => [b.disabled, b.title, b.classList.contains('hover')])).toEqual([
      [true, 'Read-only', false],
      [true, 'Read-only', false],
    ]);
    expect([...box.children].map((tr) => tr.getAttribute('aria-selected'))).toEqual([
      'false',
      'true',
    ]);
    renderRun(box, items(0, 2), options({ editable: false, editOnHover: false, selected: null }));
    expect(box.children[1].hasAttribute('aria-selected')).toBe(false);
    expect(box.children[1].classList.contains('selected')).toBe(false);
  });

  it('tells which button of which row and cell was clicked', () => {
    const box = document.createElement('tbody');
    renderRun(
      box,
      items(7, 8, () => '[1]'),
      options(),
    );
    expect(actionOf(box.querySelector('[data-action=edit]'))).toEqual({
      action: 'edit',
      pos: 7,
      ci: null,
    });
    expect(actionOf(box.querySelector('.badge'))).toEqual({ action: 'json', pos: 7, ci: 1 });
    expect(actionOf(box.querySelector('td.cell'))).toBeNull();
  });
});
