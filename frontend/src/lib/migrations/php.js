// The PHP generators: Laravel, Symfony (Doctrine Migrations), CodeIgniter and
// Yii, one migration file per table.
import {
  toPascalCase,
  toSnakeCase,
  safeIdentifier,
  classNames,
  compactStamp,
  utcDate,
  localTimePart,
  lengthOf,
  precisionOf,
  hasDefault,
  isNumericDefault,
  numberLiteral,
  lowerType,
  partsOf,
  uniqueNamer,
  lines,
} from './naming.js';
import { phpString as q } from './escape.js';
import { migrationSteps, keysByTable } from './order.js';

const list = (cols) => '[' + cols.map(q).join(', ') + ']';
const ruleOr = (r) => (r ? r : 'RESTRICT');
const momentOf = (now, i) => now + i * 1000;

// The primary key a file declares on its own: the key's columns when none
// of them is auto-increment (an auto-increment column's own declaration
// makes it the key), else none.
function declaredKey(columns) {
  const key = columns.filter((c) => c.primaryKey);
  return key.length && !key.some((c) => c.autoIncrement) ? key.map((c) => c.name) : [];
}

// The name part of the file of a ring's foreign keys: its tables in snake
// case, joined by "_".
const ringName = (step) => step.tables.map(toSnakeCase).join('_');

// --- Laravel ---------------------------------------------------------------

function laravelMethod(col) {
  const t = lowerType(col);
  const n = lengthOf(t);
  if (t.includes('tinyint(1)') || t === 'boolean' || t === 'bool') return ['boolean', ''];
  if (t.includes('tinyint')) return ['tinyInteger', ''];
  if (t.includes('smallint')) return ['smallInteger', ''];
  if (t.includes('mediumint')) return ['mediumInteger', ''];
  if (t.includes('bigint'))
    return [t.includes('unsigned') ? 'unsignedBigInteger' : 'bigInteger', ''];
  if (t.includes('int')) return [t.includes('unsigned') ? 'unsignedInteger' : 'integer', ''];
  if (t.includes('decimal') || t.includes('numeric')) {
    const ps = precisionOf(t);
    return ['decimal', ps ? `, ${ps.p}, ${ps.s}` : ''];
  }
  if (t.includes('double')) return ['double', ''];
  if (t.includes('float') || t.includes('real')) return ['float', ''];
  if (t.includes('varchar') || t.includes('character varying'))
    return ['string', n !== null && Number(n) !== 255 ? `, ${n}` : ''];
  if (t.includes('char')) return ['char', n !== null ? `, ${n}` : ''];
  if (t.includes('text')) {
    if (t.includes('tiny')) return ['tinyText', ''];
    if (t.includes('medium')) return ['mediumText', ''];
    if (t.includes('long')) return ['longText', ''];
    return ['text', ''];
  }
  if (t === 'date') return ['date', ''];
  if (t === 'time') return ['time', ''];
  if (t === 'datetime') return ['dateTime', ''];
  if (t.includes('timestamp')) return ['timestamp', ''];
  if (t === 'year') return ['year', ''];
  if (t.includes('blob') || t.includes('bytea') || t === 'binary') return ['binary', ''];
  if (t === 'json' || t === 'jsonb') return ['json', ''];
  if (t === 'uuid') return ['uuid', ''];
  if (t.includes('enum')) return ['enum', ', ' + list(enumValues(col.type))];
  return ['string', ''];
}

// The values of enum(...) as the column's type holds them, letter case kept.
function enumValues(type) {
  const m = /enum\s*\((.*)\)/is.exec(String(type ?? ''));
  if (!m) return [];
  return m[1].split(',').map((v) => v.trim().replace(/^'+|'+$/g, ''));
}

function laravelColumn(col) {
  const t = lowerType(col);
  if (col.autoIncrement && col.primaryKey)
    return `$table->${t.includes('bigint') ? 'id' : 'increments'}(${q(col.name)});`;
  const [method, args] = laravelMethod(col);
  let mods = '';
  if (col.nullable) mods += '->nullable()';
  const v = col.defaultValue;
  if (v && v !== 'NULL') {
    if (v === 'CURRENT_TIMESTAMP' || v === 'now()') mods += '->useCurrent()';
    else if (isNumericDefault(v)) mods += `->default(${numberLiteral(v)})`;
    else mods += `->default(${q(v)})`;
  }
  if (col.comment) mods += `->comment(${q(col.comment)})`;
  return `$table->${method}(${q(col.name)}${args})${mods};`;
}

