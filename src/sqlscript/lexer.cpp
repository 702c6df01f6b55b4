#include "sqlscript/lexer.h"

#include <algorithm>

namespace ostrel::sqlscript {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool IsWordByte(char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == '$' || IsHigh(c); }

// The bytes of a dollar quote's tag: those of an unquoted name without "$".
bool IsTagStart(char c) { return IsLetter(c) || c == '_' || IsHigh(c); }
bool IsTagByte(char c) { return IsTagStart(c) || IsDigit(c); }

char UpperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameWord(std::string_view text, std::string_view upper_word) {
  if (text.size() != upper_word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (UpperByte(text[i]) != upper_word[i]) return false;
  }
  return true;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::string_view kDirectiveWord = "DELIMITER";

}  // namespace

bool IsUnterminated(Kind kind) { return kind >= Kind::kUnterminatedString; }

Lexer::Lexer(std::string_view text, const Rules& rules, Source source)
    : text_(text),
      rules_(rules),
      script_(source == kScript),
      directives_(source == kScript && rules.delimiter_lines),
      delimiter_(text, nullptr) {}

Lexer::Lexer(std::string_view text, const Rules& rules, Source source, const State& state)
    : Lexer(text, rules, source) {
  line_ = state.line_;
  line_start_ = state.line_start_;
  delimiter_.Set(state.delimiter_);
  trigger_ = static_cast<Trigger>(state.trigger_);
}

Lexer::State Lexer::Where() const {
  State state;
  state.line_ = line_;
  state.line_start_ = line_start_;
  state.delimiter_ = delimiter_.shared();
  state.trigger_ = static_cast<int>(trigger_);
  return state;
}

bool Lexer::Next(Token& out) {
  if (pos_ >= text_.size()) return false;
  const size_t begin = pos_;
  out.line = line_;
  out.kind = Read();
  out.begin = begin;
  out.end = pos_;
  out.text = text_.substr(begin, pos_ - begin);
  line_ += static_cast<size_t>(std::count(out.text.begin(), out.text.end(), '\n'));
  Track(out.kind, out.text);
  return true;
}

void Lexer::SkipPlainTokens() {
  if (!script_ || line_start_ || delimiter_.shared() || delimiter_.text() != ";") return;
  if (rules_.trigger_bodies && trigger_ != Trigger::kOther) return;
  const std::string_view s = text_;
  const size_t n = s.size();
  // The end of the quote opened at open, npos when the text ends inside it
  // (as ReadPlain's quotes read).
  auto quote_end = [&](size_t open, char close, bool backslashes) {
    for (size_t i = open + 1; i < n;) {
      const char b = s[i];
      if (backslashes && b == '\\') {
        i += 2;
      } else if (b == close) {
        if (i + 1 < n && s[i + 1] == close) {
          i += 2;
        } else {
          return i + 1;
        }
      } else {
        ++i;
      }
    }
    return std::string_view::npos;
  };
  size_t p = pos_;
  size_t lines = 0;
  bool line_start = false;
  while (p < n) {
    const char c = s[p];
    const char next = p + 1 < n ? s[p + 1] : '\0';
    size_t end = p + 1;
    bool quote = false;
    if (IsSpace(c)) {
      size_t feeds = c == '\n' ? 1 : 0;
      while (end < n && IsSpace(s[end])) feeds += s[end++] == '\n' ? 1 : 0;
      if (feeds > 0) {
        // A line's first word may be a line of its own (DELIMITER, GO, a
        // psql command): Next reads it.
        if (end >= n || IsLetter(s[end]) || s[end] == '\\') break;
        lines += feeds;
        line_start = true;
        p = end;
        continue;
      }
    } else if (IsDigit(c)) {
      while (end < n && IsDigit(s[end])) ++end;
      if (end < n && s[end] == '.') {
        ++end;
        while (end < n && IsDigit(s[end])) ++end;
      }
      if (end < n && (s[end] == 'e' || s[end] == 'E')) {
        size_t j = end + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < n && IsDigit(s[j])) {
          end = j;
          while (end < n && IsDigit(s[end])) ++end;
        }
      }
      while (end < n && IsWordByte(s[end])) ++end;
    } else if (c == '\'') {
      end = quote_end(p, '\'', rules_.backslash_escapes);
      quote = true;
    } else if (c == '"') {
      end = quote_end(p, '"', rules_.double_quoted_strings && rules_.backslash_escapes);
      quote = true;
    } else if (c == '`' && rules_.backquoted_names) {
      end = quote_end(p, '`', false);
      quote = true;
    } else if (IsWordByte(c)) {
      // What opens a quote of its own after a letter is read by Next.
      if (rules_.q_quotes && (c == 'N' || c == 'n' || c == 'q' || c == 'Q')) break;
      if (rules_.escape_strings && (c == 'E' || c == 'e') && next == '\'') break;
      if (rules_.dollar_quotes && c == '$') break;
      while (end < n && IsWordByte(s[end])) ++end;
    } else if (c == '-' || c == '/' || c == '.') {
      // "--" and "/*" open comments, ".5" is a number.
      if ((c == '-' && next == '-') || (c == '/' && next == '*') || (c == '.' && IsDigit(next)))
        break;
    } else if (c == '#') {
      if (rules_.hash_comments) break;
    } else if (!(c == ',' || c == '(' || c == ')' || c == '+' || c == '*' || c == '<' || c == '>' ||
                 c == ':' || c == '%' || c == '!' || c == '~' || c == '^' || c == '&' ||
                 c == '|')) {
      break;
    }
    if (end == std::string_view::npos || end >= n) break;
    if (quote) lines += size_t(std::count(s.begin() + long(p), s.begin() + long(end), '\n'));
    line_start = false;
    p = end;
  }
  pos_ = p;
  line_ += lines;
  line_start_ = line_start;
}

