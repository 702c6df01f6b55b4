// One big answer on its way to the page in blocks: the thread that writes
// the answer (a JSON text) appends its pieces, the page takes them as
// blocks, in order, and decodes each block as it comes, so that the answer's
// text is never whole on either side.
//
// The answer is cut after the first comma outside a string once a block
// holds about block_bytes: between two elements of an array or two members
// of an object (the comma is dropped). Each block is a JSON text of its own,
//   [SPINE,PART]
// PART is the text between two cuts made whole: in front, the containers
// open at the cut before it are opened again ("[" for an array, "{KEY:" for
// an object in the middle of its member KEY, "{" for the innermost object);
// behind, the ones open at its end are closed. SPINE lists the containers
// open at the cut before PART, outermost first: an object's open KEY, else 0
// (an array, or the innermost object). The first block's SPINE is [], so its
// PART is the answer's start. The page continues the answer it has with
// PART: at every level of SPINE but the last the value open there (an
// array's last element, an object's member KEY) continues in PART's first
// element (its member KEY); at the last level PART's elements are appended
// (its members added). The block that ends the answer closes nothing, so an
// answer that is not complete JSON gives a block that is not JSON either.
//
// An answer that is already a series of lines, each a block of its own (a
// query's column blocks, driver/column_writer.h), is cut at its line feeds
// instead (Cut::kLines): each line, without its line feed, is one block.
//
// A block whose characters are mostly ASCII has the others written as
// \uXXXX escapes (JSON.parse gives the same values): JavaScriptCore then
// keeps it in 8 bits a character, where one character past Latin-1 would
// make the whole block 16 bits. A block of mostly other characters is left
// as it is, escapes being longer than 16 bits a character.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::shell {

// The writer never holds more than about max_held bytes of complete blocks
// that the page has not taken, beside the block it is writing: Append waits
// until the page catches up. A taken block is gone from here, so the whole
// answer is never held at once (unless it has no place to cut, such as one
// long string). Safe from any thread.
class AnswerBlocks {
 public:
  enum class Cut { kJson, kLines };
  // Blocks of about block_bytes (kJson; kLines cuts at each line feed);
  // max_held is at least one block.
  AnswerBlocks(size_t block_bytes, size_t max_held, Cut cut = Cut::kJson);
  AnswerBlocks(const AnswerBlocks&) = delete;
  AnswerBlocks& operator=(const AnswerBlocks&) = delete;

  // Writer side (one thread). Append takes the next bytes of the answer's
  // text; it waits while too much is held. false once the page has gone:
  // the writer then stops.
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

  // The bytes of the complete blocks not yet taken.
  size_t held() const {
    std::lock_guard lock(mu_);
    return held_;
  }

  // Writes every character past ASCII of block as \uXXXX (a pair past
  // U+FFFF; each byte of an invalid UTF-8 sequence as \ufffd) when fewer
  // than one character in five is past ASCII; else leaves it as it is.
  static void EscapeIfMostlyAscii(std::string& block);

 private:
  // What the writer knows of the text so far: the containers open, and
  // whether it is inside a string. Used by the writer's thread only.
  struct Level {
    bool object = false;
    bool expect_key = false;  // an object between members
    std::string key;          // an object's current key, as written (quoted)
  };
  // Reads bytes until the first comma outside a string at or past from
  // (from: what the open block lacks of block_bytes); returns its position,
  // or npos when there is none (all of bytes read).
  size_t Scan(std::string_view bytes, size_t from);
  // The start of the block after a cut: "[SPINE," and the containers opened
  // again; and what closes the ones open at the cut, then the block.
  std::string Opening() const;
  std::string Closing() const;
  // Hands the block written so far to the page's side; false once gone.
  bool Complete();
  void Notify(std::unique_lock<std::mutex>& lock);

  const size_t block_bytes_;
  const size_t max_held_;
  const Cut cut_;

  // The writer's own.
  std::vector<Level> open_;
  bool in_string_ = false;
  bool escaped_ = false;  // the last byte was a backslash inside a string
  bool in_key_ = false;
  bool started_ = false;
  std::string block_;        // the block being written
  size_t block_answer_ = 0;  // bytes of the answer in it

  mutable std::mutex mu_;
  std::condition_variable room_;
  std::deque<std::string> blocks_;  // guarded by mu_; complete, not yet taken
  size_t held_ = 0;                 // guarded by mu_
  bool finished_ = false;           // guarded by mu_
  bool gone_ = false;               // guarded by mu_
  std::function<void()> ready_;     // guarded by mu_
};

}  // namespace ostrel::shell
