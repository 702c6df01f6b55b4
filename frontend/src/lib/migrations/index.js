// The frameworks of the migrations tab and their generators. A generator
// takes the ordered table names, a map from table name to TableStructure and
// { now, revision }, and returns the files as { name, content }.
import { laravel, symfony, codeigniter, yii } from './php.js';
import { django, flask } from './python.js';
import { rails } from './rails.js';
import { prisma, typeorm, sequelize, knex } from './javascript.js';
import { efcore } from './efcore.js';

export const FRAMEWORKS = [
  { id: 'laravel', name: 'Laravel', mark: '🔶', description: 'PHP Framework', language: 'php' },
  {
    id: 'symfony',
    name: 'Symfony',
    mark: '⚫',
    description: 'Doctrine Migrations',
    language: 'php',
  },
  {
    id: 'codeigniter',
    name: 'CodeIgniter',
    mark: '🔥',
    description: 'PHP Framework',
    language: 'php',
  },
  { id: 'yii', name: 'Yii', mark: '🟢', description: 'PHP Framework', language: 'php' },
  { id: 'django', name: 'Django', mark: '🐍', description: 'Python Framework', language: 'python' },
  { id: 'flask', name: 'Flask', mark: '🧪', description: 'SQLAlchemy/Alembic', language: 'python' },
  {
    id: 'rails',
    name: 'Ruby on Rails',
    mark: '💎',
    description: 'Active Record',
    language: 'ruby',
  },
  {
    id: 'prisma',
    name: 'Prisma',
    mark: '🔷',
    description: 'TypeScript ORM',
    language: 'javascript',
  },
  {
    id: 'typeorm',
    name: 'TypeORM',
    mark: '🔲',
    description: 'Node.js ORM',
    language: 'javascript',
  },
  {
    id: 'sequelize',
    name: 'Sequelize',
    mark: '🟦',
    description: 'Node.js ORM',
    language: 'javascript',
  },
  {
    id: 'knex',
    name: 'Knex.js',
    mark: '🔸',
    description: 'SQL Query Builder',
    language: 'javascript',
  },
  { id: 'efcore', name: 'EF Core', mark: '🟣', description: '.NET ORM', language: 'csharp' },
];

export const DEFAULT_FRAMEWORK = 'laravel';

export const GENERATORS = {
  laravel,
  symfony,
  codeigniter,
  yii,
  django,
  flask,
  rails,
  prisma,
  typeorm,
  sequelize,
  knex,
  efcore,
};

export const languageOf = (id) => (FRAMEWORKS.find((f) => f.id === id) || FRAMEWORKS[0]).language;

export function generate(framework, tables, structures, { now = Date.now(), revision } = {}) {
  const gen = GENERATORS[framework];
  if (!gen) throw new Error('unknown framework: ' + framework);
  return gen(tables, structures, { now, revision });
}
