// The SQLite dump: the file's tables, their rows, views and triggers as one
// script that sqlite3 and the SQL-file import load whole.
#include <cmath>
#include <memory>
#include <optional>
#include <set>

#include "base/hex.h"
#include "base/number.h"
#include "base/text.h"
#include "driver/dump_writer.h"
#include "driver/spool.h"
#include "driver/sqlite/driver.h"
#include "driver/sqlite/internal.h"

namespace ostrel::driver::sqlite {
namespace {

// The shortest decimal that reads back to the same double (ShortestFloat).
// A whole number keeps a ".0" so that it reads back as a real, not an integer.
std::string FormatReal(double v) {
  if (std::isnan(v)) return "NULL";
  if (std::isinf(v)) return v > 0 ? "9e999" : "-9e999";
  std::string s = ShortestFloat(v);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string BlobLiteral(const void* data, int size) {
  return "X'" + HexEncode(static_cast<const unsigned char*>(data), size_t(size), /*upper=*/true) +
         "'";
}

// A result value as a literal of the dump: NULL, a number, a hex blob or a
// text literal of the dialect.
std::string DumpValue(sqlite3_stmt* st, int col) {
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(st, col));
    case SQLITE_FLOAT:
      return FormatReal(sqlite3_column_double(st, col));
    case SQLITE_BLOB:
      return BlobLiteral(sqlite3_column_blob(st, col), sqlite3_column_bytes(st, col));
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      return Sql().Literal(std::string_view(p ? p : "", size_t(sqlite3_column_bytes(st, col))));
    }
  }
}

}  // namespace

