// Catalogue reads: databases, tables, structure, views, routines, server
// information, sessions and roles.
#include <map>

#include "base/error.h"
#include "driver/postgres/definitions.h"
#include "driver/postgres/internal.h"

namespace ostrel::driver::postgres {
namespace {

std::string Str(const Text& t) { return t.value_or(""); }

int64_t Int(const Text& t) {
  if (!t) return 0;
  try {
    return std::stoll(*t);
  } catch (const std::exception&) {
    return 0;
  }
}

bool Bool(const Text& t) { return t && *t == "t"; }

// A foreign key's action as the server words it.
std::string ForeignKeyAction(const std::string& code) {
  if (code == "c") return "CASCADE";
  if (code == "n") return "SET NULL";
  if (code == "d") return "SET DEFAULT";
  if (code == "r") return "RESTRICT";
  return "NO ACTION";
}

}  // namespace

std::vector<Database> PostgresDriver::Databases(const Context& ctx) {
  auto lease = Borrow(pools_->Main(), ctx);
  auto rows =
      Query(lease, "SELECT datname FROM pg_database WHERE datistemplate = false ORDER BY datname");
  std::vector<Database> out;
  for (auto& row : rows.rows) out.push_back(Database{Str(row[0]), 0, ""});
  return out;
}

std::vector<Table> PostgresDriver::Tables(const Context& ctx, const std::string& database) {
  pools_->Main();
  auto lease = Borrow(pools_->For(database), ctx);
  // The row figure comes from the statistics, never from a scan: the
  // planner's count as of the last ANALYZE or VACUUM, else (a table never
  // analysed) the live-tuple counter.
  auto rows =
      Query(lease,
            "SELECT t.tablename, t.schemaname,\n"
            "\t\tCASE WHEN c.reltuples >= 0 THEN c.reltuples::bigint ELSE "
            "pg_stat_get_live_tuples(c.oid) END AS row_estimate,\n"
            "\t\tpg_total_relation_size(c.oid) as total_size\n"
            "\t\tFROM pg_tables t\n"
            "\t\tJOIN pg_class c ON c.relname = t.tablename AND c.relkind IN ('r', 'p')\n"
            "\t\tJOIN pg_namespace n ON n.nspname = t.schemaname AND n.oid = c.relnamespace\n"
            "\t\tWHERE t.schemaname NOT IN ('pg_catalog', 'information_schema')\n"
            "\t\tORDER BY t.schemaname, t.tablename");
  std::vector<Table> out;
  for (auto& row : rows.rows) {
    Table t;
    t.name = Str(row[0]);
    t.schema = Str(row[1]);
    t.rows = Int(row[2]);
    t.size = FormatBytes(Int(row[3]));
    out.push_back(std::move(t));
  }
  return out;
}

driver::TableStructure PostgresDriver::TableStructure(const Context& ctx,
                                                      const std::string& database,
                                                      const std::string& table) {
  pools_->Main();
  auto lease = Borrow(pools_->For(database), ctx);
  auto [schema, name] = CatalogTable(lease, table);
  std::vector<Text> params = {schema, name};
  driver::TableStructure out;

  // Every lookup below goes by schema and table name together, so a table
  // of the same name in another schema never mixes in. Types as the server
  // writes them (format_type): with their lengths and precision, user types
  // by their own names, arrays by their element's.
  auto cols = Query(
      lease,
      "SELECT a.attname, format_type(a.atttypid, a.atttypmod),\n"
      "\t\tNOT (a.attnotnull OR (t.typtype = 'd' AND t.typnotnull)),\n"
      "\t\tpg_get_expr(d.adbin, d.adrelid), a.attgenerated,\n"
      "\t\tEXISTS (SELECT 1 FROM pg_constraint k WHERE k.conrelid = c.oid AND k.contype = 'p'\n"
      "\t\t\tAND a.attnum = ANY(k.conkey)) AS is_pk,\n"
      "\t\tCOALESCE(col_description(c.oid, a.attnum), '') AS comment,\n"
      "\t\ta.attidentity <> ''\n"
      "\t\tFROM pg_attribute a\n"
      "\t\tJOIN pg_class c ON c.oid = a.attrelid\n"
      "\t\tJOIN pg_namespace n ON n.oid = c.relnamespace\n"
      "\t\tJOIN pg_type t ON t.oid = a.atttypid\n"
      "\t\tLEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum\n"
      "\t\tWHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN ('r', 'p', 'v', 'm', 'f')\n"
      "\t\tAND a.attnum > 0 AND NOT a.attisdropped\n"
      "\t\tORDER BY a.attnum",
      params);
  std::vector<TableColumn> columns;
  for (auto& row : cols.rows) {
    TableColumn c;
    c.name = Str(row[0]);
    c.type = Str(row[1]);
    c.nullable = Bool(row[2]);
    // A generated column's expression is no default: it is its definition.
    if (Str(row[4]) == "s") {
      c.extra = "GENERATED ALWAYS AS (" + Str(row[3]) + ") STORED";
    } else {
      c.default_value = Str(row[3]);
    }
    c.auto_increment = c.default_value.find("nextval") != std::string::npos || Bool(row[7]);
    c.primary_key = Bool(row[5]);
    c.comment = Str(row[6]);
    columns.push_back(std::move(c));
  }
  out.columns = std::move(columns);

  // An index's columns in key order; where a key is an expression, the
  // expression's text.
  std::vector<Index> indexes;
  try {
    auto rows =
        Query(lease,
              "SELECT i.relname, ix.indisunique,\n"
              "\t\tcoalesce(a.attname, pg_get_indexdef(ix.indexrelid, k.ord::int, true)), "
              "am.amname\n"
              "\t\tFROM pg_index ix\n"
              "\t\tJOIN pg_class t ON t.oid = ix.indrelid\n"
              "\t\tJOIN pg_class i ON i.oid = ix.indexrelid\n"
              "\t\tJOIN pg_namespace n ON n.oid = t.relnamespace\n"
              "\t\tJOIN pg_am am ON am.oid = i.relam\n"
              "\t\tCROSS JOIN LATERAL unnest(ix.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord)\n"
              "\t\tLEFT JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum\n"
              "\t\tWHERE n.nspname = $1 AND t.relname = $2\n"
              "\t\tORDER BY i.relname, k.ord",
              params);
    std::map<std::string, size_t> seen;
    for (auto& row : rows.rows) {
      std::string index = Str(row[0]);
      auto it = seen.find(index);
      if (it == seen.end()) {
        seen.emplace(index, indexes.size());
        indexes.push_back(
            Index{index, std::vector<std::string>{Str(row[2])}, Bool(row[1]), Str(row[3])});
      } else {
        indexes[it->second].columns->push_back(Str(row[2]));
      }
    }
  } catch (const Error&) {
    indexes.clear();
  }
  out.indexes = std::move(indexes);

  std::vector<ForeignKey> keys;
  try {
    // Columns of a composite key are paired by their position in the key.
    auto rows =
        Query(lease,
              "SELECT k.conname, a.attname, rt.relname, ra.attname, k.confupdtype, "
              "k.confdeltype\n"
              "\t\tFROM pg_constraint k\n"
              "\t\tJOIN pg_class t ON t.oid = k.conrelid\n"
              "\t\tJOIN pg_namespace n ON n.oid = t.relnamespace\n"
              "\t\tJOIN pg_class rt ON rt.oid = k.confrelid\n"
              "\t\tCROSS JOIN LATERAL unnest(k.conkey, k.confkey) WITH ORDINALITY AS p(col, "
              "refcol, ord)\n"
              "\t\tJOIN pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = p.col\n"
              "\t\tJOIN pg_attribute ra ON ra.attrelid = k.confrelid AND ra.attnum = p.refcol\n"
              "\t\tWHERE k.contype = 'f' AND n.nspname = $1 AND t.relname = $2\n"
              "\t\tORDER BY k.conname, p.ord",
              params);
    for (auto& row : rows.rows) {
      ForeignKey fk;
      fk.name = Str(row[0]);
      fk.column = Str(row[1]);
      fk.referenced_table = Str(row[2]);
      fk.referenced_column = Str(row[3]);
      fk.on_update = ForeignKeyAction(Str(row[4]));
      fk.on_delete = ForeignKeyAction(Str(row[5]));
      keys.push_back(std::move(fk));
    }
  } catch (const Error&) {
    keys.clear();
  }
  out.foreign_keys = std::move(keys);

  try {
    auto rows =
        Query(lease,
              "SELECT DISTINCT trigger_name, event_manipulation, action_timing, action_statement\n"
              "\t\tFROM information_schema.triggers\n"
              "\t\tWHERE trigger_schema = $1 AND event_object_table = $2\n"
              "\t\tORDER BY trigger_name",
              params);
    for (auto& row : rows.rows) {
      out.triggers.push_back(Trigger{Str(row[0]), name, Str(row[1]), Str(row[2]), Str(row[3])});
    }
  } catch (const Error&) {
    out.triggers.clear();
  }
  ctx.ThrowIfDone();  // a cancel may have cut a lookup above short
  return out;
}

std::vector<View> PostgresDriver::Views(const Context& ctx, const std::string& database) {
  pools_->Main();
  auto lease = Borrow(pools_->For(database), ctx);
  auto rows =
      Query(lease,
            "SELECT table_schema, table_name, view_definition FROM information_schema.views \n"
            "\t\tWHERE table_schema NOT IN ('pg_catalog', 'information_schema')\n"
            "\t\tORDER BY table_schema, table_name");
  std::vector<View> out;
  for (auto& row : rows.rows) out.push_back(View{Str(row[1]), Str(row[0]), Str(row[2])});
  return out;
}

std::vector<StoredProcedure> PostgresDriver::Functions(const Context& ctx,
                                                       const std::string& database) {
  pools_->Main();
  auto lease = Borrow(pools_->For(database), ctx);
  // One entry per name (overloads share it), aggregates among them; the
  // definition is the routine's whole CREATE text.
  auto rows = Query(lease,
                    "\n\t\tSELECT DISTINCT ON (n.nspname, p.proname) p.oid\n"
                    "\t\tFROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace\n"
                    "\t\tWHERE n.nspname NOT IN ('pg_catalog', 'information_schema')\n"
                    "\t\tORDER BY n.nspname, p.proname,\n"
                    "\t\t  CASE p.prokind WHEN 'a' THEN 'AGGREGATE' WHEN 'p' THEN 'PROCEDURE'\n"
                    "\t\t    ELSE 'FUNCTION' END, p.oid");
  std::vector<Oid> oids;
  for (auto& row : rows.rows) oids.push_back(Oid(std::stoul(Str(row[0]))));
  std::vector<StoredProcedure> out;
  for (auto& f : ReadRoutines(lease, oids)) {
    out.push_back(StoredProcedure{f.name, f.schema, f.KindWord(), f.definition});
  }
  return out;
}

driver::ServerInfo PostgresDriver::ServerInfo(const Context& ctx) {
  auto lease = Borrow(pools_->Main(), ctx);
  driver::ServerInfo info;
  info.type = kPostgreSQL;
  auto one = [&](const char* sql) -> std::string {
    try {
      auto rows = Query(lease, sql);
      if (!rows.rows.empty() && !rows.rows[0].empty()) return Str(rows.rows[0][0]);
    } catch (const Error&) {
    }
    return "";
  };
  info.version = one("SELECT version()");
  info.uptime =
      one("SELECT date_trunc('second', current_timestamp - pg_postmaster_start_time())::text");
  if (one("SELECT EXISTS(SELECT 1 FROM pg_extension WHERE extname = 'timescaledb')") == "t") {
    info.variables["timescaledb"] = "enabled";
  }
  // The server's connection limit, for the dashboard's gauge; left out when
  // it cannot be read.
  if (auto max = one("SELECT current_setting('max_connections')"); !max.empty()) {
    info.variables["max_connections"] = max;
  }
  ctx.ThrowIfDone();  // a cancel may have cut a lookup above short
  return info;
}

std::vector<Process> PostgresDriver::Processes(const Context& ctx) {
  auto lease = Borrow(pools_->Main(), ctx);
  auto rows = Query(lease,
                    "SELECT pid, usename, client_addr, datname, state, \n"
                    "\t\tEXTRACT(EPOCH FROM (now() - query_start))::int, query \n"
                    "\t\tFROM pg_stat_activity WHERE pid != pg_backend_pid()");
  std::vector<Process> out;
  for (auto& row : rows.rows) {
    Process p;
    p.id = Int(row[0]);
    p.user = Str(row[1]);
    p.host = Str(row[2]);
    p.database = Str(row[3]);
    p.state = Str(row[4]);
    p.time = Int(row[5]);
    p.info = Str(row[6]);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<User> PostgresDriver::ListUsers(const Context& ctx) {
  auto lease = Borrow(pools_->Main(), ctx);
  auto rows = Query(lease,
                    "\n\t\tSELECT rolname, rolcanlogin, rolsuper, rolcreaterole, rolcreatedb\n"
                    "\t\tFROM pg_roles\n"
                    "\t\tWHERE rolname NOT LIKE 'pg_%'\n"
                    "\t\tORDER BY rolname\n\t");
  std::vector<User> out;
  for (auto& row : rows.rows) {
    User u;
    u.name = Str(row[0]);
    if (Bool(row[2])) u.privileges.push_back("SUPERUSER");
    if (Bool(row[3])) u.privileges.push_back("CREATEROLE");
    if (Bool(row[4])) u.privileges.push_back("CREATEDB");
    if (Bool(row[1])) u.privileges.push_back("LOGIN");
    u.locked = !Bool(row[1]);
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace ostrel::driver::postgres
