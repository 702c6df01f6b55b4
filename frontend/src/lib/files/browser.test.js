import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { get } from 'svelte/store';
import { acceptList, pickWaiting, uploads, startBrowserFiles } from './browser.js';
import { emit, pageId, _reset, _setLocation } from '../bridge.js';

describe('acceptList', () => {
  const all = { name: 'All Files (*.*)', patterns: ['*'] };
  it.each([
    [
      'the extensions of every filter, in order, once each',
      [
        { name: 'SQLite', patterns: ['*.db', '*.sqlite', '*.sqlite3'] },
        { name: 'Again', patterns: ['*.DB'] },
        all,
      ],
      '.db,.sqlite,.sqlite3',
    ],
    [
      'several filters',
      [{ patterns: ['*.xlsx', '*.xls'] }, { patterns: ['*.json'] }],
      '.xlsx,.xls,.json',
    ],
    ['a filter for every file only', [all, { patterns: ['*.*'] }], ''],
    ['no filters', [], ''],
    ['patterns that name no extension', [{ patterns: ['data*', '*', '*.?', null] }], ''],
    ['a missing list', undefined, ''],
  ])('%s', (_, filters, want) => expect(acceptList(filters)).toBe(want));
});

// A page in a browser tab (the token in its address) with a document, a
// user activation and an XMLHttpRequest of the test's.
function tab({ active = true } = {}) {
  window.location.hash = '#token=t0k';
  const inputs = [];
  const links = [];
  const sent = [];
  const env = {
    document: {
      createElement(tag) {
        const el = document.createElement(tag);
        if (tag === 'input') {
          el.click = vi.fn();
          inputs.push(el);
        } else {
          el.click = vi.fn(() =>
            links.push({ href: el.getAttribute('href'), download: el.download }),
          );
        }
        return el;
      },
      body: document.body,
    },
    navigator: { userActivation: { isActive: active } },
    XMLHttpRequest: class {
      constructor() {
        this.headers = {};
        this.upload = {};
        sent.push(this);
      }
      open(method, url) {
        Object.assign(this, { method, url });
      }
      setRequestHeader(name, value) {
        this.headers[name] = value;
      }
      send(body) {
        this.body = body;
      }
    },
    fetch: vi.fn(() => Promise.resolve({ ok: true })),
  };
  const stop = startBrowserFiles(env);
  return { env, inputs, links, sent, stop };
}

const openEvent = (over = {}) => ({
  page: pageId(),
  ticket: 'a'.repeat(32),
  title: 'Select SQL File',
  filters: [{ name: 'SQL Files (*.sql)', patterns: ['*.sql'] }],
  ...over,
});

function pick(input, file) {
  Object.defineProperty(input, 'files', { value: file ? [file] : [], configurable: true });
  input.dispatchEvent(new Event(file ? 'change' : 'cancel'));
}

