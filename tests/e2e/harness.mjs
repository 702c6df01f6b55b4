// Starts ostrel-serve with a throwaway home and Debian's chromium through
// playwright-core, for the end-to-end specs (run with `node --test`).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(join(root, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

export const resultsDir = join(root, 'test-results');

export function serveBinary() {
  const candidates = [
    process.env.OSTREL_BUILD_DIR && join(process.env.OSTREL_BUILD_DIR, 'src/shell/ostrel-serve'),
    join(root, 'build/sanitize/src/shell/ostrel-serve'),
    join(root, 'build/release/src/shell/ostrel-serve'),
  ].filter(Boolean);
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error('ostrel-serve not built: ' + candidates.join(', '));
  return found;
}

// The maker's addresses a started program uses unless a spec points them at
// its own stand-in: a closed port on loopback, so nothing leaves the machine.
export const NOWHERE = 'http://127.0.0.1:9';
export const MAKER_ADDRESSES = {
  OSTREL_SERVICE_URL: NOWHERE,
  OSTREL_SERVICE_DEV_URL: NOWHERE,
  OSTREL_SITE_URL: NOWHERE,
  OSTREL_SITE_DEV_URL: NOWHERE,
};

// Starts ostrel-serve; resolves with { url, origin, token, home, pid, stop }.
// extraEnv adds variables, e.g. OSTREL_SERVE_DIALOG_ANSWER, OSTREL_COMPANION_PORT
// or the maker's addresses (MAKER_ADDRESSES).
export function startServe(extraEnv = {}) {
  const home = mkdtempSync(join(tmpdir(), 'ostrel-e2e-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    TMPDIR: home,
    no_proxy: '127.0.0.1,localhost,::1',
    ...MAKER_ADDRESSES,
    ...extraEnv,
  };
  const child = spawn(serveBinary(), [], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(
      () => reject(new Error('ostrel-serve did not start: ' + stderr)),
      20000,
    );
    child.on('exit', (code) => reject(new Error(`ostrel-serve exited ${code}: ${stderr}`)));
    child.stdout.on('data', (d) => {
      out += d;
      const m =
        /^ostrel-serve listening on (http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]+))\n/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
      resolve({
        url: m[1],
        origin: `http://127.0.0.1:${m[2]}`,
        token: m[3],
        home,
        pid: child.pid,
        stderr: () => stderr,
        async stop() {
          child.kill('SIGTERM');
          const result = await exited;
          rmSync(home, { recursive: true, force: true });
          return result;
        },
      });
    });
  });
}

// Launches Debian's chromium headless; extraArgs adds Chromium flags (e.g.
// the fake media devices of the voice-input tests).
export async function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.OSTREL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-default-apps',
      '--disable-extensions',
      '--metrics-recording-only',
      ...extraArgs,
    ],
  });
}

export function screenshotPath(name) {
  mkdirSync(resultsDir, { recursive: true });
  return join(resultsDir, name);
}

// The Chinook SQLite fixture; specs copy it before they open it.
export const chinookSqlite = join(root, 'tests', 'fixtures', 'chinook', 'Chinook_Sqlite.sqlite');

// Calls a bound operation from inside the page, through its api wrappers.
export const callOp = (page, name, ...args) =>
  page.evaluate(([n, a]) => window.__ostrel.api[n](...a), [name, args]);

// Waits until the page shows selector and its lazily loaded chunk is in.
export async function pageReady(page, selector) {
  await page.waitForSelector(selector);
  await page.waitForFunction(() => window.__ostrel && window.__ostrel.chunk === 'loaded');
}

// Chooses English in the settings and reloads, so that the first-start
// language prompt stays away; waits until the page shows selector again.
export async function chooseEnglish(page, selector = '[data-testid=connection-list]') {
  await callOp(page, 'SetSetting', 'language', 'en');
  await page.reload();
  await pageReady(page, selector);
}

// The test servers started by scripts/test-servers, as the page's
// connection form would save them: "mysql" (MariaDB), "postgresql" and
// "redis" (the plain server, with its password). Returns null when the
// server's variables are not set.
export function testServerConfig(kind, database = '') {
  const vars = {
    mysql: 'OSTREL_TEST_MYSQL',
    mariadb: 'OSTREL_TEST_MYSQL',
    postgresql: 'OSTREL_TEST_POSTGRES',
    redis: 'OSTREL_TEST_REDIS',
  };
  const prefix = vars[kind];
  const address = prefix && process.env[prefix];
  if (!address) return null;
  const [host, port] = address.split(':');
  return {
    type: kind === 'postgresql' || kind === 'redis' ? kind : 'mysql',
    host,
    port: Number(port),
    username: process.env[`${prefix}_USER`] || '',
    password: process.env[`${prefix}_PASSWORD`] || '',
    database,
  };
}

// Saves a connection to a test server through the page's connection store
// (so the page's list shows it) and connects it; resolves with its id.
// kind is "mysql", "postgresql" or "redis"; fields override the saved record
// (e.g. { name, database }). Throws when the server's variables are not set:
// a spec that needs a server fails without it, it does not skip.
export async function connectTestServer(page, kind, fields = {}) {
  const config = testServerConfig(kind, fields.database || '');
  if (!config) throw new Error(`no test server for ${kind}: run under scripts/test-servers`);
  const record = { name: `${kind} test`, ...config, ...fields };
  return page.evaluate(async (r) => {
    const store = window.__ostrel.stores.connectionStore;
    const id = await store.save(r);
    await store.connect(id);
    return id;
  }, record);
}

// Saves a connection to an SQLite file through the page's connection store
// and, unless fields.connect is false, connects it; resolves with its id.
export async function connectSqlite(page, filePath, fields = {}) {
  const { connect = true, ...rest } = fields;
  const record = {
    id: '',
    name: 'Chinook',
    type: 'sqlite',
    host: '',
    port: 0,
    username: '',
    password: '',
    database: '',
    filePath,
    options: {},
    color: '',
    group: '',
    useSSL: false,
    caCert: '',
    clientCert: '',
    clientKey: '',
    useSSH: false,
    sshHost: '',
    sshPort: 22,
    sshUser: '',
    sshPassword: '',
    sshKeyFile: '',
    favorite: false,
    sortOrder: 0,
    ...rest,
  };
  return page.evaluate(
    async ([r, c]) => {
      const store = window.__ostrel.stores.connectionStore;
      const id = await store.save(r);
      if (c) await store.connect(id);
      return id;
    },
    [record, connect],
  );
}
