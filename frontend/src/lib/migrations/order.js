// The order in which the generated migrations create the selected tables: a
// table that others reference comes before them, so that each file's
// foreign keys point at tables that exist when it runs. Tables that
// reference each other in a ring (a cycle) are created one after the other
// without the foreign keys between them, which go into a file of their own
// after them. Otherwise the selection order is kept.

// The selected table a foreign key of table `from` references: the one of
// that name, or, where names carry a schema ("sales.shops"), the one of that
// name in from's schema, else the only one of that name; null when it is
// not selected.
function resolver(names) {
  const exact = new Set(names);
  const byBare = new Map();
  for (const n of names) {
    const dot = n.indexOf('.');
    if (dot < 0) continue;
    const bare = n.slice(dot + 1);
    if (!byBare.has(bare)) byBare.set(bare, []);
    byBare.get(bare).push(n);
  }
  return (from, referenced) => {
    if (exact.has(referenced)) return referenced;
    const found = byBare.get(referenced) || [];
    const dot = from.indexOf('.');
    const own = dot < 0 ? null : `${from.slice(0, dot)}.${referenced}`;
    if (own && found.includes(own)) return own;
    return found.length === 1 ? found[0] : null;
  };
}

const structureOf = (structures, name) =>
  structures instanceof Map ? structures.get(name) : structures[name];

// The groups of tables in creation order: [{ tables, cycle }], each group one
// table or the tables of one ring (in selection order), a group after every
// group it references. Tables are taken in selection order and, before each,
// the tables it references (as a depth-first walk does, which is Tarjan's
// order of strongly connected components).
export function creationGroups(tables, structures) {
  const names = [...new Set(tables)];
  const index = new Map(names.map((n, i) => [n, i]));
  const resolve = resolver(names);
  const edges = names.map((name) => {
    const st = structureOf(structures, name);
    const out = new Set();
    for (const fk of (st && st.foreignKeys) || []) {
      const to = resolve(name, fk.referencedTable);
      if (to !== null && to !== name) out.add(index.get(to));
    }
    return [...out].sort((a, b) => a - b);
  });

  // Tarjan's algorithm without recursion.
  const order = new Array(names.length).fill(-1);
  const low = new Array(names.length).fill(0);
  const onStack = new Array(names.length).fill(false);
  const stack = [];
  const groups = [];
  let counter = 0;
  for (let root = 0; root < names.length; root++) {
    if (order[root] >= 0) continue;
    const work = [[root, 0]];
    order[root] = low[root] = counter++;
    stack.push(root);
    onStack[root] = true;
    while (work.length) {
      const top = work[work.length - 1];
      const [v, k] = top;
      if (k < edges[v].length) {
        top[1]++;
        const w = edges[v][k];
        if (order[w] < 0) {
          order[w] = low[w] = counter++;
          stack.push(w);
          onStack[w] = true;
          work.push([w, 0]);
        } else if (onStack[w]) low[v] = Math.min(low[v], order[w]);
        continue;
      }
      work.pop();
      if (work.length) {
        const u = work[work.length - 1][0];
        low[u] = Math.min(low[u], low[v]);
      }
      if (low[v] === order[v]) {
        const members = [];
        let w;
        do {
          w = stack.pop();
          onStack[w] = false;
          members.push(w);
        } while (w !== v);
        members.sort((a, b) => a - b);
        groups.push({ tables: members.map((i) => names[i]), cycle: members.length > 1 });
      }
    }
  }
  return groups;
}

// The steps of a migration run in order, each with its position i (from 0),
// which the file names and stamps take: { kind: 'table', name, i, st } for
// each selected table that has a structure (one without takes its place in
// the numbering but gives no step), and, with keysApart, after the tables of
// each ring { kind: 'keys', i, tables, keys: [{ table, fk }] } with the
// foreign keys between them, which the table steps then leave out.
export function migrationSteps(tables, structures, { keysApart = false } = {}) {
  const resolve = resolver([...new Set(tables)]);
  const steps = [];
  let i = 0;
  for (const group of creationGroups(tables, structures)) {
    const ring = new Set(group.cycle && keysApart ? group.tables : []);
    const keys = [];
    for (const name of group.tables) {
      const st = structureOf(structures, name);
      if (st) {
        const inRing = (fk) => {
          const to = resolve(name, fk.referencedTable);
          return ring.has(name) && to !== name && ring.has(to);
        };
        const own = (st.foreignKeys || []).filter((fk) => !inRing(fk));
        for (const fk of st.foreignKeys || []) if (inRing(fk)) keys.push({ table: name, fk });
        steps.push({
          kind: 'table',
          name,
          i,
          st: own.length === (st.foreignKeys || []).length ? st : { ...st, foreignKeys: own },
        });
      }
      i++;
    }
    if (keys.length) steps.push({ kind: 'keys', i: i++, tables: group.tables, keys });
  }
  return steps;
}

// Every selected table in creation order, those without a structure too.
export const creationOrder = (tables, structures) =>
  creationGroups(tables, structures).flatMap((g) => g.tables);

// The selected tables that have a structure, in creation order, with their
// position i: the steps of a generator that writes no foreign keys.
export const orderedTables = (tables, structures) =>
  migrationSteps(tables, structures).filter((s) => s.kind === 'table');

// The tables of a ring's keys step, each with its foreign keys, in order.
export function keysByTable(step) {
  const out = new Map();
  for (const { table, fk } of step.keys) {
    if (!out.has(table)) out.set(table, []);
    out.get(table).push(fk);
  }
  return [...out].map(([table, keys]) => ({ table, keys }));
}
