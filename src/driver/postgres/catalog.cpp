// Catalogue reads: databases, tables, structure, views, routines, server
// information, sessions and roles.
#include <map>

#include "base/error.h"
#include "driver/postgres/definitions.h"
#include "driver/postgres/driver.h"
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

std::vector<Database> Driver::Databases(const Context& ctx) {
  auto lease = Borrow(pools_->Main(), ctx);
  auto rows =
      Query(lease, "SELECT datname FROM pg_database WHERE datistemplate = false ORDER BY datname");
  std::vector<Database> out;
  for (auto& row : rows.rows) out.push_back(Database{Str(row[0]), 0, ""});
  return out;
}

std::vector<Table> Driver::Tables(const Context& ctx, const std::string& database) {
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

namespace {

// A text[] literal of names, each quoted.
std::string ArrayLiteral(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// The structures of tables given as (schema, name), each kind of object read
// by one catalogue query for all of them: in place of a table's schema and
// name, WHERE matches any pair of the two arrays. Each read's rows come in
// per-table order, so that one table read alone and among others are equal.
// Only the columns' read fails the call.
std::vector<driver::TableStructure> ReadStructures(
    Lease& lease, const Context& ctx, const std::vector<std::pair<std::string, std::string>>& at) {
  std::vector<driver::TableStructure> out(at.size());
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> index;
  std::vector<std::string> schemas, names;
  for (size_t i = 0; i < at.size(); ++i) {
    auto [it, fresh] = index.try_emplace(at[i]);
    if (fresh) {
      schemas.push_back(at[i].first);
      names.push_back(at[i].second);
    }
    it->second.push_back(i);
  }
  std::vector<Text> params = {ArrayLiteral(schemas), ArrayLiteral(names)};
  const std::string pairs = " IN (SELECT * FROM unnest($1::text[], $2::text[]))";
  auto each = [&](const Text& schema, const Text& name, auto&& f) {
    auto it = index.find({Str(schema), Str(name)});
    if (it == index.end()) return;
    for (size_t i : it->second) f(out[i]);
  };

  // Every lookup below goes by schema and table name together, so a table
  // of the same name in another schema never mixes in. Types as the server
  // writes them (format_type): with their lengths and precision, user types
  // by their own names, arrays by their element's.
  auto cols = Query(
      lease,
      "SELECT n.nspname, c.relname, a.attname, format_type(a.atttypid, a.atttypmod),\n"
      "\t\tNOT (a.attnotnull OR (t.typtype = 'd' AND t.typnotnull)),\n"
      "\t\tpg_get_expr(d.adbin, d.adrelid), a.attgenerated,\n"
      "\t\tEXISTS (SELECT 1 FROM pg_constraint k WHERE k.conrelid = c.oid AND k.contype = 'p'\n"
      "\t\t\tAND a.attnum = ANY(k.conkey)) AS is_pk,\n"
      "\t\tCOALESCE(col_description(c.oid, a.attnum), '') AS comment,\n"
      "\t\ta.attidentity,\n"
      "\t\t(SELECT co.collname FROM pg_collation co WHERE co.oid = a.attcollation\n"
      "\t\t\tAND a.attcollation <> t.typcollation) AS collation\n"
      "\t\tFROM pg_attribute a\n"
      "\t\tJOIN pg_class c ON c.oid = a.attrelid\n"
      "\t\tJOIN pg_namespace n ON n.oid = c.relnamespace\n"
      "\t\tJOIN pg_type t ON t.oid = a.atttypid\n"
      "\t\tLEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum\n"
      "\t\tWHERE (n.nspname::text, c.relname::text)" +
          pairs +
          " AND c.relkind IN ('r', 'p', 'v', 'm', 'f')\n"
          "\t\tAND a.attnum > 0 AND NOT a.attisdropped\n"
          "\t\tORDER BY n.nspname, c.relname, a.attnum",
      params);
  for (auto& row : cols.rows) {
    TableColumn c;
    c.name = Str(row[2]);
    c.type = Str(row[3]);
    c.nullable = Bool(row[4]);
    // A generated column's expression is no default: it is its definition.
    if (Str(row[6]) == "s") {
      c.extra = "GENERATED ALWAYS AS (" + Str(row[5]) + ") STORED";
    } else {
      c.default_value = Str(row[5]);
    }
    // An identity GENERATED ALWAYS ('a') refuses written values, as a
    // generated column does; one BY DEFAULT ('d') takes them.
    const std::string identity = Str(row[9]);
    if (identity == "a") c.extra = "GENERATED ALWAYS AS IDENTITY";
    if (identity == "d") c.extra = "GENERATED BY DEFAULT AS IDENTITY";
    c.auto_increment = c.default_value.find("nextval") != std::string::npos || !identity.empty();
    c.generated = Str(row[6]) == "s" || identity == "a";
    c.primary_key = Bool(row[7]);
    c.comment = Str(row[8]);
    // A collation other than the type's default, which is what a COLLATE
    // clause of the column's definition gives (the database's default
    // collation reads as none).
    c.collation = Str(row[10]);
    each(row[0], row[1], [&](driver::TableStructure& st) {
      if (!st.columns) st.columns.emplace();
      st.columns->push_back(c);
    });
  }
  for (auto& st : out) {
    if (!st.columns) st.columns.emplace();
    st.indexes.emplace();
    st.foreign_keys.emplace();
  }

  // An index's columns in key order; where a key is an expression, the
  // expression's text.
  try {
    auto rows =
        Query(lease,
              "SELECT n.nspname, t.relname, i.relname, ix.indisunique,\n"
              "\t\tcoalesce(a.attname, pg_get_indexdef(ix.indexrelid, k.ord::int, true)), "
              "am.amname,\n"
              "\t\tcoalesce((ix.indoption::int2[])[k.ord - 1] & 1 = 1, false),\n"
              "\t\tpg_get_expr(ix.indpred, ix.indrelid)\n"
              "\t\tFROM pg_index ix\n"
              "\t\tJOIN pg_class t ON t.oid = ix.indrelid\n"
              "\t\tJOIN pg_class i ON i.oid = ix.indexrelid\n"
              "\t\tJOIN pg_namespace n ON n.oid = t.relnamespace\n"
              "\t\tJOIN pg_am am ON am.oid = i.relam\n"
              "\t\tCROSS JOIN LATERAL unnest(ix.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord)\n"
              "\t\tLEFT JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum\n"
              "\t\tWHERE (n.nspname::text, t.relname::text)" +
                  pairs + "\n\t\tORDER BY n.nspname, t.relname, i.relname, k.ord",
              params);
    for (auto& row : rows.rows) {
      each(row[0], row[1], [&](driver::TableStructure& st) {
        std::string name = Str(row[2]);
        auto& list = *st.indexes;
        if (list.empty() || list.back().name != name) {
          list.push_back(Index{name, std::vector<std::string>{}, Bool(row[3]), Str(row[5])});
          list.back().where = Str(row[7]);  // a partial index's predicate
        }
        // Each column's direction (indoption's bit 1), listed once one is
        // descending.
        Index& ix = list.back();
        ix.columns->push_back(Str(row[4]));
        if (Bool(row[6])) {
          ix.descending.resize(ix.columns->size(), false);
          ix.descending.back() = true;
        } else if (!ix.descending.empty()) {
          ix.descending.push_back(false);
        }
      });
    }
  } catch (const Error&) {
    for (auto& st : out) st.indexes->clear();
  }

  try {
    // Columns of a composite key are paired by their position in the key.
    auto rows =
        Query(lease,
              "SELECT n.nspname, t.relname, k.conname, a.attname, rt.relname, ra.attname, "
              "k.confupdtype, k.confdeltype\n"
              "\t\tFROM pg_constraint k\n"
              "\t\tJOIN pg_class t ON t.oid = k.conrelid\n"
              "\t\tJOIN pg_namespace n ON n.oid = t.relnamespace\n"
              "\t\tJOIN pg_class rt ON rt.oid = k.confrelid\n"
              "\t\tCROSS JOIN LATERAL unnest(k.conkey, k.confkey) WITH ORDINALITY AS p(col, "
              "refcol, ord)\n"
              "\t\tJOIN pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = p.col\n"
              "\t\tJOIN pg_attribute ra ON ra.attrelid = k.confrelid AND ra.attnum = p.refcol\n"
              "\t\tWHERE k.contype = 'f' AND (n.nspname::text, t.relname::text)" +
                  pairs + "\n\t\tORDER BY n.nspname, t.relname, k.conname, p.ord",
              params);
    for (auto& row : rows.rows) {
      ForeignKey fk;
      fk.name = Str(row[2]);
      fk.column = Str(row[3]);
      fk.referenced_table = Str(row[4]);
      fk.referenced_column = Str(row[5]);
      fk.on_update = ForeignKeyAction(Str(row[6]));
      fk.on_delete = ForeignKeyAction(Str(row[7]));
      each(row[0], row[1], [&](driver::TableStructure& st) { st.foreign_keys->push_back(fk); });
    }
  } catch (const Error&) {
    for (auto& st : out) st.foreign_keys->clear();
  }

  try {
    auto rows = Query(lease,
                      "SELECT DISTINCT trigger_schema, event_object_table, trigger_name, "
                      "event_manipulation, action_timing, action_statement\n"
                      "\t\tFROM information_schema.triggers\n"
                      "\t\tWHERE (trigger_schema::text, event_object_table::text)" +
                          pairs + "\n\t\tORDER BY trigger_schema, event_object_table, trigger_name",
                      params);
    for (auto& row : rows.rows) {
      Trigger t{Str(row[2]), Str(row[1]), Str(row[3]), Str(row[4]), Str(row[5])};
      each(row[0], row[1], [&](driver::TableStructure& st) { st.triggers.push_back(t); });
    }
  } catch (const Error&) {
    for (auto& st : out) st.triggers.clear();
  }

  try {
    // The table's checks (NOT NULL is no check here): each condition as the
    // server writes it back (pg_get_expr of the stored tree), in name order.
    auto rows = Query(lease,
                      "SELECT n.nspname, t.relname, k.conname, pg_get_expr(k.conbin, k.conrelid)\n"
                      "\t\tFROM pg_constraint k\n"
                      "\t\tJOIN pg_class t ON t.oid = k.conrelid\n"
                      "\t\tJOIN pg_namespace n ON n.oid = t.relnamespace\n"
                      "\t\tWHERE k.contype = 'c' AND (n.nspname::text, t.relname::text)" +
                          pairs + "\n\t\tORDER BY n.nspname, t.relname, k.conname",
                      params);
    for (auto& row : rows.rows) {
      CheckConstraint ck{Str(row[2]), Str(row[3])};
      each(row[0], row[1], [&](driver::TableStructure& st) { st.checks.push_back(ck); });
    }
  } catch (const Error&) {
    for (auto& st : out) st.checks.clear();
  }
  ctx.ThrowIfDone();  // a cancel may have cut a lookup above short
  return out;
}

}  // namespace

driver::TableStructure Driver::TableStructure(const Context& ctx, const std::string& database,
                                              const std::string& table) {
  pools_->Main();
  auto lease = Borrow(pools_->For(database), ctx);
  return std::move(ReadStructures(lease, ctx, {CatalogTable(lease, table)})[0]);
}

std::vector<StructureRead> Driver::TableStructures(const Context& ctx, const std::string& database,
                                                   const std::vector<std::string>& tables) {
  pools_->Main();
  auto lease = Borrow(pools_->For(database), ctx);
  std::vector<StructureRead> out(tables.size());
  std::vector<std::pair<std::string, std::string>> names;
  std::vector<size_t> from;
  for (size_t i = 0; i < tables.size(); ++i) {
    out[i].table = tables[i];
    try {
      names.push_back(CatalogTable(lease, tables[i]));
      from.push_back(i);
    } catch (const Error& e) {
      ctx.ThrowIfDone();
      out[i].error = e.what();  // a name no one table has, or a NUL
    }
  }
  if (names.empty()) return out;
  auto read = ReadStructures(lease, ctx, names);
  for (size_t k = 0; k < read.size(); ++k) out[from[k]].structure = std::move(read[k]);
  return out;
}

std::vector<View> Driver::Views(const Context& ctx, const std::string& database) {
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

std::vector<StoredProcedure> Driver::Functions(const Context& ctx, const std::string& database) {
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

driver::ServerInfo Driver::ServerInfo(const Context& ctx) {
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

std::vector<Process> Driver::Processes(const Context& ctx) {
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

std::vector<User> Driver::ListUsers(const Context& ctx) {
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

std::string FormatBytes(int64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  const char* units = "KMGTPE";
  int steps = 0;
  for (int64_t v = n >> 10; v >= 1024 && steps < 5; v >>= 10) ++steps;
  double value = double(n);
  for (int i = 0; i <= steps; ++i) value /= 1024.0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %cB", value, units[steps]);
  return buf;
}

std::pair<std::string, std::string> CatalogTable(Lease& lease, const std::string& table,
                                                 const std::string& default_schema) {
  TableName t = ResolveTable(Sql(), "", table, [&](const TableName& split) {
    return !Query(lease, Sql().TableExistsSQL(split)).rows.empty();
  });
  return {t.schema.empty() ? default_schema : t.schema, t.name};
}

}  // namespace ostrel::driver::postgres
