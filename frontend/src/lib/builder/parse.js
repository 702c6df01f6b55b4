// Reading a SELECT statement back into builder cards, joins and conditions.
// The reading is deliberately simple: it understands the statements the
// builder writes and the plain hand-written ones like them, and drops what it
// does not understand. Keywords, commas, AND and OR inside quotes or
// parentheses are not taken as clause or list boundaries.
import { cardFromStructure, cardTableName, newId, CARD_STEP, CARD_X, CARD_Y } from './model.js';

// One part of a name: quoted with backquotes, double quotes or brackets, or bare.
const PART = '(?:`(?:[^`]|``)*`|"(?:[^"]|"")*"|\\[[^\\]]*\\]|[^\\s.,()\'"`\\[\\]=<>!;]+)';
const REF = `${PART}(?:\\.${PART})?`;
const NAME = `${PART}(?:\\.${PART})*`;

// For each position of text, whether it stands outside quotes and parentheses.
function topLevelMask(text) {
  const mask = new Array(text.length).fill(false);
  let depth = 0;
  let quote = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote) {
        // A doubled quote character stays inside the quoted text.
        if (quote !== ']' && text[i + 1] === quote) {
          i++;
          continue;
        }
        quote = null;
      }
      continue;
    }
    if (c === "'" || c === '"' || c === '`') {
      quote = c;
      continue;
    }
    if (c === '[') {
      quote = ']';
      continue;
    }
    if (c === '(') {
      depth++;
      continue;
    }
    if (c === ')') {
      depth = Math.max(0, depth - 1);
      continue;
    }
    mask[i] = depth === 0;
  }
  return mask;
}

// Splits text at each top-level match of re (global), trimming the pieces.
function splitTopLevel(text, re, accept = () => true) {
  const mask = topLevelMask(text);
  const pieces = [];
  let start = 0;
  for (const m of text.matchAll(re)) {
    if (!mask[m.index] || !accept(m, text)) continue;
    pieces.push({ text: text.slice(start, m.index).trim(), sep: m[0] });
    start = m.index + m[0].length;
  }
  pieces.push({ text: text.slice(start).trim(), sep: null });
  return pieces;
}

// Removes the quotes around one part of a name.
function unquote(part) {
  const p = part.trim();
  if (p.length >= 2) {
    const a = p[0];
    const z = p[p.length - 1];
    if (a === '`' && z === '`') return p.slice(1, -1).replace(/``/g, '`');
    if (a === '"' && z === '"') return p.slice(1, -1).replace(/""/g, '"');
    if (a === '[' && z === ']') return p.slice(1, -1);
  }
  return p;
}

// The parts of a dotted name, unquoted.
function nameParts(text) {
  return [...text.matchAll(new RegExp(PART, 'g'))].map((m) => unquote(m[0]));
}

// A reference "t.c" or "c" as { table, column }.
function reference(text) {
  const parts = nameParts(text);
  return parts.length === 2
    ? { table: parts[0], column: parts[1] }
    : { table: null, column: parts[0] };
}

const CLAUSE = new RegExp(
  '\\b(SELECT|FROM|(?:(?:INNER|LEFT(?: OUTER)?|RIGHT(?: OUTER)?|FULL(?: OUTER)?|CROSS) )?JOIN|WHERE|GROUP BY|HAVING|ORDER BY|LIMIT|OFFSET \\d+ ROWS FETCH NEXT)\\b',
  'gi',
);

// The clauses of text in order, each { keyword (upper case, one blank between
// words), body }.
function clauses(text) {
  const mask = topLevelMask(text);
  const found = [...text.matchAll(CLAUSE)].filter((m) => mask[m.index]);
  return found.map((m, i) => {
    const end = i + 1 < found.length ? found[i + 1].index : text.length;
    let body = text.slice(m.index + m[0].length, end).trim();
    if (body.endsWith(';')) body = body.slice(0, -1).trim();
    return { keyword: m[0].toUpperCase(), body };
  });
}

