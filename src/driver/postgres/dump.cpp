// DumpDatabase: the tables of one database as an SQL script, spooled to a
// temporary file while it is written and handed back as a stream over it.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include "base/error.h"
#include "driver/postgres/internal.h"
#include "driver/postgres/values.h"
#include "driver/spool.h"

namespace ostrel::driver::postgres {
namespace {

constexpr size_t kBatch = 100;
constexpr Oid kBoolOid = 16;

std::string Str(const Text& t) { return t.value_or(""); }

std::string SqlValue(Oid oid, const char* text, int len, bool null) {
  if (null) return "NULL";
  std::string_view s(text, size_t(len));
  if (oid == kBoolOid) return s == "t" ? "TRUE" : "FALSE";
  if (IsNumericOid(oid)) {
    if (s == "NaN" || s == "Infinity" || s == "-Infinity") return Sql().Literal(s);
    return std::string(s);
  }
  // Everything else in the server's own text form, which reads back as the
  // same value: time stamps with their fractions and offsets, bytea in hex,
  // arrays, json, uuid, intervals, enums…
  return Sql().Literal(s);
}

struct DumpColumn {
  std::string name;
  std::string type;
  bool nullable = true;
  Text default_expr;
  std::string identity;  // "", "ALWAYS" or "BY DEFAULT"
  Text generated;        // the expression of a stored generated column
  std::string sequence;  // the serial sequence a nextval default owns
};

struct EnumType {
  std::string qualified;
  std::string labels;
};

std::vector<std::pair<std::string, std::string>> ListTables(Lease& lease,
                                                            const DumpOptions& options) {
  std::vector<std::pair<std::string, std::string>> tables;
  if (!options.tables.empty()) {
    for (const auto& t : options.tables) tables.push_back(CatalogTable(t));
    return tables;
  }
  Rows rows;
  try {
    rows = Query(lease,
                 "SELECT schemaname, tablename FROM pg_tables WHERE schemaname NOT IN "
                 "('pg_catalog', 'information_schema') ORDER BY schemaname, tablename");
  } catch (const std::exception& e) {
    throw Wrap("list tables", e);
  }
  for (auto& r : rows.rows) {
    if (r[0] && r[1]) tables.emplace_back(*r[0], *r[1]);
  }
  return tables;
}

std::string Qualified(const std::string& schema, const std::string& table) {
  return Sql().Qualify({schema, table});
}

std::vector<DumpColumn> ReadColumns(Lease& lease, const std::string& schema,
                                    const std::string& table) {
  std::string qualified = Qualified(schema, table);
  Rows rows;
  try {
    rows = Query(lease,
                 "\n\t\t\t\tSELECT c.column_name, c.data_type, c.character_maximum_length,\n"
                 "\t\t\t\t\tc.is_nullable, c.column_default, c.udt_name, c.udt_schema,\n"
                 "\t\t\t\t\tc.identity_generation, c.generation_expression, c.is_generated,\n"
                 "\t\t\t\t\tformat_type(a.atttypid, a.atttypmod),\n"
                 "\t\t\t\t\tCASE WHEN c.is_identity = 'NO' AND c.column_default LIKE 'nextval%'\n"
                 "\t\t\t\t\t\tTHEN pg_get_serial_sequence(format('%I.%I', $2::text, $1::text), "
                 "c.column_name) END\n"
                 "\t\t\t\tFROM information_schema.columns c\n"
                 "\t\t\t\tJOIN pg_namespace n ON n.nspname = c.table_schema\n"
                 "\t\t\t\tJOIN pg_class t ON t.relnamespace = n.oid AND t.relname = c.table_name\n"
                 "\t\t\t\tJOIN pg_attribute a ON a.attrelid = t.oid AND a.attname = c.column_name\n"
                 "\t\t\t\tWHERE c.table_name = $1 AND c.table_schema = $2\n"
                 "\t\t\t\tORDER BY c.ordinal_position",
                 {table, schema});
  } catch (const std::exception& e) {
    throw Wrap("get columns for " + qualified, e);
  }
  std::vector<DumpColumn> out;
  for (auto& r : rows.rows) {
    if (r.size() < 12 || !r[0] || !r[1])
      throw Error("scan column for " + qualified + ": incomplete row");
    DumpColumn c;
    c.name = *r[0];
    std::string data_type = *r[1];
    std::string max_len = Str(r[2]);
    if (data_type == "character varying" && !max_len.empty()) {
      c.type = "varchar(" + max_len + ")";
    } else if (data_type == "character" && !max_len.empty()) {
      c.type = "char(" + max_len + ")";
    } else if (data_type == "USER-DEFINED") {
      std::string udt_schema = Str(r[6]);
      c.type = udt_schema == "public" || udt_schema == "pg_catalog"
                   ? Str(r[5])
                   : Sql().QuoteIdent(udt_schema) + "." + Sql().QuoteIdent(Str(r[5]));
    } else if (data_type == "ARRAY") {
      c.type = Str(r[10]);  // typed by the element, e.g. integer[]
    } else {
      c.type = data_type;
    }
    c.nullable = Str(r[3]) == "YES";
    c.default_expr = r[4];
    c.identity = Str(r[7]);
    if (Str(r[9]) == "ALWAYS") c.generated = r[8];
    c.sequence = Str(r[11]);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<EnumType> ReadEnums(Lease& lease, const std::string& schema, const std::string& table) {
  auto rows = Query(
      lease,
      "SELECT DISTINCT format('%I.%I', tn.nspname, t.typname),\n"
      "\t(SELECT string_agg(quote_literal(e.enumlabel), ', ' ORDER BY e.enumsortorder)\n"
      "\t\tFROM pg_enum e WHERE e.enumtypid = t.oid)\n"
      "FROM pg_attribute a\n"
      "JOIN pg_class c ON c.oid = a.attrelid\n"
      "JOIN pg_namespace cn ON cn.oid = c.relnamespace\n"
      "JOIN pg_type t ON (t.oid = a.atttypid OR t.typarray = a.atttypid) AND t.typtype = 'e'\n"
      "JOIN pg_namespace tn ON tn.oid = t.typnamespace\n"
      "WHERE cn.nspname = $1 AND c.relname = $2 AND a.attnum > 0 AND NOT a.attisdropped",
      {schema, table});
  std::vector<EnumType> out;
  for (auto& r : rows.rows) out.push_back(EnumType{Str(r[0]), Str(r[1])});
  return out;
}

void WriteStructure(DumpSpool& spool, Lease& lease, const std::string& schema,
                    const std::string& table, const std::vector<DumpColumn>& columns) {
  std::string qualified = Qualified(schema, table);
  // Sequences of serial columns exist before the defaults that call them.
  for (const auto& c : columns) {
    if (!c.sequence.empty()) spool.Write("CREATE SEQUENCE IF NOT EXISTS " + c.sequence + ";\n");
  }
  std::string out = "CREATE TABLE " + qualified + " (\n";
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    out += "  " + Sql().QuoteIdent(c.name) + " " + c.type;
    if (!c.nullable) out += " NOT NULL";
    if (!c.identity.empty()) out += " GENERATED " + c.identity + " AS IDENTITY";
    if (c.generated) {
      out += " GENERATED ALWAYS AS (" + *c.generated + ") STORED";
    } else if (c.default_expr) {
      out += " DEFAULT " + *c.default_expr;
    }
    if (i + 1 < columns.size()) out += ",";
    out += "\n";
  }
  out += ");\n\n";
  spool.Write(out);
  for (const auto& c : columns) {
    if (!c.sequence.empty()) {
      spool.Write("ALTER SEQUENCE " + c.sequence + " OWNED BY " + qualified + "." +
                  Sql().QuoteIdent(c.name) + ";\n\n");
    }
  }

  try {
    auto pk = Query(lease,
                    "\n\t\t\t\t\tSELECT kcu.column_name\n"
                    "\t\t\t\t\tFROM information_schema.table_constraints tc\n"
                    "\t\t\t\t\tJOIN information_schema.key_column_usage kcu\n"
                    "\t\t\t\t\t\tON tc.constraint_name = kcu.constraint_name AND tc.table_schema = "
                    "kcu.table_schema\n"
                    "\t\t\t\t\t\tAND tc.table_name = kcu.table_name\n"
                    "\t\t\t\t\tWHERE tc.table_name = $1 AND tc.table_schema = $2 AND "
                    "tc.constraint_type = 'PRIMARY KEY'\n"
                    "\t\t\t\t\tORDER BY kcu.ordinal_position",
                    {table, schema});
    std::vector<std::string> names;
    for (auto& r : pk.rows) {
      if (r[0]) names.push_back(Sql().QuoteIdent(*r[0]));
    }
    if (!names.empty()) {
      std::string list;
      for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
      spool.Write("ALTER TABLE " + qualified + " ADD PRIMARY KEY (" + list + ");\n\n");
    }
  } catch (const Error&) {
  }

  try {
    auto idx =
        Query(lease,
              "\n\t\t\t\t\tSELECT indexdef FROM pg_indexes\n"
              "\t\t\t\t\tWHERE tablename = $1 AND schemaname = $2\n"
              "\t\t\t\t\tAND indexname NOT IN (\n"
              "\t\t\t\t\t\tSELECT constraint_name FROM information_schema.table_constraints\n"
              "\t\t\t\t\t\tWHERE table_name = $1 AND table_schema = $2 AND constraint_type = "
              "'PRIMARY KEY'\n"
              "\t\t\t\t\t)",
              {table, schema});
    std::string text;
    for (auto& r : idx.rows) text += Str(r[0]) + ";\n";
    spool.Write(text + "\n");
  } catch (const Error&) {
  }
}

void WriteData(DumpSpool& spool, Lease& lease, const std::string& schema, const std::string& table,
               const std::vector<DumpColumn>& columns) {
  std::string qualified = Qualified(schema, table);
  // Stored generated columns are computed again on restore and cannot be
  // inserted; every other column is named explicitly.
  std::string select_list;
  std::string column_list;
  bool always_identity = false;
  bool all_columns = columns.empty();
  for (const auto& c : columns) {
    if (c.generated) continue;
    if (c.identity == "ALWAYS") always_identity = true;
    std::string q = Sql().QuoteIdent(c.name);
    select_list += (select_list.empty() ? "" : ", ") + q;
  }
  std::string sql = all_columns || select_list.empty()
                        ? "SELECT * FROM " + qualified
                        : "SELECT " + select_list + " FROM " + qualified;
  PGconn* conn = lease->conn();
  if (!PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
    lease.MarkBroken();
    throw Error("select data from " + qualified + ": " + ConnError(conn));
  }
  PQsetSingleRowMode(conn);
  std::string error;
  bool header_known = false;
  std::string insert_head;
  std::string batch;
  size_t in_batch = 0;
  auto flush = [&] {
    if (in_batch == 0) return;
    spool.Write(insert_head + batch + ";\n\n");
    batch.clear();
    in_batch = 0;
  };
  bool first_result = true;
  while (PGresult* raw = PQgetResult(conn)) {
    ResultPtr res(raw);
    auto status = PQresultStatus(raw);
    if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
      first_result = false;
      if (!error.empty()) continue;
      int n = PQnfields(raw);
      if (!header_known) {
        header_known = true;
        for (int i = 0; i < n; ++i)
          column_list += (i ? ", " : "") + Sql().QuoteIdent(PQfname(raw, i));
        insert_head = "INSERT INTO " + qualified + " (" + column_list + ")" +
                      (always_identity ? " OVERRIDING SYSTEM VALUE" : "") + " VALUES\n";
      }
      for (int r = 0; r < PQntuples(raw); ++r) {
        std::string row = "(";
        for (int c = 0; c < n; ++c) {
          if (c) row += ", ";
          row += SqlValue(PQftype(raw, c), PQgetvalue(raw, r, c), PQgetlength(raw, r, c),
                          PQgetisnull(raw, r, c));
        }
        row += ")";
        if (in_batch) batch += ",\n";
        batch += row;
        if (++in_batch == kBatch) flush();
      }
    } else if (error.empty()) {
      error = ResultError(raw, conn);
      if (first_result)
        error = "select data from " + qualified + ": " + error;
      else
        error = "read row from " + qualified + ": " + error;
    }
  }
  if (lease->Broken()) lease.MarkBroken();
  if (!error.empty()) throw Error(error);
  flush();

  // Serial and identity sequences continue where the source's stood.
  for (const auto& c : columns) {
    if (c.sequence.empty() && c.identity.empty()) continue;
    std::string seq_expr =
        "pg_get_serial_sequence(" + Sql().Literal(qualified) + ", " + Sql().Literal(c.name) + ")";
    Rows state;
    try {
      auto name = Query(lease, "SELECT " + seq_expr);
      if (name.rows.empty() || !name.rows[0][0]) continue;
      state = Query(lease, "SELECT last_value, is_called FROM " + *name.rows[0][0]);
    } catch (const Error&) {
      continue;
    }
    if (state.rows.empty()) continue;
    spool.Write("SELECT setval(" + seq_expr + ", " + Str(state.rows[0][0]) + ", " +
                (Str(state.rows[0][1]) == "t" ? "true" : "false") + ");\n\n");
  }
}

}  // namespace

std::unique_ptr<TextReader> PostgresDriver::DumpDatabase(const std::string& database,
                                                         const DumpOptions& options) {
  pools_->Main();
  std::shared_ptr<SessionPool> pool;
  Lease lease;
  try {
    pool = pools_->For(database);
    lease = Borrow(pool);
  } catch (const std::exception& e) {
    throw Wrap("connect to database " + database, e);
  }
  DumpSpool spool;
  spool.Write("-- Ostrel Studio SQL Dump\n");
  spool.Write("-- Database: " + CommentLine(database) + "\n");
  spool.Write("-- Generated: " + DumpGeneratedAt() + "\n");
  spool.Write("-- ----------------------------------------\n\n");
  if (options.add_create_database) {
    spool.Write("-- CREATE DATABASE " + CommentLine(Sql().QuoteIdent(database)) + ";\n");
    spool.Write("-- \\c " + CommentLine(database) + "\n\n");
  }
  auto tables = ListTables(lease, options);

  // Read every table's columns first: the schemas and enum types they use
  // are created ahead of the first table.
  std::vector<std::vector<DumpColumn>> columns;
  for (const auto& [schema, table] : tables) columns.push_back(ReadColumns(lease, schema, table));

  if (options.include_structure) {
    std::set<std::string> schemas;
    std::vector<EnumType> enums;
    std::set<std::string> seen_enums;
    std::vector<std::string> enum_tables;
    for (size_t i = 0; i < tables.size(); ++i) {
      if (columns[i].empty()) continue;
      const auto& [schema, table] = tables[i];
      if (schema != "public") schemas.insert(schema);
      std::vector<EnumType> used;
      try {
        used = ReadEnums(lease, schema, table);
      } catch (const std::exception& e) {
        throw Wrap("get types for " + Qualified(schema, table), e);
      }
      if (!used.empty()) enum_tables.push_back(Qualified(schema, table));
      for (auto& e : used) {
        if (seen_enums.insert(e.qualified).second) enums.push_back(e);
      }
    }
    std::string prologue;
    for (const auto& s : schemas)
      prologue += "CREATE SCHEMA IF NOT EXISTS " + Sql().QuoteIdent(s) + ";\n";
    if (!enums.empty() && options.add_drop_table) {
      for (const auto& t : enum_tables) prologue += "DROP TABLE IF EXISTS " + t + " CASCADE;\n";
      for (const auto& e : enums) prologue += "DROP TYPE IF EXISTS " + e.qualified + ";\n";
    }
    for (const auto& e : enums) {
      prologue += "CREATE TYPE " + e.qualified + " AS ENUM (" + e.labels + ");\n";
    }
    if (!prologue.empty()) spool.Write(prologue + "\n");
  }

  for (size_t i = 0; i < tables.size(); ++i) {
    const auto& [schema, table] = tables[i];
    spool.Write("-- ----------------------------------------\n");
    spool.Write("-- Table: " + CommentLine(schema) + "." + CommentLine(table) + "\n");
    spool.Write("-- ----------------------------------------\n\n");
    if (options.add_drop_table) {
      spool.Write("DROP TABLE IF EXISTS " + Qualified(schema, table) + " CASCADE;\n\n");
    }
    if (options.include_structure && !columns[i].empty()) {
      WriteStructure(spool, lease, schema, table, columns[i]);
    }
    if (options.include_data) WriteData(spool, lease, schema, table, columns[i]);
  }
  return spool.Finish();
}

}  // namespace ostrel::driver::postgres
