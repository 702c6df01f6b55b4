// The visual query builder's model: table cards on a canvas, the joins
// between them, WHERE conditions and a row limit. Functions here change the
// model object they are given (the component reassigns it afterwards so the
// screen follows) and never touch the back end: a table's structure is read
// through the function passed in.

export const JOIN_TYPES = ['INNER', 'LEFT', 'RIGHT', 'FULL'];

// Operators of a condition, in the order the selector lists them.
export const OPERATORS = [
  { value: '=', label: '= Equals' },
  { value: '!=', label: '≠ Not Equals' },
  { value: '>', label: '> Greater than' },
  { value: '<', label: '< Less than' },
  { value: '>=', label: '>= Greater or equal' },
  { value: '<=', label: '<= Less or equal' },
  { value: 'LIKE', label: 'LIKE' },
  { value: 'NOT LIKE', label: 'NOT LIKE' },
  { value: 'IN', label: 'IN' },
  { value: 'IS NULL', label: 'Is NULL' },
  { value: 'IS NOT NULL', label: 'Not NULL' },
];

export const operatorTakesValue = (op) => op !== 'IS NULL' && op !== 'IS NOT NULL';

// Horizontal distance between the cards placed in a row, and their first place.
export const CARD_STEP = 240;
export const CARD_X = 20;
export const CARD_Y = 30;

// An identifier: prefix, the time in milliseconds, "-", six base-36 characters.
export function newId(prefix, now = Date.now(), random = Math.random) {
  let suffix = '';
  for (let i = 0; i < 6; i++) suffix += Math.floor(random() * 36).toString(36);
  return `${prefix}${now}-${suffix}`;
}

export function createModel() {
  return { tables: [], joins: [], filters: [], orderBy: [], limit: null, aliasCounter: 1 };
}

// The limit box's text as a limit: a positive whole number, else none.
export function parseLimit(text) {
  if (text === null || text === undefined) return null;
  const n = parseInt(String(text).trim(), 10);
  return Number.isFinite(n) && n > 0 ? n : null;
}

// The name a table's calls carry: "schema.table" for a table in a schema,
// else the bare name (the back end splits at the first ".").
export const cardTableName = (card) =>
  card.schema ? `${card.schema}.${card.tableName}` : card.tableName;

// A table to add, as its name or a catalogue record { name, schema }.
const tableOf = (table) =>
  typeof table === 'string'
    ? { name: table, schema: '' }
    : { name: String(table?.name ?? ''), schema: String(table?.schema ?? '') };

// A card for table name with alias, from a TableStructure record; schema is
// the table's schema ('' where the server has none, or the statement named
// none).
export function cardFromStructure(tableName, alias, structure, x, y, schema = '') {
  const allColumns = (structure?.columns ?? []).map((c) => ({
    name: c.name,
    type: c.type ?? '',
    primaryKey: !!c.primaryKey,
    nullable: !!c.nullable,
  }));
  const foreignKeys = (structure?.foreignKeys ?? []).map((fk) => ({
    column: fk.column,
    referencedTable: fk.referencedTable,
    referencedColumn: fk.referencedColumn,
  }));
  return {
    id: newId('bt-'),
    tableName,
    schema,
    alias,
    x,
    y,
    selectedColumns: allColumns.map((c) => c.name),
    allColumns,
    foreignKeys,
  };
}

// The next alias for table name: its first letter in lower case and the
// counter's number. A number whose alias another card already carries (a
// statement read in may have used it) is passed over, so that two cards never
// share an alias.
function nextAlias(model, tableName) {
  const letter = (String(tableName)[0] ?? 't').toLowerCase();
  const taken = new Set(model.tables.map((t) => String(t.alias).toLowerCase()));
  let alias;
  do {
    alias = `${letter}${model.aliasCounter}`;
    model.aliasCounter += 1;
  } while (taken.has(alias.toLowerCase()));
  return alias;
}

const linked = (joins, a, b) => joins.some((j) => j.fromTableId === a && j.toTableId === b);

// Whether foreign key fk of card `from` references card `to`. A foreign key
// names the referenced table without its schema: a card of that name in
// from's own schema is referenced; one in another schema only when no card
// of that name is in from's schema, it is the only card of that name and it
// has the referenced column, so that no join is drawn by guess to a
// same-named table of another schema (public.orders for sales.orders).
function references(model, from, fk, to) {
  if (to.id === from.id || to.tableName !== fk.referencedTable) return false;
  const schemaOf = (t) => t.schema || '';
  if (schemaOf(to) === schemaOf(from)) return true;
  const named = model.tables.filter((t) => t.id !== from.id && t.tableName === fk.referencedTable);
  return (
    named.length === 1 &&
    named[0] === to &&
    to.allColumns.some((c) => c.name === fk.referencedColumn)
  );
}

const makeJoin = (fromTableId, fromColumn, toTableId, toColumn, joinType = 'INNER') => ({
  id: newId('j-'),
  fromTableId,
  fromColumn,
  toTableId,
  toColumn,
  joinType,
});

