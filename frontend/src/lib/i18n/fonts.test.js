// The CJK faces the page bundles: written from the tables by
// scripts/cjk-fonts.mjs, current, and holding every character of the
// Japanese, Korean and Chinese tables in that language's own face.
import { describe, it, expect } from 'vitest';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  CJK,
  OUTPUT,
  render,
  parseRanges,
  inRanges,
  needsCjkFont,
  packageFaces,
} from '../../../scripts/cjk-fonts.mjs';
import { tables, LANGUAGES } from './index.js';

const css = readFileSync(OUTPUT, 'utf8');
const faces = [...css.matchAll(/@font-face\s*\{([^}]*)\}/g)].map(([, body]) => ({
  family: /font-family:\s*'([^']+)'/.exec(body)[1],
  url: /url\('([^']+)'\)/.exec(body)[1],
  ranges: parseRanges(/unicode-range:\s*([^;]+);/.exec(body)[1]),
}));

describe('the bundled CJK faces', () => {
  it('are what the script writes from the tables today', async () => {
    expect(css).toBe(await render());
  });

  it('point at font files of the installed packages', () => {
    expect(faces.length).toBeGreaterThan(0);
    for (const f of faces) expect(existsSync(join(OUTPUT, '..', f.url)), f.url).toBe(true);
  });

  it.each(CJK)(
    '$code: every character of the table and its name is in a $family file',
    ({ code, family }) => {
      const own = faces.filter((f) => f.family === family);
      const text =
        Object.values(tables[code]).join('') + LANGUAGES.find((l) => l.code === code).native;
      const missing = [...new Set([...text].filter(needsCjkFont))].filter(
        (ch) => !own.some((f) => inRanges(f.ranges, ch.codePointAt(0))),
      );
      expect(missing).toEqual([]);
    },
  );

  it('take a small part of each package', () => {
    for (const { family, pkg } of CJK) {
      const n = faces.filter((f) => f.family === family).length;
      expect(n).toBeGreaterThan(0);
      expect(n * 3).toBeLessThan(packageFaces(pkg).length);
    }
  });
});
