import { describe, it, expect, vi } from 'vitest';
import {
  initialStructureOptions,
  initialDataOptions,
  numberSent,
  dataOptionsSent,
  structureOptionsSent,
  DATA_ACTIONS,
  STRUCTURE_ADVANCED,
} from './options.js';
import { scriptSides, dataActionsShown, countColumns, lackingTables } from './direction.js';
import { syncConnections, connectionName, databaseNames } from './connections.js';
import { stepStatus, stepAfterClick, modeClick, STEPS } from './steps.js';
import {
  qualifyingTables,
  generateDataScript,
  canGenerate,
  selectedCountOf,
  runnable,
} from './generate.js';
import { progressView, takeProgress, progressRun } from './progress.js';
import {
  diffRow,
  diffRows,
  setSelected,
  dataRow,
  resultFigures,
  skippedLines,
  applyView,
  summaryArguments,
} from './results.js';

describe('connection filter', () => {
  const saved = [
    { id: 'a', name: 'Prod', type: 'mysql' },
    { id: 'm', name: 'Docs', type: 'mongodb' },
    { id: 'r', name: 'Cache', type: 'redis' },
    { id: 'l', name: 'Local', type: 'sqlite' },
    { id: 'o', name: 'Off', type: 'postgresql' },
  ];
  it.each([
    [
      'connected SQL kinds only, in saved order',
      ['a', 'm', 'r', 'l'],
      ['Prod (mysql)', 'Local (sqlite)'],
    ],
    ['MongoDB and Redis never, even connected', ['m', 'r'], []],
    ['nothing connected', [], []],
  ])('%s', (_, connected, labels) => {
    expect(syncConnections(saved, new Set(connected)).map((c) => c.label)).toEqual(labels);
  });
  it('names a connection by its saved name, else by its id', () => {
    expect(connectionName(saved, 'a')).toBe('Prod');
    expect(connectionName(saved, 'gone')).toBe('gone');
  });
  it('reads database names from records or texts', () => {
    expect(databaseNames([{ name: 'shop' }, 'main', { name: '' }, null])).toEqual(['shop', 'main']);
    expect(databaseNames(null)).toEqual([]);
  });
});

describe('option records sent', () => {
  it('starts from the screen’s own values', () => {
    const s = initialStructureOptions();
    expect(Object.keys(s)).toEqual([
      'syncTables',
      'syncColumns',
      'syncIndexes',
      'syncForeignKeys',
      'syncViews',
      'syncTriggers',
      'createMissing',
      'dropExtra',
      'alterDifferent',
      'preserveData',
      'dropBeforeCreate',
      'includeTables',
      'excludeTables',
      'generateScriptOnly',
      'useTransaction',
    ]);
    expect(s).toMatchObject({
      dropExtra: false,
      dropBeforeCreate: false,
      generateScriptOnly: true,
      includeTables: [],
    });
    expect(structureOptionsSent(s)).toEqual(s);
    const d = dataOptionsSent(initialDataOptions());
    expect(d).toEqual({
      direction: 'source_to_target',
      insertMissing: true,
      updateDifferent: true,
      deleteExtra: false,
      compareByPrimaryKey: true,
      compareColumns: [],
      ignoreColumns: [],
      includeTables: [],
      excludeTables: [],
      whereClause: '',
      batchSize: 1000,
      useTransaction: true,
      maxRows: 0,
      generateScriptOnly: true,
    });
  });
  it.each([
    // value, min, max, sent
    [null, 100, 10000, null],
    ['', 100, 10000, null],
    [undefined, 0, Infinity, null],
    [NaN, 0, Infinity, null],
    [50, 100, 10000, 100],
    [20000, 100, 10000, 10000],
    [2500, 100, 10000, 2500],
    [-3, 0, Infinity, 0],
    [7.6, 0, Infinity, 8],
    [0, 0, Infinity, 0],
  ])('number field %p in [%p, %p] is sent as %p', (value, min, max, sent) => {
    expect(numberSent(value, min, max)).toBe(sent);
  });
  it('brings the data record’s numbers into range, emptied ones as null', () => {
    expect(dataOptionsSent({ ...initialDataOptions(), batchSize: 5, maxRows: -1 })).toMatchObject({
      batchSize: 100,
      maxRows: 0,
    });
    expect(
      dataOptionsSent({ ...initialDataOptions(), batchSize: null, maxRows: null }),
    ).toMatchObject({ batchSize: null, maxRows: null });
  });
});

