// The connection form's rules: the driver types offered, each type's default
// port, and what switching type does to the record.

export const DRIVER_TYPES = [
  ['mysql', 'MySQL'],
  ['mariadb', 'MariaDB'],
  ['postgresql', 'PostgreSQL'],
  ['sqlite', 'SQLite'],
  ['redis', 'Redis'],
  ['mongodb', 'MongoDB'],
  ['mssql', 'SQL Server (MSSQL)'],
  ['oracle', 'Oracle'],
];

export const DEFAULT_PORTS = {
  mysql: 3306,
  mariadb: 3306,
  postgresql: 5432,
  redis: 6379,
  mongodb: 27017,
  mssql: 1433,
  oracle: 1521,
  sqlite: 0,
};

// The record after the user picked `type` in the selector.
export function switchType(record, type) {
  const r = { ...record, type, port: DEFAULT_PORTS[type] ?? 0 };
  switch (type) {
    case 'sqlite':
      r.host = '';
      r.username = '';
      r.password = '';
      break;
    case 'redis':
      r.host = '127.0.0.1';
      r.username = '';
      r.database = '0';
      break;
    case 'mongodb':
      r.host = '127.0.0.1';
      r.username = '';
      r.password = '';
      break;
    case 'mssql':
      if (!r.host) r.host = '127.0.0.1';
      if (!r.username) r.username = 'sa';
      break;
    case 'oracle':
      if (!r.host) r.host = '127.0.0.1';
      if (!r.username) r.username = 'system';
      if (!r.database) r.database = 'XE';
      break;
    default:
      if (!r.host) {
        r.host = '127.0.0.1';
        r.username = 'root';
      }
  }
  return r;
}

// The companion host picked in the selector copied into the SSH fields; the
// SSH password stays as typed.
export function applySshHost(record, host) {
  if (!host) return record;
  return {
    ...record,
    sshHost: host.host,
    sshPort: host.port,
    sshUser: host.user,
    sshKeyFile: host.keyFile,
  };
}

export const sshHostLabel = (h) => `${h.name} (${h.user}@${h.host}:${h.port})`;
