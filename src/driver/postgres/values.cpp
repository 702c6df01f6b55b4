/*
 * Turns PostgreSQL's text output of a value into a typed Cell chosen by the column's type OID, and
 * turns a JSON list back into array input text. ReadCell switches on the OID for scalars. For an
 * array OID that ArrayElementOid maps to an element type, it hands the text to ArrayParser, which
 * decodes each element through DecodeCell and so through ReadCell again. Text that a decoder
 * rejects comes back unchanged as a text cell.
 */
#include "driver/postgres/values.h"

#include <charconv>
#include <optional>
#include <vector>

#include "base/time.h"

namespace ostrel::driver::postgres {
namespace {

enum : Oid {
  kBool = 16,
  kBytea = 17,
  kChar = 18,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kJson = 114,
  kXml = 142,
  kFloat4 = 700,
  kFloat8 = 701,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kInterval = 1186,
  kNumeric = 1700,
  kUuid = 2950,
  kJsonb = 3802,
};

// True only when the whole text is one integer in int64 range: "-12" passes, while "12a", "" and
// out-of-range values fail, so ReadCell keeps them as text.
bool ParseInt(std::string_view s, int64_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytea in the hex output form "\x0aff" → the bytes, written into out (whose
// memory is reused from cell to cell); false for any other form.
bool DecodeBytea(std::string_view s, std::string& out) {
  // The "\x" prefix plus two digits per byte makes the length even: "\x0aff" has length 6 and
  // gives 2 bytes, 0x0a and 0xff. Any non-hex digit fails the whole cell.
  if (s.size() < 2 || s[0] != '\\' || s[1] != 'x' || s.size() % 2 != 0) return false;
  out.resize((s.size() - 2) / 2);
  for (size_t i = 2, k = 0; i < s.size(); i += 2, ++k) {
    int hi = Hex(s[i]), lo = Hex(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[k] = char(hi * 16 + lo);
  }
  return true;
}

// The array text form ({1,2,"a b",NULL}, nested for more dimensions) → a
// list, each element decoded by its type. nullopt when the text is not in
// that form (for instance with explicit bounds "[0:1]={…}").
class ArrayParser {
 public:
  ArrayParser(std::string_view s, Oid element) : s_(s), element_(element) {}

  // Text left after the outermost closing brace, as in "{1}x", makes the whole parse fail.
  std::optional<Json> Parse() {
    auto value = ParseArray();
    if (!value || pos_ != s_.size()) return std::nullopt;
    return value;
  }

 private:
  std::optional<Json> ParseArray() {
    if (pos_ >= s_.size() || s_[pos_] != '{') return std::nullopt;
    ++pos_;
    Json out = Json::array();
    // "{}" yields an empty list without entering the element loop.
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return out;
    }
    for (;;) {
      if (pos_ >= s_.size()) return std::nullopt;
      if (s_[pos_] == '{') {
        auto inner = ParseArray();
        if (!inner) return std::nullopt;
        out.push_back(std::move(*inner));
      } else if (s_[pos_] == '"') {
        ++pos_;
        std::string text;
        while (pos_ < s_.size() && s_[pos_] != '"') {
          // A backslash escapes the next character, so "a\"b" yields a"b. A quoted "NULL" stays
          // text and goes to DecodeCell, unlike the bare word.
          if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
          text += s_[pos_++];
        }
        if (pos_ >= s_.size()) return std::nullopt;
        ++pos_;
        out.push_back(DecodeCell(element_, text));
      } else {
        size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != ',' && s_[pos_] != '}') ++pos_;
        std::string_view text = s_.substr(start, pos_ - start);
        if (text == "NULL") {
          out.push_back(nullptr);
        } else {
          out.push_back(DecodeCell(element_, text));
        }
      }
      // After each element only a comma or a closing brace may follow; running out of text means
      // the array was never closed.
      if (pos_ >= s_.size()) return std::nullopt;
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return out;
      }
      return std::nullopt;
    }
  }

  std::string_view s_;
  Oid element_;
  size_t pos_ = 0;
};

}  // namespace

std::string TypeOidName(Oid oid) {
  switch (oid) {
    case kBool:
      return "bool";
    case kBytea:
      return "bytea";
    case kChar:
      return "char";
    case kName:
      return "name";
    case kInt8:
      return "int8";
    case kInt2:
      return "int2";
    case kInt4:
      return "int4";
    case kText:
      return "text";
    case kOid:
      return "oid";
    case kJson:
      return "json";
    case kXml:
      return "xml";
    case kFloat4:
      return "float4";
    case kFloat8:
      return "float8";
    case kBpchar:
      return "bpchar";
    case kVarchar:
      return "varchar";
    case kDate:
      return "date";
    case kTime:
      return "time";
    case kTimestamp:
      return "timestamp";
    case kTimestamptz:
      return "timestamptz";
    case kInterval:
      return "interval";
    case kNumeric:
      return "numeric";
    case kUuid:
      return "uuid";
    case kJsonb:
      return "jsonb";
    default:
      // An OID outside the table is named by its number, so 9999 gives "unknown(9999)".
      return "unknown(" + std::to_string(oid) + ")";
  }
}

// Maps an array type's OID to its element's OID, or 0 for any other OID, which ReadCell takes as
// "not an array".
Oid ArrayElementOid(Oid array_oid) {
  switch (array_oid) {
    case 1000:
      return kBool;
    case 1001:
      return kBytea;
    case 1002:
      return kChar;
    case 1003:
      return kName;
    case 1005:
      return kInt2;
    case 1007:
      return kInt4;
    case 1009:
      return kText;
    case 1014:
      return kBpchar;
    case 1015:
      return kVarchar;
    case 1016:
      return kInt8;
    case 1021:
      return kFloat4;
    case 1022:
      return kFloat8;
    case 1028:
      return kOid;
    case 1115:
      return kTimestamp;
    case 1182:
      return kDate;
    case 1185:
      return kTimestamptz;
    case 1231:
      return kNumeric;
    case 199:
      return kJson;
    case 3807:
      return kJsonb;
    default:
      return 0;
  }
}

bool IsNumericOid(Oid oid) {
  return oid == kInt2 || oid == kInt4 || oid == kInt8 || oid == kOid || oid == kFloat4 ||
         oid == kFloat8 || oid == kNumeric;
}

// Bytea, time, JSON and array results are built in scratch.text or scratch.tree and the cell is
// made from there. Otherwise the raw text is the fallback.
Cell ReadCell(Oid oid, std::string_view s, CellScratch& scratch) {
  switch (oid) {
    case kBool:
      if (s == "t") return Cell::Bool(true);
      if (s == "f") return Cell::Bool(false);
      return Cell::Text(s);
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: {
      int64_t i;
      if (ParseInt(s, i)) return Cell::Int(i);
      return Cell::Text(s);
    }
    case kFloat4:
    case kFloat8:
    case kNumeric:
      return DecimalCell(s);
    case kBytea: {
      if (!DecodeBytea(s, scratch.text)) return Cell::Text(s);
      return Cell::Bytes(scratch.text);
    }
    case kDate:
    case kTimestamp:
      // Date and timestamp pass ZoneOut::kAsWritten, timestamptz ZoneOut::kLocal; a failed
      // conversion leaves the server's text.
      if (!SqlTimeToRfc3339(s, FractionZeros::kTrim, ZoneOut::kAsWritten, scratch.text)) {
        return Cell::Text(s);
      }
      return Cell::Text(scratch.text);
    case kTimestamptz:
      if (!SqlTimeToRfc3339(s, FractionZeros::kTrim, ZoneOut::kLocal, scratch.text)) {
        return Cell::Text(s);
      }
      return Cell::Text(scratch.text);
    case kJson:
    case kJsonb:
      try {
        scratch.tree = ParseJson(s);
        return Cell::Tree(scratch.tree);
      } catch (const std::exception&) {
        return Cell::Text(s);
      }
    default:
      break;
  }
  // Reached for every type without a case above. Non-array types get 0 here, and an array text the
  // parser rejects, such as one with explicit bounds, falls back to text.
  if (Oid element = ArrayElementOid(oid)) {
    if (auto list = ArrayParser(s, element).Parse()) {
      scratch.tree = std::move(*list);
      return Cell::Tree(scratch.tree);
    }
  }
  return Cell::Text(s);
}

std::string ArrayInput(const Json& list, const std::function<Json(const Json&)>& element) {
  std::string out = "{";
  bool first = true;
  for (const Json& item : list) {
    if (!first) out += ',';
    first = false;
    if (item.is_array()) {
      out += ArrayInput(item, element);
      continue;
    }
    if (item.is_null()) {
      out += "NULL";
      continue;
    }
    Json v = element(item);
    // Strings go in without JSON quoting and booleans as true or false. Other values, numbers
    // included, go in as their JSON text.
    std::string text = v.is_string()    ? v.get<std::string>()
                       : v.is_boolean() ? std::string(v.get<bool>() ? "true" : "false")
                                        : DumpJson(v);
    out += '"';
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

Json DecodeCell(Oid oid, std::string_view text) {
  // Each call has a scratch of its own, so ArrayParser's per-element decoding never shares one
  // with the ReadCell that started it.
  CellScratch scratch;
  return ToJson(ReadCell(oid, text, scratch));
}

}  // namespace ostrel::driver::postgres
