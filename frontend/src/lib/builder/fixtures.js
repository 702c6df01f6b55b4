// Table structures for the builder's tests, as GetTableStructure returns them.
const col = (name, type, primaryKey = false, nullable = !primaryKey) => ({
  name,
  type,
  primaryKey,
  nullable,
  autoIncrement: false,
});
const fk = (column, referencedTable, referencedColumn) => ({
  name: `fk_${column}`,
  column,
  referencedTable,
  referencedColumn,
});

export const STRUCTURES = {
  users: {
    columns: [col('id', 'INTEGER', true), col('name', 'TEXT')],
    indexes: [],
    foreignKeys: [],
  },
  orders: {
    columns: [col('id', 'INTEGER', true), col('user_id', 'INTEGER'), col('total', 'REAL')],
    indexes: [],
    foreignKeys: [fk('user_id', 'users', 'id')],
  },
  products: {
    columns: [col('id', 'INTEGER', true), col('title', 'TEXT')],
    indexes: [],
    foreignKeys: null,
  },
  // Two tables that reference each other.
  employees: {
    columns: [col('id', 'INTEGER', true), col('dept_id', 'INTEGER')],
    indexes: [],
    foreignKeys: [fk('dept_id', 'departments', 'id')],
  },
  departments: {
    columns: [col('id', 'INTEGER', true), col('manager_id', 'INTEGER')],
    indexes: [],
    foreignKeys: [fk('manager_id', 'employees', 'id')],
  },
  Artist: {
    columns: [col('ArtistId', 'INTEGER', true), col('Name', 'NVARCHAR(120)')],
    indexes: [],
    foreignKeys: [],
  },
  Album: {
    columns: [
      col('AlbumId', 'INTEGER', true),
      col('Title', 'NVARCHAR(160)', false, false),
      col('ArtistId', 'INTEGER', false, false),
    ],
    indexes: [],
    foreignKeys: [fk('ArtistId', 'Artist', 'ArtistId')],
  },
};

// A structure fetcher over STRUCTURES that records the names asked for; an
// unknown table fails as the back end would.
export function fetcher(structures = STRUCTURES) {
  const asked = [];
  const fetch = async (name) => {
    asked.push(name);
    if (!(name in structures)) throw new Error(`no such table: ${name}`);
    return structures[name];
  };
  fetch.asked = asked;
  return fetch;
}

// The PostgreSQL fixture's tables of two schemas, keyed by the name a call
// carries: orders in public and in sales with different columns, a table
// only in sales that another sales table references, a view in sales and a
// mixed-case name.
export const SCHEMA_STRUCTURES = {
  'public.orders': {
    columns: [col('id', 'integer', true), col('customer', 'text')],
    indexes: [],
    foreignKeys: [],
  },
  'sales.orders': {
    columns: [col('order_no', 'integer', true), col('region', 'text'), col('total', 'bigint')],
    indexes: [],
    foreignKeys: [],
  },
  'sales.regions': {
    columns: [col('country', 'character(2)', true), col('region', 'text', true)],
    indexes: [],
    foreignKeys: [],
  },
  'sales.shops': {
    columns: [col('shop_id', 'integer', true), col('country', 'character(2)')],
    indexes: [],
    foreignKeys: [fk('country', 'regions', 'country'), fk('shop_id', 'orders', 'order_no')],
  },
  'public.refunds': {
    columns: [col('id', 'integer', true), col('order_id', 'integer')],
    indexes: [],
    foreignKeys: [fk('order_id', 'orders', 'id')],
  },
  'sales.big_orders': {
    columns: [col('order_no', 'integer'), col('total', 'bigint')],
    indexes: [],
    foreignKeys: [],
  },
  'public.MixedCase': {
    columns: [col('Id', 'integer', true), col('Label', 'text')],
    indexes: [],
    foreignKeys: [],
  },
};
