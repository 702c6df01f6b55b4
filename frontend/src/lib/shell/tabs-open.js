// Opens the one tab of a kind that has at most one, or activates it if open.
import { get } from 'svelte/store';

export function openSingleTab(store, type, title) {
  const open = get(store).tabs.find((t) => t.type === type);
  if (open) {
    store.activate(open.id);
    return open.id;
  }
  return store.open({ type, title, connectionID: '', database: '' });
}
