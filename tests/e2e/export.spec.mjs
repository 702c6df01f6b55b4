// Saving files in headless Chromium against ostrel-serve: the SQL dump of a
// copy of the Chinook SQLite file, the query tab's Export menu (CSV, JSON,
// Excel read back by openpyxl), a refused Base64 text, and the connection
// list's export and import between two installations. File dialogs answer
// through OSTREL_SERVE_DIALOG_ANSWER and are logged through
// OSTREL_SERVE_DIALOG_LOG.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  mkdtempSync,
  copyFileSync,
  writeFileSync,
  readFileSync,
  readdirSync,
  existsSync,
  statSync,
  rmSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startServe,
  launchBrowser,
  screenshotPath,
  chinookSqlite,
  callOp,
  pageReady,
  testServerConfig,
} from './harness.mjs';

const CHINOOK_TABLES = [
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
];

let serve;
let browser;
let page;
let work;
let answerFile;
let logFile;
let chinookId;
const pageErrors = [];

const call = (name, ...args) => callOp(page, name, ...args);
const answerDialog = (path) => writeFileSync(answerFile, path ? path + '\n' : '');
const qt = () => page.locator('[data-testid=query-tab]');
const ready = (p = page) => pageReady(p, '[data-testid=connection-list]');

// The dialogs logged since the last look, and the log emptied.
function takeDialogs(file = logFile) {
  const text = existsSync(file) ? readFileSync(file, 'utf8') : '';
  writeFileSync(file, '');
  return text
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// Files a dump left in the run's temporary folder (the serve's home).
const leftovers = (home) => readdirSync(home).filter((n) => n.startsWith('ostrel-'));

async function waitForFile(path) {
  for (let i = 0; i < 600 && !existsSync(path); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(existsSync(path), 'no file ' + path);
}

const tablesIn = (dump) => [...dump.matchAll(/^-- Table: (.*)$/gm)].map((m) => m[1]);
const mode = (path) => statSync(path).mode & 0o777;
// The rejection text of a call made inside the page.
const rejection = (e) => e.message.replace(/^page\.evaluate: /, '');

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-export-e2e-'));
  answerFile = join(work, 'answer');
  logFile = join(work, 'dialogs.log');
  const db = join(work, 'chinook.sqlite');
  copyFileSync(chinookSqlite, db);
  serve = await startServe({
    OSTREL_SERVE_DIALOG_ANSWER: answerFile,
    OSTREL_SERVE_DIALOG_LOG: logFile,
  });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(15000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(serve.url);
  await ready();
  await call('SetSetting', 'language', 'en');
  chinookId = await page.evaluate(
    (filePath) =>
      window.__ostrel.stores.connectionStore.save({ name: 'Chinook', type: 'sqlite', filePath }),
    db,
  );
  await page.reload();
  await ready();
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('the database dump: a cancel leaves nothing, then every table, then all but one', async () => {
  await call('Connect', chinookId);
  const options = (tables) => ({
    tables,
    includeData: true,
    includeStructure: true,
    addDropTable: false,
    addCreateDatabase: false,
  });
  takeDialogs();
  answerDialog('');
  assert.equal(await call('ExportDatabase', chinookId, 'chinook', options([])), null);
  assert.deepEqual(takeDialogs(), [
    {
      kind: 'save',
      title: 'Export Database',
      defaultName: 'chinook.sql',
      filters: [
        { name: 'SQL Files (*.sql)', patterns: ['*.sql'] },
        { name: 'All Files (*.*)', patterns: ['*'] },
      ],
    },
  ]);
  assert.deepEqual(leftovers(serve.home), []);

  const all = join(work, 'all.sql');
  answerDialog(all);
  await call('ExportDatabase', chinookId, 'chinook', options([]));
  const dump = readFileSync(all, 'utf8');
  assert.deepEqual(tablesIn(dump), CHINOOK_TABLES);
  assert.equal(mode(all), 0o644);
  // The sqlite3 client loads it back with every row.
  const copy = join(work, 'reloaded.sqlite');
  execFileSync('sqlite3', [copy], { input: dump });
  const count = (file, table) =>
    execFileSync('sqlite3', [file, `SELECT count(*) FROM "${table}"`], { encoding: 'utf8' }).trim();
  for (const t of ['Track', 'InvoiceLine', 'PlaylistTrack']) {
    assert.equal(count(copy, t), count(join(work, 'chinook.sqlite'), t), t);
  }

  const some = join(work, 'some.sql');
  answerDialog(some);
  const butGenre = CHINOOK_TABLES.filter((t) => t !== 'Genre');
  await call('ExportDatabase', chinookId, 'chinook', options(butGenre));
  assert.deepEqual(tablesIn(readFileSync(some, 'utf8')), butGenre);
  assert.deepEqual(leftovers(serve.home), []);
  await call('Disconnect', chinookId);
});

test('text that is not Base64 is refused before any dialog', async () => {
  takeDialogs();
  answerDialog(join(work, 'x.png'));
  const error = await call('SaveBinaryFileAs', 'x.png', 'PNG Files (*.png)', '*.png', '@@@').then(
    () => 'resolved',
    rejection,
  );
  assert.match(error, /^failed to decode content: /);
  assert.deepEqual(takeDialogs(), []);
  assert.equal(existsSync(join(work, 'x.png')), false);
});

// Runs the editor's text with Ctrl+Enter and waits for its result.
async function run(text) {
  const content = qt().locator('.cm-content');
  await content.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
  const tabs = qt().locator('[data-testid=result-tab]');
  const lastId = (await tabs.count()) ? await tabs.last().getAttribute('data-id') : '';
  await content.press('Control+Enter');
  await page.waitForFunction((id) => {
    const all = document.querySelectorAll('[data-testid=query-tab] [data-testid=result-tab]');
    return all.length > 0 && all[all.length - 1].dataset.id !== id;
  }, lastId);
}

async function exportAs(item, path) {
  answerDialog(path);
  await qt().locator('[data-testid=qt-export]').click();
  const menu = page.locator('[data-testid=context-menu]');
  await menu.getByRole('menuitem', { name: item, exact: true }).click();
  await waitForFile(path);
  await page.waitForFunction(
    () => document.querySelector('[data-testid=qt-export]').textContent === 'Export',
  );
}

test("the query tab's Export menu saves CSV, JSON and Excel under the table's name", async () => {
  const row = page.locator('[data-testid=connection-row]', { hasText: 'Chinook' });
  await row.click();
  await page.locator('[data-testid=connection-row][data-connected=true]').waitFor();
  await row.locator('button[title="New query"]').click();
  await qt().waitFor();
  await qt().locator('[data-testid=qt-limit]').fill('10000');
  await run('SELECT * FROM Track');
  await qt().locator('[data-testid=qt-status]', { hasText: '3503 rows' }).waitFor();
  takeDialogs();

  await qt().locator('[data-testid=qt-export]').click();
  const menu = page.locator('[data-testid=context-menu]');
  await menu.waitFor();
  assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), [
    'CSV',
    'JSON',
    'Excel (.xlsx)',
  ]);
  await page.screenshot({ path: screenshotPath('export-menu.png') });
  await page.keyboard.press('Escape');

  const csv = join(work, 'tracks.csv');
  await exportAs('CSV', csv);
  assert.deepEqual(takeDialogs(), [
    {
      kind: 'save',
      title: 'Export Data',
      defaultName: 'Track.csv',
      filters: [{ name: 'CSV Files (*.csv)', patterns: ['*.csv'] }],
    },
  ]);
  const lines = readFileSync(csv, 'utf8').split('\n');
  assert.equal(lines.length, 3504);
  assert.equal(
    lines[0],
    'TrackId,Name,AlbumId,MediaTypeId,GenreId,Composer,Milliseconds,Bytes,UnitPrice',
  );
  assert.equal(
    lines[1],
    '1,For Those About To Rock (We Salute You),1,1,1,"Angus Young, Malcolm Young, Brian Johnson",343719,11170334,0.99',
  );
  assert.equal(mode(csv), 0o644);

  const json = join(work, 'tracks.json');
  await exportAs('JSON', json);
  assert.equal(takeDialogs()[0].defaultName, 'Track.json');
  const objects = JSON.parse(readFileSync(json, 'utf8'));
  assert.equal(objects.length, 3503);
  assert.deepEqual(objects[0], {
    TrackId: 1,
    Name: 'For Those About To Rock (We Salute You)',
    AlbumId: 1,
    MediaTypeId: 1,
    GenreId: 1,
    Composer: 'Angus Young, Malcolm Young, Brian Johnson',
    Milliseconds: 343719,
    Bytes: 11170334,
    UnitPrice: 0.99,
  });

  const xlsx = join(work, 'tracks.xlsx');
  await exportAs('Excel (.xlsx)', xlsx);
  assert.deepEqual(takeDialogs()[0].filters, [
    { name: 'Excel Files (*.xlsx)', patterns: ['*.xlsx'] },
  ]);
  const script =
    'import json, sys, openpyxl\n' +
    'wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n' +
    'rows = list(wb["Data"].iter_rows(values_only=True))\n' +
    'print(json.dumps({"sheets": wb.sheetnames, "n": len(rows), "head": rows[:2], "last": rows[-1]}))\n';
  const book = JSON.parse(
    execFileSync('/usr/bin/python3', ['-c', script, xlsx], { encoding: 'utf8' }),
  );
  assert.deepEqual(book.sheets, ['Data']);
  assert.equal(book.n, 3504);
  assert.deepEqual(book.head[0], lines[0].split(','));
  assert.equal(book.head[1][0], 1);
  assert.equal(book.head[1][5], 'Angus Young, Malcolm Young, Brian Johnson');
  assert.equal(book.last[0], 3503);

  // A result without a table is saved as "result"; a failed write is shown.
  await run('SELECT 1 AS one, NULL AS blank');
  await exportAs('CSV', join(work, 'one.csv'));
  assert.equal(takeDialogs()[0].defaultName, 'result.csv');
  assert.equal(readFileSync(join(work, 'one.csv'), 'utf8'), 'one,blank\n1,');
  answerDialog(join(work, 'missing', 'x.csv'));
  await qt().locator('[data-testid=qt-export]').click();
  await page.locator('[data-testid=context-menu]').getByRole('menuitem', { name: 'CSV' }).click();
  const banner = qt().locator('[data-testid=qt-error]');
  await banner.waitFor();
  assert.match(await banner.textContent(), /^open .*missing\/x\.csv: No such file or directory$/);
  assert.deepEqual(pageErrors, []);
});

// Watches the page's main thread from inside it: the longest task the
// browser reports (a long task is one over 50 ms) and the longest wait of a
// timer asking every 10 ms, from start() until stop().
async function watchMainThread() {
  await page.evaluate(() => {
    const w = { longest: 0, gap: 0, last: performance.now() };
    w.observer = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.longest = Math.max(w.longest, e.duration);
    });
    w.observer.observe({ type: 'longtask' });
    w.timer = setInterval(() => {
      const now = performance.now();
      w.gap = Math.max(w.gap, now - w.last);
      w.last = now;
    }, 10);
    window.__watch = w;
  });
  return () =>
    page.evaluate(() => {
      const w = window.__watch;
      w.observer.disconnect();
      clearInterval(w.timer);
      return { longest: Math.round(w.longest), gap: Math.round(w.gap) };
    });
}

