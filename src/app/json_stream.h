// JsonStream — an operation's answer written as JSON text in pieces, for an
// operation whose answer is too large to build whole (the statements of an
// SQL file). The text is the same as DumpJson of the equivalent value. It is
// held back until 64 KiB have gathered, so that a failure before then is
// still a plain rejection of the call; once text has gone out (committed),
// Fail ends it as a well-formed answer carrying the failure. One writer for
// one answer, on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/output.h"
#include "driver/driver.h"

namespace ostrel::app {

using driver::TextReader;

class JsonStream {
 public:
  explicit JsonStream(Output& out) : out_(out) {}
  JsonStream(const JsonStream&) = delete;
  JsonStream& operator=(const JsonStream&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next value inside an object.
  void Key(std::string_view key);
  void String(std::string_view text);
  // One string read from text to its end, written as it is read (a UTF-8
  // character split between two reads is kept whole).
  void StringFrom(TextReader& text);
  void Int(int64_t value);
  void Null();
  // A whole value (a record's to_json, for instance).
  void Value(const Json& value);

  // Whether any text has gone to the output.
  bool committed() const { return committed_; }
  // Writes what is held back; the answer must be complete.
  void Finish();
  // After a failure once committed: closes what is open, the outermost
  // object getting the key "error" with message, and writes the rest.
  void Fail(const std::string& message);

 private:
  struct Level {
    bool object;
    bool items = false;
  };
  void Before();
  void Flush(bool all);

  Output& out_;
  std::string buffer_;
  std::vector<Level> open_;
  bool after_key_ = false;
  bool committed_ = false;
};

}  // namespace ostrel::app
