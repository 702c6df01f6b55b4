// SQLite values between the file and the page: date-time texts as the page
// gets them, and the values a row edit writes.
#include <cmath>

#include "base/text.h"
#include "driver/sqlite/driver.h"
#include "driver/sqlite/internal.h"

namespace ostrel::driver::sqlite {

bool IsDateType(const std::string& upper_decl) {
  return upper_decl == "DATE" || upper_decl == "DATETIME" || upper_decl == "TIMESTAMP";
}

void DeliveredTime(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_TEXT) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    std::string_view text(p ? p : "", size_t(sqlite3_value_bytes(args[0])));
    if (auto t = Time::Parse(text)) {
      std::string formatted = t->Format();
      sqlite3_result_text(context, formatted.data(), int(formatted.size()), SQLITE_TRANSIENT);
      return;
    }
  }
  sqlite3_result_value(context, args[0]);
}

Json Driver::EditValue(const std::string& type, const Json& value) const {
  if (!value.is_string()) return value;
  const std::string& text = value.get_ref<const std::string&>();
  // The column's affinity, by SQLite's rules in their order.
  const std::string upper = Upper(type);
  auto has = [&](const char* word) { return upper.find(word) != std::string::npos; };
  const bool text_affinity = !has("INT") && (has("CHAR") || has("CLOB") || has("TEXT"));
  const bool blob_affinity = !has("INT") && !text_affinity &&
                             (has("BLOB") || upper.find_first_not_of(" ") == std::string::npos);
  // An infinite real arrives as the text it was delivered as; a column that
  // would keep that text as text keeps it. (SQLite holds no NaN: it stores
  // NULL for one, so "NaN" stays the text it is.)
  if (!text_affinity && (text == "Infinity" || text == "-Infinity")) {
    return text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  std::string bytes;
  if (!blob_affinity || !BytesFromHexForm(text, bytes)) return value;
  return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::string Driver::KeyCondition(const std::string& type, const std::string& quoted,
                                 const std::string& placeholder) const {
  if (!IsDateType(Upper(type))) return SqlDriver::KeyCondition(type, quoted, placeholder);
  return std::string(kDeliveredTime) + "(" + quoted + ") = " + kDeliveredTime + "(" + placeholder +
         ")";
}

}  // namespace ostrel::driver::sqlite
