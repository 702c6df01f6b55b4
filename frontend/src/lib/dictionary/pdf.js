// The data dictionary as an A4 PDF (millimetres) drawn with jsPDF: a title,
// the generation time, then per table a name band, its comment and a table
// of its columns. Texts that Helvetica's character set (WinAnsi) holds are
// set in Helvetica; others in DejaVu Sans, embedded only when a text needs it.

export const MARGIN = 14;
const TOP = 20;
const TOP_NEXT_PAGE = 15;
const BOTTOM = 280;
const ROW_H = 5.5;
const WIDTHS = [0.28, 0.22, 0.1, 0.1, 0.18, 0.12];
const HEADINGS = ['Column', 'Type', 'Null', 'Key', 'Default', 'Extra'];

// WinAnsi's characters beyond Latin-1 (its 0x80–0x9F range).
const WIN_ANSI_EXTRA = new Set(
  '€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ'.split('').map((c) => c.codePointAt(0)),
);
const inWinAnsi = (cp) =>
  (cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff) || WIN_ANSI_EXTRA.has(cp);

// Control characters (a line break in a comment…) print as blanks.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;
const printable = (s) => String(s ?? '').replace(CONTROL, ' ');

// True when Helvetica cannot show the text.
export const needsUnicodeFont = (s) => {
  for (const ch of printable(s)) if (!inWinAnsi(ch.codePointAt(0))) return true;
  return false;
};

const list = (v) => (Array.isArray(v) ? v : []);

// Every text the document will hold, to tell whether the other font is needed.
export function dictionaryTexts(database, entries, generated) {
  const texts = ['Data Dictionary: ' + database, 'Generated: ' + generated];
  for (const e of entries) {
    texts.push(e.name, e.comment || '');
    for (const c of list(e.structure && e.structure.columns)) {
      texts.push(c.name, c.type, c.defaultValue || '', c.extra || '');
    }
  }
  return texts;
}

// The cells of one column row.
export const rowCells = (c, fkColumns) => [
  c.name,
  c.type,
  c.nullable ? 'YES' : 'NO',
  c.primaryKey ? 'PK' : fkColumns.has(c.name) ? 'FK' : '',
  c.defaultValue || '',
  c.autoIncrement ? 'AUTO_INC' : c.extra || '',
];

// Draws the dictionary into `doc` (a jsPDF document, A4 portrait, mm).
// `unicode` names the font family registered for texts outside WinAnsi
// ({family, has(codePoint)}), or is null when none is needed.
export function drawDictionary(doc, database, entries, generated, unicode = null) {
  const pageWidth = doc.internal.pageSize.getWidth();
  const width = pageWidth - 2 * MARGIN;
  let y = TOP;
  let style = '';
  let size = 0;

  const font = (text, bold) => {
    const uni = unicode && needsUnicodeFont(text);
    const want = (uni ? unicode.family : 'helvetica') + (bold ? ' bold' : ' normal');
    if (want !== style) {
      doc.setFont(uni ? unicode.family : 'helvetica', bold ? 'bold' : 'normal');
      style = want;
    }
    if (!uni) return printable(text);
    let out = '';
    for (const ch of printable(text)) out += unicode.has(ch.codePointAt(0)) ? ch : '?';
    return out;
  };
  const fontSize = (s) => {
    if (s !== size) {
      doc.setFontSize(s);
      size = s;
    }
  };
  const write = (text, x, yy, bold = false) => {
    const t = font(text, bold);
    if (t) doc.text(t, x, yy);
  };
  // The first line of the text that fits the width.
  const fit = (text, w, bold = false) => {
    const t = font(text, bold);
    if (!t || doc.getTextWidth(t) <= w) return t;
    return doc.splitTextToSize(t, w)[0] || '';
  };
  const reserve = (h) => {
    if (y + h > BOTTOM) {
      doc.addPage();
      y = TOP_NEXT_PAGE;
    }
  };
  const cellX = [];
  let acc = MARGIN;
  for (const p of WIDTHS) {
    cellX.push(acc);
    acc += p * width;
  }
  const cellW = WIDTHS.map((p) => p * width);

  fontSize(16);
  doc.setTextColor(0);
  write('Data Dictionary: ' + database, MARGIN, y, true);
  y += 7;
  fontSize(8);
  doc.setTextColor(120);
  write('Generated: ' + generated, MARGIN, y);
  y += 10;

  doc.setLineWidth(0.1);
  for (const e of entries) {
    reserve(20);
    doc.setFillColor(243, 244, 246);
    doc.rect(MARGIN, y, width, 7, 'F');
    fontSize(10);
    doc.setTextColor(0);
    write(fit(e.name, width - 4, true), MARGIN + 2, y + 5, true);
    y += 9;
    if (e.comment) {
      fontSize(8);
      doc.setTextColor(100);
      write(fit(e.comment, width), MARGIN, y + 2);
      doc.setTextColor(0);
      y += 5;
    }
    if (!e.structure) {
      y += 4;
      continue;
    }
    const columns = list(e.structure.columns);
    if (columns.length) {
      const fkColumns = new Set(list(e.structure.foreignKeys).map((k) => k.column));
      doc.setFillColor(229, 231, 235);
      doc.rect(MARGIN, y, width, ROW_H, 'F');
      fontSize(7.5);
      doc.setTextColor(0);
      HEADINGS.forEach((h, i) => write(h, cellX[i] + 1.5, y + 4, true));
      y += ROW_H;
      doc.setDrawColor(220);
      for (const c of columns) {
        reserve(6);
        rowCells(c, fkColumns).forEach((text, i) => {
          doc.rect(cellX[i], y, cellW[i], ROW_H, 'S');
          const shown = fit(text, cellW[i] - 2);
          if (shown) doc.text(shown, cellX[i] + 1.5, y + 4);
        });
        y += ROW_H;
      }
    }
    y += 4;
  }
  return doc;
}
