import { describe, it, expect } from 'vitest';
import { get } from 'svelte/store';
import { createSqlImport, formatDuration, foundText, progress, summary } from './sql-import.js';

const statements = (n) =>
  Array.from({ length: n }, (_, i) => ({ index: i, sql: `S${i + 1}`, preview: `S${i + 1}` }));

function setup({ n = 10, fail = new Set(['S2']), parsed } = {}) {
  const sent = [];
  const ended = [];
  const calls = {
    parse: async () => parsed ?? { fileName: 'f.sql', statements: statements(n) },
    execute: async (conn, db, sql, run) => {
      sent.push({ db, sql, run });
      if (sql === 'S1') return { ok: true, rowsAffected: 1, durationMs: 3, newDatabase: 'other' };
      if (fail.has(sql)) return { ok: false, error: '', durationMs: 1 };
      return { ok: true, rowsAffected: 0, durationMs: 0 };
    },
    end: (run) => ended.push(run),
  };
  let id = 0;
  const imp = createSqlImport(calls, { runId: () => `run${++id}` });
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
    fail.delete('S2');
    fail.add('S4');
    await imp.retry();
    expect(get(imp).failedIndex).toBe(3);
    await imp.skip();
    s = get(imp);
    expect(s.rows[3].status).toBe('skipped');
    expect(s.state).toBe('done');
    expect(summary(s.rows)).toEqual({ ok: 9, failed: 0, skipped: 1, notRun: 0 });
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
    expect(ended).toEqual(['run1']);
    imp.open('c1', 'shop');
    expect(get(imp)).toMatchObject({ state: 'idle', rows: [], currentDb: 'shop', stopped: false });
  });

  it('an empty file and a failed parse show their banner', async () => {
    const { imp } = setup({ parsed: { fileName: 'e.sql', statements: [] } });
    await imp.choose();
    expect(get(imp)).toMatchObject({
      state: 'idle',
      error: 'No executable statements found in the file.',
    });
    const bad = createSqlImport({
      parse: async () => {
        throw new Error('read file: not valid UTF-8 text at line 3');
      },
    });
    await bad.choose();
    expect(get(bad).error).toBe('read file: not valid UTF-8 text at line 3');
  });
});
