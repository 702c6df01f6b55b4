// @vitest-environment node
import { describe, it, expect } from 'vitest';
import { readFileSync } from 'node:fs';
import { dictionaryMarkdown, cell } from './markdown.js';
import { FIXTURE } from './testdata/fixture.js';

describe('Markdown', () => {
  it('equals the golden file', () => {
    const golden = readFileSync(new URL('./testdata/dictionary.md', import.meta.url), 'utf8');
    expect(dictionaryMarkdown('shop', FIXTURE, '17/12/2026, 10:00:00')).toBe(golden);
  });
  it.each([
    ['plain', 'plain'],
    ['a|b', 'a\\|b'],
    ['one\ntwo\r\nthree\rfour', 'one two three four'],
    [null, ''],
    [7, '7'],
  ])('cell %j', (s, want) => {
    expect(cell(s)).toBe(want);
  });
  it('holds only the heading without tables', () => {
    expect(dictionaryMarkdown('x', [], 'now')).toBe(
      '# Data Dictionary: x\n\nGenerated: now\n\n---\n\n',
    );
  });
});
