// The seam between the Oracle driver and Oracle's client library.
//
// The driver speaks to a server only through a Connection: one logged-in
// session that runs one statement at a time and hands a query's rows, as
// the client fetches them, to a RowReader. OciConnector makes them on
// Oracle's client library (oci.h), loaded at its first use; tests hand the
// driver a Connector of their own, which records what the driver sends and
// answers with fed rows (testing.h).
//
// Values cross the seam in the forms the session's fixed settings give
// (NLS settings set at login, see session.cpp): numbers and date-times
// as the server's text in fixed formats, binary floats as doubles, RAW and
// BLOB as their bytes, every other value as its text. The driver turns them
// into cells (values.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"

namespace ostrel::driver::oracle {

// How a column's values are delivered and turned into cells.
enum class ValueKind {
  kText,         // character data, LOBs and LONG whole, anything else as its text
  kNumber,       // NUMBER and FLOAT as the server's exact decimal text (".5")
  kReal,         // BINARY_FLOAT, BINARY_DOUBLE as a double
  kBytes,        // RAW, LONG RAW, BLOB
  kDate,         // DATE as "YYYY-MM-DD HH24:MI:SS"
  kTimestamp,    // TIMESTAMP [WITH LOCAL TIME ZONE] as "YYYY-MM-DD HH24:MI:SS.FF", in UTC
  kTimestampTz,  // TIMESTAMP WITH TIME ZONE as "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM"
};

struct ColumnInfo {
  std::string name;
  std::string type;  // the type's name as Oracle writes it ("VARCHAR2", "NUMBER")
  ValueKind kind = ValueKind::kText;
};

// A result column from the client's description (session.cpp): its type's
// name and the kind its values come as. code is the internal type code,
// form the character set form (2: national), precision and scale a
// number's.
ColumnInfo DescribeColumn(std::string name, int code, int form, int precision, int scale);

// One value of a fetched row, valid during the RowReader::Row call only.
struct RawValue {
  bool null = true;
  std::string_view data;  // the text or bytes (not for kReal)
  double real = 0;        // kReal
};

// Where a query's columns and rows go as the client fetches them.
class RowReader {
 public:
  virtual ~RowReader() = default;
  // The columns, once, before the first row.
  virtual void Columns(const std::vector<ColumnInfo>& columns) = 0;
  // One row, a value per column; false: fetch no further row.
  virtual bool Row(std::span<const RawValue> values) = 0;
};

// The outcome of one statement.
struct Outcome {
  bool query = false;         // the client called it a query: its rows went to the reader
  int64_t rows_affected = 0;  // of any other statement
  std::string error;          // the client's first line ("ORA-00942: …"); empty on success
  bool broken = false;        // the session is unfit for reuse (lost, or cancelled mid-call)
  // What a PL/SQL block assigned to its output placeholders (kOutputText),
  // one text each in order ("" for NULL), once it ran without error.
  std::vector<std::string> outputs;
};

// The subtype of an empty binary Json value that binds its placeholder as
// an output of a PL/SQL block, of at most kOutputBytes bytes of text.
inline constexpr uint64_t kOutputText = 0x0c;
inline constexpr size_t kOutputBytes = 4000;

// One logged-in session, used by one caller at a time.
class Connection {
 public:
  virtual ~Connection() = default;
  // Runs sql as one statement, its placeholders (":1", ":2", …) bound in
  // order to binds: strings as text, numbers as their text, booleans as 1
  // and 0, binary values as bytes, null as NULL, kOutputText as an output.
  // A query (as the client's statement type says) hands its columns and
  // rows to reader; any other statement runs once and commits when it
  // succeeds. A cancel of ctx breaks the call. Refusals are
  // reported in the Outcome, never thrown.
  virtual Outcome Run(const Context& ctx, const std::string& sql, const std::vector<Json>& binds,
                      RowReader& reader) = 0;
  // Checks that the server answers; throws Error with the client's text, or
  // ctx's error when ctx ends first (the call is broken then).
  virtual void Ping(const Context& ctx) = 0;
  // The schema the session starts in (the login's), in stored case.
  virtual const std::string& HomeSchema() const = 0;
};

// What a session logs in with; user and password are separate attributes,
// never part of the connect string.
struct ConnectParams {
  std::string connect_string;  // "host:port/service"
  std::string user;
  std::string password;
};

// Makes a logged-in session; throws Error with the client's text (or the
// loader's, when the client library is missing).
using Connector =
    std::function<std::unique_ptr<Connection>(const Context& ctx, const ConnectParams& params)>;

// The connector on Oracle's client library.
Connector OciConnector();

}  // namespace ostrel::driver::oracle
