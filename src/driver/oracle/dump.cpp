// The SQL dump of an Oracle schema, written to a spool as it is read. Names
// carry no schema, so that the script loads into whichever schema the import
// selects; each value is written in a literal Oracle reads back exactly
// whatever the loading session's settings. Any failure fails the whole dump.
#include <cmath>
#include <memory>
#include <set>

#include "base/error.h"
#include "base/hex.h"
#include "base/number.h"
#include "driver/dump_writer.h"
#include "driver/oracle/driver.h"
#include "driver/oracle/internal.h"
#include "driver/spool.h"
#include "driver/types.h"

namespace ostrel::driver::oracle {
namespace {

constexpr const char* kRule = "-- ----------------------------------------\n";
// HEXTORAW takes a literal of at most 4,000 hex digits.
constexpr size_t kMostBytes = 2000;
// A text literal holds at most 4,000 bytes; a national one is cut at 1,000
// characters, which stay under 4,000 bytes in any national character set.
constexpr size_t kTextPiece = 4000;
constexpr size_t kNationalPiece = 1000;

bool IsNational(const std::string& type) {
  return type == "NCHAR" || type == "NVARCHAR2" || type == "NCLOB";
}

// The length of text's longest head of at most max bytes that ends on a
// character boundary (UTF-8).
size_t HeadBytes(std::string_view text, size_t max) {
  if (text.size() <= max) return text.size();
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n == 0 ? max : n;
}

// The same of at most max characters.
size_t HeadChars(std::string_view text, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max) return i;
  }
  return text.size();
}

// The dialect's literal with every quoted run made national (N'…').
std::string NationalLiteral(std::string_view text) {
  const std::string plain = Sql().Literal(text);
  std::string out;
  bool inside = false;
  for (size_t i = 0; i < plain.size(); ++i) {
    const char c = plain[i];
    if (c == '\'') {
      if (!inside) {
        out += "N'";
        inside = true;
        continue;
      }
      if (i + 1 < plain.size() && plain[i + 1] == '\'') {
        out += "''";
        ++i;
        continue;
      }
      inside = false;
    }
    out += c;
  }
  return out;
}

// A text value; past what one literal holds, TO_CLOB (TO_NCLOB) pieces.
std::string TextValue(std::string_view text, bool national) {
  auto literal = [&](std::string_view piece) {
    return national ? NationalLiteral(piece) : Sql().Literal(piece);
  };
  auto head = [&](std::string_view rest) {
    return national ? HeadChars(rest, kNationalPiece) : HeadBytes(rest, kTextPiece);
  };
  if (head(text) == text.size()) return literal(text);
  std::string out;
  while (!text.empty()) {
    const size_t n = head(text);
    if (!out.empty()) out += " || ";
    out += (national ? "TO_NCLOB(" : "TO_CLOB(") + literal(text.substr(0, n)) + ")";
    text.remove_prefix(n);
  }
  return out;
}

bool IsNumberText(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  size_t digits = 0;
  while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.')) {
    digits += t[i] != '.';
    ++i;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == t.size();
}

[[noreturn]] void Refuse(const Column& column, const std::string& why) {
  throw Error("column " + Sql().QuoteIdent(column.name) + ": " + why);
}

void DateTimeValue(const Column& column, std::string_view text, std::string& out) {
  DateTimeParts t;
  if (!ReadDateTime(std::string(text), t)) {
    Refuse(column, "cannot write the date-time " + std::string(text));
  }
  const bool utc = t.zone.empty() || t.zone == "Z";
  if (column.type == "DATE" && utc && t.fraction.empty()) {
    out += "TO_DATE('" + t.date_time + "', 'YYYY-MM-DD HH24:MI:SS')";
  } else if (column.type == "TIMESTAMP" && utc) {
    out += "TIMESTAMP '" + t.date_time + t.fraction + "'";
  } else if (column.type.starts_with("TIMESTAMP WITH")) {
    out += "TIMESTAMP '" + t.date_time + t.fraction + " " + (utc ? "+00:00" : t.zone) + "'";
  } else {
    Refuse(column, "cannot write the date-time " + std::string(text));
  }
}

