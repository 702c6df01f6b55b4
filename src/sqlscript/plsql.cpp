#include "sqlscript/plsql.h"

namespace ostrel::sqlscript {
namespace {

// Where the words at a statement's start stand in telling a PL/SQL unit.
enum class Head { kStart, kCreate, kOr, kUnit, kPlain };

// The head after one more word (or other token) of the statement.
Head Advance(Head head, const Token& t) {
  switch (head) {
    case Head::kStart:
      if (IsWord(t, "BEGIN") || IsWord(t, "DECLARE")) return Head::kUnit;
      return IsWord(t, "CREATE") ? Head::kCreate : Head::kPlain;
    case Head::kCreate:
      if (IsWord(t, "OR")) return Head::kOr;
      if (IsWord(t, "EDITIONABLE") || IsWord(t, "NONEDITIONABLE")) return Head::kCreate;
      for (std::string_view unit : {"PROCEDURE", "FUNCTION", "PACKAGE", "TRIGGER", "TYPE"}) {
        if (IsWord(t, unit)) return Head::kUnit;
      }
      return Head::kPlain;
    case Head::kOr:
      return IsWord(t, "REPLACE") ? Head::kCreate : Head::kPlain;
    case Head::kUnit:
    case Head::kPlain:
      return head;
  }
  return head;
}

// Whether only blanks other than line feeds stand between at and the end of
// its line (or of the text).
bool RestOfLineBlank(std::string_view text, size_t at) {
  for (; at < text.size() && text[at] != '\n'; ++at) {
    if (text[at] != ' ' && text[at] != '\t' && text[at] != '\r' && text[at] != '\f') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> OracleStatements(std::string_view text, const Rules& rules) {
  std::vector<std::string> out;
  Lexer lexer(text, rules, Lexer::kStatement);
  Token t;
  size_t begin = std::string_view::npos;  // the statement's first code byte
  size_t end = 0;                         // one past its last code byte
  Head head = Head::kStart;
  bool line_start = true;  // only blanks since the last line feed
  auto finish = [&] {
    if (begin != std::string_view::npos) out.emplace_back(text.substr(begin, end - begin));
    begin = std::string_view::npos;
    head = Head::kStart;
  };
  while (lexer.Next(t)) {
    if (t.kind == Kind::kSpace) {
      if (t.text.find('\n') != std::string_view::npos) line_start = true;
      continue;
    }
    const bool at_line_start = line_start;
    line_start = false;
    if (t.kind == Kind::kComment) continue;
    if (at_line_start && IsPunct(t, '/') && RestOfLineBlank(text, t.end)) {
      finish();
      continue;
    }
    if (head != Head::kUnit && IsPunct(t, ';')) {
      finish();
      continue;
    }
    if (begin == std::string_view::npos) begin = t.begin;
    end = t.end;
    head = Advance(head, t);
  }
  finish();
  return out;
}

}  // namespace ostrel::sqlscript
