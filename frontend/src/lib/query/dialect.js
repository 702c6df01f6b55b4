// The editor's dialect and the builder's driver type for a tab's connection,
// from the dialect module's map of driver types.
import { DEFAULT_TYPE, editorDialect, speaksSql } from '../sql/dialect.js';

// "postgresql", "sqlite", "mysql" (MySQL and MariaDB) or "standard"; "mysql"
// when the tab has no connection (or the connection is not known).
export function dialectOfConnection(connection) {
  return connection ? editorDialect(connection.type) : editorDialect(DEFAULT_TYPE);
}

export function builderDriverType(connection) {
  return (connection && connection.type) || DEFAULT_TYPE;
}

// The connections a query tab can run on: all but the document and key stores.
export function queryConnections(list) {
  return (Array.isArray(list) ? list : []).filter((c) => c && speaksSql(c.type));
}
