// The data dictionary as Markdown: a heading, the generation time, then per
// table its columns, indexes and foreign keys as tables. `entries` holds
// {name, comment, structure, error} per table, `generated` the time text.

// A cell never breaks its table: "|" becomes "\|" and a line break a blank.
export const cell = (s) =>
  String(s ?? '')
    .replace(/\r\n|\r|\n/g, ' ')
    .replace(/\|/g, '\\|');

const row = (cells) => '| ' + cells.map(cell).join(' | ') + ' |';
const list = (v) => (Array.isArray(v) ? v : []);

export function dictionaryMarkdown(database, entries, generated) {
  const out = [];
  out.push('# Data Dictionary: ' + database, '', 'Generated: ' + generated, '', '---', '');
  for (const e of entries) {
    out.push('## ' + e.name, '');
    if (e.comment) out.push(e.comment, '');
    if (!e.structure) {
      out.push('*Error loading structure: ' + e.error + '*', '');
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
