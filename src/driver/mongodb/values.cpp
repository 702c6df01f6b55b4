// Documents as text and text as documents: the plain JSON rows, the shell
// text of the dump, relaxed Extended JSON for the export, and the reading of
// typed arguments.
#include "driver/mongodb/values.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <ctime>

#include "base/base64.h"
#include "base/error.h"
#include "base/number.h"
#include "driver/types.h"

namespace ostrel::driver::mongodb {

namespace {

// bson_oid_to_string writes 24 hex digits plus the terminating NUL, which fills the 25 bytes.
std::string OidHex(const bson_oid_t* oid) {
  char hex[25];
  bson_oid_to_string(oid, hex);
  return hex;
}

// Milliseconds since the epoch in RFC 3339, UTC, with the fraction only when
// it is not zero.
std::string DateText(int64_t ms) {
  // Division truncates toward zero, so a negative remainder is moved down one second. For example,
  // ms = -1 gives secs 0 and frac -1, corrected to secs -1 and frac 999, which yields
  // 1969-12-31T23:59:59.999Z.
  int64_t secs = ms / 1000;
  int64_t frac = ms % 1000;
  if (frac < 0) {
    frac += 1000;
    secs -= 1;
  }
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  // Trailing zeros of the milliseconds are trimmed. For example, 120 ms prints ".120" and becomes
  // ".12".
  if (frac != 0) {
    char f[8];
    snprintf(f, sizeof f, ".%03d", static_cast<int>(frac));
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  return out + "Z";
}

std::string DecimalText(const bson_decimal128_t* d) {
  // BSON_DECIMAL128_STRING is libbson's size for the longest decimal text, NUL included.
  char buf[BSON_DECIMAL128_STRING];
  bson_decimal128_to_string(d, buf);
  return buf;
}

// Iterators on the fields of a document's top level, sorted by name in byte
// order when sorted is set, else in stored order. bson_iter_t is
// over-aligned, and a template argument drops that attribute: a Slot keeps
// it, so that a vector allocates it aligned.
struct alignas(128) Slot {
  bson_iter_t it;
};

// Each Slot copies an iterator positioned on one field. The keys are views into doc's bytes, so
// doc must outlive the result.
std::vector<Slot> Fields(const bson_t* doc, bool sorted) {
  std::vector<Slot> its;
  std::vector<std::string_view> keys;
  bson_iter_t it;
  // A document whose header libbson rejects throws here, before any text is written.
  if (!bson_iter_init(&it, doc)) throw Error("invalid BSON document");
  while (bson_iter_next(&it)) {
    its.push_back(Slot{it});
    keys.emplace_back(bson_iter_key(&it), bson_iter_key_len(&it));
  }
  if (!sorted) return its;
  std::vector<size_t> order(its.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes and not the slots. The stable sort keeps repeated keys in their stored order.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<Slot> out;
  out.reserve(its.size());
  for (size_t i : order) out.push_back(its[i]);
  return out;
}

std::string_view KeyOf(const bson_iter_t& it) {
  return std::string_view(bson_iter_key(&it), bson_iter_key_len(&it));
}

// A document or array at level (the top level is 1) that would pass the
// nesting limit.
void CheckLevel(int level) {
  // Called with the level of the new document or array, so a tree exactly kMaxNesting deep passes
  // and one level more throws kTooDeep.
  if (level > kMaxNesting) throw Error(kTooDeep);
}

// The canonical Extended JSON text of a double that plain JSON has not.
const char* NonFiniteText(double d) {
  // Only called for non-finite values, so anything that is not NaN is an infinity and the sign
  // picks which one.
  if (std::isnan(d)) return "NaN";
  return d > 0 ? "Infinity" : "-Infinity";
}

// Plain JSON, compact or indented by two spaces per level.
class PlainWriter {
 public:
  PlainWriter(std::string& out, bool indented) : out_(out), indented_(indented) {}

  // A document whose members sit at depth + 1 (the top level's at 1).
  void Document(const bson_t* doc, bool sorted, int depth) {
    // RenderInto passes depth 0, so the top level is checked as level 1, matching ShellWriter and
    // DocToJson.
    CheckLevel(depth + 1);
    std::vector<Slot> fields = Fields(doc, sorted);
    // An empty document is written without line breaks, even when indented.
    if (fields.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (auto& slot : fields) {
      if (!first) out_ += ',';
      first = false;
      // With indenting, each member starts on its own line one level in. For example, {"a":1} at
      // depth 0 becomes "{\n  \"a\": 1\n}".
      Break(depth + 1);
      AppendJsonString(out_, KeyOf(slot.it));
      out_ += indented_ ? ": " : ":";
      Value(&slot.it, depth + 1);
    }
    Break(depth);
    out_ += '}';
  }

 private:
  void Break(int depth) {
    if (!indented_) return;
    out_ += '\n';
    // Indentation stops growing at kMaxIndentLevels, so deeper levels share that indent.
    out_.append(static_cast<size_t>(std::min(depth, kMaxIndentLevels)) * 2, ' ');
  }

  // Array indices are dropped and only the values are written. An empty array stays "[]" because
  // the closing break is written only after an element.
  void Array(bson_iter_t* it, int depth) {
    CheckLevel(depth + 1);
    bson_iter_t child;
    if (!bson_iter_recurse(it, &child)) throw Error("invalid BSON array");
    bool first = true;
    out_ += '[';
    while (bson_iter_next(&child)) {
      if (!first) out_ += ',';
      first = false;
      Break(depth + 1);
      Value(&child, depth + 1);
    }
    if (!first) Break(depth);
    out_ += ']';
  }

  // Nested documents keep their stored order; only the top level that RenderInto asks for is
  // sorted.
  void Sub(bson_iter_t* it, int depth) {
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(it, &len, &data);
    bson_t sub;
    if (!bson_init_static(&sub, data, len)) throw Error("invalid BSON document");
    Document(&sub, false, depth);
  }

  // {"A":…,"B":…} of named parts, written as a nested document would be.
  void Parts(std::initializer_list<std::pair<const char*, std::string>> parts, int depth) {
    // Each value in parts is already JSON text, appended as it is. The layout and indenting match
    // Document.
    out_ += '{';
    bool first = true;
    for (const auto& [k, v] : parts) {
      if (!first) out_ += ',';
      first = false;
      Break(depth + 1);
      AppendJsonString(out_, k);
      out_ += indented_ ? ": " : ":";
      out_ += v;
    }
    Break(depth);
    out_ += '}';
  }

  // A value quoted as a JSON string, for use as a part in Parts.
  static std::string Str(std::string_view s) {
    std::string out;
    AppendJsonString(out, s);
    return out;
  }

  // Plain JSON loses most BSON types. ObjectIds, dates, decimals, code and symbols become strings,
  // int64 becomes a bare number, and MinKey and MaxKey become {}.
  void Value(bson_iter_t* it, int depth) {
    switch (bson_iter_type(it)) {
      case BSON_TYPE_DOUBLE: {
        double d = bson_iter_double(it);
        if (std::isfinite(d)) {
          out_ += ShortestFloatJS(d);
        } else {
          // Plain JSON has no NaN or infinity, so these get the canonical Extended JSON wrapper
          // instead.
          Parts({{"$numberDouble", Str(NonFiniteText(d))}}, depth);
        }
        return;
      }
      case BSON_TYPE_UTF8: {
        uint32_t len = 0;
        const char* s = bson_iter_utf8(it, &len);
        AppendJsonString(out_, std::string_view(s, len));
        return;
      }
      case BSON_TYPE_DOCUMENT:
        Sub(it, depth);
        return;
      case BSON_TYPE_ARRAY:
        Array(it, depth);
        return;
      case BSON_TYPE_BINARY: {
        bson_subtype_t sub;
        uint32_t len = 0;
        const uint8_t* data = nullptr;
        bson_iter_binary(it, &sub, &len, &data);
        // The subtype is written as a decimal number, unlike the two hex digits of the Extended
        // JSON form.
        Parts({{"Subtype", std::to_string(static_cast<int>(sub))},
               {"Data",
                Str(Base64Encode(std::string_view(reinterpret_cast<const char*>(data), len)))}},
              depth);
        return;
      }
      case BSON_TYPE_OID:
        AppendJsonString(out_, OidHex(bson_iter_oid(it)));
        return;
      case BSON_TYPE_BOOL:
        out_ += bson_iter_bool(it) ? "true" : "false";
        return;
      case BSON_TYPE_DATE_TIME:
        AppendJsonString(out_, DateText(bson_iter_date_time(it)));
        return;
      case BSON_TYPE_NULL:
      // Plain JSON cannot tell undefined from null.
      case BSON_TYPE_UNDEFINED:
        out_ += "null";
        return;
      case BSON_TYPE_REGEX: {
        const char* options = nullptr;
        const char* pattern = bson_iter_regex(it, &options);
        Parts({{"Pattern", Str(pattern ? pattern : "")}, {"Options", Str(options ? options : "")}},
              depth);
        return;
      }
      case BSON_TYPE_DBPOINTER: {
        uint32_t len = 0;
        const char* coll = nullptr;
        const bson_oid_t* oid = nullptr;
        bson_iter_dbpointer(it, &len, &coll, &oid);
        Parts({{"DB", Str(std::string_view(coll, len))}, {"Pointer", Str(OidHex(oid))}}, depth);
        return;
      }
      case BSON_TYPE_CODE: {
        uint32_t len = 0;
        const char* code = bson_iter_code(it, &len);
        AppendJsonString(out_, std::string_view(code, len));
        return;
      }
      case BSON_TYPE_SYMBOL: {
        uint32_t len = 0;
        const char* sym = bson_iter_symbol(it, &len);
        AppendJsonString(out_, std::string_view(sym, len));
        return;
      }
      case BSON_TYPE_CODEWSCOPE: {
        uint32_t len = 0, scope_len = 0;
        const uint8_t* scope = nullptr;
        const char* code = bson_iter_codewscope(it, &len, &scope_len, &scope);
        bson_t s;
        std::string scope_text;
        if (bson_init_static(&s, scope, scope_len)) {
          // The scope is rendered compact whatever the outer setting, and at depth + 1, so its
          // nesting still counts toward the limit.
          PlainWriter w(scope_text, false);
          w.Document(&s, false, depth + 1);
        }
        Parts({{"Code", Str(std::string_view(code, len))}, {"Scope", scope_text}}, depth);
        return;
      }
      case BSON_TYPE_INT32:
        out_ += std::to_string(bson_iter_int32(it));
        return;
      case BSON_TYPE_TIMESTAMP: {
        uint32_t t = 0, i = 0;
        bson_iter_timestamp(it, &t, &i);
        Parts({{"T", std::to_string(t)}, {"I", std::to_string(i)}}, depth);
        return;
      }
      case BSON_TYPE_INT64:
        out_ += std::to_string(bson_iter_int64(it));
        return;
      case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t d;
        bson_iter_decimal128(it, &d);
        AppendJsonString(out_, DecimalText(&d));
        return;
      }
      case BSON_TYPE_MAXKEY:
      case BSON_TYPE_MINKEY:
        out_ += "{}";
        return;
      // Any type not matched above is written as null rather than raising an error.
      default:
        out_ += "null";
        return;
    }
  }

  std::string& out_;
  const bool indented_;
};

// Mongo shell text (mongosh): values that read back as the same BSON types.
class ShellWriter {
 public:
  // Writes compact text with no spaces. Unlike PlainWriter, it throws on types it cannot express.
  explicit ShellWriter(std::string& out) : out_(out) {}

  // A document at level (the top level is 1).
  void Document(const bson_t* doc, bool sorted, int level = 1) {
    // Nested documents arrive with level + 1, so the limit covers the whole tree.
    CheckLevel(level);
    std::vector<Slot> fields = Fields(doc, sorted);
    out_ += '{';
    bool first = true;
    for (auto& slot : fields) {
      if (!first) out_ += ',';
      first = false;
      AppendJsonString(out_, KeyOf(slot.it));
      out_ += ':';
      Value(&slot.it, level);
    }
    out_ += '}';
  }

 private:
  // Writes ctor("text") with text as a JSON string. For example, Quoted("ObjectId", hex) gives
  // ObjectId("…").
  void Quoted(const char* ctor, std::string_view text) {
    out_ += ctor;
    out_ += '(';
    AppendJsonString(out_, text);
    out_ += ')';
  }

  // A value inside a document or array at level.
  void Value(bson_iter_t* it, int level) {
    switch (bson_iter_type(it)) {
      case BSON_TYPE_DOUBLE: {
        double d = bson_iter_double(it);
        // NaN, Infinity and -Infinity are written as bare identifiers, which the shell reads back
        // as doubles.
        if (std::isnan(d)) {
          out_ += "NaN";
        } else if (std::isinf(d)) {
          out_ += d > 0 ? "Infinity" : "-Infinity";
        } else if (d == std::trunc(d)) {
          // A whole number would come back as an int32: keep it a double.
          out_ += "Double(" + ShortestFloatJS(d) + ")";
        } else {
          out_ += ShortestFloatJS(d);
        }
        return;
      }
      case BSON_TYPE_UTF8: {
        uint32_t len = 0;
        const char* s = bson_iter_utf8(it, &len);
        // Invalid UTF-8 throws here; WriteDump adds the collection name to the message.
        if (!ValidUtf8(std::string_view(s, len))) throw Error("string is not valid UTF-8");
        AppendJsonString(out_, std::string_view(s, len));
        return;
      }
      case BSON_TYPE_DOCUMENT: {
        uint32_t len = 0;
        const uint8_t* data = nullptr;
        bson_iter_document(it, &len, &data);
        bson_t sub;
        if (!bson_init_static(&sub, data, len)) throw Error("invalid BSON document");
        Document(&sub, false, level + 1);
        return;
      }
      case BSON_TYPE_ARRAY: {
        // Arrays count as a level, just as documents do.
        CheckLevel(level + 1);
        bson_iter_t child;
        if (!bson_iter_recurse(it, &child)) throw Error("invalid BSON array");
        out_ += '[';
        bool first = true;
        while (bson_iter_next(&child)) {
          if (!first) out_ += ',';
          first = false;
          Value(&child, level + 1);
        }
        out_ += ']';
        return;
      }
      case BSON_TYPE_BINARY: {
        bson_subtype_t sub;
        uint32_t len = 0;
        const uint8_t* data = nullptr;
        bson_iter_binary(it, &sub, &len, &data);
        // Gives BinData(subtype,"base64"), with the subtype in decimal.
        out_ += "BinData(" + std::to_string(static_cast<int>(sub)) + ",";
        AppendJsonString(out_,
                         Base64Encode(std::string_view(reinterpret_cast<const char*>(data), len)));
        out_ += ')';
        return;
      }
      case BSON_TYPE_OID:
        Quoted("ObjectId", OidHex(bson_iter_oid(it)));
        return;
      case BSON_TYPE_BOOL:
        out_ += bson_iter_bool(it) ? "true" : "false";
        return;
      case BSON_TYPE_DATE_TIME: {
        int64_t ms = bson_iter_date_time(it);
        std::string text = DateText(ms);
        // Dates outside this millisecond range are written as new Date(ms) with the raw count;
        // inside it they are written as ISODate text.
        if (ms < -62135596800000LL || ms > 253402300799999LL) {
          out_ += "new Date(" + std::to_string(ms) + ")";
        } else {
          Quoted("ISODate", text);
        }
        return;
      }
      case BSON_TYPE_NULL:
        out_ += "null";
        return;
      // Unlike PlainWriter, undefined stays distinct from null.
      case BSON_TYPE_UNDEFINED:
        out_ += "undefined";
        return;
      case BSON_TYPE_REGEX: {
        const char* options = nullptr;
        const char* pattern = bson_iter_regex(it, &options);
        out_ += "RegExp(";
        AppendJsonString(out_, pattern ? pattern : "");
        out_ += ',';
        AppendJsonString(out_, options ? options : "");
        out_ += ')';
        return;
      }
      case BSON_TYPE_INT32:
        out_ += std::to_string(bson_iter_int32(it));
        return;
      case BSON_TYPE_TIMESTAMP: {
        uint32_t t = 0, i = 0;
        bson_iter_timestamp(it, &t, &i);
        out_ += "Timestamp({t:" + std::to_string(t) + ",i:" + std::to_string(i) + "})";
        return;
      }
      case BSON_TYPE_INT64:
        // The number is quoted so the full 64-bit value is kept as it is read back.
        Quoted("NumberLong", std::to_string(bson_iter_int64(it)));
        return;
      case BSON_TYPE_DECIMAL128: {
        bson_decimal128_t d;
        bson_iter_decimal128(it, &d);
        Quoted("NumberDecimal", DecimalText(&d));
        return;
      }
      case BSON_TYPE_MAXKEY:
        out_ += "MaxKey()";
        return;
      case BSON_TYPE_MINKEY:
        out_ += "MinKey()";
        return;
      case BSON_TYPE_CODE: {
        uint32_t len = 0;
        const char* code = bson_iter_code(it, &len);
        Quoted("Code", std::string_view(code, len));
        return;
      }
      // Types without a case here, such as symbol, DBPointer and code with scope, stop the whole
      // document with an error.
      default:
        throw Error("cannot write a value of BSON type " +
                    std::to_string(static_cast<int>(bson_iter_type(it))));
    }
  }

  std::string& out_;
};

// Declared ahead because DocToJson and ValueToJson call each other.
Json ValueToJson(bson_iter_t* it, int level);

// A document at level (the top level is 1).
Json DocToJson(const bson_t* doc, int level) {
  // Callers start the top level at 1; each nested document or array adds one.
  CheckLevel(level);
  Json out = Json::object();
  bson_iter_t it;
  if (!bson_iter_init(&it, doc)) throw Error("invalid BSON document");
  while (bson_iter_next(&it))
    out[std::string(bson_iter_key(&it), bson_iter_key_len(&it))] = ValueToJson(&it, level);
  return out;
}

// A value inside a document or array at level.
Json ValueToJson(bson_iter_t* it, int level) {
  switch (bson_iter_type(it)) {
    case BSON_TYPE_DOUBLE: {
      double d = bson_iter_double(it);
      // Finite doubles stay plain JSON numbers, the relaxed form. Only NaN and the infinities get
      // the $numberDouble wrapper.
      if (std::isnan(d)) return Json{{"$numberDouble", "NaN"}};
      if (std::isinf(d)) return Json{{"$numberDouble", d > 0 ? "Infinity" : "-Infinity"}};
      return Json(d);
    }
    case BSON_TYPE_UTF8: {
      uint32_t len = 0;
      const char* s = bson_iter_utf8(it, &len);
      return Json(std::string(s, len));
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
      bool array = bson_iter_type(it) == BSON_TYPE_ARRAY;
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      // Documents and arrays share the opening of their bytes. Only the array branch goes on to
      // walk the elements itself.
      if (array)
        bson_iter_array(it, &len, &data);
      else
        bson_iter_document(it, &len, &data);
      bson_t sub;
      if (!bson_init_static(&sub, data, len)) throw Error("invalid BSON document");
      if (!array) return DocToJson(&sub, level + 1);
      CheckLevel(level + 1);
      Json out = Json::array();
      bson_iter_t child;
      bson_iter_init(&child, &sub);
      while (bson_iter_next(&child)) out.push_back(ValueToJson(&child, level + 1));
      return out;
    }
    case BSON_TYPE_BINARY: {
      bson_subtype_t sub;
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      bson_iter_binary(it, &sub, &len, &data);
      char st[8];
      // The subtype is written as two lowercase hex digits. For example, 4 becomes "04".
      snprintf(st, sizeof st, "%02x", static_cast<unsigned>(sub));
      return Json{
          {"$binary",
           {{"base64", Base64Encode(std::string_view(reinterpret_cast<const char*>(data), len))},
            {"subType", st}}}};
    }
    case BSON_TYPE_OID:
      return Json{{"$oid", OidHex(bson_iter_oid(it))}};
    case BSON_TYPE_BOOL:
      return Json(bson_iter_bool(it));
    case BSON_TYPE_DATE_TIME: {
      int64_t ms = bson_iter_date_time(it);
      // Dates from the epoch up to this bound get the readable $date string. Negative or larger
      // values use the $numberLong form with the raw milliseconds.
      if (ms >= 0 && ms <= 253402300799999LL) return Json{{"$date", DateText(ms)}};
      return Json{{"$date", {{"$numberLong", std::to_string(ms)}}}};
    }
    case BSON_TYPE_NULL:
      return Json(nullptr);
    case BSON_TYPE_UNDEFINED:
      return Json{{"$undefined", true}};
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(it, &options);
      return Json{{"$regularExpression",
                   {{"pattern", pattern ? pattern : ""}, {"options", options ? options : ""}}}};
    }
    case BSON_TYPE_DBPOINTER: {
      uint32_t len = 0;
      const char* coll = nullptr;
      const bson_oid_t* oid = nullptr;
      bson_iter_dbpointer(it, &len, &coll, &oid);
      return Json{
          {"$dbPointer", {{"$ref", std::string(coll, len)}, {"$id", {{"$oid", OidHex(oid)}}}}}};
    }
    case BSON_TYPE_CODE: {
      uint32_t len = 0;
      const char* code = bson_iter_code(it, &len);
      return Json{{"$code", std::string(code, len)}};
    }
    case BSON_TYPE_SYMBOL: {
      uint32_t len = 0;
      const char* sym = bson_iter_symbol(it, &len);
      return Json{{"$symbol", std::string(sym, len)}};
    }
    case BSON_TYPE_CODEWSCOPE: {
      uint32_t len = 0, scope_len = 0;
      const uint8_t* scope = nullptr;
      const char* code = bson_iter_codewscope(it, &len, &scope_len, &scope);
      bson_t s;
      Json scope_json = Json::object();
      if (bson_init_static(&s, scope, scope_len)) scope_json = DocToJson(&s, level + 1);
      return Json{{"$code", std::string(code, len)}, {"$scope", scope_json}};
    }
    case BSON_TYPE_INT32:
      // Widened so that the Json holds every integer as int64.
      return Json(static_cast<int64_t>(bson_iter_int32(it)));
    case BSON_TYPE_TIMESTAMP: {
      uint32_t t = 0, i = 0;
      bson_iter_timestamp(it, &t, &i);
      return Json{{"$timestamp", {{"t", t}, {"i", i}}}};
    }
    case BSON_TYPE_INT64:
      // Even in the relaxed export, int64 is kept as a string so its exact value survives JSON
      // readers that use doubles.
      return Json{{"$numberLong", std::to_string(bson_iter_int64(it))}};
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t d;
      bson_iter_decimal128(it, &d);
      return Json{{"$numberDecimal", DecimalText(&d)}};
    }
    case BSON_TYPE_MAXKEY:
      return Json{{"$maxKey", 1}};
    case BSON_TYPE_MINKEY:
      return Json{{"$minKey", 1}};
    // Types not matched above export as null.
    default:
      return Json(nullptr);
  }
}

// The byte length of the first JSON value of text (after leading blanks),
// found by a scan of brackets and strings; 0 when there is none.
size_t FirstValueEnd(std::string_view text, size_t start) {
  // Returns the offset where the first value ends, counted from the start of text. Strings skip
  // escaped characters, and brackets are counted. For example, {"a":[1]} , x with start 0 returns
  // 9, just past the closing brace.
  size_t i = start;
  int depth = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the surrounding text, so the value ends before it.
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (depth == 0 &&
               (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ')')) {
      // A bare token such as a number, true or a shell call ends at a comma, blank or ')' outside
      // any brackets.
      return i;
    }
  }
  // A value that runs to the end of text, or an unclosed bracket, ends at text.size().
  return i;
}

}  // namespace

