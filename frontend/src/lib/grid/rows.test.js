import { describe, it, expect } from 'vitest';
import {
  shownText,
  TEXT_EDITOR,
  DISPLAY_CHARS,
  windowSegments,
  stepSelection,
  offsetShowing,
} from './rows.js';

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

describe('moving the selection', () => {
  const all = { count: 5, index: (i) => i };
  const kept = { count: 4, index: (i) => [3, 8, 9, 20][i] };
  it.each([
    [all, null, 1, { index: 0, pos: 0 }],
    [all, 2, 1, { index: 3, pos: 3 }],
    [all, 4, 1, { index: 4, pos: 4 }],
    [all, 0, -1, { index: 0, pos: 0 }],
    [kept, 9, -1, { index: 1, pos: 8 }],
    [kept, 20, 1, { index: 3, pos: 20 }],
    [kept, 5, 1, { index: 0, pos: 3 }],
    [{ count: 0, index: () => 0 }, null, 1, null],
  ])('%#: from %j by %i', (view, from, delta, want) =>
    expect(stepSelection(view, from, delta)).toEqual(want),
  );
  it.each([
    [0, 280, 3, 0],
    [0, 280, 10, 28],
    [560, 280, 5, 140],
    [100, 280, 5, 100],
  ])('offset %i, height %i, row %i → %i', (offset, height, index, want) =>
    expect(offsetShowing(offset, height, index)).toBe(want),
  );
});
