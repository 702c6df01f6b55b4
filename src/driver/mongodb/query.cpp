// The connection URI and the shell-style call parser.
#include <cctype>
#include <cstdlib>

#include "base/error.h"
#include "driver/mongodb/driver.h"

namespace ostrel::driver::mongodb {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Percent-encoding of everything but the unreserved characters of RFC 3986.
std::string PercentEncoded(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
}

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

// Reads the find suffixes .skip(n), .limit(n) and .sort(<document>) that make
// up the whole of tail, in any order; false when tail is anything else.
bool ReadSuffixes(std::string_view tail, Call& call) {
  Call read = call;
  while (!tail.empty()) {
    if (tail.front() != '.') return false;
    tail.remove_prefix(1);
    size_t open = tail.find('(');
    if (open == std::string_view::npos) return false;
    std::string_view name = tail.substr(0, open);
    size_t end = Closing(tail, open);
    if (end == std::string_view::npos) return false;
    std::string_view inner = Trim(tail.substr(open + 1, end - open - 2));
    if (name == "skip" || name == "limit") {
      if (inner.empty() || inner.size() > 18) return false;
      for (char c : inner)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      int64_t n = std::strtoll(std::string(inner).c_str(), nullptr, 10);
      (name == "skip" ? read.skip : read.limit) = n;
    } else if (name == "sort") {
      if (inner.empty() || inner.front() != '{') return false;
      read.sort = std::string(inner);
    } else {
      return false;
    }
    tail.remove_prefix(end);
  }
  call = std::move(read);
  return true;
}

}  // namespace

std::string BuildMongoURI(const ConnectionConfig& config) {
  std::string uri = "mongodb://";
  if (!config.username.empty()) {
    uri += PercentEncoded(config.username);
    if (!config.password.empty()) uri += ':' + PercentEncoded(config.password);
    uri += "@";
  }
  std::string host = config.host.empty() ? "127.0.0.1" : config.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  uri += host + ":" + std::to_string(config.port == 0 ? DefaultPort(kMongoDB) : config.port);
  // A database name cannot hold "/" or "?" on the server; encoded, such a
  // name cannot change what the URI says either.
  uri += '/' + PercentEncoded(config.database) + '?';
  std::string options;
  if (!config.username.empty()) options += "authSource=admin&";
  if (config.use_ssl) options += "tls=true&";
  options += "directConnection=true";
  return uri + options;
}

std::string Redacted(std::string text, const ConnectionConfig& config) {
  if (config.password.empty()) return text;
  for (const std::string& user : {PercentEncoded(config.username), config.username})
    for (const std::string& pass : {PercentEncoded(config.password), config.password})
      ReplaceAll(text, user + ":" + pass + "@", user + ":***@");
  ReplaceAll(text, PercentEncoded(config.password), "***");
  ReplaceAll(text, config.password, "***");
  return text;
}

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
  if (call.method == "find") {
    size_t end = Closing(rest, open);
    if (end != std::string_view::npos && end < rest.size() &&
        ReadSuffixes(rest.substr(end), call)) {
      call.args = std::string(rest.substr(open + 1, end - open - 2));
      return call;
    }
  }
  std::string_view args = rest.substr(open + 1);
  if (!args.empty() && args.back() == ')') args.remove_suffix(1);
  call.args = std::string(args);
  return call;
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
