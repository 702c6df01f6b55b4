/*
 * Turns an SQL file into statements for the import, either handing each one to a callback
 * (ReadSQLFile) or appending it to a StatementSpool (SpoolSQLFile). Both read through SplitFile,
 * which feeds 256 KiB pieces in order to one splitter and strips a byte-order mark only from the
 * first piece. The spool keeps every statement and its preview side by side in an unlinked file:
 * small writes wait in pending_, and reads go through a one-block cache, flushing first whenever
 * they reach bytes still pending. Preview builds the one-line display text, and PlanStatement
 * decides what text and database each statement is sent with.
 */
#include "imports/sql_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/error.h"
#include "base/text.h"
#include "driver/dialect.h"
#include "driver/spool.h"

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
  // The buffer is grown to a full piece for fread, then shrunk to the bytes read; zero bytes
  // without a stream error means the end of the file.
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
  // lo and hi bound only the second byte: E0 needs A0..BF (no overlong forms), ED at most 9F, F0
  // at least 90, F4 at most 8F (nothing above U+10FFFF). C0, C1, F5..FF and a lone 80..BF byte
  // fall to the final else and return 0.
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
    // -1 only when every byte present so far was valid; in "caf\xE9'" the quote after E9 is below
    // 0x80, so the result is 0, not -1.
    if (i + k >= s.size()) return -1;
    const unsigned char t = b(i + k);
    if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return 0;
  }
  return len;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// text with each byte that begins no valid UTF-8 sequence as U+FFFD; a
// sequence cut by the text's end counts as invalid.
std::string ShownAsUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const int len = SequenceAt(text, i);
    // A cut sequence (-1) is replaced like an invalid one, and only one byte is consumed, so the
    // bytes after a bad lead are examined again on their own.
    if (len <= 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text, i, size_t(len));
    i += size_t(len);
  }
  return out;
}

// The words of sql joined by single blanks, cut to their first max_points
// code points (counting each byte that continues no sequence as one);
// cut tells whether anything was left out.
std::string JoinedWords(std::string_view sql, size_t max_points, bool& cut) {
  std::string out;
  size_t i = 0;
  size_t points = 0;
  cut = false;
  while (i < sql.size()) {
    while (i < sql.size() && IsBlank(sql[i])) ++i;
    if (i >= sql.size()) break;
    // The joining blank counts as one point, and the limit is checked before it is added: with
    // max_points 2, "ab cd" gives "ab" and cut set.
    if (!out.empty()) {
      if (points == max_points) {
        cut = true;
        break;
      }
      out += ' ';
      ++points;
    }
    while (i < sql.size() && !IsBlank(sql[i])) {
      // Bytes of the form 10xxxxxx are copied without being counted, so a multibyte character
      // counts once and a cut always falls before a lead byte, never inside a sequence.
      const bool starts_point = (static_cast<unsigned char>(sql[i]) & 0xC0) != 0x80;
      if (starts_point) {
        if (points == max_points) {
          cut = true;
          break;
        }
        ++points;
      }
      out += sql[i++];
    }
    if (cut) break;
  }
  return out;
}

bool StartsWithUpper(std::string_view s, std::string_view upper) {
  // Compares only the prefix's length, letter case folded; a shorter s never matches.
  return s.size() >= upper.size() && Upper(s.substr(0, upper.size())) == upper;
}

}  // namespace

void to_json(Json& j, const SQLStatement& s) {
  j = Json{{"index", s.index}, {"preview", s.preview}};
  // An empty sql leaves the key out of the JSON.
  if (!s.sql.empty()) j["sql"] = s.sql;
}

std::string Preview(std::string_view sql) {
  constexpr size_t kPoints = 120;
  bool cut = false;
  std::string words = JoinedWords(sql, kPoints, cut);
  // A stray continuation byte counted as no point in the first pass becomes a counted U+FFFD after
  // replacement, so the words are cut a second time.
  if (!ValidUtf8(words)) {
    // Bytes that are not UTF-8 (each one point as U+FFFD) are replaced
    // first, then the words are cut again.
    bool more = false;
    words = JoinedWords(ShownAsUtf8(words), kPoints, more);
    cut = cut || more;
  }
  // U+2026, the ellipsis, in UTF-8.
  if (cut) words += "\xE2\x80\xA6";
  return words;
}

SQLStatement NewSQLStatement(int64_t index, std::string sql) {
  SQLStatement s;
  s.index = index;
  s.preview = Preview(sql);
  s.sql = std::move(sql);
  return s;
}

namespace {

// Splits the file at path under rules, each statement to emit.
void SplitFile(const std::string& path, const sqlscript::Rules& rules,
               const sqlscript::Splitter::Emit& emit) {
  File f = Open(path);
  sqlscript::Splitter splitter({rules, sqlscript::SplitMode::kFile}, emit);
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

}  // namespace

void ReadSQLFile(const std::string& path, const sqlscript::Rules& rules,
                 const std::function<void(SQLStatement&&)>& each) {
  SplitFile(path, rules, [&](sqlscript::Statement&& s) {
    // The index is the one the splitter assigns, not a count kept here.
    each(NewSQLStatement(int64_t(s.index), std::move(s.sql)));
  });
}

StatementSpool::StatementSpool() : fd_(driver::OpenUnlinked()) {
  // errno is read immediately, before anything else can change it.
  if (fd_ < 0)
    throw Error("create temporary file for the import: " + std::string(std::strerror(errno)));
}

StatementSpool::~StatementSpool() {
  if (fd_ >= 0) ::close(fd_);
}

void StatementSpool::WriteAt(std::string_view bytes, uint64_t offset) const {
  while (!bytes.empty()) {
    // pwrite may write less than asked; the loop resumes at the rest, and EINTR is retried.
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error("write import spool: " + std::string(std::strerror(errno)));
    }
    bytes.remove_prefix(size_t(n));
    offset += uint64_t(n);
  }
}

