// The table builder's model: a design of a table (its columns, indexes,
// foreign keys and triggers), its checks, and the TableDefinition it sends.
import { qualifiedName } from '../catalog/names.js';
import { mysqlFamily, referentialActions, typeSuggestions } from '../sql/dialect.js';

// The suggestions that contain the typed text, ignoring case.
export function matchingTypes(type, text) {
  const needle = String(text ?? '').toLowerCase();
  return typeSuggestions(type).filter((t) => t.toLowerCase().includes(needle));
}

export const ENGINES = ['InnoDB', 'MyISAM', 'MEMORY', 'CSV', 'ARCHIVE'];
export const CHARSETS = ['utf8mb4', 'utf8', 'latin1', 'ascii', 'binary'];
// The choices of the engine or character-set list: the list, and a value
// read from the table that is not among them, shown first and kept.
export const choicesWith = (list, current) =>
  current && !list.includes(current) ? [current, ...list] : list;

// The engine and character set a MySQL or MariaDB CREATE TABLE text names in
// its table options, after the column list: ENGINE=…, [DEFAULT] CHARSET=… or
// CHARACTER SET …; '' for what it does not name. The options are read up to
// the partition clause, whose partitions name an engine each; quoted texts (a
// COMMENT) are skipped.
export function tableOptionsOf(createText) {
  const text = String(createText ?? '');
  let depth = 0;
  let quote = null;
  let end = -1;
  for (let i = 0; i < text.length && end < 0; i++) {
    const c = text[i];
    if (quote) {
      if (c === '\\' && quote !== '`') i++;
      else if (c === quote) {
        if (text[i + 1] === quote) i++;
        else quote = null;
      }
    } else if (c === "'" || c === '"' || c === '`') quote = c;
    else if (c === '(') depth++;
    else if (c === ')' && --depth === 0) end = i;
  }
  const none = { engine: '', charset: '' };
  if (end < 0) return none;
  const options = text
    .slice(end + 1)
    .replace(/'(?:[^'\\]|\\.|'')*'|"(?:[^"\\]|\\.|"")*"/g, "''")
    .split(/\bPARTITION\s+BY\b/i)[0];
  const engine = /\bENGINE\s*=?\s*(\w+)/i.exec(options);
  const charset = /\b(?:CHARSET|CHARACTER\s+SET)\s*=?\s*(\w+)/i.exec(options);
  return { engine: engine ? engine[1] : '', charset: charset ? charset[1] : '' };
}

export const INDEX_TYPES = ['BTREE', 'HASH', 'FULLTEXT', 'SPATIAL'];
export const TRIGGER_TIMINGS = ['BEFORE', 'AFTER'];
export const TRIGGER_EVENTS = ['INSERT', 'UPDATE', 'DELETE'];

// The choices of one action list: the dialect's, and an action read from the
// structure that is not among them, shown as read and kept.
export function actionChoices(type, which, current) {
  const list = referentialActions(type)[which] || [];
  return current && !list.includes(current) ? [current, ...list] : list;
}

let counter = 0;
const uid = () => `e${++counter}`;

export const newColumn = () => ({
  uid: uid(),
  name: '',
  type: '',
  nullable: true,
  defaultValue: '',
  primaryKey: false,
  autoIncrement: false,
  comment: '',
  extra: '',
});
export const newIndex = () => ({ uid: uid(), name: '', columns: [], unique: false, type: 'BTREE' });
export function newForeignKey(type) {
  const { initial, onUpdate } = referentialActions(type);
  return {
    uid: uid(),
    name: '',
    column: '',
    referencedTable: '',
    referencedColumn: '',
    onUpdate: onUpdate ? initial : '',
    onDelete: initial,
  };
}
export const newTrigger = () => ({
  uid: uid(),
  name: '',
  timing: 'BEFORE',
  event: 'INSERT',
  statement: '',
});

const str = (v) => (v === undefined || v === null ? '' : String(v));

