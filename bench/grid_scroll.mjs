// The results grid's scrolling on a 1,000,000-row result, beside a reference
// page that scrolls as many plain rows by a CSS transform, in the same
// browser and run. A fresh ostrel-serve (OSTREL_BUILD_DIR, default
// build/release) and headless Chromium: the query tab runs a 1,000,000-row
// query on an empty SQLite file; then, taking turns, the grid and the
// reference are scrolled one step per animation frame, in two patterns:
//   jump    from the top to the end in N frames (every frame a new window of
//           rows), as a dragged scroll bar does;
//   steady  N frames of 280 pixels (ten rows) each, as a fast wheel does.
// Prints, per pattern, the 95th-percentile frame (the time between two
// animation frames) of each and their ratio (target: at most 1.5), with the
// median and the worst frame.
//   node bench/grid_scroll.mjs [--rounds N] [--frames N] [--profile]
// --profile also records a trace of one jump of the grid and prints where
// its main-thread time went (script, style, layout, paint), by event name.
import { mkdtempSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
if (!process.env.OSTREL_BUILD_DIR && existsSync(join(root, 'build/release/src/shell/ostrel-serve')))
  process.env.OSTREL_BUILD_DIR = join(root, 'build/release');
const { startServe, launchBrowser, pageReady, connectSqlite, callOp } =
  await import('../tests/e2e/harness.mjs');

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const ROUNDS = arg('--rounds', 3);
const FRAMES = Math.max(60, arg('--frames', 120));
const PROFILE = process.argv.includes('--profile');
const ROWS = 1000000;
const QUERY = `WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < ${ROWS}) SELECT n, 'row ' || n AS label FROM c LIMIT ${ROWS}`;

// The reference: the same number of rows, 28 pixels each, in a scroll area of
// the grid's size; the rows in view and 40 beyond each edge are a pool of
// plain elements whose text is rewritten, moved by a transform.
const reference = (width, height) => `<!doctype html>
<html><head><style>
  body { margin: 0; font: 13px 'Geist Mono', ui-monospace, monospace; background: #2e3440; color: #d8dee9; }
  #scroll { width: ${width}px; height: ${height}px; overflow: auto; position: relative; }
  #spacer { height: ${ROWS * 28}px; }
  #rows { position: absolute; top: 0; left: 0; will-change: transform; }
  .r { height: 28px; line-height: 27px; display: flex; border-bottom: 1px solid #3b4252; box-sizing: border-box; }
  .r span { width: 150px; padding: 0 8px; box-sizing: border-box; overflow: hidden; white-space: nowrap; }
</style></head><body>
<div id="scroll"><div id="spacer"></div><div id="rows"></div></div>
<script>
  const ROWS = ${ROWS}, H = 28, OVER = 40;
  const data = Array.from({ length: ROWS }, (_, i) => [i + 1, 'row ' + (i + 1)]);
  const scroll = document.getElementById('scroll');
  const box = document.getElementById('rows');
  const pool = [];
  const size = Math.ceil(${height} / H) + 2 * OVER;
  for (let i = 0; i < size; i++) {
    const r = document.createElement('div');
    r.className = 'r';
    r.append(document.createElement('span'), document.createElement('span'));
    box.append(r);
    pool.push(r);
  }
  function draw() {
    const start = Math.max(0, Math.floor(scroll.scrollTop / H) - OVER);
    box.style.transform = 'translateY(' + start * H + 'px)';
    for (let i = 0; i < size; i++) {
      const row = data[start + i];
      const r = pool[i];
      r.style.display = row ? '' : 'none';
      if (row) {
        r.firstChild.textContent = row[0];
        r.lastChild.textContent = row[1];
      }
    }
  }
  scroll.addEventListener('scroll', draw);
  draw();
  window.__ready = true;
</script></body></html>`;

// Scrolls the element found by selector one step per animation frame and
// returns the frame intervals in milliseconds.
const sweep = (page, selector, pattern) =>
  page.evaluate(
    async ([sel, kind, steps]) => {
      const el = document.querySelector(sel);
      el.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const end = el.scrollHeight - el.clientHeight;
      const frames = [];
      let last = performance.now();
      for (let i = 1; i <= steps; i++) {
        el.scrollTop = kind === 'jump' ? (end * i) / steps : i * 280;
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        frames.push(now - last);
        last = now;
      }
      return frames;
    },
    [selector, pattern, FRAMES],
  );

const pct = (list, p) => {
  const s = list.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

const work = mkdtempSync(join(tmpdir(), 'ostrel-grid-bench-'));
const serve = await startServe();
const browser = await launchBrowser();
try {
  const file = join(work, 'empty.sqlite');
  writeFileSync(file, '');
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(120000);
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await callOp(page, 'SetSetting', 'language', 'en');
  const id = await connectSqlite(page, file, { name: 'bench' });
  await page.reload(); // the language is set: no prompt
  await pageReady(page, '[data-testid=connection-list]');
  const databases = await callOp(page, 'GetDatabases', id);
  await page.evaluate(
    ([c, d]) =>
      window.__ostrel.stores.tabStore.open({
        type: 'query',
        title: 'Query',
        connectionID: c,
        database: d,
        query: '',
      }),
    [id, typeof databases[0] === 'string' ? databases[0] : databases[0].name],
  );
  const qt = page.locator('[data-testid=query-tab]');
  await qt.locator('.cm-content').click();
  await page.keyboard.insertText(QUERY);
  const asked = Date.now();
  await qt.locator('.cm-content').press('Control+Enter');
  await page
    .waitForFunction(
      () => {
        if (document.querySelector('[data-testid=qt-error]')) return true;
        const s = document.querySelector('[data-testid=qt-status]');
        const g = document.querySelector('[data-testid=grid-scroll]');
        return (
          s && /^1000000 rows/.test(s.textContent.trim()) && g && /row 1\b/.test(g.textContent)
        );
      },
      null,
      { polling: 50 },
    )
    .catch(async (err) => {
      const shot = join(tmpdir(), 'grid-scroll-failure.png');
      await page.screenshot({ path: shot });
      throw new Error(`the result did not show (screenshot ${shot}): ${err.message}`);
    });
  const shown = Date.now() - asked;
  const failed = await page.$eval('body', () => {
    const e = document.querySelector('[data-testid=qt-error]');
    return e ? e.textContent : '';
  });
  if (failed) throw new Error(`the query failed: ${failed}`);
  const GRID = '[data-testid=query-tab] [data-testid=grid-scroll]';
  const area = await page.$eval(GRID, (e) => [e.clientWidth, e.clientHeight]);

  const ref = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await ref.setContent(reference(area[0], area[1]));
  await ref.waitForFunction(() => window.__ready === true);

  const frames = { grid: { jump: [], steady: [] }, reference: { jump: [], steady: [] } };
  for (let r = 0; r < ROUNDS; r++) {
    for (const pattern of ['jump', 'steady']) {
      await page.bringToFront();
      frames.grid[pattern].push(...(await sweep(page, GRID, pattern)));
      await ref.bringToFront();
      frames.reference[pattern].push(...(await sweep(ref, '#scroll', pattern)));
    }
  }
  const rendered = await page.$$eval(`${GRID} [data-testid=grid-row]`, (l) => l.length);

  console.log(
    `results grid scrolling: ${ROWS.toLocaleString('en')} rows × 2 columns, scroll area ${area[0]}×${area[1]} px, ` +
      `${rendered} rows in the document; first rows shown ${shown} ms after the run was asked for`,
  );
  console.log(`${ROUNDS} rounds of ${FRAMES} frames per pattern, grid and reference taking turns`);
  const f = (x) => x.toFixed(1).padStart(6);
  console.log('pattern  page        p95 ms  median ms  worst ms');
  for (const pattern of ['jump', 'steady']) {
    for (const who of ['grid', 'reference']) {
      const l = frames[who][pattern];
      console.log(
        `${pattern.padEnd(8)} ${who.padEnd(10)} ${f(pct(l, 95))}     ${f(pct(l, 50))}    ${f(Math.max(...l))}`,
      );
    }
    const ratio = pct(frames.grid[pattern], 95) / pct(frames.reference[pattern], 95);
    console.log(
      `${pattern.padEnd(8)} ratio grid/reference at p95: ${ratio.toFixed(2)}× (target ≤ 1.5×)`,
    );
  }

  if (PROFILE) {
    // One jump of each under the tracer: main-thread time by event, summed
    // over the frames (events nest, so the lines overlap).
    const NAMES = [
      'EventDispatch',
      'FireAnimationFrame',
      'v8.run',
      'FunctionCall',
      'UpdateLayoutTree',
      'Layout',
      'PrePaint',
      'Paint',
      'Layerize',
      'UpdateLayer',
      'CompositeLayers',
      'UpdateLayoutTree in handlers',
      'Layout in handlers',
    ];
    const trace = async (p, selector) => {
      await p.bringToFront();
      const cdp = await p.context().newCDPSession(p);
      const events = [];
      cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
      const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
      await cdp.send('Tracing.start', {
        categories: 'devtools.timeline,blink,v8',
        transferMode: 'ReportEvents',
      });
      await sweep(p, selector, 'jump');
      await cdp.send('Tracing.end');
      await done;
      // The page's main thread: of the renderers' main threads, the one that
      // ran the animation frames.
      const mains = events
        .filter((e) => e.name === 'thread_name' && e.args.name === 'CrRendererMain')
        .map((e) => `${e.pid}:${e.tid}`);
      const frames = new Map(mains.map((m) => [m, 0]));
      for (const e of events)
        if (e.name === 'FireAnimationFrame' && frames.has(`${e.pid}:${e.tid}`))
          frames.set(`${e.pid}:${e.tid}`, frames.get(`${e.pid}:${e.tid}`) + 1);
      const main = [...frames].sort((a, b) => b[1] - a[1])[0]?.[0];
      const sum = new Map();
      const mine = events.filter((e) => e.ph === 'X' && `${e.pid}:${e.tid}` === main);
      for (const e of mine) sum.set(e.name, (sum.get(e.name) || 0) + (e.dur || 0) / 1000);
      // Style and layout forced inside the scroll handlers (read back by script).
      const handlers = mine.filter((e) => e.name === 'EventDispatch');
      for (const e of mine) {
        if (e.name !== 'Layout' && e.name !== 'UpdateLayoutTree') continue;
        if (handlers.some((h) => e.ts >= h.ts && e.ts < h.ts + h.dur)) {
          const k = `${e.name} in handlers`;
          sum.set(k, (sum.get(k) || 0) + (e.dur || 0) / 1000);
        }
      }
      return sum;
    };
    // The grid's script by function (self time, sampled).
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    await cdp.send('Profiler.start');
    await sweep(page, GRID, 'jump');
    const { profile } = await cdp.send('Profiler.stop');
    const dt = (profile.endTime - profile.startTime) / 1000 / profile.samples.length;
    const hits = new Map(profile.nodes.map((n) => [n.id, 0]));
    for (const id of profile.samples) hits.set(id, hits.get(id) + 1);
    const self = new Map();
    for (const n of profile.nodes) {
      const { functionName, url, lineNumber } = n.callFrame;
      const name = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber + 1}`;
      self.set(name, (self.get(name) || 0) + hits.get(n.id) * dt);
    }
    console.log(`profile: the grid's script in one jump, ms per frame by function (self time)`);
    for (const [name, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 12))
      console.log(`  ${f(ms / FRAMES)}  ${name}`);
    const g = await trace(page, GRID);
    const r = await trace(ref, '#scroll');
    console.log(`profile: one jump of ${FRAMES} frames, main thread, ms per frame by event`);
    console.log('event                          grid  reference');
    for (const n of NAMES)
      console.log(
        `${n.padEnd(28)} ${f((g.get(n) || 0) / FRAMES)}     ${f((r.get(n) || 0) / FRAMES)}`,
      );
  }
} finally {
  await browser.close();
  await serve.stop();
  rmSync(work, { recursive: true, force: true });
}
