// The ER diagram and the data dictionary in headless Chromium against
// ostrel-serve: Chinook's diagram (drag and reload, auto-arrange, wheel zoom,
// background pan, the SVG and PNG files), the dictionary's Markdown and PDF
// read back by poppler, the two `orders` tables of PostgreSQL's fixture, and
// files of 500 and 2,000 tables. Save dialogs answer through
// OSTREL_SERVE_DIALOG_ANSWER and are logged through OSTREL_SERVE_DIALOG_LOG.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  mkdtempSync,
  copyFileSync,
  writeFileSync,
  readFileSync,
  existsSync,
  rmSync,
} from 'node:fs';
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
  chooseEnglish,
  connectSqlite,
  connectTestServer,
} from './harness.mjs';
import { makeTablesDb } from '../../bench/er_tables.mjs';

let serve;
let browser;
let page;
let work;
let answerFile;
let logFile;
const pageErrors = [];

const call = (name, ...args) => callOp(page, name, ...args);
const answerDialog = (path) => writeFileSync(answerFile, path ? path + '\n' : '');

function takeDialogs() {
  const text = existsSync(logFile) ? readFileSync(logFile, 'utf8') : '';
  writeFileSync(logFile, '');
  return text
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

async function waitForFile(path) {
  for (let i = 0; i < 600 && !existsSync(path); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(existsSync(path), 'no file ' + path);
}

async function sql(id, db, text) {
  const r = await call('ExecuteQuery', id, db, text, 0);
  if (r && r.error) throw new Error(`${text}: ${r.error}`);
  return r;
}

// Opens a tab of the kind for the connection's database and waits for its screen.
async function openTab(type, connectionID, database) {
  const title = (type === 'diagram' ? 'Diagram – ' : 'Data Dictionary – ') + database;
  await page.evaluate((t) => window.__ostrel.stores.tabStore.open(t), {
    type,
    connectionID,
    database,
    title,
  });
}
const diagram = () => page.locator('[data-testid=er-diagram]');
const dictionary = () => page.locator('[data-testid=data-dictionary]');
const box = (name) => diagram().locator(`[data-testid=erd-box][data-name="${name}"]`);
const place = (name) =>
  box(name).evaluate((el) => ({ x: parseFloat(el.style.left), y: parseFloat(el.style.top) }));
const world = () =>
  diagram()
    .locator('[data-testid=erd-world]')
    .evaluate((el) => el.style.transform);
const zoomText = () => diagram().locator('[data-testid=erd-zoom]').textContent();

async function closeTabs() {
  await page.evaluate(() => {
    const s = window.__ostrel.stores.tabStore;
    let tabs;
    s.subscribe((v) => (tabs = v.tabs))();
    for (const t of tabs) s.close(t.id);
  });
}

async function setTheme(value) {
  await page.evaluate((v) => window.__ostrel.stores.theme.set(v), value);
}

// The width and height a PNG file's header holds.
function pngSize(path) {
  const b = readFileSync(path);
  assert.equal(b.subarray(1, 4).toString(), 'PNG');
  return { width: b.readUInt32BE(16), height: b.readUInt32BE(20) };
}

let chinookId;
let chinookDb;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-diagram-e2e-'));
  answerFile = join(work, 'answer');
  logFile = join(work, 'dialogs.log');
  chinookDb = join(work, 'chinook.sqlite');
  copyFileSync(chinookSqlite, chinookDb);
  execFileSync('sqlite3', [chinookDb, 'CREATE TABLE "a<b" (id INTEGER PRIMARY KEY, "x&y" TEXT)']);
  serve = await startServe({
    OSTREL_SERVE_DIALOG_ANSWER: answerFile,
    OSTREL_SERVE_DIALOG_LOG: logFile,
  });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(30000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await chooseEnglish(page);
  chinookId = await connectSqlite(page, chinookDb, { name: 'Chinook' });
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('Chinook’s diagram: opened from the tree, dragged, kept over a reload, arranged, zoomed and panned', async () => {
  const db = page.locator('[data-testid=schema-tree] [data-testid=db-row][data-name="Chinook"]');
  await db.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'ER Diagram', exact: true }).click();
  await diagram().locator('[data-testid=erd-count]').waitFor();
  assert.equal(
    await diagram().locator('[data-testid=erd-count]').textContent(),
    '(12 tables, 11 relations)',
  );
  assert.deepEqual(await place('Album'), { x: 50, y: 50 });
  assert.deepEqual(await place('Artist'), { x: 330, y: 50 });
  assert.equal(await box('a<b').locator('.head').textContent(), 'a<b');

  for (const theme of ['dark', 'light']) {
    await setTheme(theme);
    await page.screenshot({ path: screenshotPath(`diagram-${theme}.png`) });
  }
  await setTheme('dark');

  // Drag Album by its header 100 right and 60 down.
  const head = await box('Album').locator('.head').boundingBox();
  await page.mouse.move(head.x + 20, head.y + 10);
  await page.mouse.down();
  await page.mouse.move(head.x + 70, head.y + 40, { steps: 4 });
  // The box follows the pointer while it moves.
  assert.deepEqual(await place('Album'), { x: 100, y: 80 });
  await page.mouse.move(head.x + 120, head.y + 70, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await place('Album'), { x: 150, y: 110 });
  const key = `erd-layout-${chinookId}-Chinook`;
  const stored = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), key));
  assert.deepEqual(stored[0], { name: 'Album', x: 150, y: 110 });

  await page.reload();
  await pageReady(page, '[data-testid=connection-list]');
  await call('Connect', chinookId);
  await openTab('diagram', chinookId, 'Chinook');
  await box('Album').waitFor();
  assert.deepEqual(await place('Album'), { x: 150, y: 110 });

  await diagram().locator('[data-testid=erd-arrange]').click();
  assert.deepEqual(await place('Album'), { x: 50, y: 50 });
  assert.deepEqual(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), key))[0], {
    name: 'Album',
    x: 50,
    y: 50,
  });

  // Wheel zoom over the background, then a pan of the background.
  const area = await diagram().locator('[data-testid=erd-area]').boundingBox();
  await page.mouse.move(area.x + area.width - 30, area.y + area.height - 30);
  await page.mouse.wheel(0, 100);
  await page.waitForFunction(
    () => document.querySelector('[data-testid=erd-zoom]').textContent === '91%',
  );
  await page.mouse.wheel(0, -100);
  await page.mouse.wheel(0, -100);
  await page.waitForFunction(
    () => document.querySelector('[data-testid=erd-zoom]').textContent === '110%',
  );
  await diagram().locator('[data-testid=erd-reset]').click();
  assert.equal(await zoomText(), '100%');
  assert.equal(await world(), 'translate(0px, 0px) scale(1)');
  await page.mouse.move(area.x + area.width - 30, area.y + area.height - 30);
  await page.mouse.down();
  await page.mouse.move(area.x + area.width - 130, area.y + area.height - 80, { steps: 5 });
  await page.mouse.up();
  assert.equal(await world(), 'translate(-100px, -50px) scale(1)');
  // Zoom out stops at 10 %.
  for (let i = 0; i < 12; i++) await diagram().locator('[data-testid=erd-zoom-out]').click();
  assert.equal(await zoomText(), '10%');
});

