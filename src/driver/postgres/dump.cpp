// DumpDatabase: a database as an SQL script that psql restores into an
// empty database as the same database, spooled to a temporary file while it
// is written and handed back as a stream over it.
//
// Everything is read in one snapshot. The script, in order: the header and
// what it cannot carry; schemas, extensions, types, domains (with the
// routines their constraints or the tables' defaults and checks call) and
// sequences; each table (parents before their children) with its rows;
// sequence positions; indexes and the constraints added once the rows are
// in (foreign keys, so that cycles and load order never fail); views and
// routines in dependency order; rules and triggers last, so that none fires
// on the script's own INSERTs. Where the server keeps no order of its own,
// objects go by name.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

#include "base/error.h"
#include "driver/dump_writer.h"
#include "driver/postgres/definitions.h"
#include "driver/postgres/driver.h"
#include "driver/postgres/internal.h"
#include "driver/postgres/values.h"
#include "driver/spool.h"

namespace ostrel::driver::postgres {
namespace {

constexpr size_t kBatch = 100;
constexpr Oid kBoolOid = 16;

std::string Str(const Text& t) { return t.value_or(""); }

Oid ToOid(const Text& t) { return t ? Oid(std::stoul(*t)) : 0; }

// Schemas of the system and of other sessions' temporary objects aside.
constexpr const char* kUserSchema =
    "n.nspname <> 'information_schema' AND n.nspname NOT LIKE 'pg\\_%'";

std::string NotInExtension(const char* catalog, const char* oid) {
  return std::string("NOT EXISTS (SELECT 1 FROM pg_depend e WHERE e.classid = '") + catalog +
         "'::regclass AND e.objid = " + oid + " AND e.deptype = 'e')";
}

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

std::vector<Oid> Oids(Lease& lease, const std::string& sql) {
  std::vector<Oid> out;
  for (auto& r : Query(lease, sql).rows) out.push_back(ToOid(r[0]));
  return out;
}

// A table of the dump: found (oid set) or only named.
struct Entry {
  std::string schema;
  std::string name;
  Oid oid = 0;
};

// What the dump writes, read before its first line.
struct Plan {
  bool whole = true;
  std::vector<Entry> tables;
  std::map<Oid, TableDef> defs;
  std::vector<std::pair<std::string, std::string>> schemas;     // name, comment
  std::vector<std::pair<std::string, std::string>> extensions;  // name, schema
  std::vector<ObjectKey> prologue;  // types and the routines they or the tables call
  std::vector<SequenceDef> sequences;
  std::vector<ObjectKey> late;  // views and the other routines
  std::map<Oid, TypeDef> types;
  std::map<Oid, RoutineDef> routines;
  std::map<Oid, ViewDef> views;
};

std::vector<ObjectKey> Keys(char kind, const std::vector<Oid>& oids) {
  std::vector<ObjectKey> out;
  for (Oid oid : oids) out.push_back({kind, oid});
  return out;
}

// The found tables, parents before their children (and before the tables
// whose columns are of their row type); otherwise in the order listed.
void OrderTables(Plan& plan, const std::vector<Dependency>& edges) {
  std::map<std::string, Oid> by_name;
  std::vector<ObjectKey> keys;
  for (const auto& e : plan.tables) {
    if (!e.oid) continue;
    keys.push_back({'c', e.oid});
    by_name[plan.defs[e.oid].Qualified()] = e.oid;
  }
  std::vector<Dependency> needs;
  for (const auto& [oid, def] : plan.defs) {
    for (const auto& parent : def.parents) {
      auto it = by_name.find(parent);
      if (it != by_name.end()) needs.push_back({{'c', oid}, {'c', it->second}, 'n'});
    }
  }
  for (const auto& e : edges) {
    if (e.via == 'a' && e.from.kind == 'c' && e.to.kind == 'c') needs.push_back(e);
  }
  auto order = DependencyOrder(keys, needs);
  std::map<Oid, Entry> found;
  for (const auto& e : plan.tables) {
    if (e.oid) found[e.oid] = e;
  }
  // Tables that were only named keep their places; the found ones fill the
  // other places in dependency order.
  size_t next = 0;
  for (auto& e : plan.tables) {
    if (e.oid) e = found[order[next++].oid];
  }
}

// The objects of a kind ('p', 't') that dependencies of that kind lead to
// from start, start included.
std::set<Oid> Reachable(std::set<Oid> start, const std::vector<Dependency>& edges, char kind) {
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& e : edges) {
      if (e.from.kind == kind && e.to.kind == kind && start.count(e.from.oid) &&
          start.insert(e.to.oid).second) {
        grew = true;
      }
    }
  }
  return start;
}

