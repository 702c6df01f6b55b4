#include "shell/arguments.h"

namespace ostrel::shell {

Json ParseArguments(std::string_view body) {
  if (body.empty()) return Json::array();
  // One pass over the text counts the nesting, skipping what is inside strings.
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxArgumentDepth) throw Error("arguments nested too deeply");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return ParseJson(body);
}

}  // namespace ostrel::shell
