import { describe, it, expect } from 'vitest';
import { get } from 'svelte/store';
import { createTabStore } from './tabs.js';

const ids = (store, panel) =>
  store.state.tabs
    .filter(
      (t) =>
        (t.panel === 'right' ? 'right' : 'left') ===
        (panel || (t.panel === 'right' ? 'right' : 'left')),
    )
    .map((t) => t.id);

function three() {
  const s = createTabStore();
  const a = s.open({ type: 'query', title: 'A' });
  const b = s.open({ type: 'query', title: 'B' });
  const c = s.open({ type: 'query', title: 'C' });
  return { s, a, b, c };
}

describe('TabStore', () => {
  it('opens tabs with growing ids, not dirty, in the left panel, active', () => {
    const { s, a, c } = three();
    expect(a).toBe('tab-1');
    expect(c).toBe('tab-3');
    expect(s.state.tabs[0]).toMatchObject({ id: 'tab-1', dirty: false, panel: 'left', title: 'A' });
    expect(s.state.activeTabId).toBe(c);
    expect(s.state.leftActiveTabId).toBe(c);
    expect(get(s.activeTab).title).toBe('C');
  });

  it('closing the middle of three activates the one to its right; closing the last activates the new last', () => {
    const { s, a, b, c } = three();
    s.activate(b);
    expect(s.close(b)).toBe(true);
    expect(s.state.activeTabId).toBe(c);
    expect(s.state.leftActiveTabId).toBe(c);
    expect(s.close(c)).toBe(true);
    expect(s.state.activeTabId).toBe(a);
    expect(s.close(a)).toBe(true);
    expect(s.state.activeTabId).toBe(null);
    expect(s.state.leftActiveTabId).toBe(null);
    expect(s.close('tab-99')).toBe(false);
  });

  it('closing a tab that is not active keeps the active one', () => {
    const { s, a, c } = three();
    s.close(a);
    expect(s.state.activeTabId).toBe(c);
  });

  it('closing the only left tab while the right panel has tabs activates a right-panel tab', () => {
    const s = createTabStore();
    const l = s.open({ title: 'L' });
    s.toggleSplit();
    s.focusPanel('right');
    const r1 = s.open({ title: 'R1' });
    const r2 = s.open({ title: 'R2' });
    expect(s.state.tabs.map((t) => t.panel)).toEqual(['left', 'right', 'right']);
    s.activate(l);
    s.close(l);
    expect([r1, r2]).toContain(s.state.activeTabId);
    expect(s.state.activeTabId).toBe(r1);
    expect(s.state.leftActiveTabId).toBe(null);
    expect(s.state.rightActiveTabId).toBe(r2);
  });

  it("successors are taken within the closed tab's panel", () => {
    const s = createTabStore();
    s.toggleSplit();
    const l1 = s.open({ title: 'L1' });
    s.focusPanel('right');
    const r1 = s.open({ title: 'R1' });
    s.focusPanel('left');
    const l2 = s.open({ title: 'L2' });
    const l3 = s.open({ title: 'L3' });
    s.activate(l2);
    s.close(l2);
    expect(s.state.activeTabId).toBe(l3);
    expect(s.state.leftActiveTabId).toBe(l3);
    expect(s.state.rightActiveTabId).toBe(r1);
    expect(ids(s, 'left')).toEqual([l1, l3]);
  });

  it('keeps only the 20 most recently closed; reopenLast brings back the newest with a new id', () => {
    const s = createTabStore();
    for (let i = 1; i <= 25; i++) s.open({ title: 'T' + i });
    for (let i = 1; i <= 25; i++) s.close('tab-' + i);
    expect(s.state.closedTabsStack).toHaveLength(20);
    expect(s.state.closedTabsStack[0].title).toBe('T25');
    expect(s.state.closedTabsStack[19].title).toBe('T6');
    expect(get(s.hasClosedTabs)).toBe(true);
    expect(s.reopenLast()).toBe(true);
    expect(s.state.tabs).toHaveLength(1);
    expect(s.state.tabs[0]).toMatchObject({ title: 'T25', id: 'tab-26' });
    expect(s.state.activeTabId).toBe('tab-26');
    expect(s.state.closedTabsStack).toHaveLength(19);
  });

  it('reopenLast on an empty stack is false', () => {
    expect(createTabStore().reopenLast()).toBe(false);
  });

  it('a tab closed from the right panel reopens in the left panel when the split is off', () => {
    const s = createTabStore();
    s.toggleSplit();
    s.focusPanel('right');
    const r = s.open({ title: 'R' });
    s.close(r);
    s.toggleSplit();
    s.reopenLast();
    const tab = s.state.tabs[0];
    expect(tab.panel).toBe('left');
    expect(s.state.leftActiveTabId).toBe(tab.id);
    expect(s.state.activeTabId).toBe(tab.id);
  });

  it('closing a set: the rightmost is reopened first, the last remaining becomes active', () => {
    const s = createTabStore();
    const [a, b, c, d] = ['A', 'B', 'C', 'D'].map((title) => s.open({ title }));
    s.activate(c);
    s.closeToRight(b);
    expect(ids(s)).toEqual([a, b]);
    expect(s.state.closedTabsStack.map((t) => t.title)).toEqual(['D', 'C']);
    expect(s.state.activeTabId).toBe(b);
    s.closeToLeft(a);
    expect(ids(s)).toEqual([a, b]);
    s.closeOthers(a);
    expect(ids(s)).toEqual([a]);
    s.reopenLast();
    expect(s.state.tabs.map((t) => t.title)).toEqual(['A', 'B']);
    s.closeAll();
    expect(s.state.tabs).toEqual([]);
    expect(s.state.activeTabId).toBe(null);
    expect(s.state.leftActiveTabId).toBe(null);
  });

  it("closeAllForConnection closes only that connection's tabs", () => {
    const s = createTabStore();
    s.open({ title: 'x', connectionID: 'c1' });
    const keep = s.open({ title: 'y', connectionID: 'c2' });
    s.open({ title: 'z', connectionID: 'c1' });
    s.closeAllForConnection('c1');
    expect(ids(s)).toEqual([keep]);
    expect(s.state.activeTabId).toBe(keep);
  });

  it('reorder moves within a panel; the other panel keeps its places', () => {
    const s = createTabStore();
    s.toggleSplit();
    const a = s.open({ title: 'A' });
    s.focusPanel('right');
    const r = s.open({ title: 'R' });
    s.focusPanel('left');
    const b = s.open({ title: 'B' });
    const c = s.open({ title: 'C' });
    s.reorder(2, 0, 'left');
    expect(s.state.tabs.map((t) => t.id)).toEqual([c, r, a, b]);
    s.reorder(0, 0, 'right');
    expect(s.state.tabs.map((t) => t.id)).toEqual([c, r, a, b]);
  });

  it('moveToPanel: the old panel takes the tab before it; the tab becomes active in the new panel', () => {
    const s = createTabStore();
    s.toggleSplit();
    const a = s.open({ title: 'A' });
    const b = s.open({ title: 'B' });
    const c = s.open({ title: 'C' });
    s.activate(b);
    s.moveToPanel(b, 'right');
    expect(s.state.leftActiveTabId).toBe(a);
    expect(s.state.rightActiveTabId).toBe(b);
    expect(s.state.activeTabId).toBe(b);
    expect(s.state.focusedPanel).toBe('right');
    s.activate(a);
    s.moveToPanel(a, 'right');
    expect(s.state.leftActiveTabId).toBe(c);
    s.moveToPanel(c, 'right');
    expect(s.state.leftActiveTabId).toBe(null);
  });

  it('turning the split off brings right tabs to the left and focuses it', () => {
    const s = createTabStore();
    s.toggleSplit();
    expect(s.state.splitEnabled).toBe(true);
    s.focusPanel('right');
    const r = s.open({ title: 'R' });
    expect(s.state.rightActiveTabId).toBe(r);
    s.toggleSplit();
    expect(s.state).toMatchObject({
      splitEnabled: false,
      rightActiveTabId: null,
      focusedPanel: 'left',
    });
    expect(s.state.tabs[0].panel).toBe('left');
    const n = s.open({ title: 'N' });
    expect(s.state.tabs.find((t) => t.id === n).panel).toBe('left');
  });

  it("goHome leaves no tab active; activate focuses the tab's panel; updateTab merges", () => {
    const { s, a } = three();
    s.goHome();
    expect(s.state.activeTabId).toBe(null);
    expect(s.state.leftActiveTabId).toBe(null);
    s.activate(a);
    expect(s.state.leftActiveTabId).toBe(a);
    s.updateTab(a, { dirty: true, title: 'A*' });
    expect(s.state.tabs[0]).toMatchObject({ id: a, dirty: true, title: 'A*' });
  });
});
