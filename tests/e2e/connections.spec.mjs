// The connection list and the connection form in headless Chromium against
// ostrel-serve, on copies of the Chinook SQLite file: create through the form
// (file chosen through the answered dialog), test, save, connect,
// disconnect, edit, delete; the fields of each type; groups, favourites and
// drag re-ordering; the context menu at the window's edges; and the
// companion SSH-host picker against a stand-in companion.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createServer as createTcpServer } from 'node:net';
import { createHmac } from 'node:crypto';
import { mkdtempSync, copyFileSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  startServe,
  launchBrowser,
  screenshotPath,
  chinookSqlite,
  callOp,
  pageReady,
} from './harness.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

let serve;
let browser;
let page;
let work;
let answerFile;
let companion;
let companionRequests = 0;
let companionMode = 'hosts';
const pageErrors = [];

const HOSTS = [
  {
    id: 'h1',
    name: 'Bastion',
    host: '10.1.2.3',
    port: 2222,
    user: 'ops',
    keyFile: '/keys/bastion',
  },
  { id: 'h2', name: 'Jump', host: 'jump.internal', port: 22, user: 'me', keyFile: '' },
];

function companionKey() {
  const dir = process.env.OSTREL_BUILD_DIR || join(root, 'build', 'sanitize');
  const m = /^OSTREL_COMPANION_KEY:STRING=(.*)$/m.exec(
    readFileSync(join(dir, 'CMakeCache.txt'), 'utf8'),
  );
  return m ? m[1] : '';
}

const call = (name, ...args) => callOp(page, name, ...args);
const rows = () => page.locator('[data-testid=connection-row]');
const rowNames = () => page.locator('[data-testid=connection-row] .name').allTextContents();
const answerDialog = (path) => writeFileSync(answerFile, path ? path + '\n' : '');
const form = () => page.locator('[data-testid=connection-form]');
const field = (name) => form().locator(`[data-field=${name}]`);

const ready = () => pageReady(page, '[data-testid=connection-list]');

async function reload() {
  await page.reload();
  await ready();
}

async function openNewForm() {
  await page.click('[data-testid=connection-list] [data-testid=new-connection]');
  await page.getByRole('dialog', { name: 'New Connection' }).waitFor();
}

async function chinookCopy(name) {
  const path = join(work, name);
  copyFileSync(chinookSqlite, path);
  return path;
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-conn-e2e-'));
  answerFile = join(work, 'dialog-answer');
  answerDialog('');
  companion = createServer((req, res) => {
    companionRequests++;
    const want =
      'Bearer ' + createHmac('sha256', companionKey()).update(companionConfigDir()).digest('hex');
    if (companionMode === 'stall') return; // never answers
    if (req.url !== '/v1/hosts' || req.headers.authorization !== want) {
      res.writeHead(403, { 'Content-Type': 'application/json' });
      return res.end('{"error":"bad token"}');
    }
    if (companionMode === 'garbage') {
      res.writeHead(200);
      return res.end('<html>not json');
    }
    res.writeHead(companionMode === '401' ? 401 : 200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(HOSTS));
  });
  await new Promise((r) => companion.listen(0, '127.0.0.1', r));
  serve = await startServe({
    OSTREL_SERVE_DIALOG_ANSWER: answerFile,
    OSTREL_COMPANION_PORT: String(companion.address().port),
  });
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(serve.url);
  await ready();
  await call('SetSetting', 'language', 'en');
  await reload();
});

