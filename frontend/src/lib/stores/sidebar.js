// The sidebar's width and collapsed state, the schema tree's layout and the
// shell's request that a query tab show one of its bottom panels.
import { writable } from 'svelte/store';

export const SIDEBAR_MIN = 180;
export const SIDEBAR_MAX = 500;

export function clampSidebarWidth(px) {
  const n = Number(px);
  if (!Number.isFinite(n)) return SIDEBAR_MIN;
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(n)));
}

export function createSidebarStore() {
  const { subscribe, update, set } = writable({ width: 260, collapsed: false });
  return {
    subscribe,
    toggle: () => update((s) => ({ ...s, collapsed: !s.collapsed })),
    setWidth: (px) => update((s) => ({ ...s, width: clampSidebarWidth(px) })),
    _reset: () => set({ width: 260, collapsed: false }),
  };
}

export const sidebarStore = createSidebarStore();

// "database" (the schema tree) or "table" (the table-layout tree).
export const schemaLayoutStore = writable('database');

// null, "history" or "saved"; the query tab that shows the panel sets it back to null.
export const queryPanelRequest = writable(null);
