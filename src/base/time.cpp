/*
 * Converts between Time (whole seconds since 1970 UTC plus nanoseconds) and text. The text forms
 * are RFC 3339 with 'T' and 'Z', the SQL form with a space and no zone, and local time with a
 * numeric offset. Parse accepts a date, or a date-time with optional seconds, fraction and zone,
 * and rejects dates that do not exist. SqlTimeToRfc3339 rewrites a database date-time, either
 * keeping its fraction and offset as written or converting it to local time, which it builds by
 * hand. to_json and from_json carry Time as RFC 3339 text.
 */
#include "base/time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ostrel {
namespace {

using namespace std::chrono;

// Reads exactly n decimal digits at pos. It returns false, leaving out unchanged, when the text is
// too short or any byte is not a digit.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

Time Time::Now() {
  auto now = time_point_cast<nanoseconds>(system_clock::now()).time_since_epoch().count();
  // Division truncates toward zero, so before 1970 the remainder is negative. For example, -1.5 s
  // gives secs -1 and ns -500000000, corrected to -2 and 500000000.
  int64_t secs = now / 1'000'000'000;
  int64_t ns = now % 1'000'000'000;
  if (ns < 0) {
    ns += 1'000'000'000;
    --secs;
  }
  return Time{secs, int32_t(ns)};
}

static std::string FormatWith(const Time& t, char separator, bool zone) {
  // floor rounds down to the day, so a time before 1970 still gets a non-negative of_day.
  sys_days day{floor<days>(sys_seconds{seconds{t.seconds}})};
  year_month_day ymd{day};
  int64_t of_day = t.seconds - duration_cast<seconds>(day.time_since_epoch()).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u%c%02d:%02d:%02d", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), separator, int(of_day / 3600),
                int(of_day / 60 % 60), int(of_day % 60));
  std::string out = buf;
  if (t.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", t.nanos);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (zone) out += 'Z';
  return out;
}

std::string Time::Format() const { return FormatWith(*this, 'T', true); }
std::string Time::FormatSql() const { return FormatWith(*this, ' ', false); }

std::string Time::FormatLocal() const {
  time_t t = time_t(seconds);
  struct tm tm {};
  // A zero offset, or a failed conversion, falls back to UTC with Z.
  if (!localtime_r(&t, &tm) || tm.tm_gmtoff == 0) return Format();
  long off = tm.tm_gmtoff;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600,
                std::labs(off) / 60 % 60);
  // The offset is added to the seconds so the fields show local wall time. For example, an offset
  // of 3600 appends "+01:00" after the fields.
  return FormatWith(Time{seconds + off, nanos}, 'T', false) + zone;
}

std::optional<Time> Time::Parse(std::string_view s) {
  int y, mo, d, h = 0, mi = 0, sec = 0;
  // The size check comes before s[4] and s[7] are read.
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  if (!ymd.ok()) return std::nullopt;
  size_t pos = 10;
  int64_t nanos = 0;
  int64_t offset = 0;
  // A date alone stops at position 10 and means midnight UTC.
  if (pos < s.size()) {
    if ((s[pos] != ' ' && s[pos] != 'T') || !Digits(s, pos + 1, 2, h) || pos + 3 >= s.size() ||
        s[pos + 3] != ':' || !Digits(s, pos + 4, 2, mi)) {
      return std::nullopt;
    }
    pos += 6;
    // Seconds are optional, so "hh:mm" alone is accepted.
    if (pos < s.size() && s[pos] == ':') {
      if (!Digits(s, pos + 1, 2, sec)) return std::nullopt;
      pos += 3;
    }
    // A value of 60 is allowed for a leap second.
    if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      // The first fraction digit is worth 100000000 ns. Past the ninth digit, scale is 0, so
      // further digits are read but add nothing.
      int64_t scale = 100'000'000;
      size_t start = pos;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == start) return std::nullopt;
    }
    if (pos < s.size()) {
      if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
      } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !Digits(s, pos + 4, 2, om)) {
          return std::nullopt;
        }
        // For example, "+02:00" gives 7200. It is subtracted below, so 12:00+02:00 becomes 10:00
        // UTC.
        offset = (oh * 3600 + om * 60) * (s[pos] == '+' ? 1 : -1);
        pos += 6;
      }
    }
    // Any text after the zone is refused.
    if (pos != s.size()) return std::nullopt;
  }
  int64_t secs = duration_cast<std::chrono::seconds>(sys_days{ymd}.time_since_epoch()).count() +
                 h * 3600 + mi * 60 + sec - offset;
  return Time{secs, int32_t(nanos)};
}

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar; a day
// past its month's end runs on into the next month.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day ends the year; an era is a 400-year block of
  // 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and
  // 4·146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

}  // namespace

