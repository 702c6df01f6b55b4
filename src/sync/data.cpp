#include "sync/data.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>

#include "base/error.h"
#include "base/number.h"
#include "base/text.h"
#include "driver/dump_writer.h"
#include "driver/spool.h"

namespace ostrel::sync {
namespace {

using driver::Cell;
using Kind = driver::Cell::Kind;

const char kOutOfOrder[] = "rows arrived out of key order";

// The dialect of a side's driver; sync compares SQL databases only.
const driver::Dialect& DialectOf(driver::Driver& d) {
  const driver::Dialect* sql = d.SqlDialect();
  if (!sql) throw Error("cannot compare rows of a " + d.Type() + " database: it has no SQL");
  return *sql;
}

bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The binary literal of hexadecimal digits; an odd count (HEX of a BIT
// value, which has no leading zero) gets one, so that the literal is whole
// bytes.
std::string HexLiteral(std::string_view hex, const driver::Dialect& sql) {
  auto nibble = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c))
               ? c - '0'
               : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
  };
  std::string bytes;
  size_t i = 0;
  if (hex.size() % 2) bytes += char(nibble(hex[i++]));
  for (; i + 1 < hex.size(); i += 2) bytes += char(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  return sql.BytesLiteral(bytes);
}

// Whether text is a decimal number as SQL writes one bare.
bool IsNumberText(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  size_t digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    size_t exp = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == t.size();
}

// --- values held beyond a sink's call ----------------------------------------

struct Value {
  Kind kind = Kind::kNull;
  union {
    bool b;
    int64_t i = 0;
    uint64_t u;
    double d;
  };
  std::string text;  // text, bytes, or a tree's JSON text

  static Value Of(const Cell& c) {
    Value v;
    v.kind = c.kind();
    switch (c.kind()) {
      case Kind::kNull:
        break;
      case Kind::kBool:
        v.b = c.boolean();
        break;
      case Kind::kInt:
        v.i = c.integer();
        break;
      case Kind::kUInt:
        v.u = c.unsigned_integer();
        break;
      case Kind::kReal:
        v.d = c.real();
        break;
      case Kind::kText:
      case Kind::kBytes:
        v.text = std::string(c.text());
        break;
      case Kind::kTree:
        v.kind = Kind::kText;
        v.text = DumpJson(c.tree());
        break;
    }
    return v;
  }
  Cell View() const {
    switch (kind) {
      case Kind::kBool:
        return Cell::Bool(b);
      case Kind::kInt:
        return Cell::Int(i);
      case Kind::kUInt:
        return Cell::UInt(u);
      case Kind::kReal:
        return Cell::Real(d);
      case Kind::kText:
        return Cell::Text(text);
      case Kind::kBytes:
        return Cell::Bytes(text);
      default:
        return Cell();
    }
  }
};

using Row = std::vector<Value>;

// A number's or date-time's text without the trailing zeros of its
// fraction (nor its point when none is left), as servers write one value
// apart: MariaDB's decimal 0.50 and datetime(6) 00:00:00.120000,
// PostgreSQL's 0.5 and 00:00:00.12. A fraction that is not all digits (an
// exponent) is kept.
std::string_view WithoutFractionZeros(std::string_view t) {
  const size_t dot = t.rfind('.');
  if (dot == std::string_view::npos ||
      t.find_first_not_of("0123456789", dot + 1) != std::string_view::npos) {
    return t;
  }
  size_t end = t.size();
  while (end > dot + 1 && t[end - 1] == '0') --end;
  return t.substr(0, end == dot + 1 ? dot : end);
}

// The same value, as the server holds it: of one kind, the same bytes or
// number (reals by their shortest text, so NaN equals NaN and -0 differs
// from 0); of two kinds, the same text, except that an infinity or NaN
// equals no value of another kind (the text "+Inf" is not one).
bool SameValue(const Value& a, const Value& b) {
  if (a.kind == b.kind) {
    switch (a.kind) {
      case Kind::kNull:
        return true;
      case Kind::kBool:
        return a.b == b.b;
      case Kind::kInt:
        return a.i == b.i;
      case Kind::kUInt:
        return a.u == b.u;
      case Kind::kReal:
        return ShortestFloat(a.d) == ShortestFloat(b.d);
      default:
        return a.text == b.text;
    }
  }
  if ((a.kind == Kind::kReal && !std::isfinite(a.d)) ||
      (b.kind == Kind::kReal && !std::isfinite(b.d))) {
    return false;
  }
  // A truth value against a number (PostgreSQL's boolean, MySQL's
  // tinyint(1)): true is 1, false 0.
  if (a.kind == Kind::kBool || b.kind == Kind::kBool) {
    const Value& t = a.kind == Kind::kBool ? a : b;
    const Value& n = a.kind == Kind::kBool ? b : a;
    if (n.kind == Kind::kInt) return n.i == int64_t(t.b);
    if (n.kind == Kind::kUInt) return n.u == uint64_t(t.b);
  }
  // A decimal's text against a number (MariaDB's decimal 0.50, PostgreSQL's
  // numeric read as 0.5): equal when they differ only in trailing fraction
  // zeros.
  auto number = [](const Value& v) {
    return v.kind == Kind::kInt || v.kind == Kind::kUInt || v.kind == Kind::kReal;
  };
  if ((a.kind == Kind::kText && number(b) && IsNumberText(a.text)) ||
      (b.kind == Kind::kText && number(a) && IsNumberText(b.text))) {
    return WithoutFractionZeros(ValueText(a.View())) == WithoutFractionZeros(ValueText(b.View()));
  }
  return ValueText(a.View()) == ValueText(b.View());
}

// The values of two rows in the columns of forms (sort keys may follow);
// with across (two servers of different kinds), date-times as the same
// time whatever each server's text of it.
bool RowsEqual(const Row& a, const Row& b, const std::vector<ColumnForm>& forms, bool across) {
  const size_t n = forms.size();
  if (a.size() < n || b.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (across && forms[i] == ColumnForm::kDateTime && a[i].kind == Kind::kText &&
        b[i].kind == Kind::kText) {
      if (WithoutFractionZeros(a[i].text) != WithoutFractionZeros(b[i].text)) return false;
    } else if (!SameValue(a[i], b[i])) {
      return false;
    }
  }
  return true;
}

// --- key order ------------------------------------------------------------------

// The order both servers sort in: nulls first, then numbers, texts and bytes.
int Class(const Value& v, ColumnForm form) {
  switch (v.kind) {
    case Kind::kNull:
      return 0;
    case Kind::kBool:
    case Kind::kInt:
    case Kind::kUInt:
    case Kind::kReal:
      return 1;
    case Kind::kText:
      return form == ColumnForm::kNumeric && IsNumberText(v.text) ? 1 : 2;
    default:
      return 3;
  }
}

int CompareNumbers(const Value& a, const Value& b) {
  auto is_int = [](const Value& v) { return v.kind == Kind::kInt || v.kind == Kind::kBool; };
  auto as_int = [](const Value& v) { return v.kind == Kind::kBool ? int64_t(v.b) : v.i; };
  if (is_int(a) && is_int(b)) {
    int64_t x = as_int(a), y = as_int(b);
    return x < y ? -1 : x > y;
  }
  if (a.kind == Kind::kUInt && b.kind == Kind::kUInt) return a.u < b.u ? -1 : a.u > b.u;
  if (a.kind == Kind::kUInt && is_int(b))
    return as_int(b) < 0 ? 1 : (a.u < uint64_t(as_int(b)) ? -1 : a.u > uint64_t(as_int(b)));
  if (is_int(a) && b.kind == Kind::kUInt) return -CompareNumbers(b, a);
  auto as_real = [&](const Value& v) -> long double {
    switch (v.kind) {
      case Kind::kInt:
        return (long double)v.i;
      case Kind::kBool:
        return v.b;
      case Kind::kUInt:
        return (long double)v.u;
      case Kind::kReal:
        return v.d;
      default:
        return std::strtold(v.text.c_str(), nullptr);
    }
  };
  long double x = as_real(a), y = as_real(b);
  return x < y ? -1 : x > y;
}

// Compares the key columns (at positions) of two rows.
int CompareKeys(const Row& a, const Row& b, const std::vector<size_t>& at,
                const std::vector<ColumnForm>& forms) {
  for (size_t k = 0; k < at.size(); ++k) {
    const Value& x = a[at[k]];
    const Value& y = b[at[k]];
    int cx = Class(x, forms[k]), cy = Class(y, forms[k]);
    if (cx != cy) return cx < cy ? -1 : 1;
    int c = 0;
    if (cx == 1) {
      c = CompareNumbers(x, y);
    } else if (cx >= 2) {
      int m = std::memcmp(x.text.data(), y.text.data(), std::min(x.text.size(), y.text.size()));
      c = m != 0 ? (m < 0 ? -1 : 1)
                 : (x.text.size() < y.text.size() ? -1 : x.text.size() > y.text.size());
    }
    if (c != 0) return c;
  }
  return 0;
}

// --- rows spooled to a temporary file ---------------------------------------

void Put(std::string& out, const void* p, size_t n) { out.append(static_cast<const char*>(p), n); }

void Encode(std::string& out, const Row& row) {
  uint32_t n = uint32_t(row.size());
  Put(out, &n, sizeof n);
  for (const auto& v : row) {
    out += char(v.kind);
    switch (v.kind) {
      case Kind::kNull:
        break;
      case Kind::kBool:
        out += char(v.b);
        break;
      case Kind::kInt:
      case Kind::kUInt:
      case Kind::kReal:
        Put(out, &v.i, 8);
        break;
      default: {
        uint32_t len = uint32_t(v.text.size());
        Put(out, &len, sizeof len);
        out += v.text;
      }
    }
  }
}

class RowWriter {
 public:
  void Write(const Row& row) {
    Encode(buf_, row);
    if (buf_.size() >= (256 << 10)) Flush();
    ++count_;
  }
  std::unique_ptr<driver::TextReader> Finish() {
    Flush();
    return spool_.Finish();
  }
  int64_t count() const { return count_; }