test('a workbook of 100,000 rows is made off the main thread, with its progress shown', async () => {
  await qt().waitFor();
  await qt().locator('[data-testid=qt-limit]').fill('100000');
  await run(
    'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) ' +
      "SELECT i AS id, 'row ' || i || ' of the sheet' AS label, i * 0.25 AS part, " +
      "date('2024-01-01', '+' || (i % 365) || ' days') AS day, " +
      "CASE WHEN i % 3 = 0 THEN NULL ELSE 'x' || (i % 97) END AS code FROM n",
  );
  await qt().locator('[data-testid=qt-status]', { hasText: '100000 rows' }).waitFor();

  // In the workbook worker: the main thread never held (its tasks stay
  // short: about 35-65 ms here, the copy of the rows to the worker; the
  // bounds leave room for a loaded two-core machine, whose scheduler also
  // delays a timer while the worker runs), and the progress bar moving.
  const inWorker = join(work, 'big-worker.xlsx');
  answerDialog(inWorker);
  const stop = await watchMainThread();
  await qt().locator('[data-testid=qt-export]').click();
  await page
    .locator('[data-testid=context-menu]')
    .getByRole('menuitem', { name: 'Excel (.xlsx)', exact: true })
    .click();
  const bar = qt().locator('[data-testid=qt-export-progress]');
  await bar.waitFor();
  await page.waitForFunction(() => {
    const p = document.querySelector('[data-testid=qt-export-progress]');
    return !p || (Number(p.value) > 0 && Number(p.max) === 100000);
  });
  await page.screenshot({
    path: screenshotPath('export-workbook-progress.png'),
  });
  await page.waitForFunction(
    () => document.querySelector('[data-testid=qt-export]').textContent === 'Export',
    null,
    { timeout: 120000 },
  );
  const worker = await stop();
  await waitForFile(inWorker);
  assert.equal(await bar.count(), 0);
  // No task on the main thread near the seconds the main thread's own
  // export holds it (below): a loaded machine's longest stays well under
  // half a second.
  assert.ok(worker.longest <= 500 && worker.gap <= 1000, JSON.stringify(worker));

  // The same workbook made on the main thread, as it was before: the same
  // bytes, and the thread held for seconds.
  const onThread = join(work, 'big-thread.xlsx');
  await page.evaluate(() => window.__ostrel.exportInWorker(false));
  const stopThread = await watchMainThread();
  await exportAs('Excel (.xlsx)', onThread);
  const thread = await stopThread();
  await page.evaluate(() => window.__ostrel.exportInWorker(true));
  assert.ok(thread.longest > 1000, JSON.stringify(thread));
  assert.ok(readFileSync(inWorker).equals(readFileSync(onThread)), 'the two workbooks differ');
  console.log(
    `workbook of 100,000 rows: main thread ${JSON.stringify(worker)} in the worker, ${JSON.stringify(thread)} without`,
  );

  const script =
    'import json, sys, openpyxl\n' +
    'wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n' +
    'rows = list(wb["Data"].iter_rows(values_only=True))\n' +
    'print(json.dumps({"n": len(rows), "head": rows[:2], "last": rows[-1]}, default=str))\n';
  const book = JSON.parse(
    execFileSync('/usr/bin/python3', ['-c', script, inWorker], {
      encoding: 'utf8',
    }),
  );
  assert.equal(book.n, 100001);
  assert.deepEqual(book.head, [
    ['id', 'label', 'part', 'day', 'code'],
    [1, 'row 1 of the sheet', 0.25, '2024-01-02', 'x1'],
  ]);
  assert.deepEqual(book.last, [100000, 'row 100000 of the sheet', 25000, '2024-12-21', 'x90']);

  // CSV and JSON come from the worker too, byte for byte as on the main thread.
  for (const [item, ext] of [
    ['CSV', 'csv'],
    ['JSON', 'json'],
  ]) {
    const made = join(work, `big-worker.${ext}`);
    const stopText = await watchMainThread();
    await exportAs(item, made);
    const text = await stopText();
    // The same bounds as the workbook's, for the same loaded machines.
    assert.ok(text.longest <= 500 && text.gap <= 1000, item + ' ' + JSON.stringify(text));
    const here = join(work, `big-thread.${ext}`);
    await page.evaluate(() => window.__ostrel.exportInWorker(false));
    await exportAs(item, here);
    await page.evaluate(() => window.__ostrel.exportInWorker(true));
    assert.ok(readFileSync(made).equals(readFileSync(here)), `the two ${item} files differ`);
  }
  takeDialogs();
  await qt().locator('[data-testid=qt-limit]').fill('1000');
  assert.deepEqual(pageErrors, []);
});

