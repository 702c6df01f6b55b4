// Writes src/lib/i18n/cjk-fonts.css: the Noto Sans JP, KR and SC faces the
// page bundles, only the numbered unicode-range files of @fontsource that
// hold a character of the Japanese, Korean or Chinese table (or of the
// language's own name), so the page does not carry whole CJK fonts.
//   node scripts/cjk-fonts.mjs          rewrite the file
//   node scripts/cjk-fonts.mjs --check  exit 1 when the file is out of date
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
export const OUTPUT = join(root, 'src/lib/i18n/cjk-fonts.css');

// Each language, the family its texts are drawn with and its package.
export const CJK = [
  { code: 'ja', family: 'Noto Sans JP', pkg: 'noto-sans-jp' },
  { code: 'ko', family: 'Noto Sans KR', pkg: 'noto-sans-kr' },
  { code: 'zh', family: 'Noto Sans SC', pkg: 'noto-sans-sc' },
];

// Characters from the CJK radicals on (kana, Hangul, ideographs, CJK and
// full-width punctuation): those the Latin, Cyrillic and other bundled fonts
// do not hold.
export const needsCjkFont = (ch) => ch.codePointAt(0) >= 0x2e80;

// "U+4e00-4e05,U+3000" → [[0x4e00, 0x4e05], [0x3000, 0x3000]]
export function parseRanges(text) {
  return text.split(',').map((part) => {
    const m = /^\s*U\+([0-9a-f?]+)(?:-([0-9a-f]+))?\s*$/i.exec(part);
    if (!m) throw new Error(`unicode-range entry not understood: ${part}`);
    if (m[1].includes('?'))
      return [parseInt(m[1].replace(/\?/g, '0'), 16), parseInt(m[1].replace(/\?/g, 'f'), 16)];
    const lo = parseInt(m[1], 16);
    return [lo, m[2] ? parseInt(m[2], 16) : lo];
  });
}

export const inRanges = (ranges, cp) => ranges.some(([lo, hi]) => cp >= lo && cp <= hi);

// The numbered faces of a package's regular weight: file and ranges.
export function packageFaces(pkg) {
  const css = readFileSync(join(root, 'node_modules/@fontsource', pkg, '400.css'), 'utf8');
  const faces = [];
  for (const block of css.matchAll(/@font-face\s*\{([^}]*)\}/g)) {
    const file = /url\(\.\/files\/([^)]+\.woff2)\)/.exec(block[1]);
    const range = /unicode-range:\s*([^;]+);/.exec(block[1]);
    if (file && range) faces.push({ file: file[1], range: range[1].trim() });
  }
  return faces;
}

// The CSS text, from the tables and the language names.
export async function render() {
  const { LANGUAGES } = await import('../src/lib/i18n/languages.js');
  let out =
    '/* Written by scripts/cjk-fonts.mjs from the Japanese, Korean and Chinese\n' +
    '   tables: the Noto Sans JP, KR and SC files holding a character they use.\n' +
    '   Each loads only when a character of its range is on screen. */\n';
  for (const { code, family, pkg } of CJK) {
    const table = (await import(`../src/lib/i18n/${code}.js`)).default;
    const native = LANGUAGES.find((l) => l.code === code).native;
    const chars = new Set([...Object.values(table).join(''), ...native].filter(needsCjkFont));
    const points = [...chars].map((ch) => ch.codePointAt(0));
    const faces = packageFaces(pkg).filter((f) => {
      const ranges = parseRanges(f.range);
      return points.some((cp) => inRanges(ranges, cp));
    });
    for (const f of faces)
      out +=
        `@font-face {\n  font-family: '${family}';\n  font-style: normal;\n  font-weight: 400;\n` +
        `  font-display: swap;\n  src: url('../../../node_modules/@fontsource/${pkg}/files/${f.file}')\n` +
        `    format('woff2');\n  unicode-range: ${f.range};\n}\n`;
  }
  // In the layout scripts/format gives it, so that formatting keeps it current.
  const prettier = await import('prettier');
  const postcss = await import('prettier/plugins/postcss');
  const options = JSON.parse(readFileSync(join(root, '.prettierrc.json'), 'utf8'));
  return prettier.format(out, {
    parser: 'css',
    plugins: [postcss.default ?? postcss],
    singleQuote: options.singleQuote,
    printWidth: options.printWidth,
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const text = await render();
  if (process.argv.includes('--check')) {
    const current = readFileSync(OUTPUT, 'utf8');
    if (current !== text) {
      console.error('src/lib/i18n/cjk-fonts.css is out of date: run node scripts/cjk-fonts.mjs');
      process.exit(1);
    }
  } else writeFileSync(OUTPUT, text);
}
