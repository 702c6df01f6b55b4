// sqlscript::Lexer — SQL text cut into tokens as one kind of server reads it.
//
// The lexer knows no server by name: a small Rules struct says which forms
// the dialect's text has (its quotes, comments, dollar quotes, client
// directives), and each driver::Dialect hands out its own (LexRules). Every
// byte of the text belongs to exactly one token, in order, so that a caller
// can cut or copy the text at token edges; each token carries its byte range
// and the line it starts on.
//
// A quote, comment, dollar quote or trigger body that the text never closes
// is one token of its own kind (kUnterminatedString, …) from its opening to
// the end of the text: never closed silently, never cut in the middle. What
// it means is the caller's to decide (a statement sent on unchanged lets the
// server report it; a script's last statement holds it).
//
// Bytes that are not valid UTF-8 never stop the lexer: a byte of 0x80 or
// above counts as a word byte outside quotes and comments, as any byte does
// inside them.
//
// The lexer hands out one token at a time and keeps none, so a caller can
// read a file of any size holding only the text. Reading a script costs time
// linear in its length whatever its delimiters (sqlscript/delimiter.h). A
// Lexer is a cursor over a text it does not own (the text must outlive it and
// its tokens); one object is for one thread, the Rules it reads may be shared.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlscript/delimiter.h"

namespace ostrel::sqlscript {

// The forms one dialect's SQL text has. The defaults are the SQL standard's:
// '…' strings with a doubled quote inside, "…" names, -- and /* */ comments
// that do not nest.
struct Rules {
  // ---- strings and names
  // A backslash inside '…' (and "…" where that is a string) escapes the byte
  // after it (MySQL in its default mode).
  bool backslash_escapes = false;
  // E'…' (or e'…') is a string in which a backslash escapes the byte after it
  // (PostgreSQL's escape strings), beside the plain '…'.
  bool escape_strings = false;
  // "…" is a string, not a name (MySQL in its default mode).
  bool double_quoted_strings = false;
  // `…` is a name, a doubled backquote standing for one inside (MySQL, SQLite).
  bool backquoted_names = false;
  // […] is a name (SQLite, SQL Server).
  bool bracketed_names = false;
  // Inside […] a doubled ] stands for one (SQL Server); otherwise the first ]
  // ends the name (SQLite).
  bool doubled_brackets = false;
  // $$…$$ and $tag$…$tag$ quote a body (PostgreSQL); the tag is an unquoted
  // name without "$" that does not begin with a digit, so $1 is no quote.
  bool dollar_quotes = false;
  // q'X…X' (also Q, and after N for national text) quotes everything up to
  // the closing X and "'" (Oracle's alternative quoting); X is any byte but
  // a blank, and an opening [, {, < or ( closes with its partner.
  bool q_quotes = false;

  // ---- comments
  // # starts a comment up to the end of the line (MySQL).
  bool hash_comments = false;
  // -- starts a comment only when a blank, a control character or the end of
  // the text follows it (MySQL); otherwise always.
  bool dash_comments_need_blank = false;
  // /* … */ nests: each /* inside needs its own */ (PostgreSQL, SQL Server).
  bool nested_comments = false;

  // ---- what spans statements
  // In a script (Lexer::kScript), a line that begins with DELIMITER sets the
  // text that ends a statement from then on (the MySQL client's directive).
  bool delimiter_lines = false;
  // In a script, a line holding only the word GO (any case, blanks around it)
  // ends the statement and is no part of one (the batch separator of SQL
  // Server's sqlcmd). "GO 5" and the like are plain text.
  bool batch_lines = false;
  // In a script, a line that begins with psql's \restrict or \unrestrict
  // (which pg_dump writes around a dump to guard psql's own commands, and
  // which mean nothing to the server) reads as a comment.
  bool restrict_lines = false;
  // For the splitter in a file, not the lexer: COPY … FROM STDIN is followed
  // by its rows, the lines after it up to one holding "\." alone, which are
  // part of the statement (psql's reading of pg_dump's COPY form).
  bool copy_rows = false;
  // CREATE [TEMP] TRIGGER … BEGIN … END: the body from BEGIN up to an END
  // that follows a ";" is one token, so that its ";" stay inside (SQLite).
  bool trigger_bodies = false;
  // For the splitter (splitter.h), not the lexer: a PL/SQL unit keeps its ";"
  // and ends only at a line holding "/" alone, and such a line ends any
  // statement and is no part of one (Oracle, as SQL*Plus reads a text).
  bool plsql_units = false;

