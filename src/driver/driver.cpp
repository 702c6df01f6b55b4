/*
 * Holds the shared machinery of the driver contract: sinks that keep or drop results, the Execute
 * and RunGroup paths built on each runner's own Stream, text readers over memory or under a
 * context, and the defaults of Driver. Execute streams into a CollectingSink and only then asks it
 * for a QueryResult, so every row has arrived before Result runs. RunGroup streams each statement
 * into a sink that discards rows and stops at the first error. TableStructures and ResolveTable
 * build on other virtual methods; the other catalogue, row and text defaults throw
 * ErrNotSupported.
 */
#include "driver/driver.h"

#include <algorithm>

#include "base/error.h"

namespace ostrel::driver {

ResultSummary SummaryOf(const QueryResult& r) {
  return {r.rows_affected, r.duration, r.error, r.is_select, r.truncated, r.truncated_at};
}

void CollectingSink::Columns(const std::vector<Column>& columns) { columns_ = columns; }

void CollectingSink::Row(std::span<const Cell> cells) {
  driver::Row row;
  row.reserve(cells.size());
  for (const Cell& cell : cells) row.push_back(ToJson(cell));
  // rows_ is created on the first row, so a statement that yields no rows leaves it nullopt rather
  // than an empty vector.
  if (!rows_) rows_.emplace();
  rows_->push_back(std::move(row));
}

// Rvalue-qualified, so the sink is moved from: call it as std::move(sink).Result(summary) and do
// not use the sink afterwards.
QueryResult CollectingSink::Result(const ResultSummary& s) && {
  QueryResult r;
  // Columns and rows are dropped only for a refusal (error set and is_select false); e.g. a
  // failure while reading rows of a SELECT with is_select false returns neither.
  if (s.is_select || s.error.empty()) {
    r.columns = std::move(columns_);
    r.rows = std::move(rows_);
  }
  r.rows_affected = s.rows_affected;
  r.duration = s.duration;
  r.error = s.error;
  r.is_select = s.is_select;
  r.truncated = s.truncated;
  r.truncated_at = s.truncated_at;
  return r;
}

void Replay(const QueryResult& result, ResultSink& sink) {
  if (result.columns) sink.Columns(*result.columns);
  if (!result.rows) return;
  // One cells vector is reused for every row, cleared before each, so its storage is allocated
  // once.
  std::vector<Cell> cells;
  for (const auto& row : *result.rows) {
    cells.clear();
    for (const auto& value : row) cells.push_back(Cell::Of(value));
    sink.Row(cells);
  }
}

QueryResult StatementRunner::Execute(const Context& ctx, const std::string& statement,
                                     const ExecOptions& options) {
  CollectingSink sink;
  ResultSummary summary = Stream(ctx, statement, options, sink);
  return std::move(sink).Result(summary);
}

namespace {

// Drops whatever a statement returns.
class DroppingSink : public ResultSink {
 public:
  void Columns(const std::vector<Column>&) override {}
  void Row(std::span<const Cell>) override {}
};

}  // namespace

GroupResult StatementRunner::RunGroup(const Context& ctx, std::span<const std::string> statements,
                                      const ExecOptions& options) {
  GroupResult out;
  DroppingSink sink;
  for (const std::string& statement : statements) {
    ResultSummary r = Stream(ctx, statement, options, sink);
    if (!r.error.empty()) {
      // A cancel makes the statement fail too; reporting ctx.Err() then names the cancel instead
      // of the server's text. With three statements and the second failing, done is 1 and
      // rows_each holds one entry.
      out.error = ctx.Done() ? ctx.Err() : std::move(r.error);
      return out;
    }
    out.rows_affected += r.rows_affected;
    out.rows_each.push_back(r.rows_affected);
    ++out.done;
  }
  return out;
}

std::string TextReader::ReadAll() {
  std::string all;
  // Reads 64 KiB (1 << 16 = 65536 bytes) per call until Read reports the end.
  while (Read(all, 1 << 16)) {
  }
  return all;
}

namespace {

class ContextReader : public TextReader {
 public:
  ContextReader(const Context& ctx, std::unique_ptr<TextReader> reader)
      : ctx_(ctx), reader_(std::move(reader)) {}
  bool Read(std::string& out, size_t max) override {
    // Checked before each chunk, so a cancel takes effect at the next Read, not inside one already
    // under way.
    ctx_.ThrowIfDone();
    return reader_->Read(out, max);
  }

