// The table screens in headless Chromium against ostrel-serve: a table's
// rows (paging, filters, sorting, editing several rows), its structure
// (sections, CREATE text, copy) and the table builder (create, alter, drag,
// refused scripts), on a copy of the Chinook SQLite file, a MariaDB database
// of random name and copies of PostgreSQL's fixture database. Shared
// databases are never changed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, copyFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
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
let context;
let page;
let work;
const pageErrors = [];
const rpc = [];

const call = (name, ...args) => callOp(page, name, ...args);
const tree = () => page.locator('[data-testid=schema-tree]');
const dbRow = (name) => tree().locator(`[data-testid=db-row][data-name="${name}"]`);
const tableRow = (qualified) =>
  tree().locator(`[data-testid=table-row][data-qualified="${qualified}"]`);
const data = () => page.locator('[data-testid=table-data]');
const builder = () => page.locator('[data-testid=table-builder]');
const text = async (locator) => ((await locator.textContent()) || '').replace(/\s+/g, ' ').trim();
const statusText = () => text(data().locator('[data-testid=td-status]'));
const calls = (name) => rpc.filter(([n]) => n === name);

async function sql(connectionId, database, statement) {
  const r = await call('ExecuteQuery', connectionId, database, statement, 0);
  if (r && r.error) throw new Error(`${statement}: ${r.error}`);
  return r;
}
const scalar = async (id, db, statement) => {
  const r = await sql(id, db, statement);
  return r.rows && r.rows[0] ? r.rows[0][0] : null;
};

async function expand(db) {
  await dbRow(db).waitFor();
  if ((await dbRow(db).getAttribute('aria-expanded')) !== 'true') await dbRow(db).click();
  await tree().locator(`[data-testid=db-children][data-name="${db}"][aria-busy=false]`).waitFor();
}
async function menu(locator, label) {
  await locator.click({ button: 'right' });
  await page.getByRole('menuitem', { name: label, exact: true }).click();
}
async function closeTabs() {
  await page.evaluate(() => {
    const s = window.__ostrel.stores.tabStore;
    s.closeAll();
  });
}

// Opens a table's rows from the tree and waits for its first page.
async function openRows(db, qualified) {
  await expand(db);
  await tableRow(qualified).click();
  await data().waitFor();
  await data().locator('[data-testid=td-status]', { hasText: 'rows' }).waitFor();
}
// Waits until the status line reads as wanted.
async function statusIs(want) {
  try {
    await page.waitForFunction((w) => {
      const el = document.querySelector('[data-testid=td-status]');
      return el && el.textContent.replace(/\s+/g, ' ').trim() === w;
    }, want);
  } catch (err) {
    await page.screenshot({ path: screenshotPath('tables-status-failure.png') });
    throw new Error(`status "${await statusText()}", wanted "${want}"`);
  }
}
const cell = (row, column) =>
  data().locator(
    `[data-testid=td-row][data-row="${row}"] [data-testid=td-cell][data-column="${column}"]`,
  );
const input = (row, column) =>
  data().locator(
    `[data-testid=td-row][data-row="${row}"] [data-testid=td-input][data-column="${column}"]`,
  );
