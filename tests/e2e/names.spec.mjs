// Tables named by their schema in headless Chromium against ostrel-serve, on
// a copy of PostgreSQL's fixture database (public.orders beside sales.orders,
// sales.regions, the view sales.big_orders) with a mixed-case table
// "MixedCase" added: the database overview's query tabs, the visual query
// builder and the editor's completion each read the table they name. And a
// MariaDB connection whose Database field lists two databases: the tree
// shows those two and a new query tab runs on the first.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import {
  startServe,
  launchBrowser,
  screenshotPath,
  callOp,
  pageReady,
  chooseEnglish,
  connectTestServer,
} from './harness.mjs';

let serve;
let browser;
let page;
const pageErrors = [];

const call = (name, ...args) => callOp(page, name, ...args);
const tree = () => page.locator('[data-testid=schema-tree]');
const dbRow = (name) => tree().locator(`[data-testid=db-row][data-name="${name}"]`);
const overview = () => page.locator('[data-testid=database-overview]');
// The query tab on screen (tabs kept in the background are hidden).
const qt = () => page.locator('[data-testid=query-tab]:visible');

async function sql(id, db, text) {
  const r = await call('ExecuteQuery', id, db, text, 0);
  if (r && r.error) throw new Error(`${text}: ${r.error}`);
  return r;
}

async function closeTabs() {
  await page.evaluate(() => {
    const s = window.__ostrel.stores.tabStore;
    let tabs;
    s.subscribe((v) => (tabs = v.tabs))();
    for (const t of tabs) s.close(t.id);
  });
}

async function openQueryTab(connectionID, database, query = '') {
  await page.evaluate((t) => window.__ostrel.stores.tabStore.open(t), {
    type: 'query',
    title: 'Query',
    connectionID,
    database,
    query,
  });
  await qt().locator('.cm-content').waitFor();
}

const editorText = () => qt().locator('.cm-content').innerText();

// Runs the editor's text with Ctrl+Enter; resolves with the error text and
// the result's column names.
async function run() {
  const before = await qt().locator('[data-testid=result-tab]').count();
  await qt().locator('.cm-content').press('Control+Enter');
  await page.waitForFunction(
    (n) => {
      const tab = [...document.querySelectorAll('[data-testid=query-tab]')].find(
        (t) => t.offsetParent !== null,
      );
      if (!tab || tab.querySelector('[data-testid=qt-cancel]')) return false;
      return (
        !!tab.querySelector('[data-testid=qt-error]') ||
        tab.querySelectorAll('[data-testid=result-tab]').length > n
      );
    },
    before,
    { timeout: 60000 },
  );
  const error = qt().locator('[data-testid=qt-error]');
  return {
    error: (await error.count()) ? await error.textContent() : '',
    columns: await qt()
      .locator('.grid [data-testid=grid-header]')
      .evaluateAll((cells) => cells.map((c) => c.dataset.column)),
    status: ((await qt().locator('[data-testid=qt-status]').textContent()) || '').trim(),
  };
}

// The columns of each table of the fixture copy, as the server holds them.
const COLUMNS = {
  'public.orders': [
    'id',
    'customer',
    'note',
    'code',
    'amount',
    'mood',
    'tags',
    'scores',
    'doc',
    'raw',
    'placed_at',
    'ratio',
  ],
  'sales.orders': ['order_no', 'region', 'total'],
  'sales.regions': ['country', 'region', 'id'],
  'sales.big_orders': ['order_no', 'total'],
  'public.MixedCase': ['Id', 'Label'],
};

let admin;
let db;
let id;

