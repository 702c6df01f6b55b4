import { describe, it, expect, vi, afterEach } from 'vitest';
import { render, screen, cleanup, act, fireEvent, within } from '@testing-library/svelte';

// A recording stand-in of the bound calls; `hold` keeps an answer back.
const hold = {};
vi.mock('../../lib/api.js', () => {
  const answer = (name, fallback) =>
    vi.fn(async (...args) => (hold[name] ? hold[name](...args) : fallback));
  return {
    ListConnections: vi.fn(async () => [
      { id: 'p', name: 'Prod', type: 'mysql' },
      { id: 'q', name: 'Stage', type: 'postgresql' },
      { id: 'm', name: 'Docs', type: 'mongodb' },
      { id: 'r', name: 'Cache', type: 'redis' },
    ]),
    Connect: vi.fn(async () => null),
    Disconnect: vi.fn(async () => null),
    SetSetting: vi.fn(async () => null),
    GetSetting: answer('GetSetting', 'false'),
    GetDatabases: answer('GetDatabases', [{ name: 'shop' }, { name: 'crm' }]),
    CompareStructure: answer('CompareStructure', null),
    CompareData: answer('CompareData', null),
    GenerateStructureSyncScript: answer('GenerateStructureSyncScript', ''),
    GenerateDataSyncScript: answer('GenerateDataSyncScript', ''),
    ExecuteSyncScript: answer('ExecuteSyncScript', null),
    AISummariseDiff: answer('AISummariseDiff', ''),
  };
});

import { EditorView } from '@codemirror/view';
import SyncWizard from './SyncWizard.svelte';
import * as api from '../../lib/api.js';
import { emit } from '../../lib/bridge.js';
import { connectionStore } from '../../lib/stores/connections.js';

// CodeMirror measures text with ranges; jsdom has no layout.
if (typeof Range !== 'undefined' && !Range.prototype.getClientRects) {
  Range.prototype.getClientRects = () => ({
    length: 0,
    item: () => null,
    [Symbol.iterator]: [][Symbol.iterator],
  });
  Range.prototype.getBoundingClientRect = () => ({
    x: 0,
    y: 0,
    left: 0,
    top: 0,
    right: 0,
    bottom: 0,
    width: 0,
    height: 0,
  });
}

const settle = async () => {
  for (let i = 0; i < 10; i++) await act();
};
const optionsOf = (testid) =>
  [...screen.getByTestId(testid).querySelectorAll('option')].map((o) => o.textContent);
async function pick(testid, value) {
  const el = screen.getByTestId(testid);
  el.value = value;
  await fireEvent.change(el);
  await settle();
}
async function chooseAll() {
  await pick('sync-source-connection', 'p');
  await pick('sync-source-database', 'shop');
  await pick('sync-target-connection', 'q');
  await pick('sync-target-database', 'crm');
}

let tabs = 0;
const open = () => render(SyncWizard, { tab: { id: `sync-${++tabs}`, type: 'sync' } });

afterEach(() => {
  cleanup();
  for (const k of Object.keys(hold)) delete hold[k];
});