 private:
  void Flush() {
    if (buf_.empty()) return;
    spool_.Write(buf_);
    buf_.clear();
  }
  driver::DumpSpool spool_;
  std::string buf_;
  int64_t count_ = 0;
};

class RowReader {
 public:
  RowReader(std::unique_ptr<driver::TextReader> in, int64_t count)
      : in_(std::move(in)), left_(count) {}
  // The next row into row; false after the last.
  bool Next(Row& row) {
    if (left_ == 0) return false;
    --left_;
    uint32_t n = 0;
    Take(&n, sizeof n);
    row.resize(n);
    for (auto& v : row) {
      char kind = 0;
      Take(&kind, 1);
      v.kind = Kind(kind);
      switch (v.kind) {
        case Kind::kNull:
          break;
        case Kind::kBool: {
          char b = 0;
          Take(&b, 1);
          v.b = b != 0;
          break;
        }
        case Kind::kInt:
        case Kind::kUInt:
        case Kind::kReal:
          Take(&v.i, 8);
          break;
        default: {
          uint32_t len = 0;
          Take(&len, sizeof len);
          v.text.resize(len);
          Take(v.text.data(), len);
        }
      }
    }
    return true;
  }

 private:
  void Take(void* p, size_t n) {
    char* to = static_cast<char*>(p);
    while (n > 0) {
      if (pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
        if (!in_->Read(buf_, 256 << 10)) throw Error("read rows: the file ended early");
      }
      size_t step = std::min(n, buf_.size() - pos_);
      std::memcpy(to, buf_.data() + pos_, step);
      pos_ += step;
      to += step;
      n -= step;
    }
  }
  std::unique_ptr<driver::TextReader> in_;
  std::string buf_;
  size_t pos_ = 0;
  int64_t left_;
};

// --- reads -----------------------------------------------------------------------

// A read's rows in key order; a row out of order ends the read with
// kOutOfOrder (the statement is cancelled). Rows of equal keys are, with
// groups, handed over together as one group (the first row with the whole
// group); without, the later is kept.
class OrderedSink : public driver::ResultSink {
 public:
  using Group = std::vector<sync::Row>;
  // emit receives a row and, for rows of one key, their group (else null).
  OrderedSink(const std::vector<size_t>& at, const std::vector<ColumnForm>& forms,
              std::function<void(sync::Row&, const Group*)> emit, Context::CancelFunc stop,
              bool groups = false)
      : at_(at), forms_(forms), emit_(std::move(emit)), stop_(std::move(stop)), groups_(groups) {}
  void Columns(const std::vector<driver::Column>&) override {}
  void Row(std::span<const Cell> cells) override {
    ++rows_;
    if (out_of_order_) return;
    sync::Row row;
    row.reserve(cells.size());
    for (const auto& c : cells) row.push_back(Value::Of(c));
    if (held_) {
      int c = CompareKeys(row, *held_, at_, forms_);
      if (c < 0) {
        out_of_order_ = true;
        held_.reset();
        stop_();
        return;
      }
      if (c == 0 && groups_) {
        if (group_.empty()) group_.push_back(*held_);
        group_.push_back(std::move(row));
        return;
      }
      if (c > 0) Hand();
    }
    held_ = std::move(row);
  }
  // Hands over the last row held.
  void End() {
    if (held_ && !out_of_order_) Hand();
    held_.reset();
  }
  bool out_of_order() const { return out_of_order_; }
  int64_t rows() const { return rows_; }

