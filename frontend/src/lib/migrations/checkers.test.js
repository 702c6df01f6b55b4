// Every file generated from the ordinary and the hostile fixture passes its
// language's own checker, and the hostile payloads lie only inside string
// literals or comments as the language's own tokenizer reads the file.
import { describe, it, expect, beforeAll, afterAll } from 'vitest';
import { execFileSync } from 'node:child_process';
import {
  existsSync,
  mkdtempSync,
  writeFileSync,
  readFileSync,
  rmSync,
  mkdirSync,
  readdirSync,
  statSync,
  copyFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import JSZip from 'jszip';
import { FRAMEWORKS, generate } from './index.js';
import { zipFiles, archiveNames } from './zip.js';
import {
  ORDINARY,
  ORDINARY_TABLES,
  HOSTILE,
  HOSTILE_TABLES,
  RING,
  RING_TABLES,
  PAYLOADS,
} from './fixtures.js';

const here = dirname(fileURLToPath(import.meta.url));
const checkers = join(here, 'checkers');
const ts = createRequire(import.meta.url)('/usr/share/nodejs/typescript/lib/typescript.js');
// Debian's interpreter, not a version manager's shim in front of it.
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const T = Date.parse('2026-03-01T13:05:10.123Z');
const run = (cmd, args, opts = {}) =>
  execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...opts });

// The file with its strings and comments blanked, by the TypeScript scanner.
function blankTypeScript(src) {
  const K = ts.SyntaxKind;
  const quiet = [
    K.StringLiteral,
    K.NoSubstitutionTemplateLiteral,
    K.SingleLineCommentTrivia,
    K.MultiLineCommentTrivia,
  ];
  const sc = ts.createScanner(ts.ScriptTarget.Latest, false, ts.LanguageVariant.Standard, src);
  let out = '';
  for (let k = sc.scan(); k !== K.EndOfFileToken; k = sc.scan()) {
    const text = src.slice(sc.getTokenPos(), sc.getTextPos());
    out += quiet.includes(k) ? text.replace(/[^\n]/g, ' ') : text;
  }
  return out;
}

// Our lexer for C# and Prisma: double-quoted strings with backslash escapes
// (no line break inside), // and /* */ comments; a string form the
// generators never write (C# verbatim or interpolated) is refused.
export function blankCLike(src) {
  let out = '';
  let i = 0;
  const blank = (s) => s.replace(/[^\n]/g, ' ');
  while (i < src.length) {
    if (src.startsWith('//', i)) {
      const j = src.indexOf('\n', i) < 0 ? src.length : src.indexOf('\n', i);
      out += blank(src.slice(i, j));
      i = j;
    } else if (src.startsWith('/*', i)) {
      const j = src.indexOf('*/', i + 2);
      if (j < 0) throw new Error('unterminated comment');
      out += blank(src.slice(i, j + 2));
      i = j + 2;
    } else if (src[i] === '"') {
      if (i > 0 && (src[i - 1] === '@' || src[i - 1] === '$'))
        throw new Error('verbatim or interpolated string');
      let j = i + 1;
      for (; j < src.length && src[j] !== '"'; j++) {
        if (/[\n\r\u2028\u2029\u0085]/.test(src[j]))
          throw new Error('line break in a string at ' + j);
        if (src[j] === '\\') j++;
      }
      if (j >= src.length) throw new Error('unterminated string');
      out += blank(src.slice(i, j + 1));
      i = j + 1;
    } else out += src[i++];
  }
  return out;
}

let dir;
beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'ostrel-migrations-'));
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// Writes the files into a folder of their own under safe names; returns the
// paths.
function writeAll(name, files) {
  const d = join(dir, name);
  mkdirSync(d, { recursive: true });
  return archiveNames(files.map((f) => f.name)).map((n, i) => {
    writeFileSync(join(d, n), files[i].content);
    return join(d, n);
  });
}

