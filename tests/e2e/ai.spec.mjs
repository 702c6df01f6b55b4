// The AI panel of the query tab in headless Chromium against ostrel-serve,
// on a copy of the Chinook SQLite file, with a node:http stand-in for the
// AI services on loopback (it writes down every request body and multipart
// part, and answers as each test asks): the "AI" button and "menu:ai", a
// request with Chinook's names as placeholders and the answer with the real
// names, "Use this query", Explain, Fix with the tab's error, a hostile
// reply shown as text, voice input from Chromium's fake microphone, a
// refused microphone and the Anthropic provider's refusal to transcribe.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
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
  connectSqlite,
} from './harness.mjs';

let serve;
let browser;
let page;
let work;
const pageErrors = [];
const consoleErrors = [];

// --- the stand-in of the AI services ---
let standIn;
const requests = [];
// answer(request) → { status, body } for the chat paths; a promise holds it back.
let answer = () => openAIReply('SELECT 1');
let transcript = () => ({
  status: 200,
  body: JSON.stringify({ text: 'nothing' }),
});

const openAIReply = (content) => ({
  status: 200,
  body: JSON.stringify({ choices: [{ message: { content } }] }),
});

// The parts of a multipart body: [{ name, filename, data (Buffer) }].
function multipartParts(body, contentType) {
  const m = /boundary=([^;]+)/.exec(contentType || '');
  if (!m) return [];
  const delimiter = Buffer.from('--' + m[1]);
  const parts = [];
  let at = body.indexOf(delimiter);
  while (at >= 0) {
    const start = at + delimiter.length;
    if (body.slice(start, start + 2).toString() === '--') break;
    const next = body.indexOf(delimiter, start);
    if (next < 0) break;
    const part = body.slice(start + 2, next - 2); // past CRLF, before CRLF
    const headEnd = part.indexOf('\r\n\r\n');
    const head = part.slice(0, headEnd).toString();
    parts.push({
      name: (/name="([^"]*)"/.exec(head) || [])[1],
      filename: (/filename="([^"]*)"/.exec(head) || [])[1],
      data: part.slice(headEnd + 4),
    });
    at = next;
  }
  return parts;
}

const chats = () => requests.filter((r) => r.url !== '/v1/audio/transcriptions');
const lastChat = () => chats().at(-1);
const transcriptions = () => requests.filter((r) => r.url === '/v1/audio/transcriptions');

// --- the page ---
const call = (name, ...args) => callOp(page, name, ...args);
const ready = () => pageReady(page, '[data-testid=connection-list]');
const active = () => page.locator('[data-testid=query-tab]:visible');
const aiPanel = () => active().locator('[data-testid=ai-panel]');
const inPanel = (id) => aiPanel().locator(`[data-testid=${id}]`);

const shownTabId = (p) =>
  p.evaluate(() => {
    const shown = [...document.querySelectorAll('[data-testid=query-tab]')].find(
      (e) => e.offsetParent !== null,
    );
    return shown ? shown.dataset.tab : '';
  });

async function newQueryTab(p = page) {
  const before = await shownTabId(p);
  const row = p.locator('[data-testid=connection-row]', { hasText: 'Chinook' }).first();
  await row.locator('button[title="New query"]').click();
  for (let i = 0; i < 150 && (await shownTabId(p)) === before; i++) await p.waitForTimeout(100);
  const tab = p.locator('[data-testid=query-tab]:visible');
  await tab
    .locator('[data-testid=qt-database] option[value=Chinook]')
    .waitFor({ state: 'attached' });
  await tab.locator('[data-testid=qt-database]').selectOption('Chinook');
  await p.waitForTimeout(150); // "aiEnabled" is read as the tab opens
  return tab;
}

async function setQuery(text, p = page) {
  const content = p.locator('[data-testid=query-tab]:visible .cm-content');
  await content.click();
  await p.keyboard.press('Control+A');
  await p.keyboard.press('Delete');
  if (text) await p.keyboard.insertText(text);
}

