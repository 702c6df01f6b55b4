// A Redis database whole, out and in: the JSON export and import, their
// reads and writes pipelined.
#include <algorithm>
#include <cmath>

#include "base/number.h"
#include "driver/redis/driver.h"
#include "driver/redis/internal.h"

namespace ostrel::driver::redis {
namespace {

// Keys read per pipelined round trip by the export, records per round trip
// by the import.
constexpr size_t kExportBatch = 256;
// Counts records, not commands: each record adds MULTI, DEL, its writes, an optional EXPIRE and
// EXEC, so a full flush sends at least three commands per record.
constexpr size_t kImportBatch = 128;

}  // namespace

// Lists every key with one KEYS call, then handles them 256 at a time in two pipelined round
// trips: TYPE and TTL for each key, then one read per key whose type has a known read command. One
// record per key goes to the callback, in the order KEYS returned the keys.
void Driver::ExportJSON(const Context& ctx, const std::string& database, const std::string&,
                        const std::function<void(const Json&)>& record) {
  Turn turn(*this, ctx);
  Client& c = turn.client();
  turn.Select(ctx, database);
  Reply keys = Must(c.Do(ctx, {"KEYS", "*"}));
  for (size_t start = 0; start < keys.elements.size(); start += kExportBatch) {
    size_t end = std::min(keys.elements.size(), start + kExportBatch);
    std::vector<Command> heads;
    for (size_t i = start; i < end; ++i) {
      heads.push_back({"TYPE", keys.elements[i].text});
      heads.push_back({"TTL", keys.elements[i].text});
    }
    auto h = c.Pipeline(ctx, heads);
    std::vector<Command> reads;
    // Maps a key's offset in the batch to its index in reads. SIZE_MAX marks a key with no read,
    // such as a type not matched below or "none" for a key already deleted.
    std::vector<size_t> read_of(end - start, SIZE_MAX);
    for (size_t i = start; i < end; ++i) {
      const std::string& k = keys.elements[i].text;
      // TYPE and TTL are interleaved in heads, so the key at batch offset j has its type at 2j and
      // its TTL at 2j+1. For example, with start=256 and i=258, the type is h[4] and the TTL is
      // h[5].
      const std::string t = TextOf(h[2 * (i - start)]);
      Command cmd;
      if (t == "string")
        cmd = {"GET", k};
      else if (t == "hash")
        cmd = {"HGETALL", k};
      else if (t == "list")
        cmd = {"LRANGE", k, "0", "-1"};
      else if (t == "set")
        cmd = {"SMEMBERS", k};
      else if (t == "zset")
        cmd = {"ZRANGE", k, "0", "-1", "WITHSCORES"};
      // Keys skipped here still produce a record with key and type, but with no "value".
      if (cmd.empty()) continue;
      read_of[i - start] = reads.size();
      reads.push_back(std::move(cmd));
    }
    auto values = c.Pipeline(ctx, reads);
    for (size_t i = start; i < end; ++i) {
      const std::string t = TextOf(h[2 * (i - start)]);
      Json rec = {{"key", BytesJson(keys.elements[i].text)}, {"type", t}};
      if (size_t at = read_of[i - start]; at != SIZE_MAX) {
        const Reply& v = values[at];
        // The key can change or vanish between the two round trips. An error or nil reply then
        // falls back to "" for a string, null for a hash, list or set, and an empty array for a
        // zset.
        bool ok = !v.IsError() && v.kind != Kind::kNil;
        if (t == "string") {
          rec["value"] = ok ? BytesJson(v.text) : Json("");
        } else if (t == "hash") {
          rec["value"] = ok ? HashJson(Pairs(v)) : Json(nullptr);
        } else if (t == "list" || t == "set") {
          if (ok) {
            rec["value"] = Json::array();
            for (const auto& e : v.elements) rec["value"].push_back(BytesJson(e.text));
          } else {
            rec["value"] = nullptr;
          }
        } else if (t == "zset") {
          rec["value"] = Json::array();
          if (ok)
            for (const auto& [member, score] : Scored(v))
              rec["value"].push_back({{"member", BytesJson(member)}, {"score", score}});
        }
      }
      const Reply& ttl = h[2 * (i - start) + 1];
      // TTL returns -1 for no expiry and -2 for a missing key. Only positive values are kept, so a
      // record without "ttl" imports as persistent.
      if (ttl.kind == Kind::kInteger && ttl.integer > 0) rec["ttl"] = ttl.integer;
      record(rec);
    }
  }
}

// Pulls records until next returns false and turns each into one transaction, pipelining 128
// records per round trip. It returns how many EXECs succeeded, and throws after the last flush if
// any failed.
int64_t Driver::ImportJSON(const Context& ctx, const std::string& database, const std::string&,
                           const std::function<bool(Json&)>& next) {
  Turn turn(*this, ctx);
  Client& c = turn.client();
  turn.Select(ctx, database);
  int64_t total = 0, written = 0;
  std::string failed_key, failure;
  std::vector<Command> batch;
  std::vector<std::string> batch_keys;
  // batch_keys holds one key per record, in the same order as the EXEC commands in batch, so k,
  // which counts EXECs, indexes it.
  auto flush = [&] {
    if (batch.empty()) return;
    auto replies = c.Pipeline(ctx, batch);
    // Each record is MULTI … EXEC: its EXEC reply tells whether it was written.
    size_t k = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
      if (batch[i][0] != "EXEC") continue;
      const Reply& exec = replies[i];
      std::string err;
      // An error reply from EXEC is taken first, then the first error among its element replies. A
      // nil EXEC overrides both.
      if (exec.IsError()) err = exec.text;
      for (const auto& e : exec.elements)
        if (err.empty() && e.IsError()) err = e.text;
      if (exec.kind == Kind::kNil) err = "transaction aborted";
      if (err.empty()) {
        ++written;
      } else if (failed_key.empty()) {
        failed_key = batch_keys[k];
        failure = err;
      }
      ++k;
    }
    batch.clear();
    batch_keys.clear();
  };
  Json rec;
  while (next(rec)) {
    ctx.ThrowIfDone();
    // Skipped records are not counted in total, and neither are records with empty keys below.
    if (!rec.is_object() || !rec.contains("key")) continue;
    const Json& key_json = rec["key"];
    // A key of any JSON type other than string or object leaves key empty, so the record is
    // skipped.
    std::string key = key_json.is_string() || key_json.is_object() ? ValueText(key_json) : "";
    if (key.empty()) continue;
    ++total;
    std::string type =
        rec.contains("type") && rec["type"].is_string() ? rec["type"].get<std::string>() : "";
    const Json value = rec.contains("value") ? rec["value"] : Json();
    std::vector<Command> writes;
    if (type == "set" || type == "list") {
      // An empty or missing array writes nothing, so the DEL leaves the key absent.
      if (value.is_array() && !value.empty()) {
        Command cmd = {type == "set" ? "SADD" : "RPUSH", key};
        for (const auto& e : value) cmd.push_back(ValueText(e));
        writes.push_back(std::move(cmd));
      }
    } else if (type == "zset") {
      if (value.is_array()) {
        Command cmd = {"ZADD", key};
        for (const auto& e : value) {
          if (!e.is_object()) continue;
          double score =
              e.contains("score") && e["score"].is_number() ? e["score"].get<double>() : 0;
          // A missing or non-numeric score becomes 0.
          cmd.push_back(ShortestFloat(score));
          cmd.push_back(ValueText(e.contains("member") ? e["member"] : Json("")));
        }
        // More than two arguments means at least one score/member pair was added.
        if (cmd.size() > 2) writes.push_back(std::move(cmd));
      }
    } else if (type == "hash") {
      Command cmd = {"HSET", key};
      if (value.is_object()) {
        for (const auto& [f, v] : value.items()) {
          cmd.push_back(f);
          cmd.push_back(ValueText(v));
        }
      } else if (value.is_array()) {
        // The records of a hash with fields that are not UTF-8.
        for (const auto& e : value) {
          if (!e.is_object() || !e.contains("field")) continue;
          cmd.push_back(ValueText(e["field"]));
          cmd.push_back(ValueText(e.contains("value") ? e["value"] : Json("")));
        }
      }
      if (cmd.size() > 2) writes.push_back(std::move(cmd));
    } else if (!value.is_null()) {
      writes.push_back({"SET", key, ValueText(value)});
    }
    // The key is replaced: DEL, the writes and the expiry in one
    // transaction, so that importing a file twice leaves the same data.
    batch.push_back({"MULTI"});
    batch.push_back({"DEL", key});
    for (auto& w : writes) batch.push_back(std::move(w));
    // EXPIRE is sent only when there are writes, because after the DEL alone there is no key left
    // to expire.
    if (rec.contains("ttl") && rec["ttl"].is_number() && rec["ttl"].get<double>() > 0 &&
        !writes.empty()) {
      // Whole seconds; the server refuses what is out of its range.
      const Json& ttl = rec["ttl"];
      batch.push_back(
          {"EXPIRE", key,
           ttl.is_number_float() ? ValueText(Json(std::floor(ttl.get<double>()))) : ttl.dump()});
    }
    batch.push_back({"EXEC"});
    batch_keys.push_back(key);
    if (batch_keys.size() >= kImportBatch) flush();
  }
  // Sends the final partial batch.
  flush();
  // Successful records stay committed even when this error is thrown.
  if (!failed_key.empty())
    throw Error("imported " + std::to_string(written) + " of " + std::to_string(total) +
                " records; first failure at key " + QuotedWord(failed_key) + ": " + failure);
  return written;
}

}  // namespace ostrel::driver::redis
