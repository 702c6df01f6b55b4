import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { render, fireEvent, cleanup, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import * as api from '../../lib/api.js';
import CollectionInfoView from './CollectionInfoView.svelte';
import { catalogStore } from '../../lib/stores/catalog.js';

// A recording stand-in of the bound operations, answering from `indexes`
// and `count`; CreateIndex and DropIndex change `indexes` as a server would.
vi.mock('../../lib/api.js', () => {
  const names = [
    'GetSetting',
    'SetSetting',
    'GetTableStructure',
    'ExecuteQuery',
    'CreateIndex',
    'DropIndex',
  ];
  return Object.fromEntries(names.map((n) => [n, vi.fn()]));
});

let indexes;
let count;
const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setTimeout(r, 0));
    await tick();
  }
};
async function open() {
  render(CollectionInfoView, {
    tab: { id: 't1', connectionID: 'c1', database: 'shop', table: 'users' },
  });
  await settle();
}
const byId = (id) => screen.getByTestId(id);
const rows = () => screen.queryAllByTestId('ci-index');
const loads = () => [api.GetTableStructure.mock.calls.length, api.ExecuteQuery.mock.calls.length];

beforeEach(() => {
  // Each case opens the view afresh: nothing held from the one before.
  catalogStore.forget('c1');
  for (const fn of Object.values(api)) fn.mockReset();
  indexes = [{ name: '_id_', columns: ['_id'], unique: false }];
  count = 3;
  api.GetTableStructure.mockImplementation(async () => ({ columns: [], indexes }));
  api.ExecuteQuery.mockImplementation(async () => ({ rows: [[count]] }));
  api.CreateIndex.mockImplementation(async (id, db, coll, keys) => {
    indexes = [...indexes, { name: Object.keys(JSON.parse(keys)).join('_'), columns: [] }];
  });
  api.DropIndex.mockImplementation(async (id, db, coll, name) => {
    indexes = indexes.filter((i) => i.name !== name);
  });
});
afterEach(cleanup);

describe('the collection view', () => {
  it('lists only _id_ without a drop button and counts one index', async () => {
    await open();
    expect(api.GetTableStructure.mock.calls).toEqual([['c1', 'shop', 'users']]);
    expect(api.ExecuteQuery.mock.calls).toEqual([['c1', 'shop', 'db.users.countDocuments({})', 0]]);
    expect(rows().map((r) => r.dataset.name)).toEqual(['_id_']);
    expect(rows()[0].querySelector('[data-testid=ci-drop]')).toBeNull();
    const card = (id) => [...byId(id).children].map((e) => e.textContent);
    expect(card('ci-index-count')).toEqual(['1', 'Indexes']);
    expect(card('ci-count')).toEqual(['3', 'documents']);
  });

  it('writes the count with the digit grouping', async () => {
    count = 1234567;
    await open();
    expect(byId('ci-count').querySelector('b').textContent).toBe('1,234,567');
  });

  it('creates an index from the typed keys and options, then loads again', async () => {
    await open();
    await fireEvent.click(byId('ci-create'));
    expect(byId('ci-keys').value).toBe('{ "field": 1 }');
    expect(byId('ci-options').value).toBe('{}');
    await fireEvent.input(byId('ci-keys'), { target: { value: '{ "b": 1, "a": -1 }' } });
    await fireEvent.input(byId('ci-options'), { target: { value: '{ "unique": true }' } });
    await fireEvent.click(byId('ci-form-create'));
    await settle();
    expect(api.CreateIndex.mock.calls).toEqual([
      ['c1', 'shop', 'users', '{"b":1,"a":-1}', '{"unique":true}'],
    ]);
    expect(screen.queryByTestId('ci-form')).toBeNull();
    expect(loads()).toEqual([2, 2]);
    expect(rows().map((r) => r.dataset.name)).toEqual(['_id_', 'b_a']);
    // The form opens again with its first texts.
    await fireEvent.click(byId('ci-create'));
    expect(byId('ci-keys').value).toBe('{ "field": 1 }');
  });

  it('keeps keys that are not JSON, and a refused create, in the form', async () => {
    await open();
    await fireEvent.click(byId('ci-create'));
    await fireEvent.input(byId('ci-keys'), { target: { value: '{b: 1}' } });
    await fireEvent.click(byId('ci-form-create'));
    await settle();
    expect(byId('ci-form-error').textContent).toMatch(/JSON/);
    expect(api.CreateIndex).not.toHaveBeenCalled();
    api.CreateIndex.mockRejectedValueOnce(new Error('Index with name: a_1 already exists'));
    await fireEvent.input(byId('ci-keys'), { target: { value: '{"a": 1}' } });
    await fireEvent.click(byId('ci-form-create'));
    await settle();
    expect(byId('ci-form-error').textContent).toBe('Index with name: a_1 already exists');
    expect(byId('ci-form')).toBeTruthy();
    expect(loads()).toEqual([1, 1]);
  });

  it('drops an index after the confirmation; a refusal stays in it', async () => {
    indexes.push({ name: 'by "a"', columns: ['a'] });
    await open();
    await fireEvent.click(rows()[1].querySelector('[data-testid=ci-drop]'));
    await tick();
    expect(byId('ci-drop-name').textContent).toBe('by "a"');
    api.DropIndex.mockRejectedValueOnce(new Error('not authorized'));
    await fireEvent.click(byId('ci-drop-confirm'));
    await settle();
    expect(byId('ci-drop-error').textContent).toBe('not authorized');
    await fireEvent.click(byId('ci-drop-confirm'));
    await settle();
    expect(api.DropIndex.mock.calls).toEqual([
      ['c1', 'shop', 'users', 'by "a"'],
      ['c1', 'shop', 'users', 'by "a"'],
    ]);
    expect(screen.queryByTestId('ci-drop-name')).toBeNull();
    expect(rows().map((r) => r.dataset.name)).toEqual(['_id_']);
  });

  it('loads both again on refresh, and shows a failed load in place of the body', async () => {
    await open();
    await fireEvent.click(byId('ci-refresh'));
    await settle();
    expect(loads()).toEqual([2, 2]);
    api.GetTableStructure.mockRejectedValueOnce(new Error('not authorized on shop'));
    await fireEvent.click(byId('ci-refresh'));
    await settle();
    expect(byId('ci-error').textContent).toBe('not authorized on shop');
    expect(rows()).toHaveLength(0);
  });
});