function laravelForeignKey(fk) {
  let s = `$table->foreign(${q(fk.column)})->references(${q(fk.referencedColumn)})->on(${q(fk.referencedTable)})`;
  if (fk.onDelete && fk.onDelete !== 'RESTRICT') s += `->onDelete(${q(fk.onDelete.toLowerCase())})`;
  if (fk.onUpdate && fk.onUpdate !== 'RESTRICT') s += `->onUpdate(${q(fk.onUpdate.toLowerCase())})`;
  return s + ';';
}

const laravelFile = (body) =>
  lines([
    '<?php',
    '',
    'use Illuminate\\Database\\Migrations\\Migration;',
    'use Illuminate\\Database\\Schema\\Blueprint;',
    'use Illuminate\\Support\\Facades\\Schema;',
    '',
    'return new class extends Migration',
    '{',
    '    /**',
    '     * Run the migrations.',
    '     */',
    '    public function up(): void',
    '    {',
    ...body.up,
    '    }',
    '',
    '    /**',
    '     * Reverse the migrations.',
    '     */',
    '    public function down(): void',
    '    {',
    ...body.down,
    '    }',
    '};',
  ]);

// A ring's foreign keys, added to its tables once all of them exist.
function laravelKeys(step, now) {
  const at = momentOf(now, step.i);
  const alter = (table, each) => [
    `        Schema::table(${q(table)}, function (Blueprint $table) {`,
    ...each,
    '        });',
  ];
  const byTable = keysByTable(step);
  return {
    name: `${utcDate(at, '_')}_${localTimePart(at, step.i)}_add_foreign_keys_to_${ringName(step)}_tables.php`,
    content: laravelFile({
      up: byTable.flatMap(({ table, keys }) =>
        alter(
          table,
          keys.map((fk) => ' '.repeat(12) + laravelForeignKey(fk)),
        ),
      ),
      down: byTable.flatMap(({ table, keys }) =>
        alter(
          table,
          keys.map((fk) => ' '.repeat(12) + `$table->dropForeign(${list([fk.column])});`),
        ),
      ),
    }),
  };
}

export function laravel(tables, structures, { now }) {
  return migrationSteps(tables, structures, { keysApart: true }).map((step) => {
    if (step.kind === 'keys') return laravelKeys(step, now);
    const { name, i, st } = step;
    const at = momentOf(now, i);
    const { columns, indexes, foreignKeys } = partsOf(st);
    const key = declaredKey(columns);
    const body = [
      ...columns.map(laravelColumn),
      ...(key.length ? [`$table->primary(${list(key)});`] : []),
      ...indexes
        .filter((x) => !x.unique)
        .map((x) =>
          x.columns.length === 1
            ? `$table->index(${q(x.columns[0])});`
            : `$table->index(${list(x.columns)}, ${q(x.name)});`,
        ),
      ...foreignKeys.map(laravelForeignKey),
    ].map((l) => ' '.repeat(12) + l);
    return {
      name: `${utcDate(at, '_')}_${localTimePart(at, i)}_create_${toSnakeCase(name)}_table.php`,
      content: laravelFile({
        up: [
          `        Schema::create(${q(name)}, function (Blueprint $table) {`,
          ...body,
          '        });',
        ],
        down: [`        Schema::dropIfExists(${q(name)});`],
      }),
    };
  });
}

// --- Symfony ---------------------------------------------------------------

function doctrineType(t) {
  if (t.includes('bigint')) return 'bigint';
  if (t.includes('smallint')) return 'smallint';
  if (t.includes('tinyint(1)') || t === 'boolean' || t === 'bool') return 'boolean';
  if (t.includes('int')) return 'integer';
  if (t.includes('decimal') || t.includes('numeric')) return 'decimal';
  if (t.includes('float') || t.includes('double') || t.includes('real')) return 'float';
  if (t.includes('varchar') || t.includes('character varying')) return 'string';
  if (t.includes('text')) return 'text';
  if (t === 'date') return 'date';
  if (t === 'time') return 'time';
  if (t.includes('datetime') || t.includes('timestamp')) return 'datetime';
  if (t.includes('blob') || t.includes('bytea') || t === 'binary') return 'blob';
  if (t === 'json' || t === 'jsonb') return 'json';
  if (t === 'uuid') return 'guid';
  return 'string';
}

