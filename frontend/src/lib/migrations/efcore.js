// The Entity Framework Core generator: one entity class per table and the
// database context.
import {
  toPascalCase,
  safeIdentifier,
  classNames,
  memberNames,
  lengthOf,
  lowerType,
  partsOf,
  tablesWithStructure,
  lines,
} from './naming.js';
import { jsonString as dq } from './escape.js';
import { CSHARP_KEYWORDS } from './keywords.js';

const ident = (name) => safeIdentifier(toPascalCase(name), CSHARP_KEYWORDS);

function csType(t) {
  if (t.includes('bigint')) return 'long';
  if (t.includes('smallint')) return 'short';
  if (t.includes('tinyint(1)') || t === 'boolean' || t === 'bool') return 'bool';
  if (t.includes('tinyint')) return 'byte';
  if (t.includes('int')) return 'int';
  if (t.includes('decimal') || t.includes('numeric')) return 'decimal';
  if (t.includes('float')) return 'float';
  if (t.includes('double') || t.includes('real')) return 'double';
  if (t.includes('varchar') || t.includes('char') || t.includes('text')) return 'string';
  if (t === 'date' || t.includes('datetime') || t.includes('timestamp')) return 'DateTime';
  if (t === 'time') return 'TimeSpan';
  if (t.includes('blob') || t.includes('bytea')) return 'byte[]';
  if (t === 'uuid') return 'Guid';
  return 'string';
}

function property(col, prop, keyApart) {
  const t = lowerType(col);
  const attrs = [];
  if (col.primaryKey && !keyApart) attrs.push('[Key]');
  if (col.autoIncrement) attrs.push('[DatabaseGenerated(DatabaseGeneratedOption.Identity)]');
  if (!col.nullable && !col.primaryKey) attrs.push('[Required]');
  const n = lengthOf(t);
  if ((t.includes('varchar') || t.includes('character varying')) && n !== null)
    attrs.push(`[StringLength(${n})]`);
  if (col.name !== prop) attrs.push(`[Column(${dq(col.name)})]`);
  let type = csType(t);
  if (col.nullable && type !== 'string' && type !== 'byte[]') type += '?';
  return [...attrs.map((a) => '        ' + a), `        public ${type} ${prop} { get; set; }`, ''];
}

export function efcore(tables, structures) {
  const classes = classNames(tables, ident);
  // Keys of several columns, which data annotations cannot declare: the
  // context declares them (HasKey), one line per entity.
  const keys = [];
  const entities = tablesWithStructure(tables, structures).map(({ name, st }) => {
    const cls = classes.get(name);
    const { columns } = partsOf(st);
    // A member may not share its class's name.
    const props = memberNames(columns, ident, [cls]);
    const keyProps = props.filter((_, k) => columns[k].primaryKey);
    const keyApart = keyProps.length > 1;
    if (keyApart)
      keys.push(
        `            modelBuilder.Entity<${cls}>().HasKey(e => new { ${keyProps.map((p) => 'e.' + p).join(', ')} });`,
      );
    return {
      name: cls + '.cs',
      content: lines([
        'using System;',
        'using System.ComponentModel.DataAnnotations;',
        'using System.ComponentModel.DataAnnotations.Schema;',
        '',
        'namespace YourNamespace.Models',
        '{',
        `    [Table(${dq(name)})]`,
        `    public class ${cls}`,
        '    {',
        ...columns.flatMap((c, k) => property(c, props[k], keyApart)),
        '    }',
        '}',
      ]),
    };
  });
  const context = {
    name: 'AppDbContext.cs',
    content: lines([
      'using Microsoft.EntityFrameworkCore;',
      '',
      'namespace YourNamespace.Data',
      '{',
      '    public class AppDbContext : DbContext',
      '    {',
      '        public AppDbContext(DbContextOptions<AppDbContext> options) : base(options)',
      '        {',
      '        }',
      '',
      ...[...classes.values()].map((c) => `        public DbSet<${c}> ${c}s { get; set; }`),
      '',
      '        protected override void OnModelCreating(ModelBuilder modelBuilder)',
      '        {',
      '            base.OnModelCreating(modelBuilder);',
      ...keys,
      '            // Add any additional configuration here',
      '        }',
      '    }',
      '}',
    ]),
  };
  return [...entities, context];
}