const editorText = (p = page) =>
  p.locator('[data-testid=query-tab]:visible .cm-content').evaluate((el) => el.innerText);

async function openPanel() {
  if (!(await aiPanel().count())) await active().locator('[data-testid=qt-ai]').click();
  await aiPanel().waitFor();
}

async function enableAi(provider = 'openai') {
  await call('SetSetting', 'aiEnabled', 'true');
  await call('SetSetting', 'aiApiKey', 'sk-test-key');
  await call('SetSetting', 'aiProvider', provider);
  await call('SetSetting', 'aiModel', '');
}

async function openChinook(p, db) {
  p.setDefaultTimeout(30000);
  p.on('pageerror', (e) => pageErrors.push(String(e)));
  p.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
  await p.goto(serve.url);
  await pageReady(p, '[data-testid=connection-list]');
  await callOp(p, 'SetSetting', 'language', 'en');
  if (db) await connectSqlite(p, db);
  await p.reload();
  await pageReady(p, '[data-testid=connection-list]');
  const row = p.locator('[data-testid=connection-row]', { hasText: 'Chinook' }).first();
  await row.click();
  await p.locator('[data-testid=connection-row][data-connected=true]').waitFor();
}

before(async () => {
  standIn = createServer((req, res) => {
    const pieces = [];
    req.on('data', (d) => pieces.push(d));
    req.on('end', async () => {
      const raw = Buffer.concat(pieces);
      const r = { url: req.url, headers: req.headers, raw };
      if (req.url === '/v1/audio/transcriptions') {
        r.parts = multipartParts(raw, req.headers['content-type']);
      } else {
        r.json = JSON.parse(raw.toString());
      }
      requests.push(r);
      const got = await (req.url === '/v1/audio/transcriptions' ? transcript(r) : answer(r));
      res.writeHead(got.status, { 'Content-Type': 'application/json' });
      r.answeredAt = Date.now();
      res.end(got.body);
    });
  });
  await new Promise((r) => standIn.listen(0, '127.0.0.1', r));
  const address = `http://127.0.0.1:${standIn.address().port}`;
  work = mkdtempSync(join(tmpdir(), 'ostrel-ai-e2e-'));
  copyFileSync(chinookSqlite, join(work, 'chinook.sqlite'));
  serve = await startServe({
    OSTREL_OPENAI_URL: address,
    OSTREL_ANTHROPIC_URL: address,
  });
  // The fake microphone plays a tone, and the fake prompt grants it.
  browser = await launchBrowser([
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
  ]);
  page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await openChinook(page, join(work, 'chinook.sqlite'));
});

after(async () => {
  if (browser) await browser.close();
  if (serve) await serve.stop();
  if (standIn) {
    standIn.closeAllConnections?.();
    await new Promise((r) => standIn.close(r));
  }
  if (work) rmSync(work, { recursive: true, force: true });
});

test('the "AI" button: only in tabs opened with AI enabled, hidden in the builder; "menu:ai" toggles the active tab only', async () => {
  await call('SetSetting', 'aiEnabled', 'false');
  const off = await newQueryTab();
  assert.equal(await off.locator('[data-testid=qt-ai]').count(), 0);
  await enableAi();
  await page.waitForTimeout(300);
  assert.equal(await off.locator('[data-testid=qt-ai]').count(), 0, 'read once as the tab opened');

  const on = await newQueryTab();
  const button = on.locator('[data-testid=qt-ai]');
  assert.equal(await button.getAttribute('title'), 'AI Query Helper');
  assert.equal((await button.textContent()).trim(), 'AI');
  await on.locator('[data-testid=qt-builder]').click();
  assert.equal(await on.locator('[data-testid=qt-ai]').count(), 0);
  await on.locator('[data-testid=qt-builder]').click();
  await button.waitFor();

  // Split view keeps every tab of the panel mounted; "menu:ai" reaches the
  // active one only.
  await page.evaluate(() => window.__ostrel.stores.tabStore.toggleSplit());
  const second = await newQueryTab();
  const tabIds = await page
    .locator('[data-testid=query-tab]')
    .evaluateAll((els) => els.map((e) => e.dataset.tab));
  assert.ok(tabIds.length >= 3);
  await page.evaluate(() => window.__ostrel.emit('menu:ai'));
  await second.locator('[data-testid=ai-panel]').waitFor();
  assert.equal(await page.locator('[data-testid=ai-panel]').count(), 1);
  await page.evaluate(() => window.__ostrel.emit('menu:ai'));
  await page.waitForFunction(() => !document.querySelector('[data-testid=ai-panel]'));
  await button.click();
  assert.equal(await page.locator('[data-testid=ai-panel]').count(), 1);
  await button.click();
  assert.equal(await page.locator('[data-testid=ai-panel]').count(), 0);
  await page.evaluate(() => window.__ostrel.stores.tabStore.toggleSplit());
});