test("the schema tree's Export entries open the dump dialog", async () => {
  // The Chinook connection is connected and active since the query tab's test.
  const tree = () => page.locator('[data-testid=schema-tree]');
  const db = tree().locator('[data-testid=db-row][data-name="Chinook"]');
  const box = () =>
    page.locator('[data-testid=modal]', { has: page.locator('[data-testid=export-database]') });
  const heading = () => box().locator('[data-testid=export-heading]');
  const allButton = () => box().locator('[data-testid=export-all]');
  const run = () => box().locator('[data-testid=export-run]');
  const menu = async (row, label) => {
    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: label, exact: true }).click();
    await box().waitFor();
  };
  takeDialogs();

  // A database never expanded: its tables are read as the dialog opens.
  await db.waitFor();
  await menu(db, 'Export Database');
  assert.equal(await box().locator('h2').textContent(), 'Export – Chinook');
  assert.equal(await heading().textContent(), 'Tables (11/11)');
  assert.equal(await allButton().textContent(), 'Deselect all');
  await page.screenshot({ path: screenshotPath('export-dialog.png') });
  const all = join(work, 'tree-all.sql');
  answerDialog(all);
  await run().click();
  await box().waitFor({ state: 'detached' });
  assert.deepEqual(tablesIn(readFileSync(all, 'utf8')), CHINOOK_TABLES);
  assert.equal(takeDialogs()[0].defaultName, 'Chinook.sql');

  // From a table: that table alone; then every table; then all but Genre.
  if ((await db.getAttribute('aria-expanded')) !== 'true') await db.click();
  const track = tree().locator('[data-testid=table-row][data-qualified="Track"]');
  await menu(track, 'Export Table');
  assert.equal(await heading().textContent(), 'Tables (1/11)');
  assert.equal(await allButton().textContent(), 'Select all');
  await allButton().click();
  assert.equal(await heading().textContent(), 'Tables (11/11)');
  assert.equal(await allButton().textContent(), 'Deselect all');
  await box()
    .locator('[data-testid=export-tables] label')
    .filter({ has: page.getByText('Genre', { exact: true }) })
    .locator('input')
    .uncheck();
  assert.equal(await heading().textContent(), 'Tables (10/11)');
  const some = join(work, 'tree-some.sql');
  answerDialog(some);
  await run().click();
  await box().waitFor({ state: 'detached' });
  assert.deepEqual(
    tablesIn(readFileSync(some, 'utf8')),
    CHINOOK_TABLES.filter((t) => t !== 'Genre'),
  );
  takeDialogs();

  // Neither structure nor data: said so, nothing called.
  await menu(db, 'Export Database');
  await box().getByLabel('Include structure (CREATE TABLE)').uncheck();
  await box().getByLabel('Include data (INSERT)').uncheck();
  await run().click();
  const error = box().locator('[data-testid=export-error]');
  assert.equal(await error.textContent(), 'Select at least structure or data to export');
  assert.deepEqual(takeDialogs(), []);

  // A failed save shows its text in the dialog, which stays open.
  await box().getByLabel('Include data (INSERT)').check();
  answerDialog(join(work, 'missing', 'x.sql'));
  await run().click();
  await page.waitForFunction(() =>
    /No such file/.test(document.querySelector('[data-testid=export-error]')?.textContent || ''),
  );
  assert.match(await error.textContent(), /^open .*missing\/x\.sql: No such file or directory$/);
  await page.screenshot({ path: screenshotPath('export-dialog-error.png') });
  await box().getByRole('button', { name: 'Cancel' }).click();
  await box().waitFor({ state: 'detached' });
  assert.deepEqual(leftovers(serve.home), []);
  assert.deepEqual(pageErrors, []);
});

