// The diagram's geometry in diagram units (1 unit = 1 pixel at zoom 1): box
// sizes, the grid, where boxes go with and without a stored layout, the
// relation curves, the crow's-foot marks and the zoom steps.

export const HEADER = 28;
export const ROW = 20;
export const PAD = 8;
export const MIN_WIDTH = 180;
export const MAX_WIDTH = 300;
export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 5;

const len = (s) => String(s ?? '').length;

// Height: the header, one row per column and the padding above and below.
export const boxHeight = (columns) => HEADER + ROW * columns.length + 2 * PAD;

// Width: the widest column row or the title, at least 180, at most 300.
export function boxWidth(name, columns) {
  let w = Math.max(MIN_WIDTH, 8 * len(name) + 2 * PAD);
  for (const c of columns) w = Math.max(w, 7 * len(c.name) + 24 + 6 * len(c.type) + 4 * PAD);
  return Math.min(w, MAX_WIDTH);
}

// The grid's steps and the least room between two boxes. A row is 200
// below the one before, or the tallest box of that row and GAP when that is
// more, and a column 280 right of the one before, or its widest box and GAP:
// a box of many columns never covers the box below it, nor a wide one the
// box beside it, while boxes that fit keep the grid's even steps.
export const ROW_STEP = 200;
export const COLUMN_STEP = 280;
export const GAP = 40;

const step = (least, size) => Math.max(least, size + GAP);

// Puts every box on the grid, in order: box i of n in rows of
// ceil(sqrt(n)), from (50, 50).
export function applyGrid(boxes) {
  const c = Math.max(1, Math.ceil(Math.sqrt(boxes.length)));
  const rowHeight = [];
  const columnWidth = [];
  boxes.forEach((b, i) => {
    const row = Math.floor(i / c);
    const col = i % c;
    rowHeight[row] = Math.max(rowHeight[row] ?? 0, b.height);
    columnWidth[col] = Math.max(columnWidth[col] ?? 0, b.width);
  });
  const offsets = (sizes, least) => {
    const out = [50];
    for (const size of sizes) out.push(out[out.length - 1] + step(least, size));
    return out;
  };
  const ys = offsets(rowHeight, ROW_STEP);
  const xs = offsets(columnWidth, COLUMN_STEP);
  boxes.forEach((b, i) => Object.assign(b, { x: xs[i % c], y: ys[Math.floor(i / c)] }));
  return boxes;
}

// The stored layout's text as a Map name → {x, y}, or null when there is none
// or it is not a JSON array. Entries without a string name and finite x and y
// are skipped; a later entry of the same name wins.
export function parseLayout(text) {
  if (typeof text !== 'string') return null;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(value)) return null;
  const out = new Map();
  for (const e of value) {
    if (!e || typeof e !== 'object' || typeof e.name !== 'string') continue;
    const { x, y } = e;
    if (typeof x !== 'number' || typeof y !== 'number') continue;
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
    out.set(e.name, { x, y });
  }
  return out;
}

export const layoutText = (boxes) =>
  JSON.stringify(boxes.map((b) => ({ name: b.name, x: b.x, y: b.y })));

export const layoutKey = (connectionId, database) => `erd-layout-${connectionId}-${database}`;

// Positions the boxes: from the stored layout when there is one (boxes it does
// not place, or places at (0, 0), go in a column right of the others, which
// end at most 300 right of the rightmost), else on the grid.
export function placeBoxes(boxes, stored) {
  if (!stored) return applyGrid(boxes);
  for (const b of boxes) {
    const p = stored.get(b.name);
    b.x = p ? p.x : 0;
    b.y = p ? p.y : 0;
  }
  let right = 0;
  for (const b of boxes) if (b.x > 0 && b.x > right) right = b.x;
  // The column's boxes one below the other, each 200 below the one before
  // or below its foot with the gap when that is more.
  let y = 50;
  for (const b of boxes) {
    if (b.x === 0 && b.y === 0) {
      b.x = right + 300;
      b.y = y;
      y += step(ROW_STEP, b.height);
    }
  }
  return boxes;
}

const centre = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });

// The end points of the curve from box a to box b: facing edges at the
// centres' height when they lie more apart across than down, else facing
// edges at the centres' x.
export function curveEnds(a, b) {
  const ca = centre(a);
  const cb = centre(b);
  if (Math.abs(cb.x - ca.x) > Math.abs(cb.y - ca.y)) {
    const right = cb.x >= ca.x;
    return {
      across: true,
      x1: right ? a.x + a.width : a.x,
      y1: ca.y,
      x2: right ? b.x : b.x + b.width,
      y2: cb.y,
    };
  }
  const down = cb.y >= ca.y;
  return {
    across: false,
    x1: ca.x,
    y1: down ? a.y + a.height : a.y,
    x2: cb.x,
    y2: down ? b.y : b.y + b.height,
  };
}

// The SVG path of the curve from box a to box b.
export function relationPath(a, b) {
  const { across, x1, y1, x2, y2 } = curveEnds(a, b);
  if (across) {
    const mx = (x1 + x2) / 2;
    return `M ${x1} ${y1} C ${mx} ${y1}, ${mx} ${y2}, ${x2} ${y2}`;
  }
  const my = (y1 + y2) / 2;
  return `M ${x1} ${y1} C ${x1} ${my}, ${x2} ${my}, ${x2} ${y2}`;
}

const round = (v) => Math.round(v * 100) / 100;

// The crow's foot at the curve's start: three lines from the start to
// (−10, −6), (−10, 6) and (−10, 0), turned by the angle of the straight line
// from start to end.
export function crowsFoot(a, b) {
  const { x1, y1, x2, y2 } = curveEnds(a, b);
  const angle = Math.atan2(y2 - y1, x2 - x1);
  const cos = Math.cos(angle);
  const sin = Math.sin(angle);
  return [
    [-10, -6],
    [-10, 6],
    [-10, 0],
  ].map(([dx, dy]) => ({
    x1,
    y1,
    x2: round(x1 + dx * cos - dy * sin),
    y2: round(y1 + dx * sin + dy * cos),
  }));
}

export const clampZoom = (z) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));
export const zoomIn = (z) => clampZoom(z * 1.25);
export const zoomOut = (z) => clampZoom(z / 1.25);
// A wheel turn: down (positive deltaY) zooms out, up zooms in.
export const wheelZoom = (z, deltaY) =>
  deltaY > 0 ? clampZoom(z / 1.1) : deltaY < 0 ? clampZoom(z * 1.1) : z;
export const zoomPercent = (z) => Math.round(z * 100) + '%';

// The boxes' bounding box, or null without boxes.
export function bounds(boxes) {
  if (!boxes.length) return null;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const b of boxes) {
    minX = Math.min(minX, b.x);
    minY = Math.min(minY, b.y);
    maxX = Math.max(maxX, b.x + b.width);
    maxY = Math.max(maxY, b.y + b.height);
  }
  return { minX, minY, maxX, maxY };
}
