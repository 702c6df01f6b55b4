// The catalogue reads of the Oracle driver, on the ALL_ views: a schema shows
// what the login may see. The schema is upper-cased and the table used as
// given (the stored case), both bound as :1 and :2.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "base/error.h"
#include "driver/oracle/driver.h"
#include "driver/oracle/internal.h"
#include "driver/types.h"

namespace ostrel::driver::oracle {
namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// Returns the empty string both for a field past the row's end and for a NULL field, so callers
// cannot tell the two apart.
std::string At(const std::vector<std::optional<std::string>>& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

// A number field from its text: a whole number, a decimal truncated.
int64_t Whole(const std::string& text) {
  if (text.empty()) return 0;
  // strtod also reads exponent forms, so "1.5E+3" becomes 1500 and "12.7" becomes 12; text that
  // does not start with a number gives 0.
  return static_cast<int64_t>(std::strtod(text.c_str(), nullptr));
}

// ---- the structure's reads: each query's text, its table condition
// ("owner = :1 AND table_name = :2", or an IN list of pairs) and the fields
// before its own (the table's, for a read of many), and what a row makes
// from its field at on

std::string ColumnsSQL(const std::string& lead, const std::string& where,
                       const std::string& order) {
  // lead is pasted in front of the column fields, so with "owner, table_name, " they begin at
  // index 2 of each row; order names the sort, such as "column_id".
  return "SELECT " + lead +
         "column_name, data_type, nullable, data_default, data_length, "
         "data_precision, data_scale, char_length, char_used FROM all_tab_columns "
         "WHERE " +
         where + " ORDER BY " + order;
}

// Reads the fields in ColumnsSQL's order from at: name, data_type, nullable, data_default,
// data_length, data_precision, data_scale, char_length, char_used; TypeText gets the type with its
// five size fields.
TableColumn ColumnOf(const std::vector<std::optional<std::string>>& row, size_t at) {
  TableColumn c;
  c.name = At(row, at);
  c.type = TypeText(At(row, at + 1), At(row, at + 4), At(row, at + 5), At(row, at + 6),
                    At(row, at + 7), At(row, at + 8));
  // Only "Y" means nullable; any other text, or a NULL, reads as NOT NULL.
  c.nullable = At(row, at + 2) == "Y";
  // A NULL default becomes the empty string.
  c.default_value = std::string(Trim(At(row, at + 3)));
  return c;
}

std::string IdentitySQL(const std::string& lead, const std::string& where) {
  // One field after lead: the name of an identity column, which the callers mark auto_increment.
  return "SELECT " + lead + "column_name FROM all_tab_identity_cols WHERE " + where;
}

std::string KeySQL(const std::string& lead, const std::string& where) {
  // Joins each primary key constraint ('P') to its columns, ordered by position in the key; the
  // where text must qualify owner and table_name with cons., since both views have those fields.
  return "SELECT " + lead +
         "cols.column_name FROM all_constraints cons, all_cons_columns cols "
         "WHERE cons.constraint_type = 'P' AND cons.owner = cols.owner "
         "AND cons.constraint_name = cols.constraint_name AND " +
         where + " ORDER BY cols.position";
}

// Sets flag on the column named column.
void Mark(driver::TableStructure& s, const std::string& column, bool TableColumn::*flag) {
  // Every column of that name is flagged, and a name that matches none changes nothing; s.columns
  // must already be set, as it is dereferenced.
  for (auto& c : *s.columns) {
    if (c.name == column) c.*flag = true;
  }
}

std::string VirtualSQL(const std::string& lead, const std::string& where) {
  // The virtual_column and hidden_column flags come from all_tab_cols; hidden virtual columns are
  // left out.
  return "SELECT " + lead + "column_name FROM all_tab_cols WHERE " + where +
         " AND virtual_column = 'YES' AND hidden_column = 'NO'";
}

// A virtual column's expression is its data_default: it is reported as the
// column's clause, not as a default it does not have.
void MarkVirtual(driver::TableStructure& s, const std::string& column) {
  // Needs the columns already read, since the expression is taken from default_value: a default "a
  // + b" becomes extra "GENERATED ALWAYS AS (a + b) VIRTUAL", with no default.
  for (auto& c : *s.columns) {
    if (c.name != column) continue;
    c.extra = "GENERATED ALWAYS AS (" + c.default_value + ") VIRTUAL";
    c.default_value.clear();
    c.generated = true;
  }
}

std::string IndexesSQL(const std::string& lead, const std::string& where,
                       const std::string& order) {
  // NVL2 gives 'Y' when a primary key constraint of the table uses this index. A non-empty order
  // must end in ", ", as the index name and column position follow it directly.
  return "SELECT " + lead +
         "i.index_name, ic.column_name, i.uniqueness, "
         "NVL2(pk.constraint_name, 'Y', 'N') FROM all_indexes i "
         "INNER JOIN all_ind_columns ic ON i.owner = ic.index_owner "
         "AND i.index_name = ic.index_name "
         "LEFT JOIN all_constraints pk ON pk.owner = i.table_owner "
         "AND pk.table_name = i.table_name AND pk.constraint_type = 'P' "
         "AND pk.index_owner = i.owner AND pk.index_name = i.index_name "
         "WHERE " +
         where + " ORDER BY " + order + "i.index_name, ic.column_position";
}

// One row of an index's columns, in the order of the index's name and
// position: a new index or the next column of the last one.
void AddIndexRow(driver::TableStructure& s, const std::vector<std::optional<std::string>>& row,
                 size_t at) {
  auto& indexes = *s.indexes;
  // Relies on the sort by index name: rows of one index arriving apart would make two entries of
  // the same name.
  if (indexes.empty() || indexes.back().name != At(row, at)) {
    Index index;
    index.name = At(row, at);
    index.columns.emplace();
    // Uniqueness and the key flag come from the index's first row only.
    index.unique = At(row, at + 2) == "UNIQUE";
    index.primary_key = At(row, at + 3) == "Y";
    indexes.push_back(std::move(index));
  }
  indexes.back().columns->push_back(At(row, at + 1));
}

std::string ForeignKeysSQL(const std::string& lead, const std::string& where,
                           const std::string& order) {
  // rt is the constraint the key refers to, reached through r_owner and r_constraint_name;
  // matching rcc.position to fkc.position pairs a composite key's columns one by one, giving a row
  // per pair.
  return "SELECT " + lead +
         "fk.constraint_name, fkc.column_name, rt.table_name, rcc.column_name, "
         "fk.delete_rule FROM all_constraints fk "
         "INNER JOIN all_cons_columns fkc ON fk.owner = fkc.owner "
         "AND fk.constraint_name = fkc.constraint_name "
         "INNER JOIN all_constraints rt ON rt.owner = fk.r_owner "
         "AND rt.constraint_name = fk.r_constraint_name "
         "INNER JOIN all_cons_columns rcc ON rt.owner = rcc.owner "
         "AND rt.constraint_name = rcc.constraint_name AND rcc.position = fkc.position "
         "WHERE fk.constraint_type = 'R' AND " +
         where + " ORDER BY " + order + "fk.constraint_name, fkc.position";
}

// One entry per column pair, so a key of two columns gives two entries with the same name.
ForeignKey ForeignKeyOf(const std::vector<std::optional<std::string>>& row, size_t at) {
  ForeignKey key;
  key.name = At(row, at);
  key.column = At(row, at + 1);
  key.referenced_table = At(row, at + 2);
  key.referenced_column = At(row, at + 3);
  key.on_delete = At(row, at + 4);
  return key;
}

std::string TriggersSQL(const std::string& lead, const std::string& where,
                        const std::string& order) {
  // A non-empty order must end in ", ", since trigger_name follows it.
  return "SELECT " + lead + "trigger_name, triggering_event, trigger_type " +
         "FROM all_triggers WHERE " + where + " ORDER BY " + order + "trigger_name";
}

// The table is handed in because the fields from at hold no table name.
Trigger TriggerOf(const std::vector<std::optional<std::string>>& row, size_t at,
                  const std::string& table) {
  Trigger trigger;
  trigger.name = At(row, at);
  trigger.table = table;
  trigger.event = At(row, at + 1);
  trigger.timing = At(row, at + 2);
  return trigger;
}

}  // namespace

// Every user visible in all_users is listed as a database, by the same query as ListUsers.
std::vector<Database> Driver::Databases(const Context& ctx) {
  std::vector<Database> out;
  for (const auto& row : Query(ctx, "SELECT username FROM all_users ORDER BY username", {})) {
    Database d;
    d.name = At(row, 0);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<User> Driver::ListUsers(const Context& ctx) {
  std::vector<User> out;
  for (const auto& row : Query(ctx, "SELECT username FROM all_users ORDER BY username", {})) {
    User u;
    u.name = At(row, 0);
    out.push_back(std::move(u));
  }
  return out;
}

// num_rows is the optimizer's statistic; NVL makes a table never analysed show 0 rows. The schema
// field keeps database as given, while the bind is SchemaOf's upper-cased or login name.
std::vector<Table> Driver::Tables(const Context& ctx, const std::string& database) {
  std::vector<Table> out;
  for (const auto& row : Query(ctx,
                               "SELECT table_name, NVL(num_rows, 0) FROM all_tables "
                               "WHERE owner = :1 ORDER BY table_name",
                               {SchemaOf(database)})) {
    Table t;
    t.name = At(row, 0);
    t.schema = database;
    t.rows = Whole(At(row, 1));
    out.push_back(std::move(t));
  }
  return out;
}

driver::TableStructure Driver::TableStructure(const Context& ctx, const std::string& database,
                                              const std::string& table) {
  TableName t = ResolveTable(ctx, database, table);
  // When ResolveTable leaves the schema empty, the login's or the database's upper-cased name is
  // used.
  if (t.schema.empty()) t.schema = SchemaOf(database);
  return ReadStructure(ctx, t, false);
}

driver::TableStructure Driver::ReadStructure(const Context& ctx, const TableName& t, bool strict) {
  // Every query of this read shares these binds: :1 the owner, :2 the table.
  const std::vector<Json> binds = {t.schema, t.name};
  const std::string one = "owner = :1 AND table_name = :2";
  driver::TableStructure s;
  auto& columns = s.columns.emplace();
  // Columns come first, since the later reads only flag columns already listed; this read is not
  // quiet, so its error reaches the caller even when not strict.
  for (const auto& row : Query(ctx, ColumnsSQL("", one, "column_id"), binds)) {
    columns.push_back(ColumnOf(row, 0));
  }
  // The later reads leave their part empty when they fail, unless strict.
  auto quietly = [&](const std::string& sql) {
    try {
      return Query(ctx, sql, binds);
    } catch (const Error&) {
      // A cancel is rethrown so it is not taken for an empty part.
      if (ctx.Done() || strict) throw;
      return Rows();
    }
  };
  for (const auto& row : quietly(IdentitySQL("", one)))
    Mark(s, At(row, 0), &TableColumn::auto_increment);
  for (const auto& row : quietly(KeySQL("", "cons.owner = :1 AND cons.table_name = :2"))) {
    Mark(s, At(row, 0), &TableColumn::primary_key);
  }
  for (const auto& row : quietly(VirtualSQL("", one))) MarkVirtual(s, At(row, 0));
  // The primary key's own index is marked, as it changes only with the key.
  s.indexes.emplace();
  for (const auto& row : quietly(IndexesSQL("", "i.owner = :1 AND i.table_name = :2", ""))) {
    AddIndexRow(s, row, 0);
  }
  auto& keys = s.foreign_keys.emplace();
  for (const auto& row : quietly(ForeignKeysSQL("", "fk.owner = :1 AND fk.table_name = :2", ""))) {
    keys.push_back(ForeignKeyOf(row, 0));
  }
  for (const auto& row : quietly(TriggersSQL("", one, ""))) {
    s.triggers.push_back(TriggerOf(row, 0, t.name));
  }
  return s;
}

std::vector<StructureRead> Driver::TableStructures(const Context& ctx, const std::string& database,
                                                   const std::vector<std::string>& tables) {
  // Fails with ErrNotConnected before any name is resolved.
  Sessions();
  std::vector<StructureRead> out(tables.size());
  std::vector<size_t> from;  // the place in out of each table that resolved
  std::vector<TableName> names;
  for (size_t i = 0; i < tables.size(); ++i) {
    out[i].table = tables[i];
    try {
      TableName t = ResolveTable(ctx, database, tables[i]);
      if (t.schema.empty()) t.schema = SchemaOf(database);
      names.push_back(std::move(t));
      from.push_back(i);
    } catch (const Error& e) {
      // A cancel ends the whole call instead of being recorded as one table's error.
      ctx.ThrowIfDone();
      out[i].error = e.what();  // a name no one table has, or one Oracle cannot quote
    }
  }
  // Names go in rounds of kStructuresAtOnce, one query per part per round; a round's column read
  // failing throws, losing the rounds already read.
  for (size_t first = 0; first < names.size(); first += kStructuresAtOnce) {
    const size_t last = std::min(names.size(), first + kStructuresAtOnce);
    // The tables of this round as (owner, table_name) pairs, bound.
    std::vector<Json> binds;
    std::string pairs = " IN (";
    std::map<std::pair<std::string, std::string>, std::vector<size_t>> places;
    for (size_t k = first; k < last; ++k) {
      const size_t n = binds.size();
      // n counts the binds so far: a round of two gives " IN ((:1, :2), (:3, :4))" with binds
      // owner0, name0, owner1, name1.
      pairs +=
          (k > first ? ", (:" : "(:") + std::to_string(n + 1) + ", :" + std::to_string(n + 2) + ")";
      binds.push_back(names[k].schema);
      binds.push_back(names[k].name);
      // A pair asked for more than once, such as two names that resolve to the same table, maps to
      // each of its places, and each gets every row.
      places[{names[k].schema, names[k].name}].push_back(from[k]);
      driver::TableStructure& s = out[from[k]].structure;
      // Set for each table of the round, so one with no rows, or whose quiet read failed, shows
      // empty lists.
      s.columns.emplace();
      s.indexes.emplace();
      s.foreign_keys.emplace();
    }
    pairs += ")";
    // Hands the structures of the row's table (its first two fields) to fn.
    auto each = [&](const std::vector<std::optional<std::string>>& row, const auto& fn) {
      // The row's first two fields are the owner and table_name that lead adds.
      auto it = places.find({At(row, 0), At(row, 1)});
      if (it == places.end()) return;
      // fn gets the table name as stored, from the row.
      for (size_t n : it->second) fn(out[n].structure, At(row, 1));
    };
    const std::string by = "(owner, table_name)" + pairs;
    for (const auto& row :
         Query(ctx, ColumnsSQL("owner, table_name, ", by, "owner, table_name, column_id"), binds)) {
      each(row, [&](driver::TableStructure& s, const std::string&) {
        s.columns->push_back(ColumnOf(row, 2));
      });
    }
    // The later reads leave their part empty for every table when they fail.
    auto quietly = [&](const std::string& sql) {
      try {
        return Query(ctx, sql, binds);
      } catch (const Error&) {
        // Unlike ReadStructure there is no strict mode: only a cancel is rethrown.
        if (ctx.Done()) throw;
        return Rows();
      }
    };
    for (const auto& row : quietly(IdentitySQL("owner, table_name, ", by))) {
      each(row, [&](driver::TableStructure& s, const std::string&) {
        Mark(s, At(row, 2), &TableColumn::auto_increment);
      });
    }
    for (const auto& row : quietly(
             KeySQL("cons.owner, cons.table_name, ", "(cons.owner, cons.table_name)" + pairs))) {
      each(row, [&](driver::TableStructure& s, const std::string&) {
        Mark(s, At(row, 2), &TableColumn::primary_key);
      });
    }
    for (const auto& row : quietly(VirtualSQL("owner, table_name, ", by))) {
      each(row, [&](driver::TableStructure& s, const std::string&) { MarkVirtual(s, At(row, 2)); });
    }
    for (const auto& row :
         quietly(IndexesSQL("i.owner, i.table_name, ", "(i.owner, i.table_name)" + pairs,
                            "i.owner, i.table_name, "))) {
      each(row, [&](driver::TableStructure& s, const std::string&) { AddIndexRow(s, row, 2); });
    }
    for (const auto& row :
         quietly(ForeignKeysSQL("fk.owner, fk.table_name, ", "(fk.owner, fk.table_name)" + pairs,
                                "fk.owner, fk.table_name, "))) {
      each(row, [&](driver::TableStructure& s, const std::string&) {
        s.foreign_keys->push_back(ForeignKeyOf(row, 2));
      });
    }
    for (const auto& row : quietly(TriggersSQL("owner, table_name, ", by, "owner, table_name, "))) {
      each(row, [&](driver::TableStructure& s, const std::string& table) {
        s.triggers.push_back(TriggerOf(row, 2, table));
      });
    }
  }
  ctx.ThrowIfDone();  // a cancel may have cut a quiet read short
  return out;
}

// Views of SchemaOf's owner only, by name.
std::vector<View> Driver::Views(const Context& ctx, const std::string& database) {
  std::vector<View> out;
  for (const auto& row :
       Query(ctx, "SELECT view_name FROM all_views WHERE owner = :1 ORDER BY view_name",
             {SchemaOf(database)})) {
    View v;
    v.name = At(row, 0);
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<StoredProcedure> Driver::Functions(const Context& ctx, const std::string& database) {
  std::vector<StoredProcedure> out;
  // Packages are listed with procedures and functions; type keeps object_type's text.
  for (const auto& row :
       Query(ctx,
             "SELECT object_name, object_type FROM all_objects WHERE owner = :1 "
             "AND object_type IN ('PROCEDURE','FUNCTION','PACKAGE') ORDER BY object_name",
             {SchemaOf(database)})) {
    StoredProcedure p;
    p.name = At(row, 0);
    p.type = At(row, 1);
    out.push_back(std::move(p));
  }
  return out;
}

driver::ServerInfo Driver::ServerInfo(const Context& ctx) {
  driver::ServerInfo info;
  info.type = kOracle;
  Rows rows;
  try {
    // Only the first field is used, as the version; if this query fails, v$instance is tried, and
    // its error goes to the caller.
    rows = Query(ctx, "SELECT version, banner FROM v$version WHERE rownum = 1", {});
  } catch (const Error&) {
    // A cancel is rethrown rather than retried.
    if (ctx.Done()) throw;
    rows = Query(ctx, "SELECT version FROM v$instance", {});
  }
  // No row leaves the version empty.
  if (!rows.empty()) info.version = At(rows[0], 0);
  return info;
}

std::vector<Process> Driver::Processes(const Context& ctx) {
  std::vector<Process> out;
  for (const auto& row :
       Query(ctx,
             "SELECT s.sid, s.username, NVL(s.machine,''), NVL(s.schemaname,''), s.status, "
             "NVL(s.last_call_et,0), NVL(s.event,''), '' FROM v$session s "
             "WHERE s.username IS NOT NULL",
             {})) {
    Process p;
    p.id = Whole(At(row, 0));
    p.user = At(row, 1);
    p.host = At(row, 2);
    p.database = At(row, 3);
    p.state = At(row, 4);
    p.time = Whole(At(row, 5));
    p.command = At(row, 6);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace ostrel::driver::oracle
