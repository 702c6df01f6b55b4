// The page's one way to reach the back end, the same in both front doors:
//   - in the window (ostrel-studio) the page is served from app://localhost;
//   - over HTTP (ostrel-serve) the page is served from 127.0.0.1 and carries
//     the per-start token in the address fragment (#token=...).
// A bound call is POST /rpc/<Operation> with the JSON array of the positional
// arguments; 200 carries the JSON result, any other status {"error": text}.
// Events arrive as {name, data} where data is the array of payload values;
// listeners are called with those values as their arguments.

const TOKEN_HEADER = 'X-Ostrel-Token';

let locationForTests = null;

function currentLocation() {
  if (locationForTests) return locationForTests;
  return typeof window !== 'undefined' && window.location ? window.location : null;
}

// The token from a fragment such as "#token=abc" or "#x=1&token=abc".
export function tokenFromFragment(hash) {
  const m = /(?:^#?|&)token=([^&]*)/.exec((hash || '').replace(/^#/, ''));
  return m && m[1] ? decodeURIComponent(m[1]) : null;
}

let token = null;
let tokenRead = false;

// Over HTTP every call names the page that makes it, so that a file dialog
// the call opens is answered by this tab and no other (lib/files/browser.js).
const PAGE_HEADER = 'X-Ostrel-Page';
let page = null;

// This page's name for itself: 32 random hexadecimal digits, made once.
export function pageId() {
  if (!page) {
    const bytes = new Uint8Array(16);
    globalThis.crypto.getRandomValues(bytes);
    page = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  }
  return page;
}

// The front door the page reaches: { kind: 'window' | 'http', headers } (the
// headers every request to it carries), or null without one.
export function frontDoor() {
  const loc = currentLocation();
  if (!loc) return null;
  if (loc.protocol === 'app:') return { kind: 'window', headers: {} };
  if (!tokenRead) {
    token = tokenFromFragment(loc.hash);
    tokenRead = true;
  }
  if ((loc.protocol === 'http:' || loc.protocol === 'https:') && token) {
    return { kind: 'http', headers: { [TOKEN_HEADER]: token, [PAGE_HEADER]: pageId() } };
  }
  return null;
}
const transport = frontDoor;

// The text of a rejected call, for showing to the user: the back end's error
// string as it came, or the message of an Error.
export const errorText = (err) =>
  err && typeof err === 'object' && 'message' in err ? String(err.message) : String(err);

// In the window a big answer does not come as the body: the body is empty
// and ANSWER_HEADER names a ticket under which the page takes the answer
// block by block through the script message handler "ostrelAnswer" (each
// reply one block, null after the last), asking for the next block before
// it decodes the one it has. A small answer and every error come as the
// body.
//
// Each block is the JSON text [spine, part] (src/shell/answer_blocks.h):
// part is a piece of the answer made whole, and spine lists where it
// continues the answer decoded so far, outermost first: at every level but
// the last, the value open there (an array's last element, or an object's
// member named by the spine) continues in part's first element (its member
// of that name); at the last level, part's elements or members are added.
const ANSWER_HEADER = 'X-Ostrel-Answer';

function answerTicket(response) {
  return (response.headers && response.headers.get && response.headers.get(ANSWER_HEADER)) || null;
}

// The answer decoded so far, continued with one block's spine and part
// (bench/channels uses it too).
export function continueAnswer(answer, spine, part) {
  if (spine.length === 0) return part;
  let into = answer;
  let from = part;
  for (let level = 0; level < spine.length; level++) {
    const last = level === spine.length - 1;
    if (Array.isArray(into)) {
      const open = last ? null : into[into.length - 1];
      for (let i = last ? 0 : 1; i < from.length; i++) into.push(from[i]);
      if (last) break;
      into = open;
      from = from[0];
    } else {
      const key = last ? null : spine[level];
      for (const k of Object.keys(from)) {
        if (k === key) continue;
        // As JSON.parse makes them: own data properties, "__proto__" too.
        Object.defineProperty(into, k, {
          value: from[k],
          writable: true,
          enumerable: true,
          configurable: true,
        });
      }
      if (last) break;
      into = into[key];
      from = from[key];
    }
  }
  return answer;
}

// Over HTTP the page asks for a big answer in the same blocks (BLOCKS_HEADER
// on the request); the answer then carries BLOCKS_HEADER, and its body is the
// blocks one after another, each followed by a line feed. Each is decoded as
// soon as it is whole, while the next is still arriving.
const BLOCKS_HEADER = 'X-Ostrel-Blocks';

// An answer taken as it is: what into.step/into.done of callInto leave alone.
const AS_IT_IS = { step: () => {}, done: (answer) => answer };

// A query's rows in column blocks (src/driver/column_writer.h): the page
// asks for them with COLUMNS_HEADER on the request, for a call whose into
// has columns(); an answer in that form carries COLUMNS_HEADER, and its body
// (or, in the window, each block taken) is lines, each one block, which
// into.columns()'s sink takes one by one: sink.take(text) for each,
// sink.done() for the answer at the end.
const COLUMNS_HEADER = 'X-Ostrel-Columns';

const header = (response, name) =>
  (response.headers && response.headers.get && response.headers.get(name)) || null;

// Reads the lines of a body from a stream reader of its bytes, each handed
// to take (without its line feed) as soon as it is whole. A line that take
// refuses (throws) fails the read once the body is all read, so that the
// back end does not wait for the page; so does a body cut before its last
// line feed.
export async function readLines(reader, take) {
  const decoder = new TextDecoder();
  let parts = []; // the text of the line not yet whole
  let failed = null;
  const line = (text) => {
    if (failed) return;
    try {
      take(text);
    } catch (err) {
      failed = err;
    }
  };
  const add = (text) => {
    let from = 0;
    for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', from)) {
      parts.push(text.slice(from, at));
      line(parts.length === 1 ? parts[0] : parts.join(''));
      parts = [];
      from = at + 1;
    }
    if (from < text.length) parts.push(from === 0 ? text : text.slice(from));
  };
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    add(decoder.decode(value, { stream: true }));
  }
  add(decoder.decode());
  if (failed) throw failed;
  // A body cut before its last line feed is not a whole answer.
  if (parts.length > 0 && parts.join('') !== '') throw new SyntaxError('the answer was cut off');
}