// Wraps the first JSON value of text as {"v":…} and parses it with libbson's JSON reader into out.
// When used is given, it receives the end offset of that value, so callers can go on after it.
void ReadValue(std::string_view text, Doc& out, const std::string& prefix, size_t* used) {
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  size_t end = FirstValueEnd(text, start);
  if (used) *used = end;
  // libbson reads comma-separated documents as one: only the first value
  // reaches it, wrapped as the field "v".
  std::string wrapped = "{\"v\":";
  wrapped.append(text.substr(start, end - start));
  wrapped += "}";
  bson_error_t error;
  // out is emptied before parsing. On failure it is set back to an empty document so it stays
  // valid for its owner.
  bson_destroy(out.get());
  if (!bson_init_from_json(out.get(), wrapped.data(), static_cast<ssize_t>(wrapped.size()),
                           &error)) {
    bson_init(out.get());
    std::string why = error.message;
    // Blank text gives a clearer message than the parser's own complaint about the wrapper.
    if (end == start) why = "unexpected end of JSON input";
    throw Error(prefix + why);
  }
}

// Blank text gives an empty document. Otherwise the first value must be an object, and any text
// after it is ignored.
void ReadDocument(std::string_view text, Doc& out) {
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  bson_destroy(out.get());
  bson_init(out.get());
  if (start == text.size()) return;
  Doc value;
  ReadValue(text, value, "invalid JSON: ");
  bson_iter_t it;
  if (!bson_iter_init_find(&it, value.get(), "v") || !BSON_ITER_HOLDS_DOCUMENT(&it))
    throw Error("invalid JSON: expected a document");
  uint32_t len = 0;
  const uint8_t* data = nullptr;
  bson_iter_document(&it, &len, &data);
  bson_t view;
  if (!bson_init_static(&view, data, len)) throw Error("invalid JSON: expected a document");
  // value owns the bytes that view points into, so they are copied into out before value is
  // destroyed.
  bson_destroy(out.get());
  bson_copy_to(&view, out.get());
}

