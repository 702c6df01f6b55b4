// The sync tab's state lives as long as its tab, not as long as its screen
// (the screen is made anew whenever the tab comes forward): one wizard per
// tab id, made on first use and dropped when the tab closes.
import { get } from 'svelte/store';
import * as api from '../api.js';
import { on, errorText } from '../bridge.js';
import { connectionStore } from '../stores/connections.js';
import { catalogStore } from '../stores/catalog.js';
import { tabStore } from '../stores/tabs.js';
import { createSyncWizard } from './wizard.js';

const wizards = new Map();
let watching = false;
// The tab ids seen open: a wizard is dropped only once its tab has been
// open and is no longer.
const seen = new Set();

function watchTabs() {
  if (watching) return;
  watching = true;
  tabStore.subscribe((s) => {
    const open = new Set(((s && s.tabs) || []).map((t) => t.id));
    for (const id of open) if (wizards.has(id)) seen.add(id);
    for (const [id, w] of wizards) {
      if (seen.has(id) && !open.has(id)) {
        seen.delete(id);
        w.dispose();
        wizards.delete(id);
      }
    }
  });
}

export function syncWizardFor(tabId) {
  let w = wizards.get(tabId);
  if (!w) {
    w = createSyncWizard({
      api,
      on,
      connections: connectionStore,
      catalog: catalogStore,
      errorText,
    });
    wizards.set(tabId, w);
    if ((get(tabStore).tabs || []).some((t) => t.id === tabId)) seen.add(tabId);
    w.start();
    watchTabs();
  }
  return w;
}
