// What the schema tree and the table-layout tree show and offer for a
// connection: the flags read from its driver's features, the narrowing of its
// database list, the buttons and menus of each row, and the tab each action
// opens.
import { mysqlFamily, schemaName, storeKind, tableName } from '../sql/dialect.js';
import { listedDatabases } from '../connections/list.js';

export function treeFlags(features, type) {
  const f = new Set(Array.isArray(features) ? features : []);
  return {
    sql: f.has('sql'),
    documents: f.has('documents'),
    views: f.has('views'),
    routines: f.has('functions') || f.has('stored_procedures'),
    triggers: f.has('triggers'),
    keys: storeKind(type) === 'keys',
    docOrKeyValue: storeKind(type) !== null,
    mysqlLike: mysqlFamily(type),
  };
}

// The databases shown: when the connection's `database` setting is not blank
// only those it names (comma-separated, each trimmed, empty parts dropped).
// The schema tree shows every Redis database whatever the setting says; the
// table-layout tree narrows them too (ignoreForRedis false).
export function narrowDatabases(list, connection, { ignoreForRedis = true } = {}) {
  const all = Array.isArray(list) ? list : [];
  const setting = connection && typeof connection.database === 'string' ? connection.database : '';
  if (!setting.trim()) return all;
  if (ignoreForRedis && storeKind(connection.type) === 'keys') return all;
  const names = new Set(listedDatabases(setting));
  return all.filter((d) => names.has(d.name));
}

// The header's buttons, in order.
export function headerButtons(flags) {
  const out = [];
  if (flags.sql || flags.documents)
    out.push({
      id: 'create',
      key: flags.documents ? 'context.createCollection' : 'schema.createDatabase',
    });
  if (!flags.docOrKeyValue) out.push({ id: 'sync' }, { id: 'migrations' });
  out.push({ id: 'refresh', key: 'schema.refreshDatabases' });
  return out;
}

// The buttons a database row shows on hover, in order.
export function databaseButtons(flags) {
  const out = [];
  if (flags.sql) out.push({ id: 'createTable', key: 'schema.createTableIn' });
  if (flags.keys) out.push({ id: 'addKey', key: 'context.addKey' });
  else if (flags.sql) out.push({ id: 'newQuery', key: 'schema.newQueryOn' });
  if (flags.sql) out.push({ id: 'rename', key: 'schema.renameDatabase' });
  out.push({ id: 'refresh', key: 'schema.refreshTables' });
  if (!flags.keys) out.push({ id: 'drop', key: 'schema.dropDatabase' });
  return out;
}

// The buttons a table row shows on hover.
export function tableButtons(flags) {
  if (flags.documents) return [{ id: 'structure', key: 'schema.collectionInfo' }];
  if (flags.sql)
    return [
      { id: 'structure', key: 'schema.viewStructure' },
      { id: 'editTable', key: 'schema.editTableStructure' },
    ];
  return [];
}

// The texts of the table list: collections for document stores, keys for
// Redis, tables otherwise.
export function tableListTexts(flags) {
  if (flags.documents)
    return { loading: 'schema.loadingCollections', empty: 'schema.noCollections' };
  if (flags.keys) return { loading: 'schema.loadingKeys', empty: 'schema.noKeys' };
  return { loading: 'schema.loadingTables', empty: 'schema.noTables' };
}

// The Redis key filter: names containing the text, ignoring case.
export function filterKeys(tables, text) {
  const needle = String(text || '').toLowerCase();
  const list = Array.isArray(tables) ? tables : [];
  return needle ? list.filter((t) => String(t.name).toLowerCase().includes(needle)) : list;
}

// Menu entries whose dialogs are not built yet; they stay out of the menus.
export const PENDING_ENTRIES = new Set();

const SEP = { separator: true };

// Drops the left-out entries and every separator that would then stand first,
// last or beside another.
function tidy(entries, hidden) {
  const out = [];
  for (const e of entries) {
    if (!e) continue;
    if (e.separator) {
      if (out.length && !out[out.length - 1].separator) out.push(SEP);
    } else if (!hidden.has(e.id)) out.push(e);
  }
  while (out.length && out[out.length - 1].separator) out.pop();
  return out;
}

const item = (id, danger = false) => ({ id, key: 'context.' + id, ...(danger ? { danger } : {}) });

// The context menus, as entries { id, key, danger } and separators.
// kind: "database", "table", "view" or "routine".
export function menuEntries(kind, flags, hidden = PENDING_ENTRIES) {
  const when = (cond, ...entries) => (cond ? entries : []);
  let entries;
  if (kind === 'database' && flags.keys) {
    entries = [
      item('addKey'),
      SEP,
      item('refreshTables'),
      SEP,
      item('exportJSON'),
      item('importJSON'),
    ];
  } else if (kind === 'database') {
    entries = [
      ...when(flags.sql, item('newQuery'), item('createTable')),
      ...when(flags.documents, item('createCollection')),
      ...when(flags.views, item('createView')),
      ...when(flags.sql, item('databaseOverview'), item('erDiagram'), item('dataDictionary')),
      item('refreshTables'),
      SEP,
      item('exportDatabase'),
      ...when(flags.sql, item('importSql')),
      SEP,
      ...when(flags.sql, item('renameDatabase')),
      item('dropDatabase', true),
    ];
  } else if (kind === 'table') {
    entries = [
      item('viewData'),
      ...(flags.documents
        ? [item('collectionInfo')]
        : when(flags.sql, item('viewStructure'), item('editTable'))),
      SEP,
      ...(flags.documents ? [item('exportJSON'), item('importJSON')] : [item('exportTable')]),
      ...when(flags.mysqlLike, item('resetAutoIncrement')),
      SEP,
      ...when(flags.sql, item('truncateTable')),
      flags.documents ? item('dropCollection', true) : item('dropTable', true),
    ];
  } else if (kind === 'view') {
    entries = [item('queryView'), item('viewDefinition'), SEP, item('dropView', true)];
  } else if (kind === 'routine') {
    entries = [item('viewDefinition'), SEP, item('dropRoutine', true)];
  } else {
    entries = [];
  }
  return tidy(entries, hidden);
}