bool SqlTimeToRfc3339(std::string_view s, FractionZeros zeros, ZoneOut zone, std::string& out) {
  int y, mo, d, h = 0, mi = 0, sec = 0;
  // The day is only range-checked to 1..31. A day past its month's end runs on into the next month
  // when converted to local time.
  if (s.size() < 10 || !Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || mo < 1 || mo > 12 || d < 1 || d > 31) {
    return false;
  }
  // A date alone is taken as midnight.
  std::string_view time = "00:00:00";
  std::string_view fraction;
  std::string_view offset;  // as written: "", "Z", "±hh[:mm[:ss]]"
  int64_t offset_seconds = 0;
  size_t pos = 10;
  if (pos < s.size()) {
    // Unlike Parse, this function requires the seconds.
    if ((s[pos] != ' ' && s[pos] != 'T') || !Digits(s, pos + 1, 2, h) || pos + 3 >= s.size() ||
        s[pos + 3] != ':' || !Digits(s, pos + 4, 2, mi) || pos + 6 >= s.size() ||
        s[pos + 6] != ':' || !Digits(s, pos + 7, 2, sec)) {
      return false;
    }
    time = s.substr(pos + 1, 8);
    pos += 9;
    if (pos < s.size() && s[pos] == '.') {
      const size_t start = ++pos;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
      fraction = s.substr(start, pos - start);
    }
    // One space may come before the offset.
    if (pos < s.size() && s[pos] == ' ') ++pos;
    if (pos < s.size()) {
      // The offset may be "+hh", "+hh:mm" or "+hh:mm:ss". For example, "+05:30" gives 19800
      // seconds.
      offset = s.substr(pos);
      if (offset == "Z" || offset == "z") {
        offset = "Z";
      } else {
        if (offset[0] != '+' && offset[0] != '-') return false;
        int part = 0;
        int64_t seconds = 0;
        size_t at = 1;
        for (int64_t unit : {3600, 60, 1}) {
          if (unit != 3600) {
            if (at == offset.size()) break;
            if (offset[at] != ':') return false;
            ++at;
          }
          if (!Digits(offset, at, 2, part)) return false;
          seconds += part * unit;
          at += 2;
        }
        if (at != offset.size()) return false;
        offset_seconds = offset[0] == '+' ? seconds : -seconds;
      }
    }
  }
  // kTrim drops trailing zeros: "500" becomes "5", and "000" disappears together with its point.
  if (zeros == FractionZeros::kTrim) {
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  }

  if (zone == ZoneOut::kAsWritten) {
    // Only "Z" or a six-character "±hh:mm" can be copied as it is, so "+05" or "+05:30:00" make
    // the call fail. A missing offset is written as Z.
    if (!offset.empty() && offset != "Z" && offset.size() != 6) return false;
    out.assign(s.substr(0, 10));
    out += 'T';
    out.append(time);
    if (!fraction.empty()) {
      out += '.';
      out.append(fraction);
    }
    if (offset.empty()) {
      out += 'Z';
    } else {
      out.append(offset);
    }
    return true;
  }

  // The fields minus the offset give seconds since 1970 UTC, which localtime_r turns into local
  // fields.
  const int64_t instant = DaysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 +
                          sec - offset_seconds;
  const time_t t = time_t(instant);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return false;
  // Called for every date-time cell of a result: the fields are written into
  // a buffer by hand and the text assigned once.
  char buf[80];
  char* p = buf;
  // Writes the last two decimal digits of v; callers pass values from 0 to 99.
  const auto two = [&p](long v) {
    *p++ = char('0' + v / 10 % 10);
    *p++ = char('0' + v % 10);
  };
  const int year = tm.tm_year + 1900;
  // Years from 0 to 9999 are written as two pairs, for example 1999 as "19" and "99".
  if (year >= 0 && year <= 9999) {
    two(year / 100);
    two(year % 100);
  } else {
    // Other years go through snprintf, writing at most 16 bytes.
    p += std::snprintf(p, 16, "%04d", year);
  }
  *p++ = '-';
  two(tm.tm_mon + 1);
  *p++ = '-';
  two(tm.tm_mday);
  *p++ = 'T';
  two(tm.tm_hour);
  *p++ = ':';
  two(tm.tm_min);
  *p++ = ':';
  two(tm.tm_sec);
  out.assign(buf, size_t(p - buf));
  if (!fraction.empty()) {
    out += '.';
    out.append(fraction);
  }
  // tm_gmtoff is the local offset east of UTC in seconds. 0 writes Z; otherwise, for example,
  // -16200 writes "-04:30".
  const long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
    return true;
  }
  p = buf;
  *p++ = off < 0 ? '-' : '+';
  two(std::labs(off) / 3600);
  *p++ = ':';
  two(std::labs(off) / 60 % 60);
  out.append(buf, size_t(p - buf));
  return true;
}

// A Time is written as Format's RFC 3339 text.
void to_json(Json& j, const Time& t) { j = t.Format(); }

void from_json(const Json& j, Time& t) {
  // JSON null reads as a default Time.
  if (j.is_null()) {
    t = Time{};
    return;
  }
  if (!j.is_string()) throw Error("invalid time: expected RFC 3339 text");
  auto text = j.get<std::string>();
  // Only text with 'T' at index 10 is passed to Parse, so the SQL form with a space, or a bare
  // date, is refused.
  auto parsed = text.size() > 10 && text[10] == 'T' ? Time::Parse(text) : std::nullopt;
  if (!parsed) throw Error("invalid time: " + text);
  t = *parsed;
}

}  // namespace ostrel
