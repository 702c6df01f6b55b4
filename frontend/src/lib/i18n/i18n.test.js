import { describe, it, expect, vi } from 'vitest';
import { get } from 'svelte/store';
import en from './en.js';
import { FAMILIES } from './en-keys.fixture.js';
import { createI18n, lookup, fillPlaceholders, LANGUAGES } from './index.js';

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('the English table', () => {
  it('has 758 keys in 35 families, each family with the keys it must carry', () => {
    expect(Object.keys(en)).toHaveLength(758);
    const byFamily = {};
    for (const key of Object.keys(en)) {
      const family = key.slice(0, key.indexOf('.'));
      (byFamily[family] ||= []).push(key.slice(family.length + 1));
    }
    expect(Object.keys(byFamily).sort()).toEqual(Object.keys(FAMILIES).sort());
    for (const [family, want] of Object.entries(FAMILIES)) {
      const names = `${want.shown} ${want.hidden}`.trim().split(/\s+/);
      expect(byFamily[family].length, family).toBe(want.count);
      expect(byFamily[family].slice().sort(), family).toEqual(names.slice().sort());
    }
  });

  it('has text for every key', () => {
    for (const [key, text] of Object.entries(en))
      expect(typeof text === 'string' && text !== '', key).toBe(true);
  });

  it('carries the placeholders the screens fill', () => {
    expect(en['query.rowsAffected']).toBe('{count} rows affected');
    expect(en['tabs.unsavedTab']).toBe('"{name}" has unsaved changes. Close anyway?');
    expect(en['migrations.tablesCount']).toBe('Tables ({selected}/{total})');
    expect(en['welcome.newConnection']).toBe('+ New Connection');
    expect(en['schema.triggers']).toBe('Triggers');
  });
});

describe('lookup', () => {
  const tables = {
    en: { 'a.only': 'English only', 'a.both': 'English both', 'a.empty': 'English for empty' },
    de: { 'a.both': 'Deutsch beide', 'a.empty': '' },
  };
  it.each([
    ['de', 'a.both', 'Deutsch beide'],
    ['de', 'a.only', 'English only'],
    ['de', 'a.empty', 'English for empty'],
    ['de', 'a.none', 'a.none'],
    ['th', 'a.both', 'English both'],
  ])('%s %s → %s', (lang, key, want) => expect(lookup(lang, key, undefined, tables)).toBe(want));

  it('shows a key with no text in any table as the key itself', () => {
    expect(lookup('de', 'schema.noSuchKey')).toBe('schema.noSuchKey');
    expect(lookup('de', 'schema.triggers')).toBe('Triggers');
  });

  it('fills placeholders, every occurrence, numbers as plain decimals', () => {
    expect(lookup('en', 'dialog.deleteConnectionConfirm', { name: 'Prod' })).toBe(
      'Delete connection "Prod"?',
    );
    expect(fillPlaceholders('{n} and {n}', { n: 3 })).toBe('3 and 3');
    expect(fillPlaceholders('{x}', { x: 0.5 })).toBe('0.5');
    expect(lookup('en', 'migrations.tablesCount', { selected: 2, total: 10 })).toBe(
      'Tables (2/10)',
    );
  });

  it('fills in one pass: a value holding a placeholder is not replaced again', () => {
    expect(fillPlaceholders('{a} / {b}', { a: '{b}', b: 'B' })).toBe('{b} / B');
    expect(fillPlaceholders('{name}', { name: '{name}' })).toBe('{name}');
  });

  it('leaves placeholders without an entry as they are', () => {
    expect(fillPlaceholders('{count} of {total}', { count: 1 })).toBe('1 of {total}');
    expect(lookup('en', 'mongo.filterPlaceholder')).toContain('{');
  });
});

describe('the i18n store', () => {
  function make(stored, { getFails = false, setFails = false } = {}) {
    const bound = {
      GetSetting: vi.fn(async () => {
        if (getFails) throw 'store closed';
        return stored;
      }),
      SetSetting: vi.fn(async () => {
        if (setFails) throw 'read-only';
        return null;
      }),
    };
    return { bound, i18n: createI18n(bound) };
  }

  it.each([
    ['de', false, 'de'],
    ['', true, 'en'],
    ['xx', true, 'en'],
    [null, true, 'en'],
  ])('a stored language of %j: prompt %s, language %s', async (stored, prompt, lang) => {
    const { i18n, bound } = make(stored);
    await i18n.init();
    expect(bound.GetSetting).toHaveBeenCalledWith('language');
    expect(get(i18n).showLanguagePrompt).toBe(prompt);
    expect(get(i18n).initialized).toBe(!prompt);
    expect(get(i18n).language).toBe(lang);
  });

  it('a failed read shows the prompt', async () => {
    const { i18n } = make('de', { getFails: true });
    await i18n.init();
    expect(get(i18n).showLanguagePrompt).toBe(true);
  });

  it('setLanguage makes the code current, hides the prompt and stores it; a failed write is ignored', async () => {
    const { i18n, bound } = make('xx', { setFails: true });
    await i18n.init();
    i18n.setLanguage('de');
    await flush();
    expect(get(i18n)).toEqual({ language: 'de', initialized: true, showLanguagePrompt: false });
    expect(bound.SetSetting).toHaveBeenCalledWith('language', 'de');
    expect(i18n.t('welcome.newConnection')).toBe('+ Neue Verbindung');
    expect(i18n.t('schema.triggers')).toBe('Triggers');
  });

  it('translate follows a change of language', async () => {
    const tables = { en: { k: 'hello' }, de: { k: 'hallo' } };
    const i18n = createI18n({ GetSetting: async () => 'en', SetSetting: async () => null }, tables);
    const seen = [];
    const stop = i18n.translate.subscribe((tr) => seen.push(tr('k')));
    i18n.setLanguage('de');
    stop();
    expect(seen).toEqual(['hello', 'hallo']);
  });

  it('lists the 22 languages, English first', () => {
    expect(LANGUAGES).toHaveLength(22);
    expect(LANGUAGES[0].code).toBe('en');
    expect(LANGUAGES[15]).toMatchObject({ code: 'fi', native: 'Suomi' });
  });
});

describe('the keys the page looks up', () => {
  it('are all in the English table', async () => {
    const { readdirSync, readFileSync } = await import('node:fs');
    const { join } = await import('node:path');
    const root = join(__dirname, '..', '..');
    const files = [];
    const walk = (dir) => {
      for (const e of readdirSync(dir, { withFileTypes: true })) {
        if (e.isDirectory()) walk(join(dir, e.name));
        else if (/\.(svelte|js)$/.test(e.name) && !/\.test\.js$|en\.js$|fixture/.test(e.name))
          files.push(join(dir, e.name));
      }
    };
    walk(root);
    const used = new Set();
    for (const f of files) {
      for (const m of readFileSync(f, 'utf8').matchAll(
        /(?:\$translate|\bt)\(\s*'([a-zA-Z_]+\.[a-zA-Z0-9_.]+)'/g,
      ))
        used.add(m[1]);
    }
    expect(used.size).toBeGreaterThan(0);
    const missing = [...used].filter((k) => !(k in en));
    expect(missing).toEqual([]);
  });
});