const editRow = (row) =>
  data().locator(`[data-testid=td-row][data-row="${row}"] [data-testid=td-edit-row]`);

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-tables-e2e-'));
  serve = await startServe();
  browser = await launchBrowser();
  context = await browser.newContext({
    viewport: { width: 1400, height: 900 },
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  page = await context.newPage();
  page.setDefaultTimeout(15000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('request', (r) => {
    const m = /\/rpc\/([A-Za-z]+)$/.exec(r.url());
    if (m) rpc.push([m[1], JSON.parse(r.postData() || '[]')]);
  });
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await call('SetSetting', 'language', 'en');
  await call('SetSetting', 'pageSize', '100');
  await page.reload();
  await pageReady(page, '[data-testid=schema-tree]');
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

// --- SQLite -----------------------------------------------------------------

let chinook;
test('SQLite Chinook: pages of Track, an empty next page of Genre, sorting, a date edit', async () => {
  const file = join(work, 'chinook.sqlite');
  copyFileSync(chinookSqlite, file);
  chinook = await connectSqlite(page, file, { name: 'Chinook' });
  await openRows('Chinook', 'Track');
  await statusIs('100 rows (Page 1, offset 0) · PK: TrackId');
  assert.equal(await data().locator('[data-testid=td-page-size]').inputValue(), '100');

  const size = data().locator('[data-testid=td-page-size]');
  await size.fill('1000');
  await size.press('Enter');
  await statusIs('1000 rows (Page 1, offset 0) · PK: TrackId');
  const next = data().locator('[data-testid=td-next]');
  for (const offset of [1000, 2000]) {
    await next.click();
    await statusIs(`1000 rows (Page ${offset / 1000 + 1}, offset ${offset}) · PK: TrackId`);
  }
  await next.click();
  await statusIs('503 rows (Page 4, offset 3000) · PK: TrackId');
  assert.equal(await next.isDisabled(), true);
  // Only a window of the thousand rows is in the document.
  assert.ok((await data().locator('[data-testid=td-row]').count()) < 120);
  await page.screenshot({ path: screenshotPath('tables-track-last-page.png') });

  // Sorting by Milliseconds: ascending, then descending shows the largest first.
  const header = data().locator('[data-testid=td-header][data-column=Milliseconds]');
  await header.click();
  await statusIs('1000 rows (Page 1, offset 0) · PK: TrackId');
  await header.click();
  await data()
    .locator('[data-testid=td-header][data-column=Milliseconds]', { hasText: '▼' })
    .waitFor();
  const longest = await scalar(chinook, 'Chinook', 'SELECT MAX(Milliseconds) FROM Track');
  await cell(0, 'Milliseconds')
    .filter({ hasText: String(longest) })
    .waitFor();
  await header.click();
  await data().locator('[data-testid=td-header] .arrow').waitFor({ state: 'detached' });

  // Genre at 25 rows a page: the full first page enables "›", the next is empty.
  await closeTabs();
  await call('SetSetting', 'pageSize', '25');
  await openRows('Chinook', 'Genre');
  await statusIs('25 rows (Page 1, offset 0) · PK: GenreId');
  assert.equal(await data().locator('[data-testid=td-next]').isDisabled(), false);
  await data().locator('[data-testid=td-next]').click();
  await data().locator('[data-testid=td-empty]', { hasText: 'Table is empty' }).waitFor();
  await statusIs('0 rows (Page 2, offset 25) · PK: GenreId');
  assert.equal(await data().locator('[data-testid=td-next]').isDisabled(), true);

  // Invoice 1's date through the date-and-time input.
  await closeTabs();
  await openRows('Chinook', 'Invoice');
  await editRow(0).click();
  const date = input(0, 'InvoiceDate');
  assert.equal(await date.getAttribute('type'), 'datetime-local');
  const stored = await scalar(
    chinook,
    'Chinook',
    'SELECT InvoiceDate FROM Invoice WHERE InvoiceId = 1',
  );
  assert.equal(await date.inputValue(), stored.replace(' ', 'T').slice(0, 16));
  await date.fill('2024-05-06T07:08');
  await data().locator('[data-testid=td-row][data-row="0"] [data-testid=td-row-save]').click();
  await input(0, 'InvoiceDate').waitFor({ state: 'detached' });
  // The file itself, read by SQLite's own shell.
  assert.equal(
    execFileSync('sqlite3', [file, 'SELECT InvoiceDate FROM Invoice WHERE InvoiceId = 1'], {
      encoding: 'utf8',
    }).trim(),
    '2024-05-06 07:08:00',
  );
  assert.equal(await text(cell(0, 'InvoiceDate')), '2024-05-06 07:08:00');
  await call('SetSetting', 'pageSize', '100');
  await closeTabs();
});

test("SQLite Chinook: an open row's actions stay in view while the grid scrolls sideways", async () => {
  await openRows('Chinook', 'Track');
  await statusIs('100 rows (Page 1, offset 0) · PK: TrackId');
  const scroller = data().locator('[data-testid=td-scroll]');
  const wide = await scroller.evaluate((e) => e.scrollWidth > e.clientWidth + 100);
  assert.ok(wide, 'the columns are wider than the panel');
  await editRow(0).click();
  await input(0, 'UnitPrice').fill('1.49');
  assert.ok(
    (await scroller.evaluate((e) => e.scrollLeft)) > 0,
    'typing in the last column scrolled the grid sideways',
  );
  const save = data().locator('[data-testid=td-row][data-row="0"] [data-testid=td-row-save]');
  const seen = await save.evaluate((b) => {
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && (hit === b || b.contains(hit));
  });
  await page.screenshot({ path: screenshotPath('tables-edit-scrolled.png') });
  assert.equal(seen, true, "the row's save button is in view");
  await save.click();
  await input(0, 'UnitPrice').waitFor({ state: 'detached' });
  assert.equal(
    await scalar(chinook, 'Chinook', 'SELECT UnitPrice FROM Track WHERE TrackId = 1'),
    1.49,
  );
  await closeTabs();
});

// --- the table builder, on each server ----------------------------------------

const QUOTE = { mysql: '`', postgresql: '"', sqlite: '"' };
const INT = { mysql: 'INT', postgresql: 'INTEGER', sqlite: 'INTEGER' };

async function setColumn(i, { name, type, pk = false, ai = false }) {
  const row = builder().locator('[data-testid=tb-column]').nth(i);
  await row.locator('[data-testid=tb-column-name]').fill(name);
  await row.locator('[data-testid=tb-column-type]').fill(type);
  await row.locator('[data-testid=tb-column-type]').press('Escape');
  if (pk) await row.locator('[data-testid=tb-column-pk]').check();
  if (ai) await row.locator('[data-testid=tb-column-ai]').check();
  if (pk) await row.getByRole('checkbox', { name: 'Nullable' }).uncheck();
}
async function addFk(name, column, table, refColumn) {
  await builder().locator('[data-testid=tb-add-fk]').click();
  const fk = builder().locator('[data-testid=tb-fk]').last();
  await fk.locator('[data-testid=tb-fk-name]').fill(name);
  await fk.locator('[data-testid=tb-fk-column]').selectOption(column);
  await fk.locator('[data-testid=tb-fk-table]').fill(table);
  await fk.locator('[data-testid=tb-fk-ref-column]').fill(refColumn);
}
async function previewText() {
  await builder().locator('[data-testid=tb-preview]').click();
  const pre = page.locator('[data-testid=tb-preview-text]');
  await pre.waitFor();
  const sql = await pre.textContent();
  await page
    .getByRole('dialog', { name: 'SQL Preview' })
    .getByRole('button', { name: 'Close', exact: true })
    .last()
    .click();
  await pre.waitFor({ state: 'detached' });
  return sql;
}
async function applied(want) {
  await builder().locator('[data-testid=tb-apply]').click();
  const outcome = builder().locator('[data-testid=tb-success], [data-testid=tb-error]');
  await outcome.first().waitFor();
  await page.waitForFunction(() => !document.querySelector('[data-testid=tb-apply]')?.disabled);
  return text(outcome.first());
}

// Creates table "t" with a key, an auto-increment column and a reference
// column (rows dragged into place), opens it again in alter mode, applies the
// unchanged design, adds a column, an index and a foreign key, and then a
// script whose second statement the server refuses.
async function builderRound(kind, id, db) {
  const q = (n) => QUOTE[kind] + n + QUOTE[kind];
  await closeTabs();
  await expand(db);
  await dbRow(db).hover();
  await dbRow(db).locator('[data-testid=db-createTable]').click();
  await builder().waitFor();
  await builder().locator('[data-testid=tb-name]').fill('t');
  await setColumn(0, { name: 'id', type: INT[kind], pk: true, ai: true });
  await builder().locator('[data-testid=tb-add-column]').click();
  await setColumn(1, { name: 'label', type: 'VARCHAR(20)' });
  await builder().locator('[data-testid=tb-add-column]').click();
  await setColumn(2, { name: 'parent_id', type: INT[kind] });
  // Row 3 dragged onto row 1: the columns read 3, 1, 2.
  const rows = builder().locator('[data-testid=tb-column]');
  await rows.nth(2).locator('[data-testid=tb-handle]').dragTo(rows.nth(0));
  assert.deepEqual(
    await builder()
      .locator('[data-testid=tb-column-name]')
      .evaluateAll((els) => els.map((e) => e.value)),
    ['parent_id', 'id', 'label'],
  );
  // SQLite cannot add a foreign key to a table that exists: it comes with the table.
  if (kind === 'sqlite') await addFk('fk_parent', 'parent_id', 'parent', 'id');
  const create = await previewText();
  const at = (n) => create.indexOf(q(n));
  assert.ok(at('parent_id') >= 0 && at('parent_id') < at('id') && at('id') < at('label'), create);
  await page.screenshot({ path: screenshotPath(`tables-builder-create-${kind}.png`) });
  assert.equal(await applied(), 'Table "t" created successfully dismiss');

  // Alter mode: the unchanged design runs nothing.
  await closeTabs();
  await dbRow(db).hover();
  await dbRow(db).locator('[data-testid=db-refresh]').click();
  await tableRow(kind === 'postgresql' ? 'public.t' : 't').waitFor();
  await menu(tableRow(kind === 'postgresql' ? 'public.t' : 't'), 'Edit Table');
  await builder().locator('[data-testid=tb-name-text]', { hasText: 't' }).waitFor();
  await builder().locator('[data-testid=tb-column]').first().waitFor();
  assert.deepEqual(
    await builder()
      .locator('[data-testid=tb-column-name]')
      .evaluateAll((els) => els.map((e) => e.value)),
    ['parent_id', 'id', 'label'],
  );
  const history = async () => (await call('GetQueryHistory', id, 1000)).length;
  const before = await history();
  assert.equal(await previewText(), '-- No changes detected');
  assert.equal(await applied(), 'Table "t" altered successfully dismiss');
  assert.equal(await history(), before);

  // A column, an index and (where the server can add one) a foreign key.
  await builder().locator('[data-testid=tb-add-column]').click();
  await setColumn(3, { name: 'note', type: 'TEXT' });
  await builder().locator('[data-testid=tb-add-index]').click();
  const index = builder().locator('[data-testid=tb-index]').last();
  await index.locator('[data-testid=tb-index-name]').fill('idx_label');
  await index.locator('[data-testid=tb-index-column]', { hasText: /^label$/ }).click();
  if (kind !== 'sqlite') await addFk('fk_parent', 'parent_id', 'parent', 'id');
  assert.equal(await applied(), 'Table "t" altered successfully dismiss');
  const s = await call('GetTableStructure', id, db, 't');
  assert.deepEqual(
    s.columns.map((c) => c.name),
    ['parent_id', 'id', 'label', 'note'],
  );
  const key = s.columns.find((c) => c.name === 'id');
  assert.equal(key.primaryKey, true);
  assert.equal(key.autoIncrement, true);
  assert.deepEqual(
    s.indexes.filter((i) => i.name === 'idx_label').map((i) => i.columns),
    [['label']],
  );
  assert.deepEqual(
    s.foreignKeys.map((f) => [
      f.column,
      f.referencedTable.replace(/^public\./, ''),
      f.referencedColumn,
    ]),
    [['parent_id', 'parent', 'id']],
  );

  // A script whose second statement the server refuses.
  await builder().locator('[data-testid=tb-add-column]').click();
  await setColumn(4, { name: 'extra', type: INT[kind] });
  await addFk('fk_bad', 'extra', 'nope', 'id');
  const script = await previewText();
  assert.match(script, /ADD COLUMN/);
  assert.match(script, /fk_bad/);
  const outcome = await applied();
  assert.doesNotMatch(outcome, /successfully/);
  await page.screenshot({ path: screenshotPath(`tables-builder-refused-${kind}.png`) });
  const after = (await call('GetTableStructure', id, db, 't')).columns.map((c) => c.name);
  const next = await previewText();
  if (kind === 'postgresql' || kind === 'sqlite') {
    // PostgreSQL and SQLite run the script as one transaction: the refusal
    // takes the first statement back too.
    assert.deepEqual(after, ['parent_id', 'id', 'label', 'note']);
    assert.match(next, /ADD COLUMN/);
  } else {
    assert.deepEqual(after, ['parent_id', 'id', 'label', 'note', 'extra']);
    assert.doesNotMatch(next, /ADD COLUMN/);
  }
  assert.match(next, /fk_bad/);
  // Nothing typed is lost.
  assert.deepEqual(
    await builder()
      .locator('[data-testid=tb-column-name]')
      .evaluateAll((els) => els.map((e) => e.value)),
    ['parent_id', 'id', 'label', 'note', 'extra'],
  );
  await closeTabs();
}

test('SQLite Chinook: the table builder', async () => {
  await sql(chinook, 'Chinook', 'CREATE TABLE parent (id INTEGER PRIMARY KEY)');
  await builderRound('sqlite', chinook, 'Chinook');
});

// Every placeholder on the page, in the theme's muted colour and never in the
// colour of typed text: [placeholder text, its colour, the input's colour].
async function placeholderColours() {
  return page.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--text-mute)';
    document.body.appendChild(probe);
    const mute = getComputedStyle(probe).color;
    probe.remove();
    const shown = [...document.querySelectorAll('input[placeholder], textarea[placeholder]')]
      .filter((el) => el.placeholder && el.getClientRects().length > 0)
      .map((el) => [
        el.placeholder,
        getComputedStyle(el, '::placeholder').color,
        getComputedStyle(el).color,
      ]);
    return { mute, shown };
  });
}

