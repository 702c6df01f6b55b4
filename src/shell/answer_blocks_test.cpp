#include "shell/answer_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/json.h"

namespace ostrel::shell {
namespace {

// Takes every block until the end, waiting with WhenReady; checks on the way
// that no more than max_held was ever held.
std::vector<std::string> TakeAll(AnswerBlocks& blocks, size_t max_held) {
  std::vector<std::string> out;
  for (;;) {
    std::string block;
    auto take = blocks.TryTake(block);
    if (take == AnswerBlocks::Take::kEnd || take == AnswerBlocks::Take::kGone) return out;
    if (take == AnswerBlocks::Take::kBlock) {
      out.push_back(std::move(block));
      continue;
    }
    EXPECT_LE(blocks.held(), max_held);
    std::promise<void> ready;
    blocks.WhenReady([&] { ready.set_value(); });
    ready.get_future().wait();
  }
}

// Writes answer in pieces of every size (also longer than a block, and
// empty) from a thread of its own, and takes the blocks meanwhile.
std::vector<std::string> Through(AnswerBlocks& blocks, const std::string& answer, size_t max_held) {
  std::thread writer([&] {
    size_t at = 0;
    for (size_t size = 0; at < answer.size(); size = (size * 7 + 13) % 250) {
      size_t n = std::min(size, answer.size() - at);
      EXPECT_TRUE(blocks.Append(std::string_view(answer).substr(at, n)));
      at += n;
    }
    blocks.Finish();
  });
  auto parts = TakeAll(blocks, max_held);
  writer.join();
  return parts;
}

// What the page does with the blocks (bridge.js): each [spine, part]
// continues the answer decoded so far.
Json Decoded(const std::vector<std::string>& blocks) {
  Json answer;
  for (const auto& text : blocks) {
    Json block = ParseJson(text);
    const Json& spine = block.at(0);
    Json& part = block.at(1);
    if (spine.empty()) {
      answer = std::move(part);
      continue;
    }
    Json* into = &answer;
    Json* from = &part;
    for (size_t level = 0; level < spine.size(); ++level) {
      const bool last = level + 1 == spine.size();
      if (into->is_array()) {
        const size_t open = into->size() - 1;
        for (size_t i = last ? 0 : 1; i < from->size(); ++i) into->push_back((*from)[i]);
        if (last) break;
        into = &(*into)[open];
        from = &(*from)[0];
      } else {
        std::string key = last ? "" : spine[level].get<std::string>();
        for (auto& [k, v] : from->items()) {
          if (last || k != key) (*into)[k] = v;
        }
        if (last) break;
        into = &(*into)[key];
        from = &(*from)[key];
      }
    }
  }
  return answer;
}

std::string Rows(int count) {
  std::string rows;
  for (int i = 0; i < count; ++i) {
    rows += (i ? "," : "") + std::string("[") + std::to_string(i) + ",\"row, é€𝄞 [" +
            std::to_string(i) + "]\",null,true,-1.5e3]";
  }
  return rows;
}

TEST(AnswerBlocks, BlocksDecodeToTheAnswer) {
  const std::string cases[] = {
      // A query's answer: one long array of rows among other members.
      "{\"columns\":[\"id\",\"name\"],\"rows\":[" + Rows(200) +
          "],\"error\":\"\",\"truncated\":true,\"truncatedAt\":201}",
      // One long array, and arrays in arrays.
      "[" + Rows(150) + "]",
      "[[[" + Rows(100) + "],[" + Rows(20) + "]],[]]",
      // Objects of many members, keys with escapes, commas and brackets in
      // strings, whitespace between tokens.
      [] {
        std::string s = "{ \"a\\\"b,\" : { \"x\\\\\": [1, 2, {\"k\":\"]},\\\\\"}] ,";
        for (int i = 0; i < 120; ++i) {
          s += std::string(i ? "," : "") + " \"key " + std::to_string(i) + "\\u00e9\" : [\"v,\", " +
               std::to_string(i) + ", {\"__proto__\": \"p\"}]";
        }
        return s + "}, \"99\": [], \"tail\": \"\\\\\"}";
      }(),
  };
  for (const auto& answer : cases) {
    Json want = ParseJson(answer);
    for (size_t size : {8, 50, 333, 1 << 20}) {
      AnswerBlocks blocks(size, 4 * size);
      auto parts = Through(blocks, answer, 4 * size + 4096);
      ASSERT_FALSE(parts.empty());
      if (size < answer.size() / 4) {
        EXPECT_GT(parts.size(), 3u) << size;
      }
      for (const auto& part : parts) EXPECT_NO_THROW(ParseJson(part)) << part;
      EXPECT_EQ(Decoded(parts), want) << size << " " << answer.substr(0, 40);
      std::string more;
      EXPECT_EQ(blocks.TryTake(more), AnswerBlocks::Take::kEnd);
    }
  }
}

TEST(AnswerBlocks, ABlockIsCutAtTheFirstCommaPastItsSize) {
  // Wherever the comma is: between the cells of a row too.
  AnswerBlocks blocks(8, 1000);
  ASSERT_TRUE(blocks.Append("{\"rows\":[[1,\"a,b\"],[2,\"cd\"],[3,\"ef\"]],\"end\":0}"));
  blocks.Finish();
  auto parts = TakeAll(blocks, 1000);
  const std::vector<std::string> want = {
      "[[],{\"rows\":[[1]]}]",
      "[[\"rows\",0,0],{\"rows\":[[\"a,b\"],[2]]}]",
      "[[\"rows\",0,0],{\"rows\":[[\"cd\"],[3]]}]",
      "[[\"rows\",0,0],{\"rows\":[[\"ef\"]],\"end\":0}]",
  };
  EXPECT_EQ(parts, want);
}

TEST(AnswerBlocks, AnIncompleteBlockWaitsForTheWriter) {
  AnswerBlocks blocks(10, 100);
  std::string block;
  EXPECT_EQ(blocks.TryTake(block), AnswerBlocks::Take::kNotYet);
  ASSERT_TRUE(blocks.Append("[\"0123456789\""));  // past the size, but no place to cut yet
  EXPECT_EQ(blocks.TryTake(block), AnswerBlocks::Take::kNotYet);
  bool ready = false;
  blocks.WhenReady([&] { ready = true; });
  ASSERT_TRUE(blocks.Append(",\"ab\""));
  EXPECT_TRUE(ready);
  EXPECT_EQ(blocks.TryTake(block), AnswerBlocks::Take::kBlock);
  EXPECT_EQ(block, "[[],[\"0123456789\"]]");
  EXPECT_EQ(blocks.TryTake(block), AnswerBlocks::Take::kNotYet);
  ASSERT_TRUE(blocks.Append("]"));
  blocks.Finish();
  EXPECT_EQ(blocks.TryTake(block), AnswerBlocks::Take::kBlock);
  EXPECT_EQ(block, "[[0],[\"ab\"]]");
  EXPECT_EQ(blocks.TryTake(block), AnswerBlocks::Take::kEnd);
}

TEST(AnswerBlocks, AnAnswerThatStopsShortEndsInABlockThatIsNotJson) {
  AnswerBlocks blocks(10, 1000);
  ASSERT_TRUE(blocks.Append("{\"rows\":[[1,2],[3,4],[5"));
  blocks.Finish();
  auto parts = TakeAll(blocks, 1000);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_NO_THROW(ParseJson(parts[0]));
  EXPECT_THROW(ParseJson(parts[1]), Error);
}

TEST(AnswerBlocks, TheWriterWaitsWhileTooMuchIsHeld) {
  AnswerBlocks blocks(1000, 4000);
  std::atomic<size_t> written{0};
  const std::string piece = Rows(3) + ",";
  std::thread writer([&] {
    ASSERT_TRUE(blocks.Append("["));
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(blocks.Append(piece));
      written += piece.size();
    }
    ASSERT_TRUE(blocks.Append("0]"));
    blocks.Finish();
  });
  // Nobody reads: the writer stops at about max_held.
  for (int i = 0; i < 100 && written < 4000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Held: about max_held of complete blocks; beside them the writer has one
  // more complete block waiting for room and the piece it is on.
  const size_t most = 4000 + 2 * (1000 + piece.size());
  EXPECT_LE(written.load(), most);
  EXPECT_LE(blocks.held(), 4000u + 1000 + piece.size());
  auto parts = TakeAll(blocks, 4000 + 1000 + piece.size());
  writer.join();
  std::string answer = "[";
  for (int i = 0; i < 300; ++i) answer += piece;
  EXPECT_EQ(Decoded(parts), ParseJson(answer + "0]"));
}

TEST(AnswerBlocks, AMostlyAsciiBlockHasTheOtherCharactersEscaped) {
  const std::string ascii(40, 'a');
  const struct {
    std::string block;
    std::string want;
  } cases[] = {
      {ascii, ascii},
      {"\"é€𝄞\"" + ascii, "\"\\u00e9\\u20ac\\ud834\\udd1e\"" + ascii},
      // Mostly past ASCII: as it is.
      {"\"日本語の文字列\",1", "\"日本語の文字列\",1"},
      // Invalid sequences: an overlong "/", a surrogate, a lone continuation
      // byte, a lead byte past Unicode, a sequence cut short at the end.
      {ascii + "\xC0\xAF\xED\xA0\x80\x80\xF5\x80\x80\x80\xE2\x82",
       ascii +
           "\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd"},
  };
  for (const auto& c : cases) {
    std::string block = c.block;
    AnswerBlocks::EscapeIfMostlyAscii(block);
    EXPECT_EQ(block, c.want);
  }
}

TEST(AnswerBlocks, AnAnswerWithNoPlaceToCutIsOneBlock) {
  // One long string: the writer goes on past max_held, as the page has
  // nothing to take until the string ends.
  AnswerBlocks blocks(100, 200);
  const std::string text = "\"" + std::string(5000, 'z') + "\"";
  auto parts = Through(blocks, text, text.size() + 10);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(Decoded(parts), ParseJson(text));
}

TEST(AnswerBlocks, AnAnswerOfLinesIsCutAtEachLineFeed) {
  // Lines as a query's column blocks come: short and long ones (longer than
  // a block), commas and brackets anywhere, one mostly ASCII with a few
  // characters past it, one mostly past it; the last without its line feed.
  const std::vector<std::string> lines = {
      "{\"columns\":[{\"name\":\"a,b\"}],\"n\":0,\"c\":[]}",
      "{\"n\":8,\"c\":[{\"k\":\"t\",\"t\":\"" + std::string(3000, 'x') + "],[\"}]}",
      "{\"n\":1,\"c\":[{\"k\":\"t\",\"t\":\"caf\u00e9 \U0001F600 " + std::string(40, 'y') + "\"}]}",
      "\"日本語の文字列\"",
      "{\"isSelect\":true}",
  };
  std::string answer;
  for (const auto& line : lines) answer += line + "\n";
  answer.pop_back();
  for (size_t size : {8, 100, 1 << 20}) {
    AnswerBlocks blocks(size, 2 * size, AnswerBlocks::Cut::kLines);
    auto parts = Through(blocks, answer, 2 * size + 4000);
    ASSERT_EQ(parts.size(), lines.size()) << size;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string want = lines[i];
      AnswerBlocks::EscapeIfMostlyAscii(want);
      EXPECT_EQ(parts[i], want) << size << " " << i;
      EXPECT_EQ(ParseJson(parts[i]), ParseJson(lines[i]));
    }
  }
}

TEST(AnswerBlocks, AbandonReleasesTheWaitingWriterAndTheReader) {
  AnswerBlocks blocks(10, 20);
  std::promise<bool> appended;
  std::thread writer([&] { appended.set_value(blocks.Append("[" + Rows(20) + "]")); });
  // The writer fills what may be held, then waits for the page.
  while (blocks.held() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool ready = false;
  std::string block;
  blocks.Abandon();
  auto result = appended.get_future();
  EXPECT_FALSE(result.get());
  writer.join();
  blocks.WhenReady([&] { ready = true; });
  EXPECT_TRUE(ready);
  EXPECT_EQ(blocks.TryTake(block), AnswerBlocks::Take::kGone);
  EXPECT_EQ(blocks.held(), 0u);
  EXPECT_FALSE(blocks.Append("more"));
}

}  // namespace
}  // namespace ostrel::shell
