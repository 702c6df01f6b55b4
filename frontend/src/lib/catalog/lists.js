// The rows the two trees render through the virtual list, one flat list per
// expanded database (schema tree) or per chosen database (table-layout
// tree): each row has a kind (rows of one kind are of one height), a key that
// stays the same while the row is shown, and what it shows.
import { qualifiedName } from './names.js';

// The lists of the catalogue store the schema tree shows, by its flags.
export function treeKinds(flags) {
  return [
    'tables',
    ...(flags.views ? ['views'] : []),
    ...(flags.routines ? ['routines'] : []),
    ...(flags.triggers ? ['triggers'] : []),
  ];
}

// The table-layout tree shows no triggers.
export const layoutKinds = (flags) => treeKinds(flags).filter((k) => k !== 'triggers');

// An expanded database of the schema tree: its tables (already narrowed by
// the key filter; none while the list says loading, empty or no match),
// then the views, routines and triggers each under its heading when the
// feature is there and the list is not empty. `headings` gives each
// heading's text.
export function databaseRows({ tables = [], views, routines, triggers }, flags, headings) {
  const out = tables.map((t) => ({ kind: 'table', key: 't:' + qualifiedName(t), object: t }));
  const section = (id) => out.push({ kind: 'section', key: 's:' + id, text: headings[id] });
  if (flags.views && (views || []).length) {
    section('views');
    for (const v of views) out.push({ kind: 'view', key: 'v:' + qualifiedName(v), object: v });
  }
  if (flags.routines && (routines || []).length) {
    section('routines');
    for (const r of routines)
      out.push({ kind: 'routine', key: `r:${qualifiedName(r)}:${r.type}`, object: r });
  }
  if (flags.triggers && (triggers || []).length) {
    section('triggers');
    triggers.forEach((tr, i) =>
      out.push({ kind: 'trigger', key: `g:${tr.name}:${tr.table}:${i}`, object: tr }),
    );
  }
  return out;
}

// The table-layout tree's database: "Tables" and a row per table, each
// expanded table followed by its columns (the part's kind tells its height:
// loading, or how many columns), then "Views" and "Routines" when any.
export function layoutRows({ tables = [], views = [], routines = [] }, expanded, columns, busy) {
  const out = [];
  if (tables.length) out.push({ kind: 'section', key: 's:tables', text: 'Tables' });
  for (const t of tables) {
    const key = qualifiedName(t);
    const open = expanded.has(key);
    out.push({ kind: 'table', key: 't:' + key, object: t, name: key, open });
    if (!open) continue;
    const loading = busy.has(key);
    const list = columns[key] || [];
    out.push({
      kind: loading ? 'columns:loading' : 'columns:' + Math.max(1, list.length),
      key: 'c:' + key,
      name: key,
      loading,
      columns: list,
    });
  }
  if (views.length) {
    out.push({ kind: 'section', key: 's:views', text: 'Views' });
    for (const v of views) out.push({ kind: 'view', key: 'v:' + qualifiedName(v), object: v });
  }
  if (routines.length) {
    out.push({ kind: 'section', key: 's:routines', text: 'Routines' });
    for (const r of routines)
      out.push({ kind: 'routine', key: `r:${qualifiedName(r)}:${r.type}`, object: r });
  }
  return out;
}