// A design from a table structure: its columns whole (extra included), its
// indexes but the primary key's (each with its own copy of the column list),
// its foreign keys and triggers.
export function designFromStructure(structure) {
  const s = structure || {};
  const columns = (Array.isArray(s.columns) ? s.columns : []).map((c) => ({
    ...newColumn(),
    ...c,
    defaultValue: str(c.defaultValue),
    comment: str(c.comment),
    extra: str(c.extra),
    nullable: !!c.nullable,
    primaryKey: !!c.primaryKey,
    autoIncrement: !!c.autoIncrement,
    uid: uid(),
  }));
  return {
    columns: columns.length ? columns : [newColumn()],
    indexes: (Array.isArray(s.indexes) ? s.indexes : [])
      .filter((i) => i.name !== 'PRIMARY')
      .map((i) => ({
        ...newIndex(),
        ...i,
        columns: [...(i.columns || [])],
        type: str(i.type),
        uid: uid(),
      })),
    foreignKeys: (Array.isArray(s.foreignKeys) ? s.foreignKeys : []).map((f) => ({
      ...f,
      onUpdate: str(f.onUpdate),
      onDelete: str(f.onDelete),
      uid: uid(),
    })),
    triggers: (Array.isArray(s.triggers) ? s.triggers : []).map((t) => ({ ...t, uid: uid() })),
  };
}

// The list after removing entry i; removing the last column leaves one new
// empty column.
export function removeColumn(columns, i) {
  const rest = columns.filter((_, k) => k !== i);
  return rest.length ? rest : [newColumn()];
}

// The list with entry `from` moved to the place of entry `to`.
export function moveEntry(list, from, to) {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return list;
  const out = list.slice();
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return out;
}

// An index's column list with the column added at the end, or taken out.
export function toggleIndexColumn(columns, name) {
  return columns.includes(name) ? columns.filter((c) => c !== name) : [...columns, name];
}

const blank = (v) => str(v).trim() === '';

// Every failure of the design, in the order the checks run.
export function validateDesign(design) {
  const out = [];
  if (blank(design.name)) out.push('Table name is required');
  const seen = new Set();
  design.columns.forEach((c, i) => {
    const n = i + 1;
    if (blank(c.name)) out.push(`Column ${n}: Name is required`);
    if (blank(c.type)) out.push(`Column ${n}: Type is required`);
    const key = str(c.name).trim().toLowerCase();
    if (key) {
      if (seen.has(key)) out.push(`Column ${n}: Duplicate name "${str(c.name).trim()}"`);
      seen.add(key);
    }
  });
  design.indexes.forEach((x, i) => {
    const n = i + 1;
    if (blank(x.name)) out.push(`Index ${n}: Name is required`);
    if (!x.columns || !x.columns.length) out.push(`Index ${n}: At least one column is required`);
    for (const col of x.columns || [])
      if (!seen.has(str(col).trim().toLowerCase()))
        out.push(`Index ${n}: Column "${col}" does not exist`);
  });
  design.foreignKeys.forEach((f, i) => {
    const n = i + 1;
    if (blank(f.name)) out.push(`FK ${n}: Name is required`);
    if (blank(f.column)) out.push(`FK ${n}: Column is required`);
    if (blank(f.referencedTable)) out.push(`FK ${n}: Referenced table is required`);
    if (blank(f.referencedColumn)) out.push(`FK ${n}: Referenced column is required`);
  });
  design.triggers.forEach((t, i) => {
    const n = i + 1;
    if (blank(t.name)) out.push(`Trigger ${n}: Name is required`);
    if (blank(t.statement)) out.push(`Trigger ${n}: Statement is required`);
  });
  return out;
}

const withoutUid = ({ uid: _uid, ...rest }) => rest;

// The TableDefinition of a design. The name carries the schema when the tab
// has one (see catalog/names.js); engine and character set only for the
// MySQL family.
export function tableDefinition(design, { type, schema = '' }) {
  const mysql = mysqlFamily(type);
  const columns = design.columns.map((c) => ({
    name: c.name,
    type: c.type,
    nullable: !!c.nullable,
    defaultValue: str(c.defaultValue),
    primaryKey: !!c.primaryKey,
    autoIncrement: !!c.autoIncrement,
    comment: str(c.comment),
    extra: str(c.extra),
  }));
  return {
    name: qualifiedName({ name: design.name, schema }),
    columns,
    primaryKey: columns.filter((c) => c.primaryKey).map((c) => c.name),
    indexes: design.indexes.map((i) => ({ ...withoutUid(i), columns: [...i.columns] })),
    foreignKeys: design.foreignKeys.map(withoutUid),
    triggers: design.triggers.map(withoutUid),
    engine: mysql ? design.engine || 'InnoDB' : '',
    charset: mysql ? design.charset || 'utf8mb4' : '',
    collation: '',
    comment: '',
  };
}

// The names of the columns that have one, for the index and key lists.
export const namedColumns = (columns) => columns.map((c) => str(c.name)).filter((n) => n.trim());

export const appliedMessage = (name, altered) =>
  `Table "${name}" ${altered ? 'altered' : 'created'} successfully`;
