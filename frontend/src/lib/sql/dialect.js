// Every SQL decision the page makes for a driver type, in one place: how a
// name is quoted, how a text value is written, how a statement caps its rows,
// how a table is named inside its schema or database, and which dialect the
// editor, the formatter and the CREATE text's highlighting speak. The
// back end's statements follow its own dialects (src/driver/dialect.cpp);
// the forms here read back the same on each server.
//
// No module of the page quotes a name or writes a row cap itself: it asks
// this one. The CodeMirror language objects live in editor-language.js, so
// that the sidebar, which names tables too, does not load the editor.
import { isKeyword } from './words.js';

// The driver types the program knows.
export const DRIVER_TYPES = [
  'mysql',
  'mariadb',
  'postgresql',
  'sqlite',
  'mssql',
  'oracle',
  'mongodb',
  'redis',
];

// The type assumed where a screen has no connection yet.
export const DEFAULT_TYPE = 'mysql';

// ---- text values

// A text value in the standard form: single quotes, each one inside doubled.
export const quotedText = (value) => "'" + String(value ?? '').replaceAll("'", "''") + "'";

// MySQL and MariaDB: quotes doubled, which reads the same in every SQL mode;
// backslashes and the characters that would break a line written as escapes,
// as the default mode reads a backslash in a literal as one.
const MYSQL_ESCAPES = {
  "'": "''",
  '\\': '\\\\',
  '\0': '\\0',
  '\n': '\\n',
  '\r': '\\r',
  '\x1a': '\\Z',
};
function mysqlLiteral(value) {
  return "'" + String(value).replace(/['\\\0\n\r\x1a]/g, (c) => MYSQL_ESCAPES[c]) + "'";
}

// PostgreSQL: a text holding a line break is an escape string (E'…\n…'),
// whose backslashes are doubled; any other text is a plain literal, where a
// backslash is itself. Its text holds no NUL: one is left out.
function postgresLiteral(value) {
  const v = String(value).replaceAll('\0', '');
  if (!/[\n\r]/.test(v)) return quotedText(v);
  const escaped = v.replace(
    /['\\\n\r]/g,
    (c) => ({ "'": "''", '\\': '\\\\', '\n': '\\n', '\r': '\\r' })[c],
  );
  return "E'" + escaped + "'";
}

// The servers whose literals know no escapes: quoted runs with single quotes
// doubled, each run of line feeds, carriage returns and NULs written with the
// server's character function, joined by its concatenation operator. With
// severalCodes one call takes a whole run (SQLite's char(13,10)).
function plainLiterals(open, concat, charFn, severalCodes) {
  return (value) => {
    const v = String(value);
    if (v === '') return open + "'";
    const parts = v.match(/[\n\r\0]+|[^\n\r\0]+/g);
    return parts
      .map((part) => {
        if (!/^[\n\r\0]/.test(part)) return open + part.replaceAll("'", "''") + "'";
        const codes = [...part].map((c) => c.charCodeAt(0));
        return severalCodes
          ? `${charFn}${codes.join(',')})`
          : codes.map((c) => `${charFn}${c})`).join(concat);
      })
      .join(concat);
  };
}

// ---- the dialects

// like: how a LIKE pattern's typed text keeps every character but "%" and
// "_" matching itself: "backslash" where the server reads a backslash as the
// pattern's escape (it is doubled), "bracket" where "[" opens a set (SQL
// Server: written "[[]"), null where nothing needs it.
// cap: "limit" (LIMIT n OFFSET m) or "fetch" (OFFSET m ROWS FETCH NEXT n ROWS
// ONLY); fetchNeedsOrder: the server reads OFFSET only after an ORDER BY (SQL
// Server); firstRows: the form of a query of the first rows, "limit",
// "top" (SELECT TOP n) or "fetch" (FETCH FIRST n ROWS ONLY).
// folds: how the server reads a name written without quotes: "lower"
// (PostgreSQL) or "upper" (Oracle) case, or null where it keeps the name as
// written.
// table: how a statement names a table of a database and schema.
// editor: the editor's dialect ("mysql", "postgresql", "sqlite" or
// "standard").
const MYSQL = {
  sql: true,
  quote: '`',
  literal: mysqlLiteral,
  like: 'backslash',
  cap: 'limit',
  firstRows: 'limit',
  schemas: false,
  folds: null,
  table: ({ database, table }, q) => (database ? `${q(database)}.${q(table)}` : q(table)),
  editor: 'mysql',
};

const DIALECTS = {
  mysql: MYSQL,
  mariadb: MYSQL,
  postgresql: {
    sql: true,
    quote: '"',
    literal: postgresLiteral,
    like: 'backslash',
    cap: 'limit',
    firstRows: 'limit',
    schemas: true,
    folds: 'lower',
    table: ({ schema, table }, q) => `${q(schema || 'public')}.${q(table)}`,
    editor: 'postgresql',
  },
  sqlite: {
    sql: true,
    quote: '"',
    literal: plainLiterals("'", '||', 'char(', true),
    like: null,
    cap: 'limit',
    firstRows: 'limit',
    schemas: false,
    folds: null,
    table: ({ table }, q) => q(table),
    editor: 'sqlite',
  },
  // SQL Server reads double quotes as a name's quotes too (QUOTED_IDENTIFIER,
  // which every client library turns on); the back end writes brackets.
  mssql: {
    sql: true,
    quote: '"',
    literal: plainLiterals("N'", ' + ', 'NCHAR(', false),
    like: 'bracket',
    cap: 'fetch',
    fetchNeedsOrder: true,
    firstRows: 'top',
    schemas: true,
    folds: null,
    table: ({ database, schema, table }, q) => `${q(database)}.${q(schema || 'dbo')}.${q(table)}`,
    editor: 'standard',
  },
  // A user's schema is the database the page browses.
  oracle: {
    sql: true,
    quote: '"',
    literal: plainLiterals("'", ' || ', 'CHR(', false),
    like: null,
    cap: 'fetch',
    fetchNeedsOrder: false,
    firstRows: 'fetch',
    schemas: true,
    folds: 'upper',
    table: ({ database, schema, table }, q) => `${q(schema || database)}.${q(table)}`,
    editor: 'standard',
  },
};

// MongoDB and Redis take commands and keys, not SQL; they, and any type the
// page does not know, get the page's default forms (those of MySQL) where a
// screen asks anyway, and the standard dialect in the editor.
const OTHER = { ...MYSQL, sql: false, literal: quotedText, like: null, editor: 'standard' };
const UNKNOWN = { ...OTHER, sql: true };
DIALECTS.mongodb = OTHER;
DIALECTS.redis = OTHER;

const dialectOf = (type) =>
  Object.prototype.hasOwnProperty.call(DIALECTS, type) ? DIALECTS[type] : UNKNOWN;

// Whether the type's commands are SQL: false for MongoDB and Redis only.
export const speaksSql = (type) => dialectOf(type).sql;

// ---- names

// How the MongoDB shell-style calls address a collection, the rule the
// driver's parser reads: db.<name> for a name of letters, digits, "_" and "."
// that starts with a letter or "_", else db.getCollection(<JSON string>), so
// that no name (a.b(c), x.deleteMany({}), quotes, line feeds) becomes a call.
export function collectionAddress(name) {
  const text = String(name ?? '');
  return /^[A-Za-z_][A-Za-z0-9_.]*$/.test(text)
    ? 'db.' + text
    : 'db.getCollection(' + JSON.stringify(text) + ')';
}

// name between two q characters, each q inside doubled.
export function quoteWith(name, q) {
  return q + String(name ?? '').replaceAll(q, q + q) + q;
}

// The quote character of names: double quotes for PostgreSQL, SQLite, SQL
// Server and Oracle, backquotes for every other type.
export const quoteChar = (type) => dialectOf(type).quote;

// A name quoted for the type.
export const quoteName = (type, name) => quoteWith(name, quoteChar(type));

// A name quoted for one of the editor's dialects: backquotes for "mysql",
// double quotes for the others.
export const quoteForEditorDialect = (dialect, name) =>
  quoteWith(name, dialect === 'mysql' ? '`' : '"');

// Whether the type's tables sit in schemas, so that a call's "schema.table"
// names the schema first (the back end splits such names at the first ".").
export const hasSchemas = (type) => dialectOf(type).schemas;

// A name as a user types it: bare where the server reads it bare as that
// very name (letters, digits and "_", not starting with a digit, not an SQL
// keyword, in the letter case the server folds to), else quoted.
export function typedName(type, name) {
  const n = String(name ?? '');
  const folds = dialectOf(type).folds;
  const plain =
    /^[A-Za-z_][A-Za-z0-9_]*$/.test(n) &&
    !isKeyword(n) &&
    (folds === 'lower' ? n === n.toLowerCase() : folds === 'upper' ? n === n.toUpperCase() : true);
  return plain ? n : quoteName(type, n);
}

// The same for an object inside its schema: schema.name, or name when it has
// no schema.
export const typedSchemaName = (type, { schema, name }) =>
  (schema ? typedName(type, schema) + '.' : '') + typedName(type, name);

// An object quoted inside its schema: "schema"."name", or "name" when it has
// no schema.
export const schemaName = (type, { schema, name }) =>
  (schema ? quoteName(type, schema) + '.' : '') + quoteName(type, name);

// The table as a statement names it: SQLite the table; PostgreSQL schema
// ("public" when none) and table; SQL Server database, schema ("dbo" when
// none) and table; Oracle schema (the database when none) and table; MySQL,
// MariaDB and the others database and table (the table alone without a
// database).
export function tableName(type, { database = '', schema = '', table }) {
  return dialectOf(type).table({ database, schema, table }, (n) => quoteName(type, n));
}

// ---- values

// A text value as a literal of the type, as the back end's dialect writes it.
export const textLiteral = (type, value) => dialectOf(type).literal(String(value ?? ''));

// The typed text of a LIKE pattern, so that every character matches itself
// but "%" and "_", which stay wildcards.
export function likeText(type, value) {
  const v = String(value ?? '');
  switch (dialectOf(type).like) {
    case 'backslash':
      return v.replaceAll('\\', '\\\\');
    case 'bracket':
      return v.replaceAll('[', '[[]');
    default:
      return v;
  }
}

// ---- row caps

// The clauses that end a statement so that it returns `rows` rows, after
// `offset` rows when an offset is given: "LIMIT n" or "LIMIT n OFFSET m";
// "OFFSET m ROWS FETCH NEXT n ROWS ONLY" on SQL Server and Oracle, after
// "ORDER BY (SELECT NULL)" when the statement has no ORDER BY (`ordered`)
// and the server needs one (SQL Server) or `orderEveryFetch` asks for it.
export function rowCapClauses(
  type,
  { rows, offset = null, ordered = false, orderEveryFetch = false },
) {
  const d = dialectOf(type);
  if (d.cap !== 'fetch')
    return [offset === null ? `LIMIT ${rows}` : `LIMIT ${rows} OFFSET ${offset}`];
  const out = [];
  if (!ordered && (d.fetchNeedsOrder || orderEveryFetch)) out.push('ORDER BY (SELECT NULL)');
  out.push(`OFFSET ${offset ?? 0} ROWS FETCH NEXT ${rows} ROWS ONLY`);
  return out;
}

// The query of the first `rows` rows of a table or view named `from` (as the
// caller writes it): SELECT TOP n on SQL Server, FETCH FIRST n ROWS ONLY on
// Oracle, LIMIT n on every other type.
export function firstRowsQuery(type, from, rows = 100) {
  switch (dialectOf(type).firstRows) {
    case 'top':
      return `SELECT TOP ${rows} * FROM ${from}`;
    case 'fetch':
      return `SELECT * FROM ${from} FETCH FIRST ${rows} ROWS ONLY`;
    default:
      return `SELECT * FROM ${from} LIMIT ${rows}`;
  }
}

// ---- the editor's dialects

// The editor's dialect for a type: "mysql" for MySQL and MariaDB,
// "postgresql", "sqlite", and "standard" for every other type.
export const editorDialect = (type) => dialectOf(type).editor;

// The CREATE text's highlighting: the type's own dialect where the editor
// has one by that name (MySQL, PostgreSQL, SQLite), standard SQL for every
// other type, MariaDB included.
export const createTextDialect = (type) =>
  ['mysql', 'postgresql', 'sqlite'].includes(type) ? type : 'standard';

// The CodeMirror language of an editor's dialect, by name: MySQL, PostgreSQL
// and SQLite by name, standard SQL for every other dialect.
export function editorLanguageName(dialect) {
  switch (dialect) {
    case 'mysql':
      return 'MySQL';
    case 'postgresql':
      return 'PostgreSQL';
    case 'sqlite':
      return 'SQLite';
    default:
      return 'StandardSQL';
  }
}

// The formatter's language: PostgreSQL and SQLite by name, MySQL for the rest.
export function formatterLanguage(dialect) {
  if (dialect === 'postgresql') return 'postgresql';
  if (dialect === 'sqlite') return 'sqlite';
  return 'mysql';
}
