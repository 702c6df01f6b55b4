// The SQL dump of a SQL Server database, written to a spool as it is read;
// any failure fails the whole dump. Every object is named [schema].[name],
// never with the database, so that the script loads into whichever database
// the import selects. Batches end at GO lines, as sqlcmd and bsqldb read
// them and as the SQL-file import's splitter does for SQL Server:
//
//   - session options, then (when DROP is asked) the drops of what the dump
//     makes again: views and routines, the foreign keys that point at its
//     tables, the tables, then sequences and types;
//   - schemas, alias types, sequences (at their positions when rows are
//     dumped), and the functions that the tables' columns, defaults and
//     checks call;
//   - each table: CREATE TABLE with its columns as the catalogue has them
//     (exact types, collations other than the database's, identity seed and
//     increment, named defaults, computed columns), the primary key and
//     unique constraints; its rows as one-line INSERTs, a GO after every
//     kRowsPerBatch; the identity's position; its other indexes;
//   - check constraints and foreign keys once every table holds its rows;
//   - views, procedures and functions in the order they depend on each
//     other, then triggers, so that none fires on the dump's own rows. Each
//     is made from its text in sys.sql_modules through EXEC (N'…'), so that
//     its text is kept byte for byte and it runs in a batch of its own
//     wherever the statement runs.
#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/error.h"
#include "base/hex.h"
#include "base/number.h"
#include "base/text.h"
#include "driver/dump_writer.h"
#include "driver/mssql/driver.h"
#include "driver/mssql/values.h"
#include "driver/spool.h"

namespace ostrel::driver::mssql {
namespace {

constexpr const char* kRule = "-- ----------------------------------------\n";
// Rows per batch of INSERTs: sqlcmd and bsqldb send a batch whole, and the
// server takes no batch above 65,536 network packets.
constexpr size_t kRowsPerBatch = 1000;

// The options SQL Server needs for filtered indexes, indexes on computed
// columns and the rows of their tables; set once for the session.
constexpr const char* kSessionOptions =
    "SET ANSI_NULLS, ANSI_PADDING, ANSI_WARNINGS, ARITHABORT, CONCAT_NULL_YIELDS_NULL, "
    "QUOTED_IDENTIFIER ON;\nSET NUMERIC_ROUNDABORT OFF;\nGO\n";

bool IsDateTime(const std::string& type) {
  return type == "datetime" || type == "datetime2" || type == "smalldatetime" ||
         type == "datetimeoffset" || type == "date" || type == "time";
}

std::string Named(const std::string& schema, const std::string& name) {
  return Sql().QuoteIdent(schema) + "." + Sql().QuoteIdent(name);
}

// A view, routine or trigger of the database with its text.
struct Module {
  int64_t id = 0;
  std::string schema, name;
  std::string type;                       // V, P, FN, IF, TF or TR
  std::optional<std::string> definition;  // absent when made WITH ENCRYPTION
  bool ansi_nulls = true;
  bool quoted_identifier = true;
  int64_t parent = 0;  // a trigger's table or view
  std::string parent_schema, parent_name;
  bool disabled = false;  // a trigger switched off

