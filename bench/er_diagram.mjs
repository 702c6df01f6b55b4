// The ER diagram and the data dictionary on SQLite files of 500 and 2,000
// tables (bench/er_tables.mjs), in headless Chromium (1400×900) against a
// fresh ostrel-serve (OSTREL_BUILD_DIR, else build/release).
//   node bench/er_diagram.mjs [--sizes 500,2000]
// For each size it prints: the structure reads of the diagram tab (from the
// tab's opening until the last answer) against a bare loop of the same calls
// with 8 in flight; from the last answer to the first drawn diagram; the
// median and 95th-percentile frame over 120 frames of background drag and of
// wheel zoom from 100 % to 30 %, each against a page of as many plain
// rectangles moved by the same transforms; the renderer's memory; and the
// time from the dictionary's PDF and .md buttons to their save calls.
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from 'node:fs';
import { loadavg, cpus, tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  startServe,
  launchBrowser,
  pageReady,
  chooseEnglish,
  connectSqlite,
} from '../tests/e2e/harness.mjs';
import { makeTablesDb } from './er_tables.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
process.env.OSTREL_BUILD_DIR ||= join(root, 'build/release');
const argAt = process.argv.indexOf('--sizes');
const SIZES = argAt > 0 ? process.argv[argAt + 1].split(',').map(Number) : [500, 2000];
const FRAMES = 120;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) =>
  [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.95) - 1)];
const ms = (x) => `${x.toFixed(0)} ms`;
const f1 = (x) => `${x.toFixed(1)} ms`;
const verdict = (ok) => (ok ? 'met' : 'MISSED');

// In the page: FRAMES frames, calling step(i) before each; the frames' lengths.
const FRAME_LOOP = `async (step) => {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const lengths = [];
  let last = performance.now();
  for (let i = 0; i < ${FRAMES}; i++) {
    step(i);
    await new Promise((r) => requestAnimationFrame(r));
    const now = performance.now();
    lengths.push(now - last);
    last = now;
  }
  return lengths;
}`;

// The wheel turns that take 100 % to 30 % (×1/1.1 each), spread over the frames.
const WHEEL_STEPS = Math.ceil(Math.log(1 / 0.3) / Math.log(1.1));
const wheelAt = (i) =>
  Math.floor(((i + 1) * WHEEL_STEPS) / FRAMES) > Math.floor((i * WHEEL_STEPS) / FRAMES);

async function rendererMemoryMB(browser) {
  const session = await browser.newBrowserCDPSession();
  const { processInfo } = await session.send('SystemInfo.getProcessInfo');
  await session.detach();
  let most = 0;
  for (const p of processInfo.filter((q) => q.type === 'renderer')) {
    try {
      const status = readFileSync(`/proc/${p.id}/status`, 'utf8');
      const kb = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
      most = Math.max(most, kb / 1024);
    } catch {
      // gone
    }
  }
  return most;
}

