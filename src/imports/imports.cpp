#include "imports/imports.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>

#include "base/error.h"
#include "base/number.h"
#include "driver/dialect.h"
#include "imports/xlsx.h"

namespace ostrel::imports {

void to_json(Json& j, const ImportColumn& c) {
  j = Json{{"name", c.name}, {"type", c.type}, {"nullable", c.nullable}};
}

namespace {

// A double that is a whole number within the exactly representable range
// is sent to the page as an integer, as the page's JSON would read it.
Json PageValue(const Json& v) {
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
      return static_cast<int64_t>(d);
    }
  }
  if (v.is_structured()) {
    Json out = v.is_array() ? Json::array() : Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (v.is_array()) {
        out.push_back(PageValue(*it));
      } else {
        out[it.key()] = PageValue(*it);
      }
    }
    return out;
  }
  return v;
}

}  // namespace

void to_json(Json& j, const ImportPreview& p) {
  Json rows = Json::array();
  for (const auto& row : p.rows) {
    Json r = Json::array();
    for (const Json& v : row) r.push_back(PageValue(v));
    rows.push_back(std::move(r));
  }
  j = Json{{"columns", p.columns}, {"rows", std::move(rows)}, {"totalRows", p.total_rows}};
  if (!p.sheets.empty()) j["sheets"] = p.sheets;
  if (!p.active_sheet.empty()) j["activeSheet"] = p.active_sheet;
}

// --- values ------------------------------------------------------------------

Json inferValue(std::string_view text) {
  if (text.empty()) return nullptr;
  if (text == "true" || text == "TRUE" || text == "True") return true;
  if (text == "false" || text == "FALSE" || text == "False") return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // An optional sign, then digits only.
  const char* digits = begin + ((text[0] == '+' || text[0] == '-') ? 1 : 0);
  if (digits < end && std::all_of(digits, end, [](char c) { return c >= '0' && c <= '9'; })) {
    int64_t i = 0;
    const char* from = text[0] == '+' ? digits : begin;
    auto r = std::from_chars(from, end, i);
    if (r.ec == std::errc() && r.ptr == end) return i;
  }
  // A decimal number with a point and/or an exponent (digits and signs
  // only: the words for infinity and not-a-number stay texts).
  bool number_chars = std::all_of(begin, end, [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
  });
  if (number_chars) {
    // from_chars takes no leading plus; a sign after it is no number.
    const char* from = text[0] == '+' ? begin + 1 : begin;
    if (from < end && (from == begin || (*from != '+' && *from != '-'))) {
      double d = 0;
      auto r = std::from_chars(from, end, d);
      if (r.ec == std::errc() && r.ptr == end) return d;
    }
  }
  return std::string(text);
}

void inferColumnTypes(std::vector<ImportColumn>& columns,
                      const std::vector<std::vector<Json>>& rows) {
  for (size_t c = 0; c < columns.size(); ++c) {
    int64_t numbers = 0, booleans = 0, strings = 0;
    bool nullable = false;
    for (const auto& row : rows) {
      if (c >= row.size() || row[c].is_null()) {
        nullable = true;
        continue;
      }
      const Json& v = row[c];
      if (v.is_number()) {
        ++numbers;
      } else if (v.is_boolean()) {
        ++booleans;
      } else {
        ++strings;
      }
    }
    columns[c].nullable = nullable;
    std::string type = "string";
    if (numbers > strings && numbers >= booleans) type = "number";
    if (booleans > strings && booleans > numbers) type = "boolean";
    columns[c].type = type;
  }
}

FileKind KindOf(const std::string& path) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.ends_with(".xlsx") || lower.ends_with(".xls")) return FileKind::kExcel;
  if (lower.ends_with(".json")) return FileKind::kJSON;
  return FileKind::kOther;
}

// --- workbooks ---------------------------------------------------------------

