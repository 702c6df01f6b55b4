// Which rows of a long list are in the DOM: the rows in view plus a margin,
// with two spacers standing for the rows left out above and below. Lists of
// rows of one height (the grids) use virtualWindow; lists whose rows differ in
// height by kind (a tree's headings, rows and expanded parts) use the row
// offsets of rowOffsets and sizedWindow. Shared by components/kit/VirtualList.

export const ROW_HEIGHT = 28;
export const OVERSCAN = 40;
export const DEFAULT_VIEW_HEIGHT = 600;

// The rendered window of rows of one height: shown rows [start, end), and the
// spacer heights for the rows left out. offset is the scroll position within
// the list, height the height in view (defaultHeight until measured). The
// results grid renders 40 rows beyond each edge and assumes 600 pixels; the
// table-data tab asks for 20 and 300.
export function virtualWindow(
  offset,
  height,
  count,
  { overscan = OVERSCAN, defaultHeight = DEFAULT_VIEW_HEIGHT, rowHeight = ROW_HEIGHT } = {},
) {
  const top = Math.max(0, Number(offset) || 0);
  const h = Number(height) > 0 ? Number(height) : defaultHeight;
  const n = Math.max(0, count | 0);
  const start = Math.min(n, Math.max(0, Math.floor(top / rowHeight) - overscan));
  const end = Math.max(start, Math.min(n, Math.ceil((top + h) / rowHeight) + overscan));
  return { start, end, padTop: start * rowHeight, padBottom: (n - end) * rowHeight };
}

// The top of each row and, last, the end of the list: count + 1 numbers,
// the heights given by heightOf(i).
export function rowOffsets(count, heightOf) {
  const n = Math.max(0, count | 0);
  const out = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) {
    const h = Number(heightOf(i));
    out[i + 1] = out[i] + (h > 0 ? h : 0);
  }
  return out;
}

// The row at position y of the list (the last row for y past the end, 0 for
// an empty list): binary search in the offsets.
export function rowAt(offsets, y) {
  const n = offsets.length - 1;
  if (n <= 0) return 0;
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The rendered window of rows of given offsets, in the form of virtualWindow;
// a height of null stands for a view not measured yet.
export function sizedWindow(
  offset,
  height,
  offsets,
  { overscan = OVERSCAN, defaultHeight = DEFAULT_VIEW_HEIGHT } = {},
) {
  const n = offsets.length - 1;
  const total = n > 0 ? offsets[n] : 0;
  if (n <= 0) return { start: 0, end: 0, padTop: 0, padBottom: 0 };
  const top = Math.max(0, Number(offset) || 0);
  // null (not measured yet) assumes defaultHeight; 0 is a list out of view.
  const h = typeof height === 'number' && height >= 0 ? height : defaultHeight;
  if (top >= total) {
    const start = Math.max(0, n - overscan);
    return { start, end: n, padTop: offsets[start], padBottom: 0 };
  }
  const first = rowAt(offsets, top);
  const last = rowAt(offsets, Math.max(top, top + h - 0.001));
  const start = Math.max(0, first - overscan);
  const end = Math.min(n, last + 1 + overscan);
  return { start, end, padTop: offsets[start], padBottom: total - offsets[end] };
}

// The part of a list that is in its scroll area's view, in the list's own
// coordinates: listTop is the list's top and viewTop the view's top, both as
// the screen has them (getBoundingClientRect), viewHeight the view's height.
// A list below the view gets an offset past its end's reach (nothing of it
// beyond the margin is rendered); one above, a negative height clamped to 0.
export function viewOfList(listTop, viewTop, viewHeight) {
  const offset = viewTop - listTop;
  if (offset >= 0) return { offset, height: viewHeight };
  return { offset: 0, height: Math.max(0, viewHeight + offset) };
}

// The heights of a list's rows by kind: each kind's height as last measured,
// and `estimate` for a kind not measured yet. note() takes the heights of the
// rows just rendered ([kind, height] pairs) and tells whether a kind's height
// changed (then the offsets are to be made again); rows of one kind that
// measure differently give their mean.
export function createRowHeights(estimate = ROW_HEIGHT) {
  const known = new Map();
  return {
    of: (kind) => known.get(kind) ?? estimate,
    has: (kind) => known.has(kind),
    note(pairs) {
      const sums = new Map();
      for (const [kind, h] of pairs) {
        if (!(h > 0)) continue;
        const s = sums.get(kind) || [0, 0];
        s[0] += h;
        s[1] += 1;
        sums.set(kind, s);
      }
      let changed = false;
      for (const [kind, [sum, count]] of sums) {
        const mean = sum / count;
        const was = known.get(kind);
        if (was === undefined || Math.abs(was - mean) > 0.25) {
          known.set(kind, mean);
          changed = true;
        }
      }
      return changed;
    },
  };
}

// A Svelte action: calls onHeight with the node's height whenever it resizes
// (a height of 0, while hidden, is not reported). An action, so that a scroll
// area shown again after "No data" is followed too.
export function followHeight(node, onHeight) {
  let report = onHeight;
  const measure = () => {
    if (node.clientHeight > 0) report(node.clientHeight);
  };
  measure();
  const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
  if (observer) observer.observe(node);
  return {
    update: (next) => (report = next),
    destroy: () => observer && observer.disconnect(),
  };
}
