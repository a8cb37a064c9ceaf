// Sorts the rows of an episode extract by spell key in bounded memory, keeping the rows of one
// key in input order: rows gather in memory up to a budget, each full load is sorted and
// written to a scratch file, and the files are merged back as the rows are read.
#ifndef TOOLS_BATCH_ROW_SORT_H_
#define TOOLS_BATCH_ROW_SORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch/csv.h"

namespace ktl {
namespace batch {

// One row as the CSV reader gave it, with where it was read.
struct ReadRow {
  CsvRow row;
  std::uint64_t line = 0;   // its first line
  std::uint64_t lines = 0;  // the lines it took
  bool broken = false;      // the reader could not read it: problem says why
  std::string problem;
  std::uint64_t order = 0;  // its place in the input, from 0, as the sorter gives it back
};

class RowSorter {
 public:
  // Holds at most about memoryBytes at once, counting the rows' bytes, their index and the
  // buffers of the scratch files; the scratch files go in folder, and are gone when the sorter
  // is (createScratchFile), whatever ends the process. Only a row larger than the buffers
  // makes room for itself past that.
  RowSorter(std::size_t memoryBytes, std::string folder);
  ~RowSorter();
  // Owns open scratch files.
  RowSorter(const RowSorter&) = delete;
  RowSorter& operator=(const RowSorter&) = delete;

  // Adds the next row of the input with its spell key; a keyless row (a broken one, or one of
  // the wrong width) comes before every keyed row. A row kept as its line came
  // (CsvRow::isLine) is held as that line. False with the reason when a scratch file cannot be
  // written.
  bool add(const ReadRow& row, std::string_view key, bool keyless, std::string* error);
  // Ends the adding: the rows are then read back in order. False as add().
  bool finish(std::string* error);
  // The next row in order into *row, as it was added: a line comes back a line, with as many
  // of its first fields found; false at the end, or when a scratch file could not be read
  // back (failed()).
  bool next(ReadRow* row);
  bool failed() const { return failed_; }
  // The scratch files written, merges included.
  std::size_t runsWritten() const { return runsWritten_; }

  // What sorts a row: the first 16 bytes of its sort key (spellSortKey's, empty for a keyless
  // row) as two numbers that compare as the bytes do, then the whole key, then its place in
  // the input; and where its entry is.
  struct Held {
    std::uint64_t head[2] = {0, 0};
    const char* entry = nullptr;
    std::uint64_t order = 0;
  };

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
  };
  struct Run;

  bool needsBlock(std::size_t size) const;
  std::size_t grownIndex() const;
  bool fits(std::size_t size) const;
  char* room(std::size_t size);
  bool spill(std::string* error);
  bool writeOut(std::FILE* file, const char* bytes, std::size_t size);
  void letRowsGo();
  bool startMerge(std::size_t first, std::size_t count, std::string* error);
  bool mergeRuns(std::size_t first, std::size_t count, std::string* error);
  void pushNext(std::size_t run);
  std::size_t popNext();

  const std::size_t memoryBytes_;
  const std::string folder_;
  const std::size_t blockBytes_;   // the usual block's size
  const std::size_t bufferBytes_;  // each scratch file's buffer
  // The rows held, in blocks that never move, so that held_ may point into them. The blocks
  // stay from one scratch file to the next, and the rows go into them from the first again.
  std::vector<Block> blocks_;
  std::size_t blockTotal_ = 0;  // their bytes
  std::size_t current_ = 0;     // the block being filled, when there are blocks
  std::size_t blockUsed_ = 0;
  std::vector<Held> held_;
  std::size_t given_ = 0;  // of held_, when every row stayed in memory
  std::uint64_t added_ = 0;
  std::string sortKey_;  // the row being added's
  std::string entry_;    // the entry being added
  std::string out_;      // bytes on their way to a scratch file
  std::vector<std::unique_ptr<Run>> runs_;
  std::vector<std::size_t> heap_;  // runs by their current entry, the first at the front
  std::size_t runsWritten_ = 0;
  bool merging_ = false;
  bool failed_ = false;
};

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_ROW_SORT_H_
