// Which boxes and curves the screen draws: those meeting the area in view,
// grown by a margin so that a pan or zoom gesture moves what is already
// drawn and the set is computed again only once the view leaves it.

// The part of the diagram in view (diagram units) for the pan offset, zoom
// and the area's size in pixels, grown by `margin` times its size per side.
export function viewRect(pan, zoom, width, height, margin = 0) {
  const w = width / zoom;
  const h = height / zoom;
  const x = 0 - pan.x / zoom;
  const y = 0 - pan.y / zoom;
  return {
    minX: x - margin * w + 0,
    minY: y - margin * h + 0,
    maxX: x + w + margin * w,
    maxY: y + h + margin * h,
  };
}

export const contains = (outer, inner) =>
  inner.minX >= outer.minX &&
  inner.minY >= outer.minY &&
  inner.maxX <= outer.maxX &&
  inner.maxY <= outer.maxY;

const meets = (r, minX, minY, maxX, maxY) =>
  maxX >= r.minX && minX <= r.maxX && maxY >= r.minY && minY <= r.maxY;

export const boxesIn = (boxes, r) =>
  boxes.filter((b) => meets(r, b.x - 3, b.y - 3, b.x + b.width + 6, b.y + b.height + 6));

// A curve stays inside the rectangle of its end points (its control points
// share their coordinates); the crow's foot reaches 12 beyond.
export function relationsIn(relations, r, curveEnds) {
  return relations.filter((rel) => {
    const { x1, y1, x2, y2 } = curveEnds(rel.from, rel.to);
    return meets(
      r,
      Math.min(x1, x2) - 12,
      Math.min(y1, y2) - 12,
      Math.max(x1, x2) + 12,
      Math.max(y1, y2) + 12,
    );
  });
}