describe('the dialogs of a browser tab', () => {
  let t;
  beforeEach(() => {
    _reset();
    pickWaiting.set(null);
    uploads.set([]);
  });
  afterEach(() => {
    if (t) t.stop();
    t = null;
    window.location.hash = '';
  });

  it('shows the picker at once while the click is fresh and uploads the file picked', () => {
    t = tab();
    emit('serve:open-file', openEvent());
    expect(t.inputs).toHaveLength(1);
    const input = t.inputs[0];
    expect(input.type).toBe('file');
    expect(input.accept).toBe('.sql');
    expect(input.click).toHaveBeenCalledTimes(1);
    expect(get(pickWaiting)).toBeNull();

    const file = new File(['SELECT 1;'], 'dump ü.sql');
    pick(input, file);
    const [xhr] = t.sent;
    expect(xhr.method).toBe('POST');
    expect(xhr.url).toBe('/upload/' + 'a'.repeat(32));
    expect(xhr.body).toBe(file);
    expect(xhr.headers['X-Ostrel-Token']).toBe('t0k');
    expect(xhr.headers['X-Ostrel-File-Name']).toBe('dump%20%C3%BC.sql');
    expect(get(uploads)).toEqual([
      { ticket: 'a'.repeat(32), name: 'dump ü.sql', sent: 0, total: 9 },
    ]);
    xhr.upload.onprogress({ loaded: 4 });
    expect(get(uploads)[0].sent).toBe(4);
    xhr.status = 200;
    xhr.onloadend();
    expect(get(uploads)).toEqual([]);
    // A second answer of the same picker changes nothing.
    pick(input, null);
    expect(t.env.fetch).not.toHaveBeenCalled();
  });

  it('says so when the picker is cancelled', () => {
    t = tab();
    emit('serve:open-file', openEvent({ ticket: 'b'.repeat(32) }));
    pick(t.inputs[0], null);
    expect(t.sent).toHaveLength(0);
    const [url, init] = t.env.fetch.mock.calls[0];
    expect(url).toBe('/upload/' + 'b'.repeat(32));
    expect(init.method).toBe('DELETE');
    expect(init.headers['X-Ostrel-Token']).toBe('t0k');
  });

  it('asks for a click of its own once the one that made the call is too old', () => {
    t = tab({ active: false });
    emit('serve:open-file', openEvent({ filters: [] }));
    const input = t.inputs[0];
    expect(input.click).not.toHaveBeenCalled();
    expect(input.accept).toBe('');
    const waiting = get(pickWaiting);
    expect(waiting.title).toBe('Select SQL File');
    waiting.choose();
    expect(input.click).toHaveBeenCalledTimes(1);
    pick(input, new File(['x'], 'x.sql'));
    expect(get(pickWaiting)).toBeNull();
    expect(t.sent).toHaveLength(1);

    emit('serve:open-file', openEvent({ ticket: 'c'.repeat(32) }));
    get(pickWaiting).cancel();
    expect(get(pickWaiting)).toBeNull();
    expect(t.env.fetch.mock.calls[0][0]).toBe('/upload/' + 'c'.repeat(32));

    // A second prompt while one is open: the first is cancelled.
    emit('serve:open-file', openEvent({ ticket: '1'.repeat(32) }));
    emit('serve:open-file', openEvent({ ticket: '2'.repeat(32) }));
    expect(get(pickWaiting).ticket).toBe('2'.repeat(32));
    expect(t.env.fetch.mock.calls[1][0]).toBe('/upload/' + '1'.repeat(32));
  });

  it('downloads a saved file under the proposed name', () => {
    t = tab();
    emit('serve:download', { page: pageId(), ticket: 'd'.repeat(32), name: 'shop.sql' });
    expect(t.links).toEqual([{ href: '/download/' + 'd'.repeat(32), download: 'shop.sql' }]);
    expect(document.body.querySelector('a')).toBeNull(); // the link is gone again
  });

  it("leaves another tab's dialogs and downloads alone, and stops listening", () => {
    t = tab();
    emit('serve:open-file', openEvent({ page: 'f'.repeat(32) }));
    emit('serve:download', { page: 'f'.repeat(32), ticket: 'd'.repeat(32), name: 'x' });
    emit('serve:download', null);
    expect(t.inputs).toHaveLength(0);
    expect(t.links).toHaveLength(0);
    t.stop();
    emit('serve:open-file', openEvent());
    expect(t.inputs).toHaveLength(0);
  });

  it.each([
    ['in the window, whose dialogs are native', { protocol: 'app:', hash: '' }],
    ['without a front door', { protocol: 'file:', hash: '' }],
  ])('does nothing %s', (_, location) => {
    _setLocation(location);
    const env = { document: { createElement: vi.fn() } };
    const stop = startBrowserFiles(env);
    emit('serve:open-file', openEvent());
    emit('serve:download', { page: pageId(), ticket: 'd'.repeat(32), name: 'x' });
    expect(env.document.createElement).not.toHaveBeenCalled();
    stop();
  });
});