 private:
  void Hand() {
    emit_(*held_, group_.empty() ? nullptr : &group_);
    group_.clear();
  }
  const std::vector<size_t>& at_;
  const std::vector<ColumnForm>& forms_;
  std::function<void(sync::Row&, const Group*)> emit_;
  Context::CancelFunc stop_;
  bool groups_;
  Group group_;
  std::optional<sync::Row> held_;
  bool out_of_order_ = false;
  int64_t rows_ = 0;
};

// One side of a comparison: its driver, database and how its reads are spelled.
struct Side {
  driver::Driver& d;
  const std::string& db;
  const driver::Dialect& sql;
  // The read of a table, qualified by the database or (fallback) bare.
  std::string From(const std::string& table, bool qualified) const {
    return qualified ? sql.QualifiedTable(db, table) : sql.QuoteIdent(table);
  }
};

// Runs the qualified read and, when it fails before any row arrived, the
// bare one; both with the side's database. Returns the error, or "".
std::string Read(const Context& ctx, const Side& side, const driver::LimitedStatement& qualified,
                 const driver::LimitedStatement& bare, OrderedSink& sink,
                 const Context& stream_ctx) {
  driver::ExecOptions o;
  o.database = side.db;
  std::string error;
  for (const driver::LimitedStatement* sql : {&qualified, &bare}) {
    o.row_limit = sql->row_limit;
    try {
      auto summary = side.d.Stream(stream_ctx, sql->text, o, sink);
      if (sink.out_of_order()) return kOutOfOrder;
      if (summary.error.empty()) return "";
      error = summary.error;
    } catch (const std::exception& e) {
      if (sink.out_of_order()) return kOutOfOrder;
      ctx.ThrowIfDone();
      error = e.what();
    }
    if (sink.rows() > 0) break;  // rows came before the failure: no second read
  }
  return error;
}

// A statement run whole with the side's database: the qualified form, else
// the bare one. Returns the result, or nullopt with error set.
std::optional<driver::QueryResult> Small(const Context& ctx, const Side& side,
                                         const driver::LimitedStatement& qualified,
                                         const driver::LimitedStatement& bare, std::string& error) {
  driver::ExecOptions o;
  o.database = side.db;
  for (const driver::LimitedStatement* sql : {&qualified, &bare}) {
    o.row_limit = sql->row_limit;
    try {
      auto r = side.d.Execute(ctx, sql->text, o);
      if (r.error.empty()) return r;
      error = r.error;
    } catch (const std::exception& e) {
      ctx.ThrowIfDone();
      error = e.what();
    }
  }
  return std::nullopt;
}

// The count of the first value of the first row.
int64_t CountOf(const driver::QueryResult& r) {
  if (!r.rows || r.rows->empty() || (*r.rows)[0].empty()) return 0;
  const Json& v = (*r.rows)[0][0];
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) return int64_t(v.get<uint64_t>());
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    int64_t n = 0;
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      n = n * 10 + (s[i++] - '0');
      ++digits;
    }
    return digits ? (negative ? -n : n) : 0;
  }
  return 0;
}

// A key column's collation on the target, when it takes some values with
// different bytes for one.
struct Collation {
  std::string charset, collation;
};

// What a table's reads need: its columns, key positions and forms, and
// how the two sides' keys are matched.
struct Shape {
  std::vector<std::string> columns;
  std::vector<ColumnForm> forms;      // per column
  std::vector<size_t> key_at;         // key columns' positions among columns
  std::vector<ColumnForm> key_forms;  // per key column
  // Per key column: its target collation when keys are matched under it;
  // each such key's sort key (Dialect::CollationKey) is read after the
  // columns, and rows are matched and ordered by it instead of the value.
  std::vector<std::optional<Collation>> key_collations;
  std::vector<size_t> match_at;         // per key column: the value matched
  std::vector<ColumnForm> match_forms;  // and its form
  // Between servers of different kinds, whose sort keys no one server
  // computes for both: the target's collation of a text key takes
  // different bytes for one key, so that the keys the merge (by bytes)
  // finds on one side only are looked up on the target (see KeyLookup).
  bool look_up_keys = false;
  // With look_up_keys, per key column its target collation when it folds.
  std::vector<std::optional<Collation>> lookup_collations;
};

