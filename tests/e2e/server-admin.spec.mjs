// Server administration in headless Chromium against ostrel-serve and the
// MariaDB and PostgreSQL test servers: the status bar and its dialogs
// (create a user, change its password, drop it, the processes and their
// periodic reload, kill), the server dashboard (information, gauge, process
// filter and kill, auto-refresh, flush), and a SQLite connection without any
// of it. The servers' own clients check what the dialogs did: each account
// created logs in with `mariadb` (socket) or `psql` (TCP).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, copyFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startServe,
  launchBrowser,
  screenshotPath,
  chinookSqlite,
  callOp,
  pageReady,
  connectTestServer,
} from './harness.mjs';

let serve;
let browser;
let page;
let work;
const ids = {};
const pageErrors = [];
const sleepers = [];

const call = (name, ...args) => callOp(page, name, ...args);
const ready = (p = page) => pageReady(p, '[data-testid=connection-list]');
const env = process.env;
const [myHost, myPort] = (env.OSTREL_TEST_MYSQL || ':').split(':');
const [pgHost, pgPort] = (env.OSTREL_TEST_POSTGRES || ':').split(':');

// --- the servers' own clients ---

function run(cmd, args, extraEnv = {}) {
  return new Promise((resolve) => {
    execFile(cmd, args, { env: { ...env, ...extraEnv }, timeout: 20000 }, (err, stdout, stderr) =>
      resolve({ code: err ? (err.code ?? 1) : 0, stdout: String(stdout).trim(), stderr }),
    );
  });
}
// As an account on the socket (an account at "localhost" matches only
// socket logins, the server skips name resolution).
const mariadbAs = (user, password, sql) =>
  run('mariadb', [
    `--socket=${env.OSTREL_TEST_MYSQL_SOCKET}`,
    `--user=${user}`,
    `--password=${password}`,
    '-N',
    '-B',
    '-e',
    sql,
  ]);
// As the test account over TCP.
async function mariadb(sql) {
  const r = await run('mariadb', [
    `--host=${myHost}`,
    `--port=${myPort}`,
    `--user=${env.OSTREL_TEST_MYSQL_USER}`,
    `--password=${env.OSTREL_TEST_MYSQL_PASSWORD}`,
    '-N',
    '-B',
    '-e',
    sql,
  ]);
  assert.equal(r.code, 0, r.stderr);
  return r.stdout;
}
const psqlAs = (user, password, sql) =>
  run('psql', ['-h', pgHost, '-p', pgPort, '-U', user, '-d', 'postgres', '-tAc', sql], {
    PGPASSWORD: password,
  });
async function psql(sql) {
  const r = await psqlAs(env.OSTREL_TEST_POSTGRES_USER, env.OSTREL_TEST_POSTGRES_PASSWORD, sql);
  assert.equal(r.code, 0, r.stderr);
  return r.stdout;
}

// A client that sleeps on the server until it is ended; resolves once the
// server lists it. exited resolves with the client's exit code.
async function sleeper(kind) {
  // The counting statement must not itself match what it counts.
  const count =
    kind === 'mysql'
      ? () =>
          mariadb(
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = CONCAT('SELECT SLE', 'EP(600)')",
          )
      : () =>
          psql("SELECT COUNT(*) FROM pg_stat_activity WHERE query = 'SELECT pg_' || 'sleep(600)'");
  const before = Number(await count());
  const child =
    kind === 'mysql'
      ? spawn(
          'mariadb',
          [
            `--host=${myHost}`,
            `--port=${myPort}`,
            `--user=${env.OSTREL_TEST_MYSQL_USER}`,
            `--password=${env.OSTREL_TEST_MYSQL_PASSWORD}`,
            '-e',
            'SELECT SLEEP(600)',
          ],
          { stdio: 'ignore' },
        )
      : spawn(
          'psql',
          ['-h', pgHost, '-p', pgPort, '-U', 'postgres', '-c', 'SELECT pg_sleep(600)'],
          {
            stdio: 'ignore',
            env: { ...env, PGPASSWORD: env.OSTREL_TEST_POSTGRES_PASSWORD },
          },
        );
  const exited = new Promise((r) => child.on('exit', (code) => r(code)));
  sleepers.push(child);
  for (let i = 0; i < 100 && Number(await count()) <= before; i++) await wait(100);
  return { child, exited };
}
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
async function exitsWithin(exited, ms) {
  return Promise.race([exited, wait(ms).then(() => 'still running')]);
}

