// The page in headless Chromium against the real back end over ostrel-serve.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServe, launchBrowser, screenshotPath } from './harness.mjs';

let serve;
let browser;
let page;

// Runs a wrapper in the page; gives {ok, value} or {ok:false, error, isError}.
function callInPage(name, ...args) {
  return page.evaluate(
    async ([name, args]) => {
      try {
        return { ok: true, value: await window.__ostrel.api[name](...args) };
      } catch (e) {
        return {
          ok: false,
          error: e instanceof Error ? e.message : e,
          isError: e instanceof Error,
        };
      }
    },
    [name, args],
  );
}

const notBuilt = (r, name) => !r.ok && r.error === `operation not available in this build: ${name}`;

before(async () => {
  serve = await startServe();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(serve.url);
  await page.waitForFunction(() => window.__ostrel !== undefined);
});

after(async () => {
  if (browser) await browser.close();
  if (serve) {
    const { code } = await serve.stop();
    assert.equal(code, 0, 'ostrel-serve ends cleanly on SIGTERM: ' + serve.stderr());
  }
});

test('the page and its lazily loaded chunk load from the embedded files', async () => {
  await page.waitForFunction(() => window.__ostrel.chunk === 'loaded');
  const title = await page.title();
  assert.equal(title, 'OstrelDB');
});

test('an event emitted at start, before the page listened, is delivered once it does', async () => {
  await page.waitForFunction(
    () => (window.__ostrel.events || []).some((line) => line.startsWith('beta:status-updated')),
    null,
    { timeout: 15000 },
  );
  await page.screenshot({ path: screenshotPath('e2e-page.png') });
});

test('ListConnections resolves null on a fresh store', async (t) => {
  const r = await callInPage('ListConnections');
  if (notBuilt(r, 'ListConnections')) return t.skip('connections are not part of this build');
  assert.deepEqual(r, { ok: true, value: null });
});

test('GetConnection("nope") rejects with the plain text', async (t) => {
  const r = await callInPage('GetConnection', 'nope');
  if (notBuilt(r, 'GetConnection')) return t.skip('connections are not part of this build');
  assert.deepEqual(r, { ok: false, error: 'connection not found: nope', isError: false });
});

test('settings round-trip through the bridge; results decode from JSON', async () => {
  assert.deepEqual(await callInPage('SetSetting', 'e2eKey', 'ünï ✓'), { ok: true, value: null });
  assert.deepEqual(await callInPage('GetSetting', 'e2eKey'), { ok: true, value: 'ünï ✓' });
  assert.deepEqual(await callInPage('SetSetting', 'theme', 'light'), { ok: true, value: null });
  const all = await callInPage('GetAllSettings');
  assert.equal(all.ok, true);
  assert.equal(all.value.theme, 'light');
});

test('an argument of the wrong type is rejected and the operation does not run', async () => {
  const r = await callInPage('SetSetting', 'e2eKey', 42);
  assert.equal(r.ok, false);
  assert.equal(r.isError, false, 'rejected with a plain text');
  assert.match(r.error, /argument 2/);
  assert.deepEqual(await callInPage('GetSetting', 'e2eKey'), { ok: true, value: 'ünï ✓' });
});

test('an operation not yet built rejects with its name', async () => {
  const r = await callInPage('GetOstrellSSHConnections');
  if (r.ok) return; // built by now
  assert.equal(r.isError, false);
  assert.match(r.error, /GetOstrellSSHConnections/);
});

test('a call without the token, or from another origin, is refused', async () => {
  const status = await page.evaluate(async () => {
    const r = await fetch('/rpc/GetAllSettings', { method: 'POST', body: '[]' });
    return { status: r.status, body: await r.json() };
  });
  assert.equal(status.status, 401);
  assert.equal(typeof status.body.error, 'string');

  // A page of another origin that knows the token still cannot call.
  const other = await browser.newPage();
  await other.goto('about:blank');
  const cross = await other.evaluate(
    async ([origin, token]) => {
      try {
        const r = await fetch(origin + '/rpc/SetSetting', {
          method: 'POST',
          headers: { 'X-Ostrel-Token': token },
          body: JSON.stringify(['e2eKey', 'pwned']),
        });
        return 'status ' + r.status;
      } catch (e) {
        return 'refused';
      }
    },
    [serve.origin, serve.token],
  );
  assert.equal(cross, 'refused');
  await other.close();
  assert.deepEqual(await callInPage('GetSetting', 'e2eKey'), { ok: true, value: 'ünï ✓' });
});

test('without the token in the address the page has no binding', async () => {
  const bare = await browser.newPage();
  await bare.goto(serve.origin + '/');
  await bare.waitForFunction(() => window.__ostrel !== undefined);
  const r = await bare.evaluate(() =>
    window.__ostrel.api.ListConnections().then(
      () => 'resolved',
      (e) => (e instanceof Error ? e.message : 'text: ' + e),
    ),
  );
  assert.equal(r, 'binding not available for operation ListConnections');
  // The page still starts, with its defaults, and offers the language choice.
  await bare.waitForSelector('[data-testid=language-prompt]');
  await bare.close();
});