test('Chinook’s diagram as SVG and PNG', async () => {
  await diagram().locator('[data-testid=erd-reset]').click();
  const svg = join(work, 'chinook.svg');
  takeDialogs();
  answerDialog(svg);
  await diagram().locator('[data-testid=erd-svg]').click();
  await waitForFile(svg);
  const dialogs = takeDialogs();
  assert.equal(dialogs.length, 1);
  assert.equal(dialogs[0].defaultName, 'Chinook-erd.svg');
  assert.equal(dialogs[0].filters[0].name, 'SVG Files (*.svg)');
  assert.deepEqual(dialogs[0].filters[0].patterns, ['*.svg']);
  const text = readFileSync(svg, 'utf8');
  assert.match(text, />a&lt;b<\/text>/);
  assert.match(text, />x&amp;y<\/text>/);
  execFileSync('xmllint', ['--noout', svg]);
  const [, w, h] = /^<svg [^>]*width="([\d.]+)" height="([\d.]+)"/.exec(text).map(Number);

  const png = join(work, 'chinook.png');
  answerDialog(png);
  await diagram().locator('[data-testid=erd-png]').click();
  await waitForFile(png);
  for (let i = 0; i < 100 && readFileSync(png).length < 24; i++)
    await new Promise((r) => setTimeout(r, 50));
  assert.equal(takeDialogs()[0].defaultName, 'Chinook-erd.png');
  assert.deepEqual(pngSize(png), { width: 2 * w, height: 2 * h });
  copyFileSync(png, screenshotPath('diagram-saved.png'));
  await closeTabs();
});

