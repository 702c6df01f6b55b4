// The connection form's rules: the driver types offered, each type's default
// port, and what switching type does to the record (the facts of each type
// are its dialect record's).
import { CONNECTION_TYPES, connectionForm, defaultPort } from '../sql/dialect.js';

export const DRIVER_TYPES = CONNECTION_TYPES;

export const DEFAULT_PORTS = Object.fromEntries(CONNECTION_TYPES.map(([t]) => [t, defaultPort(t)]));

// The record after the user picked `type` in the selector: the type's port,
// then the fields the type sets, those it fills where empty, and those it
// fills when the host is empty.
export function switchType(record, type) {
  const r = { ...record, type, port: defaultPort(type) };
  const { set, fill, fillWithoutHost } = connectionForm(type);
  Object.assign(r, set);
  for (const [k, v] of Object.entries(fill)) if (!r[k]) r[k] = v;
  if (!r.host) Object.assign(r, fillWithoutHost);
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
