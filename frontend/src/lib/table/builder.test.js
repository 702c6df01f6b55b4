import { describe, it, expect } from 'vitest';
import { tableOptionsOf, choicesWith, ENGINES, CHARSETS } from './builder.js';

describe("the table's own engine and character set", () => {
  it.each([
    [
      'MariaDB, a column whose default and a comment read like options',
      "CREATE TABLE `t` (\n  `id` int(11) NOT NULL,\n  `note` varchar(20) CHARACTER SET utf8mb4 DEFAULT 'x) ENGINE=MyISAM',\n  PRIMARY KEY (`id`)\n) ENGINE=InnoDB DEFAULT CHARSET=latin1 COLLATE=latin1_swedish_ci COMMENT='ENGINE=Aria CHARSET=ascii';",
      { engine: 'InnoDB', charset: 'latin1' },
    ],
    [
      'MySQL 8',
      'CREATE TABLE `a` (\n  `x` int DEFAULT NULL\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_0900_ai_ci;',
      { engine: 'InnoDB', charset: 'utf8mb4' },
    ],
    [
      'an engine not in the list, a comment with escaped quotes first',
      "CREATE TABLE `a` (`x` int) COMMENT='it''s \\' ENGINE=MEMORY' ENGINE=Aria CHARACTER SET = utf8mb3",
      { engine: 'Aria', charset: 'utf8mb3' },
    ],
    [
      'partitions, each naming its engine',
      'CREATE TABLE `p` (\n  `id` int NOT NULL\n) ENGINE=MyISAM DEFAULT CHARSET=ascii\n PARTITION BY RANGE (`id`)\n(PARTITION `p0` VALUES LESS THAN (10) ENGINE = InnoDB)',
      { engine: 'MyISAM', charset: 'ascii' },
    ],
    [
      'partitions without options of the table',
      'CREATE TABLE `p` (`id` int) PARTITION BY HASH (`id`) (PARTITION p0 ENGINE = MEMORY)',
      { engine: '', charset: '' },
    ],
    ['no options', 'CREATE TABLE t (a INTEGER)', { engine: '', charset: '' }],
    ['no text', undefined, { engine: '', charset: '' }],
    ['an unclosed column list', 'CREATE TABLE t (a int ENGINE=MEMORY', { engine: '', charset: '' }],
  ])('%s', (_, text, want) => expect(tableOptionsOf(text)).toEqual(want));

  it('lists a value the table has that the list lacks first, and keeps the list otherwise', () => {
    expect(choicesWith(ENGINES, 'Aria')).toEqual(['Aria', ...ENGINES]);
    expect(choicesWith(ENGINES, 'MyISAM')).toBe(ENGINES);
    expect(choicesWith(CHARSETS, '')).toBe(CHARSETS);
  });
});
