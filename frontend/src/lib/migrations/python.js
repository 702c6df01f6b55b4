// The Python generators: Django (models and the initial migration) and Flask
// (SQLAlchemy models and an Alembic migration), each two files for all
// selected tables together.
import {
  toPascalCase,
  safeIdentifier,
  classNames,
  memberNames,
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
import { pythonString as q } from './escape.js';
import { creationOrder } from './order.js';
import { PYTHON_KEYWORDS } from './keywords.js';

const attrOf = (name) => safeIdentifier(name, PYTHON_KEYWORDS);
const classesOf = (tables) =>
  classNames(tables, (t) => safeIdentifier(toPascalCase(t), PYTHON_KEYWORDS));
const autoKey = (c) => c.autoIncrement && c.primaryKey;

// --- Django ----------------------------------------------------------------

function djangoClass(t) {
  const n = lengthOf(t);
  const ps = precisionOf(t);
  if (t.includes('bigint')) return ['models.BigIntegerField', []];
  if (t.includes('smallint')) return ['models.SmallIntegerField', []];
  if (t.includes('tinyint(1)') || t === 'boolean' || t === 'bool')
    return ['models.BooleanField', []];
  if (t.includes('int')) return ['models.IntegerField', []];
  if (t.includes('decimal') || t.includes('numeric'))
    return [
      'models.DecimalField',
      [ps ? `max_digits=${ps.p}, decimal_places=${ps.s}` : 'max_digits=10, decimal_places=2'],
    ];
  if (t.includes('float') || t.includes('double') || t.includes('real'))
    return ['models.FloatField', []];
  if (t.includes('varchar') || t.includes('character varying'))
    return ['models.CharField', [`max_length=${n ?? 255}`]];
  if (t.includes('text')) return ['models.TextField', []];
  if (t === 'date') return ['models.DateField', []];
  if (t === 'time') return ['models.TimeField', []];
  if (t.includes('datetime') || t.includes('timestamp')) return ['models.DateTimeField', []];
  if (t.includes('blob') || t.includes('bytea')) return ['models.BinaryField', []];
  if (t === 'json' || t === 'jsonb') return ['models.JSONField', []];
  if (t === 'uuid') return ['models.UUIDField', []];
  return ['models.CharField', ['max_length=255']];
}

// The field expression; a column whose name is no Python identifier keeps
// its name in db_column.
function djangoField(col, attr, keyApart = false) {
  const [cls, own] = djangoClass(lowerType(col));
  const opts = [];
  if (col.nullable) opts.push('null=True, blank=True');
  if (col.primaryKey && !col.autoIncrement && !keyApart) opts.push('primary_key=True');
  opts.push(...own);
  if (hasDefault(col)) {
    const v = col.defaultValue;
    if (v === 'CURRENT_TIMESTAMP') opts.push('auto_now_add=True');
    else if (isNumericDefault(v)) opts.push('default=' + numberLiteral(v));
    else if (isBooleanDefault(v))
      opts.push(v.toLowerCase() === 'true' ? 'default=True' : 'default=False');
    else opts.push('default=' + q(v));
  }
  opts.push(...dbColumn(col, attr));
  return `${cls}(${opts.join(', ')})`;
}

const dbColumn = (col, attr) => (attr !== col.name ? ['db_column=' + q(col.name)] : []);

export function django(tables, structures) {
  const list = tablesWithStructure(tables, structures);
  const classes = classesOf(tables);
  const models = ['from django.db import models', ''];
  const ops = [];
  for (const { name, st } of list) {
    const { columns } = partsOf(st);
    // A key of several columns is one CompositePrimaryKey field named pk:
    // primary_key=True on each would be refused.
    const key = columns.filter((c) => c.primaryKey);
    const keyApart = key.length > 1 && !key.some((c) => c.autoIncrement);
    const attrs = memberNames(columns, attrOf, keyApart ? ['pk'] : []);
    const keyOf = () =>
      'models.CompositePrimaryKey(' +
      attrs
        .filter((_, k) => columns[k].primaryKey)
        .map(q)
        .join(', ');
    models.push(`class ${classes.get(name)}(models.Model):`);
    if (keyApart) models.push(`    pk = ${keyOf()})`);
    columns.forEach((c, k) => {
      if (!autoKey(c)) models.push(`    ${attrs[k]} = ${djangoField(c, attrs[k], keyApart)}`);
    });
    models.push('', '    class Meta:', `        db_table = ${q(name)}`, '');

    ops.push(
      '        migrations.CreateModel(',
      `            name=${q(classes.get(name))},`,
      '            fields=[',
    );
    if (!columns.some((c) => c.primaryKey))
      ops.push(
        "                ('id', models.BigAutoField(auto_created=True, primary_key=True, serialize=False, verbose_name='ID')),",
      );
    if (keyApart)
      ops.push(
        `                ('pk', ${keyOf()}, blank=True, editable=False, primary_key=True, serialize=False)),`,
      );
    columns.forEach((c, k) => {
      const field = autoKey(c)
        ? `models.BigAutoField(${['primary_key=True', 'serialize=False', ...dbColumn(c, attrs[k])].join(', ')})`
        : djangoField(c, attrs[k], keyApart);
      ops.push(`                (${q(attrs[k])}, ${field}),`);
    });
    ops.push(
      '            ],',
      '            options={',
      `                'db_table': ${q(name)},`,
      '            },',
      '        ),',
    );
  }
  return [
    { name: 'models.py', content: lines(models) },
    {
      name: '0001_initial.py',
      content: lines([
        'from django.db import migrations, models',
        '',
        '',
        'class Migration(migrations.Migration):',
        '',
        '    initial = True',
        '',
        '    dependencies = [',
        '    ]',
        '',
        '    operations = [',
        ...ops,
        '    ]',
      ]),
    },
  ];
}

// --- Flask -----------------------------------------------------------------

function modelType(t) {
  const n = lengthOf(t);
  const ps = precisionOf(t);
  if (t.includes('bigint')) return 'BigInteger';
  if (t.includes('smallint')) return 'SmallInteger';
  if (t.includes('tinyint(1)') || t === 'boolean' || t === 'bool') return 'Boolean';
  if (t.includes('int')) return 'Integer';
  if (t.includes('decimal') || t.includes('numeric'))
    return ps ? `Numeric(${ps.p}, ${ps.s})` : 'Numeric(10, 2)';
  if (t.includes('float') || t.includes('double') || t.includes('real')) return 'Float';
  if (t.includes('varchar') || t.includes('character varying'))
    return n !== null ? `String(${n})` : 'String(255)';
  if (t.includes('text')) return 'Text';
  if (t === 'date') return 'Date';
  if (t === 'time') return 'Time';
  if (t.includes('datetime') || t.includes('timestamp')) return 'DateTime';
  if (t.includes('blob') || t.includes('bytea')) return 'LargeBinary';
  if (t === 'json' || t === 'jsonb') return 'JSON';
  return 'String(255)';
}

function migrationType(t) {
  const n = lengthOf(t);
  const ps = precisionOf(t);
  if (t.includes('bigint')) return 'sa.BigInteger()';
  if (t.includes('smallint')) return 'sa.SmallInteger()';
  if (t.includes('tinyint(1)') || t === 'boolean' || t === 'bool') return 'sa.Boolean()';
  if (t.includes('int')) return 'sa.Integer()';
  if (t.includes('decimal') || t.includes('numeric'))
    return ps ? `sa.Numeric(${ps.p}, ${ps.s})` : 'sa.Numeric(10, 2)';
  if (t.includes('float') || t.includes('double')) return 'sa.Float()';
  if (t.includes('varchar') || t.includes('character varying'))
    return n !== null ? `sa.String(${n})` : 'sa.String(255)';
  if (t.includes('text')) return 'sa.Text()';
  if (t === 'date') return 'sa.Date()';
  if (t === 'time') return 'sa.Time()';
  if (t.includes('datetime') || t.includes('timestamp')) return 'sa.DateTime()';
  if (t.includes('blob') || t.includes('bytea')) return 'sa.LargeBinary()';
  if (t === 'json' || t === 'jsonb') return 'sa.JSON()';
  return 'sa.String(255)';
}

function modelColumn(col, attr) {
  const opts = [];
  if (col.primaryKey) opts.push('primary_key=True');
  if (col.autoIncrement) opts.push('autoincrement=True');
  opts.push(col.nullable ? 'nullable=True' : 'nullable=False');
  if (hasDefault(col))
    opts.push(
      col.defaultValue === 'CURRENT_TIMESTAMP'
        ? 'server_default=sa.func.now()'
        : 'default=' + q(col.defaultValue),
    );
  // A column whose name is no identifier is named by Column's first argument.
  const named = attr !== col.name ? q(col.name) + ', ' : '';
  return `    ${attr} = Column(${named}${modelType(lowerType(col))}, ${opts.join(', ')})`;
}

// A revision identifier: 12 characters from 0–9 and a–z.
export function randomRevision() {
  const abc = '0123456789abcdefghijklmnopqrstuvwxyz';
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => abc[b % 36]).join('');
}