function companionConfigDir() {
  return join(serve.home, 'config');
}

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (companion) {
    companion.closeAllConnections?.();
    await new Promise((r) => companion.close(r));
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

test('an empty list invites the first connection', async () => {
  const list = page.locator('[data-testid=connection-list]');
  assert.match(await list.textContent(), /No connections yet/);
  assert.match(await list.textContent(), /\+ Add your first connection/);
  for (const tip of [
    'Collapse all groups',
    'Expand all groups',
    'Import connections',
    'Export connections',
    'New Connection',
  ]) {
    assert.equal(await list.locator(`header button[title="${tip}"]`).count(), 1, tip);
  }
});

test('each type shows its fields and default port', async () => {
  await openNewForm();
  assert.equal(await field('type').inputValue(), 'mysql');
  assert.equal(await field('host').inputValue(), '127.0.0.1');
  assert.equal(await field('port').inputValue(), '3306');
  assert.equal(await field('username').inputValue(), 'root');
  const options = await field('type').locator('option').allTextContents();
  assert.deepEqual(options, [
    'MySQL',
    'MariaDB',
    'PostgreSQL',
    'SQLite',
    'Redis',
    'MongoDB',
    'SQL Server (MSSQL)',
    'Oracle',
  ]);
  const table = {
    mysql: [
      3306,
      ['name', 'host', 'port', 'username', 'password', 'database', 'group', 'color', 'favorite'],
      true,
    ],
    mariadb: [3306, ['name', 'host', 'port', 'username', 'password', 'database'], true],
    postgresql: [5432, ['name', 'host', 'port', 'username', 'password', 'database'], true],
    sqlite: [0, ['name', 'filePath', 'group'], false],
    redis: [6379, ['host', 'port', 'password', 'database', 'username', 'useSSL'], false],
    mongodb: [27017, ['host', 'port', 'username', 'password', 'database', 'useSSL'], false],
    mssql: [1433, ['host', 'port', 'username', 'password', 'database', 'instance'], false],
    oracle: [1521, ['host', 'port', 'username', 'password', 'database'], false],
  };
  const absent = {
    sqlite: ['host', 'port', 'username', 'password'],
    redis: ['instance'],
    oracle: ['instance', 'useSSL'],
  };
  for (const [type, [port, fields, advanced]] of Object.entries(table)) {
    if (type === 'oracle') await field('database').fill(''); // XE only over an empty database
    await field('type').selectOption(type);
    if (type !== 'sqlite') assert.equal(await field('port').inputValue(), String(port), type);
    for (const f of fields) assert.equal(await field(f).count(), 1, `${type}: ${f}`);
    for (const f of absent[type] || []) assert.equal(await field(f).count(), 0, `${type}: no ${f}`);
    assert.equal(await form().locator('[data-testid=advanced]').count(), advanced ? 1 : 0, type);
    if (type === 'oracle') {
      assert.equal(await field('database').inputValue(), 'XE');
      assert.match(await form().textContent(), /Service Name \/ SID/);
    }
    if (type === 'mssql') {
      assert.equal(await field('username').inputValue(), 'sa');
      assert.match(await form().textContent(), /Instance Name/);
    }
  }
  await field('type').selectOption('mysql');
  await form().locator('[data-testid=advanced] summary').click();
  await field('useSSL').check();
  await field('useSSH').check();
  for (const f of [
    'caCert',
    'clientCert',
    'clientKey',
    'sshHost',
    'sshPort',
    'sshUser',
    'sshPassword',
    'sshKeyFile',
  ]) {
    assert.equal(await field(f).count(), 1, f);
  }
  assert.equal(await field('sshPort').inputValue(), '22');
  assert.equal(await form().locator('[data-testid=save-connection]').isDisabled(), true); // no name yet
  await page.screenshot({ path: screenshotPath('connections-form-mysql.png') });
  await form().getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
});

test('Escape closes the form once "Test Connection" or a driver change took the focus off it', async () => {
  const dialog = page.getByRole('dialog', { name: 'New Connection' });
  const focusInDialog = () =>
    page.evaluate(() => !!document.activeElement?.closest('[role=dialog]'));

  // The button is disabled while the test runs, which drops its focus.
  await openNewForm();
  await field('port').fill('9'); // closed on loopback: the test fails at once
  await form().locator('[data-testid=test-connection]').click();
  await form().locator('[data-testid=test-result]').waitFor();
  assert.equal(await focusInDialog(), false);
  await page.screenshot({ path: screenshotPath('connections-form-tested.png') });
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  // A driver picked from the list (WebKit does not focus the list on a
  // click) while the focus is in a field the new driver has not: the field
  // goes, and its focus with it. Tab brings the focus back into the form,
  // Escape then closes it.
  await openNewForm();
  await field('port').focus();
  await field('type').evaluate((el) => {
    el.value = 'sqlite';
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await field('filePath').waitFor();
  assert.equal(await field('port').count(), 0);
  assert.equal(await focusInDialog(), false);
  await page.keyboard.press('Tab');
  assert.equal(await focusInDialog(), true);
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await call('ListConnections'), null);
});

// A TCP listener on loopback: one that hangs up on every connection, or,
// closed again at once, a port that refuses. Resolves with { port, close }.
async function loopbackPort(behaviour) {
  const server = createTcpServer((socket) => socket.destroy());
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  const close = () => new Promise((r) => server.close(r));
  if (behaviour === 'refuses') await close();
  return { port, close };
}

// The test of a connection whose server cannot be reached says where and
// what happened, after the driver's own text: MariaDB on a port that
// refuses, Redis on a port where something else hangs up, and SQL Server
// (through FreeTDS) on a port that refuses.
test('a failed test names the address and what happened there', async () => {
  const cases = [
    {
      type: 'mysql',
      port: await loopbackPort('refuses'),
      want: (p) =>
        new RegExp(
          `^connection failed: failed to ping: Can't connect to server on '127\\.0\\.0\\.1' ` +
            `\\(111\\): 127\\.0\\.0\\.1:${p} refused the connection$`,
        ),
    },
    {
      type: 'redis',
      port: await loopbackPort('hangs up'),
      want: (p) =>
        new RegExp(
          `^connection failed: redis ping failed: (EOF|read: Connection reset by peer): ` +
            `127\\.0\\.0\\.1:${p} closed the connection$`,
        ),
    },
    {
      type: 'mssql',
      port: await loopbackPort('refuses'),
      want: (p) =>
        new RegExp(
          '^connection failed: \\[FreeTDS\\]\\[SQL Server\\]Unable to connect: Adaptive Server ' +
            `is unavailable or does not exist.*: 127\\.0\\.0\\.1:${p} refused the connection$`,
        ),
    },
  ];
  for (const c of cases) {
    await openNewForm();
    await field('type').selectOption(c.type);
    await field('host').fill('127.0.0.1');
    await field('port').fill(String(c.port.port));
    await field('password').fill('not-shown-anywhere');
    await form().locator('[data-testid=test-connection]').click();
    const result = form().locator('[data-testid=test-result]');
    await result.waitFor();
    const message = (await result.textContent()).trim();
    assert.match(message, c.want(c.port.port));
    assert.equal(message.includes('not-shown-anywhere'), false, message);
    assert.equal(await result.evaluate((e) => e.classList.contains('bad')), true);
    await page.screenshot({ path: screenshotPath(`connections-unreachable-${c.type}.png`) });
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await c.port.close().catch(() => {});
  }
  assert.equal(await call('ListConnections'), null);
});

test('a SQLite connection: dialog, test, save, connect, menu, disconnect, edit, delete', async () => {
  const db = await chinookCopy('chinook-a.sqlite');
  await openNewForm();
  await field('type').selectOption('sqlite');
  answerDialog(''); // a cancelled dialog leaves the field alone
  await form().locator('[data-testid=browse-sqlite]').click();
  await page.waitForTimeout(200);
  assert.equal(await field('filePath').inputValue(), '');
  answerDialog(db);
  await form().locator('[data-testid=browse-sqlite]').click();
  await page.waitForFunction(
    (p) => document.querySelector('[data-field=filePath]').value === p,
    db,
  );
  await field('name').fill('Chinook');

  await form().locator('[data-testid=test-connection]').click();
  const result = form().locator('[data-testid=test-result]');
  await result.waitFor();
  assert.equal(await result.textContent(), 'Connection successful!');
  await page.screenshot({ path: screenshotPath('connections-test-ok.png') });
  await field('filePath').fill(join(work, 'no-such-dir', 'x.sqlite'));
  await form().locator('[data-testid=test-connection]').click();
  await page.waitForFunction(() => {
    const r = document.querySelector('[data-testid=test-result]');
    return r && r.textContent !== 'Connection successful!' && r.textContent !== '';
  });
  const failure = await result.textContent();
  assert.ok(failure.length > 0 && failure !== 'Connection successful!', failure);
  assert.equal(await result.evaluate((e) => e.classList.contains('bad')), true);
  // Testing saved nothing.
  assert.equal(await call('ListConnections'), null);
  await field('filePath').fill(db);
  await form().locator('[data-testid=save-connection]').click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.deepEqual(await rowNames(), ['Chinook']);
  const row = rows().first();
  assert.equal((await row.locator('[data-testid=connection-sub]').textContent()).trim(), 'SQLite');

  await row.click();
  await row.locator('[data-testid=connected-mark]').waitFor();
  assert.equal(await row.getAttribute('data-connected'), 'true');
  assert.equal(await row.evaluate((e) => e.classList.contains('active')), true);
  for (const tip of ['Server Dashboard', 'New query', 'Disconnect', 'Edit']) {
    assert.equal(await row.locator(`button[title="${tip}"]`).count(), 1, tip);
  }
  await page.screenshot({ path: screenshotPath('connections-connected.png') });

  await row.click({ button: 'right' });
  const menu = page.locator('[data-testid=context-menu]');
  assert.deepEqual(await menu.locator('[role=menuitem]').allTextContents(), [
    'New Query Tab',
    'Disconnect',
    'Edit',
    'Delete',
  ]);
  assert.equal(await menu.locator('[role=separator]').count(), 1);
  await page.screenshot({ path: screenshotPath('connections-menu-connected.png') });
  await menu.getByRole('menuitem', { name: 'New Query Tab' }).click();
  assert.equal(await page.locator('[data-testid=tabbar-left] [role=tab]').count(), 1);
  assert.match(await page.textContent('[data-testid=tabbar-left]'), /Query – Chinook/);
  await row.click({ button: 'right' });
  await menu.getByRole('menuitem', { name: 'Disconnect' }).click();
  await row.locator('[data-testid=connected-mark]').waitFor({ state: 'detached' });
  assert.equal(await page.locator('[data-testid=tabbar-left] [role=tab]').count(), 0); // its tabs closed
  await row.click({ button: 'right' });
  assert.deepEqual(await menu.locator('[role=menuitem]').allTextContents(), [
    'Connect',
    'Edit',
    'Delete',
  ]);
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });

  // Near the bottom right corner the menu opens up and to the left, inside the window.
  await row.evaluate((e) =>
    e.dispatchEvent(
      new MouseEvent('contextmenu', {
        clientX: 1395,
        clientY: 895,
        button: 2,
        bubbles: true,
        cancelable: true,
      }),
    ),
  );
  await page.waitForFunction(() => {
    const m = document.querySelector('[data-testid=context-menu]');
    return m && m.style.visibility === 'visible';
  });
  const box = await menu.boundingBox();
  assert.ok(box.x >= 8 && box.x + box.width <= 1400 - 8, JSON.stringify(box));
  assert.ok(box.y >= 0 && box.y + box.height <= 895 + 0.5, JSON.stringify(box));
  await page.screenshot({ path: screenshotPath('connections-menu-corner.png') });
  await page.mouse.click(700, 450);
  await menu.waitFor({ state: 'detached' });

  // Edit: the form opens on the stored record; Update saves it.
  await row.locator('button[title=Edit]').click();
  await page.getByRole('dialog', { name: 'Edit Connection' }).waitFor();
  assert.equal(await field('filePath').inputValue(), db);
  assert.equal(await form().locator('[data-testid=save-connection]').textContent(), 'Update');
  await field('name').fill('Chinook Music');
  await form().locator('[data-testid=save-connection]').click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.deepEqual(await rowNames(), ['Chinook Music']);

  // Delete a connected connection, after the confirmation.
  await row.click();
  await row.locator('[data-testid=connected-mark]').waitFor();
  await row.click({ button: 'right' });
  await menu.getByRole('menuitem', { name: 'Delete' }).click();
  const confirm = page.locator('[data-testid=delete-confirm]');
  await confirm.waitFor();
  assert.match(await confirm.textContent(), /Delete "Chinook Music"\?/);
  assert.match(await confirm.textContent(), /This cannot be undone/);
  assert.match(await confirm.textContent(), /Delete connection "Chinook Music"\?/);
  await page.screenshot({ path: screenshotPath('connections-delete-confirm.png') });
  await confirm.getByRole('button', { name: 'Cancel' }).click();
  await confirm.waitFor({ state: 'detached' });
  assert.equal(await rows().count(), 1);
  await row.click({ button: 'right' });
  await menu.getByRole('menuitem', { name: 'Delete' }).click();
  await confirm.getByRole('button', { name: 'Delete' }).click();
  await confirm.waitFor({ state: 'detached' });
  await page.waitForFunction(() => !document.querySelector('[data-testid=connection-row]'));
  assert.equal(await call('ListConnections'), null);
});