// The source's columns in their order, leaving out those that target
// (when given) lacks: rows are compared and written in the columns both
// sides hold. Key columns are kept whatever the target holds.
// fold: the target takes names that differ in letter case alone for one.
Shape ShapeOf(const driver::TableStructure& s, const driver::TableStructure* target = nullptr,
              bool fold = false) {
  Shape out;
  if (!s.columns) return out;
  std::set<std::string> held;
  auto key = [&](const std::string& name) { return fold ? Lower(name) : name; };
  const bool filter = target && target->columns && !target->columns->empty();
  if (filter) {
    for (const auto& c : *target->columns) held.insert(key(c.name));
  }
  for (const auto& c : *s.columns) {
    if (c.primary_key) {
      out.key_at.push_back(out.columns.size());
      out.key_forms.push_back(FormOf(c.type));
    } else if (filter && !held.count(key(c.name))) {
      continue;
    }
    out.columns.push_back(c.name);
    out.forms.push_back(FormOf(c.type));
  }
  out.key_collations.resize(out.key_at.size());
  out.match_at = out.key_at;
  out.match_forms = out.key_forms;
  return out;
}

// Keys matched as the target compares them: where both sides speak one
// dialect, a text key whose target collation takes different bytes for
// one key (letter case, trailing spaces) is read on both sides with its
// sort key under that collation, and rows are matched by it. Between
// servers of different kinds keys are merged by their bytes and what that
// leaves on one side is looked up on the target.
void MatchUnderTargetCollation(const Context& ctx, Shape& shape, driver::Driver& target,
                               const std::string& database, const std::string& table,
                               const driver::Dialect& source_sql) {
  const driver::Dialect& sql = DialectOf(target);
  bool text_key = false;
  for (auto form : shape.key_forms) text_key |= form == ColumnForm::kPlain;
  if (!text_key) return;
  const std::string query = sql.ColumnCollationsSQL(database, table);
  if (query.empty()) return;
  driver::ExecOptions o;
  o.database = database;
  driver::QueryResult r;
  try {
    r = target.Execute(ctx, query, o);
  } catch (const std::exception&) {
    ctx.ThrowIfDone();
    return;  // the reads then fail on the target with the server's words
  }
  if (!r.error.empty() || !r.rows) return;
  size_t extra = shape.columns.size();
  for (size_t k = 0; k < shape.key_at.size(); ++k) {
    if (shape.key_forms[k] != ColumnForm::kPlain) continue;
    const std::string& name = shape.columns[shape.key_at[k]];
    for (const auto& row : *r.rows) {
      if (row.size() < 3 || !row[0].is_string() || !row[1].is_string() || !row[2].is_string())
        continue;
      if (!EqualFold(row[0].get<std::string>(), name)) continue;
      Collation c{row[1].get<std::string>(), row[2].get<std::string>()};
      if (sql.CollationKey("x", c.charset, c.collation).empty()) break;
      if (&sql != &source_sql) {
        shape.look_up_keys = true;
        shape.lookup_collations.resize(shape.key_at.size());
        shape.lookup_collations[k] = c;
        break;
      }
      shape.key_collations[k] = c;
      shape.match_at[k] = extra++;
      shape.match_forms[k] = ColumnForm::kBinary;
      break;
    }
  }
}

// The target's structure of a table, or nullopt when it cannot be read
// (the reads then fail on the target with the server's own words).
std::optional<driver::TableStructure> TargetStructure(const Context& ctx, driver::Driver& d,
                                                      const std::string& db,
                                                      const std::string& table) {
  try {
    return d.TableStructure(ctx, db, table);
  } catch (const std::exception&) {
    ctx.ThrowIfDone();
    return std::nullopt;
  }
}

// A column as a read selects it on a side.
std::string Select(const std::string& column, ColumnForm form, const driver::Dialect& sql) {
  const std::string q = sql.QuoteIdent(column);
  switch (form) {
    case ColumnForm::kDateTime:
      return sql.TextOfColumn(q);
    case ColumnForm::kBinary: {
      std::string hex = sql.HexOfColumn(q);
      return hex.empty() ? q : hex;
    }
    default:
      return q;
  }
}

