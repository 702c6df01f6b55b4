import { describe, it, expect } from 'vitest';
import { get } from 'svelte/store';
import { createSqlImport, formatDuration, foundText, progress, summary } from './sql-import.js';

const statements = (n) => Array.from({ length: n }, (_, i) => ({ index: i, preview: `S${i + 1}` }));

// A back end holding the file's statements S1…Sn under run "run<k>": each
// call runs up to `batch` of them and stops after the first failure.
function setup({ n = 10, fail = new Set(['S2']), parsed, batch = 3 } = {}) {
  const sent = [];
  const ended = [];
  let runs = 0;
  const calls = {
    parse: async () =>
      parsed ?? { runId: `run${++runs}`, fileName: 'f.sql', count: n, statements: statements(3) },
    previews: async (run, from, count) => statements(n).slice(from, from + count),
    run: async (conn, run, db, from) => {
      const steps = [];
      for (let i = from; i < n && steps.length < batch; i++) {
        const sql = `S${i + 1}`;
        sent.push({ db, sql, run });
        if (sql === 'S1') {
          steps.push({ ok: true, rowsAffected: 1, durationMs: 3, newDatabase: 'other' });
          db = 'other';
        } else if (fail.has(sql)) {
          steps.push({ ok: false, error: '', durationMs: 1 });
          break;
        } else {
          steps.push({ ok: true, rowsAffected: 0, durationMs: 0 });
        }
      }
      return steps;
    },
    end: (run) => ended.push(run),
  };
  const imp = createSqlImport(calls);
  imp.open('c1', 'shop');
  return { imp, sent, ended, fail };
}

describe('the SQL-file import run', () => {
  it('texts', () => {
    expect([0, 12, 999, 1000, 1500].map(formatDuration)).toEqual([
      '',
      '12ms',
      '999ms',
      '1.0s',
      '1.5s',
    ]);
    expect(foundText(1)).toBe('— 1 statement found');
    expect(foundText(10)).toBe('— 10 statements found');
    const rows = ['ok', 'error', 'skipped', 'waiting', 'running'].map((status) => ({ status }));
    expect(progress(rows)).toEqual({ finished: 3, total: 5, percent: 60 });
    expect(summary(rows)).toEqual({ ok: 1, failed: 1, skipped: 1, notRun: 2 });
  });

  it('pauses at a failure; retry, skip and stop', async () => {
    const { imp, sent, ended, fail } = setup();
    await imp.choose();
    expect(get(imp).state).toBe('parsed');
    await imp.runImport();
    let s = get(imp);
    expect(s.paused).toBe(true);
    expect(s.failedIndex).toBe(1);
    expect(s.rows[1]).toMatchObject({ status: 'error', error: 'Unknown error' });
    // A USE switches the database of the later statements; one run id.
    expect(sent.map((x) => [x.db, x.run])).toEqual([
      ['shop', 'run1'],
      ['other', 'run1'],
    ]);
    expect(s.currentDb).toBe('other');
    fail.delete('S2');
    fail.add('S4');
    await imp.retry();
    expect(get(imp).failedIndex).toBe(3);
    await imp.skip();
    s = get(imp);
    expect(s.rows[3].status).toBe('skipped');
    expect(s.state).toBe('done');
    expect(summary(s.rows)).toEqual({ ok: 9, failed: 0, skipped: 1, notRun: 0 });
    // Retry ran S2 again, Skip went on from S5.
    expect(sent.map((x) => x.sql).join(' ')).toBe('S1 S2 S2 S3 S4 S5 S6 S7 S8 S9 S10');
    // The run (and the statements the back end holds) ends when the dialog closes.
    expect(ended).toEqual([]);
    imp.close();
    expect(ended).toEqual(['run1']);
  });

  it('stop leaves the rest unexecuted; reopening starts idle', async () => {
    const { imp, ended } = setup();
    await imp.choose();
    await imp.runImport();
    imp.stop();
    const s = get(imp);
    expect(s.state).toBe('done');
    expect(summary(s.rows)).toEqual({ ok: 1, failed: 1, skipped: 0, notRun: 8 });
    imp.open('c1', 'shop');
    expect(ended).toEqual(['run1']);
    expect(get(imp)).toMatchObject({ state: 'idle', rows: [], currentDb: 'shop', stopped: false });
  });

  it('an empty file and a failed parse show their banner', async () => {
    const { imp, ended } = setup({
      parsed: { runId: 'r0', fileName: 'e.sql', count: 0, statements: [] },
    });
    await imp.choose();
    expect(get(imp)).toMatchObject({
      state: 'idle',
      error: 'No executable statements found in the file.',
    });
    expect(ended).toEqual(['r0']);
    const bad = createSqlImport({
      parse: async () => {
        throw new Error('read file: /x.sql: No such file or directory');
      },
    });
    await bad.choose();
    expect(get(bad).error).toBe('read file: /x.sql: No such file or directory');
  });

  it('rows beyond the first previews get theirs when they come into view', async () => {
    const { imp } = setup({ n: 500 });
    await imp.choose();
    let s = get(imp);
    expect(s.rows.length).toBe(500);
    expect(s.rows[2].preview).toBe('S3');
    expect(s.rows[3].preview).toBeUndefined();
    await imp.need(300, 310);
    s = get(imp);
    expect(s.rows[300].preview).toBe('S301');
    expect(s.rows[309].preview).toBe('S310');
    expect(s.rows[299].preview).toBeUndefined();
    // A range asked for while a fetch is under way is fetched after it.
    const first = imp.need(100, 110);
    await imp.need(450, 460);
    await first;
    s = get(imp);
    expect(s.rows[100].preview).toBe('S101');
    expect(s.rows[455].preview).toBe('S456');
  });
});
