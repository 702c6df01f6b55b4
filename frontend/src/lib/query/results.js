// The result tabs of a query tab: pinned entries first, at most five
// unpinned ones (the oldest dropped), each with an id made of "result-" and
// the time in milliseconds.

export const MAX_UNPINNED = 5;

// A new id: "result-" and the time; bumped by a millisecond when the list
// already holds it, so that two results of one millisecond stay apart.
export function newResultId(list, now = Date.now()) {
  let ms = Math.floor(Number(now) || 0);
  const taken = new Set((list || []).map((e) => e.id));
  while (taken.has(`result-${ms}`)) ms++;
  return `result-${ms}`;
}

// The list after adding an entry: the pinned ones, then the unpinned ones of
// which the oldest are dropped until at most four remain, then the entry.
export function addResult(list, entry) {
  const all = list || [];
  const pinned = all.filter((e) => e.pinned);
  let unpinned = all.filter((e) => !e.pinned);
  const keep = entry.pinned ? MAX_UNPINNED : MAX_UNPINNED - 1;
  if (unpinned.length > keep) unpinned = unpinned.slice(unpinned.length - keep);
  return [...pinned, ...unpinned, entry];
}

export function togglePin(list, id) {
  return (list || []).map((e) => (e.id === id ? { ...e, pinned: !e.pinned } : e));
}

// A copy of an entry with a new id, unpinned, added like a new result and
// made active.
export function duplicateResult(list, id, now = Date.now()) {
  const source = (list || []).find((e) => e.id === id);
  if (!source) return { list, activeId: null };
  const copy = { ...source, id: newResultId(list, now), pinned: false };
  return { list: addResult(list, copy), activeId: copy.id };
}

// Removes an entry; when it was the active one, the entry now at its place
// (or the last one) becomes active, none when the list is empty.
export function closeResult(list, activeId, id) {
  const all = list || [];
  const at = all.findIndex((e) => e.id === id);
  if (at < 0) return { list: all, activeId };
  const next = all.filter((e) => e.id !== id);
  let active = activeId;
  if (activeId === id) active = next.length ? next[Math.min(at, next.length - 1)].id : null;
  return { list: next, activeId: active };
}