describe('SyncWizard', () => {
  it('lists connected SQL connections only, follows the list, and enables Compare with all four choices', async () => {
    await connectionStore.load();
    await connectionStore.connect('m');
    await connectionStore.connect('r');
    await connectionStore.connect('p');
    open();
    await settle();
    expect(optionsOf('sync-source-connection')).toEqual([
      'Select source connection',
      'Prod (mysql)',
    ]);
    expect(optionsOf('sync-target-connection')).toEqual([
      'Select target connection',
      'Prod (mysql)',
    ]);
    expect(screen.getByTestId('sync-source-database').disabled).toBe(true);
    expect(screen.getByTestId('sync-compare').disabled).toBe(true);

    await connectionStore.connect('q');
    await settle();
    expect(optionsOf('sync-target-connection')).toEqual([
      'Select target connection',
      'Prod (mysql)',
      'Stage (postgresql)',
    ]);
    await pick('sync-source-connection', 'p');
    expect(optionsOf('sync-source-database')).toEqual(['Select source database', 'shop', 'crm']);
    await pick('sync-source-database', 'shop');
    await pick('sync-target-connection', 'q');
    expect(screen.getByTestId('sync-compare').disabled).toBe(true);
    await pick('sync-target-database', 'crm');
    expect(screen.getByTestId('sync-compare').disabled).toBe(false);

    // The target disconnects: its choice goes, and Compare is off again.
    await connectionStore.disconnect('q');
    await settle();
    expect(screen.getByTestId('sync-target-connection').value).toBe('');
    expect(screen.getByTestId('sync-compare').disabled).toBe(true);
    await connectionStore.connect('q');
  });

  it('shows definitions as text on one line, ticks, and asks before leaving a running generation', async () => {
    hold.CompareStructure = async () => ({
      tablesCompared: 2,
      structureChanges: 2,
      structureDiffs: [
        {
          objectType: 'column',
          objectName: 'Title',
          parentName: 'Album',
          diffType: 'modified',
          sourceDef: '<b>bold</b>\n<script>window.__x = 1</script>',
          targetDef: 'Title TEXT',
          sql: 'ALTER',
          selected: true,
        },
        {
          objectType: 'table',
          objectName: 'Genre',
          parentName: '',
          diffType: 'extra',
          sourceDef: '',
          targetDef: 'Table exists in target',
          sql: 'DROP',
          selected: false,
        },
      ],
    });
    open();
    await settle();
    await chooseAll();
    await fireEvent.click(screen.getByTestId('sync-compare'));
    await settle();
    expect(api.CompareStructure.mock.calls.at(-1).slice(0, 4)).toEqual(['p', 'shop', 'q', 'crm']);
    const rows = screen.getAllByTestId('sync-diff-row');
    expect(rows.map((r) => within(r).getByTestId('sync-diff-object').textContent)).toEqual([
      'Album.Title',
      'Genre',
    ]);
    expect(rows.map((r) => within(r).getByTestId('sync-diff-action').textContent)).toEqual([
      'Modify',
      'Drop',
    ]);
    const details = within(rows[0]).getByTestId('sync-diff-details');
    expect(details.textContent).toBe('<b>bold</b>\n<script>window.__x = 1</script>');
    expect(details.title).toBe('<b>bold</b>\n<script>window.__x = 1</script>');
    expect(details.querySelector('b, script')).toBeNull();
    expect(window.__x).toBeUndefined();

    await fireEvent.click(screen.getByTestId('sync-deselect-all'));
    await settle();
    expect(screen.queryByTestId('sync-generate')).toBeNull();
    await fireEvent.click(within(rows[1]).getByTestId('sync-diff-check'));
    await settle();
    expect(screen.getByTestId('sync-generate')).toBeTruthy();

    let release;
    hold.GenerateStructureSyncScript = () => new Promise((r) => (release = r));
    await fireEvent.click(screen.getByTestId('sync-generate'));
    await settle();
    expect(screen.getByTestId('sync-generate').textContent.trim()).toBe('Generating...');
    expect(api.GenerateStructureSyncScript.mock.calls.at(-1)[5].map((d) => d.selected)).toEqual([
      false,
      true,
    ]);
    await fireEvent.click(screen.getByTestId('sync-mode-data'));
    await settle();
    expect(screen.getByText('Process is still running')).toBeTruthy();
    await fireEvent.click(screen.getByTestId('sync-stay'));
    await settle();
    expect(screen.queryByText('Process is still running')).toBeNull();
    expect(screen.getByTestId('sync-wizard').dataset.mode).toBe('structure');

    await fireEvent.click(screen.getByTestId('sync-mode-data'));
    await settle();
    await fireEvent.click(screen.getByTestId('sync-continue'));
    await settle();
    const w = screen.getByTestId('sync-wizard');
    expect([w.dataset.mode, w.dataset.step]).toEqual(['data', 'configure']);
    expect(screen.getByTestId('sync-source-database').value).toBe('shop');
    expect(screen.getByTestId('sync-target-database').value).toBe('crm');
    release('DROP TABLE Genre;');
    await settle();
    expect(w.dataset.step).toBe('configure');
  });

  it('shows progress while the script runs, then the run’s own figures', async () => {
    hold.CompareData = async () => ({
      tablesCompared: 1,
      rowsToInsert: 1234,
      rowsToUpdate: 0,
      rowsToDelete: 0,
      dataSummary: [
        {
          tableName: 'Track',
          sourceRows: 3503,
          targetRows: 2269,
          toInsert: 1234,
          toUpdate: 0,
          toDelete: 0,
        },
      ],
    });
    hold.GenerateDataSyncScript = async () => 'INSERT 1;\nINSERT 2;';
    let finish;
    hold.ExecuteSyncScript = () => new Promise((r) => (finish = r));
    open();
    await settle();
    await fireEvent.click(screen.getByTestId('sync-mode-data'));
    await chooseAll();
    await fireEvent.click(screen.getByTestId('sync-compare'));
    await settle();
    expect(screen.getByTestId('sync-data-insert').textContent).toBe('1,234');
    expect(screen.getByTestId('sync-data-source').textContent).toBe('3,503');
    await fireEvent.click(screen.getByTestId('sync-generate'));
    await settle();
    const editor = EditorView.findFromDOM(
      screen.getByTestId('sync-script-text').querySelector('.cm-editor'),
    );
    expect(editor.state.doc.toString()).toBe('INSERT 1;\nINSERT 2;');
    editor.dispatch({ changes: { from: 0, insert: '-- reviewed\n' }, userEvent: 'input.type' });
    await settle();
    await fireEvent.contextMenu(screen.getByTestId('sql-editor'));
    await settle();
    expect(
      [...screen.getByTestId('context-menu').querySelectorAll('button')].map((b) => b.textContent),
    ).toEqual(['Copy', 'Cut', 'Paste', 'Select All', 'Copy All']);
    await fireEvent.keyDown(document, { key: 'Escape' });
    await settle();
    await fireEvent.click(screen.getByTestId('sync-execute'));
    await settle();
    expect(api.ExecuteSyncScript.mock.calls.at(-1)).toEqual([
      'q',
      'crm',
      '-- reviewed\nINSERT 1;\nINSERT 2;',
      true,
    ]);
    emit('sync:progress', { processed: 3, total: 4, percent: 75, statement: 'INSERT 2' });
    await settle();
    expect(screen.getByTestId('sync-progress-count').textContent).toBe('3 / 4 statements');
    expect(screen.getByTestId('sync-progress-percent').textContent).toBe('75%');
    finish({ success: true, statementsRun: 2, rowsAffected: 2, errors: null });
    await settle();
    emit('sync:progress', { processed: 4, total: 4, percent: 100, statement: 'late' });
    await settle();
    expect(screen.getByTestId('sync-outcome-title').textContent.trim()).toBe(
      'Sync Completed Successfully',
    );
    expect(screen.getByTestId('sync-statements').textContent).toBe('Statements executed: 2');
    expect(screen.getByTestId('sync-rows').textContent).toBe('Rows affected: 2');
  });
});