Kind Lexer::Read() {
  if (directives_ && line_start_ && ReadDirective()) return Kind::kDirective;
  if (script_ && rules_.batch_lines && line_start_ && ReadBatchLine()) return Kind::kDirective;
  if (script_ && rules_.restrict_lines && line_start_ && ReadRestrictLine()) {
    return Kind::kComment;
  }
  if (script_ && DelimiterAt(pos_)) {
    pos_ += delimiter_.text().size();
    return Kind::kDelimiter;
  }
  const size_t begin = pos_;
  Kind kind = ReadPlain();
  if (kind == Kind::kWord && rules_.trigger_bodies && trigger_ == Trigger::kHead &&
      SameWord(text_.substr(begin, pos_ - begin), "BEGIN")) {
    return ReadTriggerBody();
  }
  return kind;
}

Kind Lexer::ReadPlain() {
  const size_t n = text_.size();
  const char c = text_[pos_];
  const char next = pos_ + 1 < n ? text_[pos_ + 1] : '\0';

  if (IsSpace(c)) {
    while (pos_ < n && IsSpace(text_[pos_])) ++pos_;
    return Kind::kSpace;
  }

  // Comments.
  bool line_comment = c == '#' && rules_.hash_comments;
  if (c == '-' && next == '-') {
    const size_t after = pos_ + 2;
    line_comment = !rules_.dash_comments_need_blank || after >= n ||
                   static_cast<unsigned char>(text_[after]) <= 0x20 || text_[after] == 0x7f;
  }
  if (line_comment) {
    size_t end = text_.find('\n', pos_);
    pos_ = end == std::string_view::npos ? n : end;
    return Kind::kComment;
  }
  if (c == '/' && next == '*') {
    size_t i = pos_ + 2;
    int depth = 1;
    while (i + 1 < n) {
      if (text_[i] == '*' && text_[i + 1] == '/') {
        i += 2;
        if (--depth == 0) {
          pos_ = i;
          return Kind::kComment;
        }
      } else if (rules_.nested_comments && text_[i] == '/' && text_[i + 1] == '*') {
        i += 2;
        ++depth;
      } else {
        ++i;
      }
    }
    pos_ = n;
    return Kind::kUnterminatedComment;
  }

  // Quotes: from the opening quote to the closing one; a doubled closing
  // quote stays inside, and so does the byte after a backslash where
  // backslashes escape.
  auto quoted = [&](size_t open_at, char close, bool backslashes, bool doubled, Kind done,
                    Kind open) {
    size_t i = open_at + 1;
    while (i < n) {
      const char b = text_[i];
      if (backslashes && b == '\\') {
        i += 2;
      } else if (b == close) {
        if (doubled && i + 1 < n && text_[i + 1] == close) {
          i += 2;
        } else {
          pos_ = i + 1;
          return done;
        }
      } else {
        ++i;
      }
    }
    pos_ = n;
    return open;
  };
  if (rules_.q_quotes) {
    // q'X…X', Q'X…X', and the same after N or n.
    size_t q = pos_;
    if ((c == 'N' || c == 'n') && (next == 'q' || next == 'Q')) ++q;
    if (q + 2 < n && (text_[q] == 'q' || text_[q] == 'Q') && text_[q + 1] == '\'' &&
        !IsSpace(text_[q + 2])) {
      const char open = text_[q + 2];
      const char close = open == '['   ? ']'
                         : open == '{' ? '}'
                         : open == '<' ? '>'
                         : open == '(' ? ')'
                                       : open;
      for (size_t i = q + 3; i + 1 < n; ++i) {
        if (text_[i] == close && text_[i + 1] == '\'') {
          pos_ = i + 2;
          return Kind::kString;
        }
      }
      pos_ = n;
      return Kind::kUnterminatedString;
    }
  }
  if (c == '\'') {
    return quoted(pos_, '\'', rules_.backslash_escapes, true, Kind::kString,
                  Kind::kUnterminatedString);
  }
  if ((c == 'E' || c == 'e') && next == '\'' && rules_.escape_strings) {
    return quoted(pos_ + 1, '\'', true, true, Kind::kString, Kind::kUnterminatedString);
  }
  if (c == '"') {
    if (rules_.double_quoted_strings) {
      return quoted(pos_, '"', rules_.backslash_escapes, true, Kind::kString,
                    Kind::kUnterminatedString);
    }
    return quoted(pos_, '"', false, true, Kind::kName, Kind::kUnterminatedName);
  }
  if (c == '`' && rules_.backquoted_names) {
    return quoted(pos_, '`', false, true, Kind::kName, Kind::kUnterminatedName);
  }
  if (c == '[' && rules_.bracketed_names) {
    return quoted(pos_, ']', false, rules_.doubled_brackets, Kind::kName, Kind::kUnterminatedName);
  }

  // $tag$ … $tag$; a "$" that opens no such quote begins a word ($1, $name).
  if (c == '$' && rules_.dollar_quotes) {
    size_t i = pos_ + 1;
    if (i < n && IsTagStart(text_[i])) {
      while (i < n && IsTagByte(text_[i])) ++i;
    }
    if (i < n && text_[i] == '$') {
      const std::string_view tag = text_.substr(pos_, i + 1 - pos_);
      const size_t close = text_.find(tag, i + 1);
      if (close == std::string_view::npos) {
        pos_ = n;
        return Kind::kUnterminatedDollarQuoted;
      }
      pos_ = close + tag.size();
      return Kind::kDollarQuoted;
    }
  }

  // Words and numbers end where a script's delimiter begins ("END$$").
  auto word_bytes = [&](size_t i) {
    while (i < n && IsWordByte(text_[i]) && !(script_ && DelimiterAt(i))) ++i;
    return i;
  };
  if (IsDigit(c) || (c == '.' && IsDigit(next))) {
    size_t i = pos_;
    while (i < n && IsDigit(text_[i])) ++i;
    if (i < n && text_[i] == '.') {
      ++i;
      while (i < n && IsDigit(text_[i])) ++i;
    }
    if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
      size_t j = i + 1;
      if (j < n && (text_[j] == '+' || text_[j] == '-')) ++j;
      if (j < n && IsDigit(text_[j])) {
        i = j;
        while (i < n && IsDigit(text_[i])) ++i;
      }
    }
    pos_ = word_bytes(i);
    return Kind::kNumber;
  }
  if (IsWordByte(c)) {
    pos_ = word_bytes(pos_ + 1);
    return Kind::kWord;
  }
  ++pos_;
  return Kind::kPunct;
}

