// The SELECT statement of a builder model, in the connection's dialect.
import { operatorTakesValue } from './model.js';
import { DEFAULT_TYPE, quoteName, quotedText, rowCapClauses, schemaName } from '../sql/dialect.js';

// Quotes a name for driverType: double quotes for PostgreSQL, SQLite,
// SQL Server and Oracle, backquotes for every other type; the quote
// character inside the name is doubled.
export const quoteIdent = (name, driverType) => quoteName(driverType, name);

// Whether a condition is written: it names a card that exists and a column,
// and its operator takes no value or its value is not blank.
function usable(filter, cards) {
  if (!cards.has(filter.tableId) || !filter.column) return false;
  if (!operatorTakesValue(filter.operator)) return true;
  return String(filter.value ?? '').trim() !== '';
}

function condition(filter, ref) {
  switch (filter.operator) {
    case 'IS NULL':
      return `${ref} IS NULL`;
    case 'IS NOT NULL':
      return `${ref} IS NOT NULL`;
    case 'IN':
      return `${ref} IN (${filter.value})`;
    default:
      return `${ref} ${filter.operator} ${quotedText(String(filter.value).trim())}`;
  }
}

// The statement, one clause per line; '' when the model has no card.
export function generateSql(model, driverType = DEFAULT_TYPE) {
  const tables = model?.tables ?? [];
  if (tables.length === 0) return '';
  const q = (n) => quoteIdent(n, driverType);
  // A card's table inside its schema, so that it reads that table and no
  // same-named one of the search path.
  const table = (t) => schemaName(driverType, { schema: t.schema, name: t.tableName });
  const cards = new Map(tables.map((t) => [t.id, t]));
  const joins = model.joins ?? [];
  const clauses = [];

  const selected = [];
  for (const t of tables) for (const c of t.selectedColumns) selected.push(`${q(t.alias)}.${q(c)}`);
  clauses.push(
    selected.length === 0 ? 'SELECT *' : 'SELECT\n' + selected.map((s) => '  ' + s).join(',\n'),
  );

  const targets = new Set(joins.map((j) => j.toTableId));
  const base = tables.find((t) => !targets.has(t.id)) ?? tables[0];
  clauses.push(`FROM ${table(base)} AS ${q(base.alias)}`);

  // Each join names a card not yet in the statement. A join whose first card
  // is already in the statement goes first, so that a chain of cards (a
  // track joined to its album, the album to its artist) never refers to an
  // alias before the statement has named it; the others follow in order.
  const inStatement = new Set([base.id]);
  const pending = joins.filter((j) => cards.has(j.fromTableId) && cards.has(j.toTableId));
  for (;;) {
    const open = pending.filter((j) => !inStatement.has(j.toTableId));
    if (open.length === 0) break;
    const j = open.find((x) => inStatement.has(x.fromTableId)) ?? open[0];
    pending.splice(pending.indexOf(j), 1);
    const from = cards.get(j.fromTableId);
    const to = cards.get(j.toTableId);
    clauses.push(
      `${j.joinType} JOIN ${table(to)} AS ${q(to.alias)}\n` +
        `  ON ${q(from.alias)}.${q(j.fromColumn)} = ${q(to.alias)}.${q(j.toColumn)}`,
    );
    inStatement.add(to.id);
  }

  const filters = (model.filters ?? []).filter((f) => usable(f, cards));
  if (filters.length > 0) {
    const parts = filters.map((f, i) => {
      const t = cards.get(f.tableId);
      const text = condition(f, `${q(t.alias)}.${q(f.column)}`);
      return i === 0 ? text : `${f.logic} ${text}`;
    });
    clauses.push('WHERE ' + parts.join('\n  '));
  }

  const order = (model.orderBy ?? [])
    .map((o) => {
      const t = cards.get(o.tableId);
      return t && o.column
        ? `${q(t.alias)}.${q(o.column)} ${o.direction === 'DESC' ? 'DESC' : 'ASC'}`
        : null;
    })
    .filter(Boolean);
  if (order.length > 0) clauses.push('ORDER BY ' + order.join(', '));

  const limit = Number(model.limit);
  // SQL Server and Oracle cap with OFFSET … FETCH, which the builder always
  // writes after an ORDER BY.
  if (Number.isFinite(limit) && limit > 0)
    clauses.push(
      ...rowCapClauses(driverType, {
        rows: limit,
        ordered: order.length > 0,
        orderEveryFetch: true,
      }),
    );
  return clauses.join('\n');
}
