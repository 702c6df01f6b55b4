// The saved connections, the active one and the ones the page has connected.
import { writable, derived, get } from 'svelte/store';
import * as api from '../api.js';
import { DEFAULT_TYPE, defaultPort } from '../sql/dialect.js';

// The record every new connection starts from (a file's type on the default
// type's port, as the form sets its own when the type is switched).
export function newConnectionRecord(type = DEFAULT_TYPE) {
  return {
    id: '',
    name: '',
    type,
    host: '127.0.0.1',
    port: defaultPort(type) || defaultPort(DEFAULT_TYPE),
    username: 'root',
    password: '',
    database: '',
    filePath: '',
    options: {},
    color: '',
    group: '',
    useSSL: false,
    caCert: '',
    clientCert: '',
    clientKey: '',
    useSSH: false,
    sshHost: '',
    sshPort: 22,
    sshUser: '',
    sshPassword: '',
    sshKeyFile: '',
    favorite: false,
    sortOrder: 0,
  };
}

// The driver type of a saved connection, the default type when it is not
// found.
export function connectionType(connections, id) {
  const c = (Array.isArray(connections) ? connections : []).find((x) => x && x.id === id);
  return (c && c.type) || DEFAULT_TYPE;
}

export function createConnectionStore(bound = api) {
  const state = writable({ connections: [], activeConnectionId: null, connectedIds: new Set() });
  const patch = (fields) => state.update((s) => ({ ...s, ...fields }));

  async function load() {
    let list = [];
    try {
      const got = await bound.ListConnections();
      list = Array.isArray(got) ? got : [];
    } catch {
      list = [];
    }
    patch({ connections: list });
    return list;
  }

  const without = (set, id) => {
    const next = new Set(set);
    next.delete(id);
    return next;
  };

  return {
    subscribe: state.subscribe,
    load,
    async save(record) {
      const id = await bound.SaveConnection(record);
      await load();
      return id;
    },
    async remove(id) {
      await bound.DeleteConnection(id);
      const s = get(state);
      patch({
        activeConnectionId: s.activeConnectionId === id ? null : s.activeConnectionId,
        connectedIds: without(s.connectedIds, id),
      });
      await load();
    },
    async connect(id) {
      await bound.Connect(id);
      const s = get(state);
      patch({ connectedIds: new Set([...s.connectedIds, id]), activeConnectionId: id });
    },
    async disconnect(id) {
      await bound.Disconnect(id);
      patch({ connectedIds: without(get(state).connectedIds, id) });
    },
    test: (record) => bound.TestConnection(record),
    setActive: (id) => patch({ activeConnectionId: id ?? null }),
    // Saves, one after the other, each connection whose position changed.
    // The saved record is the stored one whole (passwords and the SSH
    // password included), so a re-order never clears a secret.
    async updateSortOrder(ids) {
      const list = get(state).connections;
      for (let p = 0; p < ids.length; p++) {
        const c = list.find((x) => x.id === ids[p]);
        if (c && (c.sortOrder ?? 0) !== p) await bound.SaveConnection({ ...c, sortOrder: p });
      }
      await load();
    },
    activeConnection: derived(
      state,
      ($s) => $s.connections.find((c) => c.id === $s.activeConnectionId) || null,
    ),
    isConnected: derived(state, ($s) => (id) => $s.connectedIds.has(id)),
    get state() {
      return get(state);
    },
  };
}

export const connectionStore = createConnectionStore();

// What the connection list shows on a row: the ids being connected and the
// last connect error of each (kept 4 seconds).
export const connecting = writable(new Set());
export const connectErrors = writable({});
export const CONNECT_ERROR_MS = 4000;

// Connects through the store and, on failure, keeps the reason for the row
// instead of letting it escape to the failure screen. Resolves true when
// connected.
export async function connectWithFeedback(store, id) {
  connecting.update((s) => new Set([...s, id]));
  connectErrors.update((m) => {
    const next = { ...m };
    delete next[id];
    return next;
  });
  try {
    await store.connect(id);
    return true;
  } catch (err) {
    const text = String((err && err.message) || err || '') || 'Connection failed';
    connectErrors.update((m) => ({ ...m, [id]: text }));
    setTimeout(() => {
      connectErrors.update((m) => {
        if (m[id] !== text) return m;
        const next = { ...m };
        delete next[id];
        return next;
      });
    }, CONNECT_ERROR_MS);
    console.error('Connect failed:', text);
    return false;
  } finally {
    connecting.update((s) => {
      const next = new Set(s);
      next.delete(id);
      return next;
    });
  }
}