// --- the page ---

const bar = () => page.locator('[data-testid=status-bar]');
const text = async (locator) => ((await locator.textContent()) || '').replace(/\s+/g, ' ').trim();
const dialogNamed = (p, name) => p.getByRole('dialog', { name, exact: true });

async function activate(id) {
  await page.click(`[data-testid=connection-row][data-id="${id}"]`);
  await page.waitForFunction(
    (i) => window.__ostrel.stores.connectionStore.state.activeConnectionId === i,
    id,
  );
}
async function openFromMenu(p, entry) {
  // The menu exists once the active connection's features have arrived.
  await p.locator('[data-testid=status-connection] .chevron').waitFor();
  await p.click('[data-testid=status-connection]');
  await p.locator('[data-testid=status-menu]').getByRole('menuitem', { name: entry }).click();
}
// The arguments of the next bound call of that name.
function nextCallArgs(p, name) {
  return p
    .waitForRequest((r) => r.url().endsWith('/rpc/' + name) && r.method() === 'POST')
    .then((r) => JSON.parse(r.postData()));
}
// Answers the next browser dialog (confirm or alert) and resolves with its text.
function answerNextDialog(p, accept = true) {
  return new Promise((resolve) =>
    p.once('dialog', async (d) => {
      const text = d.message();
      if (accept) await d.accept();
      else await d.dismiss();
      resolve(text);
    }),
  );
}
async function createUserInDialog(name, password, host) {
  const users = dialogNamed(page, 'Database Users');
  await users.getByRole('button', { name: '+ New User' }).click();
  const form = page.locator('[data-testid=create-user-dialog]');
  assert.equal(await form.locator('[data-field=host]').inputValue(), 'localhost');
  await form.locator('[data-field=name]').fill(name);
  await form.locator('[data-field=password]').fill(password);
  if (host !== undefined) await form.locator('[data-field=host]').fill(host);
  const args = nextCallArgs(page, 'CreateUser');
  await form.getByRole('button', { name: 'Create User' }).click();
  await form.waitFor({ state: 'detached' });
  return args;
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-admin-e2e-'));
  serve = await startServe();
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(serve.url);
  await ready();
  await call('SetSetting', 'language', 'en');
  await page.reload();
  await ready();
  await mariadb(
    "DROP USER IF EXISTS 'o''brien'@'localhost', 'ostrel_nohost'@'localhost', 'ostrel_low'@'%'",
  );
  await psql('DROP ROLE IF EXISTS ostrel_pg_user');
});

