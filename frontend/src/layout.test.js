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