// Decodes a body of blocks, read from a stream reader of its bytes. The same
// as JSON.parse of the answer's text once the last block is in; into.step
// sees the answer after each block, into.done makes the value at the end.
export async function readBlocks(reader, into = AS_IT_IS) {
  let answer = null;
  await readLines(reader, (block) => {
    const [spine, part] = JSON.parse(block);
    answer = continueAnswer(answer, spine, part);
    into.step(answer);
  });
  return into.done(answer);
}

// How many blocks of a window answer the page asks for ahead of the one it
// decodes: as many as the window keeps ready (4 MiB in blocks of 1 MiB), so
// that handing each block over overlaps decoding the one before. Asking one
// at a time left the page waiting about a second in all for a million rows.
const ASK_AHEAD = 4;

// Takes a window answer's blocks; sink (for column blocks) takes each
// block's text, else each is continued into the answer for into.
async function takeAnswer(ticket, into, sink = null) {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ostrelAnswer;
  if (!handler) throw 'the answer cannot be read';
  const ask = () => {
    const block = handler.postMessage(ticket);
    block.catch(() => {}); // looked at when its turn comes
    return block;
  };
  let answer = null;
  let failed = null;
  const asked = Array.from({ length: ASK_AHEAD }, ask);
  for (;;) {
    let block;
    try {
      block = await asked.shift();
    } catch (err) {
      throw String((err && err.message) || err);
    }
    if (block === null || block === undefined) break;
    asked.push(ask());
    // A block that does not decode fails the call once every block is
    // taken, so that the back end does not wait for the page.
    if (failed) continue;
    try {
      if (sink) {
        sink.take(block);
      } else {
        const [spine, part] = JSON.parse(block);
        answer = continueAnswer(answer, spine, part);
        into.step(answer);
      }
    } catch (err) {
      failed = err;
    }
  }
  if (failed) throw failed;
  return sink ? sink.done() : into.done(answer);
}

// Calls the named bound operation with the given arguments. Resolves with the
// decoded result (null when the operation returns nothing); rejects with the
// back end's error text as a plain string. Without a front door (the page
// opened on its own) rejects at once with an Error naming the operation.
export function call(name, ...args) {
  return send(name, () => JSON.stringify(args));
}