// Oracle's own values, by the result column's type: the special doubles,
// bytes through HEXTORAW (refused past what a literal holds), numbers
// checked, date-times as DATE and TIMESTAMP literals, long and national text
// in pieces.
bool RowValue(size_t, const Column& column, const Cell& cell, std::string& out) {
  switch (cell.kind()) {
    case Cell::Kind::kReal: {
      const double v = cell.real();
      if (std::isnan(v)) {
        out += "BINARY_DOUBLE_NAN";
      } else if (std::isinf(v)) {
        out += v < 0 ? "-BINARY_DOUBLE_INFINITY" : "BINARY_DOUBLE_INFINITY";
      } else {
        out += ShortestFloat(v);
      }
      return true;
    }
    case Cell::Kind::kBytes:
      if (cell.text().size() > kMostBytes) {
        Refuse(column, "a binary value of " + std::to_string(cell.text().size()) +
                           " bytes is over the " + std::to_string(kMostBytes) +
                           " a dump can write");
      }
      out += "HEXTORAW('" + HexEncode(cell.text(), true) + "')";
      return true;
    case Cell::Kind::kText:
      break;
    default:
      return false;
  }
  const std::string_view text = cell.text();
  const std::string& type = column.type;
  if (type == "NUMBER" || type == "FLOAT") {
    if (!IsNumberText(text)) Refuse(column, "cannot write the number " + std::string(text));
    out += text;
  } else if (type == "DATE" || type.starts_with("TIMESTAMP")) {
    DateTimeValue(column, text, out);
  } else {
    out += TextValue(text, IsNational(type));
  }
  return true;
}

// A foreign key of the dump, its column pairs gathered by name.
struct Reference {
  std::string table;  // quoted
  std::string name;
  std::vector<std::string> columns, referenced;
  std::string referenced_table;
  std::string on_delete;
};

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + Sql().QuoteIdent(names[i]);
  return out;
}

std::string At(const std::vector<std::optional<std::string>>& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

}  // namespace

