// A 100,000-row PostgreSQL table with every kind of cell the grid shows, for
// the page's tests in Chromium (tests/e2e/answer.spec.mjs) and in the window
// (tests/gtk/run): its rows read by `psql -At` and what the grid must show
// for each of them.
//   node tests/support/answer_cells.mjs fill DATABASE     makes the database
//   node tests/support/answer_cells.mjs drop DATABASE
//   node tests/support/answer_cells.mjs spec DATABASE     prints the window
//       page's spec (Diagnostics.svelte's timeTab): the query tab runs
//       QUERY, then gives the cells of the SAMPLE rows
//   node tests/support/answer_cells.mjs check DATABASE LOG
//       compares each "bench: cells R [texts]" line of LOG (the window's
//       page) with psql's row R; prints the differences, exits 1 on any
// The server is OSTREL_TEST_POSTGRES (host:port) with its _USER and _PASSWORD.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const ROWS = 100000;
export const QUERY = `SELECT * FROM answer_cells ORDER BY id LIMIT ${ROWS}`;
// First and last rows, both sides of each 8-row block and of the page's
// 65,536-row chunks, and some between.
export const SAMPLE = [
  0, 1, 2, 3, 6, 7, 8, 9, 10, 12, 13, 63, 64, 1000, 4321, 65534, 65535, 65536, 65537, 77777, 99998,
  99999,
];

// Integers within and beyond 2^53 in one column, decimals that are exact
// doubles and some that are not, ±Infinity and NaN, texts past the basic
// plane, empty and null, binary as text and as \x…, dates, date-times with
// fractions, truths; nulls in most columns.
const FILL = `
CREATE TABLE answer_cells (
  id bigint PRIMARY KEY, big bigint, qty integer, amount numeric, ratio double precision,
  name text, data bytea, day date, at timestamptz, flag boolean);
INSERT INTO answer_cells
SELECT g,
       CASE WHEN g % 2 = 0 THEN 9007199254740993 + g ELSE -g * 1000 END,
       CASE WHEN g % 7 = 0 THEN NULL ELSE (g * 37) % 100000 END,
       CASE WHEN g % 5 = 0 THEN ('12345678901234.1234567' || (g % 10))::numeric
            ELSE ((g % 1000) * 25 || '.5')::numeric END,
       CASE g % 11 WHEN 0 THEN 'Infinity'::float8 WHEN 1 THEN '-Infinity'::float8
            WHEN 2 THEN 'NaN'::float8 ELSE g / 7.0 END,
       CASE WHEN g % 13 = 0 THEN NULL WHEN g % 13 = 1 THEN '' ELSE 'naïve ' || g || ' 😀𝄞' END,
       CASE WHEN g % 4 = 0 THEN NULL WHEN g % 4 = 1 THEN convert_to('GIF' || g, 'UTF8')
            ELSE decode(lpad(to_hex(g), 8, '0') || 'ff', 'hex') END,
       date '2024-01-01' + (g % 3000),
       timestamptz '2024-01-01 00:00:00+00' + g * interval '1.000123 second',
       CASE WHEN g % 4 = 0 THEN NULL ELSE g % 3 = 0 END
FROM generate_series(1, ${ROWS}) AS g;`;

function server() {
  const [host, port] = (process.env.OSTREL_TEST_POSTGRES || '').split(':');
  if (!host) throw new Error('OSTREL_TEST_POSTGRES is not set: run under scripts/test-servers');
  return {
    host,
    port: Number(port),
    username: process.env.OSTREL_TEST_POSTGRES_USER || '',
    password: process.env.OSTREL_TEST_POSTGRES_PASSWORD || '',
  };
}

// The saved connection of the tests, to that database.
export const connection = (database) => ({
  name: 'answer cells',
  type: 'postgresql',
  database,
  ...server(),
});

function psql(database, input) {
  const s = server();
  return execFileSync(
    'psql',
    ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', s.host, '-p', String(s.port), '-U', s.username],
    {
      input,
      env: { ...process.env, PGPASSWORD: s.password, PGDATABASE: database },
      maxBuffer: 1 << 28,
      encoding: 'utf8',
    },
  );
}

export function fill(database) {
  psql('postgres', `DROP DATABASE IF EXISTS "${database}"; CREATE DATABASE "${database}";`);
  psql(database, FILL);
}

export function drop(database) {
  psql('postgres', `DROP DATABASE IF EXISTS "${database}";`);
}