async function runSize(n, work) {
  const file = makeTablesDb(join(work, `t${n}.sqlite`), n);
  const answer = join(work, 'answer');
  writeFileSync(answer, '');
  const serve = await startServe({ OSTREL_SERVE_DIALOG_ANSWER: answer });
  const browser = await launchBrowser();
  const out = { n, load: [] };
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    page.setDefaultTimeout(600000);
    await page.goto(serve.url);
    await pageReady(page, '[data-testid=connection-list]');
    await chooseEnglish(page);
    const db = `t${n}`;
    const id = await connectSqlite(page, file, { name: db });

    // The bare loop: the same calls, 8 in flight.
    out.bare = await page.evaluate(
      async ([id, db]) => {
        const api = window.__ostrel.api;
        const t0 = performance.now();
        const tables = await api.GetTables(id, db);
        let next = 0;
        const worker = async () => {
          while (next < tables.length) await api.GetTableStructure(id, db, tables[next++].name);
        };
        await Promise.all(Array.from({ length: 8 }, worker));
        return performance.now() - t0;
      },
      [id, db],
    );

    // The renderer before the diagram opens: the page as loaded, connected.
    await page.waitForTimeout(500);
    out.memoryAtRest = await rendererMemoryMB(browser);

    // The diagram tab.
    out.load.push(loadavg()[0]);
    const marks = await page.evaluate(
      async ([id, db]) => {
        performance.clearMarks();
        const t0 = performance.now();
        window.__ostrel.stores.tabStore.open({
          type: 'diagram',
          connectionID: id,
          database: db,
          title: 'Diagram – ' + db,
        });
        const mark = (name) => performance.getEntriesByName(name)[0];
        while (!mark('erd-drawn')) await new Promise((r) => setTimeout(r, 5));
        return {
          reads: mark('erd-structures').startTime - t0,
          drawn: mark('erd-drawn').startTime - mark('erd-structures').startTime,
          boxes: document.querySelectorAll('[data-testid=erd-box]').length,
          count: document.querySelector('[data-testid=erd-count]').textContent,
        };
      },
      [id, db],
    );
    Object.assign(out, marks);
    if (marks.count !== `(${n} tables, ${n - 1} relations)`) {
      throw new Error(`the diagram shows ${marks.count}, not ${n} tables`);
    }

    // 120 frames of background drag, then of wheel zoom from 100 % to 30 %.
    out.load.push(loadavg()[0]);
    out.pan = await page.evaluate(
      `(${FRAME_LOOP})((i) => {
        const area = document.querySelector('[data-testid=erd-area]');
        const r = area.getBoundingClientRect();
        const x = r.right - 20 - (i % 60) * 6;
        const y = r.bottom - 20 - (i % 60) * 3;
        const ev = (type) => area.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, buttons: 1, pointerId: 1 }));
        if (i % 60 === 0) { if (i) ev('pointerup'); ev('pointerdown'); } else ev('pointermove');
        if (i === ${FRAMES - 1}) ev('pointerup');
      })`,
    );
    await page.evaluate(() =>
      document.querySelector('[data-testid=erd-reset]').dispatchEvent(new MouseEvent('click')),
    );
    await page.waitForTimeout(300);
    out.load.push(loadavg()[0]);
    out.zoom = await page.evaluate(
      `(${FRAME_LOOP})((i) => {
        const wheelAt = ${wheelAt.toString()};
        const WHEEL_STEPS = ${WHEEL_STEPS}, FRAMES = ${FRAMES};
        if (!wheelAt(i)) return;
        const area = document.querySelector('[data-testid=erd-area]');
        const r = area.getBoundingClientRect();
        area.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 100, clientX: r.left + 700, clientY: r.top + 400 }));
      })`,
    );
    out.zoomShown = await page.locator('[data-testid=erd-zoom]').textContent();
    await page.waitForTimeout(500);
    out.memory = await rendererMemoryMB(browser);
    out.boxesAt30 = await page.locator('[data-testid=erd-box]').count();

    // The rectangles' reference: as many plain rectangles at the boxes'
    // places, in a layer moved by the same transforms.
    const ref = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    await ref.setContent(
      '<div id="area" style="position:fixed;inset:0;overflow:hidden;background:#232730"><div id="w" style="position:absolute;left:0;top:0;transform-origin:0 0"></div></div>',
    );
    await ref.evaluate((n) => {
      const w = document.getElementById('w');
      const c = Math.ceil(Math.sqrt(n));
      const parts = [];
      for (let i = 0; i < n; i++) {
        const x = 50 + 280 * (i % c);
        const y = 50 + 200 * Math.floor(i / c);
        parts.push(
          `<div style="position:absolute;left:${x}px;top:${y}px;width:220px;height:184px;background:#2e3440;border:1px solid #4c566a;border-radius:6px"></div>`,
        );
      }
      w.innerHTML = parts.join('');
    }, n);
    out.refPan = await ref.evaluate(
      `(${FRAME_LOOP})((i) => {
        const w = document.getElementById('w');
        w.style.willChange = 'transform';
        w.style.transform = 'translate(' + (-(i % 60) * 6 - Math.floor(i / 60) * 354) + 'px,' + (-(i % 60) * 3 - Math.floor(i / 60) * 177) + 'px)';
      })`,
    );
    out.refZoom = await ref.evaluate(
      `(${FRAME_LOOP})((i) => {
        const wheelAt = ${wheelAt.toString()};
        const WHEEL_STEPS = ${WHEEL_STEPS}, FRAMES = ${FRAMES};
        const w = document.getElementById('w');
        w.style.willChange = '';
        if (!wheelAt(i)) return;
        window.z = (window.z || 1) / 1.1;
        w.style.transform = 'scale(' + window.z + ')';
      })`,
    );
    await ref.close();
    await page.evaluate(() => {
      const s = window.__ostrel.stores.tabStore;
      let tabs;
      s.subscribe((v) => (tabs = v.tabs))();
      for (const t of tabs) s.close(t.id);
    });

    // The dictionary: the PDF and the Markdown, from the button to the save call.
    await page.evaluate(
      ([id, db]) =>
        window.__ostrel.stores.tabStore.open({
          type: 'dataDictionary',
          connectionID: id,
          database: db,
          title: 'Data Dictionary – ' + db,
        }),
      [id, db],
    );
    await page.locator('[data-testid=dd-count]').waitFor();
    const timeSave = async (button, op) => {
      const seen = page.waitForRequest((r) => r.url().endsWith('/rpc/' + op));
      const t0 = Date.now();
      await page.locator(`[data-testid=${button}]`).click();
      await seen;
      return Date.now() - t0;
    };
    out.load.push(loadavg()[0]);
    out.pdf = await timeSave('dd-pdf', 'SaveBinaryFileAs');
    await page.locator('[data-testid=dd-pdf]:not([disabled])').waitFor();
    out.md = await timeSave('dd-md', 'SaveFileAs');
  } finally {
    await browser.close();
    await serve.stop();
  }
  return out;
}

