// Building the sync script: the structure script in one call that carries
// the page's differences (only the ticked ones are scripted), the data
// script one table after another (both ways, one script per side).
import { lackingTables } from './direction.js';

// The tables of a data summary that get a script: those with a row to
// insert, update or delete, in summary order.
export const qualifyingTables = (summary) =>
  (Array.isArray(summary) ? summary : [])
    .filter((s) => s && (s.toInsert > 0 || s.toUpdate > 0 || s.toDelete > 0))
    .map((s) => s.tableName);

// choices: { sourceConnection, sourceDatabase, targetConnection,
// targetDatabase }. stillWanted() is asked before each call, so that a
// generation the screen has given up on stops at the next table.
export const generateDataScript = (bound, choices, summary, options, stillWanted = () => true) =>
  tableScripts(bound, choices, qualifyingTables(summary), options, stillWanted);

// Both ways: { target, source }, the target's script as asked with the
// sides as chosen, the source's with the sides exchanged (each inserts the
// rows its side lacks).
export async function generateBothWays(bound, choices, summary, options, stillWanted = () => true) {
  const target = await tableScripts(
    bound,
    choices,
    lackingTables(summary, 'target'),
    options,
    stillWanted,
  );
  const exchanged = {
    sourceConnection: choices.targetConnection,
    sourceDatabase: choices.targetDatabase,
    targetConnection: choices.sourceConnection,
    targetDatabase: choices.sourceDatabase,
  };
  const source = await tableScripts(
    bound,
    exchanged,
    lackingTables(summary, 'source'),
    options,
    stillWanted,
  );
  return { target, source };
}

async function tableScripts(bound, choices, tables, options, stillWanted) {
  const scripts = [];
  for (const table of tables) {
    if (!stillWanted()) break;
    scripts.push(
      await bound.GenerateDataSyncScript(
        choices.sourceConnection,
        choices.sourceDatabase,
        choices.targetConnection,
        choices.targetDatabase,
        table,
        options,
      ),
    );
  }
  return scripts.join('\n\n');
}

export const generateStructureScript = (bound, choices, options, differences) =>
  bound.GenerateStructureSyncScript(
    choices.sourceConnection,
    choices.sourceDatabase,
    choices.targetConnection,
    choices.targetDatabase,
    options,
    Array.isArray(differences) ? differences : [],
  );

// Whether "Generate SQL Script" shows: in structure mode when a difference
// is ticked, in data mode when any row total is above 0.
export function canGenerate(mode, result, selectedCount) {
  if (!result) return false;
  if (mode === 'structure') return selectedCount > 0;
  return result.rowsToInsert > 0 || result.rowsToUpdate > 0 || result.rowsToDelete > 0;
}

// How many differences of a comparison come ticked.
export const selectedCountOf = (diffs) =>
  (Array.isArray(diffs) ? diffs : []).reduce((n, d) => n + (d && d.selected ? 1 : 0), 0);

// A script that is empty or blanks only is not run (looked up without
// copying a long script).
export const runnable = (script) => typeof script === 'string' && /\S/.test(script);