std::unique_ptr<TextReader> Driver::DumpDatabase(const Context& ctx, const std::string& database,
                                                 const DumpOptions& options) {
  Sessions();
  const std::string schema = SchemaOf(database);
  const bool whole = options.tables.empty();
  std::vector<TableName> tables;
  if (whole) {
    for (const auto& t : Tables(ctx, database)) {
      // A dropped table waiting in the recycle bin is no table of the schema.
      if (!t.name.starts_with("BIN$")) tables.push_back({schema, t.name});
    }
  } else {
    for (const auto& name : options.tables) {
      TableName t = ResolveTable(ctx, database, name);
      if (t.schema.empty()) t.schema = schema;
      tables.push_back(std::move(t));
    }
  }
  DumpPlan plan;
  plan.Header([&](DumpSpool& out) {
    out << "-- Ostrel Studio SQL Dump\n"
        << "-- Database: " << CommentLine(database.empty() ? schema : database) << "\n"
        << "-- Generated: " << DumpGeneratedAt() << "\n"
        << kRule
        << "-- Names carry no schema: load it into the schema it is meant for.\n"
           "-- What this dump does not carry:\n"
           "-- check constraints, unique constraints (their indexes come back as unique "
           "indexes), function-based indexes, the primary keys' own names\n"
           "-- identity options: identity columns are made GENERATED BY DEFAULT and moved past "
           "their highest key\n"
           "-- grants, synonyms, materialized views, database links, Java sources, comments, "
           "storage and partitioning; a schema named inside a view's or routine's text stays\n"
           "-- SQL*Plus reads it under SET DEFINE OFF and SET SQLBLANKLINES ON\n\n";
  });

  const bool structure = options.include_structure;
  if (whole && structure) {
    plan.SchemaObjects([&](DumpSpool& out) {
      try {
        for (const auto& row :
             Query(ctx,
                   "SELECT sequence_name, min_value, max_value, increment_by, cycle_flag, "
                   "order_flag, cache_size, last_number FROM all_sequences "
                   "WHERE sequence_owner = :1 AND sequence_name NOT LIKE 'ISEQ$$%' "
                   "ORDER BY sequence_name",
                   {schema})) {
          for (size_t i : {1, 2, 3, 6, 7}) {
            if (!IsNumberText(At(row, i))) throw Error("unreadable sequence " + At(row, 0));
          }
          const std::string cache = At(row, 6);
          out << "CREATE SEQUENCE " << Sql().QuoteIdent(At(row, 0)) << " START WITH " << At(row, 7)
              << " INCREMENT BY " << At(row, 3) << " MINVALUE " << At(row, 1) << " MAXVALUE "
              << At(row, 2) << (At(row, 4) == "Y" ? " CYCLE" : " NOCYCLE")
              << (cache == "0" ? std::string(" NOCACHE") : " CACHE " + cache)
              << (At(row, 5) == "Y" ? " ORDER" : " NOORDER") << ";\n";
        }
        out << "\n";
      } catch (const std::exception& e) {
        throw Wrap("list sequences", e);
      }
    });
  }

  std::vector<Reference> references;
  std::set<std::string> triggers;
  for (const auto& t : tables) {
    const std::string named = Sql().QuoteIdent(t.name);
    // The table as its create step read it, for its other steps.
    struct Made {
      driver::TableStructure s;
      std::vector<std::string> stored;  // the columns a row is written back to
    };
    auto made = std::make_shared<Made>();
    DumpPlan::Table steps;
    steps.create = [&, made, named](DumpSpool& out) {
      try {
        made->s = ReadStructure(ctx, t, true);
        for (const auto& c : *made->s.columns) {
          if (!IsVirtualColumn(c)) made->stored.push_back(c.name);
        }
        if (structure) {
          TableDefinition def;
          def.columns = made->s.columns;
          for (const auto& c : *made->s.columns) {
            if (c.primary_key) def.primary_key.push_back(c.name);
          }
          out << kRule << "-- Table: " << CommentLine(t.name) << "\n" << kRule;
          if (options.add_drop_table) out << "DROP TABLE " << named << ";\n";
          out << CreateTableText(named, t.name, def, "GENERATED BY DEFAULT AS IDENTITY") << "\n\n";
        }
      } catch (const std::exception& e) {
        throw Wrap("show create table " + named, e);
      }
    };
    if (options.include_data) {
      steps.rows = [&, made, named](DumpSpool& out) {
        if (made->stored.empty()) return;
        auto session = Pin(ctx, "");
        try {
          InsertForm form;
          form.dialect = &Sql();
          form.table = named;
          InsertWriter rows(out, std::move(form), RowValue);
          ResultSummary r = session->Stream(
              ctx, "SELECT " + Joined(made->stored) + " FROM " + Sql().Qualify(t), {}, rows);
          if (!r.error.empty()) throw Error(r.error);
          rows.Finish();
        } catch (const std::exception& e) {
          session->Discard();
          throw Wrap("select data from " + named, e);
        }
        for (const auto& c : *made->s.columns) {
          if (c.auto_increment) {
            out << "ALTER TABLE " << named << " MODIFY (" << Sql().QuoteIdent(c.name)
                << " GENERATED BY DEFAULT AS IDENTITY (START WITH LIMIT VALUE));\n";
          }
        }
        out << "\n";
      };
    }
    if (structure) {
      steps.after_rows = [&, made, named](DumpSpool& out) {
        // Indexes after the rows; an index over an expression has a hidden
        // column of its own, which no CREATE INDEX can name.
        std::set<std::string> visible;
        for (const auto& c : *made->s.columns) visible.insert(c.name);
        bool any = false;
        for (const auto& index : *made->s.indexes) {
          if (index.primary_key || !index.columns || index.columns->empty()) continue;
          bool plain = true;
          for (const auto& c : *index.columns) plain = plain && visible.count(c);
          if (!plain) continue;
          out << (index.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ")
              << Sql().QuoteIdent(index.name) << " ON " << named << " (" << Joined(*index.columns)
              << ");\n";
          any = true;
        }
        if (any) out << "\n";
        for (const auto& key : *made->s.foreign_keys) {
          if (references.empty() || references.back().name != key.name ||
              references.back().table != named) {
            references.push_back({named, key.name, {}, {}, key.referenced_table, key.on_delete});
          }
          references.back().columns.push_back(key.column);
          references.back().referenced.push_back(key.referenced_column);
        }
        for (const auto& trigger : made->s.triggers) triggers.insert(trigger.name);
      };
    }
    plan.AddTable(std::move(steps));
  }
  if (structure) {
    plan.Constraints([&](DumpSpool& out) {
      // Foreign keys once every table holds its rows.
      if (!references.empty()) {
        out << kRule << "-- Foreign keys\n" << kRule;
        for (const auto& r : references) {
          out << "ALTER TABLE " << r.table << " ADD CONSTRAINT " << Sql().QuoteIdent(r.name)
              << " FOREIGN KEY (" << Joined(r.columns) << ") REFERENCES "
              << Sql().QuoteIdent(r.referenced_table) << " (" << Joined(r.referenced) << ")"
              << Sql().ForeignKeyActions("", r.on_delete) << ";\n";
        }
        out << "\n";
      }
    });
    plan.Modules([&](DumpSpool& out) {
      if (whole) {
        // Views made even where what they read comes later (FORCE): they
        // compile when first used.
        try {
          for (const auto& row : Query(
                   ctx, "SELECT view_name, text FROM all_views WHERE owner = :1 ORDER BY view_name",
                   {schema})) {
            std::string text = At(row, 1);
            while (!text.empty() &&
                   (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                    text.back() == '\t' || text.back() == ';')) {
              text.pop_back();
            }
            out << kRule << "-- View: " << CommentLine(At(row, 0)) << "\n"
                << kRule << "CREATE OR REPLACE FORCE VIEW " << Sql().QuoteIdent(At(row, 0))
                << " AS " << text << ";\n\n";
          }
        } catch (const std::exception& e) {
          throw Wrap("list views", e);
        }
      }
      // Routines, packages and types with their bodies, and the triggers last,
      // after the rows, so that none fires while they load. Each is its source
      // as stored, ended by a line holding "/".
      try {
        auto units = Query(ctx,
                           "SELECT name, type, text FROM all_source WHERE owner = :1 AND type IN "
                           "('TYPE', 'PACKAGE', 'FUNCTION', 'PROCEDURE', 'TYPE BODY', "
                           "'PACKAGE BODY', 'TRIGGER') ORDER BY DECODE(type, 'TYPE', 1, "
                           "'PACKAGE', 2, 'FUNCTION', 3, 'PROCEDURE', 4, 'TYPE BODY', 5, "
                           "'PACKAGE BODY', 6, 7), name, line",
                           {schema});
        for (size_t i = 0; i < units.size();) {
          const std::string name = At(units[i], 0), type = At(units[i], 1);
          std::string text;
          for (; i < units.size() && At(units[i], 0) == name && At(units[i], 1) == type; ++i) {
            text += At(units[i], 2);
          }
          const bool trigger = type == "TRIGGER";
          if (trigger ? !whole && !triggers.count(name) : !whole) continue;
          if (!text.empty() && text.back() != '\n') text += '\n';
          out << kRule << "-- " << (trigger ? "Trigger" : "Routine") << ": " << CommentLine(name)
              << "\n"
              << kRule << "CREATE OR REPLACE " << text << "/\n\n";
        }
      } catch (const std::exception& e) {
        throw Wrap("list routines", e);
      }
    });
  }
  DumpSpool out;
  plan.Write(out);
  return ReadUnder(ctx, out.Finish());
}

}  // namespace ostrel::driver::oracle