// Fields of the tab an action opens, for tabStore.open. `connection` is the
// saved connection record, `database` the database name, `object` the
// catalogue record (Table, View or StoredProcedure) the action is about.
export function tabFor(action, { connection, database, object }) {
  const type = (connection && connection.type) || '';
  const store = storeKind(type);
  const base = { connectionID: (connection && connection.id) || '', database: database || '' };
  const name = object ? object.name : '';
  const schema = (object && object.schema) || '';
  const ofObject = { schema, table: name };
  switch (action) {
    case 'viewData':
      if (store === 'documents')
        return { ...base, type: 'documentBrowser', title: name, ...ofObject };
      if (store === 'keys') return { ...base, type: 'keyViewer', title: name, ...ofObject };
      return { ...base, type: 'table', title: name, ...ofObject };
    case 'structure':
      if (store === 'documents')
        return { ...base, type: 'collectionInfo', title: name + ' (info)', ...ofObject };
      if (store === 'keys') return tabFor('viewData', { connection, database, object });
      return { ...base, type: 'structure', title: name + ' (structure)', ...ofObject };
    case 'editTable':
      return { ...base, type: 'tableBuilder', title: 'Edit – ' + name, ...ofObject };
    case 'newTable':
      return { ...base, type: 'tableBuilder', title: 'New Table – ' + database, table: '' };
    case 'newQuery':
      return { ...base, type: 'query', title: 'Query – ' + database };
    case 'erDiagram':
      return { ...base, type: 'diagram', title: 'Diagram – ' + database };
    case 'databaseOverview':
      return { ...base, type: 'databaseOverview', title: database + ' – Overview' };
    case 'dataDictionary':
      return { ...base, type: 'dataDictionary', title: 'Data Dictionary – ' + database };
    case 'queryView': {
      const target = schemaName(type, { schema, name });
      return { ...base, type: 'query', title: name, schema, query: 'SELECT * FROM ' + target };
    }
    case 'viewDefinition':
      return {
        ...base,
        type: 'query',
        title: name + ' (definition)',
        schema,
        query: (object && object.definition) || '-- View definition for ' + name,
      };
    case 'viewRows':
      return { ...base, type: 'table', title: name, ...ofObject };
    case 'editViewDefinition':
      return {
        ...base,
        type: 'query',
        title: name + ' (def)',
        schema,
        query: (object && object.definition) || '-- View definition not available',
      };
    case 'routineDefinition':
      return { ...base, type: 'query', title: name + ' (def)', schema, query: routineText() };
    default:
      return null;
  }

  // MySQL and MariaDB show a routine's text with SHOW CREATE; the other
  // servers' drivers deliver it in the routine record.
  function routineText() {
    if (mysqlFamily(type)) {
      const word =
        String(object.type || '').toUpperCase() === 'FUNCTION' ? 'FUNCTION' : 'PROCEDURE';
      return `SHOW CREATE ${word} ${tableName(type, { database, table: name })}`;
    }
    return object.definition || '-- Routine definition not available for ' + name;
  }
}

// What a menu entry of the schema tree does, by its id, for a database and
// the object its row shows; handlers are the tree's: open(action, db, object)
// a tab, openDialog(kind, fields), loadDatabase(db), startRename(db),
// openExport(db, object), openImport(db), moveJSON(id, db, object).
export function menuAction(id, db, object, handlers) {
  const { open, openDialog, loadDatabase, startRename, openExport, openImport, moveJSON } =
    handlers;
  switch (id) {
    case 'newQuery':
      return open('newQuery', db);
    case 'createTable':
      return open('newTable', db);
    case 'createCollection':
      return openDialog('createCollection', { database: db });
    case 'createView':
      return openDialog('createView', { database: db });
    case 'databaseOverview':
      return open('databaseOverview', db);
    case 'erDiagram':
      return open('erDiagram', db);
    case 'dataDictionary':
      return open('dataDictionary', db);
    case 'refreshTables':
      return loadDatabase(db);
    case 'addKey':
      return openDialog('addKey', { database: db });
    case 'renameDatabase':
      return startRename(db);
    case 'dropDatabase':
      return openDialog('dropDatabase', { database: db });
    case 'viewData':
      return open('viewData', db, object);
    case 'collectionInfo':
    case 'viewStructure':
      return open('structure', db, object);
    case 'editTable':
      return open('editTable', db, object);
    case 'resetAutoIncrement':
      return openDialog('resetAutoIncrement', { database: db, object, value: '1' });
    case 'truncateTable':
      return openDialog('truncate', { database: db, object });
    case 'dropTable':
    case 'dropCollection':
      return openDialog('dropTable', { database: db, object });
    case 'queryView':
      return open('queryView', db, object);
    case 'viewDefinition':
      return object && object.kind === 'routine'
        ? open('routineDefinition', db, object)
        : open('viewDefinition', db, object);
    case 'dropView':
      return openDialog('dropView', { database: db, object });
    case 'dropRoutine':
      return openDialog('dropRoutine', { database: db, object });
    case 'importSql':
      return openImport(db);
    case 'exportDatabase':
      return openExport(db);
    case 'exportTable':
      return openExport(db, object);
    case 'exportJSON':
    case 'importJSON':
      return moveJSON(id, db, object);
  }
}
