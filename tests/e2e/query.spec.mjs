// The query tab in headless Chromium against ostrel-serve, on a copy of the
// Chinook SQLite file: type and run with Ctrl+Enter, cancel a long query,
// result tabs with pinning, the grid's filter, editing a cell of one table
// and the read-only results, history and saved queries, the visual builder,
// and a 1,000,000-row result (its timings are printed, not asserted).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, copyFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startServe,
  launchBrowser,
  screenshotPath,
  chinookSqlite,
  callOp,
  pageReady,
  connectSqlite,
} from './harness.mjs';

let serve;
let browser;
let page;
let work;
let connectionId;
const pageErrors = [];

const call = (name, ...args) => callOp(page, name, ...args);
const qt = () => page.locator('[data-testid=query-tab]');
const status = () => qt().locator('[data-testid=qt-status]');
const grid = () => qt().locator('.grid');
const resultTabs = () => qt().locator('[data-testid=result-tab]');
const STATUS =
  /^(\d+) rows \| (\d+) affected \| (\d+ms|\d+\.\d\ds)( \| Table: (\S+)( ✓ Editable)?)? \| \d\d:\d\d:\d\d$/;

const ready = () => pageReady(page, '[data-testid=connection-list]');

// Replaces the editor's text (CodeMirror's content element takes the keys).
async function setQuery(text) {
  const content = qt().locator('.cm-content');
  await content.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}

async function editorText() {
  return qt()
    .locator('.cm-content')
    .evaluate((el) => (el.tagName === 'TEXTAREA' ? el.value : el.innerText));
}

async function statusText() {
  return ((await status().textContent()) || '').replace(/\s+/g, ' ').trim();
}

// Runs the editor's text with Ctrl+Enter and waits for the run to end.
async function runWithKeys(text) {
  if (text !== undefined) await setQuery(text);
  const before = await resultTabs().count();
  const lastId = before ? await resultTabs().last().getAttribute('data-id') : '';
  await qt().locator('.cm-content').press('Control+Enter');
  await page.waitForFunction(
    ([id]) => {
      const tab = document.querySelector('[data-testid=query-tab]');
      if (
        !tab ||
        tab.querySelector('[data-testid=qt-cancel]') ||
        tab.querySelector('[data-testid=qt-running]')
      )
        return false;
      if (tab.querySelector('[data-testid=qt-error]')) return true;
      const tabs = tab.querySelectorAll('[data-testid=result-tab]');
      return tabs.length > 0 && tabs[tabs.length - 1].dataset.id !== id;
    },
    [lastId],
    { timeout: 60000 },
  );
}

