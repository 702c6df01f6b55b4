// The translation store: the current language, whether one has been chosen,
// and the lookup t(key, params) with its fallback to English and then to the
// key itself.
import { writable, derived, get } from 'svelte/store';
import { GetSetting, SetSetting } from '../api.js';
import en from './en.js';
import { isLanguageCode, LANGUAGE_CODES } from './languages.js';

export { LANGUAGES, LANGUAGE_CODES, isLanguageCode } from './languages.js';

// The tables by code, one module per language beside this one (th.js, ja.js,
// …), each a flat map like English's. A key a table lacks shows English.
const modules = import.meta.glob('./??.js', { eager: true, import: 'default' });
export const tables = { en };
for (const code of LANGUAGE_CODES) {
  const table = modules[`./${code}.js`];
  if (code !== 'en' && table) tables[code] = table;
}

const text = (table, key) => {
  const v = table ? table[key] : undefined;
  return typeof v === 'string' && v !== '' ? v : null;
};

// Fills "{name}" placeholders in one pass over the original text, so that a
// value which itself contains "{other}" is never replaced again.
export function fillPlaceholders(template, params) {
  if (!params) return template;
  return template.replace(/\{([^{}]+)\}/g, (whole, name) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

export function lookup(language, key, params, allTables = tables) {
  const found = text(allTables[language], key) ?? text(allTables.en, key) ?? key;
  return fillPlaceholders(found, params);
}

export function createI18n(bound = { GetSetting, SetSetting }, allTables = tables) {
  const state = writable({ language: 'en', initialized: false, showLanguagePrompt: false });
  const language = derived(state, ($s) => $s.language);

  return {
    subscribe: state.subscribe,
    language,
    async init() {
      let code = null;
      try {
        code = await bound.GetSetting('language');
      } catch {
        code = null;
      }
      if (typeof code === 'string' && code !== '' && isLanguageCode(code)) {
        state.update((s) => ({ ...s, language: code, initialized: true }));
      } else {
        state.update((s) => ({ ...s, showLanguagePrompt: true }));
      }
    },
    setLanguage(code) {
      state.update((s) => ({ ...s, language: code, initialized: true, showLanguagePrompt: false }));
      Promise.resolve()
        .then(() => bound.SetSetting('language', code))
        .catch(() => {});
    },
    t: (key, params) => lookup(get(state).language, key, params, allTables),
    translate: derived(language, ($lang) => (key, params) => lookup($lang, key, params, allTables)),
  };
}

export const i18n = createI18n();
export const t = i18n.t;
export const translate = i18n.translate;
