// The sync tab in headless Chromium against ostrel-serve: two copies of the
// Chinook SQLite file whose target the test changes (a table dropped, a
// column added, an index removed, rows deleted, added and edited), structure
// and data synced through the screen, a failing script, a rejected
// comparison, MariaDB (two databases of this spec) in both modes, the AI
// summary from a node:http stand-in on loopback, and the figures of a
// 5,000-difference comparison and a 100,000-statement script, printed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, copyFileSync, rmSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import { join } from 'node:path';
import {
  startServe,
  launchBrowser,
  screenshotPath,
  chinookSqlite,
  callOp,
  pageReady,
  chooseEnglish,
  connectSqlite,
  connectTestServer,
} from './harness.mjs';

let serve;
let browser;
let page;
let work;
let sourceId;
let targetId;
let mariaId;
const pageErrors = [];
const executeBodies = [];
const MARIA_SOURCE = `sync_src_${process.pid}`;
const MARIA_TARGET = `sync_tgt_${process.pid}`;

// --- the AI service's stand-in ---
let standIn;
const aiRequests = [];
let aiAnswer = () => ({ status: 200, content: 'nothing' });

// --- the page ---
const call = (name, ...args) => callOp(page, name, ...args);
const wizard = () => page.locator('[data-testid=sync-wizard]');
const by = (id) => wizard().locator(`[data-testid=${id}]`);
const text = async (id) => (await by(id).textContent()).trim();
const figure = (id) => by(id).locator('.value').textContent();

async function sql(connectionId, database, statement) {
  const r = await call('ExecuteQuery', connectionId, database, statement, 0);
  if (r && r.error) throw new Error(`${statement}: ${r.error}`);
  return r;
}

function sqlite(file, script) {
  execFileSync('python3', [
    '-c',
    'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.executescript(sys.argv[2]); c.commit()',
    file,
    script,
  ]);
}

const tree = () => page.locator('[data-testid=schema-tree]');
const treeTable = (name) => tree().locator(`[data-testid=table-row][data-qualified="${name}"]`);
const syncTabs = () =>
  page.evaluate(() => {
    let n = 0;
    window.__ostrel.stores.tabStore.subscribe(
      (s) => (n = s.tabs.filter((t) => t.type === 'sync').length),
    )();
    return n;
  });
const step = () => wizard().getAttribute('data-step');
const waitStep = (s) =>
  page.waitForFunction(
    (want) => document.querySelector('[data-testid=sync-wizard]')?.dataset.step === want,
    s,
  );

async function openSync() {
  await page.click('[data-testid=rail] button[title="Database Sync"]');
  await wizard().waitFor();
}

// Opens the tab unless it is open (each test can then run on its own).
async function ensureSync() {
  if (!(await wizard().count())) await openSync();
}

async function chooseMode(mode) {
  await by(`sync-mode-${mode}`).click();
  await page.waitForFunction(
    (m) => document.querySelector('[data-testid=sync-wizard]').dataset.mode === m,
    mode,
  );
}

// Chooses a side's connection and its database (the first one listed when
// none is named); returns the database.
async function chooseSide(side, connectionId, database = null) {
  await by(`sync-${side}-connection`).selectOption(connectionId);
  const select = `[data-testid=sync-${side}-database]`;
  await page.waitForFunction(
    ([sel, db]) =>
      [...document.querySelectorAll(sel + ' option')].some((o) =>
        db === null ? o.value !== '' : o.value === db,
      ),
    [select, database],
  );
  const db =
    database ??
    (await page.locator(select + ' option').evaluateAll((o) => o.find((x) => x.value).value));
  await by(`sync-${side}-database`).selectOption(db);
  return db;
}

async function choosePair(source, target, sourceDb = null, targetDb = null) {
  const a = await chooseSide('source', source, sourceDb);
  const b = await chooseSide('target', target, targetDb);
  return [a, b];
}

// Back to Configure through the step bar (earlier steps are always reachable).
async function toConfigure() {
  await wizard().locator('[data-testid=sync-steps] [data-step=configure]').click();
  await waitStep('configure');
}

async function compare() {
  await by('sync-compare').click();
  await waitStep('results');
  await by('sync-figures').waitFor();
}

const diffRows = () =>
  by('sync-diff-row').evaluateAll((rows) =>
    rows.map((r) => ({
      type: r.querySelector('[data-testid=sync-diff-type]').textContent,
      object: r.querySelector('[data-testid=sync-diff-object]').textContent,
      action: r.querySelector('[data-testid=sync-diff-action]').textContent,
      details: r.querySelector('[data-testid=sync-diff-details]').textContent,
      checked: r.querySelector('input').checked,
    })),
  );

