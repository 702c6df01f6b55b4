/*
 * Splits a JSON answer into blocks that are each valid JSON and hands them from one writer thread
 * to a reader. Append feeds bytes through Scan, which keeps the open containers, string state and
 * current keys across calls; at each cut Closing ends the block and Opening starts the next.
 * Complete escapes a block, waits for room and queues it. TryTake, WhenReady and Abandon share
 * blocks_, held_, finished_, gone_ and ready_ with the writer under mu_, and Notify runs the ready
 * callback with the lock released.
 */
#include "shell/answer_blocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ostrel::shell {

// max_held_ uses the clamped block_bytes_, which works because block_bytes_ is declared before
// max_held_.
AnswerBlocks::AnswerBlocks(size_t block_bytes, size_t max_held, Cut cut)
    : block_bytes_(std::max<size_t>(block_bytes, 8)),
      max_held_(std::max(max_held, block_bytes_)),
      cut_(cut) {}

// key_from stays 0 when a key begun in an earlier piece continues here.
size_t AnswerBlocks::Scan(std::string_view bytes, size_t from) {
  const char* p = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
  size_t key_from = 0;  // where the part of a key in these bytes starts
  while (i < n) {
    if (in_string_) {
      // The byte after a backslash is skipped whatever it is, so \" does not end the string.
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
        // The key is kept with both quotes: key_from is at its opening quote, or 0 when it
        // continues, and i is already past the closing quote.
        open_.back().key.append(p + key_from, i - key_from);
        in_key_ = false;
      }
      continue;
    }
    switch (p[i]) {
      case '"':
        in_string_ = true;
        // Only the first string after "{" or a comma in an object is a key; the value's string
        // finds expect_key false.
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
        // A comma before from still updates the state but makes no cut. Example, block_bytes 8: in
        // {"rows":[[1, the comma at 11 is past from 8, giving "[[],{\"rows\":[[1]]}]".
        if (i >= from) return i;
        break;
      default:
        break;
    }
    ++i;
  }
  // The piece ended inside a key: keep what came so far, and the next call appends the rest from
  // 0.
  if (in_key_) open_.back().key.append(p + key_from, n - key_from);
  return std::string_view::npos;
}

