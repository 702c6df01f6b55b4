// MySQL and MariaDB values between the server and the page: the result
// columns' types and cells, date-times in RFC 3339, and what a row edit binds.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/text.h"
#include "base/time.h"
#include "driver/mysql/driver.h"
#include "driver/mysql/internal.h"

namespace ostrel::driver::mysql {

namespace {

// What MariaDB's extended metadata says of a column: its type's own name
// ("point", "uuid", "inet6") or its format ("json"); "" when it says nothing.
std::string FieldAttribute(const MYSQL_FIELD& f, enum mariadb_field_attr_t which) {
  MARIADB_CONST_STRING attr{nullptr, 0};
  if (mariadb_field_attr(&attr, &f, which) != 0 || !attr.str) return "";
  return Upper(std::string_view(attr.str, attr.length));
}

// TINY, "", MEDIUM or LONG, by the most characters the column holds: the
// client reports every TEXT and BLOB as one type with its length in bytes.
std::string BlobSize(const MYSQL_FIELD& f) {
  unsigned int per_char = 1;
  if (!IsBinary(f)) {
    if (const MARIADB_CHARSET_INFO* cs = mariadb_get_charset_by_nr(f.charsetnr))
      per_char = std::max(1u, cs->char_maxlen);
  }
  unsigned long chars = f.length / per_char;
  if (chars <= 255) return "TINY";
  if (chars <= 65535) return "";
  if (chars <= 16777215) return "MEDIUM";
  return "LONG";
}

}  // namespace

std::string FieldTypeName(const MYSQL_FIELD& f) {
  bool binary = IsBinary(f);
  bool unsig = (f.flags & UNSIGNED_FLAG) != 0;
  // MariaDB names the types it builds on others: the geometries, UUID, INET4/6.
  if (std::string own = FieldAttribute(f, MARIADB_FIELD_ATTR_DATA_TYPE_NAME); !own.empty())
    return own;
  // MariaDB's JSON is a LONGTEXT in JSON format.
  if (FieldAttribute(f, MARIADB_FIELD_ATTR_FORMAT_NAME) == "JSON") return "JSON";
  auto integer = [&](const char* name) { return std::string(unsig ? "UNSIGNED " : "") + name; };
  switch (f.type) {
    case MYSQL_TYPE_TINY:
      return integer("TINYINT");
    case MYSQL_TYPE_SHORT:
      return integer("SMALLINT");
    case MYSQL_TYPE_INT24:
      return integer("MEDIUMINT");
    case MYSQL_TYPE_LONG:
      return integer("INT");
    case MYSQL_TYPE_LONGLONG:
      return integer("BIGINT");
    case MYSQL_TYPE_YEAR:
      return "YEAR";
    case MYSQL_TYPE_FLOAT:
      return "FLOAT";
    case MYSQL_TYPE_DOUBLE:
      return "DOUBLE";
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      return "DECIMAL";
    case MYSQL_TYPE_NULL:
      return "NULL";
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
      return "DATE";
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
      return "DATETIME";
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return "TIMESTAMP";
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
      return "TIME";
    case MYSQL_TYPE_BIT:
      return "BIT";
    case MYSQL_TYPE_JSON:
      return "JSON";
    case MYSQL_TYPE_ENUM:
      return "ENUM";
    case MYSQL_TYPE_SET:
      return "SET";
    case MYSQL_TYPE_GEOMETRY:
      return "GEOMETRY";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
      if (f.flags & ENUM_FLAG) return "ENUM";
      if (f.flags & SET_FLAG) return "SET";
      return binary ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING:
      if (f.flags & ENUM_FLAG) return "ENUM";
      if (f.flags & SET_FLAG) return "SET";
      return binary ? "BINARY" : "CHAR";
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
      return BlobSize(f) + (binary ? "BLOB" : "TEXT");
    default:
      return "";
  }
}

Cell ReadCell(const MYSQL_FIELD& f, const char* data, unsigned long len, std::string& scratch) {
  if (!data) return Cell();
  // Numbers are read from a copy ended by a NUL, as the C library wants it:
  // on the stack for the short texts numbers are.
  char small[64];
  auto terminated = [&]() -> const char* {
    if (len < sizeof small) {
      std::memcpy(small, data, len);
      small[len] = '\0';
      return small;
    }
    scratch.assign(data, len);
    return scratch.c_str();
  };
  switch (KindOf(f)) {
    case FieldKind::kInteger:
      return Cell::Int(static_cast<int64_t>(std::strtoll(terminated(), nullptr, 10)));
    case FieldKind::kBigInteger:
      if (f.flags & UNSIGNED_FLAG)
        return Cell::UInt(static_cast<uint64_t>(std::strtoull(terminated(), nullptr, 10)));
      return Cell::Int(static_cast<int64_t>(std::strtoll(terminated(), nullptr, 10)));
    case FieldKind::kFloat:
      return DecimalCell(std::string_view(data, len));
    case FieldKind::kBits: {
      // BIT(n) as its unsigned number (b'101' is 5).
      uint64_t bits = 0;
      for (unsigned long i = 0; i < len; ++i)
        bits = bits << 8 | static_cast<unsigned char>(data[i]);
      return Cell::UInt(bits);
    }
    case FieldKind::kGeometry:
      return Cell::Bytes(std::string_view(data, len));
    case FieldKind::kString:
      if (IsBinary(f)) return Cell::Bytes(std::string_view(data, len));
      return Cell::Text(std::string_view(data, len));
    case FieldKind::kDate:
    case FieldKind::kDateTime:
      Rfc3339FromServer(std::string_view(data, len), scratch);
      return Cell::Text(scratch);
    case FieldKind::kText:
      break;
  }
  return Cell::Text(std::string_view(data, len));
}

void Rfc3339FromServer(std::string_view text, std::string& out) {
  // A zero date (no time value) fails the month and day ranges: kept as
  // delivered, as is any text that is no date.
  if (!SqlTimeToRfc3339(text, FractionZeros::kTrim, ZoneOut::kAsWritten, out)) out.assign(text);
}

std::string Rfc3339FromServer(std::string_view text) {
  std::string out;
  Rfc3339FromServer(text, out);
  return out;
}

Json EditValue(const std::string& column_type, const Json& value) {
  if (!value.is_string()) return value;
  const std::string base = Lower(column_type.substr(0, column_type.find_first_of("( ")));
  const std::string& text = value.get_ref<const std::string&>();
  if (base == "bit") {
    // A BIT value travels as its unsigned number, as text past 2^53: the
    // number is bound as one, which the server writes as those bits (the
    // digits as text would be their characters' bytes). Any other text goes
    // as it is, for the server to judge.
    uint64_t bits = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bits);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return bits;
    return value;
  }
  static const char* const kBinary[] = {
      "binary",       "varbinary",         "tinyblob",   "blob",
      "mediumblob",   "longblob",          "geometry",   "point",
      "linestring",   "polygon",           "multipoint", "multilinestring",
      "multipolygon", "geometrycollection"};
  if (std::find(std::begin(kBinary), std::end(kBinary), base) != std::end(kBinary)) {
    std::string bytes;
    if (!BytesFromHexForm(text, bytes)) return value;
    return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  if (base == "datetime" || base == "timestamp" || base == "date") {
    auto t = Time::Parse(text);
    if (!t) return value;  // not a time this program wrote: the server judges it
    std::string sql = t->FormatSql();
    if (base == "date") sql.resize(10);
    return sql;
  }
  return value;
}

Json Driver::EditValue(const std::string& type, const Json& value) const {
  return mysql::EditValue(type, value);
}

}  // namespace ostrel::driver::mysql