test("SQLite: the table builder's placeholders are drawn as placeholders in both themes", async () => {
  await closeTabs();
  await expand('Chinook');
  await dbRow('Chinook').hover();
  await dbRow('Chinook').locator('[data-testid=db-createTable]').click();
  await builder().waitFor();
  const first = builder().locator('[data-testid=tb-column]').first();
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => window.__ostrel.emit('menu:theme', t), theme);
    await page.waitForFunction(
      (t) => document.documentElement.classList.contains('theme-' + t),
      theme,
    );
    const { mute, shown } = await placeholderColours();
    const names = shown.map(([p]) => p);
    for (const want of ['column_name', 'VARCHAR(255)', 'NULL'])
      assert.ok(names.includes(want), theme + ': ' + names);
    for (const [placeholder, colour, typed] of shown) {
      assert.equal(colour, mute, `${theme}: "${placeholder}"`);
      assert.notEqual(colour, typed, `${theme}: "${placeholder}"`);
    }
    await first.locator('[data-testid=tb-column-name]').fill('id');
    await builder().screenshot({
      path: screenshotPath(`tables-builder-placeholders-${theme}.png`),
    });
    await first.locator('[data-testid=tb-column-name]').fill('');
  }
  await page.evaluate(() => window.__ostrel.emit('menu:theme', 'dark'));
  await closeTabs();
});

