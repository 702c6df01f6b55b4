// The document browser's logic: the texts of its two load calls, what a row
// of the find becomes, the collapsed preview, paging, and the update an edit
// sends. The calls go through the bound operations handed in (lib/api.js or
// a stand-in), so that the tests need no back end.
import { collectionAddress } from '../sql/dialect.js';
import { parseExact, stringifyExact, toWire } from './exact.js';

export const PAGE_SIZE = 25;

// The applied filter as the calls carry it: trimmed, "{}" when empty.
export const filterText = (filter) => String(filter ?? '').trim() || '{}';

// The find of one page: the filter, the sort (the field as a JSON string, so
// that no field name becomes text of the call), then skip and limit.
export function findText(collection, { filter, sortField = '', sortDirection = 1, page = 0 }) {
  const sort = String(sortField ?? '');
  const order = sort ? `.sort({${JSON.stringify(sort)}:${sortDirection < 0 ? -1 : 1}})` : '';
  return (
    `${collectionAddress(collection)}.find(${filterText(filter)})${order}` +
    `.skip(${page * PAGE_SIZE}).limit(${PAGE_SIZE})`
  );
}

export const countText = (collection, filter) =>
  `${collectionAddress(collection)}.countDocuments(${filterText(filter)})`;

// The number of pages: at least one.
export const pageCount = (total) => Math.max(1, Math.ceil((Number(total) || 0) / PAGE_SIZE));

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A document from the first cell of a find's row: an object as it is, a text
// read as JSON (an object; 64-bit integers exact, lib/mongo/exact.js),
// anything else kept as {"_raw": value}.
export function documentOf(cell) {
  if (isObject(cell)) return cell;
  if (typeof cell === 'string') {
    try {
      const parsed = parseExact(cell);
      if (isObject(parsed)) return parsed;
    } catch {
      // kept as it came
    }
  }
  return { _raw: cell };
}

// A document's identifier: its _id as the row's JSON gives it, null without.
export const identifierOf = (doc) => (doc && doc._id !== undefined ? doc._id : null);

// The identifier as the row shows it.
export function idText(id) {
  if (id === null || id === undefined) return '(no id)';
  if (typeof id === 'object') return stringifyExact(id);
  return String(id);
}

// A document as the expanded row and the edit dialog show it: indented by
// two spaces, 64-bit integers as their digits.
export const documentText = (doc) => stringifyExact(doc, 2);

// A double that plain JSON has not (NaN, ±Infinity) comes as canonical
// Extended JSON, {"$numberDouble": "NaN"}; its text.
const nonFinite = (v) =>
  isObject(v) &&
  Object.keys(v).length === 1 &&
  ['NaN', 'Infinity', '-Infinity'].includes(v.$numberDouble)
    ? v.$numberDouble
    : null;

// How much of one value a preview holds: more than a line of the widest
// screen shows before the line's ellipsis, so that a document of long texts
// costs no more to lay out than one of short ones.
export const PREVIEW_VALUE_CHARS = 500;

// The collapsed document: its first three members other than _id, each
// "name: value" (objects, arrays and null as "{…}"), joined by ", ".
export function preview(doc) {
  const parts = [];
  for (const [name, value] of Object.entries(doc || {})) {
    if (name === '_id') continue;
    if (parts.length === 3) break;
    let shown =
      nonFinite(value) ?? (value === null || typeof value === 'object' ? '{…}' : String(value));
    if (shown.length > PREVIEW_VALUE_CHARS) shown = shown.slice(0, PREVIEW_VALUE_CHARS) + '…';
    parts.push(`${name}: ${shown}`);
  }
  return parts.length ? parts.join(', ') : '(empty)';
}

// The rows of one page, each with what it shows computed once.
export const rowsOf = (documents) =>
  documents.map((doc) => {
    const id = identifierOf(doc);
    return { doc, id, idText: idText(id), preview: preview(doc) };
  });

// The total of a count's result: its first cell as a number; 0 without a row
// or when the result carries an error.
export function totalOf(result) {
  if (!result || result.error) return 0;
  const row = result.rows && result.rows[0];
  const n = Number(row ? row[0] : 0);
  return Number.isFinite(n) ? n : 0;
}

// One load: the page's find and the count at once (limit 0 each). Resolves
// with { documents, total, error }; total is null where the last one holds
// (a find that failed, or a rejected call).
export async function loadPage(bound, { connectionId, database, collection }, state) {
  try {
    const [found, counted] = await Promise.all([
      bound.ExecuteQuery(connectionId, database, findText(collection, state), 0),
      bound.ExecuteQuery(connectionId, database, countText(collection, state.filter), 0),
    ]);
    if (found && found.error) return { documents: [], total: null, error: String(found.error) };
    const documents = ((found && found.rows) || []).map((row) => documentOf(row[0]));
    return { documents, total: totalOf(counted), error: '' };
  } catch (err) {
    return { documents: [], total: null, error: errorMessage(err) };
  }
}

const errorMessage = (err) => (err && err.message ? err.message : String(err));

// A document typed in a text area (64-bit integers exact); throws the
// reader's message.
export function readDocument(text) {
  const doc = parseExact(text);
  if (!isObject(doc)) throw new Error('invalid JSON: a document must be a JSON object');
  return doc;
}

export const NO_ID = 'Document has no _id and cannot be updated';

// The update an edit makes: $set with the top-level fields whose JSON text
// differs from the loaded one (new fields included), $unset with the fields
// removed; null when nothing changed. _id is never part of it.
export function updateOf(original, edited) {
  const set = {};
  const unset = {};
  for (const [name, value] of Object.entries(edited)) {
    if (name === '_id') continue;
    if (!(name in original) || stringifyExact(original[name]) !== stringifyExact(value))
      set[name] = value;
  }
  for (const name of Object.keys(original)) {
    if (name !== '_id' && !(name in edited)) unset[name] = '';
  }
  const update = {};
  if (Object.keys(set).length) update.$set = set;
  if (Object.keys(unset).length) update.$unset = unset;
  return Object.keys(update).length ? update : null;
}

// Saves an edit: resolves true when an update was sent, false when nothing
// changed (nothing is sent); rejects with the text the dialog shows.
export async function saveEdit(bound, { connectionId, database, collection }, edit) {
  if (edit.id === null || edit.id === undefined) throw new Error(NO_ID);
  const update = updateOf(edit.doc, readDocument(edit.text));
  if (!update) return false;
  await bound.UpdateRow(
    connectionId,
    database,
    collection,
    toWire({ _id: edit.id }),
    toWire(update),
  );
  return true;
}

// Adds a typed document (its 64-bit integers as such).
export const insertDocument = (bound, { connectionId, database, collection }, doc) =>
  bound.InsertRow(connectionId, database, collection, toWire(doc));

// Deletes the document of that identifier.
export const deleteDocument = (bound, { connectionId, database, collection }, id) =>
  bound.DeleteRow(connectionId, database, collection, toWire({ _id: id }));

// The import's message: "3 documents imported", "1 document imported".
export const importMessage = (count) => `${count} document${count === 1 ? '' : 's'} imported`;
