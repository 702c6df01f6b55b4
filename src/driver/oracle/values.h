// How the Oracle driver reads and writes values (values.cpp): the cells of
// fetched values, the type texts of the catalogue, and date-times between
// the session's fixed formats and RFC 3339. Every function is pure.
#pragma once

#include <string>
#include <string_view>

#include "driver/cell.h"
#include "driver/oracle/session.h"

namespace ostrel::driver::oracle {

// The server's NUMBER text with a zero before a bare decimal point: ".5" →
// "0.5", "-.5" → "-0.5"; anything else unchanged.
std::string NumberText(std::string_view text);
// The cell of one fetched value of column; scratch holds any text made for
// it (valid as long as scratch is not changed). Date-times in the session's
// fixed formats arrive in RFC 3339 (SqlTimeToRfc3339, the fraction without
// trailing zeros): a DATE or TIMESTAMP in UTC ("2024-03-01T10:20:30Z"), a
// TIMESTAMP WITH TIME ZONE with its offset ("2024-03-01T10:20:30.5+02:00");
// a text of another shape as the server wrote it.
Cell CellOf(ValueKind kind, const RawValue& value, std::string& scratch);

// The type text of a catalogue column (all_tab_columns): NUMBER(p,s),
// NUMBER(p) for scale 0 or none; VARCHAR2 and CHAR with their byte length,
// or "(n CHAR)" with their length in characters under character semantics
// (char_used "C"); NVARCHAR2 and NCHAR with their length in characters;
// any other type as named. Lengths and numbers are the catalogue's text,
// "" for NULL.
std::string TypeText(const std::string& data_type, const std::string& data_length,
                     const std::string& precision, const std::string& scale,
                     const std::string& char_length, const std::string& char_used);

// The parts of an RFC 3339 date-time ("2024-03-01T10:20:30.5+02:00").
struct DateTimeParts {
  std::string date_time;  // "2024-03-01 10:20:30", a blank for the "T"
  std::string fraction;   // ".5", or "" without one
  std::string zone;       // "Z", "+02:00", or "" without one
};
// Reads text as RFC 3339 into out; false for a text of another shape.
bool ReadDateTime(const std::string& text, DateTimeParts& out);

enum class DateTimeForm { kDate, kTimestamp, kTimestampTz };
// A date-time in the RFC 3339 form the driver delivers, in the form the
// session's fixed settings read: a DATE as "YYYY-MM-DD HH24:MI:SS" (from a
// UTC or zone-less text), a TIMESTAMP as "YYYY-MM-DD HH24:MI:SS.FF" (the
// same), a TIMESTAMP WITH TIME ZONE with " TZH:TZM" ("Z" as +00:00); a
// fraction ".0" where none is given. A text of any other shape is returned
// unchanged, for the server to read or refuse.
std::string SessionDateTime(DateTimeForm form, const std::string& text);

}  // namespace ostrel::driver::oracle
