// The collection view's logic: its two load calls, the index list as it is
// shown, and the texts an index form sends. Indexes are made and dropped
// through their own bound operations, the keys as compact JSON (the typed
// field order kept) and the name as an argument, never inside a text.
import { collectionAddress } from '../sql/dialect.js';

export const DEFAULT_KEYS = '{ "field": 1 }';
export const DEFAULT_OPTIONS = '{}';

export const countText = (collection) => `${collectionAddress(collection)}.countDocuments({})`;

const errorMessage = (err) => (err && err.message ? err.message : String(err));

// The structure and the document count at once. Resolves with
// { structure, count, error }; a rejected call, or a count whose result
// carries an error, gives the error.
export async function loadCollection(bound, { connectionId, database, collection }) {
  try {
    const [structure, counted] = await Promise.all([
      bound.GetTableStructure(connectionId, database, collection),
      bound.ExecuteQuery(connectionId, database, countText(collection), 0),
    ]);
    if (counted && counted.error) return { structure, count: 0, error: String(counted.error) };
    const row = counted && counted.rows && counted.rows[0];
    const n = Number(row ? row[0] : 0);
    return { structure, count: Number.isFinite(n) ? n : 0, error: '' };
  } catch (err) {
    return { structure: null, count: 0, error: errorMessage(err) };
  }
}

// The indexes in the driver's order.
export const indexesOf = (structure) => (structure && structure.indexes) || [];

// The default index is never dropped.
export const canDrop = (index) => index.name !== '_id_';

// The second line of an index row: its type when it says more than its name.
export const typeLine = (index) =>
  index.type && index.type !== index.name ? String(index.type) : '';

// A count with the locale's digit grouping ("1,234,567" in English).
export const grouped = (n, locale = 'en') => Number(n || 0).toLocaleString(locale);

// A form's text read as a JSON object and written back compactly; throws the
// reader's message, or what names the field when it is not an object.
export function compactObject(text, what) {
  const value = JSON.parse(text);
  if (value === null || typeof value !== 'object' || Array.isArray(value))
    throw new Error(`${what} must be a JSON object`);
  return JSON.stringify(value);
}

// Creates the index the form describes; rejects with the form's message,
// sending nothing when either text is not a JSON object.
export async function createIndex(bound, { connectionId, database, collection }, keys, options) {
  const keysJSON = compactObject(keys, 'Index keys');
  const optionsJSON = compactObject(options, 'Index options');
  await bound.CreateIndex(connectionId, database, collection, keysJSON, optionsJSON);
}

export const dropIndex = (bound, { connectionId, database, collection }, name) =>
  bound.DropIndex(connectionId, database, collection, name);