test("the table tab's Export saves the page of rows it shows under the table's name", async () => {
  const tree = () => page.locator('[data-testid=schema-tree]');
  const track = tree().locator('[data-testid=table-row][data-qualified="Track"]');
  await track.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'View Data', exact: true }).click();
  const data = page.locator('[data-testid=table-data]');
  await data.locator('[data-testid=td-status]', { hasText: /\S/ }).waitFor();
  const button = data.locator('[data-testid=td-export]');
  await page.waitForFunction(() => !document.querySelector('[data-testid=td-export]').disabled);
  await button.click();
  const menu = page.locator('[data-testid=context-menu]');
  assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), [
    'CSV',
    'JSON',
    'Excel (.xlsx)',
  ]);
  const file = join(work, 'track-page.csv');
  answerDialog(file);
  takeDialogs();
  await menu.getByRole('menuitem', { name: 'CSV', exact: true }).click();
  await waitForFile(file);
  assert.equal(takeDialogs()[0].defaultName, 'Track.csv');
  const size = Number(await data.locator('[data-testid=td-page-size]').inputValue());
  const lines = readFileSync(file, 'utf8').split('\n');
  assert.equal(lines.length, size + 1);
  assert.match(lines[0], /^TrackId,Name,AlbumId,/);
  await page.waitForFunction(
    () => document.querySelector('[data-testid=td-export]').textContent === 'Export',
  );
  assert.deepEqual(pageErrors, []);
});

