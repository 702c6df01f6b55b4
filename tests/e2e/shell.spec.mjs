// The page's frame in headless Chromium against ostrel-serve: start-up with
// the stored theme, zoom and language, the welcome screen, the tab bar, the
// modal, the menu's events and the failure screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServe, launchBrowser, screenshotPath, callOp, pageReady } from './harness.mjs';

let serve;
let browser;
let page;
const errors = [];

const call = (name, ...args) => callOp(page, name, ...args);
const emit = (name, ...data) =>
  page.evaluate(([n, d]) => window.__ostrel.emit(n, ...d), [name, data]);
const store = (name) =>
  page.evaluate((n) => {
    let v;
    window.__ostrel.stores[n].subscribe((x) => (v = x))();
    return JSON.parse(JSON.stringify(v, (k, x) => (x instanceof Set ? [...x] : x)));
  }, name);
const zoom = () => page.evaluate(() => document.documentElement.style.fontSize);

const shellReady = () => pageReady(page, '[data-testid=rail]');

before(async () => {
  serve = await startServe();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(serve.url);
  await shellReady();
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
});

test('first start asks for the language, stores the choice, and does not ask again', async () => {
  const prompt = page.locator('[data-testid=language-prompt]');
  await prompt.waitFor();
  assert.match(await prompt.textContent(), /Select Language/);
  assert.match(await prompt.textContent(), /Choose your preferred language/);
  const buttons = prompt.locator('button.lang');
  assert.equal(await buttons.count(), 22);
  assert.match(await buttons.first().textContent(), /English.*✓/s);
  await page.screenshot({ path: screenshotPath('shell-language-prompt.png') });
  await prompt.locator('button[data-code=de]').click();
  assert.match(await prompt.locator('button[data-code=de]').textContent(), /Deutsch.*German.*✓/s);
  await prompt.getByRole('button', { name: 'Continue' }).click();
  await prompt.waitFor({ state: 'detached' });
  // The choice is stored without the page waiting for it.
  let stored = '';
  for (let i = 0; i < 50 && stored !== 'de'; i++) {
    stored = await call('GetSetting', 'language');
    if (stored !== 'de') await page.waitForTimeout(100);
  }
  assert.equal(stored, 'de');
  await page.reload();
  await shellReady();
  await page.waitForTimeout(300);
  assert.equal(await page.locator('[data-testid=language-prompt]').count(), 0);
  assert.equal((await store('i18n')).language, 'de');
  // The welcome button in German.
  assert.equal(
    await page.locator('[data-testid=welcome] button').textContent(),
    '+ Neue Verbindung',
  );
});

test('the shell: title bar, rail, welcome screen, empty tab bar', async () => {
  assert.match(await page.textContent('[data-testid=titlebar]'), /OstrelDB\s*v1\.0\.0-beta\.13/);
  const welcome = page.locator('[data-testid=welcome]');
  assert.equal(await welcome.locator('h1').textContent(), 'OstrelDB');
  assert.match(await welcome.textContent(), /built for developers who move quickly/);
  assert.equal((await page.textContent('[data-testid=tabbar-left]')).trim(), 'No open tabs');
  for (const tip of [
    'New Query',
    'Database Sync',
    'Migrations',
    'Home',
    'New Connection',
    'Report an Issue',
    'Settings',
  ]) {
    assert.equal(await page.locator(`[data-testid=rail] button[title="${tip}"]`).count(), 1, tip);
  }
  assert.equal(
    await page.evaluate(() => document.documentElement.classList.contains('theme-dark')),
    true,
  );
  await page.screenshot({ path: screenshotPath('shell-dark.png') });
});

test('the page starts with the theme and the zoom from the settings', async () => {
  await call('SetSetting', 'theme', 'light');
  await call('SetSetting', 'fontSize', '16');
  await page.evaluate(() => localStorage.removeItem('ostrel-font-size'));
  await page.reload();
  await shellReady();
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
  assert.equal(
    await page.evaluate(() => document.documentElement.classList.contains('theme-dark')),
    false,
  );
  await page.waitForFunction(() => document.documentElement.style.fontSize === '114%');
  assert.equal(await page.evaluate(() => localStorage.getItem('ostrel-font-size')), '114');
  await page.evaluate(() => localStorage.setItem('ostrel-font-size', '100'));
  await page.reload();
  await shellReady();
  await page.waitForFunction(() => document.documentElement.style.fontSize === '100%');
  await page.screenshot({ path: screenshotPath('shell-light.png') });
});

test('one Ctrl+= press and one "menu:zoom-in" each move the zoom exactly one step', async () => {
  assert.equal(await zoom(), '100%');
  await page.locator('[data-testid=welcome] h1').click();
  await page.keyboard.press('Control+Equal');
  await page.waitForTimeout(200);
  assert.equal(await zoom(), '110%');
  await emit('menu:zoom-in');
  await page.waitForTimeout(100);
  assert.equal(await zoom(), '120%');
  await page.keyboard.press('Control+Minus');
  await page.keyboard.press('Control+Minus');
  await page.waitForTimeout(100);
  assert.equal(await zoom(), '100%');
  await emit('menu:theme', 'dark');
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-dark'));
  await page.waitForTimeout(200);
  assert.equal(await call('GetSetting', 'theme'), 'dark');
  await emit('menu:theme', 'purple');
  await page.waitForTimeout(100);
  assert.equal(await call('GetSetting', 'theme'), 'dark');
});

