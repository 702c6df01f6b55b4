// The shell-style call parser: db.<collection>.<method>(<arguments>) and
// what may follow it.
#include <cctype>
#include <cstdlib>

#include "base/error.h"
#include "base/text.h"
#include "driver/mongodb/driver.h"

namespace ostrel::driver::mongodb {

namespace {

// The index just past the ")" that closes the "(" at open, with strings
// skipped; npos when it is not closed.
size_t Closing(std::string_view s, size_t open) {
  int depth = 0;
  char quote = 0;
  for (size_t i = open; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(' || c == '{' || c == '[') {
      ++depth;
    } else if (c == ')' || c == '}' || c == ']') {
      if (--depth == 0) return c == ')' ? i + 1 : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// s without its leading blanks and comments (// to the end of the line,
// /* … */; an unclosed one runs to the end).
std::string_view SkipBlanksAndComments(std::string_view s) {
  for (;;) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    if (s.substr(0, 2) == "//") {
      size_t eol = s.find('\n');
      s.remove_prefix(eol == std::string_view::npos ? s.size() : eol);
    } else if (s.substr(0, 2) == "/*") {
      size_t end = s.find("*/", 2);
      s.remove_prefix(end == std::string_view::npos ? s.size() : end + 2);
    } else {
      return s;
    }
  }
}

// s without its leading blanks, ";" and comments.
std::string_view SkipFiller(std::string_view s) {
  for (;;) {
    s = SkipBlanksAndComments(s);
    if (s.empty() || s.front() != ';') return s;
    s.remove_prefix(1);
  }
}

// Reads the find suffixes .skip(n), .limit(n) and .sort(<document>) at the
// front of tail, in any order, blanks and comments between them, into call;
// what follows them.
std::string_view ReadSuffixes(std::string_view tail, Call& call) {
  for (;;) {
    std::string_view at = SkipBlanksAndComments(tail);
    if (at.empty() || at.front() != '.') return tail;
    std::string_view rest = at.substr(1);
    size_t open = rest.find('(');
    if (open == std::string_view::npos) return tail;
    std::string_view name = rest.substr(0, open);
    size_t end = Closing(rest, open);
    if (end == std::string_view::npos) return tail;
    std::string_view inner = Trim(rest.substr(open + 1, end - open - 2));
    if (name == "skip" || name == "limit") {
      if (inner.empty() || inner.size() > 18) return tail;
      for (char c : inner)
        if (!std::isdigit(static_cast<unsigned char>(c))) return tail;
      int64_t n = std::strtoll(std::string(inner).c_str(), nullptr, 10);
      (name == "skip" ? call.skip : call.limit) = n;
    } else if (name == "sort") {
      if (inner.empty() || inner.front() != '{') return tail;
      call.sort = std::string(inner);
    } else {
      return tail;
    }
    tail = rest.substr(end);
  }
}

}  // namespace

Call ParseMongoQuery(std::string_view text) {
  text = Trim(text);
  while (!text.empty() &&
         (text.back() == ';' || std::isspace(static_cast<unsigned char>(text.back()))))
    text.remove_suffix(1);
  if (text.size() < 3 || text.substr(0, 3) != "db.")
    throw Error("query must start with 'db.' (e.g., db.users.find({}))");
  std::string_view rest = text.substr(3);
  Call call;
  size_t open;  // the "(" of the method call, in rest
  constexpr std::string_view kGet = "getCollection(";
  if (rest.substr(0, kGet.size()) == kGet) {
    // db.getCollection(<JSON string>).<method>(…): the name is read whole.
    size_t close = Closing(rest, kGet.size() - 1);
    std::string_view name_text = close == std::string_view::npos
                                     ? ""
                                     : Trim(rest.substr(kGet.size(), close - kGet.size() - 1));
    Json name;
    try {
      name = ParseJson(name_text);
    } catch (const std::exception&) {
    }
    if (!name.is_string()) throw Error("expected db.getCollection(\"name\").method() format");
    call.collection = name.get<std::string>();
    std::string_view after = rest.substr(close);
    if (after.empty() || after.front() != '.')
      throw Error("expected db.getCollection(\"name\").method() format");
    size_t paren = after.find('(');
    if (paren == std::string_view::npos) throw Error("missing parentheses in query");
    call.method = std::string(after.substr(1, paren - 1));
    open = close + paren;
  } else {
    open = rest.find('(');
    if (open == std::string_view::npos) throw Error("missing parentheses in query");
    std::string_view head = rest.substr(0, open);
    size_t dot = head.rfind('.');
    if (dot == std::string_view::npos) throw Error("expected db.collection.method() format");
    call.collection = std::string(head.substr(0, dot));
    call.method = std::string(head.substr(dot + 1));
  }
  size_t end = Closing(rest, open);
  if (end == std::string_view::npos) {
    // Not closed: the argument text is what follows "(", one ")" at its end
    // removed, and the JSON reader says what is wrong with it.
    std::string_view args = rest.substr(open + 1);
    if (!args.empty() && args.back() == ')') args.remove_suffix(1);
    call.args = std::string(args);
    return call;
  }
  call.args = std::string(rest.substr(open + 1, end - open - 2));
  std::string_view tail = rest.substr(end);
  if (call.method == "find") tail = ReadSuffixes(tail, call);
  CheckNothingAfter(tail);
  return call;
}

void CheckNothingAfter(std::string_view tail) {
  std::string_view rest = SkipFiller(tail);
  if (rest.empty()) return;
  rest = Trim(rest);
  // Enough of the text to recognise it; a pasted script is not echoed whole.
  constexpr size_t kShown = 200;
  std::string shown(rest.substr(0, kShown));
  if (rest.size() > kShown) {
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80)
      shown.pop_back();
    if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
    shown += "…";
  }
  throw Error("only one command per run: " + shown);
}

std::pair<std::string, std::string> SplitTwoArgs(std::string_view text) {
  text = Trim(text);
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      return {std::string(Trim(text.substr(0, i))), std::string(Trim(text.substr(i + 1)))};
    }
  }
  throw Error("expected two arguments separated by comma");
}

std::string Addressed(std::string_view collection) {
  bool plain = !collection.empty() &&
               (std::isalpha(static_cast<unsigned char>(collection[0])) || collection[0] == '_');
  for (unsigned char c : collection)
    if (!(std::isalnum(c) || c == '_' || c == '.')) plain = false;
  if (plain) return "db." + std::string(collection);
  std::string out = "db.getCollection(";
  AppendJsonString(out, collection);
  return out + ")";
}

}  // namespace ostrel::driver::mongodb
