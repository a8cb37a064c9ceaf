#include "batch/split_row_reader.h"

#include <exception>
#include <utility>

#include "batch/request_builder.h"
#include "batch/spell_key_set.h"
#include "platform.h"

namespace ktl {
namespace batch {

RowKind classifyRow(const BoundColumnMap& map, CsvReader::Status status, const CsvRow& row,
                    std::string* problem, std::string* key, std::size_t* blankColumn) {
  if (status == CsvReader::Status::Broken) return RowKind::Broken;
  if (row.size() != map.fieldCount) {
    *problem = "the row has " + std::to_string(row.size()) + " fields where the header has " +
               std::to_string(map.fieldCount) + "; is a delimiter or a quote out of place?";
    return RowKind::Broken;
  }
  *key = spellKeyOf(map, row);
  for (std::size_t column : map.spellKey) {
    const std::string_view value = row[column];
    if (value.find_first_not_of(" \t") == std::string_view::npos || map.isNoValue(value)) {
      *blankColumn = column;
      return RowKind::BlankKey;
    }
  }
  return RowKind::Row;
}

// A block of lines as read, and then the rows split from them. Blocks are reused, with the
// room of their texts: a line's text and a row's are traded rather than copied.
struct SplitRowReader::Block {
  struct Line {
    std::string text;
    bool tooLong = false;
    ReadPlace place;
  };
  std::vector<Line> lines;
  std::size_t lineCount = 0;
  std::uint64_t firstLine = 0;
  std::vector<SplitRow> rows;
  std::size_t rowCount = 0;
  std::uint64_t blanksAfter = 0;  // after the last row
};

// A line's text that grew past this is let go once split, so that memory cannot creep up
// with the lines read.
constexpr std::size_t kKeptLineRoom = 64 << 10;

SplitRowReader::SplitRowReader(LineReader* lines, const CsvReader& csv, const BoundColumnMap& map,
                               std::size_t splitThreads, std::size_t blockLines)
    : lines_(lines),
      csv_(csv),
      map_(map),
      blockLines_(blockLines > 0 ? blockLines : 1),
      run_(splitThreads * 2 + 2) {
  // As in runOrdered: termination signals are left to the thread that handles them.
  SignalsHeld held;
  for (std::size_t i = 0; i < splitThreads; ++i) splitters_.emplace_back([this] { splitBlocks(); });
  reader_ = std::thread([this] { readBlocks(); });
}

SplitRowReader::~SplitRowReader() { stop(); }

// Stops the threads (an exception left unset stops the run without a failure) and waits for
// them.
void SplitRowReader::stop() {
  run_.fail(nullptr);
  if (reader_.joinable()) reader_.join();
  for (std::thread& splitter : splitters_) {
    if (splitter.joinable()) splitter.join();
  }
}

void SplitRowReader::readBlocks() {
  try {
    for (auto block = run_.takeFree(); block; block = run_.takeFree()) {
      if (!fillBlock(block.get())) break;
      run_.hand(std::move(block));
    }
  } catch (...) {
    run_.fail(std::current_exception());
  }
  run_.endInput();
}

// Reads the next lines into *block; false when there were none.
bool SplitRowReader::fillBlock(Block* block) {
  block->lineCount = 0;
  block->firstLine = lines_->lineNumber() + 1;
  while (block->lineCount < blockLines_) {
    if (block->lineCount == block->lines.size()) block->lines.emplace_back();
    Block::Line& line = block->lines[block->lineCount];
    if (!lines_->next(&line.text, &line.tooLong)) break;
    line.place = {lines_->bytesRead(), lines_->streamBytesTaken(), lines_->invalidBytes()};
    ++block->lineCount;
  }
  return block->lineCount > 0;
}

void SplitRowReader::splitBlocks() {
  for (auto job = run_.takeWork(); job.second; job = run_.takeWork()) {
    try {
      splitBlock(job.second.get());
    } catch (...) {
      return run_.fail(std::current_exception());
    }
    run_.finish(job.first, std::move(job.second));
  }
}

void SplitRowReader::splitBlock(Block* block) const {
  block->rowCount = 0;
  std::uint64_t blanks = 0;
  constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t previous = kNone;  // the last Row's place
  for (std::size_t i = 0; i < block->lineCount; ++i) {
    Block::Line& line = block->lines[i];
    if (line.text.empty() && !line.tooLong) {
      ++blanks;
      continue;
    }
    if (block->rowCount == block->rows.size()) block->rows.emplace_back();
    SplitRow& row = block->rows[block->rowCount++];
    row.line = block->firstLine + i;
    row.blanksBefore = blanks;
    blanks = 0;
    row.place = line.place;
    row.problem.clear();
    row.changeKnown = false;
    row.continuesRun = false;
    const CsvReader::Status status =
        csv_.splitLine(&line.text, line.tooLong, &row.row, &row.problem);
    row.kind = classifyRow(map_, status, row.row, &row.problem, &row.key, &row.blankColumn);
    if (line.text.capacity() > kKeptLineRoom) std::string().swap(line.text);
    if (row.kind == RowKind::Broken) continue;
    // Every field's end found here spares the workers that build requests from the rows.
    row.row.split();
    if (row.kind != RowKind::Row) continue;
    row.keyHash = SpellKeySet::hashOf(row.key);
    const std::size_t at = block->rowCount - 1;
    if (previous != kNone) {
      const std::string& before = block->rows[previous].key;
      if (before != row.key) {
        row.changeKnown = true;
        row.change = compareSpellKeys(before, row.key);
      } else {
        row.continuesRun = previous + 1 == at;
      }
    }
    previous = at;
  }
  block->blanksAfter = blanks;
}

SplitRow* SplitRowReader::next() {
  while (block_ == nullptr || given_ == block_->rowCount) {
    if (block_ != nullptr) {
      blankLines_ += block_->blanksAfter;
      run_.release(std::move(block_), true);
    }
    if (ended_) return nullptr;
    block_ = run_.takeNext();
    given_ = 0;
    if (block_ == nullptr) {
      ended_ = true;
      stop();
      if (run_.failure()) std::rethrow_exception(run_.failure());
      return nullptr;
    }
  }
  return take();
}

SplitRow* SplitRowReader::nextOfRun() {
  if (block_ == nullptr || given_ == block_->rowCount || !block_->rows[given_].continuesRun)
    return nullptr;
  return take();
}

const SplitRow* SplitRowReader::peek(std::size_t ahead) const {
  if (block_ == nullptr || given_ + ahead >= block_->rowCount) return nullptr;
  return &block_->rows[given_ + ahead];
}

SplitRow* SplitRowReader::take() {
  SplitRow* row = &block_->rows[given_++];
  blankLines_ += row->blanksBefore;
  place_ = row->place;
  return row;
}

}  // namespace batch
}  // namespace ktl
