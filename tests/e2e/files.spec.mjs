// Files in a browser tab, in headless Chromium against ostrel-serve without
// OSTREL_SERVE_DIALOG_ANSWER: the open dialogs take the file picked in the
// browser's own picker, uploaded (the connection form's Browse, the SQL-file
// import), and the save dialogs end in a download under the proposed name
// (a CSV export, a database dump). Each download is compared with the file
// the window writes for the same steps: a second ostrel-serve, whose
// dialogs answer from a file as the window's native ones do, runs them too.
// The downloaded dump restores through the import into a new database.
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
  chooseEnglish,
  connectSqlite,
} from './harness.mjs';

let serve; // the browser tab's
let twin; // the window's stand-in
let browser;
let page;
let twinPage;
let work;
let answerFile;
const pageErrors = [];
const ids = {};

const ready = (p) => pageReady(p, '[data-testid=connection-list]');
const form = () => page.locator('[data-testid=connection-form]');
const field = (name) => form().locator(`[data-field=${name}]`);
const qt = (p) => p.locator('[data-testid=query-tab]');
const tree = (p) => p.locator('[data-testid=schema-tree]');
const importDialog = () => page.locator('[data-testid=sql-import]');
const inState = (state) => page.locator(`[data-testid=sql-import][data-state=${state}]`).waitFor();
const mode = (path) => statSync(path).mode & 0o777;
const sqlite = (file, sql) => execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim();

// The folders the browser tab's server keeps files in (one per file).
function held() {
  const out = [];
  for (const root of readdirSync(serve.home).filter((n) => n.startsWith('ostrel-serve-'))) {
    for (const f of readdirSync(join(serve.home, root))) out.push(join(serve.home, root, f));
  }
  return out;
}