// --- MariaDB ----------------------------------------------------------------

test('SQLite: a computed column stays read-only, a row keyed by a date-time and infinities are edited', async () => {
  const file = join(work, 'readings.sqlite');
  execFileSync('sqlite3', [
    file,
    'CREATE TABLE readings (at DATETIME PRIMARY KEY, v REAL, ' +
      'twice REAL GENERATED ALWAYS AS (v * 2) VIRTUAL, note TEXT);' +
      "INSERT INTO readings (at, v, note) VALUES ('2024-03-01 10:20:30', 9e999, 'a'), " +
      "('2024-03-02 08:00:00', 1.5, 'b');",
  ]);
  await connectSqlite(page, file, { name: 'Readings' });
  await openRows('Readings', 'readings');
  await statusIs('2 rows (Page 1, offset 0) · PK: at');
  assert.equal(await text(cell(0, 'at')), '2024-03-01T10:20:30Z');
  assert.equal(await text(cell(0, 'v')), 'Infinity');
  assert.equal(await text(cell(0, 'twice')), 'Infinity');

  await editRow(0).click();
  await editRow(1).click();
  const twice = input(0, 'twice');
  assert.equal(await twice.getAttribute('readonly'), '');
  assert.equal(await twice.getAttribute('data-fixed'), 'true');
  assert.equal(await twice.inputValue(), 'Infinity');
  await page.screenshot({ path: screenshotPath('tables-computed-read-only.png') });
  await data()
    .locator('[data-testid=td-row][data-row="0"]')
    .screenshot({ path: screenshotPath('tables-computed-row.png') });
  await input(0, 'note').fill('edited');
  await input(1, 'v').fill('-Infinity');
  const before = calls('UpdateRow').length;
  await data().locator('[data-testid=td-save-all]').click();
  await data().locator('[data-testid=td-input]').first().waitFor({ state: 'detached' });
  // Only the edited columns went out, under the key as the page received it.
  const sent = calls('UpdateRow')
    .slice(before)
    .map(([, args]) => [args[3], args[4]]);
  assert.deepEqual(sent, [
    [{ at: '2024-03-01T10:20:30Z' }, { note: 'edited' }],
    [{ at: '2024-03-02T08:00:00Z' }, { v: '-Infinity' }],
  ]);
  // The file, read by SQLite's own shell: the keys as stored, the reals as reals.
  const stored = execFileSync(
    'sqlite3',
    [file, "SELECT at || '|' || v || '|' || twice || '|' || note FROM readings ORDER BY at"],
    { encoding: 'utf8' },
  );
  assert.equal(
    stored.trim(),
    '2024-03-01 10:20:30|Inf|Inf|edited\n2024-03-02 08:00:00|-Inf|-Inf|b',
  );
  await data().locator('[data-testid=td-refresh]').click();
  await cell(1, 'twice').filter({ hasText: '-Infinity' }).waitFor();
  await closeTabs();
});