// Adds the INNER joins that the foreign keys between card and the other
// cards give. First pass: each foreign key of the new card that references
// another card's table, unless a join links the two in either direction.
// Second pass: each other card's first foreign key that references the new
// card's table, unless a join already runs from that card to the new one;
// the joins of the first pass are not looked at here, so two tables that
// reference each other get one join each way.
function autoJoin(model, card) {
  const before = model.joins.slice();
  const firstPass = [];
  for (const fk of card.foreignKeys) {
    const other = model.tables.find((t) => references(model, card, fk, t));
    if (!other) continue;
    const all = before.concat(firstPass);
    if (linked(all, card.id, other.id) || linked(all, other.id, card.id)) continue;
    firstPass.push(makeJoin(card.id, fk.column, other.id, fk.referencedColumn));
  }
  const secondPass = [];
  for (const other of model.tables) {
    if (other.id === card.id) continue;
    const fk = other.foreignKeys.find((f) => references(model, other, f, card));
    if (!fk) continue;
    if (linked(before.concat(secondPass), other.id, card.id)) continue;
    secondPass.push(makeJoin(other.id, fk.column, card.id, fk.referencedColumn));
  }
  model.joins = model.joins.concat(firstPass, secondPass);
}

// Adds a card for table (a name, or a catalogue record { name, schema })
// with every column selected, joined along foreign keys to the cards already
// there. fetchStructure(name) gives the TableStructure of the name a call
// carries ("schema.table" for a table in a schema); when it fails nothing is
// added and null is returned.
export async function addTable(model, table, fetchStructure) {
  const { name, schema } = tableOf(table);
  let structure;
  try {
    structure = await fetchStructure(cardTableName({ tableName: name, schema }));
  } catch {
    return null;
  }
  if (!structure) return null;
  const alias = nextAlias(model, name);
  const card = cardFromStructure(
    name,
    alias,
    structure,
    CARD_X + CARD_STEP * model.tables.length,
    CARD_Y,
    schema,
  );
  model.tables = [...model.tables, card];
  autoJoin(model, card);
  return card;
}

// Removes a card with every join and condition that names it.
export function removeTable(model, tableId) {
  model.tables = model.tables.filter((t) => t.id !== tableId);
  model.joins = model.joins.filter((j) => j.fromTableId !== tableId && j.toTableId !== tableId);
  model.filters = model.filters.filter((f) => f.tableId !== tableId);
}

// Removes every card, join and condition and restarts the alias counter;
// the limit stays.
export function clearModel(model) {
  model.tables = [];
  model.joins = [];
  model.filters = [];
  model.orderBy = [];
  model.aliasCounter = 1;
}

export function moveTable(model, tableId, x, y) {
  const card = model.tables.find((t) => t.id === tableId);
  if (!card) return;
  card.x = Math.max(0, Math.round(x));
  card.y = Math.max(0, Math.round(y));
}

export function toggleColumn(model, tableId, column) {
  const card = model.tables.find((t) => t.id === tableId);
  if (!card) return;
  card.selectedColumns = card.selectedColumns.includes(column)
    ? card.selectedColumns.filter((c) => c !== column)
    : [...card.selectedColumns, column];
}

export const allSelected = (card) =>
  card.allColumns.every((c) => card.selectedColumns.includes(c.name));

// "Select all" when not every column is selected, else "Clear all".
export function toggleAllColumns(model, tableId) {
  const card = model.tables.find((t) => t.id === tableId);
  if (!card) return;
  card.selectedColumns = allSelected(card) ? [] : card.allColumns.map((c) => c.name);
}

export const isForeignKey = (card, column) => card.foreignKeys.some((fk) => fk.column === column);

export function setJoinType(model, joinId, joinType) {
  const join = model.joins.find((j) => j.id === joinId);
  if (join && JOIN_TYPES.includes(joinType)) join.joinType = joinType;
}

export function removeJoin(model, joinId) {
  model.joins = model.joins.filter((j) => j.id !== joinId);
}

// Appends a condition on the first card's first column; nothing without cards.
export function addFilter(model) {
  const card = model.tables[0];
  if (!card) return null;
  const filter = {
    id: newId('f-'),
    tableId: card.id,
    column: card.allColumns[0]?.name ?? '',
    operator: '=',
    value: '',
    logic: 'AND',
  };
  model.filters = [...model.filters, filter];
  return filter;
}

// Changes one field of a condition; choosing another card resets the column
// to that card's first column.
export function updateFilter(model, filterId, field, value) {
  const filter = model.filters.find((f) => f.id === filterId);
  if (!filter) return;
  if (field === 'tableId') {
    const card = model.tables.find((t) => t.id === value);
    filter.tableId = value;
    filter.column = card?.allColumns[0]?.name ?? '';
    return;
  }
  filter[field] = value;
}

export function removeFilter(model, filterId) {
  model.filters = model.filters.filter((f) => f.id !== filterId);
}

// The models of the query tabs, kept for the page's lifetime by tab id.
const kept = new Map();

const copy = (m) => JSON.parse(JSON.stringify(m));

export function keepModel(tabId, model) {
  kept.set(
    tabId,
    copy({
      tables: model.tables,
      joins: model.joins,
      filters: model.filters,
      limit: model.limit,
      aliasCounter: model.aliasCounter,
    }),
  );
}

// A copy of the model kept for tabId, or null.
export function keptModel(tabId) {
  const m = kept.get(tabId);
  if (!m) return null;
  return { ...createModel(), ...copy(m), orderBy: [] };
}

export function forgetKeptModels() {
  kept.clear();
}
