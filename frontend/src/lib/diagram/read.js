// Reads the structure of every listed table with a bounded number of reads in
// flight, so hundreds of tables never mean hundreds of calls at once. The
// answers keep the listing's order; a failed read keeps its error text.
import { qualifiedName } from '../catalog/names.js';
import { errorText } from '../bridge.js';

export const READS_IN_FLIGHT = 8;

// read(name) returns a Promise of the structure; resolves with one
// {table, structure, error} per table, in the tables' order.
export async function readStructures(tables, read, limit = READS_IN_FLIGHT) {
  const out = new Array(tables.length);
  let next = 0;
  const worker = async () => {
    while (next < tables.length) {
      const i = next++;
      const table = tables[i];
      try {
        out[i] = { table, structure: (await read(qualifiedName(table))) || {}, error: '' };
      } catch (err) {
        out[i] = { table, structure: null, error: errorText(err) };
      }
    }
  };
  const workers = [];
  for (let k = 0; k < Math.min(limit, tables.length); k++) workers.push(worker());
  await Promise.all(workers);
  return out;
}