async function errorShown() {
  const e = qt().locator('[data-testid=qt-error]');
  return (await e.count()) ? e.textContent() : '';
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-query-e2e-'));
  const db = join(work, 'chinook.sqlite');
  copyFileSync(chinookSqlite, db);
  serve = await startServe();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(15000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(serve.url);
  await ready();
  await call('SetSetting', 'language', 'en');
  connectionId = await connectSqlite(page, db, { connect: false });
  await page.reload();
  await ready();
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('a query tab from the connection list: choose the database, type, run with Ctrl+Enter', async () => {
  const row = page.locator('[data-testid=connection-row]', { hasText: 'Chinook' });
  await row.click(); // connects; the row then offers a new query tab
  await page.locator('[data-testid=connection-row][data-connected=true]').waitFor();
  await row.locator('button[title="New query"]').click();
  await qt().waitFor();
  assert.equal(
    await qt().locator('[data-testid=qt-no-result]').textContent(),
    'Run a query to see results',
  );
  const dbSelect = qt().locator('[data-testid=qt-database]');
  await page.waitForFunction(
    () => document.querySelectorAll('[data-testid=qt-database] option').length > 1,
  );
  assert.equal(
    await qt().locator('[data-testid=qt-database] option').first().textContent(),
    '— database —',
  );
  assert.equal(await qt().locator('[data-testid=qt-connection]').inputValue(), connectionId);
  assert.equal(await qt().locator('[data-testid=qt-run]').isDisabled(), true); // no text, no database
  await dbSelect.selectOption('Chinook');
  assert.equal(await qt().locator('[data-testid=qt-limit]').inputValue(), '100');

  await qt().locator('.cm-content').click();
  await page.keyboard.type('SELECT TrackId, Name FROM Track WHERE TrackId <= 20');
  assert.equal(await qt().locator('[data-testid=qt-run]').isDisabled(), false);
  await runWithKeys();
  assert.equal(await errorShown(), '');
  const line = await statusText();
  const m = STATUS.exec(line);
  assert.ok(m, line);
  assert.equal(m[1], '20');
  assert.equal(m[2], '0');
  assert.equal(m[5], 'Track');
  assert.equal(m[6], ' ✓ Editable');
  await grid().getByText('For Those About To Rock (We Salute You)').first().waitFor();
  assert.match(await resultTabs().first().textContent(), /Track\s*20/);
  assert.equal(await resultTabs().first().locator('button[title="Pin result"]').count(), 1);
  await page.screenshot({ path: screenshotPath('query-run.png') });

  // Without a limit of its own the row limit applies; with one, the text's.
  await runWithKeys('SELECT * FROM Track');
  assert.match(await statusText(), /^100 rows \|/);
  await runWithKeys('SELECT * FROM Track LIMIT 7');
  assert.match(await statusText(), /^7 rows \|/);
  // A failing statement shows the back end's words and adds no result tab.
  const count = await resultTabs().count();
  await runWithKeys('SELECT * FROM NoSuchTable');
  assert.match(await errorShown(), /no such table/i);
  assert.equal(await resultTabs().count(), count);
});

test('a long query is cancelled and running ends', async () => {
  await setQuery(
    'WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 200000000) SELECT count(*) FROM c',
  );
  const started = Date.now();
  await qt().locator('[data-testid=qt-run]').click();
  await qt().locator('[data-testid=qt-cancel]').waitFor();
  await qt().locator('[data-testid=qt-running]').waitFor();
  assert.equal(
    (await qt().locator('[data-testid=qt-running]').textContent()).trim(),
    'Running query…',
  );
  await page.waitForTimeout(800);
  await page.screenshot({ path: screenshotPath('query-running.png') });
  await qt().locator('[data-testid=qt-cancel]').click();
  await qt().locator('[data-testid=qt-run]').waitFor({ timeout: 20000 });
  const took = Date.now() - started;
  const error = await errorShown();
  console.log(
    `cancel: the run ended ${took} ms after it started; error text: ${JSON.stringify(error)}`,
  );
  assert.match(error, /interrupt|cancel/i);
  await page.screenshot({ path: screenshotPath('query-cancelled.png') });
});

test('three statements give three result tabs; a pinned one stays while newer ones push the oldest out', async () => {
  while (await resultTabs().count())
    await resultTabs().first().locator('[data-testid=result-close]').click();
  assert.equal(await qt().locator('[data-testid=qt-no-result]').count(), 1);
  for (const t of ['Artist', 'Album', 'Genre']) await runWithKeys(`SELECT * FROM ${t}`);
  const names = () => resultTabs().locator('.rname').allTextContents();
  assert.deepEqual(await names(), ['Artist', 'Album', 'Genre']);
  assert.equal(
    await resultTabs()
      .last()
      .getAttribute('class')
      .then((c) => c.includes('active')),
    true,
  );
  await resultTabs().first().locator('button[title="Pin result"]').click();
  assert.equal(await resultTabs().first().getAttribute('data-pinned'), 'true');
  assert.equal(await resultTabs().first().locator('button[title="Unpin"]').count(), 1);
  for (const t of ['MediaType', 'Playlist', 'Employee', 'Customer'])
    await runWithKeys(`SELECT * FROM ${t}`);
  assert.deepEqual(await names(), [
    'Artist',
    'Genre',
    'MediaType',
    'Playlist',
    'Employee',
    'Customer',
  ]);
  assert.equal(await resultTabs().first().getAttribute('data-pinned'), 'true');
  assert.equal(await resultTabs().first().locator('.pinmark').count(), 1);
  // The pinned result shows its own rows.
  await resultTabs().first().locator('.rlabel').click();
  await grid().getByText('AC/DC').first().waitFor();
  assert.match(await statusText(), /^100 rows \| 0 affected \| .* \| Table: Artist ✓ Editable \|/);
  // Duplicate appends an unpinned copy and shows it; closing it shows the one now at its place (the last).
  await resultTabs().first().locator('[data-testid=result-duplicate]').click();
  assert.deepEqual(await names(), [
    'Artist',
    'MediaType',
    'Playlist',
    'Employee',
    'Customer',
    'Artist',
  ]);
  assert.equal(await resultTabs().last().getAttribute('data-pinned'), 'false');
  await resultTabs().last().locator('[data-testid=result-close]').click();
  assert.equal(
    await resultTabs()
      .last()
      .evaluate((e) => e.classList.contains('active')),
    true,
  );
  await page.screenshot({ path: screenshotPath('query-result-tabs.png') });
});

test('the filter box narrows the grid and its clear button brings every row back', async () => {
  await runWithKeys('SELECT * FROM Genre');
  await grid().getByText('Jazz', { exact: true }).waitFor();
  await qt().locator('[data-testid=qt-filter]').fill('rock');
  await grid().getByText('Jazz', { exact: true }).waitFor({ state: 'detached' });
  await grid().getByText('Rock And Roll', { exact: true }).waitFor();
  await page.screenshot({ path: screenshotPath('query-filter.png') });
  await qt().locator('button[title="Clear filter"]').click();
  assert.equal(await qt().locator('[data-testid=qt-filter]').inputValue(), '');
  await grid().getByText('Jazz', { exact: true }).waitFor();
});

// The text box the grid opened for editing that holds the given value.
async function editorBoxWith(value) {
  const boxes = grid().locator('input');
  const n = await boxes.count();
  for (let i = 0; i < n; i++) if ((await boxes.nth(i).inputValue()) === value) return boxes.nth(i);
  return null;
}

test('one cell of SELECT * FROM Track is edited, saved through UpdateRow and read back', async () => {
  await runWithKeys('SELECT * FROM Track');
  assert.match(await statusText(), /Table: Track ✓ Editable/);
  const old = 'For Those About To Rock (We Salute You)';
  const edited = 'Edited from the query tab';
  const cell = grid().getByText(old, { exact: true }).first();
  await cell.dblclick();
  let box = null;
  for (let i = 0; i < 20 && !box; i++) {
    box = await editorBoxWith(old);
    if (!box) await page.waitForTimeout(100);
  }
  assert.ok(box, 'double-click opened the row for editing');
  await box.fill(edited);
  await page.screenshot({ path: screenshotPath('query-edit.png') });
  await box.press('Enter');
  await grid().getByText(edited, { exact: true }).first().waitFor();
  // Re-read: a new run shows the stored value, and so does a second query.
  await runWithKeys('SELECT * FROM Track');
  await grid().getByText(edited, { exact: true }).first().waitFor();
  const back = await call(
    'ExecuteQuery',
    connectionId,
    'Chinook',
    'SELECT Name FROM Track WHERE TrackId = 1',
    0,
  );
  assert.deepEqual(back.rows, [[edited]]);
  await runWithKeys('SELECT Name FROM Track WHERE TrackId = 1');
  await grid().getByText(edited, { exact: true }).waitFor();
});

test('Set NULL in an edited cell, then Enter, saves the row', async () => {
  await runWithKeys('SELECT TrackId, Name, Composer FROM Track WHERE TrackId <= 3');
  assert.match(await statusText(), /Table: Track ✓ Editable/);
  const composer = 'Angus Young, Malcolm Young, Brian Johnson';
  await grid().getByText(composer, { exact: true }).first().dblclick();
  const row = grid().locator('[data-testid=grid-row]', {
    has: page.locator('[data-testid=grid-edit-input]'),
  });
  await row.waitFor();
  const cell = row.locator('[data-testid=grid-cell]').nth(2);
  await cell.getByTitle('Set NULL').click();
  assert.equal(
    await cell.locator('[data-testid=grid-edit-input]').getAttribute('placeholder'),
    'NULL',
  );
  await page.keyboard.press('Enter');
  await grid().locator('[data-testid=grid-edit-input]').first().waitFor({ state: 'detached' });
  const back = await call(
    'ExecuteQuery',
    connectionId,
    'Chinook',
    'SELECT Composer FROM Track WHERE TrackId = 1',
    0,
  );
  assert.deepEqual(back.rows, [[null]]);
  assert.equal(await grid().locator('[data-testid=grid-row]').first().locator('.null').count(), 1);
});

test('a computed column of a result stays read-only while its row is edited', async () => {
  for (const statement of [
    'CREATE TABLE gadgets (id INTEGER PRIMARY KEY, price REAL, ' +
      'taxed REAL GENERATED ALWAYS AS (price * 2) VIRTUAL)',
    'INSERT INTO gadgets (id, price) VALUES (1, 10.5)',
  ]) {
    const r = await call('ExecuteQuery', connectionId, 'Chinook', statement, 0);
    assert.equal(r.error || '', '', statement);
  }
  await runWithKeys('SELECT * FROM gadgets');
  assert.match(await statusText(), /Table: gadgets ✓ Editable/);
  await grid().getByText('10.5', { exact: true }).first().dblclick();
  const row = grid().locator('[data-testid=grid-row]', {
    has: page.locator('[data-testid=grid-edit-input]'),
  });
  await row.waitFor();
  const taxed = row.locator('[data-testid=grid-cell][data-column=taxed]');
  assert.equal(await taxed.locator('[data-testid=grid-edit-input]').getAttribute('readonly'), '');
  assert.equal(await taxed.locator('[data-testid=grid-edit-input]').inputValue(), '21');
  assert.equal(await taxed.getByTitle('Set NULL').count(), 0);
  await page.screenshot({ path: screenshotPath('query-computed-read-only.png') });
  // The box stays inside its column.
  const [box, column] = await taxed.evaluate((td) => [
    td.querySelector('input').getBoundingClientRect().right,
    td.getBoundingClientRect().right,
  ]);
  assert.ok(box <= column, `the read-only box ends at ${box}, its column at ${column}`);
  await row
    .locator('[data-testid=grid-cell][data-column=price] [data-testid=grid-edit-input]')
    .fill('12');
  await page.keyboard.press('Enter');
  await grid().locator('[data-testid=grid-edit-input]').first().waitFor({ state: 'detached' });
  const back = await call(
    'ExecuteQuery',
    connectionId,
    'Chinook',
    'SELECT price, taxed FROM gadgets',
    0,
  );
  assert.deepEqual(back.rows, [[12, 24]]);
});

test("a result column's header keeps its name and cuts the type first", async () => {
  const made = await call(
    'ExecuteQuery',
    connectionId,
    'Chinook',
    'CREATE TABLE trips (trip_length UNSIGNED BIG INT, note TEXT)',
    0,
  );
  assert.equal(made.error || '', '');
  await call('ExecuteQuery', connectionId, 'Chinook', "INSERT INTO trips VALUES (12, 'a')", 0);
  await runWithKeys('SELECT * FROM trips');
  const header = grid().locator('[data-testid=grid-header]').first();
  assert.match(await header.textContent(), /trip_length\s*UNSIGNED BIG INT/);
  const cut = (selector) =>
    header.locator(selector).evaluate((e) => e.scrollWidth > e.clientWidth + 0.5);
  assert.equal(await cut('.name'), false, 'the name is shown whole');
  assert.equal(await cut('.type'), true, 'the type is cut');
  await page.screenshot({ path: screenshotPath('query-header-cut.png') });
});

async function assertReadOnly(cellText, notice) {
  const before = await grid().locator('input').count();
  await grid().getByText(cellText, { exact: true }).first().dblclick();
  await page.waitForTimeout(300);
  assert.equal(await grid().locator('input').count(), before, 'no editing box opened');
  assert.match(await grid().textContent(), notice);
}

test('a JOIN result and a result without the key are read-only and say so', async () => {
  await runWithKeys(
    'SELECT Album.Title, Artist.Name FROM Album JOIN Artist ON Album.ArtistId = Artist.ArtistId',
  );
  assert.doesNotMatch(await statusText(), /Table:|Editable/);
  assert.match(await resultTabs().last().textContent(), /Result/);
  await assertReadOnly('AC/DC', /Read-only: the result joins tables/);
  await page.screenshot({ path: screenshotPath('query-join-readonly.png') });

  await runWithKeys('SELECT Name FROM Track');
  const line = await statusText();
  assert.match(line, /Table: Track/);
  assert.doesNotMatch(line, /Editable/);
  await assertReadOnly('Balls to the Wall', /read.?only|key/i);
  await page.screenshot({ path: screenshotPath('query-nokey-readonly.png') });
});

test('history and saved queries', async () => {
  await qt().locator('[data-testid=qt-panel-history]').click();
  const entries = qt().locator('[data-testid=history-entry]');
  await entries.first().waitFor();
  assert.ok((await entries.count()) >= 10);
  assert.match(await entries.first().textContent(), /SELECT Name FROM Track/);
  assert.ok((await entries.first().locator('.sql-keyword').count()) > 0, 'the query is coloured');
  assert.match(
    await entries.first().locator('.meta').textContent(),
    /[A-Z][a-z]{2} \d+, \d\d:\d\d\s*\d+(ms|\.\d\ds)/,
  );
  await page.screenshot({ path: screenshotPath('query-history.png') });
  await qt().locator('input[placeholder="Search history…"]').fill('FROM Genre');
  await page.waitForFunction(() => {
    const list = [...document.querySelectorAll('[data-testid=history-entry]')];
    return list.length > 0 && list.every((e) => e.textContent.includes('FROM Genre'));
  });
  await entries.first().click();
  assert.equal(await editorText(), 'SELECT * FROM Genre');
  assert.equal(
    await qt()
      .locator('[data-testid=qt-panel-results]')
      .evaluate((b) => b.classList.contains('active')),
    true,
  );

  // Save the editor's text under a name; it is listed; clicking it puts it back into the editor.
  await setQuery('SELECT Name, Composer FROM Track WHERE Composer IS NOT NULL');
  await qt().locator('[data-testid=qt-save]').click();
  await qt().locator('[data-testid=qt-save-form]').waitFor();
  assert.equal(await qt().locator('[data-testid=qt-save-confirm]').isDisabled(), true);
  await qt().locator('input[placeholder="Query name…"]').fill('Composers');
  await qt().locator('input[placeholder="Query name…"]').press('Enter');
  await qt().locator('[data-testid=qt-save-form]').waitFor({ state: 'detached' });
  const saved = qt().locator('[data-testid=saved-entry]');
  await saved.first().waitFor();
  assert.match(await saved.first().textContent(), /Composers/);
  const stored = await call('GetSavedQueries');
  assert.equal(stored.length, 1);
  assert.match(
    stored[0].id,
    /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
  );
  assert.equal(stored[0].connectionId, undefined);
  await page.screenshot({ path: screenshotPath('query-saved.png') });
  await qt().locator('input[placeholder="Search saved queries…"]').fill('nothing like it');
  assert.equal(
    await qt().locator('[data-testid=qt-saved] .empty').textContent(),
    'No matching saved queries',
  );
  await qt().locator('input[placeholder="Search saved queries…"]').fill('COMPOSER');
  await setQuery('SELECT 1');
  await qt().locator('[data-testid=qt-panel-saved]').click();
  await saved.first().locator('.use').click();
  assert.equal(await editorText(), 'SELECT Name, Composer FROM Track WHERE Composer IS NOT NULL');

  // The menu's requests for a panel are taken by the query tab; delete empties the list.
  await page.evaluate(() => window.__ostrel.emit('menu:history'));
  await qt().locator('[data-testid=qt-history]').waitFor();
  await page.evaluate(() => window.__ostrel.emit('menu:saved-queries'));
  await qt().locator('[data-testid=qt-saved]').waitFor();
  await qt().locator('input[placeholder="Search saved queries…"]').fill('');
  await saved.first().locator('button[title="Delete saved query"]').click();
  await qt()
    .locator('[data-testid=qt-saved] .empty', { hasText: 'No saved queries yet' })
    .waitFor();
  assert.equal(((await call('GetSavedQueries')) || []).length, 0);
});

test('the visual builder joins Artist and Album and its SQL runs from the editor', async () => {
  await setQuery(''); // the builder starts from the editor's text: empty here
  await qt().locator('[data-testid=qt-builder]').click();
  const area = qt().locator('[data-testid=qt-builder-area]');
  await area.waitFor();
  assert.equal(await qt().locator('[data-testid=qt-run]').count(), 0); // the editor's toolbar is hidden
  for (const t of ['Artist', 'Album']) {
    await area.getByRole('button', { name: 'Add Table' }).click();
    const search = area.locator('input[placeholder="Search tables…"]');
    await search.fill(t);
    await area.getByText(t, { exact: true }).first().waitFor();
    await search.press('Enter');
    await search.waitFor({ state: 'detached' });
  }
  await area.getByText(/JOIN/).first().waitFor();
  await page.screenshot({ path: screenshotPath('query-builder.png') });
  await area.locator('button[title="Send to SQL editor"]').click();
  await area.waitFor({ state: 'detached' });
  const sql = await editorText();
  assert.match(sql, /FROM "(Artist|Album)" AS "a[12]"/);
  assert.match(sql, /INNER JOIN "(Artist|Album)" AS "a[12]"/);
  assert.match(
    sql,
    /ON "a2"\."ArtistId" = "a1"\."ArtistId"|ON "a1"\."ArtistId" = "a2"\."ArtistId"/,
  );
  await runWithKeys();
  assert.equal(await errorShown(), '');
  const limit = /LIMIT (\d+)/.exec(sql);
  assert.match(
    await statusText(),
    new RegExp(`^${limit ? Math.min(347, Number(limit[1])) : 347} rows \\|`),
  );
  assert.doesNotMatch(await statusText(), /Table:/);
  await grid()
    .getByText('For Those About To Rock We Salute You', { exact: true })
    .first()
    .waitFor();
  await page.screenshot({ path: screenshotPath('query-builder-run.png') });
});

test('a 1,000,000-row result: time to first rows and scroll frame time (printed)', async () => {
  const text =
    "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000000) SELECT n, 'row ' || n AS label FROM c LIMIT 1000000";
  await setQuery(text);
  const started = Date.now();
  await qt().locator('.cm-content').press('Control+Enter');
  await page.waitForFunction(
    () => {
      const tab = document.querySelector('[data-testid=query-tab]');
      const s = tab && tab.querySelector('[data-testid=qt-status]');
      const ok = !!(
        s &&
        /^1000000 rows/.test(s.textContent.trim()) &&
        tab.querySelector('.grid') &&
        /row 1\b/.test(tab.querySelector('.grid').textContent)
      );
      return ok;
    },
    null,
    { timeout: 240000, polling: 50 },
  );
  const firstRows = Date.now() - started;
  await page.screenshot({ path: screenshotPath('query-million-top.png') });

  // Scrolls the grid's scroller in steps, one per animation frame, and
  // returns the frame intervals.
  const scroll = (to) =>
    page.evaluate(
      async ([target, steps]) => {
        const candidates = [...document.querySelectorAll('[data-testid=query-tab] .grid *')];
        const scroller = candidates
          .filter((e) => e.scrollHeight > e.clientHeight + 100)
          .sort((a, b) => b.scrollHeight - a.scrollHeight)[0];
        if (!scroller) return null;
        const from = scroller.scrollTop;
        const end =
          target === 'end'
            ? scroller.scrollHeight
            : (scroller.scrollHeight - scroller.clientHeight) * target;
        const frames = [];
        let last = performance.now();
        for (let i = 1; i <= steps; i++) {
          scroller.scrollTop = from + ((end - from) * i) / steps;
          await new Promise((r) => requestAnimationFrame(r));
          const now = performance.now();
          frames.push(now - last);
          last = now;
        }
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return { frames, scrollHeight: scroller.scrollHeight };
      },
      [to, 60],
    );

  const stats = (frames) => {
    const sorted = frames.slice().sort((a, b) => a - b);
    const mean = frames.reduce((a, b) => a + b, 0) / frames.length;
    return `mean ${mean.toFixed(1)} ms, median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`;
  };

  const middle = await scroll(0.5);
  assert.ok(middle, 'the grid has a scroller');
  const midRows = await grid().evaluate((g) => (g.textContent.match(/row 5\d{5}\b/g) || []).length);
  assert.ok(midRows > 0, 'rows around the middle are shown');
  await page.screenshot({ path: screenshotPath('query-million-middle.png') });
  const end = await scroll('end');
  await grid().getByText('row 1000000', { exact: true }).waitFor();
  await page.screenshot({ path: screenshotPath('query-million-end.png') });
  const rendered = await grid().evaluate((g) => g.querySelectorAll('tr, [role=row]').length);
  console.log(`1,000,000 rows: first rows shown ${firstRows} ms after the run was asked for`);
  console.log(`1,000,000 rows: scrolling to the middle, 60 frames: ${stats(middle.frames)}`);
  console.log(`1,000,000 rows: scrolling to the end, 60 frames: ${stats(end.frames)}`);
  console.log(
    `1,000,000 rows: ${rendered} rows in the document at the end (scroll height ${end.scrollHeight} px)`,
  );
});

test('a second query tab: choosing the connection names the tab; text and builder mode survive switching tabs', async () => {
  const tabs = page.locator('[data-testid=tabbar-left] [role=tab]');
  await page.evaluate(() =>
    window.__ostrel.stores.tabStore.open({
      type: 'query',
      title: 'Query',
      connectionID: '',
      database: '',
    }),
  );
  await page.waitForFunction(
    () => document.querySelectorAll('[data-testid=tabbar-left] [role=tab]').length === 2,
  );
  assert.equal(await qt().locator('[data-testid=qt-database]').isDisabled(), true);
  await qt().locator('[data-testid=qt-connection]').selectOption(connectionId);
  await page.waitForFunction(
    () => document.querySelectorAll('[data-testid=qt-database] option').length > 1,
  );
  const second = await page.evaluate(() => window.__ostrel.stores.tabStore.state.activeTabId);
  const record = await page.evaluate(
    (id) => window.__ostrel.stores.tabStore.state.tabs.find((t) => t.id === id),
    second,
  );
  assert.equal(record.title, 'Query — Chinook');
  assert.equal(record.connectionID, connectionId);
  assert.equal(record.database, '');
  await setQuery('SELECT 42');
  await qt().locator('[data-testid=qt-builder]').click();
  await qt().locator('[data-testid=qt-builder-area]').waitFor();
  await tabs.first().click();
  await qt().locator('.cm-content').waitFor();
  assert.match(await editorText(), /WITH RECURSIVE/);
  await tabs.nth(1).click();
  await qt().locator('[data-testid=qt-builder-area]').waitFor();
  await qt().locator('[data-testid=qt-builder]').click();
  assert.equal(await editorText(), 'SELECT 42');
  const stored = await page.evaluate(
    (id) => window.__ostrel.stores.tabStore.state.tabs.find((t) => t.id === id).query,
    second,
  );
  assert.equal(stored, 'SELECT 42');
});

test('no page errors', () => {
  assert.deepEqual(pageErrors, []);
});
