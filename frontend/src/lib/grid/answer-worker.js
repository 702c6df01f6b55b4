// The worker that takes a query's answer in column blocks off the page's
// main thread (lib/grid/answer.js is its other side). Messages in, each for
// an answer by id:
//   { id, fetch: { url, init } }  make the call and read its answer (HTTP);
//   { id, block: text }           one block of an answer the page takes
//                                 (the window's blocks);
//   { id, end: true }             no more blocks.
// Messages out: { ready: true } once, then for each answer
//   { id, ship }                  the store's chunks closed so far
//                                 (ResultStore.ship), their buffers moved;
//   { id, done: answer }          the answer, its rows the chunks shipped
//                                 (rows: true) or as they are;
//   { id, json: answer }          an answer that came as JSON instead;
//   { id, error: text }           the call's rejection.
import { BlockAnswer } from './blocks.js';
import { answerOf } from '../bridge.js';

const answers = new Map(); // id → the shipping sink of a window answer

// A sink for bridge.js: takes blocks, ships each chunk once it is closed.
function shipping(id) {
  const answer = new BlockAnswer();
  let ships = null; // whether rows go as chunks: only with columns
  const ship = (all) => {
    if (ships === null) ships = Array.isArray(answer.columns);
    if (!ships || !answer.store) return;
    const { message, transfer } = answer.store.ship(all);
    if (all || message.chunks.length > 0) postMessage({ id, ship: message }, transfer);
  };
  return {
    take(text) {
      answer.take(text);
      ship(false);
    },
    done() {
      const result = answer.done();
      ship(true);
      if (ships && result.rows) result.rows = true;
      return { done: result };
    },
  };
}

function reply(id, result) {
  postMessage(result.done ? { id, done: result.done } : { id, json: result.json });
}

const fail = (id, err) =>
  postMessage({
    id,
    error: String(err && typeof err === 'object' && 'message' in err ? err.message : err),
  });

onmessage = async ({ data }) => {
  const { id } = data;
  if (data.fetch) {
    const into = {
      step: () => {},
      done: (json) => ({ json }),
      columns: () => shipping(id),
    };
    try {
      const response = await fetch(data.fetch.url, data.fetch.init);
      reply(id, await answerOf(response, into, 'http'));
    } catch (err) {
      fail(id, err);
    }
    return;
  }
  if (!answers.has(id)) answers.set(id, { sink: shipping(id), failed: null });
  const held = answers.get(id);
  if (data.block !== undefined) {
    if (held.failed) return;
    try {
      held.sink.take(data.block);
    } catch (err) {
      held.failed = err;
    }
    return;
  }
  if (data.end) {
    answers.delete(id);
    if (held.failed) return fail(id, held.failed);
    try {
      reply(id, held.sink.done());
    } catch (err) {
      fail(id, err);
    }
  }
};

postMessage({ ready: true });
