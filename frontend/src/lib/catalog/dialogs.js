// The checks and payloads of the schema tree's dialogs, apart from the
// components so that each rule can be tested on its own.

// The next auto-increment value typed in the dialog: a whole number of at
// least 1 (and small enough to travel exactly), or the error to show.
export function autoIncrementValue(text) {
  const s = String(text ?? '').trim();
  const n = /^\d+$/.test(s) ? Number(s) : NaN;
  if (!Number.isSafeInteger(n) || n < 1) return { error: 'Please enter a valid positive number' };
  return { value: n };
}

// The create-view form: trimmed name and definition, or the first error.
export function createViewInput(name, definition) {
  const n = String(name ?? '').trim();
  const d = String(definition ?? '').trim();
  if (!n) return { error: 'View name is required' };
  if (!d) return { error: 'View definition (SELECT statement) is required' };
  return { name: n, definition: d };
}

// The Redis key types of the add-key dialog, with the hint of the value box.
export const KEY_TYPES = [
  { value: 'string', label: 'String', hint: 'Value' },
  { value: 'hash', label: 'Hash (JSON object)', hint: '{"field": "value"}' },
  { value: 'list', label: 'List (one item per line)', hint: 'item 1\nitem 2' },
  { value: 'set', label: 'Set (one member per line)', hint: 'member 1\nmember 2' },
  { value: 'zset', label: 'Sorted Set (score member per line)', hint: '1 member-a\n2 member-b' },
];

export const HASH_JSON_ERROR = 'Hash value must be valid JSON, e.g. {"field": "value"}';
export const HASH_TYPE_FIELD_ERROR = 'Hash value cannot contain a field named "_type"';

// The values InsertRow carries for a new Redis key: the hash object's
// members and `_type` "hash", or `_type` and `value` (the text) for the other
// types. A hash must be a JSON object (empty text is an empty object) and may
// not have a member "_type", which the type marker would overwrite.
export function redisKeyValues(type, text) {
  if (type !== 'hash') return { values: { _type: type, value: String(text ?? '') } };
  const src = String(text ?? '').trim();
  let parsed = {};
  if (src) {
    try {
      parsed = JSON.parse(src);
    } catch {
      return { error: HASH_JSON_ERROR };
    }
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed))
    return { error: HASH_JSON_ERROR };
  if (Object.prototype.hasOwnProperty.call(parsed, '_type'))
    return { error: HASH_TYPE_FIELD_ERROR };
  return { values: { ...parsed, _type: 'hash' } };
}