// A DELIMITER line at pos_ (the first byte of a line after its blanks): the
// word in any case, then white space or the end of the line.
bool Lexer::ReadDirective() {
  const size_t n = text_.size();
  const size_t after = pos_ + kDirectiveWord.size();
  if (after > n || !SameWord(text_.substr(pos_, kDirectiveWord.size()), kDirectiveWord)) {
    return false;
  }
  if (after < n && !IsSpace(text_[after])) return false;
  size_t end = text_.find('\n', pos_);
  if (end == std::string_view::npos) end = n;
  std::string_view set = TrimSpace(text_.substr(after, end - after));
  if (!set.empty()) delimiter_.Set(std::make_shared<const DelimiterText>(set));
  pos_ = end;
  return true;
}

// A GO line at pos_ (the first byte of a line after its blanks): the word
// and the blanks after it, up to the end of the line. A line that the end of
// the text cuts after GO is one; a reader of pieces reads it again with what
// follows ("GOTO" is none).
bool Lexer::ReadBatchLine() {
  const std::string_view rest = text_.substr(pos_);
  if (rest.size() < 2 || !SameWord(rest.substr(0, 2), "GO")) return false;
  size_t end = 2;
  while (end < rest.size() && rest[end] != '\n' && IsSpace(rest[end])) ++end;
  if (end < rest.size() && rest[end] != '\n') return false;
  pos_ += end;
  return true;
}