const dataRows = () =>
  by('sync-data-row').evaluateAll((rows) =>
    rows.map((r) => {
      const cell = (id) => r.querySelector(`[data-testid=${id}]`);
      return {
        table: r.dataset.table,
        source: cell('sync-data-source').textContent,
        target: cell('sync-data-target').textContent,
        insert: cell('sync-data-insert').textContent,
        update: cell('sync-data-update').textContent,
        delete: cell('sync-data-delete').textContent,
        status: cell('sync-data-status').dataset.status,
      };
    }),
  );

const diffRow = (object) =>
  by('sync-diff-row').filter({
    has: page.locator('[data-testid=sync-diff-object]', { hasText: new RegExp(`^${object}$`) }),
  });

// The script as the Copy button puts it on the clipboard.
async function scriptText() {
  await by('sync-copy').click();
  return page.evaluate(() => navigator.clipboard.readText());
}

async function generate() {
  await by('sync-generate').click();
  await waitStep('script');
  await by('sync-script-text').locator('.cm-line').first().waitFor();
  return scriptText();
}

// Types text at the start or the end of the script, as a user would.
async function editScript(where, text) {
  await by('sync-script-text').locator('.cm-content').click();
  await page.keyboard.press(where === 'start' ? 'Control+Home' : 'Control+End');
  await page.keyboard.insertText(text);
}

async function execute() {
  await by('sync-execute').click();
  await waitStep('apply');
  await by('sync-outcome').waitFor({ timeout: 60000 });
}

async function setDataOption(key, on) {
  const box = wizard().locator(`input[data-option=${key}]`);
  if (on) await box.check();
  else await box.uncheck();
}

// Each screen in the dark theme and in the light one.
async function shots(name) {
  await page.screenshot({ path: screenshotPath(`sync-${name}-dark.png`) });
  await page.evaluate(() => window.__ostrel.emit('menu:theme', 'light'));
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
  await page.screenshot({ path: screenshotPath(`sync-${name}-light.png`) });
  await page.evaluate(() => window.__ostrel.emit('menu:theme', 'dark'));
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-dark'));
}

// A computed colour's red, green and blue (0–255): "rgb(…)" or, for a
// mixed colour, "color(srgb r g b)".
function rgb(css) {
  const m = /rgba?\(([^)]+)\)/.exec(css);
  if (m) return m[1].split(',').map(Number);
  const c = /color\(srgb ([^)]+)\)/.exec(css);
  return c
    ? c[1]
        .trim()
        .split(/\s+/)
        .slice(0, 3)
        .map((x) => Number(x) * 255)
    : [];
}

