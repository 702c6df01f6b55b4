// The editor's completion: keywords, functions, databases, tables and
// columns whose names start with the word before the cursor. This is the
// editor's only completion source.
import { KEYWORDS, FUNCTIONS } from './words.js';

// The word before the cursor: word characters, dots, backquotes, double
// and single quotes.
const WORD_BEFORE = /[\w.`"']*$/;

const startsWith = (name, p) => String(name).toLowerCase().startsWith(p);

function tableEntry(entry) {
  if (typeof entry === 'string') return { label: entry, apply: entry };
  if (entry && typeof entry.label === 'string')
    return {
      label: entry.label,
      apply: typeof entry.apply === 'string' ? entry.apply : entry.label,
    };
  return null;
}

function columnLabel(entry) {
  if (typeof entry === 'string') return entry;
  if (entry && typeof entry.label === 'string') return entry.label;
  return null;
}

// Completion for the text before the cursor. `explicit` is true when the user
// asked for completion (Ctrl-Space); `schema` is { databases, tables, columns }
// (see SqlEditor); `database`, when set, limits tables and columns to that
// database. `offset` is the document position where `before` starts.
// Returns CodeMirror's { from, options, filter }, or null when there is
// nothing to complete.
export function completeSql(before, explicit, schema, database = '', offset = 0) {
  const word = WORD_BEFORE.exec(before)[0];
  if (!word && !explicit) return null;
  const p = word.toLowerCase();
  const options = [];

  for (const kw of KEYWORDS) {
    if (kw.toLowerCase().startsWith(p))
      options.push({ label: kw, type: 'keyword', boost: 10, apply: kw + ' ' });
  }
  for (const fn of FUNCTIONS) {
    if (fn.toLowerCase().startsWith(p)) {
      options.push({
        label: fn + '()',
        type: 'function',
        detail: 'function',
        boost: 9,
        apply: fn + '()',
      });
    }
  }

  const databases = Array.isArray(schema?.databases) ? schema.databases : [];
  const tables = schema?.tables && typeof schema.tables === 'object' ? schema.tables : {};
  const columns = schema?.columns && typeof schema.columns === 'object' ? schema.columns : {};

  for (const db of databases) {
    if (startsWith(db, p))
      options.push({ label: String(db), type: 'class', detail: 'database', boost: 1 });
  }

  // A table is a name, or { label, apply }: the label (schema.table where
  // the server has schemas) and the text put in. It is offered when the word
  // begins its label, its name without the schema or the text put in.
  const tableDbs = database ? [database] : Object.keys(tables);
  for (const db of tableDbs) {
    const names = Array.isArray(tables[db]) ? tables[db] : [];
    for (const t of names) {
      const entry = tableEntry(t);
      if (!entry) continue;
      const bare = entry.label.slice(entry.label.indexOf('.') + 1);
      if (![entry.label, bare, entry.apply].some((n) => startsWith(n, p))) continue;
      const option = {
        label: entry.label,
        type: 'class',
        detail: database ? 'table' : `${db}.table`,
        boost: 2,
      };
      if (entry.apply !== entry.label) option.apply = entry.apply;
      options.push(option);
    }
  }

  // Column keys are "database.table"; the table is what follows the
  // database name (the first dot when no database is set).
  for (const [key, list] of Object.entries(columns)) {
    let table;
    if (database) {
      if (!key.startsWith(database + '.')) continue;
      table = key.slice(database.length + 1);
    } else {
      const dot = key.indexOf('.');
      table = dot < 0 ? key : key.slice(dot + 1);
    }
    if (!Array.isArray(list)) continue;
    for (const entry of list) {
      const label = columnLabel(entry);
      if (label !== null && startsWith(label, p)) {
        options.push({ label, type: 'property', detail: `${table}.column`, boost: 3 });
      }
    }
  }

  // The options are already matched by prefix, so CodeMirror shows them as
  // given (filter: false) rather than re-ranking them with its fuzzy matcher,
  // which puts a case-exact table name above a keyword. Ranked by boost; the
  // sort is stable, so each kind keeps its list order.
  options.sort((a, b) => b.boost - a.boost);
  return { from: offset + before.length - word.length, options, filter: false };
}