export function flask(tables, structures, { revision } = {}) {
  const rev = /^[0-9a-z]{1,12}$/.test(revision ?? '') ? revision : randomRevision();
  const list = tablesWithStructure(tables, structures);
  const models = [
    'from flask_sqlalchemy import SQLAlchemy',
    'from sqlalchemy import Column, Integer, BigInteger, SmallInteger, String, Text, Boolean, Float, Numeric, Date, Time, DateTime, LargeBinary, JSON, ForeignKey',
    'from sqlalchemy.orm import relationship',
    'import sqlalchemy as sa',
    '',
    'db = SQLAlchemy()',
    '',
  ];
  const classes = classesOf(tables);
  const up = [];
  for (const { name, st } of list) {
    const { columns, indexes } = partsOf(st);
    const attrs = memberNames(columns, attrOf);
    models.push(`class ${classes.get(name)}(db.Model):`, `    __tablename__ = ${q(name)}`, '');
    models.push(...columns.map((c, k) => modelColumn(c, attrs[k])), '');
    up.push(`    op.create_table(${q(name)},`);
    for (const c of columns) {
      let e = `sa.Column(${q(c.name)}, ${migrationType(lowerType(c))}`;
      if (c.primaryKey) e += ', primary_key=True';
      if (c.autoIncrement) e += ', autoincrement=True';
      if (!c.nullable) e += ', nullable=False';
      up.push(`        ${e}),`);
    }
    up.push('    )');
    for (const x of indexes) {
      const cols = '[' + x.columns.map(q).join(', ') + ']';
      up.push(
        `    op.create_index(${q(x.name)}, ${q(name)}, ${cols}${x.unique ? ', unique=True' : ''})`,
      );
    }
  }
  if (up.length === 0) up.push('    pass');
  // Dropped in the reverse of the order of creation.
  const down = creationOrder(tables, structures)
    .reverse()
    .map((t) => `    op.drop_table(${q(t)})`);
  if (down.length === 0) down.push('    pass');
  return [
    { name: 'models.py', content: lines(models) },
    {
      name: rev + '_create_tables.py',
      content: lines([
        '"""Create tables"""',
        '',
        `revision = '${rev}'`,
        'down_revision = None',
        'branch_labels = None',
        'depends_on = None',
        '',
        'from alembic import op',
        'import sqlalchemy as sa',
        '',
        '',
        'def upgrade():',
        ...up,
        '',
        '',
        'def downgrade():',
        ...down,
      ]),
    },
  ];
}