namespace {

// The sheet's index in the workbook; throws "sheet '…' not found".
size_t SheetIndex(const xlsx::Workbook& wb, const std::string& sheet) {
  const auto& sheets = wb.Sheets();
  if (sheets.empty()) throw Error("excel file has no sheets");
  if (sheet.empty()) return 0;
  auto it = std::find(sheets.begin(), sheets.end(), sheet);
  if (it == sheets.end()) throw Error("sheet '" + sheet + "' not found");
  return static_cast<size_t>(it - sheets.begin());
}

std::unique_ptr<xlsx::Workbook> OpenWorkbook(const std::string& path) {
  try {
    return std::make_unique<xlsx::Workbook>(path);
  } catch (const Error& e) {
    throw Error(std::string("open excel file: ") + e.what());
  }
}

// Reads the rows of a sheet; a reader failure becomes "read rows: …".
void ReadSheet(xlsx::Workbook& wb, size_t index, const std::function<bool(const xlsx::Row&)>& fn) {
  try {
    wb.ReadRows(index, fn);
  } catch (const Error& e) {
    throw Error(std::string("read rows: ") + e.what());
  }
}

void ConvertRow(const xlsx::Row& cells, size_t width, std::vector<Json>& out) {
  out.assign(width, nullptr);
  for (size_t k = 0; k < width && k < cells.size(); ++k) out[k] = inferValue(cells[k]);
}

}  // namespace

ImportPreview ParseExcelFile(const std::string& path, const std::string& sheet, int64_t max_rows) {
  auto wb = OpenWorkbook(path);
  size_t index = SheetIndex(*wb, sheet);
  ImportPreview p;
  p.sheets = wb->Sheets();
  p.active_sheet = p.sheets[index];
  int64_t rows = 0;
  ReadSheet(*wb, index, [&](const xlsx::Row& cells) {
    if (rows == 0) {
      for (const auto& name : cells) p.columns.push_back({name, "string", true});
    } else if (max_rows <= 0 || rows <= max_rows) {
      p.rows.emplace_back();
      ConvertRow(cells, p.columns.size(), p.rows.back());
    }
    ++rows;
    return true;
  });
  if (rows == 0) return p;
  inferColumnTypes(p.columns, p.rows);
  p.total_rows = rows - 1;
  return p;
}

// --- JSON --------------------------------------------------------------------

namespace {

constexpr size_t kMaxRecordBytes = size_t{16} << 20;
constexpr size_t kMaxKeys = 16384;
constexpr size_t kMaxNesting = 512;
constexpr int64_t kExactInteger = int64_t{1} << 53;
const char kInvalidJSON[] = "invalid JSON format: expected array of objects or single object";

// Walks a JSON file's records through nlohmann's SAX interface, holding one
// record at a time: each record's keys are numbered in order of first
// appearance across the file, and the record handed over as (key number,
// value) pairs, which the receiver may move from. A reader that keeps no
// values checks the file and its caps all the same but hands over records
// without their values (a scan that only counts).
// A file read in chunks, its bytes handed to the parser one at a time by
// ChunkIterator: the parser's own stream input costs about twice as much.
struct Chunks {
  explicit Chunks(std::FILE* file) : file(file), buffer(size_t{1} << 16) { Refill(); }
  void Refill() {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    at = buffer.data();
    end = at + n;
  }
  std::FILE* file;
  std::vector<char> buffer;
  const char* at;
  const char* end;  // at == end: the file is read to its end
};

struct ChunkIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  reference operator*() const { return *chunks->at; }
  ChunkIterator& operator++() {
    if (++chunks->at == chunks->end) chunks->Refill();
    return *this;
  }
  ChunkIterator operator++(int) {
    ChunkIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const ChunkIterator& other) const { return Done() == other.Done(); }
  bool Done() const { return !chunks || chunks->at == chunks->end; }

  Chunks* chunks = nullptr;  // null: the end
};

class RecordReader : public nlohmann::json_sax<Json> {
 public:
  using Record = std::vector<std::pair<size_t, Json>>;
  using OnRecord = std::function<void(Record&)>;

  explicit RecordReader(OnRecord on_record, bool keep_values = true)
      : on_record_(std::move(on_record)), keep_values_(keep_values) {}

  // The keys in order of first appearance.
  const std::vector<std::string>& Keys() const { return keys_; }
  // Called with each key's number and name when the key first appears.
  void OnKey(std::function<void(size_t, const std::string&)> on_key) {
    on_key_ = std::move(on_key);
  }

