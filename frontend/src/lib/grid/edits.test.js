import { describe, it, expect } from 'vitest';
import { OpenRows, startAction, keyAction } from './edits.js';
import { shownText, TEXT_EDITOR, DISPLAY_CHARS, windowSegments } from './rows.js';

const names = ['id', 'name', 'note'];
const rows = [
  [1, 'a', null],
  [2, 'b', 'x'],
  [3, 'c', 'y'],
];

describe('open rows', () => {
  it('single mode keeps one row open: opening another closes the first', () => {
    const o = new OpenRows();
    expect(o.open(0, names, rows[0])).toBe(true);
    expect(o.open(0, names, rows[0])).toBe(false);
    o.set(0, 'name', 'changed');
    expect(o.open(1, names, rows[1])).toBe(true);
    expect([o.size, o.has(0), o.first]).toEqual([1, false, 1]);
  });

  it('multiple mode keeps the opening order and counts the rows with changes', () => {
    const o = new OpenRows({ multiple: true });
    for (const p of [2, 0, 1]) o.open(p, names, rows[p]);
    expect(o.order).toEqual([2, 0, 1]);
    o.set(0, 'name', 'z');
    o.set(1, 'note', 'x'); // its loaded value: no change
    expect(o.changedCount(names)).toBe(1);
    expect(o.changed(0, names)).toEqual(['name']);
    o.close(2);
    expect(o.order).toEqual([0, 1]);
    expect(o.close(2)).toBe(false);
  });

  it('keeps one error per column: a valid value clears it, others stay', () => {
    const o = new OpenRows();
    o.open(0, names, rows[0]);
    o.set(0, 'id', 'x', 'Must be an integer');
    o.addErrors(0, { name: 'Required (NOT NULL)' });
    expect([o.hasErrors(0), o.anyErrors()]).toEqual([true, true]);
    o.set(0, 'id', '4', '');
    expect(o.get(0).errors).toEqual({ name: 'Required (NOT NULL)' });
    expect(o.set(5, 'id', 1)).toBe(false);
  });

  it.each([
    ['the open row again', false, [[0, 'name', 'z']], 0, 'none'],
    ['another row, the open one changed', false, [[0, 'name', 'z']], 1, 'save'],
    ['another row, the open one unchanged', false, [], 1, 'open'],
    ['another row with several open', true, [[0, 'name', 'z']], 1, 'open'],
  ])('starting an edit of %s: %s', (_, multiple, sets, pos, want) => {
    const o = new OpenRows({ multiple });
    o.open(0, names, rows[0]);
    for (const [p, n, v] of sets) o.set(p, n, v);
    expect(startAction(o, pos, names)).toBe(want);
  });
});

describe('keys while editing', () => {
  it.each([
    [{ key: 'Escape' }, { inEditor: false, tag: 'BODY' }, 'cancel'],
    [{ key: 'Enter' }, { inEditor: true, tag: 'INPUT' }, 'save'],
    [{ key: 'Enter' }, { inEditor: false, tag: 'INPUT' }, null],
    [{ key: 'Enter', shiftKey: true }, { inEditor: true, tag: 'INPUT' }, null],
    [{ key: 'Enter', isComposing: true }, { inEditor: true, tag: 'INPUT' }, null],
    [{ key: 'Enter' }, { inEditor: true, tag: 'BUTTON' }, null],
    [{ key: 'Enter' }, { inEditor: true, tag: 'select' }, null],
    [{ key: 'a' }, { inEditor: true, tag: 'INPUT' }, null],
  ])('%j with focus %j → %j', (event, focus, want) => expect(keyAction(event, focus)).toBe(want));
});

describe('cell text', () => {
  it('cuts long texts and shows null as an empty box', () => {
    expect(shownText('x'.repeat(DISPLAY_CHARS + 5))).toBe('x'.repeat(DISPLAY_CHARS) + '…');
    expect(shownText({ a: 1 })).toBe('{"a":1}');
    expect([null, undefined, 0, 'a', [1]].map(TEXT_EDITOR.show)).toEqual(['', '', '0', 'a', '[1]']);
  });
});

describe('segments of the rendered rows', () => {
  const items = (from, to) => Array.from({ length: to - from }, (_, i) => ({ pos: from + i }));
  const shape = (segs) => segs.map((s) => [s.key, s.items.map((i) => i.pos)]);
  it.each([
    ['no open row', [], 0, 4, [['run:0', [0, 1, 2, 3]]]],
    [
      'an open row inside',
      [2],
      0,
      5,
      [
        ['run:0', [0, 1]],
        ['open:2', [2]],
        ['run:1', [3, 4]],
      ],
    ],
    [
      'open rows at both ends and side by side',
      [3, 6, 7],
      3,
      9,
      [
        ['open:3', [3]],
        ['run:0', [4, 5]],
        ['open:6', [6]],
        ['open:7', [7]],
        ['run:1', [8]],
      ],
    ],
    ['an open row out of view', [50], 0, 3, [['run:0', [0, 1, 2]]]],
  ])('%s', (_, open, from, to, want) =>
    expect(shape(windowSegments(items(from, to), (p) => open.includes(p)))).toEqual(want),
  );
});
