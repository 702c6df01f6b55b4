// From the catalogue's tables and their structures to the diagram's boxes and
// relations, and the names the diagram, the dictionary and the stored layout
// show. Lookups by name go through Maps: a table may be called "__proto__".
import { qualifiedName } from '../catalog/names.js';
import { boxWidth, boxHeight } from './geometry.js';

// True when the listed tables belong to more than one schema: names are then
// shown as schema.table, else bare.
export function manySchemas(tables) {
  const seen = new Set();
  for (const t of tables) seen.add(t.schema || '');
  return seen.size > 1;
}

export const shownName = (table, many) => (many ? qualifiedName(table) : table.name);

// The boxes of the tables whose structure was read, in listing order.
// `entries` holds {table, structure, error} per listed table.
export function buildBoxes(entries, many = manySchemas(entries.map((e) => e.table))) {
  const boxes = [];
  for (const e of entries) {
    if (!e.structure) continue;
    const columns = Array.isArray(e.structure.columns) ? e.structure.columns : [];
    const foreignKeys = Array.isArray(e.structure.foreignKeys) ? e.structure.foreignKeys : [];
    const name = shownName(e.table, many);
    const fkColumns = new Set(foreignKeys.map((f) => f.column));
    boxes.push({
      index: boxes.length,
      name,
      schema: e.table.schema || '',
      table: e.table.name,
      columns,
      foreignKeys,
      fkColumns,
      x: 0,
      y: 0,
      width: boxWidth(name, columns),
      height: boxHeight(columns),
    });
  }
  return boxes;
}

// The box a foreign key of `from` points at: the table of that name in the
// same schema, else the only box of that name; none when the name is not
// listed or several schemas hold it.
export function targetOf(from, fk, bySchemaName, byName) {
  const ref = fk.referencedTable ?? '';
  const same = bySchemaName.get(from.schema)?.get(ref);
  if (same) return same;
  const all = byName.get(ref);
  return all && all.length === 1 ? all[0] : null;
}

// One relation per foreign key whose referenced table is a box.
export function buildRelations(boxes) {
  const bySchemaName = new Map();
  const byName = new Map();
  for (const b of boxes) {
    if (!bySchemaName.has(b.schema)) bySchemaName.set(b.schema, new Map());
    bySchemaName.get(b.schema).set(b.table, b);
    if (!byName.has(b.table)) byName.set(b.table, []);
    byName.get(b.table).push(b);
  }
  const relations = [];
  for (const b of boxes) {
    for (const fk of b.foreignKeys) {
      const to = targetOf(b, fk, bySchemaName, byName);
      if (!to) continue;
      relations.push({
        index: relations.length,
        from: b,
        fromColumn: fk.column,
        to,
        toColumn: fk.referencedColumn,
      });
    }
  }
  return relations;
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

export const diagramCount = (tables, relations) =>
  `(${plural(tables, 'table')}, ${plural(relations, 'relation')})`;

export const dictionaryCount = (tables) => `(${plural(tables, 'table')})`;

// Screen form of a column type: its first 15 characters and "…" when longer.
export const shortType = (type) => {
  const t = String(type ?? '');
  return t.length > 15 ? t.slice(0, 15) + '…' : t;
};

// The mark before a column: a key for primary-key columns, else a link for
// foreign-key columns, else none.
export const columnMark = (column, fkColumns) =>
  column.primaryKey ? '🔑' : fkColumns.has(column.name) ? '🔗' : '';