  // Reads path; throws "read json file: …" or the invalid-format error.
  void Read(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!in) throw Error("read json file: open " + path + ": " + std::strerror(errno));
    Chunks chunks(in.get());
    bool ok = Json::sax_parse(ChunkIterator{&chunks}, ChunkIterator{}, this,
                              nlohmann::json::input_format_t::json, true);
    if (std::ferror(in.get())) throw Error("read json file: " + std::string(std::strerror(errno)));
    if (!error_.empty()) throw Error(error_);
    if (!ok) throw Error(kInvalidJSON);
  }

  bool null() override { return Scalar(nullptr); }
  bool boolean(bool v) override { return Scalar(v); }
  // A record's numbers are doubles, as the page's JSON reads them, except
  // integers beyond 2^53, which a double would change; inside a nested value
  // integers stay integers, so that its JSON text keeps them as written.
  bool number_integer(number_integer_t v) override {
    if (!stack_.empty() || v > kExactInteger || v < -kExactInteger) return Scalar(v);
    return Scalar(static_cast<double>(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (!stack_.empty() || v > number_unsigned_t(kExactInteger)) return Scalar(v);
    return Scalar(static_cast<double>(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return Scalar(v); }
  bool string(string_t& v) override {
    bytes_ += v.size();
    // A value inside a record, which a scan does not keep.
    if (!keep_values_ && depth_ > 0 && !(depth_ == 1 && in_array_)) return Put(nullptr);
    return Scalar(std::move(v));
  }
  bool binary(binary_t&) override { return Fail(kInvalidJSON); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) return Begin();
    if (depth_ == 1 && in_array_) return Begin();
    return Open(Json::object());
  }
  bool key(string_t& k) override {
    bytes_ += k.size();
    if (!stack_.empty()) {
      stack_.back().child_key = std::move(k);
      return true;
    }
    // Records mostly list their keys in the same order: the key after the
    // one read last is tried before the index.
    if (next_key_ < keys_.size() && keys_[next_key_] == k) {
      current_key_ = next_key_++;
      return true;
    }
    auto it = index_.find(k);
    if (it == index_.end()) {
      if (keys_.size() >= kMaxKeys) return Fail("invalid JSON format: more than 16384 keys");
      it = index_.emplace(k, keys_.size()).first;
      keys_.push_back(k);
      if (on_key_) on_key_(it->second, k);
    }
    current_key_ = it->second;
    next_key_ = current_key_ + 1;
    return true;
  }
  bool end_object() override {
    if (!stack_.empty()) return Close();
    --depth_;
    on_record_(record_);
    record_.clear();
    bytes_ = 0;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) {
      in_array_ = true;
      ++depth_;
      return true;
    }
    if (depth_ == 1 && in_array_) return Fail(kInvalidJSON);
    return Open(Json::array());
  }
  bool end_array() override {
    if (!stack_.empty()) return Close();
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return Fail(kInvalidJSON);
  }

 private:
  bool Fail(const std::string& text) {
    if (error_.empty()) error_ = text;
    return false;
  }
  // A record begins.
  bool Begin() {
    ++depth_;
    next_key_ = 0;
    record_.clear();
    bytes_ = 0;
    return true;
  }
  bool Scalar(Json v) {
    if (depth_ == 0) return v.is_null() ? true : Fail(kInvalidJSON);  // a file of only null
    if (depth_ == 1 && in_array_) {
      if (v.is_null()) {
        on_record_(record_);  // a null element is a record without keys
        return true;
      }
      return Fail(kInvalidJSON);
    }
    return Put(std::move(v));
  }
  // Adds a value to the open nested value, or to the record under the
  // current key.
  bool Put(Json v) {
    if ((bytes_ += 16) > kMaxRecordBytes)
      return Fail("invalid JSON format: a record exceeds 16 MiB");
    if (!keep_values_) return true;
    if (stack_.empty()) {
      // Duplicate keys: the last value counts.
      for (auto& [k, old] : record_) {
        if (k == current_key_) {
          old = std::move(v);
          return true;
        }
      }
      record_.emplace_back(current_key_, std::move(v));
      return true;
    }
    Frame& top = stack_.back();
    if (top.value.is_array()) {
      top.value.push_back(std::move(v));
    } else {
      top.value[top.child_key] = std::move(v);
    }
    return true;
  }
  bool Open(Json container) {
    if (stack_.size() >= kMaxNesting) return Fail("invalid JSON format: nested too deeply");
    stack_.push_back({keep_values_ ? std::move(container) : Json(), {}});
    return true;
  }
  bool Close() {
    Json value = std::move(stack_.back().value);
    stack_.pop_back();
    return Put(std::move(value));
  }

  struct Frame {
    Json value;
    std::string child_key;  // the key read last inside this object
  };

  OnRecord on_record_;
  std::function<void(size_t, const std::string&)> on_key_;
  bool keep_values_;
  std::vector<std::string> keys_;
  std::unordered_map<std::string, size_t> index_;
  Record record_;
  std::vector<Frame> stack_;
  size_t current_key_ = 0;
  size_t next_key_ = 0;  // the key expected next in the record
  size_t depth_ = 0;
  size_t bytes_ = 0;
  bool in_array_ = false;
  std::string error_;
};

}  // namespace