describe('step machine', () => {
  it.each([
    ['configure', 'configure', 'current'],
    ['configure', 'results', 'done'],
    ['results', 'script', 'done'],
    ['apply', 'script', 'ahead'],
    ['script', 'script', 'current'],
  ])('%s while at %s is %s', (step, current, status) => {
    expect(stepStatus(step, current)).toBe(status);
  });
  it('moves only back (or stays) on a click', () => {
    for (const current of STEPS)
      for (const clicked of STEPS) {
        const back = STEPS.indexOf(clicked) <= STEPS.indexOf(current);
        expect(stepAfterClick(current, clicked)).toBe(back ? clicked : current);
      }
    expect(stepAfterClick('script', 'nowhere')).toBe('script');
  });
  it.each([
    [{ mode: 'structure', busy: false, executing: false }, 'structure', 'none'],
    [{ mode: 'structure', busy: true, executing: false }, 'structure', 'none'],
    [{ mode: 'structure', busy: false, executing: false }, 'data', 'switch'],
    [{ mode: 'structure', busy: true, executing: false }, 'data', 'confirm'],
    [{ mode: 'data', busy: false, executing: true }, 'structure', 'confirm'],
  ])('mode click %o → %s: %s', (s, clicked, what) => {
    expect(modeClick(s, clicked)).toBe(what);
  });
});

describe('generation', () => {
  const summary = [
    { tableName: 'a', toInsert: 1, toUpdate: 0, toDelete: 0 },
    { tableName: 'b', toInsert: 0, toUpdate: 0, toDelete: 0 },
    { tableName: 'c', toInsert: 0, toUpdate: 0, toDelete: 4 },
    { tableName: 'd', toInsert: 0, toUpdate: 2, toDelete: 0, compareError: 'x' },
  ];
  const choices = {
    sourceConnection: 's',
    sourceDatabase: 'sd',
    targetConnection: 't',
    targetDatabase: 'td',
  };

  it('asks one table after another, only those with work, and joins with a blank line', async () => {
    expect(qualifyingTables(summary)).toEqual(['a', 'c', 'd']);
    const log = [];
    let running = 0;
    const bound = {
      GenerateDataSyncScript: vi.fn(async (...args) => {
        running++;
        expect(running).toBe(1);
        log.push(args);
        await Promise.resolve();
        running--;
        return `-- ${args[4]}`;
      }),
    };
    const opts = { batchSize: 1000 };
    expect(await generateDataScript(bound, choices, summary, opts)).toBe('-- a\n\n-- c\n\n-- d');
    expect(log).toEqual([
      ['s', 'sd', 't', 'td', 'a', opts],
      ['s', 'sd', 't', 'td', 'c', opts],
      ['s', 'sd', 't', 'td', 'd', opts],
    ]);
  });
  it('stops at the next table once the screen gave the work up', async () => {
    let wanted = true;
    const bound = { GenerateDataSyncScript: vi.fn(async (...a) => ((wanted = false), a[4])) };
    expect(await generateDataScript(bound, choices, summary, {}, () => wanted)).toBe('a');
    expect(bound.GenerateDataSyncScript).toHaveBeenCalledTimes(1);
  });
  it('rejects with the failing table’s error', async () => {
    const bound = {
      GenerateDataSyncScript: vi.fn(async (...a) => {
        if (a[4] === 'c') throw new Error('table c has no primary key');
        return a[4];
      }),
    };
    await expect(generateDataScript(bound, choices, summary, {})).rejects.toThrow(
      'table c has no primary key',
    );
    expect(bound.GenerateDataSyncScript).toHaveBeenCalledTimes(2);
  });
  it.each([
    ['structure', { structureDiffs: [] }, 1, true],
    ['structure', { structureDiffs: [] }, 0, false],
    ['data', { rowsToInsert: 0, rowsToUpdate: 0, rowsToDelete: 0 }, 0, false],
    ['data', { rowsToInsert: 0, rowsToUpdate: 0, rowsToDelete: 3 }, 0, true],
    ['data', null, 0, false],
  ])('Generate shows in %s mode for %o with %d ticked: %p', (mode, result, n, shown) => {
    expect(canGenerate(mode, result, n)).toBe(shown);
  });
  it.each([
    ['', false],
    ['  \n\t ', false],
    ['-- x', true],
    [null, false],
  ])('script %p runs: %p', (script, runs) => {
    expect(runnable(script)).toBe(runs);
  });
});

