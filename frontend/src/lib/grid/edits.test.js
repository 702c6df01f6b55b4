import { describe, it, expect, vi } from 'vitest';
import { OpenRows, startAction, keyAction, EditSession } from './edits.js';

const names = ['id', 'name', 'note'];
const rows = [
  [1, 'a', null],
  [2, 'b', 'x'],
  [3, 'c', 'y'],
];

describe('open rows', () => {
  it('single mode keeps one row open: opening another closes the first', () => {
    const o = new OpenRows();
    expect(o.open(0, names, rows[0])).toBe(true);
    expect(o.open(0, names, rows[0])).toBe(false);
    o.set(0, 'name', 'changed');
    expect(o.open(1, names, rows[1])).toBe(true);
    expect([o.size, o.has(0), o.first]).toEqual([1, false, 1]);
  });

  it('multiple mode keeps the opening order and counts the rows with changes', () => {
    const o = new OpenRows({ multiple: true });
    for (const p of [2, 0, 1]) o.open(p, names, rows[p]);
    expect(o.order).toEqual([2, 0, 1]);
    o.set(0, 'name', 'z');
    o.set(1, 'note', 'x'); // its loaded value: no change
    expect(o.changedCount(names)).toBe(1);
    expect(o.changed(0, names)).toEqual(['name']);
    o.close(2);
    expect(o.order).toEqual([0, 1]);
    expect(o.close(2)).toBe(false);
  });

  it('keeps one error per column: a valid value clears it, others stay', () => {
    const o = new OpenRows();
    o.open(0, names, rows[0]);
    o.set(0, 'id', 'x', 'Must be an integer');
    o.addErrors(0, { name: 'Required (NOT NULL)' });
    expect([o.hasErrors(0), o.anyErrors()]).toEqual([true, true]);
    o.set(0, 'id', '4', '');
    expect(o.get(0).errors).toEqual({ name: 'Required (NOT NULL)' });
    expect(o.set(5, 'id', 1)).toBe(false);
  });

  it.each([
    ['the open row again', false, [[0, 'name', 'z']], 0, 'none'],
    ['another row, the open one changed', false, [[0, 'name', 'z']], 1, 'save'],
    ['another row, the open one unchanged', false, [], 1, 'open'],
    ['another row with several open', true, [[0, 'name', 'z']], 1, 'open'],
  ])('starting an edit of %s: %s', (_, multiple, sets, pos, want) => {
    const o = new OpenRows({ multiple });
    o.open(0, names, rows[0]);
    for (const [p, n, v] of sets) o.set(p, n, v);
    expect(startAction(o, pos, names)).toBe(want);
  });
});

describe('keys while editing', () => {
  it.each([
    [{ key: 'Escape' }, { inEditor: false, tag: 'BODY' }, 'cancel'],
    [{ key: 'Enter' }, { inEditor: true, tag: 'INPUT' }, 'save'],
    [{ key: 'Enter' }, { inEditor: false, tag: 'INPUT' }, null],
    [{ key: 'Enter', shiftKey: true }, { inEditor: true, tag: 'INPUT' }, null],
    [{ key: 'Enter', isComposing: true }, { inEditor: true, tag: 'INPUT' }, null],
    [{ key: 'Enter' }, { inEditor: true, tag: 'BUTTON' }, null],
    [{ key: 'Enter' }, { inEditor: true, tag: 'select' }, null],
    [{ key: 'a' }, { inEditor: true, tag: 'INPUT' }, null],
  ])('%j with focus %j → %j', (event, focus, want) => expect(keyAction(event, focus)).toBe(want));
});