test('Generate with Enter: "Thinking…", one request with placeholders, the real names back, "Use this query"', async () => {
  await enableAi();
  await newQueryTab();
  await openPanel();
  const field = inPanel('ai-request');
  assert.equal(
    await field.getAttribute('placeholder'),
    'Describe a query or migration… e.g. "get all orders from last 7 days"',
  );
  assert.equal(await field.getAttribute('aria-label'), 'Describe query in plain English');
  assert.equal(await inPanel('ai-generate').isDisabled(), true);
  assert.equal(await inPanel('ai-current').count(), 0, 'no query actions for an empty editor');
  await page.screenshot({ path: screenshotPath('ai-panel-open-dark.png') });
  await page.evaluate(() => window.__ostrel.emit('menu:theme', 'light'));
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
  await page.waitForTimeout(200);
  await page.screenshot({ path: screenshotPath('ai-panel-open-light.png') });
  await page.evaluate(() => window.__ostrel.emit('menu:theme', 'dark'));
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-dark'));

  let release;
  const held = new Promise((r) => (release = r));
  answer = () =>
    held.then(() =>
      openAIReply(
        'SELECT col_1_2, col_2_2 FROM table_1 JOIN table_2 USING (col_1_3)\n' +
          '-- Explanation: Each table_1 title with its table_2 name.',
      ),
    );
  const sent = chats().length;
  await field.fill('every Album of every Artist');
  await field.press('Enter');
  await field.press('Enter');
  const thinking = inPanel('ai-thinking');
  await thinking.waitFor();
  assert.equal((await thinking.textContent()).trim(), 'Thinking…');
  assert.equal(await thinking.getAttribute('role'), 'status');
  assert.equal(await thinking.getAttribute('aria-label'), 'Thinking');
  assert.equal(await inPanel('ai-generate').isDisabled(), true);
  await page.waitForTimeout(200);
  release();
  await inPanel('ai-sql').waitFor();
  assert.equal(chats().length, sent + 1, 'Enter twice sends one request');

  const [system, user] = lastChat().json.messages;
  assert.match(
    system.content,
    /\n- table_1 \(col_1_1 INTEGER, col_1_2 NVARCHAR\(160\), col_1_3 INTEGER\)\n/,
  );
  assert.match(system.content, /\n- table_2 \(col_2_1 INTEGER, col_2_2 NVARCHAR\(120\)\)\n/);
  assert.doesNotMatch(system.content + user.content, /Album|Artist|Chinook/);
  assert.match(user.content, /every table_1 of every table_2/);

  const shown = 'SELECT Title, Name FROM Album JOIN Artist USING (ArtistId)';
  assert.equal(await inPanel('ai-sql').textContent(), shown);
  assert.ok(await inPanel('ai-sql').locator('.sql-keyword').count(), 'the SQL is coloured');
  assert.equal(
    await inPanel('ai-explanation').textContent(),
    'Each Album title with its Artist name.',
  );
  assert.equal(await inPanel('ai-explanation').locator('em').count(), 1);
  await page.screenshot({ path: screenshotPath('ai-panel-sql-dark.png') });
  await page.evaluate(() => window.__ostrel.emit('menu:theme', 'light'));
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
  await page.waitForTimeout(200);
  await page.screenshot({ path: screenshotPath('ai-panel-sql-light.png') });
  await page.evaluate(() => window.__ostrel.emit('menu:theme', 'dark'));
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-dark'));

  await inPanel('ai-use').click();
  assert.equal(await aiPanel().count(), 0, 'the panel closes');
  assert.equal(await editorText(), shown);
  await openPanel();
  assert.equal(await inPanel('ai-request').inputValue(), '');
  assert.equal(await inPanel('ai-answer').count(), 0);
});