// Reads the routines and views and sets the order of the prologue and of
// the views and routines after the data. A routine that a type, a column
// default, a check or an index calls is made with the types, before the
// tables, as are the routines it calls. A dump of some tables holds only
// the routines those need: these, and their triggers' functions.
void PlaceRoutines(Lease& lease, Plan& plan, const std::vector<Dependency>& edges,
                   const std::vector<Oid>& routines, const std::vector<Oid>& types,
                   const std::vector<Oid>& views) {
  std::set<Oid> early;
  for (const auto& e : edges) {
    if (e.to.kind != 'p') continue;
    bool from_type = e.from.kind == 't' && plan.types.count(e.from.oid);
    bool from_table = e.from.kind == 'c' && plan.defs.count(e.from.oid) && e.via != 'r';
    if (from_type || from_table) early.insert(e.to.oid);
  }
  early = Reachable(early, edges, 'p');
  std::set<Oid> wanted;
  if (!plan.whole) {
    std::vector<Oid> tables;
    for (const auto& [oid, def] : plan.defs) tables.push_back(oid);
    std::set<Oid> called = early;
    for (auto& r : Query(lease,
                         "SELECT DISTINCT t.tgfoid FROM pg_trigger t\n"
                         "WHERE t.tgrelid = ANY($1::oid[]) AND NOT t.tgisinternal",
                         {OidArray(tables)})
                       .rows) {
      called.insert(ToOid(r[0]));
    }
    wanted = Reachable(called, edges, 'p');
  }
  std::vector<Oid> read;
  for (Oid oid : routines) {
    if (plan.whole || wanted.count(oid)) read.push_back(oid);
  }
  for (auto& f : ReadRoutines(lease, read)) plan.routines.emplace(f.oid, std::move(f));
  for (auto& v : ReadViews(lease, views)) plan.views.emplace(v.oid, std::move(v));
  std::vector<ObjectKey> prologue = Keys('t', types), late = Keys('c', views);
  for (Oid oid : read) (early.count(oid) ? prologue : late).push_back({'p', oid});
  plan.prologue = DependencyOrder(prologue, edges);
  plan.late = DependencyOrder(late, edges);
}

// The database's own routines, by name.
std::vector<Oid> UserRoutines(Lease& lease) {
  return Oids(lease, std::string("SELECT p.oid FROM pg_proc p\n"
                                 "JOIN pg_namespace n ON n.oid = p.pronamespace\n"
                                 "WHERE ") +
                         kUserSchema + " AND " + NotInExtension("pg_proc", "p.oid") +
                         "\nORDER BY n.nspname, p.proname, "
                         "pg_get_function_identity_arguments(p.oid)");
}

