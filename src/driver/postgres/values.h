// How PostgreSQL values in text form become result cells and type names.
// Internal to the PostgreSQL driver; pure functions, safe from any thread.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <string_view>

#include "base/json.h"

namespace ostrel::driver::postgres {

// The name of a result column's type from the fixed table of 23 OIDs;
// "unknown(<oid>)" for any other.
std::string TypeOidName(Oid oid);

// One cell from the server's text form. Never fails: a value that does not
// decode (NaN, infinite dates, malformed text) travels as the server's text.
Json DecodeCell(Oid oid, std::string_view text);

// Element OID of the array types decoded element by element; 0 otherwise.
Oid ArrayElementOid(Oid array_oid);

// Whether values of the type are written unquoted in SQL (integers, floats,
// numeric) — special values like NaN aside.
bool IsNumericOid(Oid oid);

}  // namespace ostrel::driver::postgres