std::string OrderOf(const std::string& column, ColumnForm form, const driver::Dialect& sql) {
  const std::string q = sql.QuoteIdent(column);
  return form == ColumnForm::kNumeric ? q : sql.ByteOrder(q);
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// The read of a table's whole rows in key order: every column as Select
// writes it, the WHERE condition when not empty, at most cap rows when
// cap > 0 (the side's dialect limits them).
driver::LimitedStatement RowsQuery(const Shape& shape, const Side& side, const std::string& table,
                                   bool qualified, const std::string& where, int64_t cap) {
  std::vector<std::string> select, order;
  for (size_t i = 0; i < shape.columns.size(); ++i) {
    select.push_back(Select(shape.columns[i], shape.forms[i], side.sql));
  }
  std::vector<std::string> ties;  // rows of one key under a collation, by their bytes
  for (size_t k = 0; k < shape.key_at.size(); ++k) {
    const std::string& name = shape.columns[shape.key_at[k]];
    if (const auto& c = shape.key_collations[k]) {
      std::string key = side.sql.CollationKey(side.sql.QuoteIdent(name), c->charset, c->collation);
      select.push_back(key);
      order.push_back(key);
      ties.push_back(side.sql.ByteOrder(side.sql.QuoteIdent(name)));
    } else {
      order.push_back(OrderOf(name, shape.key_forms[k], side.sql));
    }
  }
  order.insert(order.end(), ties.begin(), ties.end());
  std::string sql = "SELECT " + Join(select) + " FROM " + side.From(table, qualified);
  if (!where.empty()) sql += " WHERE " + where;
  sql += " ORDER BY " + Join(order);
  return side.sql.ApplyRowLimit(sql, cap);
}

// The key condition of a row ("`k` = v AND …") for a target of type.
std::string KeyCondition(const Shape& shape, const Row& row, const driver::Dialect& sql) {
  std::string out;
  for (size_t k = 0; k < shape.key_at.size(); ++k) {
    const Value& v = row[shape.key_at[k]];
    if (!out.empty()) out += " AND ";
    const std::string& name = shape.columns[shape.key_at[k]];
    if (v.kind == Kind::kNull) {
      out += sql.QuoteIdent(name) + " IS NULL";
    } else {
      out += sql.QuoteIdent(name) + " = " + KeyLiteral(v.View(), sql, shape.key_forms[k]);
    }
  }
  return out;
}

// Whether a row of the key exists on the side (read whole, without WHERE).
bool Exists(const Context& ctx, const Side& side, const std::string& table,
            const std::string& condition, const char* what) {
  std::string error;
  auto read = [&](bool qualified) {
    return side.sql.ApplyRowLimit(
        "SELECT 1 FROM " + side.From(table, qualified) + " WHERE " + condition, 1);
  };
  auto r = Small(ctx, side, read(true), read(false), error);
  if (!r) throw Error(std::string("Failed to look up ") + what + " row: " + error);
  return r->rows && !r->rows->empty();
}

// The merge of two ordered reads of one table. The target's window goes to
// a temporary file; the source's rows are then matched against it as they
// arrive.
class Merge {
 public:
  struct Handlers {
    std::function<void(const Row&)> source_only;
    std::function<void(const Row&)> target_only;
    std::function<void(const Row&, const Row&)> both;
    // Source rows the target takes for one key, and the target's row of
    // that key (null when it has none).
    std::function<void(const OrderedSink::Group&, const Row*)> conflict;
  };

  // The target's own comparison of keys (see Shape::look_up_keys).
  class TargetKeys {
   public:
    virtual ~TargetKeys() = default;
    // The target's row of a source row's key, or nullopt when it has none.
    virtual std::optional<Row> Find(const Row& source) = 0;
    // Per row, a text that is equal for two rows exactly when the target
    // takes their keys for one.
    virtual std::vector<std::string> SortKeys(const std::vector<Row>& rows) = 0;
  };

  explicit Merge(const Context& ctx, const Shape& shape)
      : ctx_(ctx), shape_(shape), at_(shape.match_at), forms_(shape.match_forms) {}

  // Empty, or the failure as "which: cause". With keys (see
  // Shape::look_up_keys) the rows found on one side only are settled by
  // Settle once both reads are done.
  using Query = driver::LimitedStatement;
  std::string Run(const Side& source, const Query& source_q, const Query& source_b,
                  const Side& target, const Query& target_q, const Query& target_b,
                  const Handlers& handlers, const std::string& source_what,
                  const std::string& target_what, TargetKeys* keys = nullptr) {
    std::vector<Row> source_only, target_only;
    Handlers h = handlers;
    if (keys) {
      h.source_only = [&](const Row& r) { source_only.push_back(r); };
      h.target_only = [&](const Row& r) { target_only.push_back(r); };
    }
    std::string error =
        Both(source, source_q, source_b, target, target_q, target_b, h, source_what, target_what);
    if (error.empty() && keys) Settle(source_only, target_only, *keys, handlers);
    return error;
  }

 private:
  std::string Both(const Side& source, const Query& source_q, const Query& source_b,
                   const Side& target, const Query& target_q, const Query& target_b,
                   const Handlers& h, const std::string& source_what,
                   const std::string& target_what) {
    RowWriter writer;
    {
      auto [c, stop] = ctx_.WithCancel();
      OrderedSink sink(
          at_, forms_, [&](Row& row, const OrderedSink::Group*) { writer.Write(row); }, stop);
      std::string error = sync::Read(ctx_, target, target_q, target_b, sink, c);
      stop();
      if (error == kOutOfOrder) return error;
      if (!error.empty()) return target_what + error;
      sink.End();
    }
    RowReader reader(writer.Finish(), writer.count());
    Row head;
    bool have = reader.Next(head);
    auto [c, stop] = ctx_.WithCancel();
    OrderedSink sink(
        at_, forms_,
        [&](Row& row, const OrderedSink::Group* group) {
          while (have) {
            int cmp = CompareKeys(head, row, at_, forms_);
            if (cmp > 0) break;
            if (cmp == 0) {
              if (group) {
                h.conflict(*group, &head);
              } else {
                h.both(row, head);
              }
              have = reader.Next(head);
              return;
            }
            h.target_only(head);
            have = reader.Next(head);
          }
          if (group) {
            h.conflict(*group, nullptr);
          } else {
            h.source_only(row);
          }
        },
        stop, true);
    std::string error = sync::Read(ctx_, source, source_q, source_b, sink, c);
    stop();
    if (error == kOutOfOrder) return error;
    if (!error.empty()) return source_what + error;
    sink.End();
    while (have) {
      h.target_only(head);
      have = reader.Next(head);
    }
    return "";
  }

  // The key values of a row as one text, for matching by bytes.
  std::string KeyBytes(const Row& row) const {
    Row key;
    for (size_t at : shape_.key_at) key.push_back(row[at]);
    std::string out;
    Encode(out, key);
    return out;
  }

  // Each source-only row's key looked up on the target: not found, a row
  // to insert, unless another such row's key is one with it on the target
  // (a conflict); found with the same bytes (outside a window), a row the
  // target has; found as a target-only row, that row made this one (an
  // update that also rewrites the key), unless several source keys find it:
  // then they are a conflict, and the target's row stays. A source key
  // that finds the row of another source key (matched by bytes) conflicts
  // with that one. Target-only rows no source key found are the target's
  // extra rows.
  void Settle(const std::vector<Row>& source_only, const std::vector<Row>& target_only,
              TargetKeys& keys, const Handlers& h) {
    std::map<std::string, size_t> held;
    for (size_t i = 0; i < target_only.size(); ++i) held[KeyBytes(target_only[i])] = i;
    std::vector<OrderedSink::Group> finders(target_only.size());
    std::map<std::string, OrderedSink::Group> matched;
    std::vector<std::string> matched_order;
    std::vector<Row> fresh;
    for (const Row& s : source_only) {
      std::optional<Row> t = keys.Find(s);
      if (!t) {
        fresh.push_back(s);
        continue;
      }
      std::string key = KeyBytes(*t);
      if (key == KeyBytes(s)) continue;
      if (auto it = held.find(key); it != held.end()) {
        finders[it->second].push_back(s);
        continue;
      }
      auto& group = matched[key];
      if (group.empty()) {
        group.push_back(*t);
        matched_order.push_back(key);
      }
      group.push_back(s);
    }
    // New keys the target takes for one another.
    std::vector<std::string> sort_keys;
    if (fresh.size() > 1) sort_keys = keys.SortKeys(fresh);
    std::map<std::string, OrderedSink::Group> alike;
    for (size_t i = 0; i < sort_keys.size(); ++i) alike[sort_keys[i]].push_back(fresh[i]);
    for (size_t i = 0; i < fresh.size(); ++i) {
      if (sort_keys.empty() || alike[sort_keys[i]].size() == 1) h.source_only(fresh[i]);
    }
    for (size_t i = 0; i < target_only.size(); ++i) {
      if (finders[i].empty()) {
        h.target_only(target_only[i]);
      } else if (finders[i].size() == 1) {
        h.both(finders[i][0], target_only[i]);
      } else {
        h.conflict(finders[i], &target_only[i]);
      }
    }
    for (const auto& key : matched_order) h.conflict(matched[key], nullptr);
    for (const auto& key : sort_keys) {
      auto it = alike.find(key);
      if (it == alike.end()) continue;
      if (it->second.size() > 1) h.conflict(it->second, nullptr);
      alike.erase(it);
    }
  }

  const Context& ctx_;
  const Shape& shape_;
  const std::vector<size_t>& at_;
  const std::vector<ColumnForm>& forms_;
};

// The target's comparison of keys for Shape::look_up_keys: a key looked up
// under the target's WHERE (and so its collation), its row read as the
// merge reads it; sort keys computed by the target's CollationKey of the
// key's literal, a batch of rows per SELECT.
class TargetKeysOf final : public Merge::TargetKeys {
 public:
  TargetKeysOf(const Context& ctx, const Shape& shape, const Side& target, std::string table)
      : ctx_(ctx), shape_(shape), target_(target), table_(std::move(table)) {}

  std::optional<Row> Find(const Row& r) override {
    const std::string where = KeyCondition(shape_, r, target_.sql);
    std::optional<Row> found;
    auto [c, stop] = ctx_.WithCancel();
    OrderedSink sink(
        shape_.key_at, shape_.key_forms,
        [&](Row& row, const OrderedSink::Group*) {
          if (!found) found = std::move(row);
        },
        stop);
    std::string error =
        sync::Read(ctx_, target_, RowsQuery(shape_, target_, table_, true, where, 2),
                   RowsQuery(shape_, target_, table_, false, where, 2), sink, c);
    stop();
    if (!error.empty()) throw Error("Failed to look up target row: " + error);
    sink.End();
    return found;
  }

  std::vector<std::string> SortKeys(const std::vector<Row>& rows) override {
    const size_t width = shape_.key_at.size();
    std::vector<std::string> out;
    constexpr size_t kBatch = 100;
    for (size_t from = 0; from < rows.size(); from += kBatch) {
      const size_t to = std::min(rows.size(), from + kBatch);
      std::vector<std::string> select;
      for (size_t i = from; i < to; ++i) {
        for (size_t k = 0; k < width; ++k) {
          std::string literal =
              KeyLiteral(rows[i][shape_.key_at[k]].View(), target_.sql, shape_.key_forms[k]);
          const auto& c = shape_.lookup_collations[k];
          select.push_back(c ? target_.sql.CollationKey(literal, c->charset, c->collation)
                             : literal);
        }
      }
      driver::ExecOptions o;
      o.database = target_.db;
      auto r = target_.d.Execute(ctx_, "SELECT " + Join(select), o);
      if (!r.error.empty() || !r.rows || r.rows->size() != 1 ||
          (*r.rows)[0].size() != select.size()) {
        throw Error("Failed to compare keys on the target: " +
                    (r.error.empty() ? std::string("no row") : r.error));
      }
      const auto& values = (*r.rows)[0];
      for (size_t i = 0; i < to - from; ++i) {
        Json key = Json::array();
        for (size_t k = 0; k < width; ++k) key.push_back(values[i * width + k]);
        out.push_back(DumpJson(key));
      }
    }
    return out;
  }

 private:
  const Context& ctx_;
  const Shape& shape_;
  const Side& target_;
  std::string table_;
};

}  // namespace

