import { describe, it, expect } from 'vitest';
import { CARD_W, cardHeight, rowY, canvasSize, joinLine } from './geometry.js';

const card = (id, x, y, names) => ({ id, x, y, allColumns: names.map((name) => ({ name })) });

describe('card geometry', () => {
  it('sizes a card by its columns, one row at least', () => {
    expect(cardHeight(card('a', 0, 0, []))).toBe(34 + 24 + 24);
    expect(cardHeight(card('a', 0, 0, ['x', 'y', 'z']))).toBe(34 + 24 + 72);
  });

  it.each([
    ['first column', 'x', 10 + 34 + 24 + 12],
    ['third column', 'z', 10 + 34 + 24 + 48 + 12],
    ['unknown column: the head', 'nope', 10 + 17],
  ])('finds the row of the %s', (_, column, y) => {
    expect(rowY(card('a', 0, 10, ['x', 'y', 'z']), column)).toBe(y);
  });

  it('makes the canvas hold every card with room to spare', () => {
    expect(canvasSize([])).toEqual({ width: 40, height: 40 });
    expect(canvasSize([card('a', 100, 50, ['x']), card('b', 0, 300, ['x', 'y'])])).toEqual({
      width: 100 + CARD_W + 40,
      height: 300 + 34 + 24 + 48 + 40,
    });
  });
});

describe('join lines', () => {
  const cards = (a, b) => new Map([a, b].map((c) => [c.id, c]));
  const join = { id: 'j', fromTableId: 'a', fromColumn: 'x', toTableId: 'b', toColumn: 'x' };

  it.each([
    ['target to the right', 0, 400, CARD_W, 400],
    ['target to the left', 400, 0, 400, CARD_W],
    ['cards overlapping: out of the left sides', 0, 50, 0, 50],
  ])('draws from the facing sides: %s', (_, ax, bx, x1, x2) => {
    const l = joinLine(
      { ...join, joinType: 'INNER' },
      cards(card('a', ax, 0, ['x']), card('b', bx, 0, ['x'])),
    );
    expect([l.x1, l.x2]).toEqual([x1, x2]);
    expect(l.path.startsWith(`M ${x1} ${l.y1} C `)).toBe(true);
    expect(l.dashed).toBe(false);
  });

  it('dashes outer joins and labels the type', () => {
    const c = cards(card('a', 0, 0, ['x']), card('b', 400, 0, ['x']));
    for (const t of ['LEFT', 'RIGHT'])
      expect(joinLine({ ...join, joinType: t }, c).dashed).toBe(true);
    expect(joinLine({ ...join, joinType: 'LEFT' }, c).type).toBe('LEFT');
  });

  it('draws nothing when a card is gone', () => {
    expect(joinLine(join, new Map([['a', card('a', 0, 0, ['x'])]]))).toBeNull();
  });
});
