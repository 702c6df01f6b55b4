// How the Oracle driver reads and writes values: the cells of fetched values,
// the type texts of the catalogue, and date-times between the session's
// fixed formats and RFC 3339.
#include "driver/oracle/values.h"

#include <string>

#include "base/time.h"

namespace ostrel::driver::oracle {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Parses through std::stod and truncates, so "10.0" gives 10 and "12abc" gives 12; empty or
// unparsable text gives 0, which every caller treats as no length or precision.
int ToInt(const std::string& text) {
  if (text.empty()) return 0;
  try {
    return static_cast<int>(std::stod(text));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

bool ReadDateTime(const std::string& text, DateTimeParts& out) {
  out = DateTimeParts();
  // 19 is the length of "YYYY-MM-DDTHH:MM:SS", the shortest accepted shape; the checks below index
  // into that fixed layout.
  if (text.size() < 19) return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (!IsDigit(text[i])) return false;
  }
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  // "2024-03-01T10:20:30" becomes "2024-03-01 10:20:30", with the blank the session formats expect
  // in place of the T.
  out.date_time = text.substr(0, 10) + " " + text.substr(11, 8);
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    size_t end = at + 1;
    while (end < text.size() && IsDigit(text[end])) ++end;
    // A dot with no digits after it is refused rather than read as no fraction.
    if (end == at + 1) return false;
    out.fraction = text.substr(at, end - at);
    at = end;
  }
  std::string zone = text.substr(at);
  if (zone == "z") zone = "Z";
  const bool offset = zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && IsDigit(zone[1]) &&
                      IsDigit(zone[2]) && zone[3] == ':' && IsDigit(zone[4]) && IsDigit(zone[5]);
  // Whatever follows the seconds and fraction must be empty, "Z" (or "z") or a full ±HH:MM offset;
  // "+0200" or "+02" fail here.
  if (!zone.empty() && zone != "Z" && !offset) return false;
  out.zone = zone;
  return true;
}

std::string NumberText(std::string_view text) {
  if (!text.empty() && text[0] == '.') return '0' + std::string(text);
  if (text.size() > 1 && text[0] == '-' && text[1] == '.') {
    return "-0" + std::string(text.substr(1));
  }
  return std::string(text);
}

// Only numbers that need a zero and converted date-times are written into scratch, so the returned
// cell may refer either to value.data or to scratch.
Cell CellOf(ValueKind kind, const RawValue& value, std::string& scratch) {
  if (value.null) return Cell();
  switch (kind) {
    case ValueKind::kText:
      return Cell::Text(value.data);
    case ValueKind::kNumber:
      if (!value.data.empty() && (value.data[0] == '.' || value.data.starts_with("-."))) {
        scratch = NumberText(value.data);
        return Cell::Text(scratch);
      }
      return Cell::Text(value.data);
    case ValueKind::kReal:
      return Cell::Real(value.real);
    case ValueKind::kBytes:
      return Cell::Bytes(value.data);
    case ValueKind::kDate:
    case ValueKind::kTimestamp:
    case ValueKind::kTimestampTz:
      // "YYYY-MM-DD HH24:MI:SS", ".FF" for timestamps, " TZH:TZM" with a zone.
      if (SqlTimeToRfc3339(value.data, FractionZeros::kTrim, ZoneOut::kAsWritten, scratch)) {
        return Cell::Text(scratch);
      }
      return Cell::Text(value.data);
  }
  return Cell::Text(value.data);
}

std::string TypeText(const std::string& data_type, const std::string& data_length,
                     const std::string& precision, const std::string& scale,
                     const std::string& char_length, const std::string& char_used) {
  // A precision of 0 or NULL gives bare NUMBER, and a scale of 0 or NULL drops the scale: ("10",
  // "0") gives NUMBER(10), ("", "") gives NUMBER.
  if (data_type == "NUMBER") {
    const int p = ToInt(precision);
    const int s = ToInt(scale);
    if (!precision.empty() && p > 0) {
      if (!scale.empty() && s > 0) {
        return "NUMBER(" + std::to_string(p) + "," + std::to_string(s) + ")";
      }
      return "NUMBER(" + std::to_string(p) + ")";
    }
    return data_type;
  }
  if (data_type == "NVARCHAR2" || data_type == "NCHAR") {
    const int n = ToInt(char_length);
    if (n > 0) return data_type + "(" + std::to_string(n) + ")";
    return data_type;
  }
  if (data_type == "VARCHAR2" || data_type == "CHAR") {
    // Character semantics wins over the byte length: char_used "C" with char_length "20" gives
    // VARCHAR2(20 CHAR).
    if (char_used == "C" && ToInt(char_length) > 0) {
      return data_type + "(" + std::to_string(ToInt(char_length)) + " CHAR)";
    }
    const int n = ToInt(data_length);
    if (n > 0) return data_type + "(" + std::to_string(n) + ")";
  }
  return data_type;
}

std::string SessionDateTime(DateTimeForm form, const std::string& text) {
  DateTimeParts t;
  if (!ReadDateTime(text, t)) return text;
  // "-00:00" counts as UTC too, so only a nonzero offset keeps a DATE or TIMESTAMP text unchanged.
  const bool utc = t.zone.empty() || t.zone == "Z" || t.zone == "+00:00" || t.zone == "-00:00";
  switch (form) {
    case DateTimeForm::kDate:
      if (!utc || !t.fraction.empty()) return text;
      return t.date_time;
    case DateTimeForm::kTimestamp:
      if (!utc) return text;
      // "2024-03-01T10:20:30Z" becomes "2024-03-01 10:20:30.0"; "2024-03-01T10:20:30.5+02:00" as
      // kTimestampTz becomes "2024-03-01 10:20:30.5 +02:00".
      return t.date_time + (t.fraction.empty() ? ".0" : t.fraction);
    case DateTimeForm::kTimestampTz:
      return t.date_time + (t.fraction.empty() ? ".0" : t.fraction) + " " +
             (utc ? std::string("+00:00") : t.zone);
  }
  return text;
}

}  // namespace ostrel::driver::oracle
