import { describe, it, expect } from 'vitest';
import {
  DRIVER_TYPES,
  speaksSql,
  quoteName,
  hasSchemas,
  schemaName,
  typedSchemaName,
  tableName,
  textLiteral,
  likeText,
  rowCapClauses,
  firstRowsQuery,
  collectionAddress,
  editorDialect,
  createTextDialect,
  formatterLanguage,
  mysqlFamily,
  storeKind,
  isStore,
  dottedName,
  typeSuggestions,
  referentialActions,
  typeLabel,
  typeColour,
  defaultPort,
  CONNECTION_TYPES,
  MAX_ROW_LIMIT,
} from './dialect.js';

// One row per driver type: what the page writes for it.
//   quote       the name a"b`c
//   literal     the text O'Brien\x, then a line break, then "y"
//   like        the typed LIKE text 50%_[\
//   table       table t of database shop in schema s; then with no schema
//   page        rows 25 after 50, unordered
//   first       the first 100 rows of t
//   editor      the editor's dialect, the formatter's language, the CREATE
//               text's highlighting
const CASES = [
  [
    'mysql',
    {
      sql: true,
      quote: '`a"b``c`',
      literal: "'O''Brien\\\\x\\ny'",
      like: '50%_[\\\\',
      schemas: false,
      table: ['`shop`.`t`', '`shop`.`t`'],
      page: ['LIMIT 25 OFFSET 50'],
      first: 'SELECT * FROM t LIMIT 100',
      editor: ['mysql', 'mysql', 'mysql'],
    },
  ],
  [
    'mariadb',
    {
      sql: true,
      quote: '`a"b``c`',
      literal: "'O''Brien\\\\x\\ny'",
      like: '50%_[\\\\',
      schemas: false,
      table: ['`shop`.`t`', '`shop`.`t`'],
      page: ['LIMIT 25 OFFSET 50'],
      first: 'SELECT * FROM t LIMIT 100',
      editor: ['mysql', 'mysql', 'standard'],
    },
  ],
  [
    'postgresql',
    {
      sql: true,
      quote: '"a""b`c"',
      literal: "E'O''Brien\\\\x\\ny'",
      like: '50%_[\\\\',
      schemas: true,
      table: ['"s"."t"', '"public"."t"'],
      page: ['LIMIT 25 OFFSET 50'],
      first: 'SELECT * FROM t LIMIT 100',
      editor: ['postgresql', 'postgresql', 'postgresql'],
    },
  ],
  [
    'sqlite',
    {
      sql: true,
      quote: '"a""b`c"',
      literal: "'O''Brien\\x'||char(10)||'y'",
      like: '50%_[\\',
      schemas: false,
      table: ['"t"', '"t"'],
      page: ['LIMIT 25 OFFSET 50'],
      first: 'SELECT * FROM t LIMIT 100',
      editor: ['sqlite', 'sqlite', 'sqlite'],
    },
  ],
  [
    'mssql',
    {
      sql: true,
      quote: '"a""b`c"',
      literal: "N'O''Brien\\x' + NCHAR(10) + N'y'",
      like: '50%_[[]\\',
      schemas: true,
      table: ['"shop"."s"."t"', '"shop"."dbo"."t"'],
      page: ['ORDER BY (SELECT NULL)', 'OFFSET 50 ROWS FETCH NEXT 25 ROWS ONLY'],
      first: 'SELECT TOP 100 * FROM t',
      editor: ['standard', 'mysql', 'standard'],
    },
  ],
  [
    'oracle',
    {
      sql: true,
      quote: '"a""b`c"',
      literal: "'O''Brien\\x' || CHR(10) || 'y'",
      like: '50%_[\\',
      schemas: true,
      table: ['"s"."t"', '"shop"."t"'],
      page: ['OFFSET 50 ROWS FETCH NEXT 25 ROWS ONLY'],
      first: 'SELECT * FROM t FETCH FIRST 100 ROWS ONLY',
      editor: ['standard', 'mysql', 'standard'],
    },
  ],
  [
    'mongodb',
    {
      sql: false,
      quote: '`a"b``c`',
      literal: "'O''Brien\\x\ny'",
      like: '50%_[\\',
      schemas: false,
      table: ['`shop`.`t`', '`shop`.`t`'],
      page: ['LIMIT 25 OFFSET 50'],
      first: 'SELECT * FROM t LIMIT 100',
      editor: ['standard', 'mysql', 'standard'],
    },
  ],
  [
    'redis',
    {
      sql: false,
      quote: '`a"b``c`',
      literal: "'O''Brien\\x\ny'",
      like: '50%_[\\',
      schemas: false,
      table: ['`shop`.`t`', '`shop`.`t`'],
      page: ['LIMIT 25 OFFSET 50'],
      first: 'SELECT * FROM t LIMIT 100',
      editor: ['standard', 'mysql', 'standard'],
    },
  ],
];

