// What the query tab loads for the editor's completion and its history and
// saved-query panels. Each function takes the bound operations as its first
// argument so that tests can hand in their own.

import { qualifiedName } from '../catalog/names.js';
import { DEFAULT_TYPE, typedSchemaName } from '../sql/dialect.js';

export const HISTORY_LIMIT = 100;
export const SCHEMA_TABLES = 20;

const nameOf = (x) => (typeof x === 'string' ? x : x && typeof x.name === 'string' ? x.name : '');
const names = (list) => (Array.isArray(list) ? list.map(nameOf).filter((n) => n !== '') : []);

export const emptySchema = () => ({ databases: [], tables: {}, columns: {} });

// The completion schema: database names; for the chosen database its tables
// and the columns (label and type) of its first 20 tables. Where the server
// keeps tables in schemas a table is offered, and its columns read, by its
// schema and name ("sales.orders"), so that two same-named tables of two
// schemas stay apart: each table is { label, apply }, the label
// schema.table (the bare name where there is no schema) and apply the text
// the editor puts in, quoted where the server of `type` would otherwise read
// another name. Columns are keyed by the database name, a dot and the
// table's label. The structures come through the catalogue store
// (`catalog`), which serves the copies it holds. Every failure is ignored.
export async function loadCompletionSchema(
  api,
  catalog,
  connectionID,
  database,
  type = DEFAULT_TYPE,
) {
  const schema = emptySchema();
  if (!connectionID) return schema;
  const [dbs, tables] = await Promise.all([
    api.GetDatabases(connectionID).catch(() => null),
    database ? api.GetTables(connectionID, database).catch(() => null) : Promise.resolve(null),
  ]);
  schema.databases = names(dbs);
  if (!database) return schema;
  const records = (Array.isArray(tables) ? tables : [])
    .map((t) => (typeof t === 'string' ? { name: t, schema: '' } : t))
    .filter((t) => t && typeof t.name === 'string' && t.name !== '');
  schema.tables[database] = records.map((t) => ({
    label: qualifiedName(t),
    apply: typedSchemaName(type, { schema: t.schema || '', name: t.name }),
  }));
  const read = await catalog
    .structures(connectionID, database, records, { limit: SCHEMA_TABLES })
    .catch(() => []);
  read.forEach(({ table: t, structure }) => {
    const cols = structure && Array.isArray(structure.columns) ? structure.columns : null;
    if (cols)
      schema.columns[`${database}.${qualifiedName(t)}`] = cols.map((c) => ({
        label: nameOf(c),
        type: (c && c.type) || '',
      }));
  });
  return schema;
}

export { names as databaseNames };

// The history list: a search when the text is not blank, else the latest
// entries; a failure gives an empty list.
export async function fetchHistory(api, connectionID, text) {
  const search = String(text ?? '').trim();
  try {
    const got = search
      ? await api.SearchQueryHistory(connectionID || '', search, HISTORY_LIMIT)
      : await api.GetQueryHistory(connectionID || '', HISTORY_LIMIT);
    return Array.isArray(got) ? got : [];
  } catch {
    return [];
  }
}

// The saved queries whose name or query contains the text, ignoring case.
export function filterSaved(list, text) {
  const all = Array.isArray(list) ? list : [];
  const needle = String(text ?? '')
    .trim()
    .toLowerCase();
  if (!needle) return all;
  return all.filter(
    (q) =>
      String(q.name ?? '')
        .toLowerCase()
        .includes(needle) ||
      String(q.query ?? '')
        .toLowerCase()
        .includes(needle),
  );
}

// A version-4 UUID made in the page.
export function newUuid() {
  if (globalThis.crypto && typeof globalThis.crypto.randomUUID === 'function')
    return globalThis.crypto.randomUUID();
  const b = new Uint8Array(16);
  globalThis.crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// The record SaveQuery stores: no connection, so it belongs to none.
export function savedQueryRecord({ name, query, database, now = new Date(), id = newUuid() }) {
  const at = now.toISOString();
  return {
    id,
    name: String(name ?? '').trim(),
    query: String(query ?? ''),
    database: database || '',
    createdAt: at,
    updatedAt: at,
  };
}
