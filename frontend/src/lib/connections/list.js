// What the connection list shows: the order, the groups, the labels, and the
// order after a drop.
import { typeLabel, typeColour } from '../sql/dialect.js';

// Stable sort by sortOrder: equal ones keep the order the back end gave
// (favourites first, then by name).
export function sortConnections(list) {
  return list
    .map((c, i) => [c, i])
    .sort((a, b) => (a[0].sortOrder ?? 0) - (b[0].sortOrder ?? 0) || a[1] - b[1])
    .map(([c]) => c);
}

// Ungrouped connections, then the groups by first appearance (exact text).
export function groupConnections(sorted) {
  const ungrouped = [];
  const groups = new Map();
  for (const c of sorted) {
    if (!c.group) ungrouped.push(c);
    else {
      if (!groups.has(c.group)) groups.set(c.group, []);
      groups.get(c.group).push(c);
    }
  }
  return { ungrouped, groups: [...groups].map(([name, connections]) => ({ name, connections })) };
}

// Each word's first character upper-cased and the rest lower-cased.
export function groupHeader(name) {
  return name.replace(
    /[\p{L}\p{N}_]\S*/gu,
    (w) => w.charAt(0).toUpperCase() + w.slice(1).toLowerCase(),
  );
}

export { typeLabel, typeColour };

export const displayName = (c) => c.name || c.host || '';

// The identifiers after dropping `dragged` on `target`: the dragged one lands
// just before the target. Null when nothing moves.
export function reorderIds(sorted, dragged, target) {
  if (!dragged || !target || dragged === target) return null;
  const ids = [];
  let placed = false;
  for (const c of sorted) {
    if (c.id === dragged) continue;
    if (c.id === target) {
      ids.push(dragged);
      placed = true;
    }
    ids.push(c.id);
  }
  if (!placed) ids.push(dragged);
  return ids;
}

export function importMessage(n) {
  return `Imported ${n} connection${n === 1 ? '' : 's'}`;
}

// The databases a connection's Database field lists ("Chinook, target"):
// split at commas, each part trimmed, empty parts dropped.
export function listedDatabases(setting) {
  return String(setting ?? '')
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);
}

// The one database meant where a single one is: the first the field lists,
// '' when it lists none.
export const firstDatabase = (setting) => listedDatabases(setting)[0] ?? '';

// The query tab that "New Query Tab" opens on a connection: on the first
// database its Database field lists.
export const newQueryTab = (c) => ({
  type: 'query',
  title: 'Query – ' + c.name,
  connectionID: c.id,
  database: firstDatabase(c.database),
});