  // ---- the row test (rows.h)
  // The words that begin a statement returning rows, in upper case; only their
  // leading letters count ("SELECT" also for "SELECTX").
  std::span<const std::string_view> row_words = {};
  // Whether the row word must open the text, blanks aside: a text that begins
  // with a comment then returns no rows and is no query (MySQL's rule).
  bool row_word_opens_text = false;
};

enum class Kind {
  kSpace,         // a run of blanks, tabs, line feeds, carriage returns, form feeds
  kComment,       // -- … or # … up to (not including) the line feed; /* … */
  kString,        // a quoted string in one of the dialect's forms, quotes included
  kName,          // a quoted name: "…", `…` or […], quotes included
  kDollarQuoted,  // $tag$ … $tag$, both tags included
  kWord,          // letters, digits, "_", "$" and bytes >= 0x80, not opening with a digit
  kNumber,        // digits, a fraction, an exponent, and any word bytes right after them
  kPunct,         // any other single byte
  kDirective,     // in a script, a whole DELIMITER or GO line, without its line feed
  kDelimiter,     // in a script, the text that ends a statement (";" unless a
                  // DELIMITER line set another)
  kTriggerBody,   // BEGIN … END of a CREATE TRIGGER
  // Opened and never closed: from the opening to the end of the text.
  kUnterminatedString,
  kUnterminatedName,
  kUnterminatedComment,
  kUnterminatedDollarQuoted,
  kUnterminatedTriggerBody,
};

// Whether the token kind is one of the kUnterminated… kinds.
bool IsUnterminated(Kind kind);

struct Token {
  Kind kind = Kind::kSpace;
  size_t begin = 0;       // the first byte's offset in the text
  size_t end = 0;         // one past the last byte
  size_t line = 1;        // the line of the first byte, from 1 (lines end at line feeds)
  std::string_view text;  // the token's bytes, a view into the lexed text
};

class Lexer {
 public:
  // How the text is read: as one statement text that goes to the server
  // (";" is punctuation), or as a script that a client splits (";", or the
  // text a DELIMITER line set, is kDelimiter; DELIMITER lines are read when
  // the rules have them).
  enum Source { kStatement, kScript };

  // Where a lexer stands between two tokens: its line, whether a line begins
  // there, the delimiter in force and what it has seen of a CREATE TRIGGER.
  // A reader of a text that comes in pieces starts a new lexer on the next
  // piece from the state where the last one stopped.
  class State {
   private:
    friend class Lexer;
    size_t line_ = 1;
    bool line_start_ = true;
    std::shared_ptr<const DelimiterText> delimiter_;  // null for ";"
    int trigger_ = 0;
  };

  // A lexer at the start of text; text and rules must outlive it.
  Lexer(std::string_view text, const Rules& rules, Source source = kStatement);
  // A lexer that goes on from state (the State() of an earlier lexer that read
  // the text just before this one) at the start of text. A State is cheap to
  // copy: its delimiter is shared, not copied.
  Lexer(std::string_view text, const Rules& rules, Source source, const State& state);
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // The next token into out; false (out unchanged) at the end of the text.
  bool Next(Token& out);
  // The text that ends a statement in a script now: ";" or the last
  // DELIMITER line's.
  std::string_view Delimiter() const { return delimiter_.text(); }
  // The state after the last token handed out (the start's before any).
  State Where() const;
  // Moves past the tokens from here on that are plain text of a statement's
  // body and change nothing the lexer follows, as Next would hand them out:
  // numbers, words, strings, quoted names, blanks (line feeds before what
  // cannot begin a line of its own: no letter, no "\\") and punctuation
  // other than ";", "=", "@" and what may open a comment. Stops before any
  // other token and before one that reaches the end of the text (more text
  // may still change it). Moves only in a script under ";", away from a
  // line's start and outside a CREATE TRIGGER's head; for a reader that
  // would do nothing with those tokens but step over them.
  void SkipPlainTokens();
  // Where the next token begins in the text.
  size_t Position() const { return pos_; }

 private:
  enum class Trigger { kStart, kExplain, kCreate, kHead, kOther };

  Kind Read();       // one token from pos_, pos_ moved past it
  Kind ReadPlain();  // the same without directives, delimiters and trigger bodies
  bool ReadDirective();
  bool ReadBatchLine();
  bool ReadRestrictLine();
  Kind ReadTriggerBody();
  bool DelimiterAt(size_t at);
  void Track(Kind kind, std::string_view text);

  std::string_view text_;
  const Rules& rules_;
  const bool script_;
  const bool directives_;  // script_ and the rules' DELIMITER lines
  size_t pos_ = 0;
  size_t line_ = 1;
  bool line_start_ = true;     // only blanks since the last line feed
  DelimiterSearch delimiter_;  // the delimiter in force, and where it stands
  Trigger trigger_ = Trigger::kStart;
};

// Every token of text that is neither space nor comment, in order (for the
// short texts that a caller reads back and forth: a CREATE TABLE, a default).
std::vector<Token> CodeTokens(std::string_view text, const Rules& rules);

// Whether the token is a word equal to upper_word without regard to ASCII case.
bool IsWord(const Token& token, std::string_view upper_word);
// Whether the token is the punctuation byte c.
bool IsPunct(const Token& token, char c);
// A kName's or kString's text between its quotes, each doubled closing quote
// as one (backslash escapes are left as written); any other token's text.
std::string Unquoted(const Token& token);
// The delimiter a kDirective sets: the line after the word DELIMITER with
// surrounding white space removed; empty when the line holds only the word
// (the delimiter then stays as it was), and for a GO line.
std::string_view DirectiveDelimiter(const Token& directive);

}  // namespace ostrel::sqlscript
