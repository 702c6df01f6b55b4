// The catalogue reads of the Redis driver: the numbered databases, the keys
// of one as tables, a key's type, expiry and value, the server's INFO and
// its clients.
#include <algorithm>
#include <map>

#include "base/number.h"
#include "base/text.h"
#include "driver/redis/driver.h"
#include "driver/redis/internal.h"

namespace ostrel::driver::redis {
namespace {

// Tables stops after the page that brings the count to this.
constexpr size_t kTablesEnough = 1000;

// Turns INFO text into field:value pairs, skipping blank lines and # header lines. A value keeps
// any later colons, since only the first colon splits.
std::map<std::string, std::string> ParseInfoSection(const std::string& text) {
  std::map<std::string, std::string> out;
  for (const auto& raw : SplitLines(text)) {
    std::string line(Trim(raw));
    if (line.empty() || line[0] == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    out[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return out;
}

}  // namespace

std::vector<Database> Driver::Databases(const Context& ctx) {
  Limited limit(ctx, limits_.operation);
  Turn turn(*this, limit.ctx);
  std::string text;
  // If INFO throws, the text stays empty and every database is listed with zero keys. The
  // exception is when the caller's own context has ended; its error is then thrown.
  try {
    text = TextOf(turn.client().Do(limit.ctx, {"INFO", "keyspace"}));
  } catch (const Error&) {
    if (ctx.Done()) throw Error(ctx.Err());
  }
  std::map<std::string, int64_t> keys;
  for (const auto& raw : SplitLines(text)) {
    std::string line(Trim(raw));
    // Keyspace lines read like db0:keys=5,expires=0. Only the keys= field is used, and an
    // unparsable count becomes 0.
    if (line.rfind("db", 0) != 0) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string rest = line.substr(colon + 1);
    int64_t n = 0;
    size_t start = 0;
    while (start <= rest.size()) {
      size_t comma = rest.find(',', start);
      if (comma == std::string::npos) comma = rest.size();
      std::string field = rest.substr(start, comma - start);
      if (field.rfind("keys=", 0) == 0) {
        n = Decimal(field.substr(5)).value_or(0);
        break;
      }
      start = comma + 1;
    }
    keys[line.substr(0, colon)] = n;
  }
  std::vector<Database> out;
  // Each of the kDatabases numbered databases is listed, with 0 keys when INFO had no line for it.
  for (int i = 0; i < kDatabases; ++i) {
    std::string name = "db" + std::to_string(i);
    out.push_back({name, keys.count(name) ? keys[name] : 0, ""});
  }
  return out;
}

std::vector<Table> Driver::Tables(const Context& ctx, const std::string& database) {
  // A fixed 10 second limit covers the whole scan, in place of the usual operation limit.
  Limited limit(ctx, 10s);
  Turn turn(*this, limit.ctx);
  Client& c = turn.client();
  turn.Select(limit.ctx, database);
  std::vector<Table> out;
  std::string cursor = "0";
  // SCAN returns a next cursor and a batch of keys. The loop ends when the cursor comes back as 0
  // or once kTablesEnough keys are gathered, so the list can pass that count by up to one page.
  do {
    Reply page = Must(c.Do(limit.ctx, {"SCAN", cursor, "MATCH", "*", "COUNT", "100"}));
    if (page.elements.size() != 2) throw Error("redis: unexpected SCAN reply");
    cursor = page.elements[0].text;
    std::vector<Command> reads;
    for (const auto& k : page.elements[1].elements) {
      reads.push_back({"TYPE", k.text});
      reads.push_back({"TTL", k.text});
    }
    // TYPE and TTL for each key go in one pipeline, so the replies alternate: index 2*i is the
    // type and 2*i+1 the TTL of key i.
    auto replies = c.Pipeline(limit.ctx, reads);
    for (size_t i = 0; i < page.elements[1].elements.size(); ++i) {
      Table t;
      t.name = page.elements[1].elements[i].text;  // the bytes, until sorted
      t.engine = TextOf(replies[2 * i]);
      const Reply& ttl = replies[2 * i + 1];
      t.size = ttl.kind == Kind::kInteger ? TtlText(ttl.integer) : "";
      out.push_back(std::move(t));
    }
  } while (cursor != "0" && out.size() < kTablesEnough);
  // Sorting is done on the raw key bytes, before the names are turned into their page form.
  std::sort(out.begin(), out.end(), [](const Table& a, const Table& b) { return a.name < b.name; });
  for (auto& t : out) t.name = NameForPage(t.name);
  return out;
}

driver::TableStructure Driver::TableStructure(const Context& ctx, const std::string& database,
                                              const std::string& name) {
  const std::string key = NameFromPage(name);
  Limited limit(ctx, limits_.operation);
  Turn turn(*this, limit.ctx);
  turn.Select(limit.ctx, database);
  auto r = turn.client().Pipeline(
      limit.ctx,
      {{"TYPE", key}, {"TTL", key}, {"OBJECT", "ENCODING", key}, {"OBJECT", "REFCOUNT", key}});
  driver::TableStructure s;
  // The key's facts are shown as columns whose type field carries the value; for example, the type
  // column's type reads hash for a hash key. Indexes and foreign keys are set empty so they encode
  // as [] rather than null.
  s.columns.emplace();
  TableColumn k;
  k.name = "key";
  k.type = "string";
  k.primary_key = true;
  s.columns->push_back(k);
  auto column = [&](const char* name, std::string type) {
    TableColumn c;
    c.name = name;
    c.type = std::move(type);
    s.columns->push_back(std::move(c));
  };
  column("type", TextOf(r[0]));
  column("encoding", TextOf(r[2]));
  column("ttl", r[1].kind == Kind::kInteger ? TtlText(r[1].integer) : "");
  // A non-integer REFCOUNT reply is shown as 0.
  column("refcount", std::to_string(r[3].kind == Kind::kInteger ? r[3].integer : 0));
  s.indexes.emplace();
  s.foreign_keys.emplace();
  return s;
}

std::vector<View> Driver::Views(const Context&, const std::string&) {
  // The lock and connection check make these calls throw when disconnected; a connected driver
  // always returns an empty list.
  std::lock_guard<std::timed_mutex> lock(mutex_);
  if (!client_) throw ErrNotConnected();
  return {};
}

std::vector<StoredProcedure> Driver::Functions(const Context&, const std::string&) {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  if (!client_) throw ErrNotConnected();
  return {};
}

driver::ServerInfo Driver::ServerInfo(const Context& ctx) {
  Limited limit(ctx, limits_.operation);
  Turn turn(*this, limit.ctx);
  std::string text = TextOf(Must(turn.client().Do(limit.ctx, {"INFO", "server"})));
  driver::ServerInfo info;
  info.type = kRedis;
  info.variables = ParseInfoSection(text);
  // operator[] adds an empty redis_version entry if the reply lacks one, so version is then empty.
  info.version = info.variables["redis_version"];
  if (info.variables.count("uptime_in_seconds")) {
    const std::string& up = info.variables["uptime_in_seconds"];
    auto n = Decimal(up);
    // A numeric uptime is rendered by DurationText; any other text is shown as sent.
    info.uptime = n ? DurationText(*n) : up;
  }
  return info;
}

std::vector<Process> Driver::Processes(const Context& ctx) {
  Limited limit(ctx, limits_.operation);
  Turn turn(*this, limit.ctx);
  std::string text = TextOf(Must(turn.client().Do(limit.ctx, {"CLIENT", "LIST"})));
  std::vector<Process> out;
  int64_t id = 0;
  for (const auto& line : SplitLines(Trim(text))) {
    // The id is the line's position, counted before blank lines are skipped, so ids can have gaps.
    int64_t position = id++;
    if (Trim(line).empty()) continue;
    std::map<std::string, std::string> f;
    // Each line is a run of key=value words. Words with no = are ignored, and keys that are
    // missing read as empty.
    for (const auto& pair : ParseCommand(line)) {
      size_t eq = pair.find('=');
      if (eq != std::string::npos) f[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    Process p;
    p.id = position;
    p.user = f["user"];
    p.host = f["addr"];
    p.database = f["db"];
    p.command = f["cmd"];
    p.time = Decimal(f["age"]).value_or(0);
    p.state = f["flags"];
    p.info = f["name"];
    out.push_back(std::move(p));
  }
  return out;
}

KeyValue Driver::GetKeyValue(const Context& parent, const std::string& database,
                             const std::string& name) {
  const std::string key = NameFromPage(name);
  Limited limit(parent, limits_.operation);
  const Context& ctx = limit.ctx;
  Turn turn(*this, ctx);
  Client& c = turn.client();
  turn.Select(ctx, database);
  // Must on the TYPE reply turns a server error into a thrown Error, while a non-integer TTL is
  // reported as -1.
  auto head = c.Pipeline(ctx, {{"TYPE", key}, {"TTL", key}});
  KeyValue kv;
  kv.key_type = Must(head[0]).text;
  kv.ttl = head[1].kind == Kind::kInteger ? head[1].integer : -1;
  const std::string& t = kv.key_type;
  // A failed or nil read leaves value at its default instead of throwing.
  auto read = [&](const Command& cmd) -> std::optional<Reply> {
    Reply r = c.Do(ctx, cmd);
    if (r.IsError() || r.kind == Kind::kNil) return std::nullopt;
    return r;
  };
  if (t == "string") {
    if (auto r = read({"GET", key})) kv.value = r->text;
  } else if (t == "hash") {
    // Fields, items and members address the edits: in their page form.
    if (auto r = read({"HGETALL", key})) {
      kv.value = Json::object();
      for (auto& [f, v] : Pairs(*r)) kv.value[NameForPage(f)] = v;
    }
  } else if (t == "list" || t == "set") {
    if (auto r = read(t == "list" ? Command{"LRANGE", key, "0", "-1"} : Command{"SMEMBERS", key})) {
      kv.value = Json::array();
      for (const auto& item : Texts(*r)) kv.value.push_back(NameForPage(item));
    }
  } else if (t == "zset") {
    if (auto r = read({"ZRANGE", key, "0", "-1", "WITHSCORES"})) {
      kv.value = Json::array();
      // Each entry becomes [score, member], the same order in which InsertRow reads its
      // score-then-member lines.
      for (const auto& [member, score] : Scored(*r))
        kv.value.push_back(Json::array({ShortestFloat(score), NameForPage(member)}));
    }
  } else if (t == "stream") {
    // Only the first 100 stream entries are read.
    if (auto r = read({"XRANGE", key, "-", "+", "COUNT", "100"})) {
      kv.value = Json::array();
      for (const auto& [k, v] : ReplyRows("XRANGE", *r)) kv.value.push_back(Json::array({k, v}));
    }
  }
  return kv;
}

}  // namespace ostrel::driver::redis
