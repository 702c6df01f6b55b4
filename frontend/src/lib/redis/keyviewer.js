// The key viewer's logic: what it shows of a key read by GetKeyValue, and
// the commands its edits send. Every command goes as an argument vector
// through ExecuteRedisCommand, so no key, field or value (line feeds and
// quotes included) can become a command of its own.
//
// Key names, hash fields, list items and set members come from the back end
// in their page form: as they are when they are UTF-8 and do not begin with
// a double quote, else as one double-quoted word with escapes (a key whose
// name is not UTF-8 reads "bin\xffkey"). The page sends them back
// unchanged; a text the user types goes as typedWord(text).

// The time to live as the viewer shows it: -1 no expiry, -2 no key, seconds
// under a minute, minutes and seconds under an hour, else hours and minutes.
export function ttlText(ttl, t) {
  if (ttl === -1) return t('redis.noExpiry');
  if (ttl === -2) return t('redis.keyNotFound');
  const n = Math.max(0, Math.trunc(Number(ttl) || 0));
  if (n < 60) return `${n}s`;
  if (n < 3600) return `${Math.floor(n / 60)}m ${n % 60}s`;
  return `${Math.floor(n / 3600)}h ${Math.floor((n % 3600) / 60)}m`;
}

// A TTL typed in the editor: its leading decimal digits as a number, or null
// when it is not a number or below zero.
export function ttlSeconds(text) {
  const n = parseInt(String(text ?? '').trim(), 10);
  return Number.isNaN(n) || n < 0 ? null : n;
}

// The content of a key by its type, each in the shape the viewer draws.
export function contentOf(kv) {
  const value = kv ? kv.value : null;
  const list = Array.isArray(value) ? value : [];
  const hash = value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  return {
    hash: Object.entries(hash).map(([field, v]) => ({ field, value: String(v ?? '') })),
    list: list.map((item) => String(item ?? '')),
    zset: list.map(zsetEntry),
    stream: list,
  };
}

// A sorted-set row [label, value]: the member text is the value (the label
// when there is no value), the small text beside it the label.
export function zsetEntry(row) {
  const [label, value] = Array.isArray(row) ? row : [row];
  if (value === undefined || value === null) return { member: String(label ?? ''), label: '' };
  return { member: String(value), label: String(label ?? '') };
}

const has = (text, needle) => String(text).toLowerCase().includes(needle);

// The rows of a section that pass the shared filter (case ignored); each
// keeps its place in the section (`at`) for the rows' keys.
export function filterHash(fields, filter) {
  const needle = String(filter || '').toLowerCase();
  return fields
    .map((f, at) => ({ ...f, at }))
    .filter((f) => !needle || has(f.field, needle) || has(f.value, needle));
}
export function filterItems(items, filter) {
  const needle = String(filter || '').toLowerCase();
  return items.map((item, at) => ({ item, at })).filter((r) => !needle || has(r.item, needle));
}
export function filterZset(entries, filter) {
  const needle = String(filter || '').toLowerCase();
  return entries.map((e, at) => ({ ...e, at })).filter((e) => !needle || has(e.member, needle));
}

const ESCAPES = { '"': '\\"', '\\': '\\\\', '\n': '\\n', '\r': '\\r', '\t': '\\t' };

// A text the user typed as the word the back end reads back as that text:
// as it is, unless it begins with a double quote, which would read as a
// name in its quoted form; then as one quoted word itself.
export function typedWord(text) {
  const s = String(text ?? '');
  if (!s.startsWith('"')) return s;
  const escaped = s.replace(
    /["\\\x00-\x1f\x7f]/g,
    (c) => ESCAPES[c] ?? `\\x${c.charCodeAt(0).toString(16).padStart(2, '0')}`,
  );
  return `"${escaped}"`;
}

// The words of each command the viewer sends: the key and the names shown
// as they came, typed texts through typedWord.
export const commands = {
  expire: (key, seconds) => ['EXPIRE', key, String(seconds)],
  persist: (key) => ['PERSIST', key],
  hset: (key, field, value) => ['HSET', key, field, value],
  hdel: (key, field) => ['HDEL', key, field],
  push: (key, side, item) => [side === 'head' ? 'LPUSH' : 'RPUSH', key, item],
  lrem: (key, item) => ['LREM', key, '1', item],
  sadd: (key, member) => ['SADD', key, member],
  srem: (key, member) => ['SREM', key, member],
  // An emptied score field goes as the word "null", which the server refuses.
  zadd: (key, score, member) => ['ZADD', key, String(score ?? null), member],
  zrem: (key, member) => ['ZREM', key, member],
  // Never onto an existing key: RENAMENX answers 0 and changes nothing.
  rename: (key, name) => ['RENAMENX', key, name],
};

// The failure a command's result carries: its error text, or the value of
// a row that begins with "(error) "; '' when it succeeded.
export function failureOf(result) {
  if (!result) return '';
  if (result.error) return String(result.error);
  for (const row of result.rows || []) {
    const value = Array.isArray(row) ? row[1] : undefined;
    if (typeof value === 'string' && value.startsWith('(error) ')) return value;
  }
  return '';
}

// Sends one command's words in the viewer's database; resolves with its
// result, rejects with the failure's text.
export async function runCommand(bound, where, words) {
  const result = await bound.ExecuteRedisCommand(where.connectionId, where.database, words);
  const failure = failureOf(result);
  if (failure) throw new Error(failure);
  return result;
}

// Renames the key to the typed name unless a key of that name exists;
// resolves with the new name in its page form, rejects with the text the
// rename bar shows.
export async function renameKey(bound, where, key, name) {
  const word = typedWord(name);
  const result = await runCommand(bound, where, commands.rename(key, word));
  const value = result.rows && result.rows[0] ? result.rows[0][1] : '';
  if (value === '(integer) 0') throw new Error(`a key named "${name}" already exists`);
  return word;
}

// The badge colour of a type; others are neutral.
const TYPE_COLOURS = {
  string: 'string',
  list: 'list',
  hash: 'hash',
  set: 'set',
  zset: 'zset',
  stream: 'stream',
};
export const badgeOf = (type) => TYPE_COLOURS[type] || 'other';
