// Builds the dictionary's PDF and returns its bytes as Base64. jsPDF and the
// loader of the DejaVu Sans files come as parameters: the page loads both
// only when a PDF is asked for (and the fonts only when a text needs them).
import { drawDictionary, dictionaryTexts, needsUnicodeFont } from './pdf.js';

export const UNICODE_FAMILY = 'DejaVuSans';

// loadFont(style) resolves with the Base64 text of the TTF file of the style
// ("normal" or "bold").
export async function dictionaryPdf(database, entries, generated, { jsPDF, loadFont }) {
  const doc = new jsPDF({
    unit: 'mm',
    format: 'a4',
    orientation: 'portrait',
    putOnlyUsedFonts: true,
  });
  let unicode = null;
  if (dictionaryTexts(database, entries, generated).some(needsUnicodeFont)) {
    const [normal, bold] = await Promise.all([loadFont('normal'), loadFont('bold')]);
    doc.addFileToVFS('DejaVuSans.ttf', normal);
    doc.addFont('DejaVuSans.ttf', UNICODE_FAMILY, 'normal');
    doc.addFileToVFS('DejaVuSans-Bold.ttf', bold);
    doc.addFont('DejaVuSans-Bold.ttf', UNICODE_FAMILY, 'bold');
    const maps = ['normal', 'bold'].map(
      (s) => doc.getFont(UNICODE_FAMILY, s).metadata.cmap.unicode.codeMap,
    );
    // A character only one style holds would print differently in the other: ask both.
    unicode = { family: UNICODE_FAMILY, has: (cp) => maps.every((m) => m[cp] !== undefined) };
    doc.setFont('helvetica', 'normal');
  }
  drawDictionary(doc, database, entries, generated, unicode);
  return base64(doc.output('arraybuffer'));
}

export function base64(buffer) {
  const bytes = new Uint8Array(buffer);
  let out = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    out += String.fromCharCode.apply(null, bytes.subarray(i, i + step));
  }
  return btoa(out);
}
