// driver::Dialect — how one kind of SQL server spells names, values and the
// few statements that are built outside its driver.
//
// Every SQL driver speaks one dialect, and every layer above the drivers (the
// application, the query executor, the ALTER generator) asks that dialect
// instead of testing the driver's type: identifier quoting, text literals,
// "schema.table" addressing, placeholders, the row limit of a query, the
// database selection, the trigger list, the foreign-key switch, the
// transaction start, the table removal statements, how rows are written as
// literals, the forms an ALTER script uses and the row edits.
//
// A dialect builds text only: it runs nothing and keeps no state, so one
// object serves every connection and thread at once. This class holds the
// standard's forms (double-quoted names, "?" placeholders, " LIMIT n", the
// standard's lexing); each server's dialect derives from it in its driver's folder
// (src/driver/<kind>/dialect.cpp, handed out by <kind>::Sql()), is given to
// SqlDriver (sql_driver.h) by its driver, and is registered with the type's
// factory (registry.h), through which a dialect is found by type.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "driver/records.h"
#include "sqlscript/lexer.h"

namespace ostrel::driver {

// A table (or another object) as its schema and its own name.
struct TableName {
  std::string schema;  // empty: the connection's default schema
  std::string name;
};

// The failure of a name that holds a NUL byte, which no server's names hold
// and every quoting would lose.
inline constexpr const char* kNulInName = "invalid name: it contains a NUL character";
// Throws Error(kNulInName) when name holds a NUL byte. Every quoted name
// passes here (Dialect::QuoteIdent), and so does every table name resolved
// against the catalogue (ResolveTable).
void CheckName(std::string_view name);
// The failure of an Oracle name or password holding a double quote, which no
// quoted identifier of Oracle's can hold (it has no escape for one).
inline constexpr const char* kOracleQuoteInName =
    "Oracle names and passwords cannot contain a double quote";

// A statement and the values bound to its placeholders, in order.
struct BoundStatement {
  std::string sql;
  std::vector<Json> args;
};

// How a row edit compares one key column with its bound value: given the
// column's name, its quoted name and the value's placeholder, the condition.
// Empty: "quoted = placeholder".
using KeyMatch = std::function<std::string(const std::string& name, const std::string& quoted,
                                           const std::string& placeholder)>;

// How a query is sent under a row limit.
struct LimitedStatement {
  std::string text;  // the statement to run
  int64_t row_limit =
      0;  // > 0: the driver stops after so many rows (the limit travels with the call)
};

class Dialect {
 public:
  virtual ~Dialect() = default;

  // ---- names

  // name as one quoted identifier: the dialect's quote characters around it
  // (the standard's double quotes unless the dialect has its own), the
  // closing one doubled inside. A name holding NUL is refused (CheckName).
  virtual std::string QuoteIdent(std::string_view name) const;
  // The names, each as QuoteIdent writes it, joined by ", ".
  std::string QuoteNames(const std::vector<std::string>& names) const;
  // The schema and name of table. Dialects with schemas (PostgreSQL, SQL
  // Server, Oracle) split "schema.table" at the first "."; a bare name gets
  // the default schema (empty, or on Oracle the browsed database). The others
  // keep the whole text as the name, dots included. A name with more than
  // one "." has several readings (TableSplits): what acts on a table resolves
  // it against the catalogue first (ResolveTable, Driver::ResolveTable).
  TableName SplitTable(const std::string& database, const std::string& table) const;
  // Every reading of table as schema and name, the split at the first "."
  // first: one per "." in a dialect with schemas, the one of SplitTable
  // otherwise or for a name without ".".
  std::vector<TableName> TableSplits(const std::string& database, const std::string& table) const;
  // A query that returns a row when the table (or view) exists, the one
  // ResolveTable asks: information_schema.tables by schema and name, the
  // system catalogues where the dialect has its own.
  virtual std::string TableExistsSQL(const TableName& table) const;
  // A name quoted inside its schema: "schema"."name", or "name" alone.
  std::string Qualify(const TableName& name) const;
  // The table as a statement that runs in database names it: MySQL
  // `database`.`table` (`table` when database is empty), the schema dialects
  // by its schema, SQLite the bare name.
  virtual std::string QualifiedTable(const std::string& database, const TableName& table) const;
  // The same of table read by SplitTable.
  std::string QualifiedTable(const std::string& database, const std::string& table) const;
  // The table as an ALTER script names it, whichever database the script runs
  // in; QualifiedTable, except SQL Server's [database].dbo.[table].
  virtual std::string AlterTableName(const std::string& database, const std::string& table) const;