const SELECT_ALIAS = new RegExp(`\\s+AS\\s+${PART}$`, 'i');
const STAR = /^\*$/;
const TABLE_STAR = new RegExp(`^(${PART})\\.\\*$`);
const TABLE_COLUMN = new RegExp(`^(${PART})\\.(${PART})$`);
const COLUMN = new RegExp(`^(${PART})$`);

function selectItems(body) {
  const list = body.replace(/^DISTINCT\s+/i, '');
  const items = [];
  for (const { text } of splitTopLevel(list, /,/g)) {
    const item = text.replace(SELECT_ALIAS, '').trim();
    let m;
    if (STAR.test(item)) items.push({ table: null, column: '*' });
    else if ((m = TABLE_STAR.exec(item))) items.push({ table: unquote(m[1]), column: '*' });
    else if ((m = TABLE_COLUMN.exec(item)))
      items.push({ table: unquote(m[1]), column: unquote(m[2]) });
    else if ((m = COLUMN.exec(item))) items.push({ table: null, column: unquote(m[1]) });
  }
  return items;
}

const TABLE_ITEM = new RegExp(`^(${NAME})(?:\\s+(?:AS\\s+)?(${PART}))?$`, 'i');

// "[schema.]name [AS] [alias]" as { name, schema, alias }, or null: the
// table's own name, the part before it ('' when there is none; of
// database.schema.table the schema) and the alias, which defaults to the
// table's own name as SQL exposes it.
function tableItem(text) {
  const m = TABLE_ITEM.exec(text.trim());
  if (!m) return null;
  const parts = nameParts(m[1]);
  const name = parts[parts.length - 1];
  const schema = parts.length > 1 ? parts[parts.length - 2] : '';
  return { name, schema, alias: m[2] ? unquote(m[2]) : name };
}

const JOIN_CONDITION = new RegExp(`^(${REF})\\s*=\\s*(${REF})$`);

function joinClause(keyword, body) {
  if (keyword.startsWith('CROSS')) return null;
  const type = ['LEFT', 'RIGHT', 'FULL'].find((t) => keyword.startsWith(t)) ?? 'INNER';
  const [head, ...rest] = splitTopLevel(body, /\s+ON\s+/gi);
  const table = tableItem(head.text);
  if (!table) return null;
  const on = rest.map((r) => r.text).join(' ON ');
  const pairs = [];
  if (on) {
    for (const { text } of splitTopLevel(on, /\s+AND\s+/gi)) {
      const m = JOIN_CONDITION.exec(text);
      if (m) pairs.push({ left: reference(m[1]), right: reference(m[2]) });
    }
  }
  return { type, table, pairs };
}

// Removes parentheses that enclose the whole text.
function stripParens(text) {
  let s = text.trim();
  while (s.startsWith('(') && s.endsWith(')') && closingOfFirst(s) === s.length - 1)
    s = s.slice(1, -1).trim();
  return s;
}

// Where the parenthesis opening s closes, outside quotes; -1 when it does not.
function closingOfFirst(s) {
  let depth = 0;
  let quote = null;
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (quote) {
      if (c === quote) quote = null;
      continue;
    }
    if (c === "'" || c === '"' || c === '`') quote = c;
    else if (c === '(') depth++;
    else if (c === ')' && --depth === 0) return i;
  }
  return -1;
}

function unwrapValue(text) {
  const v = text.trim();
  if (v.length >= 2 && ((v[0] === "'" && v.endsWith("'")) || (v[0] === '"' && v.endsWith('"')))) {
    return v.slice(1, -1).replace(/''/g, "'");
  }
  return v;
}

