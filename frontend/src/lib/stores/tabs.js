// The open tabs, in one or two panels, and the stack of recently closed tabs.
import { writable, derived, get } from 'svelte/store';

export const CLOSED_STACK_MAX = 20;

export const panelOf = (tab) => (tab && tab.panel === 'right' ? 'right' : 'left');
const activeKey = (panel) => (panel === 'right' ? 'rightActiveTabId' : 'leftActiveTabId');

function initialState() {
  return {
    tabs: [],
    activeTabId: null,
    closedTabsStack: [],
    splitEnabled: false,
    focusedPanel: 'left',
    leftActiveTabId: null,
    rightActiveTabId: null,
  };
}

export function createTabStore() {
  const state = writable(initialState());
  let counter = 0;
  const nextId = () => `tab-${++counter}`;
  const s = () => get(state);

  function open(fields = {}) {
    const cur = s();
    const id = nextId();
    const tab = {
      id,
      dirty: false,
      panel: cur.splitEnabled ? cur.focusedPanel : 'left',
      ...fields,
    };
    tab.id = id;
    state.set({ ...cur, tabs: [...cur.tabs, tab], activeTabId: id, [activeKey(panelOf(tab))]: id });
    return id;
  }

  function close(id) {
    const cur = s();
    const index = cur.tabs.findIndex((t) => t.id === id);
    if (index < 0) return false;
    const closed = cur.tabs[index];
    const panel = panelOf(closed);
    const panelIndex = cur.tabs.filter((t) => panelOf(t) === panel).findIndex((t) => t.id === id);
    const tabs = cur.tabs.filter((t) => t.id !== id);
    const samePanel = tabs.filter((t) => panelOf(t) === panel);
    const successor = samePanel.length
      ? samePanel[Math.min(panelIndex, samePanel.length - 1)]
      : null;
    const next = {
      ...cur,
      tabs,
      closedTabsStack: [closed, ...cur.closedTabsStack].slice(0, CLOSED_STACK_MAX),
    };
    if (cur.activeTabId === id) {
      if (!tabs.length) next.activeTabId = null;
      else if (successor) next.activeTabId = successor.id;
      else next.activeTabId = tabs[Math.min(index, tabs.length - 1)].id;
    }
    if (cur[activeKey(panel)] === id) next[activeKey(panel)] = successor ? successor.id : null;
    state.set(next);
    return true;
  }

  function closeSet(ids) {
    const cur = s();
    const gone = new Set(ids);
    const removed = cur.tabs.filter((t) => gone.has(t.id));
    if (!removed.length) return;
    const tabs = cur.tabs.filter((t) => !gone.has(t.id));
    const next = {
      ...cur,
      tabs,
      closedTabsStack: [...removed.slice().reverse(), ...cur.closedTabsStack].slice(
        0,
        CLOSED_STACK_MAX,
      ),
    };
    if (gone.has(cur.activeTabId)) next.activeTabId = tabs.length ? tabs[tabs.length - 1].id : null;
    for (const panel of ['left', 'right']) {
      const key = activeKey(panel);
      if (gone.has(cur[key])) {
        const left = tabs.filter((t) => panelOf(t) === panel);
        next[key] = left.length ? left[left.length - 1].id : null;
      }
    }
    state.set(next);
  }

  // The tabs of a tab's own panel, for the context menu's left/right/others.
  function panelTabsOf(id) {
    const tab = s().tabs.find((t) => t.id === id);
    if (!tab) return { tab: null, list: [] };
    return { tab, list: s().tabs.filter((t) => panelOf(t) === panelOf(tab)) };
  }

  function idsToClose(kind, id) {
    const { tab, list } = panelTabsOf(id);
    if (!tab) return [];
    const at = list.findIndex((t) => t.id === id);
    if (kind === 'others') return list.filter((t) => t.id !== id).map((t) => t.id);
    if (kind === 'left') return list.slice(0, at).map((t) => t.id);
    if (kind === 'right') return list.slice(at + 1).map((t) => t.id);
    return [];
  }

  function reopenLast() {
    const cur = s();
    if (!cur.closedTabsStack.length) return false;
    const [entry, ...rest] = cur.closedTabsStack;
    const id = nextId();
    const tab = { ...entry, id, panel: cur.splitEnabled ? panelOf(entry) : 'left' };
    state.set({
      ...cur,
      tabs: [...cur.tabs, tab],
      closedTabsStack: rest,
      activeTabId: id,
      [activeKey(tab.panel)]: id,
    });
    return true;
  }

  function activate(id) {
    const cur = s();
    const tab = cur.tabs.find((t) => t.id === id);
    if (!tab) return;
    const panel = panelOf(tab);
    state.set({ ...cur, activeTabId: id, focusedPanel: panel, [activeKey(panel)]: id });
  }

  function updateTab(id, fields) {
    state.update((cur) => ({
      ...cur,
      tabs: cur.tabs.map((t) => (t.id === id ? { ...t, ...fields, id } : t)),
    }));
  }

  function reorder(from, to, panel = 'left') {
    const cur = s();
    const slots = [];
    cur.tabs.forEach((t, i) => panelOf(t) === panel && slots.push(i));
    if (from < 0 || from >= slots.length || to < 0 || to >= slots.length || from === to) return;
    const inPanel = slots.map((i) => cur.tabs[i]);
    const [moved] = inPanel.splice(from, 1);
    inPanel.splice(to, 0, moved);
    const tabs = cur.tabs.slice();
    slots.forEach((slot, k) => (tabs[slot] = inPanel[k]));
    state.set({ ...cur, tabs });
  }

  function moveToPanel(id, panel) {
    const cur = s();
    const tab = cur.tabs.find((t) => t.id === id);
    if (!tab) return;
    const old = panelOf(tab);
    const target = panel === 'right' ? 'right' : 'left';
    const next = { ...cur };
    if (old !== target && cur[activeKey(old)] === id) {
      const oldList = cur.tabs.filter((t) => panelOf(t) === old);
      const at = oldList.findIndex((t) => t.id === id);
      const remaining = oldList.filter((t) => t.id !== id);
      next[activeKey(old)] =
        at > 0 ? oldList[at - 1].id : remaining.length ? remaining[0].id : null;
    }
    next.tabs = cur.tabs.map((t) => (t.id === id ? { ...t, panel: target } : t));
    next.activeTabId = id;
    next.focusedPanel = target;
    next[activeKey(target)] = id;
    state.set(next);
  }

  function toggleSplit() {
    const cur = s();
    if (cur.splitEnabled) {
      state.set({
        ...cur,
        tabs: cur.tabs.map((t) => (panelOf(t) === 'right' ? { ...t, panel: 'left' } : t)),
        rightActiveTabId: null,
        focusedPanel: 'left',
        splitEnabled: false,
      });
    } else {
      state.set({ ...cur, splitEnabled: true });
    }
  }

  function goHome() {
    const cur = s();
    state.set({ ...cur, activeTabId: null, [activeKey(cur.focusedPanel)]: null });
  }

  const byId = (list, id) => (id ? list.find((t) => t.id === id) || null : null);

  return {
    subscribe: state.subscribe,
    open,
    close,
    closeOthers: (id) => closeSet(idsToClose('others', id)),
    closeToLeft: (id) => closeSet(idsToClose('left', id)),
    closeToRight: (id) => closeSet(idsToClose('right', id)),
    closeAll: () => closeSet(s().tabs.map((t) => t.id)),
    closeAllForConnection: (connectionId) =>
      closeSet(
        s()
          .tabs.filter((t) => t.connectionID && t.connectionID === connectionId)
          .map((t) => t.id),
      ),
    // The ids each closing operation would close, so that callers can ask
    // about unsaved changes first.
    idsToClose: (kind, id) => (kind === 'all' ? s().tabs.map((t) => t.id) : idsToClose(kind, id)),
    reopenLast,
    activate,
    updateTab,
    reorder,
    moveToPanel,
    toggleSplit,
    setTabs: (list) => state.update((cur) => ({ ...cur, tabs: Array.isArray(list) ? list : [] })),
    focusPanel: (panel) =>
      state.update((cur) => ({ ...cur, focusedPanel: panel === 'right' ? 'right' : 'left' })),
    goHome,
    activeTab: derived(state, ($s) => byId($s.tabs, $s.activeTabId)),
    leftActiveTab: derived(state, ($s) => byId($s.tabs, $s.leftActiveTabId)),
    rightActiveTab: derived(state, ($s) => byId($s.tabs, $s.rightActiveTabId)),
    hasClosedTabs: derived(state, ($s) => $s.closedTabsStack.length > 0),
    get state() {
      return s();
    },
  };
}

export const tabStore = createTabStore();
