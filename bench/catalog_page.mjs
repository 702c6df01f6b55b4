// The catalogue benchmark (started by bench/catalog): a PostgreSQL database of
// 10,000 tables, shown by the schema tree and the database overview of a
// fresh ostrel-serve (OSTREL_BUILD_DIR) in headless Chromium, beside psql
// running the table query the program sends (read from the driver's source,
// so the two never differ).
//   node bench/catalog_page.mjs [--repeat N] [--tables N]
// Each run is a fresh ostrel-serve and page: the click that expands the
// database is timed until its first table row is painted; then the tree is
// scrolled 60 frames (400 pixels a frame) and the frames' lengths kept;
// the overview is timed from the double click on the database (nothing read
// before: the tree's first click starts the read it shares) until its first
// row is painted, then scrolled the same way; last, the overview opened again
// once the tree holds the database (from the store). Prints the medians and
// the ratios to psql's median, with the targets.
import { readFileSync } from 'node:fs';
import { loadavg, cpus } from 'node:os';
import { spawnSync } from 'node:child_process';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServe, launchBrowser, pageReady, testServerConfig } from '../tests/e2e/harness.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const REPEAT = arg('--repeat', 3);
const TABLES = arg('--tables', 10000);
const DB = 'bench_catalog';
const FRAMES = 60;
const STEP = 400;

const config = testServerConfig('postgresql');
if (!config) throw new Error('no PostgreSQL: set OSTREL_TEST_POSTGRES* (scripts/test-servers)');
const pgEnv = {
  ...process.env,
  PGPASSWORD: config.password,
  PGSSLMODE: 'disable',
};
const psqlArgs = (db) => [
  '-X',
  '-q',
  '-h',
  config.host,
  '-p',
  String(config.port),
  '-U',
  config.username,
  '-d',
  db,
];