test('Explain and Indexes send no request text; Explain shows a paragraph and "Dismiss" only', async () => {
  await enableAi();
  await newQueryTab();
  await setQuery('SELECT Name FROM Track WHERE Milliseconds > 300000');
  await openPanel();
  await inPanel('ai-request').fill('not to be sent');
  const titles = await inPanel('ai-current')
    .locator('button')
    .evaluateAll((bs) => bs.map((b) => [b.textContent.trim(), b.title]));
  assert.deepEqual(titles, [
    ['Explain', 'Explain what this query does in plain English'],
    ['Optimise', 'Rewrite this query for better performance'],
    ['Indexes', 'Suggest indexes to speed up this query'],
    ['Fix', 'Fix current query'],
  ]);

  answer = () => openAIReply('It lists the names of the table_3 longer than five minutes.');
  await inPanel('ai-explain').click();
  await inPanel('ai-answer').waitFor();
  assert.doesNotMatch(lastChat().json.messages[1].content, /not to be sent/);
  assert.equal(await inPanel('ai-answer').getAttribute('data-kind'), 'explain');
  assert.equal(await inPanel('ai-sql').count(), 0);
  assert.equal(await inPanel('ai-use').count(), 0);
  assert.equal(await inPanel('ai-dismiss').count(), 1);
  assert.equal(await inPanel('ai-explanation').evaluate((e) => e.tagName), 'P');
  await page.screenshot({ path: screenshotPath('ai-panel-explain-dark.png') });
  await page.evaluate(() => window.__ostrel.emit('menu:theme', 'light'));
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
  await page.waitForTimeout(200);
  await page.screenshot({ path: screenshotPath('ai-panel-explain-light.png') });
  await page.evaluate(() => window.__ostrel.emit('menu:theme', 'dark'));
  await inPanel('ai-dismiss').click();
  assert.equal(await inPanel('ai-answer').count(), 0);

  answer = () => openAIReply('CREATE INDEX idx_ms ON table_11 (col_11_7);');
  await inPanel('ai-index').click();
  await inPanel('ai-sql').waitFor();
  assert.doesNotMatch(lastChat().json.messages[1].content, /not to be sent/);
  assert.equal(await inPanel('ai-use').count(), 1);
});

test('Fix after a failing run sends the tab\'s error; a reply without SQL offers "Dismiss" only; a failure shows its text', async () => {
  await enableAi();
  await newQueryTab();
  await setQuery('SELECT * FROM Nope');
  await active().locator('.cm-content').press('Control+Enter');
  const error = active().locator('[data-testid=qt-error]');
  await error.waitFor();
  const errorText = (await error.textContent()).trim();
  assert.match(errorText, /no such table: Nope/);
  await openPanel();
  assert.equal(
    await inPanel('ai-fix').getAttribute('title'),
    'Fix current query (with error context)',
  );

  answer = () => openAIReply('-- Explanation: There is no such table; nothing to fix.');
  await inPanel('ai-fix').click();
  await inPanel('ai-answer').waitFor();
  const fix = lastChat().json.messages[1].content;
  assert.ok(fix.includes('SELECT * FROM Nope'), fix);
  assert.ok(fix.includes(errorText), fix);
  assert.equal(await inPanel('ai-answer').getAttribute('data-kind'), 'sql');
  assert.equal(await inPanel('ai-use').count(), 0);
  assert.equal(await inPanel('ai-dismiss').count(), 1);
  assert.equal(
    await inPanel('ai-explanation').textContent(),
    'There is no such table; nothing to fix.',
  );

  answer = () => ({
    status: 429,
    body: JSON.stringify({ error: { message: 'quota exceeded' } }),
  });
  await inPanel('ai-request').fill('anything');
  await inPanel('ai-generate').click();
  await inPanel('ai-error').waitFor();
  assert.equal(await inPanel('ai-error').textContent(), 'OpenAI error: quota exceeded');
  assert.equal(await inPanel('ai-answer').count(), 0);
  await page.screenshot({ path: screenshotPath('ai-panel-error-dark.png') });
  await page.evaluate(() => window.__ostrel.emit('menu:theme', 'light'));
  await page.waitForFunction(() => document.documentElement.classList.contains('theme-light'));
  await page.waitForTimeout(200);
  await page.screenshot({ path: screenshotPath('ai-panel-error-light.png') });
  await page.evaluate(() => window.__ostrel.emit('menu:theme', 'dark'));
});

