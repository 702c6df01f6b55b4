#include "base/time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ostrel {
namespace {

using namespace std::chrono;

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
  int64_t secs = now / 1'000'000'000;
  int64_t ns = now % 1'000'000'000;
  if (ns < 0) {
    ns += 1'000'000'000;
    --secs;
  }
  return Time{secs, int32_t(ns)};
}

static std::string FormatWith(const Time& t, char separator, bool zone) {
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
  if (!localtime_r(&t, &tm) || tm.tm_gmtoff == 0) return Format();
  long off = tm.tm_gmtoff;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600,
                std::labs(off) / 60 % 60);
  return FormatWith(Time{seconds + off, nanos}, 'T', false) + zone;
}

std::optional<Time> Time::Parse(std::string_view s) {
  int y, mo, d, h = 0, mi = 0, sec = 0;
  if (!Digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  if (!ymd.ok()) return std::nullopt;
  size_t pos = 10;
  int64_t nanos = 0;
  int64_t offset = 0;
  if (pos < s.size()) {
    if ((s[pos] != ' ' && s[pos] != 'T') || !Digits(s, pos + 1, 2, h) || pos + 3 >= s.size() ||
        s[pos + 3] != ':' || !Digits(s, pos + 4, 2, mi)) {
      return std::nullopt;
    }
    pos += 6;
    if (pos < s.size() && s[pos] == ':') {
      if (!Digits(s, pos + 1, 2, sec)) return std::nullopt;
      pos += 3;
    }
    if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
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
        offset = (oh * 3600 + om * 60) * (s[pos] == '+' ? 1 : -1);
        pos += 6;
      }
    }
    if (pos != s.size()) return std::nullopt;
  }
  int64_t secs = duration_cast<std::chrono::seconds>(sys_days{ymd}.time_since_epoch()).count() +
                 h * 3600 + mi * 60 + sec - offset;
  return Time{secs, int32_t(nanos)};
}

void to_json(Json& j, const Time& t) { j = t.Format(); }

void from_json(const Json& j, Time& t) {
  if (j.is_null()) {
    t = Time{};
    return;
  }
  if (!j.is_string()) throw Error("invalid time: expected RFC 3339 text");
  auto text = j.get<std::string>();
  auto parsed = text.size() > 10 && text[10] == 'T' ? Time::Parse(text) : std::nullopt;
  if (!parsed) throw Error("invalid time: " + text);
  t = *parsed;
}

}  // namespace ostrel
