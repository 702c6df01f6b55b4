// Every SQL decision the page makes for a driver type, in one place: how a
// name is quoted, how a text value is written, how a statement caps its rows,
// how a table is named inside its schema or database, and which dialect the
// editor, the formatter and the CREATE text's highlighting speak; and the
// other facts in which servers differ for the page: the family a server
// belongs to, whether it is a document or key store, how "a.b" names a
// table, the table builder's type suggestions and referential actions, and
// what the connection form asks for. The back end's statements follow its
// own dialects (src/driver/dialect.cpp); the forms here read back the same
// on each server.
//
// No module of the page tests a driver type, quotes a name or writes a row
// cap itself: it asks this one (layout.test.js keeps it so). The CodeMirror language objects live in editor-language.js, so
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

// The order in which the connection form offers them.
const FORM_ORDER = [
  'mysql',
  'mariadb',
  'postgresql',
  'sqlite',
  'redis',
  'mongodb',
  'mssql',
  'oracle',
];

// The type assumed where a screen has no connection yet.
export const DEFAULT_TYPE = 'mysql';

// The largest row limit a screen accepts (the back end's cap of the rows it
// shows).
export const MAX_ROW_LIMIT = 1000000;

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

// ---- what the table builder offers

const MYSQL_TYPES =
  'INT TINYINT SMALLINT MEDIUMINT BIGINT FLOAT DOUBLE DECIMAL VARCHAR(255) CHAR(1) TEXT TINYTEXT MEDIUMTEXT LONGTEXT BLOB TINYBLOB MEDIUMBLOB LONGBLOB DATE DATETIME TIMESTAMP TIME YEAR BOOLEAN BIT ENUM() SET() JSON BINARY VARBINARY(255)'.split(
    ' ',
  );
const POSTGRES_TYPES = [
  'INTEGER',
  'SMALLINT',
  'BIGINT',
  'SERIAL',
  'BIGSERIAL',
  'NUMERIC',
  'REAL',
  'DOUBLE PRECISION',
  'MONEY',
  'VARCHAR(255)',
  'CHAR(1)',
  'TEXT',
  'BOOLEAN',
  'DATE',
  'TIMESTAMP',
  'TIMESTAMPTZ',
  'TIME',
  'TIMETZ',
  'INTERVAL',
  'UUID',
  'JSON',
  'JSONB',
  'XML',
  'BYTEA',
  'INET',
  'CIDR',
  'MACADDR',
  'POINT',
  'LINE',
  'CIRCLE',
  'BOX',
  'PATH',
  'POLYGON',
  'INT[]',
  'TEXT[]',
  'HSTORE',
  'TSQUERY',
  'TSVECTOR',
];
const SQLITE_TYPES =
  'INTEGER REAL TEXT BLOB NUMERIC INT TINYINT SMALLINT MEDIUMINT BIGINT FLOAT DOUBLE DECIMAL VARCHAR(255) CHAR(1) CLOB BOOLEAN DATE DATETIME'.split(
    ' ',
  );

// The referential actions a server accepts for a new foreign key, and the
// one a new key starts with. InnoDB refuses SET DEFAULT; SQL Server has no
// RESTRICT; Oracle has ON DELETE only (onUpdate null: no list).
const ALL_ACTIONS = ['RESTRICT', 'CASCADE', 'SET NULL', 'NO ACTION', 'SET DEFAULT'];
const MYSQL_ACTIONS = ['RESTRICT', 'CASCADE', 'SET NULL', 'NO ACTION'];
const MSSQL_ACTIONS = ['NO ACTION', 'CASCADE', 'SET NULL', 'SET DEFAULT'];
const ACTIONS = {
  all: { onDelete: ALL_ACTIONS, onUpdate: ALL_ACTIONS, initial: 'RESTRICT' },
  mysql: { onDelete: MYSQL_ACTIONS, onUpdate: MYSQL_ACTIONS, initial: 'RESTRICT' },
  mssql: { onDelete: MSSQL_ACTIONS, onUpdate: MSSQL_ACTIONS, initial: 'NO ACTION' },
  oracle: { onDelete: ['NO ACTION', 'CASCADE', 'SET NULL'], onUpdate: null, initial: 'NO ACTION' },
};

// ---- what the connection form asks for

// fields: the form's block, "file" (a database file), "keys" (a key store's
// host, password, database number and ACL user) or "server" (host, port,
// user, password, database). userHint and passwordHint: the placeholders of
// the user and password; service: the database field is the Oracle service
// name; tls: a TLS switch in the block; instance: SQL Server's instance
// name; advanced: the SSL and SSH section.
// set: fields a switch to the type writes; fill: fields it writes where they
// are empty; fillWithoutHost: fields it writes when the host is empty.
const SERVER_FORM = {
  fields: 'server',
  userHint: 'root',
  passwordHint: '',
  service: false,
  tls: false,
  instance: false,
  advanced: false,
  set: {},
  fill: {},
  fillWithoutHost: {},
};
const LOCAL = '127.0.0.1';
const OPTIONAL = '(optional)';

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
// family: the servers that share one server's ways ("mysql" for MySQL and
// MariaDB); store: "documents" or "keys" for a document or key store, null
// for an SQL server; dottedName: what "a.b" names in a query, "database"
// (table b of database a), "main" (SQLite: main.b is table b, any other a.b
// the whole name) or "schema" (the whole name, which the back end splits
// into schema and table); types: the table builder's type suggestions;
// actions: its referential actions; label: the connection form's name of
// the type; listLabel: the connection list's (the type itself when none);
// colour: the Nord colour number of the list's icon; port: the default
// port; form: the connection form's block.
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
  family: 'mysql',
  store: null,
  dottedName: 'database',
  types: MYSQL_TYPES,
  actions: ACTIONS.mysql,
  label: 'MySQL',
  listLabel: 'MySQL',
  colour: 8,
  port: 3306,
  form: { ...SERVER_FORM, advanced: true, fillWithoutHost: { host: LOCAL, username: 'root' } },
};

