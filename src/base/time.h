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

// ---- date-times as SQL servers write them

// What a converted date-time keeps of the zeros that end its fraction of a
// second.
enum class FractionZeros {
  kTrim,  // "…:30.120000" → "…:30.12", "…:30.000" → "…:30"
  kKeep,  // every digit the server wrote
};

// Where a converted date-time's offset goes.
enum class ZoneOut {
  kAsWritten,  // the text's own offset ("±hh:mm", or "Z"); "Z" for a text without one
  kLocal,      // the instant in this process's time zone, with that zone's offset
               // ("Z" when it is zero)
};

// A date-time text as SQL servers write it, in RFC 3339: the one conversion
// by which every driver hands the page its server's dates and times.
//
// Reads "YYYY-MM-DD" (month 01–12, day 01–31), optionally followed by a
// blank or "T" and "HH:MM:SS", then optionally "." and the fraction's digits,
// then optionally, after at most one blank, a zone: "Z", or an offset "±hh",
// "±hh:mm" or "±hh:mm:ss". A text without a zone is UTC.
// Writes into out (whose memory is reused): the date, "T", the time
// (00:00:00 for a date alone), the fraction as zeros says (no "." when no
// digit is left), and the zone as zone says; under kAsWritten an offset
// other than "Z" and "±hh:mm" cannot be written, and the text is refused.
// The digits are written as read, except under kLocal, where the instant is
// moved into the local time zone.
// Returns false, out then unspecified, for any other text (a zero date, an
// infinity, a year of five digits or one with "BC"), which the caller hands
// on as the server wrote it.
bool SqlTimeToRfc3339(std::string_view text, FractionZeros zeros, ZoneOut zone, std::string& out);

void to_json(Json& j, const Time& t);
void from_json(const Json& j, Time& t);  // throws Error on text that is not RFC 3339

}  // namespace ostrel