test('a hostile reply is shown as text: no element from it, window.__pwned stays undefined', async () => {
  await enableAi();
  await newQueryTab();
  await openPanel();
  const hostile =
    '<img src=x onerror="window.__pwned=1"> <script>window.__pwned=2</script> </code>';
  answer = () => openAIReply(`SELECT '${hostile}' AS a\n-- Explanation: ${hostile}`);
  await inPanel('ai-request').fill('hostile');
  await inPanel('ai-request').press('Enter');
  await inPanel('ai-sql').waitFor();
  assert.equal(await inPanel('ai-sql').textContent(), `SELECT '${hostile}' AS a`);
  assert.equal(await inPanel('ai-explanation').textContent(), hostile);
  assert.equal(await aiPanel().locator('img, script, code').count(), 0);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => typeof window.__pwned), 'undefined');
  await inPanel('ai-use').click();
  assert.equal(await editorText(), `SELECT '${hostile}' AS a`);
  assert.equal(await active().locator('.cm-content img, .cm-content script').count(), 0);
  assert.equal(await page.evaluate(() => typeof window.__pwned), 'undefined');
});

test('voice: the fake microphone records WebM, sent as "recording.webm"; the transcript replaces the request as text', async () => {
  await enableAi();
  await newQueryTab();
  await openPanel();
  await inPanel('ai-request').fill('to be replaced');
  transcript = () => ({
    status: 200,
    body: JSON.stringify({
      text: ' tracks <b>longer</b> than <img src=x onerror="window.__pwned=1"> ',
    }),
  });
  const mic = inPanel('ai-mic');
  assert.equal(await mic.getAttribute('title'), 'Voice input');
  await mic.click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid=ai-mic]')?.title === 'Stop recording',
  );
  await page.waitForTimeout(800);
  await page.screenshot({
    path: screenshotPath('ai-panel-recording-dark.png'),
  });
  await mic.click();
  await page.waitForFunction(
    () =>
      document.querySelector('[data-testid=ai-request]')?.value ===
      'tracks <b>longer</b> than <img src=x onerror="window.__pwned=1">',
  );
  assert.equal(await mic.getAttribute('title'), 'Voice input');
  const sent = transcriptions().at(-1);
  const file = sent.parts.find((p) => p.name === 'file');
  assert.equal(file.filename, 'recording.webm');
  assert.equal(file.data.slice(0, 4).toString('hex'), '1a45dfa3');
  assert.ok(file.data.length > 100, `${file.data.length} bytes`);
  assert.deepEqual(
    sent.parts.filter((p) => p.name !== 'file').map((p) => [p.name, p.data.toString()]),
    [
      ['model', 'whisper-1'],
      ['language', 'en'],
    ],
  );
  assert.equal(await aiPanel().locator('b, img').count(), 0);
  assert.equal(await page.evaluate(() => typeof window.__pwned), 'undefined');
});

