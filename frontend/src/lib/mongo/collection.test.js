import { describe, it, expect, vi } from 'vitest';
import {
  countText,
  loadCollection,
  indexesOf,
  canDrop,
  typeLine,
  grouped,
  compactObject,
  createIndex,
  dropIndex,
} from './collection.js';

const where = { connectionId: 'c1', database: 'shop', collection: 'a.b(c)' };

describe('loading the collection', () => {
  it('asks for the structure and the count at once', async () => {
    const structure = { columns: [], indexes: [{ name: '_id_', columns: ['_id'] }] };
    const bound = {
      GetTableStructure: vi.fn(async () => structure),
      ExecuteQuery: vi.fn(async () => ({ rows: [[1234567]] })),
    };
    expect(await loadCollection(bound, where)).toEqual({ structure, count: 1234567, error: '' });
    expect(bound.GetTableStructure.mock.calls).toEqual([['c1', 'shop', 'a.b(c)']]);
    expect(bound.ExecuteQuery.mock.calls).toEqual([
      ['c1', 'shop', 'db.getCollection("a.b(c)").countDocuments({})', 0],
    ]);
    expect(countText('users')).toBe('db.users.countDocuments({})');
  });

  it.each([
    ['a refused structure', () => Promise.reject(new Error('gone')), { rows: [[1]] }, 'gone'],
    ['a count that failed', async () => ({}), { error: 'not authorized' }, 'not authorized'],
  ])('shows %s as its error', async (what, structure, counted, error) => {
    const bound = { GetTableStructure: structure, ExecuteQuery: async () => counted };
    expect((await loadCollection(bound, where)).error).toBe(error);
  });

  it('counts 0 without a row', async () => {
    const bound = { GetTableStructure: async () => ({}), ExecuteQuery: async () => ({ rows: [] }) };
    expect((await loadCollection(bound, where)).count).toBe(0);
  });
});

describe('the index list', () => {
  it('keeps the driver order and never drops _id_', () => {
    const indexes = indexesOf({
      indexes: [{ name: '_id_' }, { name: 'b_1_a_-1' }, { name: 'txt', type: 'text' }],
    });
    expect(indexes.map(canDrop)).toEqual([false, true, true]);
    expect(indexes.map(typeLine)).toEqual(['', '', 'text']);
    expect(typeLine({ name: 'hashed', type: 'hashed' })).toBe('');
    expect(indexesOf(null)).toEqual([]);
  });

  it.each([
    [1234567, 'en', '1,234,567'],
    [0, 'en', '0'],
    [1234567, 'de', '1.234.567'],
  ])('%i in %s reads %s', (n, locale, want) => expect(grouped(n, locale)).toBe(want));
});

describe('the index form', () => {
  it.each([
    ['{ "b": 1, "a": -1 }', '{"b":1,"a":-1}'],
    [' {"unique": true,\n "name": "by \\"a\\""} ', '{"unique":true,"name":"by \\"a\\""}'],
    ['{}', '{}'],
  ])('writes %j back as %s', (text, want) => expect(compactObject(text, 'x')).toBe(want));

  it.each([
    ['{b: 1}', /JSON/],
    ['[1]', 'Index keys must be a JSON object'],
    ['null', 'Index keys must be a JSON object'],
    ['3', 'Index keys must be a JSON object'],
  ])('refuses keys %j and sends nothing', async (keys, message) => {
    const bound = { CreateIndex: vi.fn() };
    await expect(createIndex(bound, where, keys, '{}')).rejects.toThrow(message);
    await expect(createIndex(bound, where, '{"a":1}', '"x"')).rejects.toThrow(
      'Index options must be a JSON object',
    );
    expect(bound.CreateIndex).not.toHaveBeenCalled();
  });

  it('sends the keys in the typed order, the options, and a name as an argument', async () => {
    const bound = { CreateIndex: vi.fn(async () => null), DropIndex: vi.fn(async () => null) };
    await createIndex(bound, where, '{ "b": 1, "a": -1 }', '{ "unique": true }');
    await dropIndex(bound, where, 'by "a" \')');
    expect(bound.CreateIndex.mock.calls).toEqual([
      ['c1', 'shop', 'a.b(c)', '{"b":1,"a":-1}', '{"unique":true}'],
    ]);
    expect(bound.DropIndex.mock.calls).toEqual([['c1', 'shop', 'a.b(c)', 'by "a" \')']]);
  });
});
