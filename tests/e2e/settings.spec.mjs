// The settings screen in headless Chromium against ostrel-serve, tried as a
// new user would: each control stored as it changes (font size and zoom, the
// AI block, provider and model, the API key on blur and encrypted at rest),
// the screen lock with its password under the page's clock, the sidebar
// layout across a reload, and word wrap in an open editor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, copyFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startServe,
  launchBrowser,
  screenshotPath,
  chinookSqlite,
  callOp,
  pageReady,
} from './harness.mjs';

let serve;
let browser;
let page;
let work;
const pageErrors = [];
const writes = [];

const call = (name, ...args) => callOp(page, name, ...args);
const ready = (p = page) => pageReady(p, '[data-testid=rail]');
const dialog = (p = page) => p.getByRole('dialog', { name: 'Settings' });
const field = (name, p = page) => dialog(p).locator(`[data-field=${name}]`);

async function openSettings(p = page) {
  await p.click('[data-testid=rail] button[title="Settings"]');
  await dialog(p).waitFor();
  await dialog(p).locator('[data-field=fontSize]').waitFor();
}
async function closeSettings(p = page) {
  await dialog(p).getByRole('button', { name: 'Close' }).click();
  await dialog(p).waitFor({ state: 'detached' });
}
// The SetSetting calls made from now on, as [key, value].
const writesSince = (n) => writes.slice(n).map((a) => [a[0], a[1]]);

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-settings-e2e-'));
  serve = await startServe();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('request', (r) => {
    if (r.url().endsWith('/rpc/SetSetting')) writes.push(JSON.parse(r.postData()));
  });
  await page.goto(serve.url);
  await page.waitForSelector('[data-testid=rail]');
  await call('SetSetting', 'language', 'en');
  await page.reload();
  await ready();
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('"Loading settings…" first, then the controls; font size 18 zooms to 129 %', async () => {
  // The settings arrive late, so the loading line is seen.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route('**/rpc/GetAllSettings', async (route) => {
    await held;
    await route.continue();
  });
  await page.click('[data-testid=rail] button[title="Settings"]');
  await dialog().getByText('Loading settings…').waitFor();
  await page.screenshot({ path: screenshotPath('settings-loading.png') });
  release();
  await field('fontSize').waitFor();
  await page.unroute('**/rpc/GetAllSettings');
  assert.equal(await dialog().getByText('Loading settings…').count(), 0);
  assert.equal(await field('fontSize').inputValue(), '14');
  assert.equal(await field('pageSize').inputValue(), '100');
  assert.equal(await field('schemaLayout').inputValue(), 'database');
  assert.equal(await field('wordWrap').getAttribute('aria-checked'), 'false');
  assert.equal(await field('autoComplete').getAttribute('aria-checked'), 'true');
  assert.equal(await dialog().getByTestId('ai-block').count(), 0);
  assert.equal(await dialog().getByTestId('security-block').count(), 0);
  await page.screenshot({ path: screenshotPath('settings.png') });

  const n = writes.length;
  await field('fontSize').selectOption('18');
  await page.waitForFunction(() => document.documentElement.style.fontSize === '129%');
  assert.deepEqual(writesSince(n), [['fontSize', '18']]);
  assert.equal(await call('GetSetting', 'fontSize'), '18');
  assert.equal(await page.evaluate(() => localStorage.getItem('ostrel-font-size')), '129');
  await field('fontSize').selectOption('14');
  await page.waitForFunction(() => document.documentElement.style.fontSize === '100%');
  await closeSettings();
});