describe('the edit session', () => {
  // A session over fresh rows: the save callback writes what changed unless
  // the row's name is "refuse"; names must not be blank.
  function session({ multiple = false, save } = {}) {
    const data = [
      [1, 'a', null],
      [2, 'b', 'x'],
      [3, 'c', 'y'],
    ];
    const messages = [];
    const saved = [];
    const s = new EditSession({ multiple });
    s.setup({
      names,
      rows: data,
      validate: (n, v) => (n === 'name' && !v ? 'Required (NOT NULL)' : ''),
      save:
        save ||
        vi.fn(async ({ current, changed }) => {
          if (current.name === 'refuse') throw 'refused by the server';
          return Object.fromEntries(changed.map((n) => [n, current[n]]));
        }),
      hash: vi.fn(async (v, algorithm) => `${algorithm}(${v})`),
      onMessage: (text, pos) => messages.push([text, pos]),
      onSaved: (pos, changes) => saved.push([pos, changes]),
      fixBeforeSave: 'Please fix validation errors before saving',
    });
    return { s, data, messages, saved };
  }
  const last = (list) => list[list.length - 1];

  it.each([
    ['no change closes the row without a call', null, true, undefined, 0],
    [
      'a failing column leaves the message',
      '',
      false,
      'Please fix validation errors before saving',
      0,
    ],
    ['a rejection leaves its text', 'refuse', false, 'refused by the server', 1],
    ['a change is written into the row', 'new', true, '', 1],
  ])('%s', async (_, value, closes, message, calls) => {
    const t = session();
    t.s.start(1);
    if (value !== null) t.s.setValue(1, 'name', value);
    await t.s.saveOne(1);
    expect(t.s.open.has(1)).toBe(!closes);
    expect(t.s.callbacks.save).toHaveBeenCalledTimes(calls);
    if (message !== undefined) expect(last(t.messages)[0]).toBe(message);
    if (value === 'new') {
      expect(t.data[1]).toEqual([2, 'new', 'x']);
      expect(t.saved).toEqual([[1, { name: 'new' }]]);
    }
  });

  it('saves every open row in the order they were opened and stops at the first refusal', async () => {
    const t = session({ multiple: true });
    for (const [p, v] of [
      [2, 'z'],
      [0, 'refuse'],
      [1, 'q'],
    ]) {
      t.s.start(p);
      t.s.setValue(p, 'name', v);
    }
    await t.s.saveAll();
    expect(t.saved.map(([p]) => p)).toEqual([2]);
    expect(t.s.open.order).toEqual([0, 1]);
    expect(last(t.messages)).toEqual(['refused by the server', 0]);
    t.s.close(0);
    expect(last(t.messages)).toEqual(['', null]);
  });

  it('a row closed while it saves is not closed again nor given the message', async () => {
    let release;
    const t = session({
      save: vi.fn(
        () =>
          new Promise((_, reject) => {
            release = () => reject('late');
          }),
      ),
    });
    t.s.start(0);
    t.s.setValue(0, 'name', 'n');
    const pending = t.s.saveOne(0);
    t.s.closeAll();
    t.s.start(2);
    release();
    await pending;
    expect(t.s.open.has(2)).toBe(true);
    expect(t.messages.some(([m]) => m === 'late')).toBe(false);
  });

  it('hashes the menu column: the hash replaces the value and clears its error; an empty value makes no call', async () => {
    const t = session();
    t.s.start(0);
    t.s.setValue(0, 'name', '');
    t.s.toggleMenu(0, 'name', { left: 1, bottom: 2 });
    await t.s.chooseHash('MD5');
    expect(t.s.callbacks.hash).not.toHaveBeenCalled();
    t.s.setValue(0, 'note', 'pw');
    t.s.open.addErrors(0, { note: 'bad' });
    t.s.toggleMenu(0, 'note', { left: 1, bottom: 2 });
    expect(t.s.menu).toEqual({ pos: 0, column: 'note', x: 1, y: 4 });
    await t.s.chooseHash('bcrypt', 12, '2y');
    expect(t.s.callbacks.hash).toHaveBeenCalledWith('pw', 'bcrypt', 12, '2y');
    expect(t.s.open.get(0).current.note).toBe('bcrypt(pw)');
    expect(t.s.open.get(0).errors).toEqual({ name: 'Required (NOT NULL)' });
    expect(t.s.menu).toBeNull();
  });
});
