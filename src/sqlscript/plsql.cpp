#include "sqlscript/plsql.h"

#include "sqlscript/splitter.h"

namespace ostrel::sqlscript {
namespace {

// text from its first to its last token that is neither blank nor comment;
// empty when it has none.
std::string_view WithoutCommentsAround(std::string_view text, const Rules& rules) {
  Lexer lexer(text, rules);
  Token t;
  size_t begin = std::string_view::npos, end = 0;
  while (lexer.Next(t)) {
    if (t.kind == Kind::kSpace || t.kind == Kind::kComment) continue;
    if (begin == std::string_view::npos) begin = t.begin;
    end = t.end;
  }
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, end - begin);
}

}  // namespace

std::vector<std::string> OracleStatements(std::string_view text, const Rules& rules) {
  std::vector<std::string> out;
  Splitter splitter({rules, SplitMode::kScript}, [&](Statement&& s) {
    std::string_view code = WithoutCommentsAround(s.sql, rules);
    if (!code.empty()) out.emplace_back(code);
  });
  splitter.Feed(text);
  splitter.Finish();
  return out;
}

}  // namespace ostrel::sqlscript
