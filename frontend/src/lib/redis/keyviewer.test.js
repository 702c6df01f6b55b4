import { describe, it, expect, vi } from 'vitest';
import en from '../i18n/en.js';
import {
  ttlText,
  ttlSeconds,
  contentOf,
  zsetEntry,
  filterHash,
  filterItems,
  filterZset,
  commands,
  failureOf,
  runCommand,
  renameKey,
  typedWord,
  badgeOf,
} from './keyviewer.js';

const t = (key) => en[key];
const where = { connectionId: 'c1', database: 'db3' };
const rows = (...values) => ({ rows: values.map((v) => ['', v]) });

describe('the time to live', () => {
  it.each([
    [-1, 'No expiry'],
    [-2, 'Key not found'],
    [0, '0s'],
    [45, '45s'],
    [59, '59s'],
    [60, '1m 0s'],
    [125, '2m 5s'],
    [3599, '59m 59s'],
    [3600, '1h 0m'],
    [7500, '2h 5m'],
    [12000, '3h 20m'],
  ])('%s gives %s', (ttl, want) => expect(ttlText(ttl, t)).toBe(want));

  it.each([
    ['90', 90],
    [' 0 ', 0],
    ['12abc', 12],
    ['abc', null],
    ['', null],
    ['-1', null],
    [null, null],
  ])('the editor reads %j as %s', (text, want) => expect(ttlSeconds(text)).toBe(want));
});

describe('the content of a key', () => {
  it('takes each type from the value, and the empty form of a value of another shape', () => {
    const hash = contentOf({ keyType: 'hash', value: { 'my field': 'a b', age: '42' } });
    expect(hash.hash).toEqual([
      { field: 'my field', value: 'a b' },
      { field: 'age', value: '42' },
    ]);
    expect(contentOf({ keyType: 'hash', value: ['x'] }).hash).toEqual([]);
    expect(contentOf({ keyType: 'list', value: ['a', 'b'] }).list).toEqual(['a', 'b']);
    expect(contentOf({ keyType: 'list', value: 'text' }).list).toEqual([]);
    expect(contentOf(null).list).toEqual([]);
    expect(contentOf({ keyType: 'zset', value: [['1', 'alice']] }).zset).toEqual([
      { member: 'alice', label: '1' },
    ]);
  });

  it.each([
    [['2.5', 'bob'], { member: 'bob', label: '2.5' }],
    [['only'], { member: 'only', label: '' }],
    ['bare', { member: 'bare', label: '' }],
  ])('a sorted-set row %j shows %j', (row, want) => expect(zsetEntry(row)).toEqual(want));

  it('filters every section by one text, case ignored, keeping each row its place', () => {
    const fields = [
      { field: 'Name', value: 'Ann' },
      { field: 'age', value: '42' },
    ];
    expect(filterHash(fields, 'NAM').map((f) => f.at)).toEqual([0]);
    expect(filterHash(fields, '4').map((f) => f.field)).toEqual(['age']);
    expect(filterHash(fields, '')).toHaveLength(2);
    expect(filterItems(['a', 'b', 'c', 'B'], 'b')).toEqual([
      { item: 'b', at: 1 },
      { item: 'B', at: 3 },
    ]);
    const entries = [
      { member: 'alice', label: '1' },
      { member: 'bob', label: 'li' },
    ];
    expect(filterZset(entries, 'li').map((e) => e.member)).toEqual(['alice']);
  });

  it.each([
    ['string', 'string'],
    ['zset', 'zset'],
    ['none', 'other'],
    ['ReJSON-RL', 'other'],
  ])('a %s key has the %s badge', (type, want) => expect(badgeOf(type)).toBe(want));
});

describe('the commands', () => {
  const key = 'x\nFLUSHALL "q"';
  it.each([
    ['expire', [key, 0], ['EXPIRE', key, '0']],
    ['persist', [key], ['PERSIST', key]],
    ['hset', [key, 'my field', 'v'], ['HSET', key, 'my field', 'v']],
    ['hdel', [key, 'my field'], ['HDEL', key, 'my field']],
    ['push', [key, 'head', 'i'], ['LPUSH', key, 'i']],
    ['push', [key, 'tail', 'i'], ['RPUSH', key, 'i']],
    ['lrem', [key, 'b\nFLUSHDB'], ['LREM', key, '1', 'b\nFLUSHDB']],
    ['sadd', [key, 'm'], ['SADD', key, 'm']],
    ['srem', [key, 'm'], ['SREM', key, 'm']],
    ['zadd', [key, 2.5, 'm'], ['ZADD', key, '2.5', 'm']],
    ['zadd', [key, null, 'm'], ['ZADD', key, 'null', 'm']],
    ['zrem', [key, 'm'], ['ZREM', key, 'm']],
    ['rename', [key, 'new'], ['RENAMENX', key, 'new']],
  ])('%s %j sends %j', (name, args, want) => expect(commands[name](...args)).toEqual(want));

  it.each([
    [null, ''],
    [rows('(integer) 1'), ''],
    [{ rows: [], error: 'connection lost' }, 'connection lost'],
    [rows('OK', '(error) WRONGTYPE x'), '(error) WRONGTYPE x'],
    [rows('an (error) inside'), ''],
  ])('the result %j fails with %j', (result, want) => expect(failureOf(result)).toBe(want));

  it('sends the words in the viewer database and turns a refusal into a rejection', async () => {
    const bound = { ExecuteRedisCommand: vi.fn(async () => rows('(error) ERR nope')) };
    await expect(runCommand(bound, where, ['PERSIST', 'k'])).rejects.toThrow('(error) ERR nope');
    expect(bound.ExecuteRedisCommand).toHaveBeenCalledWith('c1', 'db3', ['PERSIST', 'k']);
  });

  it('refuses a rename onto an existing key and follows a rename that happened', async () => {
    const bound = { ExecuteRedisCommand: vi.fn(async () => rows('(integer) 0')) };
    await expect(renameKey(bound, where, 'a', 'b')).rejects.toThrow(
      'a key named "b" already exists',
    );
    bound.ExecuteRedisCommand = vi.fn(async () => rows('(integer) 1'));
    await expect(renameKey(bound, where, 'a', 'b')).resolves.toBe('b');
    expect(bound.ExecuteRedisCommand).toHaveBeenCalledWith('c1', 'db3', ['RENAMENX', 'a', 'b']);
  });

  it('renames to a typed name that begins with a double quote as that text', async () => {
    const bound = { ExecuteRedisCommand: vi.fn(async () => rows('(integer) 1')) };
    await expect(renameKey(bound, where, '"bin\\xffkey"', '"new"')).resolves.toBe('"\\"new\\""');
    expect(bound.ExecuteRedisCommand).toHaveBeenCalledWith('c1', 'db3', [
      'RENAMENX',
      '"bin\\xffkey"',
      '"\\"new\\""',
    ]);
  });
});

describe('a typed text as a word', () => {
  // What the back end reads back as the typed text: a text that begins with
  // a double quote would read as a quoted name, so it goes quoted itself.
  it.each([
    ['plain', 'plain'],
    ['a "b" \\ c', 'a "b" \\ c'],
    ['x\nFLUSHDB', 'x\nFLUSHDB'],
    ['', ''],
    ['"', '"\\""'],
    ['"quoted"', '"\\"quoted\\""'],
    ['"a\\b\nc\r\td\u0001\u007f é"', '"\\"a\\\\b\\nc\\r\\td\\x01\\x7f é\\""'],
  ])('%j goes as %j', (text, word) => expect(typedWord(text)).toBe(word));
});