std::string AnswerBlocks::Opening() const {
  std::string spine = "[[";
  std::string again;
  for (size_t i = 0; i < open_.size(); ++i) {
    const Level& level = open_[i];
    // The innermost level is between members at a cut, so it gets 0 and a bare "{". Example:
    // object "rows", array, array gives "[[\"rows\",0,0]," followed by {"rows":[[.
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
  // Innermost first, then the "]" that closes the [SPINE,PART] pair.
  for (auto it = open_.rbegin(); it != open_.rend(); ++it) closing += it->object ? '}' : ']';
  return closing + "]";
}

bool AnswerBlocks::Append(std::string_view bytes) {
  if (cut_ == Cut::kLines) {
    while (!bytes.empty()) {
      const size_t end = bytes.find('\n');
      // A line may arrive over several pieces; block_ gathers it until its line feed, which is
      // dropped.
      block_.append(bytes.substr(0, end));
      if (end == std::string_view::npos) break;
      if (!Complete()) return false;
      // Complete left block_ empty, so room for the next block is reserved again.
      block_.reserve(block_bytes_ + block_bytes_ / 16);
      bytes.remove_prefix(end + 1);
    }
    std::lock_guard lock(mu_);
    return !gone_;
  }
  if (!started_) {
    started_ = true;
    block_.reserve(block_bytes_ + block_bytes_ / 16);
    block_ = "[[],";
  }
  while (!bytes.empty()) {
    const size_t cut =
        Scan(bytes, block_answer_ >= block_bytes_ ? 0 : block_bytes_ - block_answer_);
    const std::string_view head = bytes.substr(0, cut);
    block_.append(head);
    block_answer_ += head.size();
    if (cut == std::string_view::npos) break;
    block_ += Closing();
    std::string next = Opening();
    if (!Complete()) return false;
    block_.reserve(block_bytes_ + block_bytes_ / 16);
    block_ = std::move(next);
    block_answer_ = 0;
    // cut + 1 also drops the comma.
    bytes.remove_prefix(cut + 1);
  }
  // false even when no block was completed in this call, if the page went meanwhile.
  std::lock_guard lock(mu_);
  return !gone_;
}

bool AnswerBlocks::Complete() {
  EscapeIfMostlyAscii(block_);
  std::unique_lock lock(mu_);
  // An empty queue always gives room, so a single block larger than max_held (one with no place to
  // cut) still passes instead of waiting forever.
  room_.wait(lock, [this] { return gone_ || held_ < max_held_ || blocks_.empty(); });
  if (gone_) return false;
  held_ += block_.size();
  blocks_.push_back(std::move(block_));
  block_ = std::string();
  Notify(lock);
  return !gone_;
}

void AnswerBlocks::Finish() {
  if (cut_ == Cut::kLines) {
    // A last line without its line feed is a block too.
    if (!block_.empty()) Complete();
  } else if (started_) {
    // Only the pair is closed here, not the answer's containers, so an answer that stops short
    // ends in a block that is not JSON.
    block_ += ']';
    Complete();
  }
  std::unique_lock lock(mu_);
  finished_ = true;
  Notify(lock);
}

void AnswerBlocks::EscapeIfMostlyAscii(std::string& block) {
  // All ASCII, as most blocks are: eight bytes at a time, nothing to do.
  {
    const char* p = block.data();
    const size_t n = block.size();
    size_t i = 0;
    uint64_t high = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      high |= word;
    }
    for (; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
    // Any byte of 0x80 or more sets a high bit in high.
    if ((high & 0x8080808080808080ULL) == 0) return;
  }
  size_t characters = 0;
  size_t past_ascii = 0;
  for (char c : block) {
    const auto b = static_cast<unsigned char>(c);
    // characters counts every byte but continuation bytes; past_ascii counts lead bytes. Example
    // "\"é€𝄞\"" and 40 'a': 45 characters, 3 past ASCII, and 15 < 45, so escape.
    characters += (b & 0xC0) != 0x80;
    past_ascii += b >= 0xC0;
  }
  if (past_ascii == 0 || 5 * past_ascii >= characters) return;
  std::string out;
  out.reserve(block.size() + 5 * past_ascii + 16);
  auto escape = [&out](unsigned unit) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };
  const auto* p = reinterpret_cast<const unsigned char*>(block.data());
  const size_t n = block.size();
  for (size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      size_t j = i;
      while (j < n && p[j] < 0x80) ++j;
      out.append(block, i, j - i);
      i = j;
      continue;
    }
    // One UTF-8 sequence: its length by the lead byte, its code point checked
    // for overlong forms, surrogates and the end of Unicode.
    const unsigned char lead = p[i];
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    static const unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // 0x7F >> length keeps the lead's payload bits: 0x1F, 0x0F or 0x07.
    unsigned code = length ? lead & (0x7F >> length) : 0;
    bool valid = length != 0 && i + length <= n && lead < 0xF5;
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (p[i + k] & 0xC0) == 0x80;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    // kLeast is indexed by length and rejects overlong forms; example C0 AF gives 0x2F, below
    // 0x80.
    valid = valid && code >= kLeast[length] && (code < 0xD800 || code > 0xDFFF) && code <= 0x10FFFF;
    if (!valid) {
      escape(0xFFFD);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // Example U+1D11E: 0xD11E >> 10 is 0x34, giving D834; 0xD11E & 0x3FF is 0x11E, giving DD1E.
      escape(0xD800 + ((code - 0x10000) >> 10));
      escape(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      escape(code);
    }
    i += length;
  }
  block = std::move(out);
}

void AnswerBlocks::Notify(std::unique_lock<std::mutex>& lock) {
  if (!ready_) return;
  // Moving it out and clearing it makes it run once; unlocking lets it call TryTake without
  // deadlock.
  auto ready = std::move(ready_);
  ready_ = nullptr;
  lock.unlock();
  ready();
  lock.lock();
}

AnswerBlocks::Take AnswerBlocks::TryTake(std::string& block) {
  std::lock_guard lock(mu_);
  if (gone_) return Take::kGone;
  // Queued blocks are handed out before kEnd, even after Finish.
  if (blocks_.empty()) return finished_ ? Take::kEnd : Take::kNotYet;
  block = std::move(blocks_.front());
  blocks_.pop_front();
  held_ -= block.size();
  // Wakes a writer waiting in Complete for room.
  room_.notify_all();
  return Take::kBlock;
}

void AnswerBlocks::WhenReady(std::function<void()> ready) {
  std::unique_lock lock(mu_);
  // With something to report now, ready runs at once on the caller's thread, outside the lock;
  // otherwise it replaces any stored callback.
  bool now = gone_ || finished_ || !blocks_.empty();
  if (!now) {
    ready_ = std::move(ready);
    return;
  }
  lock.unlock();
  ready();
}

void AnswerBlocks::Abandon() {
  std::unique_lock lock(mu_);
  // gone_ makes a Complete waiting on room_ return false and turns every later TryTake into kGone.
  gone_ = true;
  blocks_.clear();
  held_ = 0;
  room_.notify_all();
  Notify(lock);
}

}  // namespace ostrel::shell