test('MariaDB: Save All stops at a refused row; filters with backslashes; a table without a key', async () => {
  const tag = randomBytes(4).toString('hex');
  const db = 'tbl_' + tag;
  const admin = await connectTestServer(page, 'mysql', { name: 'maria admin' });
  await sql(admin, '', `CREATE DATABASE ${db}`);
  try {
    for (const s of [
      'CREATE TABLE people (id INT PRIMARY KEY, name VARCHAR(40) NOT NULL UNIQUE, path VARCHAR(60))',
      "INSERT INTO people VALUES (1, 'O''Brien', 'C:\\\\temp\\\\x'), (2, 'Smith', 'D:\\\\other'), (3, 'Jones', 'C:/temp/y')",
      'CREATE TABLE loose (a INT, b VARCHAR(10))',
      "INSERT INTO loose VALUES (1, 'a'), (2, 'b')",
      'CREATE TABLE parent (id INT PRIMARY KEY) ENGINE=InnoDB',
    ])
      await sql(admin, db, s);
    assert.equal(await scalar(admin, db, 'SELECT path FROM people WHERE id = 1'), 'C:\\temp\\x');
    const id = await connectTestServer(page, 'mysql', { name: 'maria ' + tag, database: db });
    await openRows(db, 'people');
    await statusIs('3 rows (Page 1, offset 0) · PK: id');

    // Filters: "contains" \temp\ and "equals" C:\temp\x each find that row only.
    await data().locator('[data-testid=td-filter-toggle]').click();
    const addFilter = async (column, mode, value) => {
      await data().locator('[data-testid=td-filter-column]').selectOption(column);
      await data().locator('[data-testid=td-filter-mode]').selectOption(mode);
      await data().locator('[data-testid=td-filter-value]').fill(value);
      await data().locator('[data-testid=td-filter-add]').click();
    };
    for (const [mode, value] of [
      ['contains', '\\temp\\'],
      ['equals', 'C:\\temp\\x'],
    ]) {
      const runs = calls('ExecuteQuery').length;
      await addFilter('path', mode, value);
      await statusIs('1 rows (Page 1, offset 0) · PK: id');
      assert.equal(await text(cell(0, 'path')), 'C:\\temp\\x');
      assert.equal(calls('ExecuteQuery').length, runs + 1);
      await data().locator('[data-testid=td-filter-clear]').click();
      await statusIs('3 rows (Page 1, offset 0) · PK: id');
    }
    assert.equal(await text(data().locator('[data-testid=td-filter-toggle]')), 'Filter');

    // Three rows edited; the second breaks the unique key.
    for (const [row, name] of [
      [0, 'Alice'],
      [1, 'Jones'],
      [2, 'Zed'],
    ]) {
      await editRow(row).click();
      await input(row, 'name').fill(name);
    }
    assert.match(
      await text(data().locator('[data-testid=td-edit-bar]')),
      /^3 rows open · 3 rows with changes/,
    );
    await data().locator('[data-testid=td-save-all]').click();
    const message = data().locator('[data-testid=td-message]');
    await message.waitFor();
    assert.match(await text(message), /Duplicate entry 'Jones'/);
    assert.match(await text(message), /dismiss$/);
    await page.screenshot({ path: screenshotPath('tables-mariadb-save-all.png') });
    assert.equal(await input(0, 'name').count(), 0);
    assert.equal(await text(cell(0, 'name')), 'Alice');
    assert.equal(await input(1, 'name').inputValue(), 'Jones');
    assert.equal(await input(2, 'name').inputValue(), 'Zed');
    const names = (await sql(admin, db, 'SELECT name FROM people ORDER BY id')).rows.map(
      (r) => r[0],
    );
    assert.deepEqual(names, ['Alice', 'Smith', 'Jones']);
    await message.getByRole('button', { name: 'dismiss' }).click();
    await data().locator('[data-testid=td-cancel-all]').click();

    // A table without a key: every "Edit row" is disabled.
    await closeTabs();
    await openRows(db, 'loose');
    await statusIs('2 rows (Page 1, offset 0) · no PK (read-only)');
    const buttons = data().locator('[data-testid=td-edit-row]');
    assert.equal(await buttons.count(), 2);
    for (const b of await buttons.all()) {
      assert.equal(await b.isDisabled(), true);
      assert.equal(await b.getAttribute('title'), 'No PK — read-only');
    }

    await builderRound('mysql', id, db);
  } finally {
    await sql(admin, '', `DROP DATABASE IF EXISTS ${db}`);
  }
});

