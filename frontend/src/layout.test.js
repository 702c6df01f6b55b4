// The page's shape, checked over its sources: the map in docs/ARCHITECTURE.md
// gives every folder of the back end, the drivers and the page a short row
// naming its entry file, lib/ holds plain modules in folders named like their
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

// The folder tables of the map: the rows between "## Folders" and the next
// section, each `| \`folder/\` | \`entry file\` | what it owns |`.
const section = (() => {
  const start = map.indexOf('\n## Folders');
  const end = map.indexOf('\n## ', start + 1);
  return map.slice(start, end < 0 ? undefined : end);
})();
const rows = section
  .split('\n')
  .filter((line) => line.startsWith('| `'))
  .map((line) => {
    const cells = line
      .slice(1, -1)
      .split('|')
      .map((c) => c.trim());
    const unquote = (c) => (/^`[^`]+`$/.test(c) ? c.slice(1, -1) : null);
    return { line, folder: unquote(cells[0]), entry: unquote(cells[1] ?? '') };
  });
// A page folder is named from frontend/src/, any other from the repository's root.
const onDisk = (folder) =>
  /^(components|lib)\//.test(folder) ? join(src, folder) : join(root, folder);
// Expected files and test data are part of the folder that holds them.
const DATA = new Set(['golden', 'testdata']);

describe('the map of the code', () => {
  it.each([
    ['src', join(root, 'src')],
    ['src/driver', join(root, 'src', 'driver')],
    ['components', join(src, 'components')],
    ['lib', join(src, 'lib')],
  ])('gives every folder of %s/ a row of its own', (prefix, dir) => {
    const named = new Set(rows.map((r) => r.folder));
    const missing = folders(dir)
      .filter((n) => !DATA.has(n))
      .map((n) => `${prefix}/${n}/`)
      .filter((f) => !named.has(f));
    expect(missing).toEqual([]);
  });

  it('names in each row a folder that exists and the file to start at in it', () => {
    expect(rows.length).toBeGreaterThan(50);
    const wrong = rows.filter(
      (r) =>
        !r.folder?.endsWith('/') ||
        !existsSync(onDisk(r.folder)) ||
        !statSync(onDisk(r.folder)).isDirectory() ||
        !r.entry ||
        !existsSync(join(onDisk(r.folder), r.entry)),
    );
    expect(wrong.map((r) => r.line)).toEqual([]);
  });

  it('keeps each folder row to 200 characters', () => {
    const long = rows.filter((r) => [...r.line].length > 200).map((r) => r.line);
    expect(long).toEqual([]);
  });

  it('is linked from the first screen of the README', () => {
    const readme = readFileSync(join(root, 'README.md'), 'utf8');
    expect(readme.split('\n').slice(0, 24).join('\n')).toContain('(docs/ARCHITECTURE.md)');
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
