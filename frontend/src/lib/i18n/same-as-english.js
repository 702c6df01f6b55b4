// The texts each table keeps as in English, by key: product and service
// names, SQL keywords, data-type and file-format names, and abbreviations
// that the language's own desktop software leaves untranslated. Any other
// text equal to its English one is a text left untranslated.
const common = 'app.name export.csv export.json datatype.json ssl.title ssh.title redis.ttl';
export const SAME_AS_ENGLISH = {
  ja: `${common} welcome.db.mssqlDesc builder.ai export.excel common.ok`.split(' '),
  zh: `${common} welcome.db.mssqlDesc builder.ai export.excel`.split(' '),
  ko: `${common} welcome.db.mssqlDesc builder.ai export.excel`.split(' '),
  th: `${common} welcome.db.mssqlDesc builder.ai export.excel`.split(' '),
  ru: `${common} export.excel`.split(' '),
  vi: `${common} welcome.db.mssqlDesc builder.ai export.excel`.split(' '),
  hi: `${common} welcome.db.mssqlDesc builder.ai export.excel`.split(' '),
  mn: `${common} export.excel`.split(' '),
  lo: `${common} welcome.db.mssqlDesc builder.ai export.excel`.split(' '),
  km: `${common} welcome.db.mssqlDesc builder.ai export.excel`.split(' '),
};