test('the AI block: shown and hidden without clearing, provider resets the model, key on blur', async () => {
  await openSettings();
  await field('aiEnabled').click();
  const block = dialog().getByTestId('ai-block');
  await block.waitFor();
  assert.equal(await field('aiProvider').inputValue(), 'openai');
  assert.equal(await field('aiModel').inputValue(), 'gpt-4o-mini');
  assert.equal(await field('aiApiKey').getAttribute('placeholder'), 'sk-...');

  let n = writes.length;
  await field('aiProvider').selectOption('anthropic');
  await page.waitForFunction(
    () => document.querySelector('[data-field=aiModel]').value === 'claude-sonnet-4-6',
  );
  assert.deepEqual(writesSince(n), [
    ['aiProvider', 'anthropic'],
    ['aiModel', 'claude-sonnet-4-6'],
  ]);
  assert.match(
    await block.textContent(),
    /Get your API key from https:\/\/console\.anthropic\.com/,
  );

  // The key is written once, when the field is left.
  const key = 'sk-ant-e2e-' + 'k'.repeat(24);
  n = writes.length;
  await field('aiApiKey').click();
  await page.keyboard.type(key, { delay: 5 });
  assert.deepEqual(writesSince(n), [], 'nothing written while typing');
  assert.equal(await field('aiApiKey').getAttribute('type'), 'password');
  await dialog().getByRole('button', { name: 'Show key' }).click();
  assert.equal(await field('aiApiKey').getAttribute('type'), 'text');
  await page.screenshot({ path: screenshotPath('settings-ai.png') });
  await field('aiModel').focus();
  await page.waitForTimeout(300);
  assert.deepEqual(writesSince(n), [['aiApiKey', key]]);
  assert.equal(await call('GetSetting', 'aiApiKey'), key);
  // At rest it is encrypted: the raw store does not hold it.
  const dir = join(serve.home, 'config', 'Ostrel');
  for (const f of ['ostrel.db', 'ostrel.db-wal']) {
    if (existsSync(join(dir, f))) {
      assert.equal(readFileSync(join(dir, f)).includes(Buffer.from(key)), false, f);
    }
  }

  // Off hides the block and clears nothing; on shows it as it was.
  await field('aiEnabled').click();
  await block.waitFor({ state: 'detached' });
  assert.equal(await call('GetSetting', 'aiProvider'), 'anthropic');
  assert.equal(await call('GetSetting', 'aiApiKey'), key);
  await field('aiEnabled').click();
  await block.waitFor();
  assert.equal(await field('aiModel').inputValue(), 'claude-sonnet-4-6');
  assert.equal(await field('aiApiKey').inputValue(), key);
  await closeSettings();
});

test('unlock password: mismatch sends nothing, a 73-byte password shows bcrypt’s error', async () => {
  await openSettings();
  await field('secureMode').click();
  const block = dialog().getByTestId('security-block');
  await block.waitFor();
  const heading = block.getByTestId('password-heading');
  assert.equal((await heading.textContent()).trim(), 'Set unlock password');
  let sent = 0;
  const count = (r) => r.url().endsWith('/rpc/SetSecurePassword') && sent++;
  page.on('request', count);
  await block.getByPlaceholder('New password').fill('one');
  await block.getByPlaceholder('Confirm password').fill('two');
  await block.getByRole('button', { name: 'Save password' }).click();
  await block.getByText('Passwords do not match').waitFor();
  assert.equal(sent, 0);

  const long = 'x'.repeat(73);
  await block.getByPlaceholder('New password').fill(long);
  await block.getByPlaceholder('Confirm password').fill(long);
  await block.getByRole('button', { name: 'Save password' }).click();
  await block.getByTestId('password-error').waitFor();
  await page.waitForFunction(() =>
    document.querySelector('[data-testid=password-error]').textContent.includes('bcrypt'),
  );
  assert.match(await block.getByTestId('password-error').textContent(), /^\s*bcrypt error: /);
  assert.equal((await heading.textContent()).trim(), 'Set unlock password');
  assert.equal(sent, 1);
  assert.equal(await call('GetSetting', 'securePassword'), '');
  await page.screenshot({ path: screenshotPath('settings-security.png') });
  page.off('request', count);
  await field('secureMode').click();
  await block.waitFor({ state: 'detached' });
  await closeSettings();
});

