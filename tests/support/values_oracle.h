// The values oracle: a result's cells as the page receives them, compared
// with what the server's own client (mariadb, psql, sqlite3) shows for the
// same rows; and a row edit that writes back what the page holds. Shared by
// the values test and the driver conformance suite.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/time.h"
#include "driver/cell.h"
#include "driver/driver.h"
#include "support/command.h"

namespace ostrel::testing {

using driver::BytesFromHexForm;
using driver::Cell;
using driver::Driver;
using driver::ExecOptions;
using driver::ValueMap;

// Rows of cells as a client prints them.
using Table = std::vector<std::vector<std::string>>;

// Tab-separated lines (mariadb --batch --raw, psql -A -F tab).
inline Table TabRows(const std::string& text) {
  Table rows;
  for (const auto& line : Lines(text)) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (;;) {
      size_t end = line.find('\t', start);
      cells.push_back(line.substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// sqlite3's quote mode: 'text' with '' for a quote, X'hex', NULL, numbers.
inline Table QuoteRows(const std::string& text) {
  Table rows;
  for (const auto& line : Lines(text)) {
    std::vector<std::string> cells;
    size_t i = 0;
    while (i <= line.size()) {
      std::string cell;
      if (i < line.size() && line[i] == '\'') {
        for (++i; i < line.size(); ++i) {
          if (line[i] == '\'') {
            if (i + 1 < line.size() && line[i + 1] == '\'') {
              cell += '\'';
              ++i;
              continue;
            }
            ++i;
            break;
          }
          cell += line[i];
        }
      } else {
        while (i < line.size() && line[i] != ',') cell += line[i++];
      }
      cells.push_back(cell);
      if (i >= line.size()) break;
      ++i;  // the comma
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// How a column's cell is compared with the client's text.
enum class As {
  kText,     // the same text
  kBinary,   // the same bytes, the client's in hex
  kDecimal,  // the same decimal: the server's exact text, or a number of that value
  kReal,     // the same double
  kTime,     // the same instant, the page's in RFC 3339
  kArray,    // the same elements, the page's list in psql's text ({a,"b c",NULL})
  kBits,     // a BIT value: the page's unsigned number, the client's bytes in hex
};

inline std::string LowerHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A decimal text without trailing fraction zeros: "1.500000" and "1.5" → "1.5".
inline std::string Trimmed(std::string s) {
  if (s.find('.') == std::string::npos || s.find_first_of("eE") != std::string::npos) return s;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// psql's text of an array the page holds as a list: {a,"b c",NULL}.
inline std::string PsqlArray(const Json& list) {
  std::string out = "{";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += ",";
    const Json& v = list[i];
    if (v.is_null()) {
      out += "NULL";
    } else if (v.is_array()) {
      out += PsqlArray(v);
    } else if (v.is_string()) {
      const std::string& text = v.get_ref<const std::string&>();
      std::string upper = text;
      for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      bool quote = text.empty() || upper == "NULL" ||
                   text.find_first_of("{},\"\\ \t\n") != std::string::npos;
      if (!quote) {
        out += text;
        continue;
      }
      out += '"';
      for (char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
      }
      out += '"';
    } else {
      out += v.dump();
    }
  }
  return out + "}";
}

inline void ExpectShown(const Json& page, std::string shown, As as, const std::string& where) {
  SCOPED_TRACE(where + ": page " + page.dump() + ", client " + shown);
  // mariadb --binary-as-hex shows a NULL binary or BIT value as "0x".
  if (shown == "NULL" ||
      ((as == As::kBinary || as == As::kBits) && shown == "0x" && page.is_null())) {
    EXPECT_TRUE(page.is_null());
    return;
  }
  ASSERT_FALSE(page.is_null());
  switch (as) {
    case As::kArray:
      ASSERT_TRUE(page.is_array());
      EXPECT_EQ(PsqlArray(page), shown);
      return;
    case As::kText:
      EXPECT_EQ(page, shown);
      return;
    case As::kBinary: {
      ASSERT_TRUE(page.is_string());
      std::string bytes;
      const std::string& text = page.get_ref<const std::string&>();
      if (!BytesFromHexForm(text, bytes)) {
        EXPECT_FALSE(text.starts_with("\\x"));
        bytes = text;
      }
      if (shown.starts_with("0x") || shown.starts_with("\\x")) shown = shown.substr(2);
      if (shown.starts_with("X'")) shown = shown.substr(2, shown.size() - 3);
      for (char& c : shown) c = char(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(LowerHex(bytes), shown);
      return;
    }
    case As::kBits: {
      if (shown.starts_with("0x")) shown = shown.substr(2);
      uint64_t bits = std::strtoull(shown.c_str(), nullptr, 16);
      if (page.is_string()) {
        EXPECT_EQ(page, std::to_string(bits));
      } else {
        ASSERT_TRUE(page.is_number_unsigned() || page.is_number_integer());
        EXPECT_EQ(page.get<uint64_t>(), bits);
      }
      return;
    }
    case As::kDecimal:
      if (page.is_string()) {
        EXPECT_EQ(page, shown);
      } else {
        ASSERT_TRUE(page.is_number());
        EXPECT_EQ(Trimmed(page.dump()), Trimmed(shown));
      }
      return;
    case As::kReal: {
      const double theirs = std::strtod(shown.c_str(), nullptr);
      if (!std::isfinite(theirs)) {
        // Infinities and NaN, which JSON has no number for, travel as text
        // (the client's "Inf", "-Infinity", "NaN" as strtod reads them).
        EXPECT_EQ(page, std::isnan(theirs) ? "NaN" : theirs > 0 ? "Infinity" : "-Infinity");
        return;
      }
      ASSERT_TRUE(page.is_number());
      EXPECT_EQ(page.get<double>(), theirs);
      return;
    }
    case As::kTime: {
      ASSERT_TRUE(page.is_string());
      const std::string& text = page.get_ref<const std::string&>();
      EXPECT_NE(text.find('T'), std::string::npos);
      // psql writes the offset as "+00"; RFC 3339 wants "+00:00".
      size_t sign = shown.find_last_of("+-");
      if (sign != std::string::npos && sign > 10 && shown.size() - sign == 3) shown += ":00";
      auto mine = Time::Parse(text);
      auto theirs = Time::Parse(shown);
      ASSERT_TRUE(mine && theirs);
      EXPECT_EQ(*mine, *theirs);
      return;
    }
  }
}

// The rows of a query as the page receives them: each cell's JSON text read back.
inline std::vector<std::vector<Json>> PageRows(Driver& d, const std::string& sql,
                                               const ExecOptions& options = {}) {
  auto r = d.Execute(Context::Background(), sql, options);
  EXPECT_EQ(r.error, "") << sql;
  std::vector<std::vector<Json>> rows;
  if (!r.rows) return rows;
  for (const auto& row : *r.rows) {
    std::vector<Json> cells;
    for (const auto& cell : row) {
      std::string text;
      AppendJson(text, Cell::Of(cell));
      cells.push_back(Json::parse(text));
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

inline void ExpectSameAsClient(const std::vector<std::vector<Json>>& page, const Table& shown,
                               const std::vector<std::pair<std::string, As>>& columns) {
  ASSERT_EQ(page.size(), shown.size());
  for (size_t r = 0; r < page.size(); ++r) {
    ASSERT_EQ(page[r].size(), columns.size()) << "row " << r;
    ASSERT_EQ(shown[r].size(), columns.size()) << "row " << r;
    for (size_t c = 0; c < columns.size(); ++c) {
      ExpectShown(page[r][c], shown[r][c], columns[c].second,
                  "row " + std::to_string(r + 1) + " " + columns[c].first);
    }
  }
}

// A row edit through the bound operations, with what the page holds: one
// changed cell leaves the others as they were, and every cell of every row
// written back as delivered (bytes in hex, exact numbers as text, RFC 3339
// times, infinities as their text) reads back the same. edited is a column of text, the second
// column a binary one; the select runs under options.
inline void ExpectEditsRoundTrip(Driver& d, const std::string& database, const std::string& table,
                                 const std::string& select,
                                 const std::vector<std::pair<std::string, As>>& columns,
                                 const std::string& edited, const ExecOptions& options = {}) {
  auto before = PageRows(d, select, options);
  ASSERT_FALSE(before.empty());
  ValueMap key{{"id", 1}};
  d.UpdateRow(Context::Background(), database, table, key, {{edited, "edited"}});
  auto after = PageRows(d, select, options);
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].first == edited) {
      EXPECT_EQ(after[0][c], "edited");
    } else {
      EXPECT_EQ(after[0][c], before[0][c]) << columns[c].first;
    }
  }
  // Every row written back whole, as the page holds it, reads back the same.
  for (const auto& row : before) {
    ValueMap all;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].first != "id") all[columns[c].first] = row[c];
    }
    d.UpdateRow(Context::Background(), database, table, {{"id", row[0]}}, all);
  }
  EXPECT_EQ(PageRows(d, select, options), before);

  // An edited binary value in the hex form is written as those bytes.
  const std::string binary = columns[1].first;
  d.UpdateRow(Context::Background(), database, table, key, {{binary, "\\x00ff5c78"}});
  EXPECT_EQ(PageRows(d, select, options)[0][1], "\\x00ff5c78");
  d.UpdateRow(Context::Background(), database, table, key, {{binary, before[0][1]}});
  EXPECT_EQ(PageRows(d, select, options), before);
}

}  // namespace ostrel::testing
