import { describe, it, expect } from 'vitest';
import {
  virtualWindow,
  rowOffsets,
  rowAt,
  sizedWindow,
  viewOfList,
  createRowHeights,
} from './window.js';

describe('rows of one height', () => {
  it.each([
    ['a 26-pixel tree row, 10 beyond each edge', 0, 780, 10000, 26, 10, [0, 40]],
    ['scrolled to the middle', 130000, 780, 10000, 26, 10, [4990, 5040]],
    ['scrolled to the end', 260000 - 780, 780, 10000, 26, 10, [9960, 10000]],
  ])('%s', (_name, offset, height, count, rowHeight, overscan, [start, end]) => {
    const w = virtualWindow(offset, height, count, { rowHeight, overscan });
    expect([w.start, w.end]).toEqual([start, end]);
    expect(w.padTop + (end - start) * rowHeight + w.padBottom).toBe(count * rowHeight);
  });
});

// A tree's list: a heading (20), tables (26), a heading, views (24).
const heightsOf = (list) => (i) => list[i];
const tree = [20, ...Array(1000).fill(26), 20, ...Array(10).fill(24)];

describe('rows of several heights', () => {
  it('puts each row at the sum of the heights before it', () => {
    const o = rowOffsets(4, heightsOf([20, 26, 0, 24]));
    expect([...o]).toEqual([0, 20, 46, 46, 70]);
    expect([...rowOffsets(0, () => 10)]).toEqual([0]);
  });

  it.each([
    ['before the first row', -5, 0],
    ['on the first row', 0, 0],
    ['the first pixel of the second row', 20, 1],
    ['inside the second row', 45.9, 1],
    ['past the end', 1e9, 1011],
  ])('the row at a position: %s', (_name, y, want) => {
    expect(rowAt(rowOffsets(tree.length, heightsOf(tree)), y)).toBe(want);
  });

  it.each([
    // name, offset, view height, [start, end]
    ['the top: 30 rows in view and 10 below', 0, 780, [0, 41]],
    ['the middle: 10 above and below', 20 + 500 * 26, 780, [491, 541]],
    ['the end: the last rows and the headings', 1e9, 780, [1002, 1012]],
    ['a list out of view renders the margin only', 0, 0, [0, 11]],
    ['a view not measured yet assumes 600 pixels', 0, null, [0, 34]],
  ])('%s', (_name, offset, height, [start, end]) => {
    const offsets = rowOffsets(tree.length, heightsOf(tree));
    const w = sizedWindow(offset, height, offsets, { overscan: 10 });
    expect([w.start, w.end]).toEqual([start, end]);
    expect(w.padTop).toBe(offsets[start]);
    expect(w.padTop + (offsets[end] - offsets[start]) + w.padBottom).toBe(offsets[tree.length]);
  });

  it('an empty list renders nothing', () => {
    expect(
      sizedWindow(
        0,
        600,
        rowOffsets(0, () => 1),
      ),
    ).toEqual({
      start: 0,
      end: 0,
      padTop: 0,
      padBottom: 0,
    });
  });
});

describe('the view on a list inside a larger scroll area', () => {
  it.each([
    ['a list that starts in view', 300, 100, 600, { offset: 0, height: 400 }],
    ['a list scrolled past its top', -2000, 100, 600, { offset: 2100, height: 600 }],
    ['a list below the view', 900, 100, 600, { offset: 0, height: 0 }],
  ])('%s', (_name, listTop, viewTop, viewHeight, want) => {
    expect(viewOfList(listTop, viewTop, viewHeight)).toEqual(want);
  });
});

describe('row heights by kind', () => {
  it('estimates a kind not seen, then keeps what was measured', () => {
    const h = createRowHeights(28);
    expect(h.of('table')).toBe(28);
    expect(
      h.note([
        ['table', 26.5],
        ['table', 26.5],
        ['section', 20],
      ]),
    ).toBe(true);
    expect([h.of('table'), h.of('section'), h.of('view')]).toEqual([26.5, 20, 28]);
    // The same heights again change nothing: the offsets need not be made again.
    expect(h.note([['table', 26.5]])).toBe(false);
    // A zoomed page: every row taller.
    expect(h.note([['table', 30]])).toBe(true);
    expect(h.of('table')).toBe(30);
    // A row not laid out (height 0) tells nothing.
    expect(h.note([['section', 0]])).toBe(false);
    expect(h.of('section')).toBe(20);
  });
});
