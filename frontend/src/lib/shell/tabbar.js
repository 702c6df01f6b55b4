// The tab bar's pure parts: grouping by connection group and the questions
// asked before closing unsaved tabs.

// Groups the tabs by the group of each tab's connection, in the order of
// each group's first tab; no group or no connection is the unnamed group "".
export function groupTabs(tabs, connections) {
  const groupOf = (tab) => {
    const c = tab.connectionID ? connections.find((x) => x.id === tab.connectionID) : null;
    return (c && c.group) || '';
  };
  const groups = [];
  const byName = new Map();
  for (const tab of tabs) {
    const name = groupOf(tab);
    if (!byName.has(name)) {
      const g = { name, tabs: [] };
      byName.set(name, g);
      groups.push(g);
    }
    byName.get(name).tabs.push(tab);
  }
  return groups;
}

// The question before closing: null when no tab is dirty.
export function unsavedQuestion(dirtyTabs, single) {
  if (!dirtyTabs.length) return null;
  if (single) return `"${dirtyTabs[0].title}" has unsaved changes. Close anyway?`;
  const n = dirtyTabs.length;
  return `${n} unsaved tab${n > 1 ? 's' : ''} will be closed. Continue?`;
}
