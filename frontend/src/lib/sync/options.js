// The option records the sync screen sends: its own initial values (the
// screen never asks the back end for defaults) and the form each record is
// sent in. Keys keep the order of the records on the wire.

export const initialStructureOptions = () => ({
  syncTables: true,
  syncColumns: true,
  syncIndexes: true,
  syncForeignKeys: true,
  syncViews: true,
  syncTriggers: true,
  createMissing: true,
  dropExtra: false,
  alterDifferent: true,
  preserveData: true,
  dropBeforeCreate: false,
  includeTables: [],
  excludeTables: [],
  generateScriptOnly: true,
  useTransaction: true,
});

export const initialDataOptions = () => ({
  direction: 'source_to_target',
  insertMissing: true,
  updateDifferent: true,
  deleteExtra: false,
  compareByPrimaryKey: true,
  compareColumns: [],
  ignoreColumns: [],
  includeTables: [],
  excludeTables: [],
  whereClause: '',
  batchSize: 1000,
  useTransaction: true,
  maxRows: 0,
  generateScriptOnly: true,
});

export const DIRECTIONS = [
  { value: 'source_to_target', label: 'Source → Target' },
  { value: 'target_to_source', label: 'Target → Source' },
  { value: 'bidirectional', label: 'Bidirectional' },
];

export const BATCH_MIN = 100;
export const BATCH_MAX = 10000;

// A number field's value as sent: null when emptied (a number box gives
// null or '' then), else a whole number brought into [min, max].
export function numberSent(value, min, max = Infinity) {
  if (value === null || value === undefined || value === '') return null;
  const n = Number(value);
  if (!Number.isFinite(n)) return null;
  return Math.min(max, Math.max(min, Math.round(n)));
}

const copyList = (l) => (Array.isArray(l) ? [...l] : []);

export const structureOptionsSent = (o) => ({
  ...o,
  includeTables: copyList(o.includeTables),
  excludeTables: copyList(o.excludeTables),
});

export const dataOptionsSent = (o) => ({
  ...o,
  compareColumns: copyList(o.compareColumns),
  ignoreColumns: copyList(o.ignoreColumns),
  includeTables: copyList(o.includeTables),
  excludeTables: copyList(o.excludeTables),
  whereClause: typeof o.whereClause === 'string' ? o.whereClause : '',
  batchSize: numberSent(o.batchSize, BATCH_MIN, BATCH_MAX),
  maxRows: numberSent(o.maxRows, 0),
});

// The structure check boxes: the object kinds (translation keys), then the
// actions, then the advanced ones (fixed English where no key exists).
export const STRUCTURE_KINDS = [
  { key: 'syncTables', text: 'tree.tables' },
  { key: 'syncColumns', text: 'structure.columns' },
  { key: 'syncIndexes', text: 'structure.indexes' },
  { key: 'syncForeignKeys', text: 'structure.foreignKeys' },
  { key: 'syncViews', text: 'tree.views' },
  { key: 'syncTriggers', text: 'structure.triggers' },
];
export const STRUCTURE_ACTIONS = [
  { key: 'createMissing', text: 'sync.createMissing' },
  { key: 'alterDifferent', text: 'sync.alterDifferent' },
  { key: 'dropExtra', text: 'sync.dropExtra' },
];
// preserveData is sent (true) but has no box: no structure script rebuilds
// a table, so turning it off could change nothing.
export const STRUCTURE_ADVANCED = [
  { key: 'dropBeforeCreate', text: 'sync.dropRecreate' },
  { key: 'useTransaction', label: 'Use transaction' },
];
export const DATA_ACTIONS = [
  { key: 'insertMissing', text: 'sync.insertMissing' },
  { key: 'updateDifferent', text: 'sync.updateDifferent' },
  { key: 'deleteExtra', text: 'sync.deleteExtra' },
];