// Every box's place and size as drawn, and the pairs of boxes that cover
// each other.
async function coveredBoxes() {
  const boxes = await diagram()
    .locator('[data-testid=erd-box]')
    .evaluateAll((els) =>
      els.map((el) => ({
        name: el.dataset.name,
        x: parseFloat(el.style.left),
        y: parseFloat(el.style.top),
        w: parseFloat(el.style.width),
        h: parseFloat(el.style.height),
      })),
    );
  const out = [];
  boxes.forEach((a, i) =>
    boxes.slice(i + 1).forEach((b) => {
      if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h)
        out.push(`${a.name} covers ${b.name}`);
    }),
  );
  return { boxes, out };
}

test('Chinook’s boxes never cover each other: on the grid, after Auto-arrange, in the column a stored layout misses and in the PNG', async () => {
  const key = `erd-layout-${chinookId}-Chinook`;
  await page.evaluate((k) => localStorage.removeItem(k), key);
  await openTab('diagram', chinookId, 'Chinook');
  await box('Employee').waitFor();
  let got = await coveredBoxes();
  assert.equal(got.boxes.length, 12);
  assert.deepEqual(got.out, []);
  // Employee (15 columns, 344 tall) sits in the first row; the next row
  // starts below it with the gap.
  const employee = got.boxes.find((b) => b.name === 'Employee');
  assert.equal(employee.h, 344);
  const below = got.boxes.filter((b) => b.y > employee.y);
  assert.ok(below.length > 0);
  for (const b of below) assert.ok(b.y >= employee.y + employee.h + 40, b.name);
  await page.screenshot({ path: screenshotPath('diagram-no-overlap.png') });

  await diagram().locator('[data-testid=erd-arrange]').click();
  assert.deepEqual((await coveredBoxes()).out, []);

  // A stored layout that places only two boxes: the other ten go in a
  // column on the right, one under the other.
  await closeTabs();
  await page.evaluate(
    (k) =>
      localStorage.setItem(
        k,
        JSON.stringify([
          { name: 'Album', x: 60, y: 40 },
          { name: 'Artist', x: 320, y: 40 },
        ]),
      ),
    key,
  );
  await openTab('diagram', chinookId, 'Chinook');
  await box('Employee').waitFor();
  // Only the boxes in view are drawn: zoomed out, all of them are.
  for (let i = 0; i < 8; i++) await diagram().locator('[data-testid=erd-zoom-out]').click();
  await box('a<b').waitFor();
  got = await coveredBoxes();
  assert.equal(got.boxes.length, 12);
  assert.deepEqual(got.out, []);
  assert.equal(got.boxes.filter((b) => b.x === 620).length, 10);
  await page.screenshot({ path: screenshotPath('diagram-stored-column.png') });

  await diagram().locator('[data-testid=erd-arrange]').click();
  const png = join(work, 'arranged.png');
  takeDialogs();
  answerDialog(png);
  await diagram().locator('[data-testid=erd-png]').click();
  await waitForFile(png);
  for (let i = 0; i < 100 && readFileSync(png).length < 24; i++)
    await new Promise((r) => setTimeout(r, 50));
  takeDialogs();
  copyFileSync(png, screenshotPath('diagram-arranged-saved.png'));
  await closeTabs();
});

