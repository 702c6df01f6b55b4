// A 100,000-row PostgreSQL query in the query tab, in headless Chromium
// against ostrel-serve: "Running query…" until the whole answer is in, then
// the grid, whose cells for a sample of rows are those `psql -At` prints for
// the same query (tests/support/answer_cells.mjs: every kind of cell the
// grid shows).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServe, launchBrowser, screenshotPath, callOp, pageReady } from './harness.mjs';
import {
  fill,
  drop,
  psqlRows,
  differences,
  connection,
  QUERY,
  ROWS,
  SAMPLE,
} from '../support/answer_cells.mjs';

const database = `answer_cells_${process.pid}`;
let serve;
let browser;
let page;
const pageErrors = [];

before(async () => {
  fill(database);
  serve = await startServe();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(60000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await callOp(page, 'SetSetting', 'language', 'en');
  await page.reload();
  await pageReady(page, '[data-testid=connection-list]');
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  drop(database);
});

// The texts of grid row r's cells, in column order: the grid is scrolled
// until the row is drawn.
const gridRow = (r) =>
  page.evaluate(async (row) => {
    const tab = document.querySelector('[data-testid=query-tab]');
    const scroller = [...tab.querySelectorAll('.grid *')]
      .filter((e) => e.scrollHeight > e.clientHeight + 100)
      .sort((a, b) => b.scrollHeight - a.scrollHeight)[0];
    const height = tab.querySelector('.grid tr[data-row]').getBoundingClientRect().height;
    scroller.scrollTop = Math.max(0, row * height - scroller.clientHeight / 2);
    for (let i = 0; i < 60; i++) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      const tr = tab.querySelector(`.grid tr[data-row="${row}"]`);
      if (tr) {
        return [...tr.querySelectorAll('td[data-ci]')]
          .sort((a, b) => a.dataset.ci - b.dataset.ci)
          .map((td) => td.textContent);
      }
    }
    return null;
  }, r);

test('a 100,000-row PostgreSQL answer: running until whole, then the grid shows what psql -At prints', async () => {
  const id = await page.evaluate(async (record) => {
    const store = window.__ostrel.stores.connectionStore;
    const saved = await store.save(record);
    await store.connect(saved);
    return saved;
  }, connection(database));
  await page.evaluate(
    ([connectionID, db, query]) =>
      window.__ostrel.stores.tabStore.open({
        type: 'query',
        title: 'Query',
        connectionID,
        database: db,
        query,
      }),
    [id, database, QUERY],
  );
  const tab = page.locator('[data-testid=query-tab]');
  await tab.locator('[data-testid=qt-run]:not([disabled])').waitFor();
  // Notes whether "Running query…" was shown, and what the status said the
  // first time a cell of the grid was.
  await page.evaluate(() => {
    const seen = (window.__seen = { running: false, statusAtGrid: null });
    const tab = document.querySelector('[data-testid=query-tab]');
    new MutationObserver(() => {
      if (tab.querySelector('[data-testid=qt-running]')) seen.running = true;
      if (seen.statusAtGrid === null && tab.querySelector('.grid [data-testid=grid-cell]')) {
        const s = tab.querySelector('[data-testid=qt-status]');
        seen.statusAtGrid = s ? s.textContent.trim() : '';
      }
    }).observe(tab, { subtree: true, childList: true, characterData: true });
  });
  await tab.locator('[data-testid=qt-run]').click();
  await page.waitForFunction(
    (n) => {
      const s = document.querySelector('[data-testid=query-tab] [data-testid=qt-status]');
      return s && s.textContent.trim().startsWith(`${n} rows`);
    },
    ROWS,
    { timeout: 120000 },
  );
  const seen = await page.evaluate(() => window.__seen);
  assert.equal(seen.running, true, '"Running query…" is shown while the answer comes');
  assert.match(
    seen.statusAtGrid || '',
    new RegExp(`^${ROWS} rows`),
    'the grid comes with the whole answer',
  );
  await page.screenshot({ path: screenshotPath('answer-cells-top.png') });

  const rows = psqlRows(database);
  assert.equal(rows.length, ROWS);
  const bad = [];
  for (const r of SAMPLE) {
    const cells = await gridRow(r);
    if (!cells) bad.push(`row ${r} is not drawn`);
    else bad.push(...differences(r, cells, rows[r]));
  }
  await page.screenshot({ path: screenshotPath('answer-cells-end.png') });
  assert.deepEqual(bad, []);
  assert.deepEqual(pageErrors, []);
});
