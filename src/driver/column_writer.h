// ColumnWriter — writes a statement's result for the page in column blocks:
// the same answer as ResultWriter's JSON text, in a form the page takes in
// without building a row array per row or moving cells one by one into its
// kept columns (frontend/src/lib/grid/store.js).
//
// The answer is a series of blocks, each one line: a JSON object followed
// by a line feed (a block holds no other line feed). Each Output::Write
// carries whole lines. Keys, in this order where present:
//   "columns"  the result's columns as the JSON answer has them (first block
//              only, and always there);
//   "n", "c"   the block's row count and one entry per column, the column's
//              cells in those rows (below);
//   "rowsAffected", "duration", "error", "isSelect", "truncated",
//   "truncatedAt"  the fields after the rows, as the JSON answer writes
//              them; they come in the last block, and only there.
// An answer without rows has no "n" in any block; its "rows" is null.
//
// A column's entry holds the cells as the page keeps them. Binary parts are
// standard Base64 of little-endian values; "z", when there, is a bitmap of
// the null cells (bit i%8 of byte i/8 for row i of the block), whose other
// places hold 0 (or an empty text):
//   null                               every cell null;
//   {"k":"n","v":F64[,"z":…]}          numbers (integers within ±(2^53−1),
//                                      finite reals);
//   {"k":"b","v":U8[,"z":…]}           true (1) and false (0);
//   {"k":"d","f":1|2,"v":F64,"o":I16[,"z":…]}  texts the page keeps as
//                                      date-times (PageStamp below): f 1 for
//                                      dates (v in days), 2 for date-times (v
//                                      in microseconds), o their offsets;
//   {"k":"t","t":TEXT,"e":U32[,"z":…]} other texts, one after another in
//                                      TEXT, e the end of each (in UTF-16
//                                      units from TEXT's start);
//   {"k":"j","v":[…]}                  any other mix: each cell's JSON as the
//                                      JSON answer writes it (AppendJson).
// Texts are every text a cell's JSON would hold (big integers, decimals,
// binary as \x…, …); which form a cell takes is decided by what its JSON
// answer's value would be, so the page keeps the same values either way.
//
// Blocks hold a multiple of 8 rows but for the last, end at every multiple
// of 65,536 rows (the page's chunk of rows), and close once they hold
// about block_bytes (the first one about first_block_bytes, so that a
// failure commits at the same point as the JSON answer's).
//
// Commitment, failures and a refused statement behave as ResultWriter's:
// before the first block has gone out nothing is decided; afterwards a
// failure ends the answer with the error in its last block.
//
// With pipelined (the default), Row copies the cells into batches and a
// thread of the writer's own puts them into blocks and writes them, while
// the driver goes on reading: the Output is then written from that thread
// (never from two at once), until committed() or Finish, which wait for it
// and take over. The answer is the same byte for byte either way.
//
// Not safe for concurrent use (one statement, one caller thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "driver/driver.h"

namespace ostrel::driver {

// The texts the page keeps as numbers (frontend/src/lib/grid/store.js's
// parseStamp, which this follows exactly): "YYYY-MM-DD", and
// "YYYY-MM-DDTHH:MM:SS" with a fraction of 1 to 6 digits not ending in 0
// and an offset ("Z" or ±HH:MM, never -00:00), each optional, for the
// years 0000–9999; only a text that Format writes back character for
// character.
struct PageStamp {
  static constexpr int16_t kNoOffset = -32768;
  static constexpr int16_t kZulu = -32767;

  int form = 0;                // 1: a date (value in days since 1970-01-01), 2: a date-time
  double value = 0;            // of a date-time: wall-clock microseconds since 1970
  int16_t offset = kNoOffset;  // minutes east of UTC, or kNoOffset, kZulu

  // The stamp of text, or nullopt when the page keeps it as text.
  static std::optional<PageStamp> Parse(std::string_view text);
  // The text Parse read.
  std::string Format() const;
};

class ColumnWriter : public ResultSink {
 public:
  static constexpr size_t kChunkRows = size_t(1) << 16;

  explicit ColumnWriter(Output& out, size_t block_bytes = size_t(1) << 20,
                        size_t first_block_bytes = size_t(1) << 16, bool pipelined = true);
  ~ColumnWriter() override;
  ColumnWriter(const ColumnWriter&) = delete;
  ColumnWriter& operator=(const ColumnWriter&) = delete;

  void Columns(const std::vector<Column>& columns) override;
  void Row(std::span<const Cell> cells) override;
  // Writes the fields after the rows in the last block. Called once.
  void Finish(const ResultSummary& summary);

  // Whether a block has been written (the rows so far all put in blocks
  // first).
  bool committed() {
    Settle();
    return committed_;
  }
  // Whether the Output refused a block (the peer has gone; the rows so far
  // all put in blocks first); later rows are dropped without being read.
  bool gone() {
    Settle();
    return gone_;
  }

 private:
  // One column's cells in the block being written.
  struct Builder {
    char mode = 0;  // 0 (nulls only so far), 'n', 'b', 'd', 't' or 'j'
    int form = 0;   // of 'd'
    bool nulls = false;
    std::string bitmap;   // one bit a row
    std::string values;   // 'n', 'd': doubles; 'b': bytes
    std::string offsets;  // 'd': int16
    std::string text;     // 't': the texts' JSON content, one after another
    std::string ends;     // 't': uint32
    uint32_t units = 0;   // 't': UTF-16 units of text so far
    std::string json;     // 'j': the cells' JSON, comma-separated
    size_t Bytes() const;
  };
  // tree: a tree cell's JSON when cell (of a batch) has no tree to refer to.
  void Put(Builder& b, size_t row, const Cell& cell, std::string_view tree = {});
  // Makes b a 'j' builder holding its rows [0, rows) as JSON.
  void ToJsonMode(Builder& b, size_t rows);
  void Close(std::string& out, const Builder& b) const;
  void Flush(bool last);
  size_t BlockBytes() const;
  // The rows' work: cells into the builders, blocks out. trees: as Put's,
  // one a cell, or null.
  void PutRow(std::span<const Cell> cells, const std::string_view* trees);

  // The pipeline (pipelined): Encode copies a row into batch_; Hand gives
  // the batch to the thread (starting it), which reads its rows back
  // (Decode) into PutRow; Settle stops the thread once it has done every
  // batch and does the rest here, unpipelined from then on.
  struct Pipe;
  void Encode(std::span<const Cell> cells);
  void Hand();
  void Decode(std::string_view batch);
  void Settle();

  Output& out_;
  size_t block_bytes_;
  size_t first_block_bytes_;
  std::string columns_;  // the "columns" member's JSON, until the first block
  bool columns_known_ = false;
  std::vector<Builder> builders_;
  size_t rows_ = 0;   // in the block being written
  size_t total_ = 0;  // rows so far, all blocks
  std::string block_;
  std::string scratch_;
  bool committed_ = false;
  std::atomic<bool> gone_ = false;

  bool pipelined_;
  std::unique_ptr<Pipe> pipe_;
  std::string batch_;
  std::string tree_json_;  // the caller's own scratch_ (Encode)
  std::vector<Cell> batch_cells_;
  std::vector<std::string_view> batch_trees_;
};

}  // namespace ostrel::driver
