import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, fireEvent, cleanup, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import * as api from '../../lib/api.js';
import DocumentBrowser from './DocumentBrowser.svelte';

// A recording stand-in of the bound operations: every call is kept, and the
// finds and counts are answered from `docs` as the driver would (the filter
// read as JSON with top-level equality, then the sort, skip and limit).
vi.mock('../../lib/api.js', () => {
  const names = [
    'GetSetting',
    'SetSetting',
    'ExecuteQuery',
    'InsertRow',
    'UpdateRow',
    'DeleteRow',
    'ExportCollectionJSON',
    'ImportJSONToCollection',
  ];
  return Object.fromEntries(names.map((n) => [n, vi.fn()]));
});

let docs;
const CALL = /^db\.(?:getCollection\((".*")\)|(\w+))\.(find|countDocuments)\((.*?)\)(.*)$/s;

function answer(text) {
  const m = CALL.exec(text);
  if (!m) return { error: 'unparsed: ' + text };
  let filter;
  try {
    filter = JSON.parse(m[4]);
  } catch (err) {
    return { error: 'invalid JSON: ' + err.message, rows: null };
  }
  // A document given as text is the row's text as the driver wrote it.
  const hits = docs.filter(
    (d) => typeof d === 'string' || Object.entries(filter).every(([k, v]) => d[k] === v),
  );
  if (m[3] === 'countDocuments') return { rows: [[hits.length]] };
  const skip = Number(/\.skip\((\d+)\)/.exec(m[5])[1]);
  const limit = Number(/\.limit\((\d+)\)/.exec(m[5])[1]);
  return {
    rows: hits
      .slice(skip, skip + limit)
      .map((d) => [typeof d === 'string' ? d : JSON.stringify(d)]),
  };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setTimeout(r, 0));
    await tick();
  }
};
const tab = (table = 'users') => ({ id: 't1', connectionID: 'c1', database: 'shop', table });
async function open(table) {
  render(DocumentBrowser, { tab: tab(table) });
  await settle();
}
const texts = () => api.ExecuteQuery.mock.calls.map((c) => c[2]);
const byId = (id) => screen.getByTestId(id);
const rows = () => screen.queryAllByTestId('doc-row');
const people = (n) =>
  Array.from({ length: n }, (_, i) => ({ _id: `id${i}`, n: i, status: i % 2 ? 'open' : 'done' }));

beforeEach(() => {
  for (const fn of Object.values(api)) fn.mockReset();
  docs = people(60);
  api.ExecuteQuery.mockImplementation(async (id, db, text) => answer(text));
  api.UpdateRow.mockResolvedValue(null);
  api.DeleteRow.mockResolvedValue(null);
  api.InsertRow.mockResolvedValue(null);
});
afterEach(cleanup);

describe('loading and paging', () => {
  it('loads the first page with exactly the find and the count', async () => {
    await open();
    expect(api.ExecuteQuery.mock.calls).toEqual([
      ['c1', 'shop', 'db.users.find({}).skip(0).limit(25)', 0],
      ['c1', 'shop', 'db.users.countDocuments({})', 0],
    ]);
    expect(byId('doc-total').textContent).toBe('60 documents');
    expect(byId('doc-page').textContent).toBe('Page 1 / 3');
    expect(rows()).toHaveLength(25);
    expect(byId('doc-prev').disabled).toBe(true);
  });

  it('pages on to the third page of ten, where › is disabled', async () => {
    await open();
    await fireEvent.click(byId('doc-next'));
    await settle();
    await fireEvent.click(byId('doc-next'));
    await settle();
    expect(texts()).toContain('db.users.find({}).skip(50).limit(25)');
    expect(byId('doc-page').textContent).toBe('Page 3 / 3');
    expect(rows()).toHaveLength(10);
    expect(byId('doc-next').disabled).toBe(true);
    expect(api.ExecuteQuery).toHaveBeenCalledTimes(6);
  });

  it('goes back to the first page when a filter is applied, and sorts on the next load', async () => {
    await open();
    await fireEvent.click(byId('doc-next'));
    await fireEvent.click(byId('doc-next'));
    await settle();
    await fireEvent.input(byId('doc-filter'), { target: { value: '{"status": "open"}' } });
    await fireEvent.keyDown(byId('doc-filter'), { key: 'Enter' });
    await settle();
    expect(texts().slice(-2)).toEqual([
      'db.users.find({"status": "open"}).skip(0).limit(25)',
      'db.users.countDocuments({"status": "open"})',
    ]);
    expect(byId('doc-total').textContent).toBe('30 documents');
    expect(byId('doc-page').textContent).toBe('Page 1 / 2');
    // Clearing brings every document back.
    await fireEvent.click(byId('doc-clear'));
    await settle();
    expect(byId('doc-total').textContent).toBe('60 documents');
    expect(screen.queryByTestId('doc-clear')).toBeNull();

    // Changing the sort loads nothing by itself; it takes effect on the next load.
    const before = api.ExecuteQuery.mock.calls.length;
    await fireEvent.input(byId('doc-sort'), { target: { value: 'age' } });
    await fireEvent.change(byId('doc-direction'), { target: { value: '-1' } });
    await settle();
    expect(api.ExecuteQuery).toHaveBeenCalledTimes(before);
    await fireEvent.click(byId('doc-refresh'));
    await settle();
    expect(texts()[before]).toBe('db.users.find({}).sort({"age":-1}).skip(0).limit(25)');
  });

  it('shows an empty collection as one page with the empty note', async () => {
    docs = [];
    await open();
    expect(byId('doc-total').textContent).toBe('0 documents');
    expect(byId('doc-page').textContent).toBe('Page 1 / 1');
    expect(byId('doc-empty').textContent).toBe('No documents match your filter');
    expect(byId('doc-next').disabled).toBe(true);
  });

  it('shows a filter that is not JSON as the reader says, keeping the last total', async () => {
    await open();
    await fireEvent.input(byId('doc-filter'), { target: { value: '{status: 1}' } });
    await fireEvent.click(byId('doc-apply'));
    await settle();
    expect(byId('doc-error').textContent).toMatch(/^invalid JSON: /);
    expect(byId('doc-total').textContent).toBe('60 documents');
    expect(rows()).toHaveLength(0);
  });

  it('addresses a collection whose name reads as a call through getCollection', async () => {
    await open('a.b(c)');
    expect(texts()).toEqual([
      'db.getCollection("a.b(c)").find({}).skip(0).limit(25)',
      'db.getCollection("a.b(c)").countDocuments({})',
    ]);
  });
});