  // ---- values

  // text as one text value on one line: a quoted literal, or where the
  // dialect's literals cannot hold a character (line breaks, NUL) an
  // expression of literals joined by the dialect's own functions. It reads
  // back as exactly text under the server's default settings; a driver that
  // sends a value on a session of its own uses the client library's escaping
  // for that session instead (mysql_real_escape_string, PQescapeLiteral),
  // which follows that session's modes.
  virtual std::string Literal(std::string_view text) const = 0;
  // The placeholder of the n-th bound value (n from 1): "?" for MySQL, SQLite
  // and SQL Server, "$n" for PostgreSQL, ":n" for Oracle.
  virtual std::string Placeholder(int n) const;
  // "INSERT INTO <table> (<columns>) VALUES (<placeholders>)": one row of
  // bound values into the table as QualifiedTable names it.
  std::string PreparedInsert(const std::string& database, const TableName& table,
                             const std::vector<std::string>& columns) const;

  // ---- reading SQL text

  // How the dialect's SQL text reads, for sqlscript's lexer, its splitter and
  // its row test (ReadRowStatement): quotes, names, comments, dollar quotes,
  // trigger bodies and PL/SQL units, the lines a file's client reads
  // (DELIMITER, GO, psql's \restrict), and the words that begin a statement
  // returning rows. The one place these rules are written for the dialect.
  // The object lives as long as the program.
  virtual const sqlscript::Rules& LexRules() const;

  // ---- statements run by the layers above the drivers

  // The statement to run for text under a row limit. With limit > 0, a plain
  // query (SELECT, or WITH whose main statement is a SELECT, read by
  // sqlscript::ReadRowStatement under LexRules) that does not limit its rows
  // yet (no LIMIT, TOP or FETCH outside quotes and comments) gets the
  // dialect's limit: " LIMIT n" after the text without its final ";" on
  // MySQL, PostgreSQL and SQLite; a row limit that travels with the call on
  // SQL Server and Oracle. Any other text (also one with a quote or comment
  // it never closes), or limit <= 0, is left as it is.
  LimitedStatement ApplyRowLimit(const std::string& text, int64_t limit) const;
  // The statement that selects database for the statements after it on one
  // session ("USE `db`" on MySQL); "" where the driver reaches each database
  // otherwise (a session per database).
  virtual std::string UseDatabaseSQL(const std::string& database) const;
  // The query of the triggers of database, with the columns trigger_name,
  // event_object_table, event_manipulation, action_timing and
  // action_statement (any case); "" when the program lists no triggers for
  // the dialect.
  virtual std::string TriggersSQL(const std::string& database) const;
  // The session setting that turns foreign-key checks on or off; "" when the
  // dialect has none (a cascading drop then needs none).
  virtual std::string ForeignKeyChecksSQL(bool on) const;
  // The statement that opens a transaction on a session: the standard's
  // "START TRANSACTION" (MySQL), "BEGIN" (PostgreSQL, SQLite), "BEGIN
  // TRANSACTION" (SQL Server); "" where none is sent (Oracle, which opens one
  // with a session's first change), and the caller runs without one.
  virtual std::string BeginSQL() const { return "START TRANSACTION"; }
  // Whether a statement of a file runs on its own rather than in a group of
  // statements sent together (StatementRunner::RunGroup, which may wrap each
  // statement in a transaction of its own): one that changes the session's
  // transaction, that the server refuses inside a transaction block, or that
  // speaks a protocol of its own (PostgreSQL's COPY from or to the client).
  // A USE statement runs alone everywhere (imports::PlanStatement tells it).
  // None by default.
  virtual bool RunsAlone(std::string_view statement) const;
  // Each statement below on a table takes it resolved (a TableName), or as
  // text read by SplitTable.

  // "DELETE FROM" the table: every row removed, the table kept.
  std::string DeleteAllRowsSQL(const std::string& database, const TableName& table) const;
  std::string DeleteAllRowsSQL(const std::string& database, const std::string& table) const;
  // "DROP TABLE" the table, ending with ";".
  std::string DropTableSQL(const std::string& database, const TableName& table) const;
  std::string DropTableSQL(const std::string& database, const std::string& table) const;
  // The statement that drops the table with whatever refers to it: "... CASCADE"
  // on PostgreSQL, a plain "DROP TABLE IF EXISTS" run with the foreign-key
  // checks off on MySQL; "" when the dialect drops no differently than
  // DropTableSQL.
  virtual std::string DropTableCascadeSQL(const std::string& database,
                                          const TableName& table) const;
  std::string DropTableCascadeSQL(const std::string& database, const std::string& table) const;

