// The JavaScript and TypeScript generators: Prisma (one schema file), TypeORM
// (one entity per table), Sequelize and Knex.js (one migration per table).
import {
  toPascalCase,
  toCamelCase,
  toSnakeCase,
  safeIdentifier,
  classNames,
  memberNames,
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
import { migrationSteps, keysByTable } from './order.js';
import { jsString as q, jsonString as dq, jsKey } from './escape.js';
import { TS_KEYWORDS, PRISMA_KEYWORDS } from './keywords.js';

// --- Prisma ----------------------------------------------------------------

function prismaType(t) {
  if (t.includes('bigint')) return 'BigInt';
  if (t.includes('tinyint(1)') || t === 'boolean' || t === 'bool') return 'Boolean';
  if (t.includes('smallint') || t.includes('tinyint')) return 'Int';
  if (t.includes('int')) return 'Int';
  if (t.includes('decimal') || t.includes('numeric')) return 'Decimal';
  if (t.includes('float') || t.includes('double') || t.includes('real')) return 'Float';
  if (t.includes('varchar') || t.includes('char') || t.includes('text')) return 'String';
  if (t === 'date' || t === 'time' || t.includes('datetime') || t.includes('timestamp'))
    return 'DateTime';
  if (t.includes('blob') || t.includes('bytea')) return 'Bytes';
  if (t === 'json' || t === 'jsonb') return 'Json';
  return 'String';
}

const prismaField = (column) => safeIdentifier(toCamelCase(column), PRISMA_KEYWORDS);
const NUMERIC_FIELDS = new Set(['Int', 'BigInt', 'Float', 'Decimal']);

function prismaFieldLine(col, field, keyApart) {
  const t = lowerType(col);
  const type = prismaType(t);
  const attrs = [];
  if (col.primaryKey && !keyApart) attrs.push('@id');
  if (col.autoIncrement) attrs.push('@default(autoincrement())');
  else if (hasDefault(col)) {
    const v = col.defaultValue;
    if (v === 'CURRENT_TIMESTAMP') attrs.push('@default(now())');
    else if (type === 'Boolean')
      attrs.push(v.toLowerCase() === 'true' || v === '1' ? '@default(true)' : '@default(false)');
    else if (NUMERIC_FIELDS.has(type) && isNumericDefault(v))
      attrs.push(`@default(${numberLiteral(v)})`);
    else attrs.push(`@default(${dq(v)})`);
  }
  if (t === 'uuid') attrs.push('@db.Uuid');
  if (field !== col.name) attrs.push(`@map(${dq(col.name)})`);
  return `  ${field} ${type}${col.nullable ? '?' : ''}${attrs.map((a) => ' ' + a).join('')}`;
}

export function prisma(tables, structures) {
  const out = [
    '// This is your Prisma schema file,',
    '// learn more about it in the Prisma documentation.',
    '',
    'generator client {',
    '  provider = "prisma-client-js"',
    '}',
    '',
    'datasource db {',
    '  provider = "postgresql" // Change to mysql, sqlite, etc.',
    '  url      = env("DATABASE_URL")',
    '}',
    '',
  ];
  const models = classNames(tables, (t) => safeIdentifier(toPascalCase(t), PRISMA_KEYWORDS));
  for (const { name, st } of tablesWithStructure(tables, structures)) {
    const { columns, indexes } = partsOf(st);
    const names = memberNames(columns, prismaField);
    const fieldOf = new Map(columns.map((c, k) => [c.name, names[k]]));
    // Block attributes name fields: the field of each column.
    const fields = (cols) => cols.map((c) => fieldOf.get(c) ?? prismaField(c)).join(', ');
    // A key of several columns is one @@id: @id on each would be refused.
    const pk = columns.filter((c) => c.primaryKey).map((c) => c.name);
    const keyApart = pk.length > 1;
    out.push(`model ${models.get(name)} {`);
    out.push(...columns.map((c, k) => prismaFieldLine(c, names[k], keyApart)));
    if (keyApart) out.push(`  @@id([${fields(pk)}])`);
    for (const x of indexes)
      if (x.unique && x.columns.length > 1) out.push(`  @@unique([${fields(x.columns)}])`);
    for (const x of indexes) if (!x.unique) out.push(`  @@index([${fields(x.columns)}])`);
    out.push(`  @@map(${dq(name)})`, '}', '');
  }
  return [{ name: 'schema.prisma', content: lines(out) }];
}

// --- TypeORM ---------------------------------------------------------------

function tsType(t) {
  if (t.includes('tinyint(1)') || t.includes('bool')) return 'boolean';
  if (['int', 'decimal', 'numeric', 'float', 'double', 'real'].some((w) => t.includes(w)))
    return 'number';
  if (t.includes('date') || t.includes('time')) return 'Date';
  if (t === 'json' || t === 'jsonb') return 'object';
  if (t.includes('blob') || t.includes('bytea')) return 'Buffer';
  return 'string';
}

function decorator(col, prop) {
  // A key column whose property is named otherwise keeps its name here.
  const named = prop !== col.name ? `name: ${q(col.name)}` : '';
  if (col.autoIncrement && col.primaryKey) {
    if (lowerType(col).includes('bigint'))
      return `@PrimaryGeneratedColumn('increment', { type: 'bigint'${named ? ', ' + named : ''} })`;
    return `@PrimaryGeneratedColumn(${named ? `'increment', { ${named} }` : ''})`;
  }
  if (col.primaryKey) return `@PrimaryColumn(${named ? `{ ${named} }` : ''})`;
  const opts = [`name: ${q(col.name)}`];
  if (col.nullable) opts.push('nullable: true');
  if (hasDefault(col))
    opts.push(
      col.defaultValue === 'CURRENT_TIMESTAMP'
        ? "default: () => 'CURRENT_TIMESTAMP'"
        : 'default: ' + dq(col.defaultValue),
    );
  return `@Column({ ${opts.join(', ')} })`;
}

export function typeorm(tables, structures) {
  const classes = classNames(tables, (t) => safeIdentifier(toPascalCase(t), TS_KEYWORDS));
  return tablesWithStructure(tables, structures).map(({ name, st }) => {
    const cls = classes.get(name);
    const body = [];
    const { columns } = partsOf(st);
    const props = memberNames(columns, (c) => safeIdentifier(toCamelCase(c), TS_KEYWORDS));
    for (const [k, col] of columns.entries()) {
      const prop = props[k];
      const type = tsType(lowerType(col));
      body.push(
        '  ' + decorator(col, prop),
        col.nullable ? `  ${prop}?: ${type} | null;` : `  ${prop}!: ${type};`,
        '',
      );
    }
    return {
      name: cls + '.entity.ts',
      content: lines([
        "import { Entity, Column, PrimaryGeneratedColumn, PrimaryColumn, Index, ManyToOne, JoinColumn } from 'typeorm';",
        '',
        `@Entity(${q(name)})`,
        `export class ${cls} {`,
        ...body,
        '}',
      ]),
    };
  });
}

// --- Sequelize -------------------------------------------------------------

function sequelizeType(t) {
  const n = lengthOf(t);
  const ps = precisionOf(t);
  if (t.includes('bigint')) return 'Sequelize.BIGINT';
  if (t.includes('smallint')) return 'Sequelize.SMALLINT';
  if (t.includes('tinyint(1)') || t === 'boolean' || t === 'bool') return 'Sequelize.BOOLEAN';
  if (t.includes('int')) return 'Sequelize.INTEGER';
  if (t.includes('decimal') || t.includes('numeric'))
    return ps ? `Sequelize.DECIMAL(${ps.p}, ${ps.s})` : 'Sequelize.DECIMAL';
  if (t.includes('float')) return 'Sequelize.FLOAT';
  if (t.includes('double') || t.includes('real')) return 'Sequelize.DOUBLE';
  if (t.includes('varchar') || t.includes('character varying'))
    return n !== null ? `Sequelize.STRING(${n})` : 'Sequelize.STRING';
  if (t.includes('text')) return 'Sequelize.TEXT';
  if (t === 'date') return 'Sequelize.DATEONLY';
  if (t === 'time') return 'Sequelize.TIME';
  if (t.includes('datetime') || t.includes('timestamp')) return 'Sequelize.DATE';
  if (t.includes('blob') || t.includes('bytea')) return 'Sequelize.BLOB';
  if (t === 'json' || t === 'jsonb') return 'Sequelize.JSON';
  if (t === 'uuid') return 'Sequelize.UUID';
  return 'Sequelize.STRING';
}

function sequelizeColumn(col) {
  const opts = ['type: ' + sequelizeType(lowerType(col))];
  if (col.primaryKey) opts.push('primaryKey: true');
  if (col.autoIncrement) opts.push('autoIncrement: true');
  if (!col.nullable) opts.push('allowNull: false');
  if (hasDefault(col)) {
    const v = col.defaultValue;
    if (v === 'CURRENT_TIMESTAMP') opts.push('defaultValue: Sequelize.NOW');
    else if (isNumericDefault(v)) opts.push('defaultValue: ' + numberLiteral(v));
    else if (isBooleanDefault(v)) opts.push('defaultValue: ' + v.toLowerCase());
    else opts.push('defaultValue: ' + q(v));
  }
  const obj = '{\n        ' + opts.join(',\n        ') + '\n      }';
  return `      ${jsKey(col.name)}: ${obj},`;
}

export function sequelize(tables, structures, { now }) {
  return tablesWithStructure(tables, structures).map(({ name, i, st }) => {
    const { columns, indexes } = partsOf(st);
    return {
      name: `${compactStamp(now + i * 1000)}-create-${toSnakeCase(name).replace(/_/g, '-')}.js`,
      content: lines([
        "'use strict';",
        '',
        '/** @type {import("sequelize-cli").Migration} */',
        'module.exports = {',
        '  async up(queryInterface, Sequelize) {',
        `    await queryInterface.createTable(${q(name)}, {`,
        ...columns.map(sequelizeColumn),
        '    });',
        ...indexes.map(
          (x) =>
            `    await queryInterface.addIndex(${q(name)}, [${x.columns.map(dq).join(',')}], { ${x.unique ? 'unique: true, ' : ''}name: ${q(x.name)} });`,
        ),
        '  },',
        '',
        '  async down(queryInterface, Sequelize) {',
        `    await queryInterface.dropTable(${q(name)});`,
        '  }',
        '};',
      ]),
    };
  });
}

// --- Knex.js ---------------------------------------------------------------

function knexBuilder(t) {
  const n = lengthOf(t);
  const ps = precisionOf(t);
  if (t.includes('bigint')) return ['bigInteger', ''];
  if (t.includes('smallint')) return ['smallint', ''];
  if (t.includes('tinyint(1)') || t === 'boolean' || t === 'bool') return ['boolean', ''];
  if (t.includes('int')) return ['integer', ''];
  if (t.includes('decimal') || t.includes('numeric'))
    return ['decimal', ps ? `, ${ps.p}, ${ps.s}` : ''];
  if (t.includes('float')) return ['float', ''];
  if (t.includes('double') || t.includes('real')) return ['double', ''];
  if (t.includes('varchar') || t.includes('character varying'))
    return ['string', n !== null ? `, ${n}` : ''];
  if (t.includes('text')) return ['text', ''];
  if (t === 'date') return ['date', ''];
  if (t === 'time') return ['time', ''];
  if (t.includes('datetime')) return ['datetime', ''];
  if (t.includes('timestamp')) return ['timestamp', ''];
  if (t.includes('blob') || t.includes('bytea')) return ['binary', ''];
  if (t === 'json' || t === 'jsonb') return ['json', ''];
  if (t === 'uuid') return ['uuid', ''];
  return ['string', ''];
}

// A key of several columns is declared once for the table (table.primary),
// as a .primary() on each column would declare a key per column.
function knexColumn(col, keyApart) {
  const t = lowerType(col);
  if (col.autoIncrement && col.primaryKey)
    return `table.${t.includes('bigint') ? 'bigIncrements' : 'increments'}(${q(col.name)}).primary();`;
  const [builder, args] = knexBuilder(t);
  let s = `table.${builder}(${q(col.name)}${args})`;
  if (col.primaryKey && !keyApart) s += '.primary()';
  s += col.nullable ? '.nullable()' : '.notNullable()';
  if (hasDefault(col)) {
    const v = col.defaultValue;
    if (v === 'CURRENT_TIMESTAMP') s += '.defaultTo(knex.fn.now())';
    else if (isNumericDefault(v)) s += `.defaultTo(${numberLiteral(v)})`;
    else if (isBooleanDefault(v)) s += `.defaultTo(${v.toLowerCase()})`;
    else s += `.defaultTo(${q(v)})`;
  }
  return s + ';';
}

function knexForeignKey(fk) {
  let s = `table.foreign(${q(fk.column)}).references(${q(fk.referencedColumn)}).inTable(${q(fk.referencedTable)})`;
  if (fk.onDelete) s += `.onDelete(${q(fk.onDelete)})`;
  if (fk.onUpdate) s += `.onUpdate(${q(fk.onUpdate)})`;
  return s + ';';
}

const knexFile = (up, down) =>
  lines([
    "import { Knex } from 'knex';",
    '',
    'export async function up(knex: Knex): Promise<void> {',
    ...up,
    '}',
    '',
    'export async function down(knex: Knex): Promise<void> {',
    ...down,
    '}',
  ]);

// A ring's foreign keys, added to its tables once all of them exist.
function knexKeys(step, now) {
  const alter = (table, body) => [
    `  await knex.schema.alterTable(${q(table)}, (table) => {`,
    ...body.map((l) => '    ' + l),
    '  });',
  ];
  const byTable = keysByTable(step);
  const ring = step.tables.map(toSnakeCase).join('_');
  return {
    name: `${compactStamp(now + step.i * 1000)}_add_foreign_keys_to_${ring}.ts`,
    content: knexFile(
      byTable.flatMap(({ table, keys }) => alter(table, keys.map(knexForeignKey))),
      byTable.flatMap(({ table, keys }) =>
        alter(
          table,
          keys.map((fk) => `table.dropForeign(${q(fk.column)});`),
        ),
      ),
    ),
  };
}

export function knex(tables, structures, { now }) {
  return migrationSteps(tables, structures, { keysApart: true }).map((step) => {
    if (step.kind === 'keys') return knexKeys(step, now);
    const { name, i, st } = step;
    const { columns, indexes, foreignKeys } = partsOf(st);
    const key = (cols) => (cols.length === 1 ? q(cols[0]) : '[' + cols.map(q).join(', ') + ']');
    const pk = columns.filter((c) => c.primaryKey);
    const keyApart = pk.length > 1 && !pk.some((c) => c.autoIncrement);
    const body = [
      ...columns.map((c) => knexColumn(c, keyApart)),
      ...(keyApart ? [`table.primary(${key(pk.map((c) => c.name))});`] : []),
      ...indexes.map((x) =>
        x.unique
          ? `table.unique(${key(x.columns)}, { indexName: ${q(x.name)} });`
          : `table.index(${key(x.columns)}, ${q(x.name)});`,
      ),
      ...foreignKeys.map(knexForeignKey),
    ].map((l) => '    ' + l);
    return {
      name: `${compactStamp(now + i * 1000)}_create_${toSnakeCase(name)}.ts`,
      content: knexFile(
        [`  return knex.schema.createTable(${q(name)}, (table) => {`, ...body, '  });'],
        [`  return knex.schema.dropTable(${q(name)});`],
      ),
    };
  });
}