void AppendJsonValue(bson_t* out, const std::string& key, const Json& value) {
  // The Json is turned back into text so that libbson's reader turns Extended JSON wrappers such
  // as $oid into their BSON types.
  std::string text = DumpJson(value);
  Doc v;
  ReadValue(text, v, "invalid value for \"" + key + "\": ");
  bson_iter_t it;
  if (!bson_iter_init_find(&it, v.get(), "v")) throw Error("invalid value for \"" + key + "\"");
  bson_append_value(out, key.data(), static_cast<int>(key.size()), bson_iter_value(&it));
}

void RenderInto(std::string& out, const bson_t* doc, bool indented) {
  out.clear();
  PlainWriter w(out, indented);
  // Top-level fields are sorted by name; nested documents keep their stored order.
  w.Document(doc, true, 0);
}

std::string CompactValueText(const bson_iter_t& at) {
  // Copied because bson_iter_value takes a non-const iterator.
  bson_iter_t it = at;
  bson_t one = BSON_INITIALIZER;
  bson_append_value(&one, "v", 1, bson_iter_value(&it));
  std::string text;
  try {
    // A render failure is swallowed and leaves text empty.
    text = RenderCompact(&one);
  } catch (const std::exception&) {
  }
  bson_destroy(&one);
  // {"v":…} → …
  return text.size() > 6 ? text.substr(5, text.size() - 6) : text;
}

