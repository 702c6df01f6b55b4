// The table-data tab's statements: the SELECT of one page with its filters,
// sort and paging, in the dialect of the connection's driver type (names,
// literals, LIKE patterns and the row cap from sql/dialect.js), and the texts
// of its status line.
import { quoteName, textLiteral, likeText, tableName, rowCapClauses } from '../sql/dialect.js';

// The filter modes, in the order the mode list shows them.
export const FILTER_MODES = [
  { value: 'contains', label: 'Contains' },
  { value: 'equals', label: '= Equals' },
  { value: 'not_equals', label: '≠ Not Equals' },
  { value: 'starts_with', label: 'Starts with' },
  { value: 'ends_with', label: 'Ends with' },
  { value: 'greater_than', label: '> Greater than' },
  { value: 'less_than', label: '< Less than' },
  { value: 'is_null', label: 'Is NULL' },
  { value: 'is_not_null', label: 'Not NULL' },
  { value: 'is_empty', label: 'Is empty' },
  { value: 'is_not_empty', label: 'Not empty' },
];

const NO_VALUE = new Set(['is_null', 'is_not_null', 'is_empty', 'is_not_empty']);
export const takesValue = (mode) => !NO_VALUE.has(mode);

// One filter's condition on its column, or null when it adds none (a value
// mode with a blank value).
export function filterCondition(type, filter) {
  const c = quoteName(type, filter.column);
  switch (filter.mode) {
    case 'is_null':
      return `${c} IS NULL`;
    case 'is_not_null':
      return `${c} IS NOT NULL`;
    case 'is_empty':
      return `(${c} IS NULL OR ${c} = '')`;
    case 'is_not_empty':
      return `(${c} IS NOT NULL AND ${c} != '')`;
  }
  const v = String(filter.value ?? '').trim();
  if (!v) return null;
  const lit = (text) => textLiteral(type, text);
  switch (filter.mode) {
    case 'equals':
      return `${c} = ${lit(v)}`;
    case 'not_equals':
      return `${c} != ${lit(v)}`;
    case 'starts_with':
      return `${c} LIKE ${lit(likeText(type, v) + '%')}`;
    case 'ends_with':
      return `${c} LIKE ${lit('%' + likeText(type, v))}`;
    case 'greater_than':
      return `${c} > ${lit(v)}`;
    case 'less_than':
      return `${c} < ${lit(v)}`;
    default:
      return `${c} LIKE ${lit('%' + likeText(type, v) + '%')}`;
  }
}

// The SELECT of one page.
export function pageStatement({
  type,
  database,
  schema,
  table,
  filters = [],
  sort = null,
  offset = 0,
  size = 25,
}) {
  let sql = 'SELECT * FROM ' + tableName(type, { database, schema, table });
  const conditions = filters.map((f) => filterCondition(type, f)).filter(Boolean);
  if (conditions.length) sql += ' WHERE ' + conditions.join(' AND ');
  const ordered = !!(sort && sort.column);
  if (ordered)
    sql += ` ORDER BY ${quoteName(type, sort.column)} ${sort.direction === 'DESC' ? 'DESC' : 'ASC'}`;
  sql += ' ' + rowCapClauses(type, { rows: size, offset, ordered }).join(' ');
  return sql;
}

// Clicking a header: a new column sorts ascending, the sorted one turns
// ascending into descending and descending into no sort.
export function nextSort(sort, column) {
  if (!sort || sort.column !== column) return { column, direction: 'ASC' };
  if (sort.direction === 'ASC') return { column, direction: 'DESC' };
  return null;
}

// The page size from the setting "pageSize": an integer above 0, else the
// current size.
export function pageSizeFrom(setting, current = 25) {
  const n = Number.parseInt(String(setting ?? ''), 10);
  return Number.isInteger(n) && n > 0 && String(setting).trim() === String(n) ? n : current;
}

// The status line's parts: the page's rows and where it starts, then the key
// columns or the note that the table is read-only.
export function statusLine(t, { count, page, size, keys }) {
  const where = `${count} ${t('misc.rows')} (${t('misc.page')} ${page + 1}, ${t('misc.offset')} ${page * size})`;
  const key = keys.length ? `${t('dataview.pk')}: ${keys.join(', ')}` : t('misc.noPkReadOnly');
  return `${where} · ${key}`;
}

// "2 rows open", "1 row with changes".
export const rowsText = (n) => `${n} ${n === 1 ? 'row' : 'rows'}`;

// Runs fn once `ms` after the last call of soon(); now() runs it at once and
// forgets a pending run.
export function debounce(fn, ms = 200) {
  let timer = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    soon() {
      cancel();
      timer = setTimeout(() => {
        timer = null;
        fn();
      }, ms);
    },
    now() {
      cancel();
      fn();
    },
    cancel,
  };
}