before(async () => {
  serve = await startServe();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(20000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await chooseEnglish(page);

  admin = await connectTestServer(page, 'postgresql', { name: 'pg admin', database: 'postgres' });
  db = 'names_' + randomBytes(5).toString('hex');
  // The template can be copied only while nobody else is connected to it.
  for (let i = 0; ; i++) {
    const r = await call(
      'ExecuteQuery',
      admin,
      'postgres',
      `CREATE DATABASE ${db} TEMPLATE fixture`,
      0,
    );
    if (!r.error) break;
    if (!/being accessed by other users/.test(r.error) || i > 100) throw new Error(r.error);
    await new Promise((res) => setTimeout(res, 200));
  }
  id = await connectTestServer(page, 'postgresql', { name: 'pg ' + db, database: db });
  await sql(
    id,
    db,
    'CREATE TABLE "MixedCase" ("Id" integer PRIMARY KEY, "Label" text); ' +
      `INSERT INTO "MixedCase" VALUES (1, 'one'), (2, 'two')`,
  );
});

after(async () => {
  try {
    if (page && id) {
      await page.evaluate(async (i) => {
        const s = window.__ostrel.stores;
        s.tabStore.closeAllForConnection(i);
        await s.connectionStore.disconnect(i);
      }, id);
      await sql(admin, 'postgres', `DROP DATABASE IF EXISTS ${db} WITH (FORCE)`);
    }
  } finally {
    if (browser) await browser.close();
    if (serve) await serve.stop();
  }
  assert.deepEqual(pageErrors, []);
});

test('the overview opens each table and view of its own schema in the query editor', async () => {
  await setActive(id);
  await dbRow(db).dblclick();
  await overview().locator('[data-testid=ov-row][data-qualified="public.MixedCase"]').waitFor();
  await page.screenshot({ path: screenshotPath('names-overview.png') });
  for (const [qualified, text] of [
    ['sales.orders', 'SELECT * FROM "sales"."orders" LIMIT 100'],
    ['public.orders', 'SELECT * FROM "public"."orders" LIMIT 100'],
    ['sales.regions', 'SELECT * FROM "sales"."regions" LIMIT 100'],
    ['public.MixedCase', 'SELECT * FROM "public"."MixedCase" LIMIT 100'],
    ['sales.big_orders', 'SELECT * FROM "sales"."big_orders" LIMIT 100'],
  ]) {
    const row = overview().locator(`[data-testid=ov-row][data-qualified="${qualified}"]`);
    await row.locator('button[title="Open in query editor"]').click();
    await qt().locator('.cm-content').waitFor();
    assert.equal(await editorText(), text);
    const r = await run();
    assert.equal(r.error, '', qualified);
    assert.deepEqual(r.columns, COLUMNS[qualified], qualified);
    if (qualified === 'public.MixedCase')
      await page.screenshot({ path: screenshotPath('names-overview-query.png') });
    await page.locator('[role=tab]', { hasText: `${db} – Overview` }).click();
    await overview().waitFor();
  }
  // A view opened by its name reads the view of its schema.
  await overview()
    .locator('[data-testid=ov-row][data-qualified="sales.big_orders"] button.link')
    .click();
  await qt().locator('.cm-content').waitFor();
  assert.equal(await editorText(), 'SELECT * FROM "sales"."big_orders"');
  assert.deepEqual((await run()).columns, COLUMNS['sales.big_orders']);
  await closeTabs();
});

async function setActive(connectionId) {
  await page.evaluate((i) => window.__ostrel.stores.connectionStore.setActive(i), connectionId);
  await dbRow(db).waitFor();
}

async function addCard(area, qualified) {
  await area.getByRole('button', { name: 'Add Table' }).click();
  const search = area.locator('[data-testid=builder-search]');
  await search.fill(qualified);
  await area.locator(`[data-testid=builder-table-option][data-qualified="${qualified}"]`).click();
  await search.waitFor({ state: 'detached' });
  const card = area.locator(`[data-testid=builder-card][data-table="${qualified}"]`).last();
  await card.waitFor();
  return card;
}

const cardColumns = (card) =>
  card
    .locator('[data-testid=builder-column]')
    .evaluateAll((boxes) => boxes.map((b) => b.dataset.column));

test('the builder reads, writes and reads back each table in its schema', async () => {
  await openQueryTab(id, db);
  await qt().locator('[data-testid=qt-builder]').click();
  const area = qt().locator('[data-testid=qt-builder-area]');
  await area.waitFor();
  // Both orders tables are offered, each by its schema.
  await area.getByRole('button', { name: 'Add Table' }).click();
  await area.locator('[data-testid=builder-search]').fill('orders');
  assert.deepEqual(
    await area
      .locator('[data-testid=builder-table-option]')
      .evaluateAll((o) => o.map((x) => x.dataset.qualified)),
    ['public.orders', 'sales.orders'],
  );
  await area.locator('[data-testid=builder-search]').press('Escape');
  for (const qualified of ['sales.orders', 'public.orders', 'sales.regions', 'public.MixedCase'])
    assert.deepEqual(await cardColumns(await addCard(area, qualified)), COLUMNS[qualified]);
  await page.screenshot({ path: screenshotPath('names-builder-cards.png') });

  await area.locator('[data-testid=builder-clear]').click();
  await addCard(area, 'sales.shops');
  await addCard(area, 'sales.regions');
  await area.locator('[data-testid=builder-join-line]').waitFor();
  const generated = await area.locator('[data-testid=builder-sql]').innerText();
  assert.match(generated, /FROM "sales"\."shops" AS "s1"\nINNER JOIN "sales"\."regions" AS "r2"/);
  await page.screenshot({ path: screenshotPath('names-builder-join.png') });
  await area.locator('[data-testid=builder-use]').click();
  await area.waitFor({ state: 'detached' });
  const r = await run();
  assert.equal(r.error, '');
  assert.match(r.status, /^3 rows/);
  await closeTabs();

  // A statement read back into cards keeps each table's schema.
  await openQueryTab(
    id,
    db,
    'SELECT m."Label", o.total FROM "public"."MixedCase" m JOIN sales.orders o ON o.order_no = m."Id"',
  );
  await qt().locator('[data-testid=qt-builder]').click();
  const again = qt().locator('[data-testid=qt-builder-area]');
  const cards = again.locator('[data-testid=builder-card]');
  await cards.nth(1).waitFor();
  assert.deepEqual(
    await cards.evaluateAll((c) => c.map((x) => [x.dataset.table, x.dataset.alias])),
    [
      ['public.MixedCase', 'm'],
      ['sales.orders', 'o'],
    ],
  );
  assert.deepEqual(await cardColumns(cards.nth(1)), COLUMNS['sales.orders']);
  assert.match(
    await again.locator('[data-testid=builder-sql]').innerText(),
    /FROM "public"\."MixedCase" AS "m"\nINNER JOIN "sales"\."orders" AS "o"/,
  );
  await again.locator('[data-testid=builder-use]').click();
  assert.equal((await run()).error, '');
  await closeTabs();
});

// Types text at the end of the editor and waits for the completion list.
async function completions(text, timeout = 20000) {
  await qt().locator('.cm-content').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text, { delay: 20 });
  await page.locator('.cm-tooltip-autocomplete').waitFor({ timeout });
  return listed();
}

