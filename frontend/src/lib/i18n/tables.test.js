// The 21 tables other than English: their key sets, placeholders, the texts
// they may keep in English, and the scripts their texts are written in.
import { describe, it, expect } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import en from './en.js';
import { FAMILIES } from './en-keys.fixture.js';
import { LEFT_OUT } from './left-out.js';
import { SAME_AS_ENGLISH } from './same-as-english.js';
import { tables, lookup, LANGUAGE_CODES } from './index.js';

const OTHERS = LANGUAGE_CODES.filter((c) => c !== 'en');
const OWN_KEY = 'import.selectSqlFile';

// Every key a screen of the page looks up: the English keys quoted in its
// sources, outside the tables and the lists of keys.
function keysLookedUp() {
  const root = join(__dirname, '..', '..');
  const used = new Set();
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, e.name);
      if (e.isDirectory()) walk(path);
      else if (/\.(svelte|js)$/.test(e.name) && !/\.test\.js$|fixture|^..\.js$/.test(e.name))
        for (const m of readFileSync(path, 'utf8').matchAll(/['`]([a-zA-Z_]+\.[\w.]+)['`]/g))
          if (m[1] in en) used.add(m[1]);
    }
  };
  walk(root);
  return used;
}

const expectedKeys = (code) => {
  const left = new Set(LEFT_OUT);
  const keys = Object.keys(en).filter((k) => !left.has(k) && k !== 'schema.triggers');
  keys.push(OWN_KEY);
  if (code === 'th') keys.push('form.sshPassword');
  return keys.sort();
};

const placeholders = (text) => [...text.matchAll(/\{([a-zA-Z]+)\}/g)].map((m) => m[1]).sort();

describe('the left-out list', () => {
  it('holds 197 English keys, none twice, of which a screen looks up only the SSH password label', () => {
    expect(LEFT_OUT).toHaveLength(197);
    expect(new Set(LEFT_OUT).size).toBe(197);
    expect(LEFT_OUT.filter((k) => !(k in en))).toEqual([]);
    const used = keysLookedUp();
    expect(used.size).toBeGreaterThan(200);
    expect(LEFT_OUT.filter((k) => used.has(k))).toEqual(['form.sshPassword']);
  });

  it('is, outside the SSH password label, among the keys the key list calls not shown', () => {
    const hidden = new Set();
    for (const [family, want] of Object.entries(FAMILIES))
      for (const name of want.hidden.split(/\s+/).filter(Boolean)) hidden.add(`${family}.${name}`);
    expect(LEFT_OUT.filter((k) => k !== 'form.sshPassword' && !hidden.has(k))).toEqual([]);
  });
});

describe('every table', () => {
  it('is registered for each of the 21 languages', () => {
    expect(Object.keys(tables).sort()).toEqual(LANGUAGE_CODES.slice().sort());
  });

  const present = OTHERS.filter((c) => tables[c]);
  describe.each(present)('%s', (code) => {
    const table = tables[code];

    it('has English keys less the left-out ones and the triggers heading, plus its own', () => {
      expect(Object.keys(table).sort()).toEqual(expectedKeys(code));
      expect(Object.keys(table)).toHaveLength(code === 'th' ? 562 : 561);
    });

    it('has a text for every key, none equal to the key', () => {
      for (const [key, text] of Object.entries(table)) {
        expect(typeof text === 'string' && text.trim() !== '', key).toBe(true);
        expect(text, key).not.toBe(key);
      }
    });

    it('keeps exactly the placeholders of English, and the filter sample as it is', () => {
      for (const [key, text] of Object.entries(table)) {
        if (key === OWN_KEY) expect(placeholders(text), key).toEqual([]);
        else expect(placeholders(text), key).toEqual(placeholders(en[key]));
      }
      expect(table['mongo.filterPlaceholder']).toContain('{ "field": "value" }');
    });

    it('fills a name that holds a placeholder or markup in as it is', () => {
      const name = '{count} <b>x</b>';
      const text = lookup(code, 'dialog.deleteConnectionConfirm', { name, count: 3 });
      expect(text).toBe(table['dialog.deleteConnectionConfirm'].replace('{name}', name));
    });

    it('keeps English text only where its allow-list names it, a list under 5 % of the table', () => {
      const allowed = SAME_AS_ENGLISH[code] || [];
      const same = Object.keys(table).filter((k) => table[k] === en[k]);
      expect(same.filter((k) => !allowed.includes(k))).toEqual([]);
      expect(allowed.filter((k) => !(k in table))).toEqual([]);
      expect(allowed.length).toBeLessThan(Object.keys(table).length * 0.05);
    });
  });
});

// The letters each language's texts must hold, outside the allow-list.
const SCRIPTS = {
  th: /\p{Script=Thai}/u,
  lo: /\p{Script=Lao}/u,
  km: /\p{Script=Khmer}/u,
  hi: /\p{Script=Devanagari}/u,
  ja: /[\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Han}]/u,
  ko: /\p{Script=Hangul}/u,
  zh: /\p{Script=Han}/u,
  ru: /\p{Script=Cyrillic}/u,
  mn: /\p{Script=Cyrillic}/u,
};
const TRADITIONAL_ONLY =
  '體資庫設選擇連線關開認語數據檔單刪與為這個們來時會對說後還過發現點實經動學問種樣處應嗎麼從進無當將機長頁條記錄錯誤讀寫預覽匯導執欄鍵類載儲總計齊複製區顯隱視圖觸號組';
const VIETNAMESE = /[ăâđêôơưáàảãạấầẩẫậắằẳẵặéèẻẽẹếềểễệíìỉĩịóòỏõọốồổỗộớờởỡợúùủũụứừửữựýỳỷỹỵ]/iu;

describe('the scripts of the tables', () => {
  const outsideAllowList = (code) =>
    Object.entries(tables[code]).filter(([k]) => !(SAME_AS_ENGLISH[code] || []).includes(k));

  it.each(Object.keys(SCRIPTS))('%s: every text holds letters of its script', (code) => {
    expect(tables[code], code).toBeTruthy();
    const without = outsideAllowList(code).filter(([, text]) => !SCRIPTS[code].test(text));
    expect(without).toEqual([]);
  });

  it('Lao holds no Thai letter and Thai no Lao one', () => {
    expect(Object.values(tables.lo).filter((t) => SCRIPTS.th.test(t))).toEqual([]);
    expect(Object.values(tables.th).filter((t) => SCRIPTS.lo.test(t))).toEqual([]);
  });

  it('Simplified Chinese holds no traditional-only character', () => {
    const found = Object.entries(tables.zh).filter(([, text]) =>
      [...text].some((ch) => TRADITIONAL_ONLY.includes(ch)),
    );
    expect(found).toEqual([]);
  });

  it('at least half of the Vietnamese texts hold a Vietnamese letter', () => {
    const texts = outsideAllowList('vi');
    const marked = texts.filter(([, text]) => VIETNAMESE.test(text));
    expect(marked.length * 2).toBeGreaterThanOrEqual(texts.length);
  });
});
