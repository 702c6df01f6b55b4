// The SQL dump of one database, spooled to an unlinked temporary file.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>

#include "base/error.h"
#include "base/text.h"
#include "driver/dump_writer.h"
#include "driver/mysql/driver.h"
#include "driver/mysql/internal.h"
#include "driver/spool.h"

namespace ostrel::driver::mysql {

namespace {

// The rule line that Heading writes above and below each section title.
const char* kRule = "-- ----------------------------------------\n";
// Rows per INSERT statement.
constexpr size_t kRowsPerStatement = 100;

// Writes the bytes as a hex literal, two uppercase digits per byte, high nibble first. For
// example, the bytes 0x0A and 0xFF give X'0AFF'. A length of zero gives X''.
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

// A null data pointer is SQL NULL. Numbers are written unquoted, exactly as the server sent them.
// Bit values and binary strings or geometry become hex literals. Every other kind becomes a quoted
// literal of the text as read.
std::string DumpValue(const MYSQL_FIELD& f, const char* data, unsigned long len) {
  if (!data) return "NULL";
  std::string text(data, len);
  switch (KindOf(f)) {
    case FieldKind::kInteger:
    case FieldKind::kBigInteger:
    case FieldKind::kFloat:
      return text;
    case FieldKind::kDate:
      // A 10-character date other than the all-zero one is written with " 00:00:00" appended. The
      // zero date and any other length go out quoted as they are.
      if (text.size() == 10 && text != "0000-00-00") return Sql().Literal(text + " 00:00:00");
      return Sql().Literal(text);
    case FieldKind::kBits:
      return Hex(data, len);
    case FieldKind::kString:
    case FieldKind::kGeometry:
      if (IsBinary(f)) return Hex(data, len);  // binary bytes
      return Sql().Literal(text);
    case FieldKind::kDateTime:  // with its fraction
    case FieldKind::kText:      // DECIMAL, TIME, JSON, ENUM, SET, …
      break;
  }
  return Sql().Literal(text);
}

// Lists the columns an INSERT may fill, selects just those, and streams the rows with use-result
// into an InsertWriter. The writer groups kRowsPerStatement rows per INSERT. Each failure throws
// with the table's name in the message.
void DumpRows(MySession& session, const std::string& database, const std::string& table,
              DumpSpool& out) {
  // Generated columns are computed again by the server on import.
  std::vector<TextRow> cols;
  // Besides generated columns, the filter drops columns whose EXTRA marks a system-versioning ROW
  // START or ROW END.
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
    if (c[0]) list += (list.empty() ? "" : ", ") + Sql().QuoteIdent(*c[0]);
  if (list.empty()) list = "*";  // no such table: the SELECT reports it
  MYSQL* m = session.m;
  std::string sql = "SELECT " + list + " FROM " + Sql().QualifiedTable(database, table);
  StatementGuard guard(session);
  if (mysql_real_query(m, sql.data(), sql.size()) != 0)
    throw Error("select data from " + table + ": " + mysql_error(m));
  MYSQL_RES* res = mysql_use_result(m);
  if (!res) throw Error("select data from " + table + ": " + mysql_error(m));
  // Frees the result on every exit, including the throws at the scan check and any from the
  // writer. mysql_free_result also drains rows left unread.
  struct Free {
    MYSQL_RES* r;
    ~Free() { mysql_free_result(r); }
  } free_res{res};
  unsigned int n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  std::vector<std::string> names;
  for (unsigned int i = 0; i < n; ++i) names.emplace_back(fields[i].name, fields[i].name_length);
  InsertForm form;
  form.dialect = &Sql();
  // The table name is written unqualified, so the INSERTs land in whatever database the importing
  // session is using. The header writes a USE line only with add_create_database.
  form.table = Sql().QuoteIdent(table);
  form.rows_per_statement = kRowsPerStatement;
  InsertWriter rows(out, std::move(form));
  rows.ColumnNames(names);
  // BeginRow hands out the line buffer, and the n values are appended to it with a separator
  // between each pair. EndRow then closes the row.
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    unsigned long* lengths = mysql_fetch_lengths(res);
    std::string& line = rows.BeginRow();
    for (unsigned int i = 0; i < n; ++i) {
      if (i) rows.Separator();
      line += DumpValue(fields[i], row[i], lengths[i]);
    }
    rows.EndRow();
  }
  // mysql_fetch_row returns null both at the end and on a read error, so errno tells the two
  // apart. Finish is reached only after a complete read.
  if (mysql_errno(m) != 0) throw Error("scan row in " + table + ": " + mysql_error(m));
  rows.Finish();
}

// The settings every statement of the dump is read under, and into which it
// returns after an object that runs under its own.
const char* kSessionSettings =
    "SET SQL_MODE = 'NO_AUTO_VALUE_ON_ZERO';\n"
    // The dumped TIMESTAMP values are UTC: the importing session reads them so.
    "SET TIME_ZONE = '+00:00';\n"
    // The dump's text is UTF-8, whatever the client's default.
    "SET NAMES utf8mb4;\n";

// The title goes through CommentLine, framed by two rules and followed by a blank line.
void Heading(DumpSpool& out, const std::string& what) {
  out.Write(std::string(kRule) + "-- " + CommentLine(what) + "\n" + kRule + "\n");
}

// A routine or trigger: made under the SQL mode and connection collation the
// server kept with it, between DELIMITER lines (its body holds ";").
void WriteBody(DumpSpool& out, const CreateText& text) {
  // One SET SESSION carries the stored sql_mode and, when the server kept one, the connection
  // collation.
  std::string settings = "SET SESSION sql_mode = " + Sql().Literal(text.sql_mode);
  if (!text.collation_connection.empty())
    settings += ", collation_connection = " + Sql().Literal(text.collation_connection);
  // Chooses a delimiter that does not occur in the CREATE text, so the client cannot split the
  // body early.
  std::string delimiter = DelimiterFor(text.create);
  // The delimiter on a line of its own: a last line that ends in a comment
  // cannot hide it (the server keeps the text without the line break).
  out.Write(settings + ";\nDELIMITER " + delimiter + "\n" + text.create + "\n" + delimiter +
            "\nDELIMITER ;\n" + kSessionSettings + "\n");
}

// Keeps the first character and lowercases the rest, so "PROCEDURE" becomes "Procedure". An empty
// kind stays empty.
std::string Title(const std::string& kind) {
  if (kind.empty()) return kind;
  return kind[0] + Lower(std::string_view(kind).substr(1));
}

// The rows of a catalogue query of the database; its failure as "list what: …".
std::vector<TextRow> List(MySession& session, const std::string& what, const std::string& sql,
                          const std::string& database) {
  try {
    return QueryOn(session, sql, {database});
  } catch (const std::exception& e) {
    throw Wrap("list " + what, e);
  }
}

// Collects column c of each row, in row order. Rows too short to have that column, or holding NULL
// in it, are skipped.
std::vector<std::string> Column(const std::vector<TextRow>& rows, size_t c = 0) {
  std::vector<std::string> out;
  for (auto& r : rows)
    if (c < r.size() && r[c]) out.push_back(*r[c]);
  return out;
}

}  // namespace

