// How the query tab takes a query's answer: asked for in column blocks
// (lib/grid/blocks.js) and kept by column in a ResultStore; an answer that
// comes as JSON all the same is kept by column as before (store.js
// intoColumns). For bridge.js callInto.
import { intoColumns as intoColumnsFromJson } from './store.js';
import { BlockAnswer } from './blocks.js';

export function intoColumns() {
  const json = intoColumnsFromJson();
  return {
    step: json.step,
    done: json.done,
    columns: () => new BlockAnswer(),
  };
}