  // ---- row edits (values bound, names quoted; a map's entries in its order)

  // INSERT INTO table (names) VALUES (placeholders). An empty map gives
  // empty lists: MySQL inserts a row of defaults, the others refuse it.
  BoundStatement InsertRowSQL(const std::string& database, const TableName& table,
                              const ValueMap& values) const;
  // UPDATE table SET name = placeholder, … WHERE key = placeholder AND …: the
  // new values bound first, then the key values, each key compared as match
  // writes it. An empty key map leaves the WHERE part empty, which every
  // server refuses.
  BoundStatement UpdateRowSQL(const std::string& database, const TableName& table,
                              const ValueMap& key, const ValueMap& values,
                              const KeyMatch& match = {}) const;
  // DELETE FROM table WHERE key = placeholder AND ….
  BoundStatement DeleteRowSQL(const std::string& database, const TableName& table,
                              const ValueMap& key, const KeyMatch& match = {}) const;
  BoundStatement InsertRowSQL(const std::string& database, const std::string& table,
                              const ValueMap& values) const {
    return InsertRowSQL(database, SplitTable(database, table), values);
  }
  BoundStatement UpdateRowSQL(const std::string& database, const std::string& table,
                              const ValueMap& key, const ValueMap& values) const {
    return UpdateRowSQL(database, SplitTable(database, table), key, values);
  }
  BoundStatement DeleteRowSQL(const std::string& database, const std::string& table,
                              const ValueMap& key) const {
    return DeleteRowSQL(database, SplitTable(database, table), key);
  }

  // ---- rows written as literals (the row import's INSERT batches)

  // Whether booleans are written 1 and 0 instead of TRUE and FALSE (SQL
  // Server and Oracle, whose columns keep truth values as numbers).
  virtual bool NumericBooleans() const { return false; }
  // Whether one INSERT takes several rows as VALUES (…), (…); false on
  // Oracle, whose several rows go as one INSERT ALL.
  virtual bool MultiRowInsert() const { return true; }
  // Whether Literal escapes with backslashes, which a session setting can
  // turn off (MySQL's NO_BACKSLASH_ESCAPES): who writes literals for one
  // session asks that session how it reads them.
  virtual bool BackslashEscapes() const { return false; }

  // ---- rows read and written by value (the data comparison and its script)

  // bytes as one binary literal: X'…' in hexadecimal, the standard's form
  // (PostgreSQL '\x…'::bytea).
  virtual std::string BytesLiteral(std::string_view bytes) const;
  // A column (quoted) read as the server's own text, as a date-time column
  // is read so that its fractions and form arrive as stored: CAST(… AS
  // TEXT), MySQL's CAST(… AS CHAR).
  virtual std::string TextOfColumn(const std::string& quoted) const;
  // A binary column (quoted) read as hexadecimal text, NULL kept NULL; ""
  // where the driver delivers the bytes themselves (PostgreSQL).
  virtual std::string HexOfColumn(const std::string& quoted) const;
  // A column (quoted) as a sort key that orders text by its bytes whatever
  // the column's collation: MySQL BINARY …, PostgreSQL … COLLATE "C", SQLite
  // … COLLATE BINARY.
  virtual std::string ByteOrder(const std::string& quoted) const;
  // A text value as a literal that reads back as exactly its bytes: Literal,
  // except where the dialect's literals cannot hold some bytes (SQLite:
  // text with NUL or bytes that are not UTF-8, written CAST(X'…' AS TEXT)).
  virtual std::string TextValueLiteral(std::string_view text) const { return Literal(text); }
  // A floating-point infinity or NaN as the server reads it back as one
  // (PostgreSQL 'Infinity'::float8, SQLite 9e999; SQLite keeps no NaN:
  // NULL); the default writes its text (+Inf, -Inf, NaN) as a text literal.
  virtual std::string NonFiniteLiteral(double value) const;
  // The query of the collations of table's text columns in database, one row
  // per column: its name, its character set and its collation; "" where
  // the server compares keys by their bytes (the default). SQLite's rows are
  // the primary key index's key columns with the collation that index
  // compares them under (none for a rowid key), and the file's encoding.
  virtual std::string ColumnCollationsSQL(const std::string& database,
                                          const std::string& table) const;
  // A value (an expression, quoted column or literal) as a binary sort key
  // under collation (of charset, both from ColumnCollationsSQL): two values
  // the collation takes for one give the same bytes, and the bytes order as
  // the collation orders. "" when the collation compares the bytes
  // themselves. MySQL: WEIGHT_STRING of the value converted and collated;
  // SQLite: lower() under NOCASE, rtrim(…, ' ') under RTRIM.
  virtual std::string CollationKey(const std::string& value, const std::string& charset,
                                   const std::string& collation) const;