// Runs the whole dump on one pooled lease. Every catalogue query, SHOW CREATE and row read goes
// through it. The plan's callbacks capture lease, tables, sequences and foreign_keys by reference,
// and they run inside plan.Write before this call returns. The finished spool is handed back as a
// reader bound to ctx.
std::unique_ptr<TextReader> Driver::DumpDatabase(const Context& ctx, const std::string& database,
                                                 const DumpOptions& options) {
  auto s = Get();
  auto lease = Take(*s, ctx);
  // Marks the lease broken only when the connection itself was lost. A session whose statement
  // merely failed goes back to the pool.
  auto fail_session = [&] {
    if (ConnectionLost(mysql_errno(lease->m))) lease.MarkBroken();
  };
  try {
    // An empty table list means the whole database. Tables and sequences are then read from the
    // catalogue, and routines and views are dumped as well.
    const bool whole = options.tables.empty();
    std::vector<std::string> tables = options.tables;
    if (whole) {
      try {
        // Only base and system-versioned tables are listed here. Views and sequences also appear
        // in TABLES, but under other types, and are handled apart.
        tables = Column(QueryOn(*lease,
                                "SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                "TABLE_SCHEMA = ? AND TABLE_TYPE IN ('BASE TABLE', 'SYSTEM "
                                "VERSIONED') ORDER BY TABLE_NAME",
                                {database}));
      } catch (const std::exception& e) {
        throw Wrap("list tables", e);
      }
    }

    // The sequences: every one of a whole database, else those the tables'
    // defaults call.
    std::vector<std::string> sequences;
    std::vector<TextRow> defaults;
    // Sequences are looked up only when structure or data is dumped, the only two sections that
    // use them.
    if (options.include_structure || options.include_data) {
      try {
        if (whole) {
          sequences = Column(QueryOn(*lease,
                                     "SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                     "TABLE_SCHEMA = ? AND TABLE_TYPE = 'SEQUENCE' ORDER BY "
                                     "TABLE_NAME",
                                     {database}));
        } else {
          // In a partial dump, only defaults containing "val(" are read. They are then filtered to
          // the chosen tables before SequencesCalled extracts names from them.
          defaults = QueryOn(*lease,
                             "SELECT TABLE_NAME, COLUMN_DEFAULT FROM information_schema.COLUMNS "
                             "WHERE TABLE_SCHEMA = ? AND COLUMN_DEFAULT LIKE '%val(%' ORDER BY "
                             "TABLE_NAME, ORDINAL_POSITION",
                             {database});
        }
      } catch (const std::exception& e) {
        throw Wrap("list sequences", e);
      }
      if (!whole) {
        for (auto& r : defaults) {
          if (!r[0] || !r[1] || std::find(tables.begin(), tables.end(), *r[0]) == tables.end())
            continue;
          // Names are de-duplicated by linear search. The sort that follows gives the same name
          // order as the whole-database query's ORDER BY TABLE_NAME.
          for (auto& name : SequencesCalled(*r[1], database))
            if (std::find(sequences.begin(), sequences.end(), name) == sequences.end())
              sequences.push_back(name);
        }
        std::sort(sequences.begin(), sequences.end());
      }
    }

    DumpPlan plan;
    plan.Header([&](DumpSpool& out) {
      out.Write("-- Ostrel Studio SQL Dump\n");
      out.Write("-- Database: " + CommentLine(database) + "\n");
      out.Write("-- Generated: " + DumpGeneratedAt() + "\n");
      out.Write(std::string(kRule) + "\n");
      out.Write(
          "-- What this dump does not carry:\n"
          "-- accounts and their privileges\n"
          "-- events\n"
          "-- the history rows of system-versioned tables (their current rows are here)\n"
          "-- the client character set kept with views, routines and triggers (they are made in "
          "utf8mb4)\n");
      if (!whole)
        out.Write("-- views and routines (only a dump of the whole database holds them)\n");
      // Foreign key checks stay off while the dump loads; the footer turns them back on.
      out.Write("\nSET FOREIGN_KEY_CHECKS = 0;\n");
      out.Write(std::string(kSessionSettings) + "\n");
      if (options.add_create_database) {
        out.Write("CREATE DATABASE IF NOT EXISTS " + Sql().QuoteIdent(database) + ";\n");
        // The USE line is written only together with CREATE DATABASE. Without it, the import runs
        // in the session's current database.
        out.Write(Sql().UseDatabaseSQL(database) + ";\n\n");
      }
    });

    if (options.include_structure) {
      plan.SchemaObjects([&](DumpSpool& out) {
        for (auto& name : sequences) {
          Heading(out, "Sequence: " + name);
          // add_drop_table also governs the DROP lines for sequences, routines, views and
          // triggers.
          if (options.add_drop_table)
            out.Write("DROP SEQUENCE IF EXISTS " + Sql().QuoteIdent(name) + ";\n\n");
          try {
            auto text = ShowCreate(*lease, "SEQUENCE", database, name);
            if (!text) throw Error("unexpected answer (not a sequence)");
            out.Write(text->create + ";\n\n");
          } catch (const std::exception& e) {
            throw Wrap("show create sequence " + name, e);
          }
        }
      });
    }

    // Filled by the tables' create callbacks and read by the Constraints callback. It holds keys
    // only once the create steps have run.
    std::vector<std::pair<std::string, std::vector<std::string>>> foreign_keys;
    for (auto& t : tables) {
      DumpPlan::Table steps;
      // Captures t by reference. t is an element of tables, which lives until this function
      // returns, after plan.Write has run every step.
      steps.create = [&](DumpSpool& out) {
        Heading(out, "Table: " + t);
        if (options.add_drop_table)
          out.Write("DROP TABLE IF EXISTS " + Sql().QuoteIdent(t) + ";\n\n");
        // With structure off, a table gets only its heading and, if asked, its DROP line.
        if (!options.include_structure) return;
        try {
          auto text = ShowCreate(*lease, "TABLE", database, t);
          if (!text || text->view) throw Error("unexpected answer (not a table)");
          // TableCreateParts returns the CREATE text and the table's foreign keys separately. The
          // keys are kept for the constraints section.
          auto parts = TableCreateParts(*lease, database, t, text->create);
          out.Write(parts.create + ";\n\n");
          if (!parts.foreign_keys.empty()) foreign_keys.emplace_back(t, parts.foreign_keys);
        } catch (const std::exception& e) {
          throw Wrap("show create table " + t, e);
        }
      };
      if (options.include_data) {
        steps.rows = [&](DumpSpool& out) { DumpRows(*lease, database, t, out); };
      }
      plan.AddTable(std::move(steps));
    }

    // Where the sequences stand: what the server has not handed out yet.
    if (options.include_data && !sequences.empty()) {
      // Writes each sequence's next uncached value with is_used 0, so that exact value is handed
      // out next. The cycle count is appended only when it is not "0". For example, 41 with cycle
      // 0 gives DO SETVAL(`s`, 41, 0), and with cycle 2 it gives DO SETVAL(`s`, 41, 0, 2).
      plan.Constraints([&](DumpSpool& out) {
        Heading(out, "Sequence positions");
        for (auto& name : sequences) {
          try {
            auto rows = QueryOn(*lease, "SELECT next_not_cached_value, cycle_count FROM " +
                                            Sql().QualifiedTable(database, name));
            // Exactly one row with both values present is required; anything else fails with "no
            // position".
            if (rows.size() != 1 || !rows[0][0] || !rows[0][1]) throw Error("no position");
            std::string round = *rows[0][1] == "0" ? "" : ", " + *rows[0][1];
            out.Write("DO SETVAL(" + Sql().QuoteIdent(name) + ", " + *rows[0][0] + ", 0" + round +
                      ");\n");
          } catch (const std::exception& e) {
            throw Wrap("read sequence " + name, e);
          }
        }
        out.Write("\n");
      });
    }

    if (options.include_structure) {
      // Foreign keys once every table is there: cycles and load order never fail.
      plan.Constraints([&](DumpSpool& out) {
        // When no dumped table had foreign keys, the section is left out entirely, heading
        // included.
        if (foreign_keys.empty()) return;
        Heading(out, "Foreign keys");
        for (auto& [table, keys] : foreign_keys)
          for (auto& fk : keys) out.Write(fk + ";\n");
        out.Write("\n");
      });
      if (whole) {
        plan.Modules([&](DumpSpool& out) {
          // Routines before views: a view that calls a function needs it, and
          // the server does not check a routine's body when it is made.
          auto routines = List(*lease, "routines",
                               "SELECT ROUTINE_NAME, ROUTINE_TYPE FROM information_schema.ROUTINES "
                               "WHERE ROUTINE_SCHEMA = ? ORDER BY ROUTINE_NAME, ROUTINE_TYPE",
                               database);
          // Rows with a null name or kind are skipped. When ShowCreate returns nothing, a comment
          // line is written in place of the routine.
          for (auto& r : routines) {
            if (!r[0] || !r[1]) continue;
            const std::string& name = *r[0];
            const std::string& kind = *r[1];
            Heading(out, Title(kind) + ": " + name);
            std::optional<CreateText> text;
            try {
              text = ShowCreate(*lease, kind, database, name);
            } catch (const std::exception& e) {
              throw Wrap("show create " + Title(kind) + " " + name, e);
            }
            if (!text) {
              out.Write("-- left out: this account may not read its text\n\n");
              continue;
            }
            // The DROP comes before the body. WriteBody then restores kSessionSettings after the
            // routine's own mode.
            if (options.add_drop_table)
              out.Write("DROP " + kind + " IF EXISTS " + Sql().QuoteIdent(name) + ";\n");
            WriteBody(out, *text);
          }

          // Views after the views they read; VIEW_DEFINITION names each of them
          // with its database.
          auto rows = List(*lease, "views",
                           "SELECT TABLE_NAME, VIEW_DEFINITION FROM information_schema.VIEWS "
                           "WHERE TABLE_SCHEMA = ? ORDER BY TABLE_NAME",
                           database);
          // Maps each view to its definition text. A null definition becomes empty, so that view
          // is taken to use no other view.
          std::map<std::string, std::string> definitions;
          for (auto& r : rows)
            if (r[0]) definitions[*r[0]] = r[1] ? *r[1] : "";
          // NamesObject reports whether view a's definition names view b qualified with the
          // database. That makes b come before a.
          auto order =
              DependencyOrder(Column(rows), [&](const std::string& a, const std::string& b) {
                return NamesObject(definitions[a], database, b);
              });
          for (auto& name : order) {
            Heading(out, "View: " + name);
            try {
              auto text = ShowCreate(*lease, "VIEW", database, name);
              if (!text) throw Error("unexpected answer (not a view)");
              if (options.add_drop_table)
                out.Write("DROP VIEW IF EXISTS " + Sql().QuoteIdent(name) + ";\n");
              if (!text->collation_connection.empty())
                out.Write("SET SESSION collation_connection = " +
                          Sql().Literal(text->collation_connection) + ";\n");
              // After the view, kSessionSettings is written again so that a changed collation does
              // not carry into later statements.
              out.Write(text->create + ";\n" + kSessionSettings + "\n");
            } catch (const std::exception& e) {
              throw Wrap("show create view " + name, e);
            }
          }
        });
      }

      // Triggers last: made before the rows, they would fire on the dump's
      // own INSERTs. Those of one table and event in the order they fire.
      plan.Modules([&](DumpSpool& out) {
        // Triggers are listed for the whole database, then filtered to the dumped tables, so a
        // partial dump keeps only its own tables' triggers.
        auto triggers = List(*lease, "triggers",
                             "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE FROM "
                             "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = ? ORDER BY "
                             "EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER",
                             database);
        for (auto& r : triggers) {
          if (!r[0] || !r[1] || std::find(tables.begin(), tables.end(), *r[1]) == tables.end())
            continue;
          const std::string& name = *r[0];
          Heading(out, "Trigger: " + name + " on " + *r[1]);
          try {
            auto text = ShowCreate(*lease, "TRIGGER", database, name);
            if (!text) throw Error("unexpected answer (not a trigger)");
            if (options.add_drop_table)
              out.Write("DROP TRIGGER IF EXISTS " + Sql().QuoteIdent(name) + ";\n");
            WriteBody(out, *text);
          } catch (const std::exception& e) {
            throw Wrap("show create trigger " + name, e);
          }
        }
      });
    }
    // Re-enables the foreign key checks that the header turned off.
    plan.Footer([](DumpSpool& out) { out.Write("SET FOREIGN_KEY_CHECKS = 1;\n"); });
    DumpSpool out;
    plan.Write(out);
    // Nothing is produced until every step has written successfully. Any throw leaves the spool
    // unreturned.
    return ReadUnder(ctx, out.Finish());
  } catch (...) {
    fail_session();
    // A cancel reads as itself, not as the step of the dump it cut short.
    if (ctx.Done()) throw Error(ctx.Err());
    throw;
  }
}

// ---- the order and delimiters of the objects

std::vector<std::string> DependencyOrder(
    std::vector<std::string> names,
    const std::function<bool(const std::string&, const std::string&)>& uses) {
  // Sorting and de-duplicating first makes the result depend only on the set of names. needs[a]
  // lists every b that a uses.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const size_t n = names.size();
  std::vector<std::vector<size_t>> needs(n);
  for (size_t a = 0; a < n; ++a)
    for (size_t b = 0; b < n; ++b)
      if (a != b && uses(names[a], names[b])) needs[a].push_back(b);
  std::vector<bool> placed(n, false);
  std::vector<std::string> out;
  // Each round places the alphabetically first unplaced name whose needs are all placed. For
  // example, with v1 using v2, v1 waits and v2 goes first. Each round scans all names, so the cost
  // grows with the cube of n.
  while (out.size() < n) {
    size_t pick = n;
    for (size_t a = 0; a < n && pick == n; ++a) {
      if (placed[a]) continue;
      bool ready = true;
      for (size_t b : needs[a]) ready = ready && placed[b];
      if (ready) pick = a;
    }
    // When nothing is ready, the first unplaced name is placed even though its needs are unmet.
    // That breaks the cycle, and the loop goes on.
    if (pick == n)  // a cycle: its first name goes first
      for (size_t a = 0; a < n && pick == n; ++a)
        if (!placed[a]) pick = a;
    placed[pick] = true;
    out.push_back(names[pick]);
  }
  return out;
}

// Returns the first of ";;", "$$" and "//" that the text lacks, else "//1", "//2" and so on. A
// text holding ";;" and "$$" gets "//". The loop always ends, because a finite text contains only
// finitely many of these strings.
std::string DelimiterFor(const std::string& text) {
  for (const char* d : {";;", "$$", "//"})
    if (text.find(d) == std::string::npos) return d;
  for (int i = 1;; ++i) {
    std::string d = "//" + std::to_string(i);
    if (text.find(d) == std::string::npos) return d;
  }
}

}  // namespace ostrel::driver::mysql
