// The write side of the Redis driver: keys written and deleted as the
// row edits ask.
#include <cstdlib>

#include "base/text.h"
#include "driver/redis/driver.h"
#include "driver/redis/internal.h"

namespace ostrel::driver::redis {
namespace {

// Collects the trimmed, non-blank lines of the row's value field. A missing or non-string value
// gives no lines, which InsertRow turns into an error for sets, lists and sorted sets.
std::vector<std::string> Lines(const ValueMap& row) {
  std::vector<std::string> out;
  auto it = row.find("value");
  if (it == row.end() || !it->second.is_string()) return out;
  for (const auto& line : SplitLines(it->second.get<std::string>())) {
    std::string t(Trim(line));
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

}  // namespace

// Returns the command text without running it, naming the key in its raw form rather than its page
// form.
std::string Driver::DropTableSQL(const std::string&, const std::string& key) {
  return "DEL " + QuotedWord(NameFromPage(key));
}

// Picks the write command from the row's _type field and sends it as a single command on the
// selected database. An existing key is added to or overwritten by whatever that command does.
void Driver::InsertRow(const Context& ctx, const std::string& database, const std::string& name,
                       const ValueMap& row) {
  const std::string key = NameFromPage(name);
  Command cmd;
  auto type_it = row.find("_type");
  std::string type =
      type_it != row.end() && type_it->second.is_string() ? type_it->second.get<std::string>() : "";
  if (type == "set" || type == "list") {
    cmd = {type == "set" ? "SADD" : "RPUSH", key};
    for (auto& line : Lines(row)) cmd.push_back(std::move(line));
    // Only the command name and key are present, so no line supplied a member.
    if (cmd.size() == 2)
      throw Error(type == "set" ? "no members provided for set key"
                                : "no items provided for list key");
  } else if (type == "zset") {
    cmd = {"ZADD", key};
    for (const auto& line : Lines(row)) {
      // Each line is a score, a space, then a member. For example, 1.5 alice gives 1.5 and alice,
      // while x bob or a line with no space is skipped.
      size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      std::string score(Trim(line.substr(0, blank)));
      char* end = nullptr;
      // strtod must consume the whole score text, so 1.5 passes but 1.5x is dropped.
      std::strtod(score.c_str(), &end);
      if (score.empty() || *end != '\0') continue;
      cmd.push_back(score);
      cmd.emplace_back(Trim(line.substr(blank + 1)));
    }
    if (cmd.size() == 2) throw Error("no valid 'score member' pairs provided for zset key");
  } else if (type == "hash") {
    cmd = {"HSET", key};
    // Every row entry except _type becomes a field, with its value turned into text by ValueText.
    for (const auto& [k, v] : row) {
      if (k == "_type") continue;
      cmd.push_back(k);
      cmd.push_back(ValueText(v));
    }
    if (cmd.size() == 2) throw Error("no fields provided for hash key");
  } else if (auto v = row.find("value"); v != row.end()) {
    cmd = {"SET", key, ValueText(v->second)};
  } else {
    // When no type branch matched and there is no value entry, every row entry becomes a hash
    // field, including _type if it is present.
    cmd = {"HSET", key};
    for (const auto& [k, val] : row) {
      cmd.push_back(k);
      cmd.push_back(ValueText(val));
    }
  }
  // The operation limit covers taking the turn, switching database and the write, all on the one
  // connection the turn holds.
  Limited limit(ctx, limits_.operation);
  Turn turn(*this, limit.ctx);
  turn.Select(limit.ctx, database);
  Must(turn.client().Do(limit.ctx, cmd));
}

// Writes the new values with the same commands as an insert; only the new values are read.
void Driver::UpdateRow(const Context& ctx, const std::string& database, const std::string& key,
                       const ValueMap&, const ValueMap& values) {
  InsertRow(ctx, database, key, values);
}

void Driver::DeleteRow(const Context& ctx, const std::string& database, const std::string& name,
                       const ValueMap&) {
  const std::string key = NameFromPage(name);
  Limited limit(ctx, limits_.operation);
  Turn turn(*this, limit.ctx);
  turn.Select(limit.ctx, database);
  Reply r = Must(turn.client().Do(limit.ctx, {"DEL", key}));
  // DEL answers the number of keys removed, so 0 means the key did not exist.
  if (r.kind == Kind::kInteger && r.integer == 0) throw Error("no row matches the given key");
}

}  // namespace ostrel::driver::redis
