#include "app/json_stream.h"

namespace ostrel::app {
namespace {
constexpr size_t kHoldBack = 64 << 10;
}  // namespace

void JsonStream::Before() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!open_.empty()) {
    if (open_.back().items) buffer_ += ',';
    open_.back().items = true;
  }
}

void JsonStream::BeginObject() {
  Before();
  buffer_ += '{';
  open_.push_back({true});
}

void JsonStream::EndObject() {
  buffer_ += '}';
  open_.pop_back();
  Flush(false);
}

void JsonStream::BeginArray() {
  Before();
  buffer_ += '[';
  open_.push_back({false});
}

void JsonStream::EndArray() {
  buffer_ += ']';
  open_.pop_back();
  Flush(false);
}

void JsonStream::Key(std::string_view key) {
  Before();
  AppendJsonString(buffer_, key);
  buffer_ += ':';
  after_key_ = true;
}

void JsonStream::String(std::string_view text) {
  Before();
  AppendJsonString(buffer_, text);
}

void JsonStream::Int(int64_t value) {
  Before();
  AppendJsonInt(buffer_, value);
}

void JsonStream::Null() {
  Before();
  buffer_ += "null";
}

void JsonStream::Value(const Json& value) {
  Before();
  buffer_ += DumpJson(value);
  Flush(false);
}

void JsonStream::Flush(bool all) {
  if (buffer_.empty() || (!all && buffer_.size() < kHoldBack)) return;
  committed_ = true;
  out_.Write(buffer_);
  buffer_.clear();
}

void JsonStream::Finish() { Flush(true); }

void JsonStream::Fail(const std::string& message) {
  while (open_.size() > 1 || (open_.size() == 1 && !open_.back().object)) {
    if (after_key_) Null();
    open_.back().object ? EndObject() : EndArray();
  }
  if (!open_.empty()) {
    if (after_key_) Null();
    Key("error");
    String(message);
    EndObject();
  }
  Flush(true);
}

}  // namespace ostrel::app
