import { describe, it, expect, vi } from 'vitest';
import { get } from 'svelte/store';
import {
  actionArguments,
  answerLayout,
  base64OfDataUrl,
  createAiPanel,
  fixTitle,
  MIC_ERROR,
} from './panel.js';

const texts = { prompt: 'last week', query: 'SELECT 1', errorText: 'no such table: x' };

describe('actionArguments', () => {
  it.each([
    ['generate', { prompt: 'last week', query: '', errorText: '', mode: 'generate' }],
    ['migrate', { prompt: 'last week', query: '', errorText: '', mode: 'migrate' }],
    ['fix', { prompt: 'last week', query: 'SELECT 1', errorText: 'no such table: x', mode: 'fix' }],
    ['explain', { prompt: '', query: 'SELECT 1', errorText: '', mode: 'explain' }],
    ['optimise', { prompt: 'last week', query: 'SELECT 1', errorText: '', mode: 'optimise' }],
    ['index', { prompt: '', query: 'SELECT 1', errorText: '', mode: 'index' }],
  ])('%s sends its table row', (action, want) => {
    expect(actionArguments(action, texts)).toEqual(want);
  });

  it.each([
    ['generate', { prompt: '  \n', query: 'SELECT 1' }],
    ['migrate', { prompt: '', query: 'SELECT 1' }],
    ['fix', { prompt: 'x', query: ' ' }],
    ['explain', { prompt: 'x', query: '' }],
    ['optimise', { prompt: 'x', query: '\t' }],
    ['index', { prompt: 'x', query: '' }],
    ['drop', { prompt: 'x', query: 'SELECT 1' }],
  ])('%s does nothing when its text is blank', (action, t) => {
    expect(actionArguments(action, t)).toBeNull();
  });

  it('Fix and Optimise go with a blank request text', () => {
    expect(actionArguments('fix', { prompt: '', query: 'SELECT', errorText: 'e' }).mode).toBe(
      'fix',
    );
    expect(actionArguments('optimise', { prompt: '', query: 'SELECT' }).prompt).toBe('');
  });
});

it.each([
  ['', 'Fix current query'],
  ['  ', 'Fix current query'],
  ['near "SELEC": syntax error', 'Fix current query (with error context)'],
])('fixTitle(%j)', (err, want) => expect(fixTitle(err)).toBe(want));

describe('answerLayout', () => {
  it.each([
    [
      'explain',
      { query: '', explanation: 'Counts tracks.' },
      { kind: 'explain', sql: '', explanation: 'Counts tracks.', canUse: false },
    ],
    [
      'explain',
      { query: 'SELECT 1', explanation: 'x' },
      { kind: 'explain', sql: '', explanation: 'x', canUse: false },
    ],
    [
      'generate',
      { query: 'SELECT 1', explanation: 'One.' },
      { kind: 'sql', sql: 'SELECT 1', explanation: 'One.', canUse: true },
    ],
    [
      'fix',
      { query: 'SELECT 1', explanation: '' },
      { kind: 'sql', sql: 'SELECT 1', explanation: '', canUse: true },
    ],
    [
      'index',
      { query: '  ', explanation: 'Nothing to add.' },
      { kind: 'sql', sql: '', explanation: 'Nothing to add.', canUse: false },
    ],
    ['migrate', { explanation: null }, { kind: 'sql', sql: '', explanation: '', canUse: false }],
  ])('mode %s, answer %j', (mode, answer, want) => {
    expect(answerLayout(answer, mode)).toEqual(want);
  });
  it('no answer, no layout', () => expect(answerLayout(null, 'generate')).toBeNull());
});

it.each([
  ['data:audio/webm;codecs=opus;base64,GkXfow==', 'GkXfow=='],
  ['data:audio/webm;base64,a,b', 'a,b'],
  ['data:,', ''],
  ['nothing', ''],
])('base64OfDataUrl(%j)', (url, want) => expect(base64OfDataUrl(url)).toBe(want));

