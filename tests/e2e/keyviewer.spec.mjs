// The Redis key viewer in headless Chromium against ostrel-serve and the
// plain Redis test server: each type shown and edited from the schema tree,
// the time to live, a rename that is refused and one that the tab follows,
// the delete, keys and members whose names are not UTF-8, and the database
// menu's JSON export and import. The spec works in databases 7 and 8 of the
// server, which it empties first.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  startServe,
  launchBrowser,
  screenshotPath,
  callOp,
  pageReady,
  connectTestServer,
  chooseEnglish,
} from './harness.mjs';

const DB = 'db7';
const INTO = 'db8';

let serve;
let browser;
let page;
let work;
let answerFile;
let id;
const pageErrors = [];
const rpc = [];

const call = (name, ...args) => callOp(page, name, ...args);
const tree = () => page.locator('[data-testid=schema-tree]');
const dbRow = (name) => tree().locator(`[data-testid=db-row][data-name="${name}"]`);
// A text inside a CSS attribute selector's double quotes.
const attr = (v) => v.replace(/["\\]/g, '\\$&');
const keyRow = (db, name) =>
  tree().locator(
    `[data-testid=db-children][data-name="${db}"] [data-testid=table-row][data-qualified="${attr(name)}"]`,
  );
const viewer = () => page.locator('[data-testid=key-viewer]');
const part = (name) => viewer().locator(`[data-testid=${name}]`);
const rows = () => viewer().locator('[data-testid=kv-row]');
const text = async (locator) => ((await locator.textContent()) || '').replace(/\s+/g, ' ').trim();
const commandCalls = () => rpc.filter(([n]) => n === 'ExecuteRedisCommand').length;

// One command in a database; resolves with the value of each reply row.
async function redis(database, ...words) {
  const r = await call('ExecuteRedisCommand', id, database, words);
  return (r.rows || []).map((row) => row[1]);
}

async function expand(db) {
  await dbRow(db).waitFor();
  if ((await dbRow(db).getAttribute('aria-expanded')) !== 'true') await dbRow(db).click();
  await tree().locator(`[data-testid=db-children][data-name="${db}"][aria-busy=false]`).waitFor();
}
async function refreshTree(db) {
  await dbRow(db).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Refresh Tables', exact: true }).click();
  await tree().locator(`[data-testid=db-children][data-name="${db}"][aria-busy=false]`).waitFor();
}

// Opens a key's viewer from the tree and waits until it is loaded.
async function open(key) {
  await page.evaluate(() => window.__ostrel.stores.tabStore.closeAll());
  await expand(DB);
  await keyRow(DB, key).click();
  await loaded();
}
async function loaded() {
  await part('kv-body').waitFor();
  await page.waitForFunction(
    () => !document.querySelector('[data-testid=kv-body]').textContent.includes('Loading...'),
  );
}
// Runs an action of the viewer and waits until the key has been read again.
async function reloads(action) {
  const read = page.waitForResponse((r) => r.url().endsWith('/rpc/GetKeyValue'));
  await action();
  await read;
  await loaded();
}
const ttlText = () => text(part('kv-ttl-text'));
async function shot(name) {
  await page.screenshot({ path: screenshotPath(`keyviewer-${name}.png`) });
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-keyviewer-e2e-'));
  answerFile = join(work, 'answer');
  writeFileSync(answerFile, '');
  serve = await startServe({ OSTREL_SERVE_DIALOG_ANSWER: answerFile });
  browser = await launchBrowser();
  const context = await browser.newContext({
    viewport: { width: 1300, height: 800 },
  });
  page = await context.newPage();
  page.setDefaultTimeout(15000);
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  page.on('request', (r) => {
    const m = /\/rpc\/([A-Za-z]+)$/.exec(r.url());
    if (m) rpc.push([m[1], JSON.parse(r.postData() || '[]')]);
  });
  await page.goto(serve.url);
  await pageReady(page, '[data-testid=connection-list]');
  await chooseEnglish(page, '[data-testid=schema-tree]');
  id = await connectTestServer(page, 'redis', { name: 'Redis test' });
  for (const db of [DB, INTO]) await redis(db, 'FLUSHDB');
  await redis(DB, 'SET', 'greeting', 'hello\nworld');
  await redis(DB, 'HSET', 'user', 'name', 'Ann', 'age', '42');
  await redis(DB, 'RPUSH', 'letters', 'a', 'b', 'c');
  await redis(DB, 'SADD', 'tags', 'red', 'green', 'blue');
  await redis(DB, 'ZADD', 'scores', '10', 'alice', '1000000', 'bob', '2.5', 'carol');
  await redis(DB, 'XADD', 'events', '1-1', 'kind', 'login', 'who', 'ann');
  await redis(DB, 'XADD', 'events', '1-2', 'kind', 'logout');
});
after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('each type shows from the tree, with its time to live', async () => {
  await open('greeting');
  assert.equal(await text(part('kv-type')), 'string');
  assert.equal(await text(part('kv-ttl')), 'TTL: No expiry Set TTL');
  assert.equal(await part('kv-remove-ttl').count(), 0);
  assert.equal(await part('kv-string').textContent(), 'hello\nworld');
  await shot('string');
  // Seconds left as minutes and seconds, and as hours and minutes; the
  // server rounds the time left, so a slow load reads it again.
  for (const [ms, want] of [
    ['125499', '2m 5s'],
    ['7500499', '2h 5m'],
  ]) {
    for (let tries = 0; ; tries++) {
      await redis(DB, 'PEXPIRE', 'greeting', ms);
      await reloads(() => part('kv-refresh').click());
      if ((await ttlText()) === want || tries === 4) break;
    }
    assert.equal(await ttlText(), want);
    await part('kv-remove-ttl').waitFor();
  }
  await reloads(() => part('kv-remove-ttl').click());
  assert.equal(await ttlText(), 'No expiry');
  assert.deepEqual(await redis(DB, 'TTL', 'greeting'), ['(integer) -1']);

  await open('user');
  assert.equal(await text(part('kv-type')), 'hash');
  assert.match(await text(viewer()), /Hash Fields \(2\)/);
  await shot('hash');
  await open('letters');
  assert.equal(await text(rows().nth(1)), '1 b');
  await shot('list');
  await open('tags');
  assert.match(await text(viewer()), /Set Members \(3\)/);
  await shot('set');
  await open('scores');
  assert.deepEqual(
    await rows().evaluateAll((els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim())),
    ['carol 2.5', 'alice 10', 'bob 1e+06'],
  );
  await shot('zset');
  await open('events');
  assert.match(await text(viewer()), /Stream Entries \(2\)/);
  assert.equal(await text(rows().first()), '["1)","[1-1 [kind login who ann]]"]');
  await shot('stream');
  assert.deepEqual(pageErrors, []);
});

test('a TTL that is not a number is refused without a call; TTL 0 removes the key', async () => {
  await redis(DB, 'SET', 'shortlived', 'x');
  await refreshTree(DB);
  await open('shortlived');
  await part('kv-set-ttl').click();
  for (const typed of ['abc', '-1']) {
    const before = commandCalls();
    await part('kv-ttl-input').pressSequentially(typed);
    await part('kv-ttl-save').click();
    assert.equal(await text(part('kv-ttl-error')), 'TTL must be a non-negative integer', typed);
    assert.equal(commandCalls(), before, typed);
    await part('kv-ttl-input').fill('');
  }
  await part('kv-ttl-input').fill('0');
  await reloads(() => part('kv-ttl-save').click());
  assert.equal(await text(part('kv-unsupported')), 'Unsupported type (none)');
  assert.equal(await ttlText(), 'Key not found');
  await shot('none');
});

test('a hash field whose name holds a blank is written and deleted as one field', async () => {
  await open('user');
  await part('kv-new-field').fill('my field');
  await part('kv-new-value').fill('two words');
  await reloads(() => part('kv-add-button').click());
  assert.deepEqual(await redis(DB, 'HGET', 'user', 'my field'), ['two words']);
  assert.deepEqual(await redis(DB, 'HEXISTS', 'user', 'my'), ['(integer) 0']);
  const row = viewer().locator('[data-testid=kv-row][data-field="my field"]');
  await row.hover();
  await reloads(() => row.locator('[data-testid=kv-row-delete]').click());
  assert.equal(await row.count(), 0);
  assert.deepEqual(await redis(DB, 'HLEN', 'user'), ['(integer) 2']);
});

test('the list filter "b", then delete, removes b; a sorted-set delete lowers ZCARD', async () => {
  await open('letters');
  await part('kv-filter').fill('b');
  assert.equal(await rows().count(), 1);
  await reloads(() => rows().first().locator('[data-testid=kv-row-delete]').click());
  assert.deepEqual(await redis(DB, 'LRANGE', 'letters', '0', '-1'), ['a', 'c']);
  // The filter stays across the reload.
  assert.equal(await part('kv-filter').inputValue(), 'b');
  assert.equal(await rows().count(), 0);

  await open('scores');
  await reloads(() =>
    rows().filter({ hasText: 'alice' }).locator('[data-testid=kv-row-delete]').click(),
  );
  assert.deepEqual(await redis(DB, 'ZCARD', 'scores'), ['(integer) 2']);
  assert.equal(await rows().filter({ hasText: 'alice' }).count(), 0);
  // An emptied score goes as "null", which the server refuses into the banner.
  await part('kv-score').fill('');
  await part('kv-new-item').fill('dave');
  await part('kv-add-button').click();
  await part('kv-banner').waitFor();
  assert.match(await text(part('kv-banner')), /^\(error\) ERR /);
});

test('a saved string loses its TTL', async () => {
  await redis(DB, 'SET', 'note', 'old', 'EX', '500');
  await refreshTree(DB);
  await open('note');
  assert.notEqual(await ttlText(), 'No expiry');
  await part('kv-edit-string').click();
  await part('kv-string-input').fill('new\nline');
  await reloads(() => part('kv-string-save').click());
  assert.equal(await part('kv-string').textContent(), 'new\nline');
  assert.equal(await ttlText(), 'No expiry');
  assert.deepEqual(await redis(DB, 'TTL', 'note'), ['(integer) -1']);
});

test('a rename onto an existing key is refused; a rename the tab follows; a delete', async () => {
  await open('note');
  await part('kv-rename').click();
  await part('kv-rename-input').fill('greeting');
  await part('kv-rename-save').click();
  assert.equal(await text(part('kv-rename-error')), 'a key named "greeting" already exists');
  assert.deepEqual(await redis(DB, 'GET', 'greeting'), ['hello\nworld']);
  assert.deepEqual(await redis(DB, 'GET', 'note'), ['new\nline']);
  await shot('rename-refused');

  await part('kv-rename-input').fill('memo');
  await reloads(() => part('kv-rename-save').click());
  assert.equal(await part('kv-rename-bar').count(), 0);
  assert.equal(await text(part('kv-name')), 'memo');
  assert.equal(await part('kv-string').textContent(), 'new\nline');
  const title = await page.evaluate(() => {
    const s = window.__ostrel.stores.tabStore;
    let v;
    s.subscribe((x) => (v = x))();
    return v.tabs.find((t) => t.type === 'keyViewer').title;
  });
  assert.equal(title, 'memo');

  await part('kv-delete').click();
  await page.locator('[data-testid=kv-delete-name]').waitFor();
  await reloads(() => page.locator('[data-testid=kv-delete-confirm]').click());
  assert.equal(await text(part('kv-unsupported')), 'Unsupported type (none)');
  assert.deepEqual(await redis(DB, 'EXISTS', 'memo'), ['(integer) 0']);
});

test('a key whose name is not UTF-8 is opened and deleted as itself', async () => {
  // Names as the page holds them: bytes that are not UTF-8 as one quoted
  // word, beside the key those bytes would read as with U+FFFD.
  const binary = '"bin\\xffkey"';
  const replaced = 'bin\uFFFDkey';
  await redis(DB, 'SET', binary, 'the binary one');
  await redis(DB, 'SET', replaced, 'the replaced one');
  await redis(DB, 'SADD', 'marks', '"\\xfe"', 'plain');
  await refreshTree(DB);
  await open(binary);
  assert.equal(await text(part('kv-name')), binary);
  assert.equal(await part('kv-string').textContent(), 'the binary one');
  await shot('binary-name');
  await part('kv-delete').click();
  await page.locator('[data-testid=kv-delete-confirm]').waitFor();
  await reloads(() => page.locator('[data-testid=kv-delete-confirm]').click());
  assert.deepEqual(await redis(DB, 'EXISTS', binary), ['(integer) 0']);
  assert.deepEqual(await redis(DB, 'GET', replaced), ['the replaced one']);

  // A member that is not UTF-8 is removed as itself; a member typed with a
  // leading double quote is stored as typed.
  await open('marks');
  await reloads(() =>
    rows().filter({ hasText: '"\\xfe"' }).locator('[data-testid=kv-row-delete]').click(),
  );
  assert.deepEqual(await redis(DB, 'SMEMBERS', 'marks'), ['plain']);
  await part('kv-new-item').fill('"quoted"');
  await reloads(() => part('kv-add-button').click());
  assert.deepEqual(await redis(DB, 'SISMEMBER', 'marks', '"\\"quoted\\""'), ['(integer) 1']);
  assert.equal(await rows().filter({ hasText: '"\\"quoted\\""' }).count(), 1);
  await shot('binary-members');
  await redis(DB, 'DEL', 'marks', replaced);
  assert.deepEqual(pageErrors, []);
});

test('the database menu exports the database to JSON and imports it into another', async () => {
  const file = join(work, 'db7.json');
  writeFileSync(answerFile, file + '\n');
  await expand(DB);
  await dbRow(DB).click({ button: 'right' });
  const exported = page.waitForResponse((r) => r.url().endsWith('/rpc/ExportCollectionJSON'));
  await page.getByRole('menuitem', { name: 'Export JSON', exact: true }).click();
  assert.equal((await exported).status(), 200);
  const records = JSON.parse(readFileSync(file, 'utf8'));
  const keys = records.map((r) => r.key).sort();
  assert.deepEqual(keys, (await redis(DB, 'KEYS', '*')).sort());
  assert.deepEqual(keys, ['events', 'greeting', 'letters', 'scores', 'tags', 'user']);
  assert.equal(records.find((r) => r.key === 'user').type, 'hash');

  await expand(INTO);
  await dbRow(INTO).click({ button: 'right' });
  const imported = page.waitForResponse((r) => r.url().endsWith('/rpc/ImportJSONToCollection'));
  await page.getByRole('menuitem', { name: 'Import JSON', exact: true }).click();
  assert.equal(await (await imported).text(), '6');
  // The tree reloads the database it imported into.
  await keyRow(INTO, 'letters').waitFor();
  // A stream's record carries no value, so the import writes every key but it.
  assert.deepEqual(
    (await redis(INTO, 'KEYS', '*')).sort(),
    keys.filter((k) => k !== 'events'),
  );
  assert.deepEqual(await redis(INTO, 'LRANGE', 'letters', '0', '-1'), ['a', 'c']);
  assert.deepEqual(await redis(INTO, 'HGET', 'user', 'name'), ['Ann']);
  await shot('imported');
  for (const db of [DB, INTO]) await redis(db, 'FLUSHDB');
  assert.deepEqual(pageErrors, []);
});

// A delete the server refuses keeps its confirmation open and says why
// there; the key stays. The account may read but not delete.
test('a refused delete says why in its confirmation', async () => {
  const user = 'ostrel_kv_reader';
  await redis(DB, 'ACL', 'SETUSER', user, 'reset', 'on', '>readpw', '~*', '&*', '+@read');
  await redis(DB, 'ACL', 'SETUSER', user, '+@connection', '+select');
  await redis(DB, 'SET', 'kept', 'v');
  try {
    const reader = await connectTestServer(page, 'redis', {
      name: 'Reader',
      username: user,
      password: 'readpw',
    });
    await page.evaluate(
      ([connectionID, database]) =>
        window.__ostrel.stores.tabStore.open({
          type: 'keyViewer',
          connectionID,
          database,
          table: 'kept',
          title: 'kept',
        }),
      [reader, DB],
    );
    await loaded();
    assert.equal(await part('kv-string').textContent(), 'v');
    await part('kv-delete').click();
    const dialog = page.getByRole('dialog', { name: 'Delete Key' });
    await dialog.locator('[data-testid=kv-delete-confirm]').click();
    const error = dialog.locator('[data-testid=kv-delete-error]');
    await error.waitFor();
    assert.match(await text(error), /^NOPERM .*'del' command/);
    assert.equal(await dialog.locator('[data-testid=kv-delete-confirm]').isEnabled(), true);
    assert.equal(await part('kv-banner').count(), 0);
    await shot('delete-refused');
    assert.deepEqual(await redis(DB, 'GET', 'kept'), ['v']);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  } finally {
    await redis(DB, 'ACL', 'DELUSER', user);
    await redis(DB, 'DEL', 'kept');
  }
  assert.deepEqual(pageErrors, []);
});