std::string RenderCompact(const bson_t* doc) {
  std::string out;
  RenderInto(out, doc, false);
  return out;
}

std::string RenderIndented(const bson_t* doc) {
  std::string out;
  RenderInto(out, doc, true);
  return out;
}

std::string RenderShell(const bson_t* doc, bool sorted) {
  std::string out;
  ShellWriter w(out);
  w.Document(doc, sorted);
  return out;
}

// The top level is level 1; fields keep their stored order.
Json ToExtendedJson(const bson_t* doc) { return DocToJson(doc, 1); }

void CheckDocument(const bson_t* doc) {
  // One iterator per open level, so that a hostile depth costs a refusal,
  // not the stack; bson_validate (which recurses) runs only after. Each
  // embedded document is opened as bson_init_static opens it (its length,
  // and its terminating 0, which bson_iter_recurse does not check and
  // libmongoc asserts), and each must be read to its end.
  struct alignas(128) Level {
    bson_iter_t it;
    uint32_t len = 0;
  };
  auto open_level = [](const bson_t* b, Level& level) {
    level.len = b->len;
    if (!bson_iter_init(&level.it, b)) throw InvalidReply(kInvalidReply);
  };
  std::vector<Level> open(1);
  open_level(doc, open[0]);
  while (!open.empty()) {
    Level& top = open.back();
    bson_iter_t* it = &top.it;
    if (!bson_iter_next(it)) {
      // Reaching the end is valid only without an iterator error and with the offset on the
      // document's final byte. Trailing bytes past the last element are refused.
      if (it->err_off != 0 || it->off + 1 != top.len) throw InvalidReply(kInvalidReply);
      open.pop_back();
      continue;
    }
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    switch (bson_iter_type(it)) {
      case BSON_TYPE_DOCUMENT:
        bson_iter_document(it, &len, &data);
        break;
      case BSON_TYPE_ARRAY:
        bson_iter_array(it, &len, &data);
        break;
      // The scope document inside code with scope is walked as well.
      case BSON_TYPE_CODEWSCOPE: {
        uint32_t code_len = 0;
        bson_iter_codewscope(it, &code_len, &len, &data);
        break;
      }
      default:
        continue;
    }
    bson_t child;
    if (!data || !bson_init_static(&child, data, len)) throw InvalidReply(kInvalidReply);
    // Counts open levels, so a child that would make more than kMaxNesting open levels is refused
    // before it is opened.
    if (static_cast<int>(open.size()) >= kMaxNesting) throw InvalidReply(kTooDeep);
    open.emplace_back();
    open_level(&child, open.back());
  }
  bson_error_t err;
  // The recursive validation runs only once the depth is known to be bounded.
  if (!bson_validate_with_error(doc, BSON_VALIDATE_NONE, &err)) throw InvalidReply(kInvalidReply);
}