describe('rows', () => {
  it('collapses to a preview and expands to indented JSON, values as text', async () => {
    docs = [
      { _id: 'a1', age: 42, name: 'Ann', tags: ['a'], x: 1 },
      { _id: 'a2', html: '<img src=x onerror=alert(1)>' },
    ];
    await open();
    const [ann, html] = rows();
    expect(ann.querySelector('[data-testid=doc-id]').textContent).toBe('_id: a1');
    expect(ann.querySelector('[data-testid=doc-preview]').textContent).toBe(
      'age: 42, name: Ann, tags: {…}',
    );
    await fireEvent.click(html.querySelector('[data-testid=doc-toggle]'));
    expect(html.querySelector('[data-testid=doc-json]').textContent).toBe(
      JSON.stringify(docs[1], null, 2),
    );
    expect(document.querySelector('img')).toBeNull();
    // The expanded row stays expanded across a reload.
    await fireEvent.click(byId('doc-refresh'));
    await settle();
    expect(rows()[1].querySelector('[data-testid=doc-json]')).not.toBeNull();
  });

  it('shows a document without _id as "(no id)", without delete, and refuses to save it', async () => {
    docs = [{ name: 'loose' }];
    await open();
    const [row] = rows();
    expect(row.querySelector('[data-testid=doc-id]').textContent).toBe('_id: (no id)');
    expect(row.querySelector('[data-testid=doc-delete]')).toBeNull();
    await fireEvent.click(row.querySelector('[data-testid=doc-edit]'));
    await tick();
    await fireEvent.click(byId('doc-edit-save'));
    await settle();
    expect(byId('doc-edit-error').textContent).toBe('Document has no _id and cannot be updated');
    expect(api.UpdateRow).not.toHaveBeenCalled();
  });
});