  // The statement that drops the trigger name of table when it exists, ending
  // with ";": DROP TRIGGER IF EXISTS name (PostgreSQL's names its table).
  virtual std::string DropTriggerSQL(const TableName& table, const std::string& name) const;

  // A column type as another server's catalogue spells it, in a form this
  // server takes and its catalogue reports back (a structure copied between
  // servers, the source's columns read by its PortableColumn first): this
  // server's own spellings unchanged, the others' where it knows them as a
  // type that holds every value of theirs. The default keeps every type
  // as it is (SQLite takes any type name); PostgreSQL writes MySQL's
  // int(11), tinyint(1), datetime, double, longtext, blob, enum … as its
  // own; MySQL PostgreSQL's and SQLite's integer, character varying(n),
  // timestamp without time zone, bytea, boolean, uuid, jsonb … as its own
  // (a word both spell alike whose MySQL type holds less, as text, comes
  // portably as the other's: character varying). Throws Error where no
  // type of this server holds the other's values (MySQL: a numeric
  // without precision, a time with its zone), and the table is then
  // left out of the comparison, with the reason.
  virtual std::string NativeType(const std::string& type) const { return type; }
  // A column of this server's catalogue as another server reads it, for
  // NativeType and NativeDefault there: unchanged, except where its type
  // word means more than the same word elsewhere or its extra is a mark
  // of its own (PostgreSQL's text and json: character varying, jsonb;
  // SQLite's types by their affinity, INTEGER as bigint, TEXT as character
  // varying, BLOB as bytea, REAL as double precision; its rowid mark gone).
  virtual TableColumn PortableColumn(TableColumn column) const { return column; }
  // Whether the catalogue's foreign keys carry names of their own; SQLite
  // numbers them per table (fk_0, fk_1 …), names another server would take
  // for the same constraint in every table.
  virtual bool ForeignKeysHaveNames() const { return true; }

  // What a column default means, where it is one of the forms every server
  // has: no default (NULL), a text or a number, a truth value, the current
  // date-time or date, a sequence's next value (PostgreSQL's serial and
  // identity columns).
  struct DefaultMeaning {
    enum Kind { kOther, kNull, kText, kNumber, kTrue, kFalse, kNow, kToday, kSequence };
    Kind kind = kOther;
    std::string value;   // kText: the text; kNumber: the number as written
    int precision = -1;  // kNow: the fraction digits asked for, -1 when none
  };
  // A default as this server's catalogue writes it, read: its literals as
  // this dialect reads them (backslash escapes where it has them, a cast
  // after a literal or NULL, parentheses around it), its functions of the
  // current time by their meaning (now(), CURRENT_TIMESTAMP,
  // current_timestamp(6), LOCALTIMESTAMP, CURRENT_DATE, curdate()).
  // Anything else is kOther.
  DefaultMeaning ReadDefault(std::string_view expression) const;
  // column's default, read by from (another server's dialect; the column's
  // type is NativeType's already), as this server's catalogue reports the
  // default this server would be given for it: the default keeps it as it
  // is; MySQL and PostgreSQL write the known meanings in their own words
  // (a text as a literal, with PostgreSQL's cast; the current time with the
  // column's fraction digits; a truth value as 1 and 0 where the column is
  // a number; a sequence's next value as none on MySQL, whose
  // AUTO_INCREMENT gives it), and leave every other expression as it is.
  virtual std::string NativeDefault(const TableColumn& column, const Dialect& from) const {
    (void)from;
    return column.default_value;
  }