// A psql \restrict or \unrestrict line at pos_ (the first byte of a line
// after its blanks): the command and its key, up to the end of the line. A
// line that the end of the text cuts where it may still become one is read to
// that end, so that a reader of pieces reads it again with what follows.
bool Lexer::ReadRestrictLine() {
  const std::string_view rest = text_.substr(pos_);
  const size_t eol = rest.find('\n');
  const std::string_view line = rest.substr(0, eol);
  for (std::string_view word : {std::string_view("\\restrict"), std::string_view("\\unrestrict")}) {
    if (eol == std::string_view::npos && word.starts_with(line)) {
      pos_ += line.size();
      return true;
    }
    if (line.starts_with(word) && (line.size() == word.size() || IsSpace(line[word.size()]))) {
      pos_ += line.size();
      return true;
    }
  }
  return false;
}

// The body of a CREATE TRIGGER, pos_ just past its BEGIN: up to and with the
// first END that follows a ";" (as SQLite finds a trigger's end).
Kind Lexer::ReadTriggerBody() {
  bool after_semicolon = false;
  while (pos_ < text_.size()) {
    const size_t begin = pos_;
    const Kind kind = ReadPlain();
    if (IsUnterminated(kind)) break;
    if (kind == Kind::kSpace || kind == Kind::kComment) continue;
    if (kind == Kind::kWord && after_semicolon &&
        SameWord(text_.substr(begin, pos_ - begin), "END")) {
      return Kind::kTriggerBody;
    }
    after_semicolon = kind == Kind::kPunct && text_[begin] == ';';
  }
  return Kind::kUnterminatedTriggerBody;
}

bool Lexer::DelimiterAt(size_t at) { return delimiter_.At(at); }

// Follows what the token means for the tokens after it: whether the next
// one opens a line, and where a CREATE TRIGGER statement stands (the states
// of SQLite's own test for a complete statement).
void Lexer::Track(Kind kind, std::string_view text) {
  if (kind == Kind::kSpace) {
    if (text.find('\n') != std::string_view::npos) line_start_ = true;
    return;
  }
  line_start_ = false;
  if (kind == Kind::kComment || !rules_.trigger_bodies) return;
  if (kind == Kind::kDelimiter || kind == Kind::kDirective ||
      (kind == Kind::kPunct && text == ";")) {
    trigger_ = Trigger::kStart;
    return;
  }
  const bool word = kind == Kind::kWord;
  switch (trigger_) {
    case Trigger::kStart:
      trigger_ = word && SameWord(text, "EXPLAIN")  ? Trigger::kExplain
                 : word && SameWord(text, "CREATE") ? Trigger::kCreate
                                                    : Trigger::kOther;
      break;
    case Trigger::kExplain:
      if (word && SameWord(text, "CREATE")) trigger_ = Trigger::kCreate;
      break;
    case Trigger::kCreate:
      if (word && SameWord(text, "TRIGGER")) {
        trigger_ = Trigger::kHead;
      } else if (!word || (!SameWord(text, "TEMP") && !SameWord(text, "TEMPORARY"))) {
        trigger_ = Trigger::kOther;
      }
      break;
    case Trigger::kHead:
      if (kind == Kind::kTriggerBody) trigger_ = Trigger::kOther;
      break;
    case Trigger::kOther:
      break;
  }
}

std::vector<Token> CodeTokens(std::string_view text, const Rules& rules) {
  std::vector<Token> out;
  Lexer lexer(text, rules);
  Token t;
  while (lexer.Next(t)) {
    if (t.kind != Kind::kSpace && t.kind != Kind::kComment) out.push_back(t);
  }
  return out;
}

bool IsWord(const Token& token, std::string_view upper_word) {
  return token.kind == Kind::kWord && SameWord(token.text, upper_word);
}

bool IsPunct(const Token& token, char c) {
  return token.kind == Kind::kPunct && token.text.size() == 1 && token.text[0] == c;
}

std::string Unquoted(const Token& token) {
  std::string_view text = token.text;
  if ((token.kind != Kind::kName && token.kind != Kind::kString) || text.size() < 2) {
    return std::string(text);
  }
  if (text[0] == 'E' || text[0] == 'e') text.remove_prefix(1);  // E'…'
  const char close = text[0] == '[' ? ']' : text[0];
  std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == close && i + 1 < inner.size() && inner[i + 1] == close) ++i;
  }
  return out;
}

std::string_view DirectiveDelimiter(const Token& directive) {
  if (directive.kind != Kind::kDirective || directive.text.size() < kDirectiveWord.size()) {
    return {};
  }
  return TrimSpace(directive.text.substr(kDirectiveWord.size()));
}

}  // namespace ostrel::sqlscript