describe('the dialect of each driver type', () => {
  it('covers every driver type', () => {
    expect(CASES.map(([type]) => type)).toEqual(DRIVER_TYPES);
  });

  it.each(CASES)('%s', (type, want) => {
    const dialect = editorDialect(type);
    expect({
      sql: speaksSql(type),
      quote: quoteName(type, 'a"b`c'),
      literal: textLiteral(type, "O'Brien\\x\ny"),
      like: likeText(type, '50%_[\\'),
      schemas: hasSchemas(type),
      table: [
        tableName(type, { database: 'shop', schema: 's', table: 't' }),
        tableName(type, { database: 'shop', table: 't' }),
      ],
      page: rowCapClauses(type, { rows: 25, offset: 50 }),
      first: firstRowsQuery(type, 't', 100),
      editor: [dialect, formatterLanguage(dialect), createTextDialect(type)],
    }).toEqual(want);
  });

  it('a type it does not know gets the default forms and the standard editor', () => {
    expect(speaksSql('clickhouse')).toBe(true);
    expect(quoteName('clickhouse', 'a`b')).toBe('`a``b`');
    expect(textLiteral('clickhouse', "a'\\b")).toBe("'a''\\b'");
    expect(editorDialect(undefined)).toBe('standard');
    expect(quoteName('constructor', 'x')).toBe('`x`');
  });
});

describe('literals', () => {
  // The first cases are those of the back end's dialect test
  // (src/driver/dialect_test.cpp): the page writes each value as it does.
  it.each([
    ['mysql', 'a\\b\'c\0d\ne\rf\x1ag"', "'a\\\\b''c\\0d\\ne\\rf\\Zg\"'"],
    ['postgresql', "O'Brien \\", "'O''Brien \\'"],
    ['postgresql', "a\nb\\'", "E'a\\nb\\\\'''"],
    ['sqlite', 'a\n\rb\n', "'a'||char(10,13)||'b'||char(10)"],
    ['mssql', "it's\n", "N'it''s' + NCHAR(10)"],
    ['oracle', '\r\nx', "CHR(13) || CHR(10) || 'x'"],
    ['mysql', '', "''"],
    ['mysql', 'a\0b\rc\x1ad', "'a\\0b\\rc\\Zd'"],
    ['postgresql', 'C:\\temp', "'C:\\temp'"],
    ['postgresql', 'a\0b', "'ab'"],
    ['postgresql', 'a\r\nb\\', "E'a\\r\\nb\\\\'"],
    ['sqlite', '', "''"],
    ['sqlite', '\r\n', 'char(13,10)'],
    ['sqlite', "x\r\n'y'", "'x'||char(13,10)||'''y'''"],
    ['sqlite', 'a\0', "'a'||char(0)"],
    ['mssql', '', "N''"],
    ['mssql', 'Zoë', "N'Zoë'"],
    ['mssql', '\r\n', 'NCHAR(13) + NCHAR(10)'],
    ['oracle', 'a\n\nb', "'a' || CHR(10) || CHR(10) || 'b'"],
  ])('%s writes %j as %s', (type, value, want) => expect(textLiteral(type, value)).toBe(want));
});

describe('row caps', () => {
  it.each([
    // type, options, clauses
    ['mysql', { rows: 50 }, ['LIMIT 50']],
    ['sqlite', { rows: 5, offset: 0 }, ['LIMIT 5 OFFSET 0']],
    ['mssql', { rows: 5, offset: 10, ordered: true }, ['OFFSET 10 ROWS FETCH NEXT 5 ROWS ONLY']],
    ['mssql', { rows: 5 }, ['ORDER BY (SELECT NULL)', 'OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY']],
    ['oracle', { rows: 5 }, ['OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY']],
    [
      'oracle',
      { rows: 5, orderEveryFetch: true },
      ['ORDER BY (SELECT NULL)', 'OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY'],
    ],
    [
      'oracle',
      { rows: 5, ordered: true, orderEveryFetch: true },
      ['OFFSET 0 ROWS FETCH NEXT 5 ROWS ONLY'],
    ],
    ['postgresql', { rows: 5, orderEveryFetch: true }, ['LIMIT 5']],
  ])('%s %o', (type, options, want) => expect(rowCapClauses(type, options)).toEqual(want));
});

