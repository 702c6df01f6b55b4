// @vitest-environment node
import { describe, it, expect } from 'vitest';
import { readFileSync } from 'node:fs';
import { jsPDF } from 'jspdf';
import { dictionaryPdf } from './document.js';
import { needsUnicodeFont, rowCells } from './pdf.js';
import { FIXTURE } from './testdata/fixture.js';

const loadFont = (style) =>
  Promise.resolve(
    readFileSync(
      `/usr/share/fonts/truetype/dejavu/DejaVuSans${style === 'bold' ? '-Bold' : ''}.ttf`,
    ).toString('base64'),
  );

// A jsPDF whose drawing calls are recorded: texts with their page, place and
// font, and the pages begun.
function recordingPdf() {
  const texts = [];
  let page = 1;
  // jsPDF puts its methods on each document, so they are wrapped there.
  class Recording extends jsPDF {
    constructor(...a) {
      super(...a);
      const addPage = this.addPage;
      const text = this.text;
      this.addPage = (...b) => {
        page++;
        return addPage.apply(this, b);
      };
      this.text = (t, x, y, ...rest) => {
        const f = this.getFont();
        texts.push({
          t,
          x,
          y,
          page,
          font: f.fontName,
          style: f.fontStyle,
          size: this.getFontSize(),
        });
        return text.call(this, t, x, y, ...rest);
      };
    }
  }
  return { jsPDF: Recording, texts, pages: () => page };
}

const table = (name, columns, extra = {}) => ({
  name,
  comment: '',
  structure: { columns, ...extra },
  error: '',
});

describe('PDF', () => {
  it.each([
    ['users', false],
    ['Ünïcödé café €… “quoted”', false],
    ['Таблица', true],
    ['Κύριος', true],
    ['中文', true],
    ['emoji 😀', true],
  ])('%s needs the other font: %s', (s, want) => {
    expect(needsUnicodeFont(s)).toBe(want);
  });

  it.each([
    [
      { name: 'id', primaryKey: true, autoIncrement: true },
      ['id', undefined, 'NO', 'PK', '', 'AUTO_INC'],
    ],
    [
      { name: 'team_id', nullable: true, defaultValue: '0' },
      ['team_id', undefined, 'YES', 'FK', '0', ''],
    ],
    [
      { name: 'team_id', primaryKey: true, extra: 'x' },
      ['team_id', undefined, 'NO', 'PK', '', 'x'],
    ],
  ])('cells of %o', (c, want) => {
    expect(rowCells(c, new Set(['team_id']))).toEqual(want);
  });

  it('lays out the title, bands, header and rows in Helvetica; the failed table is its band only', async () => {
    const rec = recordingPdf();
    const data = await dictionaryPdf('shop', FIXTURE, 'now', {
      jsPDF: rec.jsPDF,
      loadFont: () => Promise.reject(new Error('not needed')),
    });
    expect(Buffer.from(data, 'base64').subarray(0, 5).toString()).toBe('%PDF-');
    const at = (t) => rec.texts.filter((x) => x.t === t);
    expect(at('Data Dictionary: shop')[0]).toMatchObject({ x: 14, y: 20, style: 'bold', size: 16 });
    expect(at('Generated: now')[0]).toMatchObject({ x: 14, y: 27, size: 8 });
    expect(at('users')[0]).toMatchObject({ x: 16, y: 42, style: 'bold', size: 10 });
    expect(at('People who sign in')[0]).toMatchObject({ y: 48, size: 8 });
    expect(at('Column')[0]).toMatchObject({ x: 15.5, y: 55, style: 'bold', size: 7.5 });
    expect(at('AUTO_INC')).toHaveLength(1);
    expect(at('FK')).toHaveLength(1);
    expect(at('PK')).toHaveLength(1);
    // broken: its band, then 4 down, then the band of teams.
    const broken = at('broken')[0];
    const teams = at('teams')[0];
    expect(teams.y - broken.y).toBe(13);
    expect(rec.texts.every((x) => x.font === 'helvetica')).toBe(true);
  });

  it('cuts a long type to its cell and starts a new page once a row would pass 280 mm', async () => {
    const long = 'character varying(' + '9'.repeat(200) + ')';
    const columns = Array.from({ length: 120 }, (_, i) => ({
      name: 'c' + i,
      type: i === 0 ? long : 'int',
    }));
    const rec = recordingPdf();
    await dictionaryPdf('db', [table('wide', columns)], 'now', { jsPDF: rec.jsPDF, loadFont });
    const type = rec.texts.find((x) => x.t.startsWith('character varying('));
    expect(type.t.length).toBeLessThan(long.length);
    expect(type.t.length).toBeGreaterThan(10);
    expect(rec.pages()).toBe(3);
    const rows = rec.texts.filter((x) => /^c\d+$/.test(x.t));
    expect(Math.max(...rows.map((r) => r.y - 4 + 5.5))).toBeLessThanOrEqual(280);
    const first = rows.find((r) => r.page === 2);
    expect(first.y).toBe(15 + 4);
  });

  it('sets texts outside WinAnsi in DejaVu Sans, and what DejaVu lacks as "?"', async () => {
    const rec = recordingPdf();
    const entries = [
      table('Таблица', [
        { name: 'имя', type: 'text' },
        { name: 'id', type: 'int' },
      ]),
      table('中文', []),
    ];
    await dictionaryPdf('db', entries, 'now', { jsPDF: rec.jsPDF, loadFont });
    const by = (t) => rec.texts.find((x) => x.t === t);
    expect(by('Таблица')).toMatchObject({ font: 'DejaVuSans', style: 'bold' });
    expect(by('имя')).toMatchObject({ font: 'DejaVuSans', style: 'normal' });
    expect(by('id')).toMatchObject({ font: 'helvetica' });
    expect(by('??')).toBeTruthy();
  });
});
