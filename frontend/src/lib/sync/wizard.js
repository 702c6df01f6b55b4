// The state and the actions of one sync tab: choices, options, the
// comparison, the script and its run. The screen's components only show
// this state and call these actions, so the flow is tested without a page.
//
// deps: { api (GetSetting, GetDatabases, CompareStructure, CompareData,
// GenerateStructureSyncScript, GenerateDataSyncScript, ExecuteSyncScript,
// ExecuteBidirectionalSync, AISummariseDiff), on (on of lib/bridge.js:
// returns the function that removes the listener), connections (a store of { connections,
// connectedIds }), catalog (invalidate(id, db)), errorText }.
//
// Answers that arrive after the screen gave their work up (a mode switched
// while it ran) change nothing: each piece of work carries the epoch it
// started in.
import { writable, get } from 'svelte/store';
import {
  initialStructureOptions,
  initialDataOptions,
  structureOptionsSent,
  dataOptionsSent,
} from './options.js';
import { syncConnections, databaseNames } from './connections.js';
import { stepAfterClick, modeClick } from './steps.js';
import { scriptSides } from './direction.js';
import {
  generateBothWays,
  generateDataScript,
  generateStructureScript,
  selectedCountOf,
  runnable,
} from './generate.js';
import { emptyProgress, progressRun } from './progress.js';
import { setSelected, summaryArguments } from './results.js';

export const MISSING_CHOICE = 'Please select source and target connections and databases';

// Whether the held script (both ways: either of the two) has a statement.
export const canExecute = (s) =>
  runnable(s.script) || (s.scriptSides === 'both' && runnable(s.sourceScript));

export function initialWizardState() {
  return {
    mode: 'structure',
    step: 'configure',
    offered: [],
    sourceConnection: '',
    sourceDatabase: '',
    targetConnection: '',
    targetDatabase: '',
    sourceDatabases: [],
    targetDatabases: [],
    structureOptions: initialStructureOptions(),
    dataOptions: initialDataOptions(),
    advanced: false,
    result: null,
    // The direction the data comparison ran with (what its counts mean).
    comparedDirection: '',
    // The script for the side it is run on; both ways, script is the
    // target's and sourceScript the source's. scriptSides: 'target',
    // 'source' or 'both' (lib/sync/direction.js).
    script: '',
    sourceScript: '',
    scriptSides: 'target',
    syncResult: null,
    error: '',
    busy: false,
    executing: false,
    progress: emptyProgress(),
    aiAllowed: false,
    aiSummary: '',
    aiSummarising: false,
    aiError: '',
    // The ticks of the differences live in the result's records; this
    // counts the ticked ones, and ticks moves on each change.
    selectedCount: 0,
    ticks: 0,
    confirmSwitch: null, // the mode asked for while work runs
  };
}

const defaultErrorText = (e) => String((e && e.message) || e);

