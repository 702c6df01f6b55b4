// The migrations tab in headless Chromium against ostrel-serve: a copy of the
// Chinook SQLite file with three tables of our own, MariaDB and PostgreSQL
// (a table of the schema sales). The save dialog answers through
// OSTREL_SERVE_DIALOG_ANSWER.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, copyFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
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
  connectTestServer,
} from './harness.mjs';

let serve;
let browser;
let page;
let work;
let answerFile;
let sqliteId;
const pageErrors = [];

const call = (name, ...args) => callOp(page, name, ...args);
const answerDialog = (path) => writeFileSync(answerFile, path ? path + '\n' : '');
const tab = () => page.locator('[data-testid=migrations]');
const byId = (id) => tab().locator(`[data-testid=${id}]`);
const heading = () => byId('migrations-heading').textContent();
const box = (name) =>
  byId('migrations-tables')
    .locator('label')
    .filter({ has: page.getByText(name, { exact: true }) })
    .locator('input');
const fileNames = () =>
  byId('migrations-files')
    .locator('button')
    .evaluateAll((b) => b.map((x) => x.textContent));

async function sql(connectionId, database, text) {
  const r = await call('ExecuteQuery', connectionId, database, text, 0);
  if (r && r.error) throw new Error(`${text}: ${r.error}`);
  return r;
}

async function openTab() {
  await page.click('[data-testid=rail] button[title="Migrations"]');
  await tab().waitFor();
}

// Chooses a connection and a database and waits for the table heading.
async function chooseConnection(id, database, heading) {
  await byId('migrations-connection').selectOption(id);
  await byId('migrations-database').waitFor();
  if (database) await byId('migrations-database').selectOption(database);
  await page.waitForFunction(
    (h) => document.querySelector('[data-testid=migrations-heading]').textContent === h,
    heading,
  );
}

async function generateWith(framework) {
  await tab().locator(`[data-framework=${framework}]`).click();
  await byId('migrations-generate').click();
  await byId('migrations-results').waitFor();
}