// A value: one quoted string, or one run of characters without blanks (so a
// grouped "a = 1 OR b = 2" is not read as the value "1 OR b = 2").
const VALUE = `(?:'(?:[^']|'')*'|"(?:[^"]|"")*"|[^\\s'"]+)`;
const IS_NULL = new RegExp(`^(${REF})\\s+IS\\s+NULL$`, 'i');
const IS_NOT_NULL = new RegExp(`^(${REF})\\s+IS\\s+NOT\\s+NULL$`, 'i');
const NOT_LIKE = new RegExp(`^(${REF})\\s+NOT\\s+LIKE\\s+(${VALUE})$`, 'i');
const LIKE = new RegExp(`^(${REF})\\s+LIKE\\s+(${VALUE})$`, 'i');
const IN_LIST = new RegExp(`^(${REF})\\s+IN\\s*\\((.*)\\)$`, 'i');
const COMPARE = new RegExp(`^(${REF})\\s*(!=|<>|>=|<=|>|<|=)\\s*(${VALUE})$`);

function whereCondition(text) {
  const s = stripParens(text);
  let m;
  if ((m = IS_NULL.exec(s))) return { ref: reference(m[1]), operator: 'IS NULL', value: '' };
  if ((m = IS_NOT_NULL.exec(s)))
    return { ref: reference(m[1]), operator: 'IS NOT NULL', value: '' };
  if ((m = NOT_LIKE.exec(s)))
    return { ref: reference(m[1]), operator: 'NOT LIKE', value: unwrapValue(m[2]) };
  if ((m = LIKE.exec(s)))
    return { ref: reference(m[1]), operator: 'LIKE', value: unwrapValue(m[2]) };
  if ((m = IN_LIST.exec(s))) return { ref: reference(m[1]), operator: 'IN', value: m[2].trim() };
  if ((m = COMPARE.exec(s))) {
    return {
      ref: reference(m[1]),
      operator: m[2] === '<>' ? '!=' : m[2],
      value: unwrapValue(m[3]),
    };
  }
  return null;
}

// Conditions of a WHERE body, split at AND and OR that stand outside quotes
// and parentheses and follow white space or begin the body.
function whereConditions(body) {
  const pieces = splitTopLevel(
    body,
    /\b(AND|OR)\b/gi,
    (m, text) => m.index === 0 || /\s/.test(text[m.index - 1]),
  );
  const out = [];
  let logic = 'AND';
  for (const piece of pieces) {
    if (piece.text) {
      const c = whereCondition(piece.text);
      if (c) out.push({ ...c, logic });
    }
    if (piece.sep) logic = piece.sep.toUpperCase();
  }
  return out;
}

// The parts of a SELECT statement the builder can show, or null when the text
// does not begin with SELECT: { tables: [{ name, schema, alias }], columns: [{ table,
// column }], joins: [{ type, table, pairs }], conditions: [{ ref, operator,
// value, logic }] }.
export function parseSelect(sql) {
  const text = String(sql ?? '')
    .replace(/\s+/g, ' ')
    .trim();
  if (!/^SELECT\b/i.test(text)) return null;
  const found = clauses(text);
  const body = (kw) => found.find((c) => c.keyword === kw)?.body ?? null;
  const select = body('SELECT');
  const from = body('FROM');
  const where = body('WHERE');
  const tables = [];
  if (from) {
    for (const { text: item } of splitTopLevel(from, /,/g)) {
      const t = tableItem(item);
      if (t) tables.push({ ...t, join: null });
    }
  }
  const joins = [];
  for (const c of found) {
    if (!c.keyword.endsWith('JOIN')) continue;
    const j = joinClause(c.keyword, c.body);
    if (!j) continue;
    joins.push(j);
    tables.push({ ...j.table, join: j });
  }
  return {
    tables: tables.map(({ name, schema, alias }) => ({ name, schema, alias })),
    columns: select ? selectItems(select) : [],
    joins,
    conditions: where ? whereConditions(where) : [],
    joinOf: tables.map((t) => t.join),
  };
}

const same = (a, b) => String(a).toLowerCase() === String(b).toLowerCase();