ColumnForm FormOf(const std::string& column_type) {
  std::string word;
  for (char c : column_type) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') break;
    word += char(std::toupper(static_cast<unsigned char>(c)));
  }
  static const std::vector<std::string> numeric = {
      "TINYINT", "SMALLINT", "MEDIUMINT", "INT",   "INTEGER", "BIGINT",
      "DECIMAL", "NUMERIC",  "DEC",       "FIXED", "FLOAT",   "DOUBLE",
      "REAL",    "INT2",     "INT4",      "INT8",  "SERIAL",  "BIGSERIAL"};
  static const std::vector<std::string> datetime = {"DATE", "DATETIME", "TIMESTAMP", "TIME"};
  static const std::vector<std::string> binary = {"BINARY",     "VARBINARY", "TINYBLOB", "BLOB",
                                                  "MEDIUMBLOB", "LONGBLOB",  "BIT"};
  auto in = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), word) != list.end();
  };
  if (in(binary)) return ColumnForm::kBinary;
  if (in(datetime)) return ColumnForm::kDateTime;
  if (in(numeric)) return ColumnForm::kNumeric;
  return ColumnForm::kPlain;
}

std::string ValueText(const Cell& cell) {
  switch (cell.kind()) {
    case Kind::kNull:
      return "<nil>";
    case Kind::kBool:
      return cell.boolean() ? "true" : "false";
    case Kind::kInt:
      return std::to_string(cell.integer());
    case Kind::kUInt:
      return std::to_string(cell.unsigned_integer());
    case Kind::kReal:
      return ShortestFloat(cell.real());
    case Kind::kText:
      return std::string(cell.text());
    case Kind::kBytes: {
      std::string out = "[";
      for (unsigned char c : cell.text()) {
        if (out.size() > 1) out += ' ';
        out += std::to_string(int(c));
      }
      return out + "]";
    }
    case Kind::kTree:
      return DumpJson(cell.tree());
  }
  return "";
}

