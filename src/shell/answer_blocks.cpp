#include "shell/answer_blocks.h"

#include <algorithm>

namespace ostrel::shell {

AnswerBlocks::AnswerBlocks(size_t block_bytes, size_t max_held)
    : block_bytes_(std::max<size_t>(block_bytes, 8)), max_held_(std::max(max_held, block_bytes_)) {}

bool AnswerBlocks::Append(std::string_view bytes) {
  std::unique_lock lock(mu_);
  // Starts the next block: the one before is complete, the page may take it.
  auto next_block = [&] {
    bool had_one = !blocks_.empty();
    blocks_.emplace_back();
    blocks_.back().reserve(block_bytes_);
    if (had_one) Notify(lock);
  };
  // The page reads each block as UTF-8 text of its own: a block ends before
  // a character, never inside one, so it may run up to 3 bytes long. A
  // character may be split between pieces too.
  auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  while (!bytes.empty() && !gone_) {
    if (!blocks_.empty() && blocks_.back().size() >= block_bytes_) {
      size_t k = 0;
      while (k < bytes.size() && k < 3 && continues(bytes[k])) ++k;
      blocks_.back().append(bytes.substr(0, k));
      held_ += k;
      bytes.remove_prefix(k);
      if (bytes.empty()) break;
      next_block();
    }
    if (blocks_.empty()) next_block();
    room_.wait(lock, [this] { return gone_ || held_ < max_held_; });
    if (gone_) break;
    std::string& last = blocks_.back();
    size_t n = std::min(bytes.size(), block_bytes_ - last.size());
    while (n < bytes.size() && n < block_bytes_ - last.size() + 3 && continues(bytes[n])) ++n;
    last.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    held_ += n;
  }
  return !gone_;
}

void AnswerBlocks::Finish() {
  std::unique_lock lock(mu_);
  finished_ = true;
  Notify(lock);
}

void AnswerBlocks::Notify(std::unique_lock<std::mutex>& lock) {
  if (!ready_) return;
  auto ready = std::move(ready_);
  ready_ = nullptr;
  lock.unlock();
  ready();
  lock.lock();
}

AnswerBlocks::Take AnswerBlocks::TryTake(std::string& block) {
  std::lock_guard lock(mu_);
  if (gone_) return Take::kGone;
  if (blocks_.empty()) return finished_ ? Take::kEnd : Take::kNotYet;
  if (blocks_.size() == 1 && !finished_) return Take::kNotYet;
  block = std::move(blocks_.front());
  blocks_.pop_front();
  held_ -= block.size();
  room_.notify_all();
  return Take::kBlock;
}

void AnswerBlocks::WhenReady(std::function<void()> ready) {
  std::unique_lock lock(mu_);
  bool now = gone_ || finished_ || blocks_.size() > 1;
  if (!now) {
    ready_ = std::move(ready);
    return;
  }
  lock.unlock();
  ready();
}

void AnswerBlocks::Abandon() {
  std::unique_lock lock(mu_);
  gone_ = true;
  blocks_.clear();
  held_ = 0;
  room_.notify_all();
  Notify(lock);
}

}  // namespace ostrel::shell
