import { describe, it, expect, vi } from 'vitest';
import {
  findText,
  countText,
  pageCount,
  documentOf,
  idText,
  preview,
  totalOf,
  loadPage,
  updateOf,
  saveEdit,
  importMessage,
  documentText,
  insertDocument,
  deleteDocument,
  NO_ID,
} from './documents.js';

const where = { connectionId: 'c1', database: 'shop', collection: 'users' };

describe('the load calls', () => {
  it.each([
    [{ filter: '{}', page: 0 }, 'db.users.find({}).skip(0).limit(25)'],
    [{ filter: '  ', page: 2 }, 'db.users.find({}).skip(50).limit(25)'],
    [
      { filter: '{}', sortField: 'age', sortDirection: -1, page: 0 },
      'db.users.find({}).sort({"age":-1}).skip(0).limit(25)',
    ],
    [
      { filter: ' {"status": "open"} ', sortField: 'name', sortDirection: 1, page: 1 },
      'db.users.find({"status": "open"}).sort({"name":1}).skip(25).limit(25)',
    ],
    // A sort field that would close the document or the call stays a JSON string.
    [
      { filter: '{}', sortField: 'a"}).drop(', sortDirection: 1, page: 0 },
      'db.users.find({}).sort({"a\\"}).drop(":1}).skip(0).limit(25)',
    ],
  ])('%o finds with %s', (state, want) => expect(findText('users', state)).toBe(want));

  it('addresses a collection the parser would read as a call through getCollection', () => {
    expect(findText('a.b(c)', { filter: '{}', page: 0 })).toBe(
      'db.getCollection("a.b(c)").find({}).skip(0).limit(25)',
    );
    expect(countText('x.deleteMany({})', '')).toBe(
      'db.getCollection("x.deleteMany({})").countDocuments({})',
    );
    expect(countText('users', ' {"a": 1} ')).toBe('db.users.countDocuments({"a": 1})');
  });

  it('sends exactly the find and the count, each with limit 0', async () => {
    const bound = {
      ExecuteQuery: vi.fn(async (id, db, text) =>
        text.includes('countDocuments')
          ? { rows: [[60]] }
          : { rows: [['{"_id":"a1","n":1}'], [{ _id: 'a2' }], ['not json'], [5]] },
      ),
    };
    const got = await loadPage(bound, where, { filter: '{}', page: 0 });
    expect(bound.ExecuteQuery.mock.calls).toEqual([
      ['c1', 'shop', 'db.users.find({}).skip(0).limit(25)', 0],
      ['c1', 'shop', 'db.users.countDocuments({})', 0],
    ]);
    expect(got).toEqual({
      documents: [{ _id: 'a1', n: 1 }, { _id: 'a2' }, { _raw: 'not json' }, { _raw: 5 }],
      total: 60,
      error: '',
    });
  });

  it('keeps the last total when the find fails or a call is refused', async () => {
    const failing = {
      ExecuteQuery: vi.fn(async () => ({ error: 'invalid JSON: bad key', rows: null })),
    };
    expect(await loadPage(failing, where, { filter: '{a: 1}', page: 0 })).toEqual({
      documents: [],
      total: null,
      error: 'invalid JSON: bad key',
    });
    const refused = { ExecuteQuery: vi.fn(async () => Promise.reject(new Error('gone'))) };
    expect(await loadPage(refused, where, { filter: '{}', page: 0 })).toEqual({
      documents: [],
      total: null,
      error: 'gone',
    });
  });
});

describe('what a page shows', () => {
  it.each([
    [0, 1],
    [1, 1],
    [25, 1],
    [26, 2],
    [60, 3],
  ])('%i documents make %i pages', (total, pages) => expect(pageCount(total)).toBe(pages));

  it.each([
    [{ rows: [[42]] }, 42],
    [{ rows: [] }, 0],
    [{ rows: [[7]], error: 'refused' }, 0],
    [null, 0],
  ])('the count %o is %i', (result, want) => expect(totalOf(result)).toBe(want));

  it.each([
    [{ _id: 'x', age: 42, name: 'Ann', tags: ['a'], x: 1 }, 'age: 42, name: Ann, tags: {…}'],
    [{ _id: 'x' }, '(empty)'],
    [{ a: null, b: { c: 1 }, c: true, d: 4 }, 'a: {…}, b: {…}, c: true'],
    [{ html: '<img src=x onerror=alert(1)>' }, 'html: <img src=x onerror=alert(1)>'],
    [{ body: 'x'.repeat(200000), n: 1 }, `body: ${'x'.repeat(500)}…, n: 1`],
  ])('%o previews as %s', (doc, want) => expect(preview(doc)).toBe(want));

  it.each([
    [null, '(no id)'],
    ['65a1b2c3d4e5f60718293a4b', '65a1b2c3d4e5f60718293a4b'],
    [7, '7'],
    [{ a: 1, b: [2] }, '{"a":1,"b":[2]}'],
  ])('the identifier %j shows as %s', (id, want) => expect(idText(id)).toBe(want));

  it('reads only objects as documents', () => {
    expect(documentOf('[1, 2]')).toEqual({ _raw: '[1, 2]' });
    expect(documentOf(null)).toEqual({ _raw: null });
  });

  it.each([
    [3, '3 documents imported'],
    [1, '1 document imported'],
    [0, '0 documents imported'],
  ])('an import of %i says %s', (n, want) => expect(importMessage(n)).toBe(want));
});

