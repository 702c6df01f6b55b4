// The structures the generator tests run on: an ordinary schema of three
// tables, and a hostile one whose names, defaults and comments try to break
// out of every literal.
const col = (name, type, more = {}) => ({
  name,
  type,
  nullable: false,
  primaryKey: false,
  autoIncrement: false,
  ...more,
});

export const ORDINARY_TABLES = ['order_items', 'audit_log', 'pairs'];
export const ORDINARY = {
  order_items: {
    columns: [
      col('id', 'int(10) unsigned', { primaryKey: true, autoIncrement: true }),
      col('order_id', 'bigint(20)'),
      col('price', 'decimal(10,2)', { defaultValue: '0' }),
      col('note', 'varchar(100)', { nullable: true, comment: "it's" }),
      col('status', "enum('Active','Closed')", { defaultValue: 'Active' }),
      col('created_at', 'timestamp', { defaultValue: 'CURRENT_TIMESTAMP' }),
    ],
    indexes: [
      { name: 'PRIMARY', columns: ['id'], unique: true },
      { name: 'idx_order', columns: ['order_id'], unique: false },
    ],
    foreignKeys: [
      {
        name: 'fk_order',
        column: 'order_id',
        referencedTable: 'orders',
        referencedColumn: 'id',
        onDelete: 'CASCADE',
      },
    ],
  },
  audit_log: {
    columns: [col('message', 'text', { nullable: true }), col('logged_on', 'datetime')],
    indexes: [],
    foreignKeys: [],
  },
  pairs: {
    columns: [
      col('a', 'int', { primaryKey: true }),
      col('b', 'character varying(40)', { primaryKey: true }),
    ],
    indexes: [{ name: 'pairs_ab', columns: ['a', 'b'], unique: true }],
    foreignKeys: [],
  },
};

export const PAYLOAD_TABLE = "x'); system('id'); //";
const BAD_DEFAULT = '\\\');system("id");//';
const BAD_COMMENT = '*/ " #{system(1)} ${system(2)} \' \\';
const BAD_COLUMN = 'note\nimport os';

export const HOSTILE_TABLES = [PAYLOAD_TABLE, '../../etc/x', 'a-b', 'a_b'];
export const HOSTILE = {
  [PAYLOAD_TABLE]: {
    columns: [
      col('id', 'bigint', { primaryKey: true, autoIncrement: true }),
      col(BAD_COLUMN, 'varchar(20)', {
        nullable: true,
        defaultValue: BAD_DEFAULT,
        comment: BAD_COMMENT,
      }),
      col("k'); system('id'); //", 'int', { defaultValue: BAD_DEFAULT }),
      col('flag', 'tinyint(1)', { defaultValue: BAD_DEFAULT }),
      col('when', 'timestamp', { defaultValue: BAD_DEFAULT, comment: 'line\r\nbreak */ # //' }),
      col('class', "enum('a','b\"); system(\"id\"); //')", { nullable: true }),
      col('2nd', 'varchar(foo)', { nullable: true }),
      col('odd', 'geometry', { nullable: true, defaultValue: '\u2028' }),
    ],
    indexes: [
      { name: "i'); system('id'); //", columns: [BAD_COLUMN], unique: false },
      { name: 'u"*/', columns: [BAD_COLUMN, 'flag'], unique: true },
    ],
    foreignKeys: [
      {
        name: "f'); system('id'); //",
        column: BAD_COLUMN,
        referencedTable: '../../etc/x',
        referencedColumn: "r'); system('id'); //",
        onDelete: "CASCADE'); system('id'); //",
        onUpdate: 'SET NULL',
      },
    ],
  },
  // A key of two columns, and a reference back that makes a ring of the two
  // tables, so that the ring's own file carries hostile names too.
  '../../etc/x': {
    columns: [
      col('id', 'int', { primaryKey: true }),
      col("p'); system('id'); //", 'int', { primaryKey: true }),
    ],
    indexes: [],
    foreignKeys: [
      {
        name: "g'); system('id'); //",
        column: "p'); system('id'); //",
        referencedTable: PAYLOAD_TABLE,
        referencedColumn: 'id',
        onDelete: "SET NULL'); system('id'); //",
      },
    ],
  },
  'a-b': { columns: [col('v', 'text', { nullable: true })], indexes: [], foreignKeys: [] },
  a_b: { columns: [col('v', 'text', { nullable: true })], indexes: [], foreignKeys: [] },
};

// The texts that must never be code in a generated file.
export const PAYLOADS = ['system(', 'import os', '*/'];

// Tables whose foreign keys ask for another creation order than the
// selection's: invoice lines reference invoices and codes, invoices an
// employee, and employees and departments reference each other (a ring);
// codes has a key that is not auto-increment.
export const RING_TABLES = ['invoice_lines', 'employees', 'departments', 'invoices', 'codes'];
const key = (name) => col(name, 'int', { primaryKey: true, autoIncrement: true });
const ref = (name, column, referencedTable, referencedColumn, more = {}) => ({
  name,
  column,
  referencedTable,
  referencedColumn,
  ...more,
});
export const RING = {
  invoice_lines: {
    columns: [key('id'), col('invoice_id', 'int'), col('code', 'varchar(10)')],
    indexes: [],
    foreignKeys: [
      ref('fk_line_invoice', 'invoice_id', 'invoices', 'id', { onDelete: 'CASCADE' }),
      ref('fk_line_code', 'code', 'codes', 'code'),
    ],
  },
  employees: {
    columns: [
      key('id'),
      col('dept_id', 'int', { nullable: true }),
      col('boss_id', 'int', { nullable: true }),
    ],
    indexes: [],
    foreignKeys: [
      ref('fk_employee_dept', 'dept_id', 'departments', 'id', { onDelete: 'SET NULL' }),
      ref('fk_employee_boss', 'boss_id', 'employees', 'id'),
    ],
  },
  departments: {
    columns: [key('id'), col('manager_id', 'int', { nullable: true })],
    indexes: [],
    foreignKeys: [ref('fk_department_manager', 'manager_id', 'employees', 'id')],
  },
  invoices: {
    columns: [key('id'), col('issued_by', 'int')],
    indexes: [],
    foreignKeys: [ref('fk_invoice_employee', 'issued_by', 'employees', 'id')],
  },
  codes: {
    columns: [col('code', 'varchar(10)', { primaryKey: true }), col('label', 'text')],
    indexes: [],
    foreignKeys: [],
  },
};
