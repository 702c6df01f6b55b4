// The maker's service in headless Chromium against ostrel-serve, with a
// node:http stand-in for the service and the web site on loopback: the
// start-up check's update notice and the download page it opens (whose
// request is aborted), the issue report form (validation, the exact body
// sent, a failed send, the confirmation and its reset, one report per
// double click), and a stalled service that does not hold up SIGTERM.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startServe, launchBrowser, screenshotPath, pageReady } from './harness.mjs';

let serve;
let browser;
let context;
let page;
let standIn;
const requests = [];
const aborted = [];
const pageErrors = [];
const standInState = { issueStatus: 201, issueDelayMs: 0, stall: false };

const DOWNLOAD_PAGE = 'https://ostreldb.example/download';

before(async () => {
  standIn = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (standInState.stall) return; // never answers
      if (req.url === '/api/appstore/ostreldb/beta/check') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(
          JSON.stringify({
            ok: true,
            update_required: true,
            latest_version: 'v1.0.0-beta.14',
            download_url: 'https://downloads.ostreldb.example/beta14',
          }),
        );
      }
      if (req.url === '/api/appstore/issues') {
        setTimeout(() => {
          res.writeHead(standInState.issueStatus, { 'Content-Type': 'application/json' });
          res.end(standInState.issueStatus < 300 ? '{"id":"r1"}' : '{"error":"broken"}');
        }, standInState.issueDelayMs);
        return;
      }
      res.writeHead(404);
      res.end('not here');
    });
  });
  await new Promise((r) => standIn.listen(0, '127.0.0.1', r));
  const address = `http://127.0.0.1:${standIn.address().port}`;
  serve = await startServe({
    OSTREL_SERVICE_URL: address,
    OSTREL_SERVICE_DEV_URL: address + '/dev',
    OSTREL_SITE_URL: address,
    OSTREL_SITE_DEV_URL: address + '/dev',
  });
  browser = await launchBrowser();
  context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  // Nothing leaves loopback: the download page's request is aborted.
  await context.route('https://**/*', (route) => {
    aborted.push(route.request().url());
    return route.abort();
  });
  page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=rail]');
  await page.evaluate(() => window.__ostrel.api.SetSetting('language', 'en'));
  await page.reload();
  await pageReady(page, '[data-testid=rail]');
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (standIn) {
    standIn.closeAllConnections?.();
    await new Promise((r) => standIn.close(r));
  }
});

test('the start-up check shows "↑ Update available", which opens the download page', async () => {
  const checks = requests.filter((r) => r.url === '/api/appstore/ostreldb/beta/check');
  assert.equal(checks.length, 1);
  const sent = JSON.parse(checks[0].body);
  assert.deepEqual(Object.keys(sent), ['current_version', 'machine_id', 'platform']);
  assert.equal(sent.current_version, 'v1.0.0-beta.13');
  assert.equal(sent.platform, 'linux');
  assert.equal(checks[0].headers['content-type'], 'application/json');
  const notice = page.locator('[data-testid=update-notice]');
  await notice.waitFor();
  assert.equal(await notice.textContent(), '↑ Update available');
  await page.screenshot({ path: screenshotPath('status-bar-update.png') });
  const popup = context.waitForEvent('page');
  await notice.click();
  const opened = await popup;
  await opened.waitForLoadState();
  // The popup asked for the download page (Chromium may ask twice) and nothing else.
  assert.ok(aborted.length > 0);
  assert.deepEqual([...new Set(aborted)], [DOWNLOAD_PAGE]);
  await opened.close();
});

const form = () => page.locator('[data-testid=issue-report]');
const input = (name) => form().locator(`[data-field=${name}]`);
const issues = () => requests.filter((r) => r.url === '/api/appstore/issues');
const errorLine = async () => (await form().getByTestId('report-error').textContent()).trim();

async function openReport() {
  await page.click('[data-testid=rail] button[title="Report an Issue"]');
  await form().waitFor();
}

