// The page in its 22 languages, in headless Chromium against ostrel-serve
// with Chinook connected: each language chosen through "menu:language"
// without a reload shows its table's texts in the status bar, the schema
// tree with a table's menu and the settings screen; no text there looks
// like a key, no button or menu item is cut off, and every letter is drawn
// by a bundled font (the DevTools protocol names the fonts of each node).
// Then the live switch with three screens open, its repaint time, and the
// fonts a start in English fetches.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, copyFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  startServe,
  launchBrowser,
  screenshotPath,
  chinookSqlite,
  callOp,
  pageReady,
  connectSqlite,
} from './harness.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const i18nDir = join(root, 'frontend', 'src', 'lib', 'i18n');
const { LANGUAGES } = await import(join(i18nDir, 'languages.js'));
const en = (await import(join(i18nDir, 'en.js'))).default;
const TABLES = { en };
for (const { code } of LANGUAGES)
  if (code !== 'en') TABLES[code] = (await import(join(i18nDir, `${code}.js`))).default;
const textOf = (code, key) => TABLES[code][key] || en[key];

// The keys a screen's sources look up.
const keysIn = (...files) => {
  const keys = new Set();
  for (const f of files)
    for (const m of readFileSync(join(root, 'frontend', 'src', f), 'utf8').matchAll(
      /'([a-z]+\.[\w.]+)'/g,
    ))
      if (m[1] in en && !/\{\w+\}/.test(en[m[1]])) keys.add(m[1]);
  return [...keys];
};
const REGIONS = {
  status: {
    selector: '[data-testid=status-bar]',
    keys: keysIn('components/shell/StatusBar.svelte'),
  },
  // Connected to SQLite, the bar shows the connection and the fixed count only.
  statusConnected: {
    selector: '[data-testid=status-bar]',
    keys: keysIn('components/shell/StatusBar.svelte'),
    mayHaveNone: true,
  },
  tree: {
    selector: '[data-testid=schema-tree]',
    keys: keysIn(
      'components/catalog/SchemaTree.svelte',
      'components/catalog/DatabaseNode.svelte',
      'components/catalog/DatabaseRows.svelte',
      'lib/catalog/tree.js',
    ),
  },
  // The menus build their keys as "context." and the entry.
  menu: {
    selector: '[data-testid=context-menu]',
    keys: Object.keys(en).filter((k) => k.startsWith('context.')),
  },
  settings: {
    selector: '[role=dialog]',
    keys: keysIn('components/settings/SettingsPanel.svelte'),
  },
};
const FAMILIES = [...new Set(Object.keys(en).map((k) => k.slice(0, k.indexOf('.'))))];
const KEY_FORM = new RegExp(`\\b(?:${FAMILIES.join('|')})\\.[a-zA-Z_][\\w.]*`);
const SHOTS = ['th', 'lo', 'km', 'hi', 'ja', 'ko', 'zh', 'ru', 'mn', 'vi', 'de'];

let serve;
let browser;
let page;
let cdp;
let work;
let chinookId;
const pageErrors = [];
const fontRequests = [];

const call = (name, ...args) => callOp(page, name, ...args);
const currentLanguage = () =>
  page.evaluate(() => {
    let code;
    window.__ostrel.stores.i18n.subscribe((s) => (code = s.language))();
    return code;
  });
const settingsDialog = () => page.getByRole('dialog', { name: 'Settings' });
const tableRow = (name) =>
  page.locator(`[data-testid=schema-tree] [data-testid=table-row][data-qualified="${name}"]`);

// Chooses a language as the native menu does, then waits for the repaint
// and for the fonts it needs.
async function chooseFromMenu(code) {
  await page.evaluate((c) => window.__ostrel.emit('menu:language', c), code);
  await settle();
}
async function settle() {
  await page.evaluate(() =>
    new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))).then(
      () => document.fonts.ready,
    ),
  );
}

// Everything a region shows as text, line by line: its rendered lines and
// the titles, labels and placeholders of its elements.
const regionText = (selector) =>
  page.evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el) return null;
    const attrs = [...el.querySelectorAll('[title],[aria-label],[placeholder]'), el].flatMap((e) =>
      ['title', 'aria-label', 'placeholder'].map((a) => e.getAttribute(a) || ''),
    );
    return [...el.innerText.split('\n'), ...attrs].map((t) => t.trim()).filter(Boolean);
  }, selector);

// The buttons and menu items of a region whose content is wider than they are.
const clipped = (selector) =>
  page.evaluate((sel) => {
    const out = [];
    for (const b of document.querySelectorAll(
      `${sel} button, ${sel} [role=menuitem], ${sel} [role=option]`,
    )) {
      const box = b.getBoundingClientRect();
      if (!box.width || !box.height) continue;
      if (b.scrollWidth > b.clientWidth + 1) out.push(b.innerText || b.getAttribute('title'));
    }
    return out;
  }, selector);

