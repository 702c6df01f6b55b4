#include "shell/answer_blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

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

std::string Joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}

TEST(AnswerBlocks, BlocksGiveBackTheAnswerInOrder) {
  AnswerBlocks blocks(100, 300);
  std::string answer;
  for (int i = 0; answer.size() < 5000; ++i) answer += "[" + std::to_string(i) + ",\"row\"],";
  std::thread writer([&] {
    // Pieces of every size, also longer than a block and empty.
    size_t at = 0;
    for (size_t size = 0; at < answer.size(); size = (size * 7 + 13) % 250) {
      size_t n = std::min(size, answer.size() - at);
      EXPECT_TRUE(blocks.Append(std::string_view(answer).substr(at, n)));
      at += n;
    }
    blocks.Finish();
  });
  auto parts = TakeAll(blocks, 300);
  writer.join();
  EXPECT_EQ(Joined(parts), answer);
  for (size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_EQ(parts[i].size(), 100u) << i;
  std::string more;
  EXPECT_EQ(blocks.TryTake(more), AnswerBlocks::Take::kEnd);
}

TEST(AnswerBlocks, AnIncompleteBlockWaitsForTheWriter) {
  AnswerBlocks blocks(10, 100);
  std::string block;
  EXPECT_EQ(blocks.TryTake(block), AnswerBlocks::Take::kNotYet);
  ASSERT_TRUE(blocks.Append("0123456789"));  // a full block, but more may follow
  EXPECT_EQ(blocks.TryTake(block), AnswerBlocks::Take::kNotYet);
  bool ready = false;
  blocks.WhenReady([&] { ready = true; });
  ASSERT_TRUE(blocks.Append("ab"));
  EXPECT_TRUE(ready);
  EXPECT_EQ(blocks.TryTake(block), AnswerBlocks::Take::kBlock);
  EXPECT_EQ(block, "0123456789");
  EXPECT_EQ(blocks.TryTake(block), AnswerBlocks::Take::kNotYet);
  blocks.Finish();
  EXPECT_EQ(blocks.TryTake(block), AnswerBlocks::Take::kBlock);
  EXPECT_EQ(block, "ab");
  EXPECT_EQ(blocks.TryTake(block), AnswerBlocks::Take::kEnd);
}

TEST(AnswerBlocks, ABlockNeverEndsInsideAUtf8Character) {
  // "é" is 2 bytes, "€" 3, "𝄞" 4: whatever the block size, every block is
  // whole characters.
  std::string answer;
  for (int i = 0; i < 200; ++i) answer += "aé€𝄞";
  for (size_t size : {8, 9, 10, 11, 13}) {
    AnswerBlocks blocks(size, 1 << 20);
    for (size_t at = 0; at < answer.size(); at += 5)
      ASSERT_TRUE(blocks.Append(answer.substr(at, 5)));
    blocks.Finish();
    auto parts = TakeAll(blocks, 1 << 20);
    EXPECT_EQ(Joined(parts), answer) << size;
    for (const auto& p : parts) {
      ASSERT_FALSE(p.empty());
      EXPECT_NE(static_cast<unsigned char>(p[0]) & 0xC0, 0x80) << size;
      EXPECT_LE(p.size(), size + 3);
    }
  }
}

TEST(AnswerBlocks, TheWriterWaitsWhileTooMuchIsHeld) {
  AnswerBlocks blocks(1000, 4000);
  std::atomic<size_t> written{0};
  std::thread writer([&] {
    std::string piece(300, 'x');
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(blocks.Append(piece));
      written += piece.size();
    }
    blocks.Finish();
  });
  // Nobody reads: the writer stops at about max_held.
  for (int i = 0; i < 100 && written < 4000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(written.load(), 4000u + 300u);
  EXPECT_LE(blocks.held(), 4000u);
  auto parts = TakeAll(blocks, 4000);
  writer.join();
  EXPECT_EQ(Joined(parts), std::string(30000, 'x'));
}

TEST(AnswerBlocks, AbandonReleasesTheWaitingWriterAndTheReader) {
  AnswerBlocks blocks(10, 20);
  std::promise<bool> appended;
  std::thread writer([&] { appended.set_value(blocks.Append(std::string(100, 'y'))); });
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