const work = mkdtempSync(join(tmpdir(), 'ostrel-bench-erd-'));
try {
  console.log(
    `ER diagram and data dictionary, ${cpus().length} cores, ostrel-serve from ${process.env.OSTREL_BUILD_DIR}`,
  );
  for (const n of SIZES) {
    const r = await runSize(n, work);
    const big = n >= 2000;
    const readsRatio = r.reads / r.bare;
    const panRatio = median(r.pan) / median(r.refPan);
    const zoomRatio = median(r.zoom) / median(r.refZoom);
    const drawTarget = big ? 1000 : 300;
    const zoomTarget = big ? 50 : 33;
    const pdfTarget = big ? 10000 : 3000;
    console.log(
      `\n${n} tables (${r.count}; boxes drawn at 100 %: ${r.boxes}, at ${r.zoomShown}: ${r.boxesAt30})`,
    );
    console.log(
      `  structure reads, tab:        ${ms(r.reads)}  bare loop of 8 in flight: ${ms(r.bare)}  ${readsRatio.toFixed(2)}×  target ≤ 1.1×: ${verdict(readsRatio <= 1.1)}`,
    );
    console.log(
      `  last answer → first drawn:   ${ms(r.drawn)}  target < ${drawTarget} ms: ${verdict(r.drawn < drawTarget)}`,
    );
    console.log(
      `  pan, 120 frames:             median ${f1(median(r.pan))} (target < 17: ${verdict(median(r.pan) < 17)}), p95 ${f1(p95(r.pan))} (target < 33: ${verdict(p95(r.pan) < 33)}); rectangles: median ${f1(median(r.refPan))}, p95 ${f1(p95(r.refPan))}; ${panRatio.toFixed(2)}×  target ≤ 1.5×: ${verdict(panRatio <= 1.5)}`,
    );
    console.log(
      `  wheel zoom 100 % → 30 %:     median ${f1(median(r.zoom))} (target < ${zoomTarget}: ${verdict(median(r.zoom) < zoomTarget)}), p95 ${f1(p95(r.zoom))}; rectangles: median ${f1(median(r.refZoom))}, p95 ${f1(p95(r.refZoom))}; ${zoomRatio.toFixed(2)}×  target ≤ 1.5×: ${verdict(zoomRatio <= 1.5)}`,
    );
    console.log(
      `  renderer memory:             ${r.memory.toFixed(1)} MB${big ? `  target < 300 MB: ${verdict(r.memory < 300)}` : ''} (before the diagram opened: ${r.memoryAtRest.toFixed(1)} MB)`,
    );
    console.log(
      `  PDF button → save call:      ${ms(r.pdf)}  target < ${pdfTarget} ms: ${verdict(r.pdf < pdfTarget)}`,
    );
    console.log(
      `  .md button → save call:      ${ms(r.md)}  target < 300 ms: ${verdict(r.md < 300)}`,
    );
    console.log(
      `  1-minute load average at the reads, the frames and the PDF: ${r.load.map((x) => x.toFixed(1)).join(', ')}`,
    );
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
