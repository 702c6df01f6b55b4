// The catalogue in the sidebar and the database overview, in headless
// Chromium against ostrel-serve: a copy of the Chinook SQLite file (row
// counts, truncate and drop through the dialogs, the table-layout tree's
// columns), copies of PostgreSQL's fixture database (same-named tables in two
// schemas, triggers, routine text) and a MariaDB database of random name
// (query view, a refused drop, auto-increment reset, bulk runs, database
// create, rename and drop). Shared databases are never changed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, copyFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import {
  startServe,
  launchBrowser,
  screenshotPath,
  chinookSqlite,
  callOp,
  pageReady,
  connectTestServer,
  connectSqlite,
} from './harness.mjs';

let serve;
let browser;
let page;
let work;
const pageErrors = [];
const rpc = []; // [operation, arguments] of every bound call the page makes
const pending = new Set(); // bound calls not answered yet

const call = (name, ...args) => callOp(page, name, ...args);
const tree = () => page.locator('[data-testid=schema-tree]');
const dbRow = (name) => tree().locator(`[data-testid=db-row][data-name="${name}"]`);
const tableRow = (qualified) =>
  tree().locator(`[data-testid=table-row][data-qualified="${qualified}"]`);
const dialog = () => page.locator('[data-testid=tree-dialog]');
const overview = () => page.locator('[data-testid=database-overview]');
const calls = (name, pred = () => true) => rpc.filter(([n, a]) => n === name && pred(a));

// Runs SQL through the page on a connection; fails on the statement's error.
async function sql(connectionId, database, text) {
  const r = await call('ExecuteQuery', connectionId, database, text, 0);
  if (r && r.error) throw new Error(`${text}: ${r.error}`);
  return r;
}
const scalar = async (id, db, text) => {
  const r = await sql(id, db, text);
  return r.rows && r.rows[0] ? r.rows[0][0] : null;
};

async function expand(db) {
  const row = dbRow(db);
  await row.waitFor();
  if ((await row.getAttribute('aria-expanded')) !== 'true') await row.click();
  // A database of 10,000 tables takes a while in the sanitizer build on a
  // busy machine.
  await tree()
    .locator(`[data-testid=db-children][data-name="${db}"][aria-busy=false]`)
    .waitFor({ timeout: 60000 });
}

async function menu(locator, label) {
  await locator.click({ button: 'right' });
  await page.getByRole('menuitem', { name: label, exact: true }).click();
}

// Waits until every bound call the page made has been answered and no new
// one follows within a short while.
async function settled() {
  for (let quiet = 0; quiet < 3;) {
    await new Promise((r) => setTimeout(r, 50));
    quiet = pending.size ? 0 : quiet + 1;
  }
}

async function setActive(id) {
  await page.evaluate((i) => window.__ostrel.stores.connectionStore.setActive(i), id);
}

async function openOverview(db) {
  await dbRow(db).dblclick();
  await overview().waitFor();
  await overview().locator('[data-testid=ov-row]').first().waitFor();
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-catalog-e2e-'));
  serve = await startServe();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(15000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('request', (r) => {
    const m = /\/rpc\/([A-Za-z]+)$/.exec(r.url());
    if (!m) return;
    rpc.push([m[1], JSON.parse(r.postData() || '[]')]);
    pending.add(r);
  });
  page.on('requestfinished', (r) => pending.delete(r));
  page.on('requestfailed', (r) => pending.delete(r));
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await call('SetSetting', 'language', 'en');
  await page.reload();
  await pageReady(page, '[data-testid=schema-tree]');
});

