// The structure tab's sections and the texts of its tables.
import { createTextDialect, isStore } from '../sql/dialect.js';

// The sections shown for a driver type and its features, in order.
export function structureSections(type, features) {
  const f = new Set(Array.isArray(features) ? features : []);
  const store = isStore(type);
  const out = [{ key: 'columns', label: 'struct.columns' }];
  if (!store) out.push({ key: 'indexes', label: 'struct.indexes' });
  if (f.has('foreign_keys')) out.push({ key: 'foreignKeys', label: 'struct.foreignKeys' });
  if (f.has('triggers')) out.push({ key: 'triggers', label: 'struct.triggers' });
  if (!store) out.push({ key: 'create', label: 'struct.create' });
  return out;
}

// The entries of a section, for its count.
export function sectionEntries(structure, key) {
  if (!structure) return [];
  const list = structure[key];
  return Array.isArray(list) ? list : [];
}

// The last column of the columns table: extra, else comment, else a dash.
export const extraText = (c) => c.extra || c.comment || '—';

// The editor's highlighting for the CREATE text: MySQL, PostgreSQL and SQLite
// by name, standard SQL for every other type (MariaDB included).
export { createTextDialect };