std::string InferBSONType(bson_type_t type) {
  switch (type) {
    case BSON_TYPE_NULL:
      return "null";
    case BSON_TYPE_INT64:
      return "int64";
    case BSON_TYPE_UTF8:
      return "string";
    case BSON_TYPE_INT32:
      return "int32";
    case BSON_TYPE_ARRAY:
      return "array";
    case BSON_TYPE_DOUBLE:
      return "double";
    case BSON_TYPE_BOOL:
      return "boolean";
    case BSON_TYPE_DOCUMENT:
      return "object";
    case BSON_TYPE_OID:
      return "bson.ObjectID";
    case BSON_TYPE_DATE_TIME:
      return "bson.DateTime";
    case BSON_TYPE_DECIMAL128:
      return "bson.Decimal128";
    case BSON_TYPE_BINARY:
      return "bson.Binary";
    case BSON_TYPE_TIMESTAMP:
      return "bson.Timestamp";
    case BSON_TYPE_REGEX:
      return "bson.Regex";
    case BSON_TYPE_UNDEFINED:
      return "bson.Undefined";
    case BSON_TYPE_DBPOINTER:
      return "bson.DBPointer";
    case BSON_TYPE_CODE:
      return "bson.JavaScript";
    case BSON_TYPE_SYMBOL:
      return "bson.Symbol";
    case BSON_TYPE_CODEWSCOPE:
      return "bson.CodeWithScope";
    case BSON_TYPE_MINKEY:
      return "bson.MinKey";
    case BSON_TYPE_MAXKEY:
      return "bson.MaxKey";
    default:
      return "bson.Unknown";
  }
}

