#include "shell/answer_blocks.h"

#include <algorithm>

namespace ostrel::shell {

AnswerBlocks::AnswerBlocks(size_t block_bytes, size_t max_held)
    : block_bytes_(std::max<size_t>(block_bytes, 8)), max_held_(std::max(max_held, block_bytes_)) {}

size_t AnswerBlocks::Scan(std::string_view bytes, size_t from) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
  size_t key_from = 0;  // where the part of a key in these bytes starts
  while (i < n) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
        ++i;
        continue;
      }
      while (i < n && p[i] != '"' && p[i] != '\\') ++i;
      if (i == n) break;
      if (p[i] == '\\') {
        escaped_ = true;
        ++i;
        continue;
      }
      ++i;
      in_string_ = false;
      if (in_key_) {
        open_.back().key.append(p + key_from, i - key_from);
        in_key_ = false;
      }
      continue;
    }
    switch (p[i]) {
      case '"':
        in_string_ = true;
        if (!open_.empty() && open_.back().object && open_.back().expect_key) {
          open_.back().expect_key = false;
          open_.back().key.clear();
          in_key_ = true;
          key_from = i;
        }
        break;
      case '{':
        open_.push_back(Level{true, true, {}});
        break;
      case '[':
        open_.push_back(Level{});
        break;
      case '}':
      case ']':
        if (!open_.empty()) open_.pop_back();
        break;
      case ',':
        if (open_.empty()) break;
        if (open_.back().object) open_.back().expect_key = true;
        if (i >= from) return i;
        break;
      default:
        break;
    }
    ++i;
  }
  if (in_key_) open_.back().key.append(p + key_from, n - key_from);
  return std::string_view::npos;
}

std::string AnswerBlocks::Opening() const {
  std::string spine = "[[";
  std::string again;
  for (size_t i = 0; i < open_.size(); ++i) {
    const Level& level = open_[i];
    bool in_member = level.object && i + 1 < open_.size();
    if (i > 0) spine += ',';
    spine += in_member ? level.key : "0";
    again += level.object ? "{" : "[";
    if (in_member) again += level.key + ":";
  }
  return spine + "]," + again;
}

std::string AnswerBlocks::Closing() const {
  std::string closing;
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) closing += it->object ? '}' : ']';
  return closing + "]";
}

bool AnswerBlocks::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t cut = Scan(bytes, open_block_ >= block_bytes_ ? 0 : block_bytes_ - open_block_);
    const std::string_view head = bytes.substr(0, cut);
    std::string closing;
    std::string opening;
    if (cut != std::string_view::npos) {
      closing = Closing();
      opening = Opening();
    }
    std::unique_lock lock(mu_);
    // Waits only while the page has complete blocks to take: an answer
    // with no place to cut goes on growing its one block.
    room_.wait(lock, [this] { return gone_ || held_ < max_held_ || blocks_.size() < 2; });
    if (gone_) return false;
    if (!started_) {
      started_ = true;
      blocks_.emplace_back().reserve(block_bytes_ + block_bytes_ / 16);
      blocks_.back() = "[[],";
      held_ += blocks_.back().size();
    }
    blocks_.back().append(head);
    held_ += head.size();
    open_block_ += head.size();
    if (cut == std::string_view::npos) break;
    blocks_.back().append(closing);
    blocks_.emplace_back().reserve(block_bytes_ + block_bytes_ / 16);
    blocks_.back() = std::move(opening);
    held_ += closing.size() + blocks_.back().size();
    open_block_ = 0;
    bytes.remove_prefix(cut + 1);
    Notify(lock);  // the block before is complete: the page may take it
  }
  std::lock_guard lock(mu_);
  return !gone_;
}

void AnswerBlocks::Finish() {
  std::unique_lock lock(mu_);
  if (started_ && !gone_) {
    blocks_.back() += ']';
    ++held_;
  }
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