async function showFile(i) {
  await byId('migrations-files').locator('button').nth(i).click();
  await byId('code-viewer').locator('.cm-content').waitFor();
  return byId('code-viewer').locator('.cm-content').innerText();
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-migrations-e2e-'));
  answerFile = join(work, 'answer');
  answerDialog('');
  const db = join(work, 'chinook.sqlite');
  copyFileSync(chinookSqlite, db);
  execFileSync('python3', [
    '-c',
    'import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.executescript("CREATE TABLE a (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT); CREATE TABLE b (id INTEGER PRIMARY KEY, n INT); CREATE TABLE c (x VARCHAR(20))"); c.commit()',
    db,
  ]);
  serve = await startServe({ OSTREL_SERVE_DIALOG_ANSWER: answerFile });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(20000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await chooseEnglish(page);
  sqliteId = await connectSqlite(page, db, { name: 'Chinook' });
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('SQLite: the order of ticking, the Django ZIP, Back, a cancelled and a failed save', async () => {
  await openTab();
  await chooseConnection(sqliteId, '', 'Tables (14/14)');
  await page.screenshot({ path: screenshotPath('migrations-choices-dark.png') });
  await byId('migrations-all').click();
  assert.equal(await heading(), 'Tables (0/14)');
  for (const t of ['a', 'b', 'c']) await box(t).check();
  await box('b').uncheck();
  await box('b').check();
  assert.equal(await heading(), 'Tables (3/14)');

  await generateWith('laravel');
  assert.deepEqual(
    (await fileNames()).map((n) => n.replace(/^.*_create_(.*)_table\.php$/, '$1')),
    ['a', 'c', 'b'],
  );
  assert.equal(await byId('migrations-file-name').textContent(), 'Select a file to preview');
  assert.match(await showFile(0), /Schema::create\('a', function \(Blueprint \$table\) \{/);
  await page.screenshot({ path: screenshotPath('migrations-php-dark.png') });

  // Back keeps the choices; the next framework's files replace the others.
  await byId('migrations-back').click();
  assert.equal(await heading(), 'Tables (3/14)');
  await generateWith('django');
  assert.deepEqual(await fileNames(), ['models.py', '0001_initial.py']);
  assert.match(await showFile(0), /class A\(models\.Model\):/);
  await page.screenshot({ path: screenshotPath('migrations-python-dark.png') });

  const zipPath = join(work, 'django.zip');
  answerDialog(zipPath);
  await byId('migrations-download').click();
  for (let i = 0; i < 200 && !existsSync(zipPath); i++) await new Promise((r) => setTimeout(r, 50));
  await new Promise((r) => setTimeout(r, 200));
  const listing = execFileSync('unzip', ['-Z1', zipPath], { encoding: 'utf8' });
  assert.deepEqual(
    listing
      .trim()
      .split('\n')
      .filter((n) => !n.endsWith('/'))
      .sort(),
    ['migrations/0001_initial.py', 'migrations/models.py'],
  );

  // A cancelled save shows nothing; one that fails says so.
  answerDialog('');
  await byId('migrations-download').click();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await byId('migrations-save-error').count(), 0);
  answerDialog(join(work, 'no-such-folder', 'x.zip'));
  await byId('migrations-download').click();
  await byId('migrations-save-error').waitFor();
  assert.match(await byId('migrations-save-error').textContent(), /^Save failed: ./);

  await byId('migrations-back').click();
  assert.equal(await tab().locator('[data-framework=django]').getAttribute('aria-pressed'), 'true');
  assert.equal(await heading(), 'Tables (3/14)');
});

test('the viewer in each language and both themes', async () => {
  for (const [framework, language] of [
    ['rails', 'ruby'],
    ['prisma', 'javascript'],
    ['efcore', 'csharp'],
  ]) {
    await generateWith(framework);
    await showFile(0);
    assert.equal(await byId('code-viewer').getAttribute('data-language'), language);
    await page.screenshot({ path: screenshotPath(`migrations-${language}-dark.png`) });
    await byId('migrations-back').click();
  }
  await page.evaluate(() => window.__ostrel.stores.theme.set('light'));
  await generateWith('laravel');
  await showFile(1);
  const colours = await byId('code-viewer').evaluate((el) => {
    const editor = el.querySelector('.cm-editor');
    const gutter = el.querySelector('.cm-gutters');
    return [getComputedStyle(editor).backgroundColor, getComputedStyle(gutter).backgroundColor];
  });
  assert.deepEqual(colours, ['rgb(255, 255, 255)', 'rgb(249, 250, 251)']);
  await page.screenshot({ path: screenshotPath('migrations-php-light.png') });
  await byId('migrations-back').click();
  await page.screenshot({ path: screenshotPath('migrations-choices-light.png') });
  await page.evaluate(() => window.__ostrel.stores.theme.set('dark'));
});

test('MariaDB and PostgreSQL: live structures, a table of the schema sales read as sales.orders', async () => {
  const name = 'ostrel_mig_' + process.pid;
  const maria = await connectTestServer(page, 'mysql', { name: 'MariaDB' });
  const pgAdmin = await connectTestServer(page, 'postgresql', {
    name: 'pg admin',
    database: 'postgres',
  });
  await sql(maria, '', `DROP DATABASE IF EXISTS ${name}`);
  await sql(maria, '', `CREATE DATABASE ${name}`);
  await sql(pgAdmin, 'postgres', `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`);
  await sql(pgAdmin, 'postgres', `CREATE DATABASE ${name}`);
  const pg = await connectTestServer(page, 'postgresql', { name: 'pg ' + name, database: name });
  try {
    await sql(
      maria,
      name,
      "CREATE TABLE items (id INT UNSIGNED AUTO_INCREMENT PRIMARY KEY, price DECIMAL(10,2) NOT NULL DEFAULT 0, note VARCHAR(100) NULL COMMENT 'it''s')",
    );
    await sql(pg, name, 'CREATE SCHEMA sales');
    await sql(pg, name, 'CREATE TABLE sales.orders (id serial PRIMARY KEY, total numeric(8,2))');

    await chooseConnection(maria, name, 'Tables (1/1)');
    await generateWith('laravel');
    const php = await showFile(0);
    assert.match(php, /\$table->increments\('id'\);/);
    assert.match(php, /\$table->decimal\('price', 10, 2\)->default\(0(\.00)?\);/);
    assert.match(php, /->comment\('it\\'s'\);/);
    await byId('migrations-back').click();

    await chooseConnection(pg, name, 'Tables (1/1)');
    assert.equal(await byId('migrations-tables').locator('.name').textContent(), 'sales.orders');
    await generateWith('knex');
    const ts = await showFile(0);
    assert.match(ts, /knex\.schema\.createTable\('sales\.orders', \(table\) => \{/);
    assert.match(ts, /table\.increments\('id'\)\.primary\(\);/);
    assert.match(ts, /table\.decimal\('total', 8, 2\)\.nullable\(\);/);
    await byId('migrations-back').click();
  } finally {
    await page.evaluate(async (i) => {
      await window.__ostrel.stores.connectionStore.disconnect(i);
    }, pg);
    await sql(maria, '', `DROP DATABASE IF EXISTS ${name}`);
    await sql(pgAdmin, 'postgres', `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`);
  }
  assert.deepEqual(pageErrors, []);
});
