// The page's share of bench/speed.py: in headless Chromium against a fresh
// ostrel-serve (OSTREL_BUILD_DIR), the query tab runs the query on the
// PostgreSQL connection given, timed from Ctrl+Enter until the grid shows
// its first screenful (the status says the rows are all there and the grid
// shows row 1); then "Export" → "CSV" and → "JSON" run `repeat` times each,
// timed from the menu click until the SaveFileAs call has answered, with
// ostrel-serve's peak memory of each export alone (its high-water mark is
// reset before each). Meanwhile the renderer main thread's busy time (the
// DevTools protocol's TaskDuration) from the key press until the grid is
// shown, and the page's longest stall (the greatest lateness of a 5 ms
// timer; and the longest of the long tasks Chromium reports). The answer's
// bytes are counted from ostrel-serve's own replies to the same call, read
// here: as JSON (what any other caller gets) and as the column blocks the
// page asks for. Prints one JSON line.
//   node bench/speed_page.mjs SPEC_JSON   (connection, query, rows, repeat, folder, first)
import { writeFileSync, readFileSync, statSync, rmSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startServe, launchBrowser, pageReady } from '../tests/e2e/harness.mjs';

const spec = JSON.parse(process.argv[2]);
const { connection, query, rows, folder } = spec;
// The text of a cell of the result's first row that tells it is shown (the
// name column of bench_rows); a cell's whole text, as the row's text runs
// its cells together.
const first = spec.first || 'customer 1';
const repeat = Math.max(1, Number(spec.repeat) || 1);

const status = (pid, field) => {
  try {
    return Number(
      new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1],
    );
  } catch {
    return 0;
  }
};
// Resets a process's high-water mark of resident memory to what it holds now.
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, '5');
const descendants = (pid) => {
  const out = [];
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const task of tasks) {
    let children = '';
    try {
      children = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8');
    } catch {
      continue;
    }
    for (const c of children.split(/\s+/).filter(Boolean)) out.push(Number(c), ...descendants(c));
  }
  return out;
};

