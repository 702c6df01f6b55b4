// The SQL words the page shares: the editor completes them, and the list
// colouring marks them.

export const KEYWORDS = Object.freeze([
  'SELECT', 'FROM', 'WHERE', 'AND', 'OR', 'NOT', 'IN', 'BETWEEN', 'LIKE', 'IS', 'NULL', 'JOIN',
  'INNER', 'LEFT', 'RIGHT', 'OUTER', 'CROSS', 'FULL', 'ON', 'USING', 'ORDER', 'BY', 'ASC', 'DESC',
  'GROUP', 'HAVING', 'LIMIT', 'OFFSET', 'INSERT', 'INTO', 'VALUES', 'UPDATE', 'SET', 'DELETE',
  'CREATE', 'ALTER', 'DROP', 'TABLE', 'DATABASE', 'INDEX', 'VIEW', 'PRIMARY', 'KEY', 'FOREIGN',
  'REFERENCES', 'UNIQUE', 'CHECK', 'DEFAULT', 'CONSTRAINT', 'AUTO_INCREMENT', 'CASCADE', 'RESTRICT',
  'IF', 'EXISTS', 'AS', 'DISTINCT', 'ALL', 'ANY', 'SOME', 'UNION', 'INTERSECT', 'EXCEPT', 'CASE',
  'WHEN', 'THEN', 'ELSE', 'END', 'BEGIN', 'COMMIT', 'ROLLBACK', 'TRANSACTION', 'GRANT', 'REVOKE',
  'TRUNCATE', 'EXPLAIN', 'ANALYZE', 'WITH', 'RECURSIVE', 'TRUE', 'FALSE',
]);

export const FUNCTIONS = Object.freeze([
  'COUNT', 'SUM', 'AVG', 'MIN', 'MAX', 'CONCAT', 'SUBSTRING', 'LENGTH', 'UPPER', 'LOWER', 'TRIM',
  'REPLACE', 'DATE', 'NOW', 'CURDATE', 'CURTIME', 'YEAR', 'MONTH', 'DAY', 'COALESCE', 'NULLIF',
  'IFNULL', 'IF', 'CAST', 'CONVERT', 'ROUND', 'FLOOR', 'CEIL', 'ABS', 'GROUP_CONCAT', 'ROW_NUMBER',
  'RANK', 'DENSE_RANK', 'LAG', 'LEAD', 'FIRST_VALUE', 'LAST_VALUE',
]);

const keywordSet = new Set(KEYWORDS);
const functionSet = new Set(FUNCTIONS);

export const isKeyword = (word) => keywordSet.has(String(word).toUpperCase());
export const isFunction = (word) => functionSet.has(String(word).toUpperCase());
