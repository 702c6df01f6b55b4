import { describe, it, expect } from 'vitest';
import {
  fileName,
  tableColumns,
  autoMapping,
  mappedCount,
  previewCell,
  previewGrid,
  stageState,
} from './wizard.js';

describe('the import wizard', () => {
  it('maps file columns to table columns ignoring letter case', () => {
    const preview = { columns: [{ name: 'ID' }, { name: 'Email' }, { name: 'extra' }] };
    const cols = tableColumns({ columns: [{ name: 'id' }, { name: 'email' }] });
    const mapping = autoMapping(preview, cols);
    expect(mapping).toEqual({ ID: 'id', Email: 'email', extra: '' });
    expect(mappedCount(mapping)).toBe(2);
    expect(mappedCount({ ID: '', Email: '' })).toBe(0);
    expect(tableColumns(null)).toEqual([]);
  });

  it('shows ten rows, NULLs as nulls and long texts cut at 100 characters', () => {
    const cases = [
      [null, null],
      ['short', 'short'],
      ['x'.repeat(100), 'x'.repeat(100)],
      ['y'.repeat(150), 'y'.repeat(100) + '...'],
      [7, '7'],
      [true, 'true'],
      [{ a: 1 }, '{"a":1}'],
    ];
    for (const [value, shown] of cases) expect(previewCell(value)).toBe(shown);
    const rows = Array.from({ length: 100 }, (_, i) => [i]);
    const grid = previewGrid({ columns: [{ name: 'n', type: 'number' }], rows });
    expect(grid.rows).toHaveLength(10);
    expect(grid.more).toBe(true);
    expect(previewGrid({ columns: [{ name: 'n' }], rows: rows.slice(0, 7) }).more).toBe(false);
  });

  it('names the file and marks the stages', () => {
    expect(fileName('/home/u/data.xlsx')).toBe('data.xlsx');
    expect(fileName('data.json')).toBe('data.json');
    expect(stageState('select', 'mapping')).toBe('done');
    expect(stageState('mapping', 'mapping')).toBe('current');
    expect(stageState('importing', 'preview')).toBe('todo');
    expect(stageState('importing', 'done')).toBe('done');
  });
});
