// The MongoDB screens in headless Chromium against ostrel-serve and the
// wire-protocol stand-in (tests/support/mongo_stand_in.py on mockupdb, a test
// double keeping documents in memory, started here on a free loopback port):
// the document browser and the collection view opened from the schema tree,
// what their actions send (read from the stand-in's log of commands), and the
// tree's JSON export and import of a collection.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  startServe,
  launchBrowser,
  screenshotPath,
  callOp,
  pageReady,
  chooseEnglish,
} from './harness.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const STAND_IN = join(root, 'tests', 'support', 'mongo_stand_in.py');
const DB = 'shop';
const QUIRKY = 'a.b(c)';

let standIn;
let serve;
let browser;
let page;
let work;
let answerFile;
let logFile;
let id;
const pageErrors = [];
const rpc = [];

const hex = (i) => (0x65a1b2c3d4e5f60718290000n + BigInt(i)).toString(16);
// 60 users with ObjectIds, 32-bit numbers and dates; a collection whose name
// reads as a call; an empty one to import into; 25 documents of 200 KB and
// 25 of one field, for the rendering times; one document of values plain
// JSON loses (64-bit integers beyond 2^53, NaN and -Infinity).
function seed() {
  const users = Array.from({ length: 60 }, (_, i) => ({
    _id: { $oid: hex(i) },
    n: i,
    name: `user${String(i).padStart(2, '0')}`,
    status: i % 2 ? 'open' : 'done',
    at: { $date: `2024-01-${String(1 + (i % 28)).padStart(2, '0')}T03:04:05Z` },
    tags: ['a', 'b'],
  }));
  users[3].note = '<img src=x onerror=alert(1)>';
  const big = Array.from({ length: 25 }, (_, i) => ({
    _id: i,
    title: `big ${i}`,
    body: 'x'.repeat(200 * 1024),
  }));
  const small = Array.from({ length: 25 }, (_, i) => ({ _id: i }));
  const exact = [
    {
      _id: { $numberLong: '9007199254740993' },
      big: { $numberLong: '9223372036854775807' },
      nan: { $numberDouble: 'NaN' },
      low: { $numberDouble: '-Infinity' },
      s: 'a',
    },
  ];
  return {
    [DB]: { users, [QUIRKY]: [{ _id: 1, v: 'quirky' }], copy: [], big, small, exact },
  };
}

function startStandIn(dir) {
  const rules = join(dir, 'rules.json');
  writeFileSync(rules, JSON.stringify([{ store: seed() }]));
  logFile = join(dir, 'commands.log');
  const child = spawn('/usr/bin/python3', [STAND_IN, rules, logFile], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the stand-in did not start: ' + err)), 20000);
    child.on('exit', (code) => reject(new Error(`the stand-in exited ${code}: ${err}`)));
    child.stdout.once('data', (d) => {
      clearTimeout(timer);
      child.removeAllListeners('exit');
      resolve({ child, port: Number(String(d).trim()) });
    });
  });
}

// The commands the stand-in received, named name (its first key).
function commands(name) {
  if (!existsSync(logFile)) return [];
  return readFileSync(logFile, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l))
    .filter((c) => Object.keys(c)[0].toLowerCase() === name.toLowerCase());
}

const tree = () => page.locator('[data-testid=schema-tree]');
const dbRow = (name) => tree().locator(`[data-testid=db-row][data-name="${name}"]`);
const collectionRow = (name) =>
  tree().locator(
    `[data-testid=db-children][data-name="${DB}"] [data-testid=table-row][data-qualified="${name}"]`,
  );
const browserTab = () => page.locator('[data-testid=document-browser]');
const infoTab = () => page.locator('[data-testid=collection-info]');
const inBrowser = (testid) => browserTab().locator(`[data-testid=${testid}]`);
const inInfo = (testid) => infoTab().locator(`[data-testid=${testid}]`);
const docRows = () => inBrowser('doc-row');
const text = async (locator) => ((await locator.textContent()) || '').replace(/\s+/g, ' ').trim();
const calls = (name) => rpc.filter(([n]) => n === name);