describe('progress display', () => {
  it.each([
    [{ processed: 3, total: 4, percent: 75, statement: 'INSERT …' }, '3 / 4 statements', '75%', 75],
    [
      { processed: 1, total: 3, percent: 33.333333, statement: '' },
      '1 / 3 statements',
      '33%',
      33.333333,
    ],
    [{ processed: 2, total: 3, percent: 66.66667 }, '2 / 3 statements', '67%', 66.66667],
    [{}, '0 / 0 statements', '0%', 0],
    [{ processed: 'x', total: null, percent: 140 }, '0 / 0 statements', '140%', 100],
  ])('%o shows %s and %s, bar %p', (payload, line, percent, width) => {
    const v = progressView(takeProgress(payload));
    expect(v.line).toBe(line);
    expect(v.percent).toBe(percent);
    expect(v.width).toBeCloseTo(width);
  });
  it('takes events only until the run is closed', () => {
    const seen = [];
    const run = progressRun((p) => seen.push(p.processed));
    run.take({ processed: 1, total: 2, percent: 50, statement: 'a' });
    run.close();
    run.take({ processed: 2, total: 2, percent: 100, statement: 'b' });
    expect(seen).toEqual([1]);
  });
});

describe('results rows', () => {
  it.each([
    [
      {
        objectType: 'column',
        objectName: 'Title',
        parentName: 'Album',
        diffType: 'modified',
        sourceDef: 'Title TEXT',
        targetDef: 'Title INT',
      },
      'Album.Title',
      'Modify',
      'modify',
      'Title TEXT',
    ],
    [
      {
        objectType: 'table',
        objectName: 'Album',
        parentName: '',
        diffType: 'missing',
        sourceDef: 'CREATE',
        targetDef: '',
      },
      'Album',
      'Create',
      'create',
      'CREATE',
    ],
    [
      {
        objectType: 'index',
        objectName: 'ix',
        parentName: 't',
        diffType: 'extra',
        sourceDef: '',
        targetDef: 'Index exists in target',
      },
      't.ix',
      'Drop',
      'drop',
      'Index exists in target',
    ],
    [{ objectType: 'view', objectName: 'v', diffType: 'renamed' }, 'v', 'renamed', '', ''],
    [
      {
        objectType: 'column',
        objectName: 'c',
        parentName: 't',
        diffType: 'missing',
        sourceDef: '<b>x</b>\n<script>y</script>',
      },
      't.c',
      'Create',
      'create',
      '<b>x</b>\n<script>y</script>',
    ],
  ])('%o → %s %s', (d, object, action, tone, details) => {
    expect(diffRow(d, 0)).toEqual({ index: 0, type: d.objectType, object, action, tone, details });
  });
  it('makes a list’s rows once; ticking changes flags in place', () => {
    const diffs = [{ selected: true }, { selected: false }, { selected: true }];
    const rows = diffRows(diffs);
    expect(diffRows(diffs)).toBe(rows);
    expect(setSelected(diffs, 1, true, 2)).toBe(3);
    expect(setSelected(diffs, 1, true, 3)).toBe(3);
    expect(setSelected(diffs, 0, false, 3)).toBe(2);
    expect(diffs.map((d) => d.selected)).toEqual([false, true, true]);
    expect(setSelected(diffs, null, false, 2)).toBe(0);
    expect(selectedCountOf(diffs)).toBe(0);
    expect(setSelected(diffs, null, true, 0)).toBe(3);
    expect(diffRows(diffs)).toBe(rows);
  });
  it.each([
    [
      {
        tableName: 'Track',
        sourceRows: 3503,
        targetRows: 3500,
        toInsert: 3,
        toUpdate: 0,
        toDelete: 0,
      },
      ['3,503', '3,500', '3', '0', '0'],
      '',
    ],
    [
      { tableName: 'Genre', sourceRows: 25, targetRows: 25, toInsert: 0, toUpdate: 0, toDelete: 0 },
      ['25', '25', '0', '0', '0'],
      'ok',
    ],
    [
      {
        tableName: 'Log',
        sourceRows: 1234567,
        targetRows: 0,
        toInsert: 0,
        toUpdate: 0,
        toDelete: 0,
        compareError: 'Table has no primary key - cannot compare by PK',
      },
      ['1,234,567', '0', '0', '0', '0'],
      'warning',
    ],
  ])('data row %o', (s, numbers, status) => {
    const r = dataRow(s, 0, 'en-US');
    expect([r.sourceRows, r.targetRows, r.insert, r.update, r.delete]).toEqual(numbers);
    expect(r.status).toBe(status);
    expect(r.hint).toBe(s.compareError || '');
  });
  it('the objects a comparison left out, each with its reason', () => {
    const result = {
      skipped: [
        { objectType: 'table', objectName: 'v1', error: 'no such module: fts9' },
        { objectType: 'view', objectName: 'old', error: 'no definition' },
      ],
    };
    expect(skippedLines(result)).toEqual([
      'table v1: no such module: fts9',
      'view old: no definition',
    ]);
    expect(skippedLines({})).toEqual([]);
    expect(skippedLines(null)).toEqual([]);
  });
  it('a data row with keys the target takes for one warns that they are not synced', () => {
    const s = {
      tableName: 'T',
      sourceRows: 3,
      targetRows: 1,
      toInsert: 0,
      toUpdate: 1,
      toDelete: 0,
    };
    const r = dataRow({ ...s, conflicts: 2 }, 0, 'en-US');
    expect([r.status, r.hint]).toEqual([
      'warning',
      'Not synced: several source keys are one key on the target (2)',
    ]);
    expect(dataRow(s, 0, 'en-US').status).toBe('');
  });
  it('figures per mode', () => {
    const r = {
      tablesCompared: 11,
      structureChanges: 3,
      rowsToInsert: 1200,
      rowsToUpdate: 0,
      rowsToDelete: 2,
    };
    expect(resultFigures('structure', r).map((f) => [f.label, f.value])).toEqual([
      ['Tables Compared', '11'],
      ['Changes Found', '3'],
    ]);
    expect(resultFigures('data', r).map((f) => f.label)).toEqual([
      'Tables Compared',
      'To Insert',
      'To Update',
      'To Delete',
    ]);
  });
  it.each([
    [
      { success: true, statementsRun: 4, rowsAffected: 12, errors: null },
      'Sync Completed Successfully',
      [],
    ],
    [
      {
        success: false,
        statementsRun: 1,
        rowsAffected: 0,
        errors: ['Error executing: DROP x - no such table: x'],
      },
      'Sync Failed',
      ['Error executing: DROP x - no such table: x'],
    ],
  ])('apply view %o', (r, title, errors) => {
    const v = applyView(r);
    expect(v.title).toBe(title);
    expect(v.statementsRun).toBe(String(r.statementsRun));
    expect(v.rowsAffected).toBe(String(r.rowsAffected));
    expect(v.errors).toEqual(errors);
  });
  it('sends both lists to the AI summary, empty when absent', () => {
    expect(summaryArguments({ structureDiffs: null, dataSummary: null })).toEqual([[], []]);
    const d = [{ objectType: 'table' }];
    expect(summaryArguments({ structureDiffs: d, dataSummary: null })).toEqual([d, []]);
  });
});

