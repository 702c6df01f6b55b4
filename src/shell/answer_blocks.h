// One big answer on its way to the page in blocks: the thread that writes
// the answer appends its pieces, the page takes them as blocks, in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace ostrel::shell {

// The writer never holds more than about max_held bytes that the page has
// not taken: Append waits until the page catches up. A taken block is gone
// from here, so the whole answer is never held at once (unless max_held is
// that large). Safe from any thread.
class AnswerBlocks {
 public:
  // Blocks of about block_bytes; max_held is at least one block.
  AnswerBlocks(size_t block_bytes, size_t max_held);
  AnswerBlocks(const AnswerBlocks&) = delete;
  AnswerBlocks& operator=(const AnswerBlocks&) = delete;

  // Writer side. Append copies the bytes into the last block, starting a new
  // one when it holds block_bytes (a block ends before a UTF-8 character,
  // never inside one, so it may be up to 3 bytes longer); it waits while too
  // much is held. false once the page has gone: the writer then stops.
  bool Append(std::string_view bytes);
  // No more pieces.
  void Finish();

  // Reader side; never waits. kBlock fills block with the next complete
  // block (the last one once finished); kEnd once everything has been
  // taken; kNotYet while the writer is still on the next block; kGone after
  // Abandon.
  enum class Take { kBlock, kNotYet, kEnd, kGone };
  Take TryTake(std::string& block);
  // Runs once, from the writer's thread, as soon as a TryTake that answered
  // kNotYet may now answer otherwise. Replaces an earlier one not yet run.
  void WhenReady(std::function<void()> ready);
  // The page is gone: what is held is dropped and the writer's next Append
  // answers false.
  void Abandon();

  size_t held() const {
    std::lock_guard lock(mu_);
    return held_;
  }

 private:
  void Notify(std::unique_lock<std::mutex>& lock);

  const size_t block_bytes_;
  const size_t max_held_;
  mutable std::mutex mu_;
  std::condition_variable room_;
  std::deque<std::string> blocks_;
  size_t held_ = 0;
  bool finished_ = false;
  bool gone_ = false;
  std::function<void()> ready_;
};

}  // namespace ostrel::shell
