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

void JsonStream::StringFrom(TextReader& text) {
  Before();
  buffer_ += '"';
  std::string piece, escaped;
  while (text.Read(piece, 64 << 10)) {
    // Hold back a UTF-8 sequence the read cut short, for the next piece.
    size_t end = piece.size(), lead = end;
    while (lead > 0 && end - lead < 4 &&
           (static_cast<unsigned char>(piece[lead - 1]) & 0xC0) == 0x80)
      --lead;
    size_t keep = end;
    if (lead > 0) {
      unsigned char c = static_cast<unsigned char>(piece[lead - 1]);
      size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (need > 1 && end - (lead - 1) < need) keep = lead - 1;
    }
    escaped.clear();
    AppendJsonString(escaped, std::string_view(piece).substr(0, keep));
    buffer_.append(escaped, 1, escaped.size() - 2);
    piece.erase(0, keep);
    Flush(false);
  }
  if (!piece.empty()) {
    escaped.clear();
    AppendJsonString(escaped, piece);
    buffer_.append(escaped, 1, escaped.size() - 2);
  }
  buffer_ += '"';
  Flush(false);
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