// call(name, ...args) whose answer is taken by into as it is decoded:
// into.step(answer) after each block of a big answer (the answer so far, which
// it may change, e.g. move whole rows out of it), into.done(answer) once the
// answer is whole, resolving to what it returns. Without into, call's answer.
// An into with columns() asks for a query's rows in column blocks, which
// its sinks take (COLUMNS_HEADER above); with remote(request) too, over HTTP
// the whole call is handed to it (a worker that fetches and decodes):
// request is { url, init } for fetch, and what it resolves to or rejects
// with is the call's.
export function callInto(into, name, ...args) {
  return send(name, () => JSON.stringify(args), into || AS_IT_IS);
}

// A string's JSON text without its quotes.
const escaped = (text) => JSON.stringify(text).slice(1, -1);

// The pieces again, none ending inside a character beyond the basic plane:
// a high surrogate at a piece's end moves to the next piece, so that each
// escapes as the whole text would. Byte pieces pass as they are.
function* whole(pieces) {
  let carry = '';
  for (let piece of pieces) {
    if (piece instanceof Uint8Array) {
      if (carry !== '') yield carry;
      carry = '';
      yield piece;
      continue;
    }
    piece = carry + piece;
    carry = '';
    const last = piece.charCodeAt(piece.length - 1);
    if (last >= 0xd800 && last <= 0xdbff) {
      carry = piece.slice(-1);
      piece = piece.slice(0, -1);
    }
    if (piece !== '') yield piece;
  }
  if (carry !== '') yield carry;
}

// call(name, ...args, text) for a last argument that is a whole file: text
// is a string or an iterable of its pieces in order, each a string or a
// Uint8Array that already holds the piece as the inside of a JSON string in
// UTF-8 (lib/export-writer.js). Over HTTP the body goes as a Blob of the
// escaped pieces, each made when its turn comes, so that neither the whole
// text nor the whole body is ever held here; the window's front door takes
// the body as one string.
export function callWithText(name, args, text) {
  return send(name, (t) => {
    const head = JSON.stringify(args).slice(0, -1) + (args.length ? ',"' : '"');
    const all = whole(typeof text === 'string' ? [text] : text);
    if (t.kind === 'window') {
      const decoder = new TextDecoder();
      let body = head;
      for (const piece of all) {
        body += piece instanceof Uint8Array ? decoder.decode(piece) : escaped(piece);
      }
      return body + '"]';
    }
    const parts = [head];
    for (const piece of all)
      parts.push(new Blob([piece instanceof Uint8Array ? piece : escaped(piece)]));
    parts.push('"]');
    return new Blob(parts, { type: 'application/json' });
  });
}

function send(name, makeBody, into = AS_IT_IS) {
  const t = transport();
  if (!t || typeof fetch !== 'function') {
    return Promise.reject(new Error(`binding not available for operation ${name}`));
  }
  let body;
  try {
    body = makeBody(t);
  } catch (err) {
    return Promise.reject(err);
  }
  const streams = t.kind === 'http' && typeof TextDecoder === 'function';
  const headers = { 'Content-Type': 'application/json', ...t.headers };
  if (streams) headers[BLOCKS_HEADER] = '1';
  const columns = typeof into.columns === 'function';
  if (columns) headers[COLUMNS_HEADER] = '1';
  const request = {
    url: '/rpc/' + encodeURIComponent(name),
    init: { method: 'POST', headers, body },
  };
  if (columns && streams && typeof into.remote === 'function') {
    return into.remote(request).catch((err) => {
      throw String((err && err.message) || err);
    });
  }
  return fetch(request.url, request.init).then(
    (response) => answerOf(response, into, t.kind),
    (err) => {
      throw String((err && err.message) || err);
    },
  );
}