std::string FormatValue(const Cell& cell, const driver::Dialect& sql, ColumnForm form) {
  switch (cell.kind()) {
    case Kind::kNull:
      return "NULL";
    case Kind::kBool:
      return cell.boolean() ? "1" : "0";
    case Kind::kInt:
    case Kind::kUInt:
      return ValueText(cell);
    case Kind::kReal:
      if (!std::isfinite(cell.real())) return sql.NonFiniteLiteral(cell.real());
      return ValueText(cell);
    case Kind::kBytes:
      return sql.BytesLiteral(cell.text());
    case Kind::kText:
      if (form == ColumnForm::kBinary && IsHex(cell.text())) return HexLiteral(cell.text(), sql);
      return sql.TextValueLiteral(cell.text());
    case Kind::kTree:
      return sql.Literal(ValueText(cell));
  }
  return "NULL";
}

std::string KeyLiteral(const Cell& cell, const driver::Dialect& sql, ColumnForm form) {
  if (form == ColumnForm::kNumeric) {
    switch (cell.kind()) {
      case Kind::kInt:
      case Kind::kUInt:
      case Kind::kBool:
        return FormatValue(cell, sql);
      case Kind::kReal:
        if (std::isfinite(cell.real())) return ValueText(cell);
        break;
      case Kind::kText:
        if (IsNumberText(cell.text())) return std::string(cell.text());
        break;
      default:
        break;
    }
  }
  if (form == ColumnForm::kBinary) {
    if (cell.kind() == Kind::kText && IsHex(cell.text())) return HexLiteral(cell.text(), sql);
    if (cell.kind() == Kind::kBytes) return sql.BytesLiteral(cell.text());
  }
  if (cell.kind() == Kind::kText) return sql.TextValueLiteral(cell.text());
  return sql.Literal(ValueText(cell));
}

DataComparer::DataComparer(driver::Driver& source, driver::Driver& target,
                           std::string source_database, std::string target_database,
                           DataSyncOptions options)
    : source_(source),
      target_(target),
      source_database_(std::move(source_database)),
      target_database_(std::move(target_database)),
      options_(std::move(options)) {}

std::vector<TableDataSummary> DataComparer::CompareSummary(const Context& ctx) {
  std::vector<driver::Table> tables;
  try {
    tables = source_.Tables(ctx, source_database_);
  } catch (const std::exception& e) {
    throw Error(std::string("failed to get source tables: ") + e.what());
  }
  std::vector<TableDataSummary> out;
  for (const auto& t : tables) {
    if (!ShouldIncludeTable(t.name, options_.include_tables, options_.exclude_tables)) continue;
    out.push_back(CompareTable(ctx, t.name));
  }
  return out;
}

TableDataSummary DataComparer::CompareTable(const Context& ctx, const std::string& table) {
  TableDataSummary s;
  s.table_name = table;
  driver::TableStructure structure;
  try {
    structure = source_.TableStructure(ctx, source_database_, table);
  } catch (const std::exception& e) {
    ctx.ThrowIfDone();
    s.compare_error = std::string("Failed to get table structure: ") + e.what();
    return s;
  }
  auto target_structure = TargetStructure(ctx, target_, target_database_, table);
  Shape shape = ShapeOf(structure, target_structure ? &*target_structure : nullptr,
                        DialectOf(target_).ColumnNamesFoldCase());
  s.has_pk = !shape.key_at.empty();
  if (!s.has_pk && options_.compare_by_primary_key) {
    s.compare_error = "Table has no primary key - cannot compare by PK";
    return s;
  }
  Side source{source_, source_database_, DialectOf(source_)};
  Side target{target_, target_database_, DialectOf(target_)};
  MatchUnderTargetCollation(ctx, shape, target_, target_database_, table, source.sql);
  for (auto [side, count, what] : {std::tuple{&source, &s.source_rows, "source"},
                                   std::tuple{&target, &s.target_rows, "target"}}) {
    std::string error;
    auto r = Small(ctx, *side, {"SELECT COUNT(*) FROM " + side->From(table, true)},
                   {"SELECT COUNT(*) FROM " + side->From(table, false)}, error);
    if (!r) {
      s.compare_error = std::string("Failed to count ") + what + " rows: " + error;
      return s;
    }
    *count = CountOf(*r);
  }
  if (!s.has_pk) {
    if (s.target_rows < s.source_rows) s.to_insert = s.source_rows - s.target_rows;
    if (s.source_rows < s.target_rows) s.to_delete = s.target_rows - s.source_rows;
    return s;
  }

  // Whole rows in key order on both sides: a key on both sides whose rows
  // differ is a row to update.
  auto read = [&](const Side& side, bool qualified) {
    return RowsQuery(shape, side, table, qualified, "", options_.max_rows);
  };
  const bool windowed = options_.max_rows > 0;
  std::vector<Row> insert_check, delete_check;
  Merge merge(ctx, shape);
  std::optional<TargetKeysOf> keys;
  if (shape.look_up_keys) keys.emplace(ctx, shape, target, table);
  Merge::Handlers h;
  h.source_only = [&](const Row& r) {
    if (windowed) {
      insert_check.push_back(r);
    } else {
      ++s.to_insert;
    }
  };
  h.target_only = [&](const Row& r) {
    if (windowed) {
      delete_check.push_back(r);
    } else {
      ++s.to_delete;
    }
  };
  h.both = [&](const Row& a, const Row& b) {
    if (!RowsEqual(a, b, shape.forms, &source.sql != &target.sql)) ++s.to_update;
  };
  h.conflict = [&](const OrderedSink::Group&, const Row*) { ++s.conflicts; };
  std::string error;
  try {
    error = merge.Run(source, read(source, true), read(source, false), target, read(target, true),
                      read(target, false), h, "Failed to get source PKs: ",
                      "Failed to get target PKs: ", keys ? &*keys : nullptr);
    if (error.empty()) {
      // A key one window lacks may lie outside the other's.
      for (const auto& r : insert_check) {
        if (!Exists(ctx, target, table, KeyCondition(shape, r, target.sql), "target")) {
          ++s.to_insert;
        }
      }
      for (const auto& r : delete_check) {
        if (!Exists(ctx, source, table, KeyCondition(shape, r, source.sql), "source")) {
          ++s.to_delete;
        }
      }
    }
  } catch (const std::exception& e) {
    ctx.ThrowIfDone();
    error = e.what();
  }
  if (!error.empty()) {
    s.to_insert = s.to_update = s.to_delete = s.conflicts = 0;
    s.compare_error = error;
  }
  return s;
}

