// The texts each table keeps as in English, by language: product and
// service names, SQL keywords, data-type and file-format names, abbreviations
// the language's own desktop software leaves as they are, and words the
// language spells as English does (German "Name", French "Type", Swedish
// "Data"). Any other text equal to its English one is a text left
// untranslated.
const lists = {
  th: 'app.name welcome.db.mssqlDesc ssl.title ssh.title builder.ai export.csv export.json export.excel datatype.json redis.ttl',
  ja: 'app.name welcome.db.mssqlDesc ssl.title ssh.title builder.ai export.csv export.json export.excel common.ok datatype.json redis.ttl',
  ko: 'app.name welcome.db.mssqlDesc ssl.title ssh.title builder.ai export.csv export.json export.excel datatype.json redis.ttl',
  vi: 'app.name welcome.db.mssqlDesc ssl.title ssh.title builder.ai export.csv export.json export.excel datatype.json redis.ttl',
  zh: 'app.name welcome.db.mssqlDesc ssl.title ssh.title builder.ai export.csv export.json export.excel datatype.json redis.ttl',
  es: 'app.name welcome.db.mssqlDesc form.host form.color ssl.title ssh.title structure.extra builder.pk export.csv export.json export.excel settings.general settings.editor common.error common.no datatype.decimal datatype.json status.host dataview.pk struct.extra struct.no redis.ttl',
  fr: 'app.name welcome.db.mssqlDesc form.port form.type ssl.title ssh.title tree.tables structure.title structure.type data.page builder.pk export.csv export.json export.excel settings.version sync.structure common.ok datatype.date datatype.json status.version misc.page dataview.pk schema.routines struct.type mongo.documents mongo.collection redis.ttl',
  de: 'app.name welcome.db.mssqlDesc form.host form.port form.name form.optional ssl.title ssh.title structure.name builder.pk export.csv export.json export.excel settings.editor settings.version common.ok datatype.text datatype.json status.host status.version misc.in dataview.pk schema.title struct.name mongo.filterPlaceholder mongo.collection redis.ttl',
  pt: 'app.name welcome.db.mssqlDesc form.host form.driver ssl.title ssh.title tree.views structure.extra builder.pk export.csv export.json export.excel settings.editor sync.status common.ok datatype.decimal datatype.json status.host dataview.pk schema.views struct.extra redis.ttl',
  ru: 'app.name ssl.title ssh.title export.csv export.json export.excel datatype.json redis.ttl',
  pl: 'app.name welcome.db.mssqlDesc welcome.feat.importTitle form.host form.port ssl.title ssh.title builder.pk builder.ai export.csv export.json export.excel export.format settings.aiModel common.ok datatype.json status.host dataview.pk redis.ttl',
  nl: 'app.name welcome.db.mssqlDesc form.host form.database form.databaseNumber ssl.title ssh.title tree.databases tree.procedures structure.triggers builder.triggers builder.pk builder.ai export.csv export.json export.excel settings.editor sync.status common.ok datatype.json status.host misc.in dataview.pk schema.title schema.routines struct.triggers redis.ttl',
  sv: 'app.name welcome.db.mssqlDesc welcome.feat.exportTitle welcome.feat.importTitle form.port ssl.title ssh.title data.title builder.pk builder.ai export.csv export.json export.excel settings.version sync.data common.ok datatype.text datatype.json status.version dataview.pk schema.title mongo.filterPlaceholder redis.ttl',
  no: 'app.name welcome.db.mssqlDesc welcome.feat.importTitle form.port form.database form.driver form.databaseNumber form.type ssl.title ssh.title data.title builder.pk export.csv export.json export.excel sync.data common.ok datatype.json dataview.pk mongo.filterPlaceholder redis.ttl',
  fi: 'app.name welcome.db.mssqlDesc ssl.title ssh.title builder.pk export.csv export.json export.excel common.ok datatype.json dataview.pk redis.ttl',
  id: 'app.name welcome.db.mssqlDesc form.host form.port form.database form.driver form.databaseNumber ssl.title ssh.title data.title builder.pk builder.ai export.csv export.json export.excel export.format settings.editor sync.data sync.status common.ok datatype.string datatype.boolean datatype.json status.host dataview.pk redis.ttl',
  ms: 'app.name welcome.db.mssqlDesc welcome.feat.importTitle form.port ssl.title ssh.title tree.import data.title builder.pk builder.ai import.step_import export.csv export.json export.excel sync.data sync.status common.import common.ok context.importSql context.importJSON datatype.boolean datatype.json dataview.importData dataview.pk redis.ttl',
  hi: 'app.name welcome.db.mssqlDesc ssl.title ssh.title builder.ai export.csv export.json export.excel datatype.json redis.ttl',
  lo: 'app.name welcome.db.mssqlDesc ssl.title ssh.title builder.ai export.csv export.json export.excel datatype.json redis.ttl',
  mn: 'app.name ssl.title ssh.title export.csv export.json export.excel datatype.json redis.ttl',
  km: 'app.name welcome.db.mssqlDesc ssl.title ssh.title builder.ai export.csv export.json export.excel datatype.json redis.ttl',
};

export const SAME_AS_ENGLISH = Object.fromEntries(
  Object.entries(lists).map(([code, keys]) => [code, keys.split(' ')]),
);