test('the saved connections move to a fresh installation through the list', async () => {
  const mariadb = testServerConfig('mysql');
  assert.ok(mariadb, 'run under scripts/test-servers');
  await page.evaluate(
    (c) => window.__ostrel.stores.connectionStore.save({ name: 'MariaDB test', ...c }),
    mariadb,
  );
  const file = join(work, 'moved.json');
  writeFileSync(file, '{}');
  answerDialog(file);
  takeDialogs();
  await page.locator('[data-testid=connection-list] button[title="Export connections"]').click();
  for (let i = 0; i < 200 && readFileSync(file, 'utf8') === '{}'; i++)
    await new Promise((r) => setTimeout(r, 50));
  const text = readFileSync(file, 'utf8');
  assert.match(
    text,
    /^\{\n {2}"version": 1,\n {2}"exportedAt": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)",\n/,
  );
  assert.equal(mode(file), 0o600);
  const exported = JSON.parse(text).connections;
  assert.deepEqual(exported.map((c) => c.name).sort(), ['Chinook', 'MariaDB test']);
  const sqlite = exported.find((c) => c.type === 'sqlite');
  assert.equal('host' in sqlite || 'port' in sqlite, false);
  assert.equal(exported.find((c) => c.type === 'mysql').password, mariadb.password);
  assert.equal(takeDialogs()[0].title, 'Export Connections');

  // A new user on another installation: an empty store exports nothing.
  const otherLog = join(work, 'other-dialogs.log');
  const other = await startServe({
    OSTREL_SERVE_DIALOG_ANSWER: answerFile,
    OSTREL_SERVE_DIALOG_LOG: otherLog,
  });
  const fresh = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  try {
    await fresh.goto(other.url);
    await ready(fresh);
    // First, the language prompt of a new installation.
    const prompt = fresh.locator('[data-testid=language-prompt]');
    await prompt.locator('button[data-code=en]').click();
    await prompt.getByRole('button', { name: 'Continue' }).click();
    await prompt.waitFor({ state: 'detached' });
    const refused = await callOp(fresh, 'ExportConnections').then(() => 'resolved', rejection);
    assert.equal(refused, 'no connections to export');
    assert.deepEqual(takeDialogs(otherLog), []);

    await fresh.locator('[data-testid=connection-list] button[title="Import connections"]').click();
    const message = fresh.locator('[data-testid=import-message]');
    await message.waitFor();
    assert.equal(await message.textContent(), 'Imported 2 connections');
    assert.equal(takeDialogs(otherLog)[0].title, 'Import Connections');
    await fresh.screenshot({ path: screenshotPath('export-connections-imported.png') });
    const row = fresh.locator('[data-testid=connection-row]', { hasText: 'MariaDB test' });
    await row.click();
    await fresh
      .locator('[data-testid=connection-row][data-connected=true]', { hasText: 'MariaDB test' })
      .waitFor();
    const ids = (await callOp(fresh, 'ListConnections')).map((c) => c.id);
    assert.equal(ids.filter((id) => exported.some((c) => c.id === id)).length, 0);
    const raw = readFileSync(join(other.home, 'config', 'Ostrel', 'ostrel.db'));
    assert.equal(raw.includes(mariadb.password), false);
  } finally {
    await fresh.close();
    await other.stop();
  }
});
