/*
 * Turns result rows into blocks of column-wise JSON for the page, each block one JSON object per
 * line written to Output. PutRow hands each cell to its column's Builder, which keeps the column
 * in one typed mode (numbers, truths, date-times, text) or, once its values stop agreeing, as a
 * plain JSON array; Flush closes every builder into the block and resets it. When pipelined, Row
 * instead packs the cells into a binary batch that a worker thread decodes and feeds to PutRow,
 * and Settle drains that thread. Columns may come before the rows, and Finish comes last, closing
 * the final block with the summary fields.
 */
#include "driver/column_writer.h"

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "driver/result_writer.h"

namespace ostrel::driver {
namespace {

// The largest magnitude a double holds exactly, 2^53−1 = 9007199254740991; integers beyond it
// reach the page as decimal text.
constexpr int64_t kMaxSafe = (int64_t(1) << 53) - 1;
// Microseconds in a day: 86400 × 1000000 = 86400000000.
constexpr int64_t kDayMicros = int64_t(86400) * 1000000;

// The value of n digits of s from at, or -1 when one is not a digit or lies
// past the end.
int Digits(std::string_view s, size_t at, size_t n) {
  int v = 0;
  // The end check inside the loop makes a short string give -1 instead of reading past its end;
  // the calls here read at most 4 digits, so v cannot overflow.
  for (size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// C++ division truncates toward zero, so one is subtracted when there is a remainder and the signs
// differ: -7/2 is -3, but FloorDiv(-7, 2) is -4, and FloorDiv(-1, 400) is -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool Leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil), as the page computes it.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March so that the leap day falls last; for 1970-01-01, y becomes 1969,
  // doy is (153·10+2)/5 = 306, era 4, yoe 369, doe 134685+92−3+306 = 135080, and
  // 4·146097+135080−719468 gives 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: 719468 moves day 0 to the March-based epoch, and 146097 is the
// number of days in a 400-year era, so z = 0 gives 1970, 1, 1.
void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  m = mp + (mp < 10 ? 3 : -9);
  y = era * 400 + yoe + (m <= 2 ? 1 : 0);
  d = doy - (153 * mp + 2) / 5 + 1;
}

// Only for 0–99: the value as two digits with a leading zero, so 7 is written "07".
void AppendTwo(std::string& out, int64_t v) {
  out += char('0' + v / 10);
  out += char('0' + v % 10);
}

template <typename T>
void AppendRaw(std::string& out, T value) {
  // The value's bytes in host order, as memory holds them; the page reads them back from the
  // base64 of the column's array.
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// UTF-16 units of a JSON string's content (escapes count as the one unit
// they stand for; AppendJsonString writes none past \uFFFF).
uint32_t Utf16Units(std::string_view content) {
  // Continuation bytes (10xxxxxx) add nothing; a lead byte of 0xF0 or more starts a four-byte
  // character that takes a surrogate pair, two units. Escaped content "\n", "€" and "😀" counts
  // 1+1+2 = 4 units.
  uint32_t units = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    const auto c = static_cast<unsigned char>(content[i]);
    if (c == '\\') {
      i += content[i + 1] == 'u' ? 5 : 1;
      ++units;
    } else if ((c & 0xC0) != 0x80) {
      units += c >= 0xF0 ? 2 : 1;
    }
  }
  return units;
}

// The byte where the content's unit at units begins.
size_t ByteAtUnit(std::string_view content, size_t from, uint32_t units) {
  // Walks forward from byte from by the given number of UTF-16 units; a four-byte character spends
  // two units, or the last one left. ToJsonMode uses it to turn the unit offsets stored in ends
  // back into byte offsets in text.
  size_t i = from;
  while (units > 0 && i < content.size()) {
    const auto c = static_cast<unsigned char>(content[i]);
    if (c == '\\') {
      i += content[i + 1] == 'u' ? 6 : 2;
      --units;
      continue;
    }
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    units -= n == 4 ? std::min<uint32_t>(units, 2) : 1;
    i += n;
  }
  return i;
}

// Whether text is ASCII that JSON writes as it is.
bool PlainAscii(std::string_view text) {
  // Such text needs no escaping and is one UTF-16 unit per byte, so Put can count its units as its
  // size.
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

bool Bit(const std::string& bitmap, size_t row) {
  // Bit row&7 of byte row>>3, the lowest bit first; a set bit marks a null row.
  return (static_cast<unsigned char>(bitmap[row >> 3]) >> (row & 7)) & 1;
}

}  // namespace

// Reads "YYYY-MM-DD" as form 1 (days since 1970) or "YYYY-MM-DDThh:mm:ss[.fraction][Z|±hh:mm]" as
// form 2 (microseconds of the wall time, the offset kept apart in minutes). Only texts that Format
// writes back exactly are taken, so a date column shows what the server sent.
std::optional<PageStamp> PageStamp::Parse(std::string_view s) {
  const size_t n = s.size();
  // With at least 10 characters, s[4] and s[7] are in range.
  if (n < 10 || n > 35 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  const int y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
  // A field that is not two or four digits reads as -1, which these bounds reject for the year,
  // month and day alike.
  if (y < 0 || mo < 1 || mo > 12 || d < 1) return std::nullopt;
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February has 29 days only in leap years: 2000-02-29 passes, 1900-02-29 does not.
  if (d > (mo == 2 && Leap(y) ? 29 : kMonthDays[mo - 1])) return std::nullopt;
  const int64_t days = DaysFromCivil(y, mo, d);
  PageStamp stamp;
  if (n == 10) {
    stamp.form = 1;
    stamp.value = double(days);
    return stamp;
  }
  if (n < 19 || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const int h = Digits(s, 11, 2), mi = Digits(s, 14, 2), sec = Digits(s, 17, 2);
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59) return std::nullopt;
  size_t at = 19;
  int64_t micros = 0;
  if (at < n && s[at] == '.') {
    size_t k = at + 1;
    while (k < n && s[k] >= '0' && s[k] <= '9') ++k;
    const size_t len = k - at - 1;
    // One to six fraction digits without a trailing zero: ".5" is taken but ".50" is not, since
    // Format would write it ".5".
    if (len < 1 || len > 6 || s[k - 1] == '0') return std::nullopt;
    micros = Digits(s, at + 1, len);
    // The fraction scaled to microseconds: ".5" reads 5, then 500000.
    for (size_t i = len; i < 6; ++i) micros *= 10;
    at = k;
  }
  int16_t offset = kNoOffset;
  if (at < n) {
    const char c = s[at];
    if (c == 'Z' && at + 1 == n) {
      offset = kZulu;
    } else if ((c == '+' || c == '-') && at + 6 == n && s[at + 3] == ':') {
      const int oh = Digits(s, at + 1, 2), om = Digits(s, at + 4, 2);
      if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
      // Minutes east of UTC, signed: "-05:30" gives -330.
      offset = int16_t((oh * 60 + om) * (c == '-' ? -1 : 1));
      // "-00:00" is refused because the zero offset would lose its sign on the way back.
      if (offset == 0 && c == '-') return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  // The offset is not applied: the value is the wall time as written, and it must stay within
  // ±(2^53−1) so the double holds it exactly.
  const int64_t us = ((days * 24 + h) * 60 + mi) * 60000000 + int64_t(sec) * 1000000 + micros;
  if (us > kMaxSafe || us < -kMaxSafe) return std::nullopt;
  stamp.form = 2;
  stamp.value = double(us);
  stamp.offset = offset;
  return stamp;
}

// The inverse of Parse. Days come from floor division, so a time before 1970 falls on the earlier
// day with a non-negative rest: a value of -1 becomes 1969-12-31T23:59:59.999999.
std::string PageStamp::Format() const {
  const auto v = int64_t(value);
  const int64_t days = form == 1 ? v : FloorDiv(v, kDayMicros);
  int64_t y, m, d;
  CivilFromDays(days, y, m, d);
  std::string t = std::to_string(y);
  // Years 0–999 are padded to four digits; other years are written as to_string gives them.
  if (y >= 0 && y < 1000) t.insert(0, 4 - t.size(), '0');
  t += '-';
  AppendTwo(t, m);
  t += '-';
  AppendTwo(t, d);
  if (form == 1) return t;
  int64_t rest = v - days * kDayMicros;
  const int64_t h = rest / 3600000000;
  rest -= h * 3600000000;
  const int64_t mi = rest / 60000000;
  rest -= mi * 60000000;
  const int64_t sec = rest / 1000000;
  int64_t micros = rest - sec * 1000000;
  t += 'T';
  AppendTwo(t, h);
  t += ':';
  AppendTwo(t, mi);
  t += ':';
  AppendTwo(t, sec);
  if (micros != 0) {
    // Adding 1000000 and dropping the leading 1 keeps leading zeros: 5000 microseconds gives
    // "005000", then ".005" once trailing zeros go.
    std::string f = std::to_string(1000000 + micros).substr(1);
    while (f.back() == '0') f.pop_back();
    t += '.' + f;
  }
  if (offset == kZulu) {
    t += 'Z';
  } else if (offset != kNoOffset) {
    const int a = std::abs(int(offset));
    t += offset < 0 ? '-' : '+';
    AppendTwo(t, a / 60);
    t += ':';
    AppendTwo(t, a % 60);
  }
  return t;
}

// An estimate of the column's size in the block: the binary arrays grow by 4/3 in base64, while
// text and JSON are written as they are.
size_t ColumnWriter::Builder::Bytes() const {
  return (values.size() + offsets.size() + ends.size() + bitmap.size()) * 4 / 3 + text.size() +
         json.size();
}

// Batches of about this many bytes; the caller waits while this many are
// queued.
constexpr size_t kBatchBytes = size_t(64) << 10;
// Hand makes the producer wait once this many batches are queued, which bounds the memory held in
// the queue.
constexpr size_t kQueuedBatches = 8;

// A batch: each row as its cell count (uint32) and its cells, each a kind
// byte and its value: nothing for a null, the 8 bytes of an integer or a
// real, the length (uint32) and bytes of a text, binary value or tree's
// JSON; false and true are kinds of their own.
enum BatchKind : char { kNullCell, kFalse, kTrue, kInt, kUInt, kReal, kText, kBytes, kTree };

// Shared by the thread calling Row and the worker; mu guards queue, spare and end. Spare keeps
// emptied batch strings so their capacity is reused.
struct ColumnWriter::Pipe {
  std::mutex mu;
  std::condition_variable work;  // a batch queued, or the end
  std::condition_variable room;  // a batch taken
  std::deque<std::string> queue;
  std::vector<std::string> spare;
  bool end = false;
  std::thread thread;
};

// block_bytes_ is the size that ends a block once one has been written; first_block_bytes_ applies
// until then.
ColumnWriter::ColumnWriter(Output& out, size_t block_bytes, size_t first_block_bytes,
                           bool pipelined)
    : out_(out),
      block_bytes_(block_bytes),
      first_block_bytes_(first_block_bytes),
      pipelined_(pipelined) {}

ColumnWriter::~ColumnWriter() {
  // Left without Finish: what is queued is dropped, nothing more written.
  if (pipe_) {
    // Setting gone_ before Settle makes the worker skip the batches still queued and Settle skip
    // the unsent one.
    gone_ = true;
    Settle();
  }
}

// Packs one row into batch_ in the BatchKind layout, copying every text and byte value, so the
// caller's cells may go away once Row returns.
void ColumnWriter::Encode(std::span<const Cell> cells) {
  // The row's bytes but for trees' JSON, made room for at once.
  size_t size = 4;
  bool trees = false;
  for (const Cell& cell : cells) {
    switch (cell.kind()) {
      case Cell::Kind::kNull:
      case Cell::Kind::kBool:
        size += 1;
        break;
      case Cell::Kind::kText:
      case Cell::Kind::kBytes:
        size += 5 + cell.text().size();
        break;
      case Cell::Kind::kTree:
        size += 5;
        trees = true;
        break;
      default:
        size += 9;
        break;
    }
  }
  // The row's size is made room for once, so the writes through p never meet a reallocation.
  size_t at = batch_.size();
  batch_.resize(at + size);
  char* p = batch_.data() + at;
  // memcpy writes at any alignment, which the packed layout needs.
  auto raw = [&p](const auto& value) {
    std::memcpy(p, &value, sizeof value);
    p += sizeof value;
  };
  raw(uint32_t(cells.size()));
  for (const Cell& cell : cells) {
    switch (cell.kind()) {
      case Cell::Kind::kNull:
        *p++ = kNullCell;
        break;
      case Cell::Kind::kBool:
        *p++ = cell.boolean() ? kTrue : kFalse;
        break;
      case Cell::Kind::kInt:
        *p++ = kInt;
        raw(cell.integer());
        break;
      case Cell::Kind::kUInt:
        *p++ = kUInt;
        raw(cell.unsigned_integer());
        break;
      case Cell::Kind::kReal:
        *p++ = kReal;
        raw(cell.real());
        break;
      case Cell::Kind::kText:
      case Cell::Kind::kBytes: {
        *p++ = cell.kind() == Cell::Kind::kText ? kText : kBytes;
        const std::string_view text = cell.text();
        raw(uint32_t(text.size()));
        // An empty view's data is not handed to memcpy.
        if (!text.empty()) std::memcpy(p, text.data(), text.size());
        p += text.size();
        break;
      }
      case Cell::Kind::kTree:
        // Its JSON's length, then the JSON, come once the row's other
        // cells are in (below): here a place for the length.
        *p++ = kTree;
        raw(uint32_t(0));
        break;
    }
  }
  if (!trees) return;
  // Each tree's JSON goes in after its length, the cells after it moved on.
  at += 4;
  for (const Cell& cell : cells) {
    const char kind = batch_[at++];
    switch (kind) {
      case kNullCell:
      case kFalse:
      case kTrue:
        break;
      case kInt:
      case kUInt:
      case kReal:
        at += 8;
        break;
      case kText:
      case kBytes: {
        uint32_t n;
        std::memcpy(&n, batch_.data() + at, 4);
        at += 4 + n;
        break;
      }
      default: {
        tree_json_.clear();
        // The tree is written as JSON here, on the caller's thread, because it refers to memory
        // that stays valid only during Row.
        AppendJson(tree_json_, cell);
        const auto n = uint32_t(tree_json_.size());
        std::memcpy(batch_.data() + at, &n, 4);
        batch_.insert(at + 4, tree_json_);
        at += 4 + n;
        break;
      }
    }
  }
}

// Rebuilds each row's cells from a batch and hands them to PutRow. Text and byte cells are views
// into batch, which outlives the call; a tree cell becomes a placeholder null tree while its JSON
// text travels in batch_trees_ for Put to write as it is.
void ColumnWriter::Decode(std::string_view batch) {
  static const Json kNoTree;
  const char* p = batch.data();
  const char* const end = p + batch.size();
  auto take = [&p](auto& value) {
    std::memcpy(&value, p, sizeof value);
    p += sizeof value;
  };
  while (p < end && !gone_) {
    uint32_t n;
    take(n);
    batch_cells_.resize(n);
    // Every entry is reset, so cells that are not trees carry an empty view.
    batch_trees_.assign(n, std::string_view());
    for (uint32_t c = 0; c < n; ++c) {
      const char kind = *p++;
      Cell& cell = batch_cells_[c];
      switch (kind) {
        case kNullCell:
          cell = Cell();
          break;
        case kFalse:
        case kTrue:
          cell = Cell::Bool(kind == kTrue);
          break;
        case kInt: {
          int64_t v;
          take(v);
          cell = Cell::Int(v);
          break;
        }
        case kUInt: {
          uint64_t v;
          take(v);
          cell = Cell::UInt(v);
          break;
        }
        case kReal: {
          double v;
          take(v);
          cell = Cell::Real(v);
          break;
        }
        default: {
          uint32_t size;
          take(size);
          const std::string_view bytes(p, size);
          p += size;
          if (kind == kText) {
            cell = Cell::Text(bytes);
          } else if (kind == kBytes) {
            cell = Cell::Bytes(bytes);
          } else {
            cell = Cell::Tree(kNoTree);
            batch_trees_[c] = bytes;
          }
          break;
        }
      }
    }
    PutRow(batch_cells_, batch_trees_.data());
  }
}

void ColumnWriter::Hand() {
  // The worker starts with the first full batch. It returns only when end is set and the queue is
  // empty, so each queued batch is decoded first, and it decodes without holding the lock so the
  // producer can keep encoding.
  if (!pipe_) {
    pipe_ = std::make_unique<Pipe>();
    pipe_->thread = std::thread([this] {
      Pipe& pipe = *pipe_;
      std::unique_lock lock(pipe.mu);
      for (;;) {
        pipe.work.wait(lock, [&] { return pipe.end || !pipe.queue.empty(); });
        if (pipe.queue.empty()) return;
        std::string batch = std::move(pipe.queue.front());
        pipe.queue.pop_front();
        lock.unlock();
        if (!gone_) Decode(batch);
        batch.clear();
        lock.lock();
        pipe.spare.push_back(std::move(batch));
        pipe.room.notify_one();
      }
    });
  }
  Pipe& pipe = *pipe_;
  std::unique_lock lock(pipe.mu);
  // The producer waits here while kQueuedBatches batches are queued.
  pipe.room.wait(lock, [&] { return pipe.queue.size() < kQueuedBatches; });
  pipe.queue.push_back(std::move(batch_));
  // A recycled string keeps its capacity; a new one reserves a quarter more than kBatchBytes,
  // since a batch passes the limit by the size of its last row.
  if (!pipe.spare.empty()) {
    batch_ = std::move(pipe.spare.back());
    pipe.spare.pop_back();
  } else {
    batch_ = std::string();
    batch_.reserve(kBatchBytes + kBatchBytes / 4);
  }
  pipe.work.notify_one();
}

// Ends and joins the worker once it has drained the queue, then decodes the batch not yet handed,
// on this thread; queued rows thus come before the rest, in order. Pipelining is switched off, so
// later rows go straight to PutRow.
void ColumnWriter::Settle() {
  if (pipe_) {
    {
      std::lock_guard lock(pipe_->mu);
      pipe_->end = true;
    }
    pipe_->work.notify_one();
    pipe_->thread.join();
    pipe_.reset();
  }
  pipelined_ = false;
  if (!batch_.empty()) {
    std::string rest = std::move(batch_);
    batch_ = std::string();
    if (!gone_) Decode(rest);
  }
}

void ColumnWriter::Columns(const std::vector<Column>& columns) {
  // Rows still in flight are settled first, and pipelining is restored afterwards for the rows of
  // the new columns.
  if (pipe_ || !batch_.empty()) {
    const bool pipelined = pipelined_;
    Settle();
    pipelined_ = pipelined;
  }
  columns_.clear();
  AppendColumnsJson(columns_, columns);
  columns_known_ = true;
  builders_.assign(columns.size(), Builder{});
}

void ColumnWriter::Row(std::span<const Cell> cells) {
  // After a failed write every further row is dropped.
  if (gone_) return;
  if (pipelined_) {
    Encode(cells);
    // A batch is handed on once it holds kBatchBytes or more.
    if (batch_.size() >= kBatchBytes) Hand();
    return;
  }
  PutRow(cells, nullptr);
}

// trees, when given, runs beside cells and holds the JSON text of each tree cell, as Decode
// supplies it.
void ColumnWriter::PutRow(std::span<const Cell> cells, const std::string_view* trees) {
  if (!columns_known_) {
    // Rows without columns: as wide as the first row.
    columns_ = "null";
    columns_known_ = true;
    builders_.assign(cells.size(), Builder{});
  }
  const size_t row = rows_;
  // Each column gains a bitmap byte every eight rows, so bitmap[row >> 3] exists when Put marks a
  // null.
  if (row % 8 == 0) {
    for (Builder& b : builders_) b.bitmap.push_back('\0');
  }
  static const Cell kNull;
  for (size_t c = 0; c < builders_.size(); ++c) {
    if (c < cells.size()) {
      // Missing cells count as nulls; cells beyond the known columns are dropped.
      Put(builders_[c], row, cells[c], trees ? trees[c] : std::string_view());
    } else {
      Put(builders_[c], row, kNull);
    }
  }
  ++rows_;
  ++total_;
  const size_t limit = committed_ ? block_bytes_ : first_block_bytes_;
  // The size is checked only every eight rows, so each block starts its bitmaps on a byte
  // boundary; a block also ends every kChunkRows rows in total.
  if (total_ % kChunkRows == 0 || (rows_ % 8 == 0 && BlockBytes() >= limit)) Flush(false);
}

size_t ColumnWriter::BlockBytes() const {
  size_t bytes = 0;
  for (const Builder& b : builders_) bytes += b.Bytes();
  return bytes;
}

// Picks the cell's mode, then keeps the column's arrays indexed by row. The first cell that is not
// null fixes the column's mode; a later cell of another mode, or a date of another form, turns the
// column into a JSON array.
void ColumnWriter::Put(Builder& b, size_t row, const Cell& cell, std::string_view tree) {
  // What the cell is on the page: null, a number, a truth, a date-time, a
  // text, or any other JSON value ('j', written as the JSON answer would).
  char mode = 'j';
  double number = 0;
  std::optional<PageStamp> stamp;
  std::string_view text;
  bool hex = false;  // text is bytes to write in the \x form
  switch (cell.kind()) {
    case Cell::Kind::kNull:
      mode = 0;
      break;
    case Cell::Kind::kBool:
      mode = 'b';
      number = cell.boolean() ? 1 : 0;
      break;
    case Cell::Kind::kInt:
      // Integers within ±(2^53−1) are numbers; larger ones become their decimal text, as
      // AppendJson writes them quoted.
      if (cell.integer() <= kMaxSafe && cell.integer() >= -kMaxSafe) {
        mode = 'n';
        number = double(cell.integer());
      } else {
        scratch_.clear();
        AppendJsonInt(scratch_, cell.integer());
        mode = 't';
        text = scratch_;
      }
      break;
    case Cell::Kind::kUInt:
      if (cell.unsigned_integer() <= uint64_t(kMaxSafe)) {
        mode = 'n';
        number = double(cell.unsigned_integer());
      } else {
        scratch_.clear();
        AppendJsonUInt(scratch_, cell.unsigned_integer());
        mode = 't';
        text = scratch_;
      }
      break;
    case Cell::Kind::kReal:
      // A non-finite real becomes the text AppendJson gives it when that is a quoted string with
      // no escape, otherwise it stays 'j'.
      if (std::isfinite(cell.real())) {
        mode = 'n';
        number = cell.real();
      } else {
        // Whatever the JSON answer writes for it: null, a plain text, or else
        // the JSON itself.
        scratch_.clear();
        AppendJson(scratch_, cell);
        if (scratch_ == "null") {
          mode = 0;
        } else if (scratch_.size() >= 2 && scratch_.front() == '"' &&
                   scratch_.find('\\') == std::string::npos) {
          mode = 't';
          text = std::string_view(scratch_).substr(1, scratch_.size() - 2);
        }
      }
      break;
    case Cell::Kind::kText:
      mode = 't';
      text = cell.text();
      break;
    case Cell::Kind::kBytes:
      mode = 't';
      text = cell.text();
      hex = !BytesAsText(text);
      break;
    case Cell::Kind::kTree:
      break;
  }
  // Text that Parse accepts becomes a date; bytes in the hex form never do.
  if (mode == 't' && !hex) {
    stamp = PageStamp::Parse(text);
    if (stamp) mode = 'd';
  }

  // A null sets its bit and still pads the column so later values stay at their row: a zero for
  // numbers, truths and dates, the previous end for text (an empty span), or "null" in a JSON
  // array.
  if (mode == 0) {
    b.nulls = true;
    b.bitmap[row >> 3] = char(b.bitmap[row >> 3] | (1 << (row & 7)));
    switch (b.mode) {
      case 'n':
        AppendRaw(b.values, 0.0);
        break;
      case 'b':
        b.values.push_back('\0');
        break;
      case 'd':
        AppendRaw(b.values, 0.0);
        AppendRaw(b.offsets, int16_t(0));
        break;
      case 't':
        AppendRaw(b.ends, b.units);
        break;
      case 'j':
        if (row > 0) b.json += ',';
        b.json += "null";
        break;
      default:
        break;
    }
    return;
  }
  // The rows before the first value are all nulls with their bits set: their slots are
  // zero-filled, 8 bytes a number or date, 2 an offset, 4 an end, 1 a truth.
  if (b.mode == 0) {
    // The first cell that is not null: the rows before it are nulls.
    b.mode = mode;
    b.form = stamp ? stamp->form : 0;
    switch (mode) {
      case 'n':
        b.values.assign(row * 8, '\0');
        break;
      case 'b':
        b.values.assign(row, '\0');
        break;
      case 'd':
        b.values.assign(row * 8, '\0');
        b.offsets.assign(row * 2, '\0');
        break;
      case 't':
        b.ends.assign(row * 4, '\0');
        break;
      default:
        for (size_t i = 0; i < row; ++i) b.json += i > 0 ? ",null" : "null";
        break;
    }
  } else if (b.mode != mode || (mode == 'd' && b.form != stamp->form)) {
    // A column that is already JSON has nothing to convert.
    if (b.mode != 'j') ToJsonMode(b, row);
    mode = 'j';
  }
  switch (mode) {
    case 'n':
      AppendRaw(b.values, number);
      return;
    case 'b':
      b.values.push_back(char(number));
      return;
    case 'd':
      AppendRaw(b.values, stamp->value);
      AppendRaw(b.offsets, stamp->offset);
      return;
    case 't': {
      const size_t at = b.text.size();
      // The text is kept as JSON string content, so the backslash is doubled: bytes 01 ff are
      // stored as \\x01ff and counted as 6 units, the length of "\x01ff" on the page.
      if (hex) {
        // "\x" and two hex digits a byte: the backslash escaped.
        static constexpr char kHex[] = "0123456789abcdef";
        b.text += "\\\\x";
        for (unsigned char c : text) {
          b.text += kHex[c >> 4];
          b.text += kHex[c & 15];
        }
        b.units += uint32_t(2 + 2 * text.size());
      } else if (PlainAscii(text)) {
        // Nothing to escape: the bytes as they are, a unit each.
        b.text.append(text);
        b.units += uint32_t(text.size());
      } else {
        // AppendJsonString writes a quoted string; its closing and opening quotes are dropped,
        // leaving the escaped content, whose units are counted from there.
        AppendJsonString(b.text, text);
        b.text.pop_back();
        b.text.erase(at, 1);
        b.units += Utf16Units(std::string_view(b.text).substr(at));
      }
      // ends holds each row's cumulative end in UTF-16 units.
      AppendRaw(b.ends, b.units);
      return;
    }
    default:
      if (row > 0) b.json += ',';
      // A tree from a decoded batch already has its JSON; otherwise the cell is written as the
      // JSON answer would write it.
      if (cell.kind() == Cell::Kind::kTree && !tree.empty()) {
        b.json += tree;
      } else {
        AppendJson(b.json, cell);
      }
      return;
  }
}

// Rewrites the first rows rows of a typed column as JSON array elements so later cells append to
// b.json. Text is cut at each row's end, turned from units into bytes by ByteAtUnit, and is
// already escaped, so it only needs quotes; dates are written with Format, which gives back the
// text Parse read.
void ColumnWriter::ToJsonMode(Builder& b, size_t rows) {
  std::string json;
  size_t text_at = 0;
  uint32_t units_at = 0;
  for (size_t i = 0; i < rows; ++i) {
    if (i > 0) json += ',';
    if (b.mode == 't') {
      // Where this row's text ends, null or not.
      uint32_t end;
      std::memcpy(&end, b.ends.data() + i * 4, 4);
      const size_t to = ByteAtUnit(b.text, text_at, end - units_at);
      // A null row in text mode spans no units, yet text_at and units_at still advance to its end.
      if (!Bit(b.bitmap, i)) {
        json += '"';
        json.append(b.text, text_at, to - text_at);
        json += '"';
      } else {
        json += "null";
      }
      text_at = to;
      units_at = end;
      continue;
    }
    if (Bit(b.bitmap, i)) {
      json += "null";
      continue;
    }
    double v;
    switch (b.mode) {
      case 'n':
        std::memcpy(&v, b.values.data() + i * 8, 8);
        AppendJsonReal(json, v);
        break;
      case 'b':
        json += b.values[i] ? "true" : "false";
        break;
      case 'd': {
        PageStamp stamp;
        stamp.form = b.form;
        std::memcpy(&stamp.value, b.values.data() + i * 8, 8);
        std::memcpy(&stamp.offset, b.offsets.data() + i * 2, 2);
        json += '"' + stamp.Format() + '"';
        break;
      }
      default:
        break;
    }
  }
  b.mode = 'j';
  b.json = std::move(json);
  b.values.clear();
  b.offsets.clear();
  b.text.clear();
  b.ends.clear();
  b.units = 0;
}

// An all-null column is written as null; otherwise an object with the mode in "k" and its arrays
// in base64. The null bitmap goes in "z" only when some row is null and the column is not JSON,
// where nulls are written inline.
void ColumnWriter::Close(std::string& out, const Builder& b) const {
  if (b.mode == 0) {
    out += "null";
    return;
  }
  out += "{\"k\":\"";
  out += b.mode;
  out += '"';
  switch (b.mode) {
    case 'n':
    case 'b':
      out += ",\"v\":\"";
      AppendBase64(out, b.values);
      out += '"';
      break;
    case 'd':
      out += ",\"f\":";
      out += char('0' + b.form);
      out += ",\"v\":\"";
      AppendBase64(out, b.values);
      out += "\",\"o\":\"";
      AppendBase64(out, b.offsets);
      out += '"';
      break;
    case 't':
      out += ",\"t\":\"";
      // The text is already escaped JSON content, so it goes in as it is.
      out += b.text;
      out += "\",\"e\":\"";
      AppendBase64(out, b.ends);
      out += '"';
      break;
    default:
      out += ",\"v\":[";
      out += b.json;
      out += ']';
      break;
  }
  if (b.nulls && b.mode != 'j') {
    out += ",\"z\":\"";
    AppendBase64(out, b.bitmap);
    out += '"';
  }
  out += '}';
}

// Writes one block: the column list only in the first, then the row count and each closed column,
// resetting every builder for the next block. With last the object is left open, for Finish to add
// the summary fields.
void ColumnWriter::Flush(bool last) {
  block_.clear();
  block_ += '{';
  if (!committed_) {
    block_ += "\"columns\":";
    block_ += columns_known_ ? columns_ : "null";
  }
  if (rows_ > 0) {
    if (block_.size() > 1) block_ += ',';
    block_ += "\"n\":";
    AppendJsonUInt(block_, rows_);
    block_ += ",\"c\":[";
    for (size_t c = 0; c < builders_.size(); ++c) {
      if (c > 0) block_ += ',';
      Builder& b = builders_[c];
      Close(block_, b);
      b.mode = 0;
      b.form = 0;
      b.nulls = false;
      b.bitmap.clear();
      b.values.clear();
      b.offsets.clear();
      b.text.clear();
      b.ends.clear();
      b.units = 0;
      b.json.clear();
    }
    block_ += ']';
    rows_ = 0;
  }
  // The last block: Finish adds the fields after the rows.
  if (last) return;
  block_ += "}\n";
  committed_ = true;
  // A failed write sets gone_, which stops further rows and blocks.
  if (!out_.Write(block_)) gone_ = true;
}

// Settles the pipeline first, so every row reaches the builders before the last block is closed.
void ColumnWriter::Finish(const ResultSummary& s) {
  Settle();
  bool is_select = s.is_select;
  if (!committed_ && !is_select && !s.error.empty()) {
    // Nothing has gone out: the answer is the bare summary, as collected.
    columns_known_ = false;
    builders_.clear();
    rows_ = 0;
  }
  // Once a block with columns has gone out, the summary is written as a select's, to match those
  // rows.
  if (committed_ && columns_known_) is_select = true;
  Flush(true);
  if (block_.size() > 1) block_ += ',';
  AppendSummaryFields(block_, s, is_select);
  block_ += "}\n";
  // After a failed write nothing more is sent.
  if (!gone_) {
    committed_ = true;
    if (!out_.Write(block_)) gone_ = true;
  }
}

}  // namespace ostrel::driver