void StatementSpool::Write(std::string_view bytes) {
  // Keeps the invariant that the file holds every byte below end_ - pending_.size() and pending_
  // holds the rest up to end_, so bytes that would overflow the block force pending_ out first.
  if (pending_.size() + bytes.size() > kWriteBlock) Flush();
  if (bytes.size() >= kWriteBlock) {
    // A large statement goes straight from its buffer, without a copy.
    WriteAt(bytes, end_);
  } else {
    if (pending_.capacity() < kWriteBlock) pending_.reserve(kWriteBlock);
    pending_.append(bytes);
  }
  end_ += bytes.size();
}

void StatementSpool::Flush() const {
  if (pending_.empty()) return;
  WriteAt(pending_, end_ - pending_.size());
  pending_.clear();
}

std::string StatementSpool::ReadAt(uint64_t offset, size_t size) const {
  // A read that lies wholly in the file does not flush; only one that reaches pending bytes does.
  if (offset + size > end_ - pending_.size()) Flush();
  std::string out(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd_, out.data() + got, size - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes before size are read means the index points past the data written.
    if (n <= 0) {
      throw Error("read import spool: " +
                  std::string(n < 0 ? std::strerror(errno) : "the file is shorter than its index"));
    }
    got += size_t(n);
  }
  return out;
}

void StatementSpool::Add(std::string_view sql, size_t data_at) {
  // Sizes and data offsets are stored in 32 bits in Entry.
  if (sql.size() >= UINT32_MAX) throw Error("write import spool: a statement of 4 GB or more");
  // A COPY's preview is its command's.
  const std::string preview = Preview(data_at < sql.size() ? sql.substr(0, data_at) : sql);
  Entry e;
  e.offset = end_;
  e.sql_size = uint32_t(sql.size());
  // The stored preview is cut to 65535 bytes, and the write below uses the same cut, so
  // preview_size always matches what is in the file.
  e.preview_size = uint16_t(std::min<size_t>(preview.size(), UINT16_MAX));
  // npos, or anything past the end, becomes kNoData; data_at equal to the size is kept as an
  // offset.
  e.data_at = data_at <= sql.size() ? uint32_t(data_at) : kNoData;
  Write(sql);
  Write(std::string_view(preview).substr(0, e.preview_size));
  index_.push_back(e);
  largest_ = std::max(largest_, sql.size());
}

std::string StatementSpool::Sql(size_t i) const {
  const Entry& e = index_[i];
  // Statements longer than a block bypass the cache and are read on their own.
  if (e.sql_size > kBlock) return ReadAt(e.offset, e.sql_size);
  // On a miss the cache is refilled with up to a block from this statement on, clamped to end_:
  // with 300 bytes spooled, one 300-byte read serves each later statement in it.
  if (e.offset < cache_offset_ || e.offset + e.sql_size > cache_offset_ + cache_.size()) {
    cache_ = ReadAt(e.offset, size_t(std::min<uint64_t>(kBlock, end_ - e.offset)));
    cache_offset_ = e.offset;
  }
  return cache_.substr(size_t(e.offset - cache_offset_), e.sql_size);
}

std::string StatementSpool::PreviewOf(size_t i) const {
  return ReadAt(index_[i].offset + index_[i].sql_size, index_[i].preview_size);
}

size_t StatementSpool::DataAt(size_t i) const {
  return index_[i].data_at == kNoData ? std::string_view::npos : index_[i].data_at;
}

void SpoolSQLFile(const std::string& path, const sqlscript::Rules& rules, StatementSpool& spool) {
  SplitFile(path, rules, [&](sqlscript::Statement&& s) { spool.Add(s.sql, s.data); });
  // Every byte is written out before the spool is used.
  spool.Flush();
}

std::string ReadWholeSQLFile(const std::string& path) {
  File f = Open(path);
  std::string text, piece;
  while (ReadPiece(f.get(), piece)) text += piece;
  // The empty check comes before the mark is removed, so a file holding only a byte-order mark
  // returns "".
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
  // USE counts only when followed by the end or a space; "USE\tdb" is planned as an ordinary
  // statement.
  const bool use = StartsWithUpper(t, "USE") && (t.size() == 3 || t[3] == ' ');
  if (use) {
    std::string_view name = Trim(t.substr(3));
    // Quotes, blanks and semicolons are peeled from both ends: "use `other`;" selects "other".
    auto strip = [](char c) {
      return c == '`' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == ';';
    };
    while (!name.empty() && strip(name.front())) name.remove_prefix(1);
    while (!name.empty() && strip(name.back())) name.remove_suffix(1);
    plan.use = std::string(name);
    return plan;
  }
  // These are sent as written with no database, as is everything when no database or no dialect is
  // given.
  if (StartsWithUpper(t, "CREATE DATABASE") || StartsWithUpper(t, "DROP DATABASE") ||
      StartsWithUpper(t, "ALTER DATABASE") || StartsWithUpper(t, "SHOW ") || database.empty() ||
      !dialect) {
    return plan;
  }
  const std::string select = dialect->UseDatabaseSQL(database);
  // An empty UseDatabaseSQL means the database goes through ExecOptions (the PostgreSQL case in
  // the tests); otherwise it is prefixed to the text, as for MySQL.
  if (select.empty()) {
    plan.database = database;
  } else {
    plan.text = select + "; " + statement;
  }
  return plan;
}

}  // namespace ostrel::imports
