// The screen lock in headless Chromium against ostrel-serve: with secure mode
// on and a short time-out the window locks after inactivity, above an open
// dialog; a wrong password is refused and the stored one unlocks; without a
// password any key unlocks; turning secure mode off in the settings calls off
// a pending lock once the dialog closes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServe, launchBrowser, screenshotPath, callOp, pageReady } from './harness.mjs';

let serve;
let browser;
let page;
const pageErrors = [];

const call = (name, ...args) => callOp(page, name, ...args);
const overlay = () => page.locator('[data-testid=lock-screen]');

async function reload() {
  await page.reload();
  await pageReady(page, '[data-testid=rail]');
}

before(async () => {
  serve = await startServe();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(serve.url);
  await page.waitForSelector('[data-testid=rail]');
  await call('SetSetting', 'language', 'en');
  await call('SetSetting', 'secureMode', 'true');
  // Long enough that a loaded machine still acts between the lock's turns.
  await call('SetSetting', 'secureTimeout', '5');
  await call('SetSetting', 'secureLostFocus', 'false');
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
});

test('locks after the time-out above an open dialog and unlocks with the stored password', async () => {
  assert.equal(await call('SetSecurePassword', 'open sesame'), null);
  await reload();
  assert.equal(await overlay().count(), 0, 'the page starts unlocked');
  await page.click('[data-testid=rail] button[title="Settings"]');
  await page.getByRole('dialog', { name: 'Settings' }).waitFor();

  await overlay().waitFor({ timeout: 15000 });
  assert.match(await overlay().textContent(), /Session Locked/);
  const style = await overlay().evaluate((el) => {
    const s = getComputedStyle(el);
    return { blur: s.backdropFilter, background: s.backgroundColor, z: Number(s.zIndex) };
  });
  assert.equal(style.blur, 'blur(24px)');
  assert.equal(style.background, 'rgba(29, 32, 38, 0.85)');
  const modalZ = await page
    .locator('[data-testid=modal]')
    .evaluate((el) => Number(getComputedStyle(el.parentElement).zIndex));
  assert.ok(style.z > modalZ, `lock ${style.z} above dialog ${modalZ}`);

  const field = page.getByPlaceholder('Enter password to unlock');
  assert.equal(
    await page.evaluate(() => document.activeElement && document.activeElement.type),
    'password',
  );
  await field.fill('not it');
  await page.getByRole('button', { name: 'Unlock' }).click();
  await page.getByText('Incorrect password').waitFor();
  await page.screenshot({ path: screenshotPath('lock-incorrect-password.png') });
  assert.equal(await field.inputValue(), 'not it');

  await field.fill('open sesame');
  await field.press('Enter');
  await overlay().waitFor({ state: 'detached' });
  await page.screenshot({ path: screenshotPath('lock-unlocked.png') });
  assert.equal(
    await page.getByRole('dialog', { name: 'Settings' }).count(),
    1,
    'the dialog beneath is still there',
  );

  // Turning secure mode off takes effect when the settings dialog closes and
  // calls off the lock that was counting down.
  await call('SetSetting', 'secureMode', 'false');
  await page
    .getByRole('dialog', { name: 'Settings' })
    .getByRole('button', { name: 'Close' })
    .click();
  await page.waitForTimeout(6500);
  assert.equal(await overlay().count(), 0);
});

test('without a password the hint shows and any key unlocks', async () => {
  await call('SetSetting', 'secureMode', 'true');
  assert.equal(await call('SetSecurePassword', ''), null);
  assert.equal(await call('VerifySecurePassword', 'anything'), true);
  await reload();
  await overlay().waitFor({ timeout: 15000 });
  assert.match(await overlay().textContent(), /Click anywhere or press any key to unlock/);
  assert.equal(await page.getByPlaceholder('Enter password to unlock').count(), 0);
  await page.screenshot({ path: screenshotPath('lock-no-password.png') });
  await page.keyboard.press('Escape');
  await overlay().waitFor({ state: 'detached' });
  assert.deepEqual(pageErrors, []);
});