// Reads sql into builder parts: { tables, joins, filters, aliasCounter }, or
// null when nothing was read. fetchStructure(name) gives a table's
// TableStructure by the name a call carries; a table whose structure cannot
// be read is skipped. With `schemas` (the server keeps tables in schemas) a
// table named with its schema becomes a card of that schema; without, the
// dotted name is the table's name as written.
export async function readStatement(sql, fetchStructure, { schemas = true } = {}) {
  const parsed = parseSelect(sql);
  if (!parsed || parsed.tables.length === 0) return null;

  const cards = [];
  const cardOf = [];
  for (const t of parsed.tables) {
    const name = schemas || !t.schema ? t.name : `${t.schema}.${t.name}`;
    const schema = schemas ? t.schema : '';
    let structure = null;
    try {
      structure = await fetchStructure(cardTableName({ tableName: name, schema }));
    } catch {
      structure = null;
    }
    if (!structure) {
      cardOf.push(null);
      continue;
    }
    const card = cardFromStructure(
      name,
      t.alias,
      structure,
      CARD_X + CARD_STEP * cards.length,
      CARD_Y,
      schema,
    );
    card.selectedColumns = [];
    cards.push(card);
    cardOf.push(card);
  }
  if (cards.length === 0) return null;

  const byRef = (name) =>
    name == null
      ? null
      : (cards.find((c) => same(c.alias, name)) ??
        cards.find((c) => same(c.tableName, name)) ??
        null);
  const columnOf = (card, name) => card.allColumns.find((c) => same(c.name, name))?.name ?? null;
  const select = (card, name) => {
    if (!card.selectedColumns.includes(name)) card.selectedColumns.push(name);
  };

  for (const item of parsed.columns) {
    if (item.table === null && item.column === '*') {
      for (const card of cards) for (const c of card.allColumns) select(card, c.name);
    } else if (item.table !== null) {
      const card = byRef(item.table);
      if (!card) continue;
      if (item.column === '*') for (const c of card.allColumns) select(card, c.name);
      else {
        const name = columnOf(card, item.column);
        if (name) select(card, name);
      }
    } else {
      const card = cards.find((c) => columnOf(c, item.column));
      if (card) select(card, columnOf(card, item.column));
    }
  }

  // A join runs towards the card of its JOIN clause, so that the statement
  // written again keeps which table is joined (and so what LEFT and RIGHT
  // mean), whichever side of "=" that table stood on.
  const joins = [];
  parsed.tables.forEach((t, i) => {
    const j = parsed.joinOf[i];
    if (!j) return;
    const joined = cardOf[i];
    for (const pair of j.pairs) {
      let from = byRef(pair.left.table);
      let to = byRef(pair.right.table);
      if (!from || !to) continue;
      let fromColumn = columnOf(from, pair.left.column) ?? pair.left.column;
      let toColumn = columnOf(to, pair.right.column) ?? pair.right.column;
      if (joined && from === joined && to !== joined) {
        [from, to] = [to, from];
        [fromColumn, toColumn] = [toColumn, fromColumn];
      }
      joins.push({
        id: newId('j-'),
        fromTableId: from.id,
        fromColumn,
        toTableId: to.id,
        toColumn,
        joinType: j.type,
      });
    }
  });

  const filters = [];
  for (const c of parsed.conditions) {
    let card;
    let column;
    if (c.ref.table !== null) {
      card = byRef(c.ref.table);
      column = card ? (columnOf(card, c.ref.column) ?? c.ref.column) : null;
    } else {
      card = cards.find((k) => columnOf(k, c.ref.column));
      column = card ? columnOf(card, c.ref.column) : null;
    }
    if (!card || !column) continue;
    filters.push({
      id: newId('f-'),
      tableId: card.id,
      column,
      operator: c.operator,
      value: c.value,
      logic: c.logic,
    });
  }

  return { tables: cards, joins, filters, aliasCounter: cards.length };
}