function symfonyColumn(col) {
  const opts = [];
  if (col.nullable) opts.push("'notnull' => false");
  if (col.autoIncrement) opts.push("'autoincrement' => true");
  if (hasDefault(col)) opts.push(`'default' => ${q(col.defaultValue)}`);
  const type = String(col.type ?? '');
  const n = lengthOf(type);
  if (n !== null && (type.includes('varchar') || type.includes('char')))
    opts.push(`'length' => ${n}`);
  const o = opts.length ? `, [${opts.join(', ')}]` : '';
  return `$table->addColumn(${q(col.name)}, '${doctrineType(lowerType(col))}'${o});`;
}

const doctrineForeignKey = (fk) =>
  `$table->addForeignKeyConstraint(${q(fk.referencedTable)}, [${q(fk.column)}], [${q(fk.referencedColumn)}], ['onDelete' => ${q(ruleOr(fk.onDelete))}, 'onUpdate' => ${q(ruleOr(fk.onUpdate))}], ${q(fk.name)});`;

const symfonyFile = (cls, description, up, down) =>
  lines([
    '<?php',
    '',
    'declare(strict_types=1);',
    '',
    'namespace DoctrineMigrations;',
    '',
    'use Doctrine\\DBAL\\Schema\\Schema;',
    'use Doctrine\\Migrations\\AbstractMigration;',
    '',
    `final class ${cls} extends AbstractMigration`,
    '{',
    '    public function getDescription(): string',
    '    {',
    `        return ${q(description)};`,
    '    }',
    '',
    '    public function up(Schema $schema): void',
    '    {',
    ...up,
    '    }',
    '',
    '    public function down(Schema $schema): void',
    '    {',
    ...down,
    '    }',
    '}',
  ]);

export function symfony(tables, structures, { now }) {
  const stamp = compactStamp(now);
  return migrationSteps(tables, structures, { keysApart: true }).map((step) => {
    const cls = 'Version' + stamp + String(step.i).padStart(2, '0');
    const pad = (l) => ' '.repeat(8) + l;
    if (step.kind === 'keys') {
      // A ring's foreign keys, added to its tables once all of them exist.
      const byTable = keysByTable(step);
      return {
        name: cls + '.php',
        content: symfonyFile(
          cls,
          'Add foreign keys of ' + step.tables.join(', '),
          byTable
            .flatMap(({ table, keys }) => [
              `$table = $schema->getTable(${q(table)});`,
              ...keys.map(doctrineForeignKey),
            ])
            .map(pad),
          byTable
            .flatMap(({ table, keys }) => [
              `$table = $schema->getTable(${q(table)});`,
              ...keys.map((fk) => `$table->removeForeignKey(${q(fk.name)});`),
            ])
            .map(pad),
        ),
      };
    }
    const { name, st } = step;
    const { columns, indexes, foreignKeys } = partsOf(st);
    const pk = columns.filter((c) => c.primaryKey).map((c) => c.name);
    const body = [
      ...columns.map(symfonyColumn),
      ...(pk.length ? [`$table->setPrimaryKey(${list(pk)});`] : []),
      ...indexes.map(
        (x) =>
          `$table->${x.unique ? 'addUniqueIndex' : 'addIndex'}(${list(x.columns)}, ${q(x.name)});`,
      ),
      ...foreignKeys.map(doctrineForeignKey),
    ].map(pad);
    return {
      name: cls + '.php',
      content: symfonyFile(
        cls,
        'Create ' + name + ' table',
        [`        $table = $schema->createTable(${q(name)});`, ...body],
        [`        $schema->dropTable(${q(name)});`],
      ),
    };
  });
}

// --- CodeIgniter -----------------------------------------------------------

function forgeType(t) {
  const n = lengthOf(t);
  const ps = precisionOf(t);
  if (t.includes('bigint')) return ['BIGINT', n ?? '20'];
  if (t.includes('smallint')) return ['SMALLINT', n ?? '6'];
  if (t.includes('tinyint')) return ['TINYINT', n ?? '4'];
  if (t.includes('int')) return ['INT', n ?? '11'];
  if (t.includes('decimal') || t.includes('numeric'))
    return ['DECIMAL', ps ? `'${ps.p},${ps.s}'` : "'10,2'"];
  if (t.includes('float')) return ['FLOAT', null];
  if (t.includes('double')) return ['DOUBLE', null];
  if (t.includes('varchar')) return ['VARCHAR', n ?? '255'];
  if (t.includes('char')) return ['CHAR', n ?? '1'];
  if (t.includes('text')) return ['TEXT', null];
  if (t === 'date') return ['DATE', null];
  if (t === 'time') return ['TIME', null];
  if (t.includes('datetime')) return ['DATETIME', null];
  if (t.includes('timestamp')) return ['TIMESTAMP', null];
  if (t.includes('blob')) return ['BLOB', null];
  if (t === 'json') return ['JSON', null];
  return ['VARCHAR', '255'];
}