test('MariaDB: a blob, an exact decimal and a TIMESTAMP(6) are shown as stored and kept by a row edit', async () => {
  const db = 'tbl_' + randomBytes(4).toString('hex');
  const admin = await connectTestServer(page, 'mysql', { name: 'maria values admin' });
  await sql(admin, '', `CREATE DATABASE ${db}`);
  try {
    for (const s of [
      'CREATE TABLE kept (id INT PRIMARY KEY, png BLOB, amount DECIMAL(20,6), at TIMESTAMP(6) NULL, note VARCHAR(10))',
      "INSERT INTO kept VALUES (1, X'89504E470D0A1A0A', 12345678901234.123456, '2024-03-01 10:20:30.123456', 'a')",
    ])
      await sql(admin, db, s);
    await connectTestServer(page, 'mysql', { name: 'maria values', database: db });
    await openRows(db, 'kept');
    await statusIs('1 rows (Page 1, offset 0) · PK: id');
    assert.equal(await text(cell(0, 'png')), '\\x89504e470d0a1a0a');
    assert.equal(await text(cell(0, 'amount')), '12345678901234.123456');
    assert.equal(await text(cell(0, 'at')), '2024-03-01T10:20:30.123456Z');
    await editRow(0).click();
    await input(0, 'note').fill('b');
    await data().locator('[data-testid=td-save-all]').click();
    await data().locator('[data-testid=td-input]').first().waitFor({ state: 'detached' });
    const r = await sql(
      admin,
      db,
      "SELECT HEX(png), CAST(amount AS CHAR), DATE_FORMAT(at, '%Y-%m-%d %H:%i:%s.%f'), note FROM kept",
    );
    assert.deepEqual(r.rows[0], [
      '89504E470D0A1A0A',
      '12345678901234.123456',
      '2024-03-01 10:20:30.123456',
      'b',
    ]);
  } finally {
    await sql(admin, '', `DROP DATABASE IF EXISTS ${db}`);
  }
});

