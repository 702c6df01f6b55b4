#include "driver/mssql/values.h"

#include <cctype>

#include "base/error.h"
#include "base/text.h"
#include "base/time.h"
#include "driver/mssql/driver.h"

namespace ostrel::driver::mssql {
namespace {

// One key=value pair of the connection string; see ConnectionString.
void Put(std::string& out, std::string_view key, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    throw Error("SQL Server login values cannot hold a NUL character");
  }
  out.append(key).push_back('=');
  bool braced = value.find(';') != std::string_view::npos || (!value.empty() && value[0] == '{');
  if (braced) {
    // FreeTDS ends a braced value at its first "}": no escape brings one in.
    if (value.find('}') != std::string_view::npos) {
      throw Error("SQL Server login values cannot hold both ; and }");
    }
    out.push_back('{');
    out.append(value);
    out.push_back('}');
  } else {
    out.append(value);
  }
  out.push_back(';');
}

bool Digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return false;
  for (size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// A time of day ("hh:mm:ss" and its fraction without trailing zeros, as
// SqlTimeToRfc3339 writes a date-time's) from text at pos; pos moves past
// what was read. False when text holds no time there.
bool ReadTime(std::string_view text, size_t& pos, std::string& out) {
  if (!Digits(text, pos, 2) || pos + 8 > text.size() || text[pos + 2] != ':' ||
      !Digits(text, pos + 3, 2) || text[pos + 5] != ':' || !Digits(text, pos + 6, 2)) {
    return false;
  }
  out.append(text.substr(pos, 8));
  pos += 8;
  if (pos < text.size() && text[pos] == '.') {
    size_t start = ++pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    std::string_view frac = text.substr(start, pos - start);
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    if (!frac.empty()) {
      out.push_back('.');
      out.append(frac);
    }
  }
  return true;
}

}  // namespace

std::string ConnectionString(const ConnectionConfig& config, const std::string& odbc_driver) {
  std::string out;
  Put(out, "DRIVER", odbc_driver);
  std::string host = config.host.empty() ? "localhost" : config.host;
  std::string instance;
  if (config.options) {
    auto it = config.options->find("instance");
    if (it != config.options->end()) instance = it->second;
  }
  if (config.port == 0 && !instance.empty()) {
    // No port: the SQL Server Browser on the host names the instance's port.
    Put(out, "Server", host + "\\" + instance);
  } else {
    Put(out, "Server", host);
    Put(out, "Port", std::to_string(config.port == 0 ? 1433 : config.port));
  }
  Put(out, "UID", config.username);
  Put(out, "PWD", config.password);
  std::string database = FirstDatabase(config.database);
  if (!database.empty()) Put(out, "Database", database);
  Put(out, "TDS_Version", "7.4");
  Put(out, "ClientCharset", "UTF-8");
  Put(out, "TextSize", "2147483647");
  Put(out, "Encryption", "require");
  return out;
}

std::string TypeText(const std::string& name, std::optional<int64_t> max_length,
                     std::optional<int64_t> precision, std::optional<int64_t> scale) {
  if (name == "decimal" || name == "numeric") {
    if (precision && *precision > 0) {
      return name + "(" + std::to_string(*precision) + "," + std::to_string(scale.value_or(0)) +
             ")";
    }
    return name;
  }
  // Fractional seconds: 7 digits unless the column says fewer.
  if ((name == "datetime2" || name == "datetimeoffset" || name == "time") && scale && *scale >= 0 &&
      *scale < 7) {
    return name + "(" + std::to_string(*scale) + ")";
  }
  bool bytes = name == "char" || name == "varchar" || name == "binary" || name == "varbinary";
  bool chars = name == "nchar" || name == "nvarchar";
  if ((bytes || chars) && max_length && *max_length != 0) {
    if (*max_length == -1) return name + "(MAX)";
    return name + "(" + std::to_string(chars ? *max_length / 2 : *max_length) + ")";
  }
  return name;
}

Cell CellOf(const std::string& type, const WireValue& value, std::string& scratch) {
  using K = WireValue::Kind;
  switch (value.kind) {
    case K::kNull:
      return Cell();
    case K::kInt:
      if (type == "bit") return Cell::Bool(value.integer != 0);
      return Cell::Int(value.integer);
    case K::kReal:
      return Cell::Real(value.real);
    case K::kBytes:
      return Cell::Bytes(value.text);
    case K::kText:
      break;
  }
  if (type == "datetime" || type == "datetime2" || type == "smalldatetime" ||
      type == "datetimeoffset") {
    // As FreeTDS writes them ("2024-03-01 10:20:30.1234567", with " +02:00"
    // for datetimeoffset).
    if (SqlTimeToRfc3339(value.text, FractionZeros::kTrim, ZoneOut::kAsWritten, scratch)) {
      return Cell::Text(scratch);
    }
  } else if (type == "date") {
    // A date as the instant of its midnight in UTC, as the other drivers
    // hand dates over.
    if (value.text.size() == 10 &&
        SqlTimeToRfc3339(value.text, FractionZeros::kTrim, ZoneOut::kAsWritten, scratch)) {
      return Cell::Text(scratch);
    }
  } else if (type == "time") {
    scratch.clear();
    size_t pos = 0;
    if (ReadTime(value.text, pos, scratch) && pos == value.text.size()) return Cell::Text(scratch);
  } else if (type == "uniqueidentifier") {
    scratch = Upper(value.text);
    return Cell::Text(scratch);
  }
  // decimal, numeric, money and smallmoney stay the server's exact text.
  return Cell::Text(value.text);
}

std::string Text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

int64_t Integer(const Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    try {
      return std::stoll(v.get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

bool Truth(const Json& v) { return Integer(v) != 0; }

std::string NText(std::string_view text) {
  std::string out = "N'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace ostrel::driver::mssql