after(async () => {
  if (process.env.OSTREL_E2E_DEBUG && serve) console.error(serve.stderr());
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('SQLite Chinook: row counts, truncate and drop through the dialogs', async () => {
  assert.equal(
    (await tree().textContent()).includes('Connect to a database to browse schema'),
    true,
  );
  const file = join(work, 'chinook.sqlite');
  copyFileSync(chinookSqlite, file);
  const id = await connectSqlite(page, file, { name: 'Chinook' });
  await expand('Chinook');
  const rows = tree().locator('[data-testid=table-row]');
  const counts = async () => {
    const out = {};
    for (const r of await rows.all()) {
      const count = r.locator('[data-testid=row-count]');
      out[await r.getAttribute('data-name')] = (await count.count())
        ? (await count.textContent()).replace(/,/g, '')
        : undefined;
    }
    return out;
  };
  const before = await counts();
  assert.deepEqual(Object.keys(before), [
    'Album',
    'Artist',
    'Customer',
    'Employee',
    'Genre',
    'Invoice',
    'InvoiceLine',
    'MediaType',
    'Playlist',
    'PlaylistTrack',
    'Track',
  ]);
  assert.equal(before.Track, '3503');
  assert.equal(before.InvoiceLine, '2240');
  assert.equal(before.Genre, '25');
  await page.screenshot({ path: screenshotPath('catalog-sqlite-tree.png') });

  await menu(tableRow('InvoiceLine'), 'Truncate Table');
  assert.equal(await dialog().locator('h3').textContent(), 'Truncate "InvoiceLine"?');
  await page.screenshot({ path: screenshotPath('catalog-truncate-dialog.png') });
  await dialog().locator('[data-testid=dialog-confirm]').click();
  await dialog().waitFor({ state: 'detached' });
  // An empty table's record carries no row count, so none is shown.
  await tableRow('InvoiceLine').locator('[data-testid=row-count]').waitFor({ state: 'detached' });
  const after = await counts();
  assert.equal(after.InvoiceLine, undefined);
  assert.deepEqual(Object.keys(after), Object.keys(before));
  for (const [name, n] of Object.entries(before))
    if (name !== 'InvoiceLine') assert.equal(after[name], n, name);
  assert.equal(await scalar(id, 'Chinook', 'SELECT COUNT(*) FROM InvoiceLine'), 0);

  await menu(tableRow('PlaylistTrack'), 'Drop Table');
  assert.equal(await dialog().locator('h3').textContent(), 'Drop "PlaylistTrack"?');
  await dialog().locator('[data-testid=dialog-confirm]').click();
  await tableRow('PlaylistTrack').waitFor({ state: 'detached' });
  assert.equal(await rows.count(), 10);
  const left = await scalar(
    id,
    'Chinook',
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'PlaylistTrack'",
  );
  assert.equal(left, 0);
  assert.equal(await tree().locator('[data-testid=tree-error]').count(), 0);
});

test('SQLite Chinook: the table-layout tree shows Track’s columns with the key, read once', async () => {
  await page.evaluate(() => window.__ostrel.stores.schemaLayoutStore.set('table'));
  const layout = page.locator('[data-testid=table-layout-tree]');
  const track = layout.locator('[data-testid=layout-table][data-name=Track]');
  await track.waitFor();
  const expandButton = track.locator('[data-testid=layout-expand]');
  const reads = () => calls('GetTableStructure', (a) => a[2] === 'Track').length;
  await expandButton.click();
  const columns = layout.locator('[data-testid=layout-columns][data-table=Track]');
  await columns.locator('[data-testid=layout-column]').first().waitFor();
  const lines = (await columns.locator('[data-testid=layout-column]').allTextContents()).map((s) =>
    s.replace(/\s+/g, ' ').trim(),
  );
  assert.equal(lines[0], 'PK TrackId INTEGER');
  assert.equal(lines.length, 9);
  assert.equal(lines.filter((l) => l.startsWith('PK ')).length, 1);
  await page.screenshot({ path: screenshotPath('catalog-layout-tree.png') });
  await expandButton.click();
  await expandButton.click();
  await columns.locator('[data-testid=layout-column]').first().waitFor();
  await settled();
  assert.equal(reads(), 1);
  await page.evaluate(() => window.__ostrel.stores.schemaLayoutStore.set('database'));
  await tree().waitFor();
});

// --- PostgreSQL -------------------------------------------------------------

const pgName = () => 'cat_' + randomBytes(5).toString('hex');
let pgAdmin;

// A copy of the fixture database; the template can be copied only while
// nobody else is connected to it, so a busy template is tried again.
async function fixtureCopy() {
  const name = pgName();
  for (let i = 0; ; i++) {
    const r = await call(
      'ExecuteQuery',
      pgAdmin,
      'postgres',
      `CREATE DATABASE ${name} TEMPLATE fixture`,
      0,
    );
    if (!r.error) return name;
    if (!/being accessed by other users/.test(r.error) || i > 100) throw new Error(r.error);
    await new Promise((res) => setTimeout(res, 200));
  }
}

const ordersState = async (id, db, schema) => ({
  columns: (
    await sql(
      id,
      db,
      `SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns WHERE table_schema = '${schema}' AND table_name = 'orders'`,
    )
  ).rows[0][0],
  md5: await scalar(
    id,
    db,
    `SELECT md5(coalesce(string_agg(t::text, '|' ORDER BY t::text), '')) FROM ${schema}.orders t`,
  ),
});

async function withFixtureCopy(fn) {
  const db = await fixtureCopy();
  const id = await connectTestServer(page, 'postgresql', { name: 'pg ' + db, database: db });
  try {
    await fn(db, id);
  } finally {
    await page.evaluate(async (i) => {
      const s = window.__ostrel.stores;
      s.tabStore.closeAllForConnection(i);
      await s.connectionStore.disconnect(i);
      await s.connectionStore.remove(i);
    }, id);
    await sql(pgAdmin, 'postgres', `DROP DATABASE ${db} WITH (FORCE)`);
  }
}

test('PostgreSQL: truncate and drop one orders table from the tree and the overview, the other unchanged', async () => {
  pgAdmin = await connectTestServer(page, 'postgresql', { name: 'pg admin', database: 'postgres' });

  // sales.orders: truncated from the tree, dropped from the overview (with
  // force: the view sales.big_orders depends on it).
  await withFixtureCopy(async (db, id) => {
    await dbRow(db).waitFor();
    assert.deepEqual(
      await tree()
        .locator('[data-testid=db-row]')
        .evaluateAll((r) => r.map((x) => x.dataset.name)),
      [db],
    );
    await expand(db);
    const publicBefore = await ordersState(id, db, 'public');
    assert.notEqual(publicBefore.md5, await ordersState(id, db, 'sales').then((s) => s.md5));
    await tree().locator('[data-testid=trigger-row][data-name=orders_touch]').waitFor();
    assert.equal(
      await tree()
        .locator('.section', { hasText: /^Triggers$/ })
        .count(),
      1,
    );
    await page.screenshot({ path: screenshotPath('catalog-postgres-tree.png') });

    await menu(tableRow('sales.orders'), 'Truncate Table');
    await dialog().locator('[data-testid=dialog-confirm]').click();
    await dialog().waitFor({ state: 'detached' });
    await settled();
    assert.equal(await scalar(id, db, 'SELECT count(*) FROM sales.orders'), 0);
    assert.deepEqual(await ordersState(id, db, 'public'), publicBefore);

    await openOverview(db);
    const row = overview().locator('[data-testid=ov-row][data-qualified="sales.orders"]');
    // Dropped alone, the server refuses and says why.
    await row.locator('[data-testid=ov-drop]').click();
    await row.locator('[data-testid=ov-confirm]').click();
    await overview().locator('[data-testid=ov-error]', { hasText: 'depend' }).waitFor();
    await row.locator('[data-testid=ov-check]').check();
    await overview().locator('[data-testid=ov-bulk-action]').selectOption('drop');
    await overview().locator('[data-testid=ov-bulk-open]').click();
    await overview().locator('[data-testid=ov-force]').check();
    await overview().locator('[data-testid=ov-bulk-yes]').click();
    await overview()
      .locator('[data-testid=ov-result]', { hasText: 'orders Dropped successfully' })
      .waitFor();
    await row.waitFor({ state: 'detached' });
    await tableRow('sales.orders').waitFor({ state: 'detached' });
    assert.equal(await tableRow('public.orders').count(), 1);
    assert.deepEqual(await ordersState(id, db, 'public'), publicBefore);
  });

  // public.orders: truncated from the overview, dropped from the tree.
  await withFixtureCopy(async (db, id) => {
    await expand(db);
    const salesBefore = await ordersState(id, db, 'sales');
    await openOverview(db);
    const row = overview().locator('[data-testid=ov-row][data-qualified="public.orders"]');
    await row.locator('[data-testid=ov-truncate]').click();
    await row.locator('[data-testid=ov-confirm]').click();
    await row.locator('[data-testid=ov-confirm]').waitFor({ state: 'detached' });
    await settled();
    assert.equal(await overview().locator('[data-testid=ov-error]').count(), 0);
    assert.equal(await scalar(id, db, 'SELECT count(*) FROM public.orders'), 0);
    assert.deepEqual(await ordersState(id, db, 'sales'), salesBefore);
    await page.screenshot({ path: screenshotPath('catalog-postgres-overview.png') });

    await menu(tableRow('public.orders'), 'Drop Table');
    await dialog().locator('[data-testid=dialog-confirm]').click();
    await tableRow('public.orders').waitFor({ state: 'detached' });
    assert.equal(await tableRow('sales.orders').count(), 1);
    assert.deepEqual(await ordersState(id, db, 'sales'), salesBefore);
    assert.equal(
      await scalar(
        id,
        db,
        "SELECT count(*) FROM information_schema.tables WHERE table_name = 'orders'",
      ),
      1,
    );
  });
});

test('PostgreSQL: a routine opens with its own text, a view with its schema', async () => {
  await withFixtureCopy(async (db) => {
    await expand(db);
    await tree().locator('[data-testid=routine-row][data-name=touch_total]').click();
    const qt = page.locator('[data-testid=query-tab]');
    await qt.waitFor();
    const text = await qt.locator('.cm-content').innerText();
    assert.match(text, /^CREATE OR REPLACE FUNCTION sales\.touch_total\(\)/);
    assert.match(text, /coalesce\(NEW\.total, 0\)/);
    await tree().locator('[data-testid=view-row][data-name=big_orders]').click();
    await page.waitForFunction(() =>
      [...document.querySelectorAll('[data-testid=query-tab] .cm-content')].some(
        (e) => e.innerText === 'SELECT * FROM "sales"."big_orders"',
      ),
    );
  });
});

test('PostgreSQL: 10,000 tables keep a few dozen rows in the DOM and still scroll to the last', async () => {
  const admin = await connectTestServer(page, 'postgresql', {
    name: 'pg big admin',
    database: 'postgres',
  });
  const db = pgName();
  await sql(admin, 'postgres', `CREATE DATABASE ${db}`);
  // In steps of 1,000: one transaction would need a lock per table.
  for (let from = 1; from <= 10000; from += 1000)
    await sql(
      admin,
      db,
      `DO $$ BEGIN FOR i IN ${from}..${from + 999} LOOP EXECUTE format('CREATE TABLE t%s (id int)', lpad(i::text, 5, '0')); END LOOP; END $$`,
    );
  const id = await connectTestServer(page, 'postgresql', {
    name: 'pg ' + db,
    database: db,
  });
  try {
    await expand(db);
    const rows = tree().locator('[data-testid=table-row]');
    await tableRow('public.t00001').waitFor();
    const shown = await rows.count();
    assert.ok(shown >= 20 && shown <= 80, `${shown} table rows in the DOM`);
    await page.screenshot({ path: screenshotPath('catalog-big-tree-top.png') });

    // Scrolled to the end, the last table is there and in view; the rows
    // in the DOM are still a few dozen.
    const body = tree().locator('.body');
    await body.evaluate((b) => (b.scrollTop = b.scrollHeight));
    const last = tableRow('public.t10000');
    await last.waitFor();
    const inView = await last.evaluate((row) => {
      const r = row.getBoundingClientRect();
      const b = row.closest('.body').getBoundingClientRect();
      return r.top >= b.top && r.bottom <= b.bottom + 1;
    });
    assert.equal(inView, true);
    assert.ok((await rows.count()) <= 80);
    await page.screenshot({ path: screenshotPath('catalog-big-tree-end.png') });
    await last.click();
    await page.waitForFunction(() =>
      window.__ostrel.stores.tabStore.state.tabs.some(
        (t) => t.type === 'table' && t.table === 't10000',
      ),
    );

    // The overview lists the same tables from the store, a few dozen rows at a time.
    const reads = calls('GetTables', (a) => a[0] === id && a[1] === db).length;
    await openOverview(db);
    assert.equal(
      (await overview().locator('[data-testid=ov-footer]').textContent())
        .replace(/\s+/g, ' ')
        .trim(),
      '10000 tables 0 views 0 routines',
    );
    assert.ok((await overview().locator('[data-testid=ov-row]').count()) <= 80);
    assert.equal(calls('GetTables', (a) => a[0] === id && a[1] === db).length, reads);
    await overview()
      .locator('.tables')
      .evaluate((t) => (t.scrollTop = t.scrollHeight));
    await overview().locator('[data-testid=ov-row][data-name=t10000]').waitFor();
    await page.screenshot({
      path: screenshotPath('catalog-big-overview-end.png'),
    });
  } finally {
    await page.evaluate(async (i) => {
      const s = window.__ostrel.stores;
      s.tabStore.closeAllForConnection(i);
      await s.connectionStore.disconnect(i);
      await s.connectionStore.remove(i);
    }, id);
    await sql(admin, 'postgres', `DROP DATABASE ${db} WITH (FORCE)`);
  }
});

// --- MariaDB ----------------------------------------------------------------

test('MariaDB: query view, refused drop, auto-increment, bulk runs, database create, rename, drop', async () => {
  const tag = randomBytes(4).toString('hex');
  const db = 'cat_' + tag;
  const created = 'catnew_' + tag;
  const renamed = 'catren_' + tag;
  const admin = await connectTestServer(page, 'mysql', { name: 'maria admin' });
  await sql(admin, '', `CREATE DATABASE ${db}`);
  try {
    for (const s of [
      'CREATE TABLE parent (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=InnoDB',
      'CREATE TABLE child (id INT PRIMARY KEY, parent_id INT, FOREIGN KEY (parent_id) REFERENCES parent (id)) ENGINE=InnoDB',
      "INSERT INTO parent VALUES (1, 'one'), (2, 'two'), (3, 'three')",
      'INSERT INTO child VALUES (10, 1)',
      'CREATE VIEW v_parent AS SELECT id, name FROM parent',
      'CREATE TABLE counter (id INT AUTO_INCREMENT PRIMARY KEY, note VARCHAR(10)) ENGINE=InnoDB',
      'CREATE PROCEDURE p1() SELECT 1',
      'CREATE FUNCTION f1() RETURNS INT DETERMINISTIC RETURN 1',
    ])
      await sql(admin, db, s);
    const id = await connectTestServer(page, 'mysql', {
      name: 'maria ' + tag,
      database: [db, created, renamed].join(', '),
    });
    await dbRow(db).waitFor();
    assert.deepEqual(
      await tree()
        .locator('[data-testid=db-row]')
        .evaluateAll((r) => r.map((x) => x.dataset.name)),
      [db],
    );
    await expand(db);
    await tree().locator('[data-testid=routine-row][data-name=p1]').waitFor();
    await page.screenshot({ path: screenshotPath('catalog-mariadb-tree.png') });

    // Query View opens a text that runs and shows the view's rows.
    const view = tree().locator('[data-testid=view-row][data-name=v_parent]');
    await menu(view, 'Query View');
    const qt = page.locator('[data-testid=query-tab]');
    await qt.waitFor();
    assert.equal(await qt.locator('.cm-content').innerText(), 'SELECT * FROM `v_parent`');
    await qt.locator('.cm-content').click();
    await page.keyboard.press('Control+Enter');
    await qt.locator('.grid').getByText('three').waitFor();

    // The routine's definition text runs too.
    await tree().locator('[data-testid=routine-row][data-name=p1]').click();
    await page.waitForFunction(
      (name) =>
        [...document.querySelectorAll('[data-testid=query-tab] .cm-content')].some(
          (e) => e.innerText === `SHOW CREATE PROCEDURE \`${name}\`.\`p1\``,
        ),
      db,
    );

    // Dropping the referenced table without force: the server refuses.
    await menu(tableRow('parent'), 'Drop Table');
    await dialog().locator('[data-testid=dialog-confirm]').click();
    await dialog().waitFor({ state: 'detached' });
    const banner = tree().locator('[data-testid=tree-error]');
    await banner.waitFor();
    assert.match(await banner.textContent(), /foreign key constraint/i);
    await page.screenshot({ path: screenshotPath('catalog-mariadb-refused.png') });
    await banner.getByRole('button', { name: 'dismiss' }).click();
    assert.equal(await tableRow('parent').count(), 1);
    assert.equal(await scalar(admin, db, 'SELECT COUNT(*) FROM parent'), 3);

    // Reset auto-increment to 5: the next insert takes id 5.
    await menu(tableRow('counter'), 'Reset Auto-Increment');
    await dialog().locator('[data-testid=auto-increment-value]').fill('5');
    await dialog().locator('[data-testid=dialog-confirm]').click();
    await dialog().waitFor({ state: 'detached' });
    await sql(admin, db, "INSERT INTO counter (note) VALUES ('x')");
    assert.equal(await scalar(admin, db, "SELECT id FROM counter WHERE note = 'x'"), 5);

    // A bulk truncate that includes a view: the view is refused, its base table kept.
    // (CHECKSUM TABLE's answer does not come back through ExecuteQuery: the
    // driver counts it among the statements without rows.)
    const checksum = () =>
      scalar(
        admin,
        db,
        "SELECT CONCAT(COUNT(*), ':', MD5(GROUP_CONCAT(id, '=', name ORDER BY id SEPARATOR '|'))) FROM parent",
      );
    const parentSum = await checksum();
    await openOverview(db);
    assert.equal(
      (await overview().locator('[data-testid=ov-footer]').textContent())
        .replace(/\s+/g, ' ')
        .trim(),
      '3 tables 1 views 2 routines',
    );
    const check = (name) =>
      overview().locator(`[data-testid=ov-row][data-name="${name}"] [data-testid=ov-check]`);
    await check('counter').check();
    await check('v_parent').check();
    await overview().locator('[data-testid=ov-bulk-action]').selectOption('truncate');
    await overview().locator('[data-testid=ov-bulk-open]').click();
    const confirm = overview().locator('[data-testid=ov-bulk-confirm]');
    assert.equal(await confirm.locator('h3').textContent(), 'Truncate 2 items?');
    await confirm.locator('[data-testid=ov-bulk-yes]').click();
    const results = overview().locator('[data-testid=ov-result]');
    await overview().locator('[data-testid=ov-results]', { hasNotText: 'in progress' }).waitFor();
    assert.deepEqual(
      (await results.allTextContents()).map((s) => s.replace(/\s+/g, ' ').trim()),
      ['counter Truncated successfully', 'v_parent views cannot be truncated'],
    );
    assert.equal(await checksum(), parentSum);
    assert.equal(await scalar(admin, db, 'SELECT COUNT(*) FROM counter'), 0);

    // A bulk drop of two tables and a view, forced: three lines, and the tree
    // reloads the database once.
    await settled();
    const ofDb = (a) => a[0] === id && a[1] === db;
    const tablesBefore = calls('GetTables', ofDb).length;
    const triggersBefore = calls('GetTriggers', ofDb).length;
    for (const name of ['child', 'parent', 'v_parent']) await check(name).check();
    await overview().locator('[data-testid=ov-bulk-action]').selectOption('drop');
    await overview().locator('[data-testid=ov-bulk-open]').click();
    assert.equal(await confirm.locator('h3').textContent(), 'Drop 3 items?');
    await confirm.locator('[data-testid=ov-force]').check();
    await page.screenshot({ path: screenshotPath('catalog-mariadb-bulk-confirm.png') });
    await confirm.locator('[data-testid=ov-bulk-yes]').click();
    await overview().locator('[data-testid=ov-results]', { hasNotText: 'in progress' }).waitFor();
    assert.deepEqual(
      (await results.allTextContents()).map((s) => s.replace(/\s+/g, ' ').trim()),
      [
        'child Dropped successfully',
        'parent Dropped successfully',
        'v_parent Dropped successfully',
      ],
    );
    await page.screenshot({ path: screenshotPath('catalog-mariadb-bulk-done.png') });
    await tableRow('parent').waitFor({ state: 'detached' });
    await settled();
    assert.equal(await tableRow('child').count(), 0);
    assert.equal(await tree().locator('[data-testid=view-row]').count(), 0);
    assert.equal(await tableRow('counter').count(), 1);
    // The tree reloaded the database once (the overview, which reads no
    // triggers, read its tables once more as well).
    assert.equal(calls('GetTriggers', ofDb).length - triggersBefore, 1);
    assert.equal(calls('GetTables', ofDb).length - tablesBefore, 2);

    // Create, rename and drop a database from the tree.
    const showDatabases = async () =>
      (await sql(admin, '', 'SHOW DATABASES')).rows.map((r) => r[0]);
    await tree().locator('[data-testid=tree-create]').click();
    await tree().locator('[data-testid=create-db-name]').fill(created);
    await tree().locator('[data-testid=create-db-form] button[type=submit]').click();
    await dbRow(created).waitFor();
    assert.ok((await showDatabases()).includes(created));
    await menu(dbRow(created), 'Rename');
    await tree().locator('[data-testid=rename-input]').fill(renamed);
    await tree().locator('[data-testid=rename-input]').press('Enter');
    await dbRow(renamed).waitFor();
    assert.equal(await dbRow(created).count(), 0);
    let names = await showDatabases();
    assert.ok(names.includes(renamed) && !names.includes(created));
    await menu(dbRow(renamed), 'Drop Database');
    assert.equal(await dialog().locator('h3').textContent(), `Drop database "${renamed}"?`);
    await dialog().locator('[data-testid=dialog-confirm]').click();
    await dbRow(renamed).waitFor({ state: 'detached' });
    names = await showDatabases();
    assert.ok(!names.includes(renamed) && !names.includes(created));
    assert.equal(await tree().locator('[data-testid=tree-error]').count(), 0);

    // Create a view through its dialog, then drop it and a routine.
    await menu(dbRow(db), 'Create View');
    await dialog().locator('[data-testid=dialog-confirm]').click();
    assert.equal(
      await dialog().locator('[data-testid=dialog-error]').textContent(),
      'View name is required',
    );
    await dialog().locator('[data-testid=view-name]').fill('v_counter');
    await dialog().locator('[data-testid=view-definition]').fill('  SELECT id FROM counter  ');
    await dialog().locator('[data-testid=dialog-confirm]').click();
    const newView = tree().locator('[data-testid=view-row][data-name=v_counter]');
    await newView.waitFor();
    assert.equal(
      await scalar(
        admin,
        db,
        "SELECT COUNT(*) FROM information_schema.VIEWS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'v_counter'",
      ),
      1,
    );
    await menu(newView, 'Drop View');
    assert.equal(await dialog().locator('h3').textContent(), 'Drop view "v_counter"?');
    await dialog().locator('[data-testid=dialog-confirm]').click();
    await newView.waitFor({ state: 'detached' });
    const routine = tree().locator('[data-testid=routine-row][data-name=p1]');
    await menu(routine, 'Drop Routine');
    await dialog().locator('[data-testid=dialog-confirm]').click();
    await routine.waitFor({ state: 'detached' });
    assert.equal(
      await scalar(
        admin,
        db,
        'SELECT GROUP_CONCAT(ROUTINE_NAME) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE()',
      ),
      'f1',
    );
  } finally {
    for (const name of [db, created, renamed])
      await sql(admin, '', `DROP DATABASE IF EXISTS ${name}`);
  }
  assert.deepEqual(pageErrors, []);
});