after(async () => {
  for (const c of sleepers) c.kill('SIGKILL');
  await mariadb("DROP USER IF EXISTS 'ostrel_low'@'%'").catch(() => {});
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('SQLite: the bar names the connection, without a menu', async () => {
  const file = join(work, 'chinook.sqlite');
  copyFileSync(chinookSqlite, file);
  assert.equal(await text(bar().locator('[data-testid=status-connection]')), 'Not connected');
  assert.equal(
    await bar().locator('[data-testid=status-count]').textContent(),
    '0 connections active',
  );
  ids.sqlite = await page.evaluate(async (f) => {
    const store = window.__ostrel.stores.connectionStore;
    const id = await store.save({ name: 'Chinook', type: 'sqlite', filePath: f });
    await store.connect(id);
    return id;
  }, file);
  const button = bar().locator('[data-testid=status-connection]');
  await page.waitForFunction(
    () =>
      document.querySelector('[data-testid=status-connection]').textContent.trim() ===
      'Chinook (sqlite)',
  );
  assert.equal(await button.locator('.chevron').count(), 0);
  await button.click();
  await page.waitForTimeout(200);
  assert.equal(await page.locator('[data-testid=status-menu]').count(), 0);
  assert.equal(
    await bar().locator('[data-testid=status-count]').textContent(),
    '1 connection active',
  );
  await page.screenshot({ path: screenshotPath('status-bar-sqlite.png') });
});

test('MariaDB: create, change the password of and drop an account', async () => {
  ids.mysql = await connectTestServer(page, 'mysql', { name: 'MariaDB' });
  await page.waitForFunction(
    () =>
      document.querySelector('[data-testid=status-count]').textContent === '2 connections active',
  );
  // The chevron comes with the driver's features.
  await bar().locator('[data-testid=status-connection] .chevron').waitFor();
  assert.equal(await text(bar().locator('[data-testid=status-connection]')), 'MariaDB (mysql) ▴');
  await page.click('[data-testid=status-connection]');
  const menu = page.locator('[data-testid=status-menu]');
  assert.deepEqual(await menu.getByRole('menuitem').allTextContents(), [
    'Manage Users',
    'Flush Privileges',
    'Server Processes',
  ]);
  assert.match(await menu.textContent(), /^Database Management/);
  await page.screenshot({ path: screenshotPath('status-bar-menu.png') });
  await menu.getByRole('menuitem', { name: 'Manage Users' }).click();
  const users = dialogNamed(page, 'Database Users');
  await users.locator('[data-testid=user-row][data-user=test]').waitFor();
  assert.deepEqual(await users.locator('th').allTextContents(), [
    'User',
    'Host',
    'Status',
    'Actions',
  ]);

  // Quotes, a backslash and a semicolon: the password works exactly as typed.
  const password = `p'w\\"x;`;
  const args = await createUserInDialog("o'brien", password);
  assert.deepEqual(args, [ids.mysql, "o'brien", password, 'localhost']);
  const row = users.locator(`[data-testid=user-row][data-user="o'brien"]`);
  await row.waitFor();
  assert.deepEqual(
    (await row.locator('td').allTextContents()).map((s) => s.trim()),
    ["o'brien", 'localhost', 'Active', 'Password Drop'],
  );
  await page.screenshot({ path: screenshotPath('users-dialog.png') });
  let login = await mariadbAs("o'brien", password, 'SELECT CURRENT_USER()');
  assert.equal(login.code, 0, login.stderr);
  assert.equal(login.stdout, "o'brien@localhost");

  // Change the password: the new one logs in, the old one is refused.
  await row.getByRole('button', { name: 'Password' }).click();
  const pw = page.locator('[data-testid=password-dialog]');
  assert.match(await pw.textContent(), /Changing password for o'brien@localhost/);
  const newPassword = `n3w'"\\pw`;
  await pw.locator('[data-field=new-password]').fill(newPassword);
  await page.screenshot({ path: screenshotPath('change-password-dialog.png') });
  await pw.getByRole('button', { name: 'Change Password' }).click();
  await pw.waitFor({ state: 'detached' });
  login = await mariadbAs("o'brien", newPassword, 'SELECT 1');
  assert.equal(login.code, 0, login.stderr);
  assert.notEqual((await mariadbAs("o'brien", password, 'SELECT 1')).code, 0);

  // Drop: the browser's confirmation, then the row and the account are gone.
  const question = answerNextDialog(page, true);
  await row.getByRole('button', { name: 'Drop' }).click();
  assert.equal(await question, `Drop user "o'brien"@"localhost"? This cannot be undone.`);
  await row.waitFor({ state: 'detached' });
  assert.notEqual((await mariadbAs("o'brien", newPassword, 'SELECT 1')).code, 0);

  // An emptied host field creates the account at "localhost".
  const emptied = await createUserInDialog('ostrel_nohost', 'pw-1', '');
  assert.equal(emptied[3], 'localhost');
  assert.equal(
    await mariadb("SELECT Host FROM mysql.user WHERE User = 'ostrel_nohost'"),
    'localhost',
  );
  const q2 = answerNextDialog(page, true);
  await users
    .locator('[data-testid=user-row][data-user=ostrel_nohost]')
    .getByRole('button', { name: 'Drop' })
    .click();
  await q2;
  await users
    .locator('[data-testid=user-row][data-user=ostrel_nohost]')
    .waitFor({ state: 'detached' });
  await users.getByRole('button', { name: 'Close', exact: true }).last().click();
  await users.waitFor({ state: 'detached' });
});

test('MariaDB: the processes dialog shows a sleeping client and kills it at once', async () => {
  await activate(ids.mysql);
  const { exited } = await sleeper('mysql');
  await openFromMenu(page, 'Server Processes');
  const dialog = dialogNamed(page, 'Server Processes');
  const row = dialog.locator('[data-testid=process-row]', { hasText: 'SELECT SLEEP(600)' });
  await row.waitFor();
  assert.deepEqual(await dialog.locator('th').allTextContents(), [
    'ID',
    'User',
    'Host',
    'DB',
    'Command',
    'Time',
    'State',
    'Info',
    'Actions',
  ]);
  assert.equal(await row.locator('td.info').getAttribute('title'), 'SELECT SLEEP(600)');
  assert.match(await dialog.textContent(), /Auto-refreshes every 5 seconds/);
  await page.screenshot({ path: screenshotPath('processes-dialog.png') });
  // No reload answers until the row is gone: the kill alone removes it.
  let release;
  const held = new Promise((r) => (release = r));
  await page.route('**/rpc/GetProcesses', async (route) => {
    await held;
    // The route may be gone by now (unrouted below); a request it held then
    // goes on without it.
    await route.continue().catch(() => {});
  });
  await row.getByRole('button', { name: 'Kill' }).click();
  await row.waitFor({ state: 'detached' });
  release();
  await page.unroute('**/rpc/GetProcesses');
  const code = await exitsWithin(exited, 5000);
  assert.notEqual(code, 'still running');
  assert.notEqual(code, 0, 'the killed client ends with an error');
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
});

test("MariaDB: under the page's clock, one GetProcesses per 5 s while open and none after", async () => {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const p = await context.newPage();
  await p.clock.install();
  await p.goto(serve.url);
  await ready(p);
  await connectTestServer(p, 'mysql', { name: 'MariaDB (clock)' });
  // From here the page's time moves only when the test moves it.
  await p.clock.pauseAt(Date.now() + 60_000);
  let count = 0;
  p.on('request', (r) => r.url().endsWith('/rpc/GetProcesses') && count++);
  const answered = () => p.waitForResponse((r) => r.url().endsWith('/rpc/GetProcesses'));
  let next = answered();
  await openFromMenu(p, 'Server Processes');
  await next;
  assert.equal(count, 1);
  for (let i = 2; i <= 4; i++) {
    next = answered();
    await p.clock.runFor(5000);
    await next;
    assert.equal(count, i);
  }
  await p.clock.runFor(2000);
  assert.equal(count, 4, 'nothing between the ticks');
  await dialogNamed(p, 'Server Processes').getByRole('button', { name: 'Close' }).click();
  await p.clock.runFor(30000);
  await p.waitForTimeout(300);
  assert.equal(count, 4, 'none after closing');
  await context.close();
});

// The shown uptime, read back as seconds ("Mm Ss", "Hh Mm" or "Dd Hh Mm").
function shownSeconds(text) {
  let total = 0;
  for (const [, n, unit] of text.matchAll(/(\d+)([dhms])/g))
    total += Number(n) * { d: 86400, h: 3600, m: 60, s: 1 }[unit];
  return total;
}
const dash = () => page.locator('[data-testid=server-dashboard]');
const info = (field) => dash().locator(`[data-testid=server-info] [data-field=${field}]`);

async function openDashboard(id) {
  await page.click(
    `[data-testid=connection-row][data-id="${id}"] button[title="Server Dashboard"]`,
  );
  await dash().waitFor();
  await page.waitForFunction(() => !document.body.textContent.includes('Loading server data…'));
}

test('MariaDB dashboard: information, gauge, auto-refresh and flush', async () => {
  const first = await sleeper('mysql');
  await openDashboard(ids.mysql);
  assert.equal(await info('version').textContent(), await mariadb('SELECT VERSION()'));
  const uptime = Number(
    await mariadb("SHOW GLOBAL STATUS WHERE Variable_name = 'Uptime'").then(
      (s) => s.split('\t')[1],
    ),
  );
  const shown = shownSeconds(await info('uptime').textContent());
  assert.ok(Math.abs(shown - uptime) < 60, `uptime ${shown} vs ${uptime}`);
  const max = await mariadb('SELECT @@max_connections');
  assert.equal(await info('max-connections').textContent(), max);
  assert.equal(await dash().locator('[data-testid=gauge]').count(), 1);
  assert.match(await dash().locator('[data-testid=gauge-used]').textContent(), /^\d+% used$/);
  const sleeping = dash().locator('[data-testid=dash-process-row]', {
    hasText: 'SELECT SLEEP(600)',
  });
  assert.equal(await sleeping.count(), 1);

  // "Auto" on: a second sleeping client appears without a click.
  await dash().locator('[data-testid=auto-refresh]').click();
  assert.equal(
    await dash().locator('[data-testid=auto-refresh]').getAttribute('aria-pressed'),
    'true',
  );
  const second = await sleeper('mysql');
  const seen = Date.now();
  await page.waitForFunction(
    () =>
      [...document.querySelectorAll('[data-testid=dash-process-row]')].filter((r) =>
        r.textContent.includes('SELECT SLEEP(600)'),
      ).length === 2,
    null,
    // One 3-second period, and the time of the refresh itself on a busy machine.
    { timeout: 4500 },
  );
  assert.ok(Date.now() - seen <= 4500);
  await page.screenshot({ path: screenshotPath('server-dashboard-mariadb.png'), fullPage: true });

  await dash().getByRole('button', { name: 'Flush Privileges' }).click();
  await dash().locator('[data-testid=flush-ok]').waitFor();
  assert.equal(
    await dash().locator('[data-testid=flush-ok]').textContent(),
    'Privileges flushed successfully.',
  );

  // The choice outlives the tab.
  await page.getByRole('button', { name: 'Close Server – MariaDB' }).click();
  await dash().waitFor({ state: 'detached' });
  await openDashboard(ids.mysql);
  assert.equal(
    await dash().locator('[data-testid=auto-refresh]').getAttribute('aria-pressed'),
    'true',
  );
  first.child.kill('SIGKILL');
  second.child.kill('SIGKILL');
});

test("MariaDB dashboard: each account's grants in the Privileges column", async () => {
  await mariadb("DROP USER IF EXISTS 'ostrel_dash'@'%'");
  await mariadb("CREATE USER 'ostrel_dash'@'%'");
  await mariadb("GRANT SELECT, INSERT ON chinook.* TO 'ostrel_dash'@'%'");
  await page.getByRole('button', { name: 'Close Server – MariaDB' }).click();
  await dash().waitFor({ state: 'detached' });
  await openDashboard(ids.mysql);
  const row = (user) => dash().locator(`[data-testid=dash-user-row][data-user="${user}"]`);
  await row('ostrel_dash').waitFor();
  assert.deepEqual(await row('ostrel_dash').locator('.label').allTextContents(), [
    'SELECT ON chinook.*',
    'INSERT ON chinook.*',
  ]);
  // ALL PRIVILEGES WITH GRANT OPTION: the first six as the server lists
  // them, and the rest counted, the grant option among them.
  const own = (
    await mariadb(
      "SELECT PRIVILEGE_TYPE FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = \"'test'@'%'\"",
    )
  ).split('\n');
  const test = row('test').first();
  assert.deepEqual(await test.locator('.label').allTextContents(), own.slice(0, 6));
  assert.equal(await test.locator('.more').textContent(), `+${own.length + 1 - 6} more`);
  const users = dash().locator('[data-testid=dash-users]');
  await users.scrollIntoViewIfNeeded();
  await users.screenshot({ path: screenshotPath('server-dashboard-users-dark.png') });
  await page.evaluate(() => window.__ostrel.emit('menu:theme', 'light'));
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
  await users.screenshot({ path: screenshotPath('server-dashboard-users-light.png') });
  await page.evaluate(() => window.__ostrel.emit('menu:theme', 'dark'));
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-dark'));
  await mariadb("DROP USER 'ostrel_dash'@'%'");
});

test('PostgreSQL: an account from the dialog logs in with psql under a SCRAM verifier', async () => {
  ids.pg = await connectTestServer(page, 'postgresql', { name: 'PostgreSQL' });
  await openFromMenu(page, 'Manage Users');
  const users = dialogNamed(page, 'Database Users');
  await users.locator('[data-testid=user-row][data-user=postgres]').waitFor();
  const password = `s'e"c\\r;et`;
  const args = await createUserInDialog('ostrel_pg_user', password, 'somewhere.example');
  assert.deepEqual(args, [ids.pg, 'ostrel_pg_user', password, '']);
  await users.locator('[data-testid=user-row][data-user=ostrel_pg_user]').waitFor();
  const login = await psqlAs('ostrel_pg_user', password, 'SELECT current_user');
  assert.equal(login.code, 0, login.stderr);
  assert.equal(login.stdout, 'ostrel_pg_user');
  assert.equal(
    await psql(
      "SELECT rolpassword LIKE 'SCRAM-SHA-256$%' FROM pg_authid WHERE rolname = 'ostrel_pg_user'",
    ),
    't',
  );
  const q = answerNextDialog(page, true);
  await users
    .locator('[data-testid=user-row][data-user=ostrel_pg_user]')
    .getByRole('button', { name: 'Drop' })
    .click();
  assert.equal(await q, 'Drop user "ostrel_pg_user"@"localhost"? This cannot be undone.');
  await users
    .locator('[data-testid=user-row][data-user=ostrel_pg_user]')
    .waitFor({ state: 'detached' });
  assert.equal(await psql("SELECT COUNT(*) FROM pg_roles WHERE rolname = 'ostrel_pg_user'"), '0');
  await users.getByRole('button', { name: 'Close', exact: true }).last().click();
});

test('PostgreSQL dashboard: uptime, 200 connections, filter and kill', async () => {
  const { exited } = await sleeper('postgresql');
  await openDashboard(ids.pg);
  const uptime = Number(
    await psql('SELECT EXTRACT(EPOCH FROM now() - pg_postmaster_start_time())::int'),
  );
  const shown = shownSeconds(await info('uptime').textContent());
  assert.ok(Math.abs(shown - uptime) < 60, `uptime ${shown} vs ${uptime}`);
  assert.equal(await info('max-connections').textContent(), '200');
  const ring = dash().locator('[data-testid=gauge]');
  assert.match(await ring.textContent(), /\/ 200/);

  await dash().locator('[data-field=search]').fill('pg_sleep');
  const rows = dash().locator('[data-testid=dash-process-row]');
  assert.equal(await rows.count(), 1);
  assert.match(await dash().locator('[data-testid=process-count]').textContent(), /^1 \/ \d+$/);
  await page.screenshot({ path: screenshotPath('server-dashboard-postgres.png'), fullPage: true });
  await rows.first().getByRole('button', { name: 'Kill' }).click();
  await page.screenshot({ path: screenshotPath('server-dashboard-kill-confirm.png') });
  await rows.first().getByRole('button', { name: 'Kill?' }).click();
  await rows.first().waitFor({ state: 'detached' });
  const code = await exitsWithin(exited, 5000);
  assert.notEqual(code, 'still running');
  assert.notEqual(code, 0);
  assert.deepEqual(pageErrors, []);
});

// An account that may not read the user table, and a kill of a process
// that ended meanwhile: each refusal says why where it happened, in the
// users dialog and in the dashboard's part it would have filled.
test('MariaDB: refusals say why in the users dialog and the dashboard', async () => {
  await mariadb("CREATE USER 'ostrel_low'@'%' IDENTIFIED BY 'lowpw'");
  const low = await connectTestServer(page, 'mysql', {
    name: 'Low',
    username: 'ostrel_low',
    password: 'lowpw',
  });
  await activate(low);
  await openFromMenu(page, 'Manage Users');
  const users = dialogNamed(page, 'Database Users');
  const refused = /^SELECT command denied to user 'ostrel_low'@'[^']*' for table `mysql`\.`user`$/;
  assert.match(await text(users.locator('[data-testid=users-error]')), refused);
  assert.equal(await users.getByText('No users found').count(), 0);
  await page.screenshot({ path: screenshotPath('status-bar-users-refused.png') });
  await users.getByRole('button', { name: 'Close', exact: true }).last().click();

  await openDashboard(low);
  assert.match(await text(dash().locator('[data-testid=users-error]')), refused);
  assert.equal(await dash().locator('[data-testid=info-error]').count(), 0);
  assert.equal(await info('type').textContent(), 'mariadb');
  await page.screenshot({ path: screenshotPath('server-dashboard-users-refused.png') });

  // The test account's dashboard, without auto-refresh, so that the row
  // stays while its process ends from outside.
  const { child } = await sleeper('mysql');
  await activate(ids.mysql);
  await openDashboard(ids.mysql);
  const auto = dash().locator('[data-testid=auto-refresh]');
  if ((await auto.getAttribute('aria-pressed')) === 'true') await auto.click();
  const row = dash().locator('[data-testid=dash-process-row]', { hasText: 'SELECT SLEEP(600)' });
  const pid = await row.getAttribute('data-id');
  await row.getByRole('button', { name: 'Kill' }).click();
  await mariadb(`KILL ${pid}`);
  await row.getByRole('button', { name: 'Kill?' }).click();
  await dash().locator('[data-testid=kill-error]').waitFor();
  assert.equal(await text(dash().locator('[data-testid=kill-error]')), `Unknown thread id: ${pid}`);
  assert.equal(await row.count(), 1);
  await page.screenshot({ path: screenshotPath('server-dashboard-kill-refused.png') });
  child.kill('SIGKILL');
  assert.deepEqual(pageErrors, []);
});
