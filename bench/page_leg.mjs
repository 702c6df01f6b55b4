// The browser leg of the result-path benchmark (started by bench/result_path.py):
// a fresh ostrel-serve (OSTREL_BUILD_DIR) and headless Chromium; the page's
// diagnostics panel saves and opens the connection and times the query as
// in the window (with spec.tab, in a query tab until the grid shows the
// result). Prints one JSON line: the page's last "bench: …" line and its
// fields, ostrel-serve's peak memory (and before the query: idle), the
// largest peak of Chromium's processes (its renderer holds the page), and
// main: the seconds of the renderer main thread's tasks (the DevTools
// protocol's TaskDuration) from "bench: started" until that line.
//   node bench/page_leg.mjs SPEC_JSON
import { readFileSync, readdirSync } from 'node:fs';
import { startServe, launchBrowser } from '../tests/e2e/harness.mjs';

const spec = process.argv[2];
const peakKiB = (pid) => {
  try {
    return Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return 0;
  }
};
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

const serve = await startServe();
process.on('exit', () => {
  try {
    process.kill(serve.pid);
  } catch {
    // already gone
  }
});
const browser = await launchBrowser();
try {
  const page = await browser.newPage({
    viewport: { width: 1400, height: 900 },
  });
  let idle = 0;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  let busy = null;
  const line = new Promise((resolve) =>
    page.on('console', async (m) => {
      const t = m.text();
      if (t === 'bench: connected') idle = peakKiB(serve.pid);
      else if (t === 'bench: started') busy = taskSeconds();
      else if (t.startsWith('bench: ')) {
        const main = busy ? (await taskSeconds()) - (await busy) : null;
        resolve([t, main]);
      }
    }),
  );
  await page.goto(`${serve.url}&diagnostics&bench=${encodeURIComponent(spec)}`);
  const [text, main] = await line;
  const fields = Object.fromEntries(
    text
      .slice(7)
      .split(' ')
      .filter((p) => p.includes('='))
      .map((p) => [p.slice(0, p.indexOf('=')), p.slice(p.indexOf('=') + 1)]),
  );
  // Chromium's processes are this one's descendants, beside ostrel-serve.
  const web = Math.max(
    0,
    ...descendants(process.pid)
      .filter((p) => p !== serve.pid)
      .map(peakKiB),
  );
  console.log(
    JSON.stringify({
      line: text,
      ...fields,
      serve: peakKiB(serve.pid),
      main,
      idle,
      web,
    }),
  );
} finally {
  await browser.close();
  await serve.stop();
}
