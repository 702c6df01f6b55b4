// Time — a UTC instant with nanoseconds, as records carry it.
//
// The zero value is 0001-01-01T00:00:00Z, the time of a record that never got
// one. JSON form is RFC 3339 in UTC with fractional seconds only when they are
// not zero ("2026-12-16T04:57:37Z", "2026-12-16T04:57:37.25Z").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace ostrel {

struct Time {
  int64_t seconds = -62135596800;  // since 1970-01-01T00:00:00Z; this default is 0001-01-01
  int32_t nanos = 0;               // 0 .. 999'999'999

  static Time Now();
  static Time FromUnix(int64_t seconds, int32_t nanos = 0) { return Time{seconds, nanos}; }
  bool IsZero() const { return seconds == Time{}.seconds && nanos == 0; }

  // RFC 3339 in UTC, fractional seconds trimmed of trailing zeros.
  std::string Format() const;
  // RFC 3339 in the local time zone with its offset ("+01:00"; "Z" when the
  // offset is zero), fractional seconds trimmed of trailing zeros.
  std::string FormatLocal() const;
  // "YYYY-MM-DD HH:MM:SS[.fff]", the form SQLite's CURRENT_TIMESTAMP writes.
  std::string FormatSql() const;

  // Reads the forms SQLite stores times in: "YYYY-MM-DD HH:MM:SS", with "T" in
  // place of the blank, optional fractional seconds and an optional "Z" or
  // "±hh:mm" offset (no offset means UTC); also a bare "YYYY-MM-DD".
  static std::optional<Time> Parse(std::string_view text);

  friend bool operator==(const Time&, const Time&) = default;
  friend auto operator<=>(const Time&, const Time&) = default;
};

void to_json(Json& j, const Time& t);
void from_json(const Json& j, Time& t);  // throws Error on text that is not RFC 3339

}  // namespace ostrel