describe('the update an edit sends', () => {
  const loaded = {
    _id: '65a1b2c3d4e5f60718293a4b',
    n: 5,
    d: '2024-01-02T03:04:05Z',
    s: 'x',
    sub: { a: 1, b: 2 },
  };
  it.each([
    ['only s changed', { ...loaded, s: 'y' }, { $set: { s: 'y' } }],
    ['n removed', { _id: loaded._id, d: loaded.d, s: 'x', sub: loaded.sub }, { $unset: { n: '' } }],
    ['a field added', { ...loaded, extra: [1] }, { $set: { extra: [1] } }],
    ['a nested change', { ...loaded, sub: { a: 1, b: 3 } }, { $set: { sub: { a: 1, b: 3 } } }],
    [
      'one set, one removed',
      { _id: loaded._id, n: 6, d: loaded.d, sub: loaded.sub },
      { $set: { n: 6 }, $unset: { s: '' } },
    ],
    ['nothing', { ...loaded }, null],
    ['the _id alone', { ...loaded, _id: 'other' }, null],
  ])('%s', (what, edited, want) => expect(updateOf(loaded, edited)).toEqual(want));

  it('sends the update under the _id, nothing when nothing changed, and refuses without _id', async () => {
    const bound = { UpdateRow: vi.fn(async () => null) };
    const text = JSON.stringify({ ...loaded, s: 'y' }, null, 2);
    expect(await saveEdit(bound, where, { doc: loaded, id: loaded._id, text })).toBe(true);
    expect(bound.UpdateRow.mock.calls).toEqual([
      ['c1', 'shop', 'users', { _id: loaded._id }, { $set: { s: 'y' } }],
    ]);
    const same = JSON.stringify(loaded);
    expect(await saveEdit(bound, where, { doc: loaded, id: loaded._id, text: same })).toBe(false);
    await expect(saveEdit(bound, where, { doc: {}, id: null, text: '{}' })).rejects.toThrow(NO_ID);
    await expect(saveEdit(bound, where, { doc: loaded, id: 1, text: '{a' })).rejects.toThrow(
      /JSON/,
    );
    await expect(saveEdit(bound, where, { doc: loaded, id: 1, text: '[1]' })).rejects.toThrow(
      'invalid JSON: a document must be a JSON object',
    );
    expect(bound.UpdateRow).toHaveBeenCalledTimes(1);
  });
});

describe('values plain JSON has not', () => {
  // A row as the driver writes it: int64 as digits, NaN and ±Infinity as
  // canonical Extended JSON.
  const row =
    '{"_id":9007199254740993,"big":-9223372036854775808,"inf":{"$numberDouble":"Infinity"},' +
    '"nan":{"$numberDouble":"NaN"},"s":"x"}';

  it('keeps a 64-bit integer exact in the list, the expanded text and the identifier', () => {
    const doc = documentOf(row);
    expect(doc._id).toBe(9007199254740993n);
    expect(idText(doc._id)).toBe('9007199254740993');
    expect(idText({ n: doc._id })).toBe('{"n":9007199254740993}');
    expect(preview(doc)).toBe('big: -9223372036854775808, inf: Infinity, nan: NaN');
    expect(documentText(doc)).toContain('"_id": 9007199254740993,');
    expect(documentText(doc)).toContain('"nan": {\n    "$numberDouble": "NaN"\n  }');
  });

  it('sends updates, keys, inserts and deletes with the integers exact and the doubles as they came', async () => {
    const doc = documentOf(row);
    const bound = {
      UpdateRow: vi.fn(async () => null),
      InsertRow: vi.fn(async () => null),
      DeleteRow: vi.fn(async () => null),
    };
    // The text as the dialog shows it, one field changed.
    const text = documentText(doc).replace('"s": "x"', '"s": "y", "more": 9007199254740995');
    expect(await saveEdit(bound, where, { doc, id: doc._id, text })).toBe(true);
    const long = (digits) => ({ $numberLong: digits });
    expect(bound.UpdateRow.mock.calls).toEqual([
      [
        'c1',
        'shop',
        'users',
        { _id: long('9007199254740993') },
        { $set: { s: 'y', more: long('9007199254740995') } },
      ],
    ]);
    await insertDocument(bound, where, documentOf(row));
    expect(bound.InsertRow.mock.calls[0][3]).toEqual({
      _id: long('9007199254740993'),
      big: long('-9223372036854775808'),
      inf: { $numberDouble: 'Infinity' },
      nan: { $numberDouble: 'NaN' },
      s: 'x',
    });
    await deleteDocument(bound, where, doc._id);
    expect(bound.DeleteRow.mock.calls).toEqual([
      ['c1', 'shop', 'users', { _id: long('9007199254740993') }],
    ]);
    // The calls go through JSON: nothing is left that JSON.stringify cannot write.
    for (const call of [...bound.UpdateRow.mock.calls, ...bound.InsertRow.mock.calls])
      expect(() => JSON.stringify(call)).not.toThrow();
  });

  it('leaves unchanged special values out of the update', () => {
    const doc = documentOf(row);
    const edited = documentOf(documentText(doc).replace('"s": "x"', '"s": "y"'));
    expect(updateOf(doc, edited)).toEqual({ $set: { s: 'y' } });
  });
});