const CHECK = {
  php: (paths) => {
    for (const p of paths) run('php', ['-l', p]);
    return paths.map((p) => run('php', [join(checkers, 'blank.php'), p]));
  },
  python: (paths) => {
    for (const p of paths)
      run(PYTHON, ['-m', 'py_compile', p], {
        env: { ...process.env, PYTHONPYCACHEPREFIX: join(dir, 'pycache') },
      });
    return paths.map((p) => run(PYTHON, [join(checkers, 'blank.py'), p]));
  },
  ruby: (paths) => {
    for (const p of paths) run('ruby', ['-c', p]);
    return paths.map((p) => run('ruby', [join(checkers, 'blank.rb'), p]));
  },
  javascript: (paths, id) => {
    if (id !== 'prisma') {
      const d = dirname(paths[0]);
      copyFileSync(join(checkers, 'stubs.d.ts'), join(d, 'stubs.d.ts'));
      const config = {
        compilerOptions: {
          noEmit: true,
          strict: true,
          experimentalDecorators: true,
          allowJs: true,
          target: 'es2020',
          module: 'commonjs',
          types: [],
          lib: ['es2020'],
        },
        files: ['stubs.d.ts', ...paths.map((p) => relative(d, p))],
      };
      writeFileSync(join(d, 'tsconfig.json'), JSON.stringify(config));
      run('tsc', ['-p', join(d, 'tsconfig.json')]);
      return paths.map((p) => blankTypeScript(readFileSync(p, 'utf8')));
    }
    return paths.map((p) => blankCLike(readFileSync(p, 'utf8')));
  },
  csharp: (paths) => {
    run('mcs', ['--parse', ...paths]);
    return paths.map((p) => blankCLike(readFileSync(p, 'utf8')));
  },
};

describe.each([
  ['ordinary', ORDINARY_TABLES, ORDINARY],
  ['hostile', HOSTILE_TABLES, HOSTILE],
  ['ring', RING_TABLES, RING],
])('%s fixture', (fixture, tables, structures) => {
  it.each(FRAMEWORKS.map((f) => [f.id, f.language]))(
    '%s passes its checker, payloads only in strings and comments',
    (id, language) => {
      const files = generate(id, tables, structures, { now: T, revision: 'r1' });
      const paths = writeAll(`${fixture}-${id}`, files);
      const code = CHECK[language](paths, id);
      code.forEach((text, i) => {
        expect(text.length, paths[i]).toBe(readFileSync(paths[i], 'utf8').length);
        for (const p of PAYLOADS)
          expect(text.includes(p), `${p} in code of ${paths[i]}`).toBe(false);
      });
      if (fixture === 'hostile') {
        const all = files.map((f) => f.content).join('');
        expect(all).toContain('system(');
      }
    },
    60000,
  );
});

describe('the ZIP', () => {
  it('of the hostile fixture unpacks only under migrations/, one file per generated file', async () => {
    for (const f of FRAMEWORKS) {
      const files = generate(f.id, HOSTILE_TABLES, HOSTILE, { now: T, revision: 'r1' });
      const target = join(dir, 'unzip-' + f.id);
      mkdirSync(target);
      const zip = await JSZip.loadAsync(await zipFiles(files), { base64: true });
      // A naive unpacker: each entry's name joined onto the folder.
      for (const entry of Object.values(zip.files)) {
        const path = join(target, entry.name);
        if (entry.dir) mkdirSync(path, { recursive: true });
        else {
          mkdirSync(dirname(path), { recursive: true });
          writeFileSync(path, await entry.async('nodebuffer'));
        }
      }
      const written = [];
      const walk = (d) => {
        for (const n of readdirSync(d)) {
          const p = join(d, n);
          if (statSync(p).isDirectory()) walk(p);
          else written.push(relative(target, p));
        }
      };
      walk(dir);
      const mine = written.filter((p) => !p.startsWith('..'));
      expect(
        written.every((p) => resolve(target, p).startsWith(dir + sep)),
        f.id,
      ).toBe(true);
      expect(
        mine.every((p) => p.startsWith('migrations' + sep)),
        f.id,
      ).toBe(true);
      expect(mine.length, f.id).toBe(files.length);
      expect(readdirSync(target)).toEqual(['migrations']);
    }
  });
});
