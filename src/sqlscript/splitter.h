// sqlscript::Splitter — an SQL file or script cut into the statements that a
// client sends one at a time.
//
// One scanner on the lexer serves both callers: the SQL-file import (a
// file a user picked: dumps, schema scripts, with DELIMITER lines) and the
// runner of generated scripts. A statement ends at the delimiter (";" unless
// a DELIMITER line set another) anywhere outside quoted text, comments and
// dollar quotes, so that one line of two statements gives two. What the text
// quotes and comments is what the lexer reads under the rules it is given:
// those of the dialect the text is meant for (driver::Dialect::LexRules), or
// the standard's forms for a text meant for none. The splitter knows no
// server by name; on the lexer's tokens it reads:
//
//   - "/*!" and "/*M!" comments (the versioned text MySQL and MariaDB run)
//     as statement text;
//   - under the rules' plsql_units (Oracle), a PL/SQL unit (a text beginning
//     with BEGIN or DECLARE, or CREATE [OR REPLACE] [EDITIONABLE |
//     NONEDITIONABLE] PROCEDURE, FUNCTION, PACKAGE, TRIGGER or TYPE) keeps
//     its ";" and ends only at a line holding "/" alone (or the end of the
//     text), as SQL*Plus reads a file; such a line ends any statement and is
//     no part of one (OracleStatements, plsql.h, cuts a statement so);
//   - otherwise, the body of CREATE [OR REPLACE] [DEFINER=…] TRIGGER,
//     PROCEDURE, FUNCTION or EVENT from BEGIN to its END (nested BEGIN … END
//     and CASE … END inside; END IF, END LOOP, END WHILE, END REPEAT close
//     what was not counted), BEGIN ATOMIC … END among them, stays whole
//     without a DELIMITER line while the delimiter is ";". A BEGIN or END
//     outside such a statement is a plain statement ("begin;").
//
// A quote, comment or body that the text never closes runs to the end and is
// part of the last statement. Delimiters with nothing but blanks and
// comments between them give no statement.
//
// The two modes differ in two ways only. In a file (kFile), the lines that
// the rules give a client's meaning are read so: DELIMITER lines as the MySQL
// client reads them (never part of a statement; they end a statement still
// open), a line holding GO alone as SQL Server's sqlcmd does (it ends the
// statement open, whatever BEGIN was open, and is never part of one), and
// the \restrict and \unrestrict lines pg_dump writes for psql as no
// statement; and comments before a statement are dropped, while a comment
// inside a statement stays. In a script (kScript), those lines are plain
// text whatever the rules say, and each statement keeps the comments before
// it. Statements are trimmed of surrounding white space and carry no
// delimiter.
//
// The text may come in pieces of any size (Feed), so that a file of any size
// is split holding only the statement being read; statements go out through
// the callback as soon as they are complete, in order. A Splitter is for one
// thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlscript/lexer.h"

namespace ostrel::sqlscript {

enum class SplitMode { kFile, kScript };

struct SplitOptions {
  // How the text reads: the rules of its dialect (driver::Dialect::LexRules);
  // by default the standard's forms. A copy: the caller's need not outlive
  // the splitter.
  Rules rules = {};
  SplitMode mode = SplitMode::kFile;
};

struct Statement {
  size_t index = 0;  // its place among the statements, from 0
  size_t line = 1;   // the line its first byte is on, from 1
  std::string sql;   // trimmed, without its delimiter
  // Where rows that go with the statement begin in sql, npos for none: a
  // COPY … FROM STDIN in a file under the rules' copy_rows is its command
  // (without its ";"), a line feed, and from here its rows as the file has
  // them, each line with its line feed, without the "\." line that ends them.
  size_t data = std::string::npos;
};

class Splitter {
 public:
  // Called once per statement, in order, from Feed or Finish.
  using Emit = std::function<void(Statement&&)>;

  Splitter(const SplitOptions& options, Emit emit);
  Splitter(const Splitter&) = delete;
  Splitter& operator=(const Splitter&) = delete;

  // The next piece of the text. A piece may end anywhere, even inside a
  // UTF-8 sequence or a delimiter.
  void Feed(std::string_view piece);
  // The end of the text: the statement still open, if it holds any, goes out.
  // Nothing may be fed after it.
  void Finish();

 private:
  enum class Head { kStart, kCreate, kBody, kPlain, kUnit };

  void Scan(bool last);
  bool InPlainBody() const;
  void Take(const Token& token);
  void TakeCode(const Token& token);
  void Track(const Token& token);
  void TrackUnit(const Token& token);
  void EndStatement(size_t end);
  void Reset();
  bool ScanRows(bool last);

  const Rules rules_;
  const SplitMode mode_;
  const bool plsql_;  // the rules' plsql_units
  Emit emit_;

  std::string buffer_;  // the text from the first byte still needed
  size_t scan_ = 0;     // where the next token in buffer_ begins
  size_t wait_ = 0;     // the size buffer_ must reach before the next scan
  Lexer::State state_;  // the lexer's state at scan_
  size_t next_index_ = 0;

  // The statement being read.
  size_t begin_ = std::string::npos;  // its first byte in buffer_, once it has one
  size_t line_ = 1;
  bool code_ = false;  // holds more than blanks and comments
  Head head_ = Head::kStart;
  bool after_value_sign_ = false;  // the last token was "=" or "@" (DEFINER=a@b)
  int depth_ = 0;                  // open BEGIN and CASE of a body
  bool pending_begin_ = false;     // BEGIN read; BEGIN TRANSACTION opens nothing
  bool pending_end_ = false;       // END read; END IF closes nothing counted
  // PL/SQL: whether only blanks stand since the last line feed, and a "/"
  // read at a line's start whose line is not read to its end yet.
  bool line_start_ = true;
  std::optional<Token> slash_;
  // COPY … FROM STDIN: the words read so far of its head (COPY, then FROM
  // and STDIN in a row), and once its ";" is read, its rows.
  int copy_words_ = 0;  // 0 not a COPY; 1 COPY; 2 … FROM; 3 … FROM STDIN
  bool in_rows_ = false;
  size_t command_end_ = 0;                 // where the command's ";" is, in buffer_
  size_t rows_begin_ = std::string::npos;  // the first row's first byte, once its line began
};

// The whole text split at once.
std::vector<Statement> Split(std::string_view text, const SplitOptions& options);

}  // namespace ostrel::sqlscript