describe('edits', () => {
  const loaded = { _id: '65a1b2c3d4e5f60718293a4b', d: '2024-01-02T03:04:05Z', n: 5, s: 'x' };
  async function editTo(value) {
    await fireEvent.click(rows()[0].querySelector('[data-testid=doc-edit]'));
    await tick();
    await fireEvent.input(byId('doc-edit-text'), { target: { value } });
    await fireEvent.click(byId('doc-edit-save'));
    await settle();
  }

  it('sends only the fields that changed', async () => {
    docs = [loaded];
    await open();
    await editTo(JSON.stringify({ ...loaded, s: 'y' }, null, 2));
    const { n, ...withoutN } = loaded;
    expect(n).toBe(5);
    await editTo(JSON.stringify(withoutN));
    expect(api.UpdateRow.mock.calls).toEqual([
      ['c1', 'shop', 'users', { _id: loaded._id }, { $set: { s: 'y' } }],
      ['c1', 'shop', 'users', { _id: loaded._id }, { $unset: { n: '' } }],
    ]);
    expect(screen.queryByTestId('doc-edit-text')).toBeNull();
    // Unchanged: the dialog closes without a call.
    await editTo(JSON.stringify(loaded));
    expect(api.UpdateRow).toHaveBeenCalledTimes(2);
    expect(screen.queryByTestId('doc-edit-text')).toBeNull();
  });

  it('keeps 64-bit integers and NaN exact in the row, the dialog and the update', async () => {
    docs = ['{"_id":9007199254740993,"n":9223372036854775807,"x":{"$numberDouble":"NaN"},"s":"a"}'];
    await open();
    const [row] = rows();
    expect(row.querySelector('[data-testid=doc-id]').textContent).toBe('_id: 9007199254740993');
    expect(row.querySelector('[data-testid=doc-preview]').textContent).toBe(
      'n: 9223372036854775807, x: NaN, s: a',
    );
    await fireEvent.click(row.querySelector('[data-testid=doc-toggle]'));
    await tick();
    expect(rows()[0].querySelector('[data-testid=doc-json]').textContent).toContain(
      '"n": 9223372036854775807,',
    );
    await fireEvent.click(rows()[0].querySelector('[data-testid=doc-edit]'));
    await tick();
    const shown = byId('doc-edit-text').value;
    expect(shown).toContain('"_id": 9007199254740993,');
    expect(shown).toContain('"$numberDouble": "NaN"');
    await fireEvent.input(byId('doc-edit-text'), {
      target: {
        value: shown
          .replace('"s": "a"', '"s": "b"')
          .replace('9223372036854775807', '9223372036854775806'),
      },
    });
    await fireEvent.click(byId('doc-edit-save'));
    await settle();
    expect(api.UpdateRow.mock.calls).toEqual([
      [
        'c1',
        'shop',
        'users',
        { _id: { $numberLong: '9007199254740993' } },
        { $set: { n: { $numberLong: '9223372036854775806' }, s: 'b' } },
      ],
    ]);
  });

  it('keeps the dialog open with the reason when nothing matched or the text is not JSON', async () => {
    docs = [loaded];
    await open();
    api.UpdateRow.mockRejectedValue(new Error('no row matches the given key'));
    await editTo(JSON.stringify({ ...loaded, s: 'z' }));
    expect(byId('doc-edit-error').textContent).toBe('no row matches the given key');
    await fireEvent.input(byId('doc-edit-text'), { target: { value: '{"s": ' } });
    await fireEvent.click(byId('doc-edit-save'));
    await settle();
    expect(byId('doc-edit-error').textContent).toMatch(/JSON/);
    expect(api.UpdateRow).toHaveBeenCalledTimes(1);
  });

  it('deletes after the confirmation and shows a failed delete as the list error', async () => {
    docs = [loaded];
    await open();
    await fireEvent.click(rows()[0].querySelector('[data-testid=doc-delete]'));
    await tick();
    expect(byId('doc-delete-id').textContent).toBe('_id: ' + loaded._id);
    api.DeleteRow.mockRejectedValueOnce(new Error('no row matches the given key'));
    await fireEvent.click(byId('doc-delete-confirm'));
    await settle();
    expect(api.DeleteRow.mock.calls).toEqual([['c1', 'shop', 'users', { _id: loaded._id }]]);
    expect(byId('doc-error').textContent).toBe('no row matches the given key');
    expect(screen.queryByTestId('doc-delete-id')).toBeNull();
  });

  it('adds a document typed in the panel, and shows a text that is not JSON there', async () => {
    await open();
    await fireEvent.click(byId('doc-add'));
    await fireEvent.input(byId('doc-add-text'), { target: { value: '{"name": ' } });
    await fireEvent.click(byId('doc-add-save'));
    await settle();
    expect(byId('doc-add-error').textContent).toMatch(/JSON/);
    await fireEvent.input(byId('doc-add-text'), { target: { value: '{"name": "Zed", "n": 3}' } });
    await fireEvent.click(byId('doc-add-save'));
    await settle();
    expect(api.InsertRow.mock.calls).toEqual([['c1', 'shop', 'users', { name: 'Zed', n: 3 }]]);
    expect(screen.queryByTestId('doc-add-panel')).toBeNull();
  });
});

describe('export and import', () => {
  it.each([
    [3, '3 documents imported'],
    [1, '1 document imported'],
  ])('an import of %i shows %s and reloads', async (n, message) => {
    api.ImportJSONToCollection.mockResolvedValue(n);
    await open();
    await fireEvent.click(byId('doc-import'));
    await settle();
    expect(api.ImportJSONToCollection.mock.calls).toEqual([['c1', 'shop', 'users']]);
    expect(byId('doc-imported').textContent).toContain(message);
    expect(api.ExecuteQuery).toHaveBeenCalledTimes(4);
  });

  it('shows nothing for a cancelled file dialog, and a failed export as the list error', async () => {
    api.ImportJSONToCollection.mockResolvedValue(0);
    api.ExportCollectionJSON.mockRejectedValue(new Error('not authorized on shop'));
    await open();
    await fireEvent.click(byId('doc-import'));
    await settle();
    expect(screen.queryByTestId('doc-imported')).toBeNull();
    expect(api.ExecuteQuery).toHaveBeenCalledTimes(2);
    await fireEvent.click(byId('doc-export'));
    await settle();
    expect(api.ExportCollectionJSON.mock.calls).toEqual([['c1', 'shop', 'users']]);
    expect(byId('doc-error').textContent).toBe('not authorized on shop');
  });
});
