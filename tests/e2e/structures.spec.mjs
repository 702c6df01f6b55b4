// Table structures read once, in headless Chromium against ostrel-serve, on
// a file of 500 tables: the diagram and the dictionary opened together read
// each structure once; the query tab's completion and the visual builder's
// cards read none afterwards; the query tab reads the result's table after a
// query, and a statement that changes the database drops what the page
// holds; migrations read the chosen tables on Generate, one after another.
// Every read is counted from the page's bound calls (GetTableStructure,
// GetTableStructures).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startServe,
  launchBrowser,
  screenshotPath,
  pageReady,
  chooseEnglish,
  connectSqlite,
} from './harness.mjs';
import { makeTablesDb, tableName } from '../../bench/er_tables.mjs';

const N = 500;
let serve;
let browser;
let page;
let work;
let id;
const database = `t${N}`;
const pageErrors = [];

// Every structure read the page sends, as [time, names], and the calls in
// flight.
const reads = [];
let pending = 0;
let lastChange = Date.now();
const namesOf = (calls) => calls.flatMap(([, names]) => names);
const readNames = () => namesOf(reads);
const countOf = (names) => {
  const m = new Map();
  for (const n of names) m.set(n, (m.get(n) || 0) + 1);
  return m;
};

// Waits until no bound call has been in flight for 600 ms.
async function quiet() {
  for (;;) {
    await new Promise((r) => setTimeout(r, 100));
    if (pending === 0 && Date.now() - lastChange > 600) return;
  }
}

async function openTab(fields) {
  await page.evaluate((t) => window.__ostrel.stores.tabStore.open(t), fields);
}
async function closeTabs() {
  await page.evaluate(() => {
    const s = window.__ostrel.stores.tabStore;
    let tabs;
    s.subscribe((v) => (tabs = v.tabs))();
    for (const t of tabs) s.close(t.id);
  });
}

