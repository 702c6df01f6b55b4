// The data dictionary as Markdown: a heading, the generation time, then per
// table its columns, indexes and foreign keys as tables. `entries` holds
// {name, comment, structure, error} per table, `generated` the time text.

// A name, comment or cell as Markdown shows it, so that no text of the
// database gives the document a shape of its own: on one line (a line break
// becomes a blank), "<", ">" and "&" as entities (no HTML, no entity of the
// text's own), and each mark that Markdown reads as structure behind a
// backslash: "\\", "`", "*", "[", "]", "#", "~", "|", and "_" where it may
// open or close emphasis (not between two letters or digits, as in team_id).
const ENTITIES = { '<': '&lt;', '>': '&gt;', '&': '&amp;' };
const WORD = /[\p{L}\p{N}]/u;

export const inline = (s) => {
  const text = String(s ?? '').replace(/\r\n|\r|\n/g, ' ');
  return text.replace(/[\\`*[\]#~|_<>&]/g, (c, at) => {
    if (ENTITIES[c]) return ENTITIES[c];
    if (c === '_' && WORD.test(text[at - 1] ?? '') && WORD.test(text[at + 1] ?? '')) return c;
    return '\\' + c;
  });
};

// The same for a text that opens a line (a table's comment as a paragraph):
// also without blanks in front (four would make it code) and with a list
// item's or an underline's opening mark behind a backslash ("- x", "+ x",
// "= x", "1. x", "2) x").
export const paragraph = (s) =>
  inline(s)
    .replace(/^[ \t]+/, '')
    .replace(/^([-+=])/, '\\$1')
    .replace(/^(\d+)([.)])/, '$1\\$2');

// A table cell: escaped as any name is, its "|" kept from ending the cell.
export const cell = inline;

const row = (cells) => '| ' + cells.map(cell).join(' | ') + ' |';
const list = (v) => (Array.isArray(v) ? v : []);

export function dictionaryMarkdown(database, entries, generated) {
  const out = [];
  out.push('# Data Dictionary: ' + inline(database), '', 'Generated: ' + generated, '', '---', '');
  for (const e of entries) {
    out.push('## ' + inline(e.name), '');
    if (e.comment) out.push(paragraph(e.comment), '');
    if (!e.structure) {
      out.push('*Error loading structure: ' + inline(e.error) + '*', '');
      continue;
    }
    out.push('### Columns', '');
    out.push('| Column | Type | Nullable | Default | Key | Extra |');
    out.push('|--------|------|----------|---------|-----|-------|');
    for (const c of list(e.structure.columns)) {
      out.push(
        row([
          c.name,
          c.type,
          c.nullable ? 'YES' : 'NO',
          c.defaultValue || '-',
          c.primaryKey ? 'PK' : '',
          c.autoIncrement ? 'AUTO_INCREMENT' : c.extra || '-',
        ]),
      );
    }
    out.push('');
    const indexes = list(e.structure.indexes);
    if (indexes.length) {
      out.push(
        '### Indexes',
        '',
        '| Name | Columns | Unique | Type |',
        '|------|---------|--------|------|',
      );
      for (const ix of indexes) {
        out.push(
          row([ix.name, list(ix.columns).join(', '), ix.unique ? 'YES' : 'NO', ix.type || '-']),
        );
      }
      out.push('');
    }
    const keys = list(e.structure.foreignKeys);
    if (keys.length) {
      out.push(
        '### Foreign Keys',
        '',
        '| Name | Column | References | On Update | On Delete |',
        '|------|--------|------------|-----------|----------|',
      );
      for (const k of keys) {
        out.push(
          row([
            k.name,
            k.column,
            k.referencedTable + '.' + k.referencedColumn,
            k.onUpdate || 'RESTRICT',
            k.onDelete || 'RESTRICT',
          ]),
        );
      }
      out.push('');
    }
    out.push('---', '');
  }
  return out.map((l) => l + '\n').join('');
}