std::string DurationText(int64_t seconds) {
  // For example, 3725 gives "1h2m5s", 65 gives "1m5s" and 5 gives "5s". Once hours appear, minutes
  // are always shown: 3600 gives "1h0m0s".
  int64_t h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
  std::string out;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  return out + std::to_string(s) + "s";
}

// ---- the server's replies as records

std::string StringOf(const bson_iter_t* it) {
  // Any type other than a string gives an empty string.
  if (bson_iter_type(it) != BSON_TYPE_UTF8) return "";
  uint32_t len = 0;
  const char* s = bson_iter_utf8(it, &len);
  return std::string(s, len);
}

namespace {

// A number field as an integer: int64 as it is, a double cut, an int32
// widened; anything else 0.
int64_t IntegerOf(const bson_iter_t* it) {
  switch (bson_iter_type(it)) {
    case BSON_TYPE_INT64:
      return bson_iter_int64(it);
    case BSON_TYPE_INT32:
      return bson_iter_int32(it);
    case BSON_TYPE_DOUBLE: {
      double d = bson_iter_double(it);
      // Cuts toward zero; NaN and the infinities give 0.
      return std::isfinite(d) ? static_cast<int64_t>(d) : 0;
    }
    default:
      return 0;
  }
}

// A value in the general text form of the server's variables.
std::string GeneralText(const bson_iter_t* value) {
  // Works on a copy, because the parameter is const and the calls below take a non-const iterator.
  bson_iter_t it = *value;
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_UTF8:
      return StringOf(&it);
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
      return std::to_string(bson_iter_as_int64(&it));
    case BSON_TYPE_DOUBLE:
      return ShortestFloat(bson_iter_double(&it));
    case BSON_TYPE_BOOL:
      return bson_iter_bool(&it) ? "true" : "false";
    case BSON_TYPE_NULL:
      return "<nil>";
    // Both are written as bracketed lists separated by spaces, with documents as {key value}
    // pairs. For example, {a:1,b:"x"} gives "[{a 1} {b x}]".
    case BSON_TYPE_ARRAY:
    case BSON_TYPE_DOCUMENT: {
      bool doc = bson_iter_type(&it) == BSON_TYPE_DOCUMENT;
      bson_iter_t child;
      std::string out = "[";
      if (bson_iter_recurse(&it, &child)) {
        bool first = true;
        while (bson_iter_next(&child)) {
          if (!first) out += ' ';
          first = false;
          if (doc)
            out += std::string("{") + bson_iter_key(&child) + " " + GeneralText(&child) + "}";
          else
            out += GeneralText(&child);
        }
      }
      return out + "]";
    }
    case BSON_TYPE_OID: {
      char hex[25];
      bson_oid_to_string(bson_iter_oid(&it), hex);
      return hex;
    }
    default:
      // Any other type falls back to compact plain JSON, or an empty string if that fails.
      return CompactValueText(it);
  }
}

}  // namespace

