// The SQL-file import's run, apart from its view: the file's statements, one
// row each, sent one after another; at the first failure the run pauses
// until the user retries, skips or stops. The bound calls come as
// parameters, so the tests need no back end.
import { writable, get } from 'svelte/store';

export const PREVIEW_ROWS = 8;

// A run's id: the statements of one run share a session on the server.
export function newRunId() {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `run-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

// "1.5s", "12ms", "" for nothing.
export function formatDuration(ms) {
  if (!ms) return '';
  if (ms < 1000) return `${ms}ms`;
  return `${(ms / 1000).toFixed(1)}s`;
}

export function foundText(n) {
  return `— ${n} statement${n === 1 ? '' : 's'} found`;
}

// Rows neither waiting nor running, of all.
export function progress(rows) {
  const finished = rows.filter((r) => r.status !== 'waiting' && r.status !== 'running').length;
  const total = rows.length;
  return { finished, total, percent: total ? Math.round((finished / total) * 100) : 0 };
}

export function summary(rows) {
  const count = (s) => rows.filter((r) => r.status === s).length;
  const ok = count('ok');
  const failed = count('error');
  const skipped = count('skipped');
  return { ok, failed, skipped, notRun: rows.length - ok - failed - skipped };
}

function fresh(database) {
  return {
    state: 'idle',
    fileName: '',
    rows: [],
    error: '',
    parsing: false,
    failedIndex: 0,
    paused: false,
    stopped: false,
    currentDb: database,
  };
}

// calls: { parse(connectionId) → {fileName, statements} | null,
//          execute(connectionId, database, sql, runId) → step,
//          end(runId) }; onRow(index) is told each row as it starts.
export function createSqlImport(calls, { runId = newRunId, onRow = () => {} } = {}) {
  const store = writable(fresh(''));
  let connection = '';
  let database = '';
  let run = '';
  const set = (patch) => store.update((s) => ({ ...s, ...patch }));
  const setRow = (i, patch) =>
    store.update((s) => {
      const rows = s.rows.slice();
      rows[i] = { ...rows[i], ...patch };
      return { ...s, rows };
    });

  function endRun() {
    if (!run) return;
    const id = run;
    run = '';
    Promise.resolve(calls.end(id)).catch(() => {});
  }

  function open(connectionId, db) {
    endRun();
    connection = connectionId;
    database = db;
    store.set(fresh(db));
  }

  async function choose() {
    set({ parsing: true, error: '' });
    try {
      const parsed = await calls.parse(connection);
      if (!parsed) return set({ parsing: false });
      const statements = parsed.statements || [];
      if (!statements.length) {
        return set({ parsing: false, error: 'No executable statements found in the file.' });
      }
      set({
        parsing: false,
        state: 'parsed',
        fileName: parsed.fileName,
        rows: statements.map((stmt) => ({
          stmt,
          status: 'waiting',
          error: '',
          rowsAffected: 0,
          durationMs: 0,
        })),
        currentDb: database,
      });
    } catch (err) {
      set({ parsing: false, error: String(err?.message ?? err) });
    }
  }

  const back = () => set({ state: 'idle' });

  // Runs from row i on until the end, a failure or a stop; true at the end.
  async function runFrom(i) {
    const rows = get(store).rows;
    for (let k = i; k < rows.length; k++) {
      if (get(store).stopped) return false;
      setRow(k, { status: 'running' });
      onRow(k);
      let step;
      try {
        step = await calls.execute(connection, get(store).currentDb, rows[k].stmt.sql, run);
      } catch (err) {
        step = { ok: false, error: String(err?.message ?? err) };
      }
      if (step.newDatabase) set({ currentDb: step.newDatabase });
      if (step.ok) {
        setRow(k, {
          status: 'ok',
          rowsAffected: step.rowsAffected || 0,
          durationMs: step.durationMs || 0,
        });
      } else {
        setRow(k, {
          status: 'error',
          error: step.error || 'Unknown error',
          durationMs: step.durationMs || 0,
        });
        if (!get(store).stopped) set({ failedIndex: k, paused: true });
        return false;
      }
    }
    if (get(store).stopped) return false;
    set({ state: 'done' });
    endRun();
    return true;
  }

  async function runImport() {
    set({ paused: false, stopped: false });
    const start = get(store).rows.findIndex((r) => r.status === 'waiting' || r.status === 'error');
    if (start < 0) return (set({ state: 'done' }), false);
    if (!run) run = runId();
    set({ state: 'running' });
    return runFrom(start);
  }

  function retry() {
    const i = get(store).failedIndex;
    setRow(i, { status: 'waiting', error: '' });
    set({ paused: false });
    return runFrom(i);
  }

  function skip() {
    const i = get(store).failedIndex;
    setRow(i, { status: 'skipped' });
    set({ paused: false });
    return runFrom(i + 1);
  }

  function stop() {
    set({ stopped: true, paused: false, state: 'done' });
    endRun();
  }

  // The dialog closes: a run still held is ended.
  const close = () => endRun();

  return { subscribe: store.subscribe, open, choose, back, runImport, retry, skip, stop, close };
}
