// The SQL dump of a SQL Server database: each table's CREATE TABLE and its
// rows as one-line INSERTs, named [schema].[table] so that the script loads
// into whichever database the import selects. Written to a spool as it is
// read; any failure fails the whole dump.
#include <cctype>

#include "base/error.h"
#include "base/hex.h"
#include "base/number.h"
#include "driver/mssql/driver.h"
#include "driver/mssql/values.h"
#include "driver/spool.h"

namespace ostrel::driver::mssql {
namespace {

const Dialect& Sql() { return *DialectFor(kMSSQL); }

constexpr const char* kRule = "-- ----------------------------------------\n";

bool IsDateTime(const std::string& type) {
  return type == "datetime" || type == "datetime2" || type == "smalldatetime" ||
         type == "datetimeoffset" || type == "date" || type == "time";
}

}  // namespace

// Writes each row it is handed as one INSERT line of table.
class DumpRows final : public ResultSink {
 public:
  DumpRows(DumpSpool& out, std::string table, std::vector<std::string> types, bool identity)
      : out_(out), table_(std::move(table)), types_(std::move(types)), identity_(identity) {}
  void Columns(const std::vector<Column>& columns) override {
    names_.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
      names_ += (i ? ", " : "") + Bracket(columns[i].name);
    }
  }
  void Row(std::span<const Cell> cells) override {
    line_.clear();
    if (identity_) line_ += "SET IDENTITY_INSERT " + table_ + " ON; ";
    line_ += "INSERT INTO " + table_ + " (" + names_ + ") VALUES (";
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) line_ += ", ";
      Value(i < types_.size() ? types_[i] : "", cells[i]);
    }
    line_ += ");";
    if (identity_) line_ += " SET IDENTITY_INSERT " + table_ + " OFF;";
    line_ += "\n";
    out_.Write(line_);
  }

 private:
  void Quoted(std::string_view text) {
    line_ += '\'';
    for (char c : text) {
      if (c == '\'') line_ += '\'';
      line_ += c;
    }
    line_ += '\'';
  }
  void Value(const std::string& type, const Cell& cell) {
    switch (cell.kind()) {
      case Cell::Kind::kNull:
        line_ += "NULL";
        return;
      case Cell::Kind::kBool:
        Quoted(cell.boolean() ? "1" : "0");
        return;
      case Cell::Kind::kInt:
        Quoted(std::to_string(cell.integer()));
        return;
      case Cell::Kind::kUInt:
        Quoted(std::to_string(cell.unsigned_integer()));
        return;
      case Cell::Kind::kReal:
        Quoted(ShortestFloat(cell.real()));
        return;
      case Cell::Kind::kBytes:
        line_ += "0x" + HexEncode(cell.text(), true);
        return;
      case Cell::Kind::kTree:
        line_ += Sql().Literal(cell.tree().dump());
        return;
      case Cell::Kind::kText:
        break;
    }
    std::string_view text = cell.text();
    if (IsDateTime(type)) {
      // The cells' RFC 3339 UTC form without its Z, which datetime2 does
      // not read; a date is its date alone.
      if (type == "date") text = text.substr(0, 10);
      if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
      Quoted(text);
    } else if (type == "decimal" || type == "numeric" || type == "money" || type == "smallmoney") {
      Quoted(text);
    } else {
      line_ += Sql().Literal(text);
    }
  }

  DumpSpool& out_;
  std::string table_;
  std::vector<std::string> types_;
  bool identity_;
  std::string names_;
  std::string line_;
};

std::unique_ptr<TextReader> MSSQLDriver::DumpDatabase(const Context& ctx,
                                                      const std::string& database,
                                                      const DumpOptions& options) {
  std::vector<TableName> tables;
  if (options.tables.empty()) {
    for (const auto& t : Tables(ctx, database)) tables.push_back({t.schema, t.name});
  } else {
    for (const auto& t : options.tables) tables.push_back(ResolveTable(ctx, database, t));
  }
  DumpSpool out;
  out << "-- Ostrel Studio SQL Dump\n"
      << "-- Database: " << CommentLine(database) << "\n"
      << "-- Generated: " << DumpGeneratedAt() << "\n"
      << kRule
      << "-- What this dump does not carry:\n"
         "-- schemas (make those other than dbo first), indexes other than the primary key, "
         "foreign keys, check and unique constraints\n"
         "-- views, routines, triggers, logins and permissions\n"
         "-- identity seeds and increments (IDENTITY(1,1)) and their positions\n"
         "-- computed and rowversion columns' definitions and values (made as plain columns, "
         "left out of the rows)\n\n";
  const std::string d = Bracket(database);
  for (const auto& t : tables) {
    const std::string named = Sql().Qualify(t);
    const std::string o = NText(d + "." + named);
    if (options.include_structure) {
      out << kRule << "-- Table: " << CommentLine(t.schema + "." + t.name) << "\n" << kRule;
      if (options.add_drop_table) out << "DROP TABLE IF EXISTS " << named << ";\n";
      try {
        driver::TableStructure s = TableStructure(ctx, database, t.schema + "." + t.name);
        TableDefinition def;
        def.name = t.schema + "." + t.name;
        def.columns = s.columns;
        for (const auto& c : s.columns ? *s.columns : std::vector<TableColumn>{}) {
          if (c.primary_key) def.primary_key.push_back(c.name);
        }
        out << CreateTableSQL("", def) << "\n\n";
      } catch (const std::exception& e) {
        throw Wrap("show create table " + named, e);
      }
    }
    if (!options.include_data) continue;
    try {
      // The columns a row can be written back to, with their types.
      std::vector<std::string> names, types;
      bool identity = false;
      for (const auto& row :
           Rows(ctx, "SELECT c.name, tp.name, c.is_identity FROM " + d +
                         ".sys.columns c INNER JOIN " + d +
                         ".sys.types tp ON c.system_type_id = tp.user_type_id WHERE c.object_id = "
                         "OBJECT_ID(" +
                         o +
                         ") AND c.is_computed = 0 AND tp.name <> 'timestamp' ORDER BY "
                         "c.column_id")) {
        names.push_back(Bracket(row.at(0).is_string() ? row.at(0).get<std::string>() : ""));
        types.push_back(row.at(1).is_string() ? row.at(1).get<std::string>() : "");
        identity = identity || (row.at(2).is_boolean() && row.at(2).get<bool>());
      }
      if (names.empty()) continue;
      std::string list;
      for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
      DumpRows rows(out, named, types, identity);
      ResultSummary r = Stream(ctx, "SELECT " + list + " FROM " + d + "." + named, {}, rows);
      if (!r.error.empty()) throw Error(r.error);
      out << "\n";
    } catch (const std::exception& e) {
      throw Wrap("select data from " + named, e);
    }
  }
  return ReadUnder(ctx, out.Finish());
}

}  // namespace ostrel::driver::mssql
