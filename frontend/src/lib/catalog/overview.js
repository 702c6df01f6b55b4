// The database overview's lists: its objects and routines, the filter and
// sort, the texts of a bulk confirmation and the bulk run itself.
import { qualifiedName } from './names.js';
import { firstRowsQuery, schemaName } from '../sql/dialect.js';

// One list of objects: the tables, then the views (which carry no engine,
// rows, size or comment of their own).
export function overviewObjects(tables, views) {
  const t = (Array.isArray(tables) ? tables : []).map((x) => ({
    kind: 'table',
    name: x.name,
    schema: x.schema || '',
    engine: x.engine || '',
    rows: x.rows,
    size: x.size || '',
    comment: x.comment || '',
  }));
  const v = (Array.isArray(views) ? views : []).map((x) => ({
    kind: 'view',
    name: x.name,
    schema: x.schema || '',
    definition: x.definition || '',
    engine: '',
    rows: 0,
    size: '',
    comment: '',
  }));
  return [...t, ...v];
}

// The key of an object or routine in a selection: its kind and the name its
// calls carry, so that same-named objects of two schemas stay apart.
export const objectKey = (o) => `${o.kind || 'routine'}:${qualifiedName(o)}`;

const UNITS = { B: 1, KB: 1024, MB: 1024 ** 2, GB: 1024 ** 3, TB: 1024 ** 4, PB: 1024 ** 5 };

// The bytes a size text stands for ("1023 B", "1.5 KB", "1.0 MB"); null when
// there is no size or it is not in that form.
export function sizeBytes(text) {
  const m = /^\s*(-?\d+(?:\.\d+)?)\s*(B|KB|MB|GB|TB|PB)\s*$/i.exec(String(text ?? ''));
  return m ? Number(m[1]) * UNITS[m[2].toUpperCase()] : null;
}

const collator = new Intl.Collator();
const textOf = (v) => (v === undefined || v === null ? '' : String(v));

function compare(a, b, key) {
  if (key === 'size') {
    // By the bytes each text stands for; no size first.
    const x = sizeBytes(a.size);
    const y = sizeBytes(b.size);
    if (x === null || y === null) return x === y ? 0 : x === null ? -1 : 1;
    return x - y;
  }
  const x = key === 'type' ? a.kind : a[key];
  const y = key === 'type' ? b.kind : b[key];
  if (typeof x === 'number' && typeof y === 'number') return x - y;
  return collator.compare(textOf(x), textOf(y));
}

const matches = (name, filter) =>
  !String(filter || '').trim() ||
  String(name).toLowerCase().includes(String(filter).trim().toLowerCase());

// The objects shown for a type filter ("all", "table", "view", "routine"),
// the filter text and the sort.
export function shownObjects(objects, { type = 'all', filter = '', sortKey = 'name', asc = true }) {
  if (type === 'routine') return [];
  const list = (objects || []).filter(
    (o) => (type === 'all' || o.kind === type) && matches(o.name, filter),
  );
  list.sort((a, b) => (asc ? 1 : -1) * compare(a, b, sortKey));
  return list;
}

// The routines shown: for "all" and "routine", filtered by name, in the order
// received.
export function shownRoutines(routines, { type = 'all', filter = '' }) {
  if (type !== 'all' && type !== 'routine') return [];
  return (routines || []).filter((r) => matches(r.name, filter));
}

// Clicking a column: the same key reverses, a new key starts ascending.
export function nextSort(current, key) {
  return current.sortKey === key
    ? { sortKey: key, asc: !current.asc }
    : { sortKey: key, asc: true };
}

// The Rows cell: digit-grouped, "—" when absent or negative.
export function rowsText(rows, locale) {
  return typeof rows === 'number' && rows >= 0 ? rows.toLocaleString(locale) : '—';
}

