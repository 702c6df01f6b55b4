import { describe, it, expect, vi } from 'vitest';

vi.mock('./bridge.js', () => ({ call: vi.fn(async (...args) => args) }));

import { GenerateStructureSyncScript } from './api.js';

describe('GenerateStructureSyncScript', () => {
  it('sends the differences only when given', async () => {
    const opts = { syncTables: true };
    expect(await GenerateStructureSyncScript('a', 'x', 'b', 'y', opts)).toEqual([
      'GenerateStructureSyncScript',
      'a',
      'x',
      'b',
      'y',
      opts,
    ]);
    const diffs = [{ objectType: 'table', objectName: 't', selected: false }];
    expect(await GenerateStructureSyncScript('a', 'x', 'b', 'y', opts, diffs)).toEqual([
      'GenerateStructureSyncScript',
      'a',
      'x',
      'b',
      'y',
      opts,
      diffs,
    ]);
  });
});
