// The import wizard in headless Chromium against ostrel-serve, tried as a
// new user would on a copy of a small SQLite file: the table tab's Import
// button, a JSON file of 250 records and a workbook of two sheets (written
// by openpyxl), the mapping, a rejected import and a successful one. The
// open dialog answers through OSTREL_SERVE_DIALOG_ANSWER.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startServe,
  launchBrowser,
  screenshotPath,
  callOp,
  pageReady,
  connectSqlite,
  chooseEnglish,
} from './harness.mjs';

let serve;
let browser;
let page;
let work;
let answerFile;
let db;
let id;
const pageErrors = [];

const call = (name, ...args) => callOp(page, name, ...args);
const wizard = () => page.locator('[data-testid=import-wizard]');
const text = async (locator) => ((await locator.textContent()) || '').replace(/\s+/g, ' ').trim();
const scalar = async (statement) => {
  const r = await call('ExecuteQuery', id, '', statement, 0);
  if (r && r.error) throw new Error(r.error);
  return r.rows[0][0];
};

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-import-e2e-'));
  answerFile = join(work, 'answer');
  db = join(work, 'people.sqlite');
  execFileSync('sqlite3', [
    db,
    'CREATE TABLE people (id INTEGER PRIMARY KEY, email TEXT UNIQUE, note TEXT);' +
      "INSERT INTO people VALUES (1000, 'old@x', 'kept');",
  ]);
  const records = [];
  for (let i = 1; i <= 250; i++) {
    records.push({
      ID: i,
      Email: `u${i}@x`,
      note: i === 1 ? 'n'.repeat(150) : `n${i}`,
    });
  }
  writeFileSync(join(work, 'people.json'), JSON.stringify(records));
  // The same email twice: the server refuses the second batch.
  records[149].Email = 'u1@x';
  writeFileSync(join(work, 'dup.json'), JSON.stringify(records));
  execFileSync('/usr/bin/python3', [
    '-c',
    'import openpyxl, sys\n' +
      'wb = openpyxl.Workbook()\nws = wb.active\nws.title = "Data"\n' +
      'ws.append(["ID", "Email"])\nws.append([1, "a@x"])\n' +
      'o = wb.create_sheet("Other")\no.append(["Note", "Email"])\no.append(["x", "b@x"])\n' +
      'wb.save(sys.argv[1])\n',
    join(work, 'book.xlsx'),
  ]);
  serve = await startServe({ OSTREL_SERVE_DIALOG_ANSWER: answerFile });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(15000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await chooseEnglish(page);
  id = await connectSqlite(page, db, { name: 'People' });
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function openTable() {
  const tree = page.locator('[data-testid=schema-tree]');
  const dbRow = tree.locator('[data-testid=db-row][data-name="People"]');
  await dbRow.waitFor();
  if ((await dbRow.getAttribute('aria-expanded')) !== 'true') await dbRow.click();
  await tree.locator('[data-testid=table-row][data-qualified="people"]').click();
  await page.locator('[data-testid=td-status]', { hasText: 'rows' }).waitFor();
}

async function choose(file) {
  writeFileSync(answerFile, join(work, file) + '\n');
  await wizard().locator('[data-testid=import-browse]').click();
  await wizard().locator('[data-testid=import-summary]').waitFor();
}

test('a JSON file: preview, mapping, a rejected import, then 250 rows', async () => {
  await openTable();
  await page.locator('[data-testid=td-import]').click();
  await wizard().waitFor();
  assert.equal(await text(page.locator('[data-testid=modal] h2')), 'Import → people');
  assert.equal(
    await text(wizard().locator('p').first()),
    'Select an Excel (.xlsx) or JSON file to import.',
  );

  await choose('dup.json');
  assert.equal(
    await text(wizard().locator('[data-testid=import-summary]')),
    'Total rows: 250 | Columns: 3',
  );
  assert.equal(
    await text(wizard().locator('[data-testid=import-showing]')),
    'Showing first 10 of 250 rows',
  );
  const preview = wizard().locator('[data-testid=import-preview]');
  const long = await text(preview.locator('[data-testid=grid-cell][data-column=note]').first());
  assert.equal(long, 'n'.repeat(100) + '...');
  await page.screenshot({ path: screenshotPath('import-preview.png') });

  await wizard().locator('[data-testid=import-configure]').click();
  const maps = wizard().locator('[data-testid=import-map]');
  await maps.nth(2).waitFor();
  assert.deepEqual(await maps.evaluateAll((s) => s.map((e) => e.value)), ['id', 'email', 'note']);
  // All skipped: nothing to start.
  for (let i = 0; i < 3; i++) await maps.nth(i).selectOption('');
  assert.equal(await wizard().locator('[data-testid=import-start]').isDisabled(), true);
  await maps.nth(0).selectOption('id');
  await maps.nth(1).selectOption('email');
  await wizard().locator('[data-testid=import-truncate]').check();
  await page.screenshot({ path: screenshotPath('import-mapping.png') });
  await wizard().locator('[data-testid=import-start]').click();
  await wizard().locator('[data-testid=import-error]', { hasText: 'Import failed' }).waitFor();
  // Back on the mapping, choices kept; the old row is still there.
  assert.deepEqual(await maps.evaluateAll((s) => s.map((e) => e.value)), ['id', 'email', '']);
  assert.equal(await wizard().locator('[data-testid=import-truncate]').isChecked(), true);
  assert.equal(
    await scalar("SELECT count(*) || ':' || group_concat(email) FROM people"),
    '1:old@x',
  );

  // Back to the start with the good file.
  await wizard().getByRole('button', { name: '← Back' }).click();
  await wizard().getByRole('button', { name: '← Back' }).click();
  await choose('people.json');
  await wizard().locator('[data-testid=import-configure]').click();
  await wizard().locator('[data-testid=import-truncate]').check();
  await wizard().locator('[data-testid=import-start]').click();
  await wizard().locator('[data-testid=import-done]').waitFor();
  assert.match(
    await text(wizard().locator('[data-testid=import-done]')),
    /Import Complete! Imported 250 rows/,
  );
  await page.screenshot({ path: screenshotPath('import-done.png') });
  await wizard().locator('[data-testid=import-finish]').click();
  await wizard().waitFor({ state: 'detached' });
  assert.equal(await scalar('SELECT count(*) FROM people'), 250);
  assert.equal(await scalar('SELECT length(note) FROM people WHERE id = 1'), 150);
  // Page 0 reloaded: the first imported row is shown.
  await page
    .locator('[data-testid=table-data] [data-testid=td-cell][data-column=email]', {
      hasText: 'u1@x',
    })
    .first()
    .waitFor();
});

test('a workbook: a sheet change rebuilds the mapping', async () => {
  await page.locator('[data-testid=td-import]').click();
  await wizard().waitFor();
  await choose('book.xlsx');
  const sheet = wizard().locator('[data-testid=import-sheet]');
  assert.equal(await sheet.inputValue(), 'Data');
  await wizard().locator('[data-testid=import-configure]').click();
  const maps = wizard().locator('[data-testid=import-map]');
  await maps.nth(0).selectOption('');
  await wizard().getByRole('button', { name: '← Back' }).click();
  await sheet.selectOption('Other');
  await wizard().locator('[data-testid=import-summary]', { hasText: 'Total rows: 1' }).waitFor();
  await wizard().locator('[data-testid=import-configure]').click();
  // The step draws its rows after the click: read them once both are there.
  await maps.nth(1).waitFor();
  assert.deepEqual(await maps.evaluateAll((s) => s.map((e) => e.value)), ['note', 'email']);
  await page.keyboard.press('Escape');
  await wizard().waitFor({ state: 'detached' });
  assert.deepEqual(pageErrors, []);
});