const DIALECTS = {
  mysql: MYSQL,
  mariadb: { ...MYSQL, label: 'MariaDB', listLabel: 'MariaDB', colour: 12 },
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
    family: 'postgresql',
    store: null,
    dottedName: 'schema',
    types: POSTGRES_TYPES,
    actions: ACTIONS.all,
    label: 'PostgreSQL',
    listLabel: 'PostgreSQL',
    colour: 9,
    port: 5432,
    form: MYSQL.form,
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
    family: 'sqlite',
    store: null,
    dottedName: 'main',
    types: SQLITE_TYPES,
    actions: ACTIONS.all,
    label: 'SQLite',
    listLabel: 'SQLite',
    colour: 7,
    port: 0,
    form: { ...SERVER_FORM, fields: 'file', set: { host: '', username: '', password: '' } },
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
    family: 'mssql',
    store: null,
    dottedName: 'schema',
    types: MYSQL_TYPES,
    actions: ACTIONS.mssql,
    label: 'SQL Server (MSSQL)',
    listLabel: null,
    colour: 10,
    port: 1433,
    form: {
      ...SERVER_FORM,
      userHint: 'sa',
      instance: true,
      fill: { host: LOCAL, username: 'sa' },
    },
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
    family: 'oracle',
    store: null,
    dottedName: 'schema',
    types: MYSQL_TYPES,
    actions: ACTIONS.oracle,
    label: 'Oracle',
    listLabel: null,
    colour: 13,
    port: 1521,
    form: {
      ...SERVER_FORM,
      userHint: 'system',
      service: true,
      fill: { host: LOCAL, username: 'system', database: 'XE' },
    },
  },
};

// MongoDB and Redis take commands and keys, not SQL; they, and any type the
// page does not know, get the page's default forms (those of MySQL) where a
// screen asks anyway, and the standard dialect in the editor.
const OTHER = {
  ...MYSQL,
  sql: false,
  literal: quotedText,
  like: null,
  editor: 'standard',
  dottedName: 'schema',
  listLabel: null,
  colour: null,
  form: SERVER_FORM,
};
DIALECTS.mongodb = {
  ...OTHER,
  family: 'mongodb',
  store: 'documents',
  label: 'MongoDB',
  listLabel: 'MongoDB',
  colour: 14,
  port: 27017,
  form: {
    ...SERVER_FORM,
    userHint: OPTIONAL,
    passwordHint: OPTIONAL,
    tls: true,
    set: { host: LOCAL, username: '', password: '' },
  },
};
DIALECTS.redis = {
  ...OTHER,
  family: 'redis',
  store: 'keys',
  label: 'Redis',
  listLabel: 'Redis',
  colour: 11,
  port: 6379,
  form: { ...SERVER_FORM, fields: 'keys', set: { host: LOCAL, username: '', database: '0' } },
};
// A type the page does not know: SQL in MySQL's forms, a family of its own.
const UNKNOWN = {
  ...OTHER,
  sql: true,
  family: null,
  label: null,
  port: 0,
  actions: ACTIONS.all,
  form: { ...SERVER_FORM, fillWithoutHost: MYSQL.form.fillWithoutHost },
};

const dialectOf = (type) =>
  Object.prototype.hasOwnProperty.call(DIALECTS, type) ? DIALECTS[type] : UNKNOWN;

// Whether the type's commands are SQL: false for MongoDB and Redis only.
export const speaksSql = (type) => dialectOf(type).sql;

// ---- the kind of server

// Whether the type is MySQL or MariaDB, which share engines and character
// sets, reset auto-increment, SHOW CREATE for routines and users at a host.
export const mysqlFamily = (type) => dialectOf(type).family === 'mysql';

// "documents" for a document store (MongoDB), "keys" for a key store
// (Redis), null for an SQL server.
export const storeKind = (type) => dialectOf(type).store;
export const isStore = (type) => storeKind(type) !== null;

// What a query's "a.b" names: "database", "main" or "schema" (see the
// records).
export const dottedName = (type) => dialectOf(type).dottedName;

// The table builder's type suggestions and referential actions.
export const typeSuggestions = (type) => dialectOf(type).types;
export const referentialActions = (type) => dialectOf(type).actions;

// ---- the connection form and list

// The types the connection form offers, in its order, as [value, label].
export const CONNECTION_TYPES = FORM_ORDER.map((t) => [t, dialectOf(t).label]);
// The type's default port (0 for a file).
export const defaultPort = (type) => dialectOf(type).port;
// The connection form's block for the type (see the records).
export const connectionForm = (type) => dialectOf(type).form;
// The connection list's label of a type: its name, or the type itself.
export const typeLabel = (type) => dialectOf(type).listLabel ?? String(type ?? '');
// The list's icon colour: the theme's Nord colour of the type, else muted.
export const typeColour = (type) => {
  const n = dialectOf(type).colour;
  return n ? `var(--n${n})` : 'var(--text-mute)';
};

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
