// The page's colour theme: "dark" or "light", applied as a class on the
// document's root element and stored in the setting "theme".
import { writable, get } from 'svelte/store';
import { GetSetting, SetSetting } from '../api.js';

const store = writable('dark');

export function applyTheme(
  value,
  root = typeof document !== 'undefined' ? document.documentElement : null,
) {
  if (!root) return;
  root.classList.remove(value === 'light' ? 'theme-dark' : 'theme-light');
  root.classList.add(value === 'light' ? 'theme-light' : 'theme-dark');
}

function setAndApply(value) {
  const v = value === 'light' ? 'light' : 'dark';
  store.set(v);
  applyTheme(v);
  return v;
}

function persist(value) {
  Promise.resolve()
    .then(() => SetSetting('theme', value))
    .catch(() => {});
}

export const theme = {
  subscribe: store.subscribe,
  // Reads the setting "theme": "light" gives light, anything else (or a
  // failed read) dark.
  async init() {
    let value = 'dark';
    try {
      value = (await GetSetting('theme')) === 'light' ? 'light' : 'dark';
    } catch {
      value = 'dark';
    }
    setAndApply(value);
  },
  toggle() {
    persist(setAndApply(get(store) === 'dark' ? 'light' : 'dark'));
  },
  setTheme(value) {
    persist(setAndApply(value));
  },
  set(value) {
    setAndApply(value);
  },
};