async function until(done, what) {
  for (let i = 0; i < 200 && !(await done()); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(await done(), what);
}

// The window's stand-in answers its next save dialog with path.
function twinSavesTo(path) {
  writeFileSync(answerFile, path + '\n');
  return until(() => existsSync(path), 'no file ' + path);
}

async function openPage(server) {
  const p = await browser.newPage({
    viewport: { width: 1400, height: 900 },
    acceptDownloads: true,
  });
  p.setDefaultTimeout(20000);
  p.on('pageerror', (e) => pageErrors.push(String(e)));
  await p.goto(server.url);
  await ready(p);
  await chooseEnglish(p);
  return p;
}

async function theme(p, name) {
  await p.evaluate((n) => window.__ostrel.emit('menu:theme', n), name);
  await p.waitForFunction((n) => document.documentElement.classList.contains('theme-' + n), name);
}

// Runs a query in a new query tab of the connection named name.
async function runQuery(p, name, text) {
  const row = p.locator('[data-testid=connection-row]', { hasText: name });
  await row.click();
  await p
    .locator('[data-testid=connection-row][data-connected=true]', {
      hasText: name,
    })
    .waitFor();
  await row.locator('button[title="New query"]').click();
  await qt(p).waitFor();
  await qt(p).locator('.cm-content').click();
  await p.keyboard.insertText(text);
  await qt(p).locator('.cm-content').press('Control+Enter');
  await qt(p).locator('[data-testid=result-tab]').first().waitFor();
  await qt(p).locator('[data-testid=qt-status]', { hasText: '25 rows' }).waitFor();
}

async function exportCsv(p) {
  await qt(p).locator('[data-testid=qt-export]').click();
  await p.locator('[data-testid=context-menu]').getByRole('menuitem', { name: 'CSV' }).click();
}

async function contextMenu(p, row, label) {
  await row.click({ button: 'right' });
  await p.getByRole('menuitem', { name: label, exact: true }).click();
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-files-e2e-'));
  answerFile = join(work, 'answer');
  writeFileSync(answerFile, '');
  copyFileSync(chinookSqlite, join(work, 'music.sqlite'));
  copyFileSync(chinookSqlite, join(work, 'twin.sqlite'));
  serve = await startServe();
  twin = await startServe({ OSTREL_SERVE_DIALOG_ANSWER: answerFile });
  browser = await launchBrowser();
  page = await openPage(serve);
  twinPage = await openPage(twin);
  ids.twin = await connectSqlite(twinPage, join(work, 'twin.sqlite'), {
    name: 'Music',
  });
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (twin) await twin.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test("the connection form's Browse uploads the file picked, which the connection opens", async () => {
  await page.click('[data-testid=connection-list] [data-testid=new-connection]');
  await page.getByRole('dialog', { name: 'New Connection' }).waitFor();
  await field('type').selectOption('sqlite');

  // Dismissed, the picker leaves the field as it was.
  let chooser = page.waitForEvent('filechooser');
  await form().locator('[data-testid=browse-sqlite]').click();
  await (await chooser).setFiles([]);
  await page.waitForTimeout(300);
  assert.equal(await field('filePath').inputValue(), '');

  chooser = page.waitForEvent('filechooser');
  await form().locator('[data-testid=browse-sqlite]').click();
  const picker = await chooser;
  assert.equal(picker.isMultiple(), false);
  assert.equal(await picker.element().getAttribute('accept'), '.db,.sqlite,.sqlite3');
  await picker.setFiles(join(work, 'music.sqlite'));
  await page.waitForFunction(() =>
    document.querySelector('[data-field=filePath]').value.endsWith('/music.sqlite'),
  );
  // A copy the back end named, private to it, with the bytes picked.
  const copy = await field('filePath').inputValue();
  assert.match(copy, new RegExp(`^${serve.home}/ostrel-serve-[^/]+/\\d+/music\\.sqlite$`));
  assert.ok(readFileSync(copy).equals(readFileSync(join(work, 'music.sqlite'))));
  assert.equal(mode(copy), 0o600);
  await page.screenshot({ path: screenshotPath('files-browse-sqlite.png') });

  await field('name').fill('Music');
  await form().locator('[data-testid=save-connection]').click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  const row = page.locator('[data-testid=connection-row]', {
    hasText: 'Music',
  });
  await row.click();
  await row.locator('[data-testid=connected-mark]').waitFor();
  ids.music = (await callOp(page, 'ListConnections')).find((c) => c.name === 'Music').id;
  const tables = await callOp(page, 'GetTables', ids.music, '');
  assert.equal(tables.length, 11);
  assert.ok(existsSync(copy), 'the file stays while the connection uses it');
});

test('a CSV export downloads under its name, as the window writes it', async () => {
  const query = 'SELECT * FROM Genre ORDER BY GenreId';
  await runQuery(page, 'Music', query);
  const download = page.waitForEvent('download');
  await exportCsv(page);
  const csv = await download;
  assert.equal(csv.suggestedFilename(), 'Genre.csv');
  const got = join(work, 'genre-download.csv');
  await csv.saveAs(got);
  assert.equal(await csv.failure(), null);

  await runQuery(twinPage, 'Music', query);
  const written = join(work, 'genre-window.csv');
  const saved = twinSavesTo(written);
  await exportCsv(twinPage);
  await saved;
  assert.ok(readFileSync(got).equals(readFileSync(written)), 'the same bytes');
  assert.equal(readFileSync(got, 'utf8').split('\n')[0], 'GenreId,Name');
  // Sent whole, the server's copy is gone; the connection's file stays.
  await until(() => held().length === 1, 'only the connection file is held: ' + held());
});

let dumpFile;

test('a dump downloads as the window writes it and restores through the SQL import', async () => {
  await page.locator('[data-testid=connection-row]', { hasText: 'Music' }).click();
  const db = tree(page).locator('[data-testid=db-row]').first();
  await db.waitFor();
  await contextMenu(page, db, 'Export Database');
  const box = page.locator('[data-testid=modal]', {
    has: page.locator('[data-testid=export-database]'),
  });
  await box.waitFor();
  // Four of the tables, so that their restore, a call a statement, is short.
  const some = ['Album', 'Artist', 'Genre', 'MediaType'];
  await box.locator('[data-testid=export-all]').click();
  for (const table of some) {
    await box
      .locator('[data-testid=export-tables] label')
      .filter({ has: page.getByText(table, { exact: true }) })
      .locator('input')
      .check();
  }
  const download = page.waitForEvent('download');
  await box.locator('[data-testid=export-run]').click();
  await box.waitFor({ state: 'detached' });
  const dump = await download;
  const name = dump.suggestedFilename();
  assert.match(name, /\.sql$/);
  dumpFile = join(work, 'dump-download.sql');
  await dump.saveAs(dumpFile);

  const database = name.slice(0, -'.sql'.length);
  const written = join(work, 'dump-window.sql');
  const options = {
    tables: some,
    includeData: true,
    includeStructure: true,
    addDropTable: false,
    addCreateDatabase: false,
  };
  const saved = twinSavesTo(written);
  await callOp(twinPage, 'ExportDatabase', ids.twin, database, options);
  await saved;
  // The same bytes but for the second the dump was made at.
  const undated = (file) => readFileSync(file, 'utf8').replace(/^-- Generated: .*\n/m, '');
  assert.match(readFileSync(dumpFile, 'utf8'), /^-- Generated: /m);
  assert.equal(undated(dumpFile), undated(written), 'the same bytes');

  // Into a new, empty database through the import dialog and the picker.
  const restored = join(work, 'restored.sqlite');
  await connectSqlite(page, restored, { name: 'Restored' });
  await page.locator('[data-testid=connection-row]', { hasText: 'Restored' }).click();
  const target = tree(page).locator('[data-testid=db-row]').first();
  await target.waitFor();
  await contextMenu(page, target, 'Import SQL');
  await inState('idle');
  const chooser = page.waitForEvent('filechooser');
  await importDialog().getByRole('button', { name: 'Choose File…', exact: true }).click();
  const picker = await chooser;
  assert.equal(await picker.element().getAttribute('accept'), '.sql');
  await picker.setFiles(dumpFile);
  await inState('parsed');
  assert.ok((await importDialog().textContent()).includes('dump-download.sql'));
  await page.screenshot({ path: screenshotPath('files-import-parsed.png') });
  await importDialog().getByRole('button', { name: 'Run Import', exact: true }).click();
  await page.locator('[data-testid=sql-import][data-state=done]').waitFor({ timeout: 60000 });
  assert.equal(
    await importDialog().locator('[data-testid=import-outcome]').textContent(),
    'Import complete',
  );
  await importDialog().getByRole('button', { name: 'Done', exact: true }).click();
  const music = join(work, 'music.sqlite');
  assert.deepEqual(
    sqlite(restored, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").split(
      '\n',
    ),
    some,
  );
  for (const t of some) {
    assert.equal(
      sqlite(restored, `SELECT count(*) FROM "${t}"`),
      sqlite(music, `SELECT count(*) FROM "${t}"`),
      t,
    );
  }
  // The upload went with the call that read it.
  await until(() => held().length === 1, 'only the connection file is held: ' + held());
});

test('a picker the page cannot open at once asks for a click, in both themes', async () => {
  // Past the click's few seconds, the browser shows no picker unasked.
  const later = () =>
    page.evaluate(() => {
      window.__picked = new Promise((resolve) =>
        setTimeout(() => window.__ostrel.api.BrowseSQLiteFile().then(resolve, resolve), 5500),
      );
    });
  const prompt = page.locator('[data-testid=modal]', {
    has: page.locator('[data-testid=file-pick-prompt]'),
  });
  await later();
  // Nothing may touch the page meanwhile: Playwright's calls count as clicks.
  await new Promise((r) => setTimeout(r, 6500));
  await prompt.waitFor();
  assert.equal(await prompt.locator('h2').textContent(), 'Select SQLite Database');
  await page.screenshot({ path: screenshotPath('files-pick-prompt-dark.png') });
  await theme(page, 'light');
  await page.screenshot({
    path: screenshotPath('files-pick-prompt-light.png'),
  });
  await theme(page, 'dark');
  const chooser = page.waitForEvent('filechooser');
  await prompt.getByRole('button', { name: 'Choose File…', exact: true }).click();
  writeFileSync(join(work, 'picked.db'), '');
  await (await chooser).setFiles(join(work, 'picked.db'));
  await prompt.waitFor({ state: 'detached' });
  assert.match(await page.evaluate(() => window.__picked), /\/picked\.db$/);

  // Its Cancel cancels the dialog.
  await later();
  await new Promise((r) => setTimeout(r, 6500));
  await prompt.waitFor();
  await prompt.getByRole('button', { name: 'Cancel', exact: true }).click();
  assert.equal(await page.evaluate(() => window.__picked), '');
  assert.deepEqual(pageErrors, []);
});

test('an upload in progress shows, in both themes', async () => {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 0,
    downloadThroughput: -1,
    uploadThroughput: 512 * 1024,
  });
  const big = join(work, 'big.sql');
  writeFileSync(big, '-- ' + 'x'.repeat(3 << 20) + '\nSELECT 1;\nSELECT 2;\n');
  // Listening before the call: the picker may open before a later listener.
  const picking = page.waitForEvent('filechooser');
  const answer = page.evaluate(() => window.__ostrel.api.ParseSQLFile(''));
  // (evaluate counts as a click: the picker opens at once)
  const picker = await picking;
  await picker.setFiles(big);
  const uploads = page.locator('[data-testid=uploads]');
  await uploads.waitFor();
  assert.match(await uploads.textContent(), /Uploading big\.sql/);
  await page.screenshot({ path: screenshotPath('files-upload-dark.png') });
  await theme(page, 'light');
  await uploads.screenshot({ path: screenshotPath('files-upload-light.png') });
  await theme(page, 'dark');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 0,
    downloadThroughput: -1,
    uploadThroughput: -1,
  });
  const parsed = await answer;
  assert.equal(parsed.fileName, 'big.sql');
  assert.equal(parsed.statements.length, 2);
  await uploads.waitFor({ state: 'detached' });
  assert.deepEqual(pageErrors, []);
});
