// The Ruby on Rails generator: one Active Record migration per table.
import {
  toPascalCase,
  toSnakeCase,
  safeIdentifier,
  classNames,
  compactStamp,
  lengthOf,
  precisionOf,
  hasDefault,
  isNumericDefault,
  isBooleanDefault,
  numberLiteral,
  lowerType,
  partsOf,
  tablesWithStructure,
  lines,
} from './naming.js';
import { rubyString as q, rubySymbol as sym } from './escape.js';

function railsType(t) {
  const n = lengthOf(t);
  const ps = precisionOf(t);
  if (t.includes('bigint')) return ['bigint', []];
  if (t.includes('tinyint(1)') || t === 'boolean' || t === 'bool') return ['boolean', []];
  if (t.includes('smallint') || t.includes('tinyint')) return ['integer', []];
  if (t.includes('int')) return ['integer', []];
  if (t.includes('decimal') || t.includes('numeric'))
    return ['decimal', ps ? [`precision: ${ps.p}, scale: ${ps.s}`] : []];
  if (t.includes('float') || t.includes('double') || t.includes('real')) return ['float', []];
  if (t.includes('varchar') || t.includes('character varying'))
    return ['string', n !== null && Number(n) !== 255 ? [`limit: ${n}`] : []];
  if (t.includes('text')) return ['text', []];
  if (t === 'date') return ['date', []];
  if (t === 'time') return ['time', []];
  if (t.includes('datetime')) return ['datetime', []];
  if (t.includes('timestamp')) return ['timestamp', []];
  if (t.includes('blob') || t.includes('bytea')) return ['binary', []];
  if (t === 'json' || t === 'jsonb') return ['json', []];
  if (t === 'uuid') return ['uuid', []];
  return ['string', []];
}

function columnLine(col) {
  const [type, opts] = railsType(lowerType(col));
  if (!col.nullable) opts.push('null: false');
  if (hasDefault(col)) {
    const v = col.defaultValue;
    if (v === 'CURRENT_TIMESTAMP') opts.push("default: -> { 'CURRENT_TIMESTAMP' }");
    else if (isNumericDefault(v)) opts.push('default: ' + numberLiteral(v));
    else if (isBooleanDefault(v)) opts.push('default: ' + v.toLowerCase());
    else opts.push('default: ' + q(v));
  }
  if (col.comment) opts.push('comment: ' + q(col.comment));
  return `      t.${type} ${sym(col.name)}${opts.length ? ', ' + opts.join(', ') : ''}`;
}

export function rails(tables, structures, { now }) {
  const classes = classNames(tables, (t) => safeIdentifier('Create' + toPascalCase(t)));
  return tablesWithStructure(tables, structures).map(({ name, i, st }) => {
    const snake = toSnakeCase(name);
    const table = sym(snake);
    const { columns, indexes, foreignKeys } = partsOf(st);
    const key = (cols) => (cols.length === 1 ? sym(cols[0]) : '[' + cols.map(sym).join(', ') + ']');
    return {
      name: `${compactStamp(now + i * 1000)}_create_${snake}.rb`,
      content: lines([
        `class ${classes.get(name)} < ActiveRecord::Migration[7.0]`,
        '  def change',
        `    create_table ${table} do |t|`,
        ...columns
          .filter((c) => !(c.name === 'id' && c.autoIncrement && c.primaryKey))
          .map(columnLine),
        '    end',
        ...indexes.map(
          (x) =>
            `    add_index ${table}, ${key(x.columns)}, ${x.unique ? 'unique: true, ' : ''}name: ${q(x.name)}`,
        ),
        ...foreignKeys.map((fk) => {
          let s = `    add_foreign_key ${table}, ${sym(toSnakeCase(fk.referencedTable))}, column: ${sym(fk.column)}`;
          if (fk.onDelete && fk.onDelete !== 'RESTRICT')
            s += ', on_delete: ' + sym(fk.onDelete.toLowerCase());
          return s;
        }),
        '  end',
        'end',
      ]),
    };
  });
}
