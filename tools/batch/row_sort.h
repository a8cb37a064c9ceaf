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
  // Holds at most about memoryBytes of rows at once; the scratch files go in folder, and are
  // gone when the sorter is (createScratchFile), whatever ends the process.
  RowSorter(std::size_t memoryBytes, std::string folder);
  ~RowSorter();
  // Owns open scratch files.
  RowSorter(const RowSorter&) = delete;
  RowSorter& operator=(const RowSorter&) = delete;

  // Adds the next row of the input with its spell key; a keyless row (a broken one, or one of
  // the wrong width) comes before every keyed row. False with the reason when a scratch file
  // cannot be written.
  bool add(const ReadRow& row, std::string_view key, bool keyless, std::string* error);
  // Ends the adding: the rows are then read back in order. False as add().
  bool finish(std::string* error);
  // The next row in order into *row; false at the end, or when a scratch file could not be read
  // back (failed()).
  bool next(ReadRow* row);
  bool failed() const { return failed_; }
  // The scratch files written, merges included.
  std::size_t runsWritten() const { return runsWritten_; }

  // A row as it is held and written: its bytes (the file format) and what sorts it.
  struct Held {
    const char* bytes = nullptr;  // the whole entry, its length first
    std::size_t size = 0;
    std::string_view key;  // spellSortKey's, within bytes
    std::uint64_t order = 0;
    bool keyless = false;
  };

 private:
  struct Run;

  char* room(std::size_t size);
  bool spill(std::string* error);
  bool mergeRuns(std::size_t first, std::size_t count, std::string* error);
  void pushNext(std::size_t run);
  void sortHeld();

  const std::size_t memoryBytes_;
  const std::string folder_;
  // The rows held, in blocks that never move, so that held_ may point into them.
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = 0;
  std::size_t blockSize_ = 0;
  std::size_t blockBytes_ = 0;  // every block's size
  std::vector<Held> held_;
  std::size_t given_ = 0;  // of held_, when every row stayed in memory
  std::uint64_t added_ = 0;
  std::string entry_;  // the entry being added
  std::vector<std::unique_ptr<Run>> runs_;
  std::vector<std::size_t> heap_;  // runs by their current entry, the first at the front
  std::size_t runsWritten_ = 0;
  bool merging_ = false;
  bool failed_ = false;
};

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_ROW_SORT_H_