  // The statement that sets a column's comment after the ALTER TABLE prefix
  // where the comment is no part of the column's definition (PostgreSQL's
  // COMMENT ON COLUMN); "" where ColumnDefinition carries it (MySQL) or the
  // server keeps none.
  virtual std::string ColumnCommentSQL(const std::string& prefix, const TableColumn& column) const {
    (void)prefix;
    (void)column;
    return "";
  }
  // Whether the server's DDL is transactional (PostgreSQL, SQLite, SQL
  // Server): a CREATE, ALTER or DROP inside a transaction is rolled back
  // with it.
  virtual bool TransactionalDDL() const { return false; }
  // Whether the server's ALTER TABLE cannot change a column, add a
  // constraint or move a column (SQLite), so that such a change rebuilds
  // the table: a new one created, the rows copied, the old one dropped and
  // the new one renamed, with the foreign keys off (PRAGMA foreign_keys) and
  // checked after (pragma_foreign_key_check).
  virtual bool RebuildsTables() const { return false; }

  // Whether the server takes column names that differ in letter case alone
  // for one name (MySQL, SQLite), so that a comparison matches them.
  virtual bool ColumnNamesFoldCase() const { return false; }

  // ---- the forms of an ALTER script (see GenerateAlterSQL)

  // Whether columns have positions (FIRST / AFTER): such a dialect moves
  // columns, drops indexes and foreign keys before the columns they need, and
  // changes an auto-increment column together with its key (MySQL).
  virtual bool ColumnPositions() const;
  // A column as CREATE TABLE and ADD COLUMN write it: name, type and its
  // collation, then what the dialect writes of the key, NOT NULL,
  // auto-increment, default, comment.
  virtual std::string ColumnDefinition(const TableColumn& column) const;
  // What follows a column's type for its collation: " COLLATE " and the
  // name quoted (MySQL: bare where it is a plain word, as the server
  // writes it); "" for none.
  virtual std::string CollateClause(const std::string& collation) const;
  // The statement that sets the table's default collation after the ALTER
  // TABLE prefix (MySQL's DEFAULT COLLATE, whose character set the
  // collation names); "" where tables have none.
  virtual std::string TableCollationSQL(const std::string& prefix,
                                        const std::string& collation) const {
    (void)prefix;
    (void)collation;
    return "";
  }
  // The statements that change current into desired after the ALTER TABLE
  // prefix; position is " FIRST", " AFTER `x`" or "".
  virtual std::vector<std::string> ChangeColumnSQL(const std::string& prefix,
                                                   const TableColumn& current,
                                                   const TableColumn& desired,
                                                   const std::string& position) const;
  // The statement that gives column its own CHECK (expression; empty: none)
  // where such a check belongs to the column's definition, which alone
  // adds or removes it (MariaDB's column-level check): prefix, MODIFY COLUMN
  // and the definition with the check.
  virtual std::string ColumnCheckSQL(const std::string& prefix, const TableColumn& column,
                                     const std::string& expression) const;
  // Whether the index is the primary key's own, changed only with the key.
  virtual bool IsPrimaryKeyIndex(const std::string& index, const TableName& table) const;
  // Whether the server makes an index of a foreign key's own, named as the
  // key, that cannot be dropped while the key exists (MySQL).
  virtual bool ForeignKeysOwnAnIndex() const;
  // Whether the server drops a column's indexes, foreign keys and primary
  // key with the column (Oracle): the script then drops those it removes
  // before any column, as a later drop would name what is gone.
  virtual bool DropsDependentsFirst() const { return false; }
  // The clause of an ALTER TABLE that drops the table's primary key.
  virtual std::string DropPrimaryKeyClause(const TableName& table) const;
  virtual std::string DropIndexSQL(const std::string& prefix, const TableName& table,
                                   const std::string& index) const;
  virtual std::string CreateIndexSQL(const std::string& prefix, const TableName& table,
                                     const Index& index) const;
  // The kind of index CreateIndexSQL writes for the index's type: "" for
  // the server's plain kind; FULLTEXT or SPATIAL (MySQL); an access method
  // (PostgreSQL's gin, gist, hash, brin …). std::nullopt for a kind the
  // server has none of (a MySQL FULLTEXT index on PostgreSQL): no statement
  // of the dialect makes it. The default: nullopt for FULLTEXT and SPATIAL,
  // "" for the rest.
  virtual std::optional<std::string> IndexMethod(const Index& index) const;
  // Whether the server's indexes may be partial (filtered), CREATE INDEX …
  // WHERE: CreateIndexSQL then writes the index's predicate.
  virtual bool PartialIndexes() const { return false; }
  // " WHERE " and the index's predicate where the dialect has partial
  // indexes and the index one; "" otherwise.
  std::string IndexWhereSQL(const Index& index) const;
  // The index's columns as its CREATE statement lists them: each quoted,
  // with its prefix length ("(10)") where it has one and " DESC" where it is
  // descending, joined by ", ".
  std::string IndexColumnsSQL(const Index& index) const;
  virtual std::string DropForeignKeySQL(const std::string& prefix, const std::string& name) const;
  // The statement that adds a new column: prefix " ADD COLUMN " and its
  // definition, with position.
  virtual std::string AddColumnSQL(const std::string& prefix, const TableColumn& column,
                                   const std::string& position) const;
  // The statement that drops a column: prefix " DROP COLUMN " and its name.
  virtual std::string DropColumnSQL(const std::string& prefix, const TableName& table,
                                    const std::string& column) const;
  // The statement that drops the table's primary key on its own: prefix and
  // DropPrimaryKeyClause.
  virtual std::string DropPrimaryKeySQL(const std::string& prefix, const TableName& table) const;
  // A foreign key's ON UPDATE / ON DELETE action as the dialect writes it,
  // from the catalogue's word for it (CASCADE, NO_ACTION …): unchanged.
  virtual std::string ReferentialAction(const std::string& action) const;
  // What follows a foreign key's REFERENCES clause for its actions: " ON
  // UPDATE " and " ON DELETE " with ReferentialAction of each that is not
  // empty. A dialect whose server knows fewer actions writes fewer.
  virtual std::string ForeignKeyActions(const std::string& on_update,
                                        const std::string& on_delete) const;
  // Refuses, before a designed table's script runs, a column whose type or
  // default could end its statement and start another: throws Error naming
  // the column. Only a dialect whose server commits DDL statement by
  // statement checks (MySQL: a script that failed half-way would leave its
  // first statements done); the default accepts everything, as a server
  // with transactional DDL runs the script as one transaction.
  virtual void CheckDesignedColumn(const TableColumn& column) const;

