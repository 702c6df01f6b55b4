// sqlscript::ReadRowStatement — the one test of whether a statement's text
// returns rows, and whether it is a plain query that a row limit may end.
//
// The text is read on the lexer under the dialect's rules, so quotes, names
// and comments are never taken for words. What differs between dialects
// comes from the rules: the words that begin a row statement, and whether a
// comment may stand before that word. The text is read only as far as the
// answer needs: up to its first word, unless that word opens a query whose
// limit the caller asks about.
#pragma once

#include <string_view>

#include "sqlscript/lexer.h"

namespace ostrel::sqlscript {

struct RowStatement {
  // The first word begins with one of the rules' row words (only its leading
  // letters count); blanks, and unless the rules forbid it comments, before it.
  bool returns_rows = false;
  // The first word begins with WITH: whether rows come back depends on the
  // statement after the WITH list (a driver that can ask its server does).
  bool begins_with_with = false;
  // A plain query: the first word begins with SELECT, or is WITH and the
  // statement after its list (past any opening parentheses) is a SELECT; and
  // every quote, name, comment and dollar quote of the text is closed.
  bool plain_query = false;
  // The query already limits its rows: the word LIMIT or FETCH, or SELECT
  // followed by TOP, anywhere outside quotes, names and comments. Read only
  // for a plain query (false otherwise).
  bool limits_rows = false;
};

// How much of the text ReadRowStatement reads: up to its first word (enough
// for returns_rows and begins_with_with; plain_query and limits_rows stay
// false), or all of it when the first word opens a query.
enum class Reading { kFirstWord, kWhole };

RowStatement ReadRowStatement(std::string_view text, const Rules& rules,
                              Reading reading = Reading::kWhole);

}  // namespace ostrel::sqlscript
