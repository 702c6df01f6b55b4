// Documents of the MongoDB driver as text and back (values.cpp): the owned
// BSON document, Extended JSON read into documents, the checks every reply
// passes before anything reads it, the renderings the page, the shell text
// and the export get, and the server's replies read as records.
#pragma once

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "driver/records.h"

namespace ostrel::driver::mongodb {

// A BSON document owned by this object.
class Doc {
 public:
  Doc() { bson_init(&b_); }
  ~Doc() { bson_destroy(&b_); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  bson_t* get() { return &b_; }
  const bson_t* get() const { return &b_; }

 private:
  bson_t b_;
};

// The first JSON value of text (the rest ignored) read as relaxed Extended
// JSON into out as its single field "v"; the bytes it took (leading blanks
// included) in *used when given. Throws Error(prefix + cause).
void ReadValue(std::string_view text, Doc& out, const std::string& prefix, size_t* used = nullptr);
// A document argument: empty text is {}; else the first value, which must be
// a document. Error("invalid JSON: …").
void ReadDocument(std::string_view text, Doc& out);
// A JSON value from the page as relaxed Extended JSON, appended to out under
// key.
void AppendJsonValue(bson_t* out, const std::string& key, const Json& value);

// How deep a document may nest: the top level is level 1, and each embedded
// document or array one more. A server stores at most 100 levels; what is
// deeper comes from a peer that is not one, and every reader and writer of
// this driver refuses it with kTooDeep rather than recurse into it.
inline constexpr int kMaxNesting = 200;
inline constexpr const char* kTooDeep = "document nested too deep: more than 200 levels";
// A reply whose documents cannot be read as BSON.
inline constexpr const char* kInvalidReply = "invalid reply from server";
// The indented form indents two spaces a level up to this many levels, so
// that its size stays linear in the document's.
inline constexpr int kMaxIndentLevels = 32;

// A reply (or a document of one) that this driver does not read: malformed
// BSON (kInvalidReply) or nested deeper than kMaxNesting (kTooDeep).
class InvalidReply : public Error {
 public:
  using Error::Error;
};
// Checks doc, a document that came from the server, before anything reads
// it: walks it without recursion (embedded documents, arrays and the scopes
// of code), refusing more than kMaxNesting levels, then bson_validate.
// Throws InvalidReply.
void CheckDocument(const bson_t* doc);

// A document as plain JSON: top-level fields sorted by name in byte order,
// nested documents in their stored order, ObjectIds as hex, dates in RFC
// 3339, decimals as text, doubles as JSON.stringify writes them, except NaN
// and ±Infinity, which plain JSON has not: those are canonical Extended JSON,
// {"$numberDouble": "NaN"}, "Infinity" or "-Infinity", as the page writes
// them back. Throws Error(kTooDeep) past kMaxNesting levels.
std::string RenderCompact(const bson_t* doc);
std::string RenderIndented(const bson_t* doc);
// The value it points at as RenderCompact writes it inside a document (""
// for a value it cannot render).
std::string CompactValueText(const bson_iter_t& it);
// The same into out (cleared first), for a scratch buffer.
void RenderInto(std::string& out, const bson_t* doc, bool indented);
// A document as mongo shell text that restores the same values: ObjectId,
// ISODate, NumberLong, NumberDecimal, BinData, Timestamp and Double(…) for
// integral doubles. Top-level fields sorted by name, or in stored order
// (the keys of an index) when sorted is false. Throws Error(kTooDeep).
std::string RenderShell(const bson_t* doc, bool sorted = true);
// A document as a relaxed Extended JSON value, int64 as $numberLong, top
// level and nested fields in stored order. Throws Error(kTooDeep).
Json ToExtendedJson(const bson_t* doc);

// The type label of a sampled value.
std::string InferBSONType(bson_type_t type);
// Whole seconds as "1h2m5s", "1m0s", "59s".
std::string DurationText(int64_t seconds);
// A UTF-8 field's text; "" for a field of any other type.
std::string StringOf(const bson_iter_t* it);
// ServerInfo from the buildInfo reply and the serverStatus reply (null when
// that failed).
driver::ServerInfo ServerInfoFrom(const bson_t* build_info, const bson_t* server_status);
// The processes of a currentOp reply.
std::vector<Process> ProcessesFrom(const bson_t* reply);

}  // namespace ostrel::driver::mongodb