test('the report: validation, the body sent, the confirmation and its reset', async () => {
  await openReport();
  assert.match(await form().textContent(), /Report an Issue/);
  const submit = form().getByRole('button', { name: 'Submit Report' });
  await input('title').fill('   ');
  await submit.click();
  assert.equal(await errorLine(), 'Please enter a summary.');
  await input('title').fill('T');
  await submit.click();
  assert.equal(await errorLine(), 'Please describe the issue.');
  assert.equal(issues().length, 0);

  await input('description').fill('D');
  await form().getByRole('button', { name: 'What will be submitted' }).click();
  const details = form().getByTestId('report-details');
  await page.waitForFunction(() =>
    document.querySelector('[data-testid=report-details]').textContent.includes('v1.0.0-beta.13'),
  );
  assert.match(await details.textContent(), /ostrel-db/);
  assert.match(await details.textContent(), /OS\s*Linux/);
  assert.match(await details.textContent(), /Arch\s*amd64/);
  await input('includeOS').uncheck();
  await page.screenshot({ path: screenshotPath('issue-report.png') });
  await submit.click();
  await form().getByTestId('report-sent').waitFor();
  assert.equal(issues().length, 1);
  assert.equal(
    issues()[0].body,
    '{"app_version":"v1.0.0-beta.13","arch":"amd64","category":"bug","description":"D",' +
      '"source":"ostrel-db","title":"T"}',
  );
  assert.equal(issues()[0].headers.accept, 'application/json');
  assert.match(await form().textContent(), /Report submitted — thank you!/);
  assert.match(await form().textContent(), /We'll review it shortly\./);
  await page.screenshot({ path: screenshotPath('issue-report-sent.png') });

  await form().getByRole('button', { name: 'Report another issue' }).click();
  assert.equal(await input('title').inputValue(), '');
  assert.equal(await input('description').inputValue(), '');
  assert.equal(
    await form().getByRole('button', { name: 'Bug' }).getAttribute('aria-pressed'),
    'true',
  );
  assert.equal(await form().getByTestId('report-details').count(), 0, 'collapsed again');
  await form().getByRole('button', { name: 'What will be submitted' }).click();
  assert.equal(await input('includeOS').isChecked(), true);
  assert.equal(await input('includeArch').isChecked(), true);
  assert.equal(await form().getByTestId('report-error').count(), 0);
});

test('a 500 keeps every field; a double click sends one report', async () => {
  await openReport();
  standInState.issueStatus = 500;
  standInState.issueDelayMs = 400;
  await form().getByRole('button', { name: 'UX / Design' }).click();
  const texts = {
    title: 'Summary text',
    description: 'What happened',
    steps: '1. Open\n2. Click',
    expected: 'It works',
    actual: 'It broke',
    email: 'me@example.com',
  };
  for (const [k, v] of Object.entries(texts)) await input(k).fill(v);
  const before = issues().length;
  await form().getByRole('button', { name: 'Submit Report' }).dblclick();
  await form()
    .getByRole('button', { name: /Submitting…/ })
    .waitFor();
  await form().getByTestId('report-error').waitFor();
  assert.equal(await errorLine(), 'Failed to submit. Please try again.');
  assert.equal(issues().length - before, 1, 'one click, one report');
  for (const [k, v] of Object.entries(texts)) assert.equal(await input(k).inputValue(), v, k);
  assert.equal(
    await form().getByRole('button', { name: 'UX / Design' }).getAttribute('aria-pressed'),
    'true',
  );
  const body = JSON.parse(issues().at(-1).body);
  assert.deepEqual(Object.keys(body), [
    'actual_behaviour',
    'app_version',
    'arch',
    'category',
    'description',
    'expected_behaviour',
    'os',
    'reporter_email',
    'source',
    'steps_to_reproduce',
    'title',
  ]);
  assert.equal(body.category, 'ux');
  await page.screenshot({ path: screenshotPath('issue-report-failed.png') });
  standInState.issueStatus = 201;
  standInState.issueDelayMs = 0;
  assert.deepEqual(pageErrors, []);
});

test('with the service stalling, SIGTERM ends ostrel-serve without waiting for the exchange', async () => {
  standInState.stall = true;
  const before = requests.length;
  const address = `http://127.0.0.1:${standIn.address().port}`;
  const stalled = await startServe({ OSTREL_SERVICE_URL: address, OSTREL_SITE_URL: address });
  // A program with no exchange under way, stopped at the same moment: on a
  // machine busy with other suites both take longer alike.
  const plain = await startServe();
  for (let i = 0; i < 100 && requests.length === before; i++)
    await new Promise((r) => setTimeout(r, 50));
  assert.ok(requests.length > before, 'the start-up check is under way');
  const timed = async (serve) => {
    const start = Date.now();
    const ended = await serve.stop();
    return { ...ended, took: Date.now() - start };
  };
  const [s, p] = await Promise.all([timed(stalled), timed(plain)]);
  standInState.stall = false;
  console.log(`# stalled shut-down: ${s.took} ms (plain ${p.took} ms)`);
  assert.equal(s.code, 0);
  // The stall would hold it for the 15-second time-out; the limit is wide of
  // that and leaves a loaded machine room.
  assert.ok(s.took < 5000 || s.took < p.took + 2000, `took ${s.took} ms (plain ${p.took} ms)`);
});
