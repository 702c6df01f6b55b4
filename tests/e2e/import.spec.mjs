// The SQL-file import dialog in headless Chromium against ostrel-serve, on a
// fresh SQLite file: a file of 10 statements whose second fails, run with
// retry, skip and stop. File dialogs answer through
// OSTREL_SERVE_DIALOG_ANSWER.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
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
let id;
const pageErrors = [];

const call = (name, ...args) => callOp(page, name, ...args);
const tree = () => page.locator('[data-testid=schema-tree]');
const dialog = () => page.locator('[data-testid=sql-import]');
const inState = (state) => page.locator(`[data-testid=sql-import][data-state=${state}]`).waitFor();
const button = (name) => dialog().getByRole('button', { name, exact: true });

// A file of ten statements: a CREATE TABLE, an INSERT into a table that is
// not there, eight INSERTs.
function sqlFile(name, table, missing) {
  const lines = [`CREATE TABLE ${table} (x INTEGER);`, `INSERT INTO ${missing} VALUES (0);`];
  for (let i = 1; i <= 8; i++) lines.push(`INSERT INTO ${table} VALUES (${i});`);
  const path = join(work, name);
  writeFileSync(path, lines.join('\n') + '\n');
  writeFileSync(answerFile, path + '\n');
}

async function count(table) {
  const r = await call('ExecuteQuery', id, 'Imp', `SELECT count(*) FROM ${table}`, 0);
  return r.rows[0][0];
}

async function chooseAndRun() {
  await inState('idle');
  await button('Choose File…').click();
  await inState('parsed');
  await button('Run Import').click();
  await dialog().getByText('Error on statement #2. How would you like to proceed?').waitFor();
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-import-e2e-'));
  answerFile = join(work, 'answer');
  serve = await startServe({ OSTREL_SERVE_DIALOG_ANSWER: answerFile });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(15000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await chooseEnglish(page);
  id = await connectSqlite(page, join(work, 'imp.sqlite'), { name: 'Imp' });
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('the tree opens it; a failure pauses the run, and Retry after the fix goes on', async () => {
  sqlFile('a.sql', 'a', 'missing');
  const db = tree().locator('[data-testid=db-row]').first();
  await db.waitFor();
  await db.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Import SQL', exact: true }).click();
  await inState('idle');
  await button('Choose File…').click();
  await inState('parsed');
  const text = await dialog().textContent();
  assert.ok(text.includes('a.sql'), text);
  assert.ok(text.includes('— 10 statements found'), text);
  for (let i = 1; i <= 8; i++) assert.ok(text.includes(`#${i}`), `#${i}`);
  assert.ok(!text.includes('#9'), text);
  assert.ok(text.includes('…and 2 more'), text);
  await page.screenshot({ path: screenshotPath('import-parsed.png') });

  await button('Run Import').click();
  await dialog().getByText('Error on statement #2. How would you like to proceed?').waitFor();
  assert.ok((await dialog().textContent()).includes('no such table: missing'));
  await page.screenshot({ path: screenshotPath('import-paused.png') });
  await call('ExecuteQuery', id, 'Imp', 'CREATE TABLE missing (x INTEGER)', 0);
  await button('Retry').click();
  await inState('done');
  assert.equal(
    await dialog().locator('[data-testid=import-outcome]').textContent(),
    'Import complete',
  );
  assert.ok((await dialog().textContent()).includes('✓ 10 ok'));
  assert.equal(await count('a'), 8);
  await page.screenshot({ path: screenshotPath('import-done.png') });
  await button('Done').click();
  await dialog().waitFor({ state: 'detached' });
});

test('"menu:import" opens it at idle; Skip marks the row and goes on', async () => {
  sqlFile('b.sql', 'b', 'nope');
  await page.evaluate(() => window.__ostrel.emit('menu:import'));
  await chooseAndRun();
  await button('Skip & Continue').click();
  await inState('done');
  const row = dialog().locator('[data-testid=import-row][data-status=skipped]');
  assert.equal(await row.count(), 1);
  assert.ok((await row.textContent()).includes('↷'));
  assert.ok((await dialog().textContent()).includes('↷ 1 skipped'));
  assert.equal(await count('b'), 8);
  await button('Done').click();
  await dialog().waitFor({ state: 'detached' });
});

test('a file of 10,000 statements shows its progress while the back end runs it', async () => {
  const lines = ['BEGIN;', 'CREATE TABLE big (x INTEGER, pad TEXT);'];
  for (let i = 1; i <= 9997; i++) lines.push(`INSERT INTO big VALUES (${i}, '${'p'.repeat(40)}');`);
  lines.push('COMMIT;');
  const path = join(work, 'big.sql');
  writeFileSync(path, lines.join('\n') + '\n');
  writeFileSync(answerFile, path + '\n');
  await page.evaluate(() => window.__ostrel.emit('menu:import'));
  await inState('idle');
  await button('Choose File…').click();
  await inState('parsed');
  assert.ok((await dialog().textContent()).includes('— 10000 statements found'));
  assert.ok((await dialog().textContent()).includes('…and 9992 more'));
  // Every progress text the dialog shows, as it changes.
  await page.evaluate(() => {
    window.__seenProgress = [];
    const box = document.querySelector('[data-testid=sql-import]');
    new MutationObserver(() => {
      const p = document.querySelector('[data-testid=import-progress]');
      if (p && window.__seenProgress.at(-1) !== p.textContent) {
        window.__seenProgress.push(p.textContent);
      }
    }).observe(box, { subtree: true, childList: true, characterData: true });
  });
  await button('Run Import').click();
  await page.locator('[data-testid=import-progress]').waitFor();
  await page.screenshot({ path: screenshotPath('import-big-running.png') });
  await inState('done');
  const seen = await page.evaluate(() => window.__seenProgress);
  const finished = seen.map((t) => Number(t.split(' / ')[0]));
  assert.ok(
    finished.some((n) => n > 0 && n < 10000),
    `progress between the ends: ${seen.join(', ')}`,
  );
  for (let i = 1; i < finished.length; i++) assert.ok(finished[i] >= finished[i - 1], seen.join());
  assert.ok(
    seen.every((t) => t.endsWith(' / 10000')),
    seen.join(),
  );
  assert.ok((await dialog().textContent()).includes('✓ 10000 ok'));
  // The rows in view show their previews, fetched as they came into view.
  await dialog().locator('[data-testid=import-row]', { hasText: 'COMMIT' }).waitFor();
  assert.equal(await count('big'), 9997);
  await page.screenshot({ path: screenshotPath('import-big-done.png') });
  await button('Done').click();
  await dialog().waitFor({ state: 'detached' });
});

test('Stop leaves the rest unexecuted; reopening starts at idle', async () => {
  sqlFile('c.sql', 'c', 'gone');
  await page.evaluate(() => window.__ostrel.emit('menu:import'));
  await chooseAndRun();
  await button('Stop').click();
  await inState('done');
  const text = await dialog().textContent();
  for (const want of [
    'Import finished with errors',
    '✓ 1 ok',
    '✗ 1 failed',
    '8 statements were not executed.',
  ]) {
    assert.ok(text.includes(want), `${want} in ${text}`);
  }
  await page.screenshot({ path: screenshotPath('import-stopped.png') });
  assert.equal(await count('c'), 0);
  await button('Done').click();
  await page.evaluate(() => window.__ostrel.emit('menu:import'));
  await inState('idle');
  assert.deepEqual(pageErrors, []);
});
