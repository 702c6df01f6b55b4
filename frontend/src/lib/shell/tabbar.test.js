import { describe, it, expect } from 'vitest';
import { groupTabs, unsavedQuestion } from './tabbar.js';

describe('tab bar grouping', () => {
  it("groups by the connection's group in the order of first tabs; no connection is the unnamed group", () => {
    const connections = [
      { id: 'a', group: 'Prod' },
      { id: 'b', group: '' },
      { id: 'c', group: 'Dev' },
      { id: 'd', group: 'Prod' },
    ];
    const tabs = [
      { id: 1, connectionID: 'b' },
      { id: 2, connectionID: 'a' },
      { id: 3, connectionID: '' },
      { id: 4, connectionID: 'c' },
      { id: 5, connectionID: 'd' },
      { id: 6, connectionID: 'gone' },
    ];
    expect(groupTabs(tabs, connections).map((g) => [g.name, g.tabs.map((t) => t.id)])).toEqual([
      ['', [1, 3, 6]],
      ['Prod', [2, 5]],
      ['Dev', [4]],
    ]);
  });
});

describe('unsaved-changes questions', () => {
  it.each([
    [[], true, null],
    [[{ title: 'Query' }], true, '"Query" has unsaved changes. Close anyway?'],
    [[{ title: 'Q' }], false, '1 unsaved tab will be closed. Continue?'],
    [
      [{ title: 'Q' }, { title: 'R' }, { title: 'S' }],
      false,
      '3 unsaved tabs will be closed. Continue?',
    ],
  ])('%j single=%s', (dirty, single, want) => expect(unsavedQuestion(dirty, single)).toBe(want));
});