// The open completion list's options.
function listed() {
  return page.locator('.cm-tooltip-autocomplete li').evaluateAll((items) =>
    items.map((li) => ({
      label: li.querySelector('.cm-completionLabel')?.textContent,
      detail: li.querySelector('.cm-completionDetail')?.textContent || '',
    })),
  );
}

async function pick(label) {
  const list = page.locator('.cm-tooltip-autocomplete');
  await list
    .locator('li', { has: page.locator('.cm-completionLabel', { hasText: label }) })
    .first()
    .click();
  await list.waitFor({ state: 'detached' });
}

test('completion offers and reads each table by its schema and name', async () => {
  await openQueryTab(id, db);
  // The completion schema loads with the tab: asked again until it is in.
  let offered = [];
  for (let i = 0; i < 20 && !offered.some((o) => o.label === 'sales.regions'); i++) {
    await qt().locator('.cm-content').click();
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Delete');
    offered = await completions('SELECT * FROM sales.r', 1000).catch(() => []);
  }
  assert.deepEqual(
    offered.filter((o) => o.detail === 'table').map((o) => o.label),
    ['sales.regions'],
  );
  await pick('sales.regions');
  assert.equal(await editorText(), 'SELECT * FROM sales.regions');
  assert.deepEqual((await run()).columns, COLUMNS['sales.regions']);

  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  const mixed = await completions('SELECT * FROM Mix');
  assert.ok(mixed.some((o) => o.label === 'public.MixedCase' && o.detail === 'table'));
  await page.screenshot({ path: screenshotPath('names-completion.png') });
  await pick('public.MixedCase');
  assert.equal(await editorText(), 'SELECT * FROM public."MixedCase"');
  const r = await run();
  assert.equal(r.error, '');
  assert.deepEqual(r.columns, COLUMNS['public.MixedCase']);

  // Columns come from the table of their own schema.
  await qt().locator('.cm-content').click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  let columns = await completions('SELECT order_n');
  // The columns arrive after the list first opens: read it again until in.
  for (let i = 0; i < 50 && !columns.some((o) => o.label === 'order_no'); i++) {
    await page.waitForTimeout(200);
    columns = await listed();
  }
  assert.deepEqual(
    columns.filter((o) => o.label === 'order_no').map((o) => o.detail),
    ['sales.orders.column'],
  );
  await page.keyboard.press('Escape');
  await closeTabs();
});

test('a MariaDB connection listing two databases: the tree shows both, a new query tab runs on the first', async () => {
  const maria = await connectTestServer(page, 'mysql', { name: 'maria admin', database: '' });
  const other = 'names_' + randomBytes(5).toString('hex');
  await sql(maria, '', `CREATE DATABASE ${other}`);
  const listed = await connectTestServer(page, 'mysql', {
    name: 'two databases',
    database: `Chinook,${other}`,
  });
  try {
    await page.evaluate((i) => window.__ostrel.stores.connectionStore.setActive(i), listed);
    await dbRow(other).waitFor();
    assert.deepEqual(
      await tree()
        .locator('[data-testid=db-row]')
        .evaluateAll((r) => r.map((x) => x.dataset.name)),
      ['Chinook', other],
    );
    const row = page.locator('[data-testid=connection-row]', { hasText: 'two databases' });
    await row.hover();
    await row.locator('button[title="New query"]').click();
    await qt().locator('.cm-content').waitFor();
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-testid=qt-database]')].some(
        (s) => s.offsetParent !== null && s.value === 'Chinook',
      ),
    );
    await qt().locator('.cm-content').click();
    await page.keyboard.insertText('SELECT COUNT(*) AS n FROM Artist');
    await page.keyboard.press('Escape');
    const r = await run();
    assert.equal(r.error, '');
    assert.match(r.status, /^1 rows/);
    await page.screenshot({ path: screenshotPath('names-two-databases.png') });
    await closeTabs();
  } finally {
    await page.evaluate(
      async (ids) => {
        const s = window.__ostrel.stores.connectionStore;
        for (const i of ids) await s.disconnect(i);
      },
      [listed],
    );
    await sql(maria, '', `DROP DATABASE ${other}`);
  }
});