test('a failed connect shows the reason on the row, then the type again', async () => {
  await call('SaveConnection', {
    name: 'Gone',
    type: 'sqlite',
    filePath: join(work, 'nope', 'gone.sqlite'),
  });
  await reload();
  const row = rows().first();
  await row.click();
  const sub = row.locator('[data-testid=connection-sub]');
  await page.waitForFunction(() => {
    const s = document.querySelector('[data-testid=connection-sub]');
    return s && s.classList.contains('error');
  });
  assert.notEqual((await sub.textContent()).trim(), 'SQLite');
  await page.screenshot({ path: screenshotPath('connections-connect-failed.png') });
  await page.waitForFunction(
    () => !document.querySelector('[data-testid=connection-sub].error'),
    null,
    { timeout: 6000 },
  );
  assert.equal((await sub.textContent()).trim(), 'SQLite');
  assert.equal(await row.getAttribute('data-connected'), 'false');
  for (const c of (await call('ListConnections')) || []) await call('DeleteConnection', c.id);
});

test('a connected row keeps its whole name; its buttons show while the pointer or the focus is on it', async () => {
  const db = await chinookCopy('chinook-name.sqlite');
  await call('SaveConnection', { name: 'Chinook sales archive', type: 'sqlite', filePath: db });
  await reload();
  const row = rows().first();
  await row.click();
  await row.locator('[data-testid=connected-mark]').waitFor();
  const name = row.locator('.name');
  const cut = () => name.evaluate((e) => e.scrollWidth > e.clientWidth);
  const shown = () =>
    row.locator('button[title=Edit]').evaluate((b) => getComputedStyle(b.parentElement).opacity);

  await page.mouse.move(700, 450);
  await row.evaluate((e) => e.blur());
  assert.equal(await cut(), false, 'the name is cut');
  assert.equal(await shown(), '0');
  await page.screenshot({ path: screenshotPath('connections-row-name.png') });

  await row.hover();
  assert.equal(await shown(), '1');
  await page.screenshot({ path: screenshotPath('connections-row-hover.png') });
  await page.mouse.move(700, 450);
  assert.equal(await shown(), '0');

  // From the keyboard: the focused row shows them, Tab reaches the first.
  await row.focus();
  assert.equal(await shown(), '1');
  await page.keyboard.press('Tab');
  assert.equal(
    await page.evaluate(() => document.activeElement.getAttribute('title')),
    'Server Dashboard',
  );
  await row.locator('button[title=Disconnect]').click();
  await row.locator('[data-testid=connected-mark]').waitFor({ state: 'detached' });
  for (const c of (await call('ListConnections')) || []) await call('DeleteConnection', c.id);
  await reload();
});