function forgeField(col) {
  const [type, constraint] = forgeType(lowerType(col));
  const pad = ' '.repeat(16);
  return [
    `            ${q(col.name)} => [`,
    `${pad}'type' => '${type}',`,
    ...(constraint !== null ? [`${pad}'constraint' => ${constraint},`] : []),
    ...(col.nullable ? [`${pad}'null' => true,`] : []),
    ...(col.autoIncrement ? [`${pad}'auto_increment' => true,`] : []),
    ...(hasDefault(col) ? [`${pad}'default' => ${q(col.defaultValue)},`] : []),
    '            ],',
  ];
}

const forgeForeignKey = (fk, named = false) =>
  `$this->forge->addForeignKey(${q(fk.column)}, ${q(fk.referencedTable)}, ${q(fk.referencedColumn)}, ${q(ruleOr(fk.onUpdate))}, ${q(ruleOr(fk.onDelete))}${named ? ', ' + q(fk.name) : ''});`;

const codeigniterFile = (cls, up, down) =>
  lines([
    '<?php',
    '',
    'namespace App\\Database\\Migrations;',
    '',
    'use CodeIgniter\\Database\\Migration;',
    '',
    `class ${cls} extends Migration`,
    '{',
    '    public function up()',
    '    {',
    ...up,
    '    }',
    '',
    '    public function down()',
    '    {',
    ...down,
    '    }',
    '}',
  ]);

export function codeigniter(tables, structures, { now }) {
  const steps = migrationSteps(tables, structures, { keysApart: true });
  const classes = classNames(tables, (t) => safeIdentifier('Create' + toPascalCase(t)));
  const nextClass = uniqueNamer(classes.values());
  const pad = (l) => ' '.repeat(8) + l;
  return steps.map((step) => {
    const stamp = compactStamp(momentOf(now, step.i));
    if (step.kind === 'keys') {
      // A ring's foreign keys, added to its tables once all of them exist,
      // under their own names so that down() can drop them again.
      const stem = 'AddForeignKeysTo' + step.tables.map(toPascalCase).join('');
      const byTable = keysByTable(step);
      return {
        name: `${stamp}_${stem}.php`,
        content: codeigniterFile(
          nextClass(safeIdentifier(stem)),
          byTable
            .flatMap(({ table, keys }) => [
              ...keys.map((fk) => forgeForeignKey(fk, true)),
              `$this->forge->processIndexes(${q(table)});`,
            ])
            .map(pad),
          byTable
            .flatMap(({ table, keys }) =>
              keys.map((fk) => `$this->forge->dropForeignKey(${q(table)}, ${q(fk.name)});`),
            )
            .map(pad),
        ),
      };
    }
    const { name, st } = step;
    const { columns, indexes, foreignKeys } = partsOf(st);
    const pk = columns.filter((c) => c.primaryKey).map((c) => c.name);
    const key = (cols) => (cols.length === 1 ? q(cols[0]) : list(cols));
    // A key of several columns as a list: the forge reads one text as one
    // field's name.
    const body = [
      ...(pk.length ? [`$this->forge->addPrimaryKey(${key(pk)});`] : []),
      ...indexes.map((x) =>
        x.unique
          ? `$this->forge->addUniqueKey(${key(x.columns)}, ${q(x.name)});`
          : `$this->forge->addKey(${key(x.columns)}, false, false, ${q(x.name)});`,
      ),
      ...foreignKeys.map((fk) => forgeForeignKey(fk)),
    ].map(pad);
    return {
      name: `${stamp}_Create${toPascalCase(name)}.php`,
      content: codeigniterFile(
        classes.get(name),
        [
          '        $this->forge->addField([',
          ...columns.flatMap(forgeField),
          '        ]);',
          ...body,
          `        $this->forge->createTable(${q(name)});`,
        ],
        [`        $this->forge->dropTable(${q(name)});`],
      ),
    };
  });
}

// --- Yii -------------------------------------------------------------------

