// Reads an extract's rows on threads of its own: one reads the lines in blocks, others split
// each block's lines into rows and find their spell keys, and the rows come back in input
// order, as a CsvReader gives them. For fields that do not span lines, so that every line
// starts a record and a block can be split without the blocks before it.
#ifndef TOOLS_BATCH_SPLIT_ROW_READER_H_
#define TOOLS_BATCH_SPLIT_ROW_READER_H_

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "batch/column_map.h"
#include "batch/csv.h"
#include "batch/ordered_pipeline.h"
#include "batch/record_source.h"
#include "line_reader.h"

namespace ktl {
namespace batch {

// What a row read is before the spell it belongs to is known.
enum class RowKind { Row, Broken, BlankKey };

// Sorts out a row that CsvReader gave with status: Broken for a broken one or one with another
// count of fields than the header (its problem then in *problem); otherwise its spell key in
// *key, and BlankKey with the first blank part's column in *blankColumn when a part is blank
// (spaces only, or one of the map's texts for no value).
RowKind classifyRow(const BoundColumnMap& map, CsvReader::Status status, const CsvRow& row,
                    std::string* problem, std::string* key, std::size_t* blankColumn);

// How far a LineReader had read once a line was read.
struct ReadPlace {
  std::uint64_t bytesRead = 0;
  std::uint64_t streamBytesTaken = 0;
  std::uint64_t invalidBytes = 0;
};

struct SplitRow {
  RowKind kind = RowKind::Row;
  CsvRow row;
  std::string problem;          // Broken: why
  std::string key;              // Row and BlankKey
  std::size_t blankColumn = 0;  // BlankKey
  std::uint64_t line = 0;
  std::uint64_t blanksBefore = 0;  // blank lines skipped just before the row
  // A Row whose key differs from the last Row's before it in its block: how the key changes.
  bool changeKnown = false;
  KeyChange change = KeyChange::Same;
  // A Row with the key of the row just before it in its block, itself a Row: one more row of
  // that row's spell, unless the spell is full.
  bool continuesRun = false;
  // A Row's key's SpellKeySet hash, so that the slot the key is looked for in can be fetched
  // before the row's turn comes.
  std::size_t keyHash = 0;
  ReadPlace place;  // once the row's line was read
};

class SplitRowReader {
 public:
  // Starts the threads: one reads *lines from now on, splitThreads split its lines as *csv
  // does (CsvReader::splitLine) in blocks of blockLines. *lines, *csv and *map must stay live
  // while the reader is in use, and nothing else may use *lines until ended().
  SplitRowReader(LineReader* lines, const CsvReader& csv, const BoundColumnMap& map,
                 std::size_t splitThreads, std::size_t blockLines);
  // Stops the threads, at once when the rows were not all taken.
  ~SplitRowReader();
  SplitRowReader(const SplitRowReader&) = delete;  // the threads hold its address
  SplitRowReader& operator=(const SplitRowReader&) = delete;

  // The next row, the reader's until the next call (its texts may be traded for others), or
  // null at the end of the input. Rethrows what stopped a thread.
  SplitRow* next();
  // The next row when it continues the run of the row given last (SplitRow::continuesRun),
  // else null, taking nothing.
  SplitRow* nextOfRun();
  // The row that comes ahead rows after the next one, when it is in the block at hand (else
  // null), for a look ahead that takes nothing.
  const SplitRow* peek(std::size_t ahead) const;
  // True once next() has met the end: the threads are done with *lines.
  bool ended() const { return ended_; }
  // Where the lines reader was once the row next() gave last was read.
  const ReadPlace& place() const { return place_; }
  // The blank lines before the rows given so far, and at the end the last ones too.
  std::uint64_t blankLines() const { return blankLines_; }

 private:
  struct Block;
  SplitRow* take();
  void readBlocks();
  bool fillBlock(Block* block);
  void splitBlocks();
  void splitBlock(Block* block) const;
  void stop();

  LineReader* lines_;
  const CsvReader& csv_;
  const BoundColumnMap& map_;
  const std::size_t blockLines_;
  OrderedRun<Block> run_;
  std::thread reader_;
  std::vector<std::thread> splitters_;
  std::unique_ptr<Block> block_;  // the block whose rows next() gives
  std::size_t given_ = 0;
  ReadPlace place_;
  std::uint64_t blankLines_ = 0;
  bool ended_ = false;
};

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_SPLIT_ROW_READER_H_