export const sizeText = (size) => (size ? String(size) : '—');

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// The title of the bulk confirmation for objects.
export function bulkTitle(action, selected) {
  const views = selected.filter((o) => o.kind === 'view').length;
  const noun = views === selected.length ? 'view' : views ? 'item' : 'table';
  return `${action === 'drop' ? 'Drop' : 'Truncate'} ${plural(selected.length, noun)}?`;
}

export function bulkDescription(action, selected) {
  if (action === 'truncate')
    return 'This removes all rows from the selected tables. The table structure is preserved but all data will be lost.';
  const viewsOnly = selected.length > 0 && selected.every((o) => o.kind === 'view');
  return (
    (viewsOnly
      ? 'This permanently removes the selected view definitions.'
      : 'This permanently deletes the table structure and all its data.') +
    ' This cannot be undone.'
  );
}

// The force box shows for a drop that includes tables.
export const showsForce = (action, selected) =>
  action === 'drop' && selected.some((o) => o.kind === 'table');

export const routineCountText = (n) => `${n} routine${n === 1 ? '' : 's'}`;

// One step of a bulk run: the bound operation and its arguments after the
// connection and database, or the text of a step that is refused without a
// call. A view is never truncated: TruncateTable is a DELETE, which on an
// updatable view would empty its base table.
export function bulkStep(action, object, force) {
  const name = qualifiedName(object);
  if (action === 'truncate') {
    if (object.kind === 'view') return { refused: 'views cannot be truncated' };
    return { op: 'TruncateTable', args: [name] };
  }
  if (object.kind === 'view') return { op: 'DropView', args: [name] };
  return { op: force ? 'DropTableCascade' : 'DropTable', args: [name] };
}

const errorOf = (err) =>
  err && typeof err === 'object' && 'message' in err ? String(err.message) : String(err);

// Runs the steps one object after another, each call waiting for the one
// before; a failure is recorded and the run goes on. onResult is called with
// the results so far after each object.
export async function runBulk(api, connectionId, database, action, objects, force, onResult) {
  const done = action === 'drop' ? 'Dropped successfully' : 'Truncated successfully';
  const results = [];
  for (const object of objects) {
    const step = bulkStep(action, object, force);
    let line;
    if (step.refused) line = { name: object.name, success: false, message: step.refused };
    else {
      try {
        await api[step.op](connectionId, database, ...step.args);
        line = { name: object.name, success: true, message: done };
      } catch (err) {
        line = { name: object.name, success: false, message: errorOf(err) };
      }
    }
    results.push(line);
    if (onResult) onResult([...results]);
  }
  return results;
}

// The same for the selected routines.
export async function runRoutineDrops(api, connectionId, database, routines, onResult) {
  const results = [];
  for (const r of routines) {
    let line;
    try {
      await api.DropRoutine(connectionId, database, qualifiedName(r), r.type);
      line = { name: r.name, success: true, message: 'Dropped successfully' };
    } catch (err) {
      line = { name: r.name, success: false, message: errorOf(err) };
    }
    results.push(line);
    if (onResult) onResult([...results]);
  }
  return results;
}

// The tab each of the overview's open actions makes. A text names the
// object as the schema tree's "Query View" does: its schema and name, each
// quoted in the connection's dialect, so that it reads that object and no
// same-named one of the search path, whatever the letter case.
export function overviewTab(action, { connectionId, database, type, object }) {
  const base = { connectionID: connectionId, database };
  const name = object.name;
  const schema = object.schema || '';
  const target = schemaName(type, { schema, name });
  switch (action) {
    case 'open':
      if (object.kind === 'view')
        return { ...base, type: 'query', title: name, schema, query: 'SELECT * FROM ' + target };
      return { ...base, type: 'table', title: name, schema, table: name };
    case 'structure':
      return { ...base, type: 'structure', title: name + ' (structure)', schema, table: name };
    case 'query':
      return {
        ...base,
        type: 'query',
        title: 'Query – ' + name,
        schema,
        query: firstRowsQuery(type, target, 100),
      };
    default:
      return null;
  }
}