function yiiType(t) {
  const n = lengthOf(t);
  const ps = precisionOf(t);
  if (t.includes('bigint')) return '$this->bigInteger()';
  if (t.includes('smallint')) return '$this->smallInteger()';
  if (t.includes('tinyint(1)') || t === 'boolean' || t === 'bool') return '$this->boolean()';
  if (t.includes('tinyint')) return '$this->tinyInteger()';
  if (t.includes('int')) return '$this->integer()';
  if (t.includes('decimal') || t.includes('numeric'))
    return ps ? `$this->decimal(${ps.p}, ${ps.s})` : '$this->decimal()';
  if (t.includes('float')) return '$this->float()';
  if (t.includes('double')) return '$this->double()';
  if (t.includes('varchar') || t.includes('character varying'))
    return n !== null ? `$this->string(${n})` : '$this->string()';
  if (t.includes('char')) return n !== null ? `$this->char(${n})` : '$this->char()';
  if (t.includes('text')) return '$this->text()';
  if (t === 'date') return '$this->date()';
  if (t === 'time') return '$this->time()';
  if (t.includes('datetime')) return '$this->dateTime()';
  if (t.includes('timestamp')) return '$this->timestamp()';
  if (t.includes('blob') || t.includes('bytea')) return '$this->binary()';
  if (t === 'json' || t === 'jsonb') return '$this->json()';
  return '$this->string()';
}

function yiiExpression(col) {
  const t = lowerType(col);
  if (col.autoIncrement && col.primaryKey)
    return t.includes('bigint') ? '$this->bigPrimaryKey()' : '$this->primaryKey()';
  let s = yiiType(t);
  if (!col.nullable) s += '->notNull()';
  if (hasDefault(col)) {
    const v = col.defaultValue;
    if (v === 'CURRENT_TIMESTAMP') s += "->defaultExpression('CURRENT_TIMESTAMP')";
    else if (isNumericDefault(v)) s += `->defaultValue(${numberLiteral(v)})`;
    else s += `->defaultValue(${q(v)})`;
  }
  return s;
}

const yiiTable = (n) => q('{{%' + n + '}}');

const yiiForeignKey = (table, fk) =>
  `$this->addForeignKey(${q(fk.name)}, ${yiiTable(table)}, ${q(fk.column)}, ${yiiTable(fk.referencedTable)}, ${q(fk.referencedColumn)}, ${q(ruleOr(fk.onDelete))}, ${q(ruleOr(fk.onUpdate))});`;

const yiiFile = (cls, up, down) =>
  lines([
    '<?php',
    '',
    'use yii\\db\\Migration;',
    '',
    `class ${cls} extends Migration`,
    '{',
    '    public function safeUp()',
    '    {',
    ...up,
    '    }',
    '',
    '    public function safeDown()',
    '    {',
    ...down,
    '    }',
    '}',
  ]);

// A ring's foreign keys, added to its tables once all of them exist.
function yiiKeys(step, now) {
  const at = momentOf(now, step.i);
  const cls = safeIdentifier(
    `m${utcDate(at, '')}_${localTimePart(at, step.i)}_add_foreign_keys_to_${ringName(step)}_tables`,
  );
  const pad = (l) => ' '.repeat(8) + l;
  return {
    name: cls + '.php',
    content: yiiFile(
      cls,
      step.keys.map(({ table, fk }) => pad(yiiForeignKey(table, fk))),
      step.keys.map(({ table, fk }) =>
        pad(`$this->dropForeignKey(${q(fk.name)}, ${yiiTable(table)});`),
      ),
    ),
  };
}

export function yii(tables, structures, { now }) {
  return migrationSteps(tables, structures, { keysApart: true }).map((step) => {
    if (step.kind === 'keys') return yiiKeys(step, now);
    const { name, i, st } = step;
    const at = momentOf(now, i);
    const cls = safeIdentifier(
      `m${utcDate(at, '')}_${localTimePart(at, i)}_create_${toSnakeCase(name)}_table`,
    );
    const t = yiiTable;
    const { columns, indexes, foreignKeys } = partsOf(st);
    const key = declaredKey(columns);
    const body = [
      ...(key.length
        ? [`$this->addPrimaryKey(${q('pk_' + name)}, ${t(name)}, ${list(key)});`]
        : []),
      ...indexes.map(
        (x) =>
          `$this->createIndex(${q(x.name)}, ${t(name)}, ${q(x.columns.join(', '))}${x.unique ? ', true' : ''});`,
      ),
      ...foreignKeys.map((fk) => yiiForeignKey(name, fk)),
    ].map((l) => ' '.repeat(8) + l);
    return {
      name: cls + '.php',
      content: yiiFile(
        cls,
        [
          `        $this->createTable(${t(name)}, [`,
          ...columns.map((c) => `            ${q(c.name)} => ${yiiExpression(c)},`),
          '        ]);',
          ...body,
        ],
        [`        $this->dropTable(${t(name)});`],
      ),
    };
  });
}
