// The columns of one of the three tables that grouping writes, made for pandas straight from the
// CSV text the response formatter wrote, without pandas reading the text again.
#ifndef PYTHON_NATIVE_TABLE_COLUMNS_H_
#define PYTHON_NATIVE_TABLE_COLUMNS_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ktl {
namespace python {

enum class ColumnKind { Text, Count, Flag };

// The columns of one part of a table's rows, read without the GIL. problem is set, and the rest
// left, for a text the formatter cannot have written.
struct TablePart {
  std::string owned;  // the rows' text, when the part keeps it
  std::string_view text;
  std::size_t rows = 0;
  std::deque<std::string> kept;  // the fields that were quoted, unquoted
  // By column, a value a row: a count; a flag as kFalse, kTrue or kEmpty; a text as its place in
  // distinct[column], the column's texts each once (a table repeats many: modes, service lines).
  std::vector<std::vector<std::int64_t>> values;
  std::vector<std::vector<std::string_view>> distinct;
  std::string problem;

  static constexpr std::int64_t kFalse = 0, kTrue = 1, kEmpty = 2;
};

// Reads a table as the formatter writes it (a header, then one row per line; a field is quoted,
// with "" for a quote inside, when it holds a comma, a quote or a line break) into (names,
// columns): the counting columns as int64 arrays, the flags as (values, mask) pairs of bool
// arrays (mask set where the flag is empty), every other column as an object array of str.
// The rows are read in parts, on any thread and without the GIL, and put together with it.
class TableReader {
 public:
  // For the table whose header is the first row of text; ValueError when it has none.
  explicit TableReader(std::string_view text);
  ~TableReader();
  TableReader(const TableReader&) = delete;  // parts read refer to its names
  TableReader& operator=(const TableReader&) = delete;

  // Where the rows start in the text the reader was made from.
  std::size_t headerSize() const { return headerSize_; }

  // Reads whole rows of the table (no header): `owned`, which the part keeps, when it is not
  // empty, else `rows`, which must then outlive the part. Any thread; no GIL. A text the
  // formatter cannot have written is noted in the part, for columns to raise.
  std::unique_ptr<TablePart> readPart(std::string_view rows, std::string owned = {}) const;

  // The (names, columns) of the parts' rows, in the parts' order; ValueError when a part holds
  // a text the formatter cannot have written. Needs the GIL.
  pybind11::tuple columns(const std::vector<std::unique_ptr<TablePart>>& parts) const;

 private:
  std::vector<std::string> names_;
  std::vector<ColumnKind> kinds_;
  std::size_t headerSize_ = 0;
};

// A table's (names, columns) as TableReader reads it, the rows read on up to `threads` threads
// without the GIL (which the caller holds): rowStarts are offsets in text at which a row starts
// (any of them, ascending), where the rows may be split between threads.
pybind11::tuple tableColumns(const pybind11::bytes& text, const std::vector<std::size_t>& rowStarts,
                             std::size_t threads);

}  // namespace python
}  // namespace ktl

#endif  // PYTHON_NATIVE_TABLE_COLUMNS_H_
