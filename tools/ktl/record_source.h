// Reads the input of `ktl group` as records, one spell each: a line of JSON requests, or the
// consecutive rows of an episode extract that share a spell key.
#ifndef TOOLS_KTL_RECORD_SOURCE_H_
#define TOOLS_KTL_RECORD_SOURCE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "column_map.h"
#include "csv.h"
#include "line_reader.h"

namespace ktl {
namespace cli {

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

class JsonLinesSource {
 public:
  // *file must stay open while the source is in use; start is read before it (LineReader).
  explicit JsonLinesSource(std::FILE* file, std::string_view start = {});
  // Every line is a record, blank ones included, so that output line N answers input line N.
  bool next(InputRecord* record);
  std::uint64_t bytesRead() const { return lines_.bytesRead(); }
  bool failed() const { return lines_.failed(); }

 private:
  LineReader lines_;
  std::uint64_t records_ = 0;
};

class ExtractSource {
 public:
  // *file must stay open while the source is in use; start is read before it (LineReader).
  ExtractSource(std::FILE* file, const ColumnMap& map, std::string_view start = {});

  // Reads the header and binds the column map to it. False with the reason in *error.
  bool start(std::string* error);
  const BoundColumnMap& map() const { return bound_; }

  // The next spell, or a broken row as a record of its own. A broken row also ends the spell
  // that was being gathered; the rows after it start a new one.
  bool next(InputRecord* record);
  std::uint64_t bytesRead() const { return lines_.bytesRead(); }
  bool failed() const { return lines_.failed(); }

 private:
  enum class Read { Row, Broken, End };
  Read read();
  void emitBroken(InputRecord* record);

  const ColumnMap& columnMap_;
  LineReader lines_;
  CsvReader csv_;
  BoundColumnMap bound_;
  std::uint64_t records_ = 0;

  CsvRow row_;  // the row read last
  std::string rowKey_;
  std::uint64_t rowLine_ = 0;
  std::string problem_;
  bool holding_ = false;        // row_ is read but belongs to the next spell
  bool brokenPending_ = false;  // problem_ is a broken row still to be answered
  std::string overflowKey_;     // the key of a spell that reached kMaxSpellRows
  bool overflowing_ = false;
};

}  // namespace cli
}  // namespace ktl

#endif  // TOOLS_KTL_RECORD_SOURCE_H_