test('MariaDB: "Edit Table" shows the engine and character set the table has', async () => {
  const db = 'tbl_' + randomBytes(4).toString('hex');
  const admin = await connectTestServer(page, 'mysql', { name: 'maria options admin' });
  await sql(admin, '', `CREATE DATABASE ${db} DEFAULT CHARACTER SET utf8mb4`);
  try {
    for (const s of [
      'CREATE TABLE legacy (id INT PRIMARY KEY, name VARCHAR(20)) ENGINE=MyISAM DEFAULT CHARSET=latin1',
      "CREATE TABLE notes (id INT PRIMARY KEY, body TEXT COMMENT 'ENGINE=MEMORY') ENGINE=Aria DEFAULT CHARSET=ascii COMMENT='CHARSET=utf8'",
    ])
      await sql(admin, db, s);
    await connectTestServer(page, 'mysql', { name: 'maria options', database: db });
    await closeTabs();
    await expand(db);
    const engine = builder().locator('[data-testid=tb-engine]');
    const charset = builder().locator('[data-testid=tb-charset]');
    for (const [table, want] of [
      ['legacy', ['MyISAM', 'latin1']],
      ['notes', ['Aria', 'ascii']],
    ]) {
      await menu(tableRow(table), 'Edit Table');
      await builder().locator('[data-testid=tb-column]').first().waitFor();
      await page.waitForFunction(() => !document.body.textContent.includes('Loading structure…'));
      assert.deepEqual([await engine.inputValue(), await charset.inputValue()], want, table);
      await page.screenshot({ path: screenshotPath(`tables-builder-options-${table}.png`) });
      // The unchanged design still changes nothing.
      assert.equal(await previewText(), '-- No changes detected');
      await closeTabs();
    }
    // A new table starts from the defaults.
    await dbRow(db).hover();
    await dbRow(db).locator('[data-testid=db-createTable]').click();
    await builder().waitFor();
    assert.deepEqual(
      [await engine.inputValue(), await charset.inputValue()],
      ['InnoDB', 'utf8mb4'],
    );
    await closeTabs();
  } finally {
    await sql(admin, '', `DROP DATABASE IF EXISTS ${db}`);
  }
});

// --- PostgreSQL -------------------------------------------------------------

// A copy of the fixture database; a template in use by another session
// cannot be copied, so a busy one is tried again.
async function fixtureCopy(admin) {
  const name = 'tbl_' + randomBytes(5).toString('hex');
  for (let i = 0; ; i++) {
    const r = await call(
      'ExecuteQuery',
      admin,
      'postgres',
      `CREATE DATABASE ${name} TEMPLATE fixture`,
      0,
    );
    if (!r.error) return name;
    if (!/being accessed by other users/.test(r.error) || i > 100) throw new Error(r.error);
    await new Promise((res) => setTimeout(res, 200));
  }
}