std::unique_ptr<TextReader> Driver::DumpDatabase(const Context& ctx, const std::string&,
                                                 const DumpOptions& options) try {
  Turn turn(*this, ctx);
  sqlite3* db = turn.Db();
  const std::string rule = "-- ----------------------------------------\n";
  std::vector<std::string> tables = options.tables;
  if (tables.empty()) {
    // Every user table. Only the names SQLite keeps for its own tables stay
    // out: those beginning "sqlite_" in any case (sqlite_sequence,
    // sqlite_stat1, …), which no CREATE TABLE may take. The "_" matches
    // itself here, so that a table such as SQLiteUsers is dumped.
    try {
      Stmt q(db,
             "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' "
             "ESCAPE '\\' ORDER BY name");
      while (q.Step()) {
        if (!q.IsNull(0)) tables.push_back(q.Text(0));
      }
    } catch (const Error& e) {
      throw Wrap("list tables", e);
    }
  }

  DumpPlan plan;
  plan.Header([&](DumpSpool& out) {
    out << "-- Ostrel Studio SQL Dump\n";
    out << "-- SQLite Database\n";
    out << "-- Generated: " + DumpGeneratedAt() + "\n";
    out << rule + "\n";
    out << "-- Not in this dump: the file's settings (PRAGMA page_size, encoding, auto_vacuum, "
           "journal_mode, user_version, application_id)\n";
    out << "-- Not in this dump: the query planner's statistics (sqlite_stat1 and the like: run "
           "ANALYZE after loading)\n\n";
    out << "PRAGMA foreign_keys = OFF;\n";
    out << "BEGIN TRANSACTION;\n\n";
  });

  for (const auto& table : tables) {
    // The table's text as its create step read it, for its rows step.
    struct Made {
      std::string create;
      bool have_create = false;
    };
    auto made = std::make_shared<Made>();
    DumpPlan::Table steps;
    steps.create = [&, made](DumpSpool& out) {
      out << rule;
      out << "-- Table: " + CommentLine(table) + "\n";
      out << rule + "\n";
      if (options.add_drop_table)
        out << "DROP TABLE IF EXISTS " + Sql().QuoteIdent(table) + ";\n\n";
      if (options.include_structure || options.include_data) {
        try {
          Stmt q(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?");
          q.BindText(1, table);
          if (q.Step()) {
            made->have_create = true;
            made->create = q.Text(0);
          } else if (options.include_structure) {
            throw Error("no such table: " + table);
          }
        } catch (const Error& e) {
          throw Wrap("get create sql for " + table, e);
        }
      }
      if (options.include_structure) {
        if (!made->create.empty()) out << made->create + ";\n\n";
        try {
          Stmt q(db,
                 "SELECT sql FROM sqlite_master WHERE type='index' AND tbl_name=? AND sql IS NOT "
                 "NULL ORDER BY rowid");
          q.BindText(1, table);
          std::string indexes;
          while (q.Step()) indexes += q.Text(0) + ";\n";
          out << indexes + "\n";
        } catch (const Error&) {
          // No index texts; the dump goes on.
        }
      }
    };
    if (options.include_data) {
      steps.rows = [&, made](DumpSpool& out) {
        // Generated and hidden columns cannot take values: only the others are read.
        std::vector<std::string> names;
        bool listed = false;
        try {
          Stmt info(db, "PRAGMA table_xinfo(" + Sql().QuoteIdent(table) + ")");
          while (info.Step()) {
            listed = true;
            if (info.Int(6) == 0) names.push_back(info.Text(1));
          }
        } catch (const Error&) {
          listed = false;
        }
        if (listed && names.empty()) return;
        std::string select = "SELECT ";
        if (listed) {
          for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0) select += ", ";
            select += Sql().QuoteIdent(names[i]);
          }
        } else {
          select += "*";
        }
        select += " FROM " + Sql().QuoteIdent(table);
        std::optional<Stmt> q;
        try {
          q.emplace(db, select);
        } catch (const Error& e) {
          throw Wrap("select data from " + table, e);
        }
        sqlite3_stmt* st = q->get();
        int ncols = sqlite3_column_count(st);
        if (ncols == 0) return;
        std::vector<std::string> columns;
        for (int i = 0; i < ncols; ++i) {
          const char* name = sqlite3_column_name(st, i);
          columns.emplace_back(name ? name : "");
        }
        InsertForm form;
        form.dialect = &Sql();
        form.table = Sql().QuoteIdent(table);
        InsertWriter rows(out, std::move(form));
        rows.ColumnNames(columns);
        while (true) {
          int rc = sqlite3_step(st);
          if (rc == SQLITE_DONE) break;
          if (rc != SQLITE_ROW) {
            throw Error("scan row in " + table + ": " + sqlite3_errmsg(db));
          }
          std::string& row = rows.BeginRow();
          for (int i = 0; i < ncols; ++i) {
            if (i > 0) rows.Separator();
            row += DumpValue(st, i);
          }
          rows.EndRow();
        }
        rows.Finish();
        out << "\n";
        // The last key AUTOINCREMENT gave out, which may lie above the rows'
        // largest when the last rows were deleted: loading the rows alone
        // would hand out those keys again.
        if (made->have_create && DeclaresAutoincrement(made->create)) {
          try {
            Stmt seq(db, "SELECT seq FROM sqlite_sequence WHERE name=?");
            seq.BindText(1, table);
            if (seq.Step()) {
              std::string name = Sql().Literal(table);
              out << "DELETE FROM sqlite_sequence WHERE name = " + name + ";\n";
              out << "INSERT INTO sqlite_sequence (name, seq) VALUES (" + name + ", " +
                         DumpValue(seq.get(), 0) + ");\n\n";
            }
          } catch (const Error&) {
            // No sqlite_sequence yet: no key was given out.
          }
        }
      };
    }
    plan.AddTable(std::move(steps));
  }

  // Views and triggers after every table's rows: a trigger made before
  // them would fire on the dump's own INSERTs. Views in the order they were
  // made (sqlite_master's rowid), which is an order they can be made in, and
  // only in a dump of the whole file; triggers of the dumped tables after
  // them (a trigger may be on a view).
  if (options.include_structure) {
    plan.Modules([&](DumpSpool& out) {
      // SQLite keeps a trigger's table as its ON clause wrote it; names match
      // without regard to (ASCII) case.
      std::set<std::string> dumped;
      for (const auto& t : tables) dumped.insert(Upper(t));
      const bool whole = options.tables.empty();
      try {
        Stmt q(db,
               "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN ('view', "
               "'trigger') AND sql IS NOT NULL ORDER BY type = 'trigger', rowid");
        while (q.Step()) {
          const bool view = q.Text(0) == "view";
          if (!whole && (view || !dumped.count(Upper(q.Text(2))))) continue;
          std::string name = q.Text(1);
          out << rule;
          out << (view ? "-- View: " : "-- Trigger: ") + CommentLine(name) + "\n";
          out << rule + "\n";
          if (options.add_drop_table) {
            out << (view ? "DROP VIEW IF EXISTS " : "DROP TRIGGER IF EXISTS ") +
                       Sql().QuoteIdent(name) + ";\n";
          }
          out << q.Text(3) + ";\n\n";
        }
      } catch (const Error& e) {
        throw Wrap("list views and triggers", e);
      }
    });
  }
  plan.Footer([](DumpSpool& out) {
    out << "COMMIT;\n";
    out << "PRAGMA foreign_keys = ON;\n";
  });
  DumpSpool out;
  plan.Write(out);
  ctx.ThrowIfDone();  // a cancel may have cut a lookup short
  return ReadUnder(ctx, out.Finish());
} catch (const Error&) {
  Rethrow(ctx);
}

}  // namespace ostrel::driver::sqlite