test('voice with provider "anthropic": "Transcription failed: " and the back end\'s refusal', async () => {
  await enableAi('anthropic');
  await newQueryTab();
  await openPanel();
  const before = transcriptions().length;
  await inPanel('ai-mic').click();
  await page.waitForFunction(
    () => document.querySelector('[data-testid=ai-mic]')?.title === 'Stop recording',
  );
  await page.waitForTimeout(300);
  await inPanel('ai-mic').click();
  await inPanel('ai-error').waitFor();
  assert.equal(
    await inPanel('ai-error').textContent(),
    'Transcription failed: Voice transcription requires an OpenAI API key — switch provider to OpenAI in Settings',
  );
  assert.equal(transcriptions().length, before);
  await enableAi('openai');
});

test('voice refused: a browser without the fake prompt denies the microphone', async () => {
  await enableAi();
  const denying = await launchBrowser(['--use-fake-device-for-media-stream']);
  try {
    const p = await denying.newPage({ viewport: { width: 1400, height: 900 } });
    const logged = [];
    p.on('console', (m) => m.type() === 'error' && logged.push(m.text()));
    await openChinook(p, null); // the connection saved by the first page
    await newQueryTab(p);
    const tab = p.locator('[data-testid=query-tab]:visible');
    await tab.locator('[data-testid=qt-ai]').click();
    await tab.locator('[data-testid=ai-mic]').click();
    const err = tab.locator('[data-testid=ai-error]');
    await err.waitFor();
    assert.equal(await err.textContent(), 'Could not access microphone');
    assert.ok(
      logged.some((l) => l.startsWith('Microphone access error:')),
      logged.join('\n'),
    );
    assert.equal(await tab.locator('[data-testid=ai-mic]').getAttribute('title'), 'Voice input');
  } finally {
    await denying.close();
  }
});

test('a 100 KB answer: coloured and shown beside the editor taking the same text (timings printed)', async () => {
  await enableAi();
  await newQueryTab();
  await openPanel();
  const line =
    "SELECT col_11_2, col_11_7 FROM table_11 WHERE col_11_7 > 300000 AND col_11_2 LIKE '%a%';\n";
  const sql = line.repeat(Math.ceil(100_000 / line.length));
  answer = () => openAIReply(sql);
  await page.evaluate(() => {
    performance.clearResourceTimings();
    window.__aiShown = 0;
    const obs = new MutationObserver(() => {
      if (!window.__aiShown && document.querySelector('[data-testid=ai-sql]')) {
        window.__aiShown = performance.timeOrigin + performance.now();
        obs.disconnect();
      }
    });
    obs.observe(document.body, { childList: true, subtree: true });
  });
  await inPanel('ai-request').fill('big');
  await inPanel('ai-request').press('Enter');
  await inPanel('ai-sql').waitFor();
  // From the answer's last byte in the page to the coloured SQL in the DOM.
  const panelMs = await page.evaluate(() => {
    const calls = performance
      .getEntriesByType('resource')
      .filter((e) => e.name.includes('/rpc/AIQuery'));
    return window.__aiShown - (performance.timeOrigin + calls.at(-1).responseEnd);
  });
  const restored = sql
    .trim()
    .replaceAll('col_11_2', 'Name')
    .replaceAll('col_11_7', 'Milliseconds')
    .replaceAll('table_11', 'Track');
  assert.equal(await inPanel('ai-sql').textContent(), restored);

  const editorMs = await page.evaluate(async () => {
    const t0 = performance.now();
    document.querySelector('[data-testid=ai-use]').click();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const c = document.querySelector('[data-testid=query-tab] .cm-content');
      if (c && c.querySelector('span') && c.textContent.startsWith('SELECT Name')) break;
    }
    return performance.now() - t0;
  });
  console.log(
    `ai answer of ${sql.length} bytes: decoded, coloured and shown in the panel in ` +
      `${panelMs.toFixed(0)} ms; the editor took the same text in ` +
      `${editorMs.toFixed(0)} ms; ratio ${(panelMs / editorMs).toFixed(2)}`,
  );
});

test('no page errors', () => {
  assert.deepEqual(pageErrors, []);
});
