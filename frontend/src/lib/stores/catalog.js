// The catalogue of each connected connection, read once and shared by the
// schema tree, the table-layout tree and the database overview: the driver's
// features and the databases of a connection, and per database its tables,
// views, routines and triggers. The screens that change a database read it
// again through reload() (or invalidate(), which reads again what is held);
// a connection that disconnects is forgotten.
//
// State, one record per connection id:
//   { features: [] | null, databases: [] | null, error: '', loading: bool,
//     dbs: { [database]: { tables, views, routines, triggers, tablesError, busy } } }
// A list is undefined until read; busy counts the reads in flight. A failed
// read of the tables gives an empty list and its text in tablesError (the
// cause also goes to the console); a failed view, routine or trigger read
// gives an empty list. Answers are applied in the order of the reads: an
// answer older than the latest read of its list, or for a connection or
// database forgotten since, is dropped.
//
// Table structures, per connection and database and by the name a call
// carries (catalog/names.js), are read once through structure() and
// structures() and held apart from the state (no screen watches them). A
// read serves the held copy unless asked `fresh` (a screen whose reading
// time is prescribed: the diagram on opening, migrations on Generate, the
// query tab after a query); reads of one name in flight at once share one
// call; whatever a read brings replaces the held copy. The structures of a
// database are dropped by dropStructures() (every change the program makes
// there), by reload() of its tables (Refresh), by invalidate() and forget();
// an answer to a read started before a drop is not held.
import { writable, get } from 'svelte/store';
import * as api from '../api.js';
import { errorText } from '../bridge.js';
import { connectionStore } from './connections.js';
import { qualifiedName } from '../catalog/names.js';

// The lists of a database and the bound call that reads each.
export const KINDS = ['tables', 'views', 'routines', 'triggers'];
const CALLS = {
  tables: 'GetTables',
  views: 'GetViews',
  routines: 'GetFunctions',
  triggers: 'GetTriggers',
};

const listOf = (got) => (Array.isArray(got) ? got : []);

// The names one bulk read of structures carries.
export const NAMES_PER_READ = 100;

const callName = (table) => (typeof table === 'string' ? table : qualifiedName(table));

