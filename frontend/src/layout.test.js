// The page's shape, checked over its sources: the map in docs/ARCHITECTURE.md
// names every folder, lib/ holds plain modules in folders named like their
// components and never reaches into components/.
import { describe, it, expect } from 'vitest';
import { readFileSync, readdirSync, statSync, existsSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const src = dirname(fileURLToPath(import.meta.url));
const root = resolve(src, '..', '..');
const map = readFileSync(join(root, 'docs', 'ARCHITECTURE.md'), 'utf8');

function walk(dir, out = []) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) walk(p, out);
    else out.push(p);
  }
  return out;
}
const folders = (dir) => readdirSync(dir).filter((n) => statSync(join(dir, n)).isDirectory());
const rel = (p) => relative(src, p).split('\\').join('/');

// Every module of the page with the relative specifiers it imports.
const modules = walk(src)
  .filter((p) => /\.(js|svelte)$/.test(p))
  .map((p) => {
    const text = readFileSync(p, 'utf8');
    const specs = [
      ...text.matchAll(/(?:from\s+|import\s*\(\s*|import\s+|mock\(\s*)(['"])(\.[^'"]+)\1/g),
    ];
    return { path: rel(p), text, imports: specs.map((m) => rel(resolve(dirname(p), m[2]))) };
  });

describe('the map of the code', () => {
  it.each([
    ['lib', folders(join(src, 'lib'))],
    ['components', folders(join(src, 'components'))],
  ])('names every folder of %s/', (_, names) => {
    const missing = names.filter((n) => !map.includes('`' + n + '/'));
    expect(missing).toEqual([]);
  });

  it('names only paths of the page that exist', () => {
    const named = [...map.matchAll(/`((?:frontend\/src\/)?(?:lib|components)\/[^`\s]*)`/g)].map(
      (m) => m[1].replace(/^frontend\/src\//, ''),
    );
    expect(named.length).toBeGreaterThan(5);
    expect(named.filter((p) => !existsSync(join(src, p)))).toEqual([]);
  });
});

describe('lib/', () => {
  it('holds at its root only the way to the back end', () => {
    const loose = readdirSync(join(src, 'lib')).filter(
      (n) => !statSync(join(src, 'lib', n)).isDirectory(),
    );
    expect(loose.sort()).toEqual(['api.js', 'api.test.js', 'bridge.js', 'bridge.test.js']);
  });

  it('imports nothing from components/', () => {
    const reaching = modules
      .filter((m) => m.path.startsWith('lib/'))
      .flatMap((m) =>
        m.imports.filter((i) => i.startsWith('components/')).map((i) => `${m.path} → ${i}`),
      );
    expect(reaching).toEqual([]);
  });

  it('every relative import of the page names a file that exists', () => {
    const broken = modules.flatMap((m) =>
      m.imports.filter((i) => !existsSync(join(src, i))).map((i) => `${m.path} → ${i}`),
    );
    expect(broken).toEqual([]);
  });
});

// A driver type named in code outside the dialect module: compared
// (=== 'redis', case 'mysql':), listed ([..., 'mongodb'], new Set([...])),
// taken as a default (|| 'mysql', type = 'mysql') or keyed (mysql: 3306).
// Texts that merely contain a type's name (a generated file's provider line)
// are no comparison.
const TYPE = '(?:mysql|mariadb|postgresql|sqlite|mssql|oracle|mongodb|redis)';
const Q = `(['"\`])${TYPE}\\1`;
const TYPE_TESTS = [
  new RegExp(`[=!]==?\\s*${Q}`),
  new RegExp(`${Q}\\s*[=!]==?`),
  new RegExp(`\\bcase\\s+${Q}\\s*:`),
  new RegExp(`[\\[,]\\s*${Q}\\s*[,\\]]`),
  new RegExp(`(?:\\|\\||\\?\\?)\\s*${Q}`),
  new RegExp(`(?:\\blet\\s+\\w+|[(,]\\s*\\w+)\\s*=\\s*${Q}`),
  new RegExp(`^\\s*${TYPE}\\s*:`),
];
export function driverTypeTests(text) {
  return text
    .split('\n')
    .map((line, i) => [i + 1, line])
    .filter(([, line]) => !/^\s*(\/\/|\*)/.test(line) && TYPE_TESTS.some((re) => re.test(line)));
}

describe('driver types', () => {
  it.each([
    ["type === 'redis'", true],
    ["if ('mongodb' !== c.type)", true],
    ["    case 'sqlite':", true],
    ["const NOT_OFFERED = new Set(['mongodb', 'redis']);", true],
    ["['mysql', 'mariadb', 'postgresql'].includes(type)", true],
    [".type || 'mysql';", true],
    ["export function f(model, driverType = 'mysql') {", true],
    ["  export let dialect = 'mysql';", true],
    ['  postgresql: 5432,', true],
    ['    \'  provider = "postgresql" // Change to mysql, sqlite, etc.\',', false],
    ['  $: mysql = mysqlFamily(type);', false],
    ['// for MySQL and MariaDB (type === "mysql")', false],
  ])('%j is a driver-type test: %s', (line, found) => {
    expect(driverTypeTests(line).length > 0).toBe(found);
  });

  it('are tested in lib/sql/dialect.js only', () => {
    const found = modules
      .filter(
        (m) =>
          m.path !== 'lib/sql/dialect.js' &&
          !m.path.endsWith('.test.js') &&
          !m.path.startsWith('lib/i18n/'),
      )
      .flatMap((m) => driverTypeTests(m.text).map(([n, line]) => `${m.path}:${n}: ${line.trim()}`));
    expect(found).toEqual([]);
  });
});