// A recorder and microphone that the test drives by hand.
function fakeMedia({ supported = true, deny = null, failStart = false } = {}) {
  const m = { streams: [], recorders: [], blobs: [] };
  m.track = () => ({
    stopped: false,
    stop() {
      this.stopped = true;
    },
  });
  m.getUserMedia = vi.fn(async (c) => {
    if (deny) throw deny;
    const tracks = [m.track()];
    const stream = { constraints: c, tracks, getTracks: () => tracks };
    m.streams.push(stream);
    return stream;
  });
  m.MediaRecorder = class {
    static isTypeSupported(t) {
      return supported && t === 'audio/webm';
    }
    constructor(stream, options) {
      this.stream = stream;
      this.options = options;
      this.state = 'inactive';
      m.recorders.push(this);
    }
    start() {
      if (failStart) throw new Error('cannot start');
      this.state = 'recording';
    }
    emit(data) {
      this.ondataavailable({ data });
    }
    stop() {
      if (this.state === 'inactive') return;
      this.state = 'inactive';
      queueMicrotask(() => this.onstop && this.onstop());
    }
    fail(error) {
      this.onerror({ error });
    }
  };
  m.makeBlob = (chunks, type) => {
    const b = { chunks, type };
    m.blobs.push(b);
    return b;
  };
  m.readAsDataUrl = async (b) => 'data:audio/webm;codecs=opus;base64,' + b.chunks.join('');
  m.allStopped = () => m.streams.every((s) => s.tracks.every((t) => t.stopped));
  return m;
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

function setup({ media = fakeMedia(), tabTexts = {}, answer, transcript } = {}) {
  const calls = [];
  const transcribed = [];
  const log = { error: vi.fn() };
  const tabState = { connectionID: 'c1', database: 'main', query: '', errorText: '', ...tabTexts };
  const panel = createAiPanel({
    aiQuery: (...args) => {
      calls.push(args);
      return typeof answer === 'function' ? answer(...args) : Promise.resolve(answer);
    },
    transcribe: (b64) => {
      transcribed.push(b64);
      return typeof transcript === 'function' ? transcript(b64) : Promise.resolve(transcript);
    },
    tab: () => tabState,
    media,
    log,
  });
  return { panel, calls, transcribed, log, tabState, media, state: () => get(panel) };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('actions', () => {
  it('a call: busy, its arguments, the answer kept, busy cleared', async () => {
    const d = deferred();
    const t = setup({
      answer: () => d.promise,
      tabTexts: { query: 'SELECT 1', errorText: 'boom' },
    });
    t.panel.setPrompt('top tracks');
    const done = t.panel.run('fix');
    expect(t.state()).toMatchObject({ busy: true, error: '', answer: null, mode: 'fix' });
    expect(t.calls).toEqual([['c1', 'main', 'top tracks', 'SELECT 1', 'boom', 'fix']]);
    d.resolve({ query: 'SELECT 2', explanation: 'fixed' });
    await done;
    expect(t.state()).toMatchObject({
      busy: false,
      answer: { query: 'SELECT 2', explanation: 'fixed' },
    });
  });

  it('a rejection shows its text, which stays until the next action clears it', async () => {
    let fail = true;
    const t = setup({
      answer: () => (fail ? Promise.reject('AI is not enabled') : Promise.resolve({ query: 'x' })),
    });
    t.panel.setPrompt('x');
    await t.panel.run('generate');
    expect(t.state()).toMatchObject({ busy: false, error: 'AI is not enabled', answer: null });
    fail = false;
    const next = t.panel.run('generate');
    expect(t.state().error).toBe('');
    await next;
    expect(t.state().answer.query).toBe('x');
  });

  it('one request while busy: a second Enter or another action sends nothing', async () => {
    const d = deferred();
    const t = setup({ answer: () => d.promise, tabTexts: { query: 'SELECT 1' } });
    t.panel.setPrompt('x');
    const first = t.panel.run('generate');
    expect(await t.panel.run('generate')).toBe(false);
    expect(await t.panel.run('explain')).toBe(false);
    expect(t.calls.length).toBe(1);
    d.resolve({ query: 'q', explanation: '' });
    await first;
    expect(t.calls.length).toBe(1);
  });

  it('blank texts send nothing', async () => {
    const t = setup({ answer: { query: 'q' } });
    t.panel.setPrompt('   ');
    for (const a of ['generate', 'migrate', 'explain', 'optimise', 'index', 'fix']) {
      expect(await t.panel.run(a)).toBe(false);
    }
    expect(t.calls).toEqual([]);
  });

  it('"Use this query" hands the SQL over, closes the panel, clears answer and request', async () => {
    const t = setup({ answer: { query: 'SELECT * FROM Album', explanation: 'all' } });
    t.panel.toggle();
    t.panel.setPrompt('albums');
    await t.panel.run('generate');
    expect(t.panel.use()).toBe('SELECT * FROM Album');
    expect(t.state()).toMatchObject({ open: false, answer: null, prompt: '' });
  });

  it('no SQL in the answer: nothing to use; Dismiss clears the answer only', async () => {
    const t = setup({ answer: { query: '', explanation: 'cannot' } });
    t.panel.toggle();
    t.panel.setPrompt('albums');
    await t.panel.run('generate');
    expect(t.panel.use()).toBeNull();
    expect(t.state()).toMatchObject({ open: true, prompt: 'albums' });
    t.panel.dismiss();
    expect(t.state()).toMatchObject({ open: true, prompt: 'albums', answer: null });
  });

  it('a tab closed during a call drops the answer; another panel is untouched', async () => {
    const d = deferred();
    const a = setup({ answer: () => d.promise });
    const b = setup({ answer: { query: 'SELECT 9', explanation: '' } });
    a.panel.setPrompt('x');
    b.panel.setPrompt('y');
    const late = a.panel.run('generate');
    await b.panel.run('generate');
    a.panel.destroy();
    d.reject('cancelled');
    await late;
    expect(a.state()).toMatchObject({ busy: true, error: '', answer: null });
    expect(b.state()).toMatchObject({ busy: false, answer: { query: 'SELECT 9' } });
  });
});

describe('voice', () => {
  async function record(t, chunks) {
    t.panel.toggleVoice();
    await flush();
    expect(t.state().recording).toBe(true);
    const r = t.media.recorders.at(-1);
    for (const c of chunks) r.emit(c);
    return r;
  }
  const chunk = (text) => Object.assign(String(text), { size: String(text).length });

  it('a recording: audio only, audio/webm, empty chunks left out, Base64 after the comma', async () => {
    const t = setup({ transcript: 'tracks longer than <b>5</b> minutes' });
    const r = await record(t, [chunk('GkXf'), chunk(''), chunk('ow==')]);
    expect(t.media.getUserMedia).toHaveBeenCalledWith({ audio: true });
    expect(r.options).toEqual({ mimeType: 'audio/webm' });
    t.panel.toggleVoice();
    await flush();
    await flush();
    expect(t.media.blobs.map((b) => [b.type, b.chunks.map(String)])).toEqual([
      ['audio/webm', ['GkXf', 'ow==']],
    ]);
    expect(t.transcribed).toEqual(['GkXfow==']);
    expect(t.state()).toMatchObject({
      recording: false,
      busy: false,
      prompt: 'tracks longer than <b>5</b> minutes',
    });
    expect(t.media.allStopped()).toBe(true);
  });

  it('busy while transcribing; the button does nothing then', async () => {
    const d = deferred();
    const t = setup({ transcript: () => d.promise });
    await record(t, [chunk('AA')]);
    t.panel.toggleVoice();
    await flush();
    await flush();
    expect(t.state().busy).toBe(true);
    t.panel.toggleVoice();
    await flush();
    expect(t.media.getUserMedia).toHaveBeenCalledTimes(1);
    d.resolve('hello');
    await flush();
    expect(t.state()).toMatchObject({ busy: false, prompt: 'hello' });
  });

  it('a rejected transcription shows "Transcription failed: " and its text', async () => {
    const t = setup({
      transcript: () =>
        Promise.reject(
          'Voice transcription requires an OpenAI API key — switch provider to OpenAI in Settings',
        ),
    });
    t.panel.setPrompt('kept');
    await record(t, [chunk('AA')]);
    t.panel.toggleVoice();
    await flush();
    await flush();
    expect(t.state()).toMatchObject({
      busy: false,
      prompt: 'kept',
      error:
        'Transcription failed: Voice transcription requires an OpenAI API key — switch provider to OpenAI in Settings',
    });
    expect(t.media.allStopped()).toBe(true);
  });

  it.each([
    [
      'the request refused',
      { deny: Object.assign(new Error('denied'), { name: 'NotAllowedError' }) },
    ],
    ['audio/webm not supported', { supported: false }],
    ['the recorder does not start', { failStart: true }],
  ])('%s: "Could not access microphone", the console line, nothing held', async (_, opts) => {
    const t = setup({ media: fakeMedia(opts) });
    t.panel.toggleVoice();
    await flush();
    expect(t.state()).toMatchObject({ recording: false, error: MIC_ERROR });
    expect(t.log.error).toHaveBeenCalledTimes(1);
    expect(t.log.error.mock.calls[0][0]).toBe('Microphone access error:');
    expect(t.media.allStopped()).toBe(true);
    expect(t.transcribed).toEqual([]);
    if (opts.supported === false) expect(t.media.getUserMedia).not.toHaveBeenCalled();
  });

  it('a recorder error ends the recording, releases the microphone, sends nothing', async () => {
    const t = setup({ transcript: 'x' });
    const r = await record(t, [chunk('AA')]);
    r.fail(new Error('encoder failed'));
    await flush();
    expect(t.state()).toMatchObject({ recording: false, busy: false, error: MIC_ERROR });
    expect(t.log.error.mock.calls[0][0]).toBe('Microphone access error:');
    expect(t.media.allStopped()).toBe(true);
    expect(t.transcribed).toEqual([]);
  });

  it.each([
    ['the panel closes', (p) => p.close()],
    ['the tab closes', (p) => p.destroy()],
    ['"Use this query" closes the panel', (p) => p.use()],
    ['the panel is hidden by the query builder', (p) => p.hide()],
  ])('%s while recording: the microphone is released, nothing is sent', async (_, end) => {
    const t = setup({ transcript: 'x', answer: { query: 'SELECT 1', explanation: '' } });
    t.panel.toggle();
    t.panel.setPrompt('p');
    await t.panel.run('generate');
    await record(t, [chunk('AA')]);
    end(t.panel);
    await flush();
    expect(t.media.allStopped()).toBe(true);
    expect(t.transcribed).toEqual([]);
  });

  it.each([
    ['the panel closes', (p) => p.close()],
    ['the tab closes', (p) => p.destroy()],
  ])('%s while the microphone is being asked for: released when it comes', async (_, end) => {
    const d = deferred();
    const media = fakeMedia();
    const inner = media.getUserMedia;
    media.getUserMedia = vi.fn(() => d.promise.then(() => inner({ audio: true })));
    const t = setup({ media, transcript: 'x' });
    t.panel.toggleVoice();
    end(t.panel);
    d.resolve();
    await flush();
    await flush();
    expect(media.streams.length).toBe(1);
    expect(t.media.allStopped()).toBe(true);
    expect(media.recorders).toEqual([]);
  });
});
