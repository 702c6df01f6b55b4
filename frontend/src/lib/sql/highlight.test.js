import { describe, it, expect } from 'vitest';
import { tokenizeSql, highlightSql } from './highlight.js';
import { KEYWORDS, FUNCTIONS } from './words.js';

describe('the shared word lists', () => {
  it('hold the keywords and functions in their order', () => {
    expect(KEYWORDS).toHaveLength(80);
    expect(KEYWORDS.slice(0, 3)).toEqual(['SELECT', 'FROM', 'WHERE']);
    expect(KEYWORDS.at(-1)).toBe('FALSE');
    expect(FUNCTIONS).toHaveLength(37);
    expect(FUNCTIONS.slice(-2)).toEqual(['FIRST_VALUE', 'LAST_VALUE']);
  });
});

describe('SQL colouring for lists', () => {
  const kinds = (sql) => tokenizeSql(sql).map(([k, t]) => `${k}:${t}`);

  it.each([
    [
      "SELECT 'it''s' FROM t",
      [
        'keyword:SELECT',
        'plain: ',
        "string:'it''s'",
        'plain: ',
        'keyword:FROM',
        'plain: ',
        'plain:t',
      ],
    ],
    [
      'IF(a, 1.5, 2)',
      [
        'keyword:IF',
        'operator:(',
        'plain:a',
        'operator:,',
        'plain: ',
        'number:1.5',
        'operator:,',
        'plain: ',
        'number:2',
        'operator:)',
      ],
    ],
    [
      'count(*) -- n\nx',
      [
        'function:count',
        'operator:(',
        'operator:*',
        'operator:)',
        'plain: ',
        'comment:-- n',
        'plain:\n',
        'plain:x',
      ],
    ],
    ['/* a */`b c`"d"', ['comment:/* a */', 'identifier:`b c`', 'identifier:"d"']],
    ["'open", ["string:'open"]],
    ['/* never closed', ['comment:/* never closed']],
  ])('%j', (sql, expected) => {
    expect(kinds(sql)).toEqual(expected);
  });

  it('escapes before it marks, so SQL text never becomes markup', () => {
    expect(highlightSql("SELECT '<b>&' FROM t WHERE a<b")).toBe(
      '<span class="sql-keyword">SELECT</span> <span class="sql-string">\'&lt;b&gt;&amp;\'</span> ' +
        '<span class="sql-keyword">FROM</span> t <span class="sql-keyword">WHERE</span> a<span class="sql-operator">&lt;</span>b',
    );
    expect(highlightSql('x @@ <img src=x onerror=alert(1)>')).not.toMatch(/<img/);
    expect(highlightSql('')).toBe('');
  });
});
