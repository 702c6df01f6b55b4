// The AI service's exchanges against stand-ins on 127.0.0.1: the bodies and
// headers of both chat services and of transcription, their error replies,
// and the transport's limits (time-out, cap, redirects, TLS, addresses).
#include "ai/service.h"

#include <gtest/gtest.h>

#include "support/errors.h"
#include "support/http_stand_in.h"

namespace ostrel::ai {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::ErrorOf;
using ostrel::testing::HttpStandIn;

// Every exchange sends this key; TransportSafety checks that it never appears in an error text,
// stdout or stderr.
constexpr const char* kKey = "sk-test-SECRET";

// got begins with want.
#define EXPECT_PREFIX(got, want) EXPECT_PRED2(StartsWith, got, want)
// rfind with start position 0 can only match at index 0, so this tests for a prefix: "API request
// failed: x" against "API request failed: " gives 0.
bool StartsWith(const std::string& got, const std::string& want) { return got.rfind(want, 0) == 0; }

// Draws 16, 10, 25, 17 in turn (db_qkzr), then the same again.
Random Fixed() {
  // The counter lives in a shared_ptr, so every copy of the returned function advances the same
  // position; the fifth call wraps to the first draw through % 4, and % bound keeps each draw
  // below the caller's bound (16 % 10 gives 6).
  auto next = std::make_shared<size_t>(0);
  return [next](uint32_t bound) {
    static const uint32_t draws[] = {16, 10, 25, 17};
    return draws[(*next)++ % 4] % bound;
  };
}

// These are the smallest replies each parser accepts: one choice holding a message content for
// OpenAI, and one text element for Anthropic.
std::string OpenAIReply(const std::string& content) {
  return DumpJson(Json{{"choices", Json::array({{{"message", {{"content", content}}}}})}});
}
std::string AnthropicReply(const std::string& text) {
  return DumpJson(Json{{"content", Json::array({{{"type", "text"}, {"text", text}}})}});
}

struct Fixture {
  explicit Fixture(std::chrono::milliseconds timeout = 30s)
      : service(timeout, stand_in.Url(), stand_in.Url(), Fixed()) {}
  HttpStandIn stand_in;
  Service service;
  Context ctx = Context::Background();
};

TEST(AiService, ChatBodiesAndHeadersOfBothProviders) {
  Fixture f;
  f.stand_in.Reply(200, OpenAIReply("SELECT 1"));
  EXPECT_EQ(f.service.CallOpenAI(f.ctx, kKey, "", "sys", "user"),
            std::make_pair(std::string("SELECT 1"), std::string()));
  f.service.CallOpenAI(f.ctx, kKey, "gpt-x", "s", "u");
  f.stand_in.Reply(200, AnthropicReply("SELECT 2\n-- Explanation: two"));
  // The marker line splits the reply: "SELECT 2" comes before it and "two" after "-- Explanation:
  // ".
  EXPECT_EQ(f.service.CallAnthropic(f.ctx, kKey, "", "sys", "user"),
            std::make_pair(std::string("SELECT 2"), std::string("two")));
  f.service.CallAnthropic(f.ctx, kKey, "claude-x", "s", "u");

  auto seen = f.stand_in.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  // This is compared as exact text, so the key order (model before messages) and the absence of
  // other fields are checked too.
  EXPECT_EQ(seen[0].body, R"({"model":"gpt-4o-mini","messages":[{"role":"system","content":"sys"},)"
                          R"({"role":"user","content":"user"}]})");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer sk-test-SECRET");
  // Each provider gets only its own key header: Bearer authorisation for OpenAI and x-api-key for
  // Anthropic.
  EXPECT_EQ(seen[0].Header("x-api-key"), "");
  EXPECT_EQ(ParseJson(seen[1].body)["model"], "gpt-x");
  EXPECT_EQ(seen[2].path, "/v1/messages");
  // Anthropic takes the system prompt as a top-level field with a fixed max_tokens, so messages
  // holds only the user turn.
  EXPECT_EQ(seen[2].body, R"({"model":"claude-sonnet-4-6","max_tokens":2048,"system":"sys",)"
                          R"("messages":[{"role":"user","content":"user"}]})");
  EXPECT_EQ(seen[2].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[2].Header("x-api-key"), kKey);
  EXPECT_EQ(seen[2].Header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen[2].Header("Authorization"), "");
  EXPECT_EQ(ParseJson(seen[3].body)["model"], "claude-x");
}

TEST(AiService, ChatReplies) {
  Fixture f;
  // "<no error>" is what a case expects when the call returns normally, and the call must then
  // return an empty pair, since a null message or a non-text element reads as empty. An error
  // object wins over the status, even at 200 with an empty message, while a body that is not a
  // JSON object fails to decode whatever its status.
  struct Case {
    bool anthropic;
    int status;
    std::string body, content_type, want;
  } cases[] = {
      {false, 401, R"({"error":{"message":"bad key","type":"x"}})", "application/json",
       "OpenAI error: bad key"},
      {true, 401, R"({"type":"error","error":{"type":"authentication_error","message":"bad key"}})",
       "application/json", "Anthropic error: bad key"},
      {false, 200, R"({"error":{}})", "application/json", "OpenAI error: "},
      {false, 200, R"({"choices":[]})", "application/json", "no response from AI"},
      {false, 200, R"({})", "application/json", "no response from AI"},
      {false, 200, R"(null)", "application/json", "no response from AI"},
      {true, 200, R"({"content":[]})", "application/json", "no response from AI"},
      {true, 200, R"({"content":null,"error":null})", "application/json", "no response from AI"},
      {false, 200, R"({"choices":[{"message":null}]})", "application/json", "<no error>"},
      {true, 200, R"({"content":[{"type":"tool_use"}]})", "application/json", "<no error>"},
      {false, 502, "<html><body>Bad Gateway</body></html>", "text/html",
       "failed to decode response: "},
      {true, 200, R"([1])", "application/json", "failed to decode response: "},
      {false, 200, R"({"choices":"x"})", "application/json", "failed to decode response: "},
      {true, 200, R"({"content":[{"text":7}]})", "application/json", "failed to decode response: "},
  };
  for (const auto& c : cases) {
    f.stand_in.Reply(c.status, c.body, c.content_type);
    std::string got = ErrorOf([&] {
      if (c.anthropic) {
        EXPECT_EQ(f.service.CallAnthropic(f.ctx, kKey, "", "s", "u"),
                  std::make_pair(std::string(), std::string()));
      } else {
        EXPECT_EQ(f.service.CallOpenAI(f.ctx, kKey, "", "s", "u"),
                  std::make_pair(std::string(), std::string()));
      }
    });
    // substr limits the comparison to the expected prefix, because decode errors end with the
    // parser's own detail; streaming the body names the failing case.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.body;
  }
}

TEST(AiService, SuggestAnonymisesAndRestores) {
  Fixture f;
  // The schema has one table with two columns and one with none; mode "fix" sends the query
  // together with its error.
  Request request{"all users in shop",
                  "SELECT email FROM users",
                  "no such column",
                  "mysql",
                  "shop",
                  {{"users", {{"id", "int"}, {"email", "varchar(255)"}}}, {"empty", {}}},
                  "fix"};
  // The reply is written in placeholders: with the fixed draws the database becomes db_qkzr,
  // tables are numbered in order and columns as col_<table>_<column>, so email is col_1_2 and the
  // column-less table is table_2.
  f.stand_in.Reply(200, OpenAIReply("```sql\nSELECT col_1_2 FROM table_1\n```\n"
                                    "-- Explanation: Reads col_1_2 of table_1 in db_qkzr."));
  // The code fence is stripped and every placeholder is mapped back, in the SQL and in the
  // explanation alike.
  EXPECT_EQ(f.service.Suggest(f.ctx, kKey, "openai", "", request),
            (Response{"SELECT email FROM users", "Reads email of users in shop."}));
  Json sent = ParseJson(f.stand_in.Requests().at(0).body);
  EXPECT_EQ(sent["messages"][0]["content"],
            "You are a SQL query assistant. Generate valid SQL for a mysql database.\n"
            "Current database: db_qkzr\n\nAvailable tables and columns:\n"
            "- table_1 (col_1_1 int, col_1_2 varchar(255))\n- table_2 ()\n\nRules:\n"
            "- Return ONLY the SQL query, no markdown fences\n"
            "- Use the exact table and column names provided\n"
            "- Do not include any sample data values\n"
            "- After the SQL, add a line starting with '-- Explanation: ' followed by a brief "
            "explanation\n");
  // Names are replaced inside the free prompt too: "all users in shop" goes out as "all table_1 in
  // db_qkzr".
  EXPECT_EQ(sent["messages"][1]["content"],
            "Fix this SQL query:\n```sql\nSELECT col_1_2 FROM table_1\n```\n"
            "Error: no such column\n\nAdditional context: all table_1 in db_qkzr");

  // Explain: the prose arrives in the explanation, with the names restored.
  request.mode = "explain";
  f.stand_in.Reply(200, AnthropicReply("It reads col_1_2 from table_1."));
  EXPECT_EQ(f.service.Suggest(f.ctx, kKey, "anthropic", "", request),
            (Response{"", "It reads email from users."}));
  sent = ParseJson(f.stand_in.Requests().at(1).body);
  // For Anthropic the system prompt is a separate field, so messages[0] is the user text; explain
  // mode sends the query without an error line.
  EXPECT_EQ(sent["messages"][0]["content"],
            "Explain this SQL query:\n```sql\nSELECT col_1_2 FROM table_1\n```");

  EXPECT_EQ(ErrorOf([&] { f.service.Suggest(f.ctx, "", "openai", "", request); }),
            "AI API key is not configured");
  EXPECT_EQ(ErrorOf([&] { f.service.SummariseDiff(f.ctx, "", "openai", "", {}, {}); }),
            "AI API key is not configured");
  EXPECT_EQ(ErrorOf([&] { f.service.TranscribeAudio(f.ctx, "", "x", "a.webm"); }),
            "AI API key is not configured");
  // Only the two earlier exchanges were sent, because each empty-key call fails before any
  // request.
  EXPECT_EQ(f.stand_in.Requests().size(), 2u);
}

TEST(AiService, SummaryIsTheExplanationOrTheWholeReply) {
  Fixture f;
  f.stand_in.Reply(200, OpenAIReply("Two tables are created."));
  // An empty provider goes to OpenAI, and a reply without the marker is returned whole.
  EXPECT_EQ(f.service.SummariseDiff(f.ctx, kKey, "", "", {}, {}), "Two tables are created.");
  f.stand_in.Reply(200, AnthropicReply("x\n-- Explanation: One table changes."));
  // With the marker present, only the explanation part becomes the summary; the "x" before it is
  // dropped.
  EXPECT_EQ(f.service.SummariseDiff(f.ctx, kKey, "anthropic", "m", {}, {}), "One table changes.");
  auto seen = f.stand_in.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(ParseJson(seen[1].body)["system"], kSummarySystemPrompt);
  EXPECT_EQ(ParseJson(seen[1].body)["messages"][0]["content"], BuildSummaryText({}, {}));
}

TEST(AiService, Transcription) {
  Fixture f;
  // The explicit length keeps the bytes after the embedded NUL, which the C-string constructor
  // would cut off; the file part must carry every byte unchanged.
  const std::string audio("\x1a\x45\xdf\xa3\0\r\n--x\xff", 11);
  f.stand_in.Reply(200, R"({"text":"  hello \n"})");
  EXPECT_EQ(f.service.TranscribeAudio(f.ctx, kKey, audio, "recording.webm"), "hello");
  auto seen = f.stand_in.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/audio/transcriptions");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer sk-test-SECRET");
  EXPECT_EQ(seen[0].Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  // The parts come in this order: the file part keeps the given name and is typed
  // application/octet-stream, and the other two are plain fields.
  EXPECT_EQ(seen[0].parts, (std::vector<HttpStandIn::Part>{
                               {"file", "recording.webm", "application/octet-stream", audio},
                               {"model", "", "", "whisper-1"},
                               {"language", "", "", "en"}}));

  // An error object is reported even with status 200, any other status reports the raw body, and
  // "{}" counts as a success.
  struct Case {
    int status;
    std::string body, want;
  } cases[] = {
      {200, R"({"error":{"message":"m"}})", "Whisper error: m"},
      {400, "bad audio", "Whisper API error (400): bad audio"},
      {200, "not json", "failed to decode response: "},
      {200, "{}", "<no error>"},
  };
  for (const auto& c : cases) {
    f.stand_in.Reply(c.status, c.body);
    std::string got = ErrorOf([&] { f.service.TranscribeAudio(f.ctx, kKey, audio, "r.webm"); });
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.body;
  }
}

TEST(AiService, StallPastTheTimeOutFails) {
  Fixture f(1s);
  f.stand_in.stall_ms = 5000;
  auto start = std::chrono::steady_clock::now();
  std::string got = ErrorOf([&] { f.service.CallOpenAI(f.ctx, kKey, "", "s", "u"); });
  EXPECT_PREFIX(got, "API request failed: ") << got;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(AiService, TransportSafety) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Every error text is kept so that the final loop can check that none holds the key, alongside
  // the captured stdout and stderr.
  std::vector<std::string> errors;
  auto record = [&](const std::function<void()>& fn) {
    errors.push_back(ErrorOf(fn));
    return errors.back();
  };
  auto ctx = Context::Background();

  // An untrusted certificate: nothing reaches the service.
  HttpStandIn tls(HttpStandIn::Scheme::kUntrustedTls);
  // A certificate the client does not trust fails the handshake, so the request never arrives.
  Service over_tls(5s, tls.Url(), tls.Url(), Fixed());
  EXPECT_PREFIX(record([&] { over_tls.CallOpenAI(ctx, kKey, "", "s", "u"); }),
                "API request failed: ");
  EXPECT_PREFIX(record([&] { over_tls.TranscribeAudio(ctx, kKey, "a", "r.webm"); }),
                "API request failed: ");
  EXPECT_TRUE(tls.Requests().empty());

  // A redirect is the reply: the second service is never asked.
  Fixture f;
  HttpStandIn elsewhere;
  f.stand_in.Reply(307, "", "text/plain", elsewhere.Url() + "/v1/messages");
  EXPECT_PREFIX(record([&] { f.service.CallAnthropic(ctx, kKey, "", "s", "u"); }),
                "failed to decode response: ");
  EXPECT_PREFIX(record([&] { f.service.TranscribeAudio(ctx, kKey, "a", "r.webm"); }),
                "Whisper API error (307): ");
  EXPECT_TRUE(elsewhere.Requests().empty());

  // Over the cap.
  f.stand_in.Reply(200, std::string(9 << 20, 'a'));
  // 9 MiB is over kMaxReply (8 << 20 bytes), so the read stops with this fixed text instead of a
  // decode error.
  EXPECT_EQ(record([&] { f.service.CallOpenAI(ctx, kKey, "", "s", "u"); }),
            "API request failed: response too large");

  // A service that echoes the key.
  f.stand_in.Reply(401, R"({"error":{"message":"Incorrect API key provided: sk-test-SECRET."}})");
  // The echoed key in the message is replaced by ***, and the same happens to a raw body in
  // transcription's status error.
  EXPECT_EQ(record([&] { f.service.CallOpenAI(ctx, kKey, "", "s", "u"); }),
            "OpenAI error: Incorrect API key provided: ***.");
  f.stand_in.Reply(401, "key sk-test-SECRET refused");
  EXPECT_EQ(record([&] { f.service.TranscribeAudio(ctx, kKey, "a", "r.webm"); }),
            "Whisper API error (401): key *** refused");
  // All of the key but its last character, or a long piece of it.
  f.stand_in.Reply(401, R"({"error":{"message":"Incorrect API key provided: sk-test-SECRE."}})");
  EXPECT_EQ(record([&] { f.service.CallAnthropic(ctx, kKey, "", "s", "u"); }),
            "Anthropic error: Incorrect API key provided: ***.");
  f.stand_in.Reply(401, "key ...test-SECRET and sk-test refused");
  // A long piece of the key is masked while the "..." before it stays, and the short "sk-test" is
  // left as it is.
  EXPECT_EQ(record([&] { f.service.TranscribeAudio(ctx, kKey, "a", "r.webm"); }),
            "Whisper API error (401): key ...*** and sk-test refused");

  // Plain http only to 127.0.0.1, checked before anything is sent.
  HttpStandIn local;
  for (std::string base :
       {"http://localhost:" + std::to_string(local.port()),
        "http://127.0.0.2:" + std::to_string(local.port()),
        "http://[::1]:" + std::to_string(local.port()), std::string("http://10.1.2.3"),
        std::string("ftp://127.0.0.1"), std::string("")}) {
    Service refused(5s, base, base, Fixed());
    EXPECT_PREFIX(record([&] { refused.CallOpenAI(ctx, kKey, "", "s", "u"); }),
                  "failed to create request: ")
        << base;
    EXPECT_PREFIX(record([&] { refused.CallAnthropic(ctx, kKey, "", "s", "u"); }),
                  "failed to create request: ");
    EXPECT_PREFIX(record([&] { refused.TranscribeAudio(ctx, kKey, "a", "r.webm"); }),
                  "failed to create request: ");
  }
  EXPECT_TRUE(local.Requests().empty());

  // A cancelled context.
  auto [cancelled, cancel] = Context::Background().WithCancel();
  // The context is cancelled before the call, so the exchange fails at once as a request failure.
  cancel();
  EXPECT_PREFIX(record([&] { f.service.CallOpenAI(cancelled, kKey, "", "s", "u"); }),
                "API request failed: ");

  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find(kKey), std::string::npos);
  EXPECT_EQ(err.find(kKey), std::string::npos);
  for (const auto& e : errors) EXPECT_EQ(e.find(kKey), std::string::npos) << e;
}

}  // namespace
}  // namespace ostrel::ai