std::unique_ptr<driver::TextReader> DataComparer::GenerateDataSyncScript(const Context& ctx,
                                                                         const std::string& table) {
  driver::TableStructure structure = source_.TableStructure(ctx, source_database_, table);
  auto target_structure = TargetStructure(ctx, target_, target_database_, table);
  Shape shape = ShapeOf(structure, target_structure ? &*target_structure : nullptr,
                        DialectOf(target_).ColumnNamesFoldCase());
  if (shape.key_at.empty()) throw Error("table " + table + " has no primary key");
  Side source{source_, source_database_, DialectOf(source_)};
  Side target{target_, target_database_, DialectOf(target_)};
  MatchUnderTargetCollation(ctx, shape, target_, target_database_, table, source.sql);
  const driver::Dialect& type = target.sql;
  const size_t width = shape.columns.size();

  auto read = [&](const Side& side, bool qualified, bool where) {
    return RowsQuery(shape, side, table, qualified, where ? options_.where_clause : "",
                     options_.max_rows);
  };
  // The INSERTs as a dump writes them, batch_size rows a statement (one
  // when it is 1 or less); a server without rows lists in VALUES takes
  // several as INSERT ALL … SELECT 1 FROM DUAL.
  driver::DumpSpool inserts, updates, deletes;
  driver::InsertForm form;
  form.dialect = &type;
  form.table = type.QuoteIdent(table);
  form.rows_per_statement = options_.batch_size > 1 ? size_t(options_.batch_size) : 1;
  if (!type.MultiRowInsert()) {
    form.several_head = "INSERT ALL";
    form.several_tail = "SELECT 1 FROM DUAL";
  }
  driver::InsertWriter writer(
      inserts, form, [&](size_t i, const driver::Column&, const Cell& cell, std::string& out) {
        out += FormatValue(cell, type, shape.forms[i]);
        return true;
      });
  writer.ColumnNames(shape.columns);
  std::vector<Cell> cells;
  auto insert = [&](const Row& r) {
    cells.clear();
    for (size_t i = 0; i < width; ++i) cells.push_back(r[i].View());
    writer.Row(cells);
  };
  // The target's row t made the source's row r: its values, and its key
  // where the target's collation matched a key of other bytes.
  auto update = [&](const Row& r, const Row& t) {
    std::string set;
    for (size_t i = 0; i < width; ++i) {
      if (std::find(shape.key_at.begin(), shape.key_at.end(), i) != shape.key_at.end() &&
          SameValue(r[i], t[i])) {
        continue;
      }
      if (!set.empty()) set += ", ";
      set += type.QuoteIdent(shape.columns[i]) + " = " +
             FormatValue(r[i].View(), type, shape.forms[i]);
    }
    return "UPDATE " + type.QuoteIdent(table) + " SET " + set + " WHERE " +
           KeyCondition(shape, t, type) + ";\n";
  };
  auto erase = [&](const Row& r) {
    return "DELETE FROM " + type.QuoteIdent(table) + " WHERE " + KeyCondition(shape, r, type) +
           ";\n";
  };

  const bool windowed = options_.max_rows > 0 || !options_.where_clause.empty();
  std::string conflicts;
  std::vector<std::pair<std::string, Row>> insert_check;          // condition, row
  std::vector<std::pair<std::string, std::string>> delete_check;  // condition, statement
  Merge::Handlers h;
  h.source_only = [&](const Row& r) {
    if (!options_.insert_missing) return;
    if (windowed) {
      insert_check.emplace_back(KeyCondition(shape, r, type), r);
    } else {
      insert(r);
    }
  };
  h.target_only = [&](const Row& r) {
    if (!options_.delete_extra) return;
    if (windowed) {
      delete_check.emplace_back(KeyCondition(shape, r, source.sql), erase(r));
    } else {
      deletes << erase(r);
    }
  };
  h.both = [&](const Row& s, const Row& t) {
    if (options_.update_different && !RowsEqual(s, t, shape.forms, &source.sql != &type)) {
      updates << update(s, t);
    }
  };
  // Named in a comment line each (the key literals keep to one line), and
  // left alone: no INSERT that would fail, no DELETE of the target's row.
  h.conflict = [&](const OrderedSink::Group& group, const Row*) {
    conflicts += "-- Not synced: the target takes these source keys for one:";
    for (size_t i = 0; i < group.size(); ++i) {
      conflicts += (i ? "; " : " ") + KeyCondition(shape, group[i], type);
    }
    conflicts += "\n";
  };
  Merge merge(ctx, shape);
  std::optional<TargetKeysOf> keys;
  if (shape.look_up_keys) keys.emplace(ctx, shape, target, table);
  std::string error = merge.Run(source, read(source, true, true), read(source, false, true), target,
                                read(target, true, true), read(target, false, true), h, "", "",
                                keys ? &*keys : nullptr);
  if (!error.empty()) throw Error(error);
  for (const auto& [condition, row] : insert_check) {
    if (!Exists(ctx, target, table, condition, "target")) insert(row);
  }
  writer.Finish();
  for (const auto& [condition, statement] : delete_check) {
    if (!Exists(ctx, source, table, condition, "source")) deletes << statement;
  }

  driver::DumpSpool out;
  // The frame in the target's words (none before Oracle's first change);
  // the runner leaves it out and runs each statement on its own.
  const std::string begin = type.BeginSQL();
  if (options_.use_transaction && !begin.empty()) out << begin << ";\n\n";
  if (auto use = type.UseDatabaseSQL(target_database_); !use.empty()) out << use << ";\n\n";
  if (!conflicts.empty()) out << conflicts << "\n";
  for (driver::DumpSpool* part : {&inserts, &updates, &deletes}) {
    auto reader = part->Finish();
    std::string chunk;
    while (reader->Read(chunk, 256 << 10)) {
      out << chunk;
      chunk.clear();
    }
  }
  if (options_.use_transaction) out << "\nCOMMIT;\n";
  return out.Finish();
}

}  // namespace ostrel::sync
