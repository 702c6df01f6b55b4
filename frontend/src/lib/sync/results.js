// What the Results and Apply steps show: the rows of the structure table and
// of the data table, the figures over them, and the outcome of a run. Every
// text here is shown as text (server definitions, statements and errors
// included), never as markup.
import { countColumns } from './direction.js';

export const ACTIONS = {
  missing: { label: 'Create', tone: 'create' },
  extra: { label: 'Drop', tone: 'drop' },
  modified: { label: 'Modify', tone: 'modify' },
};

const text = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

// One row of the structure table for difference d at index.
export function diffRow(d, index) {
  const action = ACTIONS[d.diffType];
  const parent = text(d.parentName);
  const name = text(d.objectName);
  const details = text(d.sourceDef) !== '' ? text(d.sourceDef) : text(d.targetDef);
  return {
    index,
    type: text(d.objectType),
    object: parent !== '' ? `${parent}.${name}` : name,
    action: action ? action.label : text(d.diffType),
    tone: action ? action.tone : '',
    details,
  };
}

// The rows of a difference list, made once per list: ticking changes the
// list's flags in place, not its rows.
const diffCache = new WeakMap();
export function diffRows(diffs) {
  if (!Array.isArray(diffs)) return [];
  let rows = diffCache.get(diffs);
  if (!rows) {
    rows = diffs.map(diffRow);
    diffCache.set(diffs, rows);
  }
  return rows;
}

// Sets the selected flag of one difference (or of all when index is null)
// in the page's copy; returns the number ticked afterwards.
export function setSelected(diffs, index, on, count) {
  if (!Array.isArray(diffs)) return 0;
  if (index === null) {
    for (const d of diffs) d.selected = on;
    return on ? diffs.length : 0;
  }
  const d = diffs[index];
  if (!d || !!d.selected === on) return count;
  d.selected = on;
  return count + (on ? 1 : -1);
}

const grouped = (n, locale) =>
  typeof n === 'number' && Number.isFinite(n) ? n.toLocaleString(locale) : text(n);

// One row of the data table: the numbers with the locale's digit grouping,
// and the status: "warning" (hint: the comparison error or the keys left
// out), "ok" when nothing is to be done, else "".
// Source keys that the target's collation takes for one key are left out of
// the script; the row says so, as the script's comment does.
export function dataRow(s, index, locale) {
  const conflicts = s.conflicts > 0 ? s.conflicts : 0;
  const error =
    text(s.compareError) ||
    (conflicts > 0
      ? `Not synced: several source keys are one key on the target (${grouped(conflicts, locale)})`
      : '');
  const clean = !(s.toInsert > 0) && !(s.toUpdate > 0) && !(s.toDelete > 0);
  return {
    index,
    table: text(s.tableName),
    sourceRows: grouped(s.sourceRows, locale),
    targetRows: grouped(s.targetRows, locale),
    insert: grouped(s.toInsert, locale),
    update: grouped(s.toUpdate, locale),
    delete: grouped(s.toDelete, locale),
    status: error !== '' ? 'warning' : clean ? 'ok' : '',
    hint: error,
  };
}

const dataCache = new WeakMap();
export function dataRows(summary, locale) {
  if (!Array.isArray(summary)) return [];
  const held = dataCache.get(summary);
  if (held && held.locale === locale) return held.rows;
  const rows = summary.map((s, i) => dataRow(s, i, locale));
  dataCache.set(summary, { locale, rows });
  return rows;
}

// The figures over the tables: [{ label, value, testid }]; the data counts
// as the direction the comparison ran with names them.
export function resultFigures(mode, result, direction = 'source_to_target') {
  if (!result) return [];
  const f = (label, value, testid) => ({ label, value: grouped(value ?? 0), testid });
  const out = [f('Tables Compared', result.tablesCompared, 'sync-fig-tables')];
  if (mode === 'structure')
    out.push(f('Changes Found', result.structureChanges, 'sync-fig-changes'));
  else
    for (const c of countColumns(direction))
      out.push(f(c.figure, result[c.total], `sync-fig-${c.key}`));
  return out;
}

// The outcome of a run as the Apply step shows it.
export function applyView(r) {
  if (!r) return null;
  return {
    success: r.success === true,
    title: r.success === true ? 'Sync Completed Successfully' : 'Sync Failed',
    statementsRun: text(r.statementsRun ?? 0),
    rowsAffected: text(r.rowsAffected ?? 0),
    errors: Array.isArray(r.errors) ? r.errors.map(text) : [],
  };
}

// The arguments of the AI summary: both lists, empty when there are none.
export const summaryArguments = (result) => [
  Array.isArray(result && result.structureDiffs) ? result.structureDiffs : [],
  Array.isArray(result && result.dataSummary) ? result.dataSummary : [],
];

// The objects the comparison could not read and left out, each as
// "<type> <name>: <reason>", in the order the back end listed them.
export function skippedLines(result) {
  const list = result && Array.isArray(result.skipped) ? result.skipped : [];
  return list.map((o) => `${text(o.objectType)} ${text(o.objectName)}: ${text(o.error)}`);
}
