import './app.css';
import App from './App.svelte';
import { ready, on, off, emit } from './lib/bridge.js';
import * as api from './lib/api.js';

const app = new App({ target: document.getElementById('app') });
// The wrappers and the event functions, for end-to-end tests and the console.
window.__ostrel = { api, on, off, emit };

// The listeners of the page are in place: let the back end deliver its events.
ready();

export default app;