ImportPreview ParseJSONFile(const std::string& path, int64_t max_rows) {
  std::vector<RecordReader::Record> kept;
  int64_t records = 0;
  RecordReader reader([&](RecordReader::Record& r) {
    if (max_rows <= 0 || records < max_rows) kept.push_back(r);
    ++records;
  });
  reader.Read(path);
  ImportPreview p;
  if (records == 0) return p;
  for (const auto& k : reader.Keys()) p.columns.push_back({k, "string", true});
  for (const auto& r : kept) {
    std::vector<Json> row(p.columns.size(), nullptr);
    for (const auto& [k, v] : r) row[k] = v;
    p.rows.push_back(std::move(row));
  }
  inferColumnTypes(p.columns, p.rows);
  p.total_rows = records;
  return p;
}

// --- files read for an import --------------------------------------------------

RowFile::Stamp RowFile::StampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

RowFile::RowFile(std::string path, std::string sheet, std::vector<std::string> keys)
    : path_(std::move(path)), sheet_(std::move(sheet)), kind_(KindOf(path_)) {
  stamp_ = StampOf(path_);
  if (kind_ == FileKind::kExcel) {
    auto wb = OpenWorkbook(path_);
    size_t index = SheetIndex(*wb, sheet_);
    sheet_ = wb->Sheets()[index];
    ReadSheet(*wb, index, [&](const xlsx::Row& cells) {
      for (const auto& name : cells) columns_.push_back({name, "string", true});
      return false;
    });
  } else if (kind_ == FileKind::kJSON) {
    for (auto& k : keys) columns_.push_back({std::move(k), "string", true});
  } else {
    throw Error("unsupported file type");
  }
}

int64_t RowFile::Each(const std::function<void(std::vector<Json>& row)>& on_row) const {
  const Error changed(kFileChanged);
  if (!(StampOf(path_) == stamp_)) throw changed;
  std::vector<Json> row;
  int64_t rows = 0;
  if (kind_ == FileKind::kExcel) {
    std::unique_ptr<xlsx::Workbook> wb;
    size_t index = 0;
    try {
      wb = std::make_unique<xlsx::Workbook>(path_);
      index = SheetIndex(*wb, sheet_);
    } catch (const Error&) {
      throw changed;
    }
    ReadSheet(*wb, index, [&](const xlsx::Row& cells) {
      if (rows++ == 0) {
        if (cells.size() != columns_.size()) throw changed;
        return true;
      }
      ConvertRow(cells, columns_.size(), row);
      on_row(row);
      return true;
    });
    rows = rows > 0 ? rows - 1 : 0;
  } else {
    // The file's keys as they come, numbered by the reader, to the
    // positions of the keys asked for (npos: not asked for).
    std::unordered_map<std::string, size_t> wanted;
    for (size_t i = 0; i < columns_.size(); ++i) wanted.emplace(columns_[i].name, i);
    std::vector<size_t> position;
    RecordReader reader([&](RecordReader::Record& r) {
      ++rows;
      row.assign(columns_.size(), nullptr);
      for (auto& [k, v] : r) {
        if (k >= position.size()) continue;
        if (position[k] != std::string::npos) row[position[k]] = std::move(v);
      }
      on_row(row);
    });
    reader.OnKey([&](size_t k, const std::string& name) {
      if (position.size() <= k) position.resize(k + 1, std::string::npos);
      auto it = wanted.find(name);
      position[k] = it == wanted.end() ? std::string::npos : it->second;
    });
    reader.Read(path_);
  }
  if (!(StampOf(path_) == stamp_)) throw changed;
  return rows;
}

// --- literals ------------------------------------------------------------------

