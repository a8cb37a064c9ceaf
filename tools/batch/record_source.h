// Reads the input of `ktl group` as records, one spell each: a line of JSON requests, or the
// consecutive rows of an episode extract that share a spell key.
#ifndef TOOLS_BATCH_RECORD_SOURCE_H_
#define TOOLS_BATCH_RECORD_SOURCE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/column_map.h"
#include "batch/csv.h"
#include "batch/row_sort.h"
#include "batch/spell_key_set.h"
#include "line_reader.h"
#include "text_encoding.h"

namespace ktl {
namespace batch {

// The longest line or CSV record ktl reads; anything longer is a bad record.
constexpr std::size_t kMaxRecordBytes = 16 << 20;
// The most rows one spell may gather; a spell key that goes on past it gives bad records.
constexpr std::size_t kMaxSpellRows = 1000;

struct InputRecord {
  std::uint64_t record = 0;  // from 1
  std::uint64_t line = 0;    // its first input line
  std::string text;          // a JSON line
  std::vector<CsvRow> rows;  // an extract spell's rows, in input order
  std::vector<std::uint64_t> rowLines;
  std::string problem;  // not empty: a bad record that ktl answers itself
  std::string problemValue;

  void clear();
};

// How the input is read.
struct InputOptions {
  bool multilineFields = false;  // a quoted field of an extract may span lines
  TextEncoding encoding = TextEncoding::Utf8;
  // An extract's rows are sorted by spell key before they are read as spells (RowSorter), with
  // its scratch files in sortFolder. While it sorts, the process holds about sortMemoryBytes:
  // the sorter holds what the process does not hold already when it starts, and at least
  // 16 MiB (or sortMemoryBytes, when that is less).
  bool sortRows = false;
  std::size_t sortMemoryBytes = std::size_t{256} << 20;
  std::string sortFolder = ".";
  // An extract's rows on one line without quotes come with only their spell key's fields
  // found (CsvRow::takeLine): whoever takes the records calls CsvRow::split before reading the
  // other fields. Rows that are sorted first come so too.
  bool splitLater = false;
  // An extract whose fields do not span lines and whose rows are not sorted is read on threads
  // of its own when splitThreads is above 0 (SplitRowReader): one reads its lines, in blocks of
  // splitBlockLines, and splitThreads split them into rows and find their spell keys, which
  // leaves the caller's thread only to gather the rows into spells. Its rows then come split.
  std::size_t splitThreads = 0;
  std::size_t splitBlockLines = 256;
};

// Where every line of an extract went: header + inRows + inBrokenRecords + blank is every
// line read. For JSON lines each line is a record: the source counts them all as inRows.
struct LineCounts {
  std::uint64_t header = 0;
  std::uint64_t inRows = 0;           // rows of the spells sent to the plug-in
  std::uint64_t inBrokenRecords = 0;  // rows ktl could not read or would not group
  std::uint64_t blank = 0;            // skipped
  std::uint64_t total() const { return header + inRows + inBrokenRecords + blank; }
};

// A spell key that came back after another key: the line of its first row, and of the row
// that started it again.
struct SplitSpell {
  std::string key;
  std::uint64_t firstLine = 0;
  std::uint64_t lineAgain = 0;
};

// The split spells an extract's key order gives, found exactly by remembering every key met
// (SpellKeySet: the key's length and about 5 bytes per spell while the keys come in order,
// about 20 more once they do not), or, when the rows are sorted first, from the sorted rows'
// input places (the examples then come in key order). Each time a key comes back it starts one
// more spell than the extract holds.
constexpr std::size_t kSplitExamples = 5;
struct KeyOrder {
  std::uint64_t keysReturned = 0;  // keys that came back at least once
  std::uint64_t spellsAdded = 0;   // the spells their coming back added
  std::vector<SplitSpell> examples;  // the first kSplitExamples keys to come back
  bool sorted = false;  // the rows were sorted by spell key before they were read as spells
  // Rows whose key has a blank part, each a spell of its own, and the first one's line and
  // blank column.
  std::uint64_t blankKeyRows = 0;
  std::uint64_t firstBlankKeyLine = 0;
  std::string blankKeyColumn;
  // Where the keys go against the order the extract started in: ascending unless the first
  // change of key goes down. An extract sorted by another column may go against it without
  // splitting a spell.
  std::uint64_t againstOrder = 0;
  std::uint64_t firstLine = 0;  // the first row whose key went against the order
  bool descending = false;
};

// How a spell key changes from one spell to the next, part by part (a key's parts are its
// columns' values, joined by ':'). A part of digits on both sides compares by its number, any
// other byte for byte. Up or Down only when no part goes the other way: an extract sorted by
// any of its key columns first keeps to one direction, so Mixed says nothing about its order.
enum class KeyChange { Same, Up, Down, Mixed };
KeyChange compareSpellKeys(std::string_view from, std::string_view to);
// The order --sort puts spell keys in, a total one: by the first part that differs, where
// parts of digits come first by their number and other parts follow by their bytes, a key that
// ends first before a longer one, and keys equal part by part (RX1:01, RX1:1) by their bytes.
// Below 0 when a comes first, 0 only for equal keys.
int orderSpellKeys(std::string_view a, std::string_view b);
// The key as bytes that compare (as std::string does) in the order of orderSpellKeys, for
// sorting many keys; never empty. appendSpellSortKey adds it at the end of *out.
std::string spellSortKey(std::string_view key);
void appendSpellSortKey(std::string_view key, std::string* out);

class SplitRowReader;
enum class RowKind;
struct SplitRow;

class JsonLinesSource {
 public:
  // *file must stay open while the source is in use; start is read before it (LineReader).
  explicit JsonLinesSource(std::FILE* file, const InputOptions& options = InputOptions(),
                           std::string_view start = {});
  // Every line is a record, blank ones included, so that output line N answers input line N.
  bool next(InputRecord* record);
  std::uint64_t bytesRead() const { return lines_.bytesRead(); }
  // The stream's bytes taken, compressed ones for a compressed input (LineReader).
  std::uint64_t streamBytesTaken() const { return lines_.streamBytesTaken(); }
  Compression compression() const { return lines_.compression(); }
  std::uint64_t invalidUtf8Bytes() const { return lines_.invalidBytes(); }
  LineCounts lineCounts() const;
  bool failed() const { return lines_.failed(); }
  // Why reading failed ("the gzip input is cut short"); may be empty.
  const std::string& readError() const { return lines_.error(); }

