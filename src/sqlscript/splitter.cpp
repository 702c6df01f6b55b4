#include "sqlscript/splitter.h"

#include <algorithm>
#include <utility>

namespace ostrel::sqlscript {
namespace {

// The rules as the mode reads them: the lines a client gives a meaning of
// its own (DELIMITER, GO, psql's \restrict) only in a file.
Rules RulesFor(const SplitOptions& options) {
  Rules r = options.rules;
  if (options.mode == SplitMode::kScript) {
    r.delimiter_lines = false;
    r.batch_lines = false;
    r.restrict_lines = false;
  }
  return r;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A comment that MySQL and MariaDB run as text: /*!…*/ and /*M!…*/.
bool IsVersioned(const Token& t) {
  return t.kind == Kind::kComment &&
         (t.text.starts_with("/*!") || t.text.starts_with("/*M!") || t.text.starts_with("/*m!"));
}

// Whether the token counts as statement text.
bool IsCode(const Token& t) {
  if (t.kind == Kind::kSpace || t.kind == Kind::kComment) return IsVersioned(t);
  return t.kind != Kind::kDelimiter && t.kind != Kind::kDirective;
}

}  // namespace

Splitter::Splitter(const SplitOptions& options, Emit emit)
    : rules_(RulesFor(options)),
      mode_(options.mode),
      plsql_(rules_.plsql_units),
      emit_(std::move(emit)) {}

void Splitter::Feed(std::string_view piece) {
  // The buffer grows by an eighth beyond what it must hold, not to twice
  // its size, so that a long statement costs about its size while it is
  // read (and about twice once it is copied out).
  // (A new string of that capacity: reserve on the old one would at least
  // double it.)
  const size_t need = buffer_.size() + piece.size();
  if (need > buffer_.capacity()) {
    std::string grown;
    grown.reserve(std::max(need + need / 8, size_t(1) << 16));
    grown.append(buffer_);
    buffer_.swap(grown);
  }
  buffer_.append(piece);
  if (buffer_.size() >= wait_) Scan(false);
}

void Splitter::Finish() {
  Scan(true);
  if (slash_) {
    // A "/" on the last line ends the statement before it.
    if (begin_ != std::string::npos) EndStatement(slash_->begin);
    Reset();
  }
  if (begin_ != std::string::npos) EndStatement(buffer_.size());
  buffer_.clear();
  scan_ = 0;
}

// Reads the tokens from scan_ on. Unless this is the last text, a token that
// reaches the end of the buffer may go on in the next piece, so it is read
// again then; when it is long, only after the buffer has grown by as much, so
// that a long quote is read a bounded number of times.
void Splitter::Scan(bool last) {
  for (;;) {
    // A COPY's rows are read as lines, not tokens.
    if (in_rows_ && !ScanRows(last)) break;
    const std::string_view text(buffer_);
    Lexer lexer(text.substr(scan_), rules_, Lexer::kScript, state_);
    Token t;
    size_t read_to = scan_;
    wait_ = 0;
    for (;;) {
      // Inside a plain statement only its end matters: the tokens before it
      // are stepped over in one go.
      if (InPlainBody()) {
        const size_t from = lexer.Position();
        lexer.SkipPlainTokens();
        if (lexer.Position() != from) {
          read_to = scan_ + lexer.Position();
          state_ = lexer.Where();
          after_value_sign_ = false;
        }
      }
      if (!lexer.Next(t)) break;
      t.begin += scan_;
      t.end += scan_;
      if (!last && t.end == text.size()) {
        wait_ = text.size() + (t.end - t.begin);
        break;
      }
      Take(t);
      read_to = t.end;
      state_ = lexer.Where();
      if (in_rows_) break;
    }
    scan_ = read_to;
    if (!in_rows_) break;
  }
  // Keep only what is still needed: the open statement (or a "/" that may
  // begin one), or the unread tail.
  size_t cut = begin_ != std::string::npos ? begin_ : scan_;
  if (slash_ && slash_->begin < cut) cut = slash_->begin;
  if (cut > 0) {
    buffer_.erase(0, cut);
    scan_ -= cut;
    if (begin_ != std::string::npos) begin_ -= cut;
    if (in_rows_) {
      command_end_ -= cut;
      if (rows_begin_ != std::string::npos) rows_begin_ -= cut;
    }
    if (slash_) {
      slash_->begin -= cut;
      slash_->end -= cut;
      slash_->text = {};
    }
    wait_ = wait_ > cut ? wait_ - cut : 0;
  }
}

// Whether the statement read so far is one whose next tokens change nothing
// here until its delimiter: plain text (no body, no COPY) begun with code.
bool Splitter::InPlainBody() const {
  return !plsql_ && !in_rows_ && begin_ != std::string::npos && code_ && head_ == Head::kPlain &&
         depth_ == 0 && !pending_begin_ && !pending_end_ && copy_words_ == 0;
}

void Splitter::Take(const Token& t) {
  if (plsql_) {
    if (slash_) {
      // The line of a "/" read to its end: blanks alone end the statement.
      Token slash = *slash_;
      slash_.reset();
      if (t.kind == Kind::kSpace && t.text.find('\n') != std::string_view::npos) {
        if (begin_ != std::string::npos) EndStatement(slash.begin);
        Reset();
      } else if (t.kind != Kind::kSpace) {
        slash.text = std::string_view(buffer_).substr(slash.begin, slash.end - slash.begin);
        TakeCode(slash);
      } else {
        slash_ = slash;  // blanks without a line feed: the line goes on
        return;
      }
    }
    if (t.kind == Kind::kSpace) {
      if (t.text.find('\n') != std::string_view::npos) line_start_ = true;
      return;
    }
    const bool at_line_start = line_start_;
    line_start_ = false;
    if (at_line_start && IsPunct(t, '/')) {
      slash_ = t;
      return;
    }
    // A PL/SQL unit's ";" are its own.
    if (t.kind == Kind::kDelimiter && head_ == Head::kUnit) {
      code_ = true;
      return;
    }
  }
  if (t.kind == Kind::kDirective) {
    if (begin_ != std::string::npos) EndStatement(t.begin);
    Reset();
    return;
  }
  if (t.kind == Kind::kDelimiter) {
    if (pending_begin_) pending_begin_ = false;
    if (pending_end_) {
      pending_end_ = false;
      if (depth_ > 0) --depth_;
    }
    if (depth_ == 0 || t.text != ";") {
      if (copy_words_ == 3 && rules_.copy_rows && mode_ == SplitMode::kFile &&
          begin_ != std::string::npos) {
        // Its rows follow, from the next line on.
        in_rows_ = true;
        command_end_ = t.begin;
        rows_begin_ = std::string::npos;
        return;
      }
      if (begin_ != std::string::npos) EndStatement(t.begin);
      Reset();
      return;
    }
    // A ";" inside a body is the body's.
    return;
  }
  if (t.kind == Kind::kSpace) return;
  TakeCode(t);
}

void Splitter::TakeCode(const Token& t) {
  const bool code = IsCode(t);
  if (begin_ == std::string::npos) {
    if (!code && mode_ == SplitMode::kFile) return;  // a comment before the statement
    begin_ = t.begin;
    line_ = t.line;
  }
  if (!code) return;
  code_ = true;
  if (t.kind != Kind::kComment) Track(t);
}

// PL/SQL: follows the statement's head until it tells a unit from a plain
// statement.
void Splitter::TrackUnit(const Token& t) {
  switch (head_) {
    case Head::kStart:
      if (IsWord(t, "BEGIN") || IsWord(t, "DECLARE")) {
        head_ = Head::kUnit;
      } else {
        head_ = IsWord(t, "CREATE") ? Head::kCreate : Head::kPlain;
      }
      return;
    case Head::kCreate:
      if (IsWord(t, "OR") || IsWord(t, "REPLACE") || IsWord(t, "EDITIONABLE") ||
          IsWord(t, "NONEDITIONABLE")) {
        return;
      }
      head_ = Head::kPlain;
      for (std::string_view unit : {"PROCEDURE", "FUNCTION", "PACKAGE", "TRIGGER", "TYPE"}) {
        if (IsWord(t, unit)) head_ = Head::kUnit;
      }
      return;
    default:
      return;
  }
}

// Follows the statement's head, and inside a body its open BEGIN and CASE.
void Splitter::Track(const Token& t) {
  if (plsql_) {
    TrackUnit(t);
    return;
  }
  const bool word = t.kind == Kind::kWord;
  if (pending_begin_) {
    pending_begin_ = false;
    if (!(IsWord(t, "TRANSACTION") || IsWord(t, "TRAN") || IsWord(t, "WORK") ||
          IsWord(t, "DISTRIBUTED"))) {
      ++depth_;
    }
  }
  if (pending_end_) {
    // END IF, END LOOP… close what was never counted; END CASE, END and
    // END label close the last BEGIN or CASE. The word after END is its own.
    pending_end_ = false;
    if (IsWord(t, "IF") || IsWord(t, "LOOP") || IsWord(t, "WHILE") || IsWord(t, "REPEAT")) {
      return;
    }
    if (depth_ > 0) --depth_;
    if (IsWord(t, "CASE")) return;
  }
  if (word) {
    if (head_ == Head::kStart) {
      copy_words_ = IsWord(t, "COPY") ? 1 : 0;
    } else if (copy_words_ == 1 && IsWord(t, "FROM")) {
      copy_words_ = 2;
    } else if (copy_words_ == 2) {
      copy_words_ = IsWord(t, "STDIN") ? 3 : 1;
    }
  }
  const bool after_sign = after_value_sign_;
  after_value_sign_ = IsPunct(t, '=') || IsPunct(t, '@');
  switch (head_) {
    case Head::kStart:
      head_ = IsWord(t, "CREATE") ? Head::kCreate : Head::kPlain;
      return;
    case Head::kCreate:
      if (IsWord(t, "TRIGGER") || IsWord(t, "PROCEDURE") || IsWord(t, "FUNCTION") ||
          IsWord(t, "EVENT")) {
        head_ = Head::kBody;
      } else if (!(IsWord(t, "OR") || IsWord(t, "REPLACE") || IsWord(t, "DEFINER") ||
                   IsWord(t, "AGGREGATE") || IsWord(t, "TEMP") || IsWord(t, "TEMPORARY") ||
                   IsWord(t, "CONSTRAINT") || after_value_sign_ || IsPunct(t, '(') ||
                   IsPunct(t, ')') || t.kind == Kind::kName || t.kind == Kind::kString ||
                   (word && after_sign))) {
        head_ = Head::kPlain;
      }
      return;
    case Head::kBody:
      if (IsWord(t, "BEGIN")) {
        pending_begin_ = true;
      } else if (IsWord(t, "CASE")) {
        ++depth_;
      } else if (IsWord(t, "END") && depth_ > 0) {
        pending_end_ = true;
      }
      return;
    case Head::kPlain:
    case Head::kUnit:
      return;
  }
}

void Splitter::EndStatement(size_t end) {
  if (code_) {
    while (end > begin_ && IsBlank(buffer_[end - 1])) --end;
    Statement s;
    s.index = next_index_++;
    s.line = line_;
    s.sql.assign(buffer_, begin_, end - begin_);
    emit_(std::move(s));
  }
}

// Reads a COPY's rows from scan_ on, line by line, up to the line holding
// "\." alone (a carriage return after it allowed), or the end of the last
// text; then the statement goes out and true is returned. False while the
// text read so far ends before that line does.
bool Splitter::ScanRows(bool last) {
  wait_ = 0;
  if (rows_begin_ == std::string::npos) {
    // The rest of the command's line is no row.
    const size_t eol = buffer_.find('\n', scan_);
    if (eol == std::string::npos) {
      if (!last) return false;
      scan_ = buffer_.size();
      rows_begin_ = scan_;
    } else {
      rows_begin_ = eol + 1;
      scan_ = rows_begin_;
    }
  }
  size_t rows_end = std::string::npos;
  size_t resume = 0;
  while (scan_ < buffer_.size()) {
    const size_t eol = buffer_.find('\n', scan_);
    if (eol == std::string::npos && !last) return false;
    const size_t line_end = eol == std::string::npos ? buffer_.size() : eol;
    std::string_view line(buffer_.data() + scan_, line_end - scan_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == "\\.") {
      rows_end = scan_;
      // The lexer goes on at the line feed, so that the next line begins
      // a line for it.
      resume = line_end;
      break;
    }
    scan_ = eol == std::string::npos ? buffer_.size() : eol + 1;
  }
  if (rows_end == std::string::npos) {
    if (!last) return false;
    rows_end = buffer_.size();
    resume = buffer_.size();
  }
  size_t end = command_end_;
  while (end > begin_ && IsBlank(buffer_[end - 1])) --end;
  Statement s;
  s.index = next_index_++;
  s.line = line_;
  s.sql.reserve(end - begin_ + 1 + (rows_end - rows_begin_));
  s.sql.assign(buffer_, begin_, end - begin_);
  s.sql += '\n';
  s.data = s.sql.size();
  s.sql.append(buffer_, rows_begin_, rows_end - rows_begin_);
  in_rows_ = false;
  rows_begin_ = std::string::npos;
  Reset();
  scan_ = resume;
  emit_(std::move(s));
  return true;
}

void Splitter::Reset() {
  copy_words_ = 0;
  begin_ = std::string::npos;
  code_ = false;
  head_ = Head::kStart;
  after_value_sign_ = false;
  depth_ = 0;
  pending_begin_ = false;
  pending_end_ = false;
}

std::vector<Statement> Split(std::string_view text, const SplitOptions& options) {
  std::vector<Statement> out;
  Splitter splitter(options, [&](Statement&& s) { out.push_back(std::move(s)); });
  splitter.Feed(text);
  splitter.Finish();
  return out;
}

}  // namespace ostrel::sqlscript
