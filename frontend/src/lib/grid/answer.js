// How the query tab takes a query's answer (bridge.js callInto): asked for
// in column blocks (lib/grid/blocks.js) and kept by column in a
// ResultStore. The blocks are decoded in a worker (answer-worker.js) where
// the page can start one: over HTTP the worker makes the call itself, in
// the window it gets each block as the page takes it; either way it hands
// over the store's chunks as they close (their buffers moved, not copied),
// so that the main thread only puts them in place and stays free for
// input. Without a worker they are decoded here. An answer that comes as
// JSON all the same is kept by column as before (store.js intoColumns).
import { ResultStore, intoColumns as intoColumnsFromJson } from './store.js';
import { BlockAnswer } from './blocks.js';
import { answerOf } from '../bridge.js';

let worker; // undefined: not tried yet; null: none
let ready = null; // resolves to the worker, or null when it cannot start
let nextId = 1;
const waiting = new Map(); // id → its answer's handler of the worker's messages

function startWorker() {
  if (worker !== undefined) return ready;
  worker = null;
  ready = new Promise((resolve) => {
    let w;
    try {
      if (typeof Worker !== 'function') return resolve(null);
      w = new Worker(new URL('./answer-worker.js', import.meta.url), { type: 'module' });
    } catch {
      return resolve(null);
    }
    const broken = () => {
      worker = null;
      resolve(null);
      for (const handle of waiting.values()) handle({ error: 'the answer could not be decoded' });
      waiting.clear();
    };
    w.onerror = broken;
    w.onmessage = ({ data }) => {
      if (data.ready) {
        worker = w;
        resolve(w);
        return;
      }
      const handle = waiting.get(data.id);
      if (handle) handle(data);
    };
  });
  return ready;
}

// The answer a worker's messages for one id make: resolve and reject come
// from the promise of the call; fromJson keeps an answer that came as JSON.
function receive(id, resolve, reject, fromJson) {
  let store = null;
  waiting.set(id, (data) => {
    if (data.ship) {
      if (!store) store = new ResultStore(data.ship.width);
      store.adopt(data.ship);
      return;
    }
    waiting.delete(id);
    if (data.error !== undefined) reject(data.error);
    else if (data.json !== undefined) resolve(fromJson.done(data.json));
    else {
      const answer = data.done;
      if (answer.rows === true) answer.rows = store || new ResultStore(0);
      resolve(answer);
    }
  });
}

// A window answer's sink: each block goes to the worker as it comes (to a
// BlockAnswer here when there is none); blocks that come before the worker
// has started wait for it.
function workerSink(fromJson) {
  const id = nextId++;
  let held = [];
  let local = null;
  let w = null;
  let settle;
  const answer = new Promise((resolve, reject) => (settle = { resolve, reject }));
  answer.catch(() => {}); // looked at by done
  const started = startWorker().then((got) => {
    w = got;
    if (w) {
      receive(id, settle.resolve, settle.reject, fromJson);
      for (const text of held) w.postMessage({ id, block: text });
    } else {
      local = new BlockAnswer();
      for (const text of held) local.take(text);
    }
    held = null;
  });
  return {
    take(text) {
      if (held) held.push(text);
      else if (w) w.postMessage({ id, block: text });
      else local.take(text);
    },
    async done() {
      await started;
      if (local) return local.done();
      w.postMessage({ id, end: true });
      return answer;
    },
  };
}

// Where the answers are decoded: in a worker when one can start (decoding
// on the main thread instead is for tests and comparisons).
let inWorker = true;
export function decodeInWorker(yes) {
  inWorker = !!yes;
}

export function intoColumns() {
  const json = intoColumnsFromJson();
  const into = { step: json.step, done: json.done };
  if (!inWorker || typeof Worker !== 'function') {
    into.columns = () => new BlockAnswer();
    return into;
  }
  into.columns = () => workerSink(json);
  into.remote = async (request) => {
    const w = await startWorker();
    if (!w) {
      // No worker: the call as any other, decoded here.
      const local = { ...into, columns: () => new BlockAnswer() };
      return answerOf(await fetch(request.url, request.init), local, 'http');
    }
    const id = nextId++;
    return new Promise((resolve, reject) => {
      receive(id, resolve, reject, json);
      w.postMessage({ id, fetch: request });
    });
  };
  return into;
}

// Started with the page's first query tab, so that the first answer does not
// wait for it.
if (typeof Worker === 'function') startWorker();