// Every top-level field of build_info becomes a variable in its general text form. server_status
// may be null, and uptime is filled only when it is a number.
driver::ServerInfo ServerInfoFrom(const bson_t* build_info, const bson_t* server_status) {
  driver::ServerInfo info;
  info.type = kMongoDB;
  bson_iter_t it;
  if (bson_iter_init_find(&it, build_info, "version")) info.version = StringOf(&it);
  if (bson_iter_init(&it, build_info))
    while (bson_iter_next(&it)) info.variables[bson_iter_key(&it)] = GeneralText(&it);
  if (server_status && bson_iter_init_find(&it, server_status, "uptime")) {
    bson_type_t t = bson_iter_type(&it);
    if (t == BSON_TYPE_INT64 || t == BSON_TYPE_INT32 || t == BSON_TYPE_DOUBLE)
      info.uptime = DurationText(IntegerOf(&it));
  }
  return info;
}

std::vector<Process> ProcessesFrom(const bson_t* reply) {
  std::vector<Process> out;
  bson_iter_t it, child;
  // A reply without an inprog array gives an empty list.
  if (!bson_iter_init_find(&it, reply, "inprog") || !BSON_ITER_HOLDS_ARRAY(&it) ||
      !bson_iter_recurse(&it, &child))
    return out;
  while (bson_iter_next(&child)) {
    // Entries that are not documents are skipped. Fields absent from an entry keep Process's
    // defaults.
    if (!BSON_ITER_HOLDS_DOCUMENT(&child)) continue;
    bson_iter_t f;
    if (!bson_iter_recurse(&child, &f)) continue;
    Process p;
    while (bson_iter_next(&f)) {
      std::string_view key = bson_iter_key(&f);
      if (key == "opid") p.id = IntegerOf(&f);
      if (key == "secs_running") p.time = IntegerOf(&f);
      if (key == "ns") p.database = StringOf(&f);
      if (key == "op") p.command = StringOf(&f);
      if (key == "desc") p.info = StringOf(&f);
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace ostrel::driver::mongodb
