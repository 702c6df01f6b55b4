// The page's share of the export benchmark (started by bench/export.py):
// runs SELECT * FROM bench_rows on a SQLite file in the query tab of headless
// Chromium against ostrel-serve (OSTREL_BUILD_DIR), then exports the result
// as CSV and as JSON through the "Export" menu, each `repeat` times. Prints
// one JSON line: the times, the file sizes, ostrel-serve's peak memory and
// the checks of the files (lines, objects).
//   node bench/export_page.mjs FILE ROWS REPEAT
import {
  mkdtempSync,
  writeFileSync,
  readFileSync,
  statSync,
  rmSync,
  createReadStream,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startServe, launchBrowser, pageReady } from '../tests/e2e/harness.mjs';

const [file, rowsText, repeatText] = process.argv.slice(2);
const rows = Number(rowsText);
const repeat = Math.max(1, Number(repeatText) || 1);

const peakKiB = (pid) =>
  Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

// Lines of a file, and how many of them open a row object of the JSON export.
async function countLines(path) {
  let lines = 0;
  let objects = 0;
  const rl = createInterface({ input: createReadStream(path), crlfDelay: Infinity });
  for await (const line of rl) {
    lines++;
    if (line === '  {') objects++;
  }
  return { lines, objects };
}

const work = mkdtempSync(join(tmpdir(), 'ostrel-bench-page-'));
const answer = join(work, 'answer');
const serve = await startServe({ OSTREL_SERVE_DIALOG_ANSWER: answer });
// Also when this script dies on an error it does not catch.
process.on('exit', () => {
  try {
    process.kill(serve.pid);
  } catch {
    // already gone
  }
});
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(600000);
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await page.evaluate(async (filePath) => {
    await window.__ostrel.api.SetSetting('language', 'en');
    await window.__ostrel.stores.connectionStore.save({ name: 'bench', type: 'sqlite', filePath });
  }, file);
  await page.reload();
  await pageReady(page, '[data-testid=connection-list]');
  const row = page.locator('[data-testid=connection-row]', { hasText: 'bench' });
  await row.click();
  await page.locator('[data-testid=connection-row][data-connected=true]').waitFor();
  await row.locator('button[title="New query"]').click();
  const qt = page.locator('[data-testid=query-tab]');
  await qt.waitFor();
  await qt.locator('.cm-content').click();
  await page.keyboard.insertText(`SELECT * FROM bench_rows ORDER BY id LIMIT ${rows}`);
  const queryStart = Date.now();
  await qt.locator('.cm-content').press('Control+Enter');
  await qt.locator('[data-testid=qt-status]', { hasText: `${rows} rows` }).waitFor();
  const querySeconds = (Date.now() - queryStart) / 1000;
  const peakBeforeKiB = peakKiB(serve.pid);

  // Notes when the page sends the SaveFileAs call and when its answer comes.
  // The body goes as a Blob of the same bytes: Chromium copies a text body
  // into the DevTools protocol's request event, and a body of a few hundred
  // megabytes makes that message too long for Playwright to read.
  await page.evaluate(() => {
    const original = window.fetch;
    window.fetch = (url, init) => {
      if (!String(url).endsWith('/rpc/SaveFileAs')) return original(url, init);
      window.__saveSent = performance.now();
      const sent = original(url, { ...init, body: new Blob([init.body]) });
      return sent.then((r) => ((window.__saveDone = performance.now()), r));
    };
  });

  const out = { querySeconds, peakBeforeKiB };
  for (const [format, item] of [
    ['csv', 'CSV'],
    ['json', 'JSON'],
  ]) {
    const target = join(work, `bench.${format}`);
    writeFileSync(answer, target + '\n');
    const runs = [];
    for (let i = 0; i < repeat; i++) {
      rmSync(target, { force: true });
      await qt.locator('[data-testid=qt-export]').click();
      const clicked = await page.evaluate(() => performance.now());
      await page
        .locator('[data-testid=context-menu]')
        .getByRole('menuitem', { name: item })
        .click();
      await page.waitForFunction(
        () =>
          window.__saveDone > window.__saveSent &&
          document.querySelector('[data-testid=qt-export]').textContent === 'Export',
        null,
        { polling: 20 },
      );
      const t = await page.evaluate(() => [window.__saveSent, window.__saveDone]);
      runs.push({
        wall: (t[1] - clicked) / 1000,
        build: (t[0] - clicked) / 1000,
        save: (t[1] - t[0]) / 1000,
      });
      await page.evaluate(() => (window.__saveSent = window.__saveDone = 0));
    }
    const walls = runs.map((r) => r.wall).sort((a, b) => a - b);
    const mid = runs.find((r) => r.wall === walls[Math.floor(walls.length / 2)]);
    const { lines, objects } = await countLines(target);
    const check =
      format === 'csv'
        ? `${lines} lines` + (lines === rows + 1 ? '' : ' (WRONG)')
        : `${objects} objects` + (objects === rows ? '' : ' (WRONG)');
    out[format] = {
      ...mid,
      walls: runs.map((r) => r.wall),
      bytes: statSync(target).size,
      peakKiB: peakKiB(serve.pid),
      check,
    };
    rmSync(target, { force: true });
  }
  console.log(JSON.stringify(out));
} finally {
  await browser.close();
  await serve.stop();
  rmSync(work, { recursive: true, force: true });
}
