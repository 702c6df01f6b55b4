// The SQL dump of one database, spooled to an unlinked temporary file.
#include <cstdio>
#include <ctime>

#include "base/error.h"
#include "driver/mysql/internal.h"
#include "driver/mysql/mysql_driver.h"
#include "driver/mysql/sql_text.h"

namespace ostrel::driver::mysql {

namespace {

const char* kRule = "-- ----------------------------------------\n";

std::string LocalRfc3339() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char zone[48];
  long a = off < 0 ? -off : off;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return std::string(buf) + zone;
}

// A name inside a comment line: line breaks become spaces.
std::string CommentName(std::string s) {
  for (auto& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// Writes to a temporary file that vanishes when closed.
class Spool {
 public:
  Spool() : f_(std::tmpfile()) {
    if (!f_) throw Error("cannot create a temporary file for the dump");
  }
  ~Spool() {
    if (f_) std::fclose(f_);
  }
  void Put(const std::string& s) {
    if (!s.empty() && std::fwrite(s.data(), 1, s.size(), f_) != s.size())
      throw Error("cannot write the dump to its temporary file");
  }
  FILE* Release() {
    if (std::fflush(f_) != 0) throw Error("cannot write the dump to its temporary file");
    std::rewind(f_);
    FILE* f = f_;
    f_ = nullptr;
    return f;
  }

 private:
  FILE* f_;
};

class FileReader : public TextReader {
 public:
  explicit FileReader(FILE* f) : f_(f) {}
  ~FileReader() override { std::fclose(f_); }
  bool Read(std::string& out, size_t max) override {
    if (max == 0) return !std::feof(f_);
    size_t old = out.size();
    out.resize(old + max);
    size_t n = std::fread(out.data() + old, 1, max, f_);
    out.resize(old + n);
    if (n == 0 && std::ferror(f_)) throw Error("cannot read the dump from its temporary file");
    return n > 0;
  }

 private:
  FILE* f_;
};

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
              Spool& out) {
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
      out.Put(batch + ";\n\n");
      batch.clear();
      in_batch = 0;
    }
  }
  if (mysql_errno(m) != 0) throw Error("scan row in " + table + ": " + mysql_error(m));
  if (in_batch) out.Put(batch + ";\n\n");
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
    Spool out;
    out.Put("-- Ostrel Studio SQL Dump\n");
    out.Put("-- Database: " + CommentName(database) + "\n");
    out.Put("-- Generated: " + LocalRfc3339() + "\n");
    out.Put(std::string(kRule) + "\n");
    out.Put("SET FOREIGN_KEY_CHECKS = 0;\n");
    out.Put("SET SQL_MODE = 'NO_AUTO_VALUE_ON_ZERO';\n");
    // The dumped TIMESTAMP values are UTC: the importing session reads them so.
    out.Put("SET TIME_ZONE = '+00:00';\n\n");
    if (options.add_create_database) {
      out.Put("CREATE DATABASE IF NOT EXISTS " + QuoteIdent(database) + ";\n");
      out.Put(Sql().UseDatabaseSQL(database) + ";\n\n");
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
      out.Put(std::string(kRule) + "-- Table: " + CommentName(t) + "\n" + kRule + "\n");
      if (options.add_drop_table) out.Put("DROP TABLE IF EXISTS " + QuoteIdent(t) + ";\n\n");
      if (options.include_structure) {
        try {
          auto rows = QueryOn(*lease, "SHOW CREATE TABLE " + Sql().QualifiedTable(database, t));
          if (rows.size() != 1 || rows[0].size() != 2 || !rows[0][1])
            throw Error("unexpected answer (not a table)");
          out.Put(*rows[0][1] + ";\n\n");
        } catch (const std::exception& e) {
          throw Wrap("show create table " + t, e);
        }
      }
      if (options.include_data) DumpRows(*lease, database, t, out);
    }
    out.Put("SET FOREIGN_KEY_CHECKS = 1;\n");
    return std::make_unique<FileReader>(out.Release());
  } catch (...) {
    fail_session();
    throw;
  }
}

}  // namespace ostrel::driver::mysql
