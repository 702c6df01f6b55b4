import { describe, it, expect, vi } from 'vitest';
import { writable, get } from 'svelte/store';
import { createSyncWizard, MISSING_CHOICE } from './wizard.js';
import { initialStructureOptions, initialDataOptions } from './options.js';

// A promise the test settles by hand.
function later() {
  let resolve, reject;
  const promise = new Promise((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}
const settle = async () => {
  for (let i = 0; i < 6; i++) await Promise.resolve();
};

// A recording stand-in of lib/api.js and of on(); each call is logged, and
// answers come from `answers` (a value, a function of the arguments, or a
// `later()` the test settles).
function setup(answers = {}) {
  const calls = [];
  const api = new Proxy(
    {},
    {
      get:
        (_, name) =>
        async (...args) => {
          calls.push([name, ...args]);
          const a = answers[name];
          const v = typeof a === 'function' ? a(...args) : a;
          return v && v.promise ? v.promise : v;
        },
    },
  );
  const listeners = new Map();
  const on = vi.fn((name, fn) => {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    return () => listeners.get(name).delete(fn);
  });
  const emit = (name, payload) => [...(listeners.get(name) || [])].forEach((fn) => fn(payload));
  const connections = writable({
    connections: [
      { id: 'p', name: 'Prod', type: 'mysql' },
      { id: 's', name: 'Stage', type: 'mysql' },
      { id: 'm', name: 'Docs', type: 'mongodb' },
    ],
    connectedIds: new Set(['p', 's', 'm']),
  });
  const catalog = { invalidate: vi.fn() };
  const wizard = createSyncWizard({ api, on, connections, catalog });
  const named = (name) => calls.filter((c) => c[0] === name);
  return { wizard, calls, named, emit, listeners, connections, catalog, s: () => get(wizard) };
}

async function choose(w) {
  await w.chooseConnection('source', 'p');
  await w.chooseDatabase('source', 'shop');
  await w.chooseConnection('target', 's');
  await w.chooseDatabase('target', 'shop');
}

describe('the sync wizard', () => {
  it('reads "aiEnabled" once; AI is allowed only for "true", a failure means not', async () => {
    for (const [answer, allowed] of [
      ['true', true],
      ['false', false],
      [() => Promise.reject(new Error('no store')), false],
    ]) {
      const t = setup({ GetSetting: answer });
      await t.wizard.start();
      expect(t.named('GetSetting')).toEqual([['GetSetting', 'aiEnabled']]);
      expect(t.s().aiAllowed).toBe(allowed);
    }
  });

  it('offers connected SQL connections, recomputed with the list; a chosen one that leaves is cleared', async () => {
    const t = setup({ GetDatabases: [{ name: 'shop' }, { name: 'crm' }] });
    expect(t.s().offered.map((c) => c.label)).toEqual(['Prod (mysql)', 'Stage (mysql)']);
    await choose(t.wizard);
    expect(t.s()).toMatchObject({ sourceDatabase: 'shop', targetDatabase: 'shop' });
    expect(t.wizard.canCompare(t.s())).toBe(true);
    t.connections.update((c) => ({ ...c, connectedIds: new Set(['p', 'm']) }));
    expect(t.s().offered.map((c) => c.label)).toEqual(['Prod (mysql)']);
    expect(t.s()).toMatchObject({ targetConnection: '', targetDatabase: '', targetDatabases: [] });
    expect(t.s().sourceDatabase).toBe('shop');
    expect(t.wizard.canCompare(t.s())).toBe(false);
  });

  it('keeps the chosen database when the new connection has it; a failed list is empty; a late list is dropped', async () => {
    const first = later();
    const t = setup({
      GetDatabases: (id) =>
        id === 'p'
          ? first
          : id === 's'
            ? [{ name: 'shop' }]
            : id === 'q'
              ? [{ name: 'crm' }, { name: 'shop' }]
              : Promise.reject('down'),
    });
    const pending = t.wizard.chooseConnection('source', 'p');
    await t.wizard.chooseConnection('source', 's');
    t.wizard.chooseDatabase('source', 'shop');
    first.resolve([{ name: 'other' }]);
    await pending;
    expect(t.s()).toMatchObject({
      sourceConnection: 's',
      sourceDatabases: ['shop'],
      sourceDatabase: 'shop',
    });
    await t.wizard.chooseConnection('source', 'q');
    expect(t.s()).toMatchObject({ sourceDatabases: ['crm', 'shop'], sourceDatabase: 'shop' });
    await t.wizard.chooseConnection('source', 'x');
    expect(t.s()).toMatchObject({ sourceDatabases: [], sourceDatabase: '' });
    await t.wizard.chooseConnection('source', '');
    expect(t.s()).toMatchObject({ sourceConnection: '', sourceDatabase: '' });
  });

  it('Compare needs all four choices and sends the screen’s own options', async () => {
    const t = setup({
      GetDatabases: [{ name: 'shop' }],
      CompareStructure: { structureDiffs: null, tablesCompared: 0 },
    });
    await t.wizard.compare();
    expect(t.s().error).toBe(MISSING_CHOICE);
    expect(t.named('CompareStructure')).toEqual([]);
    await choose(t.wizard);
    await t.wizard.compare();
    expect(t.named('CompareStructure')).toEqual([
      ['CompareStructure', 'p', 'shop', 's', 'shop', initialStructureOptions()],
    ]);
    expect(t.s()).toMatchObject({ step: 'results', error: '', busy: false });

    t.wizard.goTo('configure');
    t.wizard.chooseMode('data');
    t.wizard.toggleAdvanced();
    t.wizard.setOption('data', 'batchSize', null);
    t.wizard.setOption('data', 'maxRows', -5);
    await t.wizard.compare();
    const [, , , , , sent] = t.named('CompareData')[0];
    expect(sent).toEqual({ ...initialDataOptions(), batchSize: null, maxRows: 0 });
    expect(sent.generateScriptOnly).toBe(true);
  });

  it('a rejected comparison stays on Configure with its text', async () => {
    const t = setup({
      GetDatabases: [{ name: 'shop' }],
      CompareStructure: () => Promise.reject('target connection not found'),
    });
    await choose(t.wizard);
    await t.wizard.compare();
    expect(t.s()).toMatchObject({
      step: 'configure',
      error: 'target connection not found',
      busy: false,
      result: null,
    });
  });

  it('the step bar moves only back', async () => {
    const t = setup({ GetDatabases: [{ name: 'shop' }], CompareStructure: { structureDiffs: [] } });
    t.wizard.goTo('results');
    expect(t.s().step).toBe('configure');
    await choose(t.wizard);
    await t.wizard.compare();
    t.wizard.goTo('apply');
    expect(t.s().step).toBe('results');
    t.wizard.goTo('configure');
    expect(t.s().step).toBe('configure');
    expect(t.s().result).not.toBeNull(); // later results stay until replaced
  });

  it('a mode switch while busy asks; "Stay Here" keeps all, "Continue" clears result and script but keeps the choices', async () => {
    const pending = later();
    const t = setup({ GetDatabases: [{ name: 'shop' }], CompareStructure: pending });
    await choose(t.wizard);
    t.wizard.setOption('structure', 'dropExtra', true);
    const comparing = t.wizard.compare();
    expect(t.s().busy).toBe(true);
    t.wizard.chooseMode('structure');
    expect(t.s().confirmSwitch).toBe(null);
    t.wizard.chooseMode('data');
    expect(t.s()).toMatchObject({ confirmSwitch: 'data', mode: 'structure' });
    t.wizard.stayHere();
    expect(t.s()).toMatchObject({ confirmSwitch: null, mode: 'structure', busy: true });
    t.wizard.chooseMode('data');
    t.wizard.continueSwitch();
    expect(t.s()).toMatchObject({
      mode: 'data',
      step: 'configure',
      result: null,
      script: '',
      busy: false,
      sourceConnection: 'p',
      targetDatabase: 'shop',
    });
    expect(t.s().structureOptions.dropExtra).toBe(true);
    // The given-up comparison's answer changes nothing.
    pending.resolve({ structureDiffs: [{ objectType: 'table', selected: true }] });
    await comparing;
    expect(t.s()).toMatchObject({ mode: 'data', step: 'configure', result: null });
  });

  it('a mode switch when idle clears the result and the script at once', async () => {
    const t = setup({ GetDatabases: [{ name: 'shop' }], CompareStructure: { structureDiffs: [] } });
    await choose(t.wizard);
    await t.wizard.compare();
    t.wizard.setScript('x');
    t.wizard.chooseMode('data');
    expect(t.s()).toMatchObject({
      mode: 'data',
      step: 'configure',
      result: null,
      script: '',
      confirmSwitch: null,
    });
  });

  it('structure Generate sends the page’s differences with their ticks', async () => {
    const diffs = [
      { objectType: 'table', objectName: 'a', parentName: '', diffType: 'missing', selected: true },
      {
        objectType: 'index',
        objectName: 'ix',
        parentName: 'a',
        diffType: 'missing',
        selected: true,
      },
      {
        objectType: 'column',
        objectName: 'c',
        parentName: 'a',
        diffType: 'extra',
        selected: false,
      },
    ];
    const t = setup({
      GetDatabases: [{ name: 'shop' }],
      CompareStructure: { structureDiffs: diffs, structureChanges: 3 },
      GenerateStructureSyncScript: 'CREATE TABLE a;',
    });
    await choose(t.wizard);
    await t.wizard.compare();
    expect(t.s().selectedCount).toBe(2);
    t.wizard.select(1, false);
    t.wizard.select(2, true);
    await t.wizard.generate();
    const [, ...args] = t.named('GenerateStructureSyncScript')[0];
    expect(args.slice(0, 5)).toEqual(['p', 'shop', 's', 'shop', initialStructureOptions()]);
    expect(args[5].map((d) => d.selected)).toEqual([true, false, true]);
    expect(t.s()).toMatchObject({ step: 'script', script: 'CREATE TABLE a;', busy: false });
    t.wizard.select(null, false);
    expect(t.s().selectedCount).toBe(0);
  });

  it('data Generate calls once per table with a count above 0, in order, and joins with "\\n\\n"', async () => {
    const summary = [
      { tableName: 'Album', toInsert: 0, toUpdate: 0, toDelete: 0 },
      { tableName: 'Genre', toInsert: 1, toUpdate: 0, toDelete: 1 },
      { tableName: 'Track', toInsert: 0, toUpdate: 0, toDelete: 2 },
    ];
    const t = setup({
      GetDatabases: [{ name: 'shop' }],
      CompareData: { dataSummary: summary, rowsToInsert: 1, rowsToUpdate: 0, rowsToDelete: 3 },
      GenerateDataSyncScript: (...a) => `-- ${a[4]}`,
    });
    await choose(t.wizard);
    t.wizard.chooseMode('data');
    t.wizard.setOption('data', 'deleteExtra', true);
    await t.wizard.compare();
    await t.wizard.generate();
    expect(t.named('GenerateDataSyncScript').map((c) => c[5])).toEqual(['Genre', 'Track']);
    expect(t.named('GenerateDataSyncScript')[0][6]).toMatchObject({ deleteExtra: true });
    expect(t.s().script).toBe('-- Genre\n\n-- Track');
  });

  it('a rejected Generate stays on Results with its text', async () => {
    const t = setup({
      GetDatabases: [{ name: 'shop' }],
      CompareStructure: { structureDiffs: [{ selected: true }] },
      GenerateStructureSyncScript: () => Promise.reject('failed to get source tables: gone'),
    });
    await choose(t.wizard);
    await t.wizard.compare();
    await t.wizard.generate();
    expect(t.s()).toMatchObject({
      step: 'results',
      error: 'failed to get source tables: gone',
      busy: false,
    });
  });

  it('Execute runs the edited script, listens only while it runs, and shows the answer’s figures', async () => {
    const run = later();
    const t = setup({
      GetDatabases: [{ name: 'shop' }],
      CompareStructure: { structureDiffs: [{ selected: true }] },
      GenerateStructureSyncScript: 'A;',
      ExecuteSyncScript: run,
    });
    await choose(t.wizard);
    await t.wizard.compare();
    await t.wizard.generate();
    t.wizard.setScript('-- checked\nA;');
    t.emit('sync:progress', { processed: 9, total: 9, percent: 100, statement: 'old' });
    const executing = t.wizard.execute();
    expect(t.s()).toMatchObject({
      step: 'apply',
      executing: true,
      progress: { processed: 0, total: 0, percent: 0, statement: '' },
    });
    expect(t.named('ExecuteSyncScript')).toEqual([
      ['ExecuteSyncScript', 's', 'shop', '-- checked\nA;', true],
    ]);
    t.emit('sync:progress', { processed: 3, total: 4, percent: 75, statement: 'A' });
    expect(t.s().progress).toEqual({ processed: 3, total: 4, percent: 75, statement: 'A' });
    run.resolve({ success: true, statementsRun: 4, rowsAffected: 7, errors: null });
    await executing;
    expect(t.listeners.get('sync:progress').size).toBe(0);
    t.emit('sync:progress', { processed: 4, total: 4, percent: 100, statement: 'late' });
    expect(t.s().progress.statement).toBe('A');
    expect(t.s().syncResult).toMatchObject({ statementsRun: 4, rowsAffected: 7 });
    expect(t.s().executing).toBe(false);
    expect(t.catalog.invalidate).toHaveBeenCalledWith('s', 'shop');
  });

  it('a progress event after the answer leaves the figures as the answer gives them', async () => {
    // The answer arrives before the run's own events (they travel apart).
    let answered;
    const t = setup({
      GetDatabases: [{ name: 'shop' }],
      CompareStructure: { structureDiffs: [{ selected: true }] },
      GenerateStructureSyncScript: 'A;B;',
      ExecuteSyncScript: () => {
        answered = {
          success: false,
          statementsRun: 1,
          rowsAffected: 2,
          errors: ['Error executing: B - no'],
        };
        return answered;
      },
    });
    const stale = [];
    await choose(t.wizard);
    await t.wizard.compare();
    await t.wizard.generate();
    const done = t.wizard.execute();
    // Keep a handle on the listener as a slow event stream would.
    for (const fn of t.listeners.get('sync:progress')) stale.push(fn);
    await done;
    stale.forEach((fn) => fn({ processed: 2, total: 2, percent: 100, statement: 'B' }));
    expect(t.s().syncResult).toBe(answered);
    expect(t.s().progress).toEqual({ processed: 0, total: 0, percent: 0, statement: '' });
  });

  it('a blank script is not run; a rejected run shows its text on Apply', async () => {
    const t = setup({
      GetDatabases: [{ name: 'shop' }],
      ExecuteSyncScript: () => Promise.reject('target connection not found'),
    });
    await choose(t.wizard);
    t.wizard.setScript('  \n ');
    await t.wizard.execute();
    expect(t.named('ExecuteSyncScript')).toEqual([]);
    t.wizard.setScript('SELECT 1;');
    await t.wizard.execute();
    expect(t.s()).toMatchObject({
      step: 'apply',
      executing: false,
      syncResult: null,
      error: 'target connection not found',
    });
    expect(t.listeners.get('sync:progress').size).toBe(0);
    t.wizard.startNew();
    expect(t.s()).toMatchObject({
      step: 'configure',
      error: '',
      script: '',
      result: null,
      sourceDatabase: 'shop',
    });
  });

  it('the AI summary: both lists, its text or its own error, Clear', async () => {
    const t = setup({
      GetDatabases: [{ name: 'shop' }],
      CompareData: { dataSummary: null, structureDiffs: null },
      AISummariseDiff: (d, s) => (d.length === 0 && s.length === 0 ? '<b>none</b>' : 'x'),
    });
    await choose(t.wizard);
    t.wizard.chooseMode('data');
    await t.wizard.compare();
    await t.wizard.summarise();
    expect(t.named('AISummariseDiff')).toEqual([['AISummariseDiff', [], []]]);
    expect(t.s()).toMatchObject({ aiSummary: '<b>none</b>', aiError: '', error: '' });
    t.wizard.clearSummary();
    expect(t.s()).toMatchObject({ aiSummary: '', aiError: '' });

    const u = setup({
      GetDatabases: [{ name: 'shop' }],
      CompareStructure: { structureDiffs: [] },
      AISummariseDiff: () => Promise.reject('AI API key is not configured — add it in Settings'),
    });
    await choose(u.wizard);
    await u.wizard.compare();
    await u.wizard.summarise();
    expect(u.s()).toMatchObject({
      aiSummary: '',
      aiError: 'AI API key is not configured — add it in Settings',
      error: '',
      aiSummarising: false,
    });
  });

  it("a side's new connection clears only that side's database, and only when its list lacks it", async () => {
    const t = setup({
      GetDatabases: (id) => (id === 'p' ? [{ name: 'shop' }] : [{ name: 'crm' }]),
    });
    await t.wizard.chooseConnection('source', 'p');
    t.wizard.chooseDatabase('source', 'shop');
    await t.wizard.chooseConnection('target', 'p');
    t.wizard.chooseDatabase('target', 'shop');
    // The target moves to a connection without "shop": the target's choice
    // goes, the source's stays.
    await t.wizard.chooseConnection('target', 's');
    expect(t.s()).toMatchObject({ sourceDatabase: 'shop', targetDatabase: '' });
    t.wizard.chooseDatabase('target', 'crm');
    // The source moves to the same connection again: both choices stay.
    await t.wizard.chooseConnection('source', 'p');
    expect(t.s()).toMatchObject({ sourceDatabase: 'shop', targetDatabase: 'crm' });
    await t.wizard.chooseConnection('source', 's');
    expect(t.s()).toMatchObject({ sourceDatabase: '', targetDatabase: 'crm' });
  });

  it('Target → Source: the counts are the source’s and the script runs on the source', async () => {
    const t = setup({
      GetDatabases: [{ name: 'shop' }, { name: 'crm' }],
      CompareData: {
        dataSummary: [{ tableName: 'T', toInsert: 1, toUpdate: 0, toDelete: 0 }],
        rowsToInsert: 1,
      },
      GenerateDataSyncScript: 'INSERT INTO T VALUES (1);',
      ExecuteSyncScript: { success: true },
    });
    await t.wizard.chooseConnection('source', 'p');
    t.wizard.chooseDatabase('source', 'shop');
    await t.wizard.chooseConnection('target', 's');
    t.wizard.chooseDatabase('target', 'crm');
    t.wizard.chooseMode('data');
    t.wizard.setOption('data', 'direction', 'target_to_source');
    await t.wizard.compare();
    expect(t.named('CompareData')[0][5]).toMatchObject({ direction: 'target_to_source' });
    // A direction changed after the comparison does not reach its scripts.
    t.wizard.setOption('data', 'direction', 'source_to_target');
    await t.wizard.generate();
    expect(t.named('GenerateDataSyncScript')[0].slice(1, 6)).toEqual([
      'p',
      'shop',
      's',
      'crm',
      'T',
    ]);
    expect(t.named('GenerateDataSyncScript')[0][6]).toMatchObject({
      direction: 'target_to_source',
    });
    expect(t.s().scriptSides).toBe('source');
    t.wizard.setScript('INSERT INTO T VALUES (2);');
    await t.wizard.execute();
    expect(t.named('ExecuteSyncScript')).toEqual([
      ['ExecuteSyncScript', 'p', 'shop', 'INSERT INTO T VALUES (2);', true],
    ]);
    expect(t.catalog.invalidate.mock.calls).toEqual([['p', 'shop']]);
  });

  it('Bidirectional: one script per side, the source’s asked with the sides exchanged, both run in one call', async () => {
    const summary = [
      { tableName: 'A', toInsert: 2, toUpdate: 0, toDelete: 0 },
      { tableName: 'B', toInsert: 0, toUpdate: 0, toDelete: 1 },
      { tableName: 'C', toInsert: 1, toUpdate: 0, toDelete: 3 },
    ];
    const t = setup({
      GetDatabases: [{ name: 'shop' }, { name: 'crm' }],
      CompareData: { dataSummary: summary, rowsToInsert: 3, rowsToDelete: 4 },
      GenerateDataSyncScript: (...a) => `-- ${a[4]} into ${a[2]}`,
      ExecuteBidirectionalSync: { success: true, statementsRun: 4 },
    });
    await t.wizard.chooseConnection('source', 'p');
    t.wizard.chooseDatabase('source', 'shop');
    await t.wizard.chooseConnection('target', 's');
    t.wizard.chooseDatabase('target', 'crm');
    t.wizard.chooseMode('data');
    t.wizard.setOption('data', 'direction', 'bidirectional');
    await t.wizard.compare();
    await t.wizard.generate();
    expect(t.named('GenerateDataSyncScript').map((c) => c.slice(1, 6))).toEqual([
      ['p', 'shop', 's', 'crm', 'A'],
      ['p', 'shop', 's', 'crm', 'C'],
      ['s', 'crm', 'p', 'shop', 'B'],
      ['s', 'crm', 'p', 'shop', 'C'],
    ]);
    expect(t.s()).toMatchObject({
      step: 'script',
      scriptSides: 'both',
      script: '-- A into s\n\n-- C into s',
      sourceScript: '-- B into p\n\n-- C into p',
    });
    t.wizard.setScript('-- edited source', 'source');
    await t.wizard.execute();
    expect(t.named('ExecuteBidirectionalSync')).toEqual([
      [
        'ExecuteBidirectionalSync',
        'p',
        'shop',
        '-- edited source',
        's',
        'crm',
        '-- A into s\n\n-- C into s',
      ],
    ]);
    expect(t.named('ExecuteSyncScript')).toEqual([]);
    expect(t.catalog.invalidate.mock.calls).toEqual([
      ['s', 'crm'],
      ['p', 'shop'],
    ]);
    expect(t.s().syncResult).toMatchObject({ statementsRun: 4 });
    // A new comparison drops both scripts.
    await t.wizard.compare();
    expect(t.s()).toMatchObject({ script: '', sourceScript: '' });
  });
});
