// What the data direction means for the screen: which side the script is
// for, and what the comparison's counts are. "target_to_source" compares and
// scripts the other way: its script is the source's. "bidirectional" gives
// each side the rows whose key it lacks and updates and deletes nothing:
// two scripts, the target's and the source's; a summary's toInsert counts
// the rows the target lacks and toDelete the rows the source lacks.
// Structure mode always writes the target.

// 'target', 'source' or 'both'.
export function scriptSides(mode, direction) {
  if (mode !== 'data') return 'target';
  if (direction === 'target_to_source') return 'source';
  if (direction === 'bidirectional') return 'both';
  return 'target';
}

export const bothWays = (mode, direction) => scriptSides(mode, direction) === 'both';

// The data action check boxes shown: none when both ways (it inserts only,
// into each side), else all of them.
export const dataActionsShown = (actions, direction) =>
  direction === 'bidirectional' ? [] : actions;

// The count columns of the data table and the figures over it, by the
// direction the comparison ran with: [{ key, label, figure, testid }].
export function countColumns(direction) {
  if (direction === 'bidirectional')
    return [
      { key: 'insert', label: 'Into Target', figure: 'To Target', total: 'rowsToInsert' },
      { key: 'delete', label: 'Into Source', figure: 'To Source', total: 'rowsToDelete' },
    ];
  return [
    { key: 'insert', label: 'Insert', figure: 'To Insert', total: 'rowsToInsert' },
    { key: 'update', label: 'Update', figure: 'To Update', total: 'rowsToUpdate' },
    { key: 'delete', label: 'Delete', figure: 'To Delete', total: 'rowsToDelete' },
  ];
}

// Both ways: the tables of a summary with rows that side lacks, in summary
// order.
export const lackingTables = (summary, side) =>
  (Array.isArray(summary) ? summary : [])
    .filter((s) => s && (side === 'source' ? s.toDelete : s.toInsert) > 0)
    .map((s) => s.tableName);
