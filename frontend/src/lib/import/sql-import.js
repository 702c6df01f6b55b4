// The SQL-file import's run, apart from its view: the file's statements, one
// row each, sent one after another; at the first failure the run pauses
// until the user retries, skips or stops. The bound calls come as
// parameters, so the tests need no back end.
import { writable, get } from 'svelte/store';

export const PREVIEW_ROWS = 8;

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

// How many previews one call asks for around the rows in view.
const PREVIEW_PAGE = 200;

// calls: { parse(connectionId) → {runId, fileName, count, statements: the
//          first previews [{index, preview}]} | null,
//          previews(runId, from, count) → [{index, preview}],
//          run(connectionId, runId, database, from) → [step, …] (the steps
//          of the statements it ran from `from` on, up to the first failure),
//          end(runId) };
// onRow(index) is told the row a call starts at. The statements stay in the
// back end under the run id; the page holds a row per statement with its
// preview once it has been shown.
export function createSqlImport(calls, { onRow = () => {} } = {}) {
  const store = writable(fresh(''));
  let connection = '';
  let database = '';
  let run = '';
  const set = (patch) => store.update((s) => ({ ...s, ...patch }));
  // Rows change in place: one store update per answer, not one per row.
  const touch = () => store.update((s) => ({ ...s }));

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
    endRun();
    set({ parsing: true, error: '' });
    try {
      const parsed = await calls.parse(connection);
      if (!parsed) return set({ parsing: false });
      const count = parsed.count ?? (parsed.statements || []).length;
      if (parsed.runId) run = parsed.runId;
      if (!count) {
        endRun();
        return set({ parsing: false, error: 'No executable statements found in the file.' });
      }
      const rows = new Array(count);
      for (let i = 0; i < count; i++) {
        rows[i] = {
          index: i,
          preview: undefined,
          status: 'waiting',
          error: '',
          rowsAffected: 0,
          durationMs: 0,
        };
      }
      for (const st of parsed.statements || []) {
        if (rows[st.index]) rows[st.index].preview = st.preview;
      }
      set({
        parsing: false,
        state: 'parsed',
        fileName: parsed.fileName,
        rows,
        currentDb: database,
      });
    } catch (err) {
      set({ parsing: false, error: String(err?.message ?? err) });
    }
  }

  // The rows from start to before end are in view: their previews not yet
  // held are fetched.
  let fetching = false;
  let wanted = null; // the range asked for while a fetch was under way
  async function need(start, end) {
    const rows = get(store).rows;
    if (fetching) {
      wanted = [start, end];
      return;
    }
    if (!run || !calls.previews) return;
    let from = start;
    while (from < end && from < rows.length && rows[from].preview !== undefined) from++;
    if (from >= end || from >= rows.length) return;
    fetching = true;
    try {
      const got = await calls.previews(run, from, Math.max(end - from, PREVIEW_PAGE));
      for (const st of got || []) {
        if (rows[st.index]) rows[st.index].preview = st.preview;
      }
      touch();
    } catch {
      // The run has ended: the rows keep what they show.
    } finally {
      fetching = false;
    }
    if (wanted) {
      const [a, b] = wanted;
      wanted = null;
      await need(a, b);
    }
  }

  const back = () => {
    endRun();
    set({ state: 'idle' });
  };

  // Runs from row i on until the end, a failure or a stop; true at the end.
  async function runFrom(i) {
    const rows = get(store).rows;
    let k = i;
    while (k < rows.length) {
      if (get(store).stopped) return false;
      rows[k].status = 'running';
      touch();
      onRow(k);
      let steps;
      try {
        steps = await calls.run(connection, run, get(store).currentDb, k);
      } catch (err) {
        steps = [{ ok: false, error: String(err?.message ?? err) }];
      }
      if (!steps || !steps.length) steps = [{ ok: false, error: '' }];
      let db = get(store).currentDb;
      for (const step of steps) {
        const row = rows[k];
        if (step.newDatabase) db = step.newDatabase;
        if (step.ok) {
          Object.assign(row, {
            status: 'ok',
            rowsAffected: step.rowsAffected || 0,
            durationMs: step.durationMs || 0,
          });
          k++;
          continue;
        }
        Object.assign(row, {
          status: 'error',
          error: step.error || 'Unknown error',
          durationMs: step.durationMs || 0,
        });
        set({ currentDb: db });
        if (!get(store).stopped) set({ failedIndex: k, paused: true });
        return false;
      }
      set({ currentDb: db });
    }
    if (get(store).stopped) return false;
    set({ state: 'done' });
    return true;
  }

  async function runImport() {
    set({ paused: false, stopped: false });
    const start = get(store).rows.findIndex((r) => r.status === 'waiting' || r.status === 'error');
    if (start < 0) return (set({ state: 'done' }), false);
    set({ state: 'running' });
    return runFrom(start);
  }

  function retry() {
    const s = get(store);
    const i = s.failedIndex;
    Object.assign(s.rows[i], { status: 'waiting', error: '' });
    set({ paused: false });
    return runFrom(i);
  }

  function skip() {
    const s = get(store);
    const i = s.failedIndex;
    s.rows[i].status = 'skipped';
    set({ paused: false });
    return runFrom(i + 1);
  }

  function stop() {
    set({ stopped: true, paused: false, state: 'done' });
  }

  // The dialog closes: the run, and the file's statements the back end
  // holds for it, end.
  const close = () => endRun();

  return {
    subscribe: store.subscribe,
    open,
    choose,
    need,
    back,
    runImport,
    retry,
    skip,
    stop,
    close,
  };
}
