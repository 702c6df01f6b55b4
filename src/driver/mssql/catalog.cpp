// The catalogue reads of the SQL Server driver: every one names its database
// in the text ([d].sys.…), so one pool serves every database.
#include <algorithm>
#include <map>

#include "base/error.h"
#include "driver/mssql/driver.h"
#include "driver/mssql/values.h"

namespace ostrel::driver::mssql {
namespace {

// Turns a catalogue NULL into an empty optional and reads any other value with Integer, so
// TypeText can tell an absent size, precision or scale from a present one.
std::optional<int64_t> Maybe(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return Integer(v);
}

// The object name of table as OBJECT_ID reads it: each part bracketed, the
// whole an N'…' literal.
std::string ObjectName(const std::string& database, const TableName& table) {
  // QuoteIdent brackets each part, and NText wraps the dotted whole as one literal; database shop
  // and table dbo.items give [shop].[dbo].[items] inside the literal.
  return NText(Sql().QuoteIdent(database) + "." + Sql().QuoteIdent(table.schema) + "." +
               Sql().QuoteIdent(table.name));
}

// The fields of a column's row in the catalogue, and the column they
// make (from row[at] on).
constexpr const char* kColumnFields =
    "c.name, tp.name, c.is_nullable, c.is_identity, OBJECT_DEFINITION(c.default_object_id), "
    "c.max_length, c.precision, c.scale, c.is_computed";

// The offsets follow the order of kColumnFields: at+0 name, +1 type name, +2 is_nullable, +3
// is_identity, +4 the default's definition, +5 max_length, +6 precision, +7 scale, +8 is_computed.
// Reordering kColumnFields means changing these offsets. The single-table read passes at = 0, and
// the batched read passes 1 because r.n comes first.
TableColumn ColumnOf(const std::vector<Json>& row, size_t at) {
  TableColumn c;
  c.name = Text(row.at(at));
  c.type = TypeText(Text(row.at(at + 1)), Maybe(row.at(at + 5)), Maybe(row.at(at + 6)),
                    Maybe(row.at(at + 7)));
  c.nullable = Truth(row.at(at + 2));
  c.auto_increment = Truth(row.at(at + 3));
  c.default_value = Text(row.at(at + 4));
  c.generated = Truth(row.at(at + 8));
  return c;
}

// Flags the key's column.
void MarkKey(driver::TableStructure& s, const std::string& column) {
  // Dereferences columns, so columns must already be emplaced and filled; a name that matches no
  // column changes nothing, and a repeated name flags every match.
  for (auto& c : *s.columns) {
    if (c.name == column) c.primary_key = true;
  }
}

// One row of an index's columns (index name, column, is_unique,
// is_primary_key, filter_definition, from row[at] on), in the order of the
// index's name and key: a new index or the next column of the last one.
void AddIndexColumn(driver::TableStructure& s, const std::vector<Json>& row, size_t at) {
  // Finds the index by name among those already added to this structure, so two tables with the
  // same index name stay apart.
  std::string index = Text(row.at(at));
  auto same = std::find_if(s.indexes->begin(), s.indexes->end(),
                           [&](const Index& i) { return i.name == index; });
  // Only an index's first row sets its name, uniqueness and filter; later rows of the same index
  // add just their column, in the key_ordinal order the query sorts by.
  if (same == s.indexes->end()) {
    Index made;
    made.name = index;
    made.columns.emplace();
    made.unique = Truth(row.at(at + 2));
    // A filtered index's predicate (NULL for the rest).
    if (row.size() > at + 4 && row.at(at + 4).is_string()) made.where = Text(row.at(at + 4));
    s.indexes->push_back(std::move(made));
    // push_back may have invalidated the old iterator, so same is taken again as the element just
    // appended.
    same = s.indexes->end() - 1;
  }
  same->columns->push_back(Text(row.at(at + 1)));
}

// The fields of a foreign key's column pair, the joins that reach them
// from [d].sys.foreign_keys fk, their order, and the record they make.
constexpr const char* kForeignKeyFields =
    "fk.name, c.name, rt.name, rc.name, fk.update_referential_action_desc, "
    "fk.delete_referential_action_desc";
// Sorting by name and then constraint_column_id keeps the column pairs of a composite key
// together, in the key's column order; each pair becomes its own ForeignKey record.
constexpr const char* kForeignKeyOrder = "fk.name, fkc.constraint_column_id";

// Starts at ".sys." so the caller writes d + ForeignKeyJoins(d) after its own INNER JOIN. The
// referenced table comes from sys.tables by object id, so only its name is read, not its schema.
std::string ForeignKeyJoins(const std::string& d) {
  return ".sys.foreign_key_columns fkc ON fk.object_id = fkc.constraint_object_id INNER JOIN " + d +
         ".sys.columns c ON fkc.parent_object_id = c.object_id AND fkc.parent_column_id = "
         "c.column_id INNER JOIN " +
         d + ".sys.tables rt ON fk.referenced_object_id = rt.object_id INNER JOIN " + d +
         ".sys.columns rc ON fkc.referenced_object_id = rc.object_id AND "
         "fkc.referenced_column_id = rc.column_id";
}

// Field positions match kForeignKeyFields; the actions are the catalogue's _desc texts such as
// NO_ACTION or CASCADE.
ForeignKey ForeignKeyOf(const std::vector<Json>& row, size_t at) {
  return {.name = Text(row.at(at)),
          .column = Text(row.at(at + 1)),
          .referenced_table = Text(row.at(at + 2)),
          .referenced_column = Text(row.at(at + 3)),
          .on_update = Text(row.at(at + 4)),
          .on_delete = Text(row.at(at + 5))};
}

}  // namespace

// Reads the server-wide sys.databases, so no database prefix is needed; only ONLINE databases are
// listed, sorted by name.
std::vector<Database> Driver::Databases(const Context& ctx) {
  std::vector<Database> out;
  for (const auto& row :
       Rows(ctx, "SELECT name FROM sys.databases WHERE state_desc = 'ONLINE' ORDER BY name")) {
    Database db;
    db.name = Text(row.at(0));
    out.push_back(std::move(db));
  }
  return out;
}

// Counts a table's rows from partitions with index_id 0 (heap) or 1 (clustered index), so
// nonclustered indexes don't count them again. Partitions of 10 and 5 rows give 15. The LEFT JOIN
// with ISNULL gives 0 when no partition rows match, and is_ms_shipped = 0 leaves out system
// tables.
std::vector<Table> Driver::Tables(const Context& ctx, const std::string& database) {
  std::string d = Sql().QuoteIdent(database);
  std::vector<Table> out;
  for (const auto& row :
       Rows(ctx, "SELECT t.name, s.name, ISNULL(SUM(p.rows), 0) FROM " + d +
                     ".sys.tables t INNER JOIN " + d +
                     ".sys.schemas s ON t.schema_id = s.schema_id LEFT JOIN " + d +
                     ".sys.partitions p ON t.object_id = p.object_id AND "
                     "p.index_id IN (0,1) WHERE t.is_ms_shipped = 0 GROUP BY "
                     "t.name, s.name ORDER BY t.name")) {
    Table t;
    t.name = Text(row.at(0));
    t.schema = Text(row.at(1));
    t.rows = Integer(row.at(2));
    out.push_back(std::move(t));
  }
  return out;
}

// Runs five reads against the name ResolveTable gives. Columns must come first because the key
// read only flags columns that are already there. Each list is emplaced before its read, so a
// table with no indexes or foreign keys gets an empty list rather than none.
driver::TableStructure Driver::TableStructure(const Context& ctx, const std::string& database,
                                              const std::string& table) {
  TableName name = ResolveTable(ctx, database, table);
  std::string d = Sql().QuoteIdent(database);
  std::string o = ObjectName(database, name);
  driver::TableStructure out;
  out.columns.emplace();
  // column_id order is the table's own column order.
  for (const auto& row : Rows(ctx, "SELECT " + std::string(kColumnFields) + " FROM " + d +
                                       ".sys.columns c INNER JOIN " + d +
                                       ".sys.types tp ON c.user_type_id = tp.user_type_id WHERE "
                                       "c.object_id = OBJECT_ID(" +
                                       o + ") ORDER BY c.column_id")) {
    out.columns->push_back(ColumnOf(row, 0));
  }
  // The key, the indexes, the foreign keys and the triggers: a refused read
  // is the operation's failure, as a read that breaks off would leave a
  // part silently short.
  for (const auto& row :
       Rows(ctx, "SELECT c.name FROM " + d + ".sys.indexes i INNER JOIN " + d +
                     ".sys.index_columns ic ON i.object_id = ic.object_id AND i.index_id = "
                     "ic.index_id INNER JOIN " +
                     d +
                     ".sys.columns c ON ic.object_id = c.object_id AND ic.column_id = "
                     "c.column_id WHERE i.object_id = OBJECT_ID(" +
                     o + ") AND i.is_primary_key = 1 ORDER BY ic.key_ordinal")) {
    // The rows come in key_ordinal order, but MarkKey only sets flags, so order doesn't change the
    // result.
    MarkKey(out, Text(row.at(0)));
  }
  out.indexes.emplace();
  // i.name IS NOT NULL drops the nameless heap entry of sys.indexes. The key's own index is kept,
  // since nothing filters on is_primary_key here.
  for (const auto& row :
       Rows(ctx, "SELECT i.name, c.name, i.is_unique, i.is_primary_key, i.filter_definition FROM " +
                     d + ".sys.indexes i INNER JOIN " + d +
                     ".sys.index_columns ic ON i.object_id = ic.object_id AND i.index_id = "
                     "ic.index_id INNER JOIN " +
                     d +
                     ".sys.columns c ON ic.object_id = c.object_id AND ic.column_id = "
                     "c.column_id WHERE i.object_id = OBJECT_ID(" +
                     o + ") AND i.name IS NOT NULL ORDER BY i.name, ic.key_ordinal")) {
    AddIndexColumn(out, row, 0);
  }
  out.foreign_keys.emplace();
  for (const auto& row : Rows(ctx, "SELECT " + std::string(kForeignKeyFields) + " FROM " + d +
                                       ".sys.foreign_keys fk INNER JOIN " + d + ForeignKeyJoins(d) +
                                       " WHERE fk.parent_object_id = OBJECT_ID(" + o +
                                       ") ORDER BY " + kForeignKeyOrder)) {
    out.foreign_keys->push_back(ForeignKeyOf(row, 0));
  }
  for (const auto& row :
       Rows(ctx, "SELECT t.name FROM " + d + ".sys.triggers t WHERE t.parent_id = OBJECT_ID(" + o +
                     ") ORDER BY t.name")) {
    Trigger t;
    t.name = Text(row.at(0));
    out.triggers.push_back(std::move(t));
  }
  return out;
}

// Resolves every name first, then reads the resolved tables in rounds with one query per part,
// instead of five queries per table.
std::vector<StructureRead> Driver::TableStructures(const Context& ctx, const std::string& database,
                                                   const std::vector<std::string>& tables) {
  // Fails at once when not connected, before any name is resolved.
  CheckConnected();
  // One entry per requested name, in the same order and with duplicates kept, so callers can match
  // results by position.
  std::vector<StructureRead> out(tables.size());
  std::vector<size_t> from;  // the place in out of each table that resolved
  std::vector<std::string> objects;
  // A name that does not resolve keeps its message in that entry's error, and its structure lists
  // are never emplaced. ThrowIfDone runs first, so an ended context ends the whole call instead.
  for (size_t i = 0; i < tables.size(); ++i) {
    out[i].table = tables[i];
    try {
      objects.push_back(ObjectName(database, ResolveTable(ctx, database, tables[i])));
      from.push_back(i);
    } catch (const Error& e) {
      ctx.ThrowIfDone();
      out[i].error = e.what();  // a name no one table has, or a NUL
    }
  }
  const std::string d = Sql().QuoteIdent(database);
  // Each round covers up to kStructuresAtOnce resolved tables. With 5 resolved and a round size of
  // 2, the rounds cover objects 0–1, 2–3 and 4.
  for (size_t first = 0; first < objects.size(); first += kStructuresAtOnce) {
    const size_t last = std::min(objects.size(), first + kStructuresAtOnce);
    // The tables of this round as r(n, id): n their place in out.
    std::string listed = "(VALUES ";
    // When from is {0, 2}, this builds "(VALUES (0, OBJECT_ID(…)), (2, OBJECT_ID(…))) AS r(n,
    // id)", so every catalogue row carries the place in out that it belongs to.
    for (size_t k = first; k < last; ++k) {
      listed +=
          (k > first ? ", (" : "(") + std::to_string(from[k]) + ", OBJECT_ID(" + objects[k] + "))";
    }
    listed += ") AS r(n, id)";
    // Sends a row to the structure named by its r.n. An n outside out, including a negative one
    // cast to a large size_t, throws instead of indexing past the vector.
    auto at = [&](const std::vector<Json>& row) -> driver::TableStructure& {
      size_t n = static_cast<size_t>(Integer(row.at(0)));
      if (n >= out.size()) throw Error("catalogue row of no table asked for");
      return out[n].structure;
    };
    // Emplaces lists only for this round's tables. One that has been dropped since it resolved has
    // a NULL id, joins to nothing, and keeps empty lists.
    for (size_t k = first; k < last; ++k) {
      driver::TableStructure& s = out[from[k]].structure;
      s.columns.emplace();
      s.indexes.emplace();
      s.foreign_keys.emplace();
    }
    for (const auto& row :
         Rows(ctx, "SELECT r.n, " + std::string(kColumnFields) + " FROM " + listed +
                       " INNER JOIN " + d + ".sys.columns c ON c.object_id = r.id INNER JOIN " + d +
                       ".sys.types tp ON c.user_type_id = tp.user_type_id "
                       "ORDER BY r.n, c.column_id")) {
      // Offset 1 skips r.n.
      at(row).columns->push_back(ColumnOf(row, 1));
    }
    for (const auto& row :
         Rows(ctx, "SELECT r.n, c.name FROM " + listed + " INNER JOIN " + d +
                       ".sys.indexes i ON i.object_id = r.id INNER JOIN " + d +
                       ".sys.index_columns ic ON i.object_id = ic.object_id AND i.index_id = "
                       "ic.index_id INNER JOIN " +
                       d +
                       ".sys.columns c ON ic.object_id = c.object_id AND ic.column_id = "
                       "c.column_id WHERE i.is_primary_key = 1 ORDER BY r.n, ic.key_ordinal")) {
      // Runs after the column read of the same round, because MarkKey can only flag columns
      // already pushed.
      MarkKey(at(row), Text(row.at(1)));
    }
    for (const auto& row :
         Rows(ctx,
              "SELECT r.n, i.name, c.name, i.is_unique, i.is_primary_key, i.filter_definition "
              "FROM " +
                  listed + " INNER JOIN " + d + ".sys.indexes i ON i.object_id = r.id INNER JOIN " +
                  d +
                  ".sys.index_columns ic ON i.object_id = ic.object_id AND i.index_id = "
                  "ic.index_id INNER JOIN " +
                  d +
                  ".sys.columns c ON ic.object_id = c.object_id AND ic.column_id = "
                  "c.column_id WHERE i.name IS NOT NULL ORDER BY r.n, i.name, "
                  "ic.key_ordinal")) {
      // Sorting by r.n, index name and key_ordinal keeps each index's columns in order for
      // AddIndexColumn.
      AddIndexColumn(at(row), row, 1);
    }
    for (const auto& row :
         Rows(ctx, "SELECT r.n, " + std::string(kForeignKeyFields) + " FROM " + listed +
                       " INNER JOIN " + d + ".sys.foreign_keys fk ON fk.parent_object_id = r.id " +
                       "INNER JOIN " + d + ForeignKeyJoins(d) + " ORDER BY r.n, " +
                       kForeignKeyOrder)) {
      at(row).foreign_keys->push_back(ForeignKeyOf(row, 1));
    }
    for (const auto& row : Rows(ctx, "SELECT r.n, t.name FROM " + listed + " INNER JOIN " + d +
                                         ".sys.triggers t ON t.parent_id = r.id ORDER BY r.n, "
                                         "t.name")) {
      Trigger t;
      t.name = Text(row.at(1));
      at(row).triggers.push_back(std::move(t));
    }
  }
  return out;
}

// Lists every view in the database with its schema, sorted by view name.
std::vector<View> Driver::Views(const Context& ctx, const std::string& database) {
  std::string d = Sql().QuoteIdent(database);
  std::vector<View> out;
  for (const auto& row :
       Rows(ctx, "SELECT v.name, s.name FROM " + d + ".sys.views v INNER JOIN " + d +
                     ".sys.schemas s ON v.schema_id = s.schema_id ORDER BY "
                     "v.name")) {
    View v;
    v.name = Text(row.at(0));
    v.schema = Text(row.at(1));
    out.push_back(std::move(v));
  }
  return out;
}

// The type codes pick stored procedures (P), scalar functions (FN), and inline (IF) and
// multi-statement (TF) table-valued functions; type_desc keeps the catalogue's text for the kind.
std::vector<StoredProcedure> Driver::Functions(const Context& ctx, const std::string& database) {
  std::string d = Sql().QuoteIdent(database);
  std::vector<StoredProcedure> out;
  for (const auto& row :
       Rows(ctx, "SELECT o.name, s.name, o.type_desc FROM " + d + ".sys.objects o INNER JOIN " + d +
                     ".sys.schemas s ON o.schema_id = s.schema_id WHERE o.type IN "
                     "('P','FN','IF','TF') ORDER BY o.name")) {
    StoredProcedure p;
    p.name = Text(row.at(0));
    p.schema = Text(row.at(1));
    p.type = Text(row.at(2));
    out.push_back(std::move(p));
  }
  return out;
}

// Returns the whole @@VERSION text; an empty result throws instead of indexing a row that isn't
// there.
driver::ServerInfo Driver::ServerInfo(const Context& ctx) {
  auto rows = Rows(ctx, "SELECT @@VERSION");
  if (rows.empty()) throw Error("SELECT @@VERSION returned no row");
  driver::ServerInfo info;
  info.version = Text(rows[0].at(0));
  info.type = kMSSQL;
  return info;
}

// Lists user sessions only. The LEFT JOIN keeps sessions with no current request, and ISNULL gives
// '' for their wait_type and command; time takes the session's cpu_time.
std::vector<Process> Driver::Processes(const Context& ctx) {
  std::vector<Process> out;
  for (const auto& row :
       Rows(ctx,
            "SELECT s.session_id, s.login_name, s.host_name, DB_NAME(s.database_id), "
            "s.status, s.cpu_time, ISNULL(r.wait_type,''), ISNULL(r.command,'') FROM "
            "sys.dm_exec_sessions s LEFT JOIN sys.dm_exec_requests r ON r.session_id = "
            "s.session_id WHERE s.is_user_process = 1")) {
    out.push_back({.id = Integer(row.at(0)),
                   .user = Text(row.at(1)),
                   .host = Text(row.at(2)),
                   .database = Text(row.at(3)),
                   .command = Text(row.at(6)),
                   .time = Integer(row.at(5)),
                   .state = Text(row.at(4)),
                   .info = Text(row.at(7))});
  }
  return out;
}

// Type codes S, U and G pick SQL logins, Windows logins and Windows groups.
std::vector<User> Driver::ListUsers(const Context& ctx) {
  std::vector<User> out;
  for (const auto& row : Rows(ctx,
                              "SELECT name FROM sys.server_principals WHERE type IN "
                              "('S','U','G') ORDER BY name")) {
    User u;
    u.name = Text(row.at(0));
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace ostrel::driver::mssql
