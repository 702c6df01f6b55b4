// The database export dialog's logic: which tables are ticked, the heading's
// count, and the options handed to ExportDatabase.
import { qualifiedName } from '../catalog/names.js';

export const NOTHING_TO_EXPORT = 'Select at least structure or data to export';

// The name a table is listed and exported under: "schema.table" when the
// table has a schema, so that the driver dumps that schema's table.
export const exportTableName = qualifiedName;

export function tableNames(tables) {
  return (tables || []).map(exportTableName);
}

// The rows text beside a table, when its count is known and not negative.
export function rowsLabel(t) {
  const n = t && t.rows;
  return typeof n === 'number' && n >= 0 ? `${n} rows` : '';
}

// The selection on opening: the preselected table alone (the all-selected
// flag off), else every table.
export function initialSelection(tables, preselected) {
  if (preselected) return { selected: [preselected], allSelected: false };
  return { selected: tableNames(tables), allSelected: true };
}

// Ticks or unticks one table; the selection stays in the list's order.
export function toggleTable(tables, selected, name, on) {
  const names = tableNames(tables);
  const set = new Set(selected);
  if (on) set.add(name);
  else set.delete(name);
  const next = names.filter((n) => set.has(n));
  return { selected: next, allSelected: next.length === names.length };
}

// "Select all" / "Deselect all".
export function toggleAll(tables, allSelected) {
  return allSelected
    ? { selected: [], allSelected: false }
    : { selected: tableNames(tables), allSelected: true };
}

export function tablesHeading(selected, tables) {
  return `Tables (${selected.length}/${(tables || []).length})`;
}

// The DumpOptions for ExportDatabase: no table list when every table is
// ticked (the dump then also takes tables made since the dialog opened).
export function dumpOptions({ selected, allSelected, options }) {
  return {
    tables: allSelected ? [] : [...selected],
    includeData: !!options.includeData,
    includeStructure: !!options.includeStructure,
    addDropTable: !!options.addDropTable,
    addCreateDatabase: !!options.addCreateDatabase,
  };
}

export const defaultOptions = () => ({
  includeStructure: true,
  includeData: true,
  addDropTable: false,
  addCreateDatabase: false,
});
