// How the page names a table, view or routine to the back end and in SQL it
// writes itself. Every call and every tab that carries an object's name goes
// through here, so that an object is always the one picked, in its own schema.

// The name a call carries: schema, ".", name whenever the catalogue record has
// a schema (the default one too, so neither the search path nor a dot inside
// the name can send the call elsewhere), else the bare name. The drivers split
// at the first ".".
export function qualifiedName(record) {
  if (!record) return '';
  const name = record.name ?? record.table ?? '';
  return record.schema ? `${record.schema}.${name}` : name;
}

// The same for a tab record, which carries `schema` and `table`.
export const tabTableName = (tab) =>
  tab ? qualifiedName({ name: tab.table || '', schema: tab.schema || '' }) : '';

// A name between two quote characters, the quote doubled inside.
export function quoteWith(name, q) {
  return (
    q +
    String(name ?? '')
      .split(q)
      .join(q + q) +
    q
  );
}

// The quote character of the page's own SQL for a driver type: double quotes
// for PostgreSQL, SQLite, SQL Server and Oracle, backquotes otherwise.
export function quoteCharOf(type) {
  return ['postgresql', 'sqlite', 'mssql', 'oracle'].includes(type) ? '"' : '`';
}

// An identifier quoted for the editor's dialect of a connection: backquotes
// for MySQL and MariaDB, double quotes for every other server.
export function quoteForDialect(dialect, name) {
  return quoteWith(name, dialect === 'mysql' ? '`' : '"');
}
