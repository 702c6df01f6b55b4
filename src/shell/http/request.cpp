/*
 * Parses the head of an HTTP/1.0 or 1.1 request (request line and header fields) out of the bytes
 * received so far, under the caps of HeadLimits, and answers lookups on the parsed Request.
 * ParseHead returns kNeedMore until an empty line ends the head, kBad with a status and text for a
 * refusal, and kDone with the bytes consumed. The scanned argument carries where the search for
 * that empty line resumes, so a caller should keep it across calls on the same growing buffer.
 * Param and PercentDecode decode the query string.
 */
#include "shell/http/request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/text.h"

namespace ostrel::shell::http {
namespace {

HeadResult Bad(int status, std::string text) {
  HeadResult r;
  r.state = HeadResult::State::kBad;
  r.status = status;
  r.error = std::move(text);
  return r;
}

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The blanks HTTP allows around a field value and a list item: space and
// tab only.
constexpr std::string_view kHttpBlanks = " \t";

// Whether a comma-separated field value lists token (case-insensitive).
bool ListsToken(std::string_view value, std::string_view token) {
  // Each item is trimmed of blanks and lowered before the compare, so token must be given in lower
  // case: "Keep-Alive, Upgrade" lists "keep-alive".
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = Trim(value.substr(0, comma), kHttpBlanks);
    if (Lower(item) == token) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Compares names exactly; ParseHead stores them lowered, so name must be lower case. With repeated
// fields the first one wins.
const std::string* Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

size_t Request::HeaderCount(std::string_view name) const {
  return static_cast<size_t>(std::count_if(headers.begin(), headers.end(),
                                           [&](const auto& field) { return field.first == name; }));
}

// Returns the value of the first pair whose decoded key matches: for "a=1&b=x%20y", Param("b")
// gives "x y". A key without '=' or with an undecodable value gives "", just as an absent key
// does, and pairs whose key fails to decode are skipped.
std::string Request::Param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    size_t eq = pair.find('=');
    std::string key;
    if (PercentDecode(pair.substr(0, eq), true, key) && key == name) {
      std::string value;
      if (eq != std::string_view::npos && PercentDecode(pair.substr(eq + 1), true, value)) {
        return value;
      }
      return "";
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return "";
}

// out is cleared first and holds a partial result on failure. A '%' needs two hex digits after it,
// so "%4" and "%zz" fail. "%00" decodes to a NUL here; ParseHead refuses it in a path.
bool PercentDecode(std::string_view in, bool plus_is_space, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

HeadResult ParseHead(std::string_view data, const HeadLimits& limits, size_t& scanned,
                     Request& out) {
  // Blank lines before a request line are allowed (a client's stray CRLF
  // after an earlier body).
  size_t start = 0;
  while (start < data.size() && (data[start] == '\r' || data[start] == '\n')) ++start;
  // A client sending nothing but blank lines cannot make the buffer grow past the cap: once nearly
  // all of more than max_bytes is blanks, it is refused.
  if (data.size() > limits.max_bytes + 2 && start >= data.size() - 2) {
    return Bad(431, "request header fields too large");
  }
  // Only blanks so far. Nothing is consumed, so the blanks stay in the buffer and count against
  // the cap above.
  if (start > 0 && start >= data.size()) {
    return HeadResult{HeadResult::State::kNeedMore, 0, 0, ""};
  }
  // Find the end of the head: an empty line (CRLF CRLF, or bare LFs).
  size_t end = std::string_view::npos;
  // Resumes where the last look stopped, but never inside the leading blanks, which would
  // otherwise read as an empty line.
  size_t from = std::max(scanned, start);
  for (size_t i = from; i < data.size(); ++i) {
    if (data[i] != '\n') continue;
    if (i + 1 < data.size() && data[i + 1] == '\n') {
      end = i + 2;
      break;
    }
    // For "GET / HTTP/1.1\r\n\r\n" the LF at index 15 is followed by CR LF, so end is 18.
    if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') {
      end = i + 3;
      break;
    }
  }
  if (end == std::string_view::npos) {
    // Keep the last two bytes for the next look: the blank line may be split.
    scanned = data.size() > 2 ? data.size() - 2 : 0;
    if (data.size() > limits.max_bytes) return Bad(431, "request header fields too large");
    return HeadResult{HeadResult::State::kNeedMore, 0, 0, ""};
  }
  // The cap counts the head from its first non-blank byte, so leading blank lines do not count
  // against it here.
  if (end > limits.max_bytes + start) return Bad(431, "request header fields too large");

  std::string_view head = data.substr(start, end - start);
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    lines.push_back(line);
    head.remove_prefix(nl + 1);
  }
  if (lines.empty()) return Bad(400, "bad request");
  // Every line after the request line is a field.
  if (lines.size() - 1 > limits.max_fields) return Bad(431, "request header fields too large");

  // Request line: method SP target SP HTTP/1.x
  std::string_view line = lines[0];
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces and a non-empty method; an empty target is caught below.
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
      line.find(' ', sp2 + 1) != std::string_view::npos || sp1 == 0) {
    return Bad(400, "bad request");
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  for (char c : method) {
    if (!IsTokenChar(static_cast<unsigned char>(c))) return Bad(400, "bad request");
  }
  if (version == "HTTP/1.1") {
    out.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    out.minor_version = 0;
  } else if (version.substr(0, 5) == "HTTP/") {
    return Bad(505, "HTTP version not supported");
  } else {
    return Bad(400, "bad request");
  }
  if (target.empty() || target.front() != '/') return Bad(400, "bad request");
  size_t question = target.find('?');
  std::string_view raw_path = target.substr(0, question);
  // A fragment is cut from the path and, below, from the query.
  raw_path = raw_path.substr(0, raw_path.find('#'));
  out.method = std::string(method);
  // '+' stays '+' in a path; only query values treat it as a space.
  if (!PercentDecode(raw_path, false, out.path) || out.path.find('\0') != std::string::npos) {
    return Bad(400, "bad request");
  }
  out.query = question == std::string_view::npos ? "" : std::string(target.substr(question + 1));
  out.query = out.query.substr(0, out.query.find('#'));

  out.headers.clear();
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view field = lines[i];
    // A line starting with a blank continues the previous one (obsolete
    // folding): refused, as the standard allows.
    if (field.front() == ' ' || field.front() == '\t') return Bad(400, "bad request");
    size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return Bad(400, "bad request");
    std::string_view name = field.substr(0, colon);
    for (char c : name) {
      if (!IsTokenChar(static_cast<unsigned char>(c))) return Bad(400, "bad request");
    }
    // A value is visible characters, blanks, tabs and bytes above ASCII: a
    // NUL, a CR of its own or another control character would mean one
    // thing here and another to the next reader of the value.
    std::string_view value = field.substr(colon + 1);
    for (char c : value) {
      auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && byte != '\t') || byte == 0x7f) return Bad(400, "bad request");
    }
    // Names are stored lowered and values trimmed, which Header and the checks below rely on.
    out.headers.emplace_back(Lower(name), std::string(Trim(value, kHttpBlanks)));
  }

  // Any Transfer-Encoding is refused, so a body's length comes from Content-Length alone.
  if (out.Header("transfer-encoding")) return Bad(411, "length required");
  out.content_length = 0;
  const std::string* length = nullptr;
  // Repeated Content-Length fields are accepted only when all their values are equal.
  for (const auto& [key, value] : out.headers) {
    if (key != "content-length") continue;
    if (length && *length != value) return Bad(400, "bad request");
    length = &value;
  }
  if (length) {
    const char* first = length->data();
    const char* last = first + length->size();
    // from_chars takes decimal digits only: a sign, blanks or a value too large to fit all end in
    // a 400.
    auto [ptr, ec] = std::from_chars(first, last, out.content_length);
    if (length->empty() || ec != std::errc() || ptr != last) return Bad(400, "bad request");
  }

  const std::string* connection = out.Header("connection");
  // HTTP/1.0 keeps the connection only when asked to; HTTP/1.1 keeps it unless told to close.
  if (out.minor_version == 0) {
    out.keep_alive = connection && ListsToken(*connection, "keep-alive");
  } else {
    out.keep_alive = !(connection && ListsToken(*connection, "close"));
  }
  HeadResult done;
  done.state = HeadResult::State::kDone;
  // consumed covers the leading blank lines too, so the caller drops them along with the head.
  done.consumed = end;
  return done;
}

}  // namespace ostrel::shell::http
