// Every generator on the ordinary fixture, byte for byte against the files
// under golden/ (rewritten with UPDATE_GOLDEN=1), and the cases each
// framework's own rules single out.
import { describe, it, expect } from 'vitest';
import { readFileSync, writeFileSync, mkdirSync, readdirSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { FRAMEWORKS, generate } from './index.js';
import { ORDINARY, ORDINARY_TABLES, RING, RING_TABLES } from './fixtures.js';

process.env.TZ = 'Europe/Berlin';
const T = Date.parse('2026-03-01T13:05:10.123Z');
const here = dirname(fileURLToPath(import.meta.url));
const col = (name, type, more = {}) => ({
  name,
  type,
  nullable: false,
  primaryKey: false,
  autoIncrement: false,
  ...more,
});
const one = (framework, columns, more = {}) =>
  generate(
    framework,
    ['t'],
    { t: { columns, indexes: [], foreignKeys: [], ...more } },
    { now: T, revision: 'abc123' },
  );
const text = (files) => files.map((f) => f.content).join('');

describe('golden files', () => {
  it.each(FRAMEWORKS.map((f) => f.id))('%s', (id) => {
    const files = generate(id, ORDINARY_TABLES, ORDINARY, { now: T, revision: '1a2b3c4d5e6f' });
    const dir = join(here, 'golden', id);
    if (process.env.UPDATE_GOLDEN) {
      mkdirSync(dir, { recursive: true });
      for (const f of files) writeFileSync(join(dir, f.name), f.content);
    }
    expect(existsSync(dir)).toBe(true);
    expect(files.map((f) => f.name).sort()).toEqual(readdirSync(dir).sort());
    for (const f of files) expect(f.content).toBe(readFileSync(join(dir, f.name), 'utf8'));
  });
});

describe('framework rules', () => {
  it('Laravel and Yii: a second table on second 59 gets the seconds part 60', () => {
    const at = Date.parse('2026-03-01T13:05:58Z');
    const st = { columns: [col('id', 'int')], indexes: [], foreignKeys: [] };
    const names = (id) =>
      generate(id, ['a', 'b'], { a: st, b: st }, { now: at }).map((f) => f.name);
    expect(names('laravel')[1]).toBe('2026_03_01_140560_create_b_table.php');
    expect(names('yii')[1]).toBe('m20260301_140560_create_b_table.php');
  });

  it.each([
    [
      'laravel',
      [col('id', 'bigint unsigned', { primaryKey: true, autoIncrement: true })],
      "$table->id('id');",
    ],
    ['laravel', [col('s', 'varchar(255)')], "$table->string('s');"],
    [
      'laravel',
      [col('s', 'varchar(100)', { defaultValue: "O'Reilly" })],
      "$table->string('s', 100)->default('O\\'Reilly');",
    ],
    ['laravel', [col('s', "enum('Active','Closed')")], "$table->enum('s', ['Active', 'Closed']);"],
    [
      'laravel',
      [col('g', 'xml'), col('v', 'varchar(foo)')],
      "$table->string('g');\n            $table->string('v');",
    ],
    [
      'knex',
      [col('g', 'xml'), col('v', 'varchar(foo)')],
      "table.string('g').notNullable();\n    table.string('v').notNullable();",
    ],
    [
      'codeigniter',
      [col('c', 'character varying(40)')],
      "'type' => 'CHAR',\n                'constraint' => 40,",
    ],
    [
      'django',
      [col('b', 'boolean', { defaultValue: 'TRUE' })],
      'models.BooleanField(default=True)',
    ],
    [
      'django',
      [col('b', 'boolean', { defaultValue: 'false' })],
      'models.BooleanField(default=False)',
    ],
    ['django', [col('n', 'int', { defaultValue: '5' })], 'models.IntegerField(default=5)'],
    [
      'django',
      [col('user_id', 'int', { primaryKey: true, autoIncrement: true })],
      "('user_id', models.BigAutoField(primary_key=True, serialize=False)),",
    ],
    [
      'rails',
      [col('b', 'tinyint(1)'), col('n', 'tinyint(4)'), col('s', 'varchar(255)')],
      '      t.boolean :b, null: false\n      t.integer :n, null: false\n      t.string :s, null: false\n',
    ],
    [
      'rails',
      [col('order_id', 'int', { primaryKey: true, autoIncrement: true })],
      't.integer :order_id, null: false',
    ],
    [
      'prisma',
      [col('user_id', 'int'), col('id', 'int', { primaryKey: true })],
      '  userId Int @map("user_id")\n  id Int @id\n',
    ],
    [
      'prisma',
      [col('b', 'tinyint(1)', { defaultValue: '1' }), col('n', 'tinyint(4)')],
      '  b Boolean @default(true)\n  n Int\n',
    ],
    [
      'typeorm',
      [col('b', 'tinyint(1)'), col('n', 'tinyint(4)')],
      "  b!: boolean;\n\n  @Column({ name: 'n' })\n  n!: number;",
    ],
    [
      'typeorm',
      [col('full_name', 'varchar(50)', { nullable: true })],
      "  @Column({ name: 'full_name', nullable: true })\n  fullName?: string | null;",
    ],
    [
      'efcore',
      [col('n', 'int', { nullable: true }), col('txt', 'text', { nullable: true })],
      'public int? N { get; set; }\n\n        [Column("txt")]\n        public string Txt { get; set; }',
    ],
    [
      'efcore',
      [col('created_at', 'datetime')],
      '        [Column("created_at")]\n        public DateTime CreatedAt { get; set; }',
    ],
  ])('%s writes %j', (id, columns, want) => {
    expect(text(one(id, columns))).toContain(want);
  });

  it('Prisma: one-column unique indexes are dropped, two-column ones are @@unique', () => {
    const out = text(
      one('prisma', [col('a', 'int'), col('b', 'int')], {
        indexes: [
          { name: 'u1', columns: ['a'], unique: true },
          { name: 'u2', columns: ['a', 'b'], unique: true },
        ],
      }),
    );
    expect(out).toContain('  @@unique([a, b])\n');
    expect(out).not.toContain('@@unique([a])');
  });

  it.each([
    ['rails', 'CASCADE', ', on_delete: :cascade'],
    ['knex', 'RESTRICT', ".onDelete('RESTRICT')"],
  ])('%s writes the delete rule %s', (id, rule, want) => {
    const fk = {
      name: 'f',
      column: 'a',
      referencedTable: 'o',
      referencedColumn: 'id',
      onDelete: rule,
    };
    expect(text(one(id, [col('a', 'int')], { foreignKeys: [fk] }))).toContain(want);
  });

  it('Flask drops the tables in reverse selection order, also those without a structure', () => {
    const st = { columns: [col('id', 'int')], indexes: [], foreignKeys: [] };
    const [, migration] = generate(
      'flask',
      ['a', 'b', 'c'],
      { a: st, c: st },
      { now: T, revision: 'r1' },
    );
    expect(migration.content).toMatch(
      /op\.drop_table\('c'\)\n {4}op\.drop_table\('b'\)\n {4}op\.drop_table\('a'\)\n$/,
    );
    expect(migration.name).toBe('r1_create_tables.py');
  });

  it('Flask makes a revision of 12 characters from 0-9 and a-z', () => {
    const [, migration] = generate('flask', ['a'], {}, { now: T });
    expect(migration.name).toMatch(/^[0-9a-z]{12}_create_tables\.py$/);
  });

  it('Sequelize names its file after the table in hyphens', () => {
    expect(one('sequelize', [col('a', 'int')]).map((f) => f.name)).toEqual([
      '20260301130510-create-t.js',
    ]);
    const files = generate(
      'sequelize',
      ['order_items'],
      { order_items: { columns: [] } },
      { now: T },
    );
    expect(files[0].name).toMatch(/-create-order-items\.js$/);
  });

  it('a table without a structure gives no file, except its DbSet in EF Core', () => {
    for (const f of FRAMEWORKS) {
      const files = generate(f.id, ['missing'], {}, { now: T, revision: 'r' });
      const expected = { django: 2, flask: 2, prisma: 1, efcore: 1 }[f.id] ?? 0;
      expect(files.length, f.id).toBe(expected);
    }
    expect(generate('efcore', ['missing'], {})[0].content).toContain('DbSet<Missing> Missings');
  });
});

describe('creation order and keys', () => {
  // How each framework's files create a table and name a foreign key's
  // table, and the order in which the framework runs its files.
  const READ = {
    laravel: [/Schema::create\('([^']+)'/g, /->on\('([^']+)'\)/g],
    symfony: [/createTable\('([^']+)'/g, /addForeignKeyConstraint\('([^']+)'/g],
    codeigniter: [/createTable\('([^']+)'/g, /addForeignKey\('[^']*', '([^']+)'/g],
    yii: [
      /createTable\('\{\{%([^}]+)\}\}'/g,
      /addForeignKey\('[^']*', '[^']*', '[^']*', '\{\{%([^}]+)\}\}'/g,
    ],
    rails: [/create_table :(\w+)/g, /add_foreign_key :\w+, :(\w+)/g],
    knex: [/createTable\('([^']+)'/g, /inTable\('([^']+)'\)/g],
  };
  const all = (re, text) => [...text.matchAll(re)].map((m) => m[1]);

  it.each(Object.keys(READ))(
    "%s creates each table after those it references, a ring's keys after its tables",
    (id) => {
      const files = generate(id, RING_TABLES, RING, { now: T, revision: 'r1' });
      // The framework runs the files in the order of their names.
      expect(files.map((f) => f.name)).toEqual(files.map((f) => f.name).sort());
      const [creates, references] = READ[id];
      const created = [];
      const keyFiles = [];
      files.forEach((f, k) => {
        const made = all(creates, f.content);
        for (const target of all(references, f.content))
          expect(created.includes(target) || made.includes(target), `${target} in ${f.name}`).toBe(
            true,
          );
        if (!made.length) keyFiles.push(k);
        created.push(...made);
      });
      expect(created).toEqual(['employees', 'departments', 'invoices', 'codes', 'invoice_lines']);
      // One file of keys, right after the ring's two tables, holding the
      // ring's two keys and nothing else.
      expect(keyFiles).toEqual([2]);
      expect(all(references, files[2].content).sort()).toEqual(['departments', 'employees']);
      // Every foreign key is written once.
      expect(files.flatMap((f) => all(references, f.content))).toHaveLength(6);
    },
  );

  it("numbers the files in the new order, the ring's keys included", () => {
    const names = (id) => generate(id, RING_TABLES, RING, { now: T }).map((f) => f.name);
    expect(names('laravel')).toEqual([
      '2026_03_01_140510_create_employees_table.php',
      '2026_03_01_140512_create_departments_table.php',
      '2026_03_01_140514_add_foreign_keys_to_employees_departments_tables.php',
      '2026_03_01_140516_create_invoices_table.php',
      '2026_03_01_140518_create_codes_table.php',
      '2026_03_01_140520_create_invoice_lines_table.php',
    ]);
    expect(names('symfony').map((n) => n.slice(-6, -4))).toEqual([
      '00',
      '01',
      '02',
      '03',
      '04',
      '05',
    ]);
    expect(names('rails')).toEqual([
      '20260301130510_create_employees.rb',
      '20260301130511_create_departments.rb',
      '20260301130512_add_foreign_keys_to_employees_departments.rb',
      '20260301130513_create_invoices.rb',
      '20260301130514_create_codes.rb',
      '20260301130515_create_invoice_lines.rb',
    ]);
    // Sequelize writes no foreign keys: the tables alone, in the new order.
    expect(names('sequelize')).toEqual([
      '20260301130510-create-employees.js',
      '20260301130511-create-departments.js',
      '20260301130512-create-invoices.js',
      '20260301130513-create-codes.js',
      '20260301130514-create-invoice-lines.js',
    ]);
  });

  it("drops the ring's keys before its tables when rolled back", () => {
    const [, , keys] = generate('laravel', RING_TABLES, RING, { now: T });
    expect(keys.content).toContain(
      "        Schema::table('employees', function (Blueprint $table) {\n" +
        "            $table->foreign('dept_id')->references('id')->on('departments')->onDelete('set null');\n" +
        '        });\n',
    );
    expect(keys.content).toContain("            $table->dropForeign(['dept_id']);\n");
    const yii = generate('yii', RING_TABLES, RING, { now: T })[2].content;
    expect(yii).toContain("$this->dropForeignKey('fk_department_manager', '{{%departments}}');");
    const knex = generate('knex', RING_TABLES, RING, { now: T })[2].content;
    expect(knex).toContain("    table.dropForeign('manager_id');\n");
  });

  it.each([
    ['django', '0001_initial.py', /name='(\w+)'/g],
    ['flask', 'r1_create_tables.py', /op\.create_table\('(\w+)'/g],
  ])('%s creates the models in the new order', (id, file, re) => {
    const f = generate(id, RING_TABLES, RING, { now: T, revision: 'r1' }).find(
      (x) => x.name === file,
    );
    expect(all(re, f.content).map((n) => n.toLowerCase().replace(/_/g, ''))).toEqual([
      'employees',
      'departments',
      'invoices',
      'codes',
      'invoicelines',
    ]);
  });

  it('Flask drops the tables in the reverse of the new order', () => {
    const [, migration] = generate('flask', RING_TABLES, RING, { now: T, revision: 'r1' });
    expect(all(/op\.drop_table\('(\w+)'\)/g, migration.content)).toEqual([
      'invoice_lines',
      'codes',
      'invoices',
      'departments',
      'employees',
    ]);
  });
});

describe('primary keys', () => {
  const codes = [col('code', 'varchar(10)', { primaryKey: true }), col('label', 'text')];
  const pair = [
    col('a', 'int', { primaryKey: true }),
    col('b', 'varchar(40)', { primaryKey: true }),
  ];
  it.each([
    ['laravel', codes, "            $table->primary(['code']);\n"],
    ['laravel', pair, "            $table->primary(['a', 'b']);\n"],
    ['yii', codes, "        $this->addPrimaryKey('pk_t', '{{%t}}', ['code']);\n"],
    ['codeigniter', codes, "$this->forge->addPrimaryKey('code');"],
    ['codeigniter', pair, "$this->forge->addPrimaryKey(['a', 'b']);"],
    [
      'rails',
      codes,
      'create_table :t, primary_key: [:code] do |t|\n      t.string :code, limit: 10, null: false\n',
    ],
    ['rails', pair, 'create_table :t, primary_key: [:a, :b] do |t|'],
    ['knex', codes, "table.string('code', 10).primary().notNullable();"],
    [
      'knex',
      pair,
      "    table.integer('a').notNullable();\n    table.string('b', 40).notNullable();\n    table.primary(['a', 'b']);\n",
    ],
    ['prisma', pair, '  a Int\n  b String\n  @@id([a, b])\n'],
    ['efcore', pair, 'modelBuilder.Entity<T>().HasKey(e => new { e.A, e.B });'],
    [
      'django',
      pair,
      "    pk = models.CompositePrimaryKey('a', 'b')\n    a = models.IntegerField()\n",
    ],
  ])('%s keeps the key %#', (id, columns, want) => {
    expect(text(one(id, columns))).toContain(want);
  });

  it.each([
    // An auto-increment key declares itself; nothing is added.
    ['laravel', '->primary('],
    ['yii', 'addPrimaryKey'],
    ['rails', 'primary_key:'],
  ])('%s adds no key line for an auto-increment key', (id, absent) => {
    expect(
      text(one(id, [col('id', 'int', { primaryKey: true, autoIncrement: true })])),
    ).not.toContain(absent);
  });

  it('EF Core marks a key of several columns in the context, not with [Key]', () => {
    const files = one('efcore', pair);
    expect(files[0].content).not.toContain('[Key]');
    expect(text(one('efcore', codes))).toContain('        [Key]\n        [StringLength(10)]');
  });
});