test('favourites first, groups collapsed, and a drag keeps its order and the SSH passwords', async () => {
  const db = await chinookCopy('chinook-b.sqlite');
  const base = { type: 'sqlite', filePath: db, useSSH: true, sshHost: 'bastion', sshUser: 'u' };
  for (const [name, extra] of [
    ['delta', {}],
    ['alpha', {}],
    ['charlie', { favorite: true }],
    ['bravo', {}],
    ['prod one', { group: 'prod servers' }],
    ['prod two', { group: 'prod servers' }],
  ]) {
    await call('SaveConnection', { ...base, name, sshPassword: 'pw-' + name, ...extra });
  }
  await reload();
  assert.deepEqual(await rowNames(), ['charlie', 'alpha', 'bravo', 'delta']); // group collapsed
  const header = page.locator('[data-testid=group-header]');
  assert.equal((await header.textContent()).trim(), '›Prod Servers');
  await header.click();
  assert.deepEqual(await rowNames(), [
    'charlie',
    'alpha',
    'bravo',
    'delta',
    'prod one',
    'prod two',
  ]);
  await page.click('[data-testid=connection-list] button[title="Collapse all groups"]');
  assert.equal(await rows().count(), 4);
  await page.click('[data-testid=connection-list] button[title="Expand all groups"]');
  assert.equal(await rows().count(), 6);
  await page.screenshot({ path: screenshotPath('connections-groups.png') });

  // Dropping a row on itself saves nothing.
  const before = JSON.stringify(await call('ListConnections'));
  await rows().nth(1).dragTo(rows().nth(1));
  await page.waitForTimeout(300);
  assert.equal(JSON.stringify(await call('ListConnections')), before);

  // The last ungrouped one dragged onto the first becomes first.
  await page
    .locator('[data-testid=connection-row][data-id]', { hasText: 'delta' })
    .dragTo(rows().first());
  await page.waitForFunction(
    () => document.querySelector('[data-testid=connection-row] .name').textContent === 'delta',
  );
  await reload();
  await page.click('[data-testid=group-header]');
  assert.deepEqual(await rowNames(), [
    'delta',
    'charlie',
    'alpha',
    'bravo',
    'prod one',
    'prod two',
  ]);
  for (const c of await call('ListConnections')) {
    const stored = await call('GetConnection', c.id);
    assert.equal(stored.sshPassword, 'pw-' + c.name, c.name);
    assert.equal(stored.group || '', c.name.startsWith('prod') ? 'prod servers' : '');
  }
  for (const c of await call('ListConnections')) await call('DeleteConnection', c.id);
  await reload();
});