 private:
  LineReader lines_;
  std::uint64_t records_ = 0;
};

class ExtractSource {
 public:
  // *file must stay open while the source is in use; so must *map. start is read before it
  // (LineReader).
  ExtractSource(std::FILE* file, const ColumnMap& map, const InputOptions& options = InputOptions(),
                std::string_view start = {});
  ~ExtractSource();
  ExtractSource(const ExtractSource&) = delete;  // its threads hold its reader's address
  ExtractSource& operator=(const ExtractSource&) = delete;

  // Reads the header and binds the column map to it; when the options sort the rows, reads
  // them all and sorts them too. False with the reason in *error.
  bool start(std::string* error);
  const BoundColumnMap& map() const { return bound_; }

  // The next spell, or a broken row as a record of its own. A broken row also ends the spell
  // that was being gathered; the rows after it start a new one. A row whose spell key has a
  // blank part is a spell of its own (the plug-in's errors name the blank column), which comes
  // after the spell it was read within; that spell goes on past it. Blank lines are skipped.
  bool next(InputRecord* record);
  // How far the input was read once the last row that next() looked at was: when threads of
  // its own read it, they have read further.
  std::uint64_t bytesRead() const;
  std::uint64_t streamBytesTaken() const;
  Compression compression() const { return lines_.compression(); }
  std::uint64_t invalidUtf8Bytes() const;
  // Where the lines read so far went; their total is every line read.
  LineCounts lineCounts() const;
  const KeyOrder& keyOrder() const { return keyOrder_; }
  // Reading failed; known at the end of the input, which next() has then met.
  bool failed() const;
  const std::string& readError() const;

 private:
  enum class Read { Row, Broken, BlankKey, End };
  bool sortRows(std::string* error);
  void noteSortedRow();
  CsvReader::Status readRow();
  Read read();
  RowKind takeSplitRow(SplitRow* split);
  bool readsOnThreads() const;
  void emitBroken(InputRecord* record);
  void startSpell(const std::string& key);
  bool isBlankKeyRow();
  void holdBlankKeyRow();
  void keepRows(InputRecord* record);
  void giveRow(InputRecord* record);
  void giveRun(InputRecord* record);
  void fillSpell(InputRecord* record, const std::string& key);

  const ColumnMap& columnMap_;
  InputOptions options_;
  LineReader lines_;
  CsvReader csv_;
  BoundColumnMap bound_;
  std::uint64_t records_ = 0;

  CsvRow row_;  // the row read last
  // Rows of records handed back, kept with their room so that reading a row seldom allocates:
  // row_ is given to a record and takes one of these in its place.
  std::vector<CsvRow> spareRows_;
  std::string rowKey_;
  std::uint64_t rowLine_ = 0;
  std::uint64_t rowLines_ = 0;  // the lines row_ took
  std::string problem_;
  std::string problemValue_;
  bool holding_ = false;        // row_ is read but belongs to the next spell
  bool brokenPending_ = false;  // problem_ is a broken row still to be answered
  std::string overflowKey_;     // the key of a spell that reached kMaxSpellRows
  bool overflowing_ = false;
  std::uint64_t linesInRows_ = 0;
  std::uint64_t linesInBroken_ = 0;
  // Rows with a blank key part read within a spell, answered after it.
  std::vector<InputRecord> blankKeyRows_;
  std::size_t blankKeyRowsGiven_ = 0;
  std::string blankColumn_;  // of the row read last
  // Each key met and its first line; while every key comes after the one before in
  // orderSpellKeys's order, each is known to be new.
  SpellKeySet keysMet_;
  bool keysAscend_ = true;
  std::string lastSpellKey_;
  std::unique_ptr<RowSorter> sorter_;  // when the rows are sorted: they come from it
  ReadRow sorted_;
  // For the spells the input's own order would have split, found in key order: the input
  // places of the rows with a blank key part, and the last sorted row's key.
  std::vector<std::uint64_t> blankKeyOrders_;
  std::string sortedKey_;
  std::uint64_t sortedOrder_ = 0;
  std::uint64_t sortedFirstLine_ = 0;
  bool sortedAny_ = false;
  bool sortedKeyReturned_ = false;
  bool anySpell_ = false;
  bool orderKnown_ = false;
  KeyOrder keyOrder_;
  // Rows split on threads of their own come with how their key changes from the row before,
  // when they start a spell (SplitRow::change).
  bool changeKnown_ = false;
  KeyChange change_ = KeyChange::Same;
  // Last, so that its threads stop before the reader they read goes.
  std::unique_ptr<SplitRowReader> split_;
};

}  // namespace batch
}  // namespace ktl

#endif  // TOOLS_BATCH_RECORD_SOURCE_H_
