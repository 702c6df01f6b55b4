// How PostgreSQL values in text form become result cells and type names, and
// the array input form a row edit binds. Internal to the PostgreSQL driver;
// pure functions, safe from any thread.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "driver/cell.h"

namespace ostrel::driver::postgres {

// The name of a result column's type from the fixed table of 23 OIDs;
// "unknown(<oid>)" for any other.
std::string TypeOidName(Oid oid);

// What a cell refers to when the driver formats the value itself (bytes,
// times, JSON documents, arrays); one per column, reused from row to row.
struct CellScratch {
  std::string text;
  Json tree;
};

// One cell from the server's text form, referring to text or scratch. Never
// fails: a value that does not decode (NaN, infinite dates, malformed text)
// travels as the server's text.
Cell ReadCell(Oid oid, std::string_view text, CellScratch& scratch);
// The same cell as a Json value of its own.
Json DecodeCell(Oid oid, std::string_view text);

// Element OID of the array types decoded element by element; 0 otherwise.
Oid ArrayElementOid(Oid array_oid);

// list (a JSON list, as an array cell reaches the page) in PostgreSQL's
// array input form, to be bound as a parameter: "{…}", a nested list as an
// inner "{…}" (a multi-dimensional array), JSON null as NULL, every other
// element in double quotes with " and \ escaped by a backslash, so that
// braces, commas, blanks, an empty text and the text NULL read as
// themselves. A string element is its text, a boolean true or false, any
// other element its JSON text (numbers, json[] documents). element maps each
// element that is no list or null first (for instance bytea's hex form).
std::string ArrayInput(const Json& list, const std::function<Json(const Json&)>& element);

// Whether values of the type are written unquoted in SQL (integers, floats,
// numeric) — special values like NaN aside.
bool IsNumericOid(Oid oid);

}  // namespace ostrel::driver::postgres