test('PostgreSQL: rows, structure and builder of sales.orders leave public.orders alone', async () => {
  const admin = await connectTestServer(page, 'postgresql', {
    name: 'pg admin',
    database: 'postgres',
  });
  const db = await fixtureCopy(admin);
  try {
    const id = await connectTestServer(page, 'postgresql', { name: 'pg ' + db, database: db });
    const columnsOf = async (schema) =>
      (
        await sql(
          id,
          db,
          `SELECT string_agg(column_name, ',' ORDER BY ordinal_position) FROM information_schema.columns WHERE table_schema = '${schema}' AND table_name = 'orders'`,
        )
      ).rows[0][0];
    const md5 = (schema) =>
      scalar(
        id,
        db,
        `SELECT md5(string_agg(t::text, '|' ORDER BY t::text)) FROM ${schema}.orders t`,
      );
    const publicBefore = { columns: await columnsOf('public'), md5: await md5('public') };
    const publicNow = async () => ({
      columns: await columnsOf('public'),
      md5: await md5('public'),
    });

    // Rows: one edit of sales.orders.
    await openRows(db, 'sales.orders');
    await statusIs('2 rows (Page 1, offset 0) · PK: order_no');
    const target = await data().locator('[data-testid=td-target]').textContent();
    assert.equal(target, `${db}.orders`);
    const westRow = await data()
      .locator('[data-testid=td-row]', { hasText: 'west' })
      .getAttribute('data-row');
    await editRow(westRow).click();
    await input(westRow, 'region').fill('south');
    await data()
      .locator(`[data-testid=td-row][data-row="${westRow}"] [data-testid=td-row-save]`)
      .click();
    await input(westRow, 'region').waitFor({ state: 'detached' });
    assert.equal(await scalar(id, db, 'SELECT region FROM sales.orders WHERE total = 7'), 'south');
    assert.deepEqual(await publicNow(), publicBefore);
    const update = calls('UpdateRow').at(-1)[1];
    assert.equal(update[2], 'sales.orders');

    // Structure: its own columns, and a CREATE text with the column only it has.
    await closeTabs();
    await menu(tableRow('sales.orders'), 'View Structure');
    const sv = page.locator('[data-testid=structure-view]');
    await sv.locator('[data-testid=sv-table]').waitFor();
    assert.deepEqual(
      await sv
        .locator('[data-testid=sv-row] td.name')
        .evaluateAll((els) => els.map((e) => e.firstChild.textContent)),
      ['order_no', 'region', 'total'],
    );
    const sections = await sv.locator('[data-testid=sv-section]').allTextContents();
    assert.deepEqual(sections.slice(0, 3), ['Columns (3)', 'Indexes (1)', 'Foreign Keys (0)']);
    assert.match(sections[3], /^Triggers \(\d+\)$/);
    assert.equal(sections[4], 'Create');
    await sv.locator('[data-testid=sv-section][data-key=create]').click();
    const code = sv.locator('[data-testid=sv-create] .cm-content');
    await code.waitFor();
    const createText = await code.innerText();
    assert.match(createText, /region/);
    assert.doesNotMatch(createText, /customer/);
    assert.equal(calls('ShowCreateTable').at(-1)[1][2], 'sales.orders');
    assert.equal(await code.getAttribute('contenteditable'), 'false');
    await sv.locator('[data-testid=sv-copy]').click();
    await sv.locator('[data-testid=sv-copy]', { hasText: 'Copied!' }).waitFor();
    const clip = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(clip, /region/);
    assert.equal(clip.replace(/\s+/g, ''), createText.replace(/\s+/g, ''));
    await page.screenshot({ path: screenshotPath('tables-postgres-structure.png') });

    // Builder from "Edit": a column and an index on sales.orders only.
    await sv.locator('[data-testid=sv-edit]').click();
    await builder().locator('[data-testid=tb-column]').first().waitFor();
    assert.deepEqual(
      await builder()
        .locator('[data-testid=tb-column-name]')
        .evaluateAll((els) => els.map((e) => e.value)),
      ['order_no', 'region', 'total'],
    );
    await builder().locator('[data-testid=tb-add-column]').click();
    await setColumn(3, { name: 'extra_note', type: 'TEXT' });
    await builder().locator('[data-testid=tb-add-index]').click();
    const index = builder().locator('[data-testid=tb-index]').last();
    await index.locator('[data-testid=tb-index-name]').fill('orders_region_idx');
    await index.locator('[data-testid=tb-index-column]', { hasText: /^region$/ }).click();
    assert.equal(await applied(), 'Table "orders" altered successfully dismiss');
    assert.equal(await columnsOf('sales'), 'order_no,region,total,extra_note');
    assert.equal(
      await scalar(
        id,
        db,
        "SELECT schemaname FROM pg_indexes WHERE indexname = 'orders_region_idx'",
      ),
      'sales',
    );
    assert.deepEqual(await publicNow(), publicBefore);
    await page.screenshot({ path: screenshotPath('tables-postgres-builder.png') });

    await sql(id, db, 'CREATE TABLE public.parent (id integer PRIMARY KEY)');
    await builderRound('postgresql', id, db);
    await page.evaluate(async (i) => {
      const s = window.__ostrel.stores;
      s.tabStore.closeAllForConnection(i);
      await s.connectionStore.disconnect(i);
    }, id);
  } finally {
    await sql(admin, 'postgres', `DROP DATABASE ${db} WITH (FORCE)`);
  }
  assert.deepEqual(pageErrors, []);
});