export function createSyncWizard({ api, on, connections, catalog, errorText = defaultErrorText }) {
  const state = writable(initialWizardState());
  const patch = (fields) => state.update((s) => ({ ...s, ...fields }));
  const now = () => get(state);
  let epoch = 0;
  const loads = { source: 0, target: 0 };

  const choices = (s) => ({
    sourceConnection: s.sourceConnection,
    sourceDatabase: s.sourceDatabase,
    targetConnection: s.targetConnection,
    targetDatabase: s.targetDatabase,
  });
  const allChosen = (s) =>
    !!(s.sourceConnection && s.sourceDatabase && s.targetConnection && s.targetDatabase);

  // The offered connections follow the saved list; a chosen one that leaves
  // it is cleared with its database.
  const stopWatching = connections
    ? connections.subscribe((c) => {
        const offered = syncConnections(c && c.connections, c && c.connectedIds);
        const s = now();
        const fields = { offered };
        for (const side of ['source', 'target']) {
          const id = s[side + 'Connection'];
          if (id && !offered.some((o) => o.id === id)) {
            loads[side]++;
            fields[side + 'Connection'] = '';
            fields[side + 'Database'] = '';
            fields[side + 'Databases'] = [];
          }
        }
        patch(fields);
      })
    : () => {};

  async function start() {
    let allowed = false;
    try {
      allowed = (await api.GetSetting('aiEnabled')) === 'true';
    } catch {
      allowed = false;
    }
    patch({ aiAllowed: allowed });
  }

  // A side's connection: its databases are read anew (a failure gives an
  // empty list); the chosen database stays when the new list holds it.
  async function chooseConnection(side, id) {
    const load = ++loads[side];
    patch({ [side + 'Connection']: id, [side + 'Databases']: [] });
    if (!id) {
      patch({ [side + 'Database']: '' });
      return;
    }
    let names = [];
    try {
      names = databaseNames(await api.GetDatabases(id));
    } catch {
      names = [];
    }
    if (load !== loads[side]) return;
    const db = now()[side + 'Database'];
    patch({
      [side + 'Databases']: names,
      [side + 'Database']: names.includes(db) ? db : '',
    });
  }

  const chooseDatabase = (side, name) => patch({ [side + 'Database']: name || '' });

  function setOption(mode, key, value) {
    const field = mode === 'structure' ? 'structureOptions' : 'dataOptions';
    state.update((s) => ({ ...s, [field]: { ...s[field], [key]: value } }));
  }

  const toggleAdvanced = () => state.update((s) => ({ ...s, advanced: !s.advanced }));

  async function compare() {
    const s = now();
    if (!allChosen(s)) {
      patch({ error: MISSING_CHOICE });
      return;
    }
    if (s.busy) return;
    const mine = epoch;
    patch({
      busy: true,
      error: '',
      result: null,
      script: '',
      sourceScript: '',
      syncResult: null,
      aiSummary: '',
      aiError: '',
      selectedCount: 0,
    });
    const c = choices(s);
    const direction = s.mode === 'data' ? s.dataOptions.direction : '';
    try {
      const result =
        s.mode === 'structure'
          ? await api.CompareStructure(
              c.sourceConnection,
              c.sourceDatabase,
              c.targetConnection,
              c.targetDatabase,
              structureOptionsSent(s.structureOptions),
            )
          : await api.CompareData(
              c.sourceConnection,
              c.sourceDatabase,
              c.targetConnection,
              c.targetDatabase,
              dataOptionsSent(s.dataOptions),
            );
      if (mine !== epoch) return;
      patch({
        result,
        comparedDirection: direction,
        selectedCount: selectedCountOf(result && result.structureDiffs),
        ticks: now().ticks + 1,
        step: 'results',
      });
    } catch (e) {
      if (mine === epoch) patch({ error: errorText(e) });
    } finally {
      if (mine === epoch) patch({ busy: false });
    }
  }

  // Ticks one difference (index) or, with index null, all of them.
  function select(index, on) {
    const s = now();
    const diffs = s.result && s.result.structureDiffs;
    if (!Array.isArray(diffs)) return;
    const count = setSelected(diffs, index, on, s.selectedCount);
    patch({ selectedCount: count, ticks: s.ticks + 1 });
  }

  async function generate() {
    const s = now();
    if (s.busy || !s.result) return;
    const mine = epoch;
    patch({ busy: true, error: '' });
    const text = (t) => (typeof t === 'string' ? t : '');
    // The scripts follow the direction the comparison ran with.
    const sides = scriptSides(s.mode, s.comparedDirection);
    const dataOptions = { ...dataOptionsSent(s.dataOptions), direction: s.comparedDirection };
    const wanted = () => mine === epoch;
    try {
      let scripts;
      if (s.mode === 'structure')
        scripts = {
          target: await generateStructureScript(
            api,
            choices(s),
            structureOptionsSent(s.structureOptions),
            s.result.structureDiffs,
          ),
        };
      else if (sides === 'both')
        scripts = await generateBothWays(
          api,
          choices(s),
          s.result.dataSummary,
          dataOptions,
          wanted,
        );
      else
        scripts = {
          target: await generateDataScript(
            api,
            choices(s),
            s.result.dataSummary,
            dataOptions,
            wanted,
          ),
        };
      if (mine !== epoch) return;
      patch({
        script: text(scripts.target),
        sourceScript: text(scripts.source),
        scriptSides: sides,
        step: 'script',
      });
    } catch (e) {
      if (mine === epoch) patch({ error: errorText(e) });
    } finally {
      if (mine === epoch) patch({ busy: false });
    }
  }

  // The edited text of the script of a side ('source' both ways only).
  const setScript = (script, side = 'target') =>
    patch(side === 'source' ? { sourceScript: script } : { script });

  // Runs the script as it stands (as edited) on its side: the target, the
  // source for a reversed data sync, both (each its own script) both ways.
  // The listener is on before the call and off when it settles; the figures
  // afterwards are the answer's alone.
  async function execute() {
    const s = now();
    if (s.executing || !canExecute(s)) return;
    const mine = epoch;
    patch({
      executing: true,
      error: '',
      syncResult: null,
      progress: emptyProgress(),
      step: 'apply',
    });
    const run = progressRun((progress) => {
      if (mine === epoch) patch({ progress });
    });
    const stop = on('sync:progress', (payload) => run.take(payload));
    try {
      const flag = !!s.structureOptions.useTransaction;
      const result =
        s.scriptSides === 'both'
          ? await api.ExecuteBidirectionalSync(
              s.sourceConnection,
              s.sourceDatabase,
              s.sourceScript,
              s.targetConnection,
              s.targetDatabase,
              s.script,
            )
          : s.scriptSides === 'source'
            ? await api.ExecuteSyncScript(s.sourceConnection, s.sourceDatabase, s.script, flag)
            : await api.ExecuteSyncScript(s.targetConnection, s.targetDatabase, s.script, flag);
      run.close();
      if (mine === epoch) patch({ syncResult: result });
    } catch (e) {
      run.close();
      if (mine === epoch) patch({ error: errorText(e) });
    } finally {
      stop();
      if (mine === epoch) patch({ executing: false });
      if (catalog) {
        if (s.scriptSides !== 'source') catalog.invalidate(s.targetConnection, s.targetDatabase);
        if (s.scriptSides !== 'target') catalog.invalidate(s.sourceConnection, s.sourceDatabase);
      }
    }
  }

  async function summarise() {
    const s = now();
    if (!s.result || s.aiSummarising) return;
    const mine = epoch;
    const result = s.result;
    patch({ aiSummary: '', aiError: '', aiSummarising: true });
    try {
      const text = await api.AISummariseDiff(...summaryArguments(result));
      if (mine === epoch && now().result === result)
        patch({ aiSummary: typeof text === 'string' ? text : String(text ?? '') });
    } catch (e) {
      if (mine === epoch && now().result === result) patch({ aiError: errorText(e) });
    } finally {
      if (mine === epoch) patch({ aiSummarising: false });
    }
  }

  const clearSummary = () => patch({ aiSummary: '', aiError: '' });

  const goTo = (step) => patch({ step: stepAfterClick(now().step, step) });

  // A mode switch clears the comparison and the script and starts at
  // Configure; the choices and the options stay. Work still running is
  // given up: its answer will change nothing.
  function switchTo(mode) {
    const s = now();
    const giveUp = s.busy || s.executing || s.aiSummarising;
    if (giveUp) epoch++;
    patch({
      mode,
      step: 'configure',
      result: null,
      script: '',
      sourceScript: '',
      aiSummary: '',
      aiError: '',
      selectedCount: 0,
      confirmSwitch: null,
      ...(giveUp ? { busy: false, executing: false, aiSummarising: false } : {}),
    });
  }

  function chooseMode(mode) {
    const what = modeClick(now(), mode);
    if (what === 'confirm') patch({ confirmSwitch: mode });
    else if (what === 'switch') switchTo(mode);
  }
  const stayHere = () => patch({ confirmSwitch: null });
  function continueSwitch() {
    const mode = now().confirmSwitch;
    if (mode) switchTo(mode);
  }

  function startNew() {
    patch({
      result: null,
      script: '',
      sourceScript: '',
      syncResult: null,
      error: '',
      aiSummary: '',
      aiError: '',
      selectedCount: 0,
      progress: emptyProgress(),
      step: 'configure',
    });
  }

  function dispose() {
    epoch++;
    stopWatching();
  }

  return {
    subscribe: state.subscribe,
    start,
    chooseConnection,
    chooseDatabase,
    setOption,
    toggleAdvanced,
    compare,
    select,
    generate,
    setScript,
    execute,
    summarise,
    clearSummary,
    goTo,
    chooseMode,
    stayHere,
    continueSwitch,
    startNew,
    dispose,
    canCompare: (s) => allChosen(s) && !s.busy,
  };
}
