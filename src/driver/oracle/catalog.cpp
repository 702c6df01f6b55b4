// The catalogue reads of the Oracle driver, on the ALL_ views: a schema shows
// what the login may see. The schema is upper-cased and the table used as
// given (the stored case), both bound as :1 and :2.
#include <cstdlib>

#include "base/error.h"
#include "driver/oracle/driver.h"
#include "driver/oracle/internal.h"
#include "driver/types.h"

namespace ostrel::driver::oracle {
namespace {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

std::string At(const std::vector<std::optional<std::string>>& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

// A number field from its text: a whole number, a decimal truncated.
int64_t Whole(const std::string& text) {
  if (text.empty()) return 0;
  return static_cast<int64_t>(std::strtod(text.c_str(), nullptr));
}

}  // namespace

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
  if (t.schema.empty()) t.schema = SchemaOf(database);
  return ReadStructure(ctx, t, false);
}

driver::TableStructure Driver::ReadStructure(const Context& ctx, const TableName& t, bool strict) {
  const std::vector<Json> binds = {t.schema, t.name};
  driver::TableStructure s;
  auto& columns = s.columns.emplace();
  for (const auto& row :
       Query(ctx,
             "SELECT column_name, data_type, nullable, data_default, data_length, "
             "data_precision, data_scale, char_length, char_used FROM all_tab_columns "
             "WHERE owner = :1 AND table_name = :2 ORDER BY column_id",
             binds)) {
    TableColumn c;
    c.name = At(row, 0);
    c.type = TypeText(At(row, 1), At(row, 4), At(row, 5), At(row, 6), At(row, 7), At(row, 8));
    c.nullable = At(row, 2) == "Y";
    c.default_value = std::string(Trim(At(row, 3)));
    columns.push_back(std::move(c));
  }
  // The later reads leave their part empty when they fail, unless strict.
  auto quietly = [&](const char* sql) {
    try {
      return Query(ctx, sql, binds);
    } catch (const Error&) {
      if (ctx.Done() || strict) throw;
      return Rows();
    }
  };
  auto mark = [&](const Rows& rows, bool TableColumn::*flag) {
    for (const auto& row : rows) {
      for (auto& c : columns) {
        if (c.name == At(row, 0)) c.*flag = true;
      }
    }
  };
  mark(quietly("SELECT column_name FROM all_tab_identity_cols "
               "WHERE owner = :1 AND table_name = :2"),
       &TableColumn::auto_increment);
  mark(quietly("SELECT cols.column_name FROM all_constraints cons, all_cons_columns cols "
               "WHERE cons.constraint_type = 'P' AND cons.owner = cols.owner "
               "AND cons.constraint_name = cols.constraint_name "
               "AND cons.owner = :1 AND cons.table_name = :2 ORDER BY cols.position"),
       &TableColumn::primary_key);
  // A virtual column's expression is its data_default: it is reported as
  // the column's clause, not as a default it does not have.
  for (const auto& row : quietly("SELECT column_name FROM all_tab_cols "
                                 "WHERE owner = :1 AND table_name = :2 "
                                 "AND virtual_column = 'YES' AND hidden_column = 'NO'")) {
    for (auto& c : columns) {
      if (c.name != At(row, 0)) continue;
      c.extra = "GENERATED ALWAYS AS (" + c.default_value + ") VIRTUAL";
      c.default_value.clear();
      c.generated = true;
    }
  }
  // The primary key's own index is marked, as it changes only with the key.
  auto& indexes = s.indexes.emplace();
  for (const auto& row : quietly("SELECT i.index_name, ic.column_name, i.uniqueness, "
                                 "NVL2(pk.constraint_name, 'Y', 'N') FROM all_indexes i "
                                 "INNER JOIN all_ind_columns ic ON i.owner = ic.index_owner "
                                 "AND i.index_name = ic.index_name "
                                 "LEFT JOIN all_constraints pk ON pk.owner = i.table_owner "
                                 "AND pk.table_name = i.table_name AND pk.constraint_type = 'P' "
                                 "AND pk.index_owner = i.owner AND pk.index_name = i.index_name "
                                 "WHERE i.owner = :1 AND i.table_name = :2 "
                                 "ORDER BY i.index_name, ic.column_position")) {
    if (indexes.empty() || indexes.back().name != At(row, 0)) {
      Index index;
      index.name = At(row, 0);
      index.columns.emplace();
      index.unique = At(row, 2) == "UNIQUE";
      index.primary_key = At(row, 3) == "Y";
      indexes.push_back(std::move(index));
    }
    indexes.back().columns->push_back(At(row, 1));
  }
  auto& keys = s.foreign_keys.emplace();
  for (const auto& row :
       quietly("SELECT fk.constraint_name, fkc.column_name, rt.table_name, rcc.column_name, "
               "fk.delete_rule FROM all_constraints fk "
               "INNER JOIN all_cons_columns fkc ON fk.owner = fkc.owner "
               "AND fk.constraint_name = fkc.constraint_name "
               "INNER JOIN all_constraints rt ON rt.owner = fk.r_owner "
               "AND rt.constraint_name = fk.r_constraint_name "
               "INNER JOIN all_cons_columns rcc ON rt.owner = rcc.owner "
               "AND rt.constraint_name = rcc.constraint_name AND rcc.position = fkc.position "
               "WHERE fk.constraint_type = 'R' AND fk.owner = :1 AND fk.table_name = :2 "
               "ORDER BY fk.constraint_name, fkc.position")) {
    ForeignKey key;
    key.name = At(row, 0);
    key.column = At(row, 1);
    key.referenced_table = At(row, 2);
    key.referenced_column = At(row, 3);
    key.on_delete = At(row, 4);
    keys.push_back(std::move(key));
  }
  for (const auto& row : quietly("SELECT trigger_name, triggering_event, trigger_type "
                                 "FROM all_triggers WHERE owner = :1 AND table_name = :2 "
                                 "ORDER BY trigger_name")) {
    Trigger trigger;
    trigger.name = At(row, 0);
    trigger.table = t.name;
    trigger.event = At(row, 1);
    trigger.timing = At(row, 2);
    s.triggers.push_back(std::move(trigger));
  }
  return s;
}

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
    rows = Query(ctx, "SELECT version, banner FROM v$version WHERE rownum = 1", {});
  } catch (const Error&) {
    if (ctx.Done()) throw;
    rows = Query(ctx, "SELECT version FROM v$instance", {});
  }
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