async function openSshPart() {
  await openNewForm();
  await form().locator('[data-testid=advanced] summary').click();
  await field('useSSH').check();
  await field('sshPassword').fill('typed-secret');
}

test('the companion picker fills the SSH fields and leaves the typed password', async () => {
  companionMode = 'hosts';
  companionRequests = 0;
  await openSshPart();
  await page.waitForTimeout(500);
  assert.equal(await form().locator('[data-testid=ssh-import]').count(), 0); // switch off
  assert.equal(companionRequests, 0);
  await form().getByRole('button', { name: 'Cancel' }).click();

  // The switch on the settings screen turns the companion on.
  await page.click('[data-testid=rail] button[title="Settings"]');
  const settingsDialog = page.getByRole('dialog', { name: 'Settings' });
  const toggle = settingsDialog.locator('[data-field=ostrelSshIntegration]');
  await toggle.click();
  await page.waitForFunction(
    () =>
      document.querySelector('[data-field=ostrelSshIntegration]').getAttribute('aria-checked') ===
      'true',
  );
  assert.equal(await call('GetSetting', 'ostrelSshIntegration'), 'true');
  await settingsDialog.getByRole('button', { name: 'Close' }).click();
  for (const mode of ['hosts', '401']) {
    companionMode = mode;
    await openSshPart();
    const picker = form().locator('[data-testid=ssh-import]');
    await picker.waitFor();
    assert.match(await form().textContent(), /Import from OstrellSSH/);
    assert.deepEqual(await picker.locator('option').allTextContents(), [
      '— pick a saved SSH connection —',
      'Bastion (ops@10.1.2.3:2222)',
      'Jump (me@jump.internal:22)',
    ]);
    await picker.selectOption('h1');
    assert.equal(await field('sshHost').inputValue(), '10.1.2.3');
    assert.equal(await field('sshPort').inputValue(), '2222');
    assert.equal(await field('sshUser').inputValue(), 'ops');
    assert.equal(await field('sshKeyFile').inputValue(), '/keys/bastion');
    assert.equal(await field('sshPassword').inputValue(), 'typed-secret');
    await picker.selectOption('');
    assert.equal(await field('sshHost').inputValue(), '10.1.2.3');
    if (mode === 'hosts')
      await page.screenshot({ path: screenshotPath('connections-companion.png') });
    await form().getByRole('button', { name: 'Cancel' }).click();
  }
  // The key never reaches the page.
  const settings = await call('GetAllSettings');
  assert.equal(JSON.stringify(settings).includes(companionKey()), false);
});

test('a stalled or garbled companion shows no picker and does not block typing', async () => {
  for (const mode of ['stall', 'garbage']) {
    companionMode = mode;
    await openNewForm();
    await form().locator('[data-testid=advanced] summary').click();
    await field('useSSH').check();
    const start = Date.now();
    await field('sshHost').fill('typed.host');
    assert.ok(Date.now() - start < 1500, 'typing waited on the companion');
    await page.waitForTimeout(mode === 'stall' ? 2600 : 500);
    assert.equal(await form().locator('[data-testid=ssh-import]').count(), 0, mode);
    assert.equal(await field('sshHost').inputValue(), 'typed.host');
    await form().getByRole('button', { name: 'Cancel' }).click();
  }
  await call('SetSetting', 'ostrelSshIntegration', 'false');
  assert.deepEqual(pageErrors, []);
});
