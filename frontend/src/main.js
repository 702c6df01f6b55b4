import './app.css';
import './lib/i18n/cjk-fonts.css';
import { ready, on, off, emit } from './lib/bridge.js';
import * as api from './lib/api.js';
import { showFailure, installFailureHandlers } from './lib/shell/failure.js';
import { theme } from './lib/stores/theme.js';
import { tabStore } from './lib/stores/tabs.js';
import { connectionStore, connectErrors } from './lib/stores/connections.js';
import { sidebarStore, schemaLayoutStore } from './lib/stores/sidebar.js';
import { i18n } from './lib/i18n/index.js';
import { zoom } from './lib/stores/page.js';
import { exportInWorker } from './lib/export/export-client.js';
import { pdfInWorker } from './lib/dictionary/pdf-client.js';
import App from './App.svelte';

document.documentElement.classList.add('theme-dark');
installFailureHandlers(window);

// The wrappers, the event functions and the stores, for end-to-end tests and
// the console.
window.__ostrel = {
  api,
  on,
  off,
  emit,
  stores: {
    theme,
    tabStore,
    connectionStore,
    connectErrors,
    sidebarStore,
    schemaLayoutStore,
    i18n,
    zoom,
  },
  exportInWorker,
  pdfInWorker,
};

let app = null;
try {
  const target = document.getElementById('app');
  if (!target) throw new Error('#app element not found');
  app = new App({ target });
} catch (err) {
  showFailure(err);
}

export default app;
export { ready };
