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
  uniqueNamer,
  lines,
} from './naming.js';
import { rubyString as q, rubySymbol as sym } from './escape.js';
import { migrationSteps } from './order.js';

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

// Whether Rails' own primary key (an auto-increment "id") is the table's key,
// so that create_table adds it and the column is left out.
const railsOwnKey = (columns) => {
  const key = columns.filter((c) => c.primaryKey);
  return key.length === 1 && key[0].name === 'id' && key[0].autoIncrement;
};

function railsForeignKey(table, fk) {
  let s = `    add_foreign_key ${sym(toSnakeCase(table))}, ${sym(toSnakeCase(fk.referencedTable))}, column: ${sym(fk.column)}`;
  if (fk.onDelete && fk.onDelete !== 'RESTRICT')
    s += ', on_delete: ' + sym(fk.onDelete.toLowerCase());
  return s;
}

const railsFile = (cls, body) =>
  lines([`class ${cls} < ActiveRecord::Migration[7.0]`, '  def change', ...body, '  end', 'end']);

export function rails(tables, structures, { now }) {
  const classes = classNames(tables, (t) => safeIdentifier('Create' + toPascalCase(t)));
  const nextClass = uniqueNamer(classes.values());
  const stampOf = (i) => compactStamp(now + i * 1000);
  return migrationSteps(tables, structures, { keysApart: true }).map((step) => {
    if (step.kind === 'keys') {
      // A ring's foreign keys, added once all of its tables exist.
      const stem = 'add_foreign_keys_to_' + step.tables.map(toSnakeCase).join('_');
      return {
        name: `${stampOf(step.i)}_${stem}.rb`,
        content: railsFile(
          nextClass(safeIdentifier(toPascalCase(stem))),
          step.keys.map(({ table, fk }) => railsForeignKey(table, fk)),
        ),
      };
    }
    const { name, i, st } = step;
    const snake = toSnakeCase(name);
    const table = sym(snake);
    const { columns, indexes, foreignKeys } = partsOf(st);
    const key = (cols) => (cols.length === 1 ? sym(cols[0]) : '[' + cols.map(sym).join(', ') + ']');
    // Any other key is named, its columns written among the others.
    const own = railsOwnKey(columns);
    const pk = columns.filter((c) => c.primaryKey).map((c) => c.name);
    const options = !own && pk.length ? `, primary_key: [${pk.map(sym).join(', ')}]` : '';
    return {
      name: `${stampOf(i)}_create_${snake}.rb`,
      content: railsFile(classes.get(name), [
        `    create_table ${table}${options} do |t|`,
        ...columns
          .filter((c) => !(own && c.name === 'id' && c.autoIncrement && c.primaryKey))
          .map(columnLine),
        '    end',
        ...indexes.map(
          (x) =>
            `    add_index ${table}, ${key(x.columns)}, ${x.unique ? 'unique: true, ' : ''}name: ${q(x.name)}`,
        ),
        ...foreignKeys.map((fk) => railsForeignKey(name, fk)),
      ]),
    };
  });
}
