// The editor's dialect and the builder's driver type for a tab's connection.

// "postgresql", "sqlite", "mysql" (MySQL and MariaDB) or "standard"; "mysql"
// when the tab has no connection (or the connection is not known).
export function dialectOfConnection(connection) {
  if (!connection) return 'mysql';
  switch (connection.type) {
    case 'postgresql':
      return 'postgresql';
    case 'sqlite':
      return 'sqlite';
    case 'mysql':
    case 'mariadb':
      return 'mysql';
    default:
      return 'standard';
  }
}

export function builderDriverType(connection) {
  return (connection && connection.type) || 'mysql';
}

// The connections a query tab can run on: all but the document and key stores.
export function queryConnections(list) {
  return (Array.isArray(list) ? list : []).filter(
    (c) => c && c.type !== 'mongodb' && c.type !== 'redis',
  );
}