test('with secure mode, 30 s and a password the lock comes after 30 idle seconds', async () => {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const p = await context.newPage();
  await p.clock.install();
  await p.goto(serve.url);
  await ready(p);
  await openSettings(p);
  await field('secureMode', p).click();
  const block = dialog(p).getByTestId('security-block');
  await block.waitFor();
  await field('secureTimeout', p).selectOption('30');
  await block.getByPlaceholder('New password').fill('let me in');
  await block.getByPlaceholder('Confirm password').fill('let me in');
  await block.getByRole('button', { name: 'Save password' }).click();
  await block.getByText('Password saved').waitFor();
  assert.equal(
    (await block.getByTestId('password-heading').textContent()).trim(),
    'Change unlock password',
  );
  assert.equal(await block.getByRole('button', { name: 'Clear password' }).count(), 1);
  // From here the page's time moves only when the test moves it; the lock
  // reads its settings when the dialog closes.
  await p.clock.pauseAt(Date.now() + 1000);
  await closeSettings(p);
  await p.waitForTimeout(300);
  const overlay = p.locator('[data-testid=lock-screen]');
  await p.clock.runFor(29_000);
  assert.equal(await overlay.count(), 0);
  await p.clock.runFor(2_000);
  await overlay.waitFor();
  await p.getByPlaceholder('Enter password to unlock').fill('let me in');
  await p.getByRole('button', { name: 'Unlock' }).click();
  await overlay.waitFor({ state: 'detached' });
  await callOp(p, 'SetSetting', 'secureMode', 'false');
  await callOp(p, 'SetSecurePassword', '');
  await context.close();
});

test('"Table view" switches the sidebar and stays after a reload', async () => {
  await openSettings();
  const n = writes.length;
  await field('schemaLayout').selectOption('table');
  await page.locator('[data-slot=table-layout-tree]').waitFor();
  assert.deepEqual(writesSince(n), [['schemaLayout', 'table']]);
  await closeSettings();
  await page.reload();
  await ready();
  await page.locator('[data-slot=table-layout-tree]').waitFor();
  await openSettings();
  assert.equal(await field('schemaLayout').inputValue(), 'table');
  await field('schemaLayout').selectOption('database');
  await page.locator('[data-slot=schema-tree]').waitFor();
  await closeSettings();
});

test('"Word wrap" wraps and unwraps a long line in an open editor once the dialog closes', async () => {
  const file = join(work, 'chinook.sqlite');
  copyFileSync(chinookSqlite, file);
  await page.evaluate(async (f) => {
    const { connectionStore, tabStore } = window.__ostrel.stores;
    const id = await connectionStore.save({ name: 'Chinook', type: 'sqlite', filePath: f });
    await connectionStore.connect(id);
    tabStore.open({ type: 'query', title: 'Query', connectionID: id, database: '' });
  }, file);
  const content = page.locator('[data-testid=query-tab] .cm-content');
  await content.click();
  await page.keyboard.insertText(
    'SELECT ' + Array.from({ length: 60 }, (_, i) => `c${i}`).join(', '),
  );
  const lineHeight = () =>
    page
      .locator('[data-testid=query-tab] .cm-line')
      .first()
      .evaluate((el) => el.getBoundingClientRect().height);
  const single = await lineHeight();

  await openSettings();
  await field('wordWrap').click();
  await page.waitForFunction(
    () => document.querySelector('[data-field=wordWrap]').getAttribute('aria-checked') === 'true',
  );
  assert.equal(await lineHeight(), single, 'nothing changes while the dialog is open');
  await closeSettings();
  await page.waitForFunction(
    (h) =>
      document.querySelector('[data-testid=query-tab] .cm-line').getBoundingClientRect().height >
      h * 1.5,
    single,
  );
  await page.screenshot({ path: screenshotPath('settings-word-wrap.png') });

  await openSettings();
  await field('wordWrap').click();
  await closeSettings();
  await page.waitForFunction(
    (h) =>
      document.querySelector('[data-testid=query-tab] .cm-line').getBoundingClientRect().height ===
      h,
    single,
  );
  assert.deepEqual(pageErrors, []);
});