before(async () => {
  standIn = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      aiRequests.push({ url: req.url, body });
      const a = aiAnswer();
      res.writeHead(a.status, { 'Content-Type': 'application/json' });
      res.end(
        a.status === 200
          ? JSON.stringify({ choices: [{ message: { content: a.content } }] })
          : JSON.stringify({ error: { message: a.content } }),
      );
    });
  });
  await new Promise((r) => standIn.listen(0, '127.0.0.1', r));

  work = mkdtempSync(join(tmpdir(), 'ostrel-sync-e2e-'));
  const source = join(work, 'source.sqlite');
  const target = join(work, 'target.sqlite');
  copyFileSync(chinookSqlite, source);
  copyFileSync(chinookSqlite, target);
  sqlite(
    target,
    `DROP TABLE PlaylistTrack;
     ALTER TABLE Album ADD COLUMN Note TEXT;
     DROP INDEX IFK_TrackAlbumId;
     DELETE FROM Genre WHERE GenreId = 25;
     INSERT INTO Genre VALUES (100, 'Extra');
     UPDATE Genre SET Name = 'Rock!' WHERE GenreId = 1;`,
  );

  serve = await startServe({ OSTREL_OPENAI_URL: `http://127.0.0.1:${standIn.address().port}` });
  browser = await launchBrowser();
  page = await browser.newPage({
    viewport: { width: 1400, height: 900 },
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  page.setDefaultTimeout(30000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('request', (r) => {
    if (r.url().includes('/rpc/ExecuteSyncScript')) executeBodies.push(r.postData());
  });
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await chooseEnglish(page);
  sourceId = await connectSqlite(page, source, { name: 'Chinook source' });
  targetId = await connectSqlite(page, target, { name: 'Chinook target' });
});

after(async () => {
  if (page && mariaId) {
    for (const db of [MARIA_SOURCE, MARIA_TARGET])
      await sql(mariaId, '', `DROP DATABASE IF EXISTS ${db}`).catch(() => {});
  }
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (standIn) {
    standIn.closeAllConnections?.();
    await new Promise((r) => standIn.close(r));
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

test('SQLite structure: review, untick the missing index, edit the script, apply, compare again', async () => {
  await openSync();
  // "menu:sync" and the schema tree's button bring the one tab forward.
  await page.evaluate(() => window.__ostrel.emit('menu:sync'));
  await tree().getByRole('button', { name: 'Database Sync' }).click();
  assert.equal(await syncTabs(), 1);
  assert.equal(await text('sync-compare'), 'Compare');
  assert.equal(await by('sync-compare').isDisabled(), true);
  assert.deepEqual(await by('sync-source-connection').locator('option').allTextContents(), [
    'Select source connection',
    'Chinook source (sqlite)',
    'Chinook target (sqlite)',
  ]);
  const [, targetDb] = await choosePair(sourceId, targetId);
  await shots('structure-configure');
  // The target's tables in the schema tree, read before the run.
  const dbRow = tree().locator(`[data-testid=db-row][data-name="${targetDb}"]`);
  if ((await dbRow.getAttribute('aria-expanded')) !== 'true') await dbRow.click();
  await treeTable('Album').waitFor();
  assert.equal(await treeTable('PlaylistTrack').count(), 0);

  await compare();
  assert.equal(await by('sync-ai-summary').count(), 0, 'no AI button unless "aiEnabled" is "true"');
  assert.deepEqual(await by('sync-diff-table').locator('th').allTextContents(), [
    'Apply',
    'Type',
    'Object',
    'Action',
    'Details',
  ]);
  assert.deepEqual(
    (await diffRows()).map((r) => [r.type, r.object, r.action, r.checked]),
    [
      ['table', 'PlaylistTrack', 'Create', true],
      ['column', 'Album.Note', 'Drop', false],
      ['index', 'Track.IFK_TrackAlbumId', 'Create', true],
    ],
  );
  assert.equal(await figure('sync-fig-changes'), '3');
  const [createRgb, dropRgb] = await Promise.all(
    ['PlaylistTrack', 'Album.Note'].map((o) =>
      diffRow(o)
        .locator('[data-testid=sync-diff-action]')
        .evaluate((el) => getComputedStyle(el).color),
    ),
  );
  const [cr, cg] = rgb(createRgb);
  const [dr, dg] = rgb(dropRgb);
  assert.ok(cg > cr, `"Create" is green: ${createRgb}`);
  assert.ok(dr > dg, `"Drop" is red: ${dropRgb}`);
  assert.equal(
    await diffRow('Album.Note').locator('[data-testid=sync-diff-details]').getAttribute('title'),
    'Column exists in target',
  );

  await by('sync-deselect-all').click();
  assert.equal(await by('sync-generate').count(), 0, '"Deselect All" hides Generate');
  await by('sync-select-all').click();
  await diffRow('Track.IFK_TrackAlbumId').locator('input').uncheck();
  await shots('structure-results');

  const script = await generate();
  assert.match(script, /CREATE TABLE "PlaylistTrack"/);
  assert.match(script, /ALTER TABLE "Album" DROP COLUMN "Note"/);
  assert.doesNotMatch(script, /IFK_TrackAlbumId/, 'the unticked index is not scripted');
  assert.match(await text('sync-target-line'), /^Target: Chinook target \/ .+/);
  const edited = '-- reviewed before the run\n' + script;
  await editScript('start', '-- reviewed before the run\n');
  assert.equal(await scriptText(), edited);
  await shots('structure-script');

  const sent = executeBodies.length;
  await execute();
  assert.equal(executeBodies.length, sent + 1, 'the script is sent once');
  assert.equal(JSON.parse(executeBodies.at(-1))[2], edited, 'the edited text is what runs');
  assert.equal(await text('sync-outcome-title'), 'Sync Completed Successfully');
  assert.equal(await text('sync-statements'), 'Statements executed: 4');
  await treeTable('PlaylistTrack').waitFor(); // the tree read the target again
  assert.match(await text('sync-rows'), /^Rows affected: \d+$/);
  await shots('structure-apply');

  await by('sync-start-new').click();
  await waitStep('configure');
  assert.equal(await by('sync-target-connection').inputValue(), targetId, 'the choices stay');
  await compare();
  assert.deepEqual(
    (await diffRows()).map((r) => [r.object, r.action]),
    [['Track.IFK_TrackAlbumId', 'Create']],
  );
});

test('SQLite data: counts with digit grouping and status marks, generate, execute, nothing left', async () => {
  await chooseMode('data');
  assert.equal(await step(), 'configure');
  await setDataOption('deleteExtra', true);
  await by('sync-advanced').click();
  await by('sync-advanced-options').waitFor();
  await shots('data-configure');
  await by('sync-advanced').click();

  await compare();
  const rows = await dataRows();
  const of = (t) => rows.find((r) => r.table === t);
  assert.deepEqual(of('Genre'), {
    table: 'Genre',
    source: '25',
    target: '25',
    insert: '1',
    update: '1',
    delete: '1',
    status: '',
  });
  assert.deepEqual(of('Track'), {
    table: 'Track',
    source: '3,503',
    target: '3,503',
    insert: '0',
    update: '0',
    delete: '0',
    status: 'ok',
  });
  assert.equal(of('PlaylistTrack').insert, '8,715', 'the table made by the structure run is empty');
  assert.equal(await figure('sync-fig-insert'), '8,716');
  assert.equal(await figure('sync-fig-update'), '1', 'the edited Genre row');
  assert.equal(await figure('sync-fig-delete'), '1');
  await shots('data-results');

  const script = await generate();
  // The page's batch size (1,000 rows an INSERT) frames the rows.
  assert.match(script, /INSERT INTO "Genre" \("GenreId", "Name"\) VALUES\n\(25, 'Opera'\);/);
  assert.match(script, /UPDATE "Genre" SET "Name" = 'Rock' WHERE "GenreId" = 1;/);
  assert.match(script, /DELETE FROM "Genre" WHERE "GenreId" = 100;/);
  assert.match(script, /COMMIT;\n\n\nBEGIN;|COMMIT;\n\nBEGIN;/);
  await shots('data-script');
  await execute();
  assert.equal(await text('sync-outcome-title'), 'Sync Completed Successfully');
  await shots('data-apply');

  await by('sync-start-new').click();
  await compare();
  assert.equal(await figure('sync-fig-insert'), '0');
  assert.equal(await figure('sync-fig-update'), '0');
  assert.equal(await figure('sync-fig-delete'), '0');
  assert.equal(await by('sync-generate').count(), 0, 'nothing to generate');
  assert.ok((await dataRows()).every((r) => r.status === 'ok'));
});

test('a failing statement ends in "Sync Failed"; a rejected comparison stays on Configure', async () => {
  await chooseMode('structure');
  await compare();
  assert.deepEqual(
    (await diffRows()).map((r) => r.object),
    ['Track.IFK_TrackAlbumId'],
  );
  const script = await generate();
  assert.ok(script.endsWith('\n'));
  await editScript('end', 'INSERT INTO no_such_table VALUES (1);\n');
  assert.equal(await scriptText(), script + 'INSERT INTO no_such_table VALUES (1);\n');
  await execute();
  assert.equal(await text('sync-outcome-title'), 'Sync Failed');
  assert.match(
    await text('sync-errors'),
    /^Error executing: INSERT INTO no_such_table VALUES \(1\) - .*no such table/,
  );
  await shots('structure-apply-failed');

  // The statements after a failure still ran: the index is there now.
  await by('sync-start-new').click();
  await compare();
  assert.equal(await text('sync-no-diffs'), 'No structural differences found');

  // The same database on both sides.
  await by('sync-back-configure').click();
  await chooseSide('target', sourceId);
  await compare();
  assert.equal(await text('sync-no-diffs'), 'No structural differences found');

  // The back end loses the target; the page still offers it.
  await by('sync-back-configure').click();
  await chooseSide('target', targetId);
  await call('Disconnect', targetId);
  await by('sync-compare').click();
  await by('sync-error').waitFor();
  assert.equal(await text('sync-error'), 'target connection not found');
  assert.equal(await step(), 'configure');
  await call('Connect', targetId);
});

test('MariaDB: a structure sync and a data sync through the screen leave nothing to do', async () => {
  mariaId = await connectTestServer(page, 'mysql', { name: 'MariaDB' });
  for (const db of [MARIA_SOURCE, MARIA_TARGET]) {
    await sql(mariaId, '', `DROP DATABASE IF EXISTS ${db}`);
    await sql(mariaId, '', `CREATE DATABASE ${db}`);
  }
  for (const statement of [
    'CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(100) NOT NULL, email VARCHAR(200))',
    `CREATE TABLE orders (id INT PRIMARY KEY, customer_id INT, total DECIMAL(10,2),
       note TEXT, KEY ix_customer (customer_id),
       CONSTRAINT fk_orders_customer FOREIGN KEY (customer_id) REFERENCES customers (id))`,
    `INSERT INTO customers VALUES (1, 'Ana', 'ana@example.org'), (2, 'Bo', NULL),
       (3, 'O''Brien', 'ob@example.org')`,
    `INSERT INTO orders VALUES (10, 1, 12.50, 'line one\\nline two'), (11, 3, 99.99, NULL)`,
  ])
    await sql(mariaId, MARIA_SOURCE, statement);
  for (const statement of [
    'CREATE TABLE customers (id INT PRIMARY KEY, name VARCHAR(50), legacy INT)',
    `INSERT INTO customers VALUES (1, 'Ann', 7), (4, 'Gone', NULL)`,
  ])
    await sql(mariaId, MARIA_TARGET, statement);

  await ensureSync();
  await chooseMode('structure');
  await toConfigure();
  await choosePair(mariaId, mariaId, MARIA_SOURCE, MARIA_TARGET);
  await compare();
  const found = await diffRows();
  assert.deepEqual(found.map((r) => [r.object, r.action]).sort(), [
    ['customers.email', 'Create'],
    ['customers.legacy', 'Drop'],
    ['customers.name', 'Modify'],
    ['orders', 'Create'],
  ]);
  const modify = await diffRow('customers.name')
    .locator('[data-testid=sync-diff-action]')
    .evaluate((el) => getComputedStyle(el).color);
  const [mr, mg, mb] = rgb(modify);
  assert.ok(mr > mb && mg > mb, `"Modify" is yellow: ${modify}`);
  await by('sync-select-all').click();
  await shots('mariadb-structure-results');
  const script = await generate();
  assert.match(script, new RegExp('USE `' + MARIA_TARGET + '`;'));
  // A slow last statement holds the run, so that its progress can be seen.
  await editScript('end', 'SELECT SLEEP(4);\n');
  await by('sync-execute').click();
  await page.waitForFunction(() =>
    /^[1-9]\d* \/ \d+ statements$/.test(
      document.querySelector('[data-testid=sync-progress-count]')?.textContent || '',
    ),
  );
  assert.match(await text('sync-progress-percent'), /^\d+%$/);
  assert.equal(await step(), 'apply');
  await shots('structure-apply-running');
  await by('sync-outcome').waitFor();
  assert.equal(await text('sync-outcome-title'), 'Sync Completed Successfully');
  await by('sync-start-new').click();
  await compare();
  assert.equal(await text('sync-no-diffs'), 'No structural differences found');

  await chooseMode('data');
  await setDataOption('deleteExtra', true);
  await compare();
  assert.deepEqual(
    (await dataRows()).map((r) => [r.table, r.insert, r.delete]),
    [
      ['customers', '2', '1'],
      ['orders', '2', '0'],
    ],
  );
  const dataScript = await generate();
  assert.match(dataScript, /'O\\'\\'Brien'|'O''Brien'/);
  await execute();
  assert.equal(await text('sync-outcome-title'), 'Sync Completed Successfully');
  await by('sync-start-new').click();
  await compare();
  assert.equal(await figure('sync-fig-insert'), '0');
  assert.equal(await figure('sync-fig-delete'), '0');
  const rows = await sql(
    mariaId,
    MARIA_TARGET,
    'SELECT id, name, email FROM customers ORDER BY id',
  );
  assert.deepEqual(rows.rows, [
    [1, 'Ana', 'ana@example.org'],
    [2, 'Bo', null],
    [3, "O'Brien", 'ob@example.org'],
  ]);
  const orders = await sql(mariaId, MARIA_TARGET, 'SELECT note FROM orders ORDER BY id');
  assert.deepEqual(orders.rows, [['line one\nline two'], [null]]);
});

test('the AI summary: only with "aiEnabled" "true", shown as text, a refusal in its own block', async () => {
  await call('SetSetting', 'aiEnabled', 'true');
  await call('SetSetting', 'aiApiKey', 'sk-test-key');
  await call('SetSetting', 'aiProvider', 'openai');
  await call('SetSetting', 'aiModel', '');
  // "aiEnabled" is read as the tab opens: a new tab.
  await page.getByRole('button', { name: 'Close Sync' }).click();
  await wizard().waitFor({ state: 'detached' });
  await openSync();
  assert.equal(await step(), 'configure', 'a new tab starts afresh');
  await choosePair(sourceId, targetId);
  await compare();
  assert.equal(await text('sync-no-diffs'), 'No structural differences found');
  assert.equal(
    await by('sync-ai-summary').getAttribute('title'),
    'Get an AI-generated plain-English summary of these changes',
  );

  const hostile = '<b>bold</b> and <script>window.__aiInjected = 1</script>\nsecond line';
  aiAnswer = () => ({ status: 200, content: hostile });
  await by('sync-ai-summary').click();
  await by('sync-ai-text').waitFor();
  assert.equal(await by('sync-ai-text').textContent(), hostile);
  assert.equal(await by('sync-ai-text').locator('b, script').count(), 0);
  assert.equal(await page.evaluate(() => window.__aiInjected), undefined);
  assert.equal(aiRequests.length, 1);
  await shots('structure-ai-summary');
  await by('sync-ai-clear').click();
  assert.equal(await by('sync-ai-text').count(), 0);

  aiAnswer = () => ({ status: 500, content: 'the model is resting' });
  await by('sync-ai-summary').click();
  await by('sync-ai-error').waitFor();
  assert.match(await text('sync-ai-error'), /the model is resting|500/);
  assert.equal(await by('sync-error').count(), 0, 'not in the error line');
  await call('SetSetting', 'aiEnabled', 'false');
});

test('figures: 5,000 differences drawn, a tick repainted, a 100,000-row script shown', async () => {
  // Five columns missing from each of 1,000 tables, each added in place
  // (a changed column would rebuild its SQLite table: one difference).
  const wide = [join(work, 'wide-source.sqlite'), join(work, 'wide-target.sqlite')];
  for (const [file, columns] of [
    [wide[0], 'a INTEGER, b INTEGER, c INTEGER, d INTEGER, e INTEGER, f INTEGER'],
    [wide[1], 'a INTEGER'],
  ]) {
    const tables = [];
    for (let i = 0; i < 1000; i++) {
      const n = String(i).padStart(4, '0');
      tables.push(`CREATE TABLE t${n} (${columns});`);
    }
    sqlite(file, tables.join('\n'));
  }
  const big = [join(work, 'big-source.sqlite'), join(work, 'big-target.sqlite')];
  sqlite(big[1], 'CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, note TEXT);');
  sqlite(
    big[0],
    `CREATE TABLE big (id INTEGER PRIMARY KEY, name TEXT, note TEXT);
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
     INSERT INTO big SELECT i, 'name ' || i, printf('%.40c', 'x') || ' row ' || i FROM n;`,
  );
  const wideIds = [
    await connectSqlite(page, wide[0], { name: 'Wide source' }),
    await connectSqlite(page, wide[1], { name: 'Wide target' }),
  ];
  const bigIds = [
    await connectSqlite(page, big[0], { name: 'Big source' }),
    await connectSqlite(page, big[1], { name: 'Big target' }),
  ];
  const load = loadavg();

  await ensureSync();
  await chooseMode('structure');
  await toConfigure();
  await choosePair(wideIds[0], wideIds[1]);
  const drawn = await page.evaluate(async () => {
    performance.clearResourceTimings();
    const t0 = performance.now();
    document.querySelector('[data-testid=sync-compare]').click();
    await new Promise((resolve) => {
      const look = () =>
        document.querySelector('[data-testid=sync-diff-row]')
          ? resolve()
          : requestAnimationFrame(look);
      requestAnimationFrame(look);
    });
    const painted = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    const e = performance
      .getEntriesByType('resource')
      .find((x) => x.name.includes('/rpc/CompareStructure'));
    return {
      call: e.responseEnd - e.startTime,
      afterAnswer: painted - e.responseEnd,
      total: painted - t0,
      inDom: document.querySelectorAll('[data-testid=sync-diff-row]').length,
    };
  });
  assert.equal(await figure('sync-fig-changes'), '5,000');
  assert.ok(drawn.inDom < 200, `only the rows in view are in the document: ${drawn.inDom}`);

  const ticked = await page.evaluate(async () => {
    const rows = () => document.querySelectorAll('[data-testid=sync-diff-row]');
    const row = rows()[2];
    const box = row.querySelector('input');
    const before = box.checked;
    const t0 = performance.now();
    box.click();
    await new Promise((r) => requestAnimationFrame(() => r()));
    const t1 = performance.now();
    return { ms: t1 - t0, flipped: box.checked !== before, same: rows()[2] === row };
  });
  assert.ok(ticked.flipped, 'the tick shows');
  assert.ok(ticked.same, 'the row is kept, not rebuilt');
  await page.screenshot({ path: screenshotPath('sync-figures-5000.png') });

  await chooseMode('data');
  await choosePair(bigIds[0], bigIds[1]);
  await compare();
  assert.equal(await figure('sync-fig-insert'), '100,000');
  const shown = await page.evaluate(async () => {
    performance.clearResourceTimings();
    const t0 = performance.now();
    document.querySelector('[data-testid=sync-generate]').click();
    await new Promise((resolve) => {
      const look = () =>
        document.querySelector('[data-testid=sync-script-text] .cm-line')
          ? resolve()
          : requestAnimationFrame(look);
      requestAnimationFrame(look);
    });
    const painted = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    await new Promise((r) => setTimeout(r, 50)); // the entry is noted once the body is read
    const e = performance
      .getEntriesByType('resource')
      .find((x) => x.name.includes('/rpc/GenerateDataSyncScript'));
    return {
      call: e.responseEnd - e.startTime,
      afterAnswer: painted - e.responseEnd,
      total: painted - t0,
      bytes: e.decodedBodySize,
      firstLine: document.querySelector('[data-testid=sync-script-text] .cm-line').textContent,
    };
  });
  assert.equal(shown.firstLine, 'BEGIN;');
  const generated = await scriptText();
  // 1,000 rows an INSERT, the page's batch size.
  assert.equal(generated.split('\nINSERT INTO ').length - 1, 100);
  assert.equal(generated.split(/\n\(\d+, 'name /).length - 1, 100000);
  await page.screenshot({ path: screenshotPath('sync-figures-script.png') });

  const f = (ms) => `${Math.round(ms)} ms`;
  console.log(
    [
      `sync figures (load ${load.map((x) => x.toFixed(2)).join(' ')}):`,
      `  5,000 differences: CompareStructure call ${f(drawn.call)}; table drawn ${f(drawn.afterAnswer)} after the answer (click to drawn ${f(drawn.total)}), ${drawn.inDom} rows in the document`,
      `  one tick: repainted in ${f(ticked.ms)} (the next frame after the click)`,
      `  100,000 rows (${(shown.bytes / 1e6).toFixed(1)} MB): GenerateDataSyncScript call ${f(shown.call)}; shown ${f(shown.afterAnswer)} after the answer (click to shown ${f(shown.total)})`,
    ].join('\n'),
  );
});

test('the controls: a side keeps its database, the direction swaps or doubles the scripts, drop and recreate', async () => {
  const files = [join(work, 'dir-a.sqlite'), join(work, 'dir-b.sqlite')];
  sqlite(
    files[0],
    `CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);
     INSERT INTO t VALUES (1, 'a'), (2, 's'), (3, 'c');
     CREATE VIEW tv AS SELECT id FROM t;`,
  );
  sqlite(
    files[1],
    `CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);
     INSERT INTO t VALUES (2, 't'), (4, 'd');`,
  );
  const [a, b] = [
    await connectSqlite(page, files[0], { name: 'Dir A' }),
    await connectSqlite(page, files[1], { name: 'Dir B' }),
  ];
  if (!mariaId) mariaId = await connectTestServer(page, 'mysql', { name: 'MariaDB' });
  const rowsOf = async (id) =>
    (await sql(id, '', 'SELECT id, v FROM t ORDER BY id')).rows.map((r) => r.join(''));

  await ensureSync();
  await chooseMode('data');
  await toConfigure();
  const [dbA, dbB] = await choosePair(a, b);
  // A side's new connection clears that side's database only when its list
  // lacks it; the other side's choice stays.
  await by('sync-target-connection').selectOption(mariaId);
  await page.waitForFunction(
    () => document.querySelectorAll('[data-testid=sync-target-database] option').length > 1,
  );
  assert.equal(await by('sync-target-database').inputValue(), '');
  assert.equal(await by('sync-source-database').inputValue(), dbA);
  await chooseSide('target', b, dbB);
  assert.equal(await by('sync-source-database').inputValue(), dbA);

  // Bidirectional: the action boxes mean nothing there and are hidden.
  await by('sync-direction').selectOption('bidirectional');
  assert.equal(await wizard().locator('input[data-option=deleteExtra]').count(), 0);
  assert.equal(await wizard().locator('input[data-option=updateDifferent]').count(), 0);
  assert.match(await text('sync-both-ways-note'), /nothing is updated or deleted/);
  await shots('both-ways-configure');
  await compare();
  assert.deepEqual(await by('sync-data-table').locator('th').allTextContents(), [
    'Table',
    'Source Rows',
    'Target Rows',
    'Into Target',
    'Into Source',
    'Status',
  ]);
  assert.equal(await figure('sync-fig-insert'), '2');
  assert.equal(await figure('sync-fig-delete'), '1');
  assert.equal(await by('sync-fig-update').count(), 0);
  await shots('both-ways-results');
  await by('sync-generate').click();
  await waitStep('script');
  await by('sync-script-text-source').locator('.cm-line').first().waitFor();
  assert.equal(await text('sync-script-heading-target'), `Into Target: Dir B / ${dbB}`);
  assert.equal(await text('sync-script-heading-source'), `Into Source: Dir A / ${dbA}`);
  const copied = async (side) => {
    await by(`sync-copy-${side}`).click();
    return page.evaluate(() => navigator.clipboard.readText());
  };
  const [intoB, intoA] = [await copied('target'), await copied('source')];
  assert.match(intoB, /INSERT INTO "t" \("id", "v"\) VALUES\n\(1, 'a'\),\n\(3, 'c'\);/);
  assert.match(intoA, /INSERT INTO "t" \("id", "v"\) VALUES\n\(4, 'd'\);/);
  for (const script of [intoB, intoA]) assert.doesNotMatch(script, /UPDATE|DELETE/);
  assert.equal(await text('sync-execute'), 'Execute on Both Sides');
  await shots('both-ways-script');
  await execute();
  assert.equal(await text('sync-outcome-title'), 'Sync Completed Successfully');
  assert.deepEqual(await rowsOf(a), ['1a', '2s', '3c', '4d']);
  assert.deepEqual(await rowsOf(b), ['1a', '2t', '3c', '4d']);

  // Target → Source: the source takes the target's rows.
  await sql(b, '', "INSERT INTO t VALUES (5, 'e')");
  await by('sync-start-new').click();
  await by('sync-direction').selectOption('target_to_source');
  assert.equal(await wizard().locator('input[data-option=deleteExtra]').count(), 1);
  await compare();
  assert.equal(await figure('sync-fig-insert'), '1');
  const script = await generate();
  assert.match(script, /VALUES\n\(5, 'e'\);/);
  assert.match(script, /UPDATE "t" SET "v" = 't' WHERE "id" = 2;/);
  assert.equal(await text('sync-execute'), 'Execute on Source');
  assert.equal(await text('sync-target-line'), `Source: Dir A / ${dbA}`);
  await shots('reversed-script');
  await execute();
  assert.equal(await text('sync-outcome-title'), 'Sync Completed Successfully');
  assert.deepEqual(await rowsOf(a), ['1a', '2t', '3c', '4d', '5e']);
  assert.deepEqual(await rowsOf(b), ['1a', '2t', '3c', '4d', '5e']);
  await by('sync-start-new').click();
  await by('sync-direction').selectOption('source_to_target');

  // Structure: no "Preserve data" box; "Drop and recreate" drops first.
  await chooseMode('structure');
  await by('sync-advanced').click();
  const advanced = await by('sync-advanced-options').locator('label').allTextContents();
  assert.deepEqual(
    advanced.map((l) => l.trim()),
    ['Drop and recreate instead of alter', 'Use transaction'],
  );
  await wizard().locator('input[data-option=dropBeforeCreate]').check();
  await shots('structure-advanced');
  await by('sync-advanced').click();
  await compare();
  const structure = await generate();
  assert.match(structure, /DROP VIEW IF EXISTS "tv";\nCREATE VIEW tv AS SELECT id FROM t;/);
  await sql(b, '', 'CREATE VIEW tv AS SELECT 1 AS gone');
  await execute();
  assert.equal(await text('sync-outcome-title'), 'Sync Completed Successfully');
  assert.deepEqual((await sql(b, '', 'SELECT * FROM tv ORDER BY id')).rows.length, 5);
  await wizard().locator('[data-testid=sync-steps] [data-step=configure]').click();
  await by('sync-advanced').click();
  await wizard().locator('input[data-option=dropBeforeCreate]').uncheck();
  await by('sync-advanced').click();
});

test('a table the comparison cannot read is listed as not compared, the rest still compared', async () => {
  // A virtual table of a module this SQLite lacks, as an extension not
  // loaded leaves it.
  const broken = `PRAGMA writable_schema = ON;
     INSERT INTO sqlite_master VALUES ('table', 'broken', 'broken', 0,
       'CREATE VIRTUAL TABLE broken USING nosuchmodule(x)');`;
  const files = [join(work, 'skip-a.sqlite'), join(work, 'skip-b.sqlite')];
  sqlite(files[0], `CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT, w TEXT); ${broken}`);
  sqlite(files[1], `CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); ${broken}`);
  const [a, b] = [
    await connectSqlite(page, files[0], { name: 'Skip A' }),
    await connectSqlite(page, files[1], { name: 'Skip B' }),
  ];
  await ensureSync();
  await chooseMode('structure');
  await toConfigure();
  await choosePair(a, b);
  await compare();
  assert.deepEqual(
    (await diffRows()).map((r) => [r.type, r.object, r.action]),
    [['column', 't.w', 'Create']],
  );
  const skipped = by('sync-skipped');
  assert.match(await skipped.textContent(), /Not compared \(could not be read\):/);
  assert.deepEqual(
    (await skipped.locator('li').allTextContents()).map((t) => t.replace(/:.*/, '')),
    ['table broken'],
  );
  assert.match(await skipped.locator('li').first().textContent(), /nosuchmodule/);
  await shots('skipped');
});

test('no page errors', () => {
  assert.deepEqual(pageErrors, []);
});
