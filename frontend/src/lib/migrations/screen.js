// The migrations tab's logic: which connections it offers, the ordered table
// selection, and reading the chosen tables' structures.
import { qualifiedName } from '../catalog/names.js';
import { speaksSql } from '../sql/dialect.js';

// The connected connections of an SQL kind, as { id, label }.
export function offeredConnections(connections, connectedIds) {
  return (connections || [])
    .filter((c) => connectedIds.has(c.id) && speaksSql(c.type))
    .map((c) => ({ id: c.id, label: `${c.name} (${c.type})` }));
}

// The connection shown first: the active one when it is offered, else the
// first offered one.
export function initialConnection(offered, activeId) {
  if (offered.some((c) => c.id === activeId)) return activeId;
  return offered.length ? offered[0].id : '';
}

// The names tables are listed and read under ("schema.table" for a table
// with a schema).
export const listedNames = (tables) => (tables || []).map(qualifiedName);

// Ticks or unticks a table. The selection keeps the order of ticking: a
// table ticked again goes to the end.
export function tickTable(selected, listed, name, on) {
  const next = selected.filter((n) => n !== name);
  if (on) next.push(name);
  return { selected: next, allSelected: listed.length > 0 && next.length === listed.length };
}

// "Select all" (in the listing's order) / "Deselect all".
export function toggleAllTables(listed, allSelected) {
  return allSelected
    ? { selected: [], allSelected: false }
    : { selected: [...listed], allSelected: listed.length > 0 };
}

export const tablesHeading = (selected, listed) => `Tables (${selected.length}/${listed.length})`;

// The order and freshness in which Generate reads the chosen tables'
// structures: from the server, one table after the other, in selection
// order (the catalogue store's structures()).
export const GENERATE_READ = { order: 'sequence', fresh: true };

// The generators' map from table name to structure, of the entries read;
// the first failed read is the run's failure.
export function structureMap(entries) {
  const out = {};
  for (const e of entries) {
    if (e.error) throw new Error(e.error);
    out[e.table] = e.structure;
  }
  return out;
}

// The names of a GetDatabases answer (texts or records with a name).
export const databaseNames = (list) =>
  (Array.isArray(list) ? list : [])
    .map((x) => (typeof x === 'string' ? x : x && typeof x.name === 'string' ? x.name : ''))
    .filter((n) => n !== '');