test('the modal: opens from the welcome screen, keeps the focus inside, Escape closes it', async () => {
  const opener = page.locator('[data-testid=welcome] button');
  await opener.focus();
  await opener.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'New Connection' });
  await dialog.waitFor();
  assert.equal(
    await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
    'Close',
  );
  // Shift+Tab from the first control wraps to the last one inside the dialog.
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('[role=dialog]')), true);
  assert.notEqual(
    await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
    'Close',
  );
  await page.keyboard.press('Tab');
  assert.equal(
    await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
    'Close',
  );
  await page.screenshot({ path: screenshotPath('shell-modal.png') });
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  // The focus is back on the opener (the page is in German since the first test).
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '+ Neue Verbindung');
  await page.click('[data-testid=rail] button[title="Settings"]');
  await page.getByRole('dialog', { name: 'Settings' }).waitFor();
  await page.mouse.click(10, 450);
  await page.getByRole('dialog', { name: 'Settings' }).waitFor({ state: 'detached' });
});

test('tabs open, close, reopen; the context menu and the unsaved-changes questions', async () => {
  const rail = (tip) => page.click(`[data-testid=rail] button[title="${tip}"]`);
  await rail('New Query');
  await rail('New Query');
  await rail('New Query');
  const tabs = page.locator('[data-testid=tabbar-left] [role=tab]');
  assert.equal(await tabs.count(), 3);
  // A query tab shows the query screen (tests/e2e/query.spec.mjs drives it).
  await page.locator('[data-testid=tab-screen] [data-testid=query-tab]').first().waitFor();

  await tabs.first().click({ button: 'right' });
  const menu = page.locator('[data-testid=context-menu]');
  const labels = await menu.locator('[role=menuitem]').allTextContents();
  assert.deepEqual(labels, [
    'Close',
    'Close Others',
    'Close to the Left',
    'Close to the Right',
    'Close All',
    'Reopen Last Closed',
  ]);
  assert.equal(await menu.locator('[role=separator]').count(), 2);
  await page.screenshot({ path: screenshotPath('shell-context-menu.png') });
  await menu.getByRole('menuitem', { name: 'Close to the Left' }).click();
  assert.equal(await tabs.count(), 3);

  // One dirty tab: its own question; Cancel leaves it open and active.
  const ids = await tabs.evaluateAll((els) => els.map((e) => e.dataset.tabId));
  await page.evaluate(
    (id) => window.__ostrel.stores.tabStore.updateTab(id, { dirty: true }),
    ids[1],
  );
  await tabs.nth(1).click();
  await tabs.nth(1).getByRole('button', { name: 'Close Query' }).click();
  const question = page.locator('[data-testid=confirm-message]');
  assert.equal(await question.textContent(), '"Query" has unsaved changes. Close anyway?');
  await page.screenshot({ path: screenshotPath('shell-confirm.png') });
  await page.getByRole('button', { name: 'Cancel' }).click();
  await question.waitFor({ state: 'detached' });
  assert.equal(await tabs.count(), 3);
  assert.equal((await store('tabStore')).activeTabId, ids[1]);

  // Several: the count of dirty ones.
  await page.evaluate(
    (id) => window.__ostrel.stores.tabStore.updateTab(id, { dirty: true }),
    ids[2],
  );
  await tabs.first().click({ button: 'right' });
  await menu.getByRole('menuitem', { name: 'Close All' }).click();
  assert.equal(await question.textContent(), '2 unsaved tabs will be closed. Continue?');
  await page.getByRole('button', { name: 'Close anyway' }).click();
  assert.equal(await tabs.count(), 0);
  assert.equal((await page.textContent('[data-testid=tabbar-left]')).trim(), 'No open tabs');
  await page.locator('[data-testid=welcome]').waitFor();

  // Reopen brings back the rightmost first, with a new id.
  await rail('New Query');
  await tabs.first().click({ button: 'right' });
  await menu.getByRole('menuitem', { name: 'Reopen Last Closed' }).click();
  assert.equal(await tabs.count(), 2);
  const reopened = await tabs.nth(1).getAttribute('data-tab-id');
  assert.ok(!ids.includes(reopened), 'a new id: ' + reopened);

  // A middle click closes (the reopened tab kept its unsaved mark, so it asks).
  await tabs.nth(1).click({ button: 'middle' });
  assert.equal(await question.textContent(), '"Query" has unsaved changes. Close anyway?');
  await page.getByRole('button', { name: 'Close anyway' }).click();
  assert.equal(await tabs.count(), 1);
  // The split shows the move entry.
  await page.click('[data-testid=tabbar-left] button[title="Split right"]');
  await tabs.first().click({ button: 'right' });
  await menu.getByRole('menuitem', { name: 'Move to Right Panel' }).click();
  assert.equal(await page.locator('[data-testid=tabbar-right] [role=tab]').count(), 1);
  await page.screenshot({ path: screenshotPath('shell-split.png') });
  await page.click('[data-testid=tabbar-left] button[title="Close split"]');
  assert.equal(await tabs.count(), 1);
  await page.evaluate(() => window.__ostrel.stores.tabStore.closeAll());
});