test('a dictionary’s Markdown and PDF: keys, a long type cut to its cell, Cyrillic, a second page, a failed table', async () => {
  const file = join(work, 'dict.sqlite');
  const long = 'LONGTYPE' + 'X'.repeat(192);
  const wide = Array.from({ length: 120 }, (_, i) => `c${i} INTEGER`).join(', ');
  execFileSync('sqlite3', [file], {
    input: `
      CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, email VARCHAR(255), team_id INTEGER REFERENCES "Таблица"(id), "a|b" ${long});
      CREATE INDEX users_email ON users (email);
      CREATE TABLE "Таблица" (id INTEGER PRIMARY KEY, "имя" TEXT);
      CREATE TABLE wide (${wide});
      PRAGMA writable_schema=ON;
      INSERT INTO sqlite_master(type, name, tbl_name, rootpage, sql) VALUES ('table', 'ghost', 'ghost', 0, 'CREATE VIRTUAL TABLE ghost USING nosuchmodule()');
    `,
  });
  const id = await connectSqlite(page, file, { name: 'dict' });
  await openTab('dataDictionary', id, 'dict');
  await dictionary().locator('[data-testid=dd-count]').waitFor();
  assert.equal(await dictionary().locator('[data-testid=dd-count]').textContent(), '(4 tables)');
  const ghost = dictionary().locator('[data-testid=dd-table][data-name=ghost]');
  assert.match(await ghost.locator('[data-testid=dd-table-error]').textContent(), /nosuchmodule/);
  const users = dictionary().locator('[data-testid=dd-table][data-name=users]');
  assert.equal(
    await users.locator('tbody tr').first().locator('td').nth(5).textContent(),
    'AUTO_INCREMENT',
  );
  assert.equal(await users.locator('tbody tr').nth(2).locator('td').nth(3).textContent(), 'FK');
  for (const theme of ['dark', 'light']) {
    await setTheme(theme);
    await page.screenshot({ path: screenshotPath(`dictionary-${theme}.png`) });
  }
  await setTheme('dark');

  const md = join(work, 'dict.md');
  takeDialogs();
  answerDialog(md);
  await dictionary().locator('[data-testid=dd-md]').click();
  await waitForFile(md);
  const d = takeDialogs()[0];
  assert.equal(d.defaultName, 'dict-data-dictionary.md');
  assert.equal(d.filters[0].name, 'Markdown Files (*.md)');
  const text = readFileSync(md, 'utf8');
  assert.match(text, /^# Data Dictionary: dict\n\nGenerated: .+\n\n---\n\n/);
  assert.match(text, /\n\| id \| INTEGER \| YES \| - \| PK \| AUTO_INCREMENT \|\n/);
  assert.match(text, /\n\| team_id \| INTEGER \| YES \| - \|  \| - \|\n/);
  assert.match(text, /\n\| a\\\|b \| LONGTYPEX+ \|/);
  assert.match(text, /\n## ghost\n\n\*Error loading structure: .*nosuchmodule.*\*\n\n## /);

  const pdf = join(work, 'dict.pdf');
  answerDialog(pdf);
  await dictionary().locator('[data-testid=dd-pdf]').click();
  await waitForFile(pdf);
  for (let i = 0; i < 100; i++) {
    try {
      execFileSync('pdfinfo', [pdf], { stdio: 'pipe' });
      break;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  assert.equal(takeDialogs()[0].defaultName, 'dict-data-dictionary.pdf');
  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
  assert.match(info, /Page size:\s+595\.28 x 841\.89 pts \(A4\)/);
  assert.match(info, /Pages:\s+3\n/);
  const body = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
  assert.match(body, /Data Dictionary: dict/);
  assert.match(body, /AUTO_INC/);
  assert.doesNotMatch(body, /AUTO_INCREMENT/);
  assert.match(body, /team_id\s+INTEGER\s+YES\s+FK/);
  assert.match(body, /Таблица/);
  assert.match(body, /имя/);
  const cut = /LONGTYPEX+/.exec(body)[0];
  assert.ok(cut.length > 10 && cut.length < 60, cut);
  // The failed table is its band only: the next table's band follows it.
  assert.match(body, /ghost\s*\n\s*users/);
  const fonts = execFileSync('pdffonts', [pdf], { encoding: 'utf8' });
  assert.match(fonts, /DejaVuSans\s.*\syes\s/);
  assert.match(fonts, /Helvetica/);

  // Drawn in its worker, the PDF is the one the main thread draws: the same
  // bytes but for the moment of making (the file's date and the page's
  // "Generated:" line, which may fall in the next second) and the file's
  // identifier.
  const here = join(work, 'dict-here.pdf');
  await page.evaluate(() => window.__ostrel.pdfInWorker(false));
  answerDialog(here);
  await dictionary().locator('[data-testid=dd-pdf]').click();
  await waitForFile(here);
  await page.waitForFunction(() => !document.querySelector('[data-testid=dd-pdf]').disabled);
  await page.evaluate(() => window.__ostrel.pdfInWorker(true));
  takeDialogs();
  const timeless = (file) =>
    readFileSync(file, 'latin1')
      .replace(/\/CreationDate \(D:[^)]*\)/, '')
      .replace(/\(Generated: [^)]*\) Tj/, '')
      .replace(/\/ID \[ <[0-9A-Fa-f]+> <[0-9A-Fa-f]+> \]/, '');
  assert.equal(timeless(here), timeless(pdf));

  // Names in ASCII only: Helvetica alone.
  await closeTabs();
  await sql(id, 'dict', 'DROP TABLE "Таблица"');
  await openTab('dataDictionary', id, 'dict');
  await dictionary().locator('[data-testid=dd-count]').waitFor();
  const ascii = join(work, 'ascii.pdf');
  answerDialog(ascii);
  await dictionary().locator('[data-testid=dd-pdf]').click();
  await waitForFile(ascii);
  for (let i = 0; i < 100; i++) {
    try {
      execFileSync('pdffonts', [ascii], { stdio: 'pipe' });
      break;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  const names = execFileSync('pdffonts', [ascii], { encoding: 'utf8' })
    .split('\n')
    .slice(2)
    .filter(Boolean)
    .map((l) => l.split(/\s+/)[0]);
  assert.deepEqual([...new Set(names)].sort(), ['Helvetica', 'Helvetica-Bold']);
  await closeTabs();
});

test('PostgreSQL: public.orders and sales.orders, each with its own columns', async () => {
  const admin = await connectTestServer(page, 'postgresql', {
    name: 'pg admin',
    database: 'postgres',
  });
  const name = 'erd_' + randomBytes(5).toString('hex');
  for (let i = 0; ; i++) {
    const r = await call(
      'ExecuteQuery',
      admin,
      'postgres',
      `CREATE DATABASE ${name} TEMPLATE fixture`,
      0,
    );
    if (!r.error) break;
    if (!/being accessed by other users/.test(r.error) || i > 100) throw new Error(r.error);
    await new Promise((res) => setTimeout(res, 200));
  }
  const id = await connectTestServer(page, 'postgresql', { name: 'pg ' + name, database: name });
  try {
    await openTab('diagram', id, name);
    await box('sales.orders').waitFor();
    const columns = (n) => box(n).locator('.row .name').allTextContents();
    assert.ok((await columns('public.orders')).includes('customer'));
    assert.deepEqual(await columns('sales.orders'), ['order_no', 'region', 'total']);
    assert.equal(await box('orders').count(), 0);
    await closeTabs();
    await openTab('dataDictionary', id, name);
    const card = (n) => dictionary().locator(`[data-testid=dd-table][data-name="${n}"]`);
    await card('sales.orders').waitFor();
    const cols = (n) => card(n).locator('tbody tr td:first-child').allTextContents();
    assert.deepEqual(await cols('sales.orders'), ['order_no', 'region', 'total']);
    assert.ok((await cols('public.orders')).includes('customer'));
    await closeTabs();
  } finally {
    await call('Disconnect', id);
    await call('ExecuteQuery', admin, 'postgres', `DROP DATABASE ${name} WITH (FORCE)`, 0);
    await call('Disconnect', admin);
  }
});

test('a failing table list shows its text with "Retry" in both tabs', async () => {
  await openTab('diagram', 'no-such-connection', 'x');
  const error = diagram().locator('[data-testid=erd-error]');
  await error.waitFor();
  assert.ok((await error.textContent()).trim().length > 0);
  await diagram().locator('[data-testid=erd-retry]').click();
  await error.waitFor();
  assert.equal(await diagram().locator('[data-testid=erd-svg]').isDisabled(), true);
  await closeTabs();
  await openTab('dataDictionary', 'no-such-connection', 'x');
  await dictionary().locator('[data-testid=dd-error]').waitFor();
  assert.equal(await dictionary().locator('[data-testid=dd-retry]').count(), 1);
  assert.equal(await dictionary().locator('[data-testid=dd-pdf]').isDisabled(), true);
  await closeTabs();
});

// The 2,000-table file is the benchmark's (bench/er_diagram.mjs, on the
// release build); here the 500-table one, as the sanitizer build reads a
// structure several times slower.
test('a file of 500 tables loads with every table and relation', async () => {
  const n = 500;
  const file = makeTablesDb(join(work, `t${n}.sqlite`), n);
  const id = await connectSqlite(page, file, { name: `t${n}` });
  await openTab('diagram', id, `t${n}`);
  const count = diagram().locator('[data-testid=erd-count]');
  await count.waitFor({ timeout: 300000 });
  assert.equal(await count.textContent(), `(${n} tables, ${n - 1} relations)`);
  // Only the boxes near the view are drawn.
  const drawn = await diagram().locator('[data-testid=erd-box]').count();
  assert.ok(drawn > 10 && drawn < n, String(drawn));
  await page.screenshot({ path: screenshotPath('diagram-500.png') });
  // Zoomed out to 10 %, every box is in view.
  for (let i = 0; i < 11; i++) await diagram().locator('[data-testid=erd-zoom-out]').click();
  assert.equal(await diagram().locator('[data-testid=erd-box]').count(), n);
  await closeTabs();
  await call('Disconnect', id);
  assert.deepEqual(pageErrors, []);
});