 private:
  // Held by value, so the reader does not depend on the caller's Context reference staying alive.
  Context ctx_;
  std::unique_ptr<TextReader> reader_;
};

}  // namespace

std::unique_ptr<TextReader> ReadUnder(const Context& ctx, std::unique_ptr<TextReader> reader) {
  return std::make_unique<ContextReader>(ctx, std::move(reader));
}

bool StringReader::Read(std::string& out, size_t max) {
  if (pos_ >= text_.size()) return false;
  // Never past the end: with 10 bytes of text, pos_ 8 and max 4, two bytes are appended.
  size_t n = std::min(max, text_.size() - pos_);
  out.append(text_, pos_, n);
  pos_ += n;
  return true;
}

// Null by default, which sends ResolveTable down its no-dialect path.
const Dialect* Driver::SqlDialect() { return nullptr; }

// What a driver does not override, its server does not offer.
std::vector<Database> Driver::Databases(const Context&) { throw ErrNotSupported(); }
std::vector<Table> Driver::Tables(const Context&, const std::string&) { throw ErrNotSupported(); }
TableStructure Driver::TableStructure(const Context&, const std::string&, const std::string&) {
  throw ErrNotSupported();
}
std::vector<View> Driver::Views(const Context&, const std::string&) { throw ErrNotSupported(); }

std::vector<StructureRead> Driver::TableStructures(const Context& ctx, const std::string& database,
                                                   const std::vector<std::string>& tables) {
  std::vector<StructureRead> out;
  out.reserve(tables.size());
  for (const auto& table : tables) {
    StructureRead read;
    read.table = table;
    try {
      read.structure = TableStructure(ctx, database, table);
    } catch (const std::exception& e) {
      // Only a cancel propagates; any other failure is recorded on this table's entry and the
      // remaining tables are still read.
      ctx.ThrowIfDone();  // a cancel ends the whole read
      read.error = e.what();
    }
    out.push_back(std::move(read));
  }
  return out;
}
std::vector<StoredProcedure> Driver::Functions(const Context&, const std::string&) {
  throw ErrNotSupported();
}
std::string Driver::ShowCreateTable(const Context&, const std::string&, const std::string&) {
  throw ErrNotSupported();
}
ServerInfo Driver::ServerInfo(const Context&) { throw ErrNotSupported(); }
std::string Driver::CreateTableSQL(const std::string&, const TableDefinition&) {
  throw ErrNotSupported();
}
std::string Driver::AlterTableSQL(const std::string&, const driver::TableStructure&,
                                  const TableDefinition&) {
  throw ErrNotSupported();
}
TableName Driver::ResolveTable(const Context& ctx, const std::string& database,
                               const std::string& table) {
  const Dialect* d = SqlDialect();
  if (!d) {
    CheckName(table);
    // Without a dialect the database part is left empty and the whole text is the table name.
    return {"", table};
  }
  return driver::ResolveTable(*d, database, table, [&](const TableName& t) {
    // A refused existence query throws instead of counting as absent; a table exists when the
    // query returns at least one row.
    QueryResult found = Execute(ctx, d->TableExistsSQL(t), {.database = database});
    if (!found.error.empty()) throw Error(found.error);
    return found.rows && !found.rows->empty();
  });
}

std::string Driver::DropTableSQL(const std::string&, const std::string&) {
  throw ErrNotSupported();
}
void Driver::InsertRow(const Context&, const std::string&, const std::string&, const ValueMap&) {
  throw ErrNotSupported();
}
void Driver::UpdateRow(const Context&, const std::string&, const std::string&, const ValueMap&,
                       const ValueMap&) {
  throw ErrNotSupported();
}
void Driver::DeleteRow(const Context&, const std::string&, const std::string&, const ValueMap&) {
  throw ErrNotSupported();
}
std::unique_ptr<TextReader> Driver::DumpDatabase(const Context&, const std::string&,
                                                 const DumpOptions&) {
  throw ErrNotSupported();
}

}  // namespace ostrel::driver