const qt = () => page.locator('[data-testid=query-tab]');
async function runQuery(text) {
  const content = qt().locator('.cm-content');
  await content.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
  await content.press('Control+Enter');
  await qt().locator('[data-testid=qt-run]').waitFor();
  await quiet();
}
async function addCard(name) {
  await qt().locator('[data-testid=builder-add-table]').click();
  const search = qt().locator('[data-testid=builder-search]');
  await search.fill(name);
  await search.press('Enter');
  const card = qt().locator(`[data-testid=builder-card][data-table="${name}"]`);
  await card.locator('[data-testid=builder-column]').first().waitFor();
  return card.locator('[data-testid=builder-column]').count();
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-structures-e2e-'));
  const file = makeTablesDb(join(work, `${database}.sqlite`), N);
  serve = await startServe();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(60000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('request', (r) => {
    const m = /\/rpc\/(\w+)/.exec(r.url());
    if (!m) return;
    pending++;
    lastChange = Date.now();
    if (m[1] === 'GetTableStructure' || m[1] === 'GetTableStructures') {
      const args = JSON.parse(r.postData() || '[]');
      reads.push([Date.now(), m[1] === 'GetTableStructure' ? [args[2]] : args[2]]);
    }
  });
  const done = (r) => {
    if (!/\/rpc\//.test(r.url())) return;
    pending--;
    lastChange = Date.now();
  };
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await chooseEnglish(page);
  id = await connectSqlite(page, file, { name: database });
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('the diagram and the dictionary opened together read each structure once', async () => {
  const all = Array.from({ length: N }, (_, i) => tableName(i));
  // Side by side, so that both screens are there at once.
  const split = () => page.evaluate(() => window.__ostrel.stores.tabStore.toggleSplit());
  await split();
  await openTab({
    type: 'diagram',
    connectionID: id,
    database,
    title: 'Diagram – ' + database,
  });
  await page.evaluate(() => window.__ostrel.stores.tabStore.focusPanel('right'));
  await openTab({
    type: 'dataDictionary',
    connectionID: id,
    database,
    title: 'Data Dictionary – ' + database,
  });
  const erd = page.locator('[data-testid=er-diagram] [data-testid=erd-count]');
  const dd = page.locator('[data-testid=data-dictionary] [data-testid=dd-count]');
  await erd.waitFor({ state: 'attached', timeout: 300000 });
  await page.waitForFunction(
    () => /\(500 tables\)/.test(document.querySelector('[data-testid=dd-count]')?.textContent),
    null,
    { timeout: 300000 },
  );
  assert.equal(await erd.textContent(), `(${N} tables, ${N - 1} relations)`);
  assert.equal(await dd.textContent(), `(${N} tables)`);
  await page.locator('[data-testid=data-dictionary] [data-testid=dd-table]').first().waitFor();
  await page.screenshot({
    path: screenshotPath('structures-dictionary-500.png'),
  });
  await quiet();
  const counted = countOf(readNames());
  assert.deepEqual([...counted.keys()].sort(), all);
  assert.deepEqual(
    [...counted].filter(([, n]) => n !== 1),
    [],
    'a structure read more than once',
  );
  // In bulk: a handful of calls, not one per table.
  assert.ok(reads.length <= 10, String(reads.length));
  await closeTabs();
  await split();
});

test('completion and the builder’s cards read none afterwards; a query reads its table', async () => {
  const before = reads.length;
  await openTab({
    type: 'query',
    connectionID: id,
    database,
    title: 'Query – ' + database,
  });
  await qt().locator('.cm-content').waitFor();
  await quiet();
  assert.deepEqual(reads.slice(before), [], 'completion read a structure');

  await qt().locator('[data-testid=qt-builder]').click();
  assert.equal(await addCard(tableName(1)), 7);
  assert.equal(await addCard(tableName(2)), 7);
  await quiet();
  assert.deepEqual(reads.slice(before), [], 'a card read a structure');
  await page.screenshot({ path: screenshotPath('structures-builder.png') });

  // After a query the result's table is read from the server.
  await qt().locator('[data-testid=qt-builder]').click();
  await runQuery(`SELECT * FROM ${tableName(0)}`);
  assert.deepEqual(readNames().slice(-1), [tableName(0)]);
  assert.equal(reads.length, before + 1);

  // A statement that changes the database drops what is held: the next card
  // reads its table again, once.
  await runQuery(`ALTER TABLE ${tableName(3)} ADD COLUMN extra TEXT`);
  const afterChange = reads.length;
  await qt().locator('[data-testid=qt-builder]').click();
  assert.equal(await addCard(tableName(3)), 8);
  await quiet();
  assert.deepEqual(namesOf(reads.slice(afterChange)), [tableName(3)]);
  await qt().locator('[data-testid=qt-builder]').click();
  // A plain read drops nothing.
  await runQuery('SELECT 1');
  assert.equal(reads.length, afterChange + 1);

  // A new query tab's completion reads again the first 20 tables the change
  // dropped, all but the one the card has read since; then nothing more.
  const again = async () => {
    await closeTabs();
    const from = reads.length;
    await openTab({
      type: 'query',
      connectionID: id,
      database,
      title: 'Query – ' + database,
    });
    await qt().locator('.cm-content').waitFor();
    await quiet();
    return namesOf(reads.slice(from));
  };
  const first20 = Array.from({ length: 20 }, (_, i) => tableName(i)).filter(
    (n) => n !== tableName(3),
  );
  assert.deepEqual((await again()).sort(), first20);
  assert.deepEqual(await again(), []);
});

test('migrations read the chosen tables on Generate, one after another', async () => {
  await closeTabs();
  await page.click('[data-testid=rail] button[title="Migrations"]');
  const m = page.locator('[data-testid=migrations]');
  await m.locator('[data-testid=migrations-connection]').selectOption(id);
  await m.locator('[data-testid=migrations-database]').waitFor();
  await page.waitForFunction(
    (h) => document.querySelector('[data-testid=migrations-heading]')?.textContent === h,
    `Tables (${N}/${N})`,
  );
  await m.locator('[data-testid=migrations-all]').click();
  for (const name of [tableName(4), tableName(1)])
    await m
      .locator('[data-testid=migrations-tables] label')
      .filter({ has: page.getByText(name, { exact: true }) })
      .locator('input')
      .check();
  await quiet();
  const before = reads.length;
  await m.locator('[data-testid=migrations-generate]').click();
  await m.locator('[data-testid=migrations-results]').waitFor();
  await quiet();
  // Both were held already, and are read again, each alone, in order.
  assert.deepEqual(
    reads.slice(before).map(([, n]) => n),
    [[tableName(4)], [tableName(1)]],
  );
  await closeTabs();
  assert.deepEqual(pageErrors, []);
});
