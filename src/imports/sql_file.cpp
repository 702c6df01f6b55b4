#include "imports/sql_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/error.h"
#include "base/text.h"
#include "driver/dialect.h"

namespace ostrel::imports {
namespace {

constexpr size_t kPiece = 1 << 18;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

[[noreturn]] void Fail(const std::string& cause) { throw Error("read file: " + cause); }

File Open(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) Fail(path + ": " + std::strerror(errno));
  return f;
}

// Reads pieces of the file into piece; false at its end.
bool ReadPiece(FILE* f, std::string& piece) {
  piece.resize(kPiece);
  size_t n = std::fread(piece.data(), 1, piece.size(), f);
  piece.resize(n);
  if (n == 0 && std::ferror(f)) Fail(std::strerror(errno));
  return n > 0;
}

// The length of the valid UTF-8 sequence at s[i] (1 to 4), 0 when the bytes
// there are no valid sequence, or -1 when they are its valid beginning but
// the text ends before its end.
int SequenceAt(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  int len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size()) return -1;
    const unsigned char t = b(i + k);
    if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return 0;
  }
  return len;
}

// Checks the whole file; throws at the first line that is not UTF-8.
void CheckUtf8(const std::string& path) {
  File f = Open(path);
  std::string piece, text;
  size_t line = 1;
  while (ReadPiece(f.get(), piece)) {
    text += piece;
    size_t i = 0;
    while (i < text.size()) {
      const int len = SequenceAt(text, i);
      if (len < 0) break;  // the rest comes with the next piece
      if (len == 0) Fail("not valid UTF-8 text at line " + std::to_string(line));
      if (text[i] == '\n') ++line;
      i += size_t(len);
    }
    text.erase(0, i);
  }
  if (!text.empty()) Fail("not valid UTF-8 text at line " + std::to_string(line));
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool StartsWithUpper(std::string_view s, std::string_view upper) {
  return s.size() >= upper.size() && Upper(s.substr(0, upper.size())) == upper;
}

}  // namespace

void to_json(Json& j, const SQLStatement& s) {
  j = Json{{"index", s.index}, {"sql", s.sql}, {"preview", s.preview}};
}

std::string Preview(std::string_view sql) {
  std::string out;
  size_t i = 0;
  size_t points = 0;
  bool cut = false;
  while (i < sql.size()) {
    while (i < sql.size() && IsBlank(sql[i])) ++i;
    if (i >= sql.size()) break;
    if (!out.empty()) {
      if (points == 120) {
        cut = true;
        break;
      }
      out += ' ';
      ++points;
    }
    while (i < sql.size() && !IsBlank(sql[i])) {
      const bool starts_point = (static_cast<unsigned char>(sql[i]) & 0xC0) != 0x80;
      if (starts_point) {
        if (points == 120) {
          cut = true;
          break;
        }
        ++points;
      }
      out += sql[i++];
    }
    if (cut) break;
  }
  if (cut) out += "\xE2\x80\xA6";
  return out;
}

SQLStatement NewSQLStatement(int64_t index, std::string sql) {
  SQLStatement s;
  s.index = index;
  s.preview = Preview(sql);
  s.sql = std::move(sql);
  return s;
}

void ReadSQLFile(const std::string& path, const sqlscript::Rules& rules,
                 const std::function<void(SQLStatement&&)>& each) {
  CheckUtf8(path);
  File f = Open(path);
  sqlscript::Splitter splitter({rules, sqlscript::SplitMode::kFile}, [&](sqlscript::Statement&& s) {
    each(NewSQLStatement(int64_t(s.index), std::move(s.sql)));
  });
  std::string piece;
  bool first = true;
  while (ReadPiece(f.get(), piece)) {
    std::string_view text(piece);
    if (first && text.starts_with(kBom)) text.remove_prefix(kBom.size());
    first = false;
    splitter.Feed(text);
  }
  splitter.Finish();
}

std::string ReadWholeSQLFile(const std::string& path) {
  CheckUtf8(path);
  File f = Open(path);
  std::string text, piece;
  while (ReadPiece(f.get(), piece)) text += piece;
  if (text.empty()) throw Error("file is empty");
  if (std::string_view(text).starts_with(kBom)) text.erase(0, kBom.size());
  return text;
}

void to_json(Json& j, const StepResult& r) {
  j = Json::object();
  j["ok"] = r.ok;
  if (!r.error.empty()) j["error"] = r.error;
  j["rowsAffected"] = r.rows_affected;
  j["durationMs"] = r.duration_ms;
  if (!r.new_database.empty()) j["newDatabase"] = r.new_database;
}

Plan PlanStatement(const driver::Dialect* dialect, const std::string& database,
                   const std::string& statement) {
  Plan plan;
  plan.text = statement;
  const std::string_view t = Trim(statement);
  const bool use = StartsWithUpper(t, "USE") && (t.size() == 3 || t[3] == ' ');
  if (use) {
    std::string_view name = Trim(t.substr(3));
    auto strip = [](char c) {
      return c == '`' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == ';';
    };
    while (!name.empty() && strip(name.front())) name.remove_prefix(1);
    while (!name.empty() && strip(name.back())) name.remove_suffix(1);
    plan.use = std::string(name);
    return plan;
  }
  if (StartsWithUpper(t, "CREATE DATABASE") || StartsWithUpper(t, "DROP DATABASE") ||
      StartsWithUpper(t, "ALTER DATABASE") || StartsWithUpper(t, "SHOW ") || database.empty() ||
      !dialect) {
    return plan;
  }
  const std::string select = dialect->UseDatabaseSQL(database);
  if (select.empty()) {
    plan.database = database;
  } else {
    plan.text = select + "; " + statement;
  }
  return plan;
}

}  // namespace ostrel::imports