namespace {

std::string NumberText(const Json& v) {
  if (v.is_number_integer()) return v.dump();
  return ShortestFloat(v.get<double>());
}

}  // namespace

std::string formatSQLValue(const Json& value, const LiteralForm& form) {
  if (value.is_null()) return "NULL";
  if (value.is_boolean()) {
    bool b = value.get<bool>();
    if (form.numeric_booleans) return b ? "1" : "0";
    return b ? "TRUE" : "FALSE";
  }
  if (value.is_number()) return NumberText(value);
  std::string text = value.is_string() ? value.get_ref<const std::string&>() : value.dump();
  if (form.plain_backslashes || !form.dialect) {
    std::string out = "'";
    for (char c : text) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }
  return form.dialect->Literal(text);
}

void WriteRow(driver::InsertWriter& writer, const std::vector<Json>& row,
              const std::vector<size_t>& positions, const LiteralForm& form) {
  std::string& text = writer.BeginRow();
  for (size_t i = 0; i < positions.size(); ++i) {
    if (i) writer.Separator();
    text += formatSQLValue(positions[i] < row.size() ? row[positions[i]] : Json(), form);
  }
  writer.EndRow();
}

// --- batches read ahead ----------------------------------------------------------

namespace {
// Unwinds the reading thread when the caller stops it.
struct Stopped {};
}  // namespace

BatchReader::BatchReader(const RowFile& file, std::optional<InsertTarget> target,
                         std::vector<size_t> positions, size_t group_batches, size_t group_bytes)
    : file_(file),
      target_(std::move(target)),
      positions_(std::move(positions)),
      group_batches_(std::max<size_t>(1, group_batches)),
      group_bytes_(group_bytes) {
  thread_ = std::thread([this] { Read(); });
}

BatchReader::~BatchReader() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void BatchReader::Read() {
  std::exception_ptr error;
  try {
    int64_t row = 0;
    size_t in_batch = 0;
    // After a batch's last row (and its statement, when there is one).
    auto end_batch = [&] {
      building_.first_rows.push_back(row - static_cast<int64_t>(in_batch) + 1);
      in_batch = 0;
      if (building_.first_rows.size() >= group_batches_ || building_bytes_ >= group_bytes_) {
        if (!HandOver()) throw Stopped{};
      }
    };
    std::optional<driver::InsertWriter> writer;
    if (target_) {
      driver::InsertForm form = target_->form;
      form.rows_per_statement = kBatchRows;
      writer.emplace(
          [this](std::string&& statement) {
            building_bytes_ += statement.size();
            building_.statements.push_back(std::move(statement));
          },
          std::move(form));
      writer->ColumnNames(target_->columns);
    }
    file_.Each([&](std::vector<Json>& values) {
      ++row;
      ++in_batch;
      if (writer) {
        WriteRow(*writer, values, positions_, target_->literals);
      } else {
        auto& out = building_.rows.emplace_back();
        out.reserve(positions_.size());
        for (size_t p : positions_) {
          if (p >= values.size()) {
            out.emplace_back();
            continue;
          }
          Json& v = values[p];
          // A nested value goes as its JSON text, as its literal holds it.
          out.push_back(v.is_structured() ? Json(v.dump()) : std::move(v));
        }
      }
      if (in_batch == kBatchRows) end_batch();
    });
    if (in_batch > 0) {
      if (writer) writer->Finish();
      end_batch();
    }
    if (!building_.first_rows.empty() && !HandOver()) throw Stopped{};
  } catch (const Stopped&) {
  } catch (...) {
    error = std::current_exception();
  }
  {
    std::lock_guard lock(mu_);
    finished_ = true;
    error_ = error;
  }
  cv_.notify_all();
}

bool BatchReader::HandOver() {
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stop_ || !ready_; });
    if (stop_) return false;
    ready_ = std::move(building_);
  }
  cv_.notify_all();
  building_ = BatchGroup{};
  building_bytes_ = 0;
  return true;
}

const BatchGroup* BatchReader::Next() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return ready_ || finished_; });
  if (ready_) {
    taken_ = std::move(*ready_);
    ready_.reset();
    lock.unlock();
    cv_.notify_all();
    return &taken_;
  }
  if (error_) std::rethrow_exception(error_);
  return nullptr;
}

}  // namespace ostrel::imports
