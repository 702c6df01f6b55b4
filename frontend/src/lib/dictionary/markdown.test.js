// @vitest-environment node
import { describe, it, expect } from 'vitest';
import { readFileSync } from 'node:fs';
import { dictionaryMarkdown, cell, paragraph } from './markdown.js';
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
  it.each([
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['a & b &amp; c', 'a &amp; b &amp;amp; c'],
    [
      '*bold* `code` [link](x) ![img](y) ~~gone~~',
      '\\*bold\\* \\`code\\` \\[link\\](x) !\\[img\\](y) \\~\\~gone\\~\\~',
    ],
    [
      'team_id _em_ a_ _b snake_case_ __init__',
      'team_id \\_em\\_ a\\_ \\_b snake_case\\_ \\_\\_init\\_\\_',
    ],
    ['имя_поля', 'имя_поля'],
    ['a # b #', 'a \\# b \\#'],
    ['C:\\temp\\*', 'C:\\\\temp\\\\\\*'],
  ])('cell %j', (s, want) => {
    expect(cell(s)).toBe(want);
  });
  it.each([
    ['notes\n# Injected heading', 'notes \\# Injected heading'],
    ['- item', '\\- item'],
    ['+ item', '\\+ item'],
    ['1. item', '1\\. item'],
    ['12) item', '12\\) item'],
    ['---', '\\---'],
    ['===', '\\==='],
    ['    code', 'code'],
    ['> quote', '&gt; quote'],
    ['```', '\\`\\`\\`'],
    ['People who sign in', 'People who sign in'],
  ])('paragraph %j', (s, want) => {
    expect(paragraph(s)).toBe(want);
  });
  // Names that held line breaks and markup make no line, heading, list or
  // HTML of their own.
  it('takes no shape from names, comments or cells', () => {
    const md = dictionaryMarkdown(
      'db\n# x',
      [
        {
          name: 'orders\n\n<img src=x onerror=alert(1)>',
          comment: 'notes\n# Injected heading',
          structure: {
            columns: [
              {
                name: 'c\n- item',
                type: 'text',
                nullable: true,
                defaultValue: '<b>x</b>',
                extra: '\n---',
              },
            ],
            indexes: [{ name: 'i*', columns: ['c\n- item'], unique: false, type: '<i>' }],
            foreignKeys: [
              { name: 'f', column: 'c', referencedTable: 'p\n#', referencedColumn: '[x](y)' },
            ],
          },
          error: '',
        },
        { name: 'bad', comment: '', structure: null, error: 'boom*\n<script>' },
      ],
      'now',
    );
    expect(md).toBe(
      [
        '# Data Dictionary: db \\# x',
        '',
        'Generated: now',
        '',
        '---',
        '',
        '## orders  &lt;img src=x onerror=alert(1)&gt;',
        '',
        'notes \\# Injected heading',
        '',
        '### Columns',
        '',
        '| Column | Type | Nullable | Default | Key | Extra |',
        '|--------|------|----------|---------|-----|-------|',
        '| c - item | text | YES | &lt;b&gt;x&lt;/b&gt; |  |  --- |',
        '',
        '### Indexes',
        '',
        '| Name | Columns | Unique | Type |',
        '|------|---------|--------|------|',
        '| i\\* | c - item | NO | &lt;i&gt; |',
        '',
        '### Foreign Keys',
        '',
        '| Name | Column | References | On Update | On Delete |',
        '|------|--------|------------|-----------|----------|',
        '| f | c | p \\#.\\[x\\](y) | RESTRICT | RESTRICT |',
        '',
        '---',
        '',
        '## bad',
        '',
        '*Error loading structure: boom\\* &lt;script&gt;*',
        '',
        '',
      ].join('\n'),
    );
  });
  it('holds only the heading without tables', () => {
    expect(dictionaryMarkdown('x', [], 'now')).toBe(
      '# Data Dictionary: x\n\nGenerated: now\n\n---\n\n',
    );
  });
});