// For each element of the region with text of its own, the glyphs the
// protocol reports from fonts that do not come with the page, beside the
// element's symbols that are no letters: the first may not exceed the second.
async function systemFontLetters(selector) {
  const texts = await page.evaluate((sel) => {
    const out = [];
    let n = 0;
    for (const el of document.querySelectorAll(`${sel}, ${sel} *`)) {
      const own = [...el.childNodes]
        .filter((c) => c.nodeType === 3)
        .map((c) => c.textContent)
        .join('');
      if (!own.trim() || !el.getClientRects().length) continue;
      el.setAttribute('data-font-probe', String(n));
      out.push(own);
      n++;
    }
    return out;
  }, selector);
  const { root: doc } = await cdp.send('DOM.getDocument', { depth: 0 });
  const { nodeIds } = await cdp.send('DOM.querySelectorAll', {
    nodeId: doc.nodeId,
    selector: '[data-font-probe]',
  });
  const bad = [];
  for (const nodeId of nodeIds) {
    const { attributes } = await cdp.send('DOM.getAttributes', { nodeId });
    const text = texts[Number(attributes[attributes.indexOf('data-font-probe') + 1])];
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    const system = fonts.filter((f) => !f.isCustomFont).reduce((n, f) => n + f.glyphCount, 0);
    const symbols = [...text].filter((ch) => !/[\p{L}\p{M}]/u.test(ch)).length;
    if (system > symbols)
      bad.push(`${JSON.stringify(text)}: ${fonts.map((f) => `${f.familyName} ${f.glyphCount}`)}`);
  }
  await page.evaluate(() =>
    document
      .querySelectorAll('[data-font-probe]')
      .forEach((e) => e.removeAttribute('data-font-probe')),
  );
  return bad;
}

// Checks one region in one language; `seen` holds, per region, the keys
// whose English text the region shows (filled by the English pass).
const seen = {};
async function checkRegion(code, name) {
  const { selector, keys, mayHaveNone } = REGIONS[name];
  const text = await regionText(selector);
  assert.ok(text !== null, `${code}: ${name} not on screen`);
  if (code === 'en') seen[name] = keys.filter((k) => text.includes(en[k]));
  // Each text is a whole line or attribute value.
  if (!mayHaveNone) assert.ok(seen[name].length > 0, `${name}: no translated text found`);
  const missing = seen[name].filter((k) => !text.includes(textOf(code, k)));
  assert.deepEqual(missing, [], `${code}: ${name} lacks the texts of these keys`);
  const keyLike = text.filter((line) => KEY_FORM.test(line));
  assert.deepEqual(keyLike, [], `${code}: ${name} shows key-like texts`);
  assert.deepEqual(await clipped(selector), [], `${code}: ${name} has clipped buttons`);
  assert.deepEqual(
    await systemFontLetters(selector),
    [],
    `${code}: ${name} letters from system fonts`,
  );
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-i18n-e2e-'));
  copyFileSync(chinookSqlite, join(work, 'chinook.sqlite'));
  serve = await startServe();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(20000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('request', (r) => {
    if (/\.(woff2?|ttf|otf)(\?|$)/.test(r.url())) fontRequests.push(r.url());
  });
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=rail]');
  await call('SetSetting', 'language', 'en');
  // Only the reloaded page's fonts count: the first page may still be
  // fetching its own until the reload replaces it.
  const replaced = new Promise((resolve) =>
    page.once('framenavigated', () => {
      fontRequests.length = 0;
      resolve();
    }),
  );
  await page.reload();
  await replaced;
  await pageReady(page, '[data-testid=schema-tree]');
  await settle();
  cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('a start with English stored shows no prompt and fetches no CJK font', async () => {
  assert.equal(await page.locator('[data-testid=language-prompt]').count(), 0);
  assert.ok(fontRequests.length > 0, 'the page loads its fonts');
  assert.deepEqual(
    fontRequests.filter((u) => /noto-sans-(jp|kr|sc)/.test(u)),
    [],
  );
});

test('a menu language outside the 22 leaves the language as it is', async () => {
  await chooseFromMenu('de');
  for (const code of ['xx', '', 'EN', 'de-AT'])
    await page.evaluate((c) => window.__ostrel.emit('menu:language', c), code);
  await settle();
  assert.equal(await currentLanguage(), 'de');
  await chooseFromMenu('en');
});

test('the status bar, not connected, in each language', async () => {
  for (const { code } of LANGUAGES) {
    await chooseFromMenu(code);
    assert.equal(
      await page.locator('[data-testid=status-connection]').innerText(),
      textOf(code, 'status.notConnected'),
    );
    await checkRegion(code, 'status');
  }
  await chooseFromMenu('en');
});

test('with Chinook connected: the status bar, the schema tree, a table menu and the settings in each language', async () => {
  chinookId = await connectSqlite(page, join(work, 'chinook.sqlite'));
  const db = page.locator('[data-testid=schema-tree] [data-testid=db-row]').first();
  await db.waitFor();
  if ((await db.getAttribute('aria-expanded')) !== 'true') await db.click();
  await tableRow('Album').waitFor();
  for (const { code } of LANGUAGES) {
    await chooseFromMenu(code);
    await checkRegion(code, 'statusConnected');
    await page.locator('[data-testid=db-row]').first().hover();
    await checkRegion(code, 'tree');
    await tableRow('Album').click({ button: 'right' });
    await page.locator('[data-testid=context-menu]').waitFor();
    await settle();
    await checkRegion(code, 'menu');
    if (SHOTS.includes(code))
      await page.screenshot({ path: screenshotPath(`i18n-menu-${code}.png`) });
    await page.keyboard.press('Escape');
    await page.locator('[data-testid=context-menu]').waitFor({ state: 'detached' });
    await page.click('[data-testid=rail] button[title="Settings"]');
    await settingsDialog().locator('[data-field=fontSize]').waitFor();
    await settle();
    await checkRegion(code, 'settings');
    if (SHOTS.includes(code))
      await page.screenshot({ path: screenshotPath(`i18n-settings-${code}.png`) });
    await settingsDialog().getByRole('button', { name: 'Close' }).click();
    await settingsDialog().waitFor({ state: 'detached' });
  }
  await chooseFromMenu('en');
  assert.deepEqual(pageErrors, []);
});

// Switches the language as the menu does and resolves with the time until
// the page has painted the change.
const timedSwitch = (code) =>
  page.evaluate(
    (c) =>
      new Promise((resolve) => {
        const t0 = performance.now();
        window.__ostrel.emit('menu:language', c);
        requestAnimationFrame(() => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => resolve(performance.now() - t0);
          ch.port2.postMessage(0);
        });
      }),
    code,
  );