const answer = join(folder, 'answer');
const serve = await startServe({ OSTREL_SERVE_DIALOG_ANSWER: answer });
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
  const connectionId = await page.evaluate(async (config) => {
    await window.__ostrel.api.SetSetting('language', 'en');
    return window.__ostrel.stores.connectionStore.save(config);
  }, connection);
  await page.reload();
  await pageReady(page, '[data-testid=connection-list]');
  const row = page.locator('[data-testid=connection-row]', { hasText: connection.name });
  await row.click();
  await page.locator('[data-testid=connection-row][data-connected=true]').waitFor();
  await row.locator('button[title="New query"]').click();
  const qt = page.locator('[data-testid=query-tab]');
  await qt.waitFor();
  await qt.locator('.cm-content').click();
  await page.keyboard.insertText(query);
  await page.waitForTimeout(1500);
  const web = () =>
    Math.max(
      0,
      ...descendants(process.pid)
        .filter((p) => p !== serve.pid)
        .map((p) => status(p, 'VmRSS')),
    );
  const webIdle = web();
  // The JavaScript heap held by the kept result: used heap and array
  // buffers after a full collection, before the query and once it is shown,
  // beside the bytes of the answer's body.
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const u = await cdp.send('Runtime.getHeapUsage');
    return u.usedSize + (u.backingStorageSize || 0);
  };
  const heapBefore = await heap();
  await cdp.send('Performance.enable');
  const taskSeconds = async () =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  console.error(`speed_page: query sent (heap before ${heapBefore} bytes)`);
  const start = await page.evaluate(() => {
    const probe = (window.__probe = { late: 0, long: 0, timer: 0 });
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) probe.long = Math.max(probe.long, e.duration);
    }).observe({ type: 'longtask' });
    let due = performance.now() + 5;
    const tick = () => {
      const now = performance.now();
      probe.late = Math.max(probe.late, now - due);
      due = now + 5;
      probe.timer = setTimeout(tick, 5);
    };
    probe.timer = setTimeout(tick, 5);
    return performance.now();
  });
  const busyBefore = await taskSeconds();
  await qt.locator('.cm-content').press('Control+Enter');
  const shown = await page
    .waitForFunction(
      ([n, first]) => {
        const tab = document.querySelector('[data-testid=query-tab]');
        const s = tab && tab.querySelector('[data-testid=qt-status]');
        const grid = tab && tab.querySelector('.grid');
        const ok =
          s &&
          s.textContent.trim().startsWith(`${n} rows`) &&
          grid &&
          [...grid.querySelectorAll('[data-testid=grid-cell]')].some(
            (cell) => cell.textContent === first,
          );
        return ok ? performance.now() : false;
      },
      [rows, first],
      { timeout: 600000, polling: 10 },
    )
    .then((h) => h.jsonValue());
  const busyAfter = await taskSeconds();
  const probe = await page.evaluate(() => {
    clearTimeout(window.__probe.timer);
    return window.__probe;
  });
  const out = {
    firstScreen: (shown - start) / 1000,
    mainBusy: busyAfter - busyBefore,
    longest: probe.late / 1000,
    longTask: probe.long / 1000,
    webIdleKiB: webIdle,
    webPeakKiB: Math.max(
      0,
      ...descendants(process.pid)
        .filter((p) => p !== serve.pid)
        .map((p) => status(p, 'VmHWM')),
    ),
    servePeakQueryKiB: status(serve.pid, 'VmHWM'),
  };
  console.error(`speed_page: first screenful after ${out.firstScreen} s`);
  out.keptBytes = (await heap()) - heapBefore;
  // The answer's bytes as ostrel-serve sends them to any caller (JSON) and
  // to the page (column blocks), counted as they are read.
  const answerBytes = async (columns) => {
    const response = await fetch(`${serve.origin}/rpc/ExecuteQuery`, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        'X-Ostrel-Token': serve.token,
        ...(columns ? { 'X-Ostrel-Columns': '1' } : {}),
      },
      body: JSON.stringify([connectionId, connection.database || '', query, rows]),
    });
    if (!response.ok) throw new Error(`ExecuteQuery: ${response.status} ${await response.text()}`);
    let bytes = 0;
    for await (const piece of response.body) bytes += piece.byteLength;
    return bytes;
  };
  out.answerBytes = await answerBytes(false);
  out.columnBytes = await answerBytes(true);
  await page.evaluate(() => {
    const original = window.fetch;
    window.fetch = (url, init) => {
      if (!String(url).endsWith('/rpc/SaveFileAs')) return original(url, init);
      window.__saveSent = performance.now();
      return original(url, init).then((r) => ((window.__saveDone = performance.now()), r));
    };
  });
  for (const [format, item] of [
    ['csv', 'CSV'],
    ['json', 'JSON'],
  ]) {
    console.error(`speed_page: export ${format}`);
    const target = join(folder, `speed.${format}`);
    writeFileSync(answer, target + '\n');
    const runs = [];
    for (let i = 0; i < repeat; i++) {
      rmSync(target, { force: true });
      resetPeak(serve.pid);
      const before = status(serve.pid, 'VmRSS');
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
        servePeakKiB: status(serve.pid, 'VmHWM'),
        serveRssBeforeKiB: before,
      });
      await page.evaluate(() => (window.__saveSent = window.__saveDone = 0));
    }
    const walls = runs.map((r) => r.wall).sort((a, b) => a - b);
    out[format] = {
      wall: walls[Math.floor(walls.length / 2)],
      walls: runs.map((r) => r.wall),
      build: runs.map((r) => r.build).sort((a, b) => a - b)[Math.floor(runs.length / 2)],
      servePeakKiB: Math.max(...runs.map((r) => r.servePeakKiB)),
      serveRssBeforeKiB: Math.max(...runs.map((r) => r.serveRssBeforeKiB)),
      bytes: statSync(target).size,
      file: target,
    };
  }
  // The same query nine times more in the same tab: the tab keeps the
  // newest five results and lets the older go, so the page's heap settles at
  // about five kept results; closing the tab gives it all back.
  const runs = [];
  for (let i = 0; i < 9; i++) {
    await qt.locator('.cm-content').press('Control+Enter');
    await qt.locator('[data-testid=qt-running]').waitFor();
    await qt.locator('[data-testid=qt-running]').waitFor({ state: 'detached' });
    await page.waitForFunction(
      (n) => {
        const s = document.querySelector('[data-testid=query-tab] [data-testid=qt-status]');
        return s && s.textContent.trim().startsWith(`${n} rows`);
      },
      rows,
      { polling: 50 },
    );
    runs.push((await heap()) - heapBefore);
  }
  out.tenRunsKeptBytes = runs;
  await page.evaluate(() => window.__ostrel.stores.tabStore.closeAll());
  await page.waitForTimeout(1000);
  out.afterCloseBytes = (await heap()) - heapBefore;
  out.webPeakAfterKiB = Math.max(
    0,
    ...descendants(process.pid)
      .filter((p) => p !== serve.pid)
      .map((p) => status(p, 'VmHWM')),
  );
  console.log(JSON.stringify(out));
} finally {
  await browser.close();
  await serve.stop();
}
