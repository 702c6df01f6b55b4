// The SQL editor's settings, "wordWrap" and "autoComplete", as the query
// tabs follow them: read when a query tab opens and again when the settings
// dialog closes.
import { writable } from 'svelte/store';
import * as api from '../api.js';

export const editorSettingsOf = (all) => ({
  wordWrap: !!all && all.wordWrap === 'true',
  autoComplete: !all || all.autoComplete !== 'false',
});

export function createEditorSettings(bound = api) {
  const store = writable(editorSettingsOf(null));
  return {
    subscribe: store.subscribe,
    // Reads the settings; a failed read keeps what the store holds.
    async load() {
      try {
        store.set(editorSettingsOf(await bound.GetAllSettings()));
      } catch {
        // the last known settings stay
      }
    },
  };
}

export const editorSettings = createEditorSettings();