Plan WholePlan(Lease& lease) {
  Plan plan;
  for (auto& r : Query(lease, std::string("SELECT n.nspname, coalesce(obj_description(n.oid, "
                                          "'pg_namespace'), '') FROM pg_namespace n WHERE ") +
                                  kUserSchema + " AND n.nspname <> 'public' AND " +
                                  NotInExtension("pg_namespace", "n.oid") + " ORDER BY 1")
                     .rows) {
    plan.schemas.emplace_back(Str(r[0]), Str(r[1]));
  }
  auto table_rows = Query(lease, std::string("SELECT c.oid, n.nspname, c.relname FROM pg_class c\n"
                                             "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                                             "WHERE c.relkind IN ('r', 'p') AND ") +
                                     kUserSchema + " AND " + NotInExtension("pg_class", "c.oid") +
                                     "\nORDER BY n.nspname, c.relname");
  std::vector<Oid> table_oids;
  for (auto& r : table_rows.rows) {
    plan.tables.push_back(Entry{Str(r[1]), Str(r[2]), ToOid(r[0])});
    table_oids.push_back(ToOid(r[0]));
  }
  auto types = Oids(lease, std::string("SELECT t.oid FROM pg_type t\n"
                                       "JOIN pg_namespace n ON n.oid = t.typnamespace\n"
                                       "LEFT JOIN pg_class c ON c.oid = t.typrelid\n"
                                       "WHERE (t.typtype IN ('e', 'd', 'r') OR (t.typtype = 'c' "
                                       "AND c.relkind = 'c')) AND ") +
                               kUserSchema + " AND " + NotInExtension("pg_type", "t.oid") +
                               "\nORDER BY n.nspname, t.typname");
  auto sequences = Oids(lease, std::string("SELECT c.oid FROM pg_class c\n"
                                           "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                                           "WHERE c.relkind = 'S' AND ") +
                                   kUserSchema + " AND " + NotInExtension("pg_class", "c.oid") +
                                   "\nORDER BY n.nspname, c.relname");
  auto routines = UserRoutines(lease);
  auto views = Oids(lease, std::string("SELECT c.oid FROM pg_class c\n"
                                       "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                                       "WHERE c.relkind IN ('v', 'm') AND ") +
                               kUserSchema + " AND " + NotInExtension("pg_class", "c.oid") +
                               "\nORDER BY n.nspname, c.relname");
  auto edges = ReadDependencies(lease);

  for (auto& t : ReadTables(lease, table_oids)) plan.defs.emplace(t.oid, std::move(t));
  OrderTables(plan, edges);
  for (auto& t : ReadTypes(lease, types)) plan.types.emplace(t.oid, std::move(t));
  plan.sequences = ReadSequences(lease, sequences);

  PlaceRoutines(lease, plan, edges, routines, types, views);
  return plan;
}

Plan SubsetPlan(Lease& lease, const std::vector<std::string>& names) {
  Plan plan;
  plan.whole = false;
  std::vector<Oid> table_oids;
  for (const auto& text : names) {
    auto [schema, name] = CatalogTable(lease, text);
    auto found =
        Query(lease,
              "SELECT c.oid FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
              "WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN ('r', 'p')",
              {schema, name});
    Entry e{schema, name, found.rows.empty() ? 0 : ToOid(found.rows[0][0])};
    if (e.oid) table_oids.push_back(e.oid);
    plan.tables.push_back(e);
  }
  // A partitioned table's rows are its partitions': they come with it.
  auto partitions =
      Query(lease,
            "WITH RECURSIVE part(oid) AS (\n"
            "  SELECT h.inhrelid FROM pg_inherits h\n"
            "  JOIN pg_class c ON c.oid = h.inhrelid AND c.relispartition\n"
            "  WHERE h.inhparent = ANY($1::oid[])\n"
            "  UNION\n"
            "  SELECT h.inhrelid FROM part p JOIN pg_inherits h ON h.inhparent = p.oid\n"
            "  JOIN pg_class c ON c.oid = h.inhrelid AND c.relispartition)\n"
            "SELECT c.oid, n.nspname, c.relname FROM part p\n"
            "JOIN pg_class c ON c.oid = p.oid JOIN pg_namespace n ON n.oid = "
            "c.relnamespace\n"
            "ORDER BY n.nspname, c.relname",
            {OidArray(table_oids)});
  for (auto& r : partitions.rows) {
    Oid oid = ToOid(r[0]);
    if (std::find(table_oids.begin(), table_oids.end(), oid) != table_oids.end()) continue;
    table_oids.push_back(oid);
    plan.tables.push_back(Entry{Str(r[1]), Str(r[2]), oid});
  }
  auto edges = ReadDependencies(lease);
  for (auto& t : ReadTables(lease, table_oids)) plan.defs.emplace(t.oid, std::move(t));
  OrderTables(plan, edges);

  // The types the tables' columns use, and the types those are made of.
  std::set<Oid> used;
  for (const auto& e : edges) {
    if (e.from.kind == 'c' && e.to.kind == 't' && plan.defs.count(e.from.oid))
      used.insert(e.to.oid);
  }
  used = Reachable(used, edges, 't');
  std::vector<Oid> types;
  for (auto& r : Query(lease,
                       "SELECT t.oid FROM pg_type t\n"
                       "JOIN pg_namespace n ON n.oid = t.typnamespace\n"
                       "WHERE t.oid = ANY($1::oid[]) AND " +
                           NotInExtension("pg_type", "t.oid") + "\nORDER BY n.nspname, t.typname",
                       {OidArray({used.begin(), used.end()})})
                     .rows) {
    types.push_back(ToOid(r[0]));
  }
  for (auto& t : ReadTypes(lease, types)) plan.types.emplace(t.oid, std::move(t));
  PlaceRoutines(lease, plan, edges, UserRoutines(lease), types, {});
  auto sequences = SequencesOf(lease, table_oids);
  plan.sequences = ReadSequences(lease, sequences);

  std::vector<Oid> holders = table_oids;
  holders.insert(holders.end(), sequences.begin(), sequences.end());
  for (auto& r :
       Query(lease,
             "SELECT DISTINCT n.nspname FROM pg_namespace n\n"
             "WHERE n.nspname <> 'public' AND (\n"
             "  n.oid IN (SELECT relnamespace FROM pg_class WHERE oid = ANY($1::oid[]))\n"
             "  OR n.oid IN (SELECT typnamespace FROM pg_type WHERE oid = ANY($2::oid[])))\n"
             "ORDER BY 1",
             {OidArray(holders), OidArray(types)})
           .rows) {
    plan.schemas.emplace_back(Str(r[0]), "");
  }
  return plan;
}

void ReadExtensions(Lease& lease, Plan& plan) {
  // plpgsql comes with every database.
  for (auto& r : Query(lease,
                       "SELECT e.extname, n.nspname FROM pg_extension e\n"
                       "JOIN pg_namespace n ON n.oid = e.extnamespace\n"
                       "WHERE e.extname <> 'plpgsql' ORDER BY 1")
                     .rows) {
    plan.extensions.emplace_back(Str(r[0]), Str(r[1]));
  }
}

void Banner(DumpSpool& spool, const std::string& title) {
  spool.Write("-- ----------------------------------------\n-- " + title +
              "\n-- ----------------------------------------\n\n");
}

// CREATE TYPE or CREATE DOMAIN that leaves an existing type of the name as
// it is, for a dump that runs again over the database it came from.
std::string IfMissing(const std::string& create) {
  std::string tag = "$ostrel$";
  for (int i = 1; create.find(tag) != std::string::npos; ++i)
    tag = "$ostrel" + std::to_string(i) + "$";
  return "DO " + tag + " BEGIN\n" + create + "EXCEPTION WHEN duplicate_object THEN NULL;\nEND " +
         tag + ";\n";
}

void WriteNotCarried(DumpSpool& spool, bool whole) {
  std::string text =
      "-- Not carried by this dump:\n"
      "-- owners and privileges (OWNER, GRANT, REVOKE, default privileges); roles\n"
      "-- row security policies, publications, subscriptions, event triggers, security labels\n"
      "-- tablespaces; column storage and statistics settings; CLUSTER and replica identity\n"
      "-- operators, casts, collations, conversions, text search configurations, statistics "
      "objects\n"
      "-- foreign data wrappers, servers, user mappings and foreign tables; large objects\n"
      "-- base types written in C; procedural languages and access methods of their own\n"
      "-- the contents of extensions (each is created anew); defaults of view columns\n"
      "-- comments on constraints, indexes, triggers and rules\n";
  if (!whole) {
    text +=
        "-- views, the other tables and the routines they need: only the tables named are\n"
        "-- here, with their sequences, types, indexes, rules, triggers and the routines\n"
        "-- that their triggers, defaults and checks call\n";
  }
  spool.Write(text + "\n");
}

void WriteDropBlock(DumpSpool& spool, const Plan& plan) {
  std::string text;
  for (auto it = plan.late.rbegin(); it != plan.late.rend(); ++it) {
    if (it->kind != 'c') continue;
    const auto& v = plan.views.at(it->oid);
    text += std::string("DROP ") + (v.materialized ? "MATERIALIZED VIEW" : "VIEW") + " IF EXISTS " +
            v.Qualified() + " CASCADE;\n";
  }
  // A whole dump makes again whatever depends on its tables. A dump of some
  // tables leaves the rest alone: it drops their rules and foreign keys and
  // then the tables, children first, without CASCADE, so that a view, a
  // child table or another table's foreign key it does not hold makes the
  // restore stop instead of going with them.
  if (!plan.whole) {
    for (const auto& e : plan.tables) {
      if (!e.oid) continue;
      const auto& def = plan.defs.at(e.oid);
      for (const auto& rule : def.rule_names) {
        text += "DROP RULE IF EXISTS " + Sql().QuoteIdent(rule) + " ON " + def.Qualified() + ";\n";
      }
      for (const auto& k : def.constraints) {
        if (k.type == 'f' && k.local && !k.clone) {
          text += "ALTER TABLE IF EXISTS " + def.Qualified() + " DROP CONSTRAINT IF EXISTS " +
                  Sql().QuoteIdent(k.name) + ";\n";
        }
      }
    }
  }
  for (auto it = plan.tables.rbegin(); it != plan.tables.rend(); ++it) {
    text += "DROP TABLE IF EXISTS " + Sql().Qualify({it->schema, it->name}) +
            (plan.whole ? " CASCADE;\n" : ";\n");
  }
  if (text.empty()) return;
  Banner(spool, "What this dump makes, dropped first");
  spool.Write(text + "\n");
}

void WritePrologue(DumpSpool& spool, const Plan& plan, bool replace) {
  std::string text;
  for (const auto& [schema, comment] : plan.schemas) {
    text += "CREATE SCHEMA IF NOT EXISTS " + Sql().QuoteIdent(schema) + ";\n";
    text += CommentText("SCHEMA " + Sql().QuoteIdent(schema), comment);
  }
  for (const auto& [name, schema] : plan.extensions) {
    text += "CREATE EXTENSION IF NOT EXISTS " + Sql().QuoteIdent(name) + " WITH SCHEMA " +
            Sql().QuoteIdent(schema) + ";\n";
  }
  for (const auto& key : plan.prologue) {
    if (key.kind == 't') {
      const auto& t = plan.types.at(key.oid);
      text += (replace ? IfMissing(t.create) : t.create) + t.CommentText();
    } else {
      text += plan.routines.at(key.oid).CreateText();
    }
  }
  for (const auto& s : plan.sequences) {
    if (s.identity) continue;  // made by its column
    text += s.CreateText() + CommentText("SEQUENCE " + s.name, s.comment);
  }
  if (text.empty()) return;
  Banner(spool, "Schemas, extensions, types and sequences");
  spool.Write(text + "\n");
}

void WriteData(DumpSpool& spool, Lease& lease, const Entry& entry, const TableDef* def) {
  std::string qualified = Sql().Qualify({entry.schema, entry.name});
  // Stored generated columns are computed again on restore and cannot be
  // inserted; every other column is named explicitly. ONLY: an inheriting
  // table's rows are its own, not its parent's.
  std::string select_list;
  bool always_identity = false;
  if (def) {
    for (const auto& c : def->columns) {
      if (c.generated) continue;
      if (c.identity == 'a') always_identity = true;
      select_list += (select_list.empty() ? "" : ", ") + Sql().QuoteIdent(c.name);
    }
  }
  std::string sql = "SELECT " + (select_list.empty() ? std::string("*") : select_list) +
                    " FROM ONLY " + qualified;
  PGconn* conn = lease->conn();
  if (!PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
    lease.MarkBroken();
    throw Error("select data from " + qualified + ": " + ConnError(conn));
  }
  PQsetSingleRowMode(conn);
  std::string error;
  bool header_known = false;
  InsertForm form;
  form.dialect = &Sql();
  form.table = qualified;
  if (always_identity) form.values = " OVERRIDING SYSTEM VALUE VALUES";
  form.rows_per_statement = kBatch;
  InsertWriter rows(spool, std::move(form));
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
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.emplace_back(PQfname(raw, i));
        rows.ColumnNames(names);
      }
      for (int r = 0; r < PQntuples(raw); ++r) {
        std::string& row = rows.BeginRow();
        for (int c = 0; c < n; ++c) {
          if (c) rows.Separator();
          row += SqlValue(PQftype(raw, c), PQgetvalue(raw, r, c), PQgetlength(raw, r, c),
                          PQgetisnull(raw, r, c));
        }
        rows.EndRow();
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
  rows.Finish();
}

void WriteAfterData(DumpSpool& spool, const Plan& plan) {
  std::string text;
  for (const auto& e : plan.tables) {
    if (e.oid) text += plan.defs.at(e.oid).IndexesText();
  }
  for (const auto& e : plan.tables) {
    if (e.oid) text += plan.defs.at(e.oid).ConstraintsText();
  }
  for (const auto& key : plan.prologue) {
    if (key.kind == 't') text += plan.types.at(key.oid).later;
  }
  if (text.empty()) return;
  Banner(spool, "Indexes and constraints");
  spool.Write(text + "\n");
}

void WriteLate(DumpSpool& spool, const Plan& plan) {
  std::string text;
  for (const auto& key : plan.late) {
    if (key.kind == 'c') {
      const auto& v = plan.views.at(key.oid);
      text += v.create + v.comments;
      for (const auto& index : v.indexes) text += index.create;
    } else {
      text += plan.routines.at(key.oid).CreateText();
    }
  }
  if (text.empty()) return;
  Banner(spool, "Views and routines");
  spool.Write(text + "\n");
}

void WriteRulesAndTriggers(DumpSpool& spool, const Plan& plan) {
  std::string rules, triggers;
  for (const auto& e : plan.tables) {
    if (!e.oid) continue;
    for (const auto& r : plan.defs.at(e.oid).rules) rules += r;
    for (const auto& t : plan.defs.at(e.oid).triggers) triggers += t;
  }
  for (const auto& key : plan.late) {
    if (key.kind != 'c') continue;
    for (const auto& r : plan.views.at(key.oid).rules) rules += r;
    for (const auto& t : plan.views.at(key.oid).triggers) triggers += t;
  }
  if (rules.empty() && triggers.empty()) return;
  Banner(spool, "Rules and triggers");
  spool.Write(rules + triggers + "\n");
}

}  // namespace

std::unique_ptr<TextReader> Driver::DumpDatabase(const Context& ctx, const std::string& database,
                                                 const DumpOptions& options) try {
  pools_->Main();
  std::shared_ptr<SessionPool> pool;
  Lease lease;
  try {
    pool = pools_->For(database);
    lease = Borrow(pool, ctx);
  } catch (const std::exception& e) {
    throw Wrap("connect to database " + database, e);
  }
  bool whole = options.tables.empty();
  DumpPlan phases;
  phases.Header([&](DumpSpool& spool) {
    spool.Write("-- Ostrel Studio SQL Dump\n");
    spool.Write("-- Database: " + CommentLine(database) + "\n");
    spool.Write("-- Generated: " + DumpGeneratedAt() + "\n");
    spool.Write("-- ----------------------------------------\n\n");
    if (options.add_create_database) {
      spool.Write("-- CREATE DATABASE " + CommentLine(Sql().QuoteIdent(database)) + ";\n");
      spool.Write("-- \\c " + CommentLine(database) + "\n\n");
    }
    WriteNotCarried(spool, whole);
    // The script's text is UTF-8 with standard string literals; function
    // bodies may name objects made later in it.
    spool.Write(
        "SET client_encoding = 'UTF8';\n"
        "SET standard_conforming_strings = on;\n"
        "SET check_function_bodies = false;\n\n");
  });

  Snapshot snapshot(lease);
  Plan plan;
  try {
    plan = whole ? WholePlan(lease) : SubsetPlan(lease, options.tables);
    if (options.include_structure) ReadExtensions(lease, plan);
  } catch (const std::exception& e) {
    throw Wrap("read the catalogue", e);
  }

  bool structure = options.include_structure;
  // What drops tables runs as one transaction: a restore that stops midway
  // has dropped nothing.
  bool replace = structure && options.add_drop_table;
  if (replace) {
    phases.Drops([&](DumpSpool& spool) {
      spool.Write("BEGIN;\n\n");
      WriteDropBlock(spool, plan);
    });
  }
  if (structure)
    phases.SchemaObjects([&](DumpSpool& spool) { WritePrologue(spool, plan, replace); });
  for (const auto& e : plan.tables) {
    const TableDef* def = e.oid ? &plan.defs.at(e.oid) : nullptr;
    DumpPlan::Table steps;
    steps.create = [&e, def, structure](DumpSpool& spool) {
      spool.Write("-- ----------------------------------------\n");
      spool.Write("-- Table: " + CommentLine(e.schema) + "." + CommentLine(e.name) + "\n");
      spool.Write("-- ----------------------------------------\n\n");
      if (structure && def) spool.Write(def->CreateText() + def->CommentsText() + "\n");
    };
    // A partitioned table holds no rows of its own.
    if (options.include_data && !(def && def->kind == 'p')) {
      steps.rows = [&lease, &e, def](DumpSpool& spool) { WriteData(spool, lease, e, def); };
    }
    phases.AddTable(std::move(steps));
  }
  if (options.include_data) {
    phases.Constraints([&](DumpSpool& spool) {
      std::string positions;
      for (const auto& s : plan.sequences) positions += s.PositionText();
      if (!positions.empty()) {
        Banner(spool, "Sequence positions");
        spool.Write(positions + "\n");
      }
    });
  }
  if (structure) {
    phases.Constraints([&](DumpSpool& spool) { WriteAfterData(spool, plan); });
    phases.Modules([&](DumpSpool& spool) {
      WriteLate(spool, plan);
      WriteRulesAndTriggers(spool, plan);
    });
  }
  if (replace) phases.Footer([](DumpSpool& spool) { spool.Write("COMMIT;\n"); });
  DumpSpool spool;
  phases.Write(spool);
  snapshot.Commit();
  return ReadUnder(ctx, spool.Finish());
} catch (const std::exception&) {
  // A cancel reads as itself, not as the step of the dump it cut short.
  if (ctx.Done()) throw Error(ctx.Err());
  throw;
}

}  // namespace ostrel::driver::postgres
