// A fuzz test of the bound-call decoding: the seed calls of
// tests/fuzz/bindings/seeds.txt, mutated by a seeded generator (truncation,
// bracket nesting, wrong types, huge numbers, invalid UTF-8, duplicate keys,
// stray bytes, other operations' arguments), go through the real path of a
// call (AnswerCall: the argument parser, the operation table's decoding, the
// App method) on an App with a temporary home. Every answer must be a status
// with a JSON body; the sanitizers catch the rest.
//
// OSTREL_FUZZ_SEED and OSTREL_FUZZ_CASES change the seed and the number of
// cases; a failure prints the case to reproduce it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bindings.h"
#include "shell/bridge.h"
#include "support/fake_driver.h"
#include "support/temp_env.h"

namespace ostrel::shell {
namespace {

struct Seed {
  std::string op;
  std::string body;
};

// Operations that would start a program or reach beyond loopback with what
// the generator makes of their arguments (a host, a provider, a cost), or
// that would open a real connection.
bool Excluded(const std::string& op) {
  for (const char* name : {"AIQuery", "TranscribeAudio", "AISummariseDiff", "OpenHTMLInBrowser",
                           "TestConnection", "Connect", "HashPassword"}) {
    if (op == name) return true;
  }
  return false;
}

std::vector<Seed> ReadSeeds(const std::string& id) {
  std::ifstream in(OSTREL_FUZZ_SEEDS);
  std::vector<Seed> seeds;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    Seed s{line.substr(0, space), line.substr(space + 1)};
    for (size_t at; (at = s.body.find("$ID")) != std::string::npos;) s.body.replace(at, 3, id);
    seeds.push_back(std::move(s));
  }
  return seeds;
}

uint64_t FromEnv(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

class Mutator {
 public:
  explicit Mutator(uint64_t seed) : rng_(seed) {}

  size_t Below(size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
  }
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    return v[Below(v.size())];
  }

  std::string Mutate(std::string body, const std::vector<Seed>& seeds) {
    int rounds = 1 + int(Below(3));
    for (int r = 0; r < rounds; ++r) {
      switch (Below(9)) {
        case 0:  // truncation
          body.resize(Below(body.size() + 1));
          break;
        case 1:  // bracket nesting, closed or not, around the whole or inside
        {
          static const std::vector<size_t> depths = {1, 2, 40, 511, 512, 513, 5000};
          size_t depth = Pick(depths);
          bool objects = Below(2) == 0;
          std::string open, close;
          for (size_t i = 0; i < depth; ++i) {
            open += objects ? "{\"k\":" : "[";
            close += objects ? "}" : "]";
          }
          size_t at = Below(body.size() + 1);
          body.insert(at, open + (Below(3) == 0 ? "" : "0" + close));
          break;
        }
        case 2:  // a value replaced by one of another type
          body = WrongType(body);
          break;
        case 3:  // huge, tiny or odd numbers
        {
          static const std::vector<std::string> numbers = {"1e400",
                                                           "-1e400",
                                                           "18446744073709551616",
                                                           "-9223372036854775809",
                                                           "9223372036854775807",
                                                           "-9223372036854775808",
                                                           "1e-400",
                                                           "-0",
                                                           "0.5",
                                                           "123456789012345678901234567890",
                                                           "2147483648",
                                                           "-2147483649",
                                                           "65536",
                                                           "NaN"};
          std::string n = Pick(numbers);
          size_t at = body.find_first_of("0123456789", Below(body.size() + 1));
          if (at == std::string::npos) {
            body.insert(Below(body.size() + 1), n);
          } else {
            size_t end = body.find_first_not_of("0123456789.eE+-", at);
            body.replace(at, (end == std::string::npos ? body.size() : end) - at, n);
          }
          break;
        }
        case 4:  // invalid UTF-8, mostly inside a string
        {
          static const std::vector<std::string> bad = {
              "\xff", "\xc0\x80", "\xed\xa0\x80",       "\xf4\x90\x80\x80",
              "\x80", "\xe2\x82", std::string("\0", 1), "\\ud800"};
          size_t quote = body.find('"', Below(body.size() + 1));
          body.insert(quote == std::string::npos ? Below(body.size() + 1) : quote + 1, Pick(bad));
          break;
        }
        case 5:  // duplicate keys
        {
          size_t brace = body.find("{\"", Below(body.size() + 1));
          if (brace == std::string::npos) brace = body.find("{\"");
          if (brace == std::string::npos) {
            body.insert(Below(body.size() + 1), R"({"a":1,"a":"x"})");
            break;
          }
          size_t key_end = body.find("\":", brace + 2);
          if (key_end == std::string::npos) break;
          std::string key = body.substr(brace + 1, key_end - brace);  // "key"
          static const std::vector<std::string> values = {"null", "1",  "\"dup\"",
                                                          "[]",   "{}", "true"};
          body.insert(brace + 1, key + ":" + Pick(values) + ",");
          break;
        }
        case 6:  // stray bytes
        {
          static const std::string bytes = "[]{}\",:\\0a-.e \t\n";
          for (size_t i = 1 + Below(4); i > 0; --i) {
            size_t at = Below(body.size() + 1);
            if (Below(2) == 0 && at < body.size()) {
              body.erase(at, 1);
            } else {
              body.insert(at, 1, bytes[Below(bytes.size())]);
            }
          }
          break;
        }
        case 7:  // another operation's arguments
          body = Pick(seeds).body;
          break;
        case 8:  // arguments added or removed at the end
          if (Below(2) == 0 && body.size() > 2 && body.back() == ']') {
            body.insert(body.size() - 1, ",\"extra\"");
          } else if (body.size() > 2) {
            size_t comma = body.rfind(',');
            if (comma != std::string::npos) body = body.substr(0, comma) + "]";
          }
          break;
      }
    }
    return body;
  }

 private:
  // Replaces one value of a parseable body by a value of another type.
  std::string WrongType(const std::string& body) {
    Json j;
    try {
      j = ParseJson(body);
    } catch (const std::exception&) {
      return body;
    }
    std::vector<Json*> nodes;
    Collect(j, nodes);
    static const std::vector<std::string> values = {"null",
                                                    "true",
                                                    "0",
                                                    "-1",
                                                    "1.5",
                                                    "\"\"",
                                                    "[]",
                                                    "{}",
                                                    "\"text\"",
                                                    "[[[]]]",
                                                    "{\"a\":{\"b\":[1,\"2\",null]}}",
                                                    "18446744073709551615",
                                                    "-9223372036854775808",
                                                    "1e308",
                                                    "\"" + std::string(70000, 'x') + "\""};
    *nodes[Below(nodes.size())] = ParseJson(Pick(values));
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  static void Collect(Json& j, std::vector<Json*>& nodes) {
    nodes.push_back(&j);
    if (j.is_array() || j.is_object()) {
      for (auto& child : j) Collect(child, nodes);
    }
  }

  std::mt19937_64 rng_;
};

TEST(BindingsFuzz, MutatedCallsAlwaysGetAnAnswer) {
  testing::TempEnv env;
  env.Set("OSTREL_URL_OPENER", "/bin/true");
  env.Set("OSTREL_COMPANION_PORT", "1");
  env.Set("TMPDIR", env.root());
  auto app = app::App::NewApp({"v1", "stable"});  // no addresses: no exchange leaves
  for (const auto& type : driver::AllTypes()) {
    app->registry().Register(type, [type]() -> std::shared_ptr<driver::Driver> {
      return std::make_shared<testing::FakeDriver>(type);
    });
  }
  app->registry().Register("fake", []() -> std::shared_ptr<driver::Driver> {
    return std::make_shared<testing::FakeDriver>("fake");
  });
  app->Startup(nullptr);
  driver::ConnectionConfig config;
  config.name = "fuzz";
  config.type = "fake";
  const std::string id = app->SaveConnection(config);
  auto reopen = [&] {
    // A mutated call may have closed or deleted it.
    driver::ConnectionConfig again = config;
    again.id = id;
    app->SaveConnection(again);
    app->Connect(id);
  };
  reopen();

  std::vector<Seed> seeds;
  for (auto& s : ReadSeeds(id)) {
    if (!Excluded(s.op)) seeds.push_back(std::move(s));
  }
  ASSERT_GT(seeds.size(), 30u) << "seed file " << OSTREL_FUZZ_SEEDS;
  std::vector<std::string> ops;
  for (const auto& op : app::Operations()) {
    if (!Excluded(op.name)) ops.push_back(op.name);
  }

  const uint64_t seed = FromEnv("OSTREL_FUZZ_SEED", 20261216);
  const uint64_t cases = FromEnv("OSTREL_FUZZ_CASES", 3000);
  Mutator m(seed);
  for (uint64_t i = 0; i < cases; ++i) {
    if (i % 100 == 0) reopen();
    const Seed& base = m.Pick(seeds);
    // Mostly the seed's own operation; sometimes another, or a mangled name.
    std::string op = base.op;
    size_t choice = m.Below(10);
    if (choice == 0) op = m.Pick(ops);
    if (choice == 1 && !op.empty()) op[m.Below(op.size())] ^= char(1 + m.Below(127));
    std::string body = m.Below(20) == 0 ? base.body : m.Mutate(base.body, seeds);
    if (Excluded(op)) continue;

    CallReply reply = AnswerCall(*app, op, body);
    SCOPED_TRACE("case " + std::to_string(i) + " of seed " + std::to_string(seed) + ": " + op +
                 " " + body.substr(0, 300));
    EXPECT_TRUE(reply.status == 200 || (reply.status >= 400 && reply.status < 600)) << reply.status;
    try {
      Json answer = ParseJson(reply.body);
      if (reply.status != 200) {
        EXPECT_TRUE(answer.is_object() && answer.contains("error")) << reply.body.substr(0, 300);
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "answer is not JSON (" << e.what() << "): " << reply.body.substr(0, 300);
    }
    if (HasFailure()) break;  // one case to reproduce is enough
  }
  app->Shutdown();
}

}  // namespace
}  // namespace ostrel::shell