// bound: the bound calls (lib/api.js or a stand-in); connections: a store of
// { connectedIds } whose disconnects forget a connection's catalogue.
export function createCatalogStore(bound = api, { connections = null } = {}) {
  const state = writable({});
  // Read tickets: the latest per list ("id\0db\0kind") and per connection's
  // database list; an epoch per connection and database that forget() moves on.
  const latest = new Map();
  const epochs = new Map();
  const inFlight = new Map();
  let ticket = 0;

  const epochOf = (k) => epochs.get(k) || 0;
  const dbKey = (id, db) => `${id}\u0000${db}`;

  function patchConnection(id, fn) {
    state.update((s) => ({ ...s, [id]: fn(s[id] || emptyConnection()) }));
  }
  const emptyConnection = () => ({
    features: null,
    databases: null,
    error: '',
    loading: false,
    dbs: {},
  });
  function patchDatabase(id, db, fn) {
    patchConnection(id, (c) => ({
      ...c,
      dbs: { ...c.dbs, [db]: fn(c.dbs[db] || { tablesError: '', busy: 0 }) },
    }));
  }

  // --- a connection's features and databases --------------------------------

  // Reads the features (once) and the databases; a failure of either leaves
  // its text in `error` and the databases empty.
  async function readConnection(id, { databasesOnly = false } = {}) {
    const epoch = epochOf(id);
    const t = ++ticket;
    latest.set(id, t);
    const current = () => latest.get(id) === t && epochOf(id) === epoch;
    patchConnection(id, (c) => ({ ...c, loading: true, error: '' }));
    let features = get(state)[id]?.features;
    try {
      if (!databasesOnly || !features) {
        features = listOf(await bound.GetDriverFeatures(id));
        if (!current()) return;
        patchConnection(id, (c) => ({ ...c, features }));
      }
      const databases = listOf(await bound.GetDatabases(id));
      if (!current()) return;
      patchConnection(id, (c) => ({ ...c, databases, loading: false }));
    } catch (err) {
      if (!current()) return;
      patchConnection(id, (c) => ({ ...c, databases: [], error: errorText(err), loading: false }));
    }
  }

  // The features and databases, read the first time a screen asks.
  function loadConnection(id) {
    const k = `c\u0000${id}`;
    if (get(state)[id] && get(state)[id].databases) return Promise.resolve();
    if (inFlight.has(k)) return inFlight.get(k);
    const p = readConnection(id).finally(() => inFlight.delete(k));
    inFlight.set(k, p);
    return p;
  }
  // Refresh of the databases: the structures held of the connection go too.
  function reloadDatabases(id) {
    dropStructures(id);
    return readConnection(id, { databasesOnly: true });
  }

  // --- a database's lists ----------------------------------------------------

  // Reads one list; resolves when its answer is applied (or dropped).
  function readList(id, db, kind) {
    const k = `${dbKey(id, db)}\u0000${kind}`;
    const epoch = epochOf(dbKey(id, db));
    const epochC = epochOf(id);
    const t = ++ticket;
    latest.set(k, t);
    patchDatabase(id, db, (d) => ({ ...d, busy: d.busy + 1 }));
    const current = () =>
      epochOf(dbKey(id, db)) === epoch && epochOf(id) === epochC && !!get(state)[id];
    const p = Promise.resolve()
      .then(() => bound[CALLS[kind]](id, db))
      .then(
        (got) => ({ list: listOf(got), error: '' }),
        (err) => {
          if (kind === 'tables') console.error('Failed to load tables:', err);
          return { list: [], error: kind === 'tables' ? errorText(err) : '' };
        },
      )
      .then(({ list, error }) => {
        if (inFlight.get(k) === p) inFlight.delete(k);
        if (!current()) return;
        patchDatabase(id, db, (d) => {
          const next = { ...d, busy: Math.max(0, d.busy - 1) };
          if (latest.get(k) === t) {
            next[kind] = list;
            if (kind === 'tables') next.tablesError = error;
          }
          return next;
        });
      });
    inFlight.set(k, p);
    return p;
  }

  // Reads the given lists: the tables first, then the others together (as
  // the tree shows the tables before anything else). With `fresh` every list
  // is read again; without, a list held or being read is not.
  async function read(id, db, kinds, fresh) {
    const wanted = KINDS.filter((k) => kinds.includes(k));
    const held = get(state)[id]?.dbs[db];
    const step = (kind) => {
      const k = `${dbKey(id, db)}\u0000${kind}`;
      if (!fresh && held && held[kind] !== undefined) return Promise.resolve();
      if (!fresh && inFlight.has(k)) return inFlight.get(k);
      return readList(id, db, kind);
    };
    if (wanted.includes('tables')) await step('tables');
    await Promise.all(wanted.filter((k) => k !== 'tables').map(step));
  }

  // The lists of a database a screen shows: read the first time, else held.
  const load = (id, db, kinds = KINDS) => read(id, db, kinds, false);
  // Read again after a change; reading the tables again drops the structures.
  function reload(id, db, kinds = KINDS) {
    if (kinds.includes('tables')) dropStructures(id, db);
    return read(id, db, kinds, true);
  }
  // Another screen changed the database: its structures are dropped and
  // whatever is held of its lists is read again.
  function invalidate(id, db) {
    dropStructures(id, db);
    const d = get(state)[id]?.dbs[db];
    if (!d) return Promise.resolve();
    return reload(
      id,
      db,
      KINDS.filter((k) => d[k] !== undefined || inFlight.has(`${dbKey(id, db)}\u0000${k}`)),
    );
  }

  // Forgets one database's lists (dropped or renamed), or a whole connection.
  function forget(id, db) {
    dropStructures(id, db);
    if (db === undefined) {
      epochs.set(id, epochOf(id) + 1);
      state.update((s) => {
        if (!(id in s)) return s;
        const next = { ...s };
        delete next[id];
        return next;
      });
      return;
    }
    epochs.set(dbKey(id, db), epochOf(dbKey(id, db)) + 1);
    patchConnection(id, (c) => {
      const dbs = { ...c.dbs };
      delete dbs[db];
      return { ...c, dbs };
    });
  }

  // --- table structures -------------------------------------------------------

  // held: "id\0db" → Map(name → structure); flying: "id\0db\0name" →
  // { promise, epoch }. The epoch of a database's structures moves on with
  // every drop of them or of the connection's.
  const held = new Map();
  const flying = new Map();
  const structureEpoch = (id, db) =>
    `${epochOf(`s\u0000${id}`)}.${epochOf(`s\u0000${dbKey(id, db)}`)}`;

  // Drops the structures of one database, or of every database of a
  // connection (db undefined).
  function dropStructures(id, db) {
    const prefix = db === undefined ? `${id}\u0000` : `${dbKey(id, db)}\u0000`;
    const k = db === undefined ? `s\u0000${id}` : `s\u0000${dbKey(id, db)}`;
    epochs.set(k, epochOf(k) + 1);
    for (const key of [...held.keys()]) if (`${key}\u0000`.startsWith(prefix)) held.delete(key);
    for (const key of [...flying.keys()]) if (key.startsWith(prefix)) flying.delete(key);
  }

  const heldCopy = (id, db, name) => held.get(dbKey(id, db))?.get(name);
  function keep(id, db, name, structure, epoch) {
    if (structureEpoch(id, db) !== epoch) return;
    const k = dbKey(id, db);
    if (!held.has(k)) held.set(k, new Map());
    held.get(k).set(name, structure);
  }

  // The read in flight of a name, started since the last drop, if any.
  function inFlightRead(id, db, name) {
    const f = flying.get(`${dbKey(id, db)}\u0000${name}`);
    return f && f.epoch === structureEpoch(id, db) ? f.promise : null;
  }
  // Registers a read of name; `answer` is a Promise of the structure.
  function fly(id, db, name, answer) {
    const key = `${dbKey(id, db)}\u0000${name}`;
    const epoch = structureEpoch(id, db);
    const promise = answer.then(
      (structure) => {
        if (flying.get(key)?.promise === promise) flying.delete(key);
        keep(id, db, name, structure, epoch);
        return structure;
      },
      (err) => {
        if (flying.get(key)?.promise === promise) flying.delete(key);
        throw err;
      },
    );
    flying.set(key, { promise, epoch });
    return promise;
  }

  const readOne = (id, db, name) =>
    fly(
      id,
      db,
      name,
      Promise.resolve().then(() => bound.GetTableStructure(id, db, name)),
    ).then((s) => s || {});

  // One table's structure: the held copy (unless fresh), a read in flight,
  // or a new read. Rejects with the call's error.
  function structure(id, db, table, { fresh = false } = {}) {
    const name = callName(table);
    if (!fresh) {
      const copy = heldCopy(id, db, name);
      if (copy !== undefined) return Promise.resolve(copy);
    }
    return inFlightRead(id, db, name) || readOne(id, db, name);
  }

  // Reads the names in bulk, NAMES_PER_READ to a call, the calls started
  // together; each name's read is in flight on its own, so that another
  // screen's read of it shares the call.
  function readBulk(id, db, names) {
    for (let i = 0; i < names.length; i += NAMES_PER_READ) {
      const part = names.slice(i, i + NAMES_PER_READ);
      const call = Promise.resolve().then(() => bound.GetTableStructures(id, db, part));
      part.forEach((name, k) => {
        const answer = call.then((entries) => {
          const e = Array.isArray(entries) ? entries[k] : null;
          if (!e || e.table !== name) throw new Error(`no structure read for ${name}`);
          if (e.error) throw new Error(e.error);
          return e.structure || {};
        });
        fly(id, db, name, answer).catch(() => {});
      });
    }
  }

  // The structures of several tables, as [{ table, structure, error }] in
  // the tables' order (table as given: a catalogue record or a name; error
  // the failed read's text, structure null then). order: "together" (what is
  // not held is read at once, in bulk) or "sequence" (one table after the
  // other); limit: only the first so many tables; fresh: read every one
  // from the server.
  async function structures(id, db, tables, { order = 'together', limit, fresh = false } = {}) {
    const list = (Array.isArray(tables) ? tables : []).slice(0, limit ?? undefined);
    const entry = async (table) => {
      try {
        return { table, structure: await structure(id, db, table, { fresh }), error: '' };
      } catch (err) {
        return { table, structure: null, error: errorText(err) };
      }
    };
    if (order === 'sequence') {
      const out = [];
      for (const table of list) out.push(await entry(table));
      return out;
    }
    const names = [...new Set(list.map(callName))];
    const wanted = names.filter(
      (n) => (fresh || heldCopy(id, db, n) === undefined) && !inFlightRead(id, db, n),
    );
    if (wanted.length) readBulk(id, db, wanted);
    return Promise.all(list.map(entry));
  }

  // A connection that is no longer connected is forgotten.
  let connected = new Set();
  if (connections)
    connections.subscribe((s) => {
      const now = (s && s.connectedIds) || new Set();
      for (const id of connected) if (!now.has(id)) forget(id);
      connected = new Set(now);
    });

  return {
    subscribe: state.subscribe,
    loadConnection,
    reloadDatabases,
    load,
    reload,
    invalidate,
    forget,
    structure,
    structures,
    dropStructures,
    // What is held of a database now (undefined when nothing).
    database: (id, db) => get(state)[id]?.dbs[db],
  };
}

export const catalogStore = createCatalogStore(api, { connections: connectionStore });
