// The connections the sync screen offers on either side: the saved ones that
// are connected, of an SQL kind (no MongoDB, no Redis), each shown as its
// name with the kind in parentheses.
import { speaksSql } from '../sql/dialect.js';

export function syncConnections(connections, connectedIds) {
  const ids = connectedIds instanceof Set ? connectedIds : new Set(connectedIds || []);
  return (Array.isArray(connections) ? connections : [])
    .filter((c) => c && ids.has(c.id) && speaksSql(c.type))
    .map((c) => ({ id: c.id, label: `${c.name} (${c.type})` }));
}

// The name shown for a connection id: its saved name, else the id itself.
export function connectionName(connections, id) {
  const c = (Array.isArray(connections) ? connections : []).find((x) => x && x.id === id);
  return c && c.name ? c.name : id;
}

// The names of a GetDatabases answer (records with a name, or texts).
export const databaseNames = (list) =>
  (Array.isArray(list) ? list : [])
    .map((x) => (typeof x === 'string' ? x : x && typeof x.name === 'string' ? x.name : ''))
    .filter((n) => n !== '');