const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];

test('live: with a query tab, a table tab and the settings open, every translated text follows a change at once', async () => {
  await page.evaluate(
    (id) =>
      window.__ostrel.stores.tabStore.open({
        type: 'query',
        title: 'Query',
        connectionID: id,
        database: '',
      }),
    chinookId,
  );
  await page.locator('[data-testid=query-tab]').waitFor();
  await tableRow('Album').click();
  const data = page.locator('[data-testid=table-data]');
  await data.waitFor();
  await page.click('[data-testid=rail] button[title="Settings"]');
  await settingsDialog().locator('[data-field=fontSize]').waitFor();

  // What each open screen shows of the current language, read in one go.
  const shown = () =>
    page.evaluate(() => ({
      settings: document.querySelector('[role=dialog] #language-label').textContent,
      table: document.querySelector('[data-testid=td-refresh]').textContent.trim(),
      tree: document.querySelector('[data-testid=tree-refresh]').getAttribute('title'),
    }));
  const expected = (code) => ({
    settings: textOf(code, 'settings.language'),
    table: textOf(code, 'dataview.refresh'),
    tree: textOf(code, 'schema.refreshDatabases'),
  });
  const afterFrame = () =>
    page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));

  await page.evaluate(() => window.__ostrel.emit('menu:language', 'ja'));
  await afterFrame();
  assert.deepEqual(await shown(), expected('ja'));

  // The settings screen's own list.
  await settingsDialog().locator('[data-field=language]').click();
  await settingsDialog().locator('[role=listbox] button[data-code=ko]').click();
  await afterFrame();
  assert.deepEqual(await shown(), expected('ko'));
  await settle();
  await page.screenshot({ path: screenshotPath('i18n-live-ko.png') });

  // The repaint with the three screens open: to Japanese beside to German,
  // printed; the target (under 100 ms) is a figure of a quiet machine, so the
  // test holds only the ratio, which load changes less.
  const times = { ja: [], de: [] };
  for (let i = 0; i < 5; i++)
    for (const code of ['ja', 'de']) {
      await chooseFromMenu('en');
      times[code].push(await timedSwitch(code));
      await settle();
    }
  const ja = median(times.ja);
  const de = median(times.de);
  console.log(
    `repaint after a language change: en→ja ${ja.toFixed(1)} ms, en→de ${de.toFixed(1)} ms, ratio ${(ja / de).toFixed(2)}`,
  );
  assert.ok(ja / de < 3, `en→ja ${ja} ms against en→de ${de} ms`);

  // The last choice survives a reload, without the prompt.
  await settingsDialog().locator('[data-field=language]').click();
  await settingsDialog().locator('[role=listbox] button[data-code=th]').click();
  for (let i = 0; i < 50 && (await call('GetSetting', 'language')) !== 'th'; i++)
    await page.waitForTimeout(100);
  await page.reload();
  await pageReady(page, '[data-testid=rail]');
  await page.waitForTimeout(300);
  assert.equal(await page.locator('[data-testid=language-prompt]').count(), 0);
  assert.equal(await currentLanguage(), 'th');
  assert.deepEqual(pageErrors, []);
});