describe('names', () => {
  it.each([
    ['postgresql', { schema: 'sales', name: 'v' }, '"sales"."v"'],
    ['postgresql', { schema: '', name: 'we"ird' }, '"we""ird"'],
    ['mariadb', { name: 'v' }, '`v`'],
    ['mssql', { schema: 'dbo', name: 'a]b' }, '"dbo"."a]b"'],
  ])('%s names %o as %s', (type, record, want) => expect(schemaName(type, record)).toBe(want));

  it.each([
    // Bare where the server reads the bare name as that very name.
    ['postgresql', { schema: 'sales', name: 'orders' }, 'sales.orders'],
    ['postgresql', { schema: 'public', name: 'MixedCase' }, 'public."MixedCase"'],
    ['postgresql', { schema: 'Sales', name: 'x' }, '"Sales".x'],
    ['postgresql', { schema: '', name: 'order' }, '"order"'],
    ['postgresql', { schema: '', name: '2nd' }, '"2nd"'],
    ['postgresql', { schema: '', name: 'a b' }, '"a b"'],
    ['oracle', { schema: 'HR', name: 'EMP' }, 'HR.EMP'],
    ['oracle', { schema: 'HR', name: 'emp' }, 'HR."emp"'],
    ['mssql', { schema: 'dbo', name: 'MixedCase' }, 'dbo.MixedCase'],
    ['mysql', { name: 'MixedCase' }, 'MixedCase'],
    ['mysql', { name: 'we`ird' }, '`we``ird`'],
    ['sqlite', { name: 'Track' }, 'Track'],
  ])('%s types %o as %s', (type, record, want) => expect(typedSchemaName(type, record)).toBe(want));

  it('names a MySQL table without a database by itself', () => {
    expect(tableName('mysql', { database: '', table: 'we`ird' })).toBe('`we``ird`');
    expect(tableName('mysql', { database: 'sh`op', table: 'f' })).toBe('`sh``op`.`f`');
  });
});

describe('collection addresses', () => {
  it.each([
    ['users', 'db.users'],
    ['my.logs_2', 'db.my.logs_2'],
    ['_hidden', 'db._hidden'],
    ['a.b(c)', 'db.getCollection("a.b(c)")'],
    ['x.deleteMany({})', 'db.getCollection("x.deleteMany({})")'],
    ['say "hi"', 'db.getCollection("say \\"hi\\"")'],
    ['two\nlines', 'db.getCollection("two\\nlines")'],
    ['2024', 'db.getCollection("2024")'],
    ['', 'db.getCollection("")'],
    ['caf\u00e9', 'db.getCollection("caf\u00e9")'],
  ])('%j is %s', (name, want) => expect(collectionAddress(name)).toBe(want));
});

describe('the kind of each driver type', () => {
  // type → MySQL family, store, what "a.b" names, the builder's first
  // suggestion and number of them, the initial referential action and
  // whether ON UPDATE is offered, the list's label and colour, the port
  it.each([
    ['mysql', true, null, 'database', 'INT', 30, 'RESTRICT', true, 'MySQL', 'var(--n8)', 3306],
    ['mariadb', true, null, 'database', 'INT', 30, 'RESTRICT', true, 'MariaDB', 'var(--n12)', 3306],
    [
      'postgresql',
      false,
      null,
      'schema',
      'INTEGER',
      38,
      'RESTRICT',
      true,
      'PostgreSQL',
      'var(--n9)',
      5432,
    ],
    ['sqlite', false, null, 'main', 'INTEGER', 19, 'RESTRICT', true, 'SQLite', 'var(--n7)', 0],
    ['mssql', false, null, 'schema', 'INT', 30, 'NO ACTION', true, 'mssql', 'var(--n10)', 1433],
    ['oracle', false, null, 'schema', 'INT', 30, 'NO ACTION', false, 'oracle', 'var(--n13)', 1521],
    [
      'mongodb',
      false,
      'documents',
      'schema',
      'INT',
      30,
      'RESTRICT',
      true,
      'MongoDB',
      'var(--n14)',
      27017,
    ],
    ['redis', false, 'keys', 'schema', 'INT', 30, 'RESTRICT', true, 'Redis', 'var(--n11)', 6379],
    ['db2', false, null, 'schema', 'INT', 30, 'RESTRICT', true, 'db2', 'var(--text-mute)', 0],
  ])('%s', (type, family, store, dotted, first, count, initial, onUpdate, label, colour, port) => {
    expect({
      family: mysqlFamily(type),
      store: storeKind(type),
      isStore: isStore(type),
      dotted: dottedName(type),
      first: typeSuggestions(type)[0],
      count: typeSuggestions(type).length,
      initial: referentialActions(type).initial,
      onUpdate: referentialActions(type).onUpdate !== null,
      label: typeLabel(type),
      colour: typeColour(type),
      port: defaultPort(type),
    }).toEqual({
      family,
      store,
      isStore: store !== null,
      dotted,
      first,
      count,
      initial,
      onUpdate,
      label,
      colour,
      port,
    });
  });

  it('offers the connection types in the form order under their names', () => {
    expect(CONNECTION_TYPES.map(([, label]) => label)).toEqual([
      'MySQL',
      'MariaDB',
      'PostgreSQL',
      'SQLite',
      'Redis',
      'MongoDB',
      'SQL Server (MSSQL)',
      'Oracle',
    ]);
    expect(CONNECTION_TYPES.map(([t]) => t).sort()).toEqual([...DRIVER_TYPES].sort());
  });

  it('caps a row limit at the rows the back end shows', () => expect(MAX_ROW_LIMIT).toBe(1000000));
});
