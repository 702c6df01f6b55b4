// Which SQL language the editor speaks and which language the formatter
// formats in, from the connection's dialect name.
import { MySQL, PostgreSQL, SQLite, StandardSQL } from '@codemirror/lang-sql';

// The editor's language: MySQL, PostgreSQL and SQLite by name, standard SQL
// for every other dialect (SQL Server, Oracle, unknown).
export function editorLanguage(dialect) {
  switch (dialect) {
    case 'mysql':
      return MySQL;
    case 'postgresql':
      return PostgreSQL;
    case 'sqlite':
      return SQLite;
    default:
      return StandardSQL;
  }
}

// The formatter's language: PostgreSQL and SQLite by name, MySQL for the rest.
export function formatterLanguage(dialect) {
  if (dialect === 'postgresql') return 'postgresql';
  if (dialect === 'sqlite') return 'sqlite';
  return 'mysql';
}