describe('the data direction and the advanced structure boxes', () => {
  it.each([
    ['source_to_target', 'target', ['insertMissing', 'updateDifferent', 'deleteExtra']],
    ['target_to_source', 'source', ['insertMissing', 'updateDifferent', 'deleteExtra']],
    // Both ways inserts only, into each side: no action box means anything.
    ['bidirectional', 'both', []],
  ])('%s: the script is for %s; the action boxes %j', (direction, sides, boxes) => {
    expect(scriptSides('data', direction)).toBe(sides);
    expect(dataActionsShown(DATA_ACTIONS, direction).map((o) => o.key)).toEqual(boxes);
  });
  it('structure mode always writes the target', () => {
    expect(scriptSides('structure', 'bidirectional')).toBe('target');
  });
  it('both ways the counts are the rows each side lacks, and no Update column or figure', () => {
    const result = { tablesCompared: 2, rowsToInsert: 1200, rowsToUpdate: 0, rowsToDelete: 3 };
    expect(resultFigures('data', result, 'bidirectional')).toEqual([
      { label: 'Tables Compared', value: '2', testid: 'sync-fig-tables' },
      { label: 'To Target', value: '1,200', testid: 'sync-fig-insert' },
      { label: 'To Source', value: '3', testid: 'sync-fig-delete' },
    ]);
    expect(countColumns('bidirectional').map((c) => c.label)).toEqual([
      'Into Target',
      'Into Source',
    ]);
    expect(countColumns('target_to_source').map((c) => c.label)).toEqual([
      'Insert',
      'Update',
      'Delete',
    ]);
    const summary = [
      { tableName: 'a', toInsert: 1, toDelete: 0 },
      { tableName: 'b', toInsert: 0, toDelete: 2 },
      { tableName: 'c', toInsert: 3, toDelete: 4 },
    ];
    expect(lackingTables(summary, 'target')).toEqual(['a', 'c']);
    expect(lackingTables(summary, 'source')).toEqual(['b', 'c']);
  });
  it('offers no "Preserve data" box (no script rebuilds a table) but still sends it', () => {
    expect(STRUCTURE_ADVANCED.map((o) => o.key)).toEqual(['dropBeforeCreate', 'useTransaction']);
    expect(structureOptionsSent(initialStructureOptions()).preserveData).toBe(true);
  });
});
