#include "sqlscript/rows.h"

namespace ostrel::sqlscript {
namespace {

bool StartsWithWord(const Token& t, std::string_view upper) {
  if (t.kind != Kind::kWord || t.text.size() < upper.size()) return false;
  for (size_t i = 0; i < upper.size(); ++i) {
    char c = t.text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// The tokens of a query that carry meaning (no space, no comments), one at a
// time, noting on the way what the row limit needs to know of all of them:
// whether one is unterminated, and whether the query limits its rows.
class Query {
 public:
  Query(std::string_view text, const Rules& rules) : lexer_(text, rules) {}

  // The next meaningful token into t; false at the end.
  bool Next(Token& t) {
    while (lexer_.Next(t)) {
      if (IsUnterminated(t.kind)) unterminated_ = true;
      if (t.kind == Kind::kSpace || t.kind == Kind::kComment) {
        if (t.kind == Kind::kComment) comments_ = true;
        continue;
      }
      if (IsWord(t, "LIMIT") || IsWord(t, "FETCH") || (after_select_ && IsWord(t, "TOP"))) {
        limits_ = true;
      }
      after_select_ = IsWord(t, "SELECT");
      return true;
    }
    return false;
  }

  // Reads to the end of the text.
  void Drain() {
    Token t;
    while (Next(t)) {
    }
  }

  // A balanced "( … )" whose "(" is t, consumed; false when it never closes.
  bool Parens() {
    Token t;
    for (int depth = 1; depth > 0;) {
      if (!Next(t)) return false;
      if (IsPunct(t, '(')) ++depth;
      if (IsPunct(t, ')')) --depth;
    }
    return true;
  }

  bool comments() const { return comments_; }
  bool unterminated() const { return unterminated_; }
  bool limits() const { return limits_; }

 private:
  Lexer lexer_;
  bool comments_ = false;
  bool unterminated_ = false;
  bool limits_ = false;
  bool after_select_ = false;
};

// Whether the statement after the WITH list is a SELECT; q stands just past
// WITH. A list that cannot be followed counts as not.
bool WithLeadsToSelect(Query& q) {
  Token t;
  if (!q.Next(t)) return false;
  if (IsWord(t, "RECURSIVE") && !q.Next(t)) return false;
  while (true) {
    // name [ ( columns ) ] AS [ [NOT] MATERIALIZED ] ( query )
    if (t.kind != Kind::kWord && t.kind != Kind::kNumber && t.kind != Kind::kName) return false;
    if (!q.Next(t)) return false;
    if (IsPunct(t, '(') && (!q.Parens() || !q.Next(t))) return false;
    if (!IsWord(t, "AS") || !q.Next(t)) return false;
    if (IsWord(t, "NOT") && (!q.Next(t) || !IsWord(t, "MATERIALIZED"))) return false;
    if (IsWord(t, "MATERIALIZED") && !q.Next(t)) return false;
    if (!IsPunct(t, '(') || !q.Parens() || !q.Next(t)) return false;
    if (!IsPunct(t, ',')) break;
    if (!q.Next(t)) return false;
  }
  while (IsPunct(t, '(')) {
    if (!q.Next(t)) return false;
  }
  return IsWord(t, "SELECT");
}

}  // namespace

RowStatement ReadRowStatement(std::string_view text, const Rules& rules, Reading reading) {
  RowStatement out;
  Query q(text, rules);
  Token first;
  if (!q.Next(first) || (rules.row_word_opens_text && q.comments())) return out;
  for (std::string_view word : rules.row_words) {
    if (StartsWithWord(first, word)) out.returns_rows = true;
  }
  out.begins_with_with = StartsWithWord(first, "WITH");
  if (reading == Reading::kFirstWord) return out;
  bool query = StartsWithWord(first, "SELECT") || (IsWord(first, "WITH") && WithLeadsToSelect(q));
  if (!query) return out;
  q.Drain();
  out.plain_query = !q.unterminated();
  out.limits_rows = out.plain_query && q.limits();
  return out;
}

}  // namespace ostrel::sqlscript
