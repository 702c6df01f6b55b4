// Writes an SQLite file of n tables for the diagram and dictionary: each
// table t0001… has 7 columns, an index, and (from the second on) a foreign
// key to the table before. Shared by the end-to-end test and bench/er_diagram.
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';

export const tableName = (i) => 't' + String(i + 1).padStart(4, '0');

export function tablesSql(n) {
  const out = ['PRAGMA journal_mode=OFF;', 'BEGIN;'];
  for (let i = 0; i < n; i++) {
    const t = tableName(i);
    const ref =
      i > 0 ? `, FOREIGN KEY (prev_id) REFERENCES ${tableName(i - 1)}(id) ON DELETE CASCADE` : '';
    out.push(
      `CREATE TABLE ${t} (id INTEGER PRIMARY KEY AUTOINCREMENT, prev_id INTEGER, name VARCHAR(120) NOT NULL, ` +
        `note TEXT, amount NUMERIC(12,2) DEFAULT 0, created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP, flag BOOLEAN${ref});`,
      `CREATE INDEX ${t}_name ON ${t} (name, created_at);`,
    );
  }
  out.push('COMMIT;');
  return out.join('\n') + '\n';
}

export function makeTablesDb(path, n) {
  rmSync(path, { force: true });
  execFileSync('sqlite3', [path], { input: tablesSql(n), maxBuffer: 1 << 26 });
  return path;
}
