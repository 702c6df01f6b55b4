// Where the query builder draws its table cards and the join lines between
// them. Cards have fixed heights so that a line can find a column's row.

export const CARD_W = 200;
export const HEAD_H = 34;
export const ACTIONS_H = 24;
export const ROW_H = 24;

export function cardHeight(card) {
  return HEAD_H + ACTIONS_H + Math.max(1, card.allColumns.length) * ROW_H;
}

// The middle of a column's row, relative to the canvas; the middle of the
// card's head for a column the card does not have.
export function rowY(card, column) {
  const i = card.allColumns.findIndex((c) => c.name === column);
  if (i < 0) return card.y + HEAD_H / 2;
  return card.y + HEAD_H + ACTIONS_H + i * ROW_H + ROW_H / 2;
}

// The canvas holds every card with 40 pixels to spare.
export function canvasSize(cards) {
  return {
    width: Math.max(0, ...cards.map((t) => t.x + CARD_W)) + 40,
    height: Math.max(0, ...cards.map((t) => t.y + cardHeight(t))) + 40,
  };
}

// A join line runs between the rows of its two columns: from the facing
// sides of the cards when they stand apart, else out of their left sides
// and around. The label sits at the middle, 6 pixels above the line. Null
// when one of the cards is gone.
export function joinLine(join, cards) {
  const from = cards.get(join.fromTableId);
  const to = cards.get(join.toTableId);
  if (!from || !to) return null;
  const y1 = rowY(from, join.fromColumn);
  const y2 = rowY(to, join.toColumn);
  let x1, x2, c1, c2;
  if (to.x >= from.x + CARD_W) {
    x1 = from.x + CARD_W;
    x2 = to.x;
    const bend = Math.max(20, (x2 - x1) / 2);
    c1 = x1 + bend;
    c2 = x2 - bend;
  } else if (from.x >= to.x + CARD_W) {
    x1 = from.x;
    x2 = to.x + CARD_W;
    const bend = Math.max(20, (x1 - x2) / 2);
    c1 = x1 - bend;
    c2 = x2 + bend;
  } else {
    x1 = from.x;
    x2 = to.x;
    const out = Math.min(x1, x2) - 40;
    c1 = out;
    c2 = out;
  }
  // The middle of the cubic curve.
  const mx = (x1 + 3 * c1 + 3 * c2 + x2) / 8;
  const my = (y1 + y2) / 2;
  return {
    id: join.id,
    path: `M ${x1} ${y1} C ${c1} ${y1}, ${c2} ${y2}, ${x2} ${y2}`,
    x1,
    y1,
    x2,
    y2,
    mx,
    my,
    type: join.joinType,
    dashed: join.joinType === 'LEFT' || join.joinType === 'RIGHT',
  };
}