 protected:
  // The limit for a plain query that limits nothing yet; trimmed is text
  // without its final ";" and white space. The default appends " LIMIT n".
  virtual LimitedStatement LimitRows(const std::string& text, const std::string& trimmed,
                                     int64_t limit) const;
  // Whether the dialect reads "schema.table" (SplitTable); the schema of a
  // bare name is DefaultSchema.
  virtual bool HasSchemas() const;
  virtual std::string DefaultSchema(const std::string& database) const;
  // A schema as the dialect's server stores it, from the name as written
  // ("S.T" or the database): unchanged, except on Oracle, which keeps its
  // users' schemas in upper case.
  virtual std::string StoredSchema(std::string schema) const { return schema; }
};

// ---- pieces the server dialects are written with

// name between open and close, every close character inside doubled. A name
// holding NUL is refused (Error(kNulInName)): no quoting keeps it, and
// leaving the byte out would name another object.
std::string EnclosedName(std::string_view name, char open, char close);

// Whether text is a number as SQL writes one: a sign, digits with at most
// one ".", an exponent.
bool IsNumberLiteral(std::string_view text);

// How a dialect whose literals know no escapes writes a text value.
struct PlainLiteralForm {
  const char* open;     // "'" or "N'"
  const char* concat;   // "||" or " + "
  const char* char_fn;  // "char(", "CHR(", "NCHAR("
  // The function takes a run's codes at once (SQLite's char(10,13));
  // otherwise each code is a call of its own.
  bool several_codes;
};
// text as quoted runs with single quotes doubled, and each run of line
// feeds, carriage returns and NUL bytes as form's character function, all
// joined by its concatenation operator ("''" with form's opening for "").
std::string PlainLiteral(std::string_view text, const PlainLiteralForm& form);

// table resolved against the catalogue: the one of d's TableSplits for
// which exists answers true; the first one when none exists (a table still
// to be made, or a missing one whose statement then fails on the server).
// exists is asked only when there are several splits. Throws
// Error("ambiguous table name: <table>") when two or more exist, and
// Error(kNulInName) for a name holding NUL. Every driver resolves table names
// here, with exists as its catalogue answers it (Driver::ResolveTable).
TableName ResolveTable(const Dialect& d, const std::string& database, const std::string& table,
                       const std::function<bool(const TableName&)>& exists);

}  // namespace ostrel::driver