async function expand() {
  await dbRow(DB).waitFor();
  if ((await dbRow(DB).getAttribute('aria-expanded')) !== 'true') await dbRow(DB).click();
  await tree().locator(`[data-testid=db-children][data-name="${DB}"][aria-busy=false]`).waitFor();
}
async function menu(collection, item) {
  await expand();
  await collectionRow(collection).click({ button: 'right' });
  await page.getByRole('menuitem', { name: item, exact: true }).click();
}
// Waits until the browser's list has loaded.
async function listed() {
  await inBrowser('doc-list').waitFor();
  await page.waitForFunction(
    () => !document.querySelector('[data-testid=doc-list]').textContent.includes('Loading...'),
  );
}
async function reloads(action) {
  const done = page.waitForResponse((r) => r.url().endsWith('/rpc/ExecuteQuery'));
  await action();
  await done;
  await listed();
}
async function openBrowser(collection) {
  await page.evaluate(() => window.__ostrel.stores.tabStore.closeAll());
  await menu(collection, 'View Data');
  await listed();
}
async function themes(name, ready = async () => {}) {
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => window.__ostrel.emit('menu:theme', t), theme);
    await page.waitForFunction(
      (t) => document.documentElement.classList.contains('theme-' + t),
      theme,
    );
    await ready();
    await page.waitForTimeout(150);
    await page.screenshot({ path: screenshotPath(`mongo-${name}-${theme}.png`) });
  }
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-mongo-e2e-'));
  answerFile = join(work, 'answer');
  writeFileSync(answerFile, '');
  standIn = await startStandIn(work);
  serve = await startServe({ OSTREL_SERVE_DIALOG_ANSWER: answerFile });
  browser = await launchBrowser();
  const context = await browser.newContext({ viewport: { width: 1300, height: 800 } });
  page = await context.newPage();
  page.setDefaultTimeout(15000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('request', (r) => {
    const m = /\/rpc\/([A-Za-z]+)$/.exec(r.url());
    if (m) rpc.push([m[1], JSON.parse(r.postData() || '[]')]);
  });
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await chooseEnglish(page, '[data-testid=schema-tree]');
  id = await page.evaluate(async (port) => {
    const store = window.__ostrel.stores.connectionStore;
    const saved = await store.save({
      name: 'Mongo stand-in',
      type: 'mongodb',
      host: '127.0.0.1',
      port,
      username: '',
      password: '',
      database: '',
      options: {},
    });
    await store.connect(saved);
    return saved;
  }, standIn.port);
});
after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (standIn) {
    standIn.child.stdin.end();
    await new Promise((r) => standIn.child.once('exit', r));
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

test('View Data opens the browser on 60 documents, paged, filtered and sorted', async () => {
  await openBrowser('users');
  assert.equal(await page.getByText('view coming soon').count(), 0);
  assert.equal(await text(inBrowser('doc-total')), '60 documents');
  assert.equal(await text(inBrowser('doc-page')), 'Page 1 / 3');
  assert.equal(await docRows().count(), 25);
  const [find] = commands('find');
  assert.equal(find.find, 'users');
  assert.equal(find.skip, undefined, 'no skip on the first page');
  assert.deepEqual(find.limit, { $numberLong: '25' });
  assert.equal(commands('aggregate').length, 1, 'the count');
  // Values show as text: the note's markup is not an element.
  const note = docRows().nth(3);
  // Rows come with their top-level fields in name order.
  assert.equal(
    await text(note.locator('[data-testid=doc-preview]')),
    'at: 2024-01-04T03:04:05Z, n: 3, name: user03',
  );
  await note.locator('[data-testid=doc-toggle]').click();
  assert.match(await note.locator('[data-testid=doc-json]').textContent(), /"note": "<img src=x/);
  assert.equal(await browserTab().locator('img').count(), 0);
  await note.locator('[data-testid=doc-toggle]').click();
  await themes('browser');

  await reloads(() => inBrowser('doc-next').click());
  await reloads(() => inBrowser('doc-next').click());
  assert.equal(await text(inBrowser('doc-page')), 'Page 3 / 3');
  assert.equal(await docRows().count(), 10);
  assert.equal(await inBrowser('doc-next').isDisabled(), true);

  // Sorted by n, descending: the server is asked to sort.
  await inBrowser('doc-sort').fill('n');
  await inBrowser('doc-direction').selectOption('-1');
  await inBrowser('doc-filter').fill('{"status": "open"}');
  await reloads(() => inBrowser('doc-filter').press('Enter'));
  const sorted = commands('find').at(-1);
  assert.deepEqual(sorted.sort, { n: -1 });
  assert.deepEqual(sorted.filter, { status: 'open' });
  assert.equal(sorted.skip, undefined, 'back on the first page');
  assert.equal(await text(inBrowser('doc-total')), '30 documents');
  assert.equal(await text(inBrowser('doc-page')), 'Page 1 / 2');
  assert.equal(await text(docRows().first().locator('[data-testid=doc-id]')), `_id: ${hex(59)}`);

  // A filter that is not JSON: the driver's message, the total kept.
  await inBrowser('doc-filter').fill('{status: 1}');
  await reloads(() => inBrowser('doc-apply').click());
  assert.match(await text(inBrowser('doc-error')), /^invalid JSON: /);
  assert.equal(await text(inBrowser('doc-total')), '30 documents');
  await reloads(() => inBrowser('doc-clear').click());
  assert.equal(await text(inBrowser('doc-total')), '60 documents');
});

test('an edit sends only what changed, under the ObjectId-or-text key', async () => {
  await openBrowser('users');
  const first = docRows().first();
  await first.hover();
  await first.locator('[data-testid=doc-edit]').click();
  const editor = page.locator('[data-testid=doc-edit-text]');
  const doc = JSON.parse(await editor.inputValue());
  assert.equal(doc._id, hex(0));
  await themes('edit-dialog', () => editor.waitFor());
  await editor.fill(JSON.stringify({ ...doc, name: 'changed' }, null, 2));
  await reloads(() => page.locator('[data-testid=doc-edit-save]').click());
  const [update] = commands('update');
  assert.deepEqual(update.updates[0].q, { _id: { $in: [{ $oid: hex(0) }, hex(0)] } });
  assert.deepEqual(update.updates[0].u, { $set: { name: 'changed' } });
  assert.match(await text(docRows().first().locator('[data-testid=doc-preview]')), /name: changed/);

  // Gone meanwhile: the dialog stays open with the reason.
  const second = docRows().nth(1);
  await second.hover();
  await second.locator('[data-testid=doc-edit]').click();
  await callOp(page, 'DeleteRow', id, DB, 'users', { _id: hex(1) });
  await editor.fill(JSON.stringify({ _id: hex(1), name: 'late' }));
  await page.locator('[data-testid=doc-edit-save]').click();
  await page.locator('[data-testid=doc-edit-error]').waitFor();
  assert.equal(
    await text(page.locator('[data-testid=doc-edit-error]')),
    'no row matches the given key',
  );
  await page.keyboard.press('Escape');

  // Delete through the confirmation; add one.
  await reloads(() => inBrowser('doc-refresh').click());
  assert.equal(await text(inBrowser('doc-total')), '59 documents');
  const third = docRows().nth(1);
  await third.hover();
  await third.locator('[data-testid=doc-delete]').click();
  assert.equal(await text(page.locator('[data-testid=doc-delete-id]')), `_id: ${hex(2)}`);
  await reloads(() => page.locator('[data-testid=doc-delete-confirm]').click());
  assert.deepEqual(commands('delete').at(-1).deletes[0].q, {
    _id: { $in: [{ $oid: hex(2) }, hex(2)] },
  });
  assert.equal(await text(inBrowser('doc-total')), '58 documents');
  await inBrowser('doc-add').click();
  await inBrowser('doc-add-text').fill('{"name": "added", "n": 100}');
  await reloads(() => inBrowser('doc-add-save').click());
  assert.equal(await text(inBrowser('doc-total')), '59 documents');
  assert.deepEqual(
    commands('insert')
      .map((c) => c.documents[0].name)
      .at(-1),
    'added',
  );
});

test('64-bit integers and NaN stay exact in the list, the edit dialog and the edit', async () => {
  await openBrowser('exact');
  const row = docRows().first();
  assert.equal(await text(row.locator('[data-testid=doc-id]')), '_id: 9007199254740993');
  assert.equal(
    await text(row.locator('[data-testid=doc-preview]')),
    'big: 9223372036854775807, low: -Infinity, nan: NaN',
  );
  await row.locator('[data-testid=doc-toggle]').click();
  const expanded = await row.locator('[data-testid=doc-json]').textContent();
  assert.match(expanded, /"big": 9223372036854775807,/);
  assert.match(expanded, /"nan": \{\s+"\$numberDouble": "NaN"\s+\}/);
  await row.locator('[data-testid=doc-toggle]').click();
  await row.hover();
  await row.locator('[data-testid=doc-edit]').click();
  const editor = page.locator('[data-testid=doc-edit-text]');
  const shown = await editor.inputValue();
  assert.match(shown, /"_id": 9007199254740993,/);
  await themes('exact-edit', () => editor.waitFor());
  await editor.fill(
    shown.replace('"s": "a"', '"s": "b"').replace('9223372036854775807', '9223372036854775806'),
  );
  await reloads(() => page.locator('[data-testid=doc-edit-save]').click());
  const update = commands('update').at(-1);
  assert.deepEqual(update.updates[0].q, { _id: { $eq: { $numberLong: '9007199254740993' } } });
  assert.deepEqual(update.updates[0].u, {
    $set: { big: { $numberLong: '9223372036854775806' }, s: 'b' },
  });
  // What the server holds now, as the next load reads it.
  assert.equal(
    await text(docRows().first().locator('[data-testid=doc-preview]')),
    'big: 9223372036854775806, low: -Infinity, nan: NaN',
  );
  const stored = await callOp(page, 'ExecuteQuery', id, DB, 'db.exact.find({})', 0);
  assert.equal(
    stored.rows[0][0],
    '{"_id":9007199254740993,"big":9223372036854775806,"low":{"$numberDouble":"-Infinity"},' +
      '"nan":{"$numberDouble":"NaN"},"s":"b"}',
  );
});

test('a collection whose name reads as a call is addressed as a name', async () => {
  await openBrowser(QUIRKY);
  assert.equal(await text(inBrowser('doc-total')), '1 documents');
  assert.equal(commands('find').at(-1).find, QUIRKY);
  assert.equal(await text(docRows().first().locator('[data-testid=doc-preview]')), 'v: quirky');
});

test('Collection Info shows the count and indexes, and makes and drops an index', async () => {
  await page.evaluate(() => window.__ostrel.stores.tabStore.closeAll());
  await menu('users', 'Collection Info');
  await inInfo('ci-index').first().waitFor();
  assert.equal(
    await text(page.locator('[data-testid=tabbar-left] [role=tab] .title').first()),
    'users (info)',
  );
  assert.equal(await text(inInfo('ci-count').locator('b')), '59');
  assert.equal(await text(inInfo('ci-index-count').locator('b')), '1');
  assert.equal(await inInfo('ci-drop').count(), 0, '_id_ has no drop button');
  await themes('collection-info');

  await inInfo('ci-create').click();
  await inInfo('ci-keys').fill('{ "b": 1, "a": -1 }');
  // Sparse: no user has b or a, and a unique index over keys that all read
  // null would refuse them, as a server does.
  await inInfo('ci-options').fill('{"unique": true, "sparse": true}');
  await themes('index-form');
  const loaded = page.waitForResponse((r) => r.url().endsWith('/rpc/GetTableStructure'));
  await inInfo('ci-form-create').click();
  await loaded;
  const [created] = commands('createIndexes');
  assert.deepEqual(Object.keys(created.indexes[0].key), ['b', 'a']);
  assert.deepEqual(created.indexes[0], {
    key: { b: 1, a: -1 },
    name: 'b_1_a_-1',
    unique: true,
    sparse: true,
  });
  await infoTab().locator('[data-testid=ci-index][data-name="b_1_a_-1"]').waitFor();
  assert.equal(await text(inInfo('ci-index-count').locator('b')), '2');

  // Keys that are not JSON stay in the form and send nothing.
  await inInfo('ci-create').click();
  await inInfo('ci-keys').fill('{b: 1}');
  await inInfo('ci-form-create').click();
  await inInfo('ci-form-error').waitFor();
  assert.equal(commands('createIndexes').length, 1);
  await inInfo('ci-create').click();

  const row = infoTab().locator('[data-testid=ci-index][data-name="b_1_a_-1"]');
  await row.hover();
  await row.locator('[data-testid=ci-drop]').click();
  assert.equal(await text(page.locator('[data-testid=ci-drop-name]')), 'b_1_a_-1');
  await page.locator('[data-testid=ci-drop-confirm]').click();
  await page.locator('[data-testid=ci-drop-name]').waitFor({ state: 'detached' });
  assert.equal(commands('dropIndexes').at(-1).index, 'b_1_a_-1');
  await page.waitForFunction(
    () => document.querySelectorAll('[data-testid=ci-index]').length === 1,
  );

  const before = [calls('GetTableStructure').length, calls('ExecuteQuery').length];
  const again = page.waitForResponse((r) => r.url().endsWith('/rpc/GetTableStructure'));
  await inInfo('ci-refresh').click();
  await again;
  await inInfo('ci-index').first().waitFor();
  assert.deepEqual(
    [calls('GetTableStructure').length, calls('ExecuteQuery').length],
    [before[0] + 1, before[1] + 1],
  );
});

test('the tree exports a collection to JSON and imports it into another', async () => {
  const file = join(work, 'users.json');
  writeFileSync(answerFile, file + '\n');
  const exported = page.waitForResponse((r) => r.url().endsWith('/rpc/ExportCollectionJSON'));
  await menu('users', 'Export JSON');
  assert.equal((await exported).status(), 200);
  const records = JSON.parse(readFileSync(file, 'utf8'));
  assert.equal(records.length, 59);
  assert.deepEqual(records[0]._id, { $oid: hex(0) });

  const tables = calls('GetTables').length;
  const imported = page.waitForResponse((r) => r.url().endsWith('/rpc/ImportJSONToCollection'));
  await menu('copy', 'Import JSON');
  assert.equal(await (await imported).text(), '59');
  assert.deepEqual(calls('ImportJSONToCollection').at(-1)[1], [id, DB, 'copy']);
  for (let i = 0; i < 100 && calls('GetTables').length === tables; i++)
    await page.waitForTimeout(50);
  assert.ok(calls('GetTables').length > tables, 'the tree reloads the database');
  assert.equal(
    commands('insert')
      .filter((c) => c.insert === 'copy')
      .reduce((n, c) => n + c.documents.length, 0),
    59,
  );
  // The browser's own import says how many came in.
  await openBrowser('copy');
  assert.equal(await text(inBrowser('doc-total')), '59 documents');
});

test('a page of 25 documents of 200 KB renders and expands (times printed)', async () => {
  const times = {};
  for (const name of ['small', 'big']) {
    await openBrowser(name);
    // From the find's answer to the rows on screen, then one row expanded.
    const shown = await page.evaluate(async () => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      // Both load calls answered: the later answer's end.
      const answered = new Promise((resolve) => {
        const ends = [];
        const seen = new PerformanceObserver((list) => {
          for (const e of list.getEntries())
            if (e.name.endsWith('/rpc/ExecuteQuery')) ends.push(e.responseEnd);
          if (ends.length === 2) {
            seen.disconnect();
            resolve(Math.max(...ends));
          }
        });
        seen.observe({ type: 'resource' });
      });
      document.querySelector('[data-testid=doc-refresh]').click();
      const end = await answered;
      while (document.querySelectorAll('[data-testid=doc-row]').length < 25) await frame();
      await frame();
      const rendered = performance.now() - end;
      const start = performance.now();
      document.querySelector('[data-testid=doc-toggle]').click();
      while (!document.querySelector('[data-testid=doc-json]')) await frame();
      await frame();
      return { rendered, expanded: performance.now() - start };
    });
    times[name] = shown;
  }
  const ms = (v) => v.toFixed(0) + ' ms';
  console.log(
    `# 25 documents of 200 KB: collapsed ${ms(times.big.rendered)}, one expanded ` +
      `${ms(times.big.expanded)}; 25 one-field documents: ${ms(times.small.rendered)}, ` +
      `${ms(times.small.expanded)}`,
  );
  assert.equal(await docRows().count(), 25);
  assert.deepEqual(pageErrors, []);
});