// psql -At's rows of QUERY, each its fields; nulls as the grid shows them.
export function psqlRows(database) {
  const s = server();
  const out = execFileSync(
    'psql',
    [
      '-X',
      '-At',
      '-P',
      'null=<NULL>',
      '-h',
      s.host,
      '-p',
      String(s.port),
      '-U',
      s.username,
      '-d',
      database,
      '-c',
      QUERY,
    ],
    { env: { ...process.env, PGPASSWORD: s.password }, maxBuffer: 1 << 28, encoding: 'utf8' },
  );
  return out
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => line.split('|'));
}

// A decimal's text without the zeros that end its fraction.
const canonical = (t) => (t.includes('.') ? t.replace(/0+$/, '').replace(/\.$/, '') : t);

// The instant a date or date-time text names, in microseconds (dates at
// midnight UTC, date-times without an offset as UTC): psql and the grid
// write them in different forms.
export function instant(text) {
  const m =
    /^(\d{4})-(\d\d)-(\d\d)(?:[T ](\d\d):(\d\d):(\d\d)(?:\.(\d{1,6}))?)?(Z|[+-]\d\d(?::?\d\d)?)?$/.exec(
      text,
    );
  if (!m) return null;
  const [, y, mo, d, h = '0', mi = '0', s = '0', f = '', zone = 'Z'] = m;
  let micros =
    BigInt(Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s))) *
      1000n +
    BigInt((f + '000000').slice(0, 6));
  if (zone !== 'Z') {
    const z = /^([+-])(\d\d):?(\d\d)?$/.exec(zone);
    const minutes = Number(z[2]) * 60 + Number(z[3] || 0);
    micros -= BigInt((z[1] === '-' ? -1 : 1) * minutes) * 60000000n;
  }
  return micros;
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

// What the grid shows for a field of psql -At, by column (null: compare as
// instants).
function shown(column, text) {
  if (text === '<NULL>') return text;
  switch (column) {
    case 'amount': {
      const n = Number(text);
      return String(n) === canonical(text) ? String(n) : text;
    }
    case 'data': {
      // Binary that is UTF-8 text shows as that text, other bytes as \x….
      try {
        const t = utf8.decode(Buffer.from(text.slice(2), 'hex'));
        return t.startsWith('\\x') ? text : t;
      } catch {
        return text;
      }
    }
    case 'flag':
      return text === 't' ? 'true' : 'false';
    default:
      return text;
  }
}

export const COLUMNS = ['id', 'big', 'qty', 'amount', 'ratio', 'name', 'data', 'day', 'at', 'flag'];

// The differences between a row of the grid (its cells' texts in column
// order) and psql's fields of the same row.
export function differences(row, grid, fields) {
  const out = [];
  if (grid.length !== COLUMNS.length) out.push(`row ${row}: ${grid.length} cells`);
  COLUMNS.forEach((column, i) => {
    const got = grid[i];
    const want = shown(column, fields[i]);
    const same =
      column === 'day' || column === 'at'
        ? want === got || (instant(want) !== null && instant(want) === instant(got))
        : want === got;
    if (!same)
      out.push(
        `row ${row} ${column}: grid ${JSON.stringify(got)}, psql ${JSON.stringify(fields[i])}`,
      );
  });
  return out;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [command, database, log] = process.argv.slice(2);
  if (command === 'fill') fill(database);
  else if (command === 'drop') drop(database);
  else if (command === 'spec') {
    const spec = { tab: true, connection: connection(database), database, query: QUERY };
    console.log(JSON.stringify({ ...spec, rows: ROWS, first: '1', sample: SAMPLE }));
  } else if (command === 'check') {
    const rows = psqlRows(database);
    const seen = [];
    const bad = [];
    for (const line of readFileSync(log, 'utf8').split('\n')) {
      const m = /bench: cells (\d+) (\[.*\])\s*$/.exec(line);
      if (!m) continue;
      const r = Number(m[1]);
      seen.push(r);
      bad.push(...differences(r, JSON.parse(m[2]), rows[r]));
    }
    if (rows.length !== ROWS) bad.push(`psql gave ${rows.length} rows`);
    const missing = SAMPLE.filter((r) => !seen.includes(r));
    if (missing.length) bad.push(`rows not shown: ${missing.join(', ')}`);
    for (const b of bad) console.log(b);
    process.exit(bad.length ? 1 : 0);
  } else {
    console.error('usage: answer_cells.mjs fill|drop|spec|check DATABASE [LOG]');
    process.exit(2);
  }
}
