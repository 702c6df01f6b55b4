// driver::SqlDriver — what every SQL driver shares, written once on its
// dialect: the row edits, the DROP TABLE text and the ALTER script.
//
// A row edit is one statement built by the dialect (names quoted, the table
// addressed in its schema, every value bound to a placeholder) and run by the
// driver's RunBound, under one rule: an update or delete that matched no row
// fails with kNoRowMatches, so that a screen never shows an edit as saved
// that did not happen. An SQL driver derives from SqlDriver instead of
// Driver, names its dialect and implements RunBound; servers whose commands
// are not SQL derive from Driver. Safe for concurrent use as far as the
// driver's RunBound is.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/json.h"
#include "driver/dialect.h"
#include "driver/driver.h"

namespace ostrel::driver {

// The failure of an update or delete that matched no row.
inline constexpr const char* kNoRowMatches = "no row matches the given key";
// The failure of an update that would write a column the server computes.
std::string GeneratedColumnError(const std::string& column);

class SqlDriver : public Driver {
 public:
  // The dialect given at construction; it outlives the driver.
  const Dialect* SqlDialect() override;
  // The statements that turn current into desired (GenerateAlterSQL in the
  // dialect, for a script run in database); needs no connection.
  std::string AlterTableSQL(const std::string& database, const driver::TableStructure& current,
                            const TableDefinition& desired) override;
  // The dialect's DROP TABLE statement; needs no connection.
  std::string DropTableSQL(const std::string& database, const std::string& table) override;
  // Inserts one row of values; values of columns the server computes
  // (TableColumn::generated) are left out, as the server fills them. Throws
  // RunBound's error.
  void InsertRow(const Context& ctx, const std::string& database, const std::string& table,
                 const ValueMap& values) override;
  // Sets values on the rows matching every key value. Throws RunBound's
  // error, Error(kNoRowMatches) when no row matched (a null key value
  // matches none), or Error(GeneratedColumnError(name)) for a value of a
  // column the server computes, before anything is sent.
  void UpdateRow(const Context& ctx, const std::string& database, const std::string& table,
                 const ValueMap& key, const ValueMap& values) override;
  // Deletes the rows matching every key value. Throws as UpdateRow does.
  void DeleteRow(const Context& ctx, const std::string& database, const std::string& table,
                 const ValueMap& key) override;

 protected:
  explicit SqlDriver(const Dialect& dialect) : dialect_(dialect) {}

  // The value a row edit writes to a column of the given type (as the
  // table's structure names it), from the form the page holds: bytes in
  // BytesForm, date-times in RFC 3339. The default writes every value as it
  // is and needs no structure.
  virtual Json EditValue(const std::string& type, const Json& value) const;
  // Whether EditValue changes any value, so that a row edit first reads the
  // table's columns (their types, and which the server computes).
  virtual bool EditsNeedTypes() const { return false; }
  // How a row edit compares a key column of the given type (as the table's
  // structure names it) with its bound value: quoted is the column's quoted
  // name, placeholder the value's. The default is "quoted = placeholder"; a
  // driver whose delivered form of a value differs from the stored one
  // compares both in the delivered form.
  virtual std::string KeyCondition(const std::string& type, const std::string& quoted,
                                   const std::string& placeholder) const;

  // Runs one statement whose placeholders are bound, in order, to its args,
  // in database, under ctx; returns how many rows it matched (an UPDATE
  // counts the rows it found, also those whose values it left as they were).
  // Throws Error with the server's text when the statement is refused,
  // ErrNotConnected without a client, Error(ctx.Err()) when ctx ends first.
  virtual int64_t RunBound(const Context& ctx, const std::string& database,
                           const BoundStatement& statement) = 0;

 private:
  // What a row edit needs of the table's columns, read under ctx.
  struct EditColumns {
    std::map<std::string, std::string> types;  // by column name
    std::set<std::string> generated;           // the columns the server computes
  };
  EditColumns ReadEditColumns(const Context& ctx, const std::string& database,
                              const std::string& table);
  // The maps of a row edit as EditValue writes them.
  void PrepareEdit(const EditColumns& columns, std::initializer_list<ValueMap*> maps) const;
  // The key conditions of a row edit, by KeyCondition.
  KeyMatch KeyMatcher(const EditColumns& columns) const;

  const Dialect& dialect_;
};

}  // namespace ostrel::driver