  bool IsFunction() const { return type == "FN" || type == "IF" || type == "TF"; }
  std::string Word() const {
    if (type == "V") return "VIEW";
    if (type == "P") return "PROCEDURE";
    if (type == "TR") return "TRIGGER";
    return "FUNCTION";
  }
  std::string Title() const {
    const std::string w = Word();
    return w.substr(0, 1) + Lower(std::string_view(w).substr(1));
  }
};

// Whether line (a line of a module's text, without its line feed) is one
// that sqlcmd or bsqldb read as their own wherever it stands: GO alone, or
// a command (":r", "!!").
bool ClientLine(std::string_view line) {
  line = Trim(line);
  if (Upper(line) == "GO") return true;
  return line.starts_with(":") || line.starts_with("!!");
}

// EXEC (N'…') of a module's text, its quotes doubled and its line breaks
// kept. A line that a client would read as its own begins a new piece of
// the literal instead (EXEC joins its pieces whole, at any length).
std::string ExecText(std::string_view definition) {
  std::string out = "EXEC (N'";
  size_t start = 0;
  while (start <= definition.size()) {
    size_t end = definition.find('\n', start);
    std::string_view line = definition.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (start > 0 && ClientLine(line)) out += "' + N'";
    for (char c : line) {
      if (c == '\'') out += '\'';
      out += c;
    }
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out + "');\n";
}

// The referential action as a clause, nothing for NO_ACTION.
std::string Action(const std::string& on, const std::string& action) {
  if (action.empty() || action == "NO_ACTION") return "";
  return " ON " + on + " " + Sql().ReferentialAction(action);
}

}  // namespace

namespace {

void AppendQuoted(std::string& out, std::string_view text) {
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

// The INSERTs of table's rows: one a line, SET IDENTITY_INSERT around each
// when the table has an identity, a GO after every kRowsPerBatch rows.
InsertForm RowsForm(std::string table, bool identity) {
  InsertForm form;
  form.dialect = &Sql();
  if (identity) {
    form.before = "SET IDENTITY_INSERT " + table + " ON; ";
    form.after = " SET IDENTITY_INSERT " + table + " OFF;";
  }
  form.table = std::move(table);
  form.statements_per_batch = kRowsPerBatch;
  form.batch_end = "GO\n";
  form.bytes_prefix = "0x";
  form.bytes_suffix = "";
  return form;
}

// SQL Server's own values, by the column's type: numbers and booleans as
// quoted text the column converts, date-times in the form datetime2 reads,
// exact numbers as quoted text.
InsertValueHook RowValues(const std::vector<std::string>& types) {
  return [&types](size_t i, const Column&, const Cell& cell, std::string& out) {
    switch (cell.kind()) {
      case Cell::Kind::kBool:
        AppendQuoted(out, cell.boolean() ? "1" : "0");
        return true;
      case Cell::Kind::kInt:
        AppendQuoted(out, std::to_string(cell.integer()));
        return true;
      case Cell::Kind::kUInt:
        AppendQuoted(out, std::to_string(cell.unsigned_integer()));
        return true;
      case Cell::Kind::kReal:
        AppendQuoted(out, ShortestFloat(cell.real()));
        return true;
      case Cell::Kind::kText:
        break;
      default:
        return false;
    }
    if (i >= types.size()) return false;
    const std::string& type = types[i];
    std::string_view text = cell.text();
    if (IsDateTime(type)) {
      // The cells' RFC 3339 UTC form without its Z, which datetime2 does
      // not read; a date is its date alone.
      if (type == "date") text = text.substr(0, 10);
      if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
      AppendQuoted(out, text);
      return true;
    }
    if (type == "decimal" || type == "numeric" || type == "money" || type == "smallmoney") {
      AppendQuoted(out, text);
      return true;
    }
    return false;
  };
}

}  // namespace

// What the dump writes of one table but its rows.
struct Driver::DumpTable {
  std::string create;                    // CREATE TABLE …; with its key and unique constraints
  std::vector<std::string> after;        // its other indexes, made after its rows
  std::vector<std::string> constraints;  // checks and foreign keys, after every table's rows
  // The identity's position: the RESEED value for a table that got rows,
  // and for one that got none (whose next value is then the reseed itself).
  std::optional<std::pair<std::string, std::string>> reseed;
};

namespace {

void Heading(DumpSpool& out, const std::string& title) {
  out << kRule << "-- " << CommentLine(title) << "\n" << kRule;
}

}  // namespace

std::unique_ptr<TextReader> Driver::DumpDatabase(const Context& ctx, const std::string& database,
                                                 const DumpOptions& options) {
  const bool whole = options.tables.empty();
  std::vector<TableName> tables;
  if (whole) {
    for (const auto& t : Tables(ctx, database)) tables.push_back({t.schema, t.name});
  } else {
    for (const auto& t : options.tables) tables.push_back(ResolveTable(ctx, database, t));
  }
  const std::string d = Sql().QuoteIdent(database);
  auto object = [&](const TableName& t) {
    return "OBJECT_ID(" + NText(d + "." + Sql().Qualify(t)) + ")";
  };

  // ---- the objects around the tables, read before anything is written
  std::vector<std::string> schemas;
  std::vector<std::string> types;  // CREATE TYPE texts
  std::vector<std::pair<std::string, std::string>> type_names;
  std::vector<std::pair<std::string, std::vector<std::string>>> sequences;  // name, texts
  std::vector<Module> modules;
  std::vector<const Module*> early, late, triggers;
  if (options.include_structure) {
    std::map<std::pair<std::string, std::string>, int64_t> table_ids;
    std::multimap<int64_t, int64_t> refs;  // object → what it reads or calls
    try {
      for (const auto& row :
           Rows(ctx, "SELECT o.object_id, s.name, o.name FROM " + d + ".sys.objects o INNER JOIN " +
                         d +
                         ".sys.schemas s ON s.schema_id = o.schema_id WHERE o.type = 'U' AND "
                         "o.is_ms_shipped = 0")) {
        table_ids[{Text(row.at(1)), Text(row.at(2))}] = Integer(row.at(0));
      }
      for (const auto& row :
           Rows(ctx,
                "SELECT CASE WHEN o.type IN ('C', 'D') THEN o.parent_object_id ELSE "
                "d.referencing_id END, d.referenced_id FROM " +
                    d + ".sys.sql_expression_dependencies d INNER JOIN " + d +
                    ".sys.objects o ON o.object_id = d.referencing_id WHERE d.referenced_id IS "
                    "NOT NULL")) {
        refs.emplace(Integer(row.at(0)), Integer(row.at(1)));
      }
      for (const auto& row :
           Rows(ctx,
                "SELECT o.object_id, s.name, o.name, RTRIM(o.type), m.definition, "
                "m.uses_ansi_nulls, m.uses_quoted_identifier, o.parent_object_id, ps.name, "
                "po.name, ISNULL(tr.is_disabled, 0) FROM " +
                    d + ".sys.sql_modules m INNER JOIN " + d +
                    ".sys.objects o ON o.object_id = m.object_id INNER JOIN " + d +
                    ".sys.schemas s ON s.schema_id = o.schema_id LEFT JOIN " + d +
                    ".sys.objects po ON po.object_id = o.parent_object_id AND o.type = 'TR' "
                    "LEFT JOIN " +
                    d + ".sys.schemas ps ON ps.schema_id = po.schema_id LEFT JOIN " + d +
                    ".sys.triggers tr ON tr.object_id = o.object_id WHERE o.type IN ('V', 'P', "
                    "'FN', 'IF', 'TF', 'TR') AND o.is_ms_shipped = 0 ORDER BY o.object_id")) {
        Module m;
        m.id = Integer(row.at(0));
        m.schema = Text(row.at(1));
        m.name = Text(row.at(2));
        m.type = Text(row.at(3));
        if (row.at(4).is_string()) m.definition = row.at(4).get<std::string>();
        m.ansi_nulls = row.at(5).is_null() || Truth(row.at(5));
        m.quoted_identifier = row.at(6).is_null() || Truth(row.at(6));
        m.parent = Integer(row.at(7));
        m.parent_schema = Text(row.at(8));
        m.parent_name = Text(row.at(9));
        m.disabled = Truth(row.at(10));
        modules.push_back(std::move(m));
      }
    } catch (const std::exception& e) {
      throw Wrap("read views and routines", e);
    }
    std::set<int64_t> dumped;
    for (const auto& t : tables) {
      if (auto it = table_ids.find({t.schema, t.name}); it != table_ids.end()) {
        dumped.insert(it->second);
      }
    }
    std::map<int64_t, const Module*> by_id;
    for (const auto& m : modules) by_id[m.id] = &m;

    // The functions the tables' columns, defaults and checks call, and those
    // these call: made before the tables.
    std::set<int64_t> needed;
    std::vector<int64_t> work(dumped.begin(), dumped.end());
    while (!work.empty()) {
      int64_t from = work.back();
      work.pop_back();
      auto [b, e] = refs.equal_range(from);
      for (auto it = b; it != e; ++it) {
        auto m = by_id.find(it->second);
        if (m != by_id.end() && m->second->IsFunction() && needed.insert(it->second).second) {
          work.push_back(it->second);
        }
      }
    }
    // Each module after the modules it reads or calls (a cycle is cut where
    // it closes), else in the order they were made.
    auto ordered = [&](const std::vector<const Module*>& in) {
      std::set<int64_t> members, done, open;
      for (const auto* m : in) members.insert(m->id);
      std::vector<const Module*> out;
      std::function<void(const Module*)> visit = [&](const Module* m) {
        if (done.count(m->id) || !open.insert(m->id).second) return;
        auto [b, e] = refs.equal_range(m->id);
        for (auto it = b; it != e; ++it) {
          if (members.count(it->second) && it->second != m->id) visit(by_id.at(it->second));
        }
        done.insert(m->id);
        out.push_back(m);
      };
      for (const auto* m : in) visit(m);
      return out;
    };
    std::vector<const Module*> first, rest;
    for (const auto& m : modules) {
      if (m.type == "TR") {
        // A whole dump's triggers; else those of its tables.
        if (whole || dumped.count(m.parent)) triggers.push_back(&m);
      } else if (needed.count(m.id)) {
        first.push_back(&m);
      } else if (whole) {
        rest.push_back(&m);
      }
    }
    early = ordered(first);
    late = ordered(rest);

    // Schemas: every one of the database's own in a whole dump, else those
    // the dump makes anything in.
    std::set<std::string> in_use;
    for (const auto& t : tables) in_use.insert(t.schema);
    for (const auto* group : {&early, &late, &triggers}) {
      for (const auto* m : *group) in_use.insert(m->schema);
    }
    std::string ids;
    for (int64_t id : dumped) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    try {
      for (const auto& row :
           Rows(ctx,
                "SELECT t.user_type_id, s.name, t.name, b.name, t.max_length, t.precision, "
                "t.scale, t.is_nullable FROM " +
                    d + ".sys.types t INNER JOIN " + d +
                    ".sys.schemas s ON s.schema_id = t.schema_id INNER JOIN " + d +
                    ".sys.types b ON b.user_type_id = t.system_type_id WHERE t.is_user_defined "
                    "= 1 AND t.is_table_type = 0 AND t.is_assembly_type = 0" +
                    (whole ? std::string()
                           : " AND t.user_type_id IN (SELECT c.user_type_id FROM " + d +
                                 ".sys.columns c WHERE c.object_id IN (" +
                                 (ids.empty() ? "0" : ids) + "))") +
                    " ORDER BY s.name, t.name")) {
        auto opt = [](const Json& v) -> std::optional<int64_t> {
          if (v.is_null()) return std::nullopt;
          return Integer(v);
        };
        std::string schema = Text(row.at(1)), name = Text(row.at(2));
        in_use.insert(schema);
        type_names.emplace_back(schema, name);
        types.push_back("CREATE TYPE " + Named(schema, name) + " FROM " +
                        TypeText(Text(row.at(3)), opt(row.at(4)), opt(row.at(5)), opt(row.at(6))) +
                        (Truth(row.at(7)) ? "" : " NOT NULL") + ";\n");
      }
      for (const auto& row :
           Rows(ctx,
                "SELECT s.object_id, sc.name, s.name, TYPE_NAME(s.user_type_id), s.precision, "
                "CAST(s.start_value AS nvarchar(50)), CAST(s.increment AS nvarchar(50)), "
                "CAST(s.minimum_value AS nvarchar(50)), CAST(s.maximum_value AS nvarchar(50)), "
                "s.is_cycling, s.is_cached, s.cache_size, CAST(CASE WHEN s.last_used_value IS NULL "
                "THEN CAST(s.current_value AS "
                "decimal(38,0)) WHEN CAST(s.increment AS decimal(38,0)) > 0 AND "
                "CAST(s.last_used_value AS decimal(38,0)) > CAST(s.maximum_value AS "
                "decimal(38,0)) - CAST(s.increment AS decimal(38,0)) THEN CASE WHEN "
                "s.is_cycling = 1 THEN CAST(s.minimum_value AS decimal(38,0)) END WHEN "
                "CAST(s.increment AS decimal(38,0)) < 0 AND CAST(s.last_used_value AS "
                "decimal(38,0)) < CAST(s.minimum_value AS decimal(38,0)) - CAST(s.increment AS "
                "decimal(38,0)) THEN CASE WHEN s.is_cycling = 1 THEN CAST(s.maximum_value AS "
                "decimal(38,0)) END ELSE CAST(s.last_used_value AS decimal(38,0)) + "
                "CAST(s.increment AS decimal(38,0)) END AS nvarchar(50)), CAST(CAST(s.start_value "
                "AS decimal(38,0)) AS nvarchar(50)) FROM " +
                    d + ".sys.sequences s INNER JOIN " + d +
                    ".sys.schemas sc ON sc.schema_id = s.schema_id ORDER BY sc.name, s.name")) {
        int64_t id = Integer(row.at(0));
        bool called = false;
        for (int64_t table : dumped) {
          auto [b, e] = refs.equal_range(table);
          for (auto it = b; it != e; ++it) called = called || it->second == id;
        }
        if (!whole && !called) continue;
        std::string schema = Text(row.at(1)), name = Text(row.at(2));
        in_use.insert(schema);
        std::string type = Text(row.at(3));
        if (type == "decimal" || type == "numeric") {
          type += "(" + std::to_string(Integer(row.at(4))) + ",0)";
        }
        std::vector<std::string> texts;
        std::string cache = !Truth(row.at(10))     ? " NO CACHE"
                            : row.at(11).is_null() ? " CACHE"
                                                   : " CACHE " + Text(row.at(11));
        texts.push_back("CREATE SEQUENCE " + Named(schema, name) + " AS " + type + " START WITH " +
                        Text(row.at(5)) + " INCREMENT BY " + Text(row.at(6)) + " MINVALUE " +
                        Text(row.at(7)) + " MAXVALUE " + Text(row.at(8)) +
                        (Truth(row.at(9)) ? " CYCLE" : " NO CYCLE") + cache + ";\n");
        // Its position: the value it hands out next (which one restarted
        // and not used since holds as its current value).
        if (options.include_data) {
          if (row.at(12).is_null()) {
            texts.push_back("-- it has handed out its last value; made again at its start\n");
          } else if (Text(row.at(12)) != Text(row.at(13))) {
            texts.push_back("ALTER SEQUENCE " + Named(schema, name) + " RESTART WITH " +
                            Text(row.at(12)) + ";\n");
          }
        }
        sequences.emplace_back(schema + "." + name, std::move(texts));
      }
      if (whole) {
        for (const auto& row : Rows(ctx, "SELECT name FROM " + d +
                                             ".sys.schemas WHERE schema_id > 4 AND schema_id < "
                                             "16384 ORDER BY name")) {
          in_use.insert(Text(row.at(0)));
        }
      }
    } catch (const std::exception& e) {
      throw Wrap("read schemas, types and sequences", e);
    }
    in_use.erase("dbo");
    schemas.assign(in_use.begin(), in_use.end());
  }

  DumpPlan plan;
  plan.Header([&](DumpSpool& out) {
    out << "-- Ostrel Studio SQL Dump\n"
        << "-- Database: " << CommentLine(database) << "\n"
        << "-- Generated: " << DumpGeneratedAt() << "\n"
        << kRule
        << "-- What this dump does not carry:\n"
           "-- logins, database users, roles, schema owners and permissions\n"
           "-- XML, spatial, full-text and columnstore indexes, indexes on views; index options "
           "other than\n"
           "-- IGNORE_DUP_KEY (fill factor, compression), partitions and filegroups\n"
           "-- XML schema collections, table types, CLR assemblies with their types and "
           "routines, synonyms,\n"
           "-- rules and bound defaults, extended properties\n"
           "-- system versioning and memory optimization (such tables are made as plain tables), "
           "sparse column sets\n"
           "-- the firing order set for triggers; database (DDL) triggers\n"
           "-- views, routines and triggers made WITH ENCRYPTION (their text cannot be read)\n"
           "-- rowversion values (the server writes new ones)\n";
    if (!whole) {
      out << "-- views, procedures and the functions no table calls (only a dump of the whole "
             "database holds them)\n";
    }
    out << "-- Batches end at GO lines: load it with this program's SQL-file import, bsqldb, or "
           "sqlcmd -x\n"
           "-- (without -x, sqlcmd reads \"$(\" in the text as its variables)\n\n"
        << kSessionOptions << "\n";
  });

  auto write_module = [](DumpSpool& out, const Module& m) {
    std::string title = m.Title() + ": " + m.schema + "." + m.name;
    if (m.type == "TR") title += " on " + m.parent_schema + "." + m.parent_name;
    Heading(out, title);
    if (!m.definition) {
      out << "-- left out: made WITH ENCRYPTION, its text cannot be read\n\n";
      return;
    }
    if (!m.quoted_identifier) out << "SET QUOTED_IDENTIFIER OFF;\n";
    if (!m.ansi_nulls) out << "SET ANSI_NULLS OFF;\n";
    out << ExecText(*m.definition);
    if (!m.ansi_nulls) out << "SET ANSI_NULLS ON;\n";
    if (!m.quoted_identifier) out << "SET QUOTED_IDENTIFIER ON;\n";
    if (m.disabled) {
      out << "DISABLE TRIGGER " << Named(m.schema, m.name) << " ON "
          << Named(m.parent_schema, m.parent_name) << ";\n";
    }
    out << "GO\n\n";
  };

  // ---- what the dump makes again, dropped first
  if (options.include_structure && options.add_drop_table) {
    plan.Drops([&](DumpSpool& out) {
      Heading(out, "Dropped first: what this dump makes again");
      for (auto it = late.rbegin(); it != late.rend(); ++it) {
        out << "DROP " << (*it)->Word() << " IF EXISTS " << Named((*it)->schema, (*it)->name)
            << ";\n";
      }
      if (!tables.empty()) {
        // The foreign keys of any table that point at these, so that the
        // tables can go.
        std::string targets;
        for (const auto& t : tables) {
          targets += (targets.empty() ? "" : ", ") + std::string("OBJECT_ID(") +
                     NText(Sql().Qualify(t)) + ")";
        }
        out << "DECLARE @ostrel_drop nvarchar(max) = N'' SELECT @ostrel_drop = @ostrel_drop + "
               "N'ALTER TABLE ' + QUOTENAME(OBJECT_SCHEMA_NAME(parent_object_id)) + N'.' + "
               "QUOTENAME(OBJECT_NAME(parent_object_id)) + N' DROP CONSTRAINT ' + "
               "QUOTENAME(name) + N'; ' FROM sys.foreign_keys WHERE referenced_object_id IN ("
            << targets << ") EXEC (@ostrel_drop);\n";
      }
      for (const auto& t : tables) out << "DROP TABLE IF EXISTS " << Sql().Qualify(t) << ";\n";
      for (auto it = early.rbegin(); it != early.rend(); ++it) {
        out << "DROP FUNCTION IF EXISTS " << Named((*it)->schema, (*it)->name) << ";\n";
      }
      for (const auto& [name, texts] : sequences) {
        TableName n = Sql().SplitTable(database, name);
        out << "DROP SEQUENCE IF EXISTS " << Sql().Qualify(n) << ";\n";
      }
      for (auto it = type_names.rbegin(); it != type_names.rend(); ++it) {
        out << "DROP TYPE IF EXISTS " << Named(it->first, it->second) << ";\n";
      }
      out << "GO\n\n";
    });
  }

  // ---- schemas, types, sequences and the functions the tables call
  plan.SchemaObjects([&](DumpSpool& out) {
    for (const auto& s : schemas) {
      Heading(out, "Schema: " + s);
      // CREATE SCHEMA must begin its batch: EXEC gives it one.
      std::string make = NText("CREATE SCHEMA " + Sql().QuoteIdent(s));
      out << "IF SCHEMA_ID(" << NText(s) << ") IS NULL EXEC (" << make << ");\nGO\n\n";
    }
    for (size_t i = 0; i < types.size(); ++i) {
      Heading(out, "Type: " + type_names[i].first + "." + type_names[i].second);
      out << types[i] << "GO\n\n";
    }
    for (const auto& [name, texts] : sequences) {
      Heading(out, "Sequence: " + name);
      for (const auto& t : texts) out << t;
      out << "GO\n\n";
    }
    for (const auto* m : early) write_module(out, *m);
  });

  // ---- the tables and their rows
  std::vector<std::string> constraints;
  for (const auto& t : tables) {
    // What the table's steps hand on to each other.
    struct Made {
      DumpTable text;
      size_t written = 0;
    };
    auto made = std::make_shared<Made>();
    const std::string named = Sql().Qualify(t);
    DumpPlan::Table steps;
    if (options.include_structure) {
      steps.create = [&, made, named](DumpSpool& out) {
        try {
          made->text = ReadTableText(ctx, database, t);
        } catch (const std::exception& e) {
          throw Wrap("show create table " + named, e);
        }
        Heading(out, "Table: " + t.schema + "." + t.name);
        out << made->text.create << "\nGO\n";
        constraints.insert(constraints.end(), made->text.constraints.begin(),
                           made->text.constraints.end());
      };
    }
    if (options.include_data) {
      steps.rows = [&, made, named](DumpSpool& out) {
        try {
          // The columns a row can be written back to, with their types.
          std::vector<std::string> names, column_types;
          bool identity = false;
          for (const auto& row :
               Rows(ctx, "SELECT c.name, tp.name, c.is_identity FROM " + d +
                             ".sys.columns c INNER JOIN " + d +
                             ".sys.types tp ON c.system_type_id = tp.user_type_id WHERE "
                             "c.object_id = " +
                             object(t) + " AND c.is_computed = 0 AND tp.name <> 'timestamp' " +
                             "ORDER BY c.column_id")) {
            names.push_back(
                Sql().QuoteIdent(row.at(0).is_string() ? row.at(0).get<std::string>() : ""));
            column_types.push_back(row.at(1).is_string() ? row.at(1).get<std::string>() : "");
            identity = identity || (row.at(2).is_boolean() && row.at(2).get<bool>());
          }
          if (names.empty()) return;
          std::string list;
          for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
          InsertWriter rows(out, RowsForm(named, identity), RowValues(column_types));
          ResultSummary r = Stream(ctx, "SELECT " + list + " FROM " + d + "." + named, {}, rows);
          if (!r.error.empty()) throw Error(r.error);
          rows.Finish();
          made->written = rows.rows();
        } catch (const std::exception& e) {
          throw Wrap("select data from " + named, e);
        }
      };
    }
    steps.after_rows = [&, made, named](DumpSpool& out) {
      if (options.include_structure) {
        const DumpTable& text = made->text;
        if (options.include_data && text.reseed) {
          out << "DBCC CHECKIDENT (" << NText(named) << ", RESEED, "
              << (made->written ? text.reseed->first : text.reseed->second) << ");\n";
        }
        for (const auto& index : text.after) out << index;
        if (text.reseed || !text.after.empty()) out << "GO\n";
      }
      out << "\n";
    };
    plan.AddTable(std::move(steps));
  }

  // ---- checks and foreign keys, once every table holds its rows
  plan.Constraints([&](DumpSpool& out) {
    if (constraints.empty()) return;
    Heading(out, "Checks and foreign keys");
    for (const auto& c : constraints) out << c;
    out << "GO\n\n";
  });
  plan.Modules([&](DumpSpool& out) {
    for (const auto* m : late) write_module(out, *m);
    for (const auto* m : triggers) write_module(out, *m);
  });

  DumpSpool out;
  plan.Write(out);
  return ReadUnder(ctx, out.Finish());
}

// The CREATE TABLE text of t as the dump writes it, its other indexes, its
// checks and foreign keys, and its identity's position.
Driver::DumpTable Driver::ReadTableText(const Context& ctx, const std::string& database,
                                        const TableName& t) {
  const std::string d = Sql().QuoteIdent(database);
  const std::string named = Sql().Qualify(t);
  const std::string o = "OBJECT_ID(" + NText(d + "." + named) + ")";
  auto opt = [](const Json& v) -> std::optional<int64_t> {
    if (v.is_null()) return std::nullopt;
    return Integer(v);
  };
  DumpTable out;
  std::vector<std::string> lines;
  for (const auto& row :
       Rows(ctx,
            "SELECT c.name, tp.name, c.max_length, c.precision, c.scale, c.is_nullable, "
            "c.is_identity, CAST(ic.seed_value AS nvarchar(40)), CAST(ic.increment_value AS "
            "nvarchar(40)), dc.name, dc.definition, cc.definition, cc.is_persisted, "
            "c.collation_name, CAST(DATABASEPROPERTYEX(" +
                NText(database) +
                ", 'Collation') AS nvarchar(128)), tp.is_user_defined, ts.name, "
                "c.is_rowguidcol, c.is_sparse, CAST(ic.last_value AS nvarchar(40)), "
                "CAST(CAST(ic.last_value AS decimal(38,0)) + CAST(ic.increment_value AS "
                "decimal(38,0)) AS nvarchar(40)) FROM " +
                d + ".sys.columns c INNER JOIN " + d +
                ".sys.types tp ON tp.user_type_id = c.user_type_id INNER JOIN " + d +
                ".sys.schemas ts ON ts.schema_id = tp.schema_id LEFT JOIN " + d +
                ".sys.identity_columns ic ON ic.object_id = c.object_id AND ic.column_id = "
                "c.column_id LEFT JOIN " +
                d + ".sys.default_constraints dc ON dc.object_id = c.default_object_id LEFT JOIN " +
                d +
                ".sys.computed_columns cc ON cc.object_id = c.object_id AND cc.column_id = "
                "c.column_id WHERE c.object_id = " +
                o + " ORDER BY c.column_id")) {
    std::string line = "    " + Sql().QuoteIdent(Text(row.at(0)));
    const bool nullable = Truth(row.at(5));
    if (row.at(11).is_string()) {
      line += " AS " + Text(row.at(11));
      if (Truth(row.at(12))) line += nullable ? " PERSISTED" : " PERSISTED NOT NULL";
      lines.push_back(std::move(line));
      continue;
    }
    if (Truth(row.at(15))) {
      line += ' ' + Named(Text(row.at(16)), Text(row.at(1)));
    } else {
      line += ' ' + TypeText(Text(row.at(1)), opt(row.at(2)), opt(row.at(3)), opt(row.at(4)));
      if (row.at(13).is_string() && Text(row.at(13)) != Text(row.at(14))) {
        line += " COLLATE " + Text(row.at(13));
      }
    }
    if (Truth(row.at(18))) line += " SPARSE";
    if (Truth(row.at(6))) {
      line += " IDENTITY(" + Text(row.at(7)) + "," + Text(row.at(8)) + ")";
      if (row.at(19).is_string()) out.reseed.emplace(Text(row.at(19)), Text(row.at(20)));
    }
    if (Truth(row.at(17))) line += " ROWGUIDCOL";
    line += nullable ? " NULL" : " NOT NULL";
    if (row.at(10).is_string()) {
      line += " CONSTRAINT " + Sql().QuoteIdent(Text(row.at(9))) + " DEFAULT " + Text(row.at(10));
    }
    lines.push_back(std::move(line));
  }

  // The key, unique constraints and indexes, each with its columns in order.
  struct IndexRead {
    std::string name;
    int64_t type = 2;
    bool unique = false, key = false, constraint = false, ignore_dup = false;
    std::string filter;
    std::vector<std::string> columns, included;
  };
  std::vector<IndexRead> indexes;
  int64_t last_id = -1;
  for (const auto& row :
       Rows(ctx,
            "SELECT i.index_id, i.name, i.type, i.is_unique, i.is_primary_key, "
            "i.is_unique_constraint, i.filter_definition, c.name, ic.is_descending_key, "
            "ic.is_included_column, i.ignore_dup_key FROM " +
                d + ".sys.indexes i INNER JOIN " + d +
                ".sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = "
                "i.index_id INNER JOIN " +
                d +
                ".sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id "
                "WHERE i.object_id = " +
                o +
                " AND i.type IN (1, 2) AND i.is_hypothetical = 0 ORDER BY i.index_id, "
                "ic.is_included_column, ic.key_ordinal, ic.index_column_id")) {
    if (Integer(row.at(0)) != last_id) {
      last_id = Integer(row.at(0));
      IndexRead made;
      made.name = Text(row.at(1));
      made.type = Integer(row.at(2));
      made.unique = Truth(row.at(3));
      made.key = Truth(row.at(4));
      made.constraint = Truth(row.at(5));
      made.filter = Text(row.at(6));
      made.ignore_dup = Truth(row.at(10));
      indexes.push_back(std::move(made));
    }
    std::string column = Sql().QuoteIdent(Text(row.at(7)));
    if (Truth(row.at(9))) {
      indexes.back().included.push_back(column);
    } else {
      indexes.back().columns.push_back(column + (Truth(row.at(8)) ? " DESC" : ""));
    }
  }
  auto joined = [](const std::vector<std::string>& items) {
    std::string s;
    for (const auto& i : items) s += (s.empty() ? "" : ", ") + i;
    return s;
  };
  for (const auto& i : indexes) {
    std::string kind = i.type == 1 ? "CLUSTERED" : "NONCLUSTERED";
    std::string with = i.ignore_dup ? " WITH (IGNORE_DUP_KEY = ON)" : "";
    if (i.key || i.constraint) {
      lines.push_back("    CONSTRAINT " + Sql().QuoteIdent(i.name) +
                      (i.key ? " PRIMARY KEY " : " UNIQUE ") + kind + " (" + joined(i.columns) +
                      ")" + with);
      continue;
    }
    std::string text = std::string("CREATE ") + (i.unique ? "UNIQUE " : "") + kind + " INDEX " +
                       Sql().QuoteIdent(i.name) + " ON " + named + " (" + joined(i.columns) + ")";
    if (!i.included.empty()) text += " INCLUDE (" + joined(i.included) + ")";
    if (!i.filter.empty()) text += " WHERE " + i.filter;
    out.after.push_back(text + with + ";\n");
  }
  out.create = "CREATE TABLE " + named + " (\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    out.create += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  }
  out.create += ");";

  for (const auto& row :
       Rows(ctx, "SELECT chk.name, chk.definition, chk.is_not_trusted, chk.is_disabled FROM " + d +
                     ".sys.check_constraints chk WHERE chk.parent_object_id = " + o +
                     " ORDER BY chk.name")) {
    std::string n = Sql().QuoteIdent(Text(row.at(0)));
    out.constraints.push_back("ALTER TABLE " + named +
                              (Truth(row.at(2)) ? " WITH NOCHECK" : " WITH CHECK") +
                              " ADD CONSTRAINT " + n + " CHECK " + Text(row.at(1)) + ";\n");
    if (Truth(row.at(3))) {
      out.constraints.push_back("ALTER TABLE " + named + " NOCHECK CONSTRAINT " + n + ";\n");
    }
  }
  struct KeyRead {
    std::string name, target, update, remove;
    bool untrusted = false, disabled = false;
    std::vector<std::string> columns, referenced;
  };
  std::vector<KeyRead> keys;
  for (const auto& row :
       Rows(ctx,
            "SELECT fk.name, pc.name, rs.name, ro.name, rc.name, "
            "fk.update_referential_action_desc, fk.delete_referential_action_desc, "
            "fk.is_not_trusted, fk.is_disabled FROM " +
                d + ".sys.foreign_keys fk INNER JOIN " + d +
                ".sys.foreign_key_columns fkc ON fkc.constraint_object_id = fk.object_id INNER "
                "JOIN " +
                d +
                ".sys.columns pc ON pc.object_id = fkc.parent_object_id AND pc.column_id = "
                "fkc.parent_column_id INNER JOIN " +
                d + ".sys.objects ro ON ro.object_id = fk.referenced_object_id INNER JOIN " + d +
                ".sys.schemas rs ON rs.schema_id = ro.schema_id INNER JOIN " + d +
                ".sys.columns rc ON rc.object_id = fkc.referenced_object_id AND rc.column_id = "
                "fkc.referenced_column_id WHERE fk.parent_object_id = " +
                o + " ORDER BY fk.name, fkc.constraint_column_id")) {
    std::string name = Text(row.at(0));
    if (keys.empty() || keys.back().name != name) {
      KeyRead k;
      k.name = name;
      k.target = Named(Text(row.at(2)), Text(row.at(3)));
      k.update = Text(row.at(5));
      k.remove = Text(row.at(6));
      k.untrusted = Truth(row.at(7));
      k.disabled = Truth(row.at(8));
      keys.push_back(std::move(k));
    }
    keys.back().columns.push_back(Sql().QuoteIdent(Text(row.at(1))));
    keys.back().referenced.push_back(Sql().QuoteIdent(Text(row.at(4))));
  }
  for (const auto& k : keys) {
    out.constraints.push_back("ALTER TABLE " + named +
                              (k.untrusted ? " WITH NOCHECK" : " WITH CHECK") + " ADD CONSTRAINT " +
                              Sql().QuoteIdent(k.name) + " FOREIGN KEY (" + joined(k.columns) +
                              ") REFERENCES " + k.target + " (" + joined(k.referenced) + ")" +
                              Action("DELETE", k.remove) + Action("UPDATE", k.update) + ";\n");
    if (k.disabled) {
      out.constraints.push_back("ALTER TABLE " + named + " NOCHECK CONSTRAINT " +
                                Sql().QuoteIdent(k.name) + ";\n");
    }
  }
  return out;
}

}  // namespace ostrel::driver::mssql
