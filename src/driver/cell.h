// Cell — one value of a result row, as a driver hands it to a ResultSink.
//
// A cell is a small view: text and trees refer to memory the driver owns
// (the client library's row buffer, a scratch string, a parsed JSON
// document) and stay valid only during the ResultSink::Row call that
// receives them. A sink that keeps a value copies it (ToJson).
//
// This file is the one place where the kinds of cell values and their two
// encodings are decided: the Json value of a collected QueryResult (ToJson)
// and the JSON text the page receives (AppendJson). A new kind of value is a
// new Kind here with its two encodings beside the others.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace ostrel::driver {

class Cell {
 public:
  enum class Kind : uint8_t {
    kNull,
    kBool,
    kInt,    // a signed 64-bit integer
    kUInt,   // an unsigned 64-bit integer (MySQL BIGINT UNSIGNED)
    kReal,   // a double
    kText,   // text, as the server sent it or as the driver formatted it
    kBytes,  // a binary value (blob, bytea, binary, BIT, geometry) as its bytes
    kTree,   // any JSON value (arrays, JSON documents), written as Json writes it
  };

  Cell() = default;  // null
  static Cell Bool(bool v) {
    Cell c(Kind::kBool);
    c.b_ = v;
    return c;
  }
  static Cell Int(int64_t v) {
    Cell c(Kind::kInt);
    c.i_ = v;
    return c;
  }
  static Cell UInt(uint64_t v) {
    Cell c(Kind::kUInt);
    c.u_ = v;
    return c;
  }
  static Cell Real(double v) {
    Cell c(Kind::kReal);
    c.d_ = v;
    return c;
  }
  static Cell Text(std::string_view v) {
    Cell c(Kind::kText);
    c.text_ = v;
    return c;
  }
  static Cell Bytes(std::string_view v) {
    Cell c(Kind::kBytes);
    c.text_ = v;
    return c;
  }
  static Cell Tree(const Json& v) {
    Cell c(Kind::kTree);
    c.tree_ = &v;
    return c;
  }
  // A Json value as a cell: null, booleans, numbers and strings by their
  // kind, arrays and objects as a tree (referring to value).
  static Cell Of(const Json& value);

  Kind kind() const { return kind_; }
  bool boolean() const { return b_; }
  int64_t integer() const { return i_; }
  uint64_t unsigned_integer() const { return u_; }
  double real() const { return d_; }
  std::string_view text() const { return text_; }  // also the bytes of kBytes
  const Json& tree() const { return *tree_; }

 private:
  explicit Cell(Kind kind) : kind_(kind) {}

  Kind kind_ = Kind::kNull;
  union {
    bool b_;
    int64_t i_ = 0;
    uint64_t u_;
    double d_;
    const Json* tree_;
  };
  std::string_view text_;
};

// A number from the server's decimal text ("42", "-1.50", "1e+20"): an
// integer when it is one that fits 64 bits, a real when the shortest text of
// the double reads as the same decimal (trailing zeros aside: "12.50" is
// 12.5), otherwise the text itself, so that no digit is lost
// ("12345678901234.123456", "NaN", 30-digit integers). Refers to text.
Cell DecimalCell(std::string_view text);

// The text form of a binary value: the bytes themselves when they are UTF-8
// text that does not begin with "\x", otherwise "\x" and two lower-case hex
// digits a byte (PostgreSQL's bytea form), so that no byte is lost on its way
// to the page and the two forms never mix up.
bool BytesAsText(std::string_view bytes);
std::string BytesForm(std::string_view bytes);
// The bytes of a value in the hex form ("\x" and an even count of hex
// digits, either case), written into out; false for any other text.
bool BytesFromHexForm(std::string_view text, std::string& out);

// The cell as the Json value a collected QueryResult holds (a copy); bytes
// in BytesForm; an infinite or not-a-number real as the text "Infinity",
// "-Infinity" or "NaN", which JSON has no number for.
Json ToJson(const Cell& cell);

// Appends the cell's JSON text as the page receives it, byte for byte what
// DumpJson(SafeCell(ToJson(cell))) writes: integers beyond ±(2^53−1) as
// decimal text, so that the page shows and edits them exactly; text with
// each invalid UTF-8 sequence as U+FFFD; bytes in BytesForm; reals in Json's
// shortest form, infinities and NaN as the texts ToJson gives them (never
// null, which would read as SQL NULL).
void AppendJson(std::string& out, const Cell& cell);

}  // namespace ostrel::driver
