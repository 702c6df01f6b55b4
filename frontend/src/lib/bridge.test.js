import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import {
  call,
  callInto,
  callWithText,
  readBlocks,
  on,
  off,
  emit,
  tokenFromFragment,
  pageId,
  _reset,
  _setLocation,
} from './bridge.js';
import * as api from './api.js';

function reply(status, body) {
  return Promise.resolve({
    ok: status >= 200 && status < 300,
    status,
    text: () => Promise.resolve(body),
  });
}

describe('tokenFromFragment', () => {
  it.each([
    ['#token=abc', 'abc'],
    ['#x=1&token=a%2Fb', 'a/b'],
    ['#token=', null],
    ['', null],
    ['#tokens=abc', null],
  ])('%s gives %s', (hash, want) => expect(tokenFromFragment(hash)).toBe(want));
});

describe('call', () => {
  beforeEach(() => {
    _reset();
    window.location.hash = '';
  });
  afterEach(() => vi.unstubAllGlobals());

  it('rejects with an Error naming the operation when no front door is there', async () => {
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    const err = await call('ListConnections').catch((e) => e);
    expect(err).toBeInstanceOf(Error);
    expect(err.message).toContain('ListConnections');
    expect(err.message).toContain('not available');
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('posts the positional arguments with the token and decodes the result', async () => {
    window.location.hash = '#token=t0k';
    const fetchSpy = vi.fn(() => reply(200, '{"a":[1,2]}'));
    vi.stubGlobal('fetch', fetchSpy);
    await expect(call('GetTables', 'c1', 'db')).resolves.toEqual({ a: [1, 2] });
    const [url, init] = fetchSpy.mock.calls[0];
    expect(url).toBe('/rpc/GetTables');
    expect(init.method).toBe('POST');
    expect(init.headers['X-Ostrel-Token']).toBe('t0k');
    expect(JSON.parse(init.body)).toEqual(['c1', 'db']);
    // The page names itself, the same on every call, for the file dialogs.
    expect(init.headers['X-Ostrel-Page']).toMatch(/^[0-9a-f]{32}$/);
    expect(init.headers['X-Ostrel-Page']).toBe(pageId());
  });

  it('resolves null for an operation without a result', async () => {
    window.location.hash = '#token=t';
    vi.stubGlobal(
      'fetch',
      vi.fn(() => reply(200, 'null')),
    );
    await expect(call('SetSetting', 'k', 'v')).resolves.toBeNull();
  });

  it('rejects with the back end text itself, not an Error', async () => {
    window.location.hash = '#token=t';
    vi.stubGlobal(
      'fetch',
      vi.fn(() => reply(500, '{"error":"connection not found: nope"}')),
    );
    const err = await call('GetConnection', 'nope').catch((e) => e);
    expect(err).toBe('connection not found: nope');
  });

  it('wrappers pass their defaults', async () => {
    window.location.hash = '#token=t';
    const fetchSpy = vi.fn(() => reply(200, 'null'));
    vi.stubGlobal('fetch', fetchSpy);
    await api.ExecuteQuery('c', 'db', 'select 1');
    await api.HashPassword('pw', 'bcrypt');
    expect(JSON.parse(fetchSpy.mock.calls[0][1].body)).toEqual(['c', 'db', 'select 1', 0]);
    expect(JSON.parse(fetchSpy.mock.calls[1][1].body)).toEqual(['pw', 'bcrypt', 10, '2a']);
  });
});

describe('callWithText', () => {
  beforeEach(() => _reset());
  afterEach(() => vi.unstubAllGlobals());

  // Text that needs escaping, a lone surrogate and a character beyond the
  // basic plane cut between two pieces.
  const pieces = ['a"b\\c\n\u0001', '\ud800 é', '\ud83d', '\ude00 end'];

  it.each([
    ['over HTTP as a Blob of parts', 'http:', '#token=t'],
    ['in the window as one string', 'app:', ''],
  ])('sends the body %s, the same JSON as call', async (_, protocol, hash) => {
    _setLocation({ protocol, hash });
    const fetchSpy = vi.fn(() => reply(200, 'null'));
    vi.stubGlobal('fetch', fetchSpy);
    const args = ['name "x".csv', 'CSV', '*.csv'];
    for (const content of [pieces, pieces.join(''), [], '']) {
      await callWithText('SaveFileAs', args, content);
    }
    await callWithText('SaveFileAs', [], 'x');
    const bodies = await Promise.all(
      fetchSpy.mock.calls.map(([, init]) =>
        typeof init.body === 'string'
          ? init.body
          : new Promise((resolve) => {
              const reader = new FileReader();
              reader.onload = () => resolve(reader.result);
              reader.readAsText(init.body);
            }),
      ),
    );
    const text = pieces.join('');
    expect(bodies).toEqual(
      [[...args, text], [...args, text], [...args, ''], [...args, ''], ['x']].map((a) =>
        JSON.stringify(a),
      ),
    );
    if (protocol === 'http:') expect(fetchSpy.mock.calls[0][1].body).toBeInstanceOf(Blob);
  });
});

describe('readBlocks', () => {
  // The blocks the back end cuts from one answer (answer_blocks_test), with
  // a character past ASCII as it may come, unescaped.
  const blocks = [
    '[[],{"rows":[[1]]}]',
    '[["rows",0,0],{"rows":[["a,b"],[2]]}]',
    '[["rows",0,0],{"rows":[["cé"],[3]]}]',
    '[["rows",0,0],{"rows":[["ef"]],"end":0}]',
  ];
  const answer = {
    rows: [
      [1, 'a,b'],
      [2, 'cé'],
      [3, 'ef'],
    ],
    end: 0,
  };
  const bytes = new TextEncoder().encode(blocks.map((b) => b + '\n').join(''));
  const reader = (step, body = bytes) => {
    let at = 0;
    return {
      read: async () => {
        if (at >= body.length) return { done: true };
        const value = body.subarray(at, at + step);
        at += step;
        return { done: false, value };
      },
    };
  };

  it.each([1, 5, 64, 1000])('decodes the answer read %i bytes at a time', async (step) => {
    expect(await readBlocks(reader(step))).toEqual(answer);
  });

  it('fails for a body cut inside a block or holding one that does not decode', async () => {
    await expect(readBlocks(reader(7, bytes.subarray(0, bytes.length - 5)))).rejects.toThrow();
    const bad = new TextEncoder().encode(blocks[0] + '\n[[],{x\n');
    await expect(readBlocks(reader(7, bad))).rejects.toThrow();
  });
});

describe('events', () => {
  beforeEach(() => _reset());

  it('delivers every emission to every listener until it stops listening', () => {
    const a = vi.fn();
    const b = vi.fn();
    const stopA = on('schema:refresh', a);
    on('schema:refresh', b);
    emit('schema:refresh', 'c1', 'db');
    emit('schema:refresh', 'c1', 'db');
    expect(a).toHaveBeenCalledTimes(2);
    expect(b).toHaveBeenCalledTimes(2);
    expect(a).toHaveBeenCalledWith('c1', 'db');
    stopA();
    off('schema:refresh', b);
    emit('schema:refresh', 'c1', 'db');
    expect(a).toHaveBeenCalledTimes(2);
    expect(b).toHaveBeenCalledTimes(2);
  });

  it('a failing listener does not stop the others', () => {
    const good = vi.fn();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    on('menu:theme', () => {
      throw new Error('boom');
    });
    on('menu:theme', good);
    emit('menu:theme', 'dark');
    expect(good).toHaveBeenCalledWith('dark');
  });
});

describe('window functions in a browser tab', () => {
  beforeEach(() => {
    _reset();
    window.location.hash = '#token=t';
  });
  afterEach(() => vi.unstubAllGlobals());

  it('answer without a native window and open only web addresses', async () => {
    const { windowIsMaximised, windowIsFullscreen, windowMinimise, quit, openURL } =
      await import('./bridge.js');
    const fetchSpy = vi.fn();
    const openSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    vi.stubGlobal('open', openSpy);
    await expect(windowIsMaximised()).resolves.toBe(false);
    await expect(windowIsFullscreen()).resolves.toBe(false);
    await expect(windowMinimise()).resolves.toBeNull();
    await expect(quit()).resolves.toBeNull();
    await expect(openURL('https://example.invalid/a')).resolves.toBeNull();
    expect(openSpy).toHaveBeenCalledWith(
      'https://example.invalid/a',
      '_blank',
      'noopener,noreferrer',
    );
    await expect(openURL('file:///etc/passwd')).rejects.toBe('only web addresses can be opened');
    await expect(openURL('javascript:alert(1)')).rejects.toBe('only web addresses can be opened');
    expect(openSpy).toHaveBeenCalledTimes(1);
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});

describe('call in the window', () => {
  const ticket = '0123456789abcdef';
  function withTicket() {
    return Promise.resolve({
      ok: true,
      status: 200,
      headers: { get: (h) => (h === 'X-Ostrel-Answer' ? ticket : null) },
      text: () => Promise.reject(new Error('the body is empty')),
    });
  }
  // The window's answer handler: each ask takes the next reply in turn (a
  // block, then null at the end); an ask after the end finds no answer.
  function answering(replies) {
    return vi.fn(() =>
      replies.length > 0
        ? Promise.resolve(replies.shift())
        : Promise.reject(new Error('the answer is no longer there')),
    );
  }
  beforeEach(() => {
    _reset();
    _setLocation({ protocol: 'app:', hash: '' });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    delete window.webkit;
    _reset();
  });

  it('takes a big answer block by block under its ticket, in order', async () => {
    vi.stubGlobal('fetch', vi.fn(withTicket));
    const blocks = [
      '[[],{"rows":[[1,"é"]]}]',
      '[["rows",0],{"rows":[[2,"€"]],"truncated":true}]',
      null,
    ];
    const postMessage = answering(blocks);
    window.webkit = { messageHandlers: { ostrelAnswer: { postMessage } } };
    await expect(call('ExecuteQuery', 'c', '', 'SELECT', 0)).resolves.toEqual({
      rows: [
        [1, 'é'],
        [2, '€'],
      ],
      truncated: true,
    });
    expect(blocks).toEqual([]);
    expect(postMessage.mock.calls.every(([t]) => t === ticket)).toBe(true);
  });

  it.each([
    [
      'cut inside a row',
      ['[[],{"rows":[[1,"a"],[2]]}]', '[["rows",0,0],{"rows":[["b"],[3,"c"]],"end":0}]'],
      {
        rows: [
          [1, 'a'],
          [2, 'b'],
          [3, 'c'],
        ],
        end: 0,
      },
    ],
    [
      'cut between members, deep in arrays and objects',
      [
        '[[],[{"a":{"x":1}}]]',
        '[[0,"a",0],[{"a":{"y":[2]}}]]',
        '[[0,"a","y",0],[{"a":{"y":[3,4],"z":{}}},5]]',
      ],
      [{ a: { x: 1, y: [2, 3, 4], z: {} } }, 5],
    ],
    [
      'keys as JSON.parse keeps them',
      ['[[],{"b":1}]', '[[0],{"__proto__":2,"7":3}]'],
      JSON.parse('{"b":1,"__proto__":2,"7":3}'),
    ],
  ])('continues the answer block by block: %s', async (_, texts, want) => {
    vi.stubGlobal('fetch', vi.fn(withTicket));
    const blocks = [...texts, null];
    window.webkit = {
      messageHandlers: { ostrelAnswer: { postMessage: answering(blocks) } },
    };
    const got = await call('GetTableData', 'c');
    expect(got).toEqual(want);
    expect(Object.keys(got)).toEqual(Object.keys(want));
    expect(Object.getPrototypeOf(got)).toBe(Object.getPrototypeOf(want));
  });

  it('asks for four blocks ahead of the one it decodes', async () => {
    vi.stubGlobal('fetch', vi.fn(withTicket));
    const seen = [];
    const blocks = ['[[],[1]]', '[[0],[2]]', null];
    const take = answering(blocks);
    const postMessage = vi.fn((ticket) => {
      seen.push('ask');
      return take(ticket);
    });
    window.webkit = { messageHandlers: { ostrelAnswer: { postMessage } } };
    const parse = JSON.parse;
    vi.spyOn(JSON, 'parse').mockImplementation((text) => {
      seen.push(`decode ${text}`);
      return parse(text);
    });
    await expect(call('ExecuteQuery', 'c', '', 'SELECT', 0)).resolves.toEqual([1, 2]);
    expect(seen).toEqual([...Array(5).fill('ask'), 'decode [[],[1]]', 'ask', 'decode [[0],[2]]']);
  });

  it('takes every block of an answer that does not decode, then rejects', async () => {
    vi.stubGlobal('fetch', vi.fn(withTicket));
    const blocks = ['[[],{"rows":[[1]]}]', '[["rows",0],{"rows":[[2]', '[["rows",0],[]]', null];
    window.webkit = { messageHandlers: { ostrelAnswer: { postMessage: answering(blocks) } } };
    const err = await call('ExecuteQuery', 'c', '', 'SELECT', 0).catch((e) => e);
    expect(err).toBeInstanceOf(SyntaxError);
    expect(blocks).toEqual([]);
  });

  it('rejects with the text of a block that cannot be taken', async () => {
    vi.stubGlobal('fetch', vi.fn(withTicket));
    window.webkit = {
      messageHandlers: { ostrelAnswer: { postMessage: answering(['[[],{"rows":[[1]]}]']) } },
    };
    await expect(call('ExecuteQuery', 'c', '', 'SELECT', 0)).rejects.toBe(
      'the answer is no longer there',
    );
  });

  it('reads a small answer and an error from the body', async () => {
    const postMessage = vi.fn();
    window.webkit = { messageHandlers: { ostrelAnswer: { postMessage } } };
    vi.stubGlobal(
      'fetch',
      vi.fn(() => reply(200, '{"rows":[]}')),
    );
    await expect(call('ExecuteQuery', 'c', '', 'SELECT', 0)).resolves.toEqual({ rows: [] });
    vi.stubGlobal(
      'fetch',
      vi.fn(() => reply(500, '{"error":"not connected: c"}')),
    );
    await expect(call('ExecuteQuery', 'c', '', 'SELECT', 0)).rejects.toBe('not connected: c');
    expect(postMessage).not.toHaveBeenCalled();
  });
});

describe("a query's rows in column blocks", () => {
  // Lines of column blocks as the back end writes them (their insides are
  // blocks.js's to decode; here only how they reach the sink matters), one
  // with a character beyond the basic plane.
  const lines = ['{"columns":[{"name":"a"}],"n":0,"c":[]}', '{"n":8,"c":[null],"x":"\u{1F600}"}'];
  const last = '{"n":0,"c":[],"isSelect":true}';
  const body = new TextEncoder().encode([...lines, last].map((l) => l + '\n').join(''));
  const streamOf = (bytes, step) => ({
    getReader() {
      let at = 0;
      return {
        read: async () => {
          if (at >= bytes.length) return { done: true };
          const value = bytes.subarray(at, at + step);
          at += step;
          return { done: false, value };
        },
      };
    },
  });
  const response = (status, headers, bytes, step = 7) => ({
    ok: status >= 200 && status < 300,
    status,
    headers: { get: (h) => headers[h] ?? null },
    body: streamOf(bytes, step),
    text: () => Promise.resolve(new TextDecoder().decode(bytes)),
  });
  // An into like the query tab's: columns() makes a sink that keeps the
  // lines it takes; done() of the JSON path marks what it made.
  const recording = () => {
    const sinks = [];
    return {
      sinks,
      step: () => {},
      done: (json) => ({ json }),
      columns() {
        const sink = {
          taken: [],
          take(text) {
            if (text === 'refuse') throw new SyntaxError('refused');
            sink.taken.push(text);
          },
          done: () => ({ blocks: sink.taken }),
        };
        sinks.push(sink);
        return sink;
      },
    };
  };

  beforeEach(() => _reset());
  afterEach(() => {
    vi.unstubAllGlobals();
    delete window.webkit;
    _reset();
  });

  it.each([1, 5, 4096])(
    'over HTTP asks for them and hands each line to the sink, read %i bytes at a time',
    async (step) => {
      _setLocation({ protocol: 'http:', hash: '#token=t' });
      const fetchSpy = vi.fn(() =>
        Promise.resolve(response(200, { 'X-Ostrel-Columns': '1' }, body, step)),
      );
      vi.stubGlobal('fetch', fetchSpy);
      const into = recording();
      await expect(callInto(into, 'ExecuteQuery', 'c', '', 'SELECT', 0)).resolves.toEqual({
        blocks: [...lines, last],
      });
      expect(fetchSpy.mock.calls[0][1].headers['X-Ostrel-Columns']).toBe('1');
    },
  );

  it('is asked for only by a call whose into takes them', async () => {
    _setLocation({ protocol: 'http:', hash: '#token=t' });
    const fetchSpy = vi.fn(() => reply(200, '{"rows":[]}'));
    vi.stubGlobal('fetch', fetchSpy);
    await call('ExecuteQuery', 'c', '', 'SELECT', 0);
    await callInto({ step: () => {}, done: (a) => a }, 'ExecuteQuery', 'c', '', 'SELECT', 0);
    for (const [, init] of fetchSpy.mock.calls)
      expect(init.headers).not.toHaveProperty('X-Ostrel-Columns');
  });

  it('keeps an answer that comes as JSON all the same, and an error as its text', async () => {
    _setLocation({ protocol: 'http:', hash: '#token=t' });
    const json = new TextEncoder().encode('{"rows":[[1]],"isSelect":true}');
    vi.stubGlobal(
      'fetch',
      vi.fn(() => Promise.resolve(response(200, {}, json))),
    );
    const into = recording();
    await expect(callInto(into, 'ExecuteQuery', 'c', '', 'SELECT', 0)).resolves.toEqual({
      json: { rows: [[1]], isSelect: true },
    });
    const error = new TextEncoder().encode('{"error":"not connected: c"}');
    vi.stubGlobal(
      'fetch',
      vi.fn(() => Promise.resolve(response(500, { 'X-Ostrel-Columns': '1' }, error))),
    );
    await expect(callInto(into, 'ExecuteQuery', 'c', '', 'SELECT', 0)).rejects.toBe(
      'not connected: c',
    );
    expect(into.sinks).toEqual([]);
  });

  it('rejects with a text for a body cut before its last line, or a line the sink refuses', async () => {
    _setLocation({ protocol: 'http:', hash: '#token=t' });
    const cut = body.subarray(0, body.length - 3);
    const refused = new TextEncoder().encode(`${lines[0]}\nrefuse\n${last}\n`);
    for (const bytes of [cut, refused]) {
      vi.stubGlobal(
        'fetch',
        vi.fn(() => Promise.resolve(response(200, { 'X-Ostrel-Columns': '1' }, bytes))),
      );
      const err = await callInto(recording(), 'ExecuteQuery', 'c', '', 'SELECT', 0).catch((e) => e);
      expect(typeof err).toBe('string');
      expect(err).not.toBe('');
    }
  });

  it('hands the whole call over HTTP to into.remote, which makes and reads it', async () => {
    _setLocation({ protocol: 'http:', hash: '#token=t' });
    const fetchSpy = vi.fn();
    vi.stubGlobal('fetch', fetchSpy);
    const into = recording();
    into.remote = vi.fn(() => Promise.resolve({ rows: null, isSelect: false }));
    await expect(callInto(into, 'ExecuteQuery', 'c', '', 'UPDATE t', 0)).resolves.toEqual({
      rows: null,
      isSelect: false,
    });
    const [{ url, init }] = into.remote.mock.calls[0];
    expect(url).toBe('/rpc/ExecuteQuery');
    expect(init.headers).toMatchObject({ 'X-Ostrel-Columns': '1', 'X-Ostrel-Token': 't' });
    expect(JSON.parse(init.body)).toEqual(['c', '', 'UPDATE t', 0]);
    expect(fetchSpy).not.toHaveBeenCalled();
    into.remote = () => Promise.reject(new Error('the worker failed'));
    await expect(callInto(into, 'ExecuteQuery', 'c', '', 'SELECT', 0)).rejects.toBe(
      'the worker failed',
    );
  });

  it('in the window takes them block by block under the ticket, into the sink', async () => {
    _setLocation({ protocol: 'app:', hash: '' });
    const ticket = 'fedcba9876543210';
    const withTicket = (columns) => () =>
      Promise.resolve({
        ok: true,
        status: 200,
        headers: {
          get: (h) =>
            h === 'X-Ostrel-Answer' ? ticket : h === 'X-Ostrel-Columns' && columns ? '1' : null,
        },
        text: () => Promise.reject(new Error('the body is empty')),
      });
    const fetchSpy = vi.fn(withTicket(true));
    vi.stubGlobal('fetch', fetchSpy);
    let replies = [...lines, last, null];
    const postMessage = vi.fn(() => Promise.resolve(replies.shift()));
    window.webkit = { messageHandlers: { ostrelAnswer: { postMessage } } };
    const into = recording();
    await expect(callInto(into, 'ExecuteQuery', 'c', '', 'SELECT', 0)).resolves.toEqual({
      blocks: [...lines, last],
    });
    expect(fetchSpy.mock.calls[0][1].headers['X-Ostrel-Columns']).toBe('1');
    expect(postMessage.mock.calls.every(([t]) => t === ticket)).toBe(true);
    // A ticket's answer without the header is the JSON answer in blocks.
    vi.stubGlobal('fetch', vi.fn(withTicket(false)));
    replies = ['[[],{"rows":[[1]]}]', '[["rows",0],{"rows":[[2]],"isSelect":true}]', null];
    await expect(callInto(into, 'ExecuteQuery', 'c', '', 'SELECT', 0)).resolves.toEqual({
      json: { rows: [[1], [2]], isSelect: true },
    });
    expect(into.sinks.length).toBe(1);
  });
});
