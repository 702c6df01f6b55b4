// The SQL dump of one database, spooled to an unlinked temporary file.
#include <cstdio>
#include <ctime>

#include "base/error.h"
#include "driver/mysql/internal.h"
#include "driver/mysql/mysql_driver.h"
#include "driver/mysql/sql_text.h"
#include "driver/spool.h"

namespace ostrel::driver::mysql {

namespace {

const char* kRule = "-- ----------------------------------------\n";

std::string Hex(const char* data, unsigned long len) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "X'";
  for (unsigned long i = 0; i < len; ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out + "'";
}

std::string DumpValue(const MYSQL_FIELD& f, const char* data, unsigned long len) {
  if (!data) return "NULL";
  std::string text(data, len);
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return text;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      if (text.size() == 10 && text != "0000-00-00") return Sql().Literal(text + " 00:00:00");
      return Sql().Literal(text);
    case MYSQL_TYPE_BIT:
      return Hex(data, len);
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_GEOMETRY:
      if (f.charsetnr == 63) return Hex(data, len);  // binary bytes
      return Sql().Literal(text);
    default:
      // DATETIME and TIMESTAMP with their fraction, DECIMAL, TIME, JSON, ENUM, SET.
      return Sql().Literal(text);
  }
}

void DumpRows(MySession& session, const std::string& database, const std::string& table,
              DumpSpool& out) {
  // Generated columns are computed again by the server on import.
  std::vector<TextRow> cols;
  try {
    cols = QueryOn(session,
                   "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND "
                   "TABLE_NAME = ? "
                   "AND EXTRA NOT LIKE '%GENERATED%' AND EXTRA NOT LIKE '%ROW START%' AND EXTRA "
                   "NOT LIKE '%ROW "
                   "END%' ORDER BY ORDINAL_POSITION",
                   {database, table});
  } catch (const std::exception& e) {
    throw Wrap("select data from " + table, e);
  }
  std::string list;
  for (auto& c : cols)
    if (c[0]) list += (list.empty() ? "" : ", ") + QuoteIdent(*c[0]);
  if (list.empty()) list = "*";  // no such table: the SELECT reports it
  MYSQL* m = session.m;
  std::string sql = "SELECT " + list + " FROM " + Sql().QualifiedTable(database, table);
  if (mysql_real_query(m, sql.data(), sql.size()) != 0)
    throw Error("select data from " + table + ": " + mysql_error(m));
  MYSQL_RES* res = mysql_use_result(m);
  if (!res) throw Error("select data from " + table + ": " + mysql_error(m));
  struct Free {
    MYSQL_RES* r;
    ~Free() { mysql_free_result(r); }
  } free_res{res};
  unsigned int n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  std::string head = "INSERT INTO " + QuoteIdent(table) + " (";
  for (unsigned int i = 0; i < n; ++i)
    head += (i ? ", " : "") + QuoteIdent(std::string(fields[i].name, fields[i].name_length));
  head += ") VALUES\n";
  std::string batch;
  int in_batch = 0;
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    unsigned long* lengths = mysql_fetch_lengths(res);
    std::string line = "(";
    for (unsigned int i = 0; i < n; ++i)
      line += (i ? ", " : "") + DumpValue(fields[i], row[i], lengths[i]);
    line += ")";
    batch += (in_batch ? ",\n" : head) + line;
    if (++in_batch == 100) {
      out.Write(batch + ";\n\n");
      batch.clear();
      in_batch = 0;
    }
  }
  if (mysql_errno(m) != 0) throw Error("scan row in " + table + ": " + mysql_error(m));
  if (in_batch) out.Write(batch + ";\n\n");
}

}  // namespace

std::unique_ptr<TextReader> MySQLDriver::DumpDatabase(const std::string& database,
                                                      const DumpOptions& options) {
  auto s = Get();
  auto lease = s->pool->Acquire(Context::Background());
  auto fail_session = [&] {
    if (ConnectionLost(mysql_errno(lease->m))) lease.MarkBroken();
  };
  try {
    DumpSpool out;
    out.Write("-- Ostrel Studio SQL Dump\n");
    out.Write("-- Database: " + CommentLine(database) + "\n");
    out.Write("-- Generated: " + DumpGeneratedAt() + "\n");
    out.Write(std::string(kRule) + "\n");
    out.Write("SET FOREIGN_KEY_CHECKS = 0;\n");
    out.Write("SET SQL_MODE = 'NO_AUTO_VALUE_ON_ZERO';\n");
    // The dumped TIMESTAMP values are UTC: the importing session reads them so.
    out.Write("SET TIME_ZONE = '+00:00';\n\n");
    if (options.add_create_database) {
      out.Write("CREATE DATABASE IF NOT EXISTS " + QuoteIdent(database) + ";\n");
      out.Write(Sql().UseDatabaseSQL(database) + ";\n\n");
    }
    std::vector<std::string> tables = options.tables;
    if (tables.empty()) {
      try {
        for (auto& r :
             QueryOn(*lease,
                     "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND "
                     "TABLE_TYPE IN ('BASE TABLE', 'SYSTEM VERSIONED')",
                     {database}))
          if (r[0]) tables.push_back(*r[0]);
      } catch (const std::exception& e) {
        throw Wrap("list tables", e);
      }
    }
    for (auto& t : tables) {
      out.Write(std::string(kRule) + "-- Table: " + CommentLine(t) + "\n" + kRule + "\n");
      if (options.add_drop_table) out.Write("DROP TABLE IF EXISTS " + QuoteIdent(t) + ";\n\n");
      if (options.include_structure) {
        try {
          auto rows = QueryOn(*lease, "SHOW CREATE TABLE " + Sql().QualifiedTable(database, t));
          if (rows.size() != 1 || rows[0].size() != 2 || !rows[0][1])
            throw Error("unexpected answer (not a table)");
          out.Write(*rows[0][1] + ";\n\n");
        } catch (const std::exception& e) {
          throw Wrap("show create table " + t, e);
        }
      }
      if (options.include_data) DumpRows(*lease, database, t, out);
    }
    out.Write("SET FOREIGN_KEY_CHECKS = 1;\n");
    return out.Finish();
  } catch (...) {
    fail_session();
    throw;
  }
}

}  // namespace ostrel::driver::mysql
