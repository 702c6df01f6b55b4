// The diagram as an SVG file: the boxes' bounding box grown by 50 on every
// side, a background, the relation curves and per box its shadow, body,
// header, title and rows, with the full type texts.
import { HEADER, PAD, ROW, bounds, relationPath } from './geometry.js';
import { columnMark } from './model.js';

// Characters XML 1.0 cannot hold (controls other than tab, line feed and
// carriage return, lone surrogates, U+FFFE and U+FFFF) are left out, so the
// file always parses; & < > " become entities.
// eslint-disable-next-line no-control-regex
const NOT_XML =
  /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const ENTITY = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };
export const escapeXml = (s) =>
  String(s ?? '')
    .replace(NOT_XML, '')
    .replace(/[&<>"]/g, (c) => ENTITY[c]);

const FONT = 'font-family="system-ui, -apple-system, Segoe UI, sans-serif"';
const MONO = 'font-family="ui-monospace, Menlo, Consolas, monospace"';

// The SVG text and its size ({text, width, height}) for the boxes and
// relations in the colours given.
export function diagramSvg(boxes, relations, colors) {
  const b = bounds(boxes) || { minX: 0, minY: 0, maxX: 0, maxY: 0 };
  const x0 = b.minX - 50;
  const y0 = b.minY - 50;
  const width = b.maxX - b.minX + 100;
  const height = b.maxY - b.minY + 100;
  const out = [];
  out.push(
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="${x0} ${y0} ${width} ${height}">`,
  );
  out.push(
    `<rect x="${x0}" y="${y0}" width="${width}" height="${height}" fill="${colors.background}"/>`,
  );
  for (const r of relations) {
    out.push(
      `<path d="${relationPath(r.from, r.to)}" stroke="${colors.line}" stroke-width="2" fill="none"/>`,
    );
  }
  for (const box of boxes) {
    const { x, y, width: w, height: h } = box;
    out.push('<g>');
    out.push(
      `<rect x="${x + 3}" y="${y + 3}" width="${w}" height="${h}" rx="6" fill="rgba(0,0,0,0.1)"/>`,
    );
    out.push(
      `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="6" fill="${colors.box}" stroke="${colors.border}" stroke-width="1"/>`,
    );
    out.push(
      `<rect x="${x}" y="${y}" width="${w}" height="${HEADER}" rx="6" fill="${colors.header}"/>`,
    );
    out.push(
      `<line x1="${x}" y1="${y + HEADER}" x2="${x + w}" y2="${y + HEADER}" stroke="${colors.border}" stroke-width="1"/>`,
    );
    out.push(
      `<text x="${x + w / 2}" y="${y + HEADER / 2}" text-anchor="middle" dominant-baseline="central" ${FONT} font-size="12" font-weight="600" fill="${colors.text}">${escapeXml(box.name)}</text>`,
    );
    box.columns.forEach((c, i) => {
      const cy = y + HEADER + PAD + i * ROW + ROW / 2;
      const mark = columnMark(c, box.fkColumns);
      if (mark) {
        const fill = c.primaryKey ? colors.key : colors.foreignKey;
        out.push(
          `<text x="${x + 8}" y="${cy}" dominant-baseline="central" font-size="10" fill="${fill}">${mark}</text>`,
        );
      }
      out.push(
        `<text x="${x + 24}" y="${cy}" dominant-baseline="central" ${FONT} font-size="11" fill="${colors.text}">${escapeXml(c.name)}</text>`,
      );
      out.push(
        `<text x="${x + w - 8}" y="${cy}" text-anchor="end" dominant-baseline="central" ${MONO} font-size="10" fill="${colors.muted}">${escapeXml(c.type)}</text>`,
      );
    });
    out.push('</g>');
  }
  out.push('</svg>');
  return { text: out.join('\n') + '\n', width, height };
}