// What a call resolves to from its response (kind: the front door,
// "window" or "http"), or the rejection's text; for send and for a worker
// that makes the call itself.
export async function answerOf(response, into = AS_IT_IS, kind = 'http') {
  const ticket = kind === 'window' && response.ok ? answerTicket(response) : null;
  const sink =
    response.ok && typeof into.columns === 'function' && header(response, COLUMNS_HEADER) === '1'
      ? into.columns()
      : null;
  if (ticket) return takeAnswer(ticket, into, sink);
  try {
    if (sink && kind === 'http' && response.body && typeof TextDecoder === 'function') {
      await readLines(response.body.getReader(), (line) => sink.take(line));
      return await sink.done();
    }
    if (response.ok && response.body && header(response, BLOCKS_HEADER) === '1') {
      return await readBlocks(response.body.getReader(), into);
    }
  } catch (err) {
    throw String((err && err.message) || err);
  }
  const text = await response.text();
  if (sink) {
    for (const line of text.split('\n')) if (line !== '') sink.take(line);
    return sink.done();
  }
  if (response.ok) return into.done(text === '' ? null : JSON.parse(text));
  let message = text;
  try {
    const body = JSON.parse(text);
    if (body && typeof body.error === 'string') message = body.error;
  } catch {
    // not JSON: the text itself is the message
  }
  throw message;
}

const listeners = new Map();

// Listens to an event for any number of deliveries. Returns a function that
// stops listening.
export function on(name, fn) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(fn);
  return () => off(name, fn);
}

export function off(name, fn) {
  const set = listeners.get(name);
  if (!set) return;
  if (fn) set.delete(fn);
  else set.clear();
  if (set.size === 0) listeners.delete(name);
}

function deliver(name, data) {
  const set = listeners.get(name);
  if (!set) return;
  const values = Array.isArray(data) ? data : data === undefined || data === null ? [] : [data];
  for (const fn of [...set]) {
    try {
      fn(...values);
    } catch (err) {
      console.error(`listener of ${name} failed:`, err);
    }
  }
}

// Emits an event to the page's own listeners; the back end does not see it.
export function emit(name, ...data) {
  deliver(name, data);
}

// Window control and the default browser. In the window these go to the
// shell (POST /shell/<name>); in a browser tab there is no native window, so
// they act on the tab where they can and are harmless otherwise.
function shellCall(name, ...args) {
  const t = transport();
  if (!t || t.kind !== 'window') return null;
  return fetch('/shell/' + name, { method: 'POST', body: JSON.stringify(args) }).then((r) =>
    r.json().then((body) => (r.ok ? body : Promise.reject(body && body.error))),
  );
}

export function windowMinimise() {
  return shellCall('minimise') || Promise.resolve(null);
}

export function windowToggleMaximise() {
  return shellCall('toggle-maximise') || Promise.resolve(null);
}

export function windowIsMaximised() {
  return shellCall('is-maximised') || Promise.resolve(false);
}

export function windowIsFullscreen() {
  return (
    shellCall('is-fullscreen') ||
    Promise.resolve(typeof document !== 'undefined' && !!document.fullscreenElement)
  );
}

export function quit() {
  return shellCall('quit') || Promise.resolve(null);
}

// Opens a web address (http, https or mailto) in the default browser.
export function openURL(url) {
  const viaShell = shellCall('open-url', String(url));
  if (viaShell) return viaShell;
  if (!/^(https?:|mailto:)/i.test(String(url)))
    return Promise.reject('only web addresses can be opened');
  window.open(String(url), '_blank', 'noopener,noreferrer');
  return Promise.resolve(null);
}

let started = false;
let source = null;

// Starts the delivery of the back end's events. The back end keeps the events
// it emits before this is called and delivers them now, so the page calls it
// once its listeners are in place.
export function ready() {
  if (started) return;
  const t = transport();
  if (!t) return;
  started = true;
  if (t.kind === 'window') {
    window.__ostrelEvent = (name, data) => deliver(name, data);
    fetch('/ready', { method: 'POST', body: '' }).catch(() => {});
  } else if (typeof EventSource === 'function') {
    source = new EventSource('/events?token=' + encodeURIComponent(token));
    source.onmessage = (e) => {
      try {
        const m = JSON.parse(e.data);
        deliver(m.name, m.data);
      } catch (err) {
        console.error('bad event', err);
      }
    };
  }
}

// For tests: the page's address as the bridge sees it (null: the real one).
export function _setLocation(loc) {
  locationForTests = loc;
}

// For tests: forget the token and the event stream.
export function _reset() {
  locationForTests = null;
  token = null;
  tokenRead = false;
  started = false;
  if (source) source.close();
  source = null;
  listeners.clear();
}