test('with more tabs than the strip shows, the active tab is always scrolled into view', async () => {
  await page.setViewportSize({ width: 900, height: 900 });
  const bar = '[data-testid=tabbar-left]';
  const tabs = page.locator(`${bar} [role=tab]`);
  // Whether the active tab lies wholly inside the strip; waits a little, as
  // the strip scrolls once the tab is drawn.
  const activeInView = () =>
    page
      .waitForFunction(
        (b) => {
          const strip = document.querySelector(`${b} .strip`);
          const tab = document.querySelector(`${b} [role=tab][aria-selected=true]`);
          if (!strip || !tab) return false;
          const s = strip.getBoundingClientRect();
          const t = tab.getBoundingClientRect();
          return t.left >= s.left - 0.5 && t.right <= s.right + 0.5;
        },
        bar,
        { timeout: 2000 },
      )
      .then(
        () => true,
        () => false,
      );
  try {
    for (let n = 1; n <= 9; n++) {
      await page.click('[data-testid=rail] button[title="New Query"]');
      await page.waitForFunction(
        ([b, count]) => document.querySelectorAll(`${b} [role=tab]`).length === count,
        [bar, n],
      );
      assert.equal(await activeInView(), true, `the new tab ${n}`);
    }
    assert.equal(
      await page.evaluate((b) => {
        const strip = document.querySelector(`${b} .strip`);
        return strip.scrollWidth > strip.clientWidth;
      }, bar),
      true,
      'more tabs than the strip shows',
    );
    await page.screenshot({ path: screenshotPath('shell-tabs-overflow.png') });
    // Home activates the first tab, at the other end of the strip.
    await tabs.last().press('Home');
    assert.equal(await tabs.first().getAttribute('aria-selected'), 'true');
    assert.equal(await activeInView(), true, 'the first tab');
    // Activated from outside the strip (a store call, as the tree's opening
    // of an existing tab does): the last tab comes back into view.
    const lastId = await tabs.last().getAttribute('data-tab-id');
    await page.evaluate((id) => window.__ostrel.stores.tabStore.activate(id), lastId);
    assert.equal(await activeInView(), true, 'the last tab again');
    await page.screenshot({ path: screenshotPath('shell-tabs-last-active.png') });
  } finally {
    await page.evaluate(() => window.__ostrel.stores.tabStore.closeAll());
    await page.setViewportSize({ width: 1400, height: 900 });
  }
});

test('"menu:sync" twice opens one tab; "menu:new-tab" without a connection does nothing', async () => {
  await emit('menu:sync');
  await emit('menu:sync');
  await page.waitForTimeout(100);
  const state = await store('tabStore');
  assert.equal(state.tabs.filter((t) => t.type === 'sync').length, 1);
  assert.equal(state.tabs.find((t) => t.type === 'sync').title, 'Sync');
  await emit('menu:new-tab');
  await page.waitForTimeout(100);
  assert.equal((await store('tabStore')).tabs.length, 1);
  await page.evaluate(() => window.__ostrel.stores.tabStore.closeAll());
});

test('a failed "menu:connect" is shown for its connection and does not replace the page', async () => {
  const id = await call('SaveConnection', {
    name: 'Nowhere',
    type: 'mysql',
    host: '127.0.0.1',
    port: 1,
    username: 'root',
  });
  await page.evaluate(async (cid) => {
    await window.__ostrel.stores.connectionStore.load();
    window.__ostrel.stores.connectionStore.setActive(cid);
  }, id);
  await emit('menu:connect');
  await page.waitForFunction(
    (cid) => {
      let v;
      window.__ostrel.stores.connectErrors.subscribe((x) => (v = x))();
      return typeof v[cid] === 'string' && v[cid] !== '';
    },
    id,
    { timeout: 15000 },
  );
  assert.equal(await page.locator('[data-testid=failure]').count(), 0);
  await page.locator('[data-testid=rail]').waitFor();
  assert.deepEqual((await store('connectionStore')).connectedIds, []);
  assert.deepEqual(errors, []);
});

test('an unhandled rejection shows the failure screen; "Reload" brings the page back', async () => {
  await page.evaluate(() => {
    Promise.reject(new Error('forced failure'));
  });
  const failure = page.locator('[data-testid=failure]');
  await failure.waitFor();
  assert.match(await failure.textContent(), /forced failure/);
  assert.equal(
    await page.evaluate(
      () => getComputedStyle(document.querySelector('[data-testid=failure]')).backgroundColor,
    ),
    'rgb(24, 24, 27)',
  );
  await page.screenshot({ path: screenshotPath('shell-failure.png') });
  await page.getByRole('button', { name: 'Reload' }).click();
  await shellReady();
  assert.equal(await page.locator('[data-testid=failure]').count(), 0);
});