function psql(db, ...args) {
  const r = spawnSync('psql', [...psqlArgs(db), '-v', 'ON_ERROR_STOP=1', ...args], {
    env: pgEnv,
    encoding: 'utf8',
    maxBuffer: 64 << 20,
  });
  if (r.status !== 0) throw new Error(`psql ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// The statement of postgres::Driver::Tables, from its string literals.
function tableQuery() {
  const src = readFileSync(join(root, 'src/driver/postgres/catalog.cpp'), 'utf8');
  const body = src.slice(src.indexOf('Driver::Tables('));
  const call = body.slice(
    body.indexOf('Query(lease,'),
    body.indexOf(');', body.indexOf('Query(lease,')),
  );
  const parts = [...call.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
  if (!parts.length) throw new Error('table query not found in catalog.cpp');
  return parts
    .join('')
    .replace(/\\n/g, '\n')
    .replace(/\\t/g, '\t')
    .replace(/\\"/g, '"')
    .replace(/\\\\/g, '\\');
}

// The database of TABLES tables t00001…, each with a key, a text and a time
// column; made once and kept while it has that many.
function ensureDatabase() {
  const exists = psql(
    'postgres',
    '-At',
    '-c',
    `SELECT 1 FROM pg_database WHERE datname = '${DB}'`,
  ).trim();
  if (exists) {
    const n = Number(
      psql(DB, '-At', '-c', "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'").trim(),
    );
    if (n === TABLES) return false;
    psql('postgres', '-c', `DROP DATABASE ${DB} WITH (FORCE)`);
  }
  psql('postgres', '-c', `CREATE DATABASE ${DB}`);
  for (let from = 1; from <= TABLES; from += 1000) {
    const to = Math.min(TABLES, from + 999);
    psql(
      DB,
      '-c',
      `DO $$ BEGIN FOR i IN ${from}..${to} LOOP EXECUTE format('CREATE TABLE t%s (id bigint PRIMARY KEY, name text, created timestamptz)', lpad(i::text, 5, '0')); END LOOP; END $$`,
    );
  }
  return true;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) =>
  [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.95) - 1)];
const ms = (x) => `${x.toFixed(0)} ms`;

// psql's run of the table query: the whole process (connect, query, output)
// and the query alone as its \timing reports it.
function psqlRun(query) {
  const start = process.hrtime.bigint();
  const out = psql(DB, '-At', '-c', '\\timing on', '-c', query);
  const wall = Number(process.hrtime.bigint() - start) / 1e6;
  const m = /Time: ([\d.]+) ms/.exec(out);
  const lines = out.split('\n').filter((l) => l.includes('|')).length;
  if (lines !== TABLES) throw new Error(`psql listed ${lines} tables, not ${TABLES}`);
  return { wall, query: m ? Number(m[1]) : NaN };
}

// In the page: waits from `start` until `selector` is there, then for the
// frame that paints it; resolves with the milliseconds since start.
const untilPainted = (selector, start) =>
  new Promise((resolve) => {
    const check = () => {
      if (document.querySelector(selector))
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
      else requestAnimationFrame(check);
    };
    check();
  });

// In the page: scrolls `area` FRAMES frames by STEP pixels, the lengths of
// the frames in milliseconds.
async function scrollFrames(page, areaSelector) {
  return page.evaluate(
    async ([sel, frames, step]) => {
      const area = document.querySelector(sel);
      area.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const lengths = [];
      let last = performance.now();
      for (let i = 0; i < frames; i++) {
        area.scrollTop += step;
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        lengths.push(now - last);
        last = now;
      }
      return lengths;
    },
    [areaSelector, FRAMES, STEP],
  );
}

async function freshPage(browser, serve) {
  const page = await browser.newPage({
    viewport: { width: 1400, height: 900 },
  });
  page.setDefaultTimeout(120000);
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await page.evaluate(() => window.__ostrel.api.SetSetting('language', 'en'));
  await page.reload();
  await pageReady(page, '[data-testid=schema-tree]');
  const id = await page.evaluate(
    async (r) => {
      const store = window.__ostrel.stores.connectionStore;
      const id = await store.save(r);
      await store.connect(id);
      return id;
    },
    { ...config, name: 'bench', database: DB },
  );
  await page.locator(`[data-testid=db-row][data-name="${DB}"]`).waitFor();
  await page.evaluate(`window.__untilPainted = ${untilPainted.toString()}`);
  return { page, id };
}

const dbRowSel = `[data-testid=schema-tree] [data-testid=db-row][data-name="${DB}"]`;

// One run: a fresh ostrel-serve and page for the tree, another page of the
// same serve for the overview (its store empty again).
async function pageRun(browser) {
  const serve = await startServe();
  try {
    const out = {};
    {
      const { page } = await freshPage(browser, serve);
      out.tree = await page.evaluate((sel) => {
        const start = performance.now();
        document.querySelector(sel).click();
        return window.__untilPainted('[data-testid=db-children] [data-testid=table-row]', start);
      }, dbRowSel);
      out.treeRows = await page.locator('[data-testid=table-row]').count();
      out.treeElements = await page.evaluate(
        () => document.querySelectorAll('[data-testid=schema-tree] *').length,
      );
      // Where the main thread's time goes while the tree scrolls: the
      // renderer's own counters (seconds) before and after.
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Performance.enable');
      const counters = async () =>
        Object.fromEntries(
          (await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]),
        );
      const before = await counters();
      out.treeFrames = await scrollFrames(page, '[data-testid=schema-tree] .body');
      const after = await counters();
      out.treeCost = Object.fromEntries(
        ['ScriptDuration', 'RecalcStyleDuration', 'LayoutDuration', 'TaskDuration'].map((k) => [
          k,
          ((after[k] - before[k]) * 1000) / FRAMES,
        ]),
      );
      out.load = loadavg()[0];
      // The overview once the tree holds the database: from the store.
      await page.locator('[data-testid=db-children][aria-busy=false]').waitFor();
      out.overviewHeld = await page.evaluate((sel) => {
        const start = performance.now();
        document.querySelector(sel).dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
        return window.__untilPainted('[data-testid=ov-row]', start);
      }, dbRowSel);
      await page.close();
    }
    {
      const { page } = await freshPage(browser, serve);
      out.overview = await page.evaluate((sel) => {
        const start = performance.now();
        const row = document.querySelector(sel);
        // A double click: two clicks, then the dblclick event.
        row.click();
        row.click();
        row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
        return window.__untilPainted('[data-testid=ov-row]', start);
      }, dbRowSel);
      out.overviewRows = await page.locator('[data-testid=ov-row]').count();
      out.overviewFrames = await scrollFrames(page, '[data-testid=database-overview] .tables');
      await page.close();
    }
    return out;
  } finally {
    await serve.stop();
  }
}

const query = tableQuery();
console.log(`catalogue benchmark: ${TABLES} tables in PostgreSQL database ${DB}, ${REPEAT} runs`);
if (ensureDatabase()) console.log('  (database made)');
psqlRun(query); // warms the server's catalogue caches as the first page run would not
const psqlRuns = [];
for (let i = 0; i < REPEAT; i++) psqlRuns.push(psqlRun(query));

const browser = await launchBrowser();
const runs = [];
try {
  await pageRun(browser); // warm-up, not counted: the server's caches, Chromium's code
  for (let i = 0; i < REPEAT; i++) runs.push(await pageRun(browser));
} finally {
  await browser.close();
}

const psqlWall = median(psqlRuns.map((r) => r.wall));
const psqlQuery = median(psqlRuns.map((r) => r.query));
const tree = median(runs.map((r) => r.tree));
const overview = median(runs.map((r) => r.overview));
const held = median(runs.map((r) => r.overviewHeld));
const treeP95 = median(runs.map((r) => p95(r.treeFrames)));
const ovP95 = median(runs.map((r) => p95(r.overviewFrames)));
const list = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
const verdict = (ok) => (ok ? 'met' : 'MISSED');

console.log(
  `psql, the same table query:       ${ms(psqlWall)}  (runs ${list(psqlRuns.map((r) => r.wall))} ms; the query alone by \\timing: ${ms(psqlQuery)})`,
);
console.log(
  `tree shown after the click:       ${ms(tree)}  (runs ${list(runs.map((r) => r.tree))} ms)  ${(tree / psqlWall).toFixed(2)}× psql  target ≤ 1.5×: ${verdict(tree / psqlWall <= 1.5)}`,
);
console.log(
  `tree scrolled ${FRAMES} frames:          p95 frame ${ms(treeP95)}  (runs ${list(runs.map((r) => p95(r.treeFrames)))} ms)  target ≤ 50 ms: ${verdict(treeP95 <= 50)}`,
);
console.log(
  `  table rows in the DOM: ${runs[0].treeRows}; elements in the tree: ${runs[0].treeElements}`,
);
const cost = (k) => median(runs.map((r) => r.treeCost[k])).toFixed(1);
console.log(
  `  main thread a frame: script ${cost('ScriptDuration')} ms, style ${cost('RecalcStyleDuration')} ms, layout ${cost('LayoutDuration')} ms, all tasks ${cost('TaskDuration')} ms; 1-minute load average at each run's scroll: ${runs.map((r) => r.load.toFixed(1)).join(', ')} (on ${cpus().length} cores)`,
);
console.log(
  `overview shown (nothing read):    ${ms(overview)}  (runs ${list(runs.map((r) => r.overview))} ms)  ${(overview / psqlWall).toFixed(2)}× psql  target ≤ 1.5×: ${verdict(overview / psqlWall <= 1.5)}`,
);
console.log(
  `overview shown (tree holds it):   ${ms(held)}  (runs ${list(runs.map((r) => r.overviewHeld))} ms)`,
);
console.log(
  `overview scrolled ${FRAMES} frames:      p95 frame ${ms(ovP95)}  (runs ${list(runs.map((r) => p95(r.overviewFrames)))} ms); rows in the DOM: ${runs[0].overviewRows}`,
);
